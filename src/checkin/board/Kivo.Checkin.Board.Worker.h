#pragma once

#include "checkin/board/Kivo.Checkin.Board.Canceller.h"
#include "checkin/board/Kivo.Checkin.Board.Figures.h"
#include "checkin/board/Kivo.Checkin.Board.Journal.h"
#include "database/Kivo.Server.Database.Target.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace kivo {

class TSqlConnection;
class TSqlConnectionAdapter;

// Lives on the board's own thread with the board's own connection (Qt SQL connections belong to the
// thread that made them): opens it on first use, brings the schema up to date once, runs one request
// at a time and answers with a signal. After a failure the connection is closed and opened afresh.
class TBoardWorker : public QObject
{
    Q_OBJECT

public:
    TBoardWorker(TDatabaseTarget pSettings, std::shared_ptr<TBoardCanceller> pCanceller);
    // Runs on the worker's thread when it ends.
    ~TBoardWorker() override;

    // Runs first in every request, on the worker's connection: tests hold a request up with it.
    static void SetRequestHook(std::function<void(TSqlConnectionAdapter&)> pHook);

    void Refresh(int pRequest, bool pWithSales, const QDateTime& pNow);
    void Export(int pRequest, const QDateTime& pFrom, const QDateTime& pTo, const QString& pFileName);

signals:
    void Refreshed(int pRequest, const kivo::TBoardFigures& pFigures);
    void Exported(int pRequest, int pRows, const QString& pFileName);
    void Failed(int pRequest, const QString& pMessage);

private:
    // Runs pWork inside the canceller's window; a failure becomes Failed.
    void Run(int pRequest, const std::function<void(TSqlConnectionAdapter&)>& pWork);
    TSqlConnectionAdapter& Adapter();
    void Drop();

    TDatabaseTarget FSettings;
    std::shared_ptr<TBoardCanceller> FCanceller;
    std::unique_ptr<TSqlConnection> FConnection;
    std::unique_ptr<TSqlConnectionAdapter> FAdapter;
    bool FUpgraded = false;
    // Kept across refreshes and connections: each refresh reads only what is new.
    TBoardJournalWindow FJournal;
};

} // namespace kivo
