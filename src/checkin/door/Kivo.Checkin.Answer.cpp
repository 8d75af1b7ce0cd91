/*
 * Turns one scan into a TCheckinAnswer. The field text is trimmed into a bar code, and an empty
 * code is refused before any lookup. The lookup callback returns a row for an accepted ticket,
 * nothing when the ticket is not found, or throws. A refusal becomes Refused with its reason,
 * check-in time and entry counts. A sale error also becomes Refused, and any other std::exception
 * becomes Error with the database text, a ServerGone flag and a log line. The reader overload
 * adapts TCheckinReaderCTR to that callback. CheckinNoAnswer builds the answer used when no reply
 * arrived.
 */
#include "checkin/door/Kivo.Checkin.Answer.h"

#include "checkin/Kivo.Checkin.Reader.CTR.h"
#include "data/Kivo.Server.Venda.BC.h"
#include "database/Kivo.Server.Database.ErrorText.h"
#include "logging/Kivo.Logging.h"

namespace kivo {

namespace {

// CR LF separates the lines of every message built here.
const QString kLineBreak = QStringLiteral("\r\n");

// Entry k of N, for multi-entry tickets only.
void SetEntries(TCheckinOutcome& pOutcome, const TCheckinRow& pRow, qint64 pEntry)
{
    // A Vias of 0, 1 or missing leaves Entry and Entries untouched. For example, Vias 3 with
    // pEntry 2 reads as entry 2 of 3.
    const qint64 vias = NumberOrZero(pRow.Vias);
    if (vias > 1) {
        pOutcome.Entry = int(pEntry);
        pOutcome.Entries = int(vias);
    }
}

void SetAccepted(TCheckinOutcome& pOutcome, const TCheckinRow& pRow)
{
    pOutcome.VenId = pRow.VenId;
    pOutcome.CheckinAt = pRow.RecordedAt;
    pOutcome.CheckinDesk = pRow.CheckinDesk;
    pOutcome.AnswerLost = pRow.AnswerLost;
    pOutcome.Attention = pRow.Attention;
    pOutcome.Movement = pRow.Movement;
    // Only an entry uses one of the ticket's entries; an exit or a return says how many were used.
    const qint64 used = NumberOrZero(pRow.QtdeLida);
    // With QtdeLida 1, an entry shows 2 of N, while an exit or a return shows 1 of N.
    SetEntries(pOutcome, pRow, pRow.Movement == TCheckinMovement::Entry ? used + 1 : used);
}

void SetRefused(TCheckinOutcome& pOutcome, const ECheckinRefusal& pRefusal)
{
    const TCheckinRow& row = pRefusal.Row();
    pOutcome.Reason = pRefusal.Reason();
    pOutcome.VenId = row.VenId;
    pOutcome.CheckinDesk = row.CheckinDesk;
    // Without a recorded check-in time, CheckinAt stays invalid, and the interval case below then
    // sets no next entry time.
    if (!row.CheckinDtHr.isNull()) {
        pOutcome.CheckinAt = TCheckinDecision::CheckinTime(row);
    }
    SetEntries(pOutcome, row, NumberOrZero(row.QtdeLida));
    if (pRefusal.Reason() == TCheckinReason::Interval && pOutcome.CheckinAt.isValid()) {
        // Intervalo is in hours. For example, a check-in at 20:00 with Intervalo 2 gives a next
        // entry at 22:00.
        pOutcome.NextEntryAt = pOutcome.CheckinAt.addSecs(qint64(pRefusal.Intervalo()) * 3600);
    }
}

} // namespace

QString CheckinAcceptedText(const QString& pFieldText, const QString& pDescricao, const QString& pTipo,
                            TCheckinMovement pMovement)
{
    // Entry, and any movement other than Reentry or Exit, reads as a plain check-in.
    QString verdict = QStringLiteral("Check-in OK!");
    if (pMovement == TCheckinMovement::Reentry) {
        verdict = QStringLiteral("Reentrada OK!");
    } else if (pMovement == TCheckinMovement::Exit) {
        verdict = QStringLiteral("Saída registrada!");
    }
    // The message shape is the field text, a line break, "description | type | ", a line break,
    // then the verdict.
    return pFieldText + kLineBreak + pDescricao + QStringLiteral(" | ") + pTipo + QStringLiteral(" | ") + kLineBreak +
           verdict;
}

QString CheckinNotFoundText(const QString& pFieldText)
{
    return pFieldText + kLineBreak + QStringLiteral("Ingresso não encontrado.");
}

QString CheckinNoAnswerReason()
{
    return QStringLiteral("O servidor do banco de dados não respondeu; passe o ingresso novamente.");
}

QString CheckinMayBeRecordedReason()
{
    return QStringLiteral("A resposta do servidor não chegou: a entrada pode ter sido registrada. Passe o ingresso "
                          "novamente para confirmar.");
}

TCheckinAnswer CheckinAnswer(TCheckinReaderCTR& pReader, const QString& pFieldText)
{
    TCheckinAnswer answer =
        CheckinAnswer(pFieldText, [&pReader](const QString& pBarCode) -> std::optional<TCheckinRow> {
            if (!pReader.ReadBarCode(pBarCode)) {
                return std::nullopt;
            }
            // When ReadBarCode succeeds but there is no accepted row, a default row is used and
            // the scan still counts as accepted. Descricao and Tipo always come from the reader.
            TCheckinRow row = pReader.GetAcceptedRow().value_or(TCheckinRow());
            row.Descricao = pReader.GetIngressoDescricao();
            row.Tipo = pReader.GetIngressoTipo();
            return row;
        });
    // The desk is set after the run, so it is filled for every verdict, errors included.
    answer.Desk = pReader.Journal().Desk();
    return answer;
}

TCheckinAnswer CheckinAnswer(const QString& pFieldText, const TCheckinRun& pRun)
{
    TCheckinAnswer answer;
    answer.FieldText = pFieldText;
    // The trimmed code is used for the lookup and for error messages, while the untrimmed
    // FieldText goes into the accepted and not-found messages.
    answer.BarCode = pFieldText.trimmed();
    answer.ScannedAt = QDateTime::currentDateTime();
    try {
        if (answer.BarCode.isEmpty()) {
            // Refused before the database is touched.
            throw EServerVendaBCException(QStringLiteral("Código de barra não informado"));
        }
        // A returned row means accepted, nullopt means not found, and a throw goes to the handlers
        // below.
        if (const std::optional<TCheckinRow> row = pRun(answer.BarCode)) {
            answer.Verdict = TCheckinVerdict::Accepted;
            answer.Descricao = row->Descricao;
            answer.Tipo = row->Tipo;
            answer.Message = CheckinAcceptedText(pFieldText, answer.Descricao, answer.Tipo, row->Movement);
            SetAccepted(answer, *row);
        } else {
            answer.Verdict = TCheckinVerdict::NotFound;
            answer.Message = CheckinNotFoundText(pFieldText);
        }
    } catch (const ECheckinRefusal& error) {
        answer.Verdict = TCheckinVerdict::Refused;
        answer.Message = error.Message();
        SetRefused(answer, error);
    } catch (const EServerVendaBCException& error) {
        answer.Verdict = TCheckinVerdict::Refused;
        // EmptyBarCode applies only to the empty-code throw above; a sale error raised by pRun
        // keeps reason None.
        answer.Reason = answer.BarCode.isEmpty() ? TCheckinReason::EmptyBarCode : TCheckinReason::None;
        answer.Message = error.Message();
    } catch (const std::exception& error) {
        answer.Verdict = TCheckinVerdict::Error;
        answer.Reason = TCheckinReason::DatabaseError;
        // Unlike refusals, system errors show the bar code followed by a database error text
        // instead of the exception's own message.
        answer.Message = answer.BarCode + kLineBreak + DatabaseErrorText(error);
        answer.SystemError = ExceptionMessage(error).trimmed();
        const TDatabaseFailure failure = DatabaseFailureOf(error);
        // ServerGone is true only for these three failures; other database errors leave it false.
        answer.ServerGone = failure == TDatabaseFailure::Unreachable || failure == TDatabaseFailure::ConnectionLost ||
                            failure == TDatabaseFailure::Shutdown;
        Logger().Error(QStringLiteral("Check-in: falha do sistema na leitura do código %1: %2")
                           .arg(answer.BarCode, answer.SystemError));
    }
    return answer;
}

void SetMayBeRecorded(TCheckinAnswer& pAnswer)
{
    pAnswer.MayBeRecorded = true;
    // This replaces the no-answer message instead of adding to it.
    pAnswer.Message = pAnswer.BarCode + kLineBreak + CheckinMayBeRecordedReason();
}

TCheckinAnswer CheckinNoAnswer(const QString& pFieldText, bool pMayBeRecorded)
{
    TCheckinAnswer answer;
    answer.FieldText = pFieldText;
    answer.BarCode = pFieldText.trimmed();
    answer.ScannedAt = QDateTime::currentDateTime();
    answer.Verdict = TCheckinVerdict::Error;
    answer.Reason = TCheckinReason::NoAnswer;
    answer.Message = answer.BarCode + kLineBreak + CheckinNoAnswerReason();
    // Only with pMayBeRecorded does the answer warn that the entry may already be stored;
    // otherwise it just asks for the ticket again.
    if (pMayBeRecorded) {
        SetMayBeRecorded(answer);
    }
    return answer;
}

} // namespace kivo
