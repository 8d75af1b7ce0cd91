/*
 * Checks at start-up whether the configured database can be reached, before the configuration
 * singleton exists. Settings are read straight from KivoServer.properties. Each check opens its
 * own TDatabaseSession, runs ProbeWork or a schema check under the start-up deadline, and waits in
 * a local event loop. ProbeOutcome and FailureOf then sort the answer into Reached, NoAnswer or
 * Failed, together with a TDatabaseFailure kind, for both the one-off probes here and the
 * background retry.
 */
#include "database/Kivo.Server.Database.Probe.h"

#include "config/Kivo.Server.Config.h"
#include "database/Kivo.Server.Database.ErrorText.h"
#include "database/Kivo.Server.Database.Session.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/properties/Kivo.Infra.MappedProperties.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "infra/properties/Kivo.Infra.PropertiesFile.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <memory>

namespace kivo {

QString ServerConfigFileName()
{
    return ProgramFolder() + TServerConfig::FileName();
}

namespace {

// Read straight from the file: the gate runs before the configuration singleton may exist.
QString ReadServerItem(const QString& pKey, const QString& pDefault = QString())
{
    // A missing file and an empty value both give pDefault, so an entry left blank counts as not
    // configured.
    if (!QFileInfo::exists(ServerConfigFileName())) {
        return pDefault;
    }
    TPropertiesFile file;
    file.LoadFromFile(ServerConfigFileName());
    const QString value = file.GetPropertyItem(pKey);
    return value.isEmpty() ? pDefault : value;
}

} // namespace

QString ReadConfiguredDatabase()
{
    return ReadServerItem(QStringLiteral("Server.Database"));
}

TDatabaseTarget ReadConfiguredTarget()
{
    TDatabaseTarget target;
    target.Database = ReadConfiguredDatabase();
    target.User = ReadServerItem(QStringLiteral("Server.User"), QString::fromLatin1(TServerConfig::DefaultUser()));
    target.Password =
        ReadServerItem(QStringLiteral("Server.Password"), QString::fromLatin1(TServerConfig::DefaultPassword()));
    target.Role = ReadServerItem(QStringLiteral("Server.Role"));
    return target;
}

namespace {

// A session of its own, held for one check.
TDatabaseSessionSettings ProbeSettings(const TDatabaseTarget& pTarget)
{
    TDatabaseSessionSettings settings;
    settings.Target = pTarget;
    // The connect time-out in seconds is derived from the same millisecond budget that bounds the
    // whole check.
    settings.ConnectTimeoutSeconds = TDatabaseSessionSettings::ConnectTimeoutFor(StartupDatabaseTimeoutMs());
    return settings;
}

// The configured login for pDatabase.
TDatabaseSessionSettings ProbeSettings(const QString& pDatabase)
{
    TDatabaseTarget target = ReadConfiguredTarget();
    target.Database = pDatabase;
    return ProbeSettings(target);
}

bool ConnectionLost(const TDatabaseAnswer& pAnswer)
{
    // The answer's failure is raised again only to inspect it. Only an EDatabaseError can report a
    // lost connection, so a successful answer or any other exception gives false.
    try {
        pAnswer.RaiseIfFailed();
    } catch (const EDatabaseError& error) {
        return error.IsConnectionLost();
    } catch (...) {
    }
    return false;
}

TDatabaseFailure FailureOf(const TDatabaseAnswer& pAnswer)
{
    // The time-out is checked first, so a request given up at its deadline is classed as NoAnswer
    // instead of by whatever exception it carries.
    if (pAnswer.TimedOut()) {
        return TDatabaseFailure::NoAnswer;
    }
    try {
        pAnswer.RaiseIfFailed();
    } catch (const std::exception& error) {
        const TDatabaseFailure failure = DatabaseFailureOf(error);
        // A connection refused or cut on the way counts as a server out of reach, whatever the codes say.
        return failure == TDatabaseFailure::Other && ConnectionLost(pAnswer) ? TDatabaseFailure::Unreachable : failure;
    }
    // Reached only for an answer that raised nothing, which ProbeOutcome never passes in.
    return TDatabaseFailure::Other;
}

} // namespace

TDatabaseProbe ProbeOutcome(const TDatabaseAnswer& pAnswer, bool pEmbedded, TDatabaseFailure* pFailure)
{
    if (pAnswer.Ok()) {
        return TDatabaseProbe::Reached;
    }
    // pFailure is written only on failure; on Reached it keeps the caller's value.
    if (pFailure) {
        *pFailure = FailureOf(pAnswer);
    }
    // An embedded file has no server to wait for, so a timed-out embedded probe is Failed while
    // pFailure still says NoAnswer.
    return !pEmbedded && (pAnswer.TimedOut() || ConnectionLost(pAnswer)) ? TDatabaseProbe::NoAnswer
                                                                         : TDatabaseProbe::Failed;
}

void ProbeWork(TDatabaseRequest& pRequest)
{
    pRequest.Adapter().Disconect();
}

int StartupDatabaseTimeoutMs()
{
    // Read by the setting's own rule, as the desk reads it once the window is up.
    const qint32 value = PropertyToInteger(ReadServerItem(QStringLiteral("Server.ScanTimeout")));
    // A value of zero or less falls back to the default, and a positive value below the minimum is
    // raised to the minimum.
    return value > 0 ? std::max(value, TServerConfig::MinimumScanTimeout()) : TServerConfig::DefaultScanTimeout();
}

TDatabaseProbe ProbeDatabase(const QString& pDatabase, QString* pError)
{
    TDatabaseTarget target = ReadConfiguredTarget();
    target.Database = pDatabase;
    return ProbeDatabase(target, pError);
}

TDatabaseProbe ProbeDatabase(const TDatabaseTarget& pTarget, QString* pError, QString* pReason,
                             TDatabaseFailure* pFailure)
{
    // With no path there is nothing to connect to: no session is made and the kind is MissingFile.
    if (pTarget.Database.isEmpty()) {
        const QString empty = QStringLiteral("O caminho do banco de dados está vazio.");
        if (pError) {
            *pError = empty;
        }
        if (pReason) {
            *pReason = empty;
        }
        if (pFailure) {
            *pFailure = TDatabaseFailure::MissingFile;
        }
        return TDatabaseProbe::Failed;
    }
    // The session is local, so on return its destructor gives up any request still running without
    // waiting for it.
    TDatabaseSession session(ProbeSettings(pTarget));
    // RunAndWait spins a local event loop, so the caller's window keeps handling events while the
    // check runs.
    const TDatabaseAnswer answer =
        session.RunAndWait(ProbeWork, QDeadlineTimer(StartupDatabaseTimeoutMs(), Qt::PreciseTimer));
    const TDatabaseProbe probe = ProbeOutcome(answer, session.Settings().Embedded(), pFailure);
    if (probe == TDatabaseProbe::Reached) {
        return probe;
    }
    const QString noAnswer =
        QStringLiteral("O servidor do banco de dados não respondeu em %1 ms.").arg(StartupDatabaseTimeoutMs());
    if (pError) {
        *pError = answer.TimedOut() ? noAnswer : answer.Error;
    }
    if (pReason) {
        *pReason = answer.TimedOut() ? noAnswer : DatabaseErrorText(answer);
    }
    return probe;
}

bool TestDatabaseConnection(const QString& pDatabase, QString* pError)
{
    return ProbeDatabase(pDatabase, pError) == TDatabaseProbe::Reached;
}

bool ServerSchemaReady(const QString& pDatabase)
{
    // With no path there is no schema to judge; the usual start-up path reports the empty path.
    if (pDatabase.isEmpty()) {
        return true;
    }
    TDatabaseSession session(ProbeSettings(pDatabase));
    // Shared: a request given up at its deadline may still finish after this function has returned.
    auto ready = std::make_shared<std::atomic<bool>>(true);
    const TDatabaseAnswer answer = session.RunAndWait(
        [ready](TDatabaseRequest& pRequest) {
            *ready =
                TServerSchemaUpgrade(pRequest.Adapter()).Readiness() != TServerSchemaUpgrade::TReadiness::NeedsSetUp;
        },
        QDeadlineTimer(StartupDatabaseTimeoutMs(), Qt::PreciseTimer));
    // Any failure is left to the usual path, which says what is wrong.
    return !answer.Ok() || *ready;
}

} // namespace kivo
