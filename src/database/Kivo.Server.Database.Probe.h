#pragma once

#include "database/Kivo.Server.Database.ErrorText.h"
#include "database/Kivo.Server.Database.Target.h"

#include <QString>

namespace kivo {

class TDatabaseRequest;

// Full path of "KivoServer.properties" in the configuration folder.
QString ServerConfigFileName();
// The stored Server.Database text, read afresh from the file; empty when the file is missing.
QString ReadConfiguredDatabase();
// Server.Database, Server.User, Server.Password and Server.Role read afresh from the file; a missing user or
// password is the product's default login, as the desk reads it.
TDatabaseTarget ReadConfiguredTarget();
// How a test connection to a database went.
enum class TDatabaseProbe
{
    Reached,
    NoAnswer, // a server that did not answer in time, or could not be reached over the network
    Failed    // anything else: no such file, a refused login, ...
};

// How long start-up waits on the database for each of its checks: Server.ScanTimeout, read from the file.
int StartupDatabaseTimeoutMs();

// Opens and closes a connection of its own to pTarget (exactly as given) through the Firebird client, within
// StartupDatabaseTimeoutMs while the caller's events go on. With pError the database's own message is handed
// back, with pReason the plain Portuguese sentence for a person (DatabaseErrorText), with pFailure its kind.
TDatabaseProbe ProbeDatabase(const TDatabaseTarget& pTarget, QString* pError = nullptr, QString* pReason = nullptr,
                             TDatabaseFailure* pFailure = nullptr);
// How a probe's answer went: Reached, NoAnswer for a server that is silent or cannot be reached (an embedded file
// is never such), Failed otherwise; with pFailure the kind of failure.
TDatabaseProbe ProbeOutcome(const TDatabaseAnswer& pAnswer, bool pEmbedded, TDatabaseFailure* pFailure = nullptr);
// The probe's work: the session has connected by the time it runs; it lets go at once, so an embedded file is free
// for the other programs right after the check.
void ProbeWork(TDatabaseRequest& pRequest);
// The same with the configured user, password and role.
TDatabaseProbe ProbeDatabase(const QString& pDatabase, QString* pError = nullptr);
// ProbeDatabase reached it; any failure is false.
bool TestDatabaseConnection(const QString& pDatabase, QString* pError = nullptr);
// False when the schema of pDatabase is behind and the configured user may not bring it up to date (a
// desk user): the server must be set up first. Any other failure is true and left to the usual path.
bool ServerSchemaReady(const QString& pDatabase);

} // namespace kivo
