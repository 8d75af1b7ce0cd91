#pragma once

#include "database/Kivo.Server.Database.Probe.h"

#include <QString>
#include <functional>
#include <memory>

namespace kivo {

// What the database setup dialog decides, without the window: testing a path on a connection of
// its own (never the shared one), storing it as Server.Database and the start-up gate.
class TServerDatabaseSetup
{
public:
    // Full path of "KivoServer.properties".
    static QString ConfigFileName();
    static bool ConfigFileExists();
    // The stored Server.Database text; empty when the file or the key is missing.
    static QString ReadConfiguredDatabase();

    // Opens and closes a connection to pDatabase exactly as given (no trimming). Any failure is
    // false; a success marks this object as connected for the rest of its life.
    bool TestConnection(const QString& pDatabase);
    // The same test, saying how it failed.
    TDatabaseProbe Probe(const QString& pDatabase);
    bool Connected() const { return FConnected; }
    // The database's own message of the last failed test.
    const QString& LastError() const { return FLastError; }

    enum TCheckOutcome
    {
        coEmptyPath,
        coConnected,
        coFailed
    };
    // The "Checar Conexão" button: tests pDatabase and tells the user the outcome. The two halves
    // apart let the window show its busy cursor during the test only.
    void Check(const QString& pDatabase);
    TCheckOutcome CheckConnection(const QString& pDatabase);
    static void ReportCheck(TCheckOutcome pOutcome);
    // The "Concluir Configuração" button: after a successful test stores pDatabase (whatever was
    // tested) and tells the user; true when the dialog may close. A file that cannot be written
    // raises EPropertiesFileException and leaves the old file whole.
    bool Conclude(const QString& pDatabase);
    // The "Cancelar Configuração" button: true when the user confirms.
    static bool ConfirmCancel();

    // Writes pDatabase as Server.Database, keeping every other line in its place. A missing file is
    // created with that one line.
    static void StoreDatabase(const QString& pDatabase);

private:
    bool FConnected = false;
    QString FLastError;
};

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

// What the desk shows once its window is open about the database gate; empty when all went well.
QString StartupDatabaseNotice();
void SetStartupDatabaseNotice(const QString& pNotice);
QString StartupNoAnswerNotice();

} // namespace kivo
