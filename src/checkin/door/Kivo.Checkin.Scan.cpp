/*
 * Runs a desk without a window over line-based input. Each line taken goes to the scanner. Each
 * Answered signal is turned into one compact JSON line and handed to the write callback.
 * AnswerLine builds that JSON from an outcome and the desk's scope, adding the optional members
 * only when the outcome carries them. Done needs both the end of input and an empty scanner queue,
 * so the check runs after EndInput and again after every answer, whichever of them comes last.
 */
#include "checkin/door/Kivo.Checkin.Scan.h"

#include "checkin/Kivo.Checkin.Scope.h"
#include "checkin/door/Kivo.Checkin.Detail.h"
#include "checkin/door/Kivo.Checkin.Scanner.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace kivo {

namespace {

// Any verdict outside the three named ones, Error included, comes out as "error".
QString VerdictName(TCheckinVerdict pVerdict)
{
    switch (pVerdict) {
    case TCheckinVerdict::Accepted:
        return QStringLiteral("accepted");
    case TCheckinVerdict::NotFound:
        return QStringLiteral("not_found");
    case TCheckinVerdict::Refused:
        return QStringLiteral("refused");
    case TCheckinVerdict::Error:
        break;
    }
    return QStringLiteral("error");
}

} // namespace

QByteArray TCheckinScan::AnswerLine(const TCheckinOutcome& pOutcome, const TDeskScopeSettings& pDesk)
{
    QJsonObject object;
    object.insert(QStringLiteral("barcode"), pOutcome.BarCode);
    object.insert(QStringLiteral("verdict"), VerdictName(pOutcome.Verdict));
    // The stable code a turnstile branches on; the message is for people.
    object.insert(QStringLiteral("reason"), CheckinReasonCode(pOutcome.Verdict, pOutcome.Reason));
    object.insert(QStringLiteral("message"), pOutcome.Message);
    object.insert(QStringLiteral("descricao"), pOutcome.Descricao);
    object.insert(QStringLiteral("tipo"), pOutcome.Tipo);
    // entry and entries appear only when Entries is positive, which is the case for multi-entry
    // tickets.
    if (pOutcome.Entries > 0) {
        object.insert(QStringLiteral("entry"), pOutcome.Entry);
        object.insert(QStringLiteral("entries"), pOutcome.Entries);
    }
    // checkin_at is left out when the outcome has no valid check-in time.
    if (pOutcome.CheckinAt.isValid()) {
        object.insert(QStringLiteral("checkin_at"), pOutcome.CheckinAt.toString(Qt::ISODate));
    }
    if (pOutcome.MayBeRecorded) {
        object.insert(QStringLiteral("may_be_recorded"), true);
    }
    if (pOutcome.Offline) {
        object.insert(QStringLiteral("offline"), true);
    }
    object.insert(QStringLiteral("detail"), CheckinDetailText(pOutcome));
    object.insert(QStringLiteral("desk"), pOutcome.Desk);
    object.insert(QStringLiteral("direction"), pDesk.Exit ? QStringLiteral("exit") : QStringLiteral("entry"));
    // The list is written trimmed, and a blank list leaves the member out.
    if (!pDesk.List.trimmed().isEmpty()) {
        object.insert(QStringLiteral("list"), pDesk.List.trimmed());
    }
    if (pOutcome.Verdict == TCheckinVerdict::Accepted) {
        // What was recorded: an entry, a return that used no entry, or an exit.
        object.insert(QStringLiteral("movement"), CheckinMovementCode(pOutcome.Movement));
    }
    if (!pOutcome.Attention.isEmpty()) {
        object.insert(QStringLiteral("attention"), pOutcome.Attention);
    }
    // checkin_desk is sent only for an already-used refusal that names the desk where the ticket
    // was checked in.
    if (pOutcome.Reason == TCheckinReason::AlreadyUsed && !pOutcome.CheckinDesk.isEmpty()) {
        object.insert(QStringLiteral("checkin_desk"), pOutcome.CheckinDesk);
    }
    // Compact output has no line breaks, so each answer stays on one output line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

TCheckinScan::TCheckinScan(TCheckinScanner& pScanner, TWrite pWrite, QObject* pParent)
    : QObject(pParent), FScanner(pScanner), FWrite(std::move(pWrite))
{
    // Each answer is written as soon as the scanner emits it. Then Done is checked, in case this
    // was the last one after the input ended.
    connect(&FScanner, &TCheckinScanner::Answered, this, [this](const TCheckinOutcome& pOutcome) {
        FWrite(AnswerLine(pOutcome, FScanner.ScopeSettings()));
        FinishWhenAnswered();
    });
}

void TCheckinScan::Take(const QString& pLine)
{
    FScanner.Submit(pLine);
}

void TCheckinScan::EndInput()
{
    FInputEnded = true;
    FinishWhenAnswered();
}

void TCheckinScan::FinishWhenAnswered()
{
    // If the input ends while nothing is pending, Done is emitted right away from EndInput.
    if (FInputEnded && FScanner.Pending() == 0) {
        emit Done();
    }
}

} // namespace kivo
