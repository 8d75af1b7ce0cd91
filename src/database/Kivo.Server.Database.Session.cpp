#include "database/Kivo.Server.Database.Session.h"

#include "database/Kivo.Server.Database.Admin.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <QEventLoop>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kivo {

TDatabaseSessionSettings TDatabaseSessionSettings::For(const TDatabaseTarget& pTarget, int pRequestTimeoutMs)
{
    TDatabaseSessionSettings settings;
    settings.Target = pTarget;
    settings.ConnectTimeoutSeconds = ConnectTimeoutFor(pRequestTimeoutMs);
    // Other programs of the family open the same file with the embedded engine, which takes it for itself.
    settings.IdleReleaseMs = settings.Embedded() ? kEmbeddedIdleReleaseMs : 0;
    return settings;
}

TDatabaseSessionSettings TDatabaseSessionSettings::Configured(int pRequestTimeoutMs)
{
    return For(TDatabaseTarget::Configured(), pRequestTimeoutMs);
}

bool TDatabaseSessionSettings::Embedded() const
{
    return !IsServerDatabaseText(Target.Database);
}

void TDatabaseAnswer::RaiseIfFailed() const
{
    switch (Kind) {
    case TKind::Done:
        return;
    case TKind::Failed:
        if (Exception) {
            std::rethrow_exception(Exception);
        }
        throw EServerDatabaseException(Error);
    case TKind::TimedOut:
        throw EDatabaseRequestGivenUp(Error);
    }
}

// One request, shared by the session's thread (which answers it) and the worker's (which runs it).
struct TDatabaseSession::TJob
{
    quint64 Id = 0;
    TSessionWork Work;
    QDeadlineTimer Deadline;
    // Owner's thread only.
    QPointer<QObject> Receiver;
    bool HasReceiver = false;
    TDone Done;

    std::mutex Mutex;
    std::condition_variable Ended;
    bool GivenUp = false;
    bool Committing = false;
    bool Finished = false; // the worker is done with it; its answer may be on its way
};

namespace {

using TJob = TDatabaseSession::TJob;

// A held connection idle longer than this is asked whether it still lives before the next request.
constexpr int kPingAfterIdleMs = 1000;

std::atomic<int> liveWorkers{0};

// Counts a worker thread from its first to its very last step.
class TLiveWorker
{
public:
    TLiveWorker() { ++liveWorkers; }
    ~TLiveWorker() { --liveWorkers; }
    TLiveWorker(const TLiveWorker&) = delete;
    TLiveWorker& operator=(const TLiveWorker&) = delete;
};

std::shared_ptr<TFirebirdConnection> NewConnection(const TDatabaseSessionSettings& pSettings)
{
    const TDatabaseTarget& target = pSettings.Target;
    return std::make_shared<TFirebirdConnection>(target.Database, target.User, target.Password,
                                                 pSettings.ConnectTimeoutSeconds, target.Role);
}

// Where workers hand their answers: the session while it lives, nowhere once it has gone.
struct TAnswerChannel
{
    std::mutex Mutex;
    TDatabaseSession* Session = nullptr;
    std::function<void(TDatabaseSession*, quint64, const TDatabaseAnswer&)> Deliver;
};

// The last moment a write can be taken back is just before its commit.
class TJobGate final : public ICommitGate
{
public:
    explicit TJobGate(TJob& pJob) : FJob(pJob) {}
    void Entering() override
    {
        std::lock_guard lock(FJob.Mutex);
        if (FJob.GivenUp) {
            throw EDatabaseRequestGivenUp(
                QStringLiteral("O pedido foi abandonado antes de gravar: nada foi gravado no banco de dados."));
        }
        FJob.Committing = true;
    }
    void Left() noexcept override
    {
        std::lock_guard lock(FJob.Mutex);
        FJob.Committing = false;
    }

private:
    TJob& FJob;
};

class TJobRequest final : public TDatabaseRequest
{
public:
    TJobRequest(TSqlConnectionAdapter& pAdapter, TJob& pJob) : FAdapter(pAdapter), FJob(pJob) {}
    TSqlConnectionAdapter& Adapter() override { return FAdapter; }
    const QDeadlineTimer& Deadline() const override { return FJob.Deadline; }
    bool GivenUp() const override
    {
        std::lock_guard lock(FJob.Mutex);
        return FJob.GivenUp;
    }
    bool Settle() override
    {
        std::lock_guard lock(FJob.Mutex);
        if (FJob.GivenUp) {
            return false;
        }
        FJob.Finished = true;
        return true;
    }

private:
    TSqlConnectionAdapter& FAdapter;
    TJob& FJob;
};

bool IsDatabaseFailure(const std::exception_ptr& pError)
{
    try {
        std::rethrow_exception(pError);
    } catch (const EDatabaseError&) {
        return true;
    } catch (const EDatabaseRequestGivenUp&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// One thread with its connection. Detached: a thread stuck in the client (a connect has nothing to cancel)
// never holds up the session or the end of the process; this shared state keeps what it uses alive.
struct TDatabaseSession::TWorker
{
    TDatabaseSessionSettings Settings;
    TDatabaseSetUp SetUp;
    std::shared_ptr<TAnswerChannel> Channel;

    std::mutex Mutex;
    std::condition_variable Wake;
    std::shared_ptr<TJob> Next;    // handed over, not yet taken
    std::shared_ptr<TJob> Running; // taken, not yet finished
    bool Stop = false;
    bool Tainted = false; // the connection was cancelled: the next request gets a fresh one
    std::shared_ptr<TFirebirdConnection> Connection;

    static void Loop(std::shared_ptr<TWorker> pSelf);
    TDatabaseAnswer RunJob(TJob& pJob, std::shared_ptr<TFirebirdConnection>& pConnection,
                           TSqlConnectionAdapter& pAdapter, bool& pSetUp);
    void Post(quint64 pId, const TDatabaseAnswer& pAnswer);
    // Cancels the running statement of pJob's connection, and aborts the attachment when that is not enough.
    void Abandon(const std::shared_ptr<TJob>& pJob);
};

void TDatabaseSession::TWorker::Loop(std::shared_ptr<TWorker> pSelf)
{
    const TLiveWorker live;
    std::shared_ptr<TFirebirdConnection> connection;
    TSqlConnectionAdapter adapter;
    adapter.SetLockWaitLimit(pSelf->Settings.LockWaitSeconds);
    bool setUp = false;
    auto lastUsed = std::chrono::steady_clock::now();
    for (;;) {
        std::shared_ptr<TJob> job;
        bool release = false;
        {
            std::unique_lock lock(pSelf->Mutex);
            auto ready = [&] { return pSelf->Next || pSelf->Stop; };
            const bool holding = connection && connection->Attached();
            if (holding && pSelf->Settings.IdleReleaseMs > 0) {
                release = !pSelf->Wake.wait_for(lock, std::chrono::milliseconds(pSelf->Settings.IdleReleaseMs), ready);
            } else {
                pSelf->Wake.wait(lock, ready);
            }
            if (pSelf->Stop) {
                pSelf->Connection.reset();
                break;
            }
            if (!release) {
                job = std::move(pSelf->Next);
                pSelf->Running = job;
                if (pSelf->Tainted || (connection && connection->Aborted())) {
                    connection.reset();
                    pSelf->Tainted = false;
                }
                if (!connection) {
                    connection = NewConnection(pSelf->Settings);
                    setUp = false;
                }
                pSelf->Connection = connection;
            }
        }
        if (release) {
            adapter.Disconect();
            continue;
        }
        // A connection held through a quiet spell may have died with a server restart: find out before the request
        // fails on it, and start afresh.
        if (connection && connection->Attached() &&
            std::chrono::steady_clock::now() - lastUsed > std::chrono::milliseconds(kPingAfterIdleMs) &&
            !connection->Ping()) {
            connection->Detach();
            connection = NewConnection(pSelf->Settings);
            setUp = false;
            std::lock_guard lock(pSelf->Mutex);
            pSelf->Connection = connection;
        }

        const TDatabaseAnswer answer = pSelf->RunJob(*job, connection, adapter, setUp);
        lastUsed = std::chrono::steady_clock::now();

        bool givenUp = false;
        {
            std::lock_guard lock(job->Mutex);
            job->Finished = true;
            givenUp = job->GivenUp;
        }
        job->Ended.notify_all();
        {
            std::lock_guard lock(pSelf->Mutex);
            pSelf->Running.reset();
        }
        if (!givenUp) {
            pSelf->Post(job->Id, answer);
        }
    }
    if (connection) {
        adapter.Disconect();
    }
}

TDatabaseAnswer TDatabaseSession::TWorker::RunJob(TJob& pJob, std::shared_ptr<TFirebirdConnection>& pConnection,
                                                  TSqlConnectionAdapter& pAdapter, bool& pSetUp)
{
    TDatabaseAnswer answer;
    TJobGate gate(pJob);
    try {
        pAdapter.Build(pConnection);
        pAdapter.Connect();
        if (!pSetUp && SetUp) {
            SetUp(pAdapter);
        }
        pSetUp = true;
        pAdapter.SetCommitGate(&gate);
        TJobRequest request(pAdapter, pJob);
        pJob.Work(request);
    } catch (const std::exception& error) {
        answer.Kind = TDatabaseAnswer::TKind::Failed;
        answer.Error = ExceptionMessage(error);
        answer.Exception = std::current_exception();
    } catch (...) {
        answer.Kind = TDatabaseAnswer::TKind::Failed;
        answer.Error = QStringLiteral("Erro desconhecido no acesso ao banco de dados.");
        answer.Exception = std::current_exception();
    }
    pAdapter.SetCommitGate(nullptr);
    if (pAdapter.InTransaction()) {
        try {
            pAdapter.Rollback();
        } catch (...) {
            answer.Kind = TDatabaseAnswer::TKind::Failed;
        }
    }
    bool givenUp = false;
    {
        std::lock_guard lock(pJob.Mutex);
        givenUp = pJob.GivenUp;
    }
    // A connection that failed or was cancelled is not trusted with the next request.
    // The work may have turned a lost connection into an answer of its own: the connection knows.
    if (givenUp || (answer.Kind == TDatabaseAnswer::TKind::Failed && IsDatabaseFailure(answer.Exception)) ||
        pConnection->Aborted() || pConnection->Broken()) {
        pAdapter.Disconect();
        pConnection.reset();
        pAdapter.Build(std::shared_ptr<TFirebirdConnection>());
        pSetUp = false;
    }
    return answer;
}

void TDatabaseSession::TWorker::Post(quint64 pId, const TDatabaseAnswer& pAnswer)
{
    std::lock_guard lock(Channel->Mutex);
    if (Channel->Session != nullptr) {
        Channel->Deliver(Channel->Session, pId, pAnswer);
    }
}

void TDatabaseSession::TWorker::Abandon(const std::shared_ptr<TJob>& pJob)
{
    std::shared_ptr<TFirebirdConnection> connection;
    {
        std::lock_guard lock(Mutex);
        Tainted = true;
        if (Next == pJob) {
            Next.reset();
        }
        if (Running != pJob) {
            return; // not taken yet, or already done: nothing runs on its behalf
        }
        connection = Connection;
    }
    if (!connection) {
        return;
    }
    const int abortAfterMs = Settings.AbortAfterMs;
    // Off the caller's thread: a cancel may itself wait on the network.
    try {
        std::thread([connection, pJob, abortAfterMs] {
            connection->Cancel(TCancelKind::Raise);
            std::unique_lock lock(pJob->Mutex);
            if (!pJob->Ended.wait_for(lock, std::chrono::milliseconds(abortAfterMs), [&] { return pJob->Finished; })) {
                lock.unlock();
                // Closes a remote attachment's socket, so a call stuck on a silent server returns; the server
                // rolls back what was not committed. A connect in progress is aborted as soon as it attaches.
                connection->Cancel(TCancelKind::Abort);
            }
        }).detach();
    } catch (...) {
        connection->Cancel(TCancelKind::Abort);
    }
}

// ---- TDatabaseSession

namespace {

std::shared_ptr<TAnswerChannel> NewChannel(TDatabaseSession* pSession)
{
    auto channel = std::make_shared<TAnswerChannel>();
    channel->Session = pSession;
    return channel;
}

} // namespace

TDatabaseSession::TDatabaseSession(TDatabaseSessionSettings pSettings, QObject* pParent)
    : QObject(pParent), FSettings(std::move(pSettings))
{
    FDeadlineTimer.setSingleShot(true);
    FDeadlineTimer.setTimerType(Qt::PreciseTimer);
    connect(&FDeadlineTimer, &QTimer::timeout, this, &TDatabaseSession::OnDeadline);
}

TDatabaseSession::~TDatabaseSession()
{
    FDeadlineTimer.stop();
    if (!FWorker) {
        return;
    }
    {
        std::lock_guard lock(FWorker->Channel->Mutex);
        FWorker->Channel->Session = nullptr;
    }
    if (FRunning && !FQueue.empty()) {
        const std::shared_ptr<TJob>& job = FQueue.front();
        {
            std::lock_guard lock(job->Mutex);
            job->GivenUp = true;
        }
        FWorker->Abandon(job);
    }
    {
        std::lock_guard lock(FWorker->Mutex);
        FWorker->Stop = true;
    }
    FWorker->Wake.notify_all();
}

bool TDatabaseSession::WaitForWorkers(int pMilliseconds)
{
    const QDeadlineTimer deadline(pMilliseconds);
    while (liveWorkers > 0 && !deadline.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return liveWorkers == 0;
}

void TDatabaseSession::SetUpConnection(TDatabaseSetUp pSetUp)
{
    FSetUp = std::move(pSetUp);
}

void TDatabaseSession::Run(TSessionWork pWork, const QDeadlineTimer& pDeadline, QObject* pReceiver, TDone pDone)
{
    auto job = std::make_shared<TJob>();
    job->Id = ++FNextId;
    job->Work = std::move(pWork);
    job->Deadline = pDeadline;
    job->Receiver = pReceiver;
    job->HasReceiver = pReceiver != nullptr;
    job->Done = std::move(pDone);
    FQueue.push_back(std::move(job));
    StartNext();
}

TDatabaseAnswer TDatabaseSession::RunAndWait(TSessionWork pWork, const QDeadlineTimer& pDeadline)
{
    QEventLoop loop;
    std::optional<TDatabaseAnswer> answer;
    Run(std::move(pWork), pDeadline, &loop, [&](const TDatabaseAnswer& pAnswer) {
        answer = pAnswer;
        loop.quit();
    });
    if (!answer) {
        loop.exec();
    }
    return answer.value_or(TDatabaseAnswer{TDatabaseAnswer::TKind::TimedOut, {}, {}, false});
}

void TDatabaseSession::StartNext()
{
    const QPointer<TDatabaseSession> self(this);
    while (!FRunning && !FQueue.empty()) {
        const std::shared_ptr<TJob> job = FQueue.front();
        if (job->Deadline.hasExpired()) {
            // Its time went by while it waited for an earlier request: it never runs.
            TDatabaseAnswer answer;
            answer.Kind = TDatabaseAnswer::TKind::TimedOut;
            answer.Error = QStringLiteral("O banco de dados não respondeu a tempo.");
            Finish(answer);
            if (!self) {
                return;
            }
            continue;
        }
        try {
            bool fresh = !FWorker;
            if (FWorker) {
                std::lock_guard lock(FWorker->Mutex);
                // Still stuck in an abandoned request: it ends on its own, the next request gets a thread of its own.
                if (FWorker->Running) {
                    FWorker->Stop = true;
                    FWorker->Wake.notify_all();
                    fresh = true;
                }
            }
            if (fresh) {
                auto worker = std::make_shared<TWorker>();
                worker->Settings = FSettings;
                worker->SetUp = FSetUp;
                worker->Channel = FWorker ? FWorker->Channel : NewChannel(this);
                worker->Channel->Deliver = [](TDatabaseSession* pSession, quint64 pId, const TDatabaseAnswer& pAnswer) {
                    QMetaObject::invokeMethod(
                        pSession, [pSession, pId, pAnswer] { pSession->OnAnswer(pId, pAnswer); }, Qt::QueuedConnection);
                };
                std::thread(&TWorker::Loop, worker).detach();
                FWorker = std::move(worker);
            }
            {
                std::lock_guard lock(FWorker->Mutex);
                FWorker->SetUp = FSetUp;
                FWorker->Next = job;
            }
            FWorker->Wake.notify_all();
        } catch (const std::exception& error) {
            // No thread to run it (the system is out of them): the request fails, the caller goes on.
            TDatabaseAnswer answer;
            answer.Kind = TDatabaseAnswer::TKind::Failed;
            answer.Error = ExceptionMessage(error);
            answer.Exception = std::current_exception();
            FWorker.reset();
            Finish(answer);
            if (!self) {
                return;
            }
            continue;
        }
        FRunning = true;
        if (!job->Deadline.isForever()) {
            FDeadlineTimer.start(std::max<qint64>(job->Deadline.remainingTime(), 0));
        }
    }
}

void TDatabaseSession::OnAnswer(quint64 pId, const TDatabaseAnswer& pAnswer)
{
    if (FRunning && !FQueue.empty() && FQueue.front()->Id == pId) {
        const QPointer<TDatabaseSession> self(this);
        Finish(pAnswer);
        if (self) {
            StartNext();
        }
    }
}

void TDatabaseSession::OnDeadline()
{
    if (!FRunning || FQueue.empty()) {
        return;
    }
    const std::shared_ptr<TJob> job = FQueue.front();
    TDatabaseAnswer answer;
    answer.Kind = TDatabaseAnswer::TKind::TimedOut;
    answer.Error = QStringLiteral("O banco de dados não respondeu a tempo.");
    {
        std::lock_guard lock(job->Mutex);
        if (job->Finished) {
            return; // its answer is on its way
        }
        job->GivenUp = true;
        answer.CommitUnknown = job->Committing;
    }
    FWorker->Abandon(job);
    const QPointer<TDatabaseSession> self(this);
    Finish(answer);
    if (self) {
        StartNext();
    }
}

void TDatabaseSession::Finish(const TDatabaseAnswer& pAnswer)
{
    FDeadlineTimer.stop();
    FRunning = false;
    const std::shared_ptr<TJob> job = FQueue.front();
    FQueue.pop_front();
    if (job->Done && (!job->HasReceiver || job->Receiver)) {
        job->Done(pAnswer);
    }
}

} // namespace kivo
