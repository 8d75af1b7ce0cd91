#pragma once

#include "database/Kivo.Server.Database.Target.h"
#include "database/Kivo.Server.Database.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <exception>
#include <functional>
#include <memory>

namespace kivo {

class TSqlConnectionAdapter;

// The caller stopped waiting before the commit was sent: nothing of the request was committed.
KIVO_DECLARE_EXCEPTION(EDatabaseRequestGivenUp, EServerDatabaseException);

// How a session reaches its database and how long it lets a request wait.
struct TDatabaseSessionSettings
{
    TDatabaseTarget Target;
    // Reaching a server may take this long (whole seconds, the client's unit); 0: the client's default.
    int ConnectTimeoutSeconds = 0;
    // No transaction waits longer than this for a row another one holds.
    int LockWaitSeconds = 2;
    // An idle session lets its attachment go after this long (0: it holds it): an embedded database file is
    // then free for the other programs of the family between requests.
    int IdleReleaseMs = 0;
    // After a missed deadline the running statement is cancelled; an attachment still busy this long after
    // is aborted, whatever it waits on.
    int AbortAfterMs = 250;

    // An embedded database file is let go this long after the last request.
    static constexpr int kEmbeddedIdleReleaseMs = 3000;

    // pTarget for requests of pRequestTimeoutMs; embedded files are let go after a short idle time.
    static TDatabaseSessionSettings For(const TDatabaseTarget& pTarget, int pRequestTimeoutMs);
    // The same for the configured database.
    static TDatabaseSessionSettings Configured(int pRequestTimeoutMs);
    // Connect time-out for requests of pRequestTimeoutMs: a moment past it, so a connect given up ends soon after.
    static int ConnectTimeoutFor(int pRequestTimeoutMs) { return (pRequestTimeoutMs + 999) / 1000 + 1; }
    // A database named without a host is opened by the embedded engine, in this process.
    bool Embedded() const;
};

// What a request's work sees, on the session's thread.
class TDatabaseRequest
{
public:
    virtual ~TDatabaseRequest() = default;
    // Connected, set up, with a commit gate that refuses once the caller has given up.
    virtual TSqlConnectionAdapter& Adapter() = 0;
    virtual const QDeadlineTimer& Deadline() const = 0;
    // The caller no longer waits: whatever the work does now is never reported to it.
    virtual bool GivenUp() const = 0;
    // Settles who tells the outcome: true, and the caller hears this request's answer whatever the clock does
    // from here on; false, and the caller has already been told it timed out.
    virtual bool Settle() = 0;
};

using TSessionWork = std::function<void(TDatabaseRequest&)>;
using TDatabaseSetUp = std::function<void(TSqlConnectionAdapter&)>;

struct TDatabaseAnswer
{
    enum class TKind
    {
        Done,     // the work ran through
        Failed,   // the work raised; Error holds its message, Exception the exception itself
        TimedOut, // the deadline passed first: nothing was committed, unless CommitUnknown
    };
    TKind Kind = TKind::Done;
    QString Error;
    std::exception_ptr Exception;
    // Timed out while a commit was on its way: the server may have stored it.
    bool CommitUnknown = false;

    bool Ok() const { return Kind == TKind::Done; }
    bool TimedOut() const { return Kind == TKind::TimedOut; }
    // Raises the work's own exception, or EDatabaseRequestGivenUp for a time-out; nothing when done.
    void RaiseIfFailed() const;
};

// The one way to a database off the caller's thread. A session owns a worker thread and one connection
// made on it through the Firebird client's own API, held between requests. Requests run one at a time in
// the order they came, each answered on the session's own thread within its deadline: when the deadline
// passes first, the caller hears TimedOut at once, the running statement is cancelled and then its
// attachment aborted, and the next request runs on a fresh connection (and a fresh thread, when the old
// one is still stuck in the client). A write never commits after its caller was told it timed out.
class TDatabaseSession : public QObject
{
    Q_OBJECT

public:
    explicit TDatabaseSession(TDatabaseSessionSettings pSettings, QObject* pParent = nullptr);
    // Gives up whatever is running or queued without waiting for the database; no answer follows.
    ~TDatabaseSession() override;

    // Runs on each new connection before its first request (the schema check, for instance); when it
    // raises, the request fails and the next one tries again on a fresh connection.
    void SetUpConnection(TDatabaseSetUp pSetUp);

    using TDone = std::function<void(const TDatabaseAnswer&)>;
    // Queues pWork, which runs on the session's thread and must not touch widgets. pDone runs on this
    // object's thread with the answer, unless pReceiver has gone by then.
    void Run(TSessionWork pWork, const QDeadlineTimer& pDeadline, QObject* pReceiver, TDone pDone);
    // Runs pWork and waits for its answer while this thread goes on processing events. A work given up at
    // its deadline may still be running after this returns: it must share what it writes, not borrow it.
    TDatabaseAnswer RunAndWait(TSessionWork pWork, const QDeadlineTimer& pDeadline);

    // Waits up to pMilliseconds for every worker thread of every session gone to let its connection go; false when
    // some are still there (stuck in the client): the process must then end without its normal clean-up, which
    // would wait for them.
    static bool WaitForWorkers(int pMilliseconds);

    // Requests queued or running.
    int Pending() const { return int(FQueue.size()); }
    bool Busy() const { return !FQueue.empty(); }
    const TDatabaseSessionSettings& Settings() const { return FSettings; }

    struct TWorker;
    struct TJob;

private:
    void StartNext();
    void OnAnswer(quint64 pId, const TDatabaseAnswer& pAnswer);
    void OnDeadline();
    void Finish(const TDatabaseAnswer& pAnswer);

    TDatabaseSessionSettings FSettings;
    TDatabaseSetUp FSetUp;
    std::shared_ptr<TWorker> FWorker;
    std::deque<std::shared_ptr<TJob>> FQueue; // the front one runs while FRunning
    bool FRunning = false;
    quint64 FNextId = 0;
    QTimer FDeadlineTimer;
};

} // namespace kivo
