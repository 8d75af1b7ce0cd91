#pragma once

#include "checkin/offline/Kivo.Checkin.PeerMessage.h"
#include "checkin/offline/Kivo.Checkin.PeerSettings.h"

#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QUdpSocket>
#include <map>
#include <vector>

namespace kivo {

// The desk's UDP link to the other desks of the event while the server is gone: it tells them of each offline
// admission and hears theirs. Sending is fire and forget (a lost datagram only makes the other desk decide from
// its own copy); what is heard passes PeerMessage::Decode and TPeerReplayGuard, and anything else is dropped with a
// warning in the log naming the sender and why.
class TCheckinPeerLink : public QObject
{
    Q_OBJECT

public:
    TCheckinPeerLink(TCheckinPeerSettings pSettings, QString pDesk, QObject* pParent = nullptr);

    // Listens on the configured port (none when it is 0); false, with the reason in Problems, when it cannot.
    bool Start();
    // The UDP port heard on; 0 when none.
    quint16 ListeningPort() const;
    // The settings' problems, then what went wrong since (a name that does not resolve, a port in use).
    const QStringList& Problems() const { return FProblems; }
    quint64 BootId() const { return FBootId; }

    // Tells every peer; Desk, BootId, Sequence and SentAt are this link's. Never waits.
    void Announce(TPeerAnnouncement pAnnouncement);
    // The barcode's keyed hash, as the announcements carry it.
    QByteArray BarCodeHash(const QString& pBarCode) const;

signals:
    // An announcement of another desk, taken once.
    void Announced(const kivo::TPeerAnnouncement& pAnnouncement);

private:
    struct TPeer
    {
        TPeerAddress Address;
        QHostAddress Resolved; // null until the name is found
        bool Looking = false;
        bool Failed = false;
        std::vector<QByteArray> Waiting; // datagrams for it while its name is looked up
    };

    void Resolve(TPeer& pPeer);
    void NameFound(size_t pPeer, const QHostAddress& pAddress, const QString& pError);
    void ReadPending();
    void Drop(const QString& pFrom, const QString& pWhy);

    TCheckinPeerSettings FSettings;
    QString FDesk;
    quint64 FBootId;
    quint64 FSequence = 0;
    QUdpSocket FSocket;
    std::vector<TPeer> FPeers;
    TPeerReplayGuard FGuard;
    QStringList FProblems;
};

} // namespace kivo
