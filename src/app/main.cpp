// kivo-checkin: the check-in desk.
#include "app/Kivo.Checkin.Startup.h"
#include "infra/Kivo.Infra.ProgramFolder.h"
#include "platform/Kivo.Platform.h"

#include <QApplication>

int main(int argc, char** argv)
{
    kivo::ProgramVersionStampAnchor();
    QApplication application(argc, argv);
    kivo::ApplyConfigDirOption(QApplication::arguments());
    kivo::TProcessSetUp setUp;
    return kivo::RunCheckin();
}
