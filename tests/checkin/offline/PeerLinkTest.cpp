/*
 * Exercises the desk-to-desk announcement link over UDP on the loopback address. One link
 * announces an admission and a second link receives it, checks it and emits Announced, while a
 * plain socket listed as a peer captures the raw datagrams so they can be tampered with and sent
 * again. The fixture builds each link from settings parsed from a peer list, a listen port and a
 * hex key, and drives Qt's event loop by hand until a condition holds. Further tests cover the
 * replay guard's verdicts on their own, the settings parser's handling of bad peers, ports and
 * keys, a peer name that does not resolve, and reading the settings from the desk's configuration.
 */
#include "Kivo.Test.Folder.h"

#include "checkin/offline/Kivo.Checkin.PeerLink.h"
#include "checkin/offline/Kivo.Checkin.PeerMessage.h"
#include "checkin/offline/Kivo.Checkin.PeerSettings.h"
#include "config/Kivo.Checkin.Config.h"
#include "logging/Kivo.Logging.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <memory>

using namespace kivo;
using namespace kivo::test;

namespace {

// Every link in the fixture is built with this key. As hex it parses to the 32 bytes the settings
// test expects, so a signature made by one link verifies at another.
const QString kKeyHex = QStringLiteral("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
// A second key of the same length; a datagram signed with it must fail B's signature check.
const QString kOtherKeyHex = QStringLiteral("ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

QByteArray Key()
{
    // The raw key bytes, for places where the test hashes a barcode or signs a forged message
    // itself.
    return QByteArray::fromHex(kKeyHex.toLatin1());
}

// A port nobody on 127.0.0.1 uses right now.
quint16 FreeUdpPort()
{
    QUdpSocket probe;
    // Binding port 0 lets the system pick a free port. The probe closes when it goes out of scope,
    // so the port is only likely to still be free when B binds it.
    EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    return probe.localPort();
}

// Runs the event loop until pDone, or gives up after a generous guard (the test then fails on what it checks).
template <class TDone> bool WaitFor(TDone pDone)
{
    // A 30 s bound. Each pass processes events for up to 50 ms, which delivers socket reads and
    // queued signals on this thread.
    const QDeadlineTimer guard(30000);
    while (!pDone() && !guard.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // The condition is checked again rather than trusting the loop, so a condition met on the last
    // pass still counts.
    return pDone();
}

// Every payload field is set so that the receiver can be compared field by field. Only the token
// varies, which tells the announcements apart in the signal log.
TPeerAnnouncement Admission(const QString& pToken)
{
    TPeerAnnouncement announcement;
    announcement.VenId = 4711;
    // The barcode travels only as a keyed hash. The first test checks that B computes the same
    // hash from its own copy and that the plain digits never appear in the datagram.
    announcement.BarCodeHash = PeerBarCodeHash(QStringLiteral("789100004711"), Key());
    announcement.Movement = TCheckinMovement::Entry;
    announcement.EntryCount = 2;
    announcement.CheckinAt = QDateTime(QDate(2026, 12, 13), QTime(21, 5, 7, 250));
    announcement.ListId = 3;
    announcement.Token = pToken;
    return announcement;
}

// Desk A tells desk B and a plain socket that sees the raw datagrams; the log goes to the test's folder.
class PeerLinkTest : public ::testing::Test
{
protected:
    // The order matters. The raw socket binds first so its port can be listed as a peer of A, and
    // B binds its fixed port before A sends. The spy attaches after both links start, so it
    // records only what the test body announces.
    void SetUp() override
    {
        SetupLogging();
        ASSERT_TRUE(FRaw.bind(QHostAddress::LocalHost, 0));
        const quint16 portB = FreeUdpPort();
        // B has no peers; it only listens.
        FB = MakeLink(QStringLiteral("Portaria 2"), portB, QString());
        ASSERT_TRUE(FB->Start());
        ASSERT_EQ(FB->ListeningPort(), portB);
        // A gets listen port 0 and two peers, B and the raw socket, so each announcement reaches
        // both. The space after the comma is left for the parser to trim.
        FA = MakeLink(QStringLiteral("Portaria 1"), 0,
                      QStringLiteral("127.0.0.1:%1, 127.0.0.1:%2").arg(portB).arg(FRaw.localPort()));
        ASSERT_TRUE(FA->Start());
        FHeard = std::make_unique<QSignalSpy>(FB.get(), &TCheckinPeerLink::Announced);
    }
    void TearDown() override { ShutdownLogging(); }

    static std::unique_ptr<TCheckinPeerLink> MakeLink(const QString& pDesk, quint16 pPort, const QString& pPeers)
    {
        // A parse problem fails the test but the link is still built, so a bad setting shows up in
        // the failure text.
        TCheckinPeerSettings settings = TCheckinPeerSettings::Parse(pPeers, pPort, kKeyHex);
        EXPECT_TRUE(settings.Problems.isEmpty()) << settings.Problems.join('\n').toStdString();
        return std::make_unique<TCheckinPeerLink>(settings, pDesk);
    }

    // What B has taken so far.
    std::vector<TPeerAnnouncement> Heard() const
    {
        std::vector<TPeerAnnouncement> heard;
        // Each spy entry holds the signal's arguments; the announcement is the first one,
        // converted back from QVariant.
        for (const QList<QVariant>& arguments : *FHeard) {
            heard.push_back(arguments.at(0).value<TPeerAnnouncement>());
        }
        return heard;
    }

    // A announces pToken; returns once B has taken it.
    bool AnnounceAndHear(const QString& pToken)
    {
        // The count is taken before announcing, so an earlier delivery cannot satisfy the wait.
        // The last token heard must then be this one.
        const size_t before = Heard().size();
        FA->Announce(Admission(pToken));
        return WaitFor([&] { return Heard().size() > before; }) && Heard().back().Token == pToken;
    }

    QByteArray NextRawDatagram()
    {
        // Gives an empty array if nothing arrived before the guard expired; callers assert against
        // that.
        WaitFor([&] { return FRaw.hasPendingDatagrams(); });
        return FRaw.hasPendingDatagrams() ? FRaw.receiveDatagram().data() : QByteArray();
    }

    QString LogText()
    {
        // Logging is closed so that everything written so far is in the file, then opened again so
        // that later steps keep logging.
        ShutdownLogging();
        const QString text = FFolder.ReadText(QStringLiteral("Logs/Logs.txt"));
        SetupLogging();
        return text;
    }

    // Each test gets its own folder, and logging writes Logs/Logs.txt there.
    TTestFolder FFolder;
    // This socket is A's second peer, so it gets a copy of every datagram A sends, and no link
    // reads it.
    QUdpSocket FRaw;
    std::unique_ptr<TCheckinPeerLink> FA;
    std::unique_ptr<TCheckinPeerLink> FB;
    std::unique_ptr<QSignalSpy> FHeard;
};

} // namespace

TEST_F(PeerLinkTest, AnAnnouncementArrivesOnceWithWhatTheSenderSaid)
{
    ASSERT_TRUE(AnnounceAndHear(QStringLiteral("{scan-1}")));
    ASSERT_EQ(Heard().size(), 1u);
    const TPeerAnnouncement heard = Heard().front();
    const TPeerAnnouncement sent = Admission(QStringLiteral("{scan-1}"));
    EXPECT_EQ(heard.Desk, "Portaria 1");
    EXPECT_EQ(heard.BootId, FA->BootId());
    // A new link numbers its first message 1.
    EXPECT_EQ(heard.Sequence, 1u);
    EXPECT_EQ(heard.VenId, sent.VenId);
    EXPECT_EQ(heard.BarCodeHash, FB->BarCodeHash(QStringLiteral("789100004711"))) << "B matches it to its own copy";
    EXPECT_EQ(heard.Movement, sent.Movement);
    EXPECT_EQ(heard.EntryCount, sent.EntryCount);
    EXPECT_EQ(heard.CheckinAt, sent.CheckinAt);
    EXPECT_EQ(heard.ListId, sent.ListId);
    EXPECT_EQ(heard.Token, sent.Token);
    // FromAddress records the sender as ip:port.
    EXPECT_TRUE(heard.FromAddress.startsWith(QStringLiteral("127.0.0.1:"))) << heard.FromAddress.toStdString();

    const QByteArray raw = NextRawDatagram();
    EXPECT_FALSE(raw.isEmpty());
    EXPECT_FALSE(raw.contains("789100004711")) << "the barcode never goes on the wire";
    // No drop line appears in the log, so the good datagram passed every check.
    EXPECT_FALSE(LogText().contains(QStringLiteral("descartado")));
}

// Whatever is wrong with a datagram, B drops it and the log says from where and why; the next good one still counts.
TEST_F(PeerLinkTest, BadDatagramsAreDroppedAndLoggedWithTheSenderAndTheReason)
{
    // A real datagram, validly signed by A and captured through the raw socket, is the base for
    // most of the bad cases.
    ASSERT_TRUE(AnnounceAndHear(QStringLiteral("{captured}")));
    const QByteArray captured = NextRawDatagram();
    ASSERT_FALSE(captured.isEmpty());

    // Signs a message with its own desk, run id and send time using the given key, so key and age
    // can vary independently of A.
    const auto signedWith = [](const QByteArray& pKey, qint64 pSentAt) {
        TPeerAnnouncement announcement = Admission(QStringLiteral("{forjada}"));
        announcement.Desk = QStringLiteral("Portaria 9");
        announcement.BootId = 99;
        announcement.Sequence = 1;
        announcement.SentAt = pSentAt;
        return PeerMessage::Encode(announcement, pKey);
    };
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QByteArray flipped = captured;
    // Flipping one bit of byte 20 must break the signature.
    flipped[20] = char(flipped[20] ^ 0x01);
    QByteArray otherVersion = captured;
    // Changing the first byte is expected to be read as another format version and refused as
    // malformed.
    otherVersion[0] = char(2);

    struct TCase
    {
        const char* Name;
        QByteArray Datagram;
        const char* Why;
    };
    // The replay case works because B has already taken the captured datagram. The two age cases
    // are 121 s before and after now, which B is expected to judge out of time.
    const TCase cases[] = {
        {"the same datagram again", captured, "repetida"},
        {"one bit flipped", flipped, "assinatura inválida"},
        {"signed with another key", signedWith(QByteArray::fromHex(kOtherKeyHex.toLatin1()), now),
         "assinatura inválida"},
        {"cut short", captured.left(captured.size() - 1), "mensagem malformada"},
        {"garbage after it", captured + "xyz", "mensagem malformada"},
        {"another version", otherVersion, "mensagem malformada"},
        {"empty", QByteArray(), "mensagem malformada"},
        {"sent long ago", signedWith(Key(), now - 121 * 1000), "fora do prazo"},
        {"sent far ahead", signedWith(Key(), now + 121 * 1000), "fora do prazo"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh socket for each case gives every bad datagram its own source port, and the
        // expected log line must name that port.
        QUdpSocket forger;
        ASSERT_TRUE(forger.bind(QHostAddress::LocalHost, 0));
        ASSERT_EQ(forger.writeDatagram(c.Datagram, QHostAddress::LocalHost, FB->ListeningPort()), c.Datagram.size());
        // A good announcement after it: once B has taken that, it has judged the bad one.
        const size_t before = Heard().size();
        ASSERT_TRUE(AnnounceAndHear(QStringLiteral("{depois-%1}").arg(++n)));
        EXPECT_EQ(Heard().size(), before + 1) << "the bad datagram was taken";
        // The expected line names the sender's ip:port and the reason, and ends with a period.
        const QString line = QStringLiteral("Aviso de outra mesa descartado (de 127.0.0.1:%1): %2.")
                                 .arg(forger.localPort())
                                 .arg(QString::fromUtf8(c.Why));
        EXPECT_TRUE(LogText().contains(line)) << line.toStdString();
    }
}

TEST_F(PeerLinkTest, ASenderThatRestartedIsHeardAgainFromItsFirstMessage)
{
    ASSERT_TRUE(AnnounceAndHear(QStringLiteral("{a}")));
    ASSERT_TRUE(AnnounceAndHear(QStringLiteral("{b}")));
    // Kept so the restarted link can be shown to have a different run id.
    const quint64 firstRun = FA->BootId();

    // Same desk, same port, a new run: its sequence starts over.
    FA = MakeLink(QStringLiteral("Portaria 1"), 0, QStringLiteral("127.0.0.1:%1").arg(FB->ListeningPort()));
    ASSERT_TRUE(FA->Start());
    ASSERT_NE(FA->BootId(), firstRun);
    ASSERT_TRUE(AnnounceAndHear(QStringLiteral("{c}")));
    // Sequence 1 under the old run id would be a replay. The new BootId makes it a new run, so B
    // takes it.
    EXPECT_EQ(Heard().back().Sequence, 1u);
    EXPECT_EQ(Heard().back().BootId, FA->BootId());
    // Three in all: nothing is lost or taken twice across the restart.
    EXPECT_EQ(Heard().size(), 3u);
}

TEST_F(PeerLinkTest, APortInUseIsToldAndTheDeskGoesOnWithoutHearing)
{
    // This link asks for the port B already holds.
    const std::unique_ptr<TCheckinPeerLink> second = MakeLink(QStringLiteral("Portaria 3"), FB->ListeningPort(), {});
    EXPECT_FALSE(second->Start());
    // A failed bind leaves the port reported as 0 and exactly one problem, which starts with the
    // port number and goes on with the system's reason.
    EXPECT_EQ(second->ListeningPort(), 0);
    ASSERT_EQ(second->Problems().size(), 1);
    EXPECT_TRUE(second->Problems().first().startsWith(
        QStringLiteral("Não foi possível escutar os avisos de outras mesas na porta UDP %1: ")
            .arg(FB->ListeningPort())))
        << second->Problems().first().toStdString();
    ASSERT_TRUE(AnnounceAndHear(QStringLiteral("{ainda}"))) << "the desk that listens first keeps hearing";
}

TEST(PeerReplayGuardTest, TakesEachMessageOnceWithinItsWindowAndNeverItsOwn)
{
    // An arbitrary base in milliseconds; only offsets from it matter.
    constexpr qint64 t0 = 1'800'000'000'000;
    constexpr qint64 window = TPeerReplayGuard::WindowMs;
    // The guard is built with run id 7, which it treats as this desk's own. The cases run in order
    // against this one guard, so each verdict depends on what earlier cases left remembered.
    TPeerReplayGuard guard(7);
    const auto message = [](const char* pDesk, quint64 pBoot, quint64 pSequence, qint64 pSentAt) {
        TPeerAnnouncement announcement;
        announcement.Desk = QString::fromLatin1(pDesk);
        announcement.BootId = pBoot;
        announcement.Sequence = pSequence;
        announcement.SentAt = pSentAt;
        return announcement;
    };
    using V = TPeerReplayGuard::TVerdict;
    struct TCase
    {
        const char* Name;
        TPeerAnnouncement Message;
        qint64 Now;
        V Expected;
    };
    // Within a run, a sequence at or below the highest one taken is a replay, and any higher one
    // is taken, gaps included. Sent at t0-W+40 and judged at t0+40 is exactly W old and passes.
    // Sent at t0-W+49 and judged at t0+50 is W+1 old and is stale. Sent at t0+W+61 and judged at
    // t0+60 is W+1 ahead and is stale. Run id 7 is own, whatever the desk.
    const TCase cases[] = {
        {"first of a run", message("P1", 1, 5, t0), t0, V::Accept},
        {"the same again", message("P1", 1, 5, t0), t0 + 10, V::Replayed},
        {"an older one of the run", message("P1", 1, 4, t0), t0 + 10, V::Replayed},
        {"the next one", message("P1", 1, 6, t0 + 20), t0 + 20, V::Accept},
        {"a gap is fine", message("P1", 1, 9, t0 + 30), t0 + 30, V::Accept},
        {"another desk with the same run id", message("P2", 1, 1, t0 + 30), t0 + 30, V::Accept},
        {"this desk's own", message("P1", 7, 100, t0 + 30), t0 + 30, V::Own},
        {"just inside the window", message("P3", 3, 1, t0 - window + 40), t0 + 40, V::Accept},
        {"just outside it", message("P3", 4, 1, t0 - window + 49), t0 + 50, V::Stale},
        {"from the future", message("P3", 5, 1, t0 + window + 61), t0 + 60, V::Stale},
        // Long after, the run is forgotten, yet what it sent is too old to pass.
        {"a forgotten run's old message", message("P1", 1, 9, t0 + 30), t0 + 3 * window, V::Stale},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(guard.Admit(c.Message, c.Now), c.Expected);
    }
    // At t0+3W every run taken earlier was last heard more than a window before, and none are
    // remembered.
    EXPECT_EQ(guard.RunsRemembered(), 0u) << "silent runs are forgotten";
}

TEST(PeerSettingsTest, UnusableEntriesAreToldAndLeftOut)
{
    // A key of 32 bytes written as base64 instead of hex.
    const QString base64Key = QString::fromLatin1(QByteArray(32, '\x5a').toBase64());
    struct TCase
    {
        const char* Name;
        QString Peers;
        qint32 Port;
        QString Key;
        std::vector<TPeerAddress> Expected;
        quint16 ExpectedPort;
        int KeyBytes;
        QStringList Problems;
    };
    // Entries are trimmed and empty ones skipped, and a duplicate peer is kept once. Each bad peer
    // gets its own problem line, in input order, and the good entry after them is still kept. A
    // bracketed IPv6 address is refused. A missing or unusable key clears the peers, the port and
    // the key together.
    const TCase cases[] = {
        {"two peers, a name and an address",
         " portaria2.local:7700 ,10.0.0.3:7700,",
         7700,
         kKeyHex,
         {{"portaria2.local", 7700}, {"10.0.0.3", 7700}},
         7700,
         32,
         {}},
        {"base64 key", "10.0.0.3:7700", 0, base64Key, {{"10.0.0.3", 7700}}, 0, 32, {}},
        {"the same peer twice", "10.0.0.3:7700,10.0.0.3:7700", 0, kKeyHex, {{"10.0.0.3", 7700}}, 0, 32, {}},
        {"bad entries",
         "10.0.0.3,:7700,10.0.0.3:0,10.0.0.3:70000,nome com espaço:1,999.1.1.1:5,[::1]:5,ok:5",
         0,
         kKeyHex,
         {{"ok", 5}},
         0,
         32,
         {"Checkin.Peers: \"10.0.0.3\" não é host:porta (IPv4 ou nome, porta de 1 a 65535); ignorado.",
          "Checkin.Peers: \":7700\" não é host:porta (IPv4 ou nome, porta de 1 a 65535); ignorado.",
          "Checkin.Peers: \"10.0.0.3:0\" não é host:porta (IPv4 ou nome, porta de 1 a 65535); ignorado.",
          "Checkin.Peers: \"10.0.0.3:70000\" não é host:porta (IPv4 ou nome, porta de 1 a 65535); ignorado.",
          "Checkin.Peers: \"nome com espaço:1\" não é host:porta (IPv4 ou nome, porta de 1 a 65535); ignorado.",
          "Checkin.Peers: \"999.1.1.1:5\" não é host:porta (IPv4 ou nome, porta de 1 a 65535); ignorado.",
          "Checkin.Peers: \"[::1]:5\" não é host:porta (IPv4 ou nome, porta de 1 a 65535); ignorado."}},
        {"a port out of range",
         "",
         70000,
         kKeyHex,
         {},
         0,
         32,
         {"Checkin.PeerPort=70000 não é uma porta (1 a 65535); a mesa não escuta avisos de outras mesas."}},
        {"a short key turns it all off",
         "10.0.0.3:7700",
         7700,
         kKeyHex.left(62),
         {},
         0,
         0,
         {"Checkin.PeerKey não é uma chave de pelo menos 32 bytes em hexadecimal ou base64; os avisos entre mesas "
          "ficam desligados."}},
        {"a key that is neither hex nor base64",
         "10.0.0.3:7700",
         0,
         QStringLiteral("segredo!segredo!segredo!segredo!!"),
         {},
         0,
         0,
         {"Checkin.PeerKey não é uma chave de pelo menos 32 bytes em hexadecimal ou base64; os avisos entre mesas "
          "ficam desligados."}},
        {"no key",
         "10.0.0.3:7700",
         0,
         QString(),
         {},
         0,
         0,
         {"Checkin.PeerKey não foi informada; os avisos entre mesas ficam desligados."}},
        {"nothing configured", "", 0, QString(), {}, 0, 0, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The checks below cover the peers, the port, the key length in bytes and the exact
        // problem lines.
        const TCheckinPeerSettings settings = TCheckinPeerSettings::Parse(c.Peers, c.Port, c.Key);
        EXPECT_EQ(settings.Peers, c.Expected);
        EXPECT_EQ(settings.ListenPort, c.ExpectedPort);
        EXPECT_EQ(settings.Key.size(), c.KeyBytes);
        EXPECT_EQ(settings.Problems, c.Problems);
        if (!c.Key.isEmpty()) {
            // The key text must never appear in a problem message.
            EXPECT_FALSE(settings.Problems.join(' ').contains(c.Key)) << "the key is never shown";
        }
    }
}

TEST(PeerSettingsTest, ANameThatDoesNotResolveIsToldOnceAndSkipped)
{
    TTestFolder folder;
    const TCheckinPeerSettings settings =
        TCheckinPeerSettings::Parse(QStringLiteral("mesa-que-nao-existe.invalid:7700"), 0, kKeyHex);
    ASSERT_TRUE(settings.Problems.isEmpty());
    TCheckinPeerLink link(settings, QStringLiteral("Portaria 1"));
    ASSERT_TRUE(link.Start());
    link.Announce(Admission(QStringLiteral("{1}")));
    // The first send records the lookup failure once the lookup completes.
    ASSERT_TRUE(WaitFor([&] { return !link.Problems().isEmpty(); }));
    link.Announce(Admission(QStringLiteral("{2}")));
    link.Announce(Admission(QStringLiteral("{3}")));
    QCoreApplication::processEvents();
    // Two more sends and another round of events still leave a single problem, so the failure is
    // told once, not once per send.
    ASSERT_EQ(link.Problems().size(), 1);
    EXPECT_TRUE(link.Problems().first().startsWith(
        QStringLiteral("Checkin.Peers: o nome mesa-que-nao-existe.invalid não foi encontrado")))
        << link.Problems().first().toStdString();
}

TEST(PeerSettingsTest, AreReadFromTheDesksConfiguration)
{
    TTestFolder folder;
    // Writes the three Checkin.* keys that FromConfig reads into the desk's properties file in the
    // test folder.
    folder.WriteLines(QStringLiteral("KivoCheckin.properties"),
                      {QStringLiteral("Checkin.Peers=10.0.0.2:7700,portaria3:7701"),
                       QStringLiteral("Checkin.PeerPort=7700"), QStringLiteral("Checkin.PeerKey=") + kKeyHex});
    const TCheckinPeerSettings settings = TCheckinPeerSettings::FromConfig(TCheckinConfig::Instance());
    EXPECT_EQ(settings.Peers, (std::vector<TPeerAddress>{{"10.0.0.2", 7700}, {"portaria3", 7701}}));
    EXPECT_EQ(settings.ListenPort, 7700);
    // The hex key in the file decodes to the same bytes the fixture uses.
    EXPECT_EQ(settings.Key, Key());
    EXPECT_TRUE(settings.Problems.isEmpty());
}
