#include "database/Kivo.Server.Database.Setup.h"

#include "database/Kivo.Server.Database.Probe.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"
#include "infra/properties/Kivo.Infra.PropertiesFile.h"

#include <QFileInfo>

namespace kivo {

namespace {

const QString DatabaseKey = QStringLiteral("Server.Database");

} // namespace

QString TServerDatabaseSetup::ConfigFileName()
{
    return ServerConfigFileName();
}

bool TServerDatabaseSetup::ConfigFileExists()
{
    return QFileInfo::exists(ConfigFileName());
}

QString TServerDatabaseSetup::ReadConfiguredDatabase()
{
    return kivo::ReadConfiguredDatabase();
}

bool TServerDatabaseSetup::TestConnection(const QString& pDatabase)
{
    return Probe(pDatabase) == TDatabaseProbe::Reached;
}

TDatabaseProbe TServerDatabaseSetup::Probe(const QString& pDatabase)
{
    TDatabaseProbe probe = TDatabaseProbe::Failed;
    try {
        probe = ProbeDatabase(pDatabase, &FLastError);
    } catch (const std::exception& error) {
        FLastError = ExceptionMessage(error);
    }
    if (probe == TDatabaseProbe::Reached) {
        FConnected = true;
        FLastError.clear();
    }
    return probe;
}

void TServerDatabaseSetup::Check(const QString& pDatabase)
{
    ReportCheck(CheckConnection(pDatabase));
}

TServerDatabaseSetup::TCheckOutcome TServerDatabaseSetup::CheckConnection(const QString& pDatabase)
{
    if (pDatabase.isEmpty()) {
        return coEmptyPath;
    }
    return TestConnection(pDatabase) ? coConnected : coFailed;
}

void TServerDatabaseSetup::ReportCheck(TCheckOutcome pOutcome)
{
    // The database's own error text means nothing to the attendant; only the outcome is shown.
    switch (pOutcome) {
    case coEmptyPath:
        GetMessageContext().Show(QStringLiteral("Você deve informar o caminho completo do banco de dados!"), svWarn);
        break;
    case coConnected:
        GetMessageContext().Show(QStringLiteral("Conexão com o banco de dados realizada com sucesso!"), svInfo);
        break;
    case coFailed:
        GetMessageContext().Show(QStringLiteral("Não foi possível fazer uma conexão com o banco de dados!"), svError);
        break;
    }
}

bool TServerDatabaseSetup::Conclude(const QString& pDatabase)
{
    if (!FConnected) {
        GetMessageContext().Show(QStringLiteral("Você deve primeiro checar a conexão com o banco de dados!"), svWarn);
        return false;
    }
    StoreDatabase(pDatabase);
    GetMessageContext().Show(QStringLiteral("Configuração realizada com sucesso!"), svInfo);
    return true;
}

bool TServerDatabaseSetup::ConfirmCancel()
{
    return GetMessageContext().Question(QStringLiteral("Tem certeza que deseja cancelar a configuração?"), reNo) ==
           reYes;
}

void TServerDatabaseSetup::StoreDatabase(const QString& pDatabase)
{
    TPropertiesFile file;
    // The file holds the database password, if not now then once the installer or a technician adds it.
    file.SetNewFileAccess(TNewFileAccess::OwnerOnly);
    // A first installation has no file yet: the setting starts it rather than being refused.
    if (ConfigFileExists()) {
        file.LoadFromFile(ConfigFileName());
    }
    file.SetPropertyItem(DatabaseKey, pDatabase);
    file.SaveToFile(ConfigFileName());
}

bool IsDatabaseConfigured(const TServerDatabaseSetupDialogFactory& pCreateDialog)
{
    bool result = false;
    SetStartupDatabaseNotice(QString());
    try {
        const std::unique_ptr<IServerDatabaseSetupDialog> dialog = pCreateDialog();
        TServerDatabaseSetup& setup = dialog->Setup();
        const TDatabaseProbe probe = TServerDatabaseSetup::ConfigFileExists()
                                         ? setup.Probe(TServerDatabaseSetup::ReadConfiguredDatabase())
                                         : TDatabaseProbe::Failed;
        if (probe == TDatabaseProbe::Reached) {
            result = true;
        } else if (probe == TDatabaseProbe::NoAnswer) {
            // The path is right but the server is silent for now: the desk opens, says so, and every scan tries again.
            SetStartupDatabaseNotice(StartupNoAnswerNotice());
            result = true;
        } else {
            dialog->ShowModal();
            result = setup.Connected();
        }
    } catch (...) {
        // The gate never raises; the start-up reports a false answer itself.
    }
    return result;
}

namespace {

QString& StartupNotice()
{
    static QString notice;
    return notice;
}

} // namespace

QString StartupNoAnswerNotice()
{
    return QStringLiteral("O servidor do banco de dados não respondeu na abertura; as leituras tentarão de novo "
                          "sozinhas.");
}

QString StartupDatabaseNotice()
{
    return StartupNotice();
}

void SetStartupDatabaseNotice(const QString& pNotice)
{
    StartupNotice() = pNotice;
}

} // namespace kivo
