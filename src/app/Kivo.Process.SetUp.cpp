#include "app/Kivo.Process.SetUp.h"

#include "config/Kivo.Checkin.Config.h"
#include "config/Kivo.Server.Config.h"
#include "config/Kivo.Web.Config.h"
#include "database/Kivo.Server.Database.Access.h"
#include "database/Kivo.Server.Database.Session.h"
#include "database/Kivo.Server.Database.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"
#include "logging/Kivo.Logging.MethodLog.h"
#include "logging/Kivo.Logging.h"

#include <cstdio>
#include <cstdlib>

namespace kivo {

TCoreProcessSetUp::TCoreProcessSetUp()
{
    FLogSetupProblem = SetupLogging();
    RegisterLoggingAspect();
    TServerConfig::Release();
    ReleaseServerConnection();
    SetConnectOnConfigure(true);
    TWebConfig::Release();
    TCheckinConfig::Release();
}

TCoreProcessSetUp::~TCoreProcessSetUp()
{
    if (const int stuck = TFirebirdConnection::AbortedInUse(); stuck > 0) {
        Logger().Warn(QStringLiteral("%1 chamada(s) abandonada(s) ainda aguardam o banco de dados; o programa termina "
                                     "sem esperar por elas.")
                          .arg(stuck));
    }
    TCheckinConfig::Release();
    TWebConfig::Release();
    ReleaseServerConnection();
    TServerConfig::Release();
    ShutdownLogging();
}

namespace {

// A connection lets go within a moment; one stuck on a silent network is not waited for longer.
constexpr int kWorkersGoneWithinMs = 3000;

} // namespace

int FinishProcess(int pExitCode)
{
    // Sessions let their connections go on their own threads; the client's clean-up must not run under them.
    const bool workersGone = TDatabaseSession::WaitForWorkers(kWorkersGoneWithinMs);
    if (workersGone && TFirebirdConnection::AbortedInUse() == 0) {
        return pExitCode;
    }
    std::fflush(nullptr);
    std::_Exit(pExitCode);
}

} // namespace kivo
