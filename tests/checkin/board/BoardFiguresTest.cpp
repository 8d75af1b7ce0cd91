#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.Journal.h"

#include "checkin/board/Kivo.Checkin.Board.Figures.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

QDateTime At(int pHour, int pMinute, int pSecond = 0)
{
    return QDateTime(QDate(2024, 3, 9), QTime(pHour, pMinute, pSecond));
}

class BoardFiguresTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FDatabase = CreateUpgradedDatabase(FFolder.path());
        FConnection = std::make_unique<TTestConnection>(FDatabase);
        InsertBoardSample(*FConnection);
    }

    QTemporaryDir FFolder;
    QString FDatabase;
    std::unique_ptr<TTestConnection> FConnection;
};

TEST_F(BoardFiguresTest, SalesPerTicketTypeComeFromTheSalesOwnState)
{
    const TBoardSales sales = TCheckinBoardQueries(FConnection->Adapter()).ReadSales(BoardSampleNow());

    ASSERT_EQ(sales.Types.size(), 3u);
    struct TExpected
    {
        int IngId;
        const char* Descricao;
        const char* Tipo;
        qint64 Sold, Admitted, Entries;
    };
    // A sale counted by a tool without a read count is in; one undone back to 0 is out; a sale of a
    // ticket type that no longer exists was still sold.
    const TExpected expected[] = {{9, "Ingresso 9 (sem cadastro)", "", 1, 0, 0},
                                  {4, "Passaporte 3 dias", "Camarote", 3, 2, 4},
                                  {1, "Pista", "Inteira", 4, 2, 2}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        const TBoardTicketType& type = sales.Types.at(i);
        EXPECT_EQ(type.IngId, expected[i].IngId) << i;
        EXPECT_EQ(type.Descricao, QString::fromUtf8(expected[i].Descricao)) << i;
        EXPECT_EQ(type.Tipo, QString::fromUtf8(expected[i].Tipo)) << i;
        EXPECT_EQ(type.Sold, expected[i].Sold) << i;
        EXPECT_EQ(type.Admitted, expected[i].Admitted) << i;
        EXPECT_EQ(type.Entries, expected[i].Entries) << i;
    }
    EXPECT_EQ(sales.Sold, 8);
    EXPECT_EQ(sales.Admitted, 4);
    EXPECT_EQ(sales.Entries, 6);
    EXPECT_EQ(sales.ReadAt, BoardSampleNow());
    EXPECT_EQ(TBoardText::Total(sales), "Entraram 4 de 8 ingressos vendidos (50,0%), 6 entradas");
}

TEST_F(BoardFiguresTest, DesksShowTheirLastHourAndLastScan)
{
    const TBoardJournal journal = TCheckinBoardQueries(FConnection->Adapter()).ReadJournal(BoardSampleNow());

    // Portaria 1's undone admission does not count and its undo is no scan; Portaria 2's manual
    // admission exactly an hour ago does; Portaria 3 scanned only before the chart's span.
    ASSERT_EQ(journal.Desks.size(), 3u);
    EXPECT_EQ(journal.Desks[0].Caixa, "Portaria 1");
    EXPECT_EQ(journal.Desks[0].AdmissionsLastHour, 1);
    EXPECT_EQ(journal.Desks[0].LastScan, At(19, 31));
    EXPECT_EQ(journal.Desks[1].Caixa, "Portaria 2");
    EXPECT_EQ(journal.Desks[1].AdmissionsLastHour, 1);
    EXPECT_EQ(journal.Desks[1].LastScan, At(19, 21));
    EXPECT_EQ(journal.Desks[2].Caixa, "Portaria 4");
    EXPECT_EQ(journal.Desks[2].AdmissionsLastHour, 0);
    EXPECT_EQ(journal.Desks[2].LastScan, At(15, 40));
    EXPECT_EQ(journal.AdmissionsLastHour, 2);
    EXPECT_EQ(journal.Now, BoardSampleNow());
}

TEST_F(BoardFiguresTest, RefusalsAreCountedByReasonMostFrequentFirst)
{
    const TBoardJournal journal = TCheckinBoardQueries(FConnection->Adapter()).ReadJournal(BoardSampleNow());

    ASSERT_EQ(journal.Refusals.size(), 3u);
    EXPECT_EQ(journal.Refusals[0].Motivo, "Código de barra já fez check-in");
    EXPECT_EQ(journal.Refusals[0].Count, 2) << "a reason stored after the barcode counts with the others";
    EXPECT_EQ(journal.Refusals[1].Motivo, "Ingresso não encontrado.");
    EXPECT_EQ(journal.Refusals[1].Count, 1);
    EXPECT_EQ(journal.Refusals[2].Motivo, "Já aconteceu um check-in de uma VIA nas últimas 2 horas.");
    EXPECT_EQ(journal.Refusals[2].Count, 1) << "the chart's first instant is inside its span";
}

TEST_F(BoardFiguresTest, ChartCountsAdmissionsPerFiveMinutesOverTheLastFourHours)
{
    const TBoardJournal journal = TCheckinBoardQueries(FConnection->Adapter()).ReadJournal(BoardSampleNow());

    ASSERT_EQ(journal.Buckets.size(), 48u);
    EXPECT_EQ(journal.Buckets.front().Start, At(15, 35));
    EXPECT_EQ(journal.Buckets.back().Start, At(19, 30)) << "the last bucket holds now";
    std::map<int, int> nonEmpty;
    for (size_t i = 0; i < journal.Buckets.size(); ++i) {
        EXPECT_EQ(journal.Buckets[i].Start, At(15, 35).addSecs(qint64(i) * 300)) << i;
        if (journal.Buckets[i].Admissions != 0) {
            nonEmpty[int(i)] = journal.Buckets[i].Admissions;
        }
    }
    // 15:39:59 and 15:40:00 fall on either side of a boundary; 18:30 holds the manual admission and
    // the one a second before it; the undone admission of 19:25 is gone.
    const std::map<int, int> expected{{0, 1}, {1, 1}, {35, 2}, {47, 1}};
    EXPECT_EQ(nonEmpty, expected);
}

TEST_F(BoardFiguresTest, AnEmptyJournalGivesEmptyFigures)
{
    FConnection->Exec("DELETE FROM CHECKIN_LEITURA");
    const TBoardJournal journal = TCheckinBoardQueries(FConnection->Adapter()).ReadJournal(BoardSampleNow());
    EXPECT_TRUE(journal.Desks.empty());
    EXPECT_TRUE(journal.Refusals.empty());
    EXPECT_EQ(journal.Buckets.size(), 48u);
    EXPECT_EQ(journal.AdmissionsLastHour, 0);
}

TEST(BoardTextTest, FiguresReadTheBrazilianWay)
{
    EXPECT_EQ(TBoardText::Count(1234567), "1.234.567");
    EXPECT_EQ(TBoardText::Count(0), "0");
    EXPECT_EQ(TBoardText::Percent(1, 3), "33,3%");
    EXPECT_EQ(TBoardText::Percent(0, 0), "-");

    TBoardSales single;
    single.Sold = 1000000;
    single.Admitted = 250000;
    single.Entries = 250000;
    EXPECT_EQ(TBoardText::Total(single), "Entraram 250.000 de 1.000.000 ingressos vendidos (25,0%)");

    const QDateTime now(QDate(2024, 3, 9), QTime(19, 32, 10));
    struct TCase
    {
        QDateTime LastScan;
        const char* Text;
    };
    const TCase cases[] = {{now.addSecs(-30), "19:31:40"},
                           {QDateTime(QDate(2024, 3, 9), QTime(19, 20, 0)), "19:20:00 (há 12 min)"},
                           {QDateTime(QDate(2024, 3, 8), QTime(23, 59, 0)), "08/03 23:59:00 (há 1173 min)"},
                           {QDateTime(), "-"}};
    for (const TCase& c : cases) {
        EXPECT_EQ(TBoardText::LastScan(c.LastScan, now), QString::fromUtf8(c.Text));
    }
}

TEST(BoardTextTest, ARefusalCountsUnderItsReasonAlone)
{
    struct TCase
    {
        TJournalResult Result;
        const char* Motivo;
        const char* Reason;
    };
    const TCase cases[] = {
        {TJournalResult::Refused, "Código de barra já fez check-in", "Código de barra já fez check-in"},
        {TJournalResult::Refused, "789\r\nCódigo de barra já fez check-in", "Código de barra já fez check-in"},
        {TJournalResult::Refused, "  ", "Recusado sem motivo informado"},
        {TJournalResult::NotFound, "", "Ingresso não encontrado."},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TCheckinBoardQueries::RefusalReason(c.Result, QString::fromUtf8(c.Motivo)),
                  QString::fromUtf8(c.Reason))
            << c.Motivo;
    }
}

} // namespace
