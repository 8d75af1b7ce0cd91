#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <map>
#include <optional>
#include <utility>

namespace kivo {

// What one desk tells the others of an admission (or exit, or return) it decided without the server.
struct TPeerAnnouncement
{
    QString Desk;           // the sender's desk name
    quint64 BootId = 0;     // random per run of the sender
    quint64 Sequence = 0;   // grows with every message of that run
    qint64 SentAt = 0;      // the sender's clock, ms since the epoch
    qint64 VenId = 0;       // the sale
    QByteArray BarCodeHash; // PeerBarCodeHash of the barcode: the barcode itself never travels
    TCheckinMovement Movement = TCheckinMovement::Entry;
    qint32 EntryCount = 0; // the sale's entries after this one
    QDateTime CheckinAt;
    qint64 ListId = 0;
    QString Token;       // the offline decision's token; empty for a movement the server recorded
    QString FromAddress; // receiving side: the datagram's sender, "address:port"
};

// The datagram, all integers big-endian:
//   version (1 byte, = 1) | payload length (2 bytes) | payload | HMAC-SHA256 tag (32 bytes)
// payload: desk (2-byte length + UTF-8) | boot id (8) | sequence (8) | sent at (8, ms) | sale id (8) |
//          barcode hash (16) | movement (1: 0 entry, 1 reentry, 2 exit) | entry count (4) | check-in time (8, ms;
//          -1 none) | list id (8) | token (2-byte length + UTF-8)
// The tag is the HMAC-SHA256, keyed with Checkin.PeerKey, of everything before it; it is checked in constant time.
namespace PeerMessage {

constexpr quint8 Version = 1;
constexpr int TagSize = 32;
constexpr int BarCodeHashSize = 16;
constexpr int MaxTextBytes = 256;

QByteArray Encode(const TPeerAnnouncement& pAnnouncement, const QByteArray& pKey);

enum class TProblem
{
    None,
    Malformed, // "mensagem malformada"
    BadTag     // "assinatura inválida"
};

// The announcement in pDatagram, when its size and version are right, the tag matches pKey and nothing trails it.
std::optional<TPeerAnnouncement> Decode(const QByteArray& pDatagram, const QByteArray& pKey, TProblem& pProblem);

} // namespace PeerMessage

// The keyed hash of a barcode (HMAC-SHA256 with the peers' key, 16 bytes): a desk matches an announcement against
// its own copy of the sales without the barcode ever going on the wire.
QByteArray PeerBarCodeHash(const QString& pBarCode, const QByteArray& pKey);

// Which announcements a desk takes: none twice, none from long ago or far ahead, none of its own.
class TPeerReplayGuard
{
public:
    // How far a message's time may be from the receiver's clock; also how long a silent run is remembered.
    static constexpr qint64 WindowMs = 120 * 1000;

    enum class TVerdict
    {
        Accept,
        Own,      // sent by this very run
        Replayed, // "repetida"
        Stale     // "fora do prazo"
    };

    explicit TPeerReplayGuard(quint64 pOwnBootId) : FOwnBootId(pOwnBootId) {}
    // Judges pAnnouncement at pNow (ms since the epoch) and, when accepted, remembers it.
    TVerdict Admit(const TPeerAnnouncement& pAnnouncement, qint64 pNow);
    size_t RunsRemembered() const { return FLast.size(); }

private:
    struct TRun
    {
        quint64 Sequence = 0;
        qint64 SeenAt = 0;
    };
    void Forget(qint64 pNow);

    quint64 FOwnBootId;
    std::map<std::pair<QString, quint64>, TRun> FLast; // (desk, boot id) -> last sequence taken
};

} // namespace kivo

Q_DECLARE_METATYPE(kivo::TPeerAnnouncement)
