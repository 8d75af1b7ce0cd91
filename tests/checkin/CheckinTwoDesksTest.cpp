#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "data/Kivo.Server.Venda.BC.h"
#include "infra/Kivo.Infra.Clock.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

struct TTwoDesksCase
{
    const char* Name;
    int TicketType;
    int Intervalo;
    QString LoserReason; // empty: the second desk's scan counts too
    int FinalCount;
};

} // namespace

// Two desks (two connections to one database file) scan the same ticket at the same moment.
TEST(CheckinTwoDesksTest, TheDeskThatWritesSecondDecidesAgainOnTheFreshRow)
{
    TTestFolder folder;
    const QString database = CreateBaseDatabase(folder.Path());
    TTestConnection deskA(database);
    TTestConnection deskB(database);
    TClock::SetFixed(QDateTime(QDate(2026, 12, 12), QTime(20, 30, 15)));

    const std::vector<TTwoDesksCase> cases = {
        {"single entry: only one desk admits it", 1, 0, CheckinAlreadyDoneReason(), 1},
        {"multi entry: two accepted scans count two", 4, 0, QString(), 2},
        {"multi entry: the second scan falls within the interval", 4, 2, CheckinIntervalReason(2), 1},
    };
    int id = 0;
    for (const TTwoDesksCase& desksCase : cases) {
        SCOPED_TRACE(desksCase.Name);
        const TCheckinDecision decision(desksCase.Intervalo);
        auto count = [&](int pId) {
            return deskA.Value(QStringLiteral("SELECT VEN_QTDE_LIDA FROM VENDA WHERE VEN_ID = ?"), {pId}).toInt();
        };

        // Step by step: read A, read B, write A, write B.
        const int stepped = ++id;
        InsertSale(deskA, stepped, QStringLiteral("55%1").arg(stepped), desksCase.TicketType);
        const auto rowA = TCheckinDecision::Read(deskA.Adapter(), QStringLiteral("55%1").arg(stepped));
        const auto rowB = TCheckinDecision::Read(deskB.Adapter(), QStringLiteral("55%1").arg(stepped));
        ASSERT_TRUE(rowA && rowB);
        EXPECT_FALSE(decision.Decide(*rowA, TClock::Now()));
        EXPECT_FALSE(decision.Decide(*rowB, TClock::Now()));
        EXPECT_TRUE(TCheckinDecision::Record(deskA.Adapter(), *rowA, TClock::Now()));
        EXPECT_FALSE(TCheckinDecision::Record(deskB.Adapter(), *rowB, TClock::Now())) << "B's row is stale";
        EXPECT_EQ(count(stepped), 1);
        const auto fresh = TCheckinDecision::Read(deskB.Adapter(), QStringLiteral("55%1").arg(stepped));
        ASSERT_TRUE(fresh);
        EXPECT_EQ(decision.Decide(*fresh, TClock::Now()).value_or(QString()), desksCase.LoserReason);

        // The whole rule on desk B, with desk A's whole scan between B's read and B's write.
        const int composed = ++id;
        const QString barcode = QStringLiteral("55%1").arg(composed);
        InsertSale(deskA, composed, barcode, desksCase.TicketType);
        bool deskAScanned = false;
        auto deskAScans = [&] {
            if (!deskAScanned) {
                deskAScanned = true;
                EXPECT_TRUE(decision.Run(deskA.Adapter(), barcode));
            }
        };
        QString refusal;
        try {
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
