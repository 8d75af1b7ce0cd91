#pragma once

#include "checkin/offline/Kivo.Checkin.LocalCopy.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

namespace kivo {

class TDatabaseSession;
struct TCheckinScanSettings;
struct TDatabaseAnswer;

// Keeps the desk's local copy up to date in the background: fills it at start, then takes what changed on the
// server every kRefreshEveryMs. Two sessions of its own, apart from the scanner's so a refresh never holds up a
// scan: one to the server with the desk's login, one to the copy's file, on which the desk also decides offline
// (Local()), in turn with the refreshes.
class TLocalCopyKeeper : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRefreshEveryMs = 3000;
    // A step reads or writes at most a page of sales.
    static constexpr int kStepTimeoutMs = 30000;

    // The copy of pEventId's sales (0: every event) in pSettings.CopyFile, read with the desk's login.
    TLocalCopyKeeper(const TCheckinScanSettings& pSettings, qint64 pEventId, QObject* pParent = nullptr);
    ~TLocalCopyKeeper() override;

    // Creates the file when it is missing, then refreshes at once and every kRefreshEveryMs. Never waits.
    void Start();
    // While the server is gone there is nothing to refresh from; a cycle under way stops after its step.
    void SetPaused(bool pPaused);
    bool Paused() const { return FPaused; }

    TDatabaseSession& Local() { return *FLocal; }
    // The keeper's own way to the server: what the desk tells the server between scans goes there too.
    TDatabaseSession& Server() { return *FServer; }
    const QString& Path() const { return FPath; }

signals:
    // A refresh brought the copy up to date with the server.
    void Refreshed();
    // A step failed (it is tried again at the next tick).
    void Problem(const QString& pText);

private:
    void OnCreated();
    void Tick();
    void ReadStep(const TLocalCopyMark& pMark);
    void StoreStep(std::shared_ptr<TLocalCopyChanges> pChanges);
    void Fail(const QString& pStep, const TDatabaseAnswer& pAnswer);
    // Ends the cycle once no step is under way.
    void EndWhenIdle();

    QString FPath;
    qint64 FEventId = 0;
    std::unique_ptr<TDatabaseSession> FServer;
    std::unique_ptr<TDatabaseSession> FLocal;
    QFutureWatcher<QString> FCreation;
    QTimer FTimer;
    bool FReady = false;   // the file exists
    bool FBusy = false;    // a cycle is under way
    bool FReading = false; // a read from the server is under way
    int FStoring = 0;      // stores queued on the copy's session
    bool FCompleted = false;
    bool FCycleFailed = false;
    bool FPaused = false;
    bool FFailing = false; // the last step failed: logged once until one succeeds
    std::optional<TLocalCopyMark> FMark;
};

} // namespace kivo
