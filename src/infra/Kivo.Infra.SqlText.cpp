/*
 * Builds SQL fragments as text: values are written inline as literals, and conditions are joined
 * into a Where clause.
 */
#include "infra/Kivo.Infra.SqlText.h"

namespace kivo::sqltext {

QString TextValue(const QString& pValue)
{
    QString escaped = pValue;
    // Doubling each quote keeps it inside the literal, so O'Neil becomes 'O''Neil'.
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
    // An empty list gives no clause, so callers can append the result unconditionally; two
    // conditions give " Where (A = 1) And (B = 2)".
    if (pConditions.isEmpty()) {
        return {};
    }
    return QLatin1String(" Where ") + pConditions.join(QLatin1String(" And "));
}

} // namespace kivo::sqltext
