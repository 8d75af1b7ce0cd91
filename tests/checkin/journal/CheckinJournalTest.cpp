/*
 * Tests the journal of scans a desk writes to CHECKIN_LEITURA. Each scan that reaches the database
 * leaves one row with its facts, and an admission and its row are written together. Refusals and
 * misses keep their verdict when their row fails, and the scanner writes such rows later.
 * TCheckinJournal::LastAdmissionOf finds a desk's latest admission far below newer rows. The
 * fixture gives each test a fresh database, fixes the clock at T0 and reads rows back through a
 * connection of its own; Scan calls CheckinAnswer directly, while the last test drives a
 * TCheckinScanner through the event loop.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/Kivo.Checkin.Reader.CTR.h"
#include "checkin/door/Kivo.Checkin.Answer.h"
#include "checkin/door/Kivo.Checkin.Scanner.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "config/Kivo.Checkin.Config.h"
#include "database/Kivo.Server.Database.h"
#include "infra/Kivo.Infra.Clock.h"
#include "logging/Kivo.Logging.h"

#include "database/Kivo.Server.Database.Upgrade.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// Case times are milliseconds from T0, added with addMSecs.
constexpr qint64 kSecond = 1000;
constexpr qint64 kHour = 3600 * kSecond;

// Every case time, and every DtHr a row must carry, is measured from this fixed start.
QDateTime T0()
{
    return QDateTime(QDate(2026, 12, 12), QTime(19, 0, 0));
}

} // namespace

// This desk ("Portaria 1", Checkin.Intervalo=2) over a fresh database, its journal read back through
// a connection of the test's own.
class CheckinJournalTest : public ::testing::Test
{
protected:
    // The properties are written, and the configuration released, before the reader is made, so
    // the reader is built after this desk's files exist.
    void SetUp() override
    {
        SetupLogging();
        SetConnectOnConfigure(false);
        FDatabase = CreateBaseDatabase(FFolder.Path());
        FFolder.WriteLines(QStringLiteral("KivoServer.properties"), {QStringLiteral("Server.Database=") + FDatabase});
        FFolder.WriteLines(QStringLiteral("KivoCheckin.properties"),
                           {QStringLiteral("Checkin.Intervalo=2"), QStringLiteral("Checkin.Desk=Portaria 1")});
        TCheckinConfig::Release();
        FReader = std::make_unique<TCheckinReaderCTR>();
        FDb = std::make_unique<TTestConnection>(FDatabase);
        // As a desk's first connection would: the journal exists before the test looks at it.
        TServerSchemaUpgrade(FDb->Adapter()).Run();
        // The clock is fixed last; each case moves it with SetFixed.
        TClock::SetFixed(T0());
    }
    // The connection and reader go before the clock is reset and logging is shut.
    void TearDown() override
    {
        FDb.reset();
        FReader.reset();
        TClock::Reset();
        ShutdownLogging();
    }

    // Runs the decision synchronously on the test's reader, with no scanner and no event loop.
    TCheckinOutcome Scan(const QString& pBarCode) { return CheckinAnswer(*FReader, pBarCode); }

    // Lists every CKL_ID in key order and loads each through TCheckinJournal::Row, so rows are
    // seen as the journal's own code reads them; value() fails if a listed id yields no row.
    std::vector<TJournalRow> Journal()
    {
        std::vector<TJournalRow> rows;
        TSqlResultSet ids = FDb->Adapter()
                                .Statement()
                                .Build(QStringLiteral("SELECT CKL_ID FROM CHECKIN_LEITURA ORDER BY CKL_ID"))
                                .AsIterator();
        // On an empty result more starts false and no row is read; otherwise Next moves on until
        // it runs out.
        for (bool more = !ids.IsEmpty(); more; more = ids.Next()) {
            rows.push_back(TCheckinJournal::Row(FDb->Adapter(), ids.Value(0).toLongLong()).value());
        }
        return rows;
    }

    struct TSaleState
    {
        QVariant Checkin;
        QVariant CheckinDtHr;
        QVariant QtdeLida;
        QVariant Online;
    };
    // Reads the four columns as raw QVariant, so a null stays apart from zero.
    TSaleState State(int pId)
    {
        const TSqlResultSet row =
            FDb->Adapter()
                .Statement()
                .Build(QStringLiteral("SELECT VEN_CHECKIN, VEN_CHECKIN_DTHR, VEN_QTDE_LIDA, VEN_ONLINE FROM VENDA "
                                      "WHERE VEN_ID = ?"),
                       {pId})
                .AsIterator();
        return {row.Value(0), row.Value(1), row.Value(2), row.Value(3)};
    }

    // Logging is shut down around the read so the text taken includes what was logged so far; it
    // is then set up again for the rest of the test.
    QString LogText()
    {
        ShutdownLogging();
        const QString text = FFolder.ReadText(QStringLiteral("Logs/Logs.txt"));
        SetupLogging();
        return text;
    }

    TTestFolder FFolder;
    QString FDatabase;
    std::unique_ptr<TCheckinReaderCTR> FReader;
    std::unique_ptr<TTestConnection> FDb;
};

namespace {

// When Result is empty no row must appear, and the fields after it go unchecked.
struct TJournalCase
{
    const char* Name;
    qint64 At; // from T0
    QString Barcode;
    TCheckinVerdict Verdict;
    // The row the scan must leave; no row when Result is empty.
    std::optional<TJournalResult> Result;
    qint64 VenId = 0;
    int Entrada = 0;
    QString Motivo = QString();
    std::optional<qint64> Anterior = std::nullopt; // the sale's previous check-in time, from T0
    QString CheckinDesk = QString();               // what the verdict says about the admission
};

} // namespace

TEST_F(CheckinJournalTest, EveryScanThatReachesTheDatabaseLeavesOneRowWithItsFacts)
{
    InsertSale(*FDb, 1, QStringLiteral("7890001"), 1);
    InsertSale(*FDb, 2, QStringLiteral("7890002"), 4);                                // three entries
    InsertSale(*FDb, 3, QStringLiteral("7890003"), 1, 1, T0().addSecs(-5 * 3600), 1); // in before the journal
    InsertSale(*FDb, 4, QStringLiteral("7890004"), 1);
    // Another desk admits sale 4 through the same rule and its own journal.
    const TCheckinJournal otherDesk(QStringLiteral("Portaria 2"), QStringLiteral("bia"));
    // The other desk's decision runs straight on the adapter, writing the only row before the
    // cases, so the count of rows starts at one.
    ASSERT_TRUE(TCheckinDecision(2, &otherDesk).Run(FDb->Adapter(), QStringLiteral("7890004")));
    const qint64 otherRows = qint64(Journal().size());
    ASSERT_EQ(otherRows, 1);

    const QString done = CheckinAlreadyDoneReason();
    using V = TCheckinVerdict;
    using R = TJournalResult;
    // With Checkin.Intervalo=2, sale 2's first entry at 30 s makes a retry at 1 h too soon. A
    // retry at 2 h 30 s, two hours after that first entry, is accepted as entry 2, and its row
    // records 30 s as the previous time.
    const std::vector<TJournalCase> cases = {
        {"first entry of a single-entry ticket", 0, "7890001", V::Accepted, R::Accepted, 1, 1, {}, {}, "Portaria 1"},
        {"the same ticket again", 10 * kSecond, "7890001", V::Refused, R::Refused, 1, 0, done, {}, "Portaria 1"},
        {"a barcode no sale has", 20 * kSecond, "0000", V::NotFound, R::NotFound},
        {"the empty field never reaches the database", 21 * kSecond, "", V::Refused, {}},
        {"first of three entries", 30 * kSecond, "7890002", V::Accepted, R::Accepted, 2, 1, {}, {}, "Portaria 1"},
        {"too soon for the second",
         kHour,
         "7890002",
         V::Refused,
         R::Refused,
         2,
         0,
         CheckinIntervalReason(2),
         {},
         "Portaria 1"},
        {"second entry remembers the first one's time",
         2 * kHour + 30 * kSecond,
         "7890002",
         V::Accepted,
         R::Accepted,
         2,
         2,
         {},
         30 * kSecond,
         "Portaria 1"},
        {"a ticket that entered before the journal", 2 * kHour + 40 * kSecond, "7890003", V::Refused, R::Refused, 3, 0,
         done},
        {"a ticket another desk admitted",
         2 * kHour + 50 * kSecond,
         "7890004",
         V::Refused,
         R::Refused,
         4,
         0,
         done,
         {},
         "Portaria 2"},
    };
    // Holds the other desk's row; each case with a Result adds one more.
    size_t expectedRows = size_t(otherRows);
    for (const TJournalCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TClock::SetFixed(T0().addMSecs(c.At));
        const TCheckinOutcome outcome = Scan(c.Barcode);
        EXPECT_EQ(outcome.Verdict, c.Verdict) << outcome.Message.toStdString();
        EXPECT_EQ(outcome.Desk, QStringLiteral("Portaria 1"));
        EXPECT_EQ(outcome.CheckinDesk, c.CheckinDesk);

        const std::vector<TJournalRow> rows = Journal();
        // The empty barcode gives its verdict without a row, so the count must stay where it was.
        if (!c.Result) {
            EXPECT_EQ(rows.size(), expectedRows);
            continue;
        }
        ASSERT_EQ(rows.size(), ++expectedRows);
        const TJournalRow& row = rows.back();
        EXPECT_EQ(row.Result, *c.Result);
        EXPECT_EQ(row.DtHr, T0().addMSecs(c.At));
        EXPECT_EQ(row.Ean, c.Barcode);
        EXPECT_EQ(row.VenId, c.VenId);
        EXPECT_EQ(row.Entrada, c.Entrada);
        EXPECT_EQ(row.Motivo, c.Motivo);
        EXPECT_EQ(row.DtHrAnterior.isNull(), !c.Anterior.has_value());
        if (c.Anterior) {
            EXPECT_EQ(row.DtHrAnterior.toDateTime(), T0().addMSecs(*c.Anterior));
        }
        EXPECT_EQ(row.Caixa, QStringLiteral("Portaria 1"));
        // The user is the operating-system user cut to 60 characters.
        EXPECT_EQ(row.Usuario, OperatingSystemUser().left(60));
        EXPECT_EQ(row.UndoneId, 0);
        // Only an admission carries the token a desk looks for after a lost commit reply.
        EXPECT_EQ(row.Token.isEmpty(), !row.IsAdmission());
        if (row.IsAdmission()) {
            EXPECT_TRUE(TCheckinJournal::HasToken(FDb->Adapter(), row.Token));
        }
    }
    // A freshly made token matches no row, so HasToken answers false for a token no admission
    // carries.
    EXPECT_FALSE(TCheckinJournal::HasToken(FDb->Adapter(), TCheckinJournal::NewToken()));
}

namespace {

// Break holds statements that make the journal's insert fail, and Mend holds those that undo them.
struct TBrokenJournal
{
    const char* Name;
    QStringList Break;
    QStringList Mend;
};

} // namespace

// The entry and its row are one transaction: whatever stops the row stops the entry.
TEST_F(CheckinJournalTest, AnAdmissionWhoseRowCannotBeWrittenLeavesTheSaleUntouched)
{
    // A row keyed one above the sequence's current value takes the key the desk's next insert will
    // be given, so that insert collides.
    const std::vector<TBrokenJournal> cases = {
        {"a trigger refuses the row",
         {QStringLiteral("CREATE EXCEPTION E_SEM_REGISTRO 'registro fechado'"),
          QStringLiteral("CREATE TRIGGER TRG_SEM_REGISTRO FOR CHECKIN_LEITURA BEFORE INSERT AS BEGIN "
                         "EXCEPTION E_SEM_REGISTRO; END")},
         {QStringLiteral("DROP TRIGGER TRG_SEM_REGISTRO"), QStringLiteral("DROP EXCEPTION E_SEM_REGISTRO")}},
        {"the journal's next key is taken",
         {QStringLiteral("INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_RESULTADO, CKL_CAIXA) VALUES "
                         "(GEN_ID(SEQ_CKL_ID, 0) + 1, CURRENT_TIMESTAMP, '0', 3, 'Outra')")},
         {QStringLiteral("DELETE FROM CHECKIN_LEITURA WHERE CKL_CAIXA = 'Outra'")}},
    };
    int id = 0;
    for (const TBrokenJournal& c : cases) {
        SCOPED_TRACE(c.Name);
        // Barcodes are 551, 552 and so on; each sale has 4 as its last argument, as the
        // three-entry sales elsewhere do.
        const QString barcode = QStringLiteral("55%1").arg(++id);
        InsertSale(*FDb, id, barcode, 4);
        // Each command runs in its own transaction, so a created exception is committed before the
        // trigger that raises it.
        for (const QString& command : c.Break) {
            FDb->Adapter().ExecuteInTransaction({command});
        }

        const TCheckinOutcome failed = Scan(barcode);
        EXPECT_EQ(failed.Verdict, TCheckinVerdict::Error) << failed.Message.toStdString();
        // The sale is untouched: VEN_CHECKIN stays 0, with no time and no count, and VEN_ONLINE is
        // still 1.
        const TSaleState state = State(id);
        EXPECT_EQ(state.Checkin.toInt(), 0);
        EXPECT_TRUE(state.CheckinDtHr.isNull());
        EXPECT_TRUE(state.QtdeLida.isNull());
        EXPECT_EQ(state.Online.toInt(), 1);

        for (const QString& command : c.Mend) {
            FDb->Adapter().ExecuteInTransaction({command});
        }
        // Scanned again once the journal works: entry 1, recorded once.
        const TCheckinOutcome admitted = Scan(barcode);
        EXPECT_EQ(admitted.Verdict, TCheckinVerdict::Accepted) << admitted.Message.toStdString();
        EXPECT_EQ(admitted.Entry, 1);
        EXPECT_EQ(State(id).QtdeLida.toInt(), 1);
        // Only one row: the failed attempt left none behind.
        const std::vector<TJournalRow> rows = TCheckinJournal::RowsOfSales(FDb->Adapter(), {id});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows.front().Result, TJournalResult::Accepted);
    }
}

TEST_F(CheckinJournalTest, ARefusalOrMissWhoseRowCannotBeWrittenStillGivesItsVerdictAndIsLogged)
{
    // The sale entered an hour before T0, so its scan is a refusal; the trigger then makes every
    // journal insert fail.
    InsertSale(*FDb, 1, QStringLiteral("7890001"), 1, 1, T0().addSecs(-3600), 1);
    FDb->Adapter().ExecuteInTransaction({QStringLiteral("CREATE EXCEPTION E_SEM_REGISTRO 'registro fechado'")});
    FDb->Adapter().ExecuteInTransaction(
        {QStringLiteral("CREATE TRIGGER TRG_SEM_REGISTRO FOR CHECKIN_LEITURA BEFORE INSERT AS BEGIN "
                        "EXCEPTION E_SEM_REGISTRO; END")});

    const TCheckinOutcome refused = Scan(QStringLiteral("7890001"));
    EXPECT_EQ(refused.Verdict, TCheckinVerdict::Refused);
    EXPECT_EQ(refused.Message, QStringLiteral("7890001\r\n") + CheckinAlreadyDoneReason());
    const TCheckinOutcome missing = Scan(QStringLiteral("0000"));
    EXPECT_EQ(missing.Verdict, TCheckinVerdict::NotFound);

    // Both verdicts were given with no row written; the failures show only in the log, under the
    // writing methods and the exception's name.
    EXPECT_TRUE(Journal().empty());
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("TCheckinJournal.WriteRefusal: "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("TCheckinJournal.WriteNotFound: "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("E_SEM_REGISTRO"))) << log.toStdString();
}

// The desk's last admission is looked for among the newest rows first, then further down: found however many
// rows of other desks came after it, and among rows written with keys of their own above the sequence.
TEST_F(CheckinJournalTest, TheLastAdmissionOfADeskIsFoundFarBelowTheNewestRows)
{
    // Inserts pRows rows keyed by pFirstKey. Row J=0 is Portaria 1's and every other row is
    // Portaria 2's; the result is 1 for even J and 2 for odd J.
    const auto fill = [this](const QString& pFirstKey, int pRows) {
        FDb->Adapter().ExecuteInTransaction(
            {QStringLiteral(
                 "EXECUTE BLOCK AS DECLARE J INTEGER = 0; BEGIN WHILE (J < %1) DO BEGIN "
                 "INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, "
                 "CKL_CAIXA) VALUES (%2, TIMESTAMP '2026-12-12 19:00:00', '1', 1, IIF(MOD(:J, 2) = 0, 1, 2), "
                 "IIF(:J = 0, 'Portaria 1', 'Portaria 2')); J = J + 1; END END")
                 .arg(pRows)
                 .arg(pFirstKey)});
    };
    // On an empty journal no desk has an admission.
    EXPECT_FALSE(TCheckinJournal::LastAdmissionOf(FDb->Adapter(), QStringLiteral("Portaria 1")));

    // By the sequence: the desk's admission, then 30000 rows of another desk.
    fill(QStringLiteral("NEXT VALUE FOR SEQ_CKL_ID"), 30001);
    std::optional<TJournalRow> last = TCheckinJournal::LastAdmissionOf(FDb->Adapter(), QStringLiteral("Portaria 1"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Id, 1);
    EXPECT_EQ(TCheckinJournal::LastAdmissionOf(FDb->Adapter(), QStringLiteral("Portaria 2"))->Id, 30001);
    EXPECT_FALSE(TCheckinJournal::LastAdmissionOf(FDb->Adapter(), QStringLiteral("Portaria 3")));

    // Keys of their own, past the sequence's value.
    fill(QStringLiteral("100000 + :J"), 3);
    last = TCheckinJournal::LastAdmissionOf(FDb->Adapter(), QStringLiteral("Portaria 1"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Id, 100000);
}

// The desk shows a refusal or a miss before its row is written; a row whose write fails waits and is written
// by a later contact, once, with the facts of its own scan.
TEST_F(CheckinJournalTest, ARefusalsRowWrittenAfterItsVerdictSurvivesAFailedFirstAttempt)
{
    // Sale 1 entered an hour before T0, so it is refused, while sales 2 and 3 can be admitted.
    InsertSale(*FDb, 1, QStringLiteral("7890001"), 1, 1, T0().addSecs(-3600), 1);
    InsertSale(*FDb, 2, QStringLiteral("7890002"), 4);
    InsertSale(*FDb, 3, QStringLiteral("7890003"), 4);
    // The journal refuses every row but admissions while REGISTRO_FECHADO has a row. A held connection keeps its
    // desk procedures compiled with the table's triggers of the moment, so the journal opens again by data.
    FDb->Adapter().ExecuteInTransaction({QStringLiteral("CREATE EXCEPTION E_SEM_REGISTRO 'registro fechado'"),
                                         QStringLiteral("CREATE TABLE REGISTRO_FECHADO (X INTEGER)")});
    // The trigger lets through only rows whose result is 1, the admissions, and only while
    // REGISTRO_FECHADO has a row.
    FDb->Adapter().ExecuteInTransaction(
        {QStringLiteral("INSERT INTO REGISTRO_FECHADO VALUES (1)"),
         QStringLiteral("CREATE TRIGGER TRG_SEM_REGISTRO FOR CHECKIN_LEITURA BEFORE INSERT AS BEGIN "
                        "IF (NEW.CKL_RESULTADO <> 1 AND EXISTS (SELECT 1 FROM REGISTRO_FECHADO)) THEN EXCEPTION "
                        "E_SEM_REGISTRO; END"),
         QStringLiteral("GRANT SELECT ON REGISTRO_FECHADO TO TRIGGER TRG_SEM_REGISTRO")});

    auto scanner = std::make_unique<TCheckinScanner>(TCheckinScanSettings::FromConfiguration());
    // Submits one barcode and processes events for up to 30 s until Answered arrives; the local
    // context object ends the connection when the lambda returns.
    const auto scan = [&scanner](const QString& pBarCode) {
        std::optional<TCheckinOutcome> answer;
        QObject context;
        QObject::connect(scanner.get(), &TCheckinScanner::Answered, &context,
                         [&answer](const TCheckinOutcome& pOutcome) { answer = pOutcome; });
        scanner->Submit(pBarCode);
        const QDeadlineTimer guard(30000);
        while (!answer && !guard.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        // A scan that never answers gives a default outcome, and the checks on its verdict fail.
        return answer.value_or(TCheckinOutcome());
    };

    const TCheckinOutcome refused = scan(QStringLiteral("7890001"));
    EXPECT_EQ(refused.Verdict, TCheckinVerdict::Refused);
    EXPECT_EQ(refused.Message, QStringLiteral("7890001\r\n") + CheckinAlreadyDoneReason());
    // The write after the verdict fails, and so does the try before the next scan; the admission goes through.
    EXPECT_EQ(scan(QStringLiteral("7890002")).Verdict, TCheckinVerdict::Accepted);
    std::vector<TJournalRow> rows = Journal();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Ean, QStringLiteral("7890002"));
    // The refusal's row is the one still waiting.
    EXPECT_EQ(scanner->JournalRowsWaiting(), 1u);
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("TCheckinJournalBacklog.Write: "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("E_SEM_REGISTRO"))) << log.toStdString();

    // Deleting the data reopens the journal without touching the trigger the held connection
    // compiled.
    FDb->Adapter().ExecuteInTransaction({QStringLiteral("DELETE FROM REGISTRO_FECHADO")});
    // The clock moves on, so the waiting refusal's row must still carry T0, the time of its own
    // scan.
    TClock::SetFixed(T0().addSecs(60));
    EXPECT_EQ(scan(QStringLiteral("7890003")).Verdict, TCheckinVerdict::Accepted);
    EXPECT_EQ(scan(QStringLiteral("0000")).Verdict, TCheckinVerdict::NotFound);
    // Closing the desk hands what still waits to its session, which writes it without holding the close up.
    scanner.reset();
    const QDeadlineTimer guard(30000);
    // Polls until the closed desk's session has written the rows still waiting, or 30 s pass.
    while (Journal().size() < 4u && !guard.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }

    // Row 0 is the admission of 7890002. The waiting refusal comes next, ahead of 7890003's
    // admission, and the miss at T0 plus 60 s comes last.
    rows = Journal();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].Ean, QStringLiteral("7890001"));
    EXPECT_EQ(rows[1].Result, TJournalResult::Refused);
    EXPECT_EQ(rows[1].VenId, 1);
    EXPECT_EQ(rows[1].Motivo, CheckinAlreadyDoneReason());
    EXPECT_EQ(rows[1].DtHr, T0());
    EXPECT_EQ(rows[1].Caixa, QStringLiteral("Portaria 1"));
    EXPECT_EQ(rows[2].Ean, QStringLiteral("7890003"));
    EXPECT_EQ(rows[3].Result, TJournalResult::NotFound);
    EXPECT_EQ(rows[3].DtHr, T0().addSecs(60));
}
