/*
 * Maps each Checkin.* key of "KivoCheckin.properties" to a field with its default value, then
 * loads the file once, in the constructor. The singleton holder builds the object on the first
 * Instance() call, and Release frees it. Direction is kept exactly as written and is interpreted
 * on every call by ExitDesk and DirectionNote.
 */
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
    // The third argument is the value used when the key is absent: Sounds and Offline stay on,
    // Desk becomes the machine's host name and Direction becomes entry.
    MapInteger(QStringLiteral("Sounds"), FSounds, 1);
    MapInteger(QStringLiteral("OpenAtStart"), FOpenAtStart);
    MapString(QStringLiteral("Desk"), FDesk, QSysInfo::machineHostName());
    MapInteger(QStringLiteral("Kiosk"), FKiosk);
    MapString(QStringLiteral("List"), FList);
    MapInteger(QStringLiteral("Event"), FEvent);
    MapString(QStringLiteral("Direction"), FDirection, QStringLiteral("entry"));
    MapString(QStringLiteral("Peers"), FPeers);
    MapInteger(QStringLiteral("PeerPort"), FPeerPort);
    MapString(QStringLiteral("PeerKey"), FPeerKey);
    MapInteger(QStringLiteral("Offline"), FOffline, 1);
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

bool TCheckinConfig::ExitDesk() const
{
    // Because the value is trimmed and case is ignored, " EXIT " makes an exit desk, while any
    // other text, even "exits", leaves it an entry desk.
    return FDirection.trimmed().compare(QLatin1String("exit"), Qt::CaseInsensitive) == 0;
}

QString TCheckinConfig::DirectionNote() const
{
    const QString direction = FDirection.trimmed();
    // Blank, entry and exit are the accepted values and give no note. A value such as "saida"
    // produces the note, and ExitDesk returns false for it.
    if (direction.isEmpty() || direction.compare(QLatin1String("entry"), Qt::CaseInsensitive) == 0 || ExitDesk()) {
        return QString();
    }
    return QStringLiteral("Checkin.Direction=%1 não é entry nem exit; a mesa registra entradas.").arg(direction);
}

QString TCheckinConfig::FileName()
{
    return QStringLiteral("KivoCheckin.properties");
}

} // namespace kivo
