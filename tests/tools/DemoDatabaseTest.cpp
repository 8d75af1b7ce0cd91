/*
 * Builds demo databases with TDemoDatabase in a temporary folder and checks them with direct SQL
 * through TTestConnection. The tests cover the generated sales and their barcodes, and the scan
 * journal the generator can fill, including how it agrees with the sales. They also cover the
 * second event and the gate list that come with the demo, checked through TCheckinListStore and
 * TCheckinScope as well. Each test sets its options, calls Create once, and only then opens its
 * own connection.
 */
#include "DemoDatabase.h"
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/Kivo.Checkin.Sale.h"
#include "checkin/Kivo.Checkin.Scope.h"
#include "checkin/lists/Kivo.Checkin.ListStore.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

TEST(DemoDatabaseTest, SalesHaveUniqueValidBarcodesAndAMixOfTicketKinds)
{
    TTestFolder folder;
    TDemoDatabase::TOptions options;
    options.Database = folder.FilePath(QStringLiteral("demo.fdb"));
    options.ScriptFolder = QStringLiteral(KIVO_SOURCE_DIR "/db");
    options.Sales = 2000;
    TDemoDatabase demo(options);
    demo.Create();

    TTestConnection connection(options.Database);
    // The first event's sales, then the second event's few.
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(*) FROM VENDA WHERE VEN_EVE_ID = 1")).toInt(), 2000);
    // With 2000 sales for event 1, both the count and the maximum id are 2000, so the ids are
    // expected to run from 1 to 2000.
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT MAX(VEN_ID) FROM VENDA WHERE VEN_EVE_ID = 1")).toInt(), 2000);
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(*) FROM VENDA")).toInt(),
              2000 + TDemoDatabase::kSecondEventSales);
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(DISTINCT VEN_EAN) FROM VENDA")).toInt(),
              2000 + TDemoDatabase::kSecondEventSales);
    // 200 of the 2000 sales come already marked as checked in.
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(*) FROM VENDA WHERE VEN_CHECKIN = 1")).toInt(), 200);
    // COUNT(DISTINCT) ignores NULL: the ticket types have three distinct non-null ING_VIAS values,
    // plus exactly one type with none.
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(DISTINCT ING_VIAS) FROM INGRESSO")).toInt(), 3);
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(*) FROM INGRESSO WHERE ING_VIAS IS NULL")).toInt(), 1);
    // The stored barcode of sale 7 equals BarcodeOf(7), so a barcode can be derived from a sale id
    // without reading the database.
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT VEN_EAN FROM VENDA WHERE VEN_ID = 7")).toString(),
              TDemoDatabase::BarcodeOf(7));
    // The sequence must be past every existing id; otherwise a later insert drawing from it could
    // reuse an id. Reading NEXT VALUE also advances it.
    EXPECT_GT(connection.Value(QStringLiteral("SELECT NEXT VALUE FOR SEQ_VEN_ID FROM RDB$DATABASE")).toInt(),
              2000 + TDemoDatabase::kSecondEventSales);

    // 789 followed by ten digits, thirteen digits in all.
    const QRegularExpression ean13(QStringLiteral("^789\\d{10}$"));
    for (const auto& [kind, barcodes] : demo.SampleBarcodes(3)) {
        ASSERT_EQ(barcodes.size(), 3) << kind.toStdString();
        for (const QString& barcode : barcodes) {
            EXPECT_TRUE(ean13.match(barcode).hasMatch()) << barcode.toStdString();
            int sum = 0;
            // EAN-13 check: digits at odd indexes weigh 3 and the rest weigh 1. The weighted sum
            // of all thirteen, check digit included, must be a multiple of ten; 7890000000000
            // gives 7 + 24 + 9 = 40.
            for (int i = 0; i < 13; ++i) {
                sum += barcode.at(i).digitValue() * (i % 2 == 1 ? 3 : 1);
            }
            EXPECT_EQ(sum % 10, 0) << "check digit of " << barcode.toStdString();
            // Each sample barcode belongs to exactly one sale.
            EXPECT_EQ(
                connection.Value(QStringLiteral("SELECT COUNT(*) FROM VENDA WHERE VEN_EAN = ?"), {barcode}).toInt(), 1);
        }
    }
}

// The journal agrees with the sales: every admission it holds is a sale's one entry at that time,
// and the samples offered for trying a desk are still unused.
TEST(DemoDatabaseTest, ScansFillAJournalThatAgreesWithTheSalesTheyAdmit)
{
    TTestFolder folder;
    TDemoDatabase::TOptions options;
    options.Database = folder.FilePath(QStringLiteral("demo.fdb"));
    options.ScriptFolder = QStringLiteral(KIVO_SOURCE_DIR "/db");
    options.Sales = 300;
    // Scans asks the generator for 200 journal rows, and Now fixes the time of the last one.
    options.Scans = 200;
    options.Now = QDateTime(QDate(2026, 12, 12), QTime(22, 0, 0));
    TDemoDatabase demo(options);
    demo.Create();

    TTestConnection connection(options.Database);
    auto count = [&](const char* pSql) { return connection.Value(QString::fromLatin1(pSql)).toInt(); };
    EXPECT_EQ(count("SELECT COUNT(*) FROM CHECKIN_LEITURA"), 200);
    // Integer division: 200 / 15 gives 13 rows with result 3.
    EXPECT_EQ(count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 3"), 200 / 15);
    EXPECT_GT(count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 2"), 0);
    // The journal rows spread over four distinct CKL_CAIXA values.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT CKL_CAIXA) FROM CHECKIN_LEITURA"), 4);
    const int admissions = count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 1");
    // Admissions equal the checked-in sales whose id is not a multiple of ten, so the checked-in
    // sales with such ids have no admission in the journal.
    EXPECT_EQ(admissions, count("SELECT COUNT(*) FROM VENDA WHERE VEN_CHECKIN = 1 AND MOD(VEN_ID, 10) <> 0"));
    // No sale is admitted twice in the journal.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT CKL_VEN_ID) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 1"), admissions);
    // Counts admission rows whose sale disagrees on count read, entry number, time, barcode or
    // online flag; there must be none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM CHECKIN_LEITURA L JOIN VENDA V ON V.VEN_ID = L.CKL_VEN_ID WHERE "
                    "L.CKL_RESULTADO = 1 AND (V.VEN_QTDE_LIDA <> 1 OR L.CKL_ENTRADA <> 1 OR V.VEN_CHECKIN_DTHR <> "
                    "L.CKL_DTHR OR V.VEN_EAN <> L.CKL_EAN OR V.VEN_ONLINE <> 0)"),
              0);
    // A ticket shown again had entered; a barcode not found is no sale's.
    EXPECT_EQ(count("SELECT COUNT(*) FROM CHECKIN_LEITURA L JOIN VENDA V ON V.VEN_ID = L.CKL_VEN_ID JOIN INGRESSO I ON "
                    "I.ING_ID = V.VEN_ING_ID WHERE L.CKL_RESULTADO = 2 AND (V.VEN_CHECKIN <> 1 OR "
                    "COALESCE(I.ING_VIAS, 0) > 1)"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM CHECKIN_LEITURA L JOIN VENDA V ON V.VEN_EAN = L.CKL_EAN WHERE "
                    "L.CKL_RESULTADO = 3"),
              0);
    // Rows are 4 h / 200 = 72 s apart and end at Now, so the first lies 14400 - 72 = 14328 s
    // before it.
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT MIN(CKL_DTHR) FROM CHECKIN_LEITURA")).toDateTime(),
              options.Now.addSecs(-4 * 3600 + 4 * 3600 / 200));
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT MAX(CKL_DTHR) FROM CHECKIN_LEITURA")).toDateTime(), options.Now);

    // LastScannedSale reports the highest sale id the journal admitted.
    EXPECT_EQ(demo.LastScannedSale(),
              connection.Value(QStringLiteral("SELECT MAX(CKL_VEN_ID) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 1"))
                  .toLongLong());
    // Checked-in samples are skipped; every other kind of sample must still be unused after the
    // scans.
    for (const auto& [kind, barcodes] : demo.SampleBarcodes(3)) {
        if (kind == QLatin1String("checked-in")) {
            continue;
        }
        for (const QString& barcode : barcodes) {
            EXPECT_EQ(
                connection.Value(QStringLiteral("SELECT VEN_CHECKIN FROM VENDA WHERE VEN_EAN = ?"), {barcode}).toInt(),
                0)
                << kind.toStdString() << " " << barcode.toStdString();
        }
    }
}

// A second event a month after the first, with sales of its own, and the first event's gate list: a half-price
// ticket is admitted with its text to check, a ticket of the second event is another event's.
TEST(DemoDatabaseTest, ASecondEventAndTheFirstEventsListComeWithTheDemo)
{
    TTestFolder folder;
    TDemoDatabase::TOptions options;
    options.Database = folder.FilePath(QStringLiteral("demo.fdb"));
    options.ScriptFolder = QStringLiteral(KIVO_SOURCE_DIR "/db");
    options.Sales = 100;
    TDemoDatabase demo(options);
    demo.Create();

    TTestConnection connection(options.Database);
    EXPECT_EQ(connection
                  .Value(QStringLiteral("SELECT DATEDIFF(DAY FROM A.EVE_DATA TO B.EVE_DATA) FROM EVENTO A, "
                                        "EVENTO B WHERE A.EVE_ID = 1 AND B.EVE_ID = ?"),
                         {TDemoDatabase::kSecondEvent})
                  .toInt(),
              31);
    // Every sale of the second event has an id above the first event's 100, a ticket type of its
    // own event, and no check-in.
    EXPECT_EQ(connection
                  .Value(QStringLiteral("SELECT COUNT(*) FROM VENDA V JOIN INGRESSO I ON I.ING_ID = V.VEN_ING_ID "
                                        "WHERE V.VEN_EVE_ID = ? AND I.ING_EVE_ID = V.VEN_EVE_ID AND V.VEN_ID > 100 "
                                        "AND V.VEN_CHECKIN = 0"),
                         {TDemoDatabase::kSecondEvent})
                  .toInt(),
              TDemoDatabase::kSecondEventSales);
    // The first event's sales are the ones they always were.
    for (const qint64 id : {1, 50, 100}) {
        // Ids 1, 50 and 100 keep the barcodes BarcodeOf gives, so adding the second event did not
        // shift the first event's sales.
        EXPECT_EQ(
            connection.Value(QStringLiteral("SELECT VEN_EAN FROM VENDA WHERE VEN_ID = ? AND VEN_EVE_ID = 1"), {id})
                .toString(),
            TDemoDatabase::BarcodeOf(id));
    }

    // The gate list is looked up by the name the generator gives it.
    const std::optional<TCheckinList> list = TCheckinListStore(connection.Adapter()).Find(TDemoDatabase::ListName());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->EventId, 1);
    EXPECT_TRUE(list->Ativa);
    // The half-price type is found by its ING_TIPO, case-insensitively, not by a fixed id.
    const qint64 halfPrice =
        connection
            .Value(QStringLiteral("SELECT ING_ID FROM INGRESSO WHERE ING_EVE_ID = 1 AND UPPER(ING_TIPO) = "
                                  "'MEIA-ENTRADA'"))
            .toLongLong();
    ASSERT_NE(list->Type(halfPrice), nullptr);
    EXPECT_EQ(list->Type(halfPrice)->Atencao, TDemoDatabase::HalfPriceAttention());

    // A scope built for that list must be usable; Problem() gives the reason when it is not.
    const TCheckinScope scope = TCheckinScope::ForList(connection.Adapter(), TDemoDatabase::ListName());
    ASSERT_TRUE(scope.Usable()) << scope.Problem().toStdString();
    // Types 1 to 4 of event 1 all pass the list at Now, and only the half-price type carries the
    // attention text.
    for (qint64 type = 1; type <= 4; ++type) {
        TCheckinRow sale;
        sale.EveId = 1;
        sale.IngId = type;
        EXPECT_EQ(scope.Check(sale, options.Now), TCheckinReason::None) << type;
        EXPECT_EQ(scope.Attention(sale), type == halfPrice ? TDemoDatabase::HalfPriceAttention() : QString()) << type;
    }
    // A sale of the second event, with type 5, is refused by the first event's list as another
    // event's.
    TCheckinRow other;
    other.EveId = TDemoDatabase::kSecondEvent;
    other.IngId = 5;
    EXPECT_EQ(scope.Check(other, options.Now), TCheckinReason::OtherEvent);
    // The other-event samples are the first two second-event sales, ids 101 and 102, right after
    // the first event's 100.
    EXPECT_EQ(demo.SampleBarcodes(2).at(QStringLiteral("other-event")),
              QStringList({TDemoDatabase::BarcodeOf(101), TDemoDatabase::BarcodeOf(102)}));
}
