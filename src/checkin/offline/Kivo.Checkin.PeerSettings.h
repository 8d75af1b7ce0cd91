#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace kivo {

class TCheckinConfig;

struct TPeerAddress
{
    QString Host; // an IPv4 address or a name
    quint16 Port = 0;
    bool operator==(const TPeerAddress&) const = default;
};

// The desk's peers as configured: Checkin.Peers (host:port, comma separated), Checkin.PeerPort (0 or empty: this
// desk does not listen) and Checkin.PeerKey (the shared secret, hex or base64, at least 32 bytes). Whatever cannot
// be used is left out and told in Problems, one sentence each; the key is never part of one.
struct TCheckinPeerSettings
{
    std::vector<TPeerAddress> Peers;
    quint16 ListenPort = 0;
    QByteArray Key; // empty: announcements are off
    QStringList Problems;

    bool Enabled() const { return !Key.isEmpty() && (ListenPort != 0 || !Peers.empty()); }

    // pKeySource names where the key came from in a problem.
    static TCheckinPeerSettings Parse(const QString& pPeers, qint32 pListenPort, const QString& pKey,
                                      const QString& pKeySource = QStringLiteral("Checkin.PeerKey"));
    // Checkin.PeerKey when it is set, otherwise the key kept in TCheckinPeerKeyFile's default file.
    static TCheckinPeerSettings FromConfig(const TCheckinConfig& pConfig);
};

} // namespace kivo
