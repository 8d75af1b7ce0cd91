#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"

#include <QDateTime>
#include <QString>

namespace kivo {

// The line that explains a verdict beside the answer's caption, with the facts that settle a
// dispute at the gate ("Entrada 2 de 3", when the ticket was used, when it may enter again); for a
// failure of the system, that the ticket is not at fault and must be read again, with the error's own
// text in small print at the end. Empty when the caption says it all.
QString CheckinDetailText(const TCheckinOutcome& pOutcome);

// "Leitura 128 — 19:42:05": the desk's running scan number and the time of the scan, so that two
// equal verdicts in a row are told apart.
QString CheckinReadingText(int pNumber, const QDateTime& pAt);

// What the attendant must check before letting an accepted holder in ("CONFERIR DOCUMENTO — MEIA-ENTRADA"),
// trimmed; empty when there is nothing to check, and for every verdict but accepted: a refused holder does not
// go in at all.
QString CheckinAttentionText(const TCheckinOutcome& pOutcome);

// The verdict in one or two words, for lists: "Aceito", "Não encontrado", "Recusado", "Falha do sistema".
QString CheckinVerdictText(const TCheckinOutcome& pOutcome);

} // namespace kivo
