/*
 * Turns one scanned field's text into the answer a desk shows: CheckinAnswer hands the trimmed
 * text to the reader's ReadBarCode, then builds the accepted or not-found message from the
 * untrimmed text, reading description and type from the reader only on acceptance; sale exceptions
 * become Refused answers and any other std::exception an Error answer, each carrying the
 * exception's message.
 */
#include "checkin/Kivo.Checkin.Answer.h"

#include "checkin/Kivo.Checkin.Reader.CTR.h"
#include "data/Kivo.Server.Venda.BC.h"

namespace kivo {

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

} // namespace

QString CheckinAcceptedText(const QString& pFieldText, const QString& pDescricao, const QString& pTipo)
{
    return pFieldText + kLineBreak + pDescricao + QStringLiteral(" | ") + pTipo + QStringLiteral(" | ") + kLineBreak +
           QStringLiteral("Check-in OK!");
}

QString CheckinNotFoundText(const QString& pFieldText)
{
    return pFieldText + kLineBreak + QStringLiteral("Ingresso não encontrado.");
}

TCheckinAnswer CheckinAnswer(TCheckinReaderCTR& pReader, const QString& pFieldText)
{
    TCheckinAnswer answer;
    try {
        if (pReader.ReadBarCode(pFieldText.trimmed())) {
            answer.Verdict = TCheckinVerdict::Accepted;
            answer.Descricao = pReader.GetIngressoDescricao();
            answer.Tipo = pReader.GetIngressoTipo();
            answer.Message = CheckinAcceptedText(pFieldText, answer.Descricao, answer.Tipo);
        } else {
            answer.Verdict = TCheckinVerdict::NotFound;
            answer.Message = CheckinNotFoundText(pFieldText);
        }
    } catch (const EServerVendaBCException& error) {
        // The sale's exception is caught first and gives Refused; any other std::exception gives
        // Error, both with empty description and type.
        answer = {TCheckinVerdict::Refused, error.Message(), {}, {}};
    } catch (const std::exception& error) {
        answer = {TCheckinVerdict::Error, ExceptionMessage(error), {}, {}};
    }
    return answer;
}

} // namespace kivo
