/*
 * Converts between the log's levels, their numeric values and the names used in lines and in
 * "Logs.properties"; LevelNames serves both the name lookup and parsing.
 */
#include "logging/Kivo.Logging.Level.h"

#include <algorithm>
#include <array>

namespace kivo {

namespace {

struct TLevelName
{
    int Value;
    const char* Name;
};

// One entry per value, in rising order; LogLevelName and ParseLogLevel take the first match.
constexpr std::array<TLevelName, 8> LevelNames = {{{LogLevelValue::All, "all"},
                                                   {LogLevelValue::Trace, "trace"},
                                                   {LogLevelValue::Debug, "debug"},
                                                   {LogLevelValue::Info, "info"},
                                                   {LogLevelValue::Warn, "warn"},
                                                   {LogLevelValue::Error, "error"},
                                                   {LogLevelValue::Fatal, "fatal"},
                                                   {LogLevelValue::Off, "off"}}};

} // namespace

int LogLevelValueOf(TLogLevel pLevel)
{
    switch (pLevel) {
    case TLogLevel::All:
        return LogLevelValue::All;
    case TLogLevel::Trace:
        return LogLevelValue::Trace;
    case TLogLevel::Debug:
        return LogLevelValue::Debug;
    case TLogLevel::Info:
        return LogLevelValue::Info;
    case TLogLevel::Warn:
        return LogLevelValue::Warn;
    case TLogLevel::Error:
        return LogLevelValue::Error;
    case TLogLevel::Fatal:
        return LogLevelValue::Fatal;
    case TLogLevel::Off:
        // Off, and any value outside the enum, end up as LogLevelValue::Off.
        break;
    }
    return LogLevelValue::Off;
}

QString LogLevelName(int pValue)
{
    for (const TLevelName& level : LevelNames) {
        if (level.Value == pValue) {
            return QString::fromLatin1(level.Name);
        }
    }
    // A value between levels, such as 25000, comes back as "25000".
    return QString::number(pValue);
}

std::optional<int> ParseLogLevel(const QString& pText)
{
    // Trimmed first, then matched by name in any letter case, so " INFO " gives 20000; an empty or
    // non-numeric text gives nullopt.
    const QString text = pText.trimmed();
    for (const TLevelName& level : LevelNames) {
        if (text.compare(QLatin1String(level.Name), Qt::CaseInsensitive) == 0) {
            return level.Value;
        }
    }
    bool ok = false;
    // A number outside 0..60000 is clamped: "-5" gives 0 (all), "99999" gives 60000 (off), and
    // "25000" stays as it is.
    const qlonglong number = text.toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    // The log's own scale runs from the lowest to the highest 32-bit integer; below "trace" everything
    // passes and above "fatal" nothing does, which is what the two ends of ours mean.
    return int(std::clamp<qlonglong>(number, LogLevelValue::All, LogLevelValue::Off));
}

} // namespace kivo
