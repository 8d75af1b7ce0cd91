#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"

#include <QString>

namespace kivo {

class TCheckinReaderCTR;

// What a desk shows for one barcode.
using TCheckinAnswer = TCheckinOutcome;

// Hands pFieldText, without leading and trailing blanks, to the rule and turns every outcome into
// the answer; the untrimmed text starts the accepted and not-found answers. Never raises.
TCheckinAnswer CheckinAnswer(TCheckinReaderCTR& pReader, const QString& pFieldText);

// Field text, CR LF, description " | " type " | ", CR LF, "Check-in OK!".
QString CheckinAcceptedText(const QString& pFieldText, const QString& pDescricao, const QString& pTipo);
// Field text, CR LF, "Ingresso não encontrado.".
QString CheckinNotFoundText(const QString& pFieldText);

} // namespace kivo
