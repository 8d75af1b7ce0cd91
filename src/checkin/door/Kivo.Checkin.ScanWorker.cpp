#include "checkin/door/Kivo.Checkin.ScanWorker.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/door/Kivo.Checkin.Answer.h"
#include "checkin/door/Kivo.Checkin.UnconfirmedWrites.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "config/Kivo.Checkin.Config.h"
#include "config/Kivo.Server.Config.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <condition_variable>
#include <optional>
#include <thread>

namespace kivo {

TCheckinScanSettings TCheckinScanSettings::FromConfiguration()
{
    const TServerConfig& server = TServerConfig::Instance();
    TCheckinScanSettings settings;
    settings.Database = server.Database();
    settings.User = server.User();
    settings.Password = server.Password();
    settings.Role = server.Role();
    settings.ScanTimeoutMs = server.ScanTimeout();
    settings.Intervalo = TCheckinConfig::Instance().Intervalo();
    const TCheckinJournal journal = TCheckinJournal::ForThisDesk();
    settings.Desk = journal.Desk();
    settings.OsUser = journal.User();
    return settings;
}

bool TCheckinScanDesk::Post(quint64 pScanId, const TCheckinOutcome& pOutcome)
{
    std::lock_guard lock(FMutex);
    if (!FPost) {
        return false;
    }
    FPost(pScanId, pOutcome);
    return true;
}

bool TCheckinScanDesk::WhileOpen(const std::function<void()>& pWork)
{
    std::lock_guard lock(FMutex);
    if (!FPost) {
        return false;
    }
    pWork();
    return true;
}

void TCheckinScanDesk::Close()
{
    std::lock_guard lock(FMutex);
    FPost = nullptr;
}

namespace {

struct TJob
{
    quint64 Id = 0;
    QString FieldText;
    QDeadlineTimer Deadline;
};

KIVO_DECLARE_EXCEPTION(ECheckinScanGivenUp, Exception);

// The scan's side of the unconfirmed writes: hands them over, and remembers the entry it stored.
class TJobWatch final : public ICheckinWriteWatch
{
public:
    TJobWatch(TCheckinUnconfirmedWrites& pWrites, const QDeadlineTimer& pDeadline, std::function<bool()> pGivenUp)
        : FWrites(pWrites), FDeadline(pDeadline), FGivenUp(std::move(pGivenUp))
    {
    }

    std::optional<TCheckinRow> OwnEntry(TSqlConnectionAdapter& pAdapter, const QString& pBarCode,
                                        const TCheckinRow& pRow) override
    {
        FReported = FWrites.OwnEntry(pAdapter, pBarCode, pRow, FDeadline);
        if (!FReported) {
            return std::nullopt;
        }
        TCheckinRow accepted = FReported->Row;
        accepted.RecordedAt = FReported->At;
        return accepted;
    }
    void Committing(const TCheckinWrite& pWrite) override
    {
        // The last moment to take the entry back: a scan the desk no longer waits for is not committed.
        if (FGivenUp()) {
            throw ECheckinScanGivenUp(QStringLiteral("A leitura foi abandonada pelo caixa antes de gravar."));
        }
        FWrites.Add(pWrite);
    }
    void Committed(const TCheckinWrite& pWrite) override { FCommitted = pWrite; }

    // The entry this scan stored; the earlier entry it reports instead.
    const std::optional<TCheckinWrite>& Stored() const { return FCommitted; }
    const std::optional<TCheckinWrite>& Reported() const { return FReported; }

private:
    TCheckinUnconfirmedWrites& FWrites;
    QDeadlineTimer FDeadline;
    std::function<bool()> FGivenUp;
    std::optional<TCheckinWrite> FCommitted;
    std::optional<TCheckinWrite> FReported;
};

// Disconnects whatever the outcome: an embedded database file is free again between scans.
class TDisconnectGuard
{
public:
    explicit TDisconnectGuard(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter) {}
    ~TDisconnectGuard() { FAdapter.Disconect(); }
    TDisconnectGuard(const TDisconnectGuard&) = delete;
    TDisconnectGuard& operator=(const TDisconnectGuard&) = delete;

private:
    TSqlConnectionAdapter& FAdapter;
};

} // namespace

struct TCheckinScanWorker::TState
{
    TCheckinScanSettings Settings;
    std::shared_ptr<TCheckinUnconfirmedWrites> Writes;
    std::shared_ptr<TCheckinScanDesk> Desk;

    std::mutex Mutex;
    std::condition_variable Changed;
    std::optional<TJob> Next;                        // handed over, not yet taken by the thread
    bool Running = false;                            // a scan is being run
    bool Answered = false;                           // the last scan's answer has been posted
    bool GivenUp = false;                            // the desk stopped waiting: this worker runs no more scans
    bool Stopping = false;                           // the desk let the worker go
    std::shared_ptr<TFirebirdConnection> Connection; // of the running scan, for the watchdog
};

TCheckinScanWorker::TCheckinScanWorker(const TCheckinScanSettings& pSettings,
                                       std::shared_ptr<TCheckinUnconfirmedWrites> pWrites,
                                       std::shared_ptr<TCheckinScanDesk> pDesk)
    : FState(std::make_shared<TState>())
{
    FState->Settings = pSettings;
    FState->Writes = std::move(pWrites);
    FState->Desk = std::move(pDesk);
    // Detached: a thread stuck in the client (a connect has no handle to cancel) must never hold up the
    // desk or the end of the process; the shared state keeps what it uses alive.
    std::thread(&TCheckinScanWorker::RunScans, FState).detach();
    try {
        std::thread(&TCheckinScanWorker::Watch, FState).detach();
    } catch (...) {
        // Without its watchdog the worker must not run: let the first thread go.
        std::lock_guard lock(FState->Mutex);
        FState->Stopping = true;
        FState->Changed.notify_all();
        throw;
    }
}

TCheckinScanWorker::~TCheckinScanWorker()
{
    std::lock_guard lock(FState->Mutex);
    FState->Stopping = true;
    if (FState->Running || FState->Next) {
        FState->GivenUp = true;
    }
    FState->Changed.notify_all();
}

void TCheckinScanWorker::Start(quint64 pScanId, const QString& pFieldText, const QDeadlineTimer& pDeadline)
{
    std::lock_guard lock(FState->Mutex);
    FState->Next = TJob{pScanId, pFieldText, pDeadline};
    FState->Answered = false;
    FState->Changed.notify_all();
}

bool TCheckinScanWorker::GiveUp()
{
    std::lock_guard lock(FState->Mutex);
    if (FState->Answered) {
        return false;
    }
    FState->GivenUp = true;
    FState->Changed.notify_all();
    return true;
}

bool TCheckinScanWorker::GivenUp() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->GivenUp;
}

void TCheckinScanWorker::RunScans(std::shared_ptr<TState> pState)
{
    for (;;) {
        TJob job;
        std::shared_ptr<TFirebirdConnection> connection;
        {
            std::unique_lock lock(pState->Mutex);
            pState->Changed.wait(lock, [&] { return pState->Next || pState->Stopping || pState->GivenUp; });
            if (pState->Stopping || pState->GivenUp) {
                return;
            }
            job = *pState->Next;
            pState->Next.reset();
            const TCheckinScanSettings& settings = pState->Settings;
            connection = std::make_shared<TFirebirdConnection>(settings.Database, settings.User, settings.Password,
                                                               settings.ConnectTimeoutSeconds(), settings.Role);
            pState->Connection = connection;
            pState->Running = true;
        }

        TJobWatch watch(*pState->Writes, job.Deadline, [&pState] {
            std::lock_guard lock(pState->Mutex);
            return pState->GivenUp;
        });
        TCheckinOutcome outcome = CheckinAnswer(job.FieldText, [&](const QString& pBarCode) {
            TSqlConnectionAdapter adapter;
            adapter.Build(connection);
            TDisconnectGuard disconnect(adapter);
            adapter.Connect();
            // The next contact after a lost reply: find out what became of those entries first.
            pState->Writes->Resolve(adapter);
            const TCheckinJournal journal(pState->Settings.Desk, pState->Settings.OsUser);
            TCheckinDecision decision(pState->Settings.Intervalo, &journal);
            decision.SetDeadline(job.Deadline);
            decision.SetWriteWatch(&watch);
            return decision.Run(adapter, pBarCode);
        });
        outcome.Desk = pState->Settings.Desk;

        std::lock_guard lock(pState->Mutex);
        pState->Running = false;
        pState->Connection.reset();
        pState->Changed.notify_all();
        if (!pState->GivenUp) {
            if (watch.Stored()) {
                pState->Writes->Remove(*watch.Stored());
            }
            pState->Answered = true;
            pState->Desk->Post(job.Id, outcome);
            continue;
        }
        // Answered after the desk stopped waiting: a stored entry is reported at its ticket's rescan.
        pState->Desk->WhileOpen([&] {
            if (watch.Stored()) {
                pState->Writes->MarkStored(*watch.Stored());
            }
            if (watch.Reported()) {
                pState->Writes->Restore(*watch.Reported());
            }
        });
        return;
    }
}

void TCheckinScanWorker::Watch(std::shared_ptr<TState> pState)
{
    std::unique_lock lock(pState->Mutex);
    pState->Changed.wait(lock, [&] { return pState->GivenUp || pState->Stopping; });
    if (!pState->Running) {
        return;
    }
    // Aborting closes a remote attachment's socket, so the call stuck on a server that does not answer
    // (stopped, or the network gone silent) returns; the server rolls back whatever it did not commit. A commit
    // already waiting on a silent network may still stay in the client: the scan thread is then left behind,
    // and the program does not wait for it at exit (FinishProcess).
    // A connect in progress has no attachment yet: it is aborted as soon as it has one.
    std::shared_ptr<TFirebirdConnection> connection = pState->Connection;
    lock.unlock();
    if (connection) {
        connection->Cancel(TCancelKind::Abort);
    }
}

} // namespace kivo
