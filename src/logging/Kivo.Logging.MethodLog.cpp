/*
 * Logs method calls through the aspect context: once RegisterLoggingAspect has run, TLoggingAspect
 * writes an Info line on entry and on exit and an Error line on an exception, each only for
 * methods carrying the logging attribute. Every line starts with Head, and argument and result
 * values go through LoggingValueText.
 */
#include "logging/Kivo.Logging.MethodLog.h"

#include "infra/Kivo.Infra.Exception.h"
#include "logging/Kivo.Logging.h"

namespace kivo {

namespace {

bool IsMarked(const TMethodInfo& pMethod)
{
    return pMethod.Attributes.contains(LoggingAttribute::Name());
}

// Gives " Entrou > Classe: C > Método: M > Params: [...]"; the leading space is part of the text.
QString Head(const QString& pWhat, const QString& pClassName, const TMethodInfo& pMethod, const QVariantList& pArgs)
{
    return QLatin1Char(' ') + pWhat + QStringLiteral(" > Classe: ") + pClassName + QStringLiteral(" > Método: ") +
           pMethod.Name + QStringLiteral(" > Params: ") + LoggingParamsText(pMethod, pArgs);
}

} // namespace

QString LoggingValueText(const QVariant& pValue)
{
    // An invalid variant gives "(empty)"; a value that cannot become text gives its type name in
    // parentheses.
    if (!pValue.isValid()) {
        return QStringLiteral("(empty)");
    }
    if (pValue.canConvert<QString>()) {
        return pValue.toString();
    }
    return QLatin1Char('(') + QString::fromLatin1(pValue.typeName()) + QLatin1Char(')');
}

QString LoggingParamsText(const TMethodInfo& pMethod, const QVariantList& pArgs)
{
    QString text;
    for (qsizetype i = 0; i < pArgs.size(); ++i) {
        // Arguments beyond the declared parameters get an empty name and type, giving "(): value".
        const TMethodParam param =
            std::size_t(i) < pMethod.Params.size() ? pMethod.Params.at(std::size_t(i)) : TMethodParam{};
        text += param.Name + QLatin1Char('(') + param.Type + QStringLiteral("):") + LoggingValueText(pArgs.at(i));
        if (i + 1 < pArgs.size()) {
            text += QStringLiteral(" | ");
        }
    }
    // Two arguments give "[id(int):5 | name(QString):x]"; no arguments give an empty string,
    // without brackets.
    return text.isEmpty() ? text : QLatin1Char('[') + text + QLatin1Char(']');
}

void TLoggingAspect::DoBefore(const QString& pClassName, const TMethodInfo& pMethod, const QVariantList& pArgs,
                              bool& /*pDoInvoke*/, QVariant& /*pResult*/)
{
    // pDoInvoke and pResult are left alone, so the call goes ahead as it would.
    if (IsMarked(pMethod)) {
        Logger().Info(Head(QStringLiteral("Entrou"), pClassName, pMethod, pArgs));
    }
}

void TLoggingAspect::DoAfter(const QString& pClassName, const TMethodInfo& pMethod, const QVariantList& pArgs,
                             QVariant& pResult)
{
    if (IsMarked(pMethod)) {
        Logger().Info(Head(QStringLiteral("Saiu"), pClassName, pMethod, pArgs) + QStringLiteral(" > Result: ") +
                      LoggingValueText(pResult));
    }
}

void TLoggingAspect::DoException(const QString& pClassName, const TMethodInfo& pMethod, const QVariantList& pArgs,
                                 bool& /*pRaiseException*/, const std::exception& pTheException, QVariant& pResult)
{
    // pRaiseException is left as it came, so the aspect only logs.
    if (IsMarked(pMethod)) {
        Logger().Error(Head(QStringLiteral("Exceção"), pClassName, pMethod, pArgs) + QStringLiteral(" > Result: ") +
                       LoggingValueText(pResult) + QStringLiteral(" > Exception: ") + ExceptionMessage(pTheException));
    }
}

void RegisterLoggingAspect()
{
    AspectContext().RegisterAspect<TLoggingAspect>(QStringLiteral("Kivo.Aspect.Logging.TLoggingAspect"));
}

} // namespace kivo
