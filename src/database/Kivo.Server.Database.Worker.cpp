#include "database/Kivo.Server.Database.Worker.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QTimer>
#include <memory>

namespace kivo {

namespace {

// An idle thread ends at once when asked; a window closing never waits longer than this for it.
constexpr unsigned long kStopWaitMs = 2000;

void CloseQuietly(TSqlConnectionAdapter& pAdapter)
{
    try {
        pAdapter.Disconect();
    } catch (...) {
        // A connection that is already gone needs no closing.
    }
}

} // namespace

// ---- TDatabaseThread

TDatabaseThread::TDatabaseThread(TDatabaseTarget pTarget, TDatabaseWork pSetUp)
    : FTarget(std::move(pTarget)), FSetUp(std::move(pSetUp))
{
}

void TDatabaseThread::Post(quint64 pId, TDatabaseWork pWork)
{
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        FJobs.emplace_back(pId, std::move(pWork));
    }
    FWake.notify_one();
}

void TDatabaseThread::RequestStop()
{
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        FStop = true;
    }
    FWake.notify_one();
}

bool TDatabaseThread::HasWork()
{
    const std::lock_guard<std::mutex> lock(FMutex);
    return FRunning || !FJobs.empty();
}

void TDatabaseThread::run()
{
    // Made here, so the connection belongs to this thread from its first to its last statement.
    TSqlConnection connection;
    FTarget.ApplyTo(connection);
    TSqlConnectionAdapter adapter;
    adapter.Build(std::make_unique<TSqlComponentAdapter>(connection));
    bool setUp = !FSetUp;
    for (;;) {
        std::pair<quint64, TDatabaseWork> job;
        {
            std::unique_lock<std::mutex> lock(FMutex);
            FWake.wait(lock, [this] { return FStop || !FJobs.empty(); });
            if (FStop) {
                break;
            }
            job = std::move(FJobs.front());
            FJobs.pop_front();
            FRunning = true;
        }
        QString error;
        try {
            if (!setUp) {
                FSetUp(adapter);
                setUp = true;
            }
            job.second(adapter);
        } catch (const std::exception& failure) {
            error = ExceptionMessage(failure);
            if (error.isEmpty()) {
                error = QStringLiteral("Erro desconhecido no banco de dados.");
            }
            // The next job starts on a fresh connection: this one may be the reason.
            CloseQuietly(adapter);
        } catch (...) {
            error = QStringLiteral("Erro desconhecido no banco de dados.");
            CloseQuietly(adapter);
        }
        {
            const std::lock_guard<std::mutex> lock(FMutex);
            FRunning = false;
        }
        emit Finished(job.first, error);
    }
    CloseQuietly(adapter);
}

// ---- TDatabaseWorker

TDatabaseWorker::TDatabaseWorker(TDatabaseTarget pTarget, QObject* pParent)
    : QObject(pParent), FTarget(std::move(pTarget))
{
}

TDatabaseWorker::~TDatabaseWorker()
{
    if (FThread == nullptr) {
        return;
    }
    FThread->disconnect(this);
    const bool idle = !FThread->HasWork();
    FThread->RequestStop();
    if (idle && FThread->wait(kStopWaitMs)) {
        delete FThread;
    } else {
        // Still inside a statement: it ends when the statement does, and frees itself then.
        connect(FThread, &QThread::finished, FThread, &QObject::deleteLater);
        if (FThread->isFinished()) {
            FThread->deleteLater();
        }
    }
}

void TDatabaseWorker::Run(TDatabaseWork pWork, TDone pDone, int pDeadlineMs)
{
    if (FThread == nullptr) {
        FThread = new TDatabaseThread(FTarget, FSetUp);
        connect(FThread, &TDatabaseThread::Finished, this, &TDatabaseWorker::OnFinished, Qt::QueuedConnection);
        FThread->start();
    }
    const quint64 id = ++FNextId;
    auto* deadline = new QTimer(this);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, this, [this, id] { OnDeadline(id); });
    FPending[id] = {std::move(pDone), deadline};
    deadline->start(pDeadlineMs);
    FThread->Post(id, std::move(pWork));
}

void TDatabaseWorker::OnFinished(quint64 pId, const QString& pError)
{
    const auto found = FPending.find(pId);
    if (found == FPending.end()) {
        return;
    }
    TPending pending = std::move(found->second);
    FPending.erase(found);
    pending.Deadline->deleteLater();
    pending.Done(pError, false);
}

void TDatabaseWorker::OnDeadline(quint64 pId)
{
    if (FPending.find(pId) == FPending.end()) {
        return;
    }
    // Everything queued behind the late job waits on the same thread: all of it is given up.
    std::map<quint64, TPending> late;
    late.swap(FPending);
    Abandon();
    for (auto& [id, pending] : late) {
        pending.Deadline->deleteLater();
        pending.Done(QString(), true);
    }
}

void TDatabaseWorker::Abandon()
{
    if (FThread == nullptr) {
        return;
    }
    TDatabaseThread* thread = FThread;
    FThread = nullptr;
    thread->disconnect(this);
    thread->RequestStop();
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished()) {
        thread->deleteLater();
    }
}

} // namespace kivo
