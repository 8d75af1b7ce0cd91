#include "config/Kivo.Checkin.Config.h"

#include <memory>

namespace kivo {

namespace {

std::unique_ptr<TCheckinConfig>& Holder()
{
    static std::unique_ptr<TCheckinConfig> instance;
    return instance;
}

} // namespace

TCheckinConfig::TCheckinConfig() : TMappedPropertiesFile(FileName(), QStringLiteral("Checkin"))
{
    MapString(QStringLiteral("StatusBar"), FStatusBar);
    MapString(QStringLiteral("WebSite"), FWebSite);
    MapString(QStringLiteral("LinkContato"), FLinkContato);
    MapString(QStringLiteral("AppName"), FAppName);
    MapString(QStringLiteral("AppLogo"), FAppLogo);
    MapInteger(QStringLiteral("Intervalo"), FIntervalo);
    Load();
}

const TCheckinConfig& TCheckinConfig::Instance()
{
    if (!Holder()) {
        Holder().reset(new TCheckinConfig());
    }
    return *Holder();
}

void TCheckinConfig::Release()
{
    Holder().reset();
}

QString TCheckinConfig::FileName()
{
    return QStringLiteral("KivoCheckin.properties");
}

} // namespace kivo
