/*
 * Tests the helper routines for versions and connectivity: CompareVersion and its conversion
 * errors, SplitText, reading a version stamp from a file, and switching the internet probe
 * address. Stamps are built at run time from KIVO_VERSION_STAMP_PREFIX, while the stamped fixture
 * file and the expected project version come from KIVO_VERSION_FIXTURE and KIVO_VERSION_TEXT. The
 * file tests write into a temporary folder of their own, and the probe tests reset the probe
 * address in TearDown so the built-in one is in force for later tests.
 */
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "platform/Kivo.Platform.VersionStamp.h"
#include "shell/Kivo.Helpful.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kivo;

namespace {

// Maps a comparison result to its name so a mismatch prints readably through EXPECT_STREQ; "?"
// covers a value outside the three enumerators.
const char* ComparisonName(TVersionComparison value)
{
    switch (value) {
    case vcEqual:
        return "vcEqual";
    case vcNewer:
        return "vcNewer";
    case vcOlder:
        return "vcOlder";
    }
    return "?";
}

// Put together at run time, so this test program does not carry a second stamp of its own.
QByteArray Stamp(const char* numbers)
{
    return QByteArray(KIVO_VERSION_STAMP_PREFIX) + numbers + '\0';
}

} // namespace

TEST(CompareVersionTest, ComparesPartsFilledUpOnTheRight)
{
    struct TCase
    {
        const char* a;
        const char* b;
        TVersionComparison expected;
    };
    // Each part is padded with zeros on the right to four characters and then compared as an
    // integer. For example, 10 and 1 both become 1000, while 9 becomes 9000 and beats 15 at 1500;
    // a part of 10000 is already longer, so it stays 10000 and wins. Only the first four parts
    // count, and missing or empty parts count as zero. A trailing separator adds no part, and an
    // empty version sorts below any non-empty one.
    const TCase cases[] = {
        {"1.2.3.4", "1.2.3.4", vcEqual},
        {"1.2.3.5", "1.2.3.4", vcNewer},
        {"1.2.3.4", "1.3", vcOlder},
        {"1.2.3", "1.2.3.0", vcEqual},
        {"2", "1.9.9.9", vcNewer},
        {"1", "1.0.0.0", vcEqual},
        // Zeros go on the right: parts compare like decimals.
        {"1.0.0.10", "1.0.0.1", vcEqual},
        {"1.0.0.9", "1.0.0.15", vcNewer},
        {"1.10.0.0", "1.9.0.0", vcOlder},
        {"1.0.0.1000", "1.0.0.1", vcEqual},
        {"1.0.0.10000", "1.0.0.1", vcNewer},
        {"", "1.0.0.0", vcOlder},
        {"1.0.0.0", "", vcNewer},
        {"", "", vcEqual},
        // An empty list loses even against zeros.
        {"", "0", vcOlder},
        {"1..3", "1.0.3.0", vcEqual},
        {"1.2.3.4.9", "1.2.3.4.1", vcEqual},
        {"1.2.3.4.x", "1.2.3.4", vcEqual},
        {"1.2.", "1.2", vcEqual},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_STREQ(ComparisonName(CompareVersion(QString::fromLatin1(c.a), QString::fromLatin1(c.b))),
                     ComparisonName(c.expected));
    }
}

TEST(CompareVersionTest, PartThatIsNotAnIntegerRaises)
{
    struct TCase
    {
        const char* a;
        const char* b;
        const char* message;
    };
    // The messages show each part after padding, e.g. "x" becomes "x000" and "1 " becomes "1 00";
    // a part longer than four characters, such as 99999999999, is reported whole.
    const TCase cases[] = {
        {"1.x", "1.0", "'x000' is not a valid integer value"},
        {"1.0", "1.0a", "'0a00' is not a valid integer value"},
        {"1.1x", "1.0", "'1x00' is not a valid integer value"},
        {"1.0.0.99999999999", "1.0", "'99999999999' is not a valid integer value"},
        // The first part already decides, but the bad part is converted before the comparison.
        {"1 .0", "2.0", "'1 00' is not a valid integer value"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        try {
            CompareVersion(QString::fromLatin1(c.a), QString::fromLatin1(c.b));
            // Reached only if CompareVersion returned normally; an exception of any other type
            // escapes the try and fails the test on its own.
            ADD_FAILURE() << "no error raised";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.Message(), QString::fromLatin1(c.message));
        }
    }
}

TEST(SplitTextTest, SplitsAtSeparatorsAndLineBreaks)
{
    struct TCase
    {
        QString text;
        QString separator;
        QStringList expected;
    };
    // Line breaks of any kind also split, and "\n\r" splits twice, hence the empty middle part. A
    // trailing separator adds no empty part, and an empty separator leaves the text whole. "x"
    // splitting "OneXtwoxthree" at the capital X shows that matching ignores case.
    const TCase cases[] = {
        {"1.2.3.4", ".", {"1", "2", "3", "4"}},
        {"a.b", ".", {"a", "b"}},
        {"a.b.", ".", {"a", "b"}},
        {".5", ".", {"", "5"}},
        {"", ".", {}},
        {"a..b", ".", {"a", "", "b"}},
        {"a.b\r\nc\rd\ne", ".", {"a", "b", "c", "d", "e"}},
        {"a\n\rb", ".", {"a", "", "b"}},
        {"OneXtwoxthree", "x", {"One", "two", "three"}},
        {"a--b-c", "--", {"a", "b-c"}},
        {"a.b", "", {"a.b"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text.toStdString() + " at " + c.separator.toStdString());
        EXPECT_EQ(SplitText(c.text, c.separator), c.expected);
    }
}

class FileVersionTest : public ::testing::Test
{
protected:
    // WriteFile needs the temporary folder, so an invalid folder stops the test here.
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }

    // Writes the bytes to a file in the temporary folder and returns its full path. A failed open
    // is only recorded, so the caller still gets the path.
    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = FDir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    QTemporaryDir FDir;
};

TEST_F(FileVersionTest, StampedProgramGivesItsVersion)
{
    const QString fixture = QStringLiteral(KIVO_VERSION_FIXTURE);
    quint32 major = 0, minor = 0, release = 0, build = 0;
    ASSERT_TRUE(ReadFileVersion(fixture, major, minor, release, build));
    EXPECT_EQ(QList<quint32>({major, minor, release, build}), QList<quint32>({1, 0, 3, 12}));
    EXPECT_EQ(FileVersionText(fixture), QStringLiteral("1.0.3.12"));
    EXPECT_EQ(VersionCaption(fixture), QStringLiteral("Versão: 1.0.3.12"));
}

TEST_F(FileVersionTest, CaptionLooksTheBareNameUpInTheProgramsFolder)
{
    // Only the name counts: the fixture sits beside this test program, not in the given folder.
    const QString fixtureName = QFileInfo(QStringLiteral(KIVO_VERSION_FIXTURE)).fileName();
    EXPECT_EQ(VersionCaption(FDir.filePath(fixtureName)), QStringLiteral("Versão: 1.0.3.12"));
    // FileVersionText also resolves a bare name against the program's folder.
    EXPECT_EQ(FileVersionText(fixtureName), QStringLiteral("1.0.3.12"));

    // A stamped file with the same name elsewhere is not the one looked up.
    const QString elsewhere = WriteFile(fixtureName, Stamp("7.7.7.7"));
    // Given a full path, FileVersionText reads that very file, whereas VersionCaption on the next
    // line still looks the name up in the program's folder.
    EXPECT_EQ(FileVersionText(elsewhere), QStringLiteral("7.7.7.7"));
    EXPECT_EQ(VersionCaption(elsewhere), QStringLiteral("Versão: 1.0.3.12"));
}

TEST_F(FileVersionTest, RunningProgramCarriesTheProjectVersion)
{
    // Passes only if the test program itself carries a stamp equal to KIVO_VERSION_TEXT.
    EXPECT_EQ(FileVersionText(ProgramFilePath()), QStringLiteral(KIVO_VERSION_TEXT));
}

TEST_F(FileVersionTest, FileWithoutVersionGivesZeros)
{
    struct TCase
    {
        const char* name;
        QString path;
    };
    // A stamp of zeros counts as no version: ReadFileVersion returns false for it, just as for a
    // missing or unstamped file.
    const TCase cases[] = {
        {"no stamp", WriteFile(QStringLiteral("plain.txt"), "just some text")},
        {"stamp of zeros", WriteFile(QStringLiteral("zeros.bin"), Stamp("0.0.0.0"))},
        {"missing file", FDir.filePath(QStringLiteral("missing.exe"))},
        {"bare name found nowhere", QStringLiteral("kivo-no-such-program-here")},
        {"empty name", QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Nines go in first, to show that a failed read sets every output to zero instead of
        // leaving it untouched.
        quint32 major = 9, minor = 9, release = 9, build = 9;
        EXPECT_FALSE(ReadFileVersion(c.path, major, minor, release, build));
        EXPECT_EQ(QList<quint32>({major, minor, release, build}), QList<quint32>({0, 0, 0, 0}));
        EXPECT_EQ(FileVersionText(c.path), QStringLiteral("0.0.0.0"));
        EXPECT_EQ(VersionCaption(c.path), QStringLiteral("Versão: 0.0.0.0"));
    }
}

class InternetProbeTest : public ::testing::Test
{
protected:
    // Restores the built-in probe address, so a local server address set by a test cannot carry
    // over to the next one.
    void TearDown() override { SetInternetProbeUrl(QString()); }
};

TEST_F(InternetProbeTest, AnswersWhetherTheProbedServerTakesAConnection)
{
    QTcpServer server;
    // Port 0 lets the system pick a free port, which serverPort() then reports.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const QString reachable = QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort());
    SetInternetProbeUrl(reachable);
    EXPECT_EQ(InternetProbeUrl(), reachable);
    EXPECT_TRUE(HasInternetConnection());

    server.close();
    // Once the listener is closed, the connection is refused and the check answers false.
    EXPECT_FALSE(HasInternetConnection());

    // Names under .invalid never resolve, and a seventy-character label is also longer than the 63
    // characters DNS allows, so the lookup fails.
    SetInternetProbeUrl(QStringLiteral("http://%1.invalid/").arg(QString(70, QLatin1Char('k'))));
    EXPECT_FALSE(HasInternetConnection());
}

TEST_F(InternetProbeTest, EmptyAddressRestoresTheBuiltInOne)
{
    const QString builtIn = InternetProbeUrl();
    // Only the scheme of the built-in address is checked; its value is not fixed by the test.
    EXPECT_TRUE(builtIn.startsWith(QLatin1String("http://")));
    SetInternetProbeUrl(QStringLiteral("http://127.0.0.1:1/"));
    SetInternetProbeUrl(QString());
    EXPECT_EQ(InternetProbeUrl(), builtIn);
}
