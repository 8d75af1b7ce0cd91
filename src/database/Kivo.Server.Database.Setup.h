#pragma once

#include "database/Kivo.Server.Database.Probe.h"

#include <QString>
#include <functional>
#include <memory>

namespace kivo {

// What the database setup dialog decides, without the window: testing a database and login on a connection
// of its own (never the shared one), storing them in "KivoServer.properties" and the start-up gate.
class TServerDatabaseSetup
{
public:
    // Full path of "KivoServer.properties".
    static QString ConfigFileName();
    static bool ConfigFileExists();
    // The stored Server.Database text; empty when the file or the key is missing.
    static QString ReadConfiguredDatabase();
    // The stored database and login, as the dialog opens with them (a missing user or password is the default).
    static TDatabaseTarget ReadConfiguredTarget();

    // Opens and closes a connection to pDatabase exactly as given (no trimming), with the configured login.
    // Any failure is false; a success marks this object as connected for the rest of its life.
    bool TestConnection(const QString& pDatabase);
    // The same test, saying how it failed.
    TDatabaseProbe Probe(const QString& pDatabase);
    // The test of exactly what is typed: database, user, password and role.
    TDatabaseProbe Probe(const TDatabaseTarget& pTarget);
    bool Connected() const { return FConnected; }
    // The database's own message of the last failed test (for the log).
    const QString& LastError() const { return FLastError; }
    // Why the last test failed, in a plain Portuguese sentence (for the person at the dialog), and its kind.
    const QString& LastReason() const { return FLastReason; }
    TDatabaseFailure LastFailure() const { return FLastFailure; }

    enum TCheckOutcome
    {
        coEmptyPath,
        coConnected,
        coFailed
    };
    // The "Checar Conexão" button: tests pTarget and tells the user the outcome, a failure with its reason;
    // a failure is logged with the database's own text. The two halves apart let the window show its busy
    // cursor during the test only.
    void Check(const TDatabaseTarget& pTarget);
    TCheckOutcome CheckConnection(const TDatabaseTarget& pTarget);
    void ReportCheck(TCheckOutcome pOutcome) const;
    // The "Concluir Configuração" button: after a successful test stores pTarget (whatever was tested) and
    // tells the user; true when the dialog may close. A file that cannot be written raises
    // EPropertiesFileException and leaves the old file whole.
    bool Conclude(const TDatabaseTarget& pTarget);
    // The "Cancelar Configuração" button: true when the user confirms.
    static bool ConfirmCancel();

    // Writes pDatabase as Server.Database, keeping every other line in its place. A missing file is
    // created with that one line.
    static void StoreDatabase(const QString& pDatabase);
    // Writes pTarget's database, and its user, password and role where they differ from what the file gives
    // now; every other line keeps its place. The file is readable by its owner only when made.
    static void StoreTarget(const TDatabaseTarget& pTarget);

private:
    bool FConnected = false;
    QString FLastError;
    QString FLastReason;
    TDatabaseFailure FLastFailure = TDatabaseFailure::Other;
};

// "Não foi possível fazer uma conexão com o banco de dados!" and, on lines of their own, pReason.
QString CheckFailedText(const QString& pReason);

// The dialog as the gate sees it.
class IServerDatabaseSetupDialog
{
public:
    virtual ~IServerDatabaseSetupDialog() = default;
    virtual TServerDatabaseSetup& Setup() = 0;
    // Runs the dialog modally; returns when it has closed.
    virtual void ShowModal() = 0;
};

using TServerDatabaseSetupDialogFactory = std::function<std::unique_ptr<IServerDatabaseSetupDialog>()>;

// The start-up's database gate: true when the stored path answers a test connection (the dialog
// is made but not shown), and also when it names a server that does not answer for now (the start-up
// notice then says so); otherwise the dialog is shown and its Connected value is the answer.
// Never raises: a failure gives false unless the stored path had already passed its test.
bool IsDatabaseConfigured(const TServerDatabaseSetupDialogFactory& pCreateDialog);

// What the desk shows once its window is open about the database gate; empty when all went well. The detail says
// why, for a closer look.
QString StartupDatabaseNotice();
QString StartupDatabaseNoticeDetail();
void SetStartupDatabaseNotice(const QString& pNotice, const QString& pDetail = QString());
// The notice of a configured server that does not answer: stopped or out of reach, or silent (pFailure NoAnswer).
QString StartupNoAnswerNotice(TDatabaseFailure pFailure);

} // namespace kivo
