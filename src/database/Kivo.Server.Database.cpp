/*
 * Holds the process's one database connection: the constructor fills in the FB driver and the
 * configured user, password and role, and Configures later points it at the configured local
 * database. Configures runs through the aspect context so the call is logged, and opens the
 * connection only while the process-wide connect-on-configure flag is true. Any failure from the
 * connection comes back as EServerDatabaseException with the same message text.
 */
#include "database/Kivo.Server.Database.h"

#include "config/Kivo.Server.Config.h"
#include "infra/calls/Kivo.Infra.ObservedCalls.h"
#include "logging/Kivo.Logging.MethodLog.h"

namespace kivo {

namespace {

bool gConnectOnConfigure = true;

} // namespace

bool ConnectOnConfigure()
{
    return gConnectOnConfigure;
}

void SetConnectOnConfigure(bool pValue)
{
    gConnectOnConfigure = pValue;
}

TServerDatabase::TServerDatabase() : FFDConnection(std::make_unique<TSqlConnection>())
{
    const TServerConfig& config = TServerConfig::Instance();
    FFDConnection->SetParam(QStringLiteral("DriverID"), QStringLiteral("FB"));
    FFDConnection->SetParam(QStringLiteral("User_Name"), config.User());
    FFDConnection->SetParam(QStringLiteral("Password"), config.Password());
    FFDConnection->SetParam(QStringLiteral("Role"), config.Role());
    AfterConstruction();
}

TServerDatabase::~TServerDatabase()
{
    BeforeDestruction();
    FFDConnection.reset();
}

void TServerDatabase::Configures()
{
    static const TMethodInfo method{QStringLiteral("Configures"), {}, {LoggingAttribute::Name()}};
    AspectContext().Invoke(this, QStringLiteral("TServerDatabase"), method, {}, [this] {
        try {
            // Closing first lets the new Protocol, Server and Database take effect; with the flag
            // false the connection stays closed here.
            FFDConnection->SetConnected(false);
            FFDConnection->SetParam(QStringLiteral("Protocol"), QStringLiteral("Local"));
            FFDConnection->SetParam(QStringLiteral("Server"), QString());
            FFDConnection->SetParam(QStringLiteral("Database"), TServerConfig::Instance().Database());
            if (ConnectOnConfigure()) {
                FFDConnection->SetConnected(true);
            }
        } catch (const std::exception& error) {
            // Callers then catch one database exception type and still see the original message.
            throw EServerDatabaseException(ExceptionMessage(error));
        }
    });
}

} // namespace kivo
