// One ReadBarCode per iteration on a demo database of many sales, next to the floor: the same
// Firebird client doing the same work by hand through Qt SQL (connect, one SELECT by barcode, the
// UPDATE in its own transaction when the ticket enters, disconnect).
//
// KIVO_BENCH_SALES    sales in the demo database (default 1000000; e.g. 20000 for a quick run)
// KIVO_BENCH_ITERATIONS  timed scans per benchmark (default 300)
// KIVO_BENCH_ONLY     rule or floor: time that side alone (to profile it, e.g. under perf or strace)
// KIVO_BENCH_JOURNAL  off: the rule without its entry journal (the same steps, no journal rows), to
//                     compare with a run that writes them (the default)
// The database is made once and kept in <build>/bench-data/demo-<sales>.fdb.
#include "DemoDatabase.h"
#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/Kivo.Checkin.Reader.CTR.h"
#include "config/Kivo.Checkin.Config.h"
#include "config/Kivo.Server.Config.h"
#include "data/Kivo.Server.Venda.BC.h"
#include "database/Kivo.Server.Database.Access.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "database/Kivo.Server.Database.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

using namespace kivo;

namespace {

const QString kUser = QStringLiteral("SYSDBA");
const QString kPassword = QStringLiteral("masterkey");

enum class TKind
{
    Accepted,
    Refused,
    NotFound
};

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

int Iterations()
{
    return EnvInt("KIVO_BENCH_ITERATIONS", 300);
}

bool JournalOn()
{
    return qgetenv("KIVO_BENCH_JOURNAL") != "off";
}

void Require(bool pOk, const QString& pWhat)
{
    if (!pOk) {
        std::fprintf(stderr, "%s\n", qPrintable(pWhat));
        std::exit(1);
    }
}

// Made once, then upgraded once (the upgrade adds the index on the barcode); an interrupted
// creation leaves no file under the final name.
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
    TDemoDatabase::TOptions options;
    options.Database = partial;
    options.ScriptFolder = QStringLiteral(KIVO_SOURCE_DIR "/db");
    options.Sales = Sales();
    TDemoDatabase(options).Create();
    {
        TSqlConnection connection;
        connection.SetParam(QStringLiteral("Database"), partial);
        connection.SetParam(QStringLiteral("User_Name"), kUser);
        connection.SetParam(QStringLiteral("Password"), kPassword);
        TSqlConnectionAdapter adapter;
        adapter.Build(std::make_unique<TSqlComponentAdapter>(connection));
        TServerSchemaUpgrade(adapter).Run();
        adapter.Disconect();
    }
    Require(QFile::rename(partial, path), QStringLiteral("cannot rename ") + partial);
    return path;
}

// Sales that the demo made not checked in are put back so, whatever earlier runs admitted.
void ResetAdmittedSales(const QString& pDatabase)
{
    TSqlConnection connection;
    connection.SetParam(QStringLiteral("Database"), pDatabase);
    connection.SetParam(QStringLiteral("User_Name"), kUser);
    connection.SetParam(QStringLiteral("Password"), kPassword);
    TSqlConnectionAdapter adapter;
    adapter.Build(std::make_unique<TSqlComponentAdapter>(connection));
    adapter.Statement()
        .Build(QStringLiteral("UPDATE VENDA SET VEN_CHECKIN = 0, VEN_CHECKIN_DTHR = NULL, VEN_QTDE_LIDA = NULL, "
                              "VEN_ONLINE = 1 WHERE VEN_CHECKIN = 1 AND MOD(VEN_ID, 10) <> 0"))
        .Execute();
    // Each run starts from an empty journal, with or without it.
    adapter.Statement().Build(QStringLiteral("DELETE FROM CHECKIN_LEITURA")).Execute();
    adapter.Disconect();
}

// Barcodes of each kind, spread over the whole table. Sale i (VEN_ID = i) is a single-entry
// ticket when i mod 4 = 0 and was made checked in when i mod 10 = 0.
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

// The floor: the same statements written by hand, nothing around them.
class TFloor
{
public:
    explicit TFloor(const QString& pDatabase)
    {
        FDatabase = QSqlDatabase::addDatabase(QStringLiteral("QIBASE"), QStringLiteral("bench-floor"));
        FDatabase.setDatabaseName(pDatabase);
        FDatabase.setUserName(kUser);
        FDatabase.setPassword(kPassword);
    }
    ~TFloor()
    {
        FDatabase.close();
        FDatabase = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("bench-floor"));
    }

    bool Scan(const QString& pBarCode, bool pAdmit)
    {
        Require(FDatabase.open(), FDatabase.lastError().text());
        qint64 id = 0;
        QVariant count;
        bool found = false;
        {
            QSqlQuery query(FDatabase);
            query.setForwardOnly(true);
            query.prepare(QStringLiteral("SELECT VEN_ID, VEN_CHECKIN, VEN_CHECKIN_DTHR, VEN_QTDE_LIDA, ING_VIAS, "
                                         "ING_DESCRICAO, ING_TIPO FROM VENDA JOIN INGRESSO ON (VEN_ING_ID = ING_ID) "
                                         "WHERE (VEN_EAN = ?)"));
            query.addBindValue(pBarCode);
            Require(query.exec(), query.lastError().text());
            while (query.next()) {
                if (!found) {
                    found = true;
                    id = query.value(0).toLongLong();
                    count = query.value(3);
                    benchmark::DoNotOptimize(query.value(5).toString());
                }
            }
        }
        if (found && pAdmit) {
            Require(FDatabase.transaction(), FDatabase.lastError().text());
            {
                QSqlQuery update(FDatabase);
                update.prepare(QStringLiteral("UPDATE VENDA SET VEN_CHECKIN = 1, VEN_CHECKIN_DTHR = ?, "
                                              "VEN_QTDE_LIDA = ?, VEN_ONLINE = 0 WHERE (VEN_ID = ?)"));
                update.addBindValue(QDateTime::currentDateTime());
                update.addBindValue(count.toLongLong() + 1);
                update.addBindValue(id);
                Require(update.exec(), update.lastError().text());
            }
            Require(FDatabase.commit(), FDatabase.lastError().text());
        }
        FDatabase.close();
        return found;
    }

private:
    QSqlDatabase FDatabase;
};

struct TBench
{
    QString Database;
    std::unique_ptr<QTemporaryDir> ConfigDir;
    std::unique_ptr<TCheckinReaderCTR> Reader;
    std::unique_ptr<TFloor> Floor;
    TBarcodes Barcodes;
    std::map<QString, std::vector<double>> Samples; // microseconds, by benchmark name
};

TBench& Bench()
{
    static TBench bench;
    return bench;
}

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

double Percentile(std::vector<double> pValues, double pFraction)
{
    if (pValues.empty()) {
        return 0;
    }
    std::sort(pValues.begin(), pValues.end());
    const size_t index = size_t(pFraction * double(pValues.size() - 1) + 0.5);
    return pValues.at(std::min(index, pValues.size() - 1));
}

// What ReadBarCode does, save the journal's rows: connect, the rule, disconnect.
bool RuleWithoutJournal(const QString& pBarCode)
{
    TSqlConnectionAdapter& connection = ServerConnection();
    connection.Connect();
    try {
        const bool found =
            TCheckinDecision(TCheckinConfig::Instance().Intervalo()).Run(connection, pBarCode).has_value();
        connection.Disconect();
        return found;
    } catch (...) {
        connection.Disconect();
        throw;
    }
}

// One scan of pKind by the rule or by hand; its time in microseconds.
double TimeOneScan(TKind pKind, bool pRule, bool& pAsExpected)
{
    TBench& bench = Bench();
    const QString barcode = bench.Barcodes.Next(pKind);
    const auto start = std::chrono::steady_clock::now();
    bool found = false;
    bool refused = false;
    if (pRule) {
        try {
            found = JournalOn() ? bench.Reader->ReadBarCode(barcode) : RuleWithoutJournal(barcode);
        } catch (const EServerVendaBCException&) {
            found = true;
            refused = true;
        }
    } else {
        found = bench.Floor->Scan(barcode, pKind == TKind::Accepted);
        refused = found && pKind == TKind::Refused;
    }
    const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    pAsExpected = found == (pKind != TKind::NotFound) && refused == (pKind == TKind::Refused);
    return micros;
}

// The rule and the floor take turns (which goes first alternates), so a change in the machine's
// load during the run falls on both alike. The reported time is the rule's.
void Run(benchmark::State& pState, TKind pKind)
{
    TBench& bench = Bench();
    const QString name = QString::fromLatin1(KindName(pKind));
    std::vector<double>& rule = bench.Samples[name + QStringLiteral("/rule")];
    std::vector<double>& floor = bench.Samples[name + QStringLiteral("/floor")];
    const QByteArray only = qgetenv("KIVO_BENCH_ONLY");
    qint64 iteration = 0;
    for (auto _ : pState) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool byRule = (iteration + turn) % 2 == 1;
            if (!only.isEmpty() && only != (byRule ? "rule" : "floor")) {
                if (!byRule) {
                    continue;
                }
                pState.SetIterationTime(0);
                continue;
            }
            bool asExpected = false;
            const double micros = TimeOneScan(pKind, byRule, asExpected);
            if (!asExpected) {
                pState.SkipWithError("unexpected verdict");
                return;
            }
            (byRule ? rule : floor).push_back(micros);
            if (byRule) {
                pState.SetIterationTime(micros / 1e6);
            }
        }
        ++iteration;
    }
    pState.counters["rule_p50_us"] = Percentile(rule, 0.50);
    pState.counters["rule_p99_us"] = Percentile(rule, 0.99);
    pState.counters["floor_p50_us"] = Percentile(floor, 0.50);
    pState.counters["floor_p99_us"] = Percentile(floor, 0.99);
}

void PrintSummary()
{
    const TBench& bench = Bench();
    std::printf("\nrule %s the entry journal\n", JournalOn() ? "with" : "without");
    std::printf("%-10s %12s %12s %12s %12s %8s %8s %14s\n", "kind", "rule p50", "rule p99", "floor p50", "floor p99",
                "p50 x", "p99 x", "paired diff");
    for (TKind kind : {TKind::Accepted, TKind::Refused, TKind::NotFound}) {
        const QString name = QString::fromLatin1(KindName(kind));
        const auto rule = bench.Samples.find(name + QStringLiteral("/rule"));
        const auto floor = bench.Samples.find(name + QStringLiteral("/floor"));
        if (rule == bench.Samples.end() || floor == bench.Samples.end()) {
            continue;
        }
        const double r50 = Percentile(rule->second, 0.50);
        const double r99 = Percentile(rule->second, 0.99);
        const double f50 = Percentile(floor->second, 0.50);
        const double f99 = Percentile(floor->second, 0.99);
        // Median of rule minus floor over the turns taken side by side: steadier than either median alone.
        std::vector<double> differences;
        for (size_t i = 0; i < std::min(rule->second.size(), floor->second.size()); ++i) {
            differences.push_back(rule->second.at(i) - floor->second.at(i));
        }
        std::printf("%-10s %10.0fus %10.0fus %10.0fus %10.0fus %8.2f %8.2f %12.0fus\n", qPrintable(name), r50, r99, f50,
                    f99, r50 / f50, r99 / f99, Percentile(differences, 0.50));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    TBench& bench = Bench();
    bench.Database = CachedDatabase();
    ResetAdmittedSales(bench.Database);
    bench.ConfigDir = std::make_unique<QTemporaryDir>();
    SetProgramFolder(bench.ConfigDir->path());
    {
        QFile server(bench.ConfigDir->filePath(TServerConfig::FileName()));
        Require(server.open(QIODevice::WriteOnly), QStringLiteral("cannot write the configuration"));
        server.write((QStringLiteral("Server.Database=") + bench.Database + QStringLiteral("\r\n")).toUtf8());
        QFile checkin(bench.ConfigDir->filePath(TCheckinConfig::FileName()));
        Require(checkin.open(QIODevice::WriteOnly), QStringLiteral("cannot write the configuration"));
        checkin.write("Checkin.Intervalo=2\r\n");
    }
    SetConnectOnConfigure(false);
    bench.Reader = std::make_unique<TCheckinReaderCTR>();
    ServerConnection().Disconect();
    bench.Floor = std::make_unique<TFloor>(bench.Database);

    const int iterations = Iterations();
    for (TKind kind : {TKind::Accepted, TKind::Refused, TKind::NotFound}) {
        benchmark::RegisterBenchmark(KindName(kind), [kind](benchmark::State& state) { Run(state, kind); })
            ->UseManualTime()
            ->Iterations(iterations)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();

    bench.Floor.reset();
    bench.Reader.reset();
    ReleaseServerConnection();
    TCheckinConfig::Release();
    TServerConfig::Release();
    SetProgramFolder(QString());
    return 0;
}
