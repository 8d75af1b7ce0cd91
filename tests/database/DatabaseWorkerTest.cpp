/*
 * Exercises a database worker that runs jobs on a connection of its own, away from the caller's
 * thread, and reports each outcome through a done callback. Each test gets a new database with one
 * sale, queues jobs with Run, and pumps the caller's event loop with QTest::qWaitFor until the
 * answers land in TAnswer records. The first test checks order, error reporting, a single
 * connection setup and the threads involved. The second holds a row lock from a separate
 * connection so that a job overruns its deadline, and then checks that later work still runs.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "database/Kivo.Server.Database.Worker.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTest>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// Generous: the deadlines below are checked for being kept, not for speed.
constexpr int kAnswerWithinMs = 60000;

// One job's reported outcome, written whole by the callback from Into; Arrived stays false until
// that callback has run, and it is what the waits poll.
struct TAnswer
{
    bool Arrived = false;
    QString Error;
    bool TimedOut = false;
    bool OnCallerThread = false;
};

} // namespace

class DatabaseWorkerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test gets its own database holding sale 1 with barcode 7890001, which the reads
        // below expect to see.
        FDatabase = CreateBaseDatabase(FFolder.Path());
        TTestConnection connection(FDatabase);
        InsertSale(connection, 1, QStringLiteral("7890001"), 1);
    }

    TDatabaseTarget Target() const { return {FDatabase, QStringLiteral("SYSDBA"), QStringLiteral("masterkey"), {}}; }

    static TDatabaseWorker::TDone Into(TAnswer& pAnswer)
    {
        return [&pAnswer](const QString& pError, bool pTimedOut) {
            // OnCallerThread compares with the application's thread, so it is true only when the
            // answer was delivered back to the thread the test runs on; pAnswer is captured by
            // reference and must outlive the job.
            pAnswer = {true, pError, pTimedOut, QThread::currentThread() == QCoreApplication::instance()->thread()};
        };
    }

    TTestFolder FFolder;
    QString FDatabase;
};

TEST_F(DatabaseWorkerTest, JobsRunInOrderOffTheCallersThreadAndAnswerOnIt)
{
    TDatabaseWorker worker(Target());
    int setUps = 0;
    // Counts connection setups; three jobs on one healthy connection must cause exactly one.
    worker.SetUpConnection([&](TSqlConnectionAdapter&) { ++setUps; });
    std::vector<QString> seen;
    bool offThread = true;
    TAnswer first;
    TAnswer failed;
    TAnswer last;
    auto read = [&](TSqlConnectionAdapter& pAdapter) {
        offThread = offThread && QThread::currentThread() != QCoreApplication::instance()->thread();
        seen.push_back(
            pAdapter.Statement().Build(QStringLiteral("SELECT VEN_EAN FROM VENDA WHERE VEN_ID = 1")).AsFirstValue());
    };
    worker.Run(read, Into(first), kAnswerWithinMs);
    // SELECT X is not valid SQL, so this middle job fails; the third job must still run and
    // succeed after it.
    worker.Run(
        [](TSqlConnectionAdapter& pAdapter) { pAdapter.Statement().Build(QStringLiteral("SELECT X")).AsIterator(); },
        Into(failed), kAnswerWithinMs);
    worker.Run(read, Into(last), kAnswerWithinMs);
    // Checked before any event loop runs, so the queued jobs cannot have answered yet.
    EXPECT_TRUE(worker.Busy());
    // Only the last answer is awaited; the checks that follow show the first and the failed one
    // had arrived by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return last.Arrived; }, kAnswerWithinMs));

    EXPECT_TRUE(first.Arrived && first.Error.isEmpty() && !first.TimedOut && first.OnCallerThread);
    EXPECT_TRUE(failed.Arrived && !failed.TimedOut && failed.OnCallerThread);
    EXPECT_FALSE(failed.Error.isEmpty()) << "the database's own message";
    EXPECT_TRUE(last.Error.isEmpty()) << last.Error.toStdString();
    EXPECT_EQ(seen, (std::vector<QString>{"7890001", "7890001"}));
    EXPECT_TRUE(offThread);
    EXPECT_EQ(setUps, 1);
    EXPECT_FALSE(worker.Busy());
}

// A statement stuck behind another desk's lock: the window hears of it at the deadline and the next
// request runs at once on a fresh connection.
TEST_F(DatabaseWorkerTest, AJobPastItsDeadlineIsGivenUpAndTheNextOneRunsOnAFreshConnection)
{
    // A second connection, outside the worker, whose open transaction keeps sale 1's row locked
    // until the rollback below.
    TSqlConnection blocker;
    blocker.SetParam(QStringLiteral("Database"), FDatabase);
    blocker.SetParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    blocker.SetParam(QStringLiteral("Password"), QStringLiteral("masterkey"));
    blocker.Open();
    ASSERT_TRUE(blocker.Database().transaction());
    {
        QSqlQuery lock(blocker.Database());
        ASSERT_TRUE(lock.exec(QStringLiteral("UPDATE VENDA SET VEN_ONLINE = 0 WHERE VEN_ID = 1")));
    }

    auto worker = std::make_unique<TDatabaseWorker>(Target());
    TAnswer stuck;
    TAnswer queued;
    // With its 300 ms deadline, this update waits on the blocker's lock and is expected to be
    // reported as timed out.
    worker->Run(
        [](TSqlConnectionAdapter& pAdapter) {
            pAdapter.Statement().Build(QStringLiteral("UPDATE VENDA SET VEN_ONLINE = 1 WHERE VEN_ID = 1")).Execute();
        },
        Into(stuck), 300);
    // An empty job queued behind the stuck one; despite its long deadline it is expected to be
    // reported as timed out as well.
    worker->Run([](TSqlConnectionAdapter&) {}, Into(queued), kAnswerWithinMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stuck.Arrived && queued.Arrived; }, kAnswerWithinMs));
    EXPECT_TRUE(stuck.TimedOut);
    EXPECT_TRUE(queued.TimedOut) << "it waited behind the stuck one";

    TAnswer fresh;
    QString ean;
    // Runs after the give-up while the lock is still held, and must finish in time with the sale's
    // barcode.
    worker->Run(
        [&](TSqlConnectionAdapter& pAdapter) {
            ean =
                pAdapter.Statement().Build(QStringLiteral("SELECT VEN_EAN FROM VENDA WHERE VEN_ID = 1")).AsFirstValue();
        },
        Into(fresh), kAnswerWithinMs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return fresh.Arrived; }, kAnswerWithinMs));
    EXPECT_FALSE(fresh.TimedOut);
    EXPECT_EQ(ean, QStringLiteral("7890001"));

    // The window goes while the abandoned statement still waits; once the lock goes, its thread ends by itself.
    worker.reset();
    // Releasing the lock lets the abandoned update finish, and the short wait gives its thread
    // time to end before the test does.
    blocker.Database().rollback();
    blocker.Close();
    QTest::qWait(200);
}
