#pragma once

#include <QString>

namespace kivo {

// Full path of "KivoServer.properties" in the configuration folder.
QString ServerConfigFileName();
// The stored Server.Database text, read afresh from the file; empty when the file is missing.
QString ReadConfiguredDatabase();
// Opens and closes a connection of its own to pDatabase; any failure is false. With pError the
// database's message is handed back.
bool TestDatabaseConnection(const QString& pDatabase, QString* pError = nullptr);
// False when the schema of pDatabase is behind and the configured user may not bring it up to date (a
// desk user): the server must be set up first. Any other failure is true and left to the usual path.
bool ServerSchemaReady(const QString& pDatabase);

} // namespace kivo
