#include "database/Kivo.Server.Database.Probe.h"

#include "config/Kivo.Server.Config.h"
#include "infra/Kivo.Infra.ConnectionAdapter.h"
#include "infra/Kivo.Infra.ProgramFolder.h"
#include "infra/Kivo.Infra.PropertiesFile.h"

#include <QFileInfo>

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

bool TestDatabaseConnection(const QString& pDatabase, QString* pError)
{
    try {
        TSqlConnection connection;
        connection.SetParam(QStringLiteral("DriverID"), QStringLiteral("FB"));
        connection.SetParam(
            QStringLiteral("User_Name"),
            ReadServerItem(QStringLiteral("Server.User"), QString::fromLatin1(TServerConfig::DefaultUser())));
        connection.SetParam(
            QStringLiteral("Password"),
            ReadServerItem(QStringLiteral("Server.Password"), QString::fromLatin1(TServerConfig::DefaultPassword())));
        connection.SetParam(QStringLiteral("Database"), pDatabase);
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

} // namespace kivo
