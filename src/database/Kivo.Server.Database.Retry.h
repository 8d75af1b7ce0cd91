#pragma once

#include "database/Kivo.Server.Database.ErrorText.h"
#include "database/Kivo.Server.Database.Target.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

namespace kivo {

class TDatabaseSession;

// Asks a database that did not answer again, in the background, until it does: one probe at a time through a
// session of its own, each within its deadline, the next one an interval after the last one ended. The caller's
// window never waits; it hears how each probe went.
class TServerDatabaseRetry : public QObject
{
    Q_OBJECT

public:
    TServerDatabaseRetry(const TDatabaseTarget& pTarget, int pDeadlineMs, int pIntervalMs, QObject* pParent = nullptr);
    ~TServerDatabaseRetry() override;

    // The configured database, within the start-up's deadline.
    static std::unique_ptr<TServerDatabaseRetry> ForConfigured(int pIntervalMs);

    // The first probe runs an interval from now: the caller has just seen it fail.
    void Start();
    bool Reached() const { return FReached; }

signals:
    // A probe failed: the notice for the status bar (StartupNoAnswerNotice for a server that does not answer, the
    // failure's own sentence otherwise) and the plain reason.
    void Failing(const QString& pNotice, const QString& pReason);
    // The database answered; no probe follows.
    void Answered();

private:
    void Probe();

    std::unique_ptr<TDatabaseSession> FSession;
    int FDeadlineMs;
    QTimer FNext;
    bool FReached = false;
    bool FProbing = false;
    int FAttempts = 0;
};

} // namespace kivo
