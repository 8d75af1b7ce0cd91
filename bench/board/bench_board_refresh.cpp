// The door board's reads on a big event: the journal figures (the whole span when a board opens, the
// new rows on every refresh after), the sales per ticket type (one pass over every sale), a whole
// refresh through the board's database session, the CSV export, and a desk's scan while a board
// refreshes back to back beside it.
//
// KIVO_BENCH_SALES       sales in the demo database (default 1000000)
// KIVO_BENCH_SCANS       journal rows, six hours of scans by eight desks (default 200000)
// KIVO_BENCH_ITERATIONS  timed runs of the fast benchmarks (default 20; the slow ones run a quarter)
// The database is made once and kept in <build>/bench-data/board-<sales>-<scans>.fdb.
#include "DemoDatabase.h"
#include "checkin/board/Kivo.Checkin.Board.CTR.h"
#include "checkin/board/Kivo.Checkin.Board.Csv.h"
#include "checkin/board/Kivo.Checkin.Board.Figures.h"
#include "checkin/board/Kivo.Checkin.Board.Journal.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace kivo;

namespace {

const QString kUser = QStringLiteral("SYSDBA");
const QString kPassword = QStringLiteral("masterkey");
// The journal's six hours end here; the board looks at the event from this moment.
const QDateTime kNow(QDate(2026, 12, 12), QTime(22, 0, 0));

int EnvInt(const char* pName, int pDefault)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(pName, &ok);
    return ok && value > 0 ? value : pDefault;
}

int Sales()
{
    return EnvInt("KIVO_BENCH_SALES", 1000000);
}

int Scans()
{
    return EnvInt("KIVO_BENCH_SCANS", 200000);
}

int Iterations()
{
    return EnvInt("KIVO_BENCH_ITERATIONS", 20);
}

void Require(bool pOk, const QString& pWhat)
{
    if (!pOk) {
        std::fprintf(stderr, "%s\n", qPrintable(pWhat));
        std::exit(1);
    }
}

// A connection of the benchmark's own through the Firebird client, as the board's session makes them.
class TBenchConnection
{
public:
    explicit TBenchConnection(const QString& pDatabase)
    {
        FAdapter.Build(std::make_shared<TFirebirdConnection>(pDatabase, kUser, kPassword, 0));
    }
    ~TBenchConnection() { FAdapter.Disconect(); }

    TSqlConnectionAdapter& Adapter() { return FAdapter; }

private:
    TSqlConnectionAdapter FAdapter;
};

// Six hours of scans, one every 108 ms over eight desks, written by one statement: mostly admissions,
// every 20th refused, every 50th not found, every 500th let in by hand, every 400th undone a moment
// after its admission.
QString JournalFill(int pScans, int pSales)
{
    const qint64 stepMs = qint64(6) * 3600 * 1000 / pScans;
    return QStringLiteral(
               "EXECUTE BLOCK AS DECLARE J INTEGER = 0; DECLARE V INTEGER; DECLARE R SMALLINT; BEGIN "
               "WHILE (J < %1) DO BEGIN "
               "V = 1 + MOD(J * 7919, %2); "
               "R = IIF(MOD(J, 20) = 0, 2, IIF(MOD(J, 50) = 0, 3, IIF(MOD(J, 500) = 1, 4, IIF(MOD(J, 400) = 2, 5, "
               "1)))); "
               "INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_MOTIVO, "
               "CKL_ENTRADA, CKL_CKL_ID, CKL_CAIXA, CKL_USUARIO, CKL_TOKEN) VALUES (:J + 1, "
               "DATEADD(MILLISECOND, :J * %3, TIMESTAMP '2026-12-12 16:00:00'), '789' || LPAD(:V, 10, '0'), "
               "IIF(:R = 3, NULL, :V), :R, "
               "IIF(:R = 2, IIF(MOD(:J, 40) = 0, 'Código de barra já fez check-in', "
               "'Já aconteceu um check-in de uma VIA nas últimas 2 horas.'), IIF(:R = 4, 'Código danificado', NULL)), "
               "IIF(:R IN (1, 4), 1, NULL), IIF(:R = 5, :J, NULL), 'Portaria ' || (MOD(:J, 8) + 1), 'operador', "
               "UUID_TO_CHAR(GEN_UUID())); "
               "J = J + 1; END END")
        .arg(pScans)
        .arg(pSales)
        .arg(stepMs);
}

QString CachedDatabase()
{
    const QString folder = QStringLiteral(KIVO_BENCH_DATA_DIR);
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("board-%1-%2.fdb").arg(Sales()).arg(Scans()));
    if (QFileInfo::exists(path)) {
        return path;
    }
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    std::fprintf(stderr, "Creating %s with %d sales and %d journal rows (once)...\n", qPrintable(path), Sales(),
                 Scans());
    QElapsedTimer timer;
    timer.start();
    TDemoDatabase::TOptions options;
    options.Database = partial;
    options.ScriptFolder = QStringLiteral(KIVO_SOURCE_DIR "/db");
    options.Sales = Sales();
    options.Now = kNow;
    TDemoDatabase(options).Create();
    std::fprintf(stderr, "  sales: %.1f s\n", double(timer.restart()) / 1000);
    {
        TBenchConnection connection(partial);
        TServerSchemaUpgrade(connection.Adapter()).Run();
        connection.Adapter().Statement().Build(JournalFill(Scans(), Sales())).Execute();
        connection.Adapter()
            .Statement()
            .Build(QStringLiteral("ALTER SEQUENCE SEQ_CKL_ID RESTART WITH %1").arg(Scans() + 1))
            .Execute();
    }
    std::fprintf(stderr, "  journal: %.1f s\n", double(timer.restart()) / 1000);
    Require(QFile::rename(partial, path), QStringLiteral("cannot rename ") + partial);
    return path;
}

struct TBench
{
    QString Database;
    std::unique_ptr<TBenchConnection> Connection;
    std::unique_ptr<QTemporaryDir> Output;
};

TBench& Bench()
{
    static TBench bench;
    return bench;
}

double Percentile(std::vector<double> pValues, double pFraction)
{
    if (pValues.empty()) {
        return 0;
    }
    std::sort(pValues.begin(), pValues.end());
    const size_t index = size_t(pFraction * double(pValues.size() - 1) + 0.5);
    return pValues.at(std::min(index, pValues.size() - 1));
}

// pBefore runs before each timed run, outside the time.
template <typename TWork> void Timed(benchmark::State& pState, TWork pWork, const std::function<void()>& pBefore = {})
{
    std::vector<double> samples;
    for (auto _ : pState) {
        if (pBefore) {
            pBefore();
        }
        const auto start = std::chrono::steady_clock::now();
        pWork();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        pState.SetIterationTime(seconds);
        samples.push_back(seconds * 1000);
    }
    pState.counters["p50_ms"] = Percentile(samples, 0.5);
    pState.counters["max_ms"] = Percentile(samples, 1.0);
}

// What a board opened now reads: every journal row of the chart's span.
void BM_JournalWholeSpan(benchmark::State& pState)
{
    TCheckinBoardQueries queries(Bench().Connection->Adapter());
    int desks = 0;
    Timed(pState, [&] { desks = int(queries.ReadJournal(kNow).Desks.size()); });
    pState.counters["desks"] = desks;
}

// What an open board reads every few seconds: the rows written since its last refresh (here the 45 or
// so that eight desks write in five seconds on this event), and the figures counted again from what it holds.
void BM_JournalNewRows(benchmark::State& pState)
{
    TSqlConnectionAdapter& adapter = Bench().Connection->Adapter();
    TBenchConnection desks(Bench().Database);
    TBoardJournalWindow window;
    window.Update(adapter, kNow);
    qint64 next = Scans() + 1;
    Timed(
        pState,
        [&] {
            window.Update(adapter, kNow);
            benchmark::DoNotOptimize(window.Figures(kNow));
        },
        [&] {
            desks.Adapter()
                .Statement()
                .Build(
                    QStringLiteral("EXECUTE BLOCK AS DECLARE J INTEGER = 0; BEGIN WHILE (J < 45) DO BEGIN "
                                   "INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_RESULTADO, CKL_CAIXA) "
                                   "VALUES (%1 + :J, TIMESTAMP '2026-12-12 21:59:55', '7890000000000', 1, "
                                   "'Portaria ' || (MOD(:J, 8) + 1)); J = J + 1; END END")
                        .arg(next))
                .Execute();
            next += 45;
        });
    pState.counters["rows_held"] = window.RowCount();
    desks.Adapter()
        .Statement()
        .Build(QStringLiteral("DELETE FROM CHECKIN_LEITURA WHERE CKL_ID > %1").arg(Scans()))
        .Execute();
}

void BM_Sales(benchmark::State& pState)
{
    TCheckinBoardQueries queries(Bench().Connection->Adapter());
    qint64 sold = 0;
    Timed(pState, [&] { sold = queries.ReadSales(kNow).Sold; });
    pState.counters["sold"] = double(sold);
}

// The same pass on an event with two check-in lists and a thousand sales gone out: the lists add the presence
// rows and one pass over the journal.
void BM_SalesWithLists(benchmark::State& pState)
{
    TSqlConnectionAdapter& adapter = Bench().Connection->Adapter();
    const auto exec = [&adapter](const QString& pSql) { adapter.Statement().Build(pSql).Execute(); };
    exec(QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID) VALUES (9001, 'Bench Pista', 1)"));
    exec(QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID) VALUES (9002, 'Bench Todos', 1)"));
    exec(QStringLiteral("INSERT INTO CHECKIN_LISTA_INGRESSO (LII_LIS_ID, LII_ING_ID) VALUES (9001, 1)"));
    exec(QStringLiteral("EXECUTE BLOCK AS DECLARE J INTEGER = 0; BEGIN WHILE (J < 1000) DO BEGIN "
                        "INSERT INTO CHECKIN_PRESENCA (PRE_VEN_ID, PRE_DENTRO, PRE_LIS_ID) VALUES (1 + :J * %1, "
                        "MOD(:J, 2), 9001); J = J + 1; END END")
             .arg(std::max(1, Sales() / 1000)));
    TCheckinBoardQueries queries(adapter);
    qint64 inside = 0;
    Timed(pState, [&] { inside = queries.ReadSales(kNow).Lists.Lists.at(1).Inside; });
    pState.counters["inside"] = double(inside);
    exec(QStringLiteral("DELETE FROM CHECKIN_PRESENCA WHERE PRE_LIS_ID = 9001"));
    exec(QStringLiteral("DELETE FROM CHECKIN_LISTA WHERE LIS_ID IN (9001, 9002)"));
}

// The whole round trip of a refresh: the window's thread asks, the session reads, the answer comes back.
void RefreshThroughController(benchmark::State& pState, int pSalesMs)
{
    TClock::SetFixed(kNow);
    TCheckinBoardCTR::TTimings timings;
    timings.RefreshMs = 3600000;
    timings.SalesMs = pSalesMs;
    timings.DeadlineMs = 120000;
    timings.SalesDeadlineMs = 120000;
    TCheckinBoardCTR board({Bench().Database, kUser, kPassword, {}}, timings);
    const auto wait = [&board] {
        while (board.Busy()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    };
    Require(board.RefreshNow(), QStringLiteral("the board is busy"));
    wait(); // connects and reads the sales once
    Timed(pState, [&] {
        Require(board.RefreshNow(), QStringLiteral("the board is busy"));
        wait();
    });
    if (board.Failing()) {
        pState.SkipWithError(qPrintable(board.StatusLine()));
    }
    TClock::Reset();
}

void BM_ExportHour(benchmark::State& pState)
{
    const QString file = Bench().Output->filePath(QStringLiteral("hour.csv"));
    int rows = 0;
    Timed(pState, [&] { rows = TJournalExport(Bench().Connection->Adapter()).Write(kNow.addSecs(-3600), kNow, file); });
    pState.counters["rows"] = rows;
    pState.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
}

void BM_ExportAll(benchmark::State& pState)
{
    const QString file = Bench().Output->filePath(QStringLiteral("all.csv"));
    int rows = 0;
    Timed(pState, [&] { rows = TJournalExport(Bench().Connection->Adapter()).Write(kNow.addDays(-1), kNow, file); });
    pState.counters["rows"] = rows;
    pState.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
}

// A desk's scan by hand (connect, SELECT by barcode, UPDATE in its own transaction, disconnect), alone or
// while another thread runs a board's refreshes back to back: far more often than a board ever does.
void DeskScans(benchmark::State& pState, bool pWithBoard)
{
    std::atomic<bool> stop{false};
    std::atomic<int> refreshes{0};
    std::thread board;
    if (pWithBoard) {
        board = std::thread([&] {
            TBenchConnection connection(Bench().Database);
            TCheckinBoardQueries queries(connection.Adapter());
            TBoardJournalWindow window;
            // A board's own mix (the sales once every twelve refreshes), without its five seconds' rest.
            for (int i = 0; !stop; ++i) {
                window.Update(connection.Adapter(), kNow);
                benchmark::DoNotOptimize(window.Figures(kNow));
                if (i % 12 == 0) {
                    queries.ReadSales(kNow);
                }
                ++refreshes;
            }
        });
    }
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("bench-desk"));
        database.setDatabaseName(Bench().Database);
        database.setUserName(kUser);
        database.setPassword(kPassword);
        std::mt19937 random(42);
        std::uniform_int_distribution<qint64> sale(1, Sales());
        Timed(pState, [&] {
            Require(database.open(), database.lastError().text());
            qint64 id = 0;
            qint64 count = 0;
            {
                QSqlQuery query(database);
                query.setForwardOnly(true);
                query.prepare(QStringLiteral("SELECT VEN_ID, VEN_QTDE_LIDA FROM VENDA JOIN INGRESSO ON "
                                             "(VEN_ING_ID = ING_ID) WHERE (VEN_EAN = ?)"));
                query.addBindValue(TDemoDatabase::BarcodeOf(sale(random)));
                Require(query.exec() && query.next(), QStringLiteral("sale not found"));
                id = query.value(0).toLongLong();
                count = query.value(1).toLongLong();
            }
            Require(database.transaction(), database.lastError().text());
            {
                QSqlQuery update(database);
                update.prepare(
                    QStringLiteral("UPDATE VENDA SET VEN_CHECKIN_DTHR = ?, VEN_QTDE_LIDA = ? WHERE VEN_ID = ?"));
                update.addBindValue(kNow);
                update.addBindValue(count);
                update.addBindValue(id);
                Require(update.exec(), update.lastError().text());
            }
            Require(database.commit(), database.lastError().text());
            database.close();
        });
        database = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-desk"));
    }
    stop = true;
    if (board.joinable()) {
        board.join();
    }
    pState.counters["board_refreshes"] = refreshes.load();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    TBench& bench = Bench();
    bench.Database = CachedDatabase();
    bench.Connection = std::make_unique<TBenchConnection>(bench.Database);
    bench.Output = std::make_unique<QTemporaryDir>();

    const int fast = Iterations();
    const int slow = std::max(3, fast / 4);
    const auto add = [](const char* pName, auto pFunction, int pIterations) {
        benchmark::RegisterBenchmark(pName, pFunction)
            ->UseManualTime()
            ->Iterations(pIterations)
            ->Unit(benchmark::kMillisecond);
    };
    add("journal/whole_span", BM_JournalWholeSpan, slow);
    add("journal/new_rows", BM_JournalNewRows, fast);
    add("sales", BM_Sales, slow);
    add("sales/with_lists", BM_SalesWithLists, slow);
    add(
        "refresh/journal_only", [](benchmark::State& pState) { RefreshThroughController(pState, 3600000); }, fast);
    add(
        "refresh/with_sales", [](benchmark::State& pState) { RefreshThroughController(pState, 0); }, slow);
    add("export/last_hour", BM_ExportHour, slow);
    add("export/all", BM_ExportAll, slow);
    add(
        "scan/alone", [](benchmark::State& pState) { DeskScans(pState, false); }, fast * 10);
    add(
        "scan/with_board_nonstop", [](benchmark::State& pState) { DeskScans(pState, true); }, fast * 10);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    bench.Connection.reset();
    return 0;
}
