#include "checkin/Kivo.Checkin.Decision.h"

#include "checkin/Kivo.Checkin.Scope.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "data/Kivo.Server.Venda.BC.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

namespace kivo {

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

// The barcode is bound, never written into the text. The columns come in CheckinRowColumns' order.
const QString kSelect = QStringLiteral("Select VEN_ID, VEN_CHECKIN, VEN_CHECKIN_DTHR, VEN_QTDE_LIDA, ING_VIAS, "
                                       "ING_DESCRICAO, ING_TIPO, VEN_CHECKIN_DTHR_TEXTO, VEN_EVE_ID, VEN_ING_ID, "
                                       "PRE_DENTRO From KIVO_MESA_VENDA(?)");

// The procedure updates the sale only against the row as it was read (the guard of kUpdate), so two desks
// scanning the same ticket at the same moment cannot both admit a single entry nor count two entries as one.
const QString kAdmit = QStringLiteral("Select GRAVADA, TRANSACAO From KIVO_MESA_ENTRADA(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");

// An exit and a return after one: the presence and the journal row together, the sale's count untouched. The
// exit is guarded by the presence as read, the return by the presence still being "out".
const QString kExit = QStringLiteral("Select GRAVADA From KIVO_MESA_SAIDA(?, ?, ?, ?, ?, ?, ?, ?)");
const QString kReentry = QStringLiteral("Select GRAVADA From KIVO_MESA_REENTRADA(?, ?, ?, ?, ?, ?, ?)");

// The same guard, straight on the table.
const QString kUpdate =
    QStringLiteral("Update VENDA Set\r\n"
                   " VEN_CHECKIN = 1,\r\n"
                   " VEN_CHECKIN_DTHR = ?,\r\n"
                   " VEN_QTDE_LIDA = ?,\r\n"
                   " VEN_ONLINE = 0\r\n"
                   " Where (VEN_ID = ?) And VEN_CHECKIN = ? And VEN_QTDE_LIDA IS NOT DISTINCT FROM ? "
                   "And VEN_CHECKIN_DTHR IS NOT DISTINCT FROM CAST(? AS VARCHAR(24))");

// Width of VENDA.VEN_EAN: a longer barcode belongs to no sale, and binding it would only raise the
// driver's truncation error in English.
constexpr qsizetype kBarCodeWidth = 128;

// NULL reads as day zero of the old date-time type.
QDateTime AsDateTime(const QVariant& pValue)
{
    if (pValue.isNull()) {
        return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    }
    return pValue.toDateTime();
}

// Milliseconds of the wall-clock reading alone, so a daylight-saving change moves nothing.
qint64 WallClockMs(const QDateTime& pTime)
{
    return QDateTime(pTime.date(), pTime.time(), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

QString CheckinAlreadyDoneReason()
{
    return QStringLiteral("Código de barra já fez check-in");
}

QString CheckinBusyReason()
{
    return QStringLiteral("O ingresso foi alterado por outro caixa; tente novamente.");
}

QString CheckinLockedReason()
{
    return QStringLiteral("O ingresso está bloqueado por outro caixa; passe-o novamente.");
}

QString CheckinIntervalReason(qint32 pIntervalo)
{
    return QStringLiteral("Já aconteceu um check-in de uma VIA nas últimas ") + QString::number(pIntervalo) +
           QStringLiteral(" horas.");
}

QString CheckinReasonText(TCheckinReason pReason, qint32 pIntervalo)
{
    switch (pReason) {
    case TCheckinReason::Interval:
        return CheckinIntervalReason(pIntervalo);
    case TCheckinReason::AlreadyUsed:
        return CheckinAlreadyDoneReason();
    default:
        return {};
    }
}

qint64 TCheckinDecision::HoursBetween(const QDateTime& pNow, const QDateTime& pThen)
{
    const qint64 distance = WallClockMs(pNow) - WallClockMs(pThen);
    return (distance < 0 ? -distance : distance) / 3600000;
}

std::optional<TCheckinRow> TCheckinDecision::Read(TSqlConnectionAdapter& pAdapter, const QString& pBarCode)
{
    if (pBarCode.size() > kBarCodeWidth) {
        return std::nullopt;
    }
    const TSqlResultSet result = pAdapter.Statement().Build(kSelect, {pBarCode}).AsIterator();
    if (result.IsEmpty()) {
        return std::nullopt;
    }
    TCheckinRow row = CheckinRowAt(result);
    row.EveId = result.Value(kCheckinRowColumnCount).toLongLong();
    row.IngId = result.Value(kCheckinRowColumnCount + 1).toLongLong();
    row.Presence = result.Value(kCheckinRowColumnCount + 2);
    return row;
}

QDateTime TCheckinDecision::CheckinTime(const TCheckinRow& pRow)
{
    return AsDateTime(pRow.CheckinDtHr);
}

TCheckinReason TCheckinDecision::DecideReason(const TCheckinRow& pRow, const QDateTime& pNow) const
{
    const qint64 vias = NumberOrZero(pRow.Vias);
    if (vias > 1) {
        const qint64 hours = HoursBetween(pNow, CheckinTime(pRow));
        if (qint64(FIntervalo) > hours) {
            return TCheckinReason::Interval;
        }
        if (NumberOrZero(pRow.QtdeLida) >= vias) {
            return TCheckinReason::AlreadyUsed;
        }
        return TCheckinReason::None;
    }
    if (NumberOrZero(pRow.Checkin) == 1) {
        return TCheckinReason::AlreadyUsed;
    }
    return TCheckinReason::None;
}

std::optional<QString> TCheckinDecision::Decide(const TCheckinRow& pRow, const QDateTime& pNow) const
{
    const TCheckinReason reason = DecideReason(pRow, pNow);
    if (reason == TCheckinReason::None) {
        return std::nullopt;
    }
    return CheckinReasonText(reason, FIntervalo);
}

namespace {

// The entry is stored to the second.
QDateTime ToTheSecond(const QDateTime& pNow)
{
    const QTime time = pNow.time();
    return QDateTime(pNow.date(), QTime(time.hour(), time.minute(), time.second()));
}

QVariant TextOrNull(const QString& pText)
{
    return pText.isEmpty() ? QVariant() : QVariant(pText);
}

// The error that got us here says more than a failed rollback on a lost connection.
void RollbackQuietly(TSqlConnectionAdapter& pAdapter) noexcept
{
    try {
        pAdapter.Rollback();
    } catch (...) {
    }
}

} // namespace

bool TCheckinDecision::Record(TSqlConnectionAdapter& pAdapter, const TCheckinRow& pRow, const QDateTime& pNow,
                              const QString& pBarCode, const TCheckinJournal& pJournal, ICheckinWriteWatch* pWatch,
                              const QString& pToken, qint64 pListId)
{
    TCheckinWrite write{pBarCode, pRow, NumberOrZero(pRow.QtdeLida) + 1, ToTheSecond(pNow), 0, pToken};
    bool recorded = false;
    pAdapter.StartTransaction(pAdapter.WriteOptions());
    try {
        const TSqlResultSet result =
            pAdapter.Statement()
                .Build(kAdmit,
                       {pRow.VenId, pBarCode, pRow.Checkin, pRow.QtdeLida, pRow.CheckinDtHrText, pNow, pJournal.Desk(),
                        TextOrNull(pJournal.User()), TextOrNull(pToken), pListId == 0 ? QVariant() : QVariant(pListId)})
                .AsIterator();
        recorded = !result.IsEmpty() && result.Value(0).toInt() == 1;
        if (recorded && pWatch) {
            write.TransactionId = result.Value(1).toLongLong();
            pWatch->Committing(write);
        }
        pAdapter.Commit();
    } catch (...) {
        RollbackQuietly(pAdapter);
        throw;
    }
    if (recorded && pWatch) {
        pWatch->Committed(write);
    }
    return recorded;
}

bool TCheckinDecision::Record(TSqlConnectionAdapter& pAdapter, const TCheckinRow& pRow, const QDateTime& pNow,
                              ICheckinWriteWatch* pWatch, const QString& pBarCode,
                              const std::function<void()>& pInSameTransaction)
{
    TCheckinWrite write{pBarCode, pRow, NumberOrZero(pRow.QtdeLida) + 1, ToTheSecond(pNow), 0, QString()};
    const int changed =
        pAdapter.Statement()
            .Build(kUpdate, {write.At, write.Count, pRow.VenId, pRow.Checkin, pRow.QtdeLida, pRow.CheckinDtHrText})
            .Execute([&](int pRows, qint64 pTransactionId) {
                if (pRows <= 0) {
                    return;
                }
                if (pInSameTransaction) {
                    pInSameTransaction();
                }
                if (pWatch) {
                    write.TransactionId = pTransactionId;
                    pWatch->Committing(write);
                }
            });
    if (changed > 0 && pWatch) {
        pWatch->Committed(write);
    }
    return changed > 0;
}

bool TCheckinDecision::IsInside(const TCheckinRow& pRow)
{
    const bool admitted = NumberOrZero(pRow.Checkin) == 1 || NumberOrZero(pRow.QtdeLida) > 0;
    return admitted && (pRow.Presence.isNull() || pRow.Presence.toInt() == 1);
}

bool TCheckinDecision::WentOut(const TCheckinRow& pRow)
{
    return !pRow.Presence.isNull() && pRow.Presence.toInt() == 0;
}

bool TCheckinDecision::RecordPassage(TSqlConnectionAdapter& pAdapter, TCheckinMovement pMovement,
                                     const TCheckinRow& pRow, const QDateTime& pNow, const QString& pBarCode,
                                     const TCheckinJournal& pJournal, const QString& pToken, qint64 pListId)
{
    const QVariant list = pListId == 0 ? QVariant() : QVariant(pListId);
    const QVariant user = TextOrNull(pJournal.User());
    const QVariant token = TextOrNull(pToken);
    bool recorded = false;
    pAdapter.StartTransaction(pAdapter.WriteOptions());
    try {
        const TSqlResultSet result =
            pMovement == TCheckinMovement::Exit
                ? pAdapter.Statement()
                      .Build(kExit, {pRow.VenId, pBarCode, pRow.Presence, pNow, pJournal.Desk(), user, token, list})
                      .AsIterator()
                : pAdapter.Statement()
                      .Build(kReentry, {pRow.VenId, pBarCode, list, pNow, pJournal.Desk(), user, token})
                      .AsIterator();
        recorded = !result.IsEmpty() && result.Value(0).toInt() == 1;
        pAdapter.Commit();
    } catch (...) {
        RollbackQuietly(pAdapter);
        throw;
    }
    return recorded;
}

void TCheckinDecision::PrepareWrite(TSqlConnectionAdapter& pAdapter, int& pLockWaits) const
{
    if (FDeadline.isForever()) {
        return;
    }
    TTransactionOptions options = pAdapter.WriteOptions();
    if (pLockWaits < kLockWaits && FDeadline.remainingTime() >= kLockWaitSeconds * 1000 + kReserveMs) {
        options.LockWaitSeconds = kLockWaitSeconds;
        ++pLockWaits;
    } else {
        options.LockWaitSeconds = 0;
    }
    pAdapter.SetWriteOptions(options);
}

bool TCheckinDecision::StillLocked(TSqlConnectionAdapter& pAdapter, const QString& pBarCode, const TCheckinRow& pRow)
{
    // Firebird reports a lock held too long as the same update conflict as a row changed meanwhile;
    // the row unchanged since the failed write tells them apart.
    try {
        const std::optional<TCheckinRow> fresh = Read(pAdapter, pBarCode);
        return fresh && fresh->VenId == pRow.VenId && fresh->Checkin == pRow.Checkin &&
               fresh->QtdeLida == pRow.QtdeLida && fresh->CheckinDtHrText == pRow.CheckinDtHrText;
    } catch (const EDatabaseError&) {
        return false;
    }
}

std::optional<TCheckinRow> TCheckinDecision::UnansweredEntry(TSqlConnectionAdapter& pAdapter, const QString& pBarCode,
                                                             const TCheckinRow& pRow)
{
    const QDateTime since = TClock::Now().addMSecs(-kUnansweredReportMs);
    const std::optional<TJournalRow> entry = TCheckinJournal::TakeUnanswered(pAdapter, pRow.VenId, pBarCode, since);
    if (!entry) {
        return std::nullopt;
    }
    // Reported as the entry it was: the row as it stood before it.
    TCheckinRow accepted = pRow;
    accepted.QtdeLida = qint64(entry->Entrada - 1);
    accepted.RecordedAt = entry->DtHr;
    accepted.CheckinDesk = entry->Caixa;
    accepted.AnswerLost = true;
    return accepted;
}

bool TCheckinDecision::TimeLeft() const
{
    return FDeadline.isForever() || FDeadline.remainingTime() >= kReserveMs;
}

TCheckinJudgement TCheckinDecision::Judge(const TCheckinRow& pRow, const QDateTime& pNow) const
{
    TCheckinJudgement judgement;
    const bool scoped = FScope && FScope->IsScoped();
    if (scoped) {
        judgement.Reason = FScope->Check(pRow, pNow);
        if (judgement.Reason != TCheckinReason::None) {
            judgement.Text = FScope->ReasonText(judgement.Reason, pRow, pNow);
            return judgement;
        }
    }
    if (FScope && FScope->IsExit()) {
        judgement.Movement = TCheckinMovement::Exit;
        if (!IsInside(pRow)) {
            judgement.Reason = TCheckinReason::NotInside;
            judgement.Text = CheckinNotInsideReason();
        }
        return judgement;
    }
    if (scoped && FScope->Reentry() && WentOut(pRow)) {
        // Back in after an exit, on a list that allows it: no entry is used, so the rule has nothing to say.
        judgement.Movement = TCheckinMovement::Reentry;
        return judgement;
    }
    judgement.ByRule = true;
    judgement.Reason = DecideReason(pRow, pNow);
    judgement.Text = CheckinReasonText(judgement.Reason, FIntervalo);
    return judgement;
}

std::optional<TCheckinRow> TCheckinDecision::Run(TSqlConnectionAdapter& pAdapter, const QString& pBarCode,
                                                 const std::function<void()>& pBeforeRecord) const
{
    int lockWaits = 0;
    // The refusal, journalled first so the verdict can say at which desk the ticket entered.
    const bool scoped = FScope && FScope->IsScoped();
    if (scoped && !FScope->Usable()) {
        throw ECheckinScopeError(FScope->Problem() + QStringLiteral(" Nenhum ingresso é admitido nesta mesa."));
    }
    auto refuse = [&](TCheckinRow& pRow, TCheckinReason pReason, const QString& pText) {
        const QString code = CheckinReasonCode(TCheckinVerdict::Refused, pReason);
        const qint64 list = scoped ? FScope->ListId() : 0;
        if (FJournal && FLater) {
            pRow.CheckinDesk = TCheckinJournal::RefusalDesk(pAdapter, pRow);
            FLater(FJournal->RefusalRow(pBarCode, pRow, pText, code, list));
        } else if (FJournal) {
            pRow.CheckinDesk = FJournal->WriteRefusal(pAdapter, pBarCode, pRow, pText, code, list);
        }
        return ECheckinRefusal(pBarCode + kLineBreak + pText, pReason, pRow, FIntervalo);
    };
    // An admission always has its journal row.
    std::optional<TCheckinJournal> configured;
    const TCheckinJournal& journal = FJournal ? *FJournal : configured.emplace(TCheckinJournal::ForThisDesk());
    // One token for the scan, whichever attempt writes it.
    const QString token = TCheckinJournal::NewToken();
    for (int attempt = 1;; ++attempt) {
        std::optional<TCheckinRow> row = Read(pAdapter, pBarCode);
        if (!row) {
            if (FJournal && FLater) {
                FLater(FJournal->NotFoundRow(pBarCode));
            } else if (FJournal) {
                FJournal->WriteNotFound(pAdapter, pBarCode);
            }
            return std::nullopt;
        }
        if (FWatch) {
            if (std::optional<TCheckinRow> own = FWatch->OwnEntry(pAdapter, pBarCode, *row)) {
                return own;
            }
        }
        const TCheckinJudgement judgement = Judge(*row, TClock::Now());
        // A used ticket scanned again: the entry it is at may be one whose answer a desk lost, which this rescan
        // reports instead of refusing it (or counting another entry).
        if (judgement.ByRule && FJournal && attempt == 1 &&
            (NumberOrZero(row->QtdeLida) > 0 || NumberOrZero(row->Checkin) == 1)) {
            if (std::optional<TCheckinRow> unanswered = UnansweredEntry(pAdapter, pBarCode, *row)) {
                return unanswered;
            }
        }
        if (judgement.Reason != TCheckinReason::None) {
            throw refuse(*row, judgement.Reason, judgement.Text);
        }
        const TCheckinMovement movement = judgement.Movement;
        if (pBeforeRecord) {
            pBeforeRecord();
        }
        PrepareWrite(pAdapter, lockWaits);
        bool conflict = false;
        try {
            const QDateTime now = TClock::Now();
            const qint64 list = scoped ? FScope->ListId() : 0;
            const bool recorded = movement == TCheckinMovement::Entry
                                      ? Record(pAdapter, *row, now, pBarCode, journal, FWatch, token, list)
                                      : RecordPassage(pAdapter, movement, *row, now, pBarCode, journal, token, list);
            if (recorded) {
                row->RecordedAt = ToTheSecond(now);
                row->Movement = movement;
                if (scoped && movement != TCheckinMovement::Exit) {
                    row->Attention = FScope->Attention(*row);
                }
                if (FJournal) {
                    row->CheckinDesk = FJournal->Desk();
                }
                return row;
            }
        } catch (const EDatabaseError& error) {
            if (!error.IsUpdateConflict()) {
                throw;
            }
            // Changed under us, or held by a transaction that has not ended: decide again on a fresh read.
            conflict = true;
        }
        if (attempt >= kMaxAttempts || !TimeLeft()) {
            const QString text =
                conflict && StillLocked(pAdapter, pBarCode, *row) ? CheckinLockedReason() : CheckinBusyReason();
            throw refuse(*row, TCheckinReason::Busy, text);
        }
    }
}

} // namespace kivo
