/*
 * Sends and hears signed UDP announcements between check-in desks. The constructor copies the
 * configured peers. Start looks each one up and binds the listening socket when a key and port are
 * set. Announce stamps each announcement with this run's identity, encodes it once and sends it to
 * every peer, or queues it while the peer's name is being looked up. NameFound releases that
 * queue. ReadPending runs on readyRead and passes each datagram through Decode and then FGuard.
 * Only accepted announcements are emitted as Announced, and the rest are logged through Drop.
 */
#include "checkin/offline/Kivo.Checkin.PeerLink.h"

#include "infra/Kivo.Infra.Clock.h"
#include "logging/Kivo.Logging.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QRandomGenerator>

namespace kivo {

namespace {

// Datagrams kept for a peer whose name is still being looked up; beyond them the oldest go (fire and forget).
constexpr size_t MaxWaiting = 64;

// Draws random 64-bit values until one is non-zero. Zero is the default BootId of a
// TPeerAnnouncement, so a run never takes it.
quint64 NewBootId()
{
    quint64 id = 0;
    while (id == 0) {
        id = QRandomGenerator::system()->generate64();
    }
    return id;
}

} // namespace

// FGuard and FProblems are initialised from FBootId and FSettings, which works only because those
// two members are declared earlier in the class.
TCheckinPeerLink::TCheckinPeerLink(TCheckinPeerSettings pSettings, QString pDesk, QObject* pParent)
    : QObject(pParent), FSettings(std::move(pSettings)), FDesk(std::move(pDesk)), FBootId(NewBootId()), FGuard(FBootId),
      FProblems(FSettings.Problems)
{
    // Announced carries a TPeerAnnouncement by value, and Qt needs the type registered to deliver
    // it across a queued connection.
    qRegisterMetaType<kivo::TPeerAnnouncement>();
    for (const TPeerAddress& address : FSettings.Peers) {
        FPeers.push_back(TPeer{address, QHostAddress(), false, false, {}});
    }
    connect(&FSocket, &QUdpSocket::readyRead, this, &TCheckinPeerLink::ReadPending);
}

bool TCheckinPeerLink::Start()
{
    // Names are looked up even when the key is empty, but in that case Announce returns at once,
    // so nothing is ever sent.
    for (TPeer& peer : FPeers) {
        Resolve(peer);
    }
    // With no key or no port there is nothing to listen on; that counts as success, not a problem.
    if (FSettings.Key.isEmpty() || FSettings.ListenPort == 0) {
        return true;
    }
    // Never shared: another program on the port would take some of the datagrams meant for this desk.
    if (!FSocket.bind(QHostAddress::AnyIPv4, FSettings.ListenPort, QAbstractSocket::DontShareAddress)) {
        FProblems << QStringLiteral("Não foi possível escutar os avisos de outras mesas na porta UDP %1: %2")
                         .arg(FSettings.ListenPort)
                         .arg(FSocket.errorString());
        Logger().Error(FProblems.last());
        return false;
    }
    return true;
}

quint16 TCheckinPeerLink::ListeningPort() const
{
    return FSocket.state() == QAbstractSocket::BoundState ? FSocket.localPort() : 0;
}

void TCheckinPeerLink::Resolve(TPeer& pPeer)
{
    // A peer is looked up at most once. One that failed stays failed for the life of the link, and
    // Announce skips it from then on.
    if (!pPeer.Resolved.isNull() || pPeer.Looking || pPeer.Failed) {
        return;
    }
    QHostAddress literal;
    // A literal IPv4 address needs no lookup and is usable at once.
    if (literal.setAddress(pPeer.Address.Host)) {
        pPeer.Resolved = literal;
        return;
    }
    pPeer.Looking = true;
    // The callback keeps an index rather than the reference because it runs later. FPeers is
    // filled only in the constructor, so the index stays valid.
    const size_t index = size_t(&pPeer - FPeers.data());
    // Looked up on Qt's own thread: the desk never waits on a name server.
    QHostInfo::lookupHost(pPeer.Address.Host, this, [this, index](const QHostInfo& pInfo) {
        QHostAddress found;
        // Only an IPv4 address is taken, matching the IPv4-only hosts the settings accept. A name
        // with only IPv6 addresses ends as a failure.
        for (const QHostAddress& address : pInfo.addresses()) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                found = address;
                break;
            }
        }
        NameFound(index, found, pInfo.error() == QHostInfo::NoError ? QString() : pInfo.errorString());
    });
}

void TCheckinPeerLink::NameFound(size_t pPeer, const QHostAddress& pAddress, const QString& pError)
{
    TPeer& peer = FPeers[pPeer];
    peer.Looking = false;
    // A lookup that succeeded but found no IPv4 address arrives with an empty pError, so the
    // message has no parenthesised reason.
    if (pAddress.isNull()) {
        peer.Failed = true;
        peer.Waiting.clear();
        FProblems << QStringLiteral("Checkin.Peers: o nome %1 não foi encontrado%2; a mesa não avisa %1:%3.")
                         .arg(peer.Address.Host, pError.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(pError))
                         .arg(peer.Address.Port);
        Logger().Warn(FProblems.last());
        return;
    }
    peer.Resolved = pAddress;
    // Queued datagrams go out in the order Announce produced them.
    for (const QByteArray& datagram : peer.Waiting) {
        FSocket.writeDatagram(datagram, peer.Resolved, peer.Address.Port);
    }
    peer.Waiting.clear();
}

void TCheckinPeerLink::Announce(TPeerAnnouncement pAnnouncement)
{
    if (FSettings.Key.isEmpty() || FPeers.empty()) {
        return;
    }
    pAnnouncement.Desk = FDesk;
    pAnnouncement.BootId = FBootId;
    // The sequence is pre-incremented, so a run's first message is 1. Receivers reject any
    // sequence at or below the last they took from this run.
    pAnnouncement.Sequence = ++FSequence;
    pAnnouncement.SentAt = TClock::Now().toMSecsSinceEpoch();
    const QByteArray datagram = PeerMessage::Encode(pAnnouncement, FSettings.Key);
    for (TPeer& peer : FPeers) {
        if (peer.Failed) {
            continue;
        }
        if (peer.Resolved.isNull()) {
            // The queue is capped. The 65th datagram waiting on an unresolved name pushes out the
            // oldest.
            if (peer.Waiting.size() >= MaxWaiting) {
                peer.Waiting.erase(peer.Waiting.begin());
            }
            peer.Waiting.push_back(datagram);
            Resolve(peer);
            continue;
        }
        // A full send buffer or an unreachable peer loses this one datagram; the caller never waits.
        FSocket.writeDatagram(datagram, peer.Resolved, peer.Address.Port);
    }
}

QByteArray TCheckinPeerLink::BarCodeHash(const QString& pBarCode) const
{
    // Uses the same key as the announcements, so the receiver's own hash of a barcode matches the
    // hash carried in the message.
    return PeerBarCodeHash(pBarCode, FSettings.Key);
}

void TCheckinPeerLink::ReadPending()
{
    while (FSocket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = FSocket.receiveDatagram();
        const QString from =
            QStringLiteral("%1:%2").arg(datagram.senderAddress().toString()).arg(datagram.senderPort());
        PeerMessage::TProblem problem = PeerMessage::TProblem::None;
        // Decode checks the tag before the guard sees anything, so unsigned datagrams can never
        // add entries to the guard's memory.
        std::optional<TPeerAnnouncement> announcement = PeerMessage::Decode(datagram.data(), FSettings.Key, problem);
        if (!announcement) {
            Drop(from, problem == PeerMessage::TProblem::BadTag ? QStringLiteral("assinatura inválida")
                                                                : QStringLiteral("mensagem malformada"));
            continue;
        }
        switch (FGuard.Admit(*announcement, TClock::Now().toMSecsSinceEpoch())) {
        // Datagrams from this very run are skipped without a warning.
        case TPeerReplayGuard::TVerdict::Own:
            continue;
        case TPeerReplayGuard::TVerdict::Replayed:
            Drop(from, QStringLiteral("repetida"));
            continue;
        case TPeerReplayGuard::TVerdict::Stale:
            Drop(from, QStringLiteral("fora do prazo"));
            continue;
        case TPeerReplayGuard::TVerdict::Accept:
            break;
        }
        // The sender's address is not on the wire; it is filled in here from the datagram.
        announcement->FromAddress = from;
        emit Announced(*announcement);
    }
}

void TCheckinPeerLink::Drop(const QString& pFrom, const QString& pWhy)
{
    Logger().Warn(QStringLiteral("Aviso de outra mesa descartado (de %1): %2.").arg(pFrom, pWhy));
}

} // namespace kivo
