#include "Kivo.Test.Database.h"
#include "Kivo.Test.Journal.h"

#include "checkin/board/Kivo.Checkin.Board.Figures.h"
#include "checkin/board/Kivo.Checkin.Board.Journal.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

struct TExpectedList
{
    const char* Nome;
    qint64 Admitted, Exits, Reentries, Inside;
    const char* Refusals;
};

void ExpectLists(const std::vector<TBoardList>& pLists, const std::vector<TExpectedList>& pExpected)
{
    ASSERT_EQ(pLists.size(), pExpected.size());
    for (size_t i = 0; i < pExpected.size(); ++i) {
        const TBoardList& list = pLists.at(i);
        EXPECT_EQ(list.Nome, QString::fromUtf8(pExpected[i].Nome)) << i;
        EXPECT_EQ(list.Admitted, pExpected[i].Admitted) << list.Nome.toStdString();
        EXPECT_EQ(list.Readings.Exits, pExpected[i].Exits) << list.Nome.toStdString();
        EXPECT_EQ(list.Readings.Reentries, pExpected[i].Reentries) << list.Nome.toStdString();
        EXPECT_EQ(list.Inside, pExpected[i].Inside) << list.Nome.toStdString();
        EXPECT_EQ(TBoardListText::Refusals(list.Readings).toStdString(), pExpected[i].Refusals)
            << list.Nome.toStdString();
    }
}

// The lists' sample alone, read as the board reads it: the journal window and the sales in one pass.
class BoardListsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FConnection = std::make_unique<TTestConnection>(CreateUpgradedDatabase(FFolder.path()));
        InsertListsSample(*FConnection);
    }

    // A refresh that reads the sales, as the board's controller makes one; later refreshes read only the journal.
    TBoardFigures Refresh(bool pWithSales)
    {
        FWindow.Update(FConnection->Adapter(), BoardSampleNow());
        if (pWithSales) {
            FFigures.Sales = TCheckinBoardQueries(FConnection->Adapter()).ReadSales(BoardSampleNow());
            FWindow.MarkSalesRead();
        }
        FFigures.Journal = FWindow.Figures(BoardSampleNow());
        return FFigures;
    }

    QTemporaryDir FFolder;
    std::unique_ptr<TTestConnection> FConnection;
    TBoardJournalWindow FWindow;
    TBoardFigures FFigures;
};

TEST_F(BoardListsTest, EachListCountsItsScopeAndTheRowsOfItsDesks)
{
    // "Pista" leaves out type 3 (named, not admitted), the undone sale and event 2's sale; "Camarote" takes every
    // type of its event. The undo and the admissions are no refusals; the row of a desk without a list counts only
    // for every desk.
    ExpectLists(Refresh(true).Lists(),
                {{"Camarote", 5, 0, 0, 4, "intervalo 1 · não encontrado 1"},
                 {"Pista", 3, 2, 1, 2, "já usado 2 · outro evento 1"},
                 {"Todas as mesas", 6, 2, 1, 5,
                  "já usado 2 · intervalo 1 · não encontrado 1 · outro evento 1 · sem código 1"}});
}

TEST_F(BoardListsTest, TicketTypesSoldUnderTwoEventsStayOneRow)
{
    const TBoardSales sales = Refresh(true).Sales;
    ASSERT_EQ(sales.Types.size(), 4u);
    EXPECT_EQ(sales.Types[2].Descricao, "Pista");
    EXPECT_EQ(sales.Types[2].Tipo, "Inteira");
    EXPECT_EQ(sales.Types[2].Sold, 5);
    EXPECT_EQ(sales.Types[2].Admitted, 3) << "event 2's sale is admitted too; the undone one is not";
    EXPECT_EQ(sales.Sold, 8);
    EXPECT_EQ(sales.Admitted, 6);
}

TEST_F(BoardListsTest, JournalRowsMoveWithEveryRefreshAndTheSalesWithTheirPass)
{
    Refresh(true);
    // Written after the sales were read: an exit and a refusal at "Pista"; an exit and a re-entry at a desk
    // without a list.
    FConnection->Exec("INSERT INTO CHECKIN_PRESENCA (PRE_VEN_ID, PRE_DENTRO, PRE_LIS_ID) VALUES (101, 0, 1)");
    FConnection->Exec("INSERT INTO CHECKIN_PRESENCA (PRE_VEN_ID, PRE_DENTRO) VALUES (104, 0)");
    FConnection->Exec("UPDATE CHECKIN_PRESENCA SET PRE_DENTRO = 1 WHERE PRE_VEN_ID = 102");
    const QDateTime now = BoardSampleNow();
    InsertListScan(*FConnection, 120, now.addSecs(-60), 7, 101, 1);
    InsertListScan(*FConnection, 121, now.addSecs(-50), 2, 105, 1, "not_on_list");
    InsertListScan(*FConnection, 122, now.addSecs(-45), 7, 104, 0);
    InsertListScan(*FConnection, 123, now.addSecs(-40), 8, 102, 0);

    // A list's admitted and inside wait for the sales' pass; every desk's inside follows each exit and re-entry.
    const char* pista = "já usado 2 · fora da lista 1 · outro evento 1";
    const char* every = "já usado 2 · fora da lista 1 · intervalo 1 · não encontrado 1 · outro evento 1 · sem código 1";
    ExpectLists(Refresh(false).Lists(), {{"Camarote", 5, 0, 0, 4, "intervalo 1 · não encontrado 1"},
                                         {"Pista", 3, 3, 1, 2, pista},
                                         {"Todas as mesas", 6, 4, 2, 4, every}});

    // The next pass holds those rows: none is counted twice.
    ExpectLists(Refresh(true).Lists(), {{"Camarote", 5, 0, 0, 3, "intervalo 1 · não encontrado 1"},
                                        {"Pista", 3, 3, 1, 2, pista},
                                        {"Todas as mesas", 6, 4, 2, 4, every}});
}

TEST_F(BoardListsTest, ADisabledListIsStillShownAndAListWithoutSalesCountsNothing)
{
    FConnection->Exec("UPDATE CHECKIN_LISTA SET LIS_ATIVA = 0 WHERE LIS_ID = 2");
    FConnection->Exec("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID) VALUES (3, 'Backstage', 2)");
    FConnection->Exec("INSERT INTO CHECKIN_LISTA_INGRESSO (LII_LIS_ID, LII_ING_ID) VALUES (3, 4)");
    const std::vector<TBoardList> lists = Refresh(true).Lists();
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists[0].Nome, "Backstage");
    EXPECT_EQ(lists[0].Admitted, 0) << "event 2 sold no ticket of type 4";
    EXPECT_EQ(lists[0].Inside, 0);
    EXPECT_EQ(TBoardListText::Refusals(lists[0].Readings), "-");
    EXPECT_EQ(lists[1].Nome, "Camarote");
    EXPECT_FALSE(lists[1].Ativa);
    EXPECT_EQ(lists[1].Admitted, 5);
}

TEST(BoardListsWithoutListsTest, ADatabaseWithoutListsShowsNoList)
{
    QTemporaryDir folder;
    TTestConnection connection(CreateUpgradedDatabase(folder.path()));
    InsertBoardSample(connection);
    TBoardFigures figures;
    figures.Sales = TCheckinBoardQueries(connection.Adapter()).ReadSales(BoardSampleNow());
    figures.Journal = TCheckinBoardQueries(connection.Adapter()).ReadJournal(BoardSampleNow());
    EXPECT_TRUE(figures.Sales.Lists.Empty());
    EXPECT_TRUE(figures.Lists().empty());
}

TEST(BoardListTextTest, RefusalsReadAsWordsMostFrequentFirst)
{
    struct TCase
    {
        std::vector<std::pair<const char*, qint64>> Codes;
        const char* Text;
    };
    const TCase cases[] = {
        {{}, "-"},
        {{{"other_event", 1}, {"already_used", 3}}, "já usado 3 · outro evento 1"},
        {{{"outside_window", 1234}, {"busy", 0}}, "fora do horário 1.234"},
        {{{"", 2}, {"a_new_code", 1}, {"not_inside", 1}}, "sem código 2 · a_new_code 1 · não está dentro 1"},
    };
    for (const TCase& c : cases) {
        TBoardListReadings readings;
        for (const auto& [code, count] : c.Codes) {
            readings.Refusals[QString::fromUtf8(code)] = count;
        }
        EXPECT_EQ(TBoardListText::Refusals(readings), QString::fromUtf8(c.Text)) << c.Text;
    }
}

} // namespace
