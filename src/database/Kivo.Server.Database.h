#pragma once

#include "database/Kivo.Base.Database.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <memory>

namespace kivo {

KIVO_DECLARE_EXCEPTION(EServerDatabaseException, EKivoBaseDatabaseException);

// Whether Configures also opens the connection: true from process start, false once the
// start-up has passed its database gate (the connection then opens on first use).
bool ConnectOnConfigure();
void SetConnectOnConfigure(bool pValue);

// The local database module: the one connection of the process and its parameters.
class TServerDatabase : public TKivoBaseDatabase
{
public:
    TServerDatabase();
    ~TServerDatabase() override;

    // Applies the configured database to the connection (logged through the aspect).
    virtual void Configures();

    TSqlConnection& FDConnection() { return *FFDConnection; }

private:
    std::unique_ptr<TSqlConnection> FFDConnection;
};

} // namespace kivo
