/*
 * Runs two desks against one database file and shows that concurrent scans of one ticket are
 * settled at the write. TCheckinDecision::Read takes the sale row, Decide judges it, and Record
 * writes only if the row is still as read, returning false otherwise. Run combines the three, and
 * the first test injects desk A's whole scan between desk B's read and write through Run's third
 * argument. The second test holds the sale in an uncommitted KIVO_MESA_ENTRADA call on a native
 * Firebird connection. The other desk then meets an update conflict, is refused as Busy, and after
 * the commit is refused as AlreadyUsed.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.Journal.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "data/Kivo.Server.Venda.BC.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

struct TTwoDesksCase
{
    const char* Name;
    int TicketType;
    int Intervalo;
    // Decide's refusal text for the second desk, compared both after a fresh read and inside the
    // refusal message.
    QString LoserReason; // empty: the second desk's scan counts too
    int FinalCount;
};

} // namespace

// Two desks (two connections to one database file) scan the same ticket at the same moment.
TEST(CheckinTwoDesksTest, TheDeskThatWritesSecondDecidesAgainOnTheFreshRow)
{
    TTestFolder folder;
    const QString database = CreateUpgradedDatabase(folder.Path());
    TTestConnection deskA(database);
    TTestConnection deskB(database);
    const TCheckinJournal journalA(QStringLiteral("Portaria A"), QStringLiteral("a"));
    const TCheckinJournal journalB(QStringLiteral("Portaria B"), QStringLiteral("b"));
    // A fixed clock gives both desks the same Now, so the interval case sees two scans at the same
    // second.
    TClock::SetFixed(QDateTime(QDate(2026, 12, 12), QTime(20, 30, 15)));

    // Type 1 admits once, type 4 admits more than once. With an interval of 2, the second scan at
    // the same second is refused, leaving the count at 1.
    const std::vector<TTwoDesksCase> cases = {
        {"single entry: only one desk admits it", 1, 0, CheckinAlreadyDoneReason(), 1},
        {"multi entry: two accepted scans count two", 4, 0, QString(), 2},
        {"multi entry: the second scan falls within the interval", 4, 2, CheckinIntervalReason(2), 1},
    };
    // Shared across cases so every sale gets a new id and code: 551, 552 and so on.
    int id = 0;
    for (const TTwoDesksCase& desksCase : cases) {
        SCOPED_TRACE(desksCase.Name);
        const TCheckinDecision decision(desksCase.Intervalo);
        auto count = [&](int pId) {
            return deskA.Value(QStringLiteral("SELECT VEN_QTDE_LIDA FROM VENDA WHERE VEN_ID = ?"), {pId}).toInt();
        };

        // Step by step: read A, read B, write A, write B.
        const int stepped = ++id;
        const QString steppedCode = QStringLiteral("55%1").arg(stepped);
        InsertSale(deskA, stepped, steppedCode, desksCase.TicketType);
        // Both reads happen before either write, so they return the same unchanged row.
        const auto rowA = TCheckinDecision::Read(deskA.Adapter(), steppedCode);
        const auto rowB = TCheckinDecision::Read(deskB.Adapter(), steppedCode);
        ASSERT_TRUE(rowA && rowB);
        // Decide returns no value to admit and a reason text to refuse.
        EXPECT_FALSE(decision.Decide(*rowA, TClock::Now()));
        EXPECT_FALSE(decision.Decide(*rowB, TClock::Now()));
        EXPECT_TRUE(TCheckinDecision::Record(deskA.Adapter(), *rowA, TClock::Now(), steppedCode, journalA));
        // B's row no longer matches the stored one, so Record writes nothing and reports false
        // instead of counting twice.
        EXPECT_FALSE(TCheckinDecision::Record(deskB.Adapter(), *rowB, TClock::Now(), steppedCode, journalB))
            << "B's row is stale";
        EXPECT_EQ(count(stepped), 1);
        EXPECT_EQ(
            deskA.Value(QStringLiteral("SELECT LIST(CKL_CAIXA) FROM CHECKIN_LEITURA WHERE CKL_VEN_ID = ?"), {stepped})
                .toString(),
            journalA.Desk())
            << "only the write that counted is journalled";
        // A fresh read for B sees A's entry, so deciding again yields the loser's reason, or
        // nothing when a second entry is allowed.
        const auto fresh = TCheckinDecision::Read(deskB.Adapter(), steppedCode);
        ASSERT_TRUE(fresh);
        EXPECT_EQ(decision.Decide(*fresh, TClock::Now()).value_or(QString()), desksCase.LoserReason);

        // The whole rule on desk B, with desk A's whole scan between B's read and B's write.
        const int composed = ++id;
        const QString barcode = QStringLiteral("55%1").arg(composed);
        InsertSale(deskA, composed, barcode, desksCase.TicketType);
        bool deskAScanned = false;
        // The flag lets A scan at most once, however often B's Run calls the hook.
        auto deskAScans = [&] {
            if (!deskAScanned) {
                deskAScanned = true;
                EXPECT_TRUE(decision.Run(deskA.Adapter(), barcode));
            }
        };
        QString refusal;
        try {
            // B's Run calls the hook between its read and its write, so A's scan always lands
            // first. A refusal arrives as EServerVendaBCException.
            EXPECT_TRUE(decision.Run(deskB.Adapter(), barcode, deskAScans));
        } catch (const EServerVendaBCException& error) {
            refusal = error.Message();
        }
        EXPECT_TRUE(deskAScanned);
        EXPECT_EQ(refusal, desksCase.LoserReason.isEmpty() ? QString()
                                                           : barcode + QStringLiteral("\r\n") + desksCase.LoserReason);
        EXPECT_EQ(count(composed), desksCase.FinalCount);
    }
    TClock::Reset();
}

// A desk whose entry is written but not yet committed holds the sale: another desk's write meets it as an update
// conflict, waits its bounded turns, and is refused as locked; once the first commits, the sale is decided afresh.
TEST(CheckinTwoDesksTest, ASaleHeldByAnotherDesksOpenEntryIsAConflictThenLockedThenDecidedAgain)
{
    TTestFolder folder;
    const QString database = CreateUpgradedDatabase(folder.Path());
    {
        TTestConnection admin(database);
        InsertSale(admin, 1, QStringLiteral("7001"), 1);
    }
    // Both desks use raw adapters, so the test controls desk A's transaction with StartTransaction
    // and Commit.
    const auto nativeDesk = [&](TSqlConnectionAdapter& pAdapter) {
        pAdapter.Build(std::make_shared<TFirebirdConnection>(database, "SYSDBA", "masterkey", 0));
    };
    TSqlConnectionAdapter deskA;
    TSqlConnectionAdapter deskB;
    nativeDesk(deskA);
    nativeDesk(deskB);
    const TCheckinJournal journalA(QStringLiteral("Portaria A"), QStringLiteral("a"));
    const TCheckinJournal journalB(QStringLiteral("Portaria B"), QStringLiteral("b"));
    TClock::SetFixed(QDateTime(QDate(2026, 12, 12), QTime(20, 30, 15)));

    const std::optional<TCheckinRow> row = TCheckinDecision::Read(deskA, QStringLiteral("7001"));
    ASSERT_TRUE(row);
    // The entry written here stays uncommitted, holding the sale row until Commit below.
    deskA.StartTransaction();
    const TSqlResultSet held =
        deskA.Statement()
            .Build(
                QStringLiteral("SELECT GRAVADA FROM KIVO_MESA_ENTRADA(?, ?, ?, ?, ?, ?, 'Portaria A', NULL, NULL)"),
                {row->VenId, QStringLiteral("7001"), row->Checkin, row->QtdeLida, row->CheckinDtHrText, TClock::Now()})
            .AsIterator();
    // GRAVADA 1 confirms the procedure wrote the entry inside the open transaction.
    ASSERT_EQ(held.Value(0).toInt(), 1);

    TTransactionOptions noWait = deskB.WriteOptions();
    // With no lock wait, B's write fails at once with an update conflict instead of blocking on A.
    noWait.LockWaitSeconds = 0;
    deskB.SetWriteOptions(noWait);
    try {
        TCheckinDecision::Record(deskB, *row, TClock::Now(), QStringLiteral("7001"), journalB);
        ADD_FAILURE() << "the write went past the other desk's open entry";
    } catch (const EDatabaseError& error) {
        EXPECT_TRUE(error.IsUpdateConflict()) << error.what();
    }

    TCheckinDecision decision(0, &journalB);
    // Run is bounded by this deadline and, while A still holds the sale, gives up with Busy and
    // the locked text.
    decision.SetDeadline(QDeadlineTimer(4000));
    try {
        decision.Run(deskB, QStringLiteral("7001"));
        ADD_FAILURE() << "admitted while another desk held the sale";
    } catch (const ECheckinRefusal& refusal) {
        EXPECT_EQ(refusal.Reason(), TCheckinReason::Busy);
        EXPECT_EQ(refusal.Message(), QStringLiteral("7001\r\n") + CheckinLockedReason());
    }

    // After the commit, a new decision reads the row afresh and refuses it as already used.
    deskA.Commit();
    try {
        TCheckinDecision(0, &journalB).Run(deskB, QStringLiteral("7001"));
        ADD_FAILURE() << "admitted twice";
    } catch (const ECheckinRefusal& refusal) {
        EXPECT_EQ(refusal.Reason(), TCheckinReason::AlreadyUsed);
    }
    TTestConnection admin(database);
    // A's entry and B's two refusals are the only rows, so the Record call that threw the conflict
    // journalled nothing.
    EXPECT_EQ(admin
                  .Value(QStringLiteral("SELECT LIST(CKL_RESULTADO || ' ' || CKL_CAIXA, ', ') FROM (SELECT * FROM "
                                        "CHECKIN_LEITURA ORDER BY CKL_ID)"))
                  .toString(),
              QStringLiteral("1 Portaria A, 2 Portaria B, 2 Portaria B"));
    deskA.Disconect();
    deskB.Disconect();
    TClock::Reset();
}
