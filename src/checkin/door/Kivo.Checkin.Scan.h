#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"
#include "checkin/door/Kivo.Checkin.DeskScope.h"

#include <QByteArray>
#include <QString>

namespace kivo {

class TCheckinScanner;

// A desk without a window: one barcode per input line, one JSON object per output line with the
// members barcode, verdict (accepted | not_found | refused | error), message, descricao, tipo, detail (the
// window's detail line) and desk; entry and entries for multi-entry tickets, and checkin_at (ISO 8601) and
// checkin_desk when the outcome knows them.
class TCheckinScan
{
public:
    explicit TCheckinScan(TCheckinScanner& pScanner) : FScanner(pScanner) {}

    // Hands pLine (without its line ending) to the scanner and waits for its answer in a local event
    // loop; the answer without a trailing newline.
    QByteArray ScanLine(const QString& pLine);
    // pDesk adds direction (entry | exit) and, for a desk with a list, list.
    static QByteArray AnswerLine(const TCheckinOutcome& pOutcome, const TDeskScopeSettings& pDesk = {});

private:
    TCheckinScanner& FScanner;
};

} // namespace kivo
