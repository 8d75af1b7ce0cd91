// The desk's scanner on an embedded database: scans off the caller's thread, in order, a sale locked by
// another transaction, and the database file left free for other programs outside scans.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/door/Kivo.Checkin.Scanner.h"
#include "config/Kivo.Checkin.Config.h"
#include "database/Kivo.Server.Database.Probe.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

constexpr int kGuardMs = 60000;
const QString kCrLf = QStringLiteral("\r\n");

struct TRun
{
    std::vector<TCheckinOutcome> Answers;
    QStringList Consulting;
    int Ticks = 0; // of a 50 ms timer on the caller's thread meanwhile
};

// Submits every text at once and runs the caller's loop until each has its answer; pOnAnswer runs on
// every answer as it arrives.
TRun ScanAll(TCheckinScanner& pScanner, const QStringList& pTexts,
             const std::function<void(const TCheckinOutcome&)>& pOnAnswer = {})
{
    TRun run;
    QEventLoop loop;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++run.Ticks; });
    ticker.start(50);
    const auto consulting = QObject::connect(&pScanner, &TCheckinScanner::Consulting,
                                             [&](const QString& pFieldText) { run.Consulting << pFieldText; });
    const auto answered =
        QObject::connect(&pScanner, &TCheckinScanner::Answered, &loop, [&](const TCheckinOutcome& pOutcome) {
            run.Answers.push_back(pOutcome);
            if (pOnAnswer) {
                pOnAnswer(pOutcome);
            }
            if (run.Answers.size() == size_t(pTexts.size())) {
                loop.quit();
            }
        });
    QTimer::singleShot(kGuardMs, &loop, &QEventLoop::quit);
    for (const QString& text : pTexts) {
        pScanner.Submit(text);
    }
    EXPECT_EQ(pScanner.Pending(), pTexts.size());
    loop.exec();
    QObject::disconnect(consulting);
    QObject::disconnect(answered);
    return run;
}

// Another program's transaction that keeps a sale's row locked until it ends.
class TRowLock
{
public:
    TRowLock(const QString& pDatabase, int pSale)
        : FConnection(pDatabase, QStringLiteral("SYSDBA"), QStringLiteral("masterkey"), 0)
    {
        FConnection.Attach();
        FConnection.StartTransaction(TTransactionOptions());
        FConnection.Execute(QStringLiteral("UPDATE VENDA SET VEN_ONLINE = VEN_ONLINE WHERE VEN_ID = ?"), {pSale});
    }
    void Execute(const QString& pSql, const QVariantList& pParams) { FConnection.Execute(pSql, pParams); }
    void Commit() { FConnection.Commit(); }
    void Rollback() { FConnection.Rollback(); }

private:
    TFirebirdConnection FConnection;
};

// Opens the database file with Firebird's own tool, as another program would; its output, or why not.
bool ToolOpens(const QString& pDatabase, QString* pOutput)
{
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStandardPaths::findExecutable(QStringLiteral("isql-fb")),
               {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"),
                QStringLiteral("masterkey"), pDatabase});
    isql.write("SELECT COUNT(*) FROM VENDA;\nQUIT;\n");
    isql.closeWriteChannel();
    const bool finished = isql.waitForFinished(kGuardMs);
    *pOutput = QString::fromLocal8Bit(isql.readAll());
    return finished && isql.exitStatus() == QProcess::NormalExit && isql.exitCode() == 0 &&
           !pOutput->contains(QStringLiteral("Statement failed"));
}

class CheckinScannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FDatabase = CreateBaseDatabase(FFolder.Path());
        {
            TTestConnection setup(FDatabase);
            TServerSchemaUpgrade(setup.Adapter()).Run();
            InsertSale(setup, 1, Barcode(1), 1);
            InsertSale(setup, 2, Barcode(2), 1);
            InsertSale(setup, 3, Barcode(3), 4);
        }
        FFolder.WriteLines(QStringLiteral("KivoServer.properties"),
                           {QStringLiteral("Server.Database=") + FDatabase, QStringLiteral("Server.ScanTimeout=4000")});
    }

    static QString Barcode(int pId) { return QStringLiteral("5550%1").arg(pId); }

    int Count(int pId)
    {
        TTestConnection connection(FDatabase);
        return connection.Value(QStringLiteral("SELECT COALESCE(VEN_QTDE_LIDA, 0) FROM VENDA WHERE VEN_ID = ?"), {pId})
            .toInt();
    }

    TTestFolder FFolder;
    QString FDatabase;
};

} // namespace

// Scans submitted together are answered one by one in their order, the caller's loop running all the
// while; the one that waits on a locked sale is announced as consulting and ends as busy in time.
TEST_F(CheckinScannerTest, ScansAreAnsweredInOrderWhileTheCallersLoopRuns)
{
    TCheckinScanner scanner;
    auto lock = std::make_unique<TRowLock>(FDatabase, 1);
    const QStringList texts = {QStringLiteral(" ") + Barcode(1) + QStringLiteral(" "), Barcode(2), QStringLiteral("  "),
                               QStringLiteral("999"), Barcode(1)};
    // The other program's transaction ends as soon as the desk has told the attendant.
    const TRun run = ScanAll(scanner, texts, [&](const TCheckinOutcome&) { lock.reset(); });

    ASSERT_EQ(run.Answers.size(), size_t(texts.size()));
    struct TExpected
    {
        TCheckinVerdict Verdict;
        TCheckinReason Reason;
        QString Message;
    };
    const std::vector<TExpected> expected = {
        {TCheckinVerdict::Refused, TCheckinReason::Busy, Barcode(1) + kCrLf + CheckinLockedReason()},
        {TCheckinVerdict::Accepted, TCheckinReason::None,
         Barcode(2) + kCrLf + QStringLiteral("Pista | Inteira | ") + kCrLf + QStringLiteral("Check-in OK!")},
        {TCheckinVerdict::Refused, TCheckinReason::EmptyBarCode, QStringLiteral("Código de barra não informado")},
        {TCheckinVerdict::NotFound, TCheckinReason::None,
         QStringLiteral("999") + kCrLf + QStringLiteral("Ingresso não encontrado.")},
        {TCheckinVerdict::Accepted, TCheckinReason::None,
         Barcode(1) + kCrLf + QStringLiteral("Pista | Inteira | ") + kCrLf + QStringLiteral("Check-in OK!")},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const TCheckinOutcome& answer = run.Answers[i];
        EXPECT_EQ(answer.FieldText, texts.at(qsizetype(i)));
        EXPECT_EQ(answer.Verdict, expected[i].Verdict);
        EXPECT_EQ(answer.Reason, expected[i].Reason);
        EXPECT_EQ(answer.Message, expected[i].Message);
        EXPECT_TRUE(answer.ScannedAt.isValid());
    }
    EXPECT_EQ(run.Consulting.value(0), texts.first()) << "the wait on the lock was not announced";
    EXPECT_GT(run.Ticks, 5) << "the caller's event loop stood still";
    EXPECT_EQ(scanner.Pending(), 0);
    EXPECT_EQ(Count(1), 1);
    EXPECT_EQ(Count(2), 1);
}

// A sale another transaction holds is refused as busy, never waited on beyond the deadline; what the
// desk says next depends on what that transaction leaves.
TEST_F(CheckinScannerTest, ALockedSaleIsBusyAndDecidedAfreshOnceTheLockGoes)
{
    TCheckinScanner scanner;
    struct TCase
    {
        const char* Name;
        int Sale;
        bool OtherCommitsACheckin;
        TCheckinVerdict Then;
        int Entry; // of the accepted scan after the lock, for the multi-entry ticket
    };
    for (const TCase& locked :
         {TCase{"rolled back", 1, false, TCheckinVerdict::Accepted, 0},
          TCase{"another desk's check-in committed", 2, true, TCheckinVerdict::Refused, 0},
          TCase{"another desk's entry on a multi-entry ticket", 3, true, TCheckinVerdict::Accepted, 2}}) {
        SCOPED_TRACE(locked.Name);
        TRowLock lock(FDatabase, locked.Sale);
        const TCheckinOutcome busy = ScanAll(scanner, {Barcode(locked.Sale)}).Answers.at(0);
        EXPECT_EQ(busy.Reason, TCheckinReason::Busy) << busy.Message.toStdString();
        EXPECT_EQ(busy.Message, Barcode(locked.Sale) + kCrLf + CheckinLockedReason());
        if (locked.OtherCommitsACheckin) {
            lock.Execute(QStringLiteral("UPDATE VENDA SET VEN_CHECKIN = 1, VEN_QTDE_LIDA = 1, VEN_CHECKIN_DTHR = "
                                        "CURRENT_TIMESTAMP WHERE VEN_ID = ?"),
                         {locked.Sale});
            lock.Commit();
        } else {
            lock.Rollback();
        }
        const TCheckinOutcome then = ScanAll(scanner, {Barcode(locked.Sale)}).Answers.at(0);
        EXPECT_EQ(then.Verdict, locked.Then) << then.Message.toStdString();
        EXPECT_EQ(then.Entry, locked.Entry);
        EXPECT_EQ(Count(locked.Sale), locked.Entry == 0 ? 1 : locked.Entry);
    }
}

// Embedded, the database file belongs to the process that has it open: the desk holds it while it scans and
// leaves it to Firebird's own tools a short while after, from start-up on.
TEST_F(CheckinScannerTest, TheDatabaseFileIsFreeForFirebirdsOwnToolsOutsideScans)
{
    QString output;
    {
        const TRowLock holding(FDatabase, 1);
        EXPECT_FALSE(ToolOpens(FDatabase, &output))
            << "the tool opened a file this process holds; " << output.toStdString();
    }
    EXPECT_TRUE(TestDatabaseConnection(FDatabase)); // the start-up's gate
    EXPECT_TRUE(ToolOpens(FDatabase, &output)) << "after start-up: " << output.toStdString();

    TCheckinScanner scanner; // touches no database until its first scan
    EXPECT_TRUE(ToolOpens(FDatabase, &output)) << "after the scanner's creation: " << output.toStdString();

    EXPECT_EQ(ScanAll(scanner, {Barcode(1)}).Answers.at(0).Verdict, TCheckinVerdict::Accepted);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ToolOpens(FDatabase, &output); }, 30000))
        << "after a scan: " << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("3"))) << output.toStdString();
}

// Closing the desk in the middle of a scan neither waits for it nor lets it write afterwards.
TEST_F(CheckinScannerTest, ClosingTheDeskMidScanNeitherWaitsForTheScanNorLetsItWrite)
{
    TRowLock lock(FDatabase, 1);
    auto scanner = std::make_unique<TCheckinScanner>();
    bool consulting = false;
    QObject::connect(scanner.get(), &TCheckinScanner::Consulting, [&] { consulting = true; });
    scanner->Submit(Barcode(1));
    QEventLoop loop;
    QTimer::singleShot(kGuardMs, &loop, &QEventLoop::quit);
    QObject::connect(scanner.get(), &TCheckinScanner::Consulting, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(consulting) << "the scan never reached the locked sale";

    QElapsedTimer closing;
    closing.start();
    scanner.reset();
    EXPECT_LT(closing.elapsed(), kGuardMs / 2) << "closing waited on the scan";
    lock.Rollback();

    // The given-up scan wrote nothing: the next desk admits the ticket, once.
    TCheckinScanner next;
    EXPECT_EQ(ScanAll(next, {Barcode(1)}).Answers.at(0).Verdict, TCheckinVerdict::Accepted);
    EXPECT_EQ(Count(1), 1);
}

// The desk's list of last readings comes from the journal, so it outlives the window and the program: this
// desk's scans only, newest first, as many as asked for, each as the panel showed it.
TEST_F(CheckinScannerTest, TheLastReadingsOfThisDeskAreReadBackFromTheJournal)
{
    FFolder.WriteLines(QStringLiteral("KivoCheckin.properties"), {QStringLiteral("Checkin.Desk=Portaria 2")});
    TCheckinConfig::Release();
    {
        TCheckinScanner desk;
        ScanAll(desk, {Barcode(3), QStringLiteral("999"), Barcode(2), Barcode(2)});
    }
    FFolder.WriteLines(QStringLiteral("KivoCheckin.properties"), {QStringLiteral("Checkin.Desk=Portaria 9")});
    TCheckinConfig::Release();
    {
        TCheckinScanner other;
        ScanAll(other, {Barcode(1)});
    }
    FFolder.WriteLines(QStringLiteral("KivoCheckin.properties"), {QStringLiteral("Checkin.Desk=Portaria 2")});
    TCheckinConfig::Release();

    TCheckinScanner reopened;
    std::vector<TCheckinOutcome> readings;
    QString error = QStringLiteral("no answer");
    reopened.ReadRecent(3, [&](const std::vector<TCheckinOutcome>& pOutcomes, const QString& pError) {
        readings = pOutcomes;
        error = pError;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return error != QStringLiteral("no answer"); }, kGuardMs));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(readings.size(), 3u);
    EXPECT_EQ(readings[0].Verdict, TCheckinVerdict::Refused);
    EXPECT_EQ(readings[0].BarCode, Barcode(2));
    EXPECT_TRUE(readings[0].Message.startsWith(Barcode(2) + kCrLf)) << readings[0].Message.toStdString();
    EXPECT_FALSE(readings[0].Detail.isEmpty());
    EXPECT_EQ(readings[1].Verdict, TCheckinVerdict::Accepted);
    EXPECT_EQ(readings[1].Message,
              Barcode(2) + kCrLf + QStringLiteral("Pista | Inteira | ") + kCrLf + QStringLiteral("Check-in OK!"));
    EXPECT_EQ(readings[2].Verdict, TCheckinVerdict::NotFound);
    EXPECT_EQ(readings[2].Message, QStringLiteral("999") + kCrLf + QStringLiteral("Ingresso não encontrado."));
    for (const TCheckinOutcome& reading : readings) {
        EXPECT_EQ(reading.Desk, QStringLiteral("Portaria 2"));
        EXPECT_TRUE(reading.ScannedAt.isValid());
    }

    // The multi-entry ticket read first says which entry it was.
    reopened.ReadRecent(20,
                        [&](const std::vector<TCheckinOutcome>& pOutcomes, const QString&) { readings = pOutcomes; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return readings.size() == 4; }, kGuardMs));
    EXPECT_EQ(readings[3].Detail, QStringLiteral("Entrada 1 de 3"));
}
