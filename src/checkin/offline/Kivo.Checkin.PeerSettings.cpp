/*
 * Turns the peer configuration text into TCheckinPeerSettings. Each host:port entry is checked
 * with UsableHost and PortOf and duplicates are dropped. The listening port is range-checked, and
 * the key is decoded from hex or base64 and must be at least MinKeyBytes long. Each rejected value
 * adds a sentence to Problems. When no usable key remains, peers and port are cleared so the
 * settings stay disabled. FromConfig picks the key source: the configuration first, otherwise the
 * key file.
 */
#include "checkin/offline/Kivo.Checkin.PeerSettings.h"

#include "checkin/offline/Kivo.Checkin.PeerKeyFile.h"
#include "config/Kivo.Checkin.Config.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <algorithm>
#include <optional>

namespace kivo {

namespace {

constexpr int MinKeyBytes = 32;

// A host name's letters (RFC 1123), or an IPv4 address.
bool UsableHost(const QString& pHost)
{
    // Labels are 1 to 63 characters and may not start or end with a hyphen.
    static const QRegularExpression name(QStringLiteral(
        "^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    QHostAddress address;
    if (address.setAddress(pHost)) {
        return address.protocol() == QAbstractSocket::IPv4Protocol;
    }
    return !numeric.match(pHost).hasMatch() && pHost.size() <= 253 && name.match(pHost).hasMatch();
}

std::optional<quint16> PortOf(const QString& pText)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    // "0", "70000" and "+80" are all refused; "65535" is the largest port accepted.
    if (!digits.match(pText).hasMatch()) {
        return std::nullopt;
    }
    const int port = pText.toInt();
    if (port < 1 || port > 65535) {
        return std::nullopt;
    }
    return quint16(port);
}

// Hex when it is only hex digits, base64 otherwise; empty when it is neither.
QByteArray DecodeKey(const QString& pText)
{
    // A text made only of hex digit pairs is always read as hex. 64 hex digits give 32 bytes; an
    // odd count falls through to base64.
    static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})+$"));
    const QByteArray text = pText.trimmed().toLatin1();
    if (hex.match(QString::fromLatin1(text)).hasMatch()) {
        return QByteArray::fromHex(text);
    }
    const auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? decoded.decoded : QByteArray();
}

} // namespace

TCheckinPeerSettings TCheckinPeerSettings::Parse(const QString& pPeers, qint32 pListenPort, const QString& pKey,
                                                 const QString& pKeySource)
{
    TCheckinPeerSettings settings;
    for (const QString& part : pPeers.split(QLatin1Char(','))) {
        const QString entry = part.trimmed();
        if (entry.isEmpty()) {
            continue;
        }
        // The last colon splits host from port, and colon > 0 requires a non-empty host. ":80" and
        // "host" are both reported.
        const qsizetype colon = entry.lastIndexOf(QLatin1Char(':'));
        const QString host = colon > 0 ? entry.left(colon) : QString();
        const std::optional<quint16> port = colon > 0 ? PortOf(entry.mid(colon + 1)) : std::nullopt;
        if (!port || !UsableHost(host)) {
            settings.Problems << QStringLiteral("Checkin.Peers: \"%1\" não é host:porta (IPv4 ou nome, porta de 1 a "
                                                "65535); ignorado.")
                                     .arg(entry);
            continue;
        }
        const TPeerAddress address{host, *port};
        // An exact repeat of host and port is dropped silently, without a problem.
        if (std::find(settings.Peers.begin(), settings.Peers.end(), address) == settings.Peers.end()) {
            settings.Peers.push_back(address);
        }
    }

    // 0 is accepted and means this desk does not listen; only negative values or values above
    // 65535 are reported.
    if (pListenPort < 0 || pListenPort > 65535) {
        settings.Problems << QStringLiteral("Checkin.PeerPort=%1 não é uma porta (1 a 65535); a mesa não escuta "
                                            "avisos de outras mesas.")
                                 .arg(pListenPort);
    } else {
        settings.ListenPort = quint16(pListenPort);
    }

    const bool wanted = settings.ListenPort != 0 || !settings.Peers.empty();
    if (pKey.trimmed().isEmpty()) {
        // A missing key is reported only when peers or a port were configured.
        if (wanted) {
            settings.Problems << QStringLiteral("Checkin.PeerKey não foi informada; os avisos entre mesas ficam "
                                                "desligados.");
        }
    } else if (const QByteArray key = DecodeKey(pKey); key.size() < MinKeyBytes) {
        settings.Problems << QStringLiteral("%1 não é uma chave de pelo menos %2 bytes em hexadecimal ou base64; os "
                                            "avisos entre mesas ficam desligados.")
                                 .arg(pKeySource)
                                 .arg(MinKeyBytes);
    } else {
        settings.Key = key;
    }
    if (settings.Key.isEmpty()) {
        // Without a key, peers and port are cleared, so Enabled is false and
        // TCheckinPeerLink::Start binds nothing.
        settings.Peers.clear();
        settings.ListenPort = 0;
    }
    return settings;
}

TCheckinPeerSettings TCheckinPeerSettings::FromConfig(const TCheckinConfig& pConfig)
{
    // A key written in the configuration wins over the one the server handed out.
    if (!pConfig.PeerKey().trimmed().isEmpty()) {
        return Parse(pConfig.Peers(), pConfig.PeerPort(), pConfig.PeerKey());
    }
    const TCheckinPeerKeyFile file(TCheckinPeerKeyFile::DefaultPath());
    // A problem with a bad stored key names the file, not Checkin.PeerKey.
    return Parse(pConfig.Peers(), pConfig.PeerPort(), file.Read(), QFileInfo(file.Path()).fileName());
}

} // namespace kivo
