// A desk's local copy on a big event, against a private Firebird server on 127.0.0.1 with the desk's login: the
// first start through the keeper (time and file size), the same fill step after step (the server's share and the
// copy's), then refresh cycles while 50 desks admit tickets back to back beside them.
//
// KIVO_BENCH_SALES   sales in the demo database (default 1000000)
// KIVO_BENCH_DESKS   desks admitting during the refreshes (default 50)
// KIVO_BENCH_CYCLES  timed refresh cycles (default 40), one every KIVO_BENCH_EVERY_MS (default 250)
// The database is made once and kept in <build>/bench-data/demo-<sales>.fdb; the server gets a copy.
#include "DemoDatabase.h"
#include "Kivo.Test.FirebirdServer.h"
#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/door/Kivo.Checkin.Scanner.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "checkin/offline/Kivo.Checkin.LocalCopy.h"
#include "checkin/offline/Kivo.Checkin.LocalCopyKeeper.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

// Login used to build the cached database and to upgrade the server's copy; the desks and the
// refreshes use the login from SetUpForDesks instead.
const QString kUser = QStringLiteral("SYSDBA");
const QString kPassword = QStringLiteral("masterkey");

// Falls back to pDefault when the variable is unset, is not a number, or is zero or negative, so
// KIVO_BENCH_DESKS=0 still runs 50 desks.
int EnvInt(const char* pName, int pDefault)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(pName, &ok);
    return ok && value > 0 ? value : pDefault;
}

// Ends the process through std::exit, which does not unwind the stack, so the server and the
// temporary folder held by main are not destroyed on failure.
void Require(bool pOk, const QString& pWhat)
{
    if (!pOk) {
        std::fprintf(stderr, "%s\n", qPrintable(pWhat));
        std::exit(1);
    }
}

// The braced lists in this file fill these fields in order: database, user, password, role.
struct TLogin
{
    QString Database;
    QString User;
    QString Password;
    QString Role;
};

// Owns one attachment for its lifetime; the scoped blocks below rely on the destructor to close it
// before the file is renamed or handed over.
class TBenchConnection
{
public:
    explicit TBenchConnection(const TLogin& pLogin)
    {
        FAdapter.Build(
            std::make_shared<TFirebirdConnection>(pLogin.Database, pLogin.User, pLogin.Password, 0, pLogin.Role));
    }
    ~TBenchConnection() { FAdapter.Disconect(); }
    TSqlConnectionAdapter& Adapter() { return FAdapter; }

private:
    TSqlConnectionAdapter FAdapter;
};

// Reuses demo-<sales>.fdb when it exists, so a different KIVO_BENCH_SALES builds and keeps a
// separate file.
QString CachedDatabase(int pSales)
{
    const QString folder = QStringLiteral(KIVO_BENCH_DATA_DIR);
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("demo-%1.fdb").arg(pSales));
    if (QFileInfo::exists(path)) {
        return path;
    }
    const QString partial = path + QStringLiteral(".part");
    // Drops the leftover of an interrupted creation; the final name only appears through the
    // rename, after creation and upgrade have both finished.
    QFile::remove(partial);
    std::fprintf(stderr, "Creating %s with %d sales (once)...\n", qPrintable(path), pSales);
    TDemoDatabase::TOptions options;
    options.Database = partial;
    options.ScriptFolder = QStringLiteral(KIVO_SOURCE_DIR "/db");
    options.Sales = pSales;
    TDemoDatabase(options).Create();
    {
        TBenchConnection connection({partial, kUser, kPassword, {}});
        // Brings the fresh file to the current schema before it is cached, so later runs skip both
        // steps.
        TServerSchemaUpgrade(connection.Adapter()).Run();
    }
    Require(QFile::rename(partial, path), QStringLiteral("cannot rename ") + partial);
    return path;
}

// Milliseconds spent reading from the server and storing into the copy.
double gReadMs = 0;
// Both totals accumulate across RefreshOnce calls; main zeroes them after the first fill so the
// per-cycle averages cover only the timed cycles.
double gStoreMs = 0;

// Steps until nothing is left to take; the number of sales stored.
qint64 RefreshOnce(TSqlConnectionAdapter& pServer, TSqlConnectionAdapter& pLocal, int* pSteps = nullptr)
{
    // The loop always runs at least once, so a cycle with nothing new still pays one read and one
    // store. The mark is read from the copy again on each step, after the previous Store.
    qint64 sales = 0;
    int steps = 0;
    QElapsedTimer timer;
    for (bool more = true; more;) {
        // The timer is restarted before each phase, so the read and the store are timed
        // separately.
        timer.start();
        const TLocalCopyChanges changes = LocalCopy::ReadChanges(pServer, LocalCopy::Mark(pLocal), 0);
        gReadMs += double(timer.nsecsElapsed()) / 1e6;
        timer.start();
        LocalCopy::Store(pLocal, changes, QDateTime::currentDateTime());
        gStoreMs += double(timer.nsecsElapsed()) / 1e6;
        sales += qint64(changes.Sales.size());
        more = changes.More;
        ++steps;
    }
    if (pSteps) {
        *pSteps = steps;
    }
    return sales;
}

// Takes the values by copy, so sorting leaves the caller's vector alone. The index truncates: 40
// values at 0.95 give size_t(39 × 0.95) = 37, the 38th smallest, and a share of 1.0 gives the
// maximum.
double Percentile(std::vector<double> pValues, double pShare)
{
    std::sort(pValues.begin(), pValues.end());
    return pValues.at(size_t(double(pValues.size() - 1) * pShare));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int sales = EnvInt("KIVO_BENCH_SALES", 1000000);
    const int desks = EnvInt("KIVO_BENCH_DESKS", 50);
    const int cycles = EnvInt("KIVO_BENCH_CYCLES", 40);
    const int everyMs = EnvInt("KIVO_BENCH_EVERY_MS", 250);
    // The database is made or reused before the server starts, so a long first build does not keep
    // the server waiting.
    const QString source = CachedDatabase(sales);

    TFirebirdServer server;
    server.Start();
    // The server works on a copy, so admissions during the run never touch the cached file.
    Require(QFile::copy(source, QDir(server.DataFolder()).filePath(QStringLiteral("copy.fdb"))),
            QStringLiteral("cannot copy the database to the server"));
    const QString database = server.DatabaseText(QStringLiteral("copy.fdb"));
    {
        TBenchConnection owner({database, kUser, kPassword, {}});
        // The owner connection is scoped so it is closed before the desk login is set up.
        TServerSchemaUpgrade(owner.Adapter()).Run();
    }
    const TDeskLogin desk = server.SetUpForDesks(database);
    const TLogin login{database, desk.User, desk.Password, desk.Role};

    // Both copy files live in this folder, which is removed when main returns.
    QTemporaryDir folder;
    {
        // The desk's first start: the keeper makes the file and fills it, reading a page while it stores the last.
        TCheckinScanSettings settings;
        settings.Database = login.Database;
        settings.User = login.User;
        settings.Password = login.Password;
        settings.Role = login.Role;
        settings.ScanTimeoutMs = 5000;
        settings.CopyFile = folder.filePath(QStringLiteral("keeper.fdb"));
        TLocalCopyKeeper keeper(settings, 0);
        QEventLoop loop;
        // The loop ends on whichever comes first, Refreshed or Problem; after a problem the
        // elapsed time and file size are still printed.
        QObject::connect(&keeper, &TLocalCopyKeeper::Refreshed, &loop, &QEventLoop::quit);
        QObject::connect(&keeper, &TLocalCopyKeeper::Problem, &loop, [&loop](const QString& pText) {
            std::fprintf(stderr, "%s\n", qPrintable(pText));
            loop.quit();
        });
        QElapsedTimer first;
        first.start();
        keeper.Start();
        loop.exec();
        std::printf("first start through the keeper (file made, filled): %.1f s; copy file %.1f MB\n",
                    double(first.elapsed()) / 1000, double(QFileInfo(settings.CopyFile).size()) / (1024 * 1024));
        std::fflush(stdout);
    }
    // A second copy is made directly, without the keeper, so the fill can be timed step by step
    // with the server's share and the copy's share split.
    const QString copyPath = folder.filePath(QStringLiteral("KivoCheckin.copia.fdb"));
    LocalCopy::Create(copyPath);
    TBenchConnection serverConnection(login);
    TBenchConnection local({copyPath, LocalCopy::EmbeddedUser(), QString(), {}});

    QElapsedTimer timer;
    timer.start();
    int steps = 0;
    const qint64 filled = RefreshOnce(serverConnection.Adapter(), local.Adapter(), &steps);
    const double fillSeconds = double(timer.elapsed()) / 1000;
    local.Adapter().Disconect();
    std::printf("first fill: %lld sales in %d steps, %.1f s (server %.1f s, copy %.1f s); copy file %.1f MB\n", filled,
                steps, fillSeconds, gReadMs / 1000, gStoreMs / 1000,
                double(QFileInfo(copyPath).size()) / (1024 * 1024));
    gReadMs = gStoreMs = 0;
    std::fflush(stdout);

    // The desks admit sales of their own stretch back to back, as a busy gate does.
    std::atomic<bool> stop{false};
    std::atomic<int> admitted{0};
    std::vector<std::thread> threads;
    for (int d = 0; d < desks; ++d) {
        threads.emplace_back([&, d] {
            TBenchConnection connection(login);
            const TCheckinJournal journal(QStringLiteral("Portaria %1").arg(d + 1), QStringLiteral("bench"));
            // Desk d starts at sales/2 + d × 10000: with the defaults, desk 1 starts at 500000 and
            // desk 50 at 990000. Stretches do not overlap while a desk admits fewer than 10000
            // tickets.
            for (qint64 n = qint64(sales) / 2 + qint64(d) * 10000; !stop; ++n) {
                const QString barCode = TDemoDatabase::BarcodeOf(n);
                try {
                    const std::optional<TCheckinRow> row = TCheckinDecision::Read(connection.Adapter(), barCode);
                    // An admission counts only when the sale is found, the decision gives no
                    // reason to refuse, and Record reports it stored.
                    if (row &&
                        TCheckinDecision(0).DecideReason(*row, QDateTime::currentDateTime()) == TCheckinReason::None &&
                        TCheckinDecision::Record(connection.Adapter(), *row, QDateTime::currentDateTime(), barCode,
                                                 journal)) {
                        ++admitted;
                    }
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "desk %d: %s\n", d + 1, error.what());
                }
                // Each desk pauses 20 ms between tickets, so 50 desks try about 2500 scans a
                // second between them.
                QThread::msleep(20);
            }
        });
    }
    // Gives the desks a second to connect and start admitting before the first timed cycle.
    QThread::msleep(1000);
    std::vector<double> times;
    qint64 taken = 0;
    for (int c = 0; c < cycles; ++c) {
        // The wait falls outside the timer, so each entry in times covers only the refresh itself.
        QThread::msleep(everyMs);
        timer.restart();
        taken += RefreshOnce(serverConnection.Adapter(), local.Adapter());
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    stop = true;
    // The desks are joined before printing, so the admitted count is final.
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::printf("refresh with %d desks admitting (%d admissions meanwhile): %d cycles every %d ms, %lld sales taken; "
                "cycle ms: median %.1f, p95 %.1f, max %.1f (server %.1f, copy %.1f a cycle)\n",
                desks, admitted.load(), cycles, everyMs, taken, Percentile(times, 0.5), Percentile(times, 0.95),
                Percentile(times, 1.0), gReadMs / cycles, gStoreMs / cycles);
    local.Adapter().Disconect();
    std::printf("copy file after the refreshes: %.1f MB\n", double(QFileInfo(copyPath).size()) / (1024 * 1024));
    return 0;
}
