/*
 * Covers how logging is set up from the configuration file in the program folder, using the
 * TLogFolderTest fixture. SetupLogging writes or reads that file and returns problem text, which
 * is empty on success. Logger() then writes lines that ReadMessages and ReadLevels read back.
 * ShutdownLogging stops all writing. A repeated SetupLogging replaces the earlier set-up, and
 * SetProgramFolder moves where ConfigFile() and LogFile() point.
 */
#include "Kivo.Test.SmallDisk.h"
#include "LogTestFolder.h"

#include "config/Kivo.Checkin.Config.h"
#include "infra/properties/Kivo.Infra.PropertiesFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace kivo::test {
namespace {

using LoggingSetupTest = TLogFolderTest;

TEST_F(LoggingSetupTest, FirstStartWritesDefaultConfigurationWithAbsoluteLogPath)
{
    SetupLogging();

    QStringList expected = DefaultLogConfiguration();
    // The default configuration's sixth entry (index 5) is the fileName setting, and on disk it
    // carries the program folder as an absolute prefix. The file holds every entry joined by CRLF,
    // with a final CRLF.
    expected[5] = QStringLiteral("log4d.appender.ROOT.fileName=") + Folder() + QStringLiteral("Logs/Logs.txt");
    EXPECT_EQ(ReadBytes(ConfigFile()), (expected.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    EXPECT_TRUE(QFileInfo(Folder() + QStringLiteral("Logs")).isDir());
    // Set-up only makes the Logs folder; the file itself appears with the first written line.
    EXPECT_FALSE(QFileInfo::exists(LogFile())) << "the first entry creates the log file";

    Logger().Info(QStringLiteral("primeira"));
    EXPECT_EQ(ReadMessages(LogFile()), QStringList{QStringLiteral("Log | Message:primeira")});
}

TEST_F(LoggingSetupTest, SecondStartKeepsConfigurationBytesAndTime)
{
    SetupLogging();
    ShutdownLogging();
    // The configuration is back-dated, so a rewrite of identical bytes would still be caught by
    // the time check after the second set-up.
    const QDateTime past(QDate(2020, 1, 2), QTime(3, 4, 5));
    {
        // The scope closes the file before its bytes are read again.
        QFile file(ConfigFile());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
    }
    const QByteArray before = ReadBytes(ConfigFile());

    SetupLogging();

    EXPECT_EQ(ReadBytes(ConfigFile()), before);
    EXPECT_EQ(QFileInfo(ConfigFile()).lastModified(), past);
}

TEST_F(LoggingSetupTest, ExistingConfigurationIsUsedAsWrittenAndCreatesMissingLogFolders)
{
    // A program folder that was moved: the configuration still names a path whose folders are gone.
    const QString logFile = Folder() + QStringLiteral("antiga/pasta/Registro.txt");
    WriteConfig({{QStringLiteral("log4d.appender.ROOT.fileName"), logFile}});
    QByteArray bytes = ReadBytes(ConfigFile());
    // A line the writer never produces proves the second set-up neither rewrites nor normalizes an
    // existing file.
    bytes += "// anotação do usuário\r\n";
    WriteBytes(ConfigFile(), bytes);

    SetupLogging();
    Logger().Error(QStringLiteral("X"));

    EXPECT_EQ(ReadBytes(ConfigFile()), bytes);
    // With a configured path elsewhere, the default Logs folder is not created.
    EXPECT_FALSE(QFileInfo::exists(Folder() + QStringLiteral("Logs")));
    EXPECT_EQ(ReadMessages(logFile), QStringList{QStringLiteral("Log | Message:X")});
}

TEST_F(LoggingSetupTest, AppendSettingDecidesWhetherAnOldLogIsContinued)
{
    const struct
    {
        const char* Append;
        QStringList Expected;
    } cases[] = {
        {"TRUE", {QStringLiteral("Log | Message:antiga"), QStringLiteral("Log | Message:nova")}},
        {"FALSE", {QStringLiteral("Log | Message:nova")}},
    };
    // The folder must exist so the old log line can be written into it before each set-up.
    QDir().mkpath(Folder() + QStringLiteral("Logs"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Append);
        WriteConfig({{QStringLiteral("log4d.appender.ROOT.append"), QString::fromLatin1(c.Append)}});
        // Each case starts from a log holding one earlier line, which survives only when append is
        // TRUE.
        WriteBytes(LogFile(), "2019-03-05 14:07:09,123 [info] Log4D (1) - Log | Message:antiga\r\n");

        SetupLogging();
        Logger().Info(QStringLiteral("nova"));
        // Shutting down before reading ends this case's logging, so the next case's set-up starts
        // from nothing.
        ShutdownLogging();

        EXPECT_EQ(ReadMessages(LogFile()), c.Expected);
    }
}

TEST_F(LoggingSetupTest, SetupAgainReplacesTheConfigurationAndShutdownStopsWriting)
{
    SetupLogging();
    SetupLogging();
    Logger().Info(QStringLiteral("uma vez"));
    // A single line shows the second set-up replaced the first appender rather than adding one.
    EXPECT_EQ(ReadMessages(LogFile()).size(), 1) << "a second set-up must not add a second appender";

    // Pointed at another folder, the next set-up writes there and leaves the first log alone.
    QTemporaryDir other;
    ASSERT_TRUE(other.isValid());
    // LogFile() follows the program folder, so the first path is kept before the folder changes.
    const QString firstLog = LogFile();
    SetProgramFolder(other.path());
    SetupLogging();
    Logger().Info(QStringLiteral("outra pasta"));
    EXPECT_EQ(ReadMessages(firstLog).size(), 1);
    EXPECT_EQ(ReadMessages(LogFile()), QStringList{QStringLiteral("Log | Message:outra pasta")});

    ShutdownLogging();
    // After shutdown, neither an Error nor a Fatal call writes, so the count stays at the one line
    // from the other folder.
    Logger().Error(QStringLiteral("depois do fim"));
    Logger().Log(TLogLevel::Fatal, QStringLiteral("depois do fim"));
    EXPECT_EQ(ReadMessages(LogFile()).size(), 1);
}

TEST_F(LoggingSetupTest, UnreadableConfigurationIsReportedAndTheDefaultsLogInstead)
{
    // A folder in place of the configuration file makes it unreadable; the returned problem must
    // name that path.
    ASSERT_TRUE(QDir().mkpath(ConfigFile()));
    const QString problem = SetupLogging();
    EXPECT_TRUE(problem.contains(ConfigFile())) << problem.toStdString();
    EXPECT_TRUE(QFileInfo(ConfigFile()).isDir()) << "the folder in the way is left alone";

    Logger().Info(QStringLiteral("mesmo assim"));
    EXPECT_EQ(ReadMessages(LogFile()), QStringList{QStringLiteral("Log | Message:mesmo assim")});
}

TEST_F(LoggingSetupTest, DefaultConfigurationOnAFullDiskLeavesNoFileAndIsReported)
{
    // This is a 64 KiB disk; the test is skipped where it cannot be mounted.
    const TTestSmallDisk disk(Folder() + QStringLiteral("disco"), 64 * 1024);
    if (!disk.IsMounted()) {
        GTEST_SKIP() << disk.SkipReason().toStdString();
    }
    SetProgramFolder(Folder() + QStringLiteral("disco"));
    disk.Fill();

    const QString problem = SetupLogging();
    EXPECT_EQ(problem, QStringLiteral("Não foi possível gravar o arquivo ") + ConfigFile() +
                           QStringLiteral(": não há espaço livre no disco"));
    // No partial file is left behind, so the next start writes the defaults anew.
    EXPECT_FALSE(QFileInfo::exists(ConfigFile())) << "an empty configuration would be read as no logging at all";
    Logger().Info(QStringLiteral("sem espaço")); // must not fail, whether or not a line fits

    // The next start, with room, writes the default as on any first start.
    ShutdownLogging();
    disk.Free();
    // Empty problem text means set-up succeeded.
    EXPECT_TRUE(SetupLogging().isEmpty());
    QStringList expected = DefaultLogConfiguration();
    expected[5] = QStringLiteral("log4d.appender.ROOT.fileName=") + Folder() + QStringLiteral("Logs/Logs.txt");
    EXPECT_EQ(ReadBytes(ConfigFile()), (expected.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
}

TEST_F(LoggingSetupTest, MistypedIntegerSettingIsWarnedAboutInTheLog)
{
    SetupLogging();
    // The trailing space after 2 makes the value not a plain integer, so Intervalo falls back to
    // 0.
    WriteBytes(Folder() + QStringLiteral("KivoCheckin.properties"), "Checkin.Intervalo=2 \r\n");
    // Release before Instance forces the properties file to be read now; the Release afterwards
    // leaves no cached instance behind.
    TCheckinConfig::Release();
    EXPECT_EQ(TCheckinConfig::Instance().Intervalo(), 0);
    TCheckinConfig::Release();

    // Exactly one warn line is expected, naming the key and quoting the raw value with its space.
    EXPECT_EQ(ReadLevels(LogFile()), QStringList{QStringLiteral("warn")});
    const QStringList messages = ReadMessages(LogFile());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("Checkin.Intervalo"))) << messages.first().toStdString();
    EXPECT_TRUE(messages.first().contains(QStringLiteral("\"2 \""))) << messages.first().toStdString();
}

} // namespace
} // namespace kivo::test
