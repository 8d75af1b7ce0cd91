/*
 * Exercises the board controller, which reads the check-in figures on a thread of its own and
 * reports through its signals and status line. Each test starts from a fresh upgraded database
 * with sample rows and the clock fixed, so the times in the status lines are exact; TearDown
 * unfixes the clock. The timings switch off the timer so tests refresh by hand, and they set how
 * often the sales are re-read and how long a request may take. A request hook lets tests stall or
 * watch the statements a request sends. This reaches the deadlines, given-up requests and the
 * closing of the board while a request is still running.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Journal.h"

#include "checkin/board/Kivo.Checkin.Board.CTR.h"
#include "checkin/door/Kivo.Checkin.DeskContact.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <future>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// Far beyond anything the board should take; a wait that reaches it has failed.
constexpr int kGuardMs = 60000;

// Runs for hours unless it is cancelled: four system tables joined with each other.
void EndlessQuery(TSqlConnectionAdapter& pAdapter)
{
    // Used through the request hook to keep a request's connection busy, so the board's deadline
    // or its closing has to give the request up.
    pAdapter.Statement()
        .Build("SELECT COUNT(*) FROM RDB$RELATION_FIELDS A, RDB$RELATION_FIELDS B, RDB$RELATION_FIELDS C, "
               "RDB$RELATION_FIELDS D")
        .AsIterator();
}

class BoardControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FDatabase = CreateUpgradedDatabase(FFolder.path());
        FConnection = std::make_unique<TTestConnection>(FDatabase);
        InsertBoardSample(*FConnection);
        // A board refreshed at this fixed time reports 19:32:10, which the status lines below
        // compare against.
        TClock::SetFixed(BoardSampleNow());
    }
    void TearDown() override { TClock::Reset(); }

    TDatabaseTarget Settings() const { return {FDatabase, "SYSDBA", "masterkey", {}}; }

    // pSalesMs sets how often the sales are re-read. 3600000 keeps the first read for the whole
    // test, and 0 reads them on every refresh. The same pDeadlineMs bounds both a refresh and an
    // export.
    static TCheckinBoardCTR::TTimings Timings(int pSalesMs = 60000, int pDeadlineMs = 15000)
    {
        TCheckinBoardCTR::TTimings timings;
        timings.RefreshMs = 3600000; // the tests refresh by hand
        timings.SalesMs = pSalesMs;
        timings.DeadlineMs = pDeadlineMs;
        // A refresh that reads the sales connects first on a fresh board: it has room whatever the test's deadline.
        timings.SalesDeadlineMs = kGuardMs;
        timings.ExportDeadlineMs = pDeadlineMs;
        return timings;
    }

    // False means the board refused because a refresh was already running. Otherwise it waits
    // until the board is idle, and qWaitFor handles events meanwhile so the worker's results reach
    // this thread.
    static bool Refresh(TCheckinBoardCTR& pBoard)
    {
        if (!pBoard.RefreshNow()) {
            return false;
        }
        return QTest::qWaitFor([&] { return !pBoard.Busy(); }, kGuardMs);
    }

    QTemporaryDir FFolder;
    QString FDatabase;
    std::unique_ptr<TTestConnection> FConnection;
};

TEST_F(BoardControllerTest, ReadsTheFiguresOnItsOwnThreadAndSaysWhen)
{
    TCheckinBoardCTR board(Settings(), Timings());
    QSignalSpy updated(&board, &TCheckinBoardCTR::Updated);
    // A new board has no figures yet and says it is reading them.
    EXPECT_EQ(board.StatusLine(), "Lendo os números do painel...");
    EXPECT_FALSE(board.HasFigures());

    board.Start();
    // Start issues the first refresh and returns while it is still running.
    EXPECT_TRUE(board.Busy()) << "the window's thread does not wait for the answer";
    EXPECT_FALSE(board.RefreshNow()) << "one refresh at a time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.HasFigures(); }, kGuardMs)) << board.StatusLine().toStdString();

    // One refresh, one Updated.
    EXPECT_EQ(updated.count(), 1);
    EXPECT_FALSE(board.Failing());
    EXPECT_EQ(board.StatusLine(), "Atualizado às 19:32:10.");
    EXPECT_EQ(board.Figures().Sales.Sold, 8);
    EXPECT_EQ(board.Figures().Sales.Admitted, 4);
    EXPECT_EQ(board.Figures().Journal.Desks.size(), 3u);
    EXPECT_EQ(board.Figures().Journal.AdmissionsLastHour, 2);
}

TEST_F(BoardControllerTest, TheSalesAreReadLessOftenThanTheJournal)
{
    TCheckinBoardCTR board(Settings(), Timings(3600000));
    ASSERT_TRUE(Refresh(board));
    ASSERT_TRUE(board.HasFigures());

    // A new sale and its admission a few seconds later.
    InsertSale(*FConnection, 11, "7891000000110", 1, 1, BoardSampleNow(), 1);
    // Five seconds on: the journal refresh reports 19:32:15 while the sales still carry 19:32:10.
    TClock::Advance(5000);
    InsertScan(*FConnection, 30, TClock::Now(), "Portaria 1", 1, 11);
    ASSERT_TRUE(Refresh(board));

    // Portaria 1 has its new admission; Portaria 2's admission of 18:32:10 is now over an hour old.
    ASSERT_EQ(board.Figures().Journal.Desks.size(), 3u);
    EXPECT_EQ(board.Figures().Journal.Desks[0].AdmissionsLastHour, 2);
    EXPECT_EQ(board.Figures().Journal.Desks[0].LastScan, TClock::Now());
    // Portaria 2's admission at 18:32:10 is one hour and five seconds old at 19:32:15, so it has
    // left the last hour.
    EXPECT_EQ(board.Figures().Journal.Desks[1].AdmissionsLastHour, 0);
    EXPECT_EQ(board.Figures().Sales.Sold, 8) << "the sales wait for their own turn";
    // Because the sales lag the journal here, the status adds when they were read and how often.
    EXPECT_EQ(board.StatusLine(), "Atualizado às 19:32:15. Vendas por ingresso lidas às 19:32:10 (a cada 3600 s).");

    EXPECT_EQ(TBoardText::Total(board.Figures().Headline()), "Entraram 4 de 8 ingressos vendidos (50,0%), 7 entradas")
        << "the new admission counts at once; without an entry number it is nobody's first entry";

    // With SalesMs at 0 a new board reads the sales on its first refresh and sees sale 11: 9 sold,
    // and no note about the sales in the status.
    TCheckinBoardCTR eager(Settings(), Timings(0));
    ASSERT_TRUE(Refresh(eager));
    EXPECT_EQ(eager.Figures().Sales.Sold, 9);
    EXPECT_EQ(eager.StatusLine(), "Atualizado às 19:32:15.");
}

// The headline moves with the desks' rows, not with the once-a-minute pass over the sales.
// Every refresh reads the desks' reports, the one with the sales and those without them.
TEST_F(BoardControllerTest, ReadsEachDesksLastReportWithEveryRefresh)
{
    TCheckinBoardCTR board(Settings(), Timings(3600000));
    ASSERT_TRUE(Refresh(board));
    EXPECT_TRUE(board.Figures().DeskStates.empty()) << "no desk has reported yet";

    // Going by the expectations below, the report with true and 12 reads as Offline with a queue
    // of 12, and the one with false and 0 reads as Online.
    TCheckinDeskContact::Report(FConnection->Adapter(), "Portaria 2", true, 12);
    TCheckinDeskContact::Report(FConnection->Adapter(), "Portaria 1", false, 0);
    // A desk that went quiet three minutes ago, by the server's clock.
    TCheckinDeskContact::Report(FConnection->Adapter(), "Portaria 3", false, 0);
    // The contact time moves by the database's clock, not TClock; a three-minute silence is
    // expected to read as "Sem contato".
    FConnection->Exec("UPDATE CHECKIN_MESA SET MES_CONTATO = DATEADD(-3 MINUTE TO CURRENT_TIMESTAMP) WHERE MES_NOME = "
                      "'Portaria 3'");
    ASSERT_TRUE(Refresh(board));

    const std::vector<TBoardDeskState>& desks = board.Figures().DeskStates;
    ASSERT_EQ(desks.size(), 3u);
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"Portaria 1", "Online"}, {"Portaria 2", "Offline"}, {"Portaria 3", "Sem contato"}};
    // The desks come back ordered by name.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(desks[i].Nome.toStdString(), expected[i].first);
        EXPECT_EQ(TBoardDeskText::State(desks[i]).toStdString(), expected[i].second) << expected[i].first;
    }
    EXPECT_EQ(desks[1].Fila, 12);
}

TEST_F(BoardControllerTest, TheHeadlineCountsTheRowsWrittenSinceTheSalesWereRead)
{
    // Sales are read once an hour, so every journal row written below must reach the headline
    // through the journal alone.
    TCheckinBoardCTR board(Settings(), Timings(3600000));
    ASSERT_TRUE(Refresh(board));
    const TBoardSales before = board.Figures().Headline();

    // Writes one journal row at the current time for Portaria 1; pUndoes fills CKL_CKL_ID, the row
    // being undone, and is null when empty.
    const auto journalEntry = [&](qint64 pId, int pResultado, int pVenId, int pEntrada, const QVariant& pUndoes) {
        FConnection->Exec("INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, "
                          "CKL_ENTRADA, CKL_CKL_ID, CKL_CAIXA) VALUES (?, ?, 'x', ?, ?, ?, ?, 'Portaria 1')",
                          {pId, TClock::Now(), pVenId, pResultado, pEntrada, pUndoes});
    };
    struct TStep
    {
        const char* What;
        std::function<void()> Write;
        qint64 Admitted;
        qint64 Entries;
    };
    // Running totals above `before`: the first entry adds an admission and an entry, and the later
    // entry of a pass adds only an entry. The manual admission adds both, undoing row 40 takes one
    // of each back, and the refusal changes nothing, ending at 1 and 2.
    const std::vector<TStep> steps = {
        {"a first entry", [&] { journalEntry(40, 1, 4, 1, {}); }, 1, 1},
        {"a multi-entry pass's third entry", [&] { journalEntry(41, 1, 5, 4, {}); }, 1, 2},
        {"a manual admission", [&] { journalEntry(42, 4, 3, 1, {}); }, 2, 3},
        {"the first entry undone", [&] { journalEntry(43, 5, 4, 1, 40); }, 1, 2},
        {"a refusal", [&] { journalEntry(44, 2, 1, 0, {}); }, 1, 2},
    };
    for (const TStep& step : steps) {
        step.Write();
        TClock::Advance(1000);
        ASSERT_TRUE(Refresh(board));
        EXPECT_EQ(board.Figures().Headline().Admitted, before.Admitted + step.Admitted) << step.What;
        EXPECT_EQ(board.Figures().Headline().Entries, before.Entries + step.Entries) << step.What;
    }

    // The next pass over the sales holds them all: nothing is counted twice.
    FConnection->Exec("UPDATE VENDA SET VEN_QTDE_LIDA = 4 WHERE VEN_ID = 5");
    FConnection->Exec("UPDATE VENDA SET VEN_CHECKIN = 1, VEN_QTDE_LIDA = 1 WHERE VEN_ID = 3");
    // A board that reads the sales on each refresh must land on the same totals with nothing left
    // since the sales, so the rows are not counted on top of them.
    TCheckinBoardCTR fresh(Settings(), Timings(0));
    ASSERT_TRUE(Refresh(fresh));
    ASSERT_TRUE(Refresh(fresh));
    EXPECT_EQ(fresh.Figures().Headline().Admitted, before.Admitted + 1);
    EXPECT_EQ(fresh.Figures().Headline().Entries, before.Entries + 2);
    EXPECT_EQ(fresh.Figures().Journal.EntriesSinceSales, 0);
}

TEST_F(BoardControllerTest, AFailedRefreshSaysSoAndKeepsTheLastFigures)
{
    TCheckinBoardCTR board(Settings(), Timings(0));
    ASSERT_TRUE(Refresh(board));

    // Renaming a column the journal query reads makes the next refresh fail.
    RenameColumn(*FConnection, "CHECKIN_LEITURA", "CKL_MOTIVO", "CKL_RAZAO");
    TClock::Advance(5000);
    ASSERT_TRUE(Refresh(board));
    EXPECT_TRUE(board.Failing());
    EXPECT_TRUE(board.StatusLine().startsWith("Falha ao atualizar o painel às 19:32:15: "))
        << board.StatusLine().toStdString();
    // Firebird's own text goes to the log; the line says it in Portuguese.
    EXPECT_TRUE(board.StatusLine().contains("O banco de dados informou uma falha inesperada"))
        << board.StatusLine().toStdString();
    EXPECT_FALSE(board.StatusLine().contains("CKL_MOTIVO")) << board.StatusLine().toStdString();
    // The status closes with the time of the last good figures, and those figures stay as they
    // were.
    EXPECT_TRUE(board.StatusLine().endsWith(". Os números mostrados são das 19:32:10."))
        << board.StatusLine().toStdString();
    EXPECT_EQ(board.Figures().Sales.Sold, 8);
    EXPECT_EQ(board.Figures().Journal.Desks.size(), 3u);

    // Mended, the next refresh opens a new connection and carries on.
    RenameColumn(*FConnection, "CHECKIN_LEITURA", "CKL_RAZAO", "CKL_MOTIVO");
    ASSERT_TRUE(Refresh(board));
    EXPECT_FALSE(board.Failing());
    EXPECT_EQ(board.StatusLine(), "Atualizado às 19:32:15.");
}

TEST_F(BoardControllerTest, ABoardWithoutADatabaseSaysWhy)
{
    struct TCase
    {
        QString Database;
        QString Says;
    };
    // A blank path and a path to a missing file each get their own message.
    const TCase cases[] = {{"", "Nenhum banco de dados foi configurado"},
                           {QDir(FFolder.path()).filePath("nao-existe.fdb"),
                            "O arquivo do banco de dados não foi encontrado; confira o caminho do banco de dados na "
                            "configuração"}};
    for (const TCase& c : cases) {
        TCheckinBoardCTR board({c.Database, "SYSDBA", "masterkey", {}}, Timings());
        ASSERT_TRUE(Refresh(board));
        EXPECT_TRUE(board.Failing());
        EXPECT_FALSE(board.HasFigures());
        EXPECT_TRUE(board.StatusLine().startsWith("Falha ao atualizar o painel às 19:32:10: "))
            << board.StatusLine().toStdString();
        EXPECT_TRUE(board.StatusLine().contains(c.Says)) << board.StatusLine().toStdString();
        // With no figures ever read, the status says nothing about figures shown.
        EXPECT_FALSE(board.StatusLine().contains("Os números mostrados")) << board.StatusLine().toStdString();
    }
}

TEST_F(BoardControllerTest, TheDeadlineStopsARequestThatDoesNotAnswer)
{
    // Sales are read once an hour, and a 2000 ms deadline bounds both refresh and export; the
    // messages give it as 2 s.
    TCheckinBoardCTR board(Settings(), Timings(3600000, 2000));
    ASSERT_TRUE(Refresh(board));
    QSignalSpy exports(&board, &TCheckinBoardCTR::ExportFinished);
    const QString file = QDir(FFolder.path()).filePath("leituras.csv");

    // From here every request stalls in EndlessQuery.
    board.SetRequestHook(EndlessQuery);
    TClock::Advance(5000);
    ASSERT_TRUE(board.RefreshNow());
    // An export asked for meanwhile waits behind the refresh, and does not wait for ever.
    board.Export(BoardSampleNow().addDays(-1), BoardSampleNow(), file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return board.Failing(); }, kGuardMs));
    EXPECT_EQ(board.StatusLine(), "Falha ao atualizar o painel às 19:32:15: o banco de dados não respondeu em 2 s. "
                                  "Os números mostrados são das 19:32:10.");
    EXPECT_EQ(board.Figures().Sales.Sold, 8);
    // The queued export ends once and fails for the same reason, rather than running after the
    // given-up refresh.
    ASSERT_EQ(exports.count(), 1);
    // at(1) is the message; at(0), checked below, is the success flag.
    EXPECT_EQ(exports.at(0).at(1).toString(), "O banco de dados não respondeu em 2 s; a exportação não foi feita.");
    exports.clear();
    // Given up at its deadline: the board is free at once, whatever the statement still does.
    EXPECT_FALSE(board.Busy());

    // Alone, this export stalls itself and its own deadline stops it, writing no file.
    board.Export(BoardSampleNow().addDays(-1), BoardSampleNow(), file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return exports.count() == 1; }, kGuardMs));
    EXPECT_FALSE(exports.at(0).at(0).toBool());
    EXPECT_EQ(exports.at(0).at(1).toString(),
              "A exportação não terminou em 2 s e foi interrompida; nenhum arquivo foi gravado.");
    EXPECT_FALSE(board.Busy());
    EXPECT_FALSE(QFile::exists(file));

    // An empty hook restores normal requests.
    board.SetRequestHook({});
    ASSERT_TRUE(Refresh(board));
    EXPECT_FALSE(board.Failing());
    EXPECT_EQ(board.Figures().Journal.Desks.size(), 3u);
}

// The journal held between refreshes is never handed to the next request once one was given up with it.
TEST_F(BoardControllerTest, ARefreshGivenUpLeavesItsJournalBehind)
{
    TCheckinBoardCTR board(Settings(), Timings(3600000, 2000));
    // The hook runs on the board's thread; shared pointers keep these counters alive for it. The
    // observer counts statements that read the journal from a given time onward.
    auto spanReads = std::make_shared<std::atomic<int>>(0);
    auto hold = std::make_shared<std::atomic<bool>>(false);
    board.SetRequestHook([spanReads, hold](TSqlConnectionAdapter& pAdapter) {
        pAdapter.SetObserver([spanReads](const QString& pSql) {
            if (pSql.contains("CKL_DTHR >= ?")) {
                ++*spanReads;
            }
        });
        // While hold is set the request stalls in the hook until the 2 s deadline gives it up.
        if (*hold) {
            EndlessQuery(pAdapter);
        }
    });
    // The first refresh makes no such read, and the second makes exactly one.
    ASSERT_TRUE(Refresh(board));
    TClock::Advance(5000);
    ASSERT_TRUE(Refresh(board));
    EXPECT_EQ(*spanReads, 1) << "the second refresh reads only the new rows";

    *hold = true;
    TClock::Advance(5000);
    ASSERT_TRUE(Refresh(board));
    ASSERT_TRUE(board.Failing());
    *hold = false;
    // A scan written while the board was failing must appear in the next refresh.
    InsertScan(*FConnection, 30, TClock::Now(), "Portaria 1", 1);
    ASSERT_TRUE(Refresh(board));
    EXPECT_FALSE(board.Failing()) << board.StatusLine().toStdString();
    EXPECT_EQ(*spanReads, 2) << "a window of its own, read whole";
    ASSERT_EQ(board.Figures().Journal.Desks.size(), 3u);
    // Portaria 1's count includes the scan written after the given-up refresh.
    EXPECT_EQ(board.Figures().Journal.Desks[0].AdmissionsLastHour, 2);
}

TEST_F(BoardControllerTest, ClosingTheBoardGivesUpWithoutWaiting)
{
    // On the heap so the test can destroy the board mid-request.
    auto board = std::make_unique<TCheckinBoardCTR>(Settings(), Timings());
    // Shared between the test and the hook on the board's thread; shared ownership keeps it alive
    // after the board is gone.
    struct THeld
    {
        std::promise<void> Release;
        std::shared_future<void> Released{Release.get_future().share()};
        std::atomic<bool> Started{false};
        std::atomic<bool> Ended{false};
        QString Error;
    };
    auto held = std::make_shared<THeld>();
    board->SetRequestHook([held](TSqlConnectionAdapter& pAdapter) {
        held->Started = true;
        // Holds until the test releases it, bounded by the guard so a failing test cannot hang.
        held->Released.wait_for(std::chrono::milliseconds(kGuardMs));
        try {
            EndlessQuery(pAdapter);
        } catch (const std::exception& error) {
            held->Error = ExceptionMessage(error);
            held->Ended = true;
            // Rethrown so the request fails as it would have without the hook.
            throw;
        }
        held->Ended = true;
    });
    QSignalSpy updated(board.get(), &TCheckinBoardCTR::Updated);
    ASSERT_TRUE(board->RefreshNow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->Started.load(); }, kGuardMs));

    // Destroying the board must return while the hook is still held, before the request ends.
    board.reset();
    EXPECT_FALSE(held->Ended) << "the board went while its request was still held";
    held->Release.set_value();
    // What the request then sends finds its attachment given up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->Ended.load(); }, kGuardMs));
    EXPECT_FALSE(held->Error.isEmpty());
    // The given-up request never delivers figures.
    EXPECT_EQ(updated.count(), 0);
}

TEST_F(BoardControllerTest, ExportsAfterTheRefreshInFlight)
{
    TCheckinBoardCTR board(Settings(), Timings());
    QSignalSpy exports(&board, &TCheckinBoardCTR::ExportFinished);
    const QString file = QDir(FFolder.path()).filePath("leituras.csv");

    board.Start();
    ASSERT_TRUE(board.Busy());
    // Asked while Start's refresh is running, so the export must queue behind it.
    board.Export(QDateTime(QDate(2024, 3, 9), QTime(0, 0)), QDateTime(QDate(2024, 3, 10), QTime(0, 0)), file);
    ASSERT_TRUE(QTest::qWaitFor([&] { return exports.count() == 1; }, kGuardMs));
    EXPECT_TRUE(board.HasFigures()) << "the refresh ran first";
    EXPECT_TRUE(exports.at(0).at(0).toBool()) << exports.at(0).at(1).toString().toStdString();
    // The sample holds 12 readings in that day; the message names the file with native separators.
    EXPECT_EQ(exports.at(0).at(1).toString(), "12 leituras exportadas para " + QDir::toNativeSeparators(file) + ".");
    EXPECT_TRUE(QFile::exists(file));
}

TEST_F(BoardControllerTest, AWrongPeriodIsRefusedAtOnce)
{
    TCheckinBoardCTR board(Settings(), Timings());
    QSignalSpy exports(&board, &TCheckinBoardCTR::ExportFinished);
    const QString file = QDir(FFolder.path()).filePath("leituras.csv");
    const QDateTime noon(QDate(2024, 3, 9), QTime(12, 0));
    struct TCase
    {
        QDateTime From;
        QDateTime To;
        QString File;
        QString Says;
    };
    // Start equal to end is refused just as start after end is; a null start and an empty file
    // name get their own messages.
    const TCase cases[] = {{noon, noon, file, "O início do período deve ser anterior ao fim."},
                           {noon.addSecs(60), noon, file, "O início do período deve ser anterior ao fim."},
                           {QDateTime(), noon, file, "Informe o início e o fim do período."},
                           {noon, noon.addDays(1), "", "Informe o arquivo da exportação."}};
    for (const TCase& c : cases) {
        exports.clear();
        board.Export(c.From, c.To, c.File);
        // The refusal arrives before Export returns, without the board becoming busy.
        ASSERT_EQ(exports.count(), 1);
        EXPECT_FALSE(exports.at(0).at(0).toBool());
        EXPECT_EQ(exports.at(0).at(1).toString(), c.Says);
        EXPECT_FALSE(board.Busy());
    }
    EXPECT_FALSE(QFile::exists(file));
}

} // namespace
