// The desk's memory over a long event: the real check-in window (offscreen) takes scans as a
// keyboard-wedge scanner types them (13 digits and Enter into the field), against a demo database,
// and the resident memory and the heap in use are read at the start, after a warm-up and at the end.
// A desk whose memory stays flat shows about 0 KB per 1,000 scans after the warm-up.
//
// KIVO_BENCH_SCANS   scans after the warm-up (default 10000)
// KIVO_BENCH_WARMUP  scans before the first reading (default 500)
// KIVO_BENCH_SALES   sales in the demo database (default 5000)
// KIVO_BENCH_RULE_ONLY=1  the same scans through the check-in rule alone, without the window: tells
//                         whether what grows belongs to the window or to the rule below it
#include "DemoDatabase.h"
#include "checkin/Kivo.Checkin.Reader.CTR.h"
#include "checkin/door/Kivo.Checkin.Answer.h"
#include "checkin/door/Kivo.Checkin.ReadCodeBar.View.h"
#include "config/Kivo.Checkin.Config.h"
#include "config/Kivo.Server.Config.h"
#include "database/Kivo.Server.Database.Access.h"
#include "database/Kivo.Server.Database.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <memory>
#include <unistd.h>

using namespace kivo;

namespace {

int EnvInt(const char* pName, int pDefault)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(pName, &ok);
    return ok && value > 0 ? value : pDefault;
}

// Resident set size in KB, as the system counts it.
double ResidentKb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1024.0 : 0;
}

// What the program holds from the allocator, without its slack: small blocks and the large ones it maps
// on their own (a long vector lives there).
double HeapKb()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1024.0;
}

void WriteLines(const QString& pPath, const QStringList& pLines)
{
    QFile file(pPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write((pLines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    }
}

// The scans of a night at the gate: mostly first entries, some repeats, unknown codes and empty Enters.
QString ScanText(int pScan, int pSales)
{
    if (pScan % 13 == 0) {
        return QStringLiteral("7890000000000");
    }
    if (pScan % 29 == 0) {
        return QString();
    }
    return TDemoDatabase::BarcodeOf(1 + pScan % pSales);
}

struct TReading
{
    double Resident = 0;
    double Heap = 0;
};

TReading Read()
{
    return {ResidentKb(), HeapKb()};
}

void BM_DeskMemoryPerScan(benchmark::State& pState)
{
    const int scans = EnvInt("KIVO_BENCH_SCANS", 10000);
    const int warmup = EnvInt("KIVO_BENCH_WARMUP", 500);
    const int sales = EnvInt("KIVO_BENCH_SALES", 5000);

    QTemporaryDir folder;
    SetProgramFolder(folder.path());
    TDemoDatabase::TOptions options;
    options.Database = folder.filePath(QStringLiteral("demo.fdb"));
    options.ScriptFolder = QStringLiteral(KIVO_SOURCE_DIR "/db");
    options.Sales = sales;
    TDemoDatabase(options).Create();
    WriteLines(folder.filePath(QStringLiteral("KivoServer.properties")),
               {QStringLiteral("Server.Database=") + options.Database});
    WriteLines(folder.filePath(QStringLiteral("KivoCheckin.properties")), {QStringLiteral("Checkin.Intervalo=0")});
    TServerConfig::Release();
    TCheckinConfig::Release();
    SetConnectOnConfigure(false);

    const bool ruleOnly = EnvInt("KIVO_BENCH_RULE_ONLY", 0) == 1;
    for (auto _ : pState) {
        QMdiArea area;
        std::unique_ptr<TCheckinReaderCTR> reader;
        std::function<void(int)> scan;
        if (ruleOnly) {
            reader = std::make_unique<TCheckinReaderCTR>();
            scan = [&](int pScan) { benchmark::DoNotOptimize(CheckinAnswer(*reader, ScanText(pScan, sales))); };
        } else {
            area.resize(1280, 800);
            area.show();
            auto* view = new TCheckinReadCodeBarView;
            view->AddToMdiArea(area);
            auto* field = view->findChild<QLineEdit*>(QStringLiteral("EdtCodeBar"));
            scan = [&pState, view, field, sales](int pScan) {
                const int readings = view->Readings();
                QTest::keyClicks(field, ScanText(pScan, sales));
                QTest::keyClick(field, Qt::Key_Return);
                if (!QTest::qWaitFor([&] { return view->Readings() > readings; }, 60000)) {
                    pState.SkipWithError("a scan got no answer within 60 s");
                }
            };
        }

        const TReading start = Read();
        int number = 0;
        for (; number < warmup; ++number) {
            scan(number);
        }
        const TReading warm = Read();
        for (; number < warmup + scans; ++number) {
            scan(number);
            // The course between the readings: flat, a cache levelling off, or steady growth.
            if ((number + 1 - warmup) % 1000 == 0) {
                const TReading now = Read();
                std::fprintf(stderr, "  after %5d scans: resident %.0f KB, heap %.0f KB\n", number + 1 - warmup,
                             now.Resident, now.Heap);
            }
        }
        QCoreApplication::processEvents();
        const TReading end = Read();

        const double per1000 = 1000.0 / scans;
        pState.counters["scans"] = scans;
        pState.counters["rss_start_kb"] = start.Resident;
        pState.counters["rss_warm_kb"] = warm.Resident;
        pState.counters["rss_end_kb"] = end.Resident;
        pState.counters["rss_kb_per_1000"] = (end.Resident - warm.Resident) * per1000;
        pState.counters["heap_warm_kb"] = warm.Heap;
        pState.counters["heap_end_kb"] = end.Heap;
        pState.counters["heap_kb_per_1000"] = (end.Heap - warm.Heap) * per1000;
        std::fprintf(stderr,
                     "%s memory, %d scans after %d of warm-up:\n"
                     "  resident  start %.0f KB, warm %.0f KB, end %.0f KB: %+.2f KB per 1,000 scans\n"
                     "  heap      start %.0f KB, warm %.0f KB, end %.0f KB: %+.2f KB per 1,000 scans\n",
                     ruleOnly ? "Rule" : "Desk", scans, warmup, start.Resident, warm.Resident, end.Resident,
                     (end.Resident - warm.Resident) * per1000, start.Heap, warm.Heap, end.Heap,
                     (end.Heap - warm.Heap) * per1000);
    }
    ReleaseServerConnection();
}

BENCHMARK(BM_DeskMemoryPerScan)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
