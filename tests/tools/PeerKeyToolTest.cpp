// kivo-admin peer-key on a local database file: the desks' key is made, kept or rotated, and never printed.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "database/Kivo.Server.Database.PeerKey.h"
#include "database/Kivo.Server.Database.Upgrade.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// Result of one kivo-admin run. The exit code and both output streams are read only after the
// process has ended.
struct TRun
{
    // Stays -1 when the process did not exit normally, for example after a crash, so an expected
    // exit code of 0, 2 or 3 is not met by accident.
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// Starts kivo-admin from the build's bin folder with the given arguments and writes nothing to its
// stdin. Closing the write channel at once means any prompt reads end of input instead of waiting
// until the two-minute deadline.
TRun RunAdmin(const QStringList& pArguments)
{
    QProcess process;
    // ISC_USER and ISC_PASSWORD are removed so that a login set in the test runner's environment
    // cannot reach the tool; these tests work on a local database file without them.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("ISC_USER"));
    environment.remove(QStringLiteral("ISC_PASSWORD"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KIVO_BIN_DIR "/kivo-admin"), pArguments);
    EXPECT_TRUE(process.waitForStarted(10000));
    process.closeWriteChannel();
    // The two-minute limit only bounds the test; on timeout the outputs read below are whatever
    // the tool had written by then.
    EXPECT_TRUE(process.waitForFinished(120000)) << "kivo-admin did not end";
    TRun run;
    // A non-normal exit is reported as -1 rather than as exitCode(), whose value is not meaningful
    // after a crash.
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    run.Err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Each test gets a fresh temporary folder with a base database already upgraded to the server
// schema, so the tool finds the table that holds the desks' key.
class PeerKeyToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The schema upgrade below is what turns this file into a current database; without it the
        // tool reports an older release and exits with 3, as ADatabaseItCannotUseIsToldAndFails
        // shows.
        FDatabase = CreateBaseDatabase(FFolder.Path());
        TTestConnection connection(FDatabase);
        TServerSchemaUpgrade(connection.Adapter()).Run();
    }

    // The key as the desks read it; the tool's own process has ended, so the file is free.
    QString Key() const
    {
        TTestConnection connection(FDatabase);
        // Gives an empty string while no key is stored; ABadCommandLineIsToldAndSetsNoKey relies
        // on this.
        return TServerPeerKey::Read(connection.Adapter());
    }

    TRun PeerKey(const QStringList& pMore = {}) const
    {
        return RunAdmin(QStringList{QStringLiteral("peer-key"), QStringLiteral("--database"), FDatabase} + pMore);
    }

    // Holds the database file for the test; FDatabase is that file's path.
    TTestFolder FFolder;
    QString FDatabase;
};

// Three runs on the same file, in order: the first creates a key, the second finds one and keeps
// it, and the third, with --rotate, replaces it.
TEST_F(PeerKeyToolTest, SetsAKeyOnceRotatesItWhenAskedAndNeverPrintsIt)
{
    const TRun set = PeerKey();
    ASSERT_EQ(set.ExitCode, 0) << set.Err.toStdString();
    EXPECT_TRUE(set.Err.startsWith(QStringLiteral("feito: chave das mesas criada"))) << set.Err.toStdString();
    const QString first = Key();
    ASSERT_EQ(first.size(), 64);
    // Checks that the round trip through fromHex and toHex gives back the same text, which holds
    // only for lowercase hex digits. For example, "AB" comes back as "ab", and a non-hex character
    // is dropped by fromHex, which shortens the result.
    EXPECT_EQ(QByteArray::fromHex(first.toLatin1()).toHex(), first.toLatin1()) << "hex digits only";

    const TRun again = PeerKey();
    ASSERT_EQ(again.ExitCode, 0) << again.Err.toStdString();
    EXPECT_TRUE(again.Err.startsWith(QStringLiteral("ok: as mesas já têm uma chave"))) << again.Err.toStdString();
    EXPECT_EQ(Key(), first);

    const TRun rotated = PeerKey({QStringLiteral("--rotate")});
    ASSERT_EQ(rotated.ExitCode, 0) << rotated.Err.toStdString();
    EXPECT_TRUE(rotated.Err.startsWith(QStringLiteral("feito: chave das mesas trocada"))) << rotated.Err.toStdString();
    const QString second = Key();
    ASSERT_EQ(second.size(), 64);
    EXPECT_NE(second, first);

    // Each of the three runs is searched for both keys in lowercase hex, uppercase hex and base64
    // of the raw bytes. The case-insensitive search also catches any mixed-case rendering.
    for (const TRun* run : {&set, &again, &rotated}) {
        for (const QString& key : {first, second}) {
            for (const QString& shown :
                 {key, key.toUpper(), QString::fromLatin1(QByteArray::fromHex(key.toLatin1()).toBase64())}) {
                EXPECT_FALSE(run->Out.contains(shown, Qt::CaseInsensitive)) << run->Out.toStdString();
                EXPECT_FALSE(run->Err.contains(shown, Qt::CaseInsensitive)) << run->Err.toStdString();
            }
        }
    }
}

// Each malformed command line must exit with 2 and print its own message as the first line of
// stderr, followed by the usage text. Nothing may go to stdout, and no key may be written.
TEST_F(PeerKeyToolTest, ABadCommandLineIsToldAndSetsNoKey)
{
    struct TCase
    {
        const char* Name;
        QStringList Arguments;
        QString Message;
    };
    const QString database = FDatabase;
    const std::vector<TCase> cases = {
        {"no database",
         {QStringLiteral("peer-key")},
         QStringLiteral("Informe o banco com --database HOST[/PORTA]:CAMINHO ou o caminho do arquivo.")},
        {"no value",
         {QStringLiteral("peer-key"), QStringLiteral("--database")},
         QStringLiteral("Falta o valor de --database.")},
        {"a key typed in",
         {QStringLiteral("peer-key"), QStringLiteral("--database"), database, QStringLiteral("--key"),
          QStringLiteral("abc")},
         QStringLiteral("Opção inválida para peer-key: --key")},
        {"a stray word",
         {QStringLiteral("peer-key"), QStringLiteral("rotate"), QStringLiteral("--database"), database},
         QStringLiteral("Argumento inesperado: rotate")},
        {"a timeout of nothing",
         {QStringLiteral("peer-key"), QStringLiteral("--database"), database, QStringLiteral("--timeout"),
          QStringLiteral("0")},
         QStringLiteral("Valor inválido para --timeout: 0")},
    };
    for (const TCase& bad : cases) {
        SCOPED_TRACE(bad.Name);
        const TRun run = RunAdmin(bad.Arguments);
        // 2 marks a usage error, apart from 3, which the next test expects for a database the tool
        // cannot use.
        EXPECT_EQ(run.ExitCode, 2);
        // Appending the newline makes the message the whole first line; a first line that only
        // begins with it would fail.
        EXPECT_TRUE(run.Err.startsWith(bad.Message + QLatin1Char('\n'))) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(QStringLiteral("kivo-admin peer-key --database BANCO"))) << "the usage follows";
        EXPECT_TRUE(run.Out.isEmpty());
    }
    // Three of the cases name this test's database, so any run that went ahead despite the error
    // would have left a key here.
    EXPECT_EQ(Key(), QString());
}

TEST_F(PeerKeyToolTest, ADatabaseItCannotUseIsToldAndFails)
{
    // A second base database in the same folder that never gets the schema upgrade from SetUp, so
    // it plays the database of an older release.
    const QString old = CreateBaseDatabase(FFolder.Path(), QStringLiteral("antigo.fdb"));
    struct TCase
    {
        const char* Name;
        QString Database;
        QString Message;
    };
    const std::vector<TCase> cases = {
        {"a file that does not exist", FFolder.FilePath(QStringLiteral("nenhum.fdb")),
         QStringLiteral("O arquivo %1 não existe.").arg(FFolder.FilePath(QStringLiteral("nenhum.fdb")))},
        {"a database of an older release", old, QStringLiteral("ainda não tem a tabela da chave das mesas")},
    };
    for (const TCase& bad : cases) {
        SCOPED_TRACE(bad.Name);
        const TRun run = RunAdmin({QStringLiteral("peer-key"), QStringLiteral("--database"), bad.Database});
        EXPECT_EQ(run.ExitCode, 3);
        // Unlike the usage errors, the message only has to appear somewhere in stderr.
        EXPECT_TRUE(run.Err.contains(bad.Message)) << run.Err.toStdString();
    }
}

// A plain test without the fixture that calls NewKey directly, with no database.
TEST(PeerKeyTest, NewKeysAreThirtyTwoRandomBytesInHex)
{
    const QString first = TServerPeerKey::NewKey();
    const QString second = TServerPeerKey::NewKey();
    EXPECT_EQ(first.size(), 64);
    // 64 hex digits decode to exactly 32 bytes; any non-hex character would make fromHex return
    // fewer bytes.
    EXPECT_EQ(QByteArray::fromHex(first.toLatin1()).size(), 32);
    EXPECT_NE(first, second);
}

} // namespace
