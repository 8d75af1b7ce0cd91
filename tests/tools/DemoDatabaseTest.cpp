#include "DemoDatabase.h"
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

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
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(*) FROM VENDA")).toInt(), 2000);
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(DISTINCT VEN_EAN) FROM VENDA")).toInt(), 2000);
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(*) FROM VENDA WHERE VEN_CHECKIN = 1")).toInt(), 200);
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(DISTINCT ING_VIAS) FROM INGRESSO")).toInt(), 3);
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(*) FROM INGRESSO WHERE ING_VIAS IS NULL")).toInt(), 1);
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT VEN_EAN FROM VENDA WHERE VEN_ID = 7")).toString(),
              TDemoDatabase::BarcodeOf(7));
    EXPECT_GT(connection.Value(QStringLiteral("SELECT NEXT VALUE FOR SEQ_VEN_ID FROM RDB$DATABASE")).toInt(), 2000);

    const QRegularExpression ean13(QStringLiteral("^789\\d{10}$"));
    for (const auto& [kind, barcodes] : demo.SampleBarcodes(3)) {
        ASSERT_EQ(barcodes.size(), 3) << kind.toStdString();
        for (const QString& barcode : barcodes) {
            EXPECT_TRUE(ean13.match(barcode).hasMatch()) << barcode.toStdString();
            int sum = 0;
            for (int i = 0; i < 13; ++i) {
                sum += barcode.at(i).digitValue() * (i % 2 == 1 ? 3 : 1);
            }
            EXPECT_EQ(sum % 10, 0) << "check digit of " << barcode.toStdString();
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
    options.Scans = 200;
    options.Now = QDateTime(QDate(2026, 12, 12), QTime(22, 0, 0));
    TDemoDatabase demo(options);
    demo.Create();

    TTestConnection connection(options.Database);
    auto count = [&](const char* pSql) { return connection.Value(QString::fromLatin1(pSql)).toInt(); };
    EXPECT_EQ(count("SELECT COUNT(*) FROM CHECKIN_LEITURA"), 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 3"), 200 / 15);
    EXPECT_GT(count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 2"), 0);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT CKL_CAIXA) FROM CHECKIN_LEITURA"), 4);
    const int admissions = count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 1");
    EXPECT_EQ(admissions, count("SELECT COUNT(*) FROM VENDA WHERE VEN_CHECKIN = 1 AND MOD(VEN_ID, 10) <> 0"));
    EXPECT_EQ(count("SELECT COUNT(DISTINCT CKL_VEN_ID) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 1"), admissions);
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
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT MIN(CKL_DTHR) FROM CHECKIN_LEITURA")).toDateTime(),
              options.Now.addSecs(-4 * 3600 + 4 * 3600 / 200));
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT MAX(CKL_DTHR) FROM CHECKIN_LEITURA")).toDateTime(), options.Now);

    EXPECT_EQ(demo.LastScannedSale(),
              connection.Value(QStringLiteral("SELECT MAX(CKL_VEN_ID) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 1"))
                  .toLongLong());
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
