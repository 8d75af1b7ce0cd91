#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"
#include "checkin/door/Kivo.Checkin.DeskScope.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

namespace kivo {

class TCheckinScanner;

// A desk without a window: one barcode per input line, one JSON object per output line with the
// members barcode, verdict (accepted | not_found | refused | error), message, descricao, tipo, detail (the
// window's detail line) and desk; entry and entries for multi-entry tickets, and checkin_at (ISO 8601) and
// checkin_desk when the outcome knows them. Lines go to the scanner as they come and are answered in their order,
// while the caller's event loop runs: between lines the desk keeps its copy, probes its server and sends its queue.
class TCheckinScan : public QObject
{
    Q_OBJECT

public:
    using TWrite = std::function<void(const QByteArray& pAnswer)>;

    // pWrite gets each answer, without a trailing newline.
    TCheckinScan(TCheckinScanner& pScanner, TWrite pWrite, QObject* pParent = nullptr);

    // One input line, without its line ending.
    void Take(const QString& pLine);
    // No more lines will come: Done follows once every line taken is answered.
    void EndInput();

    // pDesk adds direction (entry | exit) and, for a desk with a list, list.
    static QByteArray AnswerLine(const TCheckinOutcome& pOutcome, const TDeskScopeSettings& pDesk = {});

signals:
    void Done();

private:
    void FinishWhenAnswered();

    TCheckinScanner& FScanner;
    TWrite FWrite;
    bool FInputEnded = false;
};

} // namespace kivo
