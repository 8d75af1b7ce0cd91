// Desks whose server goes away, on a private Firebird server on 127.0.0.1: they go offline by themselves, decide
// from their local copies, tell each other over loopback UDP, and send their queues once the server is back.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.KivoScan.h"
#include "Kivo.Test.SmallDisk.h"

#include "checkin/door/Kivo.Checkin.Scanner.h"
#include "checkin/offline/Kivo.Checkin.LocalCopy.h"
#include "checkin/offline/Kivo.Checkin.OfflineMode.h"
#include "checkin/offline/Kivo.Checkin.PeerSettings.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/Kivo.Infra.Clock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>
#include <set>

using namespace kivo;
using namespace kivo::test;

namespace {

constexpr int kGuardMs = 60000;
constexpr int kScanTimeoutMs = 1500;
const QString kKey = QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

bool WaitFor(const std::function<bool()>& pDone, int pGuardMs = kGuardMs)
{
    const QDeadlineTimer guard(pGuardMs);
    while (!pDone() && !guard.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return pDone();
}

// Lets the caller's loop run a while: datagrams and their application reach the other desk.
void RunLoopFor(int pMs)
{
    QEventLoop loop;
    QTimer::singleShot(pMs, &loop, &QEventLoop::quit);
    loop.exec();
}

TCheckinOutcome ScanOne(TCheckinScanner& pScanner, const QString& pText)
{
    TCheckinOutcome answer;
    bool answered = false;
    QEventLoop loop;
    const auto connection =
        QObject::connect(&pScanner, &TCheckinScanner::Answered, &loop, [&](const TCheckinOutcome& pOutcome) {
            answer = pOutcome;
            answered = true;
            loop.quit();
        });
    QTimer::singleShot(kGuardMs, &loop, &QEventLoop::quit);
    pScanner.Submit(pText);
    if (!answered) {
        loop.exec();
    }
    QObject::disconnect(connection);
    return answer;
}

quint16 FreeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

// How a server goes away.
enum class TOutage
{
    Stopped, // ends as a service stop ends it
    Frozen,  // SIGSTOP: connections stay, nothing answers
    Killed   // SIGKILL mid-run
};

class OfflineDeskTest : public ::testing::Test
{
protected:
    // A server of its own for each case, with a fresh database.
    void Prepare()
    {
        ++FCase;
        FServer = std::make_unique<TFirebirdServer>();
        FServer->Start();
        FDatabase = FServer->CreateBaseDatabase();
        TTestConnection setup(FServer->DatabaseText(QStringLiteral("kivo.fdb")));
        TServerSchemaUpgrade(setup.Adapter()).Run();
        for (int id = 1; id <= 20; ++id) {
            // 1..10 single entry, 11..20 three entries.
            InsertSale(setup, id, Barcode(id), id <= 10 ? 1 : 4);
        }
    }

    void TearDown() override
    {
        if (FServer && FServer->Pid() != 0) {
            ::kill(FServer->Pid(), SIGCONT);
        }
    }

    static QString Barcode(int pId) { return QStringLiteral("7892%1").arg(pId, 4, 10, QLatin1Char('0')); }

    TCheckinScanSettings Desk(const QString& pName, quint16 pListen = 0, quint16 pPeer = 0,
                              const QString& pKey = kKey) const
    {
        TCheckinScanSettings settings;
        settings.Database = FServer->DatabaseText(QStringLiteral("kivo.fdb"));
        settings.User = TFirebirdServer::User();
        settings.Password = TFirebirdServer::Password();
        settings.ScanTimeoutMs = kScanTimeoutMs;
        settings.Desk = pName;
        settings.OsUser = QStringLiteral("porteiro");
        settings.OfflineAllowed = true;
        const QString prefix = QStringLiteral("%1-%2").arg(pName).arg(FCase);
        settings.CopyFile = FFolder.FilePath(prefix + QStringLiteral(".copia.fdb"));
        settings.OfflineQueueFile = FFolder.FilePath(prefix + QStringLiteral(".fila"));
        settings.Peers = TCheckinPeerSettings::Parse(pPeer == 0 ? QString() : QStringLiteral("127.0.0.1:%1").arg(pPeer),
                                                     pListen, pKey);
        return settings;
    }

    static int CopyRefreshes(const TCheckinScanner& pScanner)
    {
        return pScanner.OfflineMode() ? pScanner.OfflineMode()->CopyRefreshes() : 0;
    }
    static bool CopyReady(const TCheckinScanner& pScanner) { return CopyRefreshes(pScanner) > 0; }

    void TakeServerAway(TOutage pOutage)
    {
        switch (pOutage) {
        case TOutage::Stopped:
            FServer->Stop();
            break;
        case TOutage::Frozen:
            ::kill(FServer->Pid(), SIGSTOP);
            break;
        case TOutage::Killed:
            FServer->Kill();
            break;
        }
    }

    void BringServerBack(TOutage pOutage)
    {
        if (pOutage == TOutage::Frozen) {
            ::kill(FServer->Pid(), SIGCONT);
        } else {
            FServer->Start();
        }
    }

    // Scans until the desk decides from its copy (the switch wants a few failures in a row first); the scans
    // answered before are system errors and record nothing.
    TCheckinOutcome ScanUntilOffline(TCheckinScanner& pScanner, const QString& pText)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const TCheckinOutcome outcome = ScanOne(pScanner, pText);
            if (outcome.Offline) {
                return outcome;
            }
            EXPECT_EQ(outcome.Verdict, TCheckinVerdict::Error) << outcome.Message.toStdString();
            EXPECT_FALSE(outcome.MayBeRecorded);
        }
        ADD_FAILURE() << "the desk never went offline";
        return {};
    }

    int Count(int pId) const
    {
        TTestConnection connection(FServer->DatabaseText(QStringLiteral("kivo.fdb")));
        return connection.Value(QStringLiteral("SELECT COALESCE(VEN_QTDE_LIDA, 0) FROM VENDA WHERE VEN_ID = ?"), {pId})
            .toInt();
    }

    // A desk's last report to the board, "state/queue"; empty before any.
    QString DeskState(const QString& pDesk) const
    {
        TTestConnection connection(FServer->DatabaseText(QStringLiteral("kivo.fdb")));
        return connection
            .Value(QStringLiteral("SELECT TRIM(MES_ESTADO) || '/' || MES_FILA FROM CHECKIN_MESA WHERE MES_NOME = ?"),
                   {pDesk})
            .toString();
    }

    // Journal rows of the sale with result pKind (1 admitted, 9 double entry offline).
    int JournalRows(int pId, int pKind) const
    {
        TTestConnection connection(FServer->DatabaseText(QStringLiteral("kivo.fdb")));
        return connection
            .Value(QStringLiteral("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_VEN_ID = ? AND CKL_RESULTADO = ?"),
                   {pId, pKind})
            .toInt();
    }

    // A configuration folder for kivo-scan on this case's database.
    QString KivoScanFolder(const QString& pDesk) const
    {
        const QString folder = FFolder.FilePath(QStringLiteral("%1-%2").arg(pDesk).arg(FCase));
        QDir().mkpath(folder);
        auto write = [&](const QString& pName, const QStringList& pLines) {
            QFile file(QDir(folder).filePath(pName));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(pLines.join(QLatin1Char('\n')).toUtf8() + '\n');
        };
        write(QStringLiteral("KivoServer.properties"),
              {QStringLiteral("Server.Database=") + FServer->DatabaseText(QStringLiteral("kivo.fdb")),
               QStringLiteral("Server.User=") + TFirebirdServer::User(),
               QStringLiteral("Server.Password=") + TFirebirdServer::Password(),
               QStringLiteral("Server.ScanTimeout=%1").arg(kScanTimeoutMs)});
        write(QStringLiteral("KivoCheckin.properties"),
              {QStringLiteral("Checkin.Intervalo=0"), QStringLiteral("Checkin.Desk=") + pDesk});
        return folder;
    }

    // How often the desk's log in pFolder holds pText.
    static int LogCount(const QString& pFolder, const QString& pText)
    {
        QFile log(QDir(pFolder).filePath(QStringLiteral("Logs/Logs.txt")));
        if (!log.open(QIODevice::ReadOnly)) {
            return 0;
        }
        return int(QString::fromUtf8(log.readAll()).count(pText));
    }

    TTestFolder FFolder;
    std::unique_ptr<TFirebirdServer> FServer;
    QString FDatabase;
    int FCase = 0;
};

} // namespace

// However the server goes (stopped, frozen, killed), the desk goes offline by itself after a few failed scans,
// decides from its copy with the usual rule and messages, and once the server answers again sends its queue before
// any scan goes to the server: each entry counted once, the server then refusing the used tickets itself.
TEST_F(OfflineDeskTest, TheDeskGoesOfflineByItselfAndItsQueueCountsEachEntryOnceAfterTheReturn)
{
    for (const auto& [name, outage] : {std::pair{"stopped", TOutage::Stopped}, std::pair{"frozen", TOutage::Frozen},
                                       std::pair{"killed", TOutage::Killed}}) {
        SCOPED_TRACE(name);
        Prepare();
        TCheckinScanner scanner(Desk(QStringLiteral("E1")));
        ASSERT_TRUE(WaitFor([&] { return CopyReady(scanner); })) << "the copy was never filled";
        const TCheckinOutcome online = ScanOne(scanner, Barcode(1));
        EXPECT_EQ(online.Verdict, TCheckinVerdict::Accepted) << online.Message.toStdString();
        EXPECT_FALSE(online.Offline);
        // The desk puts its own admission into its copy at once, without waiting for a refresh.

        TakeServerAway(outage);
        const TCheckinOutcome first = ScanUntilOffline(scanner, Barcode(2));
        EXPECT_EQ(first.Verdict, TCheckinVerdict::Accepted) << first.Message.toStdString();
        EXPECT_TRUE(scanner.Offline());
        struct TScan
        {
            int Sale;
            TCheckinVerdict Verdict;
            TCheckinReason Reason;
            int Entry;
        };
        for (const TScan& scan : {TScan{2, TCheckinVerdict::Refused, TCheckinReason::AlreadyUsed, 0},
                                  TScan{1, TCheckinVerdict::Refused, TCheckinReason::AlreadyUsed, 0},
                                  TScan{11, TCheckinVerdict::Accepted, TCheckinReason::None, 1},
                                  TScan{99, TCheckinVerdict::NotFound, TCheckinReason::None, 0}}) {
            SCOPED_TRACE(scan.Sale);
            const TCheckinOutcome outcome = ScanOne(scanner, Barcode(scan.Sale));
            EXPECT_TRUE(outcome.Offline);
            EXPECT_EQ(outcome.Verdict, scan.Verdict) << outcome.Message.toStdString();
            EXPECT_EQ(outcome.Reason, scan.Reason);
            EXPECT_EQ(outcome.Entry, scan.Entry);
        }
        EXPECT_EQ(scanner.OfflineQueueLength(), 2);

        BringServerBack(outage);
        ASSERT_TRUE(WaitFor([&] { return !scanner.Offline(); })) << "the desk never came back online";
        EXPECT_EQ(scanner.OfflineQueueLength(), 0);
        for (const auto& [sale, count] : {std::pair{1, 1}, std::pair{2, 1}, std::pair{11, 1}, std::pair{3, 0}}) {
            EXPECT_EQ(Count(sale), count) << "sale " << sale;
            EXPECT_EQ(JournalRows(sale, 1), count) << "sale " << sale;
        }
        const TCheckinOutcome back = ScanOne(scanner, Barcode(2));
        EXPECT_FALSE(back.Offline);
        EXPECT_EQ(back.Reason, TCheckinReason::AlreadyUsed);
        // The board hears from the desk again: online, nothing left to send.
        EXPECT_TRUE(WaitFor([&] { return DeskState(QStringLiteral("E1")) == QStringLiteral("online/0"); }))
            << DeskState(QStringLiteral("E1")).toStdString();
    }
}

// Two desks offline at once: with their announcements, a ticket admitted at one is refused at the other; without
// them (the LAN down too, here a wrong key) both admit it, and the upload stores the second as a double entry.
TEST_F(OfflineDeskTest, ADeskThatHeardTheOtherRefusesTheTicketAndOneThatDidNotLeavesARecordedConflict)
{
    struct TCase
    {
        const char* Name;
        bool Heard;
    };
    for (const TCase& test : {TCase{"announced", true}, TCase{"not heard", false}}) {
        SCOPED_TRACE(test.Name);
        Prepare();
        const quint16 portA = FreeUdpPort();
        const quint16 portB = FreeUdpPort();
        const QString otherKey = QString(kKey).replace(QLatin1Char('0'), QLatin1Char('f'));
        TCheckinScanner deskA(Desk(QStringLiteral("A"), portA, portB));
        TCheckinScanner deskB(Desk(QStringLiteral("B"), portB, portA, test.Heard ? kKey : otherKey));
        ASSERT_TRUE(WaitFor([&] { return CopyReady(deskA) && CopyReady(deskB); }));
        TakeServerAway(TOutage::Stopped);
        // Each desk finds out by itself, on a ticket of its own.
        EXPECT_EQ(ScanUntilOffline(deskA, Barcode(4)).Verdict, TCheckinVerdict::Accepted);
        EXPECT_EQ(ScanUntilOffline(deskB, Barcode(5)).Verdict, TCheckinVerdict::Accepted);

        EXPECT_EQ(ScanOne(deskA, Barcode(3)).Verdict, TCheckinVerdict::Accepted);
        RunLoopFor(1000);
        const TCheckinOutcome second = ScanOne(deskB, Barcode(3));
        EXPECT_TRUE(second.Offline);
        EXPECT_EQ(second.Verdict, test.Heard ? TCheckinVerdict::Refused : TCheckinVerdict::Accepted)
            << second.Message.toStdString();

        BringServerBack(TOutage::Stopped);
        ASSERT_TRUE(WaitFor([&] { return !deskA.Offline() && !deskB.Offline(); }));
        EXPECT_EQ(Count(3), 1);
        EXPECT_EQ(JournalRows(3, 1), 1);
        EXPECT_EQ(JournalRows(3, 9), test.Heard ? 0 : 1);
        for (int sale : {4, 5}) {
            EXPECT_EQ(Count(sale), 1) << "sale " << sale;
        }
    }
}

// kivo-scan killed at any moment offline, in its admission or in its upload, loses nothing it answered and counts
// nothing twice: the queue it left is sent at its next start, and sending that whole queue again changes nothing.
TEST_F(OfflineDeskTest, KivoScanKilledOfflineOrInItsUploadLosesNothingAndCountsNothingTwice)
{
    Prepare();
    const QString folder = KivoScanFolder(QStringLiteral("K1"));
    const QString copyReady = QStringLiteral("Cópia local atualizada");
    const QString queueSent = QStringLiteral("Modo offline encerrado");
    std::set<int> accepted;
    {
        TKivoScan desk(folder);
        ASSERT_TRUE(WaitFor([&] { return LogCount(folder, copyReady) > 0; }))
            << desk.Errors().toStdString() << QDir(folder).entryList().join(QLatin1Char(' ')).toStdString();
        FServer->Stop();
        bool offline = false;
        for (int attempt = 0; attempt < 5 && !offline; ++attempt) {
            const QJsonObject answer = desk.Scan(Barcode(1));
            offline = answer.value(QStringLiteral("offline")).toBool();
            if (offline && answer.value(QStringLiteral("verdict")).toString() == QLatin1String("accepted")) {
                accepted.insert(1);
            }
        }
        ASSERT_TRUE(offline) << desk.Errors().toStdString();
        for (int sale = 2; sale <= 8; ++sale) {
            const QJsonObject answer = desk.Scan(Barcode(sale));
            EXPECT_TRUE(answer.value(QStringLiteral("offline")).toBool());
            if (answer.value(QStringLiteral("verdict")).toString() == QLatin1String("accepted")) {
                accepted.insert(sale);
            }
        }
        const QJsonObject again = desk.Scan(Barcode(2));
        EXPECT_EQ(again.value(QStringLiteral("reason")).toString(), QStringLiteral("already_used"));
        // Killed with an admission on its way: it may or may not be stored, never half.
        desk.Send(Barcode(9));
        desk.Kill();
    }
    EXPECT_EQ(accepted.size(), 8u);
    const QString queueFile = QDir(folder).filePath(QStringLiteral("KivoCheckin.fila-offline"));
    QFile saved(queueFile);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray queue = saved.readAll();
    saved.close();

    FServer->Start();
    {
        // Killed as soon as it started: its upload may be anywhere.
        TKivoScan desk(folder);
        RunLoopFor(300);
        desk.Kill();
    }
    {
        TKivoScan desk(folder);
        ASSERT_TRUE(WaitFor([&] { return LogCount(folder, queueSent) > 0; })) << desk.Errors().toStdString();
        EXPECT_EQ(desk.Finish(), 0) << desk.Errors().toStdString();
    }
    auto expectEachOnce = [&] {
        for (int sale = 1; sale <= 10; ++sale) {
            SCOPED_TRACE(sale);
            // The one in flight at the kill: either way, its count and its journal agree.
            const int expected = sale == 9 ? std::min(Count(9), 1) : (accepted.count(sale) ? 1 : 0);
            EXPECT_EQ(Count(sale), expected);
            EXPECT_EQ(JournalRows(sale, 1), expected);
            EXPECT_EQ(JournalRows(sale, 9), 0);
        }
    };
    expectEachOnce();

    // The whole queue as it was before any upload, sent once more.
    QFile restored(queueFile);
    ASSERT_TRUE(restored.open(QIODevice::WriteOnly | QIODevice::Truncate));
    restored.write(queue);
    restored.close();
    const int sentBefore = LogCount(folder, queueSent);
    {
        TKivoScan desk(folder);
        ASSERT_TRUE(WaitFor([&] { return LogCount(folder, queueSent) > sentBefore; })) << desk.Errors().toStdString();
        EXPECT_EQ(desk.Finish(), 0) << desk.Errors().toStdString();
    }
    expectEachOnce();
}

// A desk without a copy it can trust, or without room for its queue, refuses to decide alone and says why; the
// ticket is not admitted anywhere, and the same desk admits it once the cause is gone.
TEST_F(OfflineDeskTest, ADeskRefusesToDecideAloneWithoutAUsableCopyOrRoomForItsQueue)
{
    struct TCase
    {
        const char* Name;
        const char* Says; // part of the message
    };
    for (const TCase& test : {TCase{"never filled", "Sem cópia local"}, TCase{"stale", "Cópia local desatualizada"},
                              TCase{"full disk", "fila offline"}}) {
        SCOPED_TRACE(test.Name);
        Prepare();
        const QString name = QLatin1String(test.Name);
        TCheckinScanSettings settings = Desk(QStringLiteral("D"));
        std::unique_ptr<TTestSmallDisk> disk;
        if (name == QLatin1String("full disk")) {
            const QString folder = FFolder.FilePath(QStringLiteral("small%1").arg(FCase));
            QDir().mkpath(folder);
            disk = std::make_unique<TTestSmallDisk>(folder, 1024 * 1024);
            if (!disk->IsMounted()) {
                std::cout << "[ SKIPPED  ] full disk: " << disk->SkipReason().toStdString() << std::endl;
                continue;
            }
            settings.OfflineQueueFile = QDir(folder).filePath(QStringLiteral("fila"));
        }
        if (name == QLatin1String("never filled")) {
            FServer->Stop();
        }
        auto scanner = std::make_unique<TCheckinScanner>(settings);
        if (name != QLatin1String("never filled")) {
            ASSERT_TRUE(WaitFor([&] { return CopyReady(*scanner); }));
            FServer->Stop();
        }
        if (name == QLatin1String("stale")) {
            TClock::SetOffset(qint64(LocalCopy::kStaleAfterMs) + 60 * 1000);
        }
        if (disk) {
            disk->Fill();
        }
        const TCheckinOutcome refused = ScanUntilOffline(*scanner, Barcode(6));
        EXPECT_EQ(refused.Verdict, TCheckinVerdict::Error);
        EXPECT_TRUE(refused.Message.contains(QString::fromUtf8(test.Says))) << refused.Message.toStdString();
        EXPECT_EQ(scanner->OfflineQueueLength(), 0);
        TClock::Reset();
        if (disk) {
            disk->Free();
            const TCheckinOutcome admitted = ScanOne(*scanner, Barcode(6));
            EXPECT_TRUE(admitted.Offline);
            EXPECT_EQ(admitted.Verdict, TCheckinVerdict::Accepted) << admitted.Message.toStdString();
        }
        FServer->Start();
        ASSERT_TRUE(WaitFor([&] { return !scanner->Offline(); }));
        EXPECT_EQ(Count(6), disk ? 1 : 0);
        scanner.reset();
    }
}
