#include "checkin/door/Kivo.Checkin.Scan.h"

#include "checkin/Kivo.Checkin.Scope.h"
#include "checkin/door/Kivo.Checkin.Detail.h"
#include "checkin/door/Kivo.Checkin.Scanner.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <optional>

namespace kivo {

namespace {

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
    if (pOutcome.Entries > 0) {
        object.insert(QStringLiteral("entry"), pOutcome.Entry);
        object.insert(QStringLiteral("entries"), pOutcome.Entries);
    }
    if (pOutcome.CheckinAt.isValid()) {
        object.insert(QStringLiteral("checkin_at"), pOutcome.CheckinAt.toString(Qt::ISODate));
    }
    if (pOutcome.MayBeRecorded) {
        object.insert(QStringLiteral("may_be_recorded"), true);
    }
    object.insert(QStringLiteral("detail"), CheckinDetailText(pOutcome));
    object.insert(QStringLiteral("desk"), pOutcome.Desk);
    object.insert(QStringLiteral("direction"), pDesk.Exit ? QStringLiteral("exit") : QStringLiteral("entry"));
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
    if (pOutcome.Reason == TCheckinReason::AlreadyUsed && !pOutcome.CheckinDesk.isEmpty()) {
        object.insert(QStringLiteral("checkin_desk"), pOutcome.CheckinDesk);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray TCheckinScan::ScanLine(const QString& pLine)
{
    std::optional<TCheckinOutcome> answer;
    QEventLoop loop;
    const QMetaObject::Connection answered =
        QObject::connect(&FScanner, &TCheckinScanner::Answered, &loop, [&](const TCheckinOutcome& pOutcome) {
            // Scans are handed over one at a time: the next answer is this line's.
            answer = pOutcome;
            loop.quit();
        });
    FScanner.Submit(pLine);
    if (!answer) {
        loop.exec();
    }
    QObject::disconnect(answered);
    return AnswerLine(*answer, FScanner.ScopeSettings());
}

} // namespace kivo
