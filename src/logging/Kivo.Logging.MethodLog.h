#pragma once

#include "infra/calls/Kivo.Infra.ObservedCalls.h"

#include <QString>

namespace kivo {

// The marker: a method whose TMethodInfo::Attributes holds this name is logged on entry, exit and exception.
class LoggingAttribute
{
public:
    static QString Name() { return QStringLiteral("Logging"); }
};

// Writes the entry, exit and exception lines of marked methods through Logger().
class TLoggingAspect : public IAspect
{
public:
    void DoBefore(const QString& pClassName, const TMethodInfo& pMethod, const QVariantList& pArgs, bool& pDoInvoke,
                  QVariant& pResult) override;
    void DoAfter(const QString& pClassName, const TMethodInfo& pMethod, const QVariantList& pArgs,
                 QVariant& pResult) override;
    void DoException(const QString& pClassName, const TMethodInfo& pMethod, const QVariantList& pArgs,
                     bool& pRaiseException, const std::exception& pTheException, QVariant& pResult) override;
};

// "[a(string):x | b(Integer):5]", or empty for a method without arguments.
QString LoggingParamsText(const TMethodInfo& pMethod, const QVariantList& pArgs);
// A value as a log line shows it; "(empty)" for no value (the result of a procedure).
QString LoggingValueText(const QVariant& pValue);

// Registers TLoggingAspect with AspectContext(); a second call does nothing.
void RegisterLoggingAspect();

} // namespace kivo
