/*
 * Backs the database setup dialog and the start-up gate. Each probe goes through ProbeDatabase and
 * leaves the last failure's raw message, plain reason and kind on the object. Any probe that
 * reaches the database marks the object connected for good. Check is split into CheckConnection,
 * which tests and logs, and ReportCheck, which tells the user. Conclude stores the target only
 * after a probe has reached, and storing reloads the properties file so its other lines stay put.
 * IsDatabaseConfigured decides at start-up whether the dialog opens, and leaves a notice in
 * function-local statics that the desk reads later.
 */
#include "database/Kivo.Server.Database.Setup.h"

#include "database/Kivo.Server.Database.ErrorText.h"
#include "database/Kivo.Server.Database.Probe.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"
#include "infra/properties/Kivo.Infra.PropertiesFile.h"
#include "logging/Kivo.Logging.h"

#include <QFileInfo>

namespace kivo {

namespace {

// Property names in the configuration file; StoreTarget writes the last three only when their
// value differs from what the file gives now.
const QString DatabaseKey = QStringLiteral("Server.Database");
const QString UserKey = QStringLiteral("Server.User");
const QString PasswordKey = QStringLiteral("Server.Password");
const QString RoleKey = QStringLiteral("Server.Role");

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

TDatabaseTarget TServerDatabaseSetup::ReadConfiguredTarget()
{
    return kivo::ReadConfiguredTarget();
}

bool TServerDatabaseSetup::TestConnection(const QString& pDatabase)
{
    return Probe(pDatabase) == TDatabaseProbe::Reached;
}

TDatabaseProbe TServerDatabaseSetup::Probe(const QString& pDatabase)
{
    // The user, password and role come from the stored file and only the database is swapped, so a
    // typed path is tested with the stored login.
    TDatabaseTarget target = ReadConfiguredTarget();
    target.Database = pDatabase;
    return Probe(target);
}

TDatabaseProbe TServerDatabaseSetup::Probe(const TDatabaseTarget& pTarget)
{
    // Failed is the answer when ProbeDatabase raises; the catch then fills the three last-failure
    // fields from the exception instead.
    TDatabaseProbe probe = TDatabaseProbe::Failed;
    try {
        probe = ProbeDatabase(pTarget, &FLastError, &FLastReason, &FLastFailure);
    } catch (const std::exception& error) {
        FLastError = ExceptionMessage(error);
        FLastReason = DatabaseErrorText(error);
        FLastFailure = DatabaseFailureOf(error);
    }
    // Only the error and reason are cleared on success; FConnected, once true, is never set back
    // by a later failed probe, so Conclude still accepts.
    if (probe == TDatabaseProbe::Reached) {
        FConnected = true;
        FLastError.clear();
        FLastReason.clear();
    }
    return probe;
}

void TServerDatabaseSetup::Check(const TDatabaseTarget& pTarget)
{
    ReportCheck(CheckConnection(pTarget));
}

TServerDatabaseSetup::TCheckOutcome TServerDatabaseSetup::CheckConnection(const TDatabaseTarget& pTarget)
{
    // An empty database skips the probe entirely, so the last-failure fields keep whatever the
    // previous test left.
    if (pTarget.Database.isEmpty()) {
        return coEmptyPath;
    }
    if (Probe(pTarget) == TDatabaseProbe::Reached) {
        Logger().Info(QStringLiteral("Configuração do banco de dados: conexão com %1 (usuário %2) realizada.")
                          .arg(pTarget.Database, pTarget.User));
        return coConnected;
    }
    // Never the password.
    Logger().Warn(QStringLiteral("Configuração do banco de dados: a conexão com %1 (usuário %2%3) falhou: %4")
                      .arg(pTarget.Database, pTarget.User,
                           pTarget.Role.isEmpty() ? QString() : QStringLiteral(", papel ") + pTarget.Role, FLastError));
    return coFailed;
}

void TServerDatabaseSetup::ReportCheck(TCheckOutcome pOutcome) const
{
    // The database's own error text means nothing to the attendant: its plain reason is shown, the text is logged.
    switch (pOutcome) {
    case coEmptyPath:
        GetMessageContext().Show(QStringLiteral("Você deve informar o caminho completo do banco de dados!"), svWarn);
        break;
    case coConnected:
        GetMessageContext().Show(QStringLiteral("Conexão com o banco de dados realizada com sucesso!"), svInfo);
        break;
    case coFailed:
        // The plain reason from the last probe, not the database's own text; an empty reason
        // leaves the heading alone.
        GetMessageContext().Show(CheckFailedText(FLastReason), svError);
        break;
    }
}

bool TServerDatabaseSetup::Conclude(const TDatabaseTarget& pTarget)
{
    // Conclude does not probe pTarget itself: any earlier reached probe on this object lets
    // whatever target is passed be stored.
    if (!FConnected) {
        GetMessageContext().Show(QStringLiteral("Você deve primeiro checar a conexão com o banco de dados!"), svWarn);
        return false;
    }
    StoreTarget(pTarget);
    GetMessageContext().Show(QStringLiteral("Configuração realizada com sucesso!"), svInfo);
    return true;
}

bool TServerDatabaseSetup::ConfirmCancel()
{
    return GetMessageContext().Question(QStringLiteral("Tem certeza que deseja cancelar a configuração?"), reNo) ==
           reYes;
}

namespace {

// The file holds the database password: made readable by its owner only.
TPropertiesFile LoadForWriting()
{
    TPropertiesFile file;
    file.SetNewFileAccess(TNewFileAccess::OwnerOnly);
    // A first installation has no file yet: the setting starts it rather than being refused.
    if (TServerDatabaseSetup::ConfigFileExists()) {
        // A file that cannot be written raises from SaveToFile in the callers, after this load.
        file.LoadFromFile(TServerDatabaseSetup::ConfigFileName());
    }
    return file;
}

} // namespace

void TServerDatabaseSetup::StoreDatabase(const QString& pDatabase)
{
    TPropertiesFile file = LoadForWriting();
    file.SetPropertyItem(DatabaseKey, pDatabase);
    file.SaveToFile(ConfigFileName());
}

void TServerDatabaseSetup::StoreTarget(const TDatabaseTarget& pTarget)
{
    // Read before the file is loaded for writing, and compared with the defaults filled in. If the
    // file has no user line and the typed user equals the default, no user line is added.
    const TDatabaseTarget stored = ReadConfiguredTarget();
    TPropertiesFile file = LoadForWriting();
    file.SetPropertyItem(DatabaseKey, pTarget.Database);
    // An unchanged login leaves its lines (or their absence, the default) as they were.
    if (pTarget.User != stored.User) {
        file.SetPropertyItem(UserKey, pTarget.User);
    }
    if (pTarget.Password != stored.Password) {
        file.SetPropertyItem(PasswordKey, pTarget.Password);
    }
    if (pTarget.Role != stored.Role) {
        file.SetPropertyItem(RoleKey, pTarget.Role);
    }
    file.SaveToFile(ConfigFileName());
}

QString CheckFailedText(const QString& pReason)
{
    const QString head = QStringLiteral("Não foi possível fazer uma conexão com o banco de dados!");
    // A reason "X" gives the heading, a blank line, then "X".
    return pReason.isEmpty() ? head : head + QStringLiteral("\n\n") + pReason;
}

bool IsDatabaseConfigured(const TServerDatabaseSetupDialogFactory& pCreateDialog)
{
    bool result = false;
    // Cleared first, so a reached probe leaves no notice from an earlier call.
    SetStartupDatabaseNotice(QString());
    try {
        const std::unique_ptr<IServerDatabaseSetupDialog> dialog = pCreateDialog();
        TServerDatabaseSetup& setup = dialog->Setup();
        // With no file the probe is skipped and counts as Failed, which opens the dialog;
        // otherwise the stored path is probed with the stored login.
        const TDatabaseProbe probe = TServerDatabaseSetup::ConfigFileExists()
                                         ? setup.Probe(TServerDatabaseSetup::ReadConfiguredDatabase())
                                         : TDatabaseProbe::Failed;
        if (probe == TDatabaseProbe::Reached) {
            result = true;
        } else if (probe == TDatabaseProbe::NoAnswer) {
            // The server is stopped, out of reach or silent for now, which the setup dialog cannot mend: the desk
            // opens, says so and tries again by itself, and so does every scan.
            Logger().Warn(QStringLiteral("Abertura: o servidor do banco de dados %1 não respondeu: %2")
                              .arg(TServerDatabaseSetup::ReadConfiguredDatabase(), setup.LastError()));
            // The notice sentence depends on the failure kind, and the plain reason becomes the
            // detail.
            SetStartupDatabaseNotice(StartupNoAnswerNotice(setup.LastFailure()), setup.LastReason());
            result = true;
        } else {
            Logger().Info(TServerDatabaseSetup::ConfigFileExists()
                              ? QStringLiteral("Abrindo a configuração do banco de dados: o banco configurado não "
                                               "abriu: ") +
                                    setup.LastError()
                              : QStringLiteral("Abrindo a configuração do banco de dados: não há configuração em ") +
                                    TServerDatabaseSetup::ConfigFileName());
            dialog->ShowModal();
            // The dialog hands back this same setup object, so the answer is whether any probe
            // made inside the dialog reached the database.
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
    // Function-local static, built on first use; it holds the notice between the gate and the desk
    // window.
    static QString notice;
    return notice;
}

QString& StartupNoticeDetail()
{
    static QString detail;
    return detail;
}

} // namespace

QString StartupNoAnswerNotice(TDatabaseFailure pFailure)
{
    // Only the NoAnswer kind gets the "not responding" sentence; every other kind gets the stopped
    // or off-network one.
    if (pFailure == TDatabaseFailure::NoAnswer) {
        return QStringLiteral("O servidor do banco de dados não responde (travado ou sobrecarregado); o balcão tenta "
                              "de novo sozinho.");
    }
    return QStringLiteral("O servidor do banco de dados não atende: está parado ou fora da rede; o balcão tenta de "
                          "novo sozinho.");
}

QString StartupDatabaseNotice()
{
    return StartupNotice();
}

QString StartupDatabaseNoticeDetail()
{
    return StartupNoticeDetail();
}

void SetStartupDatabaseNotice(const QString& pNotice, const QString& pDetail)
{
    StartupNotice() = pNotice;
    // The detail is dropped whenever the notice is empty, so a detail never stands without its
    // notice.
    StartupNoticeDetail() = pNotice.isEmpty() ? QString() : pDetail;
}

} // namespace kivo
