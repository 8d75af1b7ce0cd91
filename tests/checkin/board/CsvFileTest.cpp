// Kept apart from the database tests: a file size limit on the process would fail Firebird's writes too.
#include "checkin/board/Kivo.Checkin.Board.Csv.h"
#include "checkin/board/Kivo.Checkin.Board.Figures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace kivo;

namespace {

// An unopenable or missing file yields an empty array, so a comparison with the expected contents
// fails instead of throwing.
QByteArray ReadFile(const QString& pPath)
{
    QFile file(pPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The disk fills up while the file is written: here, a file size limit on the process.
class TFileSizeLimit
{
public:
    explicit TFileSizeLimit(rlim_t pBytes)
    {
        // The old limit and handler are saved first so the destructor can put both back. SIGXFSZ
        // is ignored because its default action would end the test process; ignored, a write past
        // the limit fails with an error instead.
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FOld;
        // Only the soft limit is lowered and the hard limit is kept, so the destructor can raise
        // the soft limit back.
        limit.rlim_cur = pBytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TFileSizeLimit()
    {
        // Undoes both changes so later tests in the same process write without a limit.
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    // Zero-initialised so the destructor has a defined value to restore even if getrlimit failed.
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

TEST(CsvFileTest, ACommittedFileHoldsEverythingWritten)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("leituras.csv");
    QString text;
    {
        TCsvFile file(path);
        // More than one chunk.
        for (int i = 0; i < 5000; ++i) {
            // A field holding the separator checks that the CSV quoting survives the write, and
            // "Código" checks the UTF-8 encoding.
            const QString line = TJournalCsv::Line({QString::number(i), "Portaria; 1", "Código"});
            file.Append(line);
            text += line;
        }
        EXPECT_FALSE(QFile::exists(path)) << "nothing under the name before the commit";
        file.Commit();
    }
    // The expected bytes are the UTF-8 of the lines in the order they were appended.
    EXPECT_EQ(ReadFile(path), text.toUtf8());
}

TEST(CsvFileTest, AFailedWriteIsReportedAndLeavesTheOldFileAsItWas)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("leituras.csv");
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("antigo");
    }
    // Both ways a full disk shows: while the chunks are written, or only at the commit's last flush.
    for (const int lines : {100, 5000}) {
        bool failed = false;
        {
            TCsvFile file(path);
            // Declared after the file, so it is destroyed first: the file's own cleanup runs with
            // the limit already lifted.
            const TFileSizeLimit limit(1024);
            try {
                for (int i = 0; i < lines; ++i) {
                    file.Append(
                        TJournalCsv::Line({QString::number(i), "Portaria 1", "Código de barra já fez check-in"}));
                }
                file.Commit();
            } catch (const ECheckinBoardException& error) {
                failed = true;
                // The message names the path with the platform's separators and then gives the
                // cause after ": ".
                EXPECT_TRUE(error.Message().startsWith("Não foi possível gravar o arquivo " +
                                                       QDir::toNativeSeparators(path) + ": "))
                    << error.Message().toStdString();
            }
        }
        EXPECT_TRUE(failed) << lines;
        EXPECT_EQ(ReadFile(path), "antigo") << lines;
        // QDir::Hidden is included so that a leftover dot-named temporary file would also show up;
        // only the old file may remain.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"leituras.csv"}) << lines;
    }
}

TEST(CsvFileTest, AFileThatIsNotCommittedLeavesNothing)
{
    QTemporaryDir folder;
    const QString path = folder.filePath("leituras.csv");
    {
        TCsvFile file(path);
        // Appended but never committed, so destroying the file must leave neither the target name
        // nor a partial file in the folder.
        file.Append("Leitura;Data/Hora\r\n");
    }
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
