#pragma once

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/Kivo.Checkin.Outcome.h"

#include <QString>
#include <functional>
#include <optional>

namespace kivo {

class TCheckinReaderCTR;

// What a desk shows for one barcode.
using TCheckinAnswer = TCheckinOutcome;

// Hands pFieldText, without leading and trailing blanks, to the rule and turns every outcome into
// the answer; the untrimmed text starts the accepted and not-found answers. A failure of the system answers
// the barcode and a plain Portuguese sentence (DatabaseErrorText); its own text goes to SystemError and the log.
// Never raises.
TCheckinAnswer CheckinAnswer(TCheckinReaderCTR& pReader, const QString& pFieldText);

// The rule as one call: the trimmed barcode in; the accepted row (with the time recorded), or nothing
// when no sale has it; refusals and failures raise as ReadBarCode does.
using TCheckinRun = std::function<std::optional<TCheckinRow>(const QString& pBarCode)>;
// The same answer for a scan run by pRun; an empty barcode is refused without calling it. Never raises.
TCheckinAnswer CheckinAnswer(const QString& pFieldText, const TCheckinRun& pRun);
// The answer to a scan the database did not answer in time (verdict Error, reason NoAnswer).
TCheckinAnswer CheckinNoAnswer(const QString& pFieldText, bool pMayBeRecorded = false);
// A failure that came after the entry's commit was sent: the attendant is told it may be stored, never that it
// was not.
void SetMayBeRecorded(TCheckinAnswer& pAnswer);

// Field text, CR LF, description " | " type " | ", CR LF, "Check-in OK!".
QString CheckinAcceptedText(const QString& pFieldText, const QString& pDescricao, const QString& pTipo,
                            TCheckinMovement pMovement = TCheckinMovement::Entry);
// Field text, CR LF, "Ingresso não encontrado.".
QString CheckinNotFoundText(const QString& pFieldText);
// Why a scan ended without an answer from the database, without the barcode line.
QString CheckinNoAnswerReason();
QString CheckinMayBeRecordedReason();

} // namespace kivo
