#include "Kivo.Test.Database.h"
#include "Kivo.Test.Journal.h"

#include "checkin/board/Kivo.Checkin.Board.Journal.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

void ExpectSame(const TBoardJournal& pHeld, const TBoardJournal& pRead)
{
    ASSERT_EQ(pHeld.Desks.size(), pRead.Desks.size());
    for (size_t i = 0; i < pRead.Desks.size(); ++i) {
        EXPECT_EQ(pHeld.Desks[i].Caixa, pRead.Desks[i].Caixa) << i;
        EXPECT_EQ(pHeld.Desks[i].AdmissionsLastHour, pRead.Desks[i].AdmissionsLastHour) << i;
        EXPECT_EQ(pHeld.Desks[i].LastScan, pRead.Desks[i].LastScan) << i;
    }
    ASSERT_EQ(pHeld.Refusals.size(), pRead.Refusals.size());
    for (size_t i = 0; i < pRead.Refusals.size(); ++i) {
        EXPECT_EQ(pHeld.Refusals[i].Motivo, pRead.Refusals[i].Motivo) << i;
        EXPECT_EQ(pHeld.Refusals[i].Count, pRead.Refusals[i].Count) << i;
    }
    ASSERT_EQ(pHeld.Buckets.size(), pRead.Buckets.size());
    for (size_t i = 0; i < pRead.Buckets.size(); ++i) {
        EXPECT_EQ(pHeld.Buckets[i].Start, pRead.Buckets[i].Start) << i;
        EXPECT_EQ(pHeld.Buckets[i].Admissions, pRead.Buckets[i].Admissions) << i;
    }
    EXPECT_EQ(pHeld.AdmissionsLastHour, pRead.AdmissionsLastHour);
}

// A board's window over the sample, read through the Firebird client as a board reads it, with the
// statements it sends counted; the desks write through a connection of their own.
class BoardJournalTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString database = CreateUpgradedDatabase(FFolder.path());
        FConnection = std::make_unique<TTestConnection>(database);
        InsertBoardSample(*FConnection);
        FBoard.Build(std::make_shared<TFirebirdConnection>(database, "SYSDBA", "masterkey", 0));
        FBoard.SetObserver([this](const QString& pSql) {
            if (pSql.contains("CKL_ID > ?")) {
                ++FNewRowReads;
            } else if (pSql.contains("CKL_DTHR >= ?")) {
                ++FSpanReads;
            }
        });
    }

    TBoardJournal Held(const QDateTime& pNow)
    {
        FWindow.Update(FBoard, pNow);
        return FWindow.Figures(pNow);
    }
    // What a board opened now would show.
    TBoardJournal ReadAfresh(const QDateTime& pNow)
    {
        TBoardJournalWindow fresh;
        fresh.Update(FBoard, pNow);
        return fresh.Figures(pNow);
    }

    QTemporaryDir FFolder;
    std::unique_ptr<TTestConnection> FConnection;
    TSqlConnectionAdapter FBoard;
    TBoardJournalWindow FWindow;
    int FSpanReads = 0;
    int FNewRowReads = 0;
};

TEST_F(BoardJournalTest, AfterTheFirstReadOnlyTheNewRowsAreRead)
{
    const QDateTime now = BoardSampleNow();
    Held(now);
    EXPECT_EQ(FSpanReads, 1);
    EXPECT_EQ(FNewRowReads, 0);

    // An admission, the undo of an admission read before, a refusal at a desk not seen in the span, and a
    // scan whose key comes before theirs but whose commit comes after.
    InsertScan(*FConnection, 40, now.addSecs(10), "Portaria 1", 1, 4);
    InsertScan(*FConnection, 41, now.addSecs(12), "Portaria 1", 5, 1, "Entrou pela porta errada", 1);
    InsertScan(*FConnection, 42, now.addSecs(14), "Portaria 3", 2, 7, "Código de barra já fez check-in");
    InsertScan(*FConnection, 13, now.addSecs(5), "Portaria 2", 1, 7);
    const QDateTime later = now.addSecs(20);
    const TBoardJournal held = Held(later);
    EXPECT_EQ(FSpanReads, 1);
    EXPECT_EQ(FNewRowReads, 1);

    ASSERT_EQ(held.Desks.size(), 4u);
    EXPECT_EQ(held.Desks[0].Caixa, "Portaria 1");
    EXPECT_EQ(held.Desks[0].AdmissionsLastHour, 1) << "one new, one undone";
    EXPECT_EQ(held.Desks[0].LastScan, now.addSecs(10));
    EXPECT_EQ(held.Desks[1].AdmissionsLastHour, 1) << "the late one in, 18:32:10 now over an hour ago";
    EXPECT_EQ(held.Desks[2].Caixa, "Portaria 3");
    EXPECT_EQ(held.Desks[2].LastScan, now.addSecs(14));
    EXPECT_EQ(held.Refusals.at(0).Count, 3);
    EXPECT_EQ(held.Buckets.back().Admissions, 2);
    ExpectSame(held, ReadAfresh(later));
}

TEST_F(BoardJournalTest, TheSpanSlidesAndIsReadWholeAgainNowAndThen)
{
    const QDateTime now = BoardSampleNow();
    Held(now);

    // Four minutes on, the span starts at 15:40: what came before is dropped without reading it again.
    const QDateTime fourMinutes = now.addSecs(4 * 60);
    const TBoardJournal slid = Held(fourMinutes);
    EXPECT_EQ(FSpanReads, 1);
    EXPECT_EQ(slid.Buckets.front().Start, QDateTime(QDate(2024, 3, 9), QTime(15, 40)));
    EXPECT_EQ(slid.Buckets.front().Admissions, 1);
    EXPECT_EQ(slid.Refusals.size(), 2u) << "the refusal of 15:35 left the span";
    ExpectSame(slid, ReadAfresh(fourMinutes));

    // Five minutes after the whole span was read, it is read whole again; and when the clock goes back.
    FSpanReads = 0;
    Held(now.addSecs(5 * 60));
    EXPECT_EQ(FSpanReads, 1);
    const QDateTime back = now.addSecs(-30 * 60);
    ExpectSame(Held(back), ReadAfresh(back));
    EXPECT_EQ(FSpanReads, 3);
}

TEST(BoardJournalTimeTest, WallClockTimesGoAndComeBackUnchanged)
{
    for (const QDateTime& time :
         {QDateTime(QDate(2024, 3, 9), QTime(19, 32, 10, 123)), QDateTime(QDate(1899, 12, 30), QTime(0, 0)),
          QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59, 999))}) {
        EXPECT_EQ(TBoardJournalWindow::FromWallMs(TBoardJournalWindow::WallMs(time)), time);
    }
    EXPECT_EQ(TBoardJournalWindow::WallMs(QDateTime(QDate(2024, 3, 10), QTime(0, 0))) -
                  TBoardJournalWindow::WallMs(QDateTime(QDate(2024, 3, 9), QTime(23, 55))),
              5 * 60 * 1000);
}

} // namespace
