// The one way to the database off the caller's thread: order, deadlines, cancelling, giving up, set-up per
// connection; on an embedded file and on a private server that stops answering (SIGSTOP, a silent relay).
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.TcpRelay.h"

#include "database/Kivo.Server.Database.Session.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace kivo;
using namespace kivo::test;

namespace {

// Far beyond any deadline set below: reaching it means the caller froze.
constexpr int kGuardMs = 60000;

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

void Pause(int pMs)
{
    QEventLoop loop;
    QTimer::singleShot(pMs, &loop, &QEventLoop::quit);
    loop.exec();
}

TSessionWork MarkSale(int pId)
{
    return [pId](TDatabaseRequest& pRequest) {
        pRequest.Adapter()
            .Statement()
            .Build(QStringLiteral("UPDATE VENDA SET VEN_QTDE_LIDA = COALESCE(VEN_QTDE_LIDA, 0) + 1 WHERE VEN_ID = ?"),
                   {pId})
            .Execute();
    };
}

int ReadCount(const QString& pDatabase, int pId)
{
    TTestConnection connection(pDatabase);
    return connection.Value(QStringLiteral("SELECT COALESCE(VEN_QTDE_LIDA, 0) FROM VENDA WHERE VEN_ID = ?"), {pId})
        .toInt();
}

} // namespace

class DatabaseSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FDatabase = CreateBaseDatabase(FFolder.Path());
        TTestConnection connection(FDatabase);
        for (int id = 1; id <= 3; ++id) {
            InsertSale(connection, id, QStringLiteral("789000%1").arg(id), 1);
        }
    }

    TDatabaseSessionSettings Settings() const
    {
        TDatabaseSessionSettings settings;
        settings.Target = {FDatabase, QStringLiteral("SYSDBA"), QStringLiteral("masterkey"), {}};
        settings.LockWaitSeconds = 1;
        return settings;
    }

    TTestFolder FFolder;
    QString FDatabase;
};

// Requests answer in the order they came, on the caller's thread, with the work's own failure as a value; the
// set-up runs once per connection, and again on the fresh connection that follows a database failure.
TEST_F(DatabaseSessionTest, AnswersInOrderAndSetsUpEachConnectionOnce)
{
    TDatabaseSession session(Settings());
    std::atomic<int> setUps{0};
    session.SetUpConnection([&](TSqlConnectionAdapter&) { ++setUps; });

    struct TCase
    {
        const char* Sql;
        TDatabaseAnswer::TKind Kind;
        int SetUpsAfter;
    };
    const std::vector<TCase> cases = {
        {"SELECT COUNT(*) FROM VENDA", TDatabaseAnswer::TKind::Done, 1},
        {"SELECT VEN_EAN FROM VENDA WHERE VEN_ID = 2", TDatabaseAnswer::TKind::Done, 1},
        {"SELECT NO_SUCH_COLUMN FROM VENDA", TDatabaseAnswer::TKind::Failed, 1},
        {"SELECT VEN_ID FROM VENDA WHERE VEN_ID = 3", TDatabaseAnswer::TKind::Done, 2},
    };
    std::vector<int> order;
    std::vector<TDatabaseAnswer> answers(cases.size());
    std::vector<QString> values(cases.size());
    std::vector<bool> onCallersThread(cases.size(), false);
    std::vector<int> setUpsSeen(cases.size(), -1);
    // The next request is queued only after the previous answer, so each sees the set-ups up to its own.
    std::function<void(size_t)> submit = [&](size_t pIndex) {
        if (pIndex == cases.size()) {
            return;
        }
        session.Run(
            [&, pIndex](TDatabaseRequest& pRequest) {
                values[pIndex] =
                    pRequest.Adapter().Statement().Build(QString::fromUtf8(cases[pIndex].Sql)).AsFirstValue();
            },
            QDeadlineTimer(kGuardMs), nullptr,
            [&, pIndex](const TDatabaseAnswer& pAnswer) {
                order.push_back(int(pIndex));
                answers[pIndex] = pAnswer;
                onCallersThread[pIndex] = QThread::currentThread() == QCoreApplication::instance()->thread();
                setUpsSeen[pIndex] = setUps;
                submit(pIndex + 1);
            });
    };
    submit(0);
    ASSERT_TRUE(WaitFor([&] { return order.size() == cases.size(); }));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Sql);
        EXPECT_EQ(order[i], int(i));
        EXPECT_EQ(answers[i].Kind, cases[i].Kind) << answers[i].Error.toStdString();
        EXPECT_TRUE(onCallersThread[i]);
        EXPECT_EQ(setUpsSeen[i], cases[i].SetUpsAfter);
    }
    EXPECT_EQ(values[0], QStringLiteral("3"));
    EXPECT_EQ(values[1], QStringLiteral("7890002"));
    EXPECT_FALSE(answers[2].Error.isEmpty());
    EXPECT_THROW(answers[2].RaiseIfFailed(), EDatabaseError);

    // Requests queued at once still answer one by one, in order.
    order.clear();
    for (int i = 0; i < 5; ++i) {
        session.Run([](TDatabaseRequest&) {}, QDeadlineTimer(kGuardMs), nullptr,
                    [&, i](const TDatabaseAnswer&) { order.push_back(i); });
    }
    EXPECT_EQ(session.Pending(), 5);
    ASSERT_TRUE(WaitFor([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

// A statement still running at its deadline is cancelled: the caller hears it timed out at once, and the
// next request runs on a fresh connection. A write whose caller gave up before its commit is never committed.
TEST_F(DatabaseSessionTest, ADeadlineCancelsTheStatementAndNoWriteCommitsAfterIt)
{
    TDatabaseSessionSettings settings = Settings();
    std::atomic<int> setUps{0};
    TDatabaseSession session(settings);
    session.SetUpConnection([&](TSqlConnectionAdapter&) { ++setUps; });

    // A count over a few hundred million generated rows: far longer than its deadline.
    const TDatabaseAnswer longSelect = session.RunAndWait(
        [](TDatabaseRequest& pRequest) {
            pRequest.Adapter()
                .Statement()
                .Build(QStringLiteral("WITH RECURSIVE N(I) AS (SELECT 1 FROM RDB$DATABASE UNION ALL "
                                      "SELECT I + 1 FROM N WHERE I < 1000) "
                                      "SELECT COUNT(*) FROM N A CROSS JOIN N B CROSS JOIN N C"))
                .AsFirstValue();
        },
        QDeadlineTimer(500));
    EXPECT_TRUE(longSelect.TimedOut());
    EXPECT_FALSE(longSelect.CommitUnknown);

    // The work goes on past its deadline and then commits: the gate refuses it.
    std::atomic<bool> gateRefused{false};
    const TDatabaseAnswer lateWrite = session.RunAndWait(
        [&](TDatabaseRequest& pRequest) {
            TSqlConnectionAdapter& adapter = pRequest.Adapter();
            adapter.StartTransaction();
            adapter.Statement()
                .Build(QStringLiteral("UPDATE VENDA SET VEN_QTDE_LIDA = 7 WHERE VEN_ID = ?"), {1})
                .ExecuteInOpenTransaction();
            while (!pRequest.GivenUp()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            try {
                adapter.Commit();
            } catch (const EDatabaseRequestGivenUp&) {
                gateRefused = true;
                throw;
            }
        },
        QDeadlineTimer(300));
    EXPECT_TRUE(lateWrite.TimedOut());
    EXPECT_FALSE(lateWrite.CommitUnknown);

    // Once the work has settled that its caller hears it, the answer is its own even past the deadline.
    const TDatabaseAnswer settled = session.RunAndWait(
        [](TDatabaseRequest& pRequest) {
            if (pRequest.Settle()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        },
        QDeadlineTimer(200));
    EXPECT_TRUE(settled.Ok());

    const TDatabaseAnswer next = session.RunAndWait(MarkSale(2), QDeadlineTimer(kGuardMs));
    EXPECT_TRUE(next.Ok()) << next.Error.toStdString();
    EXPECT_TRUE(WaitFor([&] { return gateRefused.load(); }));
    EXPECT_EQ(ReadCount(FDatabase, 1), 0) << "a write committed after its caller gave up";
    EXPECT_EQ(ReadCount(FDatabase, 2), 1);
    EXPECT_GE(setUps, 2) << "the request after a cancel reused the cancelled connection";
}

// A write waits a bounded time for a row another transaction holds, and fails as a conflict, not a time-out.
TEST_F(DatabaseSessionTest, ALockedRowFailsTheWriteWithinTheLockWait)
{
    TTestConnection holder(FDatabase);
    holder.Adapter().StartTransaction();
    holder.Adapter()
        .Statement()
        .Build(QStringLiteral("UPDATE VENDA SET VEN_QTDE_LIDA = 5 WHERE VEN_ID = ?"), {3})
        .ExecuteInOpenTransaction();

    TDatabaseSession session(Settings());
    const TDatabaseAnswer answer = session.RunAndWait(MarkSale(3), QDeadlineTimer(kGuardMs));
    holder.Adapter().Rollback();
    ASSERT_EQ(answer.Kind, TDatabaseAnswer::TKind::Failed);
    try {
        answer.RaiseIfFailed();
    } catch (const EDatabaseError& error) {
        EXPECT_TRUE(error.IsUpdateConflict()) << error.Message().toStdString();
    }
    EXPECT_TRUE(session.RunAndWait(MarkSale(3), QDeadlineTimer(kGuardMs)).Ok());
    EXPECT_EQ(ReadCount(FDatabase, 3), 1);
}

// A caller that has gone before its answer is never called back; the session goes on for the others.
TEST_F(DatabaseSessionTest, ACallerGoneBeforeItsAnswerIsNotCalledBack)
{
    TDatabaseSession session(Settings());
    bool called = false;
    {
        QObject caller;
        session.Run([](TDatabaseRequest&) { std::this_thread::sleep_for(std::chrono::milliseconds(100)); },
                    QDeadlineTimer(kGuardMs), &caller, [&](const TDatabaseAnswer&) { called = true; });
    }
    EXPECT_TRUE(session.RunAndWait(MarkSale(1), QDeadlineTimer(kGuardMs)).Ok());
    EXPECT_FALSE(called);

    // A session that goes while its request runs neither calls back nor holds its owner up.
    bool calledAfterEnd = false;
    {
        TDatabaseSession shortLived(Settings());
        shortLived.Run([](TDatabaseRequest&) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); },
                       QDeadlineTimer(kGuardMs), nullptr, [&](const TDatabaseAnswer&) { calledAfterEnd = true; });
    }
    Pause(400);
    EXPECT_FALSE(calledAfterEnd);
}

namespace {

// A private server on 127.0.0.1 that can be stopped in its tracks.
class DatabaseSessionServerTest : public ::testing::Test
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
        FName = QStringLiteral("session%1.fdb").arg(++database);
        FDirect = FServer->CreateBaseDatabase(FName);
        TTestConnection connection(FDirect);
        InsertSale(connection, 1, QStringLiteral("7890001"), 1);
        FRelay = std::make_unique<TTcpRelay>(FServer->Port());
    }
    void TearDown() override { ::kill(FServer->Pid(), SIGCONT); }

    TDatabaseSessionSettings Settings(int pRequestMs) const
    {
        TDatabaseSessionSettings settings;
        settings.Target = {FRelay->DatabaseText(QDir(FServer->DataFolder()).filePath(FName)),
                           TFirebirdServer::User(),
                           TFirebirdServer::Password(),
                           {}};
        settings.ConnectTimeoutSeconds = TDatabaseSessionSettings::ConnectTimeoutFor(pRequestMs);
        return settings;
    }

    static std::unique_ptr<TFirebirdServer> FServer;
    QString FName;
    QString FDirect;
    std::unique_ptr<TTcpRelay> FRelay;
};

std::unique_ptr<TFirebirdServer> DatabaseSessionServerTest::FServer;

} // namespace

// The server stops answering before the first connect, or in the middle of a write: each request is answered
// as timed out within its deadline while the caller's loop runs, nothing is committed, and once the server is
// back the same session works again without being made anew.
TEST_F(DatabaseSessionServerTest, AFrozenServerTimesOutWithNothingCommittedAndTheSessionRecovers)
{
    constexpr int kRequestMs = 1500;
    TDatabaseSession session(Settings(kRequestMs));
    for (const bool connectedFirst : {false, true}) {
        SCOPED_TRACE(connectedFirst ? "frozen while writing" : "frozen before connecting");
        if (connectedFirst) {
            ASSERT_TRUE(session.RunAndWait([](TDatabaseRequest&) {}, QDeadlineTimer(kGuardMs)).Ok());
        }
        ::kill(FServer->Pid(), SIGSTOP);
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(50);
        const TDatabaseAnswer frozen = session.RunAndWait(MarkSale(1), QDeadlineTimer(kRequestMs));
        ticker.stop();
        EXPECT_TRUE(frozen.TimedOut());
        EXPECT_FALSE(frozen.CommitUnknown);
        EXPECT_GT(ticks, 5) << "the caller's loop stood still";
        ::kill(FServer->Pid(), SIGCONT);
        EXPECT_EQ(ReadCount(FDirect, 1), connectedFirst ? 1 : 0) << "a given-up write was committed";

        const TDatabaseAnswer after = session.RunAndWait(MarkSale(1), QDeadlineTimer(kGuardMs));
        EXPECT_TRUE(after.Ok()) << after.Error.toStdString();
    }
    EXPECT_EQ(ReadCount(FDirect, 1), 2);
}

// A network path that goes silent while the client connects leaves a thread stuck in the client, where
// nothing can cancel it: the next request runs on a thread and connection of its own.
TEST_F(DatabaseSessionServerTest, AThreadStuckInConnectIsReplaced)
{
    constexpr int kRequestMs = 1500;
    TDatabaseSession session(Settings(kRequestMs));
    FRelay->Arm([](const QByteArray&, const QList<QByteArray>&) { return true; }, {}, true);
    const TDatabaseAnswer stuck = session.RunAndWait([](TDatabaseRequest&) {}, QDeadlineTimer(kRequestMs));
    EXPECT_TRUE(stuck.TimedOut());
    EXPECT_TRUE(FRelay->Tripped());
    FRelay->Disarm();

    const TDatabaseAnswer next = session.RunAndWait(MarkSale(1), QDeadlineTimer(kGuardMs));
    EXPECT_TRUE(next.Ok()) << next.Error.toStdString();
    EXPECT_EQ(ReadCount(FDirect, 1), 1);
}
