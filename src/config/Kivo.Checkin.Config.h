#pragma once

#include "infra/properties/Kivo.Infra.MappedProperties.h"

namespace kivo {

// "KivoCheckin.properties", prefix "Checkin": the desk's texts, links, logo and re-entry interval.
class TCheckinConfig : public TMappedPropertiesFile
{
public:
    static const TCheckinConfig& Instance();
    // Frees the singleton (tear-down; tests that change the file).
    static void Release();

    const QString& StatusBar() const { return FStatusBar; }
    const QString& WebSite() const { return FWebSite; }
    const QString& LinkContato() const { return FLinkContato; }
    const QString& AppName() const { return FAppName; }
    const QString& AppLogo() const { return FAppLogo; }
    // Hours between two entries of a ticket that admits several.
    qint32 Intervalo() const { return FIntervalo; }
    // A sound for each verdict; on unless Checkin.Sounds=0.
    bool Sounds() const { return FSounds != 0; }
    // The check-in window opens with the main window (Checkin.OpenAtStart=1).
    bool OpenAtStart() const { return FOpenAtStart != 0; }
    // The name this desk goes by in the entry journal; the machine's host name when not set.
    const QString& Desk() const { return FDesk; }
    // The desk as a kiosk (Checkin.Kiosk=1): the check-in window alone, full screen, left only with the PIN.
    bool Kiosk() const { return FKiosk != 0; }
    // The check-in list this desk admits to (Checkin.List); empty: none.
    const QString& List() const { return FList; }
    // The event whose tickets this desk admits when no list is named (Checkin.Event); 0: any.
    qint32 Event() const { return FEvent; }
    // Checkin.Direction: entry (default) or exit. Anything else is an entry desk, and DirectionNote says so.
    bool ExitDesk() const;
    QString DirectionNote() const;

    // The other desks told of offline admissions (Checkin.Peers, host:port separated by commas), the UDP port this
    // desk hears them on (Checkin.PeerPort; 0: none) and their shared secret (Checkin.PeerKey, never shown),
    // as written; TCheckinPeerSettings reads them.
    const QString& Peers() const { return FPeers; }
    qint32 PeerPort() const { return FPeerPort; }
    const QString& PeerKey() const { return FPeerKey; }

    // Whether the desk decides from its local copy while its server is gone (Checkin.Offline, 1 unless 0).
    bool OfflineAllowed() const { return FOffline != 0; }

    static QString FileName();

private:
    friend class TConfigHolder<TCheckinConfig>;
    TCheckinConfig();

    QString FStatusBar;
    QString FWebSite;
    QString FLinkContato;
    QString FAppName;
    QString FAppLogo;
    qint32 FIntervalo = 0;
    qint32 FSounds = 1;
    qint32 FOpenAtStart = 0;
    QString FDesk;
    qint32 FKiosk = 0;
    qint32 FOffline = 1;
    QString FList;
    qint32 FEvent = 0;
    QString FDirection;
    QString FPeers;
    qint32 FPeerPort = 0;
    QString FPeerKey;
};

} // namespace kivo
