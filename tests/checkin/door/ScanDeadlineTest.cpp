// The desk's scanner against a Firebird server that stops answering in the middle of a scan: the
// server frozen (SIGSTOP) or the network path gone silent, through a relay of the test's own.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.KivoScan.h"
#include "Kivo.Test.TcpRelay.h"

#include "checkin/door/Kivo.Checkin.Answer.h"
#include "checkin/door/Kivo.Checkin.Detail.h"
#include "checkin/door/Kivo.Checkin.Scanner.h"
#include "database/Kivo.Server.Database.Upgrade.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace kivo;
using namespace kivo::test;

namespace {

// Far beyond any deadline the tests set: reaching it means the desk froze.
constexpr int kGuardMs = 60000;
constexpr int kScanTimeoutMs = 2000;

struct TAnswers
{
    std::vector<TCheckinOutcome> Outcomes;
    int Ticks = 0; // of a 50 ms timer on the caller's thread while it waited
};

// Submits every text and runs the caller's event loop until each has its answer.
TAnswers ScanAll(TCheckinScanner& pScanner, const QStringList& pTexts)
{
    TAnswers answers;
    QEventLoop loop;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++answers.Ticks; });
    ticker.start(50);
    const auto connection =
        QObject::connect(&pScanner, &TCheckinScanner::Answered, &loop, [&](const TCheckinOutcome& pOutcome) {
            answers.Outcomes.push_back(pOutcome);
            if (answers.Outcomes.size() == size_t(pTexts.size())) {
                loop.quit();
            }
        });
    QTimer::singleShot(kGuardMs, &loop, &QEventLoop::quit);
    for (const QString& text : pTexts) {
        pScanner.Submit(text);
    }
    loop.exec();
    QObject::disconnect(connection);
    return answers;
}

// Runs the caller's loop until pDone, or the guard.
bool WaitFor(const std::function<bool()>& pDone)
{
    const QDeadlineTimer guard(kGuardMs);
    while (!pDone() && !guard.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return pDone();
}

TCheckinOutcome ScanOne(TCheckinScanner& pScanner, const QString& pText)
{
    const TAnswers answers = ScanAll(pScanner, {pText});
    return answers.Outcomes.empty() ? TCheckinOutcome() : answers.Outcomes.front();
}

// The Firebird wire protocol in the clear (the test server does not encrypt it): every packet starts
// with its operation as a big-endian 32-bit number.
constexpr quint32 kOpCommit = 30;

quint32 Operation(const QByteArray& pPacket, qsizetype pAt)
{
    quint32 value = 0;
    for (qsizetype i = pAt; i < pAt + 4; ++i) {
        value = (value << 8) | quint8(pPacket.at(i));
    }
    return value;
}

// The SELECT of the rule, on its way to the server.
bool ReadingTheSale(const QByteArray& pMessage, const QList<QByteArray>&)
{
    return pMessage.contains("KIVO_MESA_VENDA(?)");
}

bool EndsWithCommit(const QByteArray& pMessage)
{
    return pMessage.size() >= 8 && Operation(pMessage, pMessage.size() - 8) == kOpCommit;
}

// The commit of the transaction that wrote the entry: an 8-byte op_commit, last in its message, after the admission
// and with no commit in between (the connection is held across scans).
bool CommittingTheEntry(const QByteArray& pMessage, const QList<QByteArray>& pEarlier)
{
    if (!EndsWithCommit(pMessage)) {
        return false;
    }
    for (auto message = pEarlier.crbegin(); message != pEarlier.crend(); ++message) {
        if (message->contains("KIVO_MESA_ENTRADA(")) {
            return true;
        }
        if (EndsWithCommit(*message)) {
            return false;
        }
    }
    return false;
}

class ScanDeadlineTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        FServer = std::make_unique<TFirebirdServer>();
        FServer->AddConfigLine(QStringLiteral("WireCrypt = Disabled"));
        FServer->Start();
    }
    static void TearDownTestSuite() { FServer.reset(); }

    void SetUp() override
    {
        static int database = 0;
        const QString name = QStringLiteral("deadline%1.fdb").arg(++database);
        FDirect = FServer->CreateBaseDatabase(name);
        {
            // Up to date already, so the desk's own upgrade only asks.
            TTestConnection setup(FDirect);
            TServerSchemaUpgrade(setup.Adapter()).Run();
            for (int id = 1; id <= 20; ++id) {
                // 1..10 single entry, 11..20 three entries.
                InsertSale(setup, id, Barcode(id), id <= 10 ? 1 : 4);
            }
        }
        FRelay = std::make_unique<TTcpRelay>(FServer->Port());
        FFolder.WriteLines(
            QStringLiteral("KivoServer.properties"),
            {QStringLiteral("Server.Database=") + FRelay->DatabaseText(QDir(FServer->DataFolder()).filePath(name)),
             QStringLiteral("Server.User=") + TFirebirdServer::User(),
             QStringLiteral("Server.Password=") + TFirebirdServer::Password(),
             QStringLiteral("Server.ScanTimeout=%1").arg(kScanTimeoutMs)});
        // Outages here are single scans; a desk deciding alone is tested on its own.
        FFolder.WriteLines(QStringLiteral("KivoCheckin.properties"),
                           {QStringLiteral("Checkin.Intervalo=0"), QStringLiteral("Checkin.Offline=0")});
    }

    void TearDown() override
    {
        // A failed test must not leave the server stopped for the next one.
        ::kill(FServer->Pid(), SIGCONT);
    }

    static QString Barcode(int pId) { return QStringLiteral("7891%1").arg(pId, 4, 10, QLatin1Char('0')); }

    int Count(int pId)
    {
        TTestConnection connection(FDirect);
        return connection.Value(QStringLiteral("SELECT COALESCE(VEN_QTDE_LIDA, 0) FROM VENDA WHERE VEN_ID = ?"), {pId})
            .toInt();
    }

    static std::unique_ptr<TFirebirdServer> FServer;
    TTestFolder FFolder;
    QString FDirect;
    std::unique_ptr<TTcpRelay> FRelay;
};

std::unique_ptr<TFirebirdServer> ScanDeadlineTest::FServer;

void Freeze(pid_t pServer)
{
    ::kill(pServer, SIGSTOP);
}

} // namespace

// The server stops answering while the desk connects, reads the sale or commits its entry. The desk
// answers "no answer" in time and keeps its caller's loop running; once the server is back the rescan
// admits the ticket exactly once (whether or not the frozen commit went through) and nothing is lost.
TEST_F(ScanDeadlineTest, AFrozenServerIsAnsweredInTimeAndTheRescanAdmitsTheTicketOnce)
{
    TCheckinScanner scanner;
    struct TCase
    {
        const char* Name;
        TTcpRelay::TPredicate When; // frozen when the client sends this; empty: before the scan starts
        bool CommitSent;
    };
    int id = 0;
    for (const TCase& freeze : {TCase{"connecting", {}, false}, TCase{"reading the sale", ReadingTheSale, false},
                                TCase{"committing the entry", CommittingTheEntry, true}}) {
        SCOPED_TRACE(freeze.Name);
        const QString barcode = Barcode(++id);
        if (!freeze.When) {
            Freeze(FServer->Pid());
        } else {
            FRelay->Arm(
                freeze.When, [&] { Freeze(FServer->Pid()); }, false);
        }
        const TAnswers frozen = ScanAll(scanner, {barcode});
        ASSERT_EQ(frozen.Outcomes.size(), 1u) << "no answer before the guard";
        const TCheckinOutcome& noAnswer = frozen.Outcomes.front();
        EXPECT_EQ(noAnswer.Verdict, TCheckinVerdict::Error);
        EXPECT_EQ(noAnswer.Reason, TCheckinReason::NoAnswer);
        // Frozen on its commit, the entry may be stored: never "not recorded".
        const bool committing = freeze.CommitSent;
        EXPECT_EQ(noAnswer.MayBeRecorded, committing);
        EXPECT_EQ(noAnswer.Message, barcode + QStringLiteral("\r\n") +
                                        (committing ? CheckinMayBeRecordedReason() : CheckinNoAnswerReason()));
        EXPECT_GT(frozen.Ticks, 5) << "the caller's event loop stood still";
        EXPECT_TRUE(!freeze.When || FRelay->Tripped());
        FRelay->Disarm();
        // The abandoned attachment lets go of its socket while the server is still stopped (a connect
        // has nothing to abort: it ends with its own time-out).
        EXPECT_TRUE(WaitFor([&] { return FRelay->ClientGone(FRelay->Connections() - 1); }))
            << "the stuck attachment was never let go";
        ::kill(FServer->Pid(), SIGCONT);

        const TCheckinOutcome rescan = ScanOne(scanner, barcode);
        EXPECT_EQ(rescan.Verdict, TCheckinVerdict::Accepted) << rescan.Message.toStdString();
        EXPECT_EQ(ScanOne(scanner, barcode).Reason, TCheckinReason::AlreadyUsed);
        EXPECT_EQ(Count(id), 1);
        EXPECT_EQ(scanner.UnconfirmedWrites(), 0u);
    }
}

// The commit reaches the server, which stores the entry, but its reply is lost on the way back. The
// desk answers "no answer"; the rescan reports that stored entry as accepted, once, and counts nothing
// more, also when another ticket was the next contact with the database.
TEST_F(ScanDeadlineTest, AnEntryWhoseCommitReplyWasLostIsReportedAcceptedOnTheRescan)
{
    TCheckinScanner scanner;
    struct TCase
    {
        const char* Name;
        int Sale;
        int Entries;        // 0: single entry
        int OtherSaleFirst; // 0: the rescan is the next contact
    };
    for (const TCase& lost : {TCase{"single entry", 1, 0, 0}, TCase{"single entry, another ticket first", 2, 0, 3},
                              TCase{"three entries, another ticket first", 11, 3, 4}}) {
        SCOPED_TRACE(lost.Name);
        const QString barcode = Barcode(lost.Sale);
        FRelay->Arm(CommittingTheEntry, {}, true);
        const TCheckinOutcome noAnswer = ScanOne(scanner, barcode);
        EXPECT_TRUE(FRelay->Tripped());
        EXPECT_EQ(noAnswer.Reason, TCheckinReason::NoAnswer) << noAnswer.Message.toStdString();
        EXPECT_TRUE(noAnswer.MayBeRecorded);
        EXPECT_TRUE(noAnswer.Message.endsWith(CheckinMayBeRecordedReason()));
        EXPECT_NE(CheckinDetailText(noAnswer).indexOf(QStringLiteral("pode ter sido registrada")), -1);
        EXPECT_EQ(Count(lost.Sale), 1) << "the server stored the entry";
        EXPECT_EQ(scanner.UnconfirmedWrites(), 1u);

        if (lost.OtherSaleFirst != 0) {
            EXPECT_EQ(ScanOne(scanner, Barcode(lost.OtherSaleFirst)).Verdict, TCheckinVerdict::Accepted);
        }
        const TCheckinOutcome rescan = ScanOne(scanner, barcode);
        EXPECT_EQ(rescan.Verdict, TCheckinVerdict::Accepted) << rescan.Message.toStdString();
        EXPECT_EQ(rescan.Entry, lost.Entries == 0 ? 0 : 1);
        EXPECT_EQ(rescan.Entries, lost.Entries);
        EXPECT_TRUE(rescan.CheckinAt.isValid());
        EXPECT_EQ(Count(lost.Sale), 1);
        EXPECT_EQ(scanner.UnconfirmedWrites(), 0u);

        // From here on it is an ordinary ticket again.
        const TCheckinOutcome again = ScanOne(scanner, barcode);
        if (lost.Entries == 0) {
            EXPECT_EQ(again.Reason, TCheckinReason::AlreadyUsed);
            EXPECT_EQ(Count(lost.Sale), 1);
        } else {
            EXPECT_EQ(again.Verdict, TCheckinVerdict::Accepted);
            EXPECT_EQ(again.Entry, 2);
            EXPECT_EQ(Count(lost.Sale), 2);
        }
    }
}

// The desk is closed after a commit's answer was lost (or killed: the list on disk is replaced whole at every
// change). Started again, it finds the entry it left unconfirmed and reports it on the rescan, once.
TEST_F(ScanDeadlineTest, ARestartedDeskStillReportsTheEntryWhoseAnswerWasLost)
{
    struct TCase
    {
        const char* Name;
        int Sale;
        int Entries; // 0: single entry
    };
    for (const TCase& lost : {TCase{"single entry", 5, 0}, TCase{"three entries", 15, 3}}) {
        SCOPED_TRACE(lost.Name);
        const QString barcode = Barcode(lost.Sale);
        {
            TCheckinScanner before;
            FRelay->Arm(CommittingTheEntry, {}, true);
            EXPECT_TRUE(ScanOne(before, barcode).MayBeRecorded);
            EXPECT_EQ(before.UnconfirmedWrites(), 1u);
        }
        ASSERT_TRUE(QFile::exists(FFolder.FilePath(QStringLiteral("checkin-sem-confirmacao.json"))));
        EXPECT_EQ(Count(lost.Sale), 1) << "the server stored the entry";

        TCheckinScanner after;
        EXPECT_EQ(after.UnconfirmedWrites(), 1u) << "taken up from the desk's folder";
        const TCheckinOutcome rescan = ScanOne(after, barcode);
        EXPECT_EQ(rescan.Verdict, TCheckinVerdict::Accepted) << rescan.Message.toStdString();
        EXPECT_EQ(rescan.Entries, lost.Entries);
        EXPECT_EQ(Count(lost.Sale), 1) << "reported, not counted again";
        EXPECT_EQ(after.UnconfirmedWrites(), 0u);
        const TCheckinOutcome again = ScanOne(after, barcode);
        EXPECT_EQ(again.Verdict, lost.Entries == 0 ? TCheckinVerdict::Refused : TCheckinVerdict::Accepted);
    }
}

// The reply to the entry's commit is lost at one desk, and the ticket holder goes to another. Once the first desk
// has been in touch with the database again (another scan, or after a restart), the other desk answers the rescan
// "accepted", naming the desk and time of the stored entry, once; a multi-entry pass loses no entry to it.
TEST_F(ScanDeadlineTest, ARescanAtAnotherDeskReportsTheEntryWhoseAnswerWasLost)
{
    struct TCase
    {
        const char* Name;
        int Sale;
        int Entries; // 0: single entry
        bool Restart;
    };
    for (const TCase& lost : {TCase{"single entry", 6, 0, false}, TCase{"three entries", 16, 3, false},
                              TCase{"single entry, first desk restarted", 7, 0, true}}) {
        SCOPED_TRACE(lost.Name);
        const QString barcode = Barcode(lost.Sale);
        auto first = std::make_unique<TCheckinScanner>();
        FRelay->Arm(CommittingTheEntry, {}, true);
        ASSERT_TRUE(ScanOne(*first, barcode).MayBeRecorded);
        if (lost.Restart) {
            first = std::make_unique<TCheckinScanner>();
        }
        // The first desk's next contact finds the entry stored and marks it.
        EXPECT_EQ(ScanOne(*first, Barcode(lost.Sale + 2)).Verdict, TCheckinVerdict::Accepted);

        TCheckinScanSettings otherDesk = TCheckinScanSettings::FromConfiguration();
        otherDesk.Desk = QStringLiteral("Portaria 9");
        otherDesk.UnconfirmedWritesFile.clear();
        TCheckinScanner second(otherDesk);
        const TCheckinOutcome rescan = ScanOne(second, barcode);
        EXPECT_EQ(rescan.Verdict, TCheckinVerdict::Accepted) << rescan.Message.toStdString();
        EXPECT_TRUE(rescan.AnswerLost);
        EXPECT_EQ(rescan.CheckinDesk, TCheckinScanSettings::FromConfiguration().Desk);
        EXPECT_EQ(rescan.Entries, lost.Entries);
        EXPECT_NE(CheckinDetailText(rescan).indexOf(QStringLiteral("a resposta não chegou àquele caixa")), -1)
            << CheckinDetailText(rescan).toStdString();
        EXPECT_EQ(Count(lost.Sale), 1) << "reported, not counted again";

        // Told once: from here on the ticket is decided as any other, at either desk.
        const TCheckinOutcome again = ScanOne(second, barcode);
        EXPECT_FALSE(again.AnswerLost);
        if (lost.Entries == 0) {
            EXPECT_EQ(again.Reason, TCheckinReason::AlreadyUsed);
            EXPECT_EQ(ScanOne(*first, barcode).Reason, TCheckinReason::AlreadyUsed);
        } else {
            EXPECT_EQ(again.Entry, 2);
            EXPECT_EQ(Count(lost.Sale), 2);
        }
    }
}

// kivo-scan, the window's headless twin, while the server freezes and the path goes silent at every step
// of a scan: every line is answered, nothing is admitted twice, every "accepted" it prints is in the
// database, and once the attendants have scanned again what failed, each ticket counts exactly the
// entries that were reported.
TEST_F(ScanDeadlineTest, KivoScanReportsEveryEntryItStoredAndNothingElse)
{
    TKivoScan desk(FFolder.Path());
    std::map<int, int> accepted;
    std::vector<int> failed;
    auto scan = [&](int pSale) {
        const QJsonObject answer = desk.Scan(Barcode(pSale));
        EXPECT_EQ(answer.value(QStringLiteral("barcode")).toString(), Barcode(pSale)) << "no answer";
        const QString verdict = answer.value(QStringLiteral("verdict")).toString();
        if (verdict == QLatin1String("accepted")) {
            ++accepted[pSale];
            EXPECT_TRUE(answer.contains(QStringLiteral("checkin_at")));
            EXPECT_EQ(answer.value(QStringLiteral("entries")).toInt(), pSale > 10 ? 3 : 0);
        } else if (verdict == QLatin1String("error")) {
            failed.push_back(pSale);
            const QString message = answer.value(QStringLiteral("message")).toString();
            EXPECT_TRUE(message.endsWith(answer.value(QStringLiteral("may_be_recorded")).toBool()
                                             ? CheckinMayBeRecordedReason()
                                             : CheckinNoAnswerReason()))
                << message.toStdString();
        }
        return verdict;
    };

    for (const int sale : {1, 2, 11}) {
        EXPECT_EQ(scan(sale), QStringLiteral("accepted"));
    }
    struct TOutage
    {
        const char* Name;
        int Sale;
        TTcpRelay::TPredicate When; // empty: frozen before the scan
        bool Silence;               // the path goes silent instead of the server stopping
        int Next;                   // a ticket scanned once the server is back
    };
    for (const TOutage& outage :
         {TOutage{"frozen while connecting", 3, {}, false, 6},
          TOutage{"frozen while connecting, three entries", 12, {}, false, 7},
          TOutage{"frozen while reading", 4, ReadingTheSale, false, 8},
          TOutage{"frozen while committing", 13, CommittingTheEntry, false, 9},
          TOutage{"silent after the commit", 5, CommittingTheEntry, true, 10},
          TOutage{"silent after the commit, three entries", 14, CommittingTheEntry, true, 15}}) {
        SCOPED_TRACE(outage.Name);
        if (!outage.When) {
            Freeze(FServer->Pid());
        } else {
            FRelay->Arm(
                outage.When, outage.Silence ? std::function<void()>() : [&] { Freeze(FServer->Pid()); },
                outage.Silence);
        }
        EXPECT_EQ(scan(outage.Sale), QStringLiteral("error"));
        FRelay->Disarm();
        ::kill(FServer->Pid(), SIGCONT);
        EXPECT_EQ(scan(outage.Next), QStringLiteral("accepted"));
    }

    // The attendants scan again what failed, then everything once more.
    const std::vector<int> repeat = failed;
    failed.clear();
    for (const int sale : repeat) {
        EXPECT_EQ(scan(sale), QStringLiteral("accepted"));
    }
    for (const int sale : {1, 2, 3, 4, 5, 11, 12, 13, 14}) {
        EXPECT_EQ(scan(sale), sale > 10 ? QStringLiteral("accepted") : QStringLiteral("refused"));
    }
    EXPECT_TRUE(failed.empty());
    EXPECT_EQ(desk.Finish(), 0) << desk.Errors().toStdString();

    for (int sale = 1; sale <= 20; ++sale) {
        SCOPED_TRACE(sale);
        EXPECT_EQ(Count(sale), accepted[sale]);
    }
}

// A commit given up on a path gone silent leaves its call inside the database client for good: kivo-scan still
// ends when its input does, rather than waiting for that call at exit (a desk would keep its lock meanwhile).
TEST_F(ScanDeadlineTest, KivoScanEndsWhileAGivenUpCommitStillWaits)
{
    TKivoScan desk(FFolder.Path());
    EXPECT_EQ(desk.Scan(Barcode(1)).value(QStringLiteral("verdict")).toString(), QStringLiteral("accepted"));
    FRelay->Arm(CommittingTheEntry, {}, true);
    EXPECT_EQ(desk.Scan(Barcode(2)).value(QStringLiteral("verdict")).toString(), QStringLiteral("error"));
    EXPECT_EQ(desk.Finish(), 0) << desk.Errors().toStdString();
    FRelay->Disarm();
}
