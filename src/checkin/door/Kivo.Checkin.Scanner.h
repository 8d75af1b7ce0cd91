#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"
#include "checkin/door/Kivo.Checkin.DeskScope.h"
#include "checkin/offline/Kivo.Checkin.PeerSettings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace kivo {

class TCheckinJournalBacklog;
class TCheckinOfflineMode;
class TCheckinUnconfirmedWrites;
class TDatabaseSession;
struct TDatabaseAnswer;

// What a desk's scans need, read from the configuration on the desk's thread.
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
    // Where the entries whose commit could not be confirmed are kept across restarts; empty: in memory only.
    QString UnconfirmedWritesFile;
    // What the desk admits to: its list or event, and whether it is an exit.
    TDeskScopeSettings Scope;
    // While the server is gone: whether the desk decides from its local copy (Checkin.Offline), the copy's file and
    // the queue of its decisions (both empty: never offline), and the other desks it tells.
    bool OfflineAllowed = false;
    QString CopyFile;
    QString OfflineQueueFile;
    TCheckinPeerSettings Peers;
    // Where the peers' key from the server is kept; empty: the key is configured (or never fetched).
    QString PeerKeyFile;

    // From KivoServer.properties and KivoCheckin.properties.
    static TCheckinScanSettings FromConfiguration();
};

// The desk's scans, one at a time and answered in the order they were submitted. The caller never waits on
// the database: Submit queues, Answered reports. Scans run on the desk's database session, which holds its
// connection between scans; each is answered within Server.ScanTimeout: a database that does not answer by
// then ends the scan as an error (reason NoAnswer), and the next scan starts on a fresh connection.
class TCheckinScanner : public QObject
{
    Q_OBJECT

public:
    // Touches no database: the first scan connects (and checks the schema).
    explicit TCheckinScanner(QObject* pParent = nullptr);
    explicit TCheckinScanner(const TCheckinScanSettings& pSettings, QObject* pParent = nullptr);
    // Waits up to Server.ScanTimeout (at most kCloseWaitMs) for journal rows still to be written.
    ~TCheckinScanner() override;

    // Queues the field's text as typed; one Answered follows for each call, in order.
    void Submit(const QString& pFieldText);
    // Scans queued or in flight.
    int Pending() const;

    // This desk's last pCount scans from the entry journal, newest first, read in the scans' queue within
    // Server.ScanTimeout; pDone hears them on this thread, or nothing with the reason when they could not be
    // read. Never waits.
    using TRecentDone = std::function<void(const std::vector<TCheckinOutcome>& pOutcomes, const QString& pError)>;
    void ReadRecent(int pCount, TRecentDone pDone);

    // Reads the desk's list (or event) in the scans' queue within Server.ScanTimeout and tells ScopeChecked what
    // the attendant should know about it. Never waits; scans read the scope by themselves anyway.
    void CheckScope();
    const TDeskScopeSettings& ScopeSettings() const { return FDeskScope->Settings(); }

    // Whether scans are decided from the local copy now (the server is gone, or the queue is being sent).
    bool Offline() const;
    // Offline decisions the server has not taken yet.
    int OfflineQueueLength() const;
    // The desk's offline mode; null when it may not go offline.
    const TCheckinOfflineMode* OfflineMode() const { return FOffline.get(); }

    // Milliseconds a scan may take (Server.ScanTimeout).
    int ScanTimeout() const { return FSettings.ScanTimeoutMs; }
    // Entries this desk wrote whose commit it could not confirm, still to be found out or reported.
    size_t UnconfirmedWrites() const;
    // Journal rows of refusals and misses answered and not yet written.
    size_t JournalRowsWaiting() const;

    // A scan still waiting after this long is announced with Consulting.
    static constexpr int kConsultingDelayMs = 400;
    static constexpr int kCloseWaitMs = 3000;
    // While entries wait to be found out and no scan comes, the database is asked this often.
    static constexpr int kResolveEveryMs = 3000;

signals:
    // A scan has been waiting on the database for a noticeable moment (the window may say it is consulting).
    void Consulting(const QString& pFieldText);
    void Answered(const kivo::TCheckinOutcome& pOutcome);
    // What CheckScope found: the list and direction, or the problem (pProblem) that keeps this desk from
    // admitting anyone; an empty text for an unscoped entry desk with nothing to say.
    void ScopeChecked(const QString& pText, bool pProblem);
    // The desk went offline (the server is gone) or back online (the queue was sent).
    void OfflineChanged(bool pOffline);
    void OfflineQueueChanged(int pLength);

private:
    void StartNext();
    void OnAnswer(const QString& pFieldText, const TDatabaseAnswer& pAnswer, const TCheckinOutcome& pOutcome);
    // The scan's answer as the server (or its absence) gave it.
    TCheckinOutcome OnlineOutcome(const QString& pFieldText, const TDatabaseAnswer& pAnswer,
                                  const TCheckinOutcome& pOutcome) const;
    void Finish(TCheckinOutcome pOutcome);
    // Queues the journal rows waiting as the session's next request.
    void WriteJournalLater();
    // Finds out what became of unconfirmed entries while the door is quiet.
    void ResolveWhileIdle();

    TCheckinScanSettings FSettings;
    std::shared_ptr<TCheckinUnconfirmedWrites> FWrites;
    std::shared_ptr<TCheckinJournalBacklog> FBacklog;
    std::shared_ptr<TCheckinDeskScope> FDeskScope;
    std::unique_ptr<TDatabaseSession> FSession;
    // After the session: it uses the session, and goes first.
    std::unique_ptr<TCheckinOfflineMode> FOffline;
    QElapsedTimer FTrip;
    std::deque<QString> FQueue; // the front one is in flight while FInFlight
    bool FInFlight = false;
    QDateTime FScannedAt;
    QTimer FConsultingTimer;
    QTimer FResolveTimer;
    bool FResolving = false;
};

} // namespace kivo
