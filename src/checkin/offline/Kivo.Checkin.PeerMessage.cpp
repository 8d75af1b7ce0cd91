/*
 * Turns a TPeerAnnouncement into a signed datagram and back, hashes barcodes with the shared key,
 * and filters received announcements. Encode writes the header and payload in big-endian order and
 * appends an HMAC-SHA256 tag over both. Decode checks size, version and tag before parsing any
 * field, and then requires the payload to be consumed exactly. TPeerReplayGuard keeps the last
 * sequence taken per (desk, boot id). It rejects a run's own messages, those outside the time
 * window and those whose sequence does not grow, and it forgets runs that have gone quiet.
 */
#include "checkin/offline/Kivo.Checkin.PeerMessage.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QIODevice>
#include <QMessageAuthenticationCode>

namespace kivo {

namespace {

// Length-prefixed UTF-8, cut at MaxTextBytes (desk names and tokens are far shorter).
void WriteText(QDataStream& pStream, const QString& pText)
{
    // The cut is by bytes, so the length always fits the 16-bit prefix; 256 is the most ever
    // written.
    const QByteArray bytes = pText.toUtf8().left(PeerMessage::MaxTextBytes);
    pStream << quint16(bytes.size());
    pStream.writeRawData(bytes.constData(), int(bytes.size()));
}

bool ReadText(QDataStream& pStream, QString& pText)
{
    quint16 size = 0;
    pStream >> size;
    // A prefix above MaxTextBytes is never produced by WriteText, so it marks the payload as
    // malformed.
    if (pStream.status() != QDataStream::Ok || size > PeerMessage::MaxTextBytes) {
        return false;
    }
    QByteArray bytes(size, Qt::Uninitialized);
    if (pStream.readRawData(bytes.data(), size) != size) {
        return false;
    }
    pText = QString::fromUtf8(bytes);
    return true;
}

QByteArray Tag(const QByteArray& pSigned, const QByteArray& pKey)
{
    return QMessageAuthenticationCode::hash(pSigned, pKey, QCryptographicHash::Sha256);
}

// Compares every byte whatever the first difference: the time taken tells a forger nothing.
bool SameBytes(const QByteArray& pA, const QByteArray& pB)
{
    if (pA.size() != pB.size()) {
        return false;
    }
    unsigned char difference = 0;
    for (qsizetype i = 0; i < pA.size(); ++i) {
        difference |= static_cast<unsigned char>(pA.at(i) ^ pB.at(i));
    }
    return difference == 0;
}

// One version byte followed by the two-byte payload length.
constexpr int HeaderSize = 3;

} // namespace

QByteArray PeerMessage::Encode(const TPeerAnnouncement& pAnnouncement, const QByteArray& pKey)
{
    QByteArray payload;
    {
        // The stream works inside this block only, and payload is read after the block ends. The
        // largest payload is 585 bytes (2+256 desk, 32 for four 8-byte fields, 16 hash, 1+4+8+8,
        // 2+256 token), which is far under the 65535 the length field allows.
        QDataStream stream(&payload, QIODevice::WriteOnly);
        stream.setByteOrder(QDataStream::BigEndian);
        WriteText(stream, pAnnouncement.Desk);
        stream << pAnnouncement.BootId << pAnnouncement.Sequence << pAnnouncement.SentAt << pAnnouncement.VenId;
        // The hash is cut or zero-padded to exactly 16 bytes, so an empty BarCodeHash is sent as
        // 16 zero bytes.
        const QByteArray hash = pAnnouncement.BarCodeHash.left(BarCodeHashSize).leftJustified(BarCodeHashSize, '\0');
        stream.writeRawData(hash.constData(), BarCodeHashSize);
        stream << quint8(pAnnouncement.Movement) << pAnnouncement.EntryCount
               << (pAnnouncement.CheckinAt.isValid() ? pAnnouncement.CheckinAt.toMSecsSinceEpoch() : qint64(-1))
               << pAnnouncement.ListId;
        WriteText(stream, pAnnouncement.Token);
    }
    QByteArray datagram;
    datagram.append(char(Version));
    datagram.append(char((payload.size() >> 8) & 0xFF));
    datagram.append(char(payload.size() & 0xFF));
    datagram.append(payload);
    return datagram + Tag(datagram, pKey);
}

std::optional<TPeerAnnouncement> PeerMessage::Decode(const QByteArray& pDatagram, const QByteArray& pKey,
                                                     TProblem& pProblem)
{
    // Malformed is set first so every early return reports it. Only a tag mismatch changes it to
    // BadTag, and only success sets None.
    pProblem = TProblem::Malformed;
    if (pDatagram.size() < HeaderSize + TagSize || quint8(pDatagram.at(0)) != Version) {
        return std::nullopt;
    }
    const int length = (quint8(pDatagram.at(1)) << 8) | quint8(pDatagram.at(2));
    // The size must match exactly. For a 100-byte payload the datagram must be 3 + 100 + 32 = 135
    // bytes.
    if (pDatagram.size() != HeaderSize + length + TagSize) {
        return std::nullopt;
    }
    const QByteArray signedPart = pDatagram.left(HeaderSize + length);
    // Fields are parsed only after the tag matches, so the parser sees only bytes signed with
    // pKey.
    if (!SameBytes(Tag(signedPart, pKey), pDatagram.right(TagSize))) {
        pProblem = TProblem::BadTag;
        return std::nullopt;
    }

    TPeerAnnouncement announcement;
    QDataStream stream(signedPart.mid(HeaderSize));
    stream.setByteOrder(QDataStream::BigEndian);
    quint8 movement = 0;
    qint64 checkinAt = -1;
    announcement.BarCodeHash.resize(BarCodeHashSize);
    if (!ReadText(stream, announcement.Desk)) {
        return std::nullopt;
    }
    stream >> announcement.BootId >> announcement.Sequence >> announcement.SentAt >> announcement.VenId;
    if (stream.readRawData(announcement.BarCodeHash.data(), BarCodeHashSize) != BarCodeHashSize) {
        return std::nullopt;
    }
    stream >> movement >> announcement.EntryCount >> checkinAt >> announcement.ListId;
    // Movement values above Exit (2) are refused. Trailing bytes after the token also make the
    // message malformed, even though it is signed.
    if (stream.status() != QDataStream::Ok || movement > quint8(TCheckinMovement::Exit) ||
        !ReadText(stream, announcement.Token) || !stream.atEnd()) {
        return std::nullopt;
    }
    announcement.Movement = TCheckinMovement(movement);
    if (checkinAt >= 0) {
        announcement.CheckinAt = QDateTime::fromMSecsSinceEpoch(checkinAt);
    }
    pProblem = TProblem::None;
    return announcement;
}

QByteArray PeerBarCodeHash(const QString& pBarCode, const QByteArray& pKey)
{
    // Its own prefix: a barcode's hash can never pass for a message's tag.
    return QMessageAuthenticationCode::hash("kivo-barcode:" + pBarCode.trimmed().toUtf8(), pKey,
                                            QCryptographicHash::Sha256)
        .left(PeerMessage::BarCodeHashSize);
}

TPeerReplayGuard::TVerdict TPeerReplayGuard::Admit(const TPeerAnnouncement& pAnnouncement, qint64 pNow)
{
    // The run's own check comes before the time check, so this run's own datagrams are never
    // reported as stale.
    if (pAnnouncement.BootId == FOwnBootId) {
        return TVerdict::Own;
    }
    Forget(pNow);
    // The window is ±120 s around the receiver's clock. With pNow = 1,000,000, SentAt must lie
    // between 880,000 and 1,120,000.
    if (pAnnouncement.SentAt < pNow - WindowMs || pAnnouncement.SentAt > pNow + WindowMs) {
        return TVerdict::Stale;
    }
    const auto key = std::make_pair(pAnnouncement.Desk, pAnnouncement.BootId);
    const auto found = FLast.find(key);
    // Runs are told apart by (desk, boot id), so a restarted desk starting again at sequence 1 is
    // accepted. If the last sequence taken was 7, then 5 or 7 is Replayed, while 8 or 10 is
    // accepted; gaps are allowed.
    if (found != FLast.end() && pAnnouncement.Sequence <= found->second.Sequence) {
        return TVerdict::Replayed;
    }
    FLast[key] = TRun{pAnnouncement.Sequence, pNow};
    return TVerdict::Accept;
}

void TPeerReplayGuard::Forget(qint64 pNow)
{
    // A run silent for two windows can only send what is stale already: its messages were at most one window
    // ahead when the last was taken.
    for (auto it = FLast.begin(); it != FLast.end();) {
        // A run last seen at t is erased once pNow passes t + 240,000.
        it = (it->second.SeenAt < pNow - 2 * WindowMs) ? FLast.erase(it) : std::next(it);
    }
}

} // namespace kivo
