/*
 * Decides one scan from the local copy. CheckinAnswer hands the lambda the barcode from the field
 * text; the lambda throws for each reason the desk may not decide or refuses, returns nullopt when
 * the copy has no such sale, and otherwise returns the admitted row. The checks run in a fixed
 * order: the copy is usable, the scope is known, a scoped desk's scope is usable, the sale exists,
 * then the same judgement as online. An admitted movement goes to the queue first, then to the
 * copy, then into the announcement. Every outcome leaves marked offline and stamped with the desk.
 */
#include "checkin/offline/Kivo.Checkin.OfflineDecider.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/door/Kivo.Checkin.Answer.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "checkin/offline/Kivo.Checkin.LocalCopy.h"
#include "checkin/offline/Kivo.Checkin.OfflineQueue.h"
#include "logging/Kivo.Logging.h"

namespace kivo {

namespace {

// Separates the barcode from the judgement's text in a refusal's message.
const QString kLineBreak = QStringLiteral("\r\n");

} // namespace

TCheckinOutcome TCheckinOfflineDecider::Decide(TSqlConnectionAdapter& pLocal, TCheckinOfflineQueue& pQueue,
                                               const std::optional<TCheckinScope>& pScope, const TOfflineDesk& pDesk,
                                               const QString& pFieldText, const QDateTime& pNow,
                                               std::optional<TPeerAnnouncement>* pAnnouncement)
{
    TCheckinOutcome outcome = CheckinAnswer(pFieldText, [&](const QString& pBarCode) -> std::optional<TCheckinRow> {
        // The copy's own state is checked before anything else, so a stale or damaged copy refuses
        // every scan, even a barcode it holds.
        const QString unusable = LocalCopy::Unusable(pLocal, pNow);
        if (!unusable.isEmpty()) {
            throw ECheckinOfflineError(unusable + QStringLiteral(" A mesa não decide sem o servidor."));
        }
        // No scope means the desk's list was never read.
        if (!pScope) {
            throw ECheckinOfflineError(QStringLiteral("A lista desta mesa ainda não foi lida do servidor; a mesa não "
                                                      "decide sem ele."));
        }
        // Only a scoped desk can fail here; an unscoped scope passes.
        if (pScope->IsScoped() && !pScope->Usable()) {
            throw ECheckinScopeError(pScope->Problem() + QStringLiteral(" Nenhum ingresso é admitido nesta mesa."));
        }
        // A miss stores nothing, is only logged, and leaves CheckinAnswer to give its not-found
        // outcome.
        std::optional<TCheckinRow> row = LocalCopy::Find(pLocal, pBarCode);
        if (!row) {
            Logger().Info(QStringLiteral("Check-in offline: código %1 não encontrado na cópia local.").arg(pBarCode));
            return std::nullopt;
        }
        // The online rule with the desk's interval and scope, so an offline verdict matches the
        // one the server would give.
        TCheckinDecision decision(pDesk.Intervalo);
        decision.SetScope(&*pScope);
        const TCheckinJudgement judgement = decision.Judge(*row, pNow);
        if (judgement.Reason != TCheckinReason::None) {
            Logger().Info(QStringLiteral("Check-in offline: código %1 recusado: %2").arg(pBarCode, judgement.Text));
            throw ECheckinRefusal(pBarCode + kLineBreak + judgement.Text, judgement.Reason, *row, pDesk.Intervalo);
        }
        // Only an entry raises the count: a QtdeLida of 2 gives 3 for an entry, while an exit or a
        // return keeps 2.
        const qint32 used = qint32(NumberOrZero(row->QtdeLida));
        const qint32 count = judgement.Movement == TCheckinMovement::Entry ? used + 1 : used;
        // Drops the milliseconds, so 10:15:30.742 becomes 10:15:30.000; the queue, the copy and
        // the announcement all carry that same time.
        const QDateTime at = pNow.addMSecs(-pNow.time().msec());
        TOfflineDecision stored;
        stored.Token = TCheckinJournal::NewToken();
        stored.BarCode = pBarCode;
        stored.Desk = pDesk.Desk;
        stored.User = pDesk.OsUser;
        stored.At = at;
        stored.Movement = judgement.Movement;
        // 0 when the desk is not scoped.
        stored.ListId = pScope->IsScoped() ? pScope->ListId() : 0;
        stored.Admitted = true;
        stored.Entry = count;
        // On the disk first: a verdict the queue does not hold would be an entry the server never hears of.
        pQueue.Append(stored);
        // Same token as the queued decision.
        LocalCopy::Apply(pLocal, stored.Token, row->VenId, judgement.Movement, count, at);
        // Filled only when the caller asked for it.
        if (pAnnouncement) {
            TPeerAnnouncement announcement;
            announcement.VenId = row->VenId;
            announcement.Movement = judgement.Movement;
            announcement.EntryCount = count;
            announcement.CheckinAt = at;
            announcement.ListId = stored.ListId;
            announcement.Token = stored.Token;
            *pAnnouncement = announcement;
        }
        // The returned row shows this movement, not the copy's state before it.
        row->RecordedAt = at;
        row->Movement = judgement.Movement;
        row->CheckinDesk = pDesk.Desk;
        // Attention is worked out only for a scoped desk, and never for an exit.
        if (pScope->IsScoped() && judgement.Movement != TCheckinMovement::Exit) {
            row->Attention = pScope->Attention(*row);
        }
        return row;
    });
    // Set for admissions, refusals and failures alike.
    outcome.Offline = true;
    outcome.Desk = pDesk.Desk;
    return outcome;
}

} // namespace kivo
