#include "app/Kivo.Process.SetUp.h"

#include "config/Kivo.Checkin.Config.h"
#include "config/Kivo.Server.Config.h"
#include "config/Kivo.Web.Config.h"
#include "database/Kivo.Server.Database.Access.h"
#include "database/Kivo.Server.Database.h"
#include "logging/Kivo.Logging.Interceptor.h"
#include "logging/Kivo.Logging.h"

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
    TCheckinConfig::Release();
    TWebConfig::Release();
    ReleaseServerConnection();
    TServerConfig::Release();
    ShutdownLogging();
}

} // namespace kivo
