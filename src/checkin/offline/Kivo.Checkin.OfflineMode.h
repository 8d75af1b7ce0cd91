#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"
#include "checkin/door/Kivo.Checkin.Scanner.h"
#include "checkin/offline/Kivo.Checkin.OfflineSwitch.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

namespace kivo {

class TCheckinDeskScope;
class TLocalCopyKeeper;
class TCheckinPeerLink;
class TDatabaseSession;
struct TPeerAnnouncement;
struct TGuardedOfflineQueue;

// A desk's way through an outage of its server: it counts each scan's trip (TOfflineSwitch), decides from the local
// copy while the server is gone (TCheckinOfflineDecider, on the copy's session), tells the other desks of each
// admission and applies theirs, probes the server, and once it answers sends the queue in order before any scan
// goes to the server again. The server's session is the scanner's own, so the upload runs before the scans queued
// after it.
class TCheckinOfflineMode : public QObject
{
    Q_OBJECT

public:
    TCheckinOfflineMode(const TCheckinScanSettings& pSettings, TDatabaseSession& pServer,
                        std::shared_ptr<TCheckinDeskScope> pScope, QObject* pParent = nullptr);
    ~TCheckinOfflineMode() override;

    // Whether scans are decided from the copy now: the server is gone, or the queue is still being sent.
    bool DecidesNow() const { return FSwitch.Offline() || FUploading; }
    // How long an offline movement another desk announced keeps its ticket's scans on the copy: its desk sends it
    // to the server once the server is back.
    static constexpr qint64 kHeardOfflineMs = 10 * 60 * 1000;
    // How often an online desk tells the server its state.
    static constexpr qint64 kContactEveryMs = 30 * 1000;
    bool Offline() const { return DecidesNow(); }
    // Offline decisions the server has not taken yet.
    int QueueLength() const { return FQueueCount->load(); }
    // Why offline mode or the announcements cannot work as configured (the queue unreadable, peers left out).
    const QStringList& Problems() const { return FProblems; }
    // How often the local copy was brought up to date since the desk started.
    int CopyRefreshes() const { return FCopyRefreshes; }
    // The UDP port the announcements are heard on; 0 when none.
    quint16 PeerPort() const;

    // Counts an online scan's trip; true when its failure leaves the desk offline and the scan is to be decided
    // from the copy now (never a scan whose entry may have been stored).
    bool AfterOnlineScan(const TCheckinOutcome& pOutcome, qint64 pElapsedMs);
    // Whether another desk announced an offline movement of this barcode lately: the server may not know it yet, so
    // the scan is decided from the copy, which does.
    bool HeardOffline(const QString& pBarCode);
    // A movement the server recorded at this desk: applied to the copy at once (its refresh may come after the server
    // is gone) and told to the other desks, so a desk that is offline meanwhile refuses the ticket too.
    void Recorded(const TCheckinOutcome& pOutcome);
    // Decides one scan from the copy; pDone hears the outcome on this thread.
    void Decide(const QString& pFieldText, std::function<void(const TCheckinOutcome&)> pDone);

    // How a scan's trip went, as the switch counts it.
    static TServerTrip TripOf(const TCheckinOutcome& pOutcome);

signals:
    void OfflineChanged(bool pOffline);
    void QueueChanged(int pLength);

private:
    void GoOffline();
    void Probe();
    void Upload();
    void Heard(const TPeerAnnouncement& pAnnouncement);
    // Tells the server this desk's state for the board (and takes the peers' key when it changed), through the
    // keeper's session, at most every kContactEveryMs unless pNow.
    void KeepInTouch(bool pNow = false);
    // The announcements again, with the key the server handed out.
    void RestartPeers(const QString& pKey);
    // Applies a movement to the copy, on its session, once per token.
    void ApplyToCopy(const TPeerAnnouncement& pMovement);

    TCheckinScanSettings FSettings;
    TDatabaseSession& FServer;
    std::shared_ptr<TCheckinDeskScope> FScope;
    TOfflineSwitch FSwitch;
    std::shared_ptr<TGuardedOfflineQueue> FQueue;
    std::unique_ptr<TLocalCopyKeeper> FKeeper;
    std::unique_ptr<TCheckinPeerLink> FPeers;
    std::shared_ptr<std::atomic<int>> FQueueCount = std::make_shared<std::atomic<int>>(0);
    QTimer FProbeTimer;
    QElapsedTimer FProbeClock;
    bool FProbing = false;
    bool FUploading = false;
    int FCopyRefreshes = 0;
    QElapsedTimer FContactClock;
    bool FContacting = false;
    bool FContactFailing = false; // logged once until a contact goes through
    QStringList FProblems;
    std::map<QByteArray, qint64> FHeardOffline; // barcode hash -> when heard (ms since the epoch)
};

} // namespace kivo
