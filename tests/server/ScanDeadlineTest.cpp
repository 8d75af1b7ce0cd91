// The desk's scanner against a Firebird server that stops answering in the middle of a scan: the
// server frozen (SIGSTOP) or the network path gone silent, through a relay of the test's own.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.TcpRelay.h"

#include "checkin/Kivo.Checkin.Answer.h"
#include "checkin/Kivo.Checkin.Scanner.h"
#include "database/Kivo.Server.Database.Upgrade.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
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

bool Sent(const QList<QByteArray>& pMessages, const char* pText)
{
    return std::any_of(pMessages.begin(), pMessages.end(),
                       [&](const QByteArray& pMessage) { return pMessage.contains(pText); });
}

// The SELECT of the rule, on its way to the server.
bool ReadingTheSale(const QByteArray& pMessage, const QList<QByteArray>&)
{
    return pMessage.contains("Where (VEN_EAN = ?)");
}

// The commit of the transaction that wrote the entry: an 8-byte op_commit after the UPDATE, last in its message.
bool CommittingTheEntry(const QByteArray& pMessage, const QList<QByteArray>& pEarlier)
{
    return Sent(pEarlier, "Update VENDA") && pMessage.size() >= 8 &&
           Operation(pMessage, pMessage.size() - 8) == kOpCommit;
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
        FFolder.WriteLines(QStringLiteral("KivoCheckin.properties"), {QStringLiteral("Checkin.Intervalo=0")});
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
    };
    int id = 0;
    for (const TCase& freeze : {TCase{"connecting", {}}, TCase{"reading the sale", ReadingTheSale},
                                TCase{"committing the entry", CommittingTheEntry}}) {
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
        EXPECT_EQ(noAnswer.Message, barcode + QStringLiteral("\r\n") + CheckinNoAnswerReason());
        EXPECT_GT(frozen.Ticks, 5) << "the caller's event loop stood still";
        EXPECT_TRUE(!freeze.When || FRelay->Tripped());
        FRelay->Disarm();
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
