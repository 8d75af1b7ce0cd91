#include "shell/Kivo.Preloader.Connectivity.h"

#include "config/Kivo.Web.Config.h"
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

bool IsConnectedInternet()
{
    bool result = false;
    ExecuteWithPreloader(
        [&result] {
            try {
                ApplyProbeUrlSetting();
                result = HasInternetConnection();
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
                result = NewStatusResource()->Online();
            } catch (...) {
                result = false;
            }
        },
        QStringLiteral("Verificando situação do servidor..."));
    return result;
}

} // namespace kivo
