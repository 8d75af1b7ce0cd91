#pragma once

#include "checkin/board/Kivo.Checkin.Board.Figures.h"
#include "database/Kivo.Server.Database.Target.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kivo {

class TBoardJournalWindow;
class TDatabaseRequest;
class TDatabaseSession;
class TSqlConnectionAdapter;
class TSupervisorLogin;

// The door board's controller: asks its database session for the figures every few seconds, one request
// at a time and each with a deadline, and keeps the last figures when a refresh fails. The sales of
// every ticket type take one pass over the whole sales table, so they are read less often.
class TCheckinBoardCTR : public QObject
{
    Q_OBJECT

public:
    struct TTimings
    {
        int RefreshMs = 5000;
        int SalesMs = 60000;
        int DeadlineMs = 15000;
        // A refresh that reads the sales too, and an export, may take longer.
        int SalesDeadlineMs = 60000;
        int ExportDeadlineMs = 300000;
    };

    explicit TCheckinBoardCTR(TDatabaseTarget pSettings, QObject* pParent = nullptr);
    TCheckinBoardCTR(TDatabaseTarget pSettings, TTimings pTimings, QObject* pParent = nullptr);
    // Gives up a running request; never waits on the database.
    ~TCheckinBoardCTR() override;

    const TTimings& Timings() const { return FTimings; }

    // Refreshes now, then every RefreshMs.
    void Start();
    void Stop();
    // False when a request is already on its way.
    bool RefreshNow();

    // Writes the journal of [pFrom, pTo) to pFileName off the window's thread; ExportFinished tells how it went.
    // It waits for a refresh in flight; refreshes wait for it.
    void Export(const QDateTime& pFrom, const QDateTime& pTo, const QString& pFileName);
    // The attendant's mistake in a period, or empty.
    static QString PeriodProblem(const QDateTime& pFrom, const QDateTime& pTo);
    // Exports run with the supervisor's login when pLogin asks for one (a server): without a supervisor logged in
    // there is no export. Without a login object, or on an embedded database, the board's own session exports.
    void SetSupervisorLogin(TSupervisorLogin* pLogin);
    TSupervisorLogin* SupervisorLogin() const;
    // Whether an export would be refused now for want of a supervisor.
    bool ExportNeedsLogin() const;
    static QString ExportNeedsLoginText();

    bool HasFigures() const { return FHasFigures; }
    const TBoardFigures& Figures() const { return FFigures; }
    // "Atualizado às ..." or what went wrong, with the time of the figures still shown.
    const QString& StatusLine() const { return FStatusLine; }
    bool Failing() const { return FFailing; }
    bool Busy() const { return FInFlight.has_value(); }
    bool Exporting() const { return Busy() && FInFlightIsExport; }

    // Runs first in every request, on the session's thread: tests hold a request up with it.
    void SetRequestHook(std::function<void(TSqlConnectionAdapter&)> pHook) { FRequestHook = std::move(pHook); }

signals:
    // The figures or the status line changed.
    void Updated();
    void ExportFinished(bool pOk, const QString& pMessage);

private:
    struct TPendingExport
    {
        QDateTime From;
        QDateTime To;
        QString FileName;
    };

    void Tick();
    void StartRequest(bool pExport, int pDeadlineMs);
    void RunExport(const TPendingExport& pExport);
    // Hands the request in flight to pSession (the board's own when null); pDone runs on this thread when pWork
    // went through.
    void Submit(std::function<void(TDatabaseRequest&)> pWork, std::function<void()> pDone,
                TDatabaseSession* pSession = nullptr);
    void Answered();
    void OnRefreshed(const TBoardFigures& pFigures);
    void OnFailed(const QString& pMessage);
    void OnTimedOut();
    void ShowFailure(const QString& pMessage);

    TDatabaseTarget FTarget;
    TTimings FTimings;
    std::function<void(TSqlConnectionAdapter&)> FRequestHook;
    QTimer* FRefreshTimer = nullptr;

    int FLastRequest = 0;
    std::optional<int> FInFlight;
    bool FInFlightIsExport = false;
    int FInFlightDeadlineMs = 0;
    std::optional<TPendingExport> FPendingExport;
    QPointer<TSupervisorLogin> FLogin;

    // Kept across refreshes, each of which reads only what is new; a request given up may still be
    // running on it, so after a failure the next refresh starts a window of its own.
    std::shared_ptr<TBoardJournalWindow> FJournal;
    TBoardFigures FFigures;
    bool FHasFigures = false;
    QElapsedTimer FSalesAge;
    QString FStatusLine;
    bool FFailing = false;

    // Last: it goes first, and with it whatever it was running.
    std::unique_ptr<TDatabaseSession> FSession;
};

} // namespace kivo
