// The connection on the Firebird client's own API that scans run on: values written through it read
// back the same through Qt SQL, transactions wait as told, and another thread can abort it.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace kivo;
using namespace kivo::test;

namespace {

class FirebirdClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The database file lives inside FFolder, so each test starts from a new file.
        FDatabase = CreateBaseDatabase(FFolder.Path(), QStringLiteral("client.fdb"), false);
        // The table is created through the Qt SQL connection, the same path the reads later
        // compare against.
        TTestConnection setup(FDatabase);
        setup.Exec(QStringLiteral("CREATE TABLE VALORES (ID INTEGER NOT NULL, PEQUENO SMALLINT, GRANDE BIGINT, "
                                  "DINHEIRO NUMERIC(18,2), TEXTO VARCHAR(40), FIXO CHAR(4), MOMENTO TIMESTAMP, "
                                  "DIA DATE)"));
    }

    std::shared_ptr<TFirebirdConnection> Connect()
    {
        auto connection =
            std::make_shared<TFirebirdConnection>(FDatabase, QStringLiteral("SYSDBA"), QStringLiteral("masterkey"), 0);
        // The connection is attached before it is returned, so the caller can start a transaction
        // straight away.
        connection->Attach();
        return connection;
    }

    TTestFolder FFolder;
    QString FDatabase;
};

} // namespace

TEST_F(FirebirdClientTest, BoundValuesReadBackTheSameThroughQtSql)
{
    const QDateTime moment(QDate(2026, 12, 31), QTime(14, 5, 7, 250));
    // Each value is aimed at its column: qint16 for SMALLINT; 9000000000, which is above 2^31, for
    // BIGINT; 12.5 for NUMERIC(18,2); a quote, a comma and non-ASCII letters for VARCHAR; two
    // characters in CHAR(4), which pads them; and 1899-12-30 for DATE.
    const QVariantList row = {1,    qint16(-7), qint64(9000000000LL), 12.5, QStringLiteral("O'Brien, ação"),
                              "ab", moment,     QDate(1899, 12, 30)};
    // Row 2 has every column except ID set to null.
    const QVariantList nulls = {2, QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant(), QVariant()};
    {
        // The writing connection is committed and destroyed in this block before any read starts.
        const auto native = Connect();
        native->StartTransaction(TTransactionOptions());
        // Execute returns the number of rows affected, which is 1 for each insert.
        for (const QVariantList& values : {row, nulls}) {
            EXPECT_EQ(native->Execute(QStringLiteral("INSERT INTO VALORES VALUES (?, ?, ?, ?, ?, ?, ?, ?)"), values),
                      1);
        }
        native->Commit();
    }

    const QString select = QStringLiteral("SELECT PEQUENO, GRANDE, DINHEIRO, TEXTO, FIXO, MOMENTO, DIA FROM VALORES "
                                          "WHERE ID = ?");
    const auto native = Connect();
    TTestConnection qt(FDatabase);
    for (const QVariantList& values : {row, nulls}) {
        SCOPED_TRACE(values.at(0).toInt());
        const TSqlResultSet mine = native->Query(select, {values.at(0)});
        const TSqlResultSet theirs = qt.Adapter().Statement().Build(select, {values.at(0)}).AsIterator();
        ASSERT_EQ(mine.RowCount(), 1);
        ASSERT_EQ(theirs.RowCount(), 1);
        // The select leaves ID out, so result column c holds inserted value c + 1.
        for (int column = 0; column < 7; ++column) {
            SCOPED_TRACE(column);
            const QVariant& value = mine.Value(column);
            EXPECT_EQ(value.isNull(), values.at(column + 1).isNull());
            EXPECT_EQ(value.isNull(), theirs.Value(column).isNull());
            // The two drivers may give different QVariant types, so the values are compared as
            // text.
            EXPECT_EQ(value.toString(), theirs.Value(column).toString());
        }
    }
    const TSqlResultSet written = native->Query(select, {1});
    EXPECT_EQ(written.Value(1).toLongLong(), 9000000000LL);
    EXPECT_EQ(written.Value(3).toString(), QStringLiteral("O'Brien, ação"));
    // CHAR(4) pads "ab" with spaces, hence the trim.
    EXPECT_EQ(written.Value(4).toString().trimmed(), QStringLiteral("ab"));
    EXPECT_EQ(written.Value(5).toDateTime(), moment);
    // A bound string used in WHERE must match the stored text exactly, giving a count of one.
    EXPECT_EQ(
        native->Query(QStringLiteral("SELECT COUNT(*) FROM VALORES WHERE TEXTO = ?"), {QStringLiteral("O'Brien, ação")})
            .Value(0)
            .toInt(),
        1);
}

// A transaction that meets a row another one holds waits as long as it was told, then fails as an
// update conflict; an attachment stuck waiting ends at once when another thread aborts it.
TEST_F(FirebirdClientTest, LockWaitsAreBoundedAndAStuckAttachmentCanBeAbortedFromAnotherThread)
{
    {
        const auto setup = Connect();
        setup->StartTransaction(TTransactionOptions());
        setup->Execute(QStringLiteral("INSERT INTO VALORES (ID) VALUES (1)"), {});
        setup->Commit();
    }
    const auto holder = Connect();
    holder->StartTransaction(TTransactionOptions());
    holder->Execute(QStringLiteral("UPDATE VALORES SET PEQUENO = 1 WHERE ID = 1"), {});
    const QString update = QStringLiteral("UPDATE VALORES SET PEQUENO = 2 WHERE ID = 1");

    struct TCase
    {
        const char* Name;
        int LockWaitSeconds;
    };
    // 0 means fail at once, and 1 means wait one second. Both must end in an update conflict.
    for (const TCase& wait : {TCase{"no wait", 0}, TCase{"one second", 1}}) {
        SCOPED_TRACE(wait.Name);
        const auto writer = Connect();
        TTransactionOptions options;
        options.LockWaitSeconds = wait.LockWaitSeconds;
        writer->StartTransaction(options);
        QElapsedTimer elapsed;
        elapsed.start();
        try {
            writer->Execute(update, {});
            ADD_FAILURE() << "wrote a row another transaction holds";
        } catch (const EDatabaseError& error) {
            EXPECT_TRUE(error.IsUpdateConflict()) << error.Message().toStdString();
        }
        // The 30-second bound is loose enough for a slow machine, yet far above the one-second
        // wait.
        EXPECT_LT(elapsed.elapsed(), 30000) << "waited as if without limit";
        // Only the writer is rolled back; the holder keeps its lock for the next case and for the
        // abort below.
        writer->Rollback();
    }

    const auto stuck = Connect();
    stuck->StartTransaction(TTransactionOptions()); // waits without limit
    std::thread aborter([&] {
        // The pause gives the main thread time to be blocked inside Execute when Cancel arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stuck->Cancel(TCancelKind::Abort);
    });
    EXPECT_THROW(stuck->Execute(update, {}), EDatabaseError);
    // The thread is joined before Aborted() is read, so the Cancel call has returned.
    aborter.join();
    EXPECT_TRUE(stuck->Aborted());
    // Once aborted, the attachment fails every later statement, not just the one that was waiting.
    EXPECT_THROW(stuck->Query(QStringLiteral("SELECT 1 FROM RDB$DATABASE"), {}), EDatabaseError);
    stuck->Detach();
    holder->Rollback();
}
