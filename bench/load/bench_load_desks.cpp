// Many kivo-scan desks against one Firebird server on this machine, each fed through its standard
// input. A scan's time is taken around one line: from writing the barcode to reading its JSON answer.
// Two runs: every desk scanning once a second ("paced"), and every desk scanning as fast as it can
// ("flat_out", the next line as soon as the answer is in). Each scan admits a ticket not seen before.
//
// Options (after Google Benchmark's own):
//   --desks N          desk processes (default 50)
//   --duration S       seconds of each run (default 60)
//   --interval-ms MS   time between two scans of one desk in the paced run (default 1000)
//   --mode M           paced, flat_out or both (default both)
//   --linger S         keep the database open S seconds after its last desk disconnects (default: as
//                      kivo-admin setup-server sets it; 0: off)
//   --login L          desk (the restricted desk user, default) or sysdba (as desks did before)
// The database is set up as kivo-admin sets an event's server up.
#include "Kivo.Test.FirebirdServer.h"

#include "Kivo.Test.Database.h"
#include "database/Kivo.Server.Database.Admin.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

struct TOptions
{
    int Desks = 50;
    int DurationSeconds = 60;
    int IntervalMs = 1000;
    QString Mode = QStringLiteral("both");
    int LingerSeconds = TServerSetupOptions().LingerSeconds;
    bool AsSysdba = false;
};

// Set once by ParseOptions before any benchmark is registered. TLoadSite reads LingerSeconds and
// AsSysdba only when it is built, while RunDesks reads the other fields on every run.
TOptions gOptions;

// Takes the arguments as name and value pairs, with Google Benchmark's own flags already removed
// from argv by benchmark::Initialize. An unknown name, a name without a value, or a value that
// does not parse makes it print a message and return false.
bool ParseOptions(const QStringList& pArguments)
{
    for (int i = 0; i < pArguments.size(); ++i) {
        const QString& name = pArguments.at(i);
        if (i + 1 >= pArguments.size()) {
            std::fprintf(stderr, "Missing value for %s\n", qPrintable(name));
            return false;
        }
        // The pre-increment consumes the value, so each pass of the loop advances by two
        // arguments.
        const QString value = pArguments.at(++i);
        bool ok = true;
        if (name == QLatin1String("--desks")) {
            gOptions.Desks = value.toInt(&ok);
        } else if (name == QLatin1String("--duration")) {
            gOptions.DurationSeconds = value.toInt(&ok);
        } else if (name == QLatin1String("--interval-ms")) {
            gOptions.IntervalMs = value.toInt(&ok);
        } else if (name == QLatin1String("--linger")) {
            gOptions.LingerSeconds = value.toInt(&ok);
        } else if (name == QLatin1String("--login")) {
            gOptions.AsSysdba = value == QLatin1String("sysdba");
            // Only "sysdba" and "desk" are accepted; any other word leaves AsSysdba false and
            // fails.
            ok = gOptions.AsSysdba || value == QLatin1String("desk");
        } else if (name == QLatin1String("--mode")) {
            gOptions.Mode = value;
            ok =
                value == QLatin1String("paced") || value == QLatin1String("flat_out") || value == QLatin1String("both");
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "Invalid option %s %s\n", qPrintable(name), qPrintable(value));
            return false;
        }
    }
    // Ranges are checked only after every pair has parsed. For example, "--desks 0" passes toInt,
    // and "--linger -1" does too, but both are rejected here; "--linger 0" is allowed.
    return gOptions.Desks > 0 && gOptions.DurationSeconds > 0 && gOptions.IntervalMs > 0 && gOptions.LingerSeconds >= 0;
}

// One server and one event database for the whole program; each run gets fresh tickets.
class TLoadSite
{
public:
    // The server must be running before the database is created and set up for desks. With the
    // sysdba login, the desk credentials are replaced by the server's own user and password and an
    // empty role.
    TLoadSite()
    {
        FServer.Start();
        FDatabase = FServer.CreateBaseDatabase();
        FDesk = FServer.SetUpForDesks(FDatabase, gOptions.LingerSeconds);
        if (gOptions.AsSysdba) {
            FDesk = {FServer.User(), FServer.Password(), QString()};
        }
    }

    // pCount single-entry tickets that no desk has scanned yet.
    QStringList AddTickets(int pCount)
    {
        // Ids are reserved by advancing FNextId before the insert. With FNextId at 1,
        // AddTickets(3) yields ids 1, 2 and 3 and leaves FNextId at 4, so the next call continues
        // the series.
        const int first = FNextId;
        FNextId += pCount;
        TTestConnection connection(FDatabase);
        // A single EXECUTE BLOCK inserts the ids from first up to FNextId, excluding FNextId, in
        // one transaction. Each EAN is '789' followed by the id left-padded with zeros to 10
        // digits.
        connection.Adapter().ExecuteInTransaction(
            {QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = %1; BEGIN WHILE (I < %2) DO BEGIN "
                            "INSERT INTO VENDA (VEN_ID, VEN_POV_ID, VEN_ING_ID, VEN_EVE_ID, VEN_EAN, VEN_VALOR, "
                            "VEN_TIPO, VEN_DTHR, VEN_ONLINE, VEN_ORIGEM, VEN_CHECKIN) VALUES (:I, 1, 1, 1, "
                            "'789' || LPAD(:I, 10, '0'), 10, 'BALCAO', CURRENT_TIMESTAMP, 1, 'PDV', 0); "
                            "I = I + 1; END END")
                 .arg(first)
                 .arg(FNextId)});
        QStringList barcodes;
        for (int id = first; id < FNextId; ++id) {
            // Builds the barcodes on the client in the same form the SQL uses, for example id 42
            // becomes "7890000000042"; the two must stay in step or every scan finds an unknown
            // code.
            barcodes << QStringLiteral("789%1").arg(id, 10, 10, QLatin1Char('0'));
        }
        return barcodes;
    }

    // Files are written only when the folder for that desk index does not exist yet, so the second
    // run reuses the first run's files. With sysdba the role is written empty as "Server.Role=".
    QString ConfigFolder(int pDesk)
    {
        const QString folder = FFolders.filePath(QStringLiteral("desk%1").arg(pDesk));
        if (!QDir(folder).exists()) {
            QDir().mkpath(folder);
            WriteLines(folder + QStringLiteral("/KivoServer.properties"),
                       {QStringLiteral("Server.Database=") + FDatabase, QStringLiteral("Server.User=") + FDesk.User,
                        QStringLiteral("Server.Password=") + FDesk.Password,
                        QStringLiteral("Server.Role=") + FDesk.Role});
            WriteLines(folder + QStringLiteral("/KivoCheckin.properties"), {QStringLiteral("Checkin.Intervalo=0")});
        }
        return folder;
    }

private:
    static void WriteLines(const QString& pPath, const QStringList& pLines)
    {
        // A file that fails to open is skipped without a message; each line ends in CRLF,
        // including the last.
        QFile file(pPath);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            for (const QString& line : pLines) {
                file.write(line.toUtf8() + "\r\n");
            }
        }
    }

    TFirebirdServer FServer;
    QString FDatabase;
    TDeskLogin FDesk;
    QTemporaryDir FFolders;
    // Next VEN_ID to insert; it only rises, across both runs, because they share one site.
    int FNextId = 1;
};

// One desk process and the line it is waiting for.
struct TDesk
{
    // One process per desk; Since is restarted at each send, so it times only the scan that is
    // outstanding.
    std::unique_ptr<QProcess> Process;
    QElapsedTimer Since;
    // True from writing a barcode until its answer line arrives; it keeps a desk to one scan in
    // flight.
    bool Busy = false;
    // Set by the first answer, which belongs to the start-up barcode and is never measured.
    bool WarmedUp = false;
    QByteArray Pending;
};

// LatenciesMs and Verdicts hold measured answers only. A reply that is not JSON, or has no
// verdict, is counted under the empty string. MissedTicks counts paced ticks that found their desk
// busy.
struct TRunResult
{
    std::vector<double> LatenciesMs;
    std::map<QString, int> Verdicts;
    int MissedTicks = 0;
    double Seconds = 0;
};

// Takes the values by copy so sorting does not reorder the caller's vector. Rank is floored: 200
// values at 0.99 give index 198. The min clamps a fraction of 1.0 to the last element, and an
// empty input gives 0.
double Percentile(std::vector<double> pValues, double pFraction)
{
    if (pValues.empty()) {
        return 0;
    }
    std::sort(pValues.begin(), pValues.end());
    const size_t index = std::min(pValues.size() - 1, size_t(pFraction * double(pValues.size())));
    return pValues[index];
}

TRunResult RunDesks(TLoadSite& pSite, bool pPaced)
{
    const int desks = gOptions.Desks;
    // Paced with the defaults: 60*1000/1000+2 = 62 tickets per desk, 3100 for 50 desks. Flat out:
    // 60*400/50+200 = 680 per desk, 34000 in all. sendNext tops up the list if a run outruns this.
    const int perDesk = pPaced ? gOptions.DurationSeconds * 1000 / gOptions.IntervalMs + 2
                               : gOptions.DurationSeconds * 400 / desks + 200; // beyond what 2 cores reach
    // Tickets are inserted before the clock starts, so only a later top-up falls inside the timed
    // part.
    QStringList tickets = pSite.AddTickets(desks * perDesk);
    int nextTicket = 0;

    TRunResult result;
    std::vector<TDesk> pool(static_cast<size_t>(desks));
    QEventLoop loop;
    bool measuring = false;
    bool sending = true;
    int warmedUp = 0;
    QElapsedTimer clock;

    auto send = [&](TDesk& desk, const QString& barcode) {
        desk.Busy = true;
        desk.Since.start();
        // The timer starts before the write, so a latency covers the pipe in both directions and
        // the desk's work.
        desk.Process->write(barcode.toUtf8() + '\n');
    };
    auto sendNext = [&](TDesk& desk) {
        if (nextTicket >= tickets.size()) {
            // A top-up runs inside the event loop, between answers, and adds desks*50 tickets at a
            // time.
            tickets += pSite.AddTickets(desks * 50);
        }
        send(desk, tickets.at(nextTicket++));
    };
    auto anyBusy = [&] { return std::any_of(pool.begin(), pool.end(), [](const TDesk& d) { return d.Busy; }); };

    for (int i = 0; i < desks; ++i) {
        TDesk& desk = pool[size_t(i)];
        desk.Process = std::make_unique<QProcess>();
        // The lambda captures the index and looks the desk up in pool, which is sized once and
        // never resized, so the element it finds stays valid.
        QObject::connect(desk.Process.get(), &QProcess::readyReadStandardOutput, [&, i] {
            TDesk& self = pool[size_t(i)];
            while (self.Process->canReadLine()) {
                const QByteArray line = self.Process->readLine().trimmed();
                const double ms = double(self.Since.nsecsElapsed()) / 1e6;
                self.Busy = false;
                // When every desk has answered its start-up barcode, the first loop.exec returns.
                if (!self.WarmedUp) {
                    self.WarmedUp = true;
                    if (++warmedUp == desks) {
                        loop.quit();
                    }
                    continue;
                }
                if (measuring) {
                    result.LatenciesMs.push_back(ms);
                    ++result
                          .Verdicts[QJsonDocument::fromJson(line).object().value(QLatin1String("verdict")).toString()];
                }
                // Flat out, the next ticket goes out as soon as an answer arrives. After the
                // duration, whichever answer leaves no desk busy ends the second loop.
                if (!pPaced && sending) {
                    sendNext(self);
                } else if (!sending && !anyBusy()) {
                    loop.quit();
                }
            }
        });
        QObject::connect(desk.Process.get(), &QProcess::readyReadStandardError,
                         [&, i] { pool[size_t(i)].Process->readAllStandardError(); });
        desk.Process->start(QStringLiteral(KIVO_BIN_DIR "/kivo-scan"),
                            {QStringLiteral("--config-dir"), pSite.ConfigFolder(i)});
    }
    // Start-up (and the first connection) is not what is measured: one unknown barcode each first.
    for (TDesk& desk : pool) {
        // The result of waitForStarted is not checked; the barcode "0" is sent either way.
        desk.Process->waitForStarted(30000);
        send(desk, QStringLiteral("0"));
    }
    loop.exec();

    std::vector<std::unique_ptr<QTimer>> tickers;
    // Set before the clock starts, so answers that arrive from here on are the only ones recorded.
    measuring = true;
    clock.start();
    if (pPaced) {
        for (int i = 0; i < desks; ++i) {
            auto ticker = std::make_unique<QTimer>();
            ticker->setInterval(gOptions.IntervalMs);
            ticker->setTimerType(Qt::PreciseTimer);
            QObject::connect(ticker.get(), &QTimer::timeout, [&, i] {
                TDesk& desk = pool[size_t(i)];
                if (!sending) {
                    return;
                }
                // A busy desk skips the tick rather than queuing it, so a slow answer shows up as
                // a missed tick.
                if (desk.Busy) {
                    ++result.MissedTicks;
                    return;
                }
                sendNext(desk);
            });
            // Spread the desks over the interval, as people arriving at different gates would be.
            QTimer::singleShot(i * gOptions.IntervalMs / desks, ticker.get(), [t = ticker.get()] { t->start(); });
            tickers.push_back(std::move(ticker));
        }
    } else {
        for (TDesk& desk : pool) {
            sendNext(desk);
        }
    }
    // Stops new scans. If none is outstanding the loop ends at once; otherwise the last answer
    // ends it.
    QTimer::singleShot(gOptions.DurationSeconds * 1000, [&] {
        sending = false;
        if (!anyBusy()) {
            loop.quit();
        }
    });
    loop.exec();
    // Seconds includes the drain of outstanding scans, so scans_per_s divides by slightly more
    // than the duration.
    result.Seconds = double(clock.nsecsElapsed()) / 1e9;
    // The tickers capture pool and result by reference, so they are destroyed before this function
    // returns.
    tickers.clear();

    for (TDesk& desk : pool) {
        // Closing standard input ends each desk's input. Each desk then gets 30 s to exit before
        // it is killed.
        desk.Process->closeWriteChannel();
    }
    for (TDesk& desk : pool) {
        if (!desk.Process->waitForFinished(30000)) {
            desk.Process->kill();
            desk.Process->waitForFinished(5000);
        }
    }
    return result;
}

// The machine's load average (1, 5, 15 minutes), as /proc/loadavg has it.
QString LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("?");
    }
    // Keeps the first three space-separated fields: the 1, 5 and 15 minute averages.
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

TLoadSite& Site()
{
    // Built on the first run, after the options are parsed, and shared by both runs, which
    // therefore use one server and one database.
    static TLoadSite site;
    return site;
}

void BM_Desks(benchmark::State& pState, bool pPaced)
{
    for (auto _ : pState) {
        const QString loadBefore = LoadAverage();
        const TRunResult run = RunDesks(Site(), pPaced);
        const QString loadAfter = LoadAverage();
        // Reported as the iteration time because the benchmarks are registered with UseManualTime.
        pState.SetIterationTime(run.Seconds);
        const double p50 = Percentile(run.LatenciesMs, 0.50);
        const double p99 = Percentile(run.LatenciesMs, 0.99);
        const double max =
            run.LatenciesMs.empty() ? 0 : *std::max_element(run.LatenciesMs.begin(), run.LatenciesMs.end());
        pState.counters["desks"] = gOptions.Desks;
        pState.counters["scans"] = double(run.LatenciesMs.size());
        pState.counters["scans_per_s"] = double(run.LatenciesMs.size()) / run.Seconds;
        pState.counters["p50_ms"] = p50;
        pState.counters["p99_ms"] = p99;
        pState.counters["max_ms"] = max;
        // Takes the count under the verdict "error", or 0 when no answer had that verdict.
        pState.counters["errors"] =
            run.Verdicts.count(QStringLiteral("error")) ? run.Verdicts.at(QStringLiteral("error")) : 0;
        pState.counters["missed_ticks"] = run.MissedTicks;
        QStringList verdicts;
        for (const auto& [verdict, count] : run.Verdicts) {
            verdicts << QStringLiteral("%1=%2").arg(verdict).arg(count);
        }
        pState.counters["linger_s"] = gOptions.LingerSeconds;
        std::printf("%s: %d desks, %s, linger %d s, %.1f s, %zu scans, %.1f scans/s, p50 %.1f ms, p99 %.1f ms, "
                    "max %.1f ms, missed ticks %d, verdicts %s; load average before %s, after %s\n",
                    pPaced ? "paced" : "flat_out", gOptions.Desks, gOptions.AsSysdba ? "SYSDBA" : "desk user",
                    gOptions.LingerSeconds, run.Seconds, run.LatenciesMs.size(),
                    double(run.LatenciesMs.size()) / run.Seconds, p50, p99, max, run.MissedTicks,
                    qPrintable(verdicts.join(QLatin1Char(' '))), qPrintable(loadBefore), qPrintable(loadAfter));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Removes Google Benchmark's flags from argc and argv, so only this program's options remain
    // to parse.
    benchmark::Initialize(&argc, argv);
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    if (!ParseOptions(arguments)) {
        std::fprintf(stderr, "Usage: bench_load_desks [--desks N] [--duration S] [--interval-ms MS] "
                             "[--mode paced|flat_out|both] [--linger S] [--login desk|sysdba]\n");
        // Returns before any server is started, so a bad option costs nothing.
        return 2;
    }
    // With "both", neither condition excludes a run, and paced is registered before flat_out.
    if (gOptions.Mode != QLatin1String("flat_out")) {
        benchmark::RegisterBenchmark("desks/paced", BM_Desks, true)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    if (gOptions.Mode != QLatin1String("paced")) {
        benchmark::RegisterBenchmark("desks/flat_out", BM_Desks, false)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
