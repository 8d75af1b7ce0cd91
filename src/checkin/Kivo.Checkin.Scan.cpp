/*
 * Turns one input line into one JSON line. CheckinAnswer reads the barcode through the shared
 * reader, and the verdict, message and ticket fields are written under fixed member names.
 */
#include "checkin/Kivo.Checkin.Scan.h"

#include "checkin/Kivo.Checkin.Answer.h"

#include <QJsonDocument>
#include <QJsonObject>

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
        // Error and any value outside the enum both end as "error".
        break;
    }
    return QStringLiteral("error");
}

} // namespace

QByteArray TCheckinScan::ScanLine(const QString& pLine)
{
    const TCheckinAnswer answer = CheckinAnswer(FReader, pLine);
    QJsonObject object;
    // Only the echoed barcode is trimmed; CheckinAnswer gets pLine as it came.
    object.insert(QStringLiteral("barcode"), pLine.trimmed());
    object.insert(QStringLiteral("verdict"), VerdictName(answer.Verdict));
    object.insert(QStringLiteral("message"), answer.Message);
    object.insert(QStringLiteral("descricao"), answer.Descricao);
    object.insert(QStringLiteral("tipo"), answer.Tipo);
    // Compact keeps the object on a single line, one output line per scan.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace kivo
