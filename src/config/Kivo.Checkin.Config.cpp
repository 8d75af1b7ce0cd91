#include "config/Kivo.Checkin.Config.h"

#include <QSysInfo>
#include <memory>

namespace kivo {

TCheckinConfig::TCheckinConfig() : TMappedPropertiesFile(FileName(), QStringLiteral("Checkin"))
{
    MapString(QStringLiteral("StatusBar"), FStatusBar);
    MapString(QStringLiteral("WebSite"), FWebSite);
    MapString(QStringLiteral("LinkContato"), FLinkContato);
    MapString(QStringLiteral("AppName"), FAppName);
    MapString(QStringLiteral("AppLogo"), FAppLogo);
    MapInteger(QStringLiteral("Intervalo"), FIntervalo);
    MapInteger(QStringLiteral("Sounds"), FSounds, 1);
    MapInteger(QStringLiteral("OpenAtStart"), FOpenAtStart);
    MapString(QStringLiteral("Desk"), FDesk, QSysInfo::machineHostName());
    MapInteger(QStringLiteral("Kiosk"), FKiosk);
    Load();
}

const TCheckinConfig& TCheckinConfig::Instance()
{
    return TConfigHolder<TCheckinConfig>::Instance();
}

void TCheckinConfig::Release()
{
    TConfigHolder<TCheckinConfig>::Release();
}

QString TCheckinConfig::FileName()
{
    return QStringLiteral("KivoCheckin.properties");
}

} // namespace kivo
