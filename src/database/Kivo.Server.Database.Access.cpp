#include "database/Kivo.Server.Database.Access.h"

#include "config/Kivo.Server.Config.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "database/Kivo.Server.Database.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <memory>

namespace kivo {

namespace {

std::unique_ptr<TServerDatabase>& Module()
{
    static std::unique_ptr<TServerDatabase> module;
    return module;
}

std::unique_ptr<TSqlConnectionAdapter>& Adapter()
{
    static std::unique_ptr<TSqlConnectionAdapter> adapter;
    return adapter;
}

void Release(TSqlConnectionAdapter& pAdapter) noexcept
{
    try {
        pAdapter.Disconect();
    } catch (...) {
        // A connection that cannot even be closed is closed with the module.
    }
}

} // namespace

TSqlConnectionAdapter& ServerConnection()
{
    if (Module() || Adapter()) {
        return *Adapter();
    }
    Module() = std::make_unique<TServerDatabase>();
    Adapter() = std::make_unique<TSqlConnectionAdapter>();
    if (!TServerConfig::Instance().Database().isEmpty()) {
        Module()->Configures();
    }
    Adapter()->Build(std::make_unique<TSqlComponentAdapter>(Module()->FDConnection()));
    try {
        TServerSchemaUpgrade(*Adapter()).Run();
    } catch (...) {
        Release(*Adapter());
        throw;
    }
    // Every later use connects for itself; meanwhile an embedded database file stays free for other
    // programs and Firebird's own tools.
    Release(*Adapter());
    return *Adapter();
}

TServerDatabase* ServerDatabaseModule()
{
    return Module().get();
}

void ReleaseServerConnection()
{
    Module().reset();
    Adapter().reset();
}

} // namespace kivo
