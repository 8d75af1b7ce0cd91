/*
 * Turns a check-in outcome into the short Portuguese texts a desk shows: a one-word verdict, a
 * reading number with its time, the attention note for accepted holders, and the detail line.
 * DetailOf chooses its text by verdict, then by movement or reason. The helpers format use counts,
 * times and desk names. CheckinDetailText appends an offline note to whatever DetailOf returned.
 */
#include "checkin/door/Kivo.Checkin.Detail.h"

#include "infra/Kivo.Infra.Clock.h"

namespace kivo {

namespace {

// kReadAgain is for failures where nothing was stored. kConfirm is for failures that came after
// the commit was sent, where the entry may already be stored.
const QString kReadAgain = QStringLiteral("a leitura não foi registrada — leia o ingresso novamente");
const QString kConfirm =
    QStringLiteral("a entrada pode ter sido registrada — leia o ingresso novamente para confirmar");

// "12/12 às 19:42"; the year only when it is not this year's.
QString When(const QDateTime& pTime)
{
    // Compared with the clock's current year, so a time from any other year prints its year as
    // well.
    const bool thisYear = pTime.date().year() == TClock::Now().date().year();
    return pTime.toString(thisYear ? QStringLiteral("dd/MM 'às' HH:mm") : QStringLiteral("dd/MM/yyyy 'às' HH:mm"));
}

// Shown to the minute, so the next entry is never announced earlier than the rule allows it.
QDateTime UpToTheMinute(const QDateTime& pTime)
{
    const QTime time = pTime.time();
    // A time on the exact minute is kept. Any other time is cut to the minute and moved one minute
    // on: 19:42:10 becomes 19:43, so the shown time is never before NextEntryAt.
    if (time.second() == 0 && time.msec() == 0) {
        return pTime;
    }
    return QDateTime(pTime.date(), QTime(time.hour(), time.minute()), pTime.timeSpec()).addSecs(60);
}

// " na Portaria 2" when the journal knows the desk of the last admission.
QString AtDesk(const TCheckinOutcome& pOutcome)
{
    return pOutcome.CheckinDesk.isEmpty() ? QString() : QStringLiteral(" na ") + pOutcome.CheckinDesk;
}

QString AlreadyUsed(const TCheckinOutcome& pOutcome)
{
    const bool known = pOutcome.CheckinAt.isValid();
    // Entries above one means a ticket with several entries. For example, Entry 3 with Entries 3
    // gives "3 de 3 entradas já usadas". The last time and desk are added only when CheckinAt is
    // valid.
    if (pOutcome.Entries > 1) {
        QString text = QStringLiteral("%1 de %2 entradas já usadas").arg(pOutcome.Entry).arg(pOutcome.Entries);
        return known ? text + QStringLiteral(" — última em ") + When(pOutcome.CheckinAt) + AtDesk(pOutcome) : text;
    }
    return known ? QStringLiteral("Check-in feito em ") + When(pOutcome.CheckinAt) + AtDesk(pOutcome)
                 : QStringLiteral("Check-in já feito (sem data registrada)");
}

QString Interval(const TCheckinOutcome& pOutcome)
{
    QString text = QStringLiteral("Última entrada");
    // The count appears only for tickets with several entries. Each time part is left out when its
    // value is invalid.
    if (pOutcome.Entries > 1) {
        text += QStringLiteral(" (%1 de %2)").arg(pOutcome.Entry).arg(pOutcome.Entries);
    }
    if (pOutcome.CheckinAt.isValid()) {
        text += QStringLiteral(" em ") + When(pOutcome.CheckinAt);
    }
    if (pOutcome.NextEntryAt.isValid()) {
        text += QStringLiteral(" — próxima a partir de ") + When(UpToTheMinute(pOutcome.NextEntryAt));
    }
    return text;
}

QString Failure(const TCheckinOutcome& pOutcome)
{
    // NoAnswer gets its own wording; every other reason gets the generic one.
    const QString what = pOutcome.Reason == TCheckinReason::NoAnswer
                             ? QStringLiteral("O servidor não respondeu a tempo: falha do sistema, não do ingresso")
                             : QStringLiteral("Falha do sistema, não do ingresso");
    // An empty barcode is shown as no code read.
    const QString code = pOutcome.BarCode.isEmpty() ? QStringLiteral("nenhum código lido")
                                                    : QStringLiteral("código ") + pOutcome.BarCode;
    QString text =
        what + QStringLiteral(" (") + code + QStringLiteral("): ") + (pOutcome.MayBeRecorded ? kConfirm : kReadAgain);
    if (!pOutcome.SystemError.isEmpty()) {
        // The database's own words, for whoever is called to look at it.
        text += QStringLiteral(" · detalhe técnico: ") + pOutcome.SystemError.simplified();
    }
    return text;
}

QString DetailOf(const TCheckinOutcome& pOutcome)
{
    switch (pOutcome.Verdict) {
    case TCheckinVerdict::Accepted: {
        if (pOutcome.Movement == TCheckinMovement::Exit) {
            return QStringLiteral("Saída — o ingresso pode voltar pela entrada se a lista permitir reentrada");
        }
        if (pOutcome.Movement == TCheckinMovement::Reentry) {
            return pOutcome.Entries > 1 ? QStringLiteral("Reentrada — nenhuma entrada usada (%1 de %2 usadas)")
                                              .arg(pOutcome.Entry)
                                              .arg(pOutcome.Entries)
                                        : QStringLiteral("Reentrada — nenhuma entrada usada");
        }
        const QString entry = pOutcome.Entries > 1
                                  ? QStringLiteral("Entrada %1 de %2").arg(pOutcome.Entry).arg(pOutcome.Entries)
                                  : QString();
        // AnswerLost means the entry was stored but its answer never reached the desk that asked.
        // The stored time is shown to the minute, followed by the desk when it is known.
        if (!pOutcome.AnswerLost) {
            return entry;
        }
        const QString lost = QStringLiteral("Entrada registrada às %1%2; a resposta não chegou àquele caixa")
                                 .arg(pOutcome.CheckinAt.toString(QStringLiteral("HH:mm")), AtDesk(pOutcome));
        return entry.isEmpty() ? lost : entry + QStringLiteral(" — ") + lost;
    }
    case TCheckinVerdict::NotFound:
        return {};
    case TCheckinVerdict::Refused:
        switch (pOutcome.Reason) {
        case TCheckinReason::AlreadyUsed:
            return AlreadyUsed(pOutcome);
        case TCheckinReason::Interval:
            return Interval(pOutcome);
        case TCheckinReason::Busy:
            return QStringLiteral("Outro caixa registrou este ingresso no mesmo instante — ") + kReadAgain;
        // Other refusal reasons give an empty detail, so the caption stands alone.
        default:
            return {};
        }
    case TCheckinVerdict::Error:
        return Failure(pOutcome);
    }
    // Reached only for a verdict value outside the four cases.
    return {};
}

} // namespace

QString CheckinDetailText(const TCheckinOutcome& pOutcome)
{
    const QString detail = DetailOf(pOutcome);
    if (!pOutcome.Offline) {
        return detail;
    }
    // Whoever reads the verdict later must know the server has not seen it yet.
    const QString offline = QStringLiteral("decidido offline, sem o servidor");
    // An offline outcome always gets the note, either alone or after the detail.
    return detail.isEmpty() ? offline : detail + QStringLiteral(" — ") + offline;
}

QString CheckinReadingText(int pNumber, const QDateTime& pAt)
{
    return QStringLiteral("Leitura %1 — %2").arg(pNumber).arg(pAt.toString(QStringLiteral("HH:mm:ss")));
}

QString CheckinAttentionText(const TCheckinOutcome& pOutcome)
{
    // Only accepted outcomes carry the attention text. Trimming turns a blank one into an empty
    // string.
    return pOutcome.Verdict == TCheckinVerdict::Accepted ? pOutcome.Attention.trimmed() : QString();
}

QString CheckinVerdictText(const TCheckinOutcome& pOutcome)
{
    QString text;
    switch (pOutcome.Verdict) {
    case TCheckinVerdict::Accepted:
        text = QStringLiteral("Aceito");
        break;
    case TCheckinVerdict::NotFound:
        text = QStringLiteral("Não encontrado");
        break;
    case TCheckinVerdict::Refused:
        text = QStringLiteral("Recusado");
        break;
    case TCheckinVerdict::Error:
        text = QStringLiteral("Falha do sistema");
        break;
    }
    // Offline verdicts are marked in lists too.
    return pOutcome.Offline ? text + QStringLiteral(" (offline)") : text;
}

} // namespace kivo
