/*
 * Shared support for the logging tests: the default configuration lines, a pattern that splits a
 * written log line into its five fields, and a fixture that points ProgramFolder() at a fresh
 * temporary directory. A test writes Logs.properties with WriteConfig before it calls
 * SetupLogging, then reads the log file back as raw bytes, as CR LF-terminated lines, as messages
 * or as levels. TearDown shuts logging down before it resets the program folder, and it runs
 * before FDir is destroyed, so the log file is closed before the directory is removed.
 */
#pragma once

#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "logging/Kivo.Logging.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>

namespace kivo::test {

// The configuration a first start writes, before the log file's path is made absolute.
inline QStringList DefaultLogConfiguration()
{
    // The order of these lines is the order WriteConfig writes them, and a key passed to
    // WriteConfig that is not among them is never written.
    return {QStringLiteral("log4d.debug=TRUE"),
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
            QStringLiteral("log4d.appender.ROOT.maxFileSize=2MB")};
}

// One parsed log line: date-time, level, logger, thread id, message.
inline const QRegularExpression& LogLinePattern()
{
    // Groups: 1 date-time with milliseconds, 2 lowercase level, 3 logger name without spaces, 4
    // numeric thread id, 5 the rest of the line. A function-local static is built once, and C++
    // makes that first initialisation thread-safe.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}) \[([a-z]+)\] (\S+) \((\d+)\) - (.*)$)"));
    return pattern;
}

// ProgramFolder() points at a fresh temporary folder; logging is shut down afterwards.
class TLogFolderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An assertion failure in SetUp stops the test before anything can write into an unset
        // folder.
        ASSERT_TRUE(FDir.isValid());
        SetProgramFolder(FDir.path());
    }

    void TearDown() override
    {
        ShutdownLogging();
        SetProgramFolder(QString());
    }

    // The paths below join this folder and a file name with no separator between them.
    QString Folder() const { return ProgramFolder(); }
    QString ConfigFile() const { return Folder() + QStringLiteral("Logs.properties"); }
    QString LogFile() const { return Folder() + QStringLiteral("Logs/Logs.txt"); }

    // Writes "Logs.properties": the default lines with the log file in this folder and the given values.
    void WriteConfig(const std::map<QString, QString>& pValues = {}) const
    {
        // The log file name defaults to the absolute LogFile(), and a value the caller passes for
        // the same key replaces it.
        std::map<QString, QString> values{{QStringLiteral("log4d.appender.ROOT.fileName"), LogFile()}};
        for (const auto& [key, value] : pValues) {
            values[key] = value;
        }
        QByteArray bytes;
        for (const QString& line : DefaultLogConfiguration()) {
            // The key is the text before the first '=', so "log4d.appender.ROOT.maxBackupIndex=9"
            // gives "log4d.appender.ROOT.maxBackupIndex".
            const QString key = line.left(line.indexOf(QLatin1Char('=')));
            const auto found = values.find(key);
            // Every line ends with CR LF, the same terminator ReadLines expects of the log file.
            bytes += (found == values.end() ? line : key + QLatin1Char('=') + found->second).toUtf8() + "\r\n";
        }
        WriteBytes(ConfigFile(), bytes);
    }

    static void WriteBytes(const QString& pPath, const QByteArray& pBytes)
    {
        QFile file(pPath);
        // In gtest, a failed ASSERT inside a void helper returns only from the helper, and the
        // test goes on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pBytes);
    }

    static QByteArray ReadBytes(const QString& pPath)
    {
        QFile file(pPath);
        // A missing or unreadable file reads as empty, so ReadLines turns "nothing was written"
        // into an empty list.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The file's lines, each of which must end with CR LF.
    static QStringList ReadLines(const QString& pPath)
    {
        const QByteArray bytes = ReadBytes(pPath);
        if (bytes.isEmpty()) {
            return {};
        }
        EXPECT_TRUE(bytes.endsWith("\r\n")) << pPath.toStdString();
        // Splitting "a\r\nb\r\n" gives "a", "b" and an empty last element, which removeLast drops.
        // A file whose last line lacks CR LF is flagged by the expectation above.
        QStringList lines = QString::fromUtf8(bytes).split(QStringLiteral("\r\n"));
        lines.removeLast();
        return lines;
    }

    // The message part of every line, after "Log4D (thread) - ".
    static QStringList ReadMessages(const QString& pPath)
    {
        QStringList messages;
        for (const QString& line : ReadLines(pPath)) {
            const QRegularExpressionMatch match = LogLinePattern().match(line);
            EXPECT_TRUE(match.hasMatch()) << line.toStdString();
            // On a line that does not match, captured(5) is empty, so the list still has one entry
            // per line.
            messages << match.captured(5);
        }
        return messages;
    }

    static QStringList ReadLevels(const QString& pPath)
    {
        QStringList levels;
        for (const QString& line : ReadLines(pPath)) {
            // This does no match check. A line that does not match adds an empty level.
            levels << LogLinePattern().match(line).captured(2);
        }
        return levels;
    }

private:
    // QTemporaryDir deletes the directory and its contents when the fixture is destroyed.
    QTemporaryDir FDir;
};

} // namespace kivo::test
