/*
 * Builds SQL text from constants: quoted literals, conditions in parentheses and a Where clause,
 * plus a check for names that may stand unquoted.
 */
#include "infra/sql/Kivo.Infra.SqlText.h"

namespace kivo::sqltext {

QString TextValue(const QString& pValue)
{
    QString escaped = pValue;
    // Doubling each quote keeps it inside the literal: O'Brien gives 'O''Brien'.
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString IntegerValue(qint64 pValue)
{
    return QString::number(pValue);
}

QString DateTimeValue(const QDateTime& pValue)
{
    return QLatin1Char('\'') + pValue.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QLatin1Char('\'');
}

QString Condition(const QString& pColumn, const QString& pOperator, const QString& pValueText)
{
    return QLatin1Char('(') + pColumn + QLatin1Char(' ') + pOperator + QLatin1Char(' ') + pValueText + QLatin1Char(')');
}

QString Where(const QStringList& pConditions)
{
    // No conditions give an empty string, so the result can be appended to a statement either way.
    if (pConditions.isEmpty()) {
        return {};
    }
    return QLatin1String(" Where ") + pConditions.join(QLatin1String(" And "));
}

bool IsPlainIdentifier(const QString& pName)
{
    if (pName.isEmpty() || pName.size() > 31) {
        return false;
    }
    for (qsizetype i = 0; i < pName.size(); ++i) {
        const char16_t c = pName.at(i).unicode();
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'_' || c == u'$';
        // The first character must be a letter; later ones may also be digits, '_' or '$': "A1$"
        // passes, while "_A" and "1A" do not.
        if (!letter && (i == 0 || !other)) {
            return false;
        }
    }
    return true;
}

} // namespace kivo::sqltext
