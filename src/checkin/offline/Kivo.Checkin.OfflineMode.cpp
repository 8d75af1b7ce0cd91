/*
 * Takes a desk through an outage of its server. AfterOnlineScan feeds each online trip to the
 * switch; when the switch goes offline, GoOffline pauses the keeper and starts the probe timer.
 * Offline scans run TCheckinOfflineDecider on the keeper's local session while holding the queue's
 * mutex; admissions are announced to the other desks, and what they announce is applied to the
 * copy. Probe tests the server; once the switch sees it answer, Upload sends the queue in order on
 * the server session. The desk returns online only when an upload ends with the queue empty.
 * FProbing is shared by Probe and Upload, so at most one of them is in flight on the server
 * session.
 */
#include "checkin/offline/Kivo.Checkin.OfflineMode.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/door/Kivo.Checkin.Answer.h"
#include "checkin/door/Kivo.Checkin.DeskContact.h"
#include "checkin/door/Kivo.Checkin.DeskScope.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "checkin/offline/Kivo.Checkin.LocalCopy.h"
#include "checkin/offline/Kivo.Checkin.LocalCopyKeeper.h"
#include "checkin/offline/Kivo.Checkin.OfflineDecider.h"
#include "checkin/offline/Kivo.Checkin.OfflineQueue.h"
#include "checkin/offline/Kivo.Checkin.OfflineUpload.h"
#include "checkin/offline/Kivo.Checkin.PeerKeyFile.h"
#include "checkin/offline/Kivo.Checkin.PeerLink.h"
#include "database/Kivo.Server.Database.ErrorText.h"
#include "database/Kivo.Server.Database.Session.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "logging/Kivo.Logging.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <algorithm>
#include <mutex>

namespace kivo {

// The queue is written by offline decisions on the copy's session and by the upload on the server's; a request
// given up at its deadline may still run beside the next one.
struct TGuardedOfflineQueue
{
    // Opening the queue file may throw; the mode's constructor catches that and turns offline mode
    // off.
    explicit TGuardedOfflineQueue(const QString& pPath) : Queue(pPath) {}
    // Held by the decider's request and by the upload around each read or mark of the queue, since
    // they run on different sessions.
    std::mutex Mutex;
    TCheckinOfflineQueue Queue;
};

namespace {

// The upload of a long queue may take this long per decision, on top of the scan time-out.
constexpr int kUploadMsPerDecision = 200;
constexpr int kUploadMaxMs = 60000;

// Classifies the probe's answer. Ok gives Answered, a timeout gives TimedOut, and a failure whose
// kind is unreachable, connection lost, shutdown or no answer gives Unreachable. Any other
// failure, including one RaiseIfFailed does not throw for, gives OtherError.
TServerTrip TripOfFailure(const TDatabaseAnswer& pAnswer)
{
    if (pAnswer.Ok()) {
        return TServerTrip::Answered;
    }
    if (pAnswer.TimedOut()) {
        return TServerTrip::TimedOut;
    }
    try {
        // Thrown only so that DatabaseFailureOf can classify the error.
        pAnswer.RaiseIfFailed();
    } catch (const std::exception& error) {
        const TDatabaseFailure failure = DatabaseFailureOf(error);
        if (failure == TDatabaseFailure::Unreachable || failure == TDatabaseFailure::ConnectionLost ||
            failure == TDatabaseFailure::Shutdown || failure == TDatabaseFailure::NoAnswer) {
            return TServerTrip::Unreachable;
        }
    }
    return TServerTrip::OtherError;
}

// One decision sent as the server's rule takes it. False when the server refused it as a double entry.
bool SendOne(TSqlConnectionAdapter& pAdapter, const TOfflineDecision& pDecision, qint32 pIntervalo)
{
    // The journal names the decision's own desk and user.
    const TCheckinJournal journal(pDecision.Desk, pDecision.User);
    if (pDecision.Movement == TCheckinMovement::Entry) {
        const TOfflineUploadAnswer answer = TCheckinOfflineUpload::Send(
            pAdapter, {pDecision.BarCode, pDecision.At, pDecision.Token, pDecision.ListId}, journal, pIntervalo);
        // A sale that is gone is logged but still counts as taken; only a conflict returns false.
        if (answer.Result == TOfflineUploadAnswer::TResult::NoSale) {
            Logger().Warn(QStringLiteral("Fila offline: nenhuma venda tem mais o código %1; a entrada offline de %2 "
                                         "não foi registrada.")
                              .arg(pDecision.BarCode, pDecision.At.toString(Qt::ISODate)));
        }
        return answer.Result != TOfflineUploadAnswer::TResult::Conflict;
    }
    // An exit or a return: recorded when the ticket is still where the desk saw it; an exit that another desk
    // recorded meanwhile changes nothing, a return that found the ticket already back is a double entry.
    const std::optional<TCheckinRow> row = TCheckinDecision::Read(pAdapter, pDecision.BarCode);
    const bool stillSo = row && (pDecision.Movement == TCheckinMovement::Exit ? TCheckinDecision::IsInside(*row)
                                                                              : TCheckinDecision::WentOut(*row));
    if (stillSo && TCheckinDecision::RecordPassage(pAdapter, pDecision.Movement, *row, pDecision.At, pDecision.BarCode,
                                                   journal, pDecision.Token, pDecision.ListId)) {
        return true;
    }
    Logger().Warn(
        QStringLiteral("Fila offline: %1 do código %2 às %3 não registrada; o servidor já tinha o ingresso "
                       "em outro estado.")
            .arg(CheckinMovementCode(pDecision.Movement), pDecision.BarCode, pDecision.At.toString(Qt::ISODate)));
    // An exit that did not apply counts as sent, but a return that did not apply counts as a
    // conflict.
    return pDecision.Movement == TCheckinMovement::Exit;
}

} // namespace

TCheckinOfflineMode::TCheckinOfflineMode(const TCheckinScanSettings& pSettings, TDatabaseSession& pServer,
                                         std::shared_ptr<TCheckinDeskScope> pScope, QObject* pParent)
    : QObject(pParent), FSettings(pSettings), FServer(pServer), FScope(std::move(pScope)),
      FSwitch(pSettings.OfflineAllowed)
{
    // Connected even when offline mode is not allowed; the timer is started only by GoOffline and
    // Upload.
    FProbeTimer.setInterval(int(TOfflineSwitch::kProbeEveryMs));
    connect(&FProbeTimer, &QTimer::timeout, this, &TCheckinOfflineMode::Probe);
    // When offline mode is off, no queue, keeper or peer link exists.
    if (!FSwitch.Allowed()) {
        return;
    }
    try {
        FQueue = std::make_shared<TGuardedOfflineQueue>(pSettings.OfflineQueueFile);
    } catch (const std::exception& error) {
        // Without a queue nothing may be decided offline: the desk answers system errors as before.
        FSwitch = TOfflineSwitch(false);
        FProblems << ExceptionMessage(error);
        Logger().Error(QStringLiteral("Modo offline desligado: ") + ExceptionMessage(error));
        return;
    }
    for (const QString& note : FQueue->Queue.Notes()) {
        Logger().Warn(QStringLiteral("Fila offline: ") + note);
    }
    // Counts what is still pending on the disk from earlier runs.
    FQueueCount->store(int(FQueue->Queue.Pending().size()));
    FKeeper = std::make_unique<TLocalCopyKeeper>(pSettings, pSettings.Scope.Event);
    connect(FKeeper.get(), &TLocalCopyKeeper::Refreshed, this, [this] {
        // Logs only the first refresh. Each refresh calls KeepInTouch, which throttles itself.
        if (FCopyRefreshes++ == 0) {
            Logger().Info(QStringLiteral("Cópia local atualizada: a mesa pode decidir sem o servidor."));
        }
        KeepInTouch();
    });
    FKeeper->Start();
    FPeers = std::make_unique<TCheckinPeerLink>(pSettings.Peers, pSettings.Desk);
    for (const QString& problem : pSettings.Peers.Problems) {
        FProblems << problem;
        Logger().Warn(QStringLiteral("Avisos entre mesas: ") + problem);
    }
    // Only a configured link that fails to start adds its problems.
    if (pSettings.Peers.Enabled() && !FPeers->Start()) {
        FProblems << FPeers->Problems();
    }
    connect(FPeers.get(), &TCheckinPeerLink::Announced, this, &TCheckinOfflineMode::Heard);
    if (FQueueCount->load() > 0) {
        // Decisions of an earlier run the server never took: they go before any scan of this one.
        Logger().Info(QStringLiteral("Fila offline: %1 decisões da última execução serão enviadas ao servidor.")
                          .arg(FQueueCount->load()));
        // FUploading makes DecidesNow true, so scans go to the copy until this upload empties the
        // queue.
        FUploading = true;
        Upload();
    }
}

TCheckinOfflineMode::~TCheckinOfflineMode() = default;

quint16 TCheckinOfflineMode::PeerPort() const
{
    // 0 also when offline mode is off, since no link exists then.
    return FPeers ? FPeers->ListeningPort() : 0;
}

TServerTrip TCheckinOfflineMode::TripOf(const TCheckinOutcome& pOutcome)
{
    // Only an Error verdict counts as a failed trip. NoAnswer counts as a timeout, ServerGone as
    // unreachable, and anything else as another error.
    if (pOutcome.Verdict != TCheckinVerdict::Error) {
        return TServerTrip::Answered;
    }
    if (pOutcome.Reason == TCheckinReason::NoAnswer) {
        return TServerTrip::TimedOut;
    }
    return pOutcome.ServerGone ? TServerTrip::Unreachable : TServerTrip::OtherError;
}

bool TCheckinOfflineMode::AfterOnlineScan(const TCheckinOutcome& pOutcome, qint64 pElapsedMs)
{
    const TServerTrip trip = TripOf(pOutcome);
    if (FSwitch.Scan(trip, pElapsedMs)) {
        GoOffline();
    }
    // True only when the desk is offline now, the scan's entry cannot have been stored, and the
    // trip itself timed out or found no server. A trip that ended in another error is never
    // decided again from the copy.
    return FSwitch.Offline() && !pOutcome.MayBeRecorded &&
           (trip == TServerTrip::TimedOut || trip == TServerTrip::Unreachable);
}

bool TCheckinOfflineMode::HeardOffline(const QString& pBarCode)
{
    // Without peers nothing can have been heard.
    if (!FPeers || FHeardOffline.empty() || pBarCode.isEmpty()) {
        return false;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Prunes first: a hash heard more than kHeardOfflineMs ago is dropped and no longer keeps its
    // ticket's scans on the copy.
    std::erase_if(FHeardOffline, [now](const auto& pHeard) { return now - pHeard.second > kHeardOfflineMs; });
    return FHeardOffline.count(FPeers->BarCodeHash(pBarCode)) != 0;
}

void TCheckinOfflineMode::Recorded(const TCheckinOutcome& pOutcome)
{
    // Only an accepted outcome whose answer arrived and that names a sale is recorded. A fresh
    // token lets the copy apply it once.
    if (!FKeeper || pOutcome.Verdict != TCheckinVerdict::Accepted || pOutcome.AnswerLost || pOutcome.VenId == 0) {
        return;
    }
    TPeerAnnouncement movement;
    movement.Desk = FSettings.Desk;
    movement.VenId = pOutcome.VenId;
    movement.Movement = pOutcome.Movement;
    // A single entry's outcome names no entry number: its count is then 1.
    movement.EntryCount = pOutcome.Movement == TCheckinMovement::Entry ? std::max(pOutcome.Entry, 1) : pOutcome.Entry;
    movement.CheckinAt = pOutcome.CheckinAt;
    movement.Token = TCheckinJournal::NewToken();
    ApplyToCopy(movement);
    if (FPeers) {
        // Told without a token: the server has it, and no desk needs to keep its scans on the copy for it.
        TPeerAnnouncement told = movement;
        told.Token.clear();
        told.BarCodeHash = FPeers->BarCodeHash(pOutcome.BarCode);
        FPeers->Announce(told);
    }
}

void TCheckinOfflineMode::KeepInTouch(bool pNow)
{
    // No contact while one is in flight, while the desk decides from the copy, or when offline
    // mode is off.
    if (!FKeeper || FContacting || FSwitch.Offline() || FUploading) {
        return;
    }
    // At most every kContactEveryMs unless pNow: 12 s after the last contact a call is skipped,
    // and at 30 s one goes out.
    if (!pNow && FContactClock.isValid() && FContactClock.elapsed() < kContactEveryMs) {
        return;
    }
    FContacting = true;
    FContactClock.start();
    const QString desk = FSettings.Desk;
    const qint64 queued = FQueueCount->load();
    const QString keyFile = FSettings.PeerKeyFile;
    // Shared so the request can fill it on the session's thread and the answer can read it here.
    auto newKey = std::make_shared<QString>();
    FKeeper->Server().Run(
        [desk, queued, keyFile, newKey](TDatabaseRequest& pRequest) {
            TCheckinDeskContact::Report(pRequest.Adapter(), desk, false, queued);
            // The key is read back only when Refresh reports a change.
            if (!keyFile.isEmpty()) {
                const TCheckinPeerKeyFile file(keyFile);
                if (file.Refresh(pRequest.Adapter())) {
                    *newKey = file.Read();
                }
            }
        },
        QDeadlineTimer(FSettings.ScanTimeoutMs, Qt::PreciseTimer), this,
        [this, newKey](const TDatabaseAnswer& pAnswer) {
            FContacting = false;
            // Logged once per run of failures; FContactFailing is cleared by the next contact that
            // goes through.
            if (!pAnswer.Ok()) {
                if (!FContactFailing) {
                    Logger().Error(QStringLiteral("A mesa não informou seu estado ao servidor: ") +
                                   DatabaseErrorText(pAnswer));
                }
                FContactFailing = true;
                return;
            }
            FContactFailing = false;
            // Empty when no new key came, which leaves the peer link as it is.
            if (!newKey->isEmpty()) {
                RestartPeers(*newKey);
            }
        });
}

void TCheckinOfflineMode::RestartPeers(const QString& pKey)
{
    // Rebuilds the configured peers as "host:port" entries joined by commas, so they are parsed
    // again with the new key and the same listening port.
    QStringList peers;
    for (const TPeerAddress& peer : FSettings.Peers.Peers) {
        peers << QStringLiteral("%1:%2").arg(peer.Host).arg(peer.Port);
    }
    FSettings.Peers = TCheckinPeerSettings::Parse(peers.join(QLatin1Char(',')), FSettings.Peers.ListenPort, pKey,
                                                  QFileInfo(FSettings.PeerKeyFile).fileName());
    // The old link is destroyed before the new one is created and started.
    FPeers.reset();
    FPeers = std::make_unique<TCheckinPeerLink>(FSettings.Peers, FSettings.Desk);
    connect(FPeers.get(), &TCheckinPeerLink::Announced, this, &TCheckinOfflineMode::Heard);
    if (FSettings.Peers.Enabled() && FPeers->Start()) {
        Logger().Info(QStringLiteral("Avisos entre mesas: nova chave recebida do servidor; a mesa ouve na porta %1.")
                          .arg(FPeers->ListeningPort()));
    } else if (FSettings.Peers.Enabled()) {
        Logger().Warn(QStringLiteral("Avisos entre mesas: ") + FPeers->Problems().join(QLatin1Char(' ')));
    }
}

void TCheckinOfflineMode::GoOffline()
{
    Logger().Warn(QStringLiteral("Modo offline: o servidor não responde (uso habitual %1 ms); a mesa decide pela cópia "
                                 "local e envia as entradas quando ele voltar.")
                      .arg(FSwitch.UsualMs()));
    // A paused keeper stops asking a server that is gone; Upload resumes it once the queue is
    // sent.
    if (FKeeper) {
        FKeeper->SetPaused(true);
    }
    // Probe runs on each tick of this timer until Upload stops it.
    FProbeTimer.start();
    emit OfflineChanged(true);
}

void TCheckinOfflineMode::Decide(const QString& pFieldText, std::function<void(const TCheckinOutcome&)> pDone)
{
    // The request runs on the copy's session. It sees only these shared pointers and copies, never
    // this object.
    auto outcome = std::make_shared<TCheckinOutcome>();
    auto announcement = std::make_shared<std::optional<TPeerAnnouncement>>();
    const std::shared_ptr<TGuardedOfflineQueue> queue = FQueue;
    const std::shared_ptr<std::atomic<int>> count = FQueueCount;
    // A copy of the scope as it is now; a later update of the desk scope does not reach a decision
    // already queued.
    const std::optional<TCheckinScope> scope = FScope->Known();
    const TOfflineDesk desk{FSettings.Desk, FSettings.OsUser, FSettings.Intervalo};
    FKeeper->Local().Run(
        [=](TDatabaseRequest& pRequest) {
            // Held through the whole decision, so an upload cannot mark or read the queue between
            // the append and the copy's change.
            const std::lock_guard<std::mutex> lock(queue->Mutex);
            *outcome = TCheckinOfflineDecider::Decide(pRequest.Adapter(), queue->Queue, scope, desk, pFieldText,
                                                      TClock::Now(), announcement.get());
            count->store(int(queue->Queue.Pending().size()));
        },
        QDeadlineTimer(FSettings.ScanTimeoutMs, Qt::PreciseTimer), this,
        [this, outcome, announcement, pFieldText, done = std::move(pDone)](const TDatabaseAnswer& pAnswer) {
            TCheckinOutcome answer = *outcome;
            // A failed request leaves the outcome default-built. An error outcome is built in its
            // place by a lookup that always throws, which yields an Error verdict.
            if (!pAnswer.Ok()) {
                // The copy's file would not open (never made, removed, damaged): nothing to decide from.
                const QString why = pAnswer.TimedOut() ? QStringLiteral("a cópia local não respondeu a tempo")
                                                       : DatabaseErrorText(pAnswer);
                answer = CheckinAnswer(pFieldText, [&why](const QString&) -> std::optional<TCheckinRow> {
                    throw ECheckinOfflineError(
                        QStringLiteral("Sem cópia local utilizável (%1). A mesa não decide sem o servidor.").arg(why));
                });
                answer.Offline = true;
            } else if (*announcement && FPeers) {
                TPeerAnnouncement told = **announcement;
                told.BarCodeHash = FPeers->BarCodeHash(answer.BarCode);
                FPeers->Announce(told);
            }
            emit QueueChanged(FQueueCount->load());
            // An upload is started here only when the desk is online and none is running, such as
            // after a decision from the copy made because another desk announced the ticket.
            if (!FSwitch.Offline() && !FUploading && FQueueCount->load() > 0) {
                // Decided from the copy while the server is there (a ticket another desk admitted offline): sent
                // at once, and the next scans wait on the copy until it is.
                FUploading = true;
                Upload();
            }
            done(answer);
        });
}

void TCheckinOfflineMode::Heard(const TPeerAnnouncement& pAnnouncement)
{
    if (!FKeeper) {
        return;
    }
    TPeerAnnouncement heard = pAnnouncement;
    // An empty token marks a movement the server recorded. The token made from desk, boot and
    // sequence, such as "D2/7/15", makes a repeated message apply once.
    if (heard.Token.isEmpty()) {
        // Recorded by the server: applied once all the same, under the message's own identity.
        heard.Token = QStringLiteral("%1/%2/%3").arg(heard.Desk).arg(heard.BootId).arg(heard.Sequence);
    } else {
        // Only offline movements keep their ticket's scans on the copy, timed from now.
        FHeardOffline[heard.BarCodeHash] = QDateTime::currentMSecsSinceEpoch();
    }
    ApplyToCopy(heard);
}

void TCheckinOfflineMode::ApplyToCopy(const TPeerAnnouncement& pMovement)
{
    FKeeper->Local().Run(
        [pMovement](TDatabaseRequest& pRequest) {
            // Apply's result is used only to log; a failed request is logged in the answer.
            if (LocalCopy::Apply(pRequest.Adapter(), pMovement.Token, pMovement.VenId, pMovement.Movement,
                                 pMovement.EntryCount, pMovement.CheckinAt)) {
                Logger().Debug(
                    QStringLiteral("Cópia local: venda %1, %2 de %3 (%4) aplicada.")
                        .arg(pMovement.VenId)
                        .arg(CheckinMovementCode(pMovement.Movement), pMovement.Desk,
                             pMovement.FromAddress.isEmpty() ? QStringLiteral("servidor") : pMovement.FromAddress));
            }
        },
        QDeadlineTimer(FSettings.ScanTimeoutMs, Qt::PreciseTimer), this,
        [pMovement](const TDatabaseAnswer& pAnswer) {
            if (!pAnswer.Ok()) {
                Logger().Error(QStringLiteral("Movimento da mesa %1 não aplicado à cópia local: %2")
                                   .arg(pMovement.Desk, DatabaseErrorText(pAnswer)));
            }
        });
}

void TCheckinOfflineMode::Probe()
{
    // Skipped while a probe or an upload is in flight; both set FProbing.
    if (FProbing) {
        return;
    }
    if (!FSwitch.Offline()) {
        // Online but not all sent: the tick retries the upload instead of probing.
        if (FUploading) {
            // The server answered but the queue is not all sent yet: try again.
            Upload();
        }
        return;
    }
    FProbing = true;
    FProbeClock.start();
    FServer.Run(
        [](TDatabaseRequest& pRequest) {
            // A minimal query: any answer is enough for the switch to count the server as there.
            pRequest.Adapter().Statement().Build(QStringLiteral("Select 1 From RDB$DATABASE")).AsFirstValue();
        },
        QDeadlineTimer(FSettings.ScanTimeoutMs, Qt::PreciseTimer), this,
        [this](const TDatabaseAnswer& pAnswer) {
            FProbing = false;
            // FProbeClock times the trip, so the switch can judge how long the server took and not
            // just whether it answered.
            if (FSwitch.Probe(TripOfFailure(pAnswer), FProbeClock.elapsed())) {
                Logger().Info(QStringLiteral("Modo offline: o servidor voltou a responder; a fila é enviada."));
                FUploading = true;
                Upload();
            }
        });
}

void TCheckinOfflineMode::Upload()
{
    // A request already in flight on the server session would run ahead of this one. The timer is
    // started again so a later tick retries.
    if (FProbing) {
        // A probe is on its way: the next tick sends.
        FProbeTimer.start();
        return;
    }
    FProbing = true;
    const std::shared_ptr<TGuardedOfflineQueue> queue = FQueue;
    const std::shared_ptr<std::atomic<int>> count = FQueueCount;
    const qint32 intervalo = FSettings.Intervalo;
    // Read before the request, so decisions queued during the upload do not lengthen this
    // deadline.
    const int waiting = count->load();
    const int deadline =
        std::min(kUploadMaxMs, std::max(FSettings.ScanTimeoutMs, 0) + kUploadMsPerDecision * std::max(waiting, 1));
    auto conflicts = std::make_shared<int>(0);
    FServer.Run(
        [queue, count, intervalo, conflicts](TDatabaseRequest& pRequest) {
            std::vector<TOfflineDecision> pending;
            {
                const std::lock_guard<std::mutex> lock(queue->Mutex);
                // A snapshot taken under the lock. Decisions appended after it are not sent by
                // this request and leave the count above zero.
                pending = queue->Queue.Pending();
            }
            // In the order decided: the server's rule sees the entries as the door made them.
            for (const TOfflineDecision& decision : pending) {
                const bool taken = SendOne(pRequest.Adapter(), decision, intervalo);
                // The lock is taken again for each decision, so offline decisions can go on
                // between two sends.
                const std::lock_guard<std::mutex> lock(queue->Mutex);
                if (taken) {
                    // Each decision is marked as soon as it is answered, so an upload cut short at
                    // its deadline does not send the ones already taken again.
                    queue->Queue.MarkSent({decision.Token});
                } else {
                    ++*conflicts;
                    queue->Queue.MarkConflict({decision.Token});
                }
                count->store(int(queue->Queue.Pending().size()));
            }
        },
        QDeadlineTimer(deadline, Qt::PreciseTimer), this,
        [this, conflicts](const TDatabaseAnswer& pAnswer) {
            FProbing = false;
            emit QueueChanged(FQueueCount->load());
            // Offline mode ends only when the request went through and nothing is left; decisions
            // made during the upload also count as left.
            if (!pAnswer.Ok() || FQueueCount->load() > 0) {
                Logger().Error(QStringLiteral("Fila offline: envio interrompido (%1); %2 decisões ainda a enviar.")
                                   .arg(pAnswer.Ok() ? QStringLiteral("novas decisões") : DatabaseErrorText(pAnswer))
                                   .arg(FQueueCount->load()));
                // Scans stay with the copy; the next tick sends again.
                FProbeTimer.start();
                return;
            }
            if (*conflicts > 0) {
                Logger().Error(QStringLiteral("Fila offline: %1 entradas em duplicidade registradas no servidor.")
                                   .arg(*conflicts));
            }
            Logger().Info(QStringLiteral("Modo offline encerrado: a fila foi enviada; a mesa consulta o servidor."));
            // Cleared only here, so DecidesNow stays true through every retried upload.
            FUploading = false;
            FProbeTimer.stop();
            if (FKeeper) {
                FKeeper->SetPaused(false);
            }
            // Tells the server at once, without waiting for the contact interval.
            KeepInTouch(true);
            emit OfflineChanged(false);
        });
}

} // namespace kivo
