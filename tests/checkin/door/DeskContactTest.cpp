// A desk telling the server its state, on a real database file, as the board reads it back.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.Journal.h"

#include "checkin/board/Kivo.Checkin.Board.Desks.h"
#include "checkin/door/Kivo.Checkin.DeskContact.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// Each test gets a fresh folder with an upgraded database in it. FFolder is declared before
// FConnection, so it is built first and destroyed last, and it outlives the connection to the file
// inside it.
class DeskContactTest : public ::testing::Test
{
protected:
    void SetUp() override { FConnection = std::make_unique<TTestConnection>(CreateUpgradedDatabase(FFolder.Path())); }

    // Reads back through the board's own query on the same adapter the reports used, so the tests
    // check what the board would show rather than the raw table.
    std::vector<TBoardDeskState> Desks() { return TBoardDeskQueries(FConnection->Adapter()).Read(); }

    TTestFolder FFolder;
    std::unique_ptr<TTestConnection> FConnection;
};

TEST_F(DeskContactTest, ASecondReportReplacesTheFirstAndEachDeskKeepsItsOwnRow)
{
    // "Portaria 2" reports before "Portaria 1", yet the checks below expect desks[0] to be
    // "Portaria 1", so the board's rows do not come back in report order.
    TCheckinDeskContact::Report(FConnection->Adapter(), QStringLiteral("Portaria 2"), false, 0);
    TCheckinDeskContact::Report(FConnection->Adapter(), QStringLiteral("Portaria 1"), false, 0);
    TCheckinDeskContact::Report(FConnection->Adapter(), QStringLiteral("Portaria 2"), true, 7);
    // The name as the journal keeps it: the spaces around it are not part of it.
    TCheckinDeskContact::Report(FConnection->Adapter(), QStringLiteral(" Portaria 1 "), true, 3);

    const std::vector<TBoardDeskState> desks = Desks();
    // Four reports for two names leave two rows. A repeated name, even padded with spaces, updates
    // its row instead of adding one, and the later values (offline, queues 3 and 7) win.
    ASSERT_EQ(desks.size(), 2u);
    EXPECT_EQ(desks[0].Nome, "Portaria 1");
    EXPECT_TRUE(desks[0].Offline);
    EXPECT_EQ(desks[0].Fila, 3);
    EXPECT_EQ(desks[1].Nome, "Portaria 2");
    EXPECT_TRUE(desks[1].Offline);
    EXPECT_EQ(desks[1].Fila, 7);
    // Every report was made moments ago, so each SecondsSince falls between 0 and kSilentSeconds.
    // With Offline true, State therefore reads "Offline" and not "Sem contato".
    for (const TBoardDeskState& desk : desks) {
        EXPECT_TRUE(desk.Contato.isValid()) << desk.Nome.toStdString();
        EXPECT_GE(desk.SecondsSince, 0) << desk.Nome.toStdString();
        EXPECT_LT(desk.SecondsSince, TBoardDeskText::kSilentSeconds) << desk.Nome.toStdString();
        EXPECT_EQ(TBoardDeskText::State(desk), "Offline");
    }
    // Checked straight in CHECKIN_MESA: two distinct MES_ID values, and MES_USUARIO_BD matches the
    // connection's CURRENT_USER once both are trimmed.
    EXPECT_EQ(FConnection->Value(QStringLiteral("SELECT COUNT(DISTINCT MES_ID) FROM CHECKIN_MESA")).toInt(), 2);
    EXPECT_EQ(FConnection->Value(QStringLiteral("SELECT MIN(TRIM(MES_USUARIO_BD)) FROM CHECKIN_MESA")).toString(),
              FConnection->Value(QStringLiteral("SELECT TRIM(CURRENT_USER) FROM RDB$DATABASE")).toString());

    // Back online with its queue sent.
    TCheckinDeskContact::Report(FConnection->Adapter(), QStringLiteral("Portaria 2"), false, 0);
    const std::vector<TBoardDeskState> again = Desks();
    ASSERT_EQ(again.size(), 2u);
    // again[1] is still "Portaria 2". Its fresh report with false and 0 clears both the Offline
    // flag and the queue.
    EXPECT_FALSE(again[1].Offline);
    EXPECT_EQ(again[1].Fila, 0);
    EXPECT_EQ(TBoardDeskText::State(again[1]), "Online");
}

// Passes raw parameters to the procedure, bypassing TCheckinDeskContact, so the procedure's own
// checks are what refuse them.
TEST_F(DeskContactTest, AReportTheProcedureCannotTakeIsRefusedAndChangesNothing)
{
    TCheckinDeskContact::Report(FConnection->Adapter(), QStringLiteral("Portaria 1"), true, 4);
    struct TCase
    {
        const char* Name;
        QVariantList Params;
        const char* Message;
    };
    // The state is checked case-sensitively: "ONLINE" is refused like an unknown word or a null
    // QString. A name of only spaces counts as missing, and the queue must be 0 or more.
    const std::vector<TCase> cases = {
        {"a state in capitals",
         {QStringLiteral("Portaria 1"), QStringLiteral("ONLINE"), 0},
         "O estado de uma mesa é online ou offline."},
        {"a state of its own",
         {QStringLiteral("Portaria 1"), QStringLiteral("dormindo"), 0},
         "O estado de uma mesa é online ou offline."},
        {"no state",
         {QStringLiteral("Portaria 1"), QVariant(QMetaType::fromType<QString>()), 0},
         "O estado de uma mesa é online ou offline."},
        {"a blank name", {QStringLiteral("   "), QStringLiteral("online"), 0}, "Uma mesa informa o seu nome."},
        {"a negative queue",
         {QStringLiteral("Portaria 1"), QStringLiteral("online"), -1},
         "A fila de uma mesa é um número de 0 em diante."},
    };
    for (const TCase& refused : cases) {
        SCOPED_TRACE(refused.Name);
        // A refusal must surface as EDatabaseError carrying the procedure's message. If Exec
        // returns normally, the case fails with "taken".
        try {
            FConnection->Exec(QStringLiteral("EXECUTE PROCEDURE KIVO_MESA_CONTATO(?, ?, ?)"), refused.Params);
            ADD_FAILURE() << "taken";
        } catch (const EDatabaseError& error) {
            EXPECT_TRUE(error.Message().contains(QString::fromUtf8(refused.Message))) << error.Message().toStdString();
        }
    }
    // The single row written before the refused calls is unchanged: still offline, with queue 4.
    const std::vector<TBoardDeskState> desks = Desks();
    ASSERT_EQ(desks.size(), 1u);
    EXPECT_TRUE(desks[0].Offline);
    EXPECT_EQ(desks[0].Fila, 4);
}

TEST(BoardDeskTextTest, ADeskSilentForMoreThanTwoMinutesIsWithoutContact)
{
    struct TCase
    {
        bool Offline;
        qint64 SecondsSince;
        const char* State;
    };
    // The boundary is inclusive: at 120 seconds a desk still shows Online or Offline, and from 121
    // it shows "Sem contato" whatever Offline says.
    const TCase cases[] = {
        {false, 0, "Online"},   {true, 0, "Offline"},        {false, 120, "Online"},
        {true, 120, "Offline"}, {false, 121, "Sem contato"}, {true, 3600, "Sem contato"},
    };
    for (const TCase& state : cases) {
        TBoardDeskState desk;
        desk.Offline = state.Offline;
        desk.SecondsSince = state.SecondsSince;
        EXPECT_EQ(TBoardDeskText::State(desk).toStdString(), state.State) << state.Offline << " " << state.SecondsSince;
    }
    // Contact formats a date and time as zero-padded day/month and hours:minutes:seconds, with no
    // year.
    EXPECT_EQ(TBoardDeskText::Contact(QDateTime(QDate(2026, 12, 3), QTime(9, 5, 7))), "03/12 09:05:07");
}

} // namespace
