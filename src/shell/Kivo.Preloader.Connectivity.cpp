#include "shell/Kivo.Preloader.Connectivity.h"

#include "config/Kivo.Web.Config.h"
#include "infra/Kivo.Infra.BackgroundWork.h"
#include "shell/Kivo.Helpful.h"
#include "shell/Kivo.Preloader.h"
#include "web/Kivo.Web.Resource.h"

namespace kivo {

namespace {

// The configured probe address wins over the built-in one; an empty setting leaves the current address alone.
void ApplyProbeUrlSetting()
{
    const QString probeUrl = TWebConfig::Instance().ProbeUrl().trimmed();
    if (!probeUrl.isEmpty()) {
        SetInternetProbeUrl(probeUrl);
    }
}

} // namespace

// In both checks only the wait on the network leaves this thread, so the wait window stays painted; the
// configuration is read here, as its singletons are not made for two threads.
bool IsConnectedInternet()
{
    bool result = false;
    ExecuteWithPreloader(
        [&result] {
            try {
                ApplyProbeUrlSetting();
                RunWhileProcessingEvents([&result] { result = HasInternetConnection(); });
            } catch (...) {
                result = false;
            }
        },
        QStringLiteral("Verificando conexão de internet..."));
    return result;
}

bool WebServerOnline()
{
    bool result = false;
    ExecuteWithPreloader(
        [&result] {
            try {
                const std::unique_ptr<IStatusResource> resource = NewStatusResource();
                RunWhileProcessingEvents([&result, &resource] { result = resource->Online(); });
            } catch (...) {
                result = false;
            }
        },
        QStringLiteral("Verificando situação do servidor..."));
    return result;
}

} // namespace kivo
