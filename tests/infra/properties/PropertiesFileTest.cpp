/*
 * Tests TPropertiesFile in three areas. In memory: editing with SetPropertyItem and reading with
 * GetPropertyItem. Loading and saving: encoding detection, byte-exact round trips and CRLF line
 * endings. The file system: replacing the file on save, error types and permission modes. Files
 * live in a QTemporaryDir. Write failures are forced with a lowered file-size limit, a missing
 * folder and a small mounted disk, and a hard link shows that a save does not write into the old
 * file.
 */
#include "Kivo.Test.Files.h"
#include "Kivo.Test.SmallDisk.h"
#include "infra/properties/Kivo.Infra.PropertiesFile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {
namespace {

using test::ReadBytes;
using test::WriteBytes;

class PropertiesFileTest : public ::testing::Test
{
protected:
    // Builds a path inside the temporary folder, which QTemporaryDir removes by default when the
    // test ends.
    QString Path(const QString& pName) const { return FDir.filePath(pName); }

    QTemporaryDir FDir;
};

struct SetCase
{
    const char* Name;
    QStringList Before;
    QString Key;
    QString Value;
    QStringList After;
    QString ReadBack;
};

// Key matching ignores case and stops exactly at '=', so "K =1" is a different key. An empty value
// deletes the first matching line together with its continuation lines, which start with '&',
// optionally after blanks. A value with line breaks is stored as continuation lines and read back
// joined with CRLF.
TEST(PropertiesFileSetTest, ReplacesAppendsAndDeletesWholeEntries)
{
    const SetCase cases[] = {
        {"replace keeps the line's place and spelling of the key",
         {"a=1", "Server.Database=old", "b=2"},
         "server.database",
         "/dados/novo.fdb",
         {"a=1", "Server.Database=/dados/novo.fdb", "b=2"},
         "/dados/novo.fdb"},
        {"only the first of two lines is replaced", {"K=1", "K=2"}, "K", "3", {"K=3", "K=2"}, "3"},
        {"absent key is appended", {"// nota", "a=1"}, "Novo", "x", {"// nota", "a=1", "Novo=x"}, "x"},
        {"blank before = is another key", {"K =1"}, "K", "2", {"K =1", "K=2"}, "2"},
        {"empty value deletes the first line", {"a=1", "K=1", "b=2", "K=2"}, "K", "", {"a=1", "b=2", "K=2"}, "2"},
        {"delete takes the continuation lines along", {"x=1", "K=a", " &b", "&c", "y=2"}, "K", "", {"x=1", "y=2"}, ""},
        {"empty value for an absent key changes nothing", {"a=1"}, "K", "", {"a=1"}, ""},
        {"replace drops the old continuation lines", {"K=a", "&b", "y=2"}, "K", "z", {"K=z", "y=2"}, "z"},
        {"line breaks in a value become continuation lines",
         {"y=2"},
         "K",
         "l1\r\nl2\nl3",
         {"y=2", "K=l1", "&l2", "&l3"},
         "l1\r\nl2\r\nl3"},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPropertiesFile file;
        file.SetLines(c.Before);
        file.SetPropertyItem(c.Key, c.Value);
        EXPECT_EQ(file.Lines(), c.After);
        EXPECT_EQ(file.GetPropertyItem(c.Key), c.ReadBack);
    }
}

TEST_F(PropertiesFileTest, SavingKeepsOtherLinesInOrderAndEndsEachWithCrLf)
{
    // The input mixes LF, a lone CR, CRLF and a missing final break. On save, every line ends in
    // CRLF, the deleted line is gone, the new key is appended at the end, and the comment and
    // blank line stay in place.
    WriteBytes(Path("Logs.properties"), "// cabe\xC3\xA7"
                                        "alho\n"
                                        "log4d.rootLogger=INFO\n"
                                        "\n"
                                        "Server.Database=/old.fdb\r"
                                        "log4d.appender=File\r\n"
                                        "Apagar=sim\n"
                                        "fim=1");
    TPropertiesFile file;
    file.LoadFromFile(Path("Logs.properties"));
    file.SetPropertyItem("Server.Database", "/dados/kivo.fdb");
    file.SetPropertyItem("Apagar", "");
    file.SetPropertyItem("Novo", "valor");
    file.SaveToFile(Path("Logs.properties"));

    EXPECT_EQ(ReadBytes(Path("Logs.properties")), QByteArray("// cabe\xC3\xA7"
                                                             "alho\r\n"
                                                             "log4d.rootLogger=INFO\r\n"
                                                             "\r\n"
                                                             "Server.Database=/dados/kivo.fdb\r\n"
                                                             "log4d.appender=File\r\n"
                                                             "fim=1\r\n"
                                                             "Novo=valor\r\n"));
}

TEST_F(PropertiesFileTest, MissingFileAndMissingNameRaiseTheirOwnErrors)
{
    // A missing file must raise EPropertiesFileNotFound with the path in its text. Saving with an
    // empty name must raise the general exception with its own text.
    const auto file = NewPropertiesFile();
    const QString missing = Path("nada.properties");
    try {
        file->LoadFromFile(missing);
        FAIL() << "no exception";
    } catch (const EPropertiesFileNotFound& error) {
        EXPECT_EQ(error.Message(), "File " + missing + " not found!");
    }
    try {
        file->SaveToFile(QString());
        FAIL() << "no exception";
    } catch (const EPropertiesFileException& error) {
        EXPECT_EQ(error.Message(), "FileName not defined!");
    }
}

TEST_F(PropertiesFileTest, FileThatExistsButCannotBeReadIsAnErrorNotAMissingFile)
{
    // A folder with the file's name exists but cannot be read as a file. A NotFound here fails the
    // test; only a general exception that names the path passes.
    ASSERT_TRUE(QDir(FDir.path()).mkdir("pasta.properties"));
    TPropertiesFile file;
    try {
        file.LoadFromFile(Path("pasta.properties"));
        FAIL() << "no exception";
    } catch (const EPropertiesFileNotFound&) {
        FAIL() << "reported as missing";
    } catch (const EPropertiesFileException& error) {
        EXPECT_TRUE(error.Message().contains(Path("pasta.properties")));
    }
}

// UTF-16 bytes spelled out, so the test does not lean on the codec under test.
QByteArray Utf16(const QString& pText, bool pBigEndian)
{
    // Writes the byte order mark, then each UTF-16 code unit in the chosen order. For example, 'a'
    // (0x0061) becomes 00 61 in big-endian and 61 00 in little-endian.
    QByteArray bytes = pBigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (const QChar ch : pText) {
        const char high = static_cast<char>(ch.unicode() >> 8);
        const char low = static_cast<char>(ch.unicode() & 0xFF);
        bytes += pBigEndian ? QByteArray(1, high) + low : QByteArray(1, low) + high;
    }
    return bytes;
}

struct EncodingCase
{
    const char* Name;
    QByteArray Bytes;
    TPropertiesEncoding Encoding;
    QString Cidade;
};

TEST_F(PropertiesFileTest, ReadsEachEncodingAndWritesItBackByteForByte)
{
    const QString praca = QString::fromUtf8("Praça São João");
    // Each case must detect its encoding and find the value through a lower-case key. Saved to
    // another file, it must give identical bytes, mark and byte order included. The unassigned
    // byte 0x81 reads as U+0081 and is written back as 0x81.
    const EncodingCase cases[] = {
        {"plain ASCII", "a=1\r\nCidade=Recife\r\n", TPropertiesEncoding::Utf8, "Recife"},
        {"UTF-8 without mark",
         "a=1\r\nCidade=Pra\xC3\xA7"
         "a S\xC3\xA3o Jo\xC3\xA3o\r\n",
         TPropertiesEncoding::Utf8, praca},
        {"UTF-8 with mark",
         "\xEF\xBB\xBF"
         "Cidade=Pra\xC3\xA7"
         "a S\xC3\xA3o Jo\xC3\xA3o\r\n",
         TPropertiesEncoding::Utf8Bom, praca},
        {"UTF-16 LE", Utf16("a=1\r\nCidade=" + praca + "\r\n", false), TPropertiesEncoding::Utf16LE, praca},
        {"UTF-16 BE", Utf16("Cidade=" + praca + "\r\n", true), TPropertiesEncoding::Utf16BE, praca},
        {"Windows-1252",
         "Cidade=Pra\xE7"
         "a S\xE3o Jo\xE3o\r\n",
         TPropertiesEncoding::Windows1252, praca},
        {"Windows-1252 high block, unassigned byte kept",
         "Cidade=\x80 5 \x93"
         "a\x94 \x81\r\n",
         TPropertiesEncoding::Windows1252, QString::fromUtf8("€ 5 “a” \u0081")},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(Path("in.properties"), c.Bytes);
        TPropertiesFile file;
        file.LoadFromFile(Path("in.properties"));
        EXPECT_EQ(file.Encoding(), c.Encoding);
        EXPECT_EQ(file.GetPropertyItem("cidade"), c.Cidade);
        file.SaveToFile(Path("out.properties"));
        EXPECT_EQ(ReadBytes(Path("out.properties")), c.Bytes);
    }
}

struct DecodingCase
{
    const char* Name;
    QByteArray Bytes;
    TPropertiesEncoding Encoding;
    QString AppName;
};

// A file without a mark is UTF-8 only when every byte says so, its last ones included.
TEST_F(PropertiesFileTest, EndOfAFileWithoutMarkDecidesItsEncodingAndLosesNoByte)
{
    // Without a mark, a trailing lead byte with no continuation makes the whole file Windows-1252,
    // one character per byte. Complete sequences at the end keep it UTF-8. With a UTF-8 mark, a
    // truncated sequence becomes U+FFFD. In the UTF-16 case, the lone ninth byte "b" becomes
    // U+FFFD.
    const DecodingCase cases[] = {
        {"Windows-1252 letter last, no line break (as Notepad saves it)", "Checkin.AppName=Expo Paran\xE1",
         TPropertiesEncoding::Windows1252, QString::fromUtf8("Expo Paraná")},
        {"Windows-1252 letter last, with line break", "Checkin.AppName=Expo Paran\xE1\r\n",
         TPropertiesEncoding::Windows1252, QString::fromUtf8("Expo Paraná")},
        {"Windows-1252 lead of a 3-byte sequence last", "Checkin.AppName=Caf\xE9 \xE2",
         TPropertiesEncoding::Windows1252, QString::fromUtf8("Café â")},
        {"UTF-8 cut in its 3-byte sequence", "Checkin.AppName=\xE2\x82", TPropertiesEncoding::Windows1252,
         QString::fromUtf8("â‚")},
        {"UTF-8 cut in its 4-byte sequence", "Checkin.AppName=x\xF0\x9F\x8E", TPropertiesEncoding::Windows1252,
         QString::fromUtf8("xðŸŽ")},
        {"whole UTF-8 letter last, no line break", "Checkin.AppName=Expo Paran\xC3\xA1", TPropertiesEncoding::Utf8,
         QString::fromUtf8("Expo Paraná")},
        {"whole 4-byte UTF-8 letter last", "Checkin.AppName=\xF0\x9F\x8E\xAB", TPropertiesEncoding::Utf8,
         QString::fromUtf8("🎫")},
        {"UTF-8 with mark cut at the end keeps a visible mark of the lost letter",
         "\xEF\xBB\xBF"
         "Checkin.AppName=Paran\xC3",
         TPropertiesEncoding::Utf8Bom, QString::fromUtf8("Paran\uFFFD")},
        {"UTF-16 with an odd last byte", QByteArray("\xFF\xFEx\0=\0a\0b", 9), TPropertiesEncoding::Utf16LE, QString()},
    };
    for (const DecodingCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TPropertiesFile file;
        file.LoadFromBytes(c.Bytes);
        EXPECT_EQ(file.Encoding(), c.Encoding);
        // The UTF-16 case has no Checkin.AppName key and skips the round-trip check.
        if (c.Encoding == TPropertiesEncoding::Utf16LE) {
            EXPECT_EQ(file.GetPropertyItem("x"), QString::fromUtf8("a\uFFFD"));
            continue;
        }
        EXPECT_EQ(file.GetPropertyItem("Checkin.AppName"), c.AppName);
        // Written back, the text is the same: only the line break is added.
        TPropertiesFile again;
        // Loading ToBytes() again must give the same lines, so no byte of a detected Windows-1252
        // file is lost.
        again.LoadFromBytes(file.ToBytes());
        EXPECT_EQ(again.Lines(), file.Lines());
    }
}

TEST_F(PropertiesFileTest, Windows1252FileKeepsItsPageUnlessAValueDoesNotFit)
{
    WriteBytes(Path("a.properties"), "Nome=Jo\xE3o\r\n");
    TPropertiesFile file;
    file.LoadFromFile(Path("a.properties"));
    // The new value fits in Windows-1252, so the page is kept and the added line uses single
    // bytes.
    file.SetPropertyItem("Cidade", QString::fromUtf8("Conceição"));
    file.SaveToFile(Path("a.properties"));
    EXPECT_EQ(ReadBytes(Path("a.properties")), QByteArray("Nome=Jo\xE3o\r\nCidade=Concei\xE7\xE3o\r\n"));

    // Rather than write "?" for a character the page lacks, the file moves to UTF-8 with a mark.
    file.SetPropertyItem("Cidade", QString::fromUtf8("東京"));
    file.SaveToFile(Path("a.properties"));
    EXPECT_EQ(ReadBytes(Path("a.properties")),
              QByteArray("\xEF\xBB\xBFNome=Jo\xC3\xA3o\r\nCidade=\xE6\x9D\xB1\xE4\xBA\xAC\r\n"));
    TPropertiesFile again;
    again.LoadFromFile(Path("a.properties"));
    EXPECT_EQ(again.GetPropertyItem("Cidade"), QString::fromUtf8("東京"));
}

TEST_F(PropertiesFileTest, SaveReplacesTheFileInsteadOfOverwritingItInPlace)
{
    WriteBytes(Path("KivoServer.properties"), "Server.Database=/old.fdb\r\n");
    // A second name for the old file's bytes: it only keeps them if the save never writes into them.
    ASSERT_EQ(::link(qPrintable(Path("KivoServer.properties")), qPrintable(Path("old-bytes"))), 0);

    TPropertiesFile file;
    file.LoadFromFile(Path("KivoServer.properties"));
    file.SetPropertyItem("Server.Database", "/dados/novo.fdb");
    file.SaveToFile(Path("KivoServer.properties"));

    EXPECT_EQ(ReadBytes(Path("old-bytes")), QByteArray("Server.Database=/old.fdb\r\n"));
    EXPECT_EQ(ReadBytes(Path("KivoServer.properties")), QByteArray("Server.Database=/dados/novo.fdb\r\n"));
    // No temporary file may remain beside the saved file.
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"KivoServer.properties", "old-bytes"}));
}

// Lowers the process's file-size limit so that writing the new file fails part-way, as a full disk would.
class FileSizeLimit
{
public:
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process. Only the soft limit is lowered; the destructor restores the old limits and handler.
    explicit FileSizeLimit(rlim_t pBytes)
    {
        getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FOld;
        limit.rlim_cur = pBytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    // The whole rlimit is saved, so that both soft and hard values go back unchanged.
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

TEST_F(PropertiesFileTest, FailedWriteLeavesTheOldFileWholeAndNoTemporaryFile)
{
    const QByteArray old = "Server.Database=/old.fdb\r\n";
    WriteBytes(Path("KivoServer.properties"), old);
    TPropertiesFile file;
    file.LoadFromFile(Path("KivoServer.properties"));
    // A 100000-character value cannot fit under the 4096-byte limit, so the save fails part-way.
    file.SetPropertyItem("Server.StatusBar", QString(100000, QLatin1Char('x')));
    {
        // Scoped so that the limit applies only to the failing save, not to the checks that
        // follow.
        FileSizeLimit limit(4096);
        EXPECT_THROW(file.SaveToFile(Path("KivoServer.properties")), EPropertiesFileException);
    }
    EXPECT_EQ(ReadBytes(Path("KivoServer.properties")), old);
    EXPECT_EQ(QDir(FDir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"KivoServer.properties"}));

    // Saving into a folder that does not exist must throw without creating the folder.
    EXPECT_THROW(file.SaveToFile(Path("sem-pasta/KivoServer.properties")), EPropertiesFileException);
    EXPECT_FALSE(QDir(FDir.path()).exists("sem-pasta"));
}

mode_t ModeOf(const QString& pPath)
{
    struct stat info
    {
    };
    // Keeps the permission bits plus the setuid, setgid and sticky bits, which is what 07777
    // selects. It returns 0 if stat fails.
    return ::stat(QFile::encodeName(pPath).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

mode_t CurrentUmask()
{
    // The umask can only be read by setting it, so it is set to 0 and restored at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST_F(PropertiesFileTest, NewFilesWithAPasswordOrKeyAreTheOwnersAloneAndExistingFilesKeepTheirMode)
{
    // For example, a umask of 022 gives 0644 for a plain new file.
    const mode_t userDefault = 0666 & ~CurrentUmask();
    struct TCase
    {
        const char* Name;
        QStringList Lines;
        TNewFileAccess Access;
        mode_t Mode;
    } cases[] = {
        {"plain settings", {"Checkin.AppName=Feira"}, TNewFileAccess::UserDefault, userDefault},
        {"a password", {"Server.Database=/d.fdb", "Server.Password=segredo"}, TNewFileAccess::UserDefault, 0600},
        {"a key", {"Web.Host=x", "web.servicekey=abc"}, TNewFileAccess::UserDefault, 0600},
        {"a password only in a comment", {"// Server.Password=segredo"}, TNewFileAccess::UserDefault, userDefault},
        {"a file its writer declares private", {"Server.Database=/d.fdb"}, TNewFileAccess::OwnerOnly, 0600},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QFile::remove(Path("novo.properties"));
        TPropertiesFile file;
        file.SetLines(c.Lines);
        file.SetNewFileAccess(c.Access);
        file.SaveToFile(Path("novo.properties"));
        EXPECT_EQ(ModeOf(Path("novo.properties")), c.Mode);
    }

    // An existing file is the administrator's to set: its mode stays, secret or not.
    WriteBytes(Path("KivoServer.properties"), "Server.Database=/d.fdb\r\n");
    // An existing file keeps 0640 even after a password is added and OwnerOnly is set.
    ASSERT_EQ(::chmod(qPrintable(Path("KivoServer.properties")), 0640), 0);
    TPropertiesFile file;
    file.LoadFromFile(Path("KivoServer.properties"));
    file.SetPropertyItem("Server.Password", "segredo");
    file.SetNewFileAccess(TNewFileAccess::OwnerOnly);
    file.SaveToFile(Path("KivoServer.properties"));
    EXPECT_EQ(ModeOf(Path("KivoServer.properties")), mode_t(0640));
}

TEST_F(PropertiesFileTest, SaveOnAFullDiskFailsAndKeepsTheOldFile)
{
    // A 64 KiB disk under "disco"; the test is skipped where it cannot be mounted. Filling it
    // leaves no room for the longer content.
    const test::TTestSmallDisk disk(Path("disco"), 64 * 1024);
    if (!disk.IsMounted()) {
        GTEST_SKIP() << disk.SkipReason().toStdString();
    }
    const QString config = Path("disco/KivoServer.properties");
    const QByteArray old = "Server.Database=/old.fdb\r\nServer.Password=segredo\r\n";
    WriteBytes(config, old);
    disk.Fill();

    TPropertiesFile file;
    file.LoadFromFile(config);
    file.SetPropertyItem("Server.Database", "/dados/um/caminho/bem/mais/longo/que/o/antigo/kivo.fdb");
    try {
        file.SaveToFile(config);
        FAIL() << "a save on a full disk reported success";
    } catch (const EPropertiesFileException& error) {
        // The message must be exact, with the path in it. Afterwards, the old file must be
        // unchanged and only it and "filler" may be in the folder, so no temporary file is left
        // behind.
        EXPECT_EQ(error.Message(), "Não foi possível gravar o arquivo " + config + ": não há espaço livre no disco");
    }
    EXPECT_EQ(ReadBytes(config), old);
    EXPECT_EQ(QDir(Path("disco")).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"KivoServer.properties", "filler"}));

    // Room again: the same save goes through.
    disk.Free();
    // After a failed save, the same object can save once there is room again.
    file.SaveToFile(config);
    TPropertiesFile saved;
    saved.LoadFromFile(config);
    EXPECT_EQ(saved.GetPropertyItem("Server.Database"), "/dados/um/caminho/bem/mais/longo/que/o/antigo/kivo.fdb");
}

} // namespace
} // namespace kivo
