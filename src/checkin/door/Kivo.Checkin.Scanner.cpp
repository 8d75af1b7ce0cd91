/*
 * Runs a desk's scans one at a time on its database session. Submit queues the field's text, and
 * StartNext sends the front entry as a session request, unless it is blank or the offline mode
 * decides it. OnAnswer turns the session's answer into an outcome, and Finish stamps it, emits
 * Answered and starts the next scan. Journal rows of refusals and misses go into a shared backlog
 * during a scan. They are written as a separate request after the verdict, or first thing in the
 * next scan's request. Entries whose commit went unanswered live in the shared unconfirmed-writes
 * list, which a timer asks the database about while no scan is queued. Requests reach the
 * scanner's state only through shared_ptr copies and values captured by their lambdas.
 */
#include "checkin/door/Kivo.Checkin.Scanner.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/door/Kivo.Checkin.Answer.h"
#include "checkin/door/Kivo.Checkin.JournalBacklog.h"
#include "checkin/door/Kivo.Checkin.RecentScans.h"
#include "checkin/door/Kivo.Checkin.UnconfirmedWrites.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "checkin/offline/Kivo.Checkin.OfflineMode.h"
#include "checkin/offline/Kivo.Checkin.PeerKeyFile.h"
#include "config/Kivo.Checkin.Config.h"
#include "config/Kivo.Server.Config.h"
#include "database/Kivo.Server.Database.Session.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "logging/Kivo.Logging.h"

#include <QDeadlineTimer>
#include <algorithm>

namespace kivo {

// Reads both configuration singletons and this desk's journal identity. The copy and offline-queue
// files sit in the program folder.
TCheckinScanSettings TCheckinScanSettings::FromConfiguration()
{
    const TServerConfig& server = TServerConfig::Instance();
    TCheckinScanSettings settings;
    settings.Database = server.Database();
    settings.User = server.User();
    settings.Password = server.Password();
    settings.Role = server.Role();
    // Each scan, resolve, journal write and scope read on the session gets this many milliseconds
    // as its deadline.
    settings.ScanTimeoutMs = server.ScanTimeout();
    settings.Intervalo = TCheckinConfig::Instance().Intervalo();
    const TCheckinJournal journal = TCheckinJournal::ForThisDesk();
    settings.Desk = journal.Desk();
    settings.OsUser = journal.User();
    // The constructor keeps the unconfirmed writes in memory only when this path is empty.
    settings.UnconfirmedWritesFile = TUnconfirmedWritesFile::DefaultPath();
    const TCheckinConfig& checkin = TCheckinConfig::Instance();
    settings.Scope = TDeskScopeSettings{checkin.List(), checkin.Event(), checkin.ExitDesk()};
    settings.OfflineAllowed = checkin.OfflineAllowed();
    settings.CopyFile = ProgramFolder() + QStringLiteral("KivoCheckin.copia.fdb");
    settings.OfflineQueueFile = ProgramFolder() + QStringLiteral("KivoCheckin.fila-offline");
    settings.Peers = TCheckinPeerSettings::FromConfig(checkin);
    // A key written in the configuration wins; otherwise the desk keeps the one kivo-admin put on the server.
    if (checkin.PeerKey().trimmed().isEmpty()) {
        settings.PeerKeyFile = TCheckinPeerKeyFile::DefaultPath();
    }
    return settings;
}

namespace {

// Builds the session's connection settings from the scan settings. The constructor also uses it to
// learn whether the database is embedded, which rules out offline mode.
TDatabaseSessionSettings SessionSettings(const TCheckinScanSettings& pSettings)
{
    return TDatabaseSessionSettings::For({pSettings.Database, pSettings.User, pSettings.Password, pSettings.Role},
                                         pSettings.ScanTimeoutMs);
}

// The scan's side of the unconfirmed writes: hands them over, and remembers the entry it stored.
class TScanWatch final : public ICheckinWriteWatch
{
public:
    // Holds the writes list by reference. Inside a scan request the list is kept alive by the
    // request lambda's shared_ptr copy, so it outlives the watch.
    TScanWatch(TCheckinUnconfirmedWrites& pWrites, const QDeadlineTimer& pDeadline)
        : FWrites(pWrites), FDeadline(pDeadline)
    {
    }

    // Asks the list whether the sale's newest unconfirmed entry is this desk's. When it is
    // reported, the returned row carries the entry's own time as RecordedAt. FReported keeps it so
    // Settle can put it back if this answer never reaches the desk.
    std::optional<TCheckinRow> OwnEntry(TSqlConnectionAdapter& pAdapter, const QString& pBarCode,
                                        const TCheckinRow& pRow) override
    {
        FReported = FWrites.OwnEntry(pAdapter, pBarCode, pRow, FDeadline);
        if (!FReported) {
            return std::nullopt;
        }
        TCheckinRow accepted = FReported->Row;
        accepted.RecordedAt = FReported->At;
        return accepted;
    }
    // Adds the write to the list as Unknown and records that a commit was sent. Committed later
    // records that the commit answered, and until then CommitUnanswered holds.
    void Committing(const TCheckinWrite& pWrite) override
    {
        FWrites.Add(pWrite);
        FSent = true;
    }
    void Committed(const TCheckinWrite& pWrite) override { FCommitted = pWrite; }

    // A commit went out and no answer came back: the entry may be stored.
    bool CommitUnanswered() const { return FSent && !FCommitted; }

    // Once the scan's answer is settled: what it stored or took is reported, or kept for the ticket's rescan.
    void Settle(bool pReported)
    {
        // The verdict reaches the desk, so a committed write needs no follow-up and leaves the
        // list. A write reported from the list was already removed there by OwnEntry.
        if (pReported) {
            if (FCommitted) {
                FWrites.Remove(*FCommitted);
            }
            return;
        }
        // The desk gave the answer up. A write that did commit stays in the list as Stored, and an
        // entry OwnEntry took out is put back as Stored, so a rescan of the ticket can still
        // report it.
        if (FCommitted) {
            FWrites.MarkStored(*FCommitted);
        }
        if (FReported) {
            FWrites.Restore(*FReported);
        }
    }

private:
    TCheckinUnconfirmedWrites& FWrites;
    QDeadlineTimer FDeadline;
    std::optional<TCheckinWrite> FCommitted;
    std::optional<TCheckinWrite> FReported;
    bool FSent = false;
};

} // namespace

// Reads the configuration on the calling thread before the session exists.
TCheckinScanner::TCheckinScanner(QObject* pParent) : TCheckinScanner(TCheckinScanSettings::FromConfiguration(), pParent)
{
}

// The writes list loads any leftover entries from its file here, so the resolve timer below starts
// at once when one of them is Unknown.
TCheckinScanner::TCheckinScanner(const TCheckinScanSettings& pSettings, QObject* pParent)
    : QObject(pParent), FSettings(pSettings),
      FWrites(std::make_shared<TCheckinUnconfirmedWrites>(
          pSettings.UnconfirmedWritesFile.isEmpty()
              ? std::nullopt
              : std::optional<TUnconfirmedWritesFile>(TUnconfirmedWritesFile(pSettings.UnconfirmedWritesFile)))),
      FBacklog(std::make_shared<TCheckinJournalBacklog>()),
      FDeskScope(std::make_shared<TCheckinDeskScope>(pSettings.Scope)),
      FSession(std::make_unique<TDatabaseSession>(SessionSettings(pSettings)))
{
    // Registers the outcome type so that signals and queued calls carrying it can cross threads.
    qRegisterMetaType<TCheckinOutcome>();
    // Once per connection: a desk user meets a schema it may not bring up to date with a clear message.
    FSession->SetUpConnection([](TSqlConnectionAdapter& pAdapter) { TServerSchemaUpgrade(pAdapter).Run(); });
    // Started with each database scan and stopped in Finish. A scan still in flight after
    // kConsultingDelayMs (400 ms) announces itself once through Consulting.
    FConsultingTimer.setSingleShot(true);
    FConsultingTimer.setInterval(kConsultingDelayMs);
    connect(&FConsultingTimer, &QTimer::timeout, this, [this] {
        // While a scan is in flight, the front of the queue is that scan's text.
        if (FInFlight) {
            emit Consulting(FQueue.front());
        }
    });
    // Repeats every kResolveEveryMs (3000 ms). It is started whenever Unknown entries exist and
    // stops itself in ResolveWhileIdle once none remain.
    FResolveTimer.setInterval(kResolveEveryMs);
    connect(&FResolveTimer, &QTimer::timeout, this, &TCheckinScanner::ResolveWhileIdle);
    if (FWrites->UnknownCount() > 0) {
        FResolveTimer.start();
    }
    // A database file opened in this process has no server to lose.
    if (pSettings.OfflineAllowed && !pSettings.CopyFile.isEmpty() && !pSettings.OfflineQueueFile.isEmpty() &&
        !SessionSettings(pSettings).Embedded()) {
        // Offline mode shares the session and the desk scope. Its two signals are forwarded as the
        // scanner's own.
        FOffline = std::make_unique<TCheckinOfflineMode>(pSettings, *FSession, FDeskScope);
        connect(FOffline.get(), &TCheckinOfflineMode::OfflineChanged, this, &TCheckinScanner::OfflineChanged);
        connect(FOffline.get(), &TCheckinOfflineMode::QueueChanged, this, &TCheckinScanner::OfflineQueueChanged);
    }
}

bool TCheckinScanner::Offline() const
{
    // False when the desk may not go offline, because there is no offline mode.
    return FOffline && FOffline->Offline();
}

int TCheckinScanner::OfflineQueueLength() const
{
    return FOffline ? FOffline->QueueLength() : 0;
}

// Timer slot that skips its turn while a scan is in flight or queued, or a resolve is already
// running. Scans therefore go first, and at most one resolve request is on the session. FResolving
// is cleared in the answer whether the resolve succeeded, failed or timed out.
void TCheckinScanner::ResolveWhileIdle()
{
    if (FWrites->UnknownCount() == 0) {
        FResolveTimer.stop();
        return;
    }
    if (FInFlight || FResolving || !FQueue.empty()) {
        return;
    }
    FResolving = true;
    const std::shared_ptr<TCheckinUnconfirmedWrites> writes = FWrites;
    FSession->Run([writes](TDatabaseRequest& pRequest) { writes->Resolve(pRequest.Adapter()); },
                  QDeadlineTimer(FSettings.ScanTimeoutMs, Qt::PreciseTimer), this,
                  [this](const TDatabaseAnswer&) { FResolving = false; });
}

TCheckinScanner::~TCheckinScanner()
{
    // Closing mid-scan gives the scan up and waits for nothing. Rows still waiting are handed to the session, which
    // then outlives this desk until they are written (or its deadline passes): a window being torn down must not
    // run an event loop of its own to wait for them.
    if (FBacklog->Count() == 0 || FInFlight) {
        FBacklog->LogLost();
        return;
    }
    const std::shared_ptr<TCheckinJournalBacklog> backlog = FBacklog;
    const TCheckinJournal journal(FSettings.Desk, FSettings.OsUser);
    // Released from the unique_ptr, so the scanner's destruction leaves it alive. The session is
    // the answer's own context object and deletes itself once the write answers or its deadline
    // passes. The deadline is ScanTimeoutMs capped at kCloseWaitMs, and kCloseWaitMs when the
    // timeout is zero or less. For example, 5000 gives 3000, 1200 gives 1200, and 0 gives 3000.
    TDatabaseSession* session = FSession.release();
    session->Run(
        [backlog, journal](TDatabaseRequest& pRequest) { backlog->Write(pRequest.Adapter(), journal); },
        QDeadlineTimer(std::min(FSettings.ScanTimeoutMs > 0 ? FSettings.ScanTimeoutMs : kCloseWaitMs, kCloseWaitMs)),
        session,
        [session, backlog](const TDatabaseAnswer&) {
            // Rows still in the backlog after the attempt go to LogLost.
            backlog->LogLost();
            session->deleteLater();
        });
}

size_t TCheckinScanner::JournalRowsWaiting() const
{
    return FBacklog->Count();
}

// Skips the request when nothing waits. Rows are written on the session's thread, and the empty
// answer handler leaves the scanner's state untouched on success and on failure.
void TCheckinScanner::WriteJournalLater()
{
    if (FBacklog->Count() == 0) {
        return;
    }
    const std::shared_ptr<TCheckinJournalBacklog> backlog = FBacklog;
    const TCheckinJournal journal(FSettings.Desk, FSettings.OsUser);
    // A failure is logged and the rows wait for the next scan, which writes them first.
    FSession->Run([backlog, journal](TDatabaseRequest& pRequest) { backlog->Write(pRequest.Adapter(), journal); },
                  QDeadlineTimer(FSettings.ScanTimeoutMs, Qt::PreciseTimer), this, [](const TDatabaseAnswer&) {});
}

// StartNext returns at once while a scan is in flight. The queue therefore drains one entry per
// Finish, in submission order.
void TCheckinScanner::Submit(const QString& pFieldText)
{
    FQueue.push_back(pFieldText);
    StartNext();
}

int TCheckinScanner::Pending() const
{
    // Includes the scan in flight, which stays at the front until Finish pops it.
    return int(FQueue.size());
}

// Readings are filled on the session's thread into a shared vector and turned into outcomes on
// this thread in the answer. pDone gets either the outcomes with an empty error, or an empty list
// with the error. A timeout is reported with a fixed message instead of the session's error text.
void TCheckinScanner::ReadRecent(int pCount, TRecentDone pDone)
{
    auto readings = std::make_shared<std::vector<TJournalReading>>();
    const QString desk = FSettings.Desk;
    FSession->Run(
        [readings, desk, pCount](TDatabaseRequest& pRequest) {
            *readings = TCheckinJournal::RecentReadingsOf(pRequest.Adapter(), desk, pCount);
        },
        QDeadlineTimer(FSettings.ScanTimeoutMs, Qt::PreciseTimer), this,
        [readings, done = std::move(pDone)](const TDatabaseAnswer& pAnswer) {
            if (!pAnswer.Ok()) {
                const QString error =
                    pAnswer.TimedOut() ? QStringLiteral("o banco de dados não respondeu a tempo") : pAnswer.Error;
                Logger().Error(QStringLiteral("TCheckinScanner.ReadRecent: ") + error);
                done({}, error);
                return;
            }
            std::vector<TCheckinOutcome> outcomes;
            outcomes.reserve(readings->size());
            for (const TJournalReading& reading : *readings) {
                outcomes.push_back(CheckinOutcomeFromJournal(reading));
            }
            done(outcomes, QString());
        });
}

// The check's text and whether the current scope is usable are computed in one request into shared
// holders. ScopeChecked flags a problem when the scope is not usable.
void TCheckinScanner::CheckScope()
{
    auto text = std::make_shared<QString>();
    auto usable = std::make_shared<bool>(true);
    const std::shared_ptr<TCheckinDeskScope> deskScope = FDeskScope;
    FSession->Run(
        [deskScope, text, usable](TDatabaseRequest& pRequest) {
            *text = deskScope->Check(pRequest.Adapter());
            *usable = deskScope->Current(pRequest.Adapter()).Usable();
        },
        QDeadlineTimer(FSettings.ScanTimeoutMs, Qt::PreciseTimer), this,
        [this, text, usable](const TDatabaseAnswer& pAnswer) {
            if (!pAnswer.Ok()) {
                // The first scan will tell the problem; the desk's settings are still worth showing.
                Logger().Error(
                    QStringLiteral("TCheckinScanner.CheckScope: ") +
                    (pAnswer.TimedOut() ? QStringLiteral("o banco de dados não respondeu a tempo") : pAnswer.Error));
                // When the settings name a list or event, the attendant sees which one is not read
                // yet, flagged as no problem. It is shown as the quoted list, or as the event
                // number when no list is set.
                if (FDeskScope->Settings().Names()) {
                    emit ScopeChecked(QStringLiteral("Lista ou evento configurado ainda não lido: ") +
                                          (FDeskScope->Settings().List.isEmpty()
                                               ? QStringLiteral("evento %1").arg(FDeskScope->Settings().Event)
                                               : QStringLiteral("\"%1\"").arg(FDeskScope->Settings().List)),
                                      false);
                }
                return;
            }
            emit ScopeChecked(*text, !*usable);
        });
}

size_t TCheckinScanner::UnconfirmedWrites() const
{
    return FWrites->Count();
}

// Starts the front of the queue unless a scan is in flight. FScannedAt is taken when the scan
// starts, not when it was submitted.
void TCheckinScanner::StartNext()
{
    if (FInFlight || FQueue.empty()) {
        return;
    }
    FInFlight = true;
    const QString fieldText = FQueue.front();
    FScannedAt = QDateTime::currentDateTime();
    if (fieldText.trimmed().isEmpty()) {
        // Refused without the database, in its turn.
        const TCheckinOutcome refused = CheckinAnswer(fieldText, TCheckinRun());
        // Finish is queued rather than called, so it runs from the event loop after the caller's
        // Submit has returned.
        QMetaObject::invokeMethod(
            this, [this, refused] { Finish(refused); }, Qt::QueuedConnection);
        return;
    }
    // Offline mode takes the scan when it is already deciding locally, or when HeardOffline holds
    // for the trimmed text. Its callback ends the scan through Finish like any other answer.
    if (FOffline && (FOffline->DecidesNow() || FOffline->HeardOffline(fieldText.trimmed()))) {
        FOffline->Decide(fieldText, [this](const TCheckinOutcome& pOutcome) { Finish(pOutcome); });
        return;
    }
    // Times the online round trip. OnAnswer hands the elapsed time to the offline mode.
    FTrip.start();
    // Shared with the request: one given up at its deadline may still be running after the answer.
    auto outcome = std::make_shared<TCheckinOutcome>();
    const std::shared_ptr<TCheckinUnconfirmedWrites> writes = FWrites;
    const std::shared_ptr<TCheckinJournalBacklog> backlog = FBacklog;
    const std::shared_ptr<TCheckinDeskScope> deskScope = FDeskScope;
    // Copied by value, so the request running on the session's thread never reads the scanner's
    // members.
    const TCheckinScanSettings settings = FSettings;
    FSession->Run(
        [outcome, writes, backlog, deskScope, settings, fieldText](TDatabaseRequest& pRequest) {
            // The watch lives only for this request, on the session's thread, and uses the
            // request's own deadline for its lookups.
            TScanWatch watch(*writes, pRequest.Deadline());
            const TCheckinJournal journal(settings.Desk, settings.OsUser);
            // Rows of earlier verdicts go first, so the journal keeps the order of the scans.
            if (backlog->Count() > 0) {
                backlog->Write(pRequest.Adapter(), journal);
            }
            std::vector<TJournalRow> later;
            // CheckinAnswer calls the lambda with the barcode it parsed. The decision gets the
            // interval, journal, current scope, request deadline, the write watch, and a sink that
            // defers journal rows into later.
            TCheckinOutcome answer = CheckinAnswer(fieldText, [&](const QString& pBarCode) {
                // The next contact after a lost reply: find out what became of those entries first.
                writes->Resolve(pRequest.Adapter());
                const TCheckinScope scope = deskScope->Current(pRequest.Adapter());
                TCheckinDecision decision(settings.Intervalo, &journal);
                decision.SetScope(&scope);
                decision.SetDeadline(pRequest.Deadline());
                decision.SetWriteWatch(&watch);
                // A refusal's or a miss's row is written after the verdict is shown, not before.
                decision.SetJournalLater([&later](const TJournalRow& pRow) { later.push_back(pRow); });
                return decision.Run(pRequest.Adapter(), pBarCode);
            });
            // A system failure after a commit went out unanswered is marked as possibly recorded.
            if (answer.IsSystemFailure() && watch.CommitUnanswered()) {
                SetMayBeRecorded(answer);
            }
            // When Settle returns false, the deferred rows are dropped and the shared outcome
            // stays default. OnAnswer then works from the session's failed or timed-out answer.
            const bool reported = pRequest.Settle();
            watch.Settle(reported);
            if (reported) {
                for (const TJournalRow& row : later) {
                    backlog->Add(row);
                }
                *outcome = std::move(answer);
            }
        },
        QDeadlineTimer(FSettings.ScanTimeoutMs, Qt::PreciseTimer), this,
        [this, outcome, fieldText](const TDatabaseAnswer& pAnswer) { OnAnswer(fieldText, pAnswer, *outcome); });
    // Only database scans start the consulting timer. The blank and offline paths returned
    // earlier.
    FConsultingTimer.start();
}

// When AfterOnlineScan returns true, the same text is decided again from the local copy and the
// online outcome is dropped. Otherwise the offline mode hears the outcome through Recorded before
// Finish.
void TCheckinScanner::OnAnswer(const QString& pFieldText, const TDatabaseAnswer& pAnswer,
                               const TCheckinOutcome& pOutcome)
{
    TCheckinOutcome outcome = OnlineOutcome(pFieldText, pAnswer, pOutcome);
    if (FOffline && FOffline->AfterOnlineScan(outcome, FTrip.elapsed())) {
        // The server is gone: this scan too is decided from the copy instead of failing.
        FOffline->Decide(pFieldText, [this](const TCheckinOutcome& pOffline) { Finish(pOffline); });
        return;
    }
    if (FOffline) {
        FOffline->Recorded(outcome);
    }
    Finish(std::move(outcome));
}

// Ok returns what the request filled. A timeout is logged with the timeout and the trimmed code,
// then answered by CheckinNoAnswer with whether a commit is unknown.
TCheckinOutcome TCheckinScanner::OnlineOutcome(const QString& pFieldText, const TDatabaseAnswer& pAnswer,
                                               const TCheckinOutcome& pOutcome) const
{
    if (pAnswer.Ok()) {
        return pOutcome;
    }
    if (pAnswer.TimedOut()) {
        Logger().Error(QStringLiteral("TCheckinScanner.OnAnswer: o banco de dados não respondeu em %1 ms à leitura "
                                      "do código %2; a conexão foi abandonada.")
                           .arg(FSettings.ScanTimeoutMs)
                           .arg(pFieldText.trimmed()));
        return CheckinNoAnswer(pFieldText, pAnswer.CommitUnknown);
    }
    // Reaching the database or setting its connection up failed before the rule ran.
    return CheckinAnswer(pFieldText, [&pAnswer](const QString&) -> std::optional<TCheckinRow> {
        pAnswer.RaiseIfFailed();
        return std::nullopt;
    });
}

// Ends the front scan on every path: blank, offline and online. FInFlight is cleared and the queue
// popped before Answered, so a slot that calls Submit or Pending sees the finished scan gone.
// StartNext comes last.
void TCheckinScanner::Finish(TCheckinOutcome pOutcome)
{
    FConsultingTimer.stop();
    FInFlight = false;
    FQueue.pop_front();
    pOutcome.ScannedAt = FScannedAt;
    pOutcome.Desk = FSettings.Desk;
    // On the session's thread while the verdict is shown, and before the next scan.
    WriteJournalLater();
    // The scan may have left a new Unknown entry, so the resolve timer is restarted for idle time
    // to find it out.
    if (FWrites->UnknownCount() > 0 && !FResolveTimer.isActive()) {
        FResolveTimer.start();
    }
    emit Answered(pOutcome);
    StartNext();
}

} // namespace kivo
