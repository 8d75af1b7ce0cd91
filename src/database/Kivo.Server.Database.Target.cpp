/*
 * Builds a connection target from the desk's configured settings and copies its four fields onto a
 * TSqlConnection as named parameters. Configured fills the struct by brace initialization, so it
 * depends on the field order Database, User, Password, Role.
 */
#include "database/Kivo.Server.Database.Target.h"

#include "config/Kivo.Server.Config.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

namespace kivo {

TDatabaseTarget TDatabaseTarget::Configured()
{
    const TServerConfig& config = TServerConfig::Instance();
    return {config.Database(), config.User(), config.Password(), config.Role()};
}

void TDatabaseTarget::ApplyTo(TSqlConnection& pConnection) const
{
    pConnection.SetParam(QStringLiteral("Database"), Database);
    pConnection.SetParam(QStringLiteral("User_Name"), User);
    pConnection.SetParam(QStringLiteral("Password"), Password);
    pConnection.SetParam(QStringLiteral("Role"), Role);
}

} // namespace kivo
