#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>

namespace kivo {

// Builds a database of the product family's base schema filled with demo sales.
class TDemoDatabase
{
public:
    struct TOptions
    {
        QString Database;     // file path, or host:/path on a server
        QString ScriptFolder; // folder with base-schema.sql, demo-data.sql, venda-foreign-keys.sql
        QString User = QStringLiteral("SYSDBA");
        QString Password = QStringLiteral("masterkey");
        int Sales = 1000;
        // Scans written to the entry journal (CHECKIN_LEITURA) over the last four hours, at four desks:
        // admissions of sales not yet checked in (the sales are marked accordingly), tickets shown
        // again and barcodes no sale has.
        int Scans = 0;
        // Reference time of the generated sales and of the earlier check-ins.
        QDateTime Now = QDateTime::currentDateTime();
    };

    // The second event, a month after the first, with a few sales of its own numbered after the first event's.
    static constexpr qint64 kSecondEvent = 2;
    static constexpr int kSecondEventSales = 8;
    // The list of the first event's gate, and the text its half-price ticket type carries.
    static QString ListName();
    static QString HalfPriceAttention();

    explicit TDemoDatabase(TOptions pOptions) : FOptions(std::move(pOptions)) {}

    // Creates the file with the base schema only (no rows).
    void CreateSchema();
    // Creates the file, the reference rows and the sales.
    void Create();
    // A few barcodes of each kind, by kind ("single", "single-vias-null", "multi-2", "multi-3", "checked-in",
    // "other-event": a sale of the second event).
    std::map<QString, QStringList> SampleBarcodes(int pPerKind) const;

    // The barcode of sale number pNumber (1-based): an EAN-13 with the Brazilian prefix 789.
    static QString BarcodeOf(qint64 pNumber);
    // The highest sale number the journal's scans admit (0 without scans): later sales are untouched.
    qint64 LastScannedSale() const;

private:
    void Fill();
    void FillJournal(class TSqlConnectionAdapter& pAdapter);
    void FillSecondEvent(class TSqlConnectionAdapter& pAdapter);
    void FillList(class TSqlConnectionAdapter& pAdapter);

    TOptions FOptions;
};

// Default folder of the SQL scripts: "db" beside the program, else the source tree's db/.
QString DefaultScriptFolder();

} // namespace kivo
