/*
 * Holds the supervisor's database work for check-in: finding sales, admitting a sale by hand, and
 * taking an admission back. Search checks the typed text, builds its WHERE from the constants
 * below with every value bound, and attaches each sale's journal rows. Admit and Undo retry on
 * update conflicts up to TCheckinDecision::kMaxAttempts, reading the sale again on each attempt so
 * that writes from other desks are seen. Admit writes through TCheckinDecision::Record with the
 * journal insert passed in. Undo does its checks and its write in one transaction. The free
 * helpers describe a sale's state and the desk of its current admission.
 */
#include "checkin/supervisor/Kivo.Checkin.Supervisor.h"

#include "infra/Kivo.Infra.Clock.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <algorithm>
#include <limits>

namespace kivo {

namespace {

// Separates the barcode from the reason text in refusal messages.
const QString kLineBreak = QStringLiteral("\r\n");

// The columns the rule reads, and the barcode. Values from outside are bound.
// VEN_ING_ID + 0 keeps the join off the ticket-type index: with it, the optimizer pairs a barcode
// search with a walk over every sale of each ticket type.
const QString kSaleColumns = QStringLiteral("SELECT %1 ") + CheckinRowColumns() +
                             QStringLiteral(", VEN_EAN FROM VENDA JOIN INGRESSO ON (VEN_ING_ID + 0 = ING_ID) ");

// The computed index on REVERSE(VEN_EAN) serves exactly this expression.
const QString kWhereBarcodeEnd = QStringLiteral("WHERE REVERSE(VEN_EAN) STARTING WITH ?");
// Used both by ReadSale and by the search by sale number.
const QString kWhereSale = QStringLiteral("WHERE VEN_ID = ?");
// The ticket types first (a small table), then their sales through the index on VEN_ING_ID: a join on
// the description alone may start from VENDA and read it whole.
const QString kTicketTypes =
    QStringLiteral("SELECT FIRST 100 ING_ID FROM INGRESSO WHERE ING_DESCRICAO CONTAINING ? ORDER BY ING_ID");
// The %1 gets one "?" per ticket type found, so the ids stay bound values.
const QString kWhereTicketTypes = QStringLiteral("WHERE VEN_ING_ID IN (%1)");

// Takes an entry back only from the state that entry left: the same guard as the rule's write.
const QString kUndo =
    QStringLiteral("UPDATE VENDA SET VEN_CHECKIN = ?, VEN_QTDE_LIDA = ?, VEN_CHECKIN_DTHR = (SELECT CKL_DTHR_ANTERIOR "
                   "FROM CHECKIN_LEITURA WHERE CKL_ID = ?), VEN_ONLINE = 0 WHERE (VEN_ID = ?) AND VEN_CHECKIN = ? AND "
                   "VEN_QTDE_LIDA IS NOT DISTINCT FROM ? AND VEN_CHECKIN_DTHR IS NOT DISTINCT FROM CAST(? AS "
                   "VARCHAR(24))");

// Drops the milliseconds, so 10:15:30.742 becomes 10:15:30. Used wherever a time is compared with
// or reported as the sale's check-in time.
QDateTime ToTheSecond(const QDateTime& pTime)
{
    const QTime time = pTime.time();
    return QDateTime(pTime.date(), QTime(time.hour(), time.minute(), time.second()));
}

// kSaleColumns puts the barcode right after the check-in columns, so it is read at index
// kCheckinRowColumnCount.
TSaleHit HitAt(const TSqlResultSet& pResult)
{
    TSaleHit hit;
    hit.Sale = CheckinRowAt(pResult);
    hit.Ean = pResult.Value(kCheckinRowColumnCount).toString();
    return hit;
}

// An empty %1 leaves the query without a FIRST limit. Returns nothing when no sale has that id.
std::optional<TSaleHit> ReadSale(TSqlConnectionAdapter& pAdapter, qint64 pVenId)
{
    const TSqlResultSet result =
        pAdapter.Statement().Build(kSaleColumns.arg(QString()) + kWhereSale, {pVenId}).AsIterator();
    if (result.IsEmpty()) {
        return std::nullopt;
    }
    return HitAt(result);
}

// Called from catch blocks. It rolls back only an open transaction and swallows the rollback's own
// failure so the first exception keeps propagating.
void RollbackQuietly(TSqlConnectionAdapter& pAdapter)
{
    try {
        if (pAdapter.InTransaction()) {
            pAdapter.Rollback();
        }
    } catch (...) {
        // The error that got us here says more than a failed rollback on a lost connection.
    }
}

// Typed "789" becomes "987", so STARTING WITH on REVERSE(VEN_EAN) matches the barcodes that end in
// 789.
QString ReversedText(const QString& pText)
{
    QString reversed = pText;
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

} // namespace

// Tickets with more than one entry are described by their count: Vias 3 with QtdeLida 2 gives "2
// de 3 entradas usadas", and a count of 0 or less gives "Sem check-in". Single-entry tickets go by
// the Checkin flag being 1.
QString SaleStateText(const TCheckinRow& pSale)
{
    const qint64 vias = NumberOrZero(pSale.Vias);
    const qint64 count = NumberOrZero(pSale.QtdeLida);
    if (vias > 1) {
        if (count <= 0) {
            return QStringLiteral("Sem check-in (%1 entradas)").arg(vias);
        }
        return QStringLiteral("%1 de %2 entradas usadas").arg(count).arg(vias);
    }
    return NumberOrZero(pSale.Checkin) == 1 ? QStringLiteral("Check-in feito") : QStringLiteral("Sem check-in");
}

// True when any journal row of the hit is an undo that names pId.
bool IsUndoneIn(const TSaleHit& pHit, qint64 pId)
{
    return std::any_of(pHit.Journal.begin(), pHit.Journal.end(), [&](const TJournalRow& row) {
        return row.Result == TJournalResult::Undo && row.UndoneId == pId;
    });
}

// Walks the journal from its last row back and returns the desk of the first admission whose entry
// number equals the sale's current count and which no undo takes back; with QtdeLida 2, that is an
// admission with Entrada 2. Returns an empty string when there is none.
QString AdmissionDeskOf(const TSaleHit& pHit)
{
    const qint64 count = NumberOrZero(pHit.Sale.QtdeLida);
    for (auto row = pHit.Journal.rbegin(); row != pHit.Journal.rend(); ++row) {
        if (row->IsAdmission() && row->Entrada == count && !IsUndoneIn(pHit, row->Id)) {
            return row->Caixa;
        }
    }
    return {};
}

// Each kind's failure throws ECheckinSupervisorException with the message for the supervisor. What
// comes back is the trimmed and normalised text that Search binds.
QString TCheckinSupervisor::CheckSearch(TSaleSearchKind pKind, const QString& pText)
{
    const QString text = pText.trimmed();
    switch (pKind) {
    case TSaleSearchKind::BarcodeEnd: {
        const bool digits = std::all_of(text.begin(), text.end(),
                                        [](QChar ch) { return ch >= QLatin1Char('0') && ch <= QLatin1Char('9'); });
        // The barcode end must be digits only, from kMinBarcodeDigits up to 128 characters.
        if (!digits || text.size() < kMinBarcodeDigits || text.size() > 128) {
            throw ECheckinSupervisorException(
                QStringLiteral("Informe ao menos %1 dígitos do final do código de barras.").arg(kMinBarcodeDigits));
        }
        return text;
    }
    case TSaleSearchKind::SaleNumber: {
        bool ok = false;
        const qint64 number = text.toLongLong(&ok);
        // toLongLong accepts a leading '+', so it is refused here. The number must also fit in
        // qint32. QString::number returns it normalised, so "007" becomes "7".
        if (!ok || number <= 0 || number > std::numeric_limits<qint32>::max() || text.startsWith(QLatin1Char('+'))) {
            throw ECheckinSupervisorException(QStringLiteral("Informe o número da venda, só com dígitos."));
        }
        return QString::number(number);
    }
    case TSaleSearchKind::Description:
        if (text.size() < kMinDescription) {
            throw ECheckinSupervisorException(
                QStringLiteral("Informe ao menos %1 letras da descrição do ingresso.").arg(kMinDescription));
        }
        // A description is cut to 100 characters after the minimum length is checked.
        return text.left(100);
    }
    // Reached only when pKind is none of the three kinds. The text then comes back trimmed and
    // unchecked.
    return text;
}

QString TCheckinSupervisor::CheckMotivo(const QString& pMotivo)
{
    // simplified() trims the reason and collapses its runs of whitespace. A reason of blanks alone
    // is therefore refused, and what is kept is at most 200 characters.
    const QString motivo = pMotivo.simplified();
    if (motivo.isEmpty()) {
        throw ECheckinSupervisorException(QStringLiteral("Informe o motivo."));
    }
    return motivo.left(200);
}

TSaleSearchResult TCheckinSupervisor::Search(TSaleSearchKind pKind, const QString& pText,
                                             TSqlConnectionAdapter& pAdapter) const
{
    const QString text = CheckSearch(pKind, pText);
    QString where;
    QVariantList values;
    switch (pKind) {
    case TSaleSearchKind::BarcodeEnd:
        where = kWhereBarcodeEnd;
        values = {ReversedText(text)};
        break;
    case TSaleSearchKind::SaleNumber:
        where = kWhereSale;
        values = {text.toLongLong()};
        break;
    case TSaleSearchKind::Description: {
        // For a description, the matching ticket types are read first, at most 100 of them. If
        // none match, the result is empty and More is false.
        TSqlResultSet types = pAdapter.Statement().Build(kTicketTypes, {text}).AsIterator();
        QStringList marks;
        // Reads the first row when the set is not empty, then one more row for each successful
        // Next.
        for (bool more = !types.IsEmpty(); more; more = types.Next()) {
            values << types.Value(0);
            marks << QStringLiteral("?");
        }
        if (values.isEmpty()) {
            return {};
        }
        where = kWhereTicketTypes.arg(marks.join(QStringLiteral(", ")));
        break;
    }
    }
    // One more than is shown, to know whether there are more; no ORDER BY, so the index walk stops early.
    TSqlResultSet rows = pAdapter.Statement()
                             .Build(kSaleColumns.arg(QStringLiteral("FIRST %1").arg(kMaxHits + 1)) + where, values)
                             .AsIterator();
    TSaleSearchResult result;
    for (bool more = !rows.IsEmpty(); more; more = rows.Next()) {
        result.Hits.push_back(HitAt(rows));
    }
    // If kMaxHits were 50, reading 51 rows sets More and drops the 51st row.
    if (int(result.Hits.size()) > kMaxHits) {
        result.More = true;
        result.Hits.resize(kMaxHits);
    }
    // The sort comes after the trim, so which sales are kept follows the database's row order;
    // only the kept sales are ordered by id.
    std::sort(result.Hits.begin(), result.Hits.end(),
              [](const TSaleHit& a, const TSaleHit& b) { return a.Sale.VenId < b.Sale.VenId; });

    std::vector<qint64> ids;
    for (const TSaleHit& hit : result.Hits) {
        ids.push_back(hit.Sale.VenId);
    }
    // The journal rows of all shown sales are read in one call and attached to their sale by
    // VenId, in the order RowsOfSales returns them.
    for (TJournalRow& row : TCheckinJournal::RowsOfSales(pAdapter, ids)) {
        const auto hit = std::find_if(result.Hits.begin(), result.Hits.end(),
                                      [&](const TSaleHit& candidate) { return candidate.Sale.VenId == row.VenId; });
        if (hit != result.Hits.end()) {
            hit->Journal.push_back(std::move(row));
        }
    }
    return result;
}

TCheckinRow TCheckinSupervisor::Admit(qint64 pVenId, const QString& pMotivo, TSqlConnectionAdapter& pAdapter) const
{
    const QString motivo = CheckMotivo(pMotivo);
    const TCheckinDecision decision(FIntervalo);
    // One token serves every attempt of this admission.
    const QString token = TCheckinJournal::NewToken();
    for (int attempt = 1;; ++attempt) {
        // Each attempt reads the sale again, so the decision sees what another desk may have
        // written. A refusal throws ECheckinRefusal with the barcode and the reason text.
        std::optional<TSaleHit> hit = ReadSale(pAdapter, pVenId);
        if (!hit) {
            throw ECheckinSupervisorException(QStringLiteral("A venda %1 não foi encontrada.").arg(pVenId));
        }
        TCheckinRow& sale = hit->Sale;
        const TCheckinReason reason = decision.DecideReason(sale, TClock::Now());
        if (reason != TCheckinReason::None) {
            throw ECheckinRefusal(hit->Ean + kLineBreak + CheckinReasonText(reason, FIntervalo), reason, sale,
                                  FIntervalo);
        }
        try {
            const QDateTime now = TClock::Now();
            // The journal insert is handed to Record as a callback, so it is made as part of
            // Record's write. If Record returns false, or throws an update conflict before the
            // last attempt, the loop tries again.
            if (TCheckinDecision::Record(pAdapter, sale, now, nullptr, hit->Ean, [&] {
                    FJournal.InsertAdmission(pAdapter, sale, hit->Ean, now, TJournalResult::Manual, motivo, token);
                })) {
                // The returned sale reports the time to the second and this desk as the check-in
                // desk.
                sale.RecordedAt = ToTheSecond(now);
                sale.CheckinDesk = FJournal.Desk();
                return sale;
            }
        } catch (const EDatabaseError& error) {
            if (!error.IsUpdateConflict() || attempt >= TCheckinDecision::kMaxAttempts) {
                throw;
            }
        }
        if (attempt >= TCheckinDecision::kMaxAttempts) {
            // The last attempt ended without a write, so the supervisor is told the ticket is
            // busy.
            throw ECheckinRefusal(hit->Ean + kLineBreak + CheckinBusyReason(), TCheckinReason::Busy, sale, FIntervalo);
        }
    }
}

std::optional<TJournalRow> TCheckinSupervisor::LastAdmission(TSqlConnectionAdapter& pAdapter) const
{
    return TCheckinJournal::LastAdmissionOf(pAdapter, FJournal.Desk());
}

TJournalRow TCheckinSupervisor::Undo(qint64 pAdmissionId, const QString& pMotivo, TSqlConnectionAdapter& pAdapter) const
{
    const QString motivo = CheckMotivo(pMotivo);
    for (int attempt = 1;; ++attempt) {
        // One transaction: what is checked is what the write sees, and the undo row goes with it.
        pAdapter.StartTransaction();
        try {
            const std::optional<TJournalRow> admission = TCheckinJournal::Row(pAdapter, pAdmissionId);
            // An admission with VenId 0 is not tied to any sale, so it cannot be taken back.
            if (!admission || !admission->IsAdmission() || admission->VenId == 0) {
                throw ECheckinSupervisorException(
                    QStringLiteral("A entrada %1 não está no registro de entradas.").arg(pAdmissionId));
            }
            const std::optional<TSaleHit> hit = ReadSale(pAdapter, admission->VenId);
            if (!hit) {
                throw ECheckinSupervisorException(
                    QStringLiteral("A venda %1 não foi encontrada.").arg(admission->VenId));
            }
            const TCheckinRow& sale = hit->Sale;
            if (TCheckinJournal::IsUndone(pAdapter, sale.VenId, admission->Id)) {
                throw ECheckinSupervisorException(QStringLiteral("Esta entrada já foi desfeita."));
            }
            // The sale must still be as this admission left it: a count equal to the admission's
            // entry number and a check-in time equal to its time to the second, with no later
            // admission. Admission 2 at 10:15:30.7 matches QtdeLida 2 with CheckinDtHr 10:15:30.
            const bool sameState = NumberOrZero(sale.QtdeLida) == admission->Entrada && !sale.CheckinDtHr.isNull() &&
                                   sale.CheckinDtHr.toDateTime() == ToTheSecond(admission->DtHr);
            if (!sameState || TCheckinJournal::HasLaterAdmission(pAdapter, sale.VenId, admission->Id)) {
                throw ECheckinSupervisorException(
                    QStringLiteral("O ingresso mudou depois desta entrada (houve outra entrada depois dela); ela não "
                                   "pode mais ser desfeita."));
            }
            // Vias 3 with Entrada 2 gives count 1 and keeps checkin at 1. A single-entry ticket
            // with Entrada 1 gives count 0 and checkin 0.
            const qint64 count = admission->Entrada - 1;
            const int checkin = NumberOrZero(sale.Vias) > 1 && count > 0 ? 1 : 0;
            // kUndo's WHERE repeats the values just read, so a write from another desk in between
            // leaves changed at 0. The check-in time is restored from the admission's
            // CKL_DTHR_ANTERIOR.
            const int changed = pAdapter.Statement()
                                    .Build(kUndo, {checkin, count, admission->Id, sale.VenId, sale.Checkin,
                                                   sale.QtdeLida, sale.CheckinDtHrText})
                                    .ExecuteInOpenTransaction();
            // The undo row is written in the same transaction, before the commit. Caixa and
            // Usuario are filled in afterwards, for the returned row only.
            if (changed > 0) {
                TJournalRow undo;
                undo.DtHr = TClock::Now();
                undo.Ean = admission->Ean;
                undo.VenId = sale.VenId;
                undo.Result = TJournalResult::Undo;
                undo.Motivo = motivo;
                undo.Entrada = admission->Entrada;
                undo.UndoneId = admission->Id;
                FJournal.Insert(pAdapter, undo);
                pAdapter.Commit();
                undo.Caixa = FJournal.Desk();
                undo.Usuario = FJournal.User();
                return undo;
            }
            // Nothing was changed, so the transaction is dropped and the loop tries again until
            // the attempts run out.
            pAdapter.Rollback();
        } catch (const EDatabaseError& error) {
            RollbackQuietly(pAdapter);
            if (!error.IsUpdateConflict() || attempt >= TCheckinDecision::kMaxAttempts) {
                throw;
            }
        } catch (...) {
            // Refusals from the checks above roll back and propagate without any retry.
            RollbackQuietly(pAdapter);
            throw;
        }
        if (attempt >= TCheckinDecision::kMaxAttempts) {
            throw ECheckinSupervisorException(CheckinBusyReason());
        }
    }
}

} // namespace kivo
