/*
 * Builds a demo Firebird check-in database and reports which barcodes it holds. Create makes the
 * file from base-schema.sql and then runs Fill. Fill loads demo-data.sql, generates the first
 * event's sales inside the database, adds a second event and its sales, builds a check-in list,
 * and can also write a scan journal. BarcodeOf, LastScannedSale and SampleBarcodes work out the
 * stored barcodes and journal progress without querying the database. Their arithmetic therefore
 * has to stay in step with kSalesBlock and kScansBlock.
 */
#include "DemoDatabase.h"

#include "checkin/lists/Kivo.Checkin.ListStore.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.FirebirdFile.h"

#include <QDir>
#include <QFileInfo>

namespace kivo {

namespace {

// Sale number -> 9 scrambled digits: a multiplier prime to 10 makes it a bijection below 10^9.
constexpr qint64 kMultiplier = 738169;
// These three numbers also appear as literals in kSalesBlock, so any change must be made in both
// places. Otherwise BarcodeOf will no longer match the VEN_EAN values stored for the first event.
constexpr qint64 kOffset = 104729;
constexpr qint64 kModulus = 1000000000;

// Generated inside the database: a million single-row inserts from the client would take minutes.
const char* kSalesBlock = R"(EXECUTE BLOCK (N INTEGER = ?, NOW_TS TIMESTAMP = ?) AS
DECLARE I INTEGER = 0;
DECLARE BODY VARCHAR(12);
DECLARE NUM BIGINT;
DECLARE S INTEGER;
DECLARE K INTEGER;
DECLARE ING INTEGER;
DECLARE CHK SMALLINT;
DECLARE CHK_DTHR TIMESTAMP;
DECLARE QTDE INTEGER;
BEGIN
  WHILE (I < N) DO
  BEGIN
    I = I + 1;
    NUM = MOD(CAST(I AS BIGINT) * 738169 + 104729, 1000000000);
    BODY = '789' || LPAD(NUM, 9, '0');
    -- EAN-13 check digit: 7, 8, 9 weigh 1, 3, 1 (sum 40); the nine digits of NUM weigh 3, 1, 3, ... from the left.
    S = 40;
    K = 0;
    WHILE (K < 9) DO
    BEGIN
      S = S + MOD(NUM, 10) * IIF(MOD(K, 2) = 0, 3, 1);
      NUM = NUM / 10;
      K = K + 1;
    END
    ING = MOD(I, 4) + 1;
    CHK = 0;
    CHK_DTHR = NULL;
    QTDE = NULL;
    IF (MOD(I, 10) = 0) THEN
    BEGIN
      CHK = 1;
      CHK_DTHR = DATEADD(-3 HOUR TO NOW_TS);
      QTDE = 1;
    END
    INSERT INTO VENDA (VEN_ID, VEN_POV_ID, VEN_ING_ID, VEN_EVE_ID, VEN_EAN, VEN_VALOR, VEN_TIPO, VEN_DTHR,
                       VEN_ONLINE, VEN_ORIGEM, VEN_CHECKIN, VEN_CHECKIN_DTHR, VEN_QTDE_LIDA)
    VALUES (:I, MOD(:I, 2) + 1, :ING, 1, :BODY || MOD(10 - MOD(:S, 10), 10),
            IIF(:ING = 4, 240, IIF(:ING = 3, 150, IIF(:ING = 2, 40, 80))), IIF(MOD(:I, 2) = 0, 'ONLINE', 'BALCAO'),
            DATEADD(-MOD(:I, 30) DAY TO :NOW_TS), 1, IIF(MOD(:I, 2) = 0, 'SITE', 'PDV'), :CHK, :CHK_DTHR, :QTDE);
  END
END)";

// The journal's scans, generated inside the database as the sales are. Scan K (of N, at one of four
// desks, spread over the four hours before NOW_TS): every 15th a barcode no sale has, every 9th the
// last admitted single-entry ticket shown again, the others admit the next sale not checked in yet
// (sales whose number is a multiple of 10 were checked in before the journal), each written as the
// check-in rule writes it: the sale's entry and its journal row together.
const char* kScansBlock = R"(EXECUTE BLOCK (N INTEGER = ?, SALES INTEGER = ?, NOW_TS TIMESTAMP = ?) AS
DECLARE K INTEGER = 0;
DECLARE SALE INTEGER = 0;
DECLARE LAST_SINGLE INTEGER;
DECLARE T TIMESTAMP;
DECLARE DESK VARCHAR(60);
DECLARE EAN VARCHAR(128);
DECLARE QTDE INTEGER;
DECLARE ANTERIOR TIMESTAMP;
DECLARE VIAS INTEGER;
BEGIN
  WHILE (K < N) DO
  BEGIN
    K = K + 1;
    T = DATEADD(-14400 + CAST(K AS BIGINT) * 14400 / N SECOND TO NOW_TS);
    DESK = 'Portaria ' || (MOD(K, 4) + 1);
    IF (MOD(K, 9) = 0 AND MOD(K, 15) <> 0 AND LAST_SINGLE IS NOT NULL) THEN
    BEGIN
      SELECT VEN_EAN FROM VENDA WHERE VEN_ID = :LAST_SINGLE INTO :EAN;
      INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_MOTIVO, CKL_CAIXA,
                                   CKL_USUARIO)
      VALUES (NEXT VALUE FOR SEQ_CKL_ID, :T, :EAN, :LAST_SINGLE, 2, 'Código de barra já fez check-in', :DESK, 'demo');
    END
    ELSE
    BEGIN
      IF (MOD(K, 15) <> 0) THEN
      BEGIN
        SALE = SALE + 1;
        IF (MOD(SALE, 10) = 0) THEN
          SALE = SALE + 1;
      END
      IF (MOD(K, 15) = 0 OR SALE > SALES) THEN
        INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_RESULTADO, CKL_CAIXA, CKL_USUARIO)
        VALUES (NEXT VALUE FOR SEQ_CKL_ID, :T, '200' || LPAD(:K, 10, '0'), 3, :DESK, 'demo');
      ELSE
      BEGIN
        SELECT VEN_EAN, VEN_QTDE_LIDA, VEN_CHECKIN_DTHR, ING_VIAS FROM VENDA JOIN INGRESSO ON (VEN_ING_ID = ING_ID)
          WHERE VEN_ID = :SALE INTO :EAN, :QTDE, :ANTERIOR, :VIAS;
        UPDATE VENDA SET VEN_CHECKIN = 1, VEN_CHECKIN_DTHR = :T, VEN_QTDE_LIDA = COALESCE(:QTDE, 0) + 1, VEN_ONLINE = 0
          WHERE VEN_ID = :SALE;
        INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_ENTRADA,
                                     CKL_DTHR_ANTERIOR, CKL_CAIXA, CKL_USUARIO)
        VALUES (NEXT VALUE FOR SEQ_CKL_ID, :T, :EAN, :SALE, 1, COALESCE(:QTDE, 0) + 1, :ANTERIOR, :DESK, 'demo');
        IF (COALESCE(VIAS, 0) <= 1) THEN
          LAST_SINGLE = SALE;
      END
    END
  END
END)";

// A connection of the tool's own, closed when it goes.
struct TDemoConnection
{
    // Sets only the database, user and password parameters, then builds the adapter on this
    // object's Connection.
    explicit TDemoConnection(const TDemoDatabase::TOptions& pOptions)
    {
        Connection.SetParam(QStringLiteral("Database"), pOptions.Database);
        Connection.SetParam(QStringLiteral("User_Name"), pOptions.User);
        Connection.SetParam(QStringLiteral("Password"), pOptions.Password);
        Adapter.Build(std::make_unique<TSqlComponentAdapter>(Connection));
    }
    // Disconnecting here ties the session to the scope, so each step that opens a TDemoConnection
    // closes it on return or on a throw.
    ~TDemoConnection() { Adapter.Disconect(); }

    // Declared before Adapter, so it is constructed before the adapter built on it and destroyed
    // after it.
    TSqlConnection Connection;
    TSqlConnectionAdapter Adapter;
};

QString ScriptPath(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name);
}

} // namespace

// Uses the db folder beside the executable when it holds base-schema.sql. Otherwise it uses the
// source tree's db folder if KIVO_SOURCE_DIR was compiled in. Failing both, it still returns the
// folder beside the executable.
QString DefaultScriptFolder()
{
    const QString besideProgram = QFileInfo(ProgramFilePath()).absolutePath() + QStringLiteral("/db");
    if (QFileInfo::exists(besideProgram + QStringLiteral("/base-schema.sql"))) {
        return besideProgram;
    }
#ifdef KIVO_SOURCE_DIR
    return QStringLiteral(KIVO_SOURCE_DIR "/db");
#else
    return besideProgram;
#endif
}

// Example: sale 1 gives (738169 + 104729) % 10^9 = 842898, so the body is 789000842898. Its
// weighted sum is 119, so the check digit is 1 and the result is 7890008428981.
QString TDemoDatabase::BarcodeOf(qint64 pNumber)
{
    const QString body =
        QStringLiteral("789") + QString::number((pNumber * kMultiplier + kOffset) % kModulus).rightJustified(9, '0');
    int sum = 0;
    for (int k = 0; k < 12; ++k) {
        // Odd positions weigh 3 and even ones weigh 1, counted from the left over 12 digits. This
        // is the same sum the sales block starts at 40 and builds from the right.
        sum += body.at(k).digitValue() * (k % 2 == 1 ? 3 : 1);
    }
    return body + QString::number((10 - sum % 10) % 10);
}

void TDemoDatabase::CreateSchema()
{
    // The file is created before the connection opens, and the schema script then runs over that
    // connection.
    CreateFirebirdDatabase(FOptions.Database, FOptions.User, FOptions.Password);
    TDemoConnection demo(FOptions);
    TSqlConnectionAdapter& adapter = demo.Adapter;
    RunSqlScriptFile(adapter, ScriptPath(FOptions.ScriptFolder, QStringLiteral("base-schema.sql")));
}

void TDemoDatabase::Create()
{
    CreateSchema();
    // A name containing a colon is not treated as a local file, so forced writes are only switched
    // for plain paths. They are off during the bulk fill and turned back on afterwards.
    const bool isFile = !FOptions.Database.contains(QLatin1Char(':'));
    if (isFile) {
        SetForcedWrites(FOptions.Database, FOptions.User, FOptions.Password, false);
    }
    Fill();
    if (isFile) {
        SetForcedWrites(FOptions.Database, FOptions.User, FOptions.Password, true);
    }
}

void TDemoDatabase::Fill()
{
    TDemoConnection demo(FOptions);
    TSqlConnectionAdapter& adapter = demo.Adapter;
    RunSqlScriptFile(adapter, ScriptPath(FOptions.ScriptFolder, QStringLiteral("demo-data.sql")));
    adapter.Statement().Build(QString::fromLatin1(kSalesBlock), {FOptions.Sales, FOptions.Now}).Execute();
    // This script runs after the first event's sales have been inserted. The second event's sales
    // are inserted after it.
    RunSqlScriptFile(adapter, ScriptPath(FOptions.ScriptFolder, QStringLiteral("venda-foreign-keys.sql")));
    FillSecondEvent(adapter);
    // Sales were inserted with explicit ids up to Sales + kSecondEventSales, so the sequence is
    // moved past them.
    adapter.ExecuteInTransaction(
        {QStringLiteral("ALTER SEQUENCE SEQ_VEN_ID RESTART WITH %1").arg(FOptions.Sales + kSecondEventSales)});
    // The list tables come with the schema upgrade, as on a desk's first start.
    TServerSchemaUpgrade(adapter).Run();
    // Runs after FillSecondEvent, so the new half-price type's id computed there is at least 7,
    // because types 5 and 6 already exist.
    FillList(adapter);
    if (FOptions.Scans > 0) {
        FillJournal(adapter);
    }
}

QString TDemoDatabase::ListName()
{
    return QStringLiteral("Portaria Principal");
}

QString TDemoDatabase::HalfPriceAttention()
{
    return QStringLiteral("CONFERIR DOCUMENTO — MEIA-ENTRADA");
}

void TDemoDatabase::FillSecondEvent(TSqlConnectionAdapter& pAdapter)
{
    // Copies event 1's organiser and puts the copy one month after it. Ticket types 5 (full price,
    // 90) and 6 (half price, 45) belong only to this event.
    pAdapter.ExecuteInTransaction(
        {QStringLiteral("INSERT INTO EVENTO (EVE_ID, EVE_ORG_ID, EVE_NOME, EVE_DATA) SELECT %1, EVE_ORG_ID, 'Feira de "
                        "Verão', DATEADD(1 MONTH TO EVE_DATA) FROM EVENTO WHERE EVE_ID = 1")
             .arg(kSecondEvent),
         QStringLiteral("INSERT INTO INGRESSO (ING_ID, ING_EVE_ID, ING_PASSAPORTE, ING_VIAS, ING_DESCRICAO, ING_TIPO, "
                        "ING_VALOR) VALUES (5, %1, 0, 1, 'Pista', 'Inteira', 90.00)")
             .arg(kSecondEvent),
         QStringLiteral("INSERT INTO INGRESSO (ING_ID, ING_EVE_ID, ING_PASSAPORTE, ING_VIAS, ING_DESCRICAO, ING_TIPO, "
                        "ING_VALOR) VALUES (6, %1, 0, 1, 'Pista', 'Meia-entrada', 45.00)")
             .arg(kSecondEvent)});
    // Numbered after the first event's, so those keep their numbers and barcodes.
    pAdapter.StartTransaction();
    try {
        for (int k = 1; k <= kSecondEventSales; ++k) {
            // Ids continue after the first event's sales, so BarcodeOf gives this event distinct
            // barcodes while the total stays below 10^9.
            const qint64 id = FOptions.Sales + k;
            // Even k is half price (type 6, 45.0) and odd k is full price (type 5, 90.0). Sale k
            // is dated k days before Now.
            const bool half = k % 2 == 0;
            pAdapter.Statement()
                .Build(QStringLiteral("INSERT INTO VENDA (VEN_ID, VEN_POV_ID, VEN_ING_ID, VEN_EVE_ID, VEN_EAN, "
                                      "VEN_VALOR, VEN_TIPO, VEN_DTHR, VEN_ONLINE, VEN_ORIGEM, VEN_CHECKIN) VALUES (?, "
                                      "2, ?, ?, ?, ?, 'ONLINE', ?, 1, 'SITE', 0)"),
                       {id, half ? 6 : 5, kSecondEvent, BarcodeOf(id), half ? 45.0 : 90.0, FOptions.Now.addDays(-k)})
                .ExecuteInOpenTransaction();
        }
        pAdapter.Commit();
    } catch (...) {
        // All the second event's sales are written in one transaction. A failure rolls them all
        // back and passes the exception on.
        pAdapter.Rollback();
        throw;
    }
}

void TDemoDatabase::FillList(TSqlConnectionAdapter& pAdapter)
{
    // Every type of the first event is admitted; the half-price one (made when the event has none) asks for the
    // holder's document.
    TSqlResultSet types =
        pAdapter.Statement()
            .Build(QStringLiteral("SELECT ING_ID, UPPER(ING_TIPO) FROM INGRESSO WHERE ING_EVE_ID = 1 ORDER BY ING_ID"))
            .AsIterator();
    TCheckinList list;
    list.Nome = ListName();
    list.EventId = 1;
    bool halfPrice = false;
    // The iterator starts on the first row, so the loop runs only when the result is not empty and
    // then advances with Next.
    for (bool more = !types.IsEmpty(); more; more = types.Next()) {
        // The type is compared after UPPER, so any capitalisation of Meia-entrada counts as half
        // price and gets the document warning.
        const bool half = types.Value(1).toString() == QLatin1String("MEIA-ENTRADA");
        list.Types.push_back({types.Value(0).toLongLong(), true, half ? HalfPriceAttention() : QString()});
        halfPrice = halfPrice || half;
    }
    if (!halfPrice) {
        // MAX + 1, or 1 if there are no types. The new type belongs to event 1, is priced 40.00
        // and is added to the list.
        const qint64 id = pAdapter.Statement()
                              .Build(QStringLiteral("SELECT COALESCE(MAX(ING_ID), 0) + 1 FROM INGRESSO"))
                              .AsIterator()
                              .Value(0)
                              .toLongLong();
        pAdapter.Statement()
            .Build(QStringLiteral("INSERT INTO INGRESSO (ING_ID, ING_EVE_ID, ING_PASSAPORTE, ING_VIAS, ING_DESCRICAO, "
                                  "ING_TIPO, ING_VALOR) VALUES (?, 1, 0, 1, 'Pista', 'MEIA-ENTRADA', 40.00)"),
                   {id})
            .Execute();
        list.Types.push_back({id, true, HalfPriceAttention()});
    }
    // The list is saved only after every event-1 type, including any new one, has been added to
    // it.
    TCheckinListStore(pAdapter).Create(list);
}

void TDemoDatabase::FillJournal(TSqlConnectionAdapter& pAdapter)
{
    // The journal table comes with the schema upgrade, as on a desk's first start.
    TServerSchemaUpgrade(pAdapter).Run();
    const QDateTime now = FOptions.Now;
    // Drops the milliseconds, so the block's scan times fall on whole seconds. With N = 100, scan
    // 1 lands 14256 s before Now and scan 100 lands exactly at Now.
    const QDateTime toTheSecond(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
    pAdapter.Statement().Build(QString::fromUtf8(kScansBlock), {FOptions.Scans, FOptions.Sales, toTheSecond}).Execute();
}

qint64 TDemoDatabase::LastScannedSale() const
{
    // The scans block's own walk, without the database.
    qint64 sale = 0;
    // Stands for LAST_SINGLE becoming non-null. It treats types 1 and 2 as single-entry, which is
    // how SampleBarcodes labels them.
    bool single = false;
    for (qint64 k = 1; k <= FOptions.Scans; ++k) {
        // On every ninth scan (but not every fifteenth), a repeat of a single ticket uses up the
        // scan without admitting a sale, once such a ticket exists.
        if (k % 9 == 0 && k % 15 != 0 && single) {
            continue;
        }
        // The fifteenth scans are unknown barcodes and never move the sale counter. Example: with
        // 10 scans, sales 1 to 8 are admitted, scan 9 is a repeat, and scan 10 admits sale 9.
        if (k % 15 == 0) {
            continue;
        }
        ++sale;
        if (sale % 10 == 0) {
            ++sale;
        }
        // Once the sales run out, the block writes unknown barcodes for the remaining scans, so
        // the last admitted sale is Sales.
        if (sale > FOptions.Sales) {
            return FOptions.Sales;
        }
        single = single || sale % 4 + 1 <= 2;
    }
    return sale;
}

std::map<QString, QStringList> TDemoDatabase::SampleBarcodes(int pPerKind) const
{
    // Sale i has ticket type (i mod 4) + 1 and is already checked in when i is a multiple of 10.
    std::map<QString, QStringList> samples;
    // The numbers are ticket types, matching ticket type = i mod 4 + 1.
    const std::pair<const char*, int> kinds[] = {
        {"single", 1}, {"single-vias-null", 2}, {"multi-2", 3}, {"multi-3", 4}};
    for (const auto& [kind, ticketType] : kinds) {
        // Every key is created even when pPerKind is zero or no sale qualifies, so callers always
        // see all six kinds, each possibly with an empty list.
        QStringList& list = samples[QString::fromLatin1(kind)];
        // Starts after the journal's last admitted sale, so these samples are still unread. With
        // no scans this starts at sale 1.
        for (qint64 i = LastScannedSale() + 1; i <= FOptions.Sales && list.size() < pPerKind; ++i) {
            // Multiples of 10 are skipped because those sales were already checked in by the sales
            // block.
            if (i % 4 + 1 == ticketType && i % 10 != 0) {
                list << BarcodeOf(i);
            }
        }
    }
    QStringList& otherEvent = samples[QStringLiteral("other-event")];
    for (qint64 k = 1; k <= kSecondEventSales && otherEvent.size() < pPerKind; ++k) {
        otherEvent << BarcodeOf(FOptions.Sales + k);
    }
    QStringList& checkedIn = samples[QStringLiteral("checked-in")];
    for (qint64 i = 1; i <= FOptions.Sales && checkedIn.size() < pPerKind; ++i) {
        // Both conditions together mean multiples of 20, such as 20, 40 and 60. These are type-1
        // sales that were already checked in before any journal scan.
        if (i % 10 == 0 && i % 4 + 1 == 1) {
            checkedIn << BarcodeOf(i);
        }
    }
    return samples;
}

} // namespace kivo
