#pragma once

#include "logging/Kivo.Logging.h"

#include <QString>
#include <optional>

namespace kivo {

// Level values handed to log4cplus. They keep the order and spacing of the log's own levels ("trace"
// sits between "all" and "debug"), so a numeric level in "Logs.properties" compares the same way.
namespace LogLevelValue {
constexpr int All = 0;
constexpr int Trace = 5000;
constexpr int Debug = 10000;
constexpr int Info = 20000;
constexpr int Warn = 30000;
constexpr int Error = 40000;
constexpr int Fatal = 50000;
constexpr int Off = 60000;
} // namespace LogLevelValue

int LogLevelValueOf(TLogLevel pLevel);
// Lower-case name as it appears in a line ("info", "error"); other values as their number.
QString LogLevelName(int pValue);
// A level name (any letter case) or a number as written in "Logs.properties"; empty when neither.
std::optional<int> ParseLogLevel(const QString& pText);

} // namespace kivo
