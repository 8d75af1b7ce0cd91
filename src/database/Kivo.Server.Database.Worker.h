#pragma once

#include "database/Kivo.Server.Database.Target.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

class QTimer;

namespace kivo {

class TSqlConnectionAdapter;

using TDatabaseWork = std::function<void(TSqlConnectionAdapter&)>;

// The thread behind a TDatabaseWorker: it makes, uses and closes its own connection.
class TDatabaseThread : public QThread
{
    Q_OBJECT

public:
    TDatabaseThread(TDatabaseTarget pTarget, TDatabaseWork pSetUp);
    void Post(quint64 pId, TDatabaseWork pWork);
    // Ends the thread after the job it is running; jobs still queued are dropped.
    void RequestStop();
    bool HasWork();

signals:
    // pError is empty when the job ran through.
    void Finished(quint64 pId, const QString& pError);

protected:
    void run() override;

private:
    TDatabaseTarget FTarget;
    TDatabaseWork FSetUp;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::pair<quint64, TDatabaseWork>> FJobs;
    bool FRunning = false;
    bool FStop = false;
};

// Database work off the window's thread. Jobs run one at a time, in order, on a thread that owns
// its connection (Qt SQL connections belong to the thread that made them); each answer comes back
// on the owner's thread, or a time-out when the deadline passes first. A thread that misses a
// deadline is left to end on its own and the next job starts a fresh one, so one stuck statement
// never holds up the next request.
class TDatabaseWorker : public QObject
{
    Q_OBJECT

public:
    // pError is empty on success (the job's own exception message otherwise); pTimedOut when the
    // deadline passed before the answer.
    using TDone = std::function<void(const QString& pError, bool pTimedOut)>;

    explicit TDatabaseWorker(TDatabaseTarget pTarget, QObject* pParent = nullptr);
    ~TDatabaseWorker() override;

    // Runs on each worker thread before its first job (the schema upgrade, for instance).
    void SetUpConnection(TDatabaseWork pSetUp) { FSetUp = std::move(pSetUp); }
    // pWork runs on the worker's thread and must not touch widgets; pDone runs here afterwards.
    void Run(TDatabaseWork pWork, TDone pDone, int pDeadlineMs);
    bool Busy() const { return !FPending.empty(); }

private:
    struct TPending
    {
        TDone Done;
        QTimer* Deadline = nullptr;
    };

    void OnFinished(quint64 pId, const QString& pError);
    void OnDeadline(quint64 pId);
    void Abandon();

    TDatabaseTarget FTarget;
    TDatabaseWork FSetUp;
    TDatabaseThread* FThread = nullptr; // deletes itself once it has ended
    std::map<quint64, TPending> FPending;
    quint64 FNextId = 0;
};

} // namespace kivo
