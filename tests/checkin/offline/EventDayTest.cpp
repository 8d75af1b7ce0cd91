// A compressed event day on a private Firebird server on 127.0.0.1: several kivo-scan desks with their own desk
// logins, telling each other over loopback, scan tickets at random (many of them twice, at different desks) while
// the server goes away and comes back at random moments. Afterwards nothing a desk admitted is missing, nothing was
// admitted twice without a recorded conflict, and the journal matches the sales.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.KivoScan.h"

#include "database/Kivo.Server.Database.Upgrade.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

// Each desk is its own kivo-scan process with its own folder, UDP port and the other desks as
// peers.
constexpr int kDesks = 4;
// Sales 1..240 are inserted with 1 as InsertSale's last argument. The final check allows them at
// most one counted entry.
constexpr int kSingle = 240;
// Sales 241..300 are inserted with 4 as InsertSale's last argument. The final check allows them at
// most 3 counted entries.
constexpr int kThreeEntries = 60;
// Outages alternate by index: 0 and 2 stop the server, and 1 freezes it with SIGSTOP.
constexpr int kOutages = 3;
// Written into each desk's properties as Server.ScanTimeout.
constexpr int kScanTimeoutMs = 1500;
// Every desk gets the same value as Checkin.PeerKey.
const QString kKey = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90");

// Tallies, per sale, what desks answered, to be bounded against the database at the end.
struct TSale
{
    int Accepted = 0;      // entries answered accepted
    int MayBeRecorded = 0; // errors whose entry may be stored
};

// Binding port 0 lets the system pick a free port. The socket closes on return, and the number is
// handed to a desk.
quint16 FreeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

// Counts occurrences of pText in a desk's log. A missing log counts 0, so callers keep polling
// until the desk writes it.
int LogCount(const QString& pFolder, const QString& pText)
{
    QFile log(QDir(pFolder).filePath(QStringLiteral("Logs/Logs.txt")));
    if (!log.open(QIODevice::ReadOnly)) {
        return 0;
    }
    return int(QString::fromUtf8(log.readAll()).count(pText));
}

// Polls every 100 ms until pDone holds. Returns false once the guard, 90 s by default, expires.
bool WaitFor(const std::function<bool()>& pDone, int pGuardMs = 90000)
{
    const QDeadlineTimer guard(pGuardMs);
    while (!pDone()) {
        if (guard.hasExpired()) {
            return false;
        }
        QThread::msleep(100);
    }
    return true;
}

void WriteLines(const QString& pPath, const QStringList& pLines)
{
    // Replaces the file with the lines joined by newlines, plus a final newline.
    QFile file(pPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pLines.join(QLatin1Char('\n')).toUtf8() + '\n');
}

} // namespace

TEST(EventDayTest, OutagesAtRandomLoseNothingAndDoubleNothingWithoutARecordedConflict)
{
    // A new seed each run; SCOPED_TRACE prints it with any failure, so the random choices can be
    // repeated.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    QTemporaryDir folders;
    TFirebirdServer server;
    server.Start();
    const QString database = server.CreateBaseDatabase();
    {
        TTestConnection setup(database);
        TServerSchemaUpgrade(setup.Adapter()).Run();
        for (int id = 1; id <= kSingle + kThreeEntries; ++id) {
            // Barcode is 7893 plus the id zero-padded to six digits; for example, id 42 gives
            // 7893000042.
            InsertSale(setup, id, QStringLiteral("7893%1").arg(id, 6, 10, QLatin1Char('0')), id <= kSingle ? 1 : 4);
        }
    }
    const TDeskLogin login = server.SetUpForDesks(database);

    std::vector<quint16> ports;
    // All ports are drawn first, because each desk's peer list needs the other desks' ports.
    for (int d = 0; d < kDesks; ++d) {
        ports.push_back(FreeUdpPort());
    }
    std::vector<QString> deskFolders;
    std::vector<std::unique_ptr<TKivoScan>> desks;
    for (int d = 0; d < kDesks; ++d) {
        const QString folder = folders.filePath(QStringLiteral("desk%1").arg(d));
        QDir().mkpath(folder);
        QStringList peers;
        for (int other = 0; other < kDesks; ++other) {
            if (other != d) {
                // With 4 desks, each one lists the 3 others.
                peers << QStringLiteral("127.0.0.1:%1").arg(ports[size_t(other)]);
            }
        }
        WriteLines(folder + QStringLiteral("/KivoServer.properties"),
                   {QStringLiteral("Server.Database=") + database, QStringLiteral("Server.User=") + login.User,
                    QStringLiteral("Server.Password=") + login.Password, QStringLiteral("Server.Role=") + login.Role,
                    QStringLiteral("Server.ScanTimeout=%1").arg(kScanTimeoutMs)});
        WriteLines(folder + QStringLiteral("/KivoCheckin.properties"),
                   {QStringLiteral("Checkin.Intervalo=0"), QStringLiteral("Checkin.Desk=M%1").arg(d),
                    QStringLiteral("Checkin.Peers=") + peers.join(QLatin1Char(',')),
                    QStringLiteral("Checkin.PeerPort=%1").arg(ports[size_t(d)]),
                    QStringLiteral("Checkin.PeerKey=") + kKey});
        deskFolders.push_back(folder);
        desks.push_back(std::make_unique<TKivoScan>(folder));
    }
    for (const QString& folder : deskFolders) {
        // No scan is sent until each desk has logged that its local copy was updated.
        ASSERT_TRUE(WaitFor([&] { return LogCount(folder, QStringLiteral("Cópia local atualizada")) > 0; }))
            << "a desk's copy was never filled";
    }

    std::map<int, TSale> sales;
    int scans = 0;
    int offlineScans = 0;
    qint64 slowestMs = 0;
    std::uniform_int_distribution<int> anySale(1, kSingle + kThreeEntries);
    std::uniform_int_distribution<int> outageMs(3000, 8000);
    // Rounds between outages: long enough for the desks to find the server back and send their queues.
    std::uniform_int_distribution<int> between(60, 90);
    // In one round, each desk scans a different sale. Answers are read in desk order, so sent[d]
    // pairs with desk d's answer.
    auto round = [&] {
        std::vector<int> sent;
        QElapsedTimer clock;
        clock.start();
        for (auto& desk : desks) {
            // One holder is at one desk at a time; the same ticket comes back in later rounds.
            int sale = anySale(random);
            // Redraws until the sale is new to this round; with 300 sales and 4 desks, few redraws
            // happen.
            while (std::find(sent.begin(), sent.end(), sale) != sent.end()) {
                sale = anySale(random);
            }
            sent.push_back(sale);
            desk->Send(QStringLiteral("7893%1").arg(sent.back(), 6, 10, QLatin1Char('0')));
        }
        for (size_t d = 0; d < desks.size(); ++d) {
            const QJsonObject answer = desks[d]->NextAnswer();
            ASSERT_FALSE(answer.isEmpty()) << "desk " << d << " did not answer";
            // Measured from the round's start, so it includes waiting on earlier desks' answers.
            slowestMs = std::max(slowestMs, clock.elapsed());
            ++scans;
            offlineScans += answer.value(QStringLiteral("offline")).toBool() ? 1 : 0;
            const QString verdict = answer.value(QStringLiteral("verdict")).toString();
            // Accepted answers count as entries, and other answers count only when may_be_recorded
            // says their entry may still be stored.
            if (verdict == QLatin1String("accepted")) {
                ++sales[sent[d]].Accepted;
            } else if (answer.value(QStringLiteral("may_be_recorded")).toBool()) {
                ++sales[sent[d]].MayBeRecorded;
            }
        }
        // The next holders step up.
        QThread::msleep(100);
    };
    for (int outage = 0; outage < kOutages; ++outage) {
        for (int r = between(random); r > 0; --r) {
            round();
        }
        const bool freeze = outage % 2 == 1;
        if (freeze) {
            ::kill(server.Pid(), SIGSTOP);
        } else {
            server.Stop();
        }
        // Each outage lasts 3 to 8 s, and rounds continue throughout, so desks must decide
        // offline.
        const QDeadlineTimer back(outageMs(random));
        while (!back.hasExpired()) {
            round();
        }
        if (freeze) {
            ::kill(server.Pid(), SIGCONT);
        } else {
            server.Start();
        }
    }
    // Rounds after the last outage give desks time to find the server again and send their queues.
    for (int r = between(random); r > 0; --r) {
        round();
    }
    // Every desk that went offline has sent its queue.
    for (const QString& folder : deskFolders) {
        // A desk is done when every "server does not answer" line in its log has a matching
        // "offline ended" line.
        EXPECT_TRUE(WaitFor([&] {
            return LogCount(folder, QStringLiteral("Modo offline encerrado")) >=
                   LogCount(folder, QStringLiteral("Modo offline: o servidor não responde"));
        })) << folder.toStdString();
    }
    for (auto& desk : desks) {
        // Finish gives the process's exit code; on failure, its errors are printed.
        EXPECT_EQ(desk->Finish(), 0) << desk->Errors().toStdString();
    }
    int heard = 0;
    for (const QString& folder : deskFolders) {
        // Announcements applied from peers, summed over all desks; used only in the figures line.
        heard += LogCount(folder, QStringLiteral(") aplicada."));
    }
    if (qEnvironmentVariableIsSet("KIVO_KEEP_DESK_LOGS")) {
        folders.setAutoRemove(false);
        std::cout << "desk folders kept in " << folders.path().toStdString() << std::endl;
    }

    TTestConnection check(database);
    int conflicts = 0;
    for (int id = 1; id <= kSingle + kThreeEntries; ++id) {
        SCOPED_TRACE(id);
        // A null VEN_QTDE_LIDA counts as 0.
        const int counted =
            check.Value(QStringLiteral("SELECT COALESCE(VEN_QTDE_LIDA, 0) FROM VENDA WHERE VEN_ID = ?"), {id}).toInt();
        const int journalled =
            check
                .Value(
                    QStringLiteral("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_VEN_ID = ? AND CKL_RESULTADO = 1"),
                    {id})
                .toInt();
        // Rows with result 9 are the recorded double entries, which the conflict dump and the
        // figures line also report.
        const int doubled =
            check
                .Value(
                    QStringLiteral("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_VEN_ID = ? AND CKL_RESULTADO = 9"),
                    {id})
                .toInt();
        conflicts += doubled;
        const TSale& sale = sales[id];
        // Each counted entry needs exactly one journal row with result 1.
        EXPECT_EQ(journalled, counted) << "the journal does not match the sale";
        EXPECT_LE(counted, id <= kSingle ? 1 : 3) << "admitted beyond its entries";
        // Every accepted answer is an entry or a recorded double entry; nothing else is either.
        EXPECT_GE(counted + doubled, sale.Accepted) << "an admission was lost";
        // An entry or double with no accepted or may-be-recorded answer behind it exceeds this
        // bound.
        EXPECT_LE(counted + doubled, sale.Accepted + sale.MayBeRecorded) << "an entry nobody was told of";
    }
    if (qEnvironmentVariableIsSet("KIVO_KEEP_DESK_LOGS")) {
        // Pairs each double entry with the admissions of the same sale, showing desk and time for
        // both.
        TSqlResultSet rows =
            check.Adapter()
                .Statement()
                .Build(QStringLiteral(
                    "SELECT a.CKL_VEN_ID, a.CKL_CAIXA, a.CKL_DTHR, c.CKL_CAIXA, c.CKL_DTHR FROM CHECKIN_LEITURA c JOIN "
                    "CHECKIN_LEITURA a ON a.CKL_VEN_ID = c.CKL_VEN_ID AND a.CKL_RESULTADO = 1 WHERE c.CKL_RESULTADO = "
                    "9"))
                .AsIterator();
        while (!rows.IsEmpty()) {
            std::cout << "conflict sale " << rows.Value(0).toInt() << ": admitted "
                      << rows.Value(1).toString().toStdString() << " "
                      << rows.Value(2).toDateTime().toString("HH:mm:ss.zzz").toStdString() << ", double "
                      << rows.Value(3).toString().toStdString() << " "
                      << rows.Value(4).toDateTime().toString("HH:mm:ss.zzz").toStdString() << std::endl;
            // Next returns false past the last row.
            if (!rows.Next())
                break;
        }
    }
    // Printed on every run, pass or fail, with the seed first so a run can be repeated.
    std::cout << "[ FIGURES  ] seed " << seed << ": " << scans << " scans on " << kDesks << " desks, " << offlineScans
              << " decided offline, " << heard << " announcements applied, " << conflicts
              << " double entries recorded, slowest answer " << slowestMs << " ms" << std::endl;
}
