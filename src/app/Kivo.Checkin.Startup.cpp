#include "app/Kivo.Checkin.Startup.h"

#include "app/Kivo.Checkin.CommandLine.h"
#include "app/Kivo.Checkin.Principal.View.h"
#include "database/Kivo.Server.Database.Config.View.h"
#include "database/Kivo.Server.Database.Probe.h"
#include "database/Kivo.Server.Database.Setup.h"
#include "database/Kivo.Server.Database.h"
#include "infra/Kivo.Infra.Exception.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "infra/sql/Kivo.Infra.FirebirdFile.h"
#include "platform/Kivo.Platform.SingleInstance.h"
#include "platform/Kivo.Platform.StopSignal.h"
#include "shell/Kivo.Checkin.Message.Appender.h"
#include "shell/Kivo.Gui.Translations.h"
#include "shell/Kivo.Preloader.h"
#include "update/Kivo.UpdateVersion.Logic.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace kivo {

namespace {

int& BoxAutoCloseMs()
{
    static int milliseconds = 0;
    return milliseconds;
}

int& DeskCloseAfterMs()
{
    static int milliseconds = 0;
    return milliseconds;
}

QMessageBox::Icon BoxIcon(TStartupMessage pMessage)
{
    switch (pMessage) {
    case TStartupMessage::AlreadyRunning:
        return QMessageBox::Information;
    case TStartupMessage::LogConfigurationUnusable:
        return QMessageBox::Warning;
    case TStartupMessage::DatabaseUnreachable:
    case TStartupMessage::ServerNotSetUp:
        break;
    }
    return QMessageBox::Critical;
}

void ShowBox(TStartupMessage pMessage, const QString& pDetail)
{
    QString text = StartupMessageText(pMessage);
    if (!pDetail.isEmpty()) {
        text += QStringLiteral("\r\n\r\n") + pDetail;
    }
    std::fprintf(stderr, "%s\n", qPrintable(text));
    QMessageBox box(BoxIcon(pMessage), QStringLiteral("ATENÇÃO"), text, QMessageBox::Ok);
    if (BoxAutoCloseMs() > 0) {
        QTimer::singleShot(BoxAutoCloseMs(), &box, &QMessageBox::accept);
    }
    box.exec();
}

// The start's waits end by themselves at a stop request; its boxes and windows are closed here. A dialog is
// ended rather than closed, as the database setup ignores its close box.
void CloseModalWindows()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || !widget->isModal()) {
            continue;
        }
        if (auto* dialog = qobject_cast<QDialog*>(widget)) {
            dialog->done(QDialog::Rejected);
        } else {
            widget->close();
        }
    }
}

} // namespace

TProcessSetUp::TProcessSetUp()
{
    if (!FCore.LogSetupProblem().isEmpty()) {
        ShowStartupMessage(TStartupMessage::LogConfigurationUnusable, FCore.LogSetupProblem());
    }
    CreatePreloaderView();
    CreateMessageContext();
    RegisterCheckinMessageAppender();
}

TProcessSetUp::~TProcessSetUp()
{
    ReleaseMessageContext();
    ReleasePreloaderView();
}

QString StartupMessageText(TStartupMessage pMessage)
{
    switch (pMessage) {
    case TStartupMessage::AlreadyRunning:
        return QStringLiteral("ATENÇÃO! O sistema já se encontra em execução! Impossível abrir outra instância.");
    case TStartupMessage::DatabaseUnreachable:
        return QStringLiteral("ATENÇÃO! Não foi possível se conectar com o banco de dados do servidor local! "
                              "Impossível abrir o sistema.");
    case TStartupMessage::LogConfigurationUnusable:
        return QStringLiteral("ATENÇÃO! Não foi possível ler nem criar a configuração de log (Logs.properties). "
                              "O sistema será aberto com a configuração de log padrão.");
    case TStartupMessage::ServerNotSetUp:
        return QStringLiteral("ATENÇÃO! O banco de dados do servidor não está preparado para esta versão do sistema! "
                              "Peça ao responsável pelo servidor que rode \"kivo-admin setup-server\". "
                              "Impossível abrir o sistema.");
    }
    return {};
}

void ShowStartupMessage(TStartupMessage pMessage, const QString& pDetail)
{
    ShowBox(pMessage, pDetail);
}

void SetStartupBoxAutoClose(int pMilliseconds)
{
    BoxAutoCloseMs() = std::max(pMilliseconds, 0);
}

void SetDeskCloseAfter(int pMilliseconds)
{
    DeskCloseAfterMs() = std::max(pMilliseconds, 0);
}

int RunCheckin()
{
    if (StopRequested()) {
        return 0;
    }
    if (!AcquireSingleInstance(QStringLiteral("KivoCheckin"))) {
        ShowStartupMessage(TStartupMessage::AlreadyRunning);
        return 0;
    }
    // A stop request closes the modal windows of the moment (the database setup, the update check's boxes and
    // window). Before the message loop runs the start then ends at its next step; once it runs the desk closes as
    // the attendant would close it, and every loop ends, so no box shown on the way out waits for anyone.
    QObject stopContext;
    QPointer<QWidget> desk;
    OnStopRequest(&stopContext, [&desk] {
        CloseModalWindows();
        if (desk) {
            desk->close();
            QCoreApplication::exit(0);
        }
    });
    if (!TServerDatabaseConfigView::IsConfigured()) {
        if (!StopRequested()) {
            ShowStartupMessage(TStartupMessage::DatabaseUnreachable);
        }
        return 0;
    }
    // A desk user may not bring the schema up to date: say so now, not as a permission error later.
    // A server that did not answer the gate is not asked again here: the desk opens and says so.
    if (StartupDatabaseNotice().isEmpty() && !ServerSchemaReady(ReadConfiguredDatabase())) {
        ShowStartupMessage(TStartupMessage::ServerNotSetUp);
        return 0;
    }
    if (StopRequested()) {
        return 0;
    }
    // The client library had its say at the gate; from here on the signals are the desk's.
    CatchStopSignals();
    SetConnectOnConfigure(false);

    QApplication::setApplicationName(QStringLiteral("Kivo | Checkin"));
    QApplication::setQuitOnLastWindowClosed(true);
    TCheckinPrincipalView window;
    window.show();
    // Install in the update window ends the program, and so does a stop request during the show's check; the loop
    // has not started yet at that point.
    if (ProgramEndRequested() || StopRequested()) {
        return 0;
    }
    desk = &window;
    // Unattended runs end by closing the main window, as the attendant would.
    if (DeskCloseAfterMs() > 0) {
        QTimer::singleShot(DeskCloseAfterMs(), &window, &QWidget::close);
    }
    QApplication::exec();
    return 0;
}

int CheckinMain(int pArgc, char** pArgv)
{
    // Before the application object, which needs a display.
    if (const std::optional<QString> text = CheckinInformationText(CommandLineArguments(pArgc, pArgv))) {
        std::fputs(text->toUtf8().constData(), stdout);
        return 0;
    }
    QApplication application(pArgc, pArgv);
    const TQtTranslations translations;
    ApplyConfigDirOption(QApplication::arguments());
    // A stop request (SIGTERM, Ctrl+C) ends the start-up at its next step or closes the running desk, and the
    // tear-down runs. The database client takes the signals over at its first connection and passes them on.
    CatchStopSignals();
    OnTerminationSignalInstead(RequestStop);
    // From here on a stop request closes whatever box the start shows (the log configuration's, "já se encontra em
    // execução"); the start then ends at its next step.
    QObject stopContext;
    OnStopRequest(&stopContext, CloseModalWindows);
    int code = 1;
    try {
        TProcessSetUp setUp;
        code = RunCheckin();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Erro: %s\n", qPrintable(ExceptionMessage(error)));
    }
    return FinishProcess(code);
}

} // namespace kivo
