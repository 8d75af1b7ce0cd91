#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"

#include <QDeadlineTimer>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

namespace kivo {

class TCheckinUnconfirmedWrites;

// What a scan thread needs, read from the configuration on the desk's thread.
struct TCheckinScanSettings
{
    QString Database;
    QString User;
    QString Password;
    QString Role;
    qint32 Intervalo = 0;
    int ScanTimeoutMs = 0;
    // Who writes the entry journal: this desk's name and the operating-system user.
    QString Desk;
    QString OsUser;

    // From KivoServer.properties and KivoCheckin.properties.
    static TCheckinScanSettings FromConfiguration();
    // Reaching a server may take this long (whole seconds, the client's unit): a moment past the scan's
    // deadline, so a server that does not answer is told as such and a connect given up ends soon after.
    int ConnectTimeoutSeconds() const { return (ScanTimeoutMs + 999) / 1000 + 1; }
};

// Where scan threads hand their answers: the desk while it lives, nowhere once it has gone. A thread
// the desk gave up on may end long after the desk.
class TCheckinScanDesk
{
public:
    using TPost = std::function<void(quint64 pScanId, const TCheckinOutcome& pOutcome)>;

    explicit TCheckinScanDesk(TPost pPost) : FPost(std::move(pPost)) {}
    // False when the desk has gone.
    bool Post(quint64 pScanId, const TCheckinOutcome& pOutcome);
    // Runs pWork only while the desk lives (it then cannot go meanwhile).
    bool WhileOpen(const std::function<void()>& pWork);
    void Close();

private:
    std::mutex FMutex;
    TPost FPost;
};

// One thread that runs a desk's scans, one at a time, each on a connection of its own through the
// Firebird client's own API, and a watchdog beside it. When the desk gives a scan up the watchdog
// aborts the scan's attachment; the threads then end on their own, whenever the client lets them, and
// nothing waits for them.
class TCheckinScanWorker
{
public:
    TCheckinScanWorker(const TCheckinScanSettings& pSettings, std::shared_ptr<TCheckinUnconfirmedWrites> pWrites,
                       std::shared_ptr<TCheckinScanDesk> pDesk);
    // Ends the threads without waiting; a scan still running is given up.
    ~TCheckinScanWorker();
    TCheckinScanWorker(const TCheckinScanWorker&) = delete;
    TCheckinScanWorker& operator=(const TCheckinScanWorker&) = delete;

    // Runs a scan of pFieldText within pDeadline; its answer is posted to the desk under pScanId.
    void Start(quint64 pScanId, const QString& pFieldText, const QDeadlineTimer& pDeadline);
    // The desk stops waiting for the running scan. True: given up (this worker takes no more scans);
    // false: its answer is already on its way.
    bool GiveUp();
    bool GivenUp() const;

private:
    struct TState;
    static void RunScans(std::shared_ptr<TState> pState);
    static void Watch(std::shared_ptr<TState> pState);

    std::shared_ptr<TState> FState;
};

} // namespace kivo
