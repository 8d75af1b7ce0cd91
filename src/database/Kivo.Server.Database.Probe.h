#pragma once

#include <QString>

namespace kivo {

// Full path of "KivoServer.properties" in the configuration folder.
QString ServerConfigFileName();
// The stored Server.Database text, read afresh from the file; empty when the file is missing.
QString ReadConfiguredDatabase();
// How a test connection to a database went.
enum class TDatabaseProbe
{
    Reached,
    NoAnswer, // a server that did not answer in time, or could not be reached over the network
    Failed    // anything else: no such file, a refused login, ...
};

// How long start-up waits on the database for each of its checks: Server.ScanTimeout, read from the file.
int StartupDatabaseTimeoutMs();

// Opens and closes a connection of its own to pDatabase through the Firebird client, within
// StartupDatabaseTimeoutMs while the caller's events go on; with pError the database's message is handed back.
TDatabaseProbe ProbeDatabase(const QString& pDatabase, QString* pError = nullptr);
// ProbeDatabase reached it; any failure is false.
bool TestDatabaseConnection(const QString& pDatabase, QString* pError = nullptr);
// False when the schema of pDatabase is behind and the configured user may not bring it up to date (a
// desk user): the server must be set up first. Any other failure is true and left to the usual path.
bool ServerSchemaReady(const QString& pDatabase);

} // namespace kivo
