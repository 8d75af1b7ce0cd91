#pragma once

#include <QString>

namespace kivo {

class TCheckinReaderCTR;

enum class TCheckinVerdict
{
    Accepted,
    NotFound,
    Refused, // EServerVendaBCException: the rule said no
    Error    // anything else, database errors included
};

// What a desk shows for one barcode: the answer's text before upper-casing, lines joined by CR LF.
struct TCheckinAnswer
{
    TCheckinVerdict Verdict = TCheckinVerdict::Error;
    QString Message;
    QString Descricao; // empty unless accepted
    QString Tipo;      // empty unless accepted
};

// Hands pFieldText, without leading and trailing blanks, to the rule and turns every outcome into
// the answer; the untrimmed text starts the accepted and not-found answers. Never raises.
TCheckinAnswer CheckinAnswer(TCheckinReaderCTR& pReader, const QString& pFieldText);

// Field text, CR LF, description " | " type " | ", CR LF, "Check-in OK!".
QString CheckinAcceptedText(const QString& pFieldText, const QString& pDescricao, const QString& pTipo);
// Field text, CR LF, "Ingresso não encontrado.".
QString CheckinNotFoundText(const QString& pFieldText);

} // namespace kivo
