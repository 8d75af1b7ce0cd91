/*
 * Turns journal rows back into check-in outcomes and keeps this desk's latest scans as a Qt table
 * model, with the newest scan at row 0 and at most kCapacity rows. Add puts a live scan on top and
 * drops the bottom row when the list is full. AddOlder appends journal scans below the others, but
 * only while there is room, so older readings never push live ones out. Each row pairs the desk's
 * running number with its outcome, and a number of 0 marks a journal scan in the reading column
 * and in the whole text. data builds the display, tooltip and attention values from the stored
 * outcome on every request.
 */
#include "checkin/door/Kivo.Checkin.RecentScans.h"
#include "checkin/Kivo.Checkin.Scope.h"

#include "checkin/door/Kivo.Checkin.Answer.h"
#include "checkin/door/Kivo.Checkin.Detail.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"

#include <QStringList>
#include <algorithm>

namespace kivo {

// Chooses the verdict from the row's result. The four accepted kinds give an accepted outcome with
// its movement, NotFound gives its own verdict, and every other result gives a refusal that
// carries the row's reason code and words.
TCheckinOutcome CheckinOutcomeFromJournal(const TJournalReading& pReading)
{
    const TJournalRow& row = pReading.Row;
    TCheckinOutcome outcome;
    outcome.FieldText = row.Ean;
    outcome.BarCode = row.Ean;
    outcome.VenId = row.VenId;
    outcome.ScannedAt = row.DtHr;
    outcome.Desk = row.Caixa;
    switch (row.Result) {
    case TJournalResult::Accepted:
    case TJournalResult::Manual:
    case TJournalResult::Exit:
    case TJournalResult::Reentry:
        outcome.Verdict = TCheckinVerdict::Accepted;
        // Exit and Reentry keep their own movement, while Accepted and Manual both count as an
        // entry.
        outcome.Movement = row.Result == TJournalResult::Exit      ? TCheckinMovement::Exit
                           : row.Result == TJournalResult::Reentry ? TCheckinMovement::Reentry
                                                                   : TCheckinMovement::Entry;
        outcome.Descricao = pReading.Descricao;
        outcome.Tipo = pReading.Tipo;
        outcome.Attention = pReading.Attention;
        outcome.Message = CheckinAcceptedText(row.Ean, pReading.Descricao, pReading.Tipo, outcome.Movement);
        outcome.CheckinAt = row.DtHr;
        outcome.CheckinDesk = row.Caixa;
        // The entry number and the count are set only for an entry on a ticket with more than one
        // via. Exits, reentries and single tickets keep the outcome's defaults for these fields.
        if (pReading.Vias > 1 && outcome.Movement == TCheckinMovement::Entry) {
            outcome.Entry = row.Entrada;
            outcome.Entries = pReading.Vias;
        }
        // Detail comes last because CheckinDetailText reads the fields set above it.
        outcome.Detail = CheckinDetailText(outcome);
        break;
    case TJournalResult::NotFound:
        outcome.Verdict = TCheckinVerdict::NotFound;
        outcome.Message = CheckinNotFoundText(row.Ean);
        break;
    default:
        // The reason's words are the detail; its code, on rows written since there is one, its kind.
        outcome.Verdict = TCheckinVerdict::Refused;
        outcome.Reason = CheckinReasonFromCode(row.Codigo);
        // The barcode and the reason are split by CRLF, which WholeText later turns into " / ".
        outcome.Message = row.Ean + QStringLiteral("\r\n") + row.Motivo;
        outcome.Detail = row.Motivo;
        break;
    }
    return outcome;
}

TRecentScans::TRecentScans(QObject* pParent) : QAbstractTableModel(pParent) {}

void TRecentScans::AddOlder(const std::vector<TCheckinOutcome>& pOutcomes)
{
    // room is zero or negative once the list is full, and count is clamped to both limits. For
    // example, 14 rows and 10 outcomes give a room of 6, so only the first six (the newest) are
    // listed.
    const int room = kCapacity - int(FEntries.size());
    const int count = std::min(room, int(pOutcomes.size()));
    if (count <= 0) {
        return;
    }
    const int first = int(FEntries.size());
    // The new rows go after the current ones, so the view is told about rows first through first +
    // count - 1.
    beginInsertRows(QModelIndex(), first, first + count - 1);
    for (int i = 0; i < count; ++i) {
        // A number of 0 marks a journal scan that has no running number.
        FEntries.push_back({0, pOutcomes[size_t(i)]});
    }
    endInsertRows();
}

void TRecentScans::Add(int pNumber, const TCheckinOutcome& pOutcome)
{
    // At capacity, the bottom (oldest) row is removed in its own notification before the insert,
    // so the view never sees more than kCapacity rows.
    if (int(FEntries.size()) >= kCapacity) {
        const int last = int(FEntries.size()) - 1;
        beginRemoveRows(QModelIndex(), last, last);
        FEntries.pop_back();
        endRemoveRows();
    }
    beginInsertRows(QModelIndex(), 0, 0);
    FEntries.push_front({pNumber, pOutcome});
    endInsertRows();
}

int TRecentScans::Number(int pRow) const
{
    // at throws std::out_of_range for a row outside the list.
    return FEntries.at(size_t(pRow)).Number;
}

const TCheckinOutcome& TRecentScans::Outcome(int pRow) const
{
    return FEntries.at(size_t(pRow)).Outcome;
}

QString TRecentScans::WholeText(int pRow) const
{
    const TEntry& entry = FEntries.at(size_t(pRow));
    const TCheckinOutcome& outcome = entry.Outcome;
    QStringList lines;
    // A journal scan shows only its time, under an "earlier reading" label. Both kinds then get
    // the date on the same line.
    const QString reading = entry.Number > 0 ? CheckinReadingText(entry.Number, outcome.ScannedAt)
                                             : QStringLiteral("Leitura anterior (diário) — ") +
                                                   outcome.ScannedAt.toString(QStringLiteral("HH:mm:ss"));
    lines << reading + QStringLiteral(" — ") + outcome.ScannedAt.toString(QStringLiteral("dd/MM/yyyy"));
    lines << QStringLiteral("Código: ") + (outcome.BarCode.isEmpty() ? QStringLiteral("(nenhum)") : outcome.BarCode);
    lines << QStringLiteral("Resultado: ") + CheckinVerdictText(outcome);
    if (const QString attention = CheckinAttentionText(outcome); !attention.isEmpty()) {
        lines << QStringLiteral("⚠ Atenção: ") + attention;
    }
    if (!outcome.Descricao.isEmpty() || !outcome.Tipo.isEmpty()) {
        lines << QStringLiteral("Ingresso: ") + outcome.Descricao + QStringLiteral(" | ") + outcome.Tipo;
    }
    // The answer as the panel showed it, on one line.
    QString message = outcome.Message;
    // The message's CRLF line breaks are flattened so the answer fits on one tooltip line.
    message.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
    lines << QStringLiteral("Resposta: ") + message;
    if (!outcome.Detail.isEmpty()) {
        lines << outcome.Detail;
    }
    return lines.join(QLatin1Char('\n'));
}

int TRecentScans::rowCount(const QModelIndex& pParent) const
{
    // The table is flat, so a valid parent has no children.
    return pParent.isValid() ? 0 : int(FEntries.size());
}

int TRecentScans::columnCount(const QModelIndex& pParent) const
{
    return pParent.isValid() ? 0 : cColumns;
}

QVariant TRecentScans::data(const QModelIndex& pIndex, int pRole) const
{
    // A row past the end gives an empty value rather than letting at throw.
    if (!pIndex.isValid() || pIndex.row() >= int(FEntries.size())) {
        return {};
    }
    const TEntry& entry = FEntries.at(size_t(pIndex.row()));
    if (pRole == Qt::ToolTipRole) {
        return WholeText(pIndex.row());
    }
    // This is worked out before the role check because both AttentionRole and the Resultado column
    // use it.
    const bool attention = !CheckinAttentionText(entry.Outcome).isEmpty();
    if (pRole == AttentionRole) {
        return attention;
    }
    if (pRole != Qt::DisplayRole) {
        return {};
    }
    switch (pIndex.column()) {
    case cLeitura:
        // Journal scans show a dash in place of a number.
        return entry.Number > 0 ? QVariant(entry.Number) : QVariant(QStringLiteral("—"));
    case cHora:
        return entry.Outcome.ScannedAt.toString(QStringLiteral("HH:mm:ss"));
    case cCodigo:
        return entry.Outcome.BarCode;
    case cResultado:
        return attention ? CheckinVerdictText(entry.Outcome) + QStringLiteral(" ⚠") : CheckinVerdictText(entry.Outcome);
    case cDetalhe:
        return entry.Outcome.Detail;
    default:
        return {};
    }
}

QVariant TRecentScans::headerData(int pSection, Qt::Orientation pOrientation, int pRole) const
{
    if (pOrientation != Qt::Horizontal || pRole != Qt::DisplayRole) {
        // Vertical headers and other roles fall back to the base class.
        return QAbstractTableModel::headerData(pSection, pOrientation, pRole);
    }
    switch (pSection) {
    case cLeitura:
        return QStringLiteral("Leitura");
    case cHora:
        return QStringLiteral("Hora");
    case cCodigo:
        return QStringLiteral("Código");
    case cResultado:
        return QStringLiteral("Resultado");
    case cDetalhe:
        return QStringLiteral("Detalhe");
    default:
        return {};
    }
}

} // namespace kivo
