#pragma once

#include "checkin/board/Kivo.Checkin.Board.Figures.h"
#include "database/Kivo.Server.Database.Target.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QThread;
class QTimer;

namespace kivo {

class TBoardCanceller;
class TBoardWorker;

// The door board's controller: asks its worker thread for the figures every few seconds, one request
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
    // Stops a running request and leaves the worker to end on its own; never waits on the database.
    ~TCheckinBoardCTR() override;

    const TTimings& Timings() const { return FTimings; }

    // Refreshes now, then every RefreshMs.
    void Start();
    void Stop();
    // False when a request is already on its way.
    bool RefreshNow();

    // Writes the journal of [pFrom, pTo) to pFileName on the worker; ExportFinished tells how it went.
    // It waits for a refresh in flight; refreshes wait for it.
    void Export(const QDateTime& pFrom, const QDateTime& pTo, const QString& pFileName);
    // The attendant's mistake in a period, or empty.
    static QString PeriodProblem(const QDateTime& pFrom, const QDateTime& pTo);

    bool HasFigures() const { return FHasFigures; }
    const TBoardFigures& Figures() const { return FFigures; }
    // "Atualizado às ..." or what went wrong, with the time of the figures still shown.
    const QString& StatusLine() const { return FStatusLine; }
    bool Failing() const { return FFailing; }
    bool Busy() const { return FInFlight.has_value(); }
    bool Exporting() const { return Busy() && FInFlightIsExport; }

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
    void DeadlinePassed();
    void Answered(int pRequest);
    void OnRefreshed(int pRequest, const TBoardFigures& pFigures);
    void OnExported(int pRequest, int pRows, const QString& pFileName);
    void OnFailed(int pRequest, const QString& pMessage);
    void ShowFailure(const QString& pMessage);

    TTimings FTimings;
    std::shared_ptr<TBoardCanceller> FCanceller;
    QThread* FThread = nullptr;
    TBoardWorker* FWorker = nullptr;
    QTimer* FRefreshTimer = nullptr;
    QTimer* FDeadline = nullptr;

    int FLastRequest = 0;
    std::optional<int> FInFlight;
    bool FInFlightIsExport = false;
    int FInFlightDeadlineMs = 0;
    bool FAbandoned = false; // the deadline has answered for the request in flight
    std::optional<TPendingExport> FPendingExport;

    TBoardFigures FFigures;
    bool FHasFigures = false;
    QElapsedTimer FSalesAge;
    QString FStatusLine;
    bool FFailing = false;
};

} // namespace kivo
