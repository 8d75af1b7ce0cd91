/*
 * Reads Logs.properties from the program folder, writing a default file first when it is missing,
 * and turns its keys into appenders on the log4cplus root logger. TLog4DLogging is the facade that
 * Logger() hands out. It turns each call into one event on the logger named by LoggerName, but
 * only while its active flag is set. SetupLogging and ShutdownLogging share the state behind
 * State(), lock its mutex, and clear the flag while they reset the log4cplus hierarchy. This way
 * events from other threads are dropped rather than written into a half-built configuration.
 */
#include "logging/Kivo.Logging.h"

#include "infra/properties/Kivo.Infra.MappedProperties.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "infra/properties/Kivo.Infra.PropertiesFile.h"
#include "logging/Kivo.Logging.Layout.h"
#include "logging/Kivo.Logging.Level.h"
#include "logging/Kivo.Logging.RollingFile.h"

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <log4cplus/helpers/loglog.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <mutex>

namespace kivo {

namespace {

const QString ConfigFileName = QStringLiteral("Logs.properties");
const QString LogFolderName = QStringLiteral("Logs");
const QString LogFileName = QStringLiteral("Logs.txt");
// The default lines hold a relative name under this key. DefaultConfigurationIn replaces it with
// an absolute path before anything is written.
const QString FileNameKey = QStringLiteral("log4d.appender.ROOT.fileName");
const char* const LoggerName = "Log4D";

const QStringList DefaultConfiguration = {
    QStringLiteral("log4d.debug=TRUE"),
    QStringLiteral("log4d.loggerFactory=TLogDefaultLoggerFactory"),
    QStringLiteral("log4d.rootLogger=ALL,ROOT"),
    QStringLiteral("log4d.appender.ROOT=TLogRollingFileAppender"),
    QStringLiteral("log4d.appender.ROOT.append=TRUE"),
    QStringLiteral("log4d.appender.ROOT.fileName=Logs.txt"),
    QStringLiteral("log4d.appender.ROOT.errorHandler=TLogOnlyOnceErrorHandler"),
    QStringLiteral("log4d.appender.ROOT.layout=TLogPatternLayout"),
    QStringLiteral("log4d.appender.ROOT.layout.dateFormat=yyyy-mm-dd hh:MM:ss,zzz"),
    QStringLiteral("log4d.appender.ROOT.layout.pattern=%d [%p] %c (%t) - %m%n"),
    QStringLiteral("log4d.appender.ROOT.maxBackupIndex=9"),
    QStringLiteral("log4d.appender.ROOT.maxFileSize=2MB"),
};

// Used when the configuration leaves a key out or gives a value that cannot be read.
constexpr qint64 DefaultMaxFileSize = qint64(10) * 1024 * 1024;
constexpr int DefaultMaxBackupIndex = 1;
// DefaultPattern is used when a pattern layout gives no pattern. SimplePattern is used for
// TLogSimpleLayout, for a missing layout and for an unknown one.
const QString DefaultPattern = QStringLiteral("%m%n");
const QString SimplePattern = QStringLiteral("%p - %m%n");
const QString DefaultDateFormat = QStringLiteral("yyyy-mm-dd hh:nn:ss,zzz");

// Configuration problems go to log4cplus's internal diagnostics, not to the appenders. The log
// being configured cannot yet carry them.
void Diagnostic(const QString& pText)
{
    log4cplus::helpers::LogLog::getLogLog()->warn(pText.toStdString());
}

// Each level method forwards its LogLevelValue to Write, and Log translates a TLogLevel through
// LogLevelValueOf.
class TLog4DLogging final : public ILogging
{
public:
    void Fatal(const QString& pText) override { Write(LogLevelValue::Fatal, pText); }
    void Error(const QString& pText) override { Write(LogLevelValue::Error, pText); }
    void Warn(const QString& pText) override { Write(LogLevelValue::Warn, pText); }
    void Info(const QString& pText) override { Write(LogLevelValue::Info, pText); }
    void Debug(const QString& pText) override { Write(LogLevelValue::Debug, pText); }
    void Trace(const QString& pText) override { Write(LogLevelValue::Trace, pText); }
    void Log(TLogLevel pLevel, const QString& pText) override
    {
        // An entry "at level off" would pass every logger; it can only mean "do not log".
        if (pLevel != TLogLevel::Off) {
            Write(LogLevelValueOf(pLevel), pText);
        }
    }

    // The flag is atomic because Write reads it without the mutex, from any thread.
    void SetActive(bool pActive) { FActive = pActive; }

private:
    // Checking isEnabledFor first skips building the message for a filtered level, and forcedLog
    // then writes without checking again. An empty text is logged as "Log", and "abc" as "Log |
    // Message:abc".
    void Write(int pLevel, const QString& pText) const
    {
        if (!FActive) {
            return;
        }
        log4cplus::Logger logger = log4cplus::Logger::getInstance(LoggerName);
        if (!logger.isEnabledFor(pLevel)) {
            return;
        }
        const QString message = pText.isEmpty() ? QStringLiteral("Log") : QStringLiteral("Log | Message:") + pText;
        logger.forcedLog(pLevel, message.toStdString());
    }

    std::atomic<bool> FActive{false};
};

struct TLoggingState
{
    // First member: log4cplus stays up until the facade is gone.
    log4cplus::Initializer Initializer;
    // Serialises SetupLogging against ShutdownLogging. Logger() and the facade's writes do not
    // take it.
    std::mutex Mutex;
    TLog4DLogging Facade;
};

TLoggingState& State()
{
    // A function-local static is built on first use, even from Logger() before any setup. Its
    // members are destroyed in reverse order, so Facade goes before Initializer.
    static TLoggingState state;
    return state;
}

// Only "true" or "false" in any case, "1" and "0" are recognised, after trimming. Anything else,
// such as "yes" or an empty value, gives pDefault.
bool ParseBool(const QString& pText, bool pDefault)
{
    const QString text = pText.trimmed();
    if (text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1")) {
        return true;
    }
    if (text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0 || text == QLatin1String("0")) {
        return false;
    }
    return pDefault;
}

// The default lines with the log file in pFolder's "Logs" folder, as an absolute path.
QStringList DefaultConfigurationIn(const QString& pFolder)
{
    TPropertiesFile config;
    config.SetLines(DefaultConfiguration);
    // pFolder is joined without a separator, so it is expected to end in one.
    config.SetPropertyItem(FileNameKey, pFolder + LogFolderName + QDir::separator() + LogFileName);
    return config.Lines();
}

void WriteDefaultConfiguration(const QString& pFolder, const QString& pConfigFile)
{
    // Written once, whole: a file with the relative name is never left behind.
    TPropertiesFile config;
    config.SetLines(DefaultConfigurationIn(pFolder));
    config.SaveToFile(pConfigFile);

    // mkdir creates only this last level, inside a folder that already holds the configuration
    // file.
    const QString logFolder = pFolder + LogFolderName;
    if (!QFileInfo::exists(logFolder)) {
        // A failure shows when the log file is opened; the appender reports it there.
        QDir().mkdir(logFolder);
    }
}

// Reads the settings of one appender; null when the file asks for something this program cannot build.
class TAppenderSettings
{
public:
    // Keeps a reference to the configuration, so the object must not outlive pConfig. Configure
    // uses it only as a temporary.
    TAppenderSettings(const TPropertiesFile& pConfig, const QString& pName)
        : FConfig(pConfig), FName(pName), FPrefix(QStringLiteral("log4d.appender.") + pName)
    {
    }

    // The appender's kind is the value of the bare key "log4d.appender.NAME". Both accepted kinds
    // build a TLogRollingFileAppender. A plain file appender gets an Unlimited size and no
    // backups, so in practice it never rolls over.
    log4cplus::SharedAppenderPtr Build() const
    {
        const QString kind = Value(QString());
        const bool rolling = kind == QLatin1String("TLogRollingFileAppender");
        if (!rolling && kind != QLatin1String("TLogFileAppender")) {
            Diagnostic(QStringLiteral("Tipo de appender não suportado em ") + FPrefix + QStringLiteral(": ") + kind);
            return log4cplus::SharedAppenderPtr();
        }
        QString fileName = Value(QStringLiteral(".fileName"));
        if (fileName.isEmpty()) {
            Diagnostic(QStringLiteral("Arquivo de log não definido em ") + FPrefix);
            return log4cplus::SharedAppenderPtr();
        }
        if (QDir::isRelativePath(fileName)) {
            // Relative names are resolved against the program folder, not the current directory.
            fileName = ProgramFolder() + fileName;
        }
        const bool append = ParseBool(Value(QStringLiteral(".append")), true);
        const qint64 maxFileSize = rolling ? MaxFileSize() : TLogRollingFileAppender::Unlimited;
        const int maxBackupIndex = rolling ? MaxBackupIndex() : 0;

        log4cplus::SharedAppenderPtr appender(
            new TLogRollingFileAppender(QDir::cleanPath(fileName), append, maxFileSize, maxBackupIndex));
        appender->setName(FName.toStdString());
        // setLayout takes ownership of the layout from the unique_ptr.
        appender->setLayout(Layout());
        return appender;
    }

private:
    // Trimmed, so blanks around a value do not change how it is read.
    QString Value(const QString& pSuffix) const { return FConfig.GetPropertyItem(FPrefix + pSuffix).trimmed(); }

    // The written default file asks for "2MB", which gives 2097152 bytes. The 10MB default applies
    // only when the key is removed or unreadable, for example "abc".
    qint64 MaxFileSize() const
    {
        const QString text = Value(QStringLiteral(".maxFileSize"));
        if (text.isEmpty()) {
            return DefaultMaxFileSize;
        }
        if (const auto size = ParseLogFileSize(text)) {
            return *size;
        }
        Diagnostic(QStringLiteral("Tamanho máximo inválido em ") + FPrefix + QStringLiteral(": ") + text);
        return DefaultMaxFileSize;
    }

    // "9" gives 9 backups. "0" is accepted, and a roll-over then truncates the file. "-1" or "x"
    // reports a diagnostic and falls back to 1.
    int MaxBackupIndex() const
    {
        const QString text = Value(QStringLiteral(".maxBackupIndex"));
        if (text.isEmpty()) {
            return DefaultMaxBackupIndex;
        }
        bool ok = false;
        const int index = text.toInt(&ok);
        if (ok && index >= 0) {
            return index;
        }
        Diagnostic(QStringLiteral("Número de cópias inválido em ") + FPrefix + QStringLiteral(": ") + text);
        return DefaultMaxBackupIndex;
    }

    std::unique_ptr<log4cplus::Layout> Layout() const
    {
        // An empty kind and TLogSimpleLayout both end at the simple pattern without a diagnostic.
        const QString kind = Value(QStringLiteral(".layout"));
        if (kind == QLatin1String("TLogPatternLayout")) {
            // Pattern and date format are taken as written: their blanks are part of the line.
            QString pattern = FConfig.GetPropertyItem(FPrefix + QStringLiteral(".layout.pattern"));
            QString dateFormat = FConfig.GetPropertyItem(FPrefix + QStringLiteral(".layout.dateFormat"));
            return std::make_unique<TLogPatternLayout>(pattern.isEmpty() ? DefaultPattern : pattern,
                                                       dateFormat.isEmpty() ? DefaultDateFormat : dateFormat);
        }
        if (!kind.isEmpty() && kind != QLatin1String("TLogSimpleLayout")) {
            Diagnostic(QStringLiteral("Layout não suportado em ") + FPrefix + QStringLiteral(": ") + kind);
        }
        return std::make_unique<TLogPatternLayout>(SimplePattern, DefaultDateFormat);
    }

    const TPropertiesFile& FConfig;
    QString FName;
    QString FPrefix;
};

// For the default "ALL,ROOT", the root level becomes ALL and the appender ROOT is built and
// attached. An empty level keeps the root's current level, and an unknown one keeps it too, after
// a diagnostic. Empty appender names, as in "INFO, ,ROOT", are skipped, and appenders that fail to
// build are left out.
void Configure(const TPropertiesFile& pConfig)
{
    // The library's diagnostics belong to a debugger's output, not to a desk's console: on Linux they
    // reach standard error only when KIVO_LOG_DIAGNOSTICS is set as well.
    log4cplus::helpers::LogLog::getLogLog()->setInternalDebugging(
        ParseBool(pConfig.GetPropertyItem(QStringLiteral("log4d.debug")), false) &&
        qEnvironmentVariableIsSet("KIVO_LOG_DIAGNOSTICS"));

    // "level, appender, appender ..."
    const QStringList root = pConfig.GetPropertyItem(QStringLiteral("log4d.rootLogger")).split(QLatin1Char(','));
    log4cplus::Logger rootLogger = log4cplus::Logger::getRoot();
    const QString levelText = root.value(0).trimmed();
    if (!levelText.isEmpty()) {
        if (const auto level = ParseLogLevel(levelText)) {
            rootLogger.setLogLevel(*level);
        } else {
            Diagnostic(QStringLiteral("Nível de log desconhecido: ") + levelText);
        }
    }
    for (qsizetype i = 1; i < root.size(); ++i) {
        const QString name = root.at(i).trimmed();
        if (name.isEmpty()) {
            continue;
        }
        if (log4cplus::SharedAppenderPtr appender = TAppenderSettings(pConfig, name).Build()) {
            rootLogger.addAppender(appender);
        }
    }
}

} // namespace

QString SetupLogging()
{
    TLoggingState& state = State();
    std::lock_guard lock(state.Mutex);
    state.Facade.SetActive(false);
    // Resetting removes and closes the appenders of a previous setup, so calling this again does
    // not attach them twice.
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();

    const QString folder = ProgramFolder();
    const QString configFile = folder + ConfigFileName;
    TPropertiesFile config;
    QString problem;
    try {
        // The catch covers both writing the defaults and loading the file. On failure, the
        // configuration falls back to the default lines held in memory.
        if (!QFileInfo::exists(configFile)) {
            WriteDefaultConfiguration(folder, configFile);
        }
        config.LoadFromFile(configFile);
    } catch (const std::exception& error) {
        // A desk that cannot read or write its log configuration still opens: the defaults log where they can.
        problem = ExceptionMessage(error);
        config.SetLines(DefaultConfigurationIn(folder));
    }
    Configure(config);
    log4cplus::helpers::LogLog::getLogLog()->debug(
        (QStringLiteral("Log configurado a partir de ") + configFile).toStdString());
    // Installed only after Configure, so property warnings reach a configured log.
    SetPropertiesWarningSink([](const QString& pText) { Logger().Warn(pText); });
    // Events are accepted again only once the appenders are attached.
    state.Facade.SetActive(true);
    return problem;
}

void ShutdownLogging()
{
    TLoggingState& state = State();
    std::lock_guard lock(state.Mutex);
    state.Facade.SetActive(false);
    // The sink is cleared before the reset, so no configuration warning tries to log into a
    // hierarchy that is being torn down.
    SetPropertiesWarningSink({});
    // Closes the appenders, and with them the log file.
    log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
}

// Before SetupLogging, and after ShutdownLogging, this facade is inactive and drops every call.
ILogging& Logger()
{
    return State().Facade;
}

} // namespace kivo
