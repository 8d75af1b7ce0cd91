#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace kivo {

// How constant values are written into SQL text. Values that come from outside are bound as
// parameters instead; these rules are for the fixed names of tables, columns and the like.
namespace sqltext {

// 'O''Brien'
QString TextValue(const QString& pValue);
// 42
QString IntegerValue(qint64 pValue);
// '31.12.2026 14:05:00'
QString DateTimeValue(const QDateTime& pValue);
// (A = 1)
QString Condition(const QString& pColumn, const QString& pOperator, const QString& pValueText);
// " Where (A = 1) And (B = 'x')"
QString Where(const QStringList& pConditions);
// A name that may stand unquoted where SQL takes no parameter (users, roles): a letter, then letters,
// digits, "_" or "$", at most 31 characters.
bool IsPlainIdentifier(const QString& pName);

} // namespace sqltext
} // namespace kivo
