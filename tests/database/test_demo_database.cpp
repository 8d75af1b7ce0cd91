/*
 * Builds a demo database of 2000 sales from the scripts in the source tree and checks it through a
 * direct test connection. Every sale has its own barcode, one in ten is checked in, ING_VIAS takes
 * three distinct values with one ticket left null, and the id sequence has moved past the loaded
 * rows.
 */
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
    // COUNT(DISTINCT) skips nulls, so the single null ticket is counted on its own.
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT COUNT(*) FROM INGRESSO WHERE ING_VIAS IS NULL")).toInt(), 1);
    EXPECT_EQ(connection.Value(QStringLiteral("SELECT VEN_EAN FROM VENDA WHERE VEN_ID = 7")).toString(),
              TDemoDatabase::BarcodeOf(7));
    // The sequence must be past the highest loaded id, so a new sale cannot reuse one.
    EXPECT_GT(connection.Value(QStringLiteral("SELECT NEXT VALUE FOR SEQ_VEN_ID FROM RDB$DATABASE")).toInt(), 2000);

    const QRegularExpression ean13(QStringLiteral("^789\\d{10}$"));
    for (const auto& [kind, barcodes] : demo.SampleBarcodes(3)) {
        ASSERT_EQ(barcodes.size(), 3) << kind.toStdString();
        for (const QString& barcode : barcodes) {
            EXPECT_TRUE(ean13.match(barcode).hasMatch()) << barcode.toStdString();
            // EAN-13 check: the digits weighted 1,3,1,3 and so on must sum to a multiple of ten;
            // for 7891234567895 the sum is 140.
            int sum = 0;
            for (int i = 0; i < 13; ++i) {
                sum += barcode.at(i).digitValue() * (i % 2 == 1 ? 3 : 1);
            }
            EXPECT_EQ(sum % 10, 0) << "check digit of " << barcode.toStdString();
            // Each sampled barcode matches exactly one sale.
            EXPECT_EQ(
                connection.Value(QStringLiteral("SELECT COUNT(*) FROM VENDA WHERE VEN_EAN = ?"), {barcode}).toInt(), 1);
        }
    }
}
