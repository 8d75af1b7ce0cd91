// kivo-checkin: the check-in desk.
#include "app/Kivo.Checkin.Startup.h"
#include "infra/Kivo.Infra.Exception.h"
#include "infra/Kivo.Infra.FirebirdFile.h"
#include "infra/Kivo.Infra.ProgramFolder.h"
#include "platform/Kivo.Platform.StopSignal.h"
#include "platform/Kivo.Platform.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    kivo::ProgramVersionStampAnchor();
    QApplication application(argc, argv);
    kivo::ApplyConfigDirOption(QApplication::arguments());
    // A stop request (SIGTERM, Ctrl+C) ends the start-up at its next step or closes the running desk, and the
    // tear-down runs. The database client takes the signals over at its first connection and passes them on.
    kivo::CatchStopSignals();
    kivo::OnTerminationSignalInstead(kivo::RequestStop);
    try {
        kivo::TProcessSetUp setUp;
        return kivo::RunCheckin();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Erro: %s\n", qPrintable(kivo::ExceptionMessage(error)));
        return 1;
    }
}
