#include "DemoDatabase.h"

#include "infra/Kivo.Infra.ConnectionAdapter.h"
#include "infra/Kivo.Infra.FirebirdFile.h"
#include "infra/Kivo.Infra.ProgramFolder.h"

#include <QDir>
#include <QFileInfo>

namespace kivo {

namespace {

// Sale number -> 9 scrambled digits: a multiplier prime to 10 makes it a bijection below 10^9.
constexpr qint64 kMultiplier = 738169;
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

// A connection of the tool's own, closed when it goes.
struct TDemoConnection
{
    explicit TDemoConnection(const TDemoDatabase::TOptions& pOptions)
    {
        Connection.SetParam(QStringLiteral("Database"), pOptions.Database);
        Connection.SetParam(QStringLiteral("User_Name"), pOptions.User);
        Connection.SetParam(QStringLiteral("Password"), pOptions.Password);
        Adapter.Build(std::make_unique<TSqlComponentAdapter>(Connection));
    }
    ~TDemoConnection() { Adapter.Disconect(); }

    TSqlConnection Connection;
    TSqlConnectionAdapter Adapter;
};

QString ScriptPath(const QString& folder, const QString& name)
{
    return QDir(folder).filePath(name);
}

} // namespace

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

QString TDemoDatabase::BarcodeOf(qint64 pNumber)
{
    const QString body =
        QStringLiteral("789") + QString::number((pNumber * kMultiplier + kOffset) % kModulus).rightJustified(9, '0');
    int sum = 0;
    for (int k = 0; k < 12; ++k) {
        sum += body.at(k).digitValue() * (k % 2 == 1 ? 3 : 1);
    }
    return body + QString::number((10 - sum % 10) % 10);
}

void TDemoDatabase::CreateSchema()
{
    CreateFirebirdDatabase(FOptions.Database, FOptions.User, FOptions.Password);
    TDemoConnection demo(FOptions);
    TSqlConnectionAdapter& adapter = demo.Adapter;
    RunSqlScriptFile(adapter, ScriptPath(FOptions.ScriptFolder, QStringLiteral("base-schema.sql")));
}

void TDemoDatabase::Create()
{
    CreateSchema();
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
    RunSqlScriptFile(adapter, ScriptPath(FOptions.ScriptFolder, QStringLiteral("venda-foreign-keys.sql")));
    adapter.ExecuteInTransaction({QStringLiteral("ALTER SEQUENCE SEQ_VEN_ID RESTART WITH %1").arg(FOptions.Sales)});
}

std::map<QString, QStringList> TDemoDatabase::SampleBarcodes(int pPerKind) const
{
    // Sale i has ticket type (i mod 4) + 1 and is already checked in when i is a multiple of 10.
    std::map<QString, QStringList> samples;
    const std::pair<const char*, int> kinds[] = {
        {"single", 1}, {"single-vias-null", 2}, {"multi-2", 3}, {"multi-3", 4}};
    for (const auto& [kind, ticketType] : kinds) {
        QStringList& list = samples[QString::fromLatin1(kind)];
        for (qint64 i = 1; i <= FOptions.Sales && list.size() < pPerKind; ++i) {
            if (i % 4 + 1 == ticketType && i % 10 != 0) {
                list << BarcodeOf(i);
            }
        }
    }
    QStringList& checkedIn = samples[QStringLiteral("checked-in")];
    for (qint64 i = 1; i <= FOptions.Sales && checkedIn.size() < pPerKind; ++i) {
        if (i % 10 == 0 && i % 4 + 1 == 1) {
            checkedIn << BarcodeOf(i);
        }
    }
    return samples;
}

} // namespace kivo
