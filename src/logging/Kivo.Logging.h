#pragma once

#include <QString>

namespace kivo {

enum class TLogLevel
{
    All,
    Trace,
    Debug,
    Info,
    Warn,
    Error,
    Fatal,
    Off
};

// Process-wide logging facade; every call becomes one entry on the logger "Log4D".
class ILogging
{
public:
    virtual ~ILogging() = default;
    virtual void Fatal(const QString& pText) = 0;
    virtual void Error(const QString& pText) = 0;
    virtual void Warn(const QString& pText) = 0;
    virtual void Info(const QString& pText) = 0;
    virtual void Debug(const QString& pText) = 0;
    virtual void Trace(const QString& pText) = 0;
    virtual void Log(TLogLevel pLevel, const QString& pText) = 0;
};

// Writes the default "Logs.properties" into ProgramFolder() when it is missing and configures the
// logger from it. Calling it again re-reads the file (tests use this after changing the folder).
// When the file can be neither read nor written, the logger runs on the default settings (logging
// wherever they still can) and the reason is returned for the program to show; empty otherwise.
// From here on, warnings of the configuration files go to the log.
QString SetupLogging();
// Releases the facade and closes the log file.
void ShutdownLogging();
// The facade; before SetupLogging it is a facade that writes nothing.
ILogging& Logger();

} // namespace kivo
