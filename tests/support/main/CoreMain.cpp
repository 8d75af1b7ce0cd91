#include "app/Kivo.Process.SetUp.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Scans given up on a frozen server may leave calls that the database client would wait for at exit.
    return kivo::FinishProcess(RUN_ALL_TESTS());
}
