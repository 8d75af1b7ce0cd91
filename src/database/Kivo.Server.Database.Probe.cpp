#include "database/Kivo.Server.Database.Probe.h"

#include "config/Kivo.Server.Config.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "infra/properties/Kivo.Infra.PropertiesFile.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QFileInfo>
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

namespace {

// A connection of its own with the configured user, password and role.
void ConfigureConnection(TSqlConnection& pConnection, const QString& pDatabase)
{
    pConnection.SetParam(
        QStringLiteral("User_Name"),
        ReadServerItem(QStringLiteral("Server.User"), QString::fromLatin1(TServerConfig::DefaultUser())));
    pConnection.SetParam(
        QStringLiteral("Password"),
        ReadServerItem(QStringLiteral("Server.Password"), QString::fromLatin1(TServerConfig::DefaultPassword())));
    pConnection.SetParam(QStringLiteral("Role"), ReadServerItem(QStringLiteral("Server.Role")));
    pConnection.SetParam(QStringLiteral("Database"), pDatabase);
}

} // namespace

bool TestDatabaseConnection(const QString& pDatabase, QString* pError)
{
    try {
        TSqlConnection connection;
        ConfigureConnection(connection, pDatabase);
        connection.Open();
        connection.Close();
        return true;
    } catch (const std::exception& error) {
        if (pError) {
            *pError = ExceptionMessage(error);
        }
        return false;
    }
}

bool ServerSchemaReady(const QString& pDatabase)
{
    try {
        TSqlConnection connection;
        ConfigureConnection(connection, pDatabase);
        TSqlConnectionAdapter adapter;
        adapter.Build(std::make_unique<TSqlComponentAdapter>(connection));
        const bool ready = TServerSchemaUpgrade(adapter).Readiness() != TServerSchemaUpgrade::TReadiness::NeedsSetUp;
        adapter.Disconect();
        return ready;
    } catch (const std::exception&) {
        return true;
    }
}

} // namespace kivo
