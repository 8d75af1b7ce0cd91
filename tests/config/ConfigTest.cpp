/*
 * Tests the three process-wide configurations (server, check-in, web), each read from a properties
 * file in the program folder. The fixture points the program folder at a fresh temporary directory
 * and releases every cached instance. The next Instance() call therefore reads the files the test
 * has just written, and Release() is the only way shown to make a later call read again. The cases
 * cover the line format, integer parsing, defaults for missing files or keys, warnings and the
 * list of unclean numeric settings, and the exception raised when a file cannot be read.
 */
#include "Kivo.Test.Files.h"
#include "config/Kivo.Base.Config.Numbers.h"
#include "config/Kivo.Checkin.Config.h"
#include "config/Kivo.Server.Config.h"
#include "config/Kivo.Web.Config.h"
#include "infra/properties/Kivo.Infra.MappedProperties.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::WriteBytes;

// Drops the cached instance of each configuration, so the next Instance() call of each one reads
// its file anew. The fixture calls this on both construction and destruction, so no instance read
// from one test's folder is still held when another test runs.
void ReleaseAll()
{
    TServerConfig::Release();
    TCheckinConfig::Release();
    TWebConfig::Release();
}

// The configuration files live in a temporary program folder for the test's lifetime.
class ConfigTest : public ::testing::Test
{
protected:
    ConfigTest()
    {
        // FDir is a member, so it is already constructed, and its path is valid, when this body
        // runs. The release comes after the folder is set, so any instance built from here on
        // reads this test's folder.
        SetProgramFolder(FDir.path());
        ReleaseAll();
    }
    ~ConfigTest() override
    {
        // The instances are released while the temporary folder and its files still exist. FDir
        // itself is destroyed only after this body, taking its contents with it.
        ReleaseAll();
        SetProgramFolder(QString());
    }

    // Names are relative to the temporary folder, and the bytes reach WriteBytes unchanged. This
    // lets a case put single Windows-1252 bytes such as \xE3 into a file.
    void Write(const QString& pName, const QByteArray& pBytes) { WriteBytes(FDir.filePath(pName), pBytes); }

    // Acts as the program folder. QTemporaryDir removes it, with whatever the test wrote, when the
    // fixture is destroyed.
    QTemporaryDir FDir;
};

// One row of the reading table: the raw file and the AppName and Intervalo that must come out of
// it. An empty string and 0 are what an absent or rejected entry leaves.
struct ReadCase
{
    const char* Name;
    QByteArray File;
    QString AppName;
    qint32 Intervalo;
};

TEST_F(ConfigTest, ReadsEntriesByTheFileRules)
{
    // Some traces. "Checkin.AppName =Feira" makes the key "Checkin.AppName " with a trailing
    // blank, which matches nothing, so the defaults stay. For continuations, a line whose first
    // non-blank character is & adds CR LF plus the rest of that line, and "&&terceira" loses only
    // its first &. The smallest integer is written as -2147483647 - 1 because the literal
    // 2147483648 does not fit an int before it is negated. "Outra=1" after a lone CR proves CR
    // alone ends a line.
    const ReadCase cases[] = {
        {"key in other letter case", "checkin.appname=Feira\r\ncheckin.intervalo=12\r\n", "Feira", 12},
        {"blank before = is another key", "Checkin.AppName =Feira\r\nCheckin.Intervalo =12\r\n", "", 0},
        {"blank before the key is another key", " Checkin.AppName=Feira\r\n", "", 0},
        {"value keeps its blanks", "Checkin.AppName= Feira \r\n", " Feira ", 0},
        {"value runs from the first =", "Checkin.AppName=a=b\r\n", "a=b", 0},
        {"first of two lines wins", "Checkin.AppName=Primeira\r\nCheckin.AppName=Segunda\r\n", "Primeira", 0},
        {"continuation lines", "Checkin.AppName=Feira\r\n  &segunda linha\r\n&&terceira\r\nCheckin.Intervalo=2\r\n",
         "Feira\r\nsegunda linha\r\n&terceira", 2},
        {"comment ends the value", "Checkin.AppName=Feira\r\n  // nota\r\n&segunda linha\r\n", "Feira", 0},
        {"blank line ends the value", "Checkin.AppName=Feira\r\n\r\n&segunda linha\r\n", "Feira", 0},
        {"& not first ends the value", "Checkin.AppName=Feira\r\nx&segunda\r\n", "Feira", 0},
        {"commented entry never matches", "//Checkin.AppName=Feira\r\n// Checkin.Intervalo=3\r\n", "", 0},
        {"LF and CR line ends", "Checkin.AppName=Feira\nCheckin.Intervalo=4\rOutra=1", "Feira", 4},
        {"empty value keeps the default", "Checkin.AppName=\r\nCheckin.Intervalo=\r\n", "", 0},
        {"integer with leading blanks and sign", "Checkin.Intervalo=  -5\r\n", "", -5},
        {"integer with plus sign", "Checkin.Intervalo=+7\r\n", "", 7},
        {"integer with trailing blank", "Checkin.Intervalo=12 \r\n", "", 0},
        {"integer with letters", "Checkin.Intervalo=abc\r\n", "", 0},
        {"integer with inner blank", "Checkin.Intervalo=1 2\r\n", "", 0},
        {"sign alone", "Checkin.Intervalo=-\r\n", "", 0},
        {"integer beyond 32 bits", "Checkin.Intervalo=2147483648\r\n", "", 0},
        {"smallest 32-bit integer", "Checkin.Intervalo=-2147483648\r\n", "", -2147483647 - 1},
        {"integer on two lines", "Checkin.Intervalo=1\r\n&2\r\n", "", 0},
        {"Windows-1252 text", "Checkin.AppName=Festa de S\xE3o Jo\xE3o\r\n", QString::fromUtf8("Festa de São João"), 0},
    };
    // Every case writes the same file name. Without the Release, Instance() would still return the
    // values read for the previous case. SCOPED_TRACE tags each failure with the case name.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Write(TCheckinConfig::FileName(), c.File);
        TCheckinConfig::Release();
        EXPECT_EQ(TCheckinConfig::Instance().AppName(), c.AppName);
        EXPECT_EQ(TCheckinConfig::Instance().Intervalo(), c.Intervalo);
    }
}

// With no file at all, every property has its default. The last check proves that reading created
// nothing in the folder.
TEST_F(ConfigTest, MissingFilesGiveTheDefaults)
{
    const TServerConfig& server = TServerConfig::Instance();
    // The path is the program folder joined with the fixed file name, and it is reported even
    // though the file does not exist.
    EXPECT_EQ(server.FilePath(), QDir(FDir.path()).filePath("KivoServer.properties"));
    EXPECT_TRUE(server.Database().isEmpty());
    EXPECT_EQ(server.User(), "SYSDBA");
    // Compared with DefaultPassword() rather than a literal, so the default is kept in one place.
    EXPECT_EQ(server.Password(), TServerConfig::DefaultPassword());
    EXPECT_TRUE(server.Role().isEmpty());

    const TCheckinConfig& checkin = TCheckinConfig::Instance();
    EXPECT_TRUE(checkin.AppName().isEmpty() && checkin.WebSite().isEmpty() && checkin.LinkContato().isEmpty());
    EXPECT_EQ(checkin.Intervalo(), 0);
    // A desk that was never named goes by its machine's name.
    EXPECT_EQ(checkin.Desk(), QSysInfo::machineHostName());
    // Sounds is on by default, while OpenAtStart and Kiosk are off.
    EXPECT_TRUE(checkin.Sounds());
    EXPECT_FALSE(checkin.OpenAtStart());
    EXPECT_FALSE(checkin.Kiosk());
    // No list and no event: the desk admits as it always did, at the entrance.
    EXPECT_TRUE(checkin.List().isEmpty());
    EXPECT_EQ(checkin.Event(), 0);
    EXPECT_FALSE(checkin.ExitDesk());
    EXPECT_TRUE(checkin.DirectionNote().isEmpty());

    const TWebConfig& web = TWebConfig::Instance();
    EXPECT_TRUE(web.Host().isEmpty() && web.AppPath().isEmpty() && web.ProbeUrl().isEmpty());
    EXPECT_EQ(web.Port(), 0);
    EXPECT_EQ(web.ServiceKey(), "Tq9vLmWx3KpZ7nBd2HsJ8fYc4GtR6wNa");
    // Read and request timeouts have non-zero defaults. Port and Event default to 0.
    EXPECT_EQ(web.ReadTimeout(), 30000);
    EXPECT_EQ(web.RequestTimeout(), 10000);
    EXPECT_TRUE(QDir(FDir.path()).isEmpty()) << "a read-only configuration wrote a file";
}

// Each key carries a value no other key uses. A key wired to the wrong property therefore fails at
// its own getter.
TEST_F(ConfigTest, EveryKeyReachesItsProperty)
{
    Write("KivoServer.properties",
          "Server.Database=/dados/kivo.fdb\r\nServer.StatusBar=Barra\r\n"
          "Server.WebSite=https://s\r\nServer.LinkContato=mailto:s\r\nServer.AppName=Servidor\r\n"
          "Server.AppLogo=/s.png\r\nServer.User=CHECKIN\r\nServer.Password=segredo\r\n"
          "Server.Role=KIVO_CHECKIN\r\n");
    // "Balc\xE3o 1" is a Windows-1252 byte, expected back as "Balcão 1". Sounds=0 and
    // OpenAtStart=1 show that boolean settings read 0 and 1. Direction=exit makes ExitDesk() true.
    Write("KivoCheckin.properties", "Checkin.StatusBar=Balc\xE3o 1\r\nCheckin.WebSite=https://kivo\r\n"
                                    "Checkin.LinkContato=https://kivo/contato\r\nCheckin.AppName=Feira\r\n"
                                    "Checkin.AppLogo=/logo.png\r\nCheckin.Intervalo=12\r\nCheckin.Desk=Portaria 2\r\n"
                                    "Checkin.Sounds=0\r\nCheckin.OpenAtStart=1\r\n"
                                    "Checkin.Kiosk=1\r\nCheckin.List=Portaria Principal\r\nCheckin.Event=2\r\n"
                                    "Checkin.Direction=exit\r\nCheckin.Peers=10.0.0.2:7700,portaria3:7700\r\n"
                                    "Checkin.PeerPort=7700\r\nCheckin.PeerKey=c2VncmVkbw==\r\n");
    Write("KivoWeb.properties", "Web.Host=127.0.0.1\r\nWeb.Port=8080\r\nWeb.AppPath=/api\r\nWeb.ServiceKey=chave\r\n"
                                "Web.ReadTimeout=5000\r\nWeb.ProbeUrl=http://127.0.0.1:9/\r\n"
                                "Web.RequestTimeout=7000\r\n");

    // The fixture released everything, so this first call reads the file written above.
    const TServerConfig& server = TServerConfig::Instance();
    EXPECT_EQ(server.Database(), "/dados/kivo.fdb");
    EXPECT_EQ(server.StatusBar(), "Barra");
    EXPECT_EQ(server.WebSite(), "https://s");
    EXPECT_EQ(server.LinkContato(), "mailto:s");
    EXPECT_EQ(server.AppName(), "Servidor");
    EXPECT_EQ(server.AppLogo(), "/s.png");
    EXPECT_EQ(server.User(), "CHECKIN");
    EXPECT_EQ(server.Password(), "segredo");
    EXPECT_EQ(server.Role(), "KIVO_CHECKIN");

    const TCheckinConfig& checkin = TCheckinConfig::Instance();
    EXPECT_EQ(checkin.StatusBar(), QString::fromUtf8("Balcão 1"));
    EXPECT_EQ(checkin.WebSite(), "https://kivo");
    EXPECT_EQ(checkin.LinkContato(), "https://kivo/contato");
    EXPECT_EQ(checkin.AppName(), "Feira");
    EXPECT_EQ(checkin.AppLogo(), "/logo.png");
    EXPECT_EQ(checkin.Intervalo(), 12);
    EXPECT_EQ(checkin.Desk(), "Portaria 2");
    EXPECT_FALSE(checkin.Sounds());
    EXPECT_TRUE(checkin.OpenAtStart());
    EXPECT_TRUE(checkin.Kiosk());
    EXPECT_EQ(checkin.List(), "Portaria Principal");
    EXPECT_EQ(checkin.Event(), 2);
    EXPECT_TRUE(checkin.ExitDesk());
    // Peers and PeerKey are returned as the raw text, with no splitting or decoding.
    EXPECT_EQ(checkin.Peers(), "10.0.0.2:7700,portaria3:7700");
    EXPECT_EQ(checkin.PeerPort(), 7700);
    EXPECT_EQ(checkin.PeerKey(), "c2VncmVkbw==");

    const TWebConfig& web = TWebConfig::Instance();
    EXPECT_EQ(web.Host(), "127.0.0.1");
    EXPECT_EQ(web.Port(), 8080);
    EXPECT_EQ(web.AppPath(), "/api");
    EXPECT_EQ(web.ServiceKey(), "chave");
    EXPECT_EQ(web.ReadTimeout(), 5000);
    EXPECT_EQ(web.RequestTimeout(), 7000);
    EXPECT_EQ(web.ProbeUrl(), "http://127.0.0.1:9/");
}

TEST_F(ConfigTest, UnusableTimeoutsFallBackToTheirDefaults)
{
    // Text, zero and negative values all make both timeouts use their defaults. Intervalo, by
    // contrast, keeps 0 and negative numbers.
    for (const char* value : {"abc", "0", "-1"}) {
        SCOPED_TRACE(value);
        Write("KivoWeb.properties",
              QByteArray("Web.ReadTimeout=") + value + "\r\nWeb.RequestTimeout=" + value + "\r\n");
        // Only the web instance needs releasing, because only its file changes between cases.
        TWebConfig::Release();
        EXPECT_EQ(TWebConfig::Instance().ReadTimeout(), TWebConfig::DefaultReadTimeout());
        EXPECT_EQ(TWebConfig::Instance().RequestTimeout(), TWebConfig::DefaultRequestTimeout());
    }
}

TEST_F(ConfigTest, IntegerThatIsNotCleanKeepsTheRuleButIsReported)
{
    QStringList warnings;
    // The sink gets one message per integer setting whose text is not a clean number. It captures
    // the local list by reference, which is why it is cleared at the end of the test, before that
    // list is destroyed.
    SetPropertiesWarningSink([&warnings](const QString& pText) { warnings << pText; });
    // Warnings follow a narrower rule than the parser. " +3" gives 3 with no warning, because
    // leading blanks and a sign are accepted. An empty value gives 0 silently. "2 " and
    // "99999999999" give 0 and one warning each.
    const struct
    {
        QByteArray Text;
        qint32 Intervalo;
        bool Warned;
    } cases[] = {
        {"2 ", 0, true},
        {"abc", 0, true},
        {"2h", 0, true},
        {"99999999999", 0, true},
        {"-", 0, true},
        {"12", 12, false},
        {" +3", 3, false},
        {"-4", -4, false},
        {"0", 0, false},
        {"", 0, false},
        {"2147483647", 2147483647, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text.constData());
        warnings.clear();
        Write("KivoCheckin.properties", "Checkin.Intervalo=" + c.Text + "\r\n");
        TCheckinConfig::Release();
        EXPECT_EQ(TCheckinConfig::Instance().Intervalo(), c.Intervalo);
        if (c.Warned) {
            ASSERT_EQ(warnings.size(), 1);
            // The message names the setting, gives the file path in parentheses and the raw text
            // in quotes, and ends by saying the value was read as 0.
            EXPECT_EQ(warnings.first(), "Valor inteiro inválido em Checkin.Intervalo (" +
                                            FDir.filePath("KivoCheckin.properties") + "): \"" +
                                            QString::fromLatin1(c.Text) + "\"; lido como 0.");
        } else {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
        }
    }
    // Every integer setting is watched the same way.
    Write("KivoWeb.properties", "Web.Port=80 80\r\n");
    // The web file is first read inside the Instance() call below, so clearing here keeps only
    // that read's warning.
    warnings.clear();
    EXPECT_EQ(TWebConfig::Instance().Port(), 0);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains("Web.Port")) << warnings.first().toStdString();
    // Detaches the sink, so later reads no longer push into the local list.
    SetPropertiesWarningSink({});
}

// A numeric setting present but not a clean number reads by the rule all the same, but is told at the start: the
// setting, the text found and the value really used.
TEST_F(ConfigTest, NumericSettingsThatAreNotCleanNumbersAreToldWithTheValueUsed)
{
    // Told is the one line UncleanNumberSettings() must return after reading that single setting.
    struct TCase
    {
        const char* File;
        QByteArray Line;
        const char* Told; // empty: nothing to tell
    };
    // This report is broader than the warning sink. " 3" and "+7" are listed here although they
    // parse without a warning, and an empty value is reported as empty together with its default.
    // "em uso" is the value finally in use, after defaults and floors. Server.ScanTimeout=" 500"
    // parses to 500, is raised to the floor, and is shown as 1000. "5s" falls back to the default
    // 5000. A text setting such as AppName is never reported, and Direction has its own message.
    const TCase cases[] = {
        {"KivoCheckin.properties", "Checkin.Intervalo=2h", "Checkin.Intervalo = \"2h\" não é só um número; em uso: 0"},
        {"KivoCheckin.properties", "Checkin.Intervalo= 3", "Checkin.Intervalo = \" 3\" não é só um número; em uso: 3"},
        {"KivoCheckin.properties", "Checkin.Intervalo=3 ", "Checkin.Intervalo = \"3 \" não é só um número; em uso: 0"},
        {"KivoCheckin.properties", "Checkin.Intervalo=1,5",
         "Checkin.Intervalo = \"1,5\" não é só um número; em uso: 0"},
        {"KivoCheckin.properties", "Checkin.Intervalo=+7", "Checkin.Intervalo = \"+7\" não é só um número; em uso: 7"},
        {"KivoCheckin.properties", "Checkin.Intervalo=", "Checkin.Intervalo está vazio; em uso: 0"},
        {"KivoCheckin.properties", "Checkin.Intervalo=99999999999",
         "Checkin.Intervalo = \"99999999999\" não é só um número; em uso: 0"},
        {"KivoCheckin.properties", "Checkin.Intervalo=12", ""},
        {"KivoCheckin.properties", "Checkin.Intervalo=-4", ""},
        {"KivoCheckin.properties", "Checkin.Intervalo=0", ""},
        {"KivoCheckin.properties", "checkin.intervalo=2h", "Checkin.Intervalo = \"2h\" não é só um número; em uso: 0"},
        {"KivoCheckin.properties", "Checkin.Sounds=", "Checkin.Sounds está vazio; em uso: 1"},
        {"KivoCheckin.properties", "Checkin.Sounds=não", "Checkin.Sounds = \"não\" não é só um número; em uso: 0"},
        {"KivoCheckin.properties", "Checkin.OpenAtStart=sim",
         "Checkin.OpenAtStart = \"sim\" não é só um número; em uso: 0"},
        {"KivoCheckin.properties", "Checkin.Kiosk=1.", "Checkin.Kiosk = \"1.\" não é só um número; em uso: 0"},
        {"KivoCheckin.properties", "Checkin.AppName=2h", ""},
        {"KivoCheckin.properties", "Checkin.Event=2a", "Checkin.Event = \"2a\" não é só um número; em uso: 0"},
        {"KivoCheckin.properties", "Checkin.Direction=saida",
         "Checkin.Direction=saida não é entry nem exit; a mesa registra entradas."},
        {"KivoCheckin.properties", "Checkin.Direction=exit", ""},
        {"KivoCheckin.properties", "Checkin.Direction=entry", ""},
        {"KivoCheckin.properties", "Checkin.PeerPort=7700/udp",
         "Checkin.PeerPort = \"7700/udp\" não é só um número; em uso: 0"},
        {"KivoServer.properties", "Server.ScanTimeout=5s",
         "Server.ScanTimeout = \"5s\" não é só um número; em uso: 5000"},
        {"KivoServer.properties", "Server.ScanTimeout= 500",
         "Server.ScanTimeout = \" 500\" não é só um número; em uso: 1000"},
        {"KivoWeb.properties", "Web.Port=80 80", "Web.Port = \"80 80\" não é só um número; em uso: 0"},
        {"KivoWeb.properties", "Web.ReadTimeout=30s", "Web.ReadTimeout = \"30s\" não é só um número; em uso: 30000"},
        {"KivoWeb.properties", "Web.RequestTimeout=", "Web.RequestTimeout está vazio; em uso: 10000"},
        {"KivoWeb.properties", "Web.Port=8080", ""},
    };
    // All three files are removed and all instances released, so the expected list comes from this
    // one line alone.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Line.constData());
        for (const char* name : {"KivoCheckin.properties", "KivoServer.properties", "KivoWeb.properties"}) {
            QFile::remove(FDir.filePath(name));
        }
        Write(c.File, c.Line + "\r\n");
        ReleaseAll();
        const QString told = QString::fromUtf8(c.Told);
        EXPECT_EQ(UncleanNumberSettings(), told.isEmpty() ? QStringList() : QStringList{told});
    }
    // Several at once, file by file.
    Write("KivoCheckin.properties", "Checkin.Intervalo=2h\r\nCheckin.Sounds=\r\n");
    Write("KivoWeb.properties", "Web.Port=x\r\n");
    ReleaseAll();
    EXPECT_EQ(UncleanNumberSettings(),
              (QStringList{"Checkin.Intervalo = \"2h\" não é só um número; em uso: 0",
                           "Checkin.Sounds está vazio; em uso: 1", "Web.Port = \"x\" não é só um número; em uso: 0"}));
}

// Each case writes only KivoServer.properties and releases only the server instance. The empty
// line writes an empty file, leaving the key absent.
TEST_F(ConfigTest, ScanTimeoutIsMillisecondsWithADefaultAndAFloorOfOneSecond)
{
    struct TCase
    {
        const char* Line;
        qint32 Expected;
    };
    // Traces: absent, "abc", 0 and -1 all give the default 5000. 2500 stays as it is. 5 is raised
    // to the floor of 1000.
    for (const TCase& scanTimeout :
         {TCase{"", 5000}, TCase{"Server.ScanTimeout=2500\r\n", 2500}, TCase{"Server.ScanTimeout=abc\r\n", 5000},
          TCase{"Server.ScanTimeout=0\r\n", 5000}, TCase{"Server.ScanTimeout=-1\r\n", 5000},
          TCase{"Server.ScanTimeout=5\r\n", 1000}}) {
        SCOPED_TRACE(scanTimeout.Line);
        Write("KivoServer.properties", scanTimeout.Line);
        TServerConfig::Release();
        EXPECT_EQ(TServerConfig::Instance().ScanTimeout(), scanTimeout.Expected);
    }
}

TEST_F(ConfigTest, FileIsReadOnceUntilReleased)
{
    Write("KivoCheckin.properties", "Checkin.AppName=Antes\r\n");
    // The address is kept so the check below can show that the next call returns the same object
    // rather than a new one.
    const TCheckinConfig* first = &TCheckinConfig::Instance();
    EXPECT_EQ(first->AppName(), "Antes");

    Write("KivoCheckin.properties", "Checkin.AppName=Depois\r\n");
    // The file has changed, but the cached object and its old value are still returned.
    EXPECT_EQ(&TCheckinConfig::Instance(), first);
    EXPECT_EQ(TCheckinConfig::Instance().AppName(), "Antes");

    TCheckinConfig::Release();
    EXPECT_EQ(TCheckinConfig::Instance().AppName(), "Depois");
}

// A directory with the file's name cannot be read as a file, so Instance() throws
// EPropertiesFileException. Nothing is cached after the throw, and once the directory is replaced
// by a real file the next call reads it.
TEST_F(ConfigTest, FileThatCannotBeReadRaisesAndALaterCallTriesAgain)
{
    ASSERT_TRUE(QDir(FDir.path()).mkdir("KivoWeb.properties"));
    EXPECT_THROW(TWebConfig::Instance(), EPropertiesFileException);

    ASSERT_TRUE(QDir(FDir.path()).rmdir("KivoWeb.properties"));
    Write("KivoWeb.properties", "Web.Port=8080\r\n");
    EXPECT_EQ(TWebConfig::Instance().Port(), 8080);
}

} // namespace
} // namespace kivo
