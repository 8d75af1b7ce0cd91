#include "app/Kivo.Process.SetUp.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Scans given up on a frozen server may leave calls that the database client would wait for at exit.
    return kivo::FinishProcess(RUN_ALL_TESTS());
}
