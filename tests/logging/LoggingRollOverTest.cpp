/*
 * Checks the rolling file appender. ParseLogFileSize is fed size texts, valid and invalid. One
 * fixture test measures the size of a single line, caps the file at exactly three such lines, logs
 * 37, and checks which lines end up in the current file, in backups 1 to 9, and that no backup 10
 * exists. Another test writes from four threads under an 8KB cap and checks that every line is
 * whole, that each thread's numbering rises across the files from oldest to newest, and that four
 * distinct thread ids appear.
 */
#include "LogTestFolder.h"

#include "logging/Kivo.Logging.RollingFile.h"

#include <QFileInfo>
#include <set>
#include <thread>
#include <vector>

namespace kivo::test {
namespace {

TEST(LogFileSizeTest, ReadsSizesWithUnits)
{
    // Units are powers of 1024, and case and surrounding spaces are ignored. Rejected: no digits,
    // negative, zero, empty, fractional, and "99999999999GB", which at 2^30 bytes per GB is about
    // 1.07e20 and past the qint64 limit.
    const struct
    {
        const char* Text;
        std::optional<qint64> Size;
    } cases[] = {
        {"2MB", 2097152},
        {"100KB", 102400},
        {"4096", 4096},
        {"1GB", 1073741824},
        {" 2mb ", 2097152},
        {"abc", std::nullopt},
        {"MB", std::nullopt},
        {"-5", std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"2 MB", 2097152},
        {"1.5MB", std::nullopt},
        {"99999999999GB", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseLogFileSize(QString::fromLatin1(c.Text)), c.Size) << c.Text;
    }
}

class LoggingRollOverTest : public TLogFolderTest
{
protected:
    // Backup n is the log file's path with ".n" appended.
    QString Backup(int pIndex) const { return LogFile() + QLatin1Char('.') + QString::number(pIndex); }

    // Size in bytes of one line with a message of pText's length, as this thread writes it.
    qint64 LineSize(const QString& pText)
    {
        WriteConfig();
        SetupLogging();
        Logger().Info(pText);
        ShutdownLogging();
        const qint64 size = QFileInfo(LogFile()).size();
        QFile::remove(LogFile());
        return size;
    }
};

TEST_F(LoggingRollOverTest, FullFileMovesToBackupOneAndOldestBackupIsDropped)
{
    // Room for exactly three lines: the fourth would take the file past the maximum.
    const qint64 line = LineSize(QStringLiteral("L00"));
    ASSERT_GT(line, 0);
    // "L00" through "L37" all have the same length, and the timestamp has a fixed width, so every
    // line has the same size.
    WriteConfig({{QStringLiteral("log4d.appender.ROOT.maxFileSize"), QString::number(3 * line)}});
    SetupLogging();
    for (int i = 1; i <= 37; ++i) {
        Logger().Info(QStringLiteral("L%1").arg(i, 2, 10, QLatin1Char('0')));
    }
    ShutdownLogging();

    const auto messages = [](int pFirst, int pLast) {
        QStringList list;
        for (int i = pFirst; i <= pLast; ++i) {
            list << QStringLiteral("Log | Message:L%1").arg(i, 2, 10, QLatin1Char('0'));
        }
        return list;
    };
    // Twelve roll-overs: the current file holds line 37, backup n lines 34-3(n-1) .. 36-3(n-1).
    EXPECT_EQ(ReadMessages(LogFile()), messages(37, 37));
    for (int n = 1; n <= 9; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ReadMessages(Backup(n)), messages(37 - 3 * n, 39 - 3 * n));
        EXPECT_LE(QFileInfo(Backup(n)).size(), 3 * line);
    }
    // There is no tenth backup because the default configuration sets maxBackupIndex to 9.
    EXPECT_FALSE(QFileInfo::exists(Backup(10)));
}

TEST_F(LoggingRollOverTest, LinesFromSeveralThreadsStayWholeAndInOrder)
{
    constexpr int Threads = 4;
    constexpr int LinesPerThread = 150;
    WriteConfig({{QStringLiteral("log4d.appender.ROOT.maxFileSize"), QStringLiteral("8KB")}});
    SetupLogging();
    std::vector<std::thread> workers;
    for (int t = 0; t < Threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < LinesPerThread; ++i) {
                // The counter is zero-padded to three digits, so the expected text can be rebuilt
                // exactly from next[t].
                Logger().Info(QStringLiteral("T%1 N%2").arg(t).arg(i, 3, 10, QLatin1Char('0')));
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    ShutdownLogging();

    // Oldest file first, so each thread's numbers must come out rising from 0.
    QStringList files;
    // The highest backup index is the oldest, so walking down from 9 and ending with LogFile()
    // reads the lines in the order they were written.
    for (int n = 9; n >= 1; --n) {
        if (QFileInfo::exists(Backup(n))) {
            files << Backup(n);
        }
    }
    files << LogFile();
    // Requiring more than two files means at least two backups exist besides the current file.
    ASSERT_GT(files.size(), 2) << "the test must cross roll-overs";
    int next[Threads] = {};
    std::set<QString> threadIds;
    for (const QString& file : files) {
        EXPECT_LE(QFileInfo(file).size(), 8 * 1024);
        for (const QString& line : ReadLines(file)) {
            const QRegularExpressionMatch match = LogLinePattern().match(line);
            ASSERT_TRUE(match.hasMatch()) << line.toStdString();
            // "Log | Message:" is 14 characters, so index 15 is the digit after "T". A single
            // digit is enough because there are fewer than ten threads.
            const int t = match.captured(5).mid(15, 1).toInt();
            EXPECT_EQ(match.captured(5),
                      QStringLiteral("Log | Message:T%1 N%2").arg(t).arg(next[t], 3, 10, QLatin1Char('0')));
            ++next[t];
            threadIds.insert(match.captured(4));
        }
    }
    for (int t = 0; t < Threads; ++t) {
        // Each count must reach 150, so no backup holding this test's lines was dropped and no
        // line was lost.
        EXPECT_EQ(next[t], LinesPerThread) << t;
    }
    // The ids are compared as text, and there must be one for each worker.
    EXPECT_EQ(threadIds.size(), std::size_t(Threads));
}

} // namespace
} // namespace kivo::test
