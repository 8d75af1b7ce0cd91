// A desk's scan as it runs now (a TCheckinScanner on its database session, which holds its connection
// between scans) next to the floor of the old way: the same work through the Firebird client's own API,
// one connection per scan (attach, the desk's read procedure, its admission or journal procedure, commit,
// detach). Both on an embedded database file and on a private Firebird server on 127.0.0.1, set up as
// kivo-admin setup-server sets an event's server up (LINGER, the desk user). Then the desk's scan alone
// and while a door board refreshes every five seconds and a supervisor searches back to back.
//
// KIVO_BENCH_SALES       sales in the demo database (default 1000000; e.g. 200000 for a quicker run)
// KIVO_BENCH_ITERATIONS  timed scans per side and kind (default 300)
// KIVO_BENCH_BLOCK       scans of one side in a row before the other takes its turn (default 25)
// KIVO_BENCH_JOURNAL     journal rows a board reads beside the desk (default 200000)
// KIVO_BENCH_PAUSE_MS    idle time before each scan, as between two tickets at a gate (default 0: back to
//                        back; the desk writes a refusal's or a miss's journal row in this time)
// Select parts with --benchmark_filter (embedded/, server/, neighbours/).
// The database is made once and kept in <build>/bench-data/demo-<sales>.fdb; the server gets a copy.
#include "DemoDatabase.h"
#include "Kivo.Test.FirebirdServer.h"
#include "checkin/Kivo.Checkin.Sale.h"
#include "checkin/board/Kivo.Checkin.Board.CTR.h"
#include "checkin/door/Kivo.Checkin.Scanner.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.CTR.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString kUser = QStringLiteral("SYSDBA");
const QString kPassword = QStringLiteral("masterkey");
constexpr qint32 kIntervalo = 2;

enum class TKind
{
    Accepted,
    Refused,
    NotFound
};

const char* KindName(TKind pKind)
{
    switch (pKind) {
    case TKind::Accepted:
        return "accepted";
    case TKind::Refused:
        return "refused";
    case TKind::NotFound:
        return "not_found";
    }
    return "";
}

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

void Require(bool pOk, const QString& pWhat)
{
    if (!pOk) {
        std::fprintf(stderr, "%s\n", qPrintable(pWhat));
        std::exit(1);
    }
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

double Since(const std::chrono::steady_clock::time_point& pStart)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pStart).count();
}

// A connection of the benchmark's own, through the Firebird client as the sessions make theirs.
class TBenchConnection
{
public:
    explicit TBenchConnection(const TDatabaseTarget& pTarget)
    {
        FAdapter.Build(
            std::make_shared<TFirebirdConnection>(pTarget.Database, pTarget.User, pTarget.Password, 0, pTarget.Role));
    }
    ~TBenchConnection() { FAdapter.Disconect(); }

    TSqlConnectionAdapter& Adapter() { return FAdapter; }

private:
    TSqlConnectionAdapter FAdapter;
};

// Made once and brought up to the current schema; an interrupted creation leaves no file under the final name.
QString CachedDatabase()
{
    const QString folder = QStringLiteral(KIVO_BENCH_DATA_DIR);
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("demo-%1.fdb").arg(Sales()));
    if (QFileInfo::exists(path)) {
        return path;
    }
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    std::fprintf(stderr, "Creating %s with %d sales (once)...\n", qPrintable(path), Sales());
    QElapsedTimer timer;
    timer.start();
    TDemoDatabase::TOptions options;
    options.Database = partial;
    options.ScriptFolder = QStringLiteral(KIVO_SOURCE_DIR "/db");
    options.Sales = Sales();
    TDemoDatabase(options).Create();
    {
        TBenchConnection connection({partial, kUser, kPassword, {}});
        TServerSchemaUpgrade(connection.Adapter()).Run();
    }
    std::fprintf(stderr, "  made in %.1f s\n", double(timer.elapsed()) / 1000);
    Require(QFile::rename(partial, path), QStringLiteral("cannot rename ") + partial);
    return path;
}

// Sales the demo made not checked in are put back so, and the journal starts empty.
void Reset(const TDatabaseTarget& pTarget)
{
    TBenchConnection connection(pTarget);
    connection.Adapter().ExecuteInTransaction(
        {QStringLiteral("UPDATE VENDA SET VEN_CHECKIN = 0, VEN_CHECKIN_DTHR = NULL, VEN_QTDE_LIDA = NULL, "
                        "VEN_ONLINE = 1 WHERE VEN_CHECKIN = 1 AND MOD(VEN_ID, 10) <> 0"),
         QStringLiteral("DELETE FROM CHECKIN_LEITURA")});
}

// Barcodes of each kind, spread over the whole table. Sale i (VEN_ID = i) is a single-entry ticket when
// i mod 4 = 0 and was made checked in when i mod 10 = 0.
class TBarcodes
{
public:
    QString Next(TKind pKind)
    {
        const qint64 quarter = Sales() / 4;
        switch (pKind) {
        case TKind::Accepted:
            for (;;) {
                const qint64 i = 4 * (1 + (FNextAccepted++ * 7919) % (quarter - 1));
                if (i % 10 != 0 && FUsed.insert(i).second) {
                    return TDemoDatabase::BarcodeOf(i);
                }
            }
        case TKind::Refused: {
            const qint64 i = 20 * (1 + (FNextRefused++ * 7919) % (Sales() / 20 - 1));
            return TDemoDatabase::BarcodeOf(i);
        }
        case TKind::NotFound:
            return TDemoDatabase::BarcodeOf(Sales() + 1 + FNextMissing++);
        }
        return {};
    }

private:
    qint64 FNextAccepted = 0;
    qint64 FNextRefused = 0;
    qint64 FNextMissing = 0;
    std::set<qint64> FUsed;
};

// The old way, nothing around it: one attachment per scan.
class TFloor
{
public:
    enum TPhase
    {
        Attach,
        Read,
        Write,
        Commit,
        Detach,
        PhaseCount
    };
    static const char* PhaseName(int pPhase)
    {
        static const char* names[] = {"attach", "read", "write", "commit", "detach"};
        return names[pPhase];
    }

    explicit TFloor(TDatabaseTarget pTarget) : FTarget(std::move(pTarget)) {}

    // Whether the sale was found; pPhases gets each phase's milliseconds.
    bool Scan(const QString& pBarCode, TKind pKind, double* pPhases)
    {
        auto start = std::chrono::steady_clock::now();
        const auto lap = [&](TPhase pPhase) {
            pPhases[pPhase] = Since(start);
            start = std::chrono::steady_clock::now();
        };
        TFirebirdConnection connection(FTarget.Database, FTarget.User, FTarget.Password, 0, FTarget.Role);
        connection.Attach();
        lap(Attach);
        const TSqlResultSet sale =
            connection.Query(QStringLiteral("Select VEN_ID, VEN_CHECKIN, VEN_CHECKIN_DTHR, VEN_QTDE_LIDA, ING_VIAS, "
                                            "ING_DESCRICAO, ING_TIPO, VEN_CHECKIN_DTHR_TEXTO From KIVO_MESA_VENDA(?)"),
                             {pBarCode});
        const bool found = !sale.IsEmpty();
        TCheckinRow row;
        if (found) {
            row = CheckinRowAt(sale);
        }
        lap(Read);
        TTransactionOptions options;
        options.LockWaitSeconds = 2;
        connection.StartTransaction(options);
        const QDateTime now = QDateTime::currentDateTime();
        if (found && pKind == TKind::Accepted) {
            const TSqlResultSet written = connection.Query(
                QStringLiteral("Select GRAVADA From KIVO_MESA_ENTRADA(?, ?, ?, ?, ?, ?, 'Floor', 'bench', ?)"),
                {row.VenId, pBarCode, row.Checkin, row.QtdeLida, row.CheckinDtHrText, now,
                 TCheckinJournal::NewToken()});
            Require(!written.IsEmpty() && written.Value(0).toInt() == 1, QStringLiteral("floor: the sale changed"));
        } else {
            connection.Query(
                QStringLiteral("Select CKL_ID From KIVO_MESA_LEITURA(?, ?, ?, ?, NULL, 'Floor', 'bench', NULL)"),
                {now, pBarCode, found ? QVariant(row.VenId) : QVariant(), found ? 2 : 3});
        }
        lap(Write);
        connection.Commit();
        lap(Commit);
        connection.Detach();
        lap(Detach);
        return found;
    }

private:
    TDatabaseTarget FTarget;
};

// The desk as it scans now: submits and waits for the answer in an event loop, as the window's thread does.
class TDesk
{
public:
    explicit TDesk(const TDatabaseTarget& pTarget)
    {
        TCheckinScanSettings settings;
        settings.Database = pTarget.Database;
        settings.User = pTarget.User;
        settings.Password = pTarget.Password;
        settings.Role = pTarget.Role;
        settings.Intervalo = kIntervalo;
        settings.ScanTimeoutMs = 10000;
        settings.Desk = QStringLiteral("Bancada");
        settings.OsUser = QStringLiteral("bench");
        FScanner = std::make_unique<TCheckinScanner>(settings);
        QObject::connect(FScanner.get(), &TCheckinScanner::Answered, [this](const TCheckinOutcome& pOutcome) {
            FOutcome = pOutcome;
            FLoop.quit();
        });
    }

    TCheckinOutcome Scan(const QString& pBarCode)
    {
        FScanner->Submit(pBarCode);
        FLoop.exec();
        return FOutcome;
    }

private:
    std::unique_ptr<TCheckinScanner> FScanner;
    QEventLoop FLoop;
    TCheckinOutcome FOutcome;
};

bool AsExpected(TKind pKind, TCheckinVerdict pVerdict)
{
    switch (pKind) {
    case TKind::Accepted:
        return pVerdict == TCheckinVerdict::Accepted;
    case TKind::Refused:
        return pVerdict == TCheckinVerdict::Refused;
    case TKind::NotFound:
        return pVerdict == TCheckinVerdict::NotFound;
    }
    return false;
}

struct TSide
{
    std::vector<double> Ms;
    std::vector<double> Phases[TFloor::PhaseCount];
};

struct TTargetRun
{
    QString Name;
    TDatabaseTarget Target; // as the desk logs in
    TDatabaseTarget Admin;
    std::map<QString, TSide> Floor; // by kind
    std::map<QString, TSide> Held;
};

struct TBench
{
    QString Database;
    std::unique_ptr<TFirebirdServer> Server;
    std::vector<std::unique_ptr<TTargetRun>> Targets;
    TBarcodes Barcodes;
    std::vector<double> Alone;
    std::vector<double> WithNeighbours;
    int BoardRefreshes = 0;
    int SupervisorSearches = 0;
};

TBench& Bench()
{
    static TBench bench;
    return bench;
}

// A private server with a copy of the database, set up as kivo-admin setup-server does; the desk's login.
TDatabaseTarget StartServer()
{
    TBench& bench = Bench();
    bench.Server = std::make_unique<TFirebirdServer>();
    bench.Server->Start();
    Require(QFile::copy(bench.Database, QDir(bench.Server->DataFolder()).filePath(QStringLiteral("demo.fdb"))),
            QStringLiteral("cannot copy the database to the server"));
    const QString database = bench.Server->DatabaseText(QStringLiteral("demo.fdb"));
    const TDeskLogin desk = bench.Server->SetUpForDesks(database);
    return {database, desk.User, desk.Password, desk.Role};
}

TTargetRun& TargetRun(const QString& pName)
{
    TBench& bench = Bench();
    for (const auto& run : bench.Targets) {
        if (run->Name == pName) {
            return *run;
        }
    }
    auto run = std::make_unique<TTargetRun>();
    run->Name = pName;
    run->Target =
        pName == QLatin1String("server") ? StartServer() : TDatabaseTarget{bench.Database, kUser, kPassword, {}};
    run->Admin = {run->Target.Database, kUser, kPassword, {}};
    Reset(run->Admin);
    bench.Targets.push_back(std::move(run));
    return *bench.Targets.back();
}

void Pause()
{
    const int ms = qEnvironmentVariableIntValue("KIVO_BENCH_PAUSE_MS");
    if (ms <= 0) {
        return;
    }
    // Sleeps in an event loop: the desk's own session works meanwhile, nothing spins.
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Blocks of each side in turn, so a change in the machine's load falls on both alike. The desk is made before its block
// and its first, untimed scan connects; it is gone during the floor's block, as the old desk held nothing between
// scans.
void FloorAndHeld(benchmark::State& pState, const QString& pTarget, TKind pKind)
{
    TTargetRun& run = TargetRun(pTarget);
    const QString kind = QString::fromLatin1(KindName(pKind));
    TSide& floorSide = run.Floor[kind];
    TSide& heldSide = run.Held[kind];
    const int block = EnvInt("KIVO_BENCH_BLOCK", 25);
    TFloor floor(run.Target);
    std::unique_ptr<TDesk> desk;
    qint64 iteration = 0;
    for (auto _ : pState) {
        const bool held = (iteration++ / block) % 2 == 1;
        if (held && !desk) {
            desk = std::make_unique<TDesk>(run.Target);
            desk->Scan(QStringLiteral("0"));
        } else if (!held) {
            desk.reset();
        }
        const QString barcode = Bench().Barcodes.Next(pKind);
        Pause();
        const auto start = std::chrono::steady_clock::now();
        double ms = 0;
        if (held) {
            const TCheckinOutcome outcome = desk->Scan(barcode);
            ms = Since(start);
            if (!AsExpected(pKind, outcome.Verdict)) {
                pState.SkipWithError(qPrintable(QStringLiteral("unexpected verdict: ") + outcome.Message));
                return;
            }
            heldSide.Ms.push_back(ms);
        } else {
            double phases[TFloor::PhaseCount] = {};
            const bool found = floor.Scan(barcode, pKind, phases);
            ms = Since(start);
            floorSide.Ms.push_back(ms);
            for (int i = 0; i < TFloor::PhaseCount; ++i) {
                floorSide.Phases[i].push_back(phases[i]);
            }
            if (found != (pKind != TKind::NotFound)) {
                pState.SkipWithError("unexpected sale on the floor");
                return;
            }
        }
        pState.SetIterationTime(ms / 1000);
    }
    pState.counters["held_p50_ms"] = Percentile(heldSide.Ms, 0.5);
    pState.counters["held_p99_ms"] = Percentile(heldSide.Ms, 0.99);
    pState.counters["floor_p50_ms"] = Percentile(floorSide.Ms, 0.5);
    pState.counters["floor_p99_ms"] = Percentile(floorSide.Ms, 0.99);
}

// Journal rows over the last six hours, as eight desks write them, so the board has a real journal to read.
void FillJournal(const TDatabaseTarget& pTarget, int pRows)
{
    TBenchConnection connection(pTarget);
    connection.Adapter().ExecuteInTransaction(
        {QStringLiteral("EXECUTE BLOCK AS DECLARE J INTEGER = 0; DECLARE V INTEGER; BEGIN WHILE (J < %1) DO BEGIN "
                        "V = 1 + MOD(J * 7919, %2); INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, "
                        "CKL_VEN_ID, CKL_RESULTADO, CKL_CAIXA, CKL_USUARIO) VALUES (NEXT VALUE FOR SEQ_CKL_ID, "
                        "DATEADD(MILLISECOND, -(%1 - :J) * %3, CURRENT_TIMESTAMP), '789' || LPAD(:V, 10, '0'), :V, "
                        "IIF(MOD(:J, 20) = 0, 2, 1), 'Portaria ' || (MOD(:J, 8) + 1), 'operador'); J = J + 1; END END")
             .arg(pRows)
             .arg(Sales())
             .arg(qint64(6) * 3600 * 1000 / pRows)});
}

// The desk's accepted scans on the server, alone and beside a board and a supervisor, in alternate blocks.
void Neighbours(benchmark::State& pState)
{
    TTargetRun& run = TargetRun(QStringLiteral("server"));
    TBench& bench = Bench();
    FillJournal(run.Admin, EnvInt("KIVO_BENCH_JOURNAL", 200000));
    const int block = EnvInt("KIVO_BENCH_BLOCK", 25) * 2;
    TDesk desk(run.Target);
    desk.Scan(QStringLiteral("0"));
    std::unique_ptr<TCheckinBoardCTR> board;
    std::unique_ptr<TCheckinSupervisorCTR> supervisor;
    QObject searches; // no search is asked for once this has gone
    std::mt19937 random(7);
    std::uniform_int_distribution<qint64> sale(1, Sales());
    std::function<void()> search = [&] {
        if (!supervisor) {
            return;
        }
        supervisor->Search(TSaleSearchKind::BarcodeEnd, TDemoDatabase::BarcodeOf(sale(random)).right(6),
                           [&](const TSupervisorAnswer&, const TSaleSearchResult&) {
                               ++bench.SupervisorSearches;
                               QTimer::singleShot(0, &searches, search);
                           });
    };
    const auto startNeighbours = [&] {
        board = std::make_unique<TCheckinBoardCTR>(run.Target);
        QObject::connect(board.get(), &TCheckinBoardCTR::Updated, [&] { ++bench.BoardRefreshes; });
        board->Start();
        // The supervisor's search reads the tables, which a desk's login may not.
        supervisor = std::make_unique<TCheckinSupervisorCTR>(
            run.Admin, TCheckinJournal(QStringLiteral("Supervisor"), QStringLiteral("bench")), kIntervalo);
        search();
        // Both have connected and the board has read the sales once before the desk is timed.
        QElapsedTimer waited;
        waited.start();
        while ((board->Busy() || bench.SupervisorSearches == 0) && waited.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
    };
    int inBlock = 0;
    bool with = false;
    for (auto _ : pState) {
        const auto start = std::chrono::steady_clock::now();
        const TCheckinOutcome outcome = desk.Scan(bench.Barcodes.Next(TKind::Accepted));
        const double ms = Since(start);
        if (outcome.Verdict != TCheckinVerdict::Accepted) {
            pState.SkipWithError(qPrintable(QStringLiteral("unexpected verdict: ") + outcome.Message));
            break;
        }
        (with ? bench.WithNeighbours : bench.Alone).push_back(ms);
        pState.SetIterationTime(ms / 1000);
        if (++inBlock == block) {
            inBlock = 0;
            with = !with;
            if (with) {
                startNeighbours();
            } else {
                supervisor.reset();
                board.reset();
            }
        }
    }
    supervisor.reset();
    board.reset();
    pState.counters["alone_p99_ms"] = Percentile(bench.Alone, 0.99);
    pState.counters["with_p99_ms"] = Percentile(bench.WithNeighbours, 0.99);
}

void PrintSummary()
{
    const TBench& bench = Bench();
    std::printf("\nper scan, ms (floor: a connection per scan; held: the desk's scanner on its session)\n");
    std::printf("%-9s %-10s %9s %9s %9s %9s %7s %7s   floor phases p50: attach/read/write/commit/detach\n", "target",
                "kind", "floor p50", "floor p99", "held p50", "held p99", "p50 x", "p99 x");
    for (const auto& run : bench.Targets) {
        for (TKind kind : {TKind::Accepted, TKind::Refused, TKind::NotFound}) {
            const QString name = QString::fromLatin1(KindName(kind));
            const auto floor = run->Floor.find(name);
            const auto held = run->Held.find(name);
            if (floor == run->Floor.end() || held == run->Held.end() || held->second.Ms.empty()) {
                continue;
            }
            const double f50 = Percentile(floor->second.Ms, 0.5);
            const double f99 = Percentile(floor->second.Ms, 0.99);
            const double h50 = Percentile(held->second.Ms, 0.5);
            const double h99 = Percentile(held->second.Ms, 0.99);
            std::printf("%-9s %-10s %9.2f %9.2f %9.2f %9.2f %7.2f %7.2f  ", qPrintable(run->Name), qPrintable(name),
                        f50, f99, h50, h99, h50 / f50, h99 / f99);
            for (int i = 0; i < TFloor::PhaseCount; ++i) {
                std::printf(" %.2f", Percentile(floor->second.Phases[i], 0.5));
            }
            std::printf("\n");
        }
    }
    if (!bench.Alone.empty() && !bench.WithNeighbours.empty()) {
        const double a99 = Percentile(bench.Alone, 0.99);
        const double w99 = Percentile(bench.WithNeighbours, 0.99);
        std::printf("\nserver desk, accepted scans: alone p50 %.2f p99 %.2f ms; with a board (every 5 s) and a "
                    "supervisor searching: p50 %.2f p99 %.2f ms (x%.2f); %d board refreshes, %d searches\n",
                    Percentile(bench.Alone, 0.5), a99, Percentile(bench.WithNeighbours, 0.5), w99, w99 / a99,
                    bench.BoardRefreshes, bench.SupervisorSearches);
    }
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly)) {
        std::printf("load average at the end: %s", load.readAll().constData());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    Bench().Database = CachedDatabase();
    const int iterations = EnvInt("KIVO_BENCH_ITERATIONS", 300);
    for (const char* target : {"embedded", "server"}) {
        for (TKind kind : {TKind::Accepted, TKind::Refused, TKind::NotFound}) {
            benchmark::RegisterBenchmark(
                (QByteArray(target) + '/' + KindName(kind)).constData(),
                [target, kind](benchmark::State& pState) { FloorAndHeld(pState, QString::fromLatin1(target), kind); })
                ->UseManualTime()
                ->Iterations(iterations * 2)
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::RegisterBenchmark("neighbours/desk_alone_and_with_board_supervisor", Neighbours)
        ->UseManualTime()
        ->Iterations(iterations * 2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    Bench().Targets.clear();
    Bench().Server.reset();
    return 0;
}
