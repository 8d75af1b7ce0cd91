// kivo-checkin: the check-in desk.
#include "app/Kivo.Checkin.CommandLine.h"
#include "app/Kivo.Checkin.Startup.h"
#include "infra/Kivo.Infra.Exception.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "infra/sql/Kivo.Infra.FirebirdFile.h"
#include "platform/Kivo.Platform.StopSignal.h"
#include "platform/Kivo.Platform.h"
#include "shell/Kivo.Gui.Translations.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    kivo::ProgramVersionStampAnchor();
    // Before the application object, which needs a display.
    if (const std::optional<QString> text = kivo::CheckinInformationText(kivo::CommandLineArguments(argc, argv))) {
        std::fputs(text->toUtf8().constData(), stdout);
        return 0;
    }
    QApplication application(argc, argv);
    const kivo::TQtTranslations translations;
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
