#include "web/Kivo.Web.DTO.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace kivo {

namespace {

// Text of a member's value: a string's content; numbers, booleans and nested values as their JSON text.
QString ValueText(const QJsonValue& pValue)
{
    switch (pValue.type()) {
    case QJsonValue::String:
        return pValue.toString();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return {};
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(pValue.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(pValue.toArray()).toJson(QJsonDocument::Compact));
    default: {
        // A bare value has no document of its own: write it inside an array and cut the brackets off.
        const QByteArray text = QJsonDocument(QJsonArray{pValue}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(text.mid(1, text.size() - 2));
    }
    }
}

} // namespace

std::unique_ptr<TVersaoDTO> TVersaoDTO::FromJson(const QString& pJson)
{
    // QJsonDocument refuses a bare number or string at the top; inside brackets any single JSON value parses,
    // which tells "not JSON" apart from "JSON, but no object".
    QJsonParseError error{};
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + pJson.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || wrapped.array().size() != 1) {
        throw EJSONMapperException(QStringLiteral("JSONObject not assigned"));
    }
    const QJsonValue value = wrapped.array().at(0);
    if (!value.isObject()) {
        throw EJSONMapperException(QStringLiteral("Invalid class typecast"));
    }
    const QJsonObject object = value.toObject();
    auto result = std::make_unique<TVersaoDTO>();
    result->versao = ValueText(object.value(QLatin1String("versao")));
    result->link = ValueText(object.value(QLatin1String("link")));
    result->sha256 = ValueText(object.value(QLatin1String("sha256")));
    return result;
}

} // namespace kivo
