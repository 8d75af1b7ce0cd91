/*
 * Checks the shape of each log line. A real run through SetupLogging checks the timestamp, level,
 * logger, thread id, message and encoding of lines from two threads. The pattern layout and the
 * date formatter are given fixed inputs and compared with exact strings. A parameterised suite
 * checks that the level in log4d.rootLogger decides which calls reach the file.
 */
#include "LogTestFolder.h"

#include "logging/Kivo.Logging.Layout.h"
#include "logging/Kivo.Logging.Level.h"

#include <QDateTime>
#include <QFileInfo>
#include <thread>

#if defined(__linux__)
#include <unistd.h>
#endif

namespace kivo::test {
namespace {

using LoggingLineTest = TLogFolderTest;

TEST_F(LoggingLineTest, LinesCarryDateLevelLoggerThreadAndMessage)
{
    // No Logs.properties is written first, yet the lines are expected at LogFile().
    SetupLogging();
    // Both ends of the window are widened by one millisecond so that a stamp falling on the
    // boundary milliseconds still passes.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    Logger().Error(QStringLiteral("X"));
    Logger().Info(QString());
    Logger().Info(QStringLiteral("Ação concluída"));
    quint64 otherThread = 0;
    // The thread is joined before the file is read, so its line has been written and otherThread
    // has been set by the time either is used.
    std::thread([&] {
        otherThread = CurrentLogThreadId();
        Logger().Warn(QStringLiteral("outra thread"));
    }).join();
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);

    const QByteArray bytes = ReadBytes(LogFile());
    // This compares raw bytes, not decoded text, so the check fails if the message was written in
    // any encoding but UTF-8.
    EXPECT_TRUE(bytes.contains("Log | Message:A\xC3\xA7\xC3\xA3o conclu\xC3\xAD"
                               "da\r\n"))
        << "UTF-8 without a byte-order mark";
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));

    const QStringList lines = ReadLines(LogFile());
    ASSERT_EQ(lines.size(), 4);
    // The expected lines follow the call order: three from this thread, then the other thread's
    // warning.
    const struct
    {
        const char* Level;
        QString Message;
        quint64 Thread;
    } expected[] = {
        {"error", QStringLiteral("Log | Message:X"), CurrentLogThreadId()},
        {"info", QStringLiteral("Log"), CurrentLogThreadId()},
        {"info", QStringLiteral("Log | Message:Ação concluída"), CurrentLogThreadId()},
        {"warn", QStringLiteral("Log | Message:outra thread"), otherThread},
    };
    for (int i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines.at(i).toStdString());
        // ReadLines splits only on CR LF, so a lone CR or LF inside a message would stay inside
        // the line and be caught here.
        EXPECT_FALSE(lines.at(i).contains(QLatin1Char('\r')) || lines.at(i).contains(QLatin1Char('\n')));
        const QRegularExpressionMatch match = LogLinePattern().match(lines.at(i));
        ASSERT_TRUE(match.hasMatch());
        // This is Qt notation, where MM means month and mm means minutes. It is the reverse of the
        // configured "yyyy-mm-dd hh:MM:ss,zzz".
        const QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
        EXPECT_TRUE(stamp >= before && stamp <= after) << match.captured(1).toStdString();
        EXPECT_EQ(match.captured(2), QLatin1String(expected[i].Level));
        EXPECT_EQ(match.captured(3), QStringLiteral("Log4D"));
        EXPECT_EQ(match.captured(4).toULongLong(), expected[i].Thread);
        EXPECT_EQ(match.captured(5), expected[i].Message);
    }
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral(" - Log")));
    EXPECT_NE(otherThread, CurrentLogThreadId());
#if defined(__linux__)
    // On Linux the thread id written must match gettid().
    EXPECT_EQ(CurrentLogThreadId(), quint64(gettid())) << "the kernel's thread id";
#endif
}

// The event fields are the time, level, logger name, thread id 4321 and message.
TEST(LogPatternLayoutTest, FormatsTheConfiguredPattern)
{
    const TLogEvent event{QDateTime(QDate(2019, 3, 5), QTime(14, 7, 9, 123)), LogLevelValue::Error,
                          QStringLiteral("Log4D"), 4321, QStringLiteral("Log | Message:X")};

    // This is the default pattern and date format. %n is expected to produce CR LF.
    const TLogPatternLayout configured(QStringLiteral("%d [%p] %c (%t) - %m%n"),
                                       QStringLiteral("yyyy-mm-dd hh:MM:ss,zzz"));
    EXPECT_EQ(configured.Format(event),
              QStringLiteral("2019-03-05 14:07:09,123 [error] Log4D (4321) - Log | Message:X\r\n"));

    // Widths, a date format of the item's own, a percent sign and an unknown item kept as text.
    const TLogPatternLayout modifiers(QStringLiteral("%-6p|%7c|%.3m|%d{hh:nn}|100%%|%q"), QString());
    // Traced: %-6p left-aligns "error" to width 6; %7c right-aligns "Log4D" to "  Log4D"; %.3m
    // keeps the last three characters, "e:X", of "Log | Message:X"; %d{hh:nn} gives "14:07"; %%
    // gives "%"; and the unknown %q is written as it stands.
    EXPECT_EQ(modifiers.Format(event), QStringLiteral("error |  Log4D|e:X|14:07|100%|%q"));
}

// In this notation, m means month except right after an hour, n always means minutes, quoted text
// is copied as it is, am/pm and A/P switch to a 12-hour clock, and c means the full date and time.
TEST(LogDateFormatTest, FollowsTheConfigurationNotation)
{
    const QDateTime when(QDate(2019, 3, 5), QTime(14, 7, 9, 123));
    const struct
    {
        const char* Format;
        const char* Expected;
    } cases[] = {
        {"yyyy-mm-dd hh:MM:ss,zzz", "2019-03-05 14:07:09,123"},
        {"dd/mm/yy h:n:s", "05/03/19 14:7:9"},
        {"hh:mm", "14:07"}, // after an hour, m means minutes
        {"mm hh", "03 14"},
        {"d/m/yyyy 'as' hh\"h\"nn", "5/3/2019 as 14h07"},
        {"hh:nn am/pm", "02:07 pm"},
        {"h A/P", "2 P"},
        {"z|zzz", "123|123"},
        {"c", "05/03/2019 14:07:09"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogDateTime(QString::fromUtf8(c.Format), when), QString::fromUtf8(c.Expected)) << c.Format;
    }
    // Single s and z are not padded: second 1 and millisecond 5 give "1,5", whereas zzz would give
    // "005".
    EXPECT_EQ(FormatLogDateTime(QStringLiteral("s,z"), QDateTime(QDate(2019, 3, 5), QTime(0, 0, 1, 5))),
              QStringLiteral("1,5"));
}

// RootLogger is the value written for log4d.rootLogger, and Written lists the levels expected in
// the file, in call order.
struct TLevelCase
{
    const char* RootLogger;
    QStringList Written;
};

class LoggingLevelTest : public TLogFolderTest, public ::testing::WithParamInterface<TLevelCase>
{
};

// The calls cover each level once, plus Log at Error and at Off. The Off call is absent from every
// expected list, even under ALL.
TEST_P(LoggingLevelTest, RootLoggerLevelFiltersEntries)
{
    WriteConfig({{QStringLiteral("log4d.rootLogger"), QString::fromLatin1(GetParam().RootLogger)}});
    SetupLogging();
    Logger().Trace(QStringLiteral("t"));
    Logger().Debug(QStringLiteral("d"));
    Logger().Info(QStringLiteral("i"));
    Logger().Warn(QStringLiteral("w"));
    Logger().Error(QStringLiteral("e"));
    Logger().Fatal(QStringLiteral("f"));
    Logger().Log(TLogLevel::Error, QStringLiteral("e"));
    Logger().Log(TLogLevel::Off, QStringLiteral("o"));

    EXPECT_EQ(ReadLevels(LogFile()), GetParam().Written);
    // When every call is filtered out, the log file must not even be created.
    if (GetParam().Written.isEmpty()) {
        EXPECT_FALSE(QFileInfo::exists(LogFile()));
    }
}

// Level names are accepted in any case and with a space after the comma. A numeric threshold is
// accepted too: per its expectation, 35000 lets error and fatal through but not warn.
INSTANTIATE_TEST_SUITE_P(
    Levels, LoggingLevelTest,
    ::testing::Values(TLevelCase{"ALL,ROOT", {"trace", "debug", "info", "warn", "error", "fatal", "error"}},
                      TLevelCase{"TRACE,ROOT", {"trace", "debug", "info", "warn", "error", "fatal", "error"}},
                      TLevelCase{"debug, ROOT", {"debug", "info", "warn", "error", "fatal", "error"}},
                      TLevelCase{"Info,ROOT", {"info", "warn", "error", "fatal", "error"}},
                      TLevelCase{"WARN,ROOT", {"warn", "error", "fatal", "error"}},
                      TLevelCase{"35000,ROOT", {"error", "fatal", "error"}}, TLevelCase{"FATAL,ROOT", {"fatal"}},
                      TLevelCase{"OFF,ROOT", {}}));

} // namespace
} // namespace kivo::test
