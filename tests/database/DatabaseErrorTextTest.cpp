// The plain sentence a person reads for each failure of the database, from real errors of real databases: an
// embedded file and a Firebird server of the test's own on 127.0.0.1.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.SmallDisk.h"

#include "database/Kivo.Server.Database.ErrorText.h"
#include "database/Kivo.Server.Database.Session.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"
#include "infra/sql/Kivo.Infra.FirebirdFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <unistd.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// User and password that every attach in this file uses unless a case passes its own; the
// wrong-password case replaces only the password.
const QString kUser = QStringLiteral("SYSDBA");
const QString kPassword = QStringLiteral("masterkey");

// What the connection raised, or nothing when it went through.
std::optional<EDatabaseError> Raised(const std::function<void()>& pAction)
{
    // Only EDatabaseError is caught, so any other exception still fails the test. An action that
    // throws nothing gives an empty optional, which the callers' assertions report as "no error".
    try {
        pAction();
    } catch (const EDatabaseError& error) {
        return error;
    }
    return std::nullopt;
}

// Attaches as soon as the connection is built, so a failure to reach or open the database is
// thrown from here. The 5 and the optional role go to the constructor unchanged.
std::unique_ptr<TFirebirdConnection> Attached(const QString& pDatabase, const QString& pUser = kUser,
                                              const QString& pPassword = kPassword, const QString& pRole = QString())
{
    auto connection = std::make_unique<TFirebirdConnection>(pDatabase, pUser, pPassword, 5, pRole);
    connection->Attach();
    return connection;
}

// No commit follows the update, so sale 1 stays locked by this transaction for as long as the
// caller keeps the connection open.
void Update(TFirebirdConnection& pConnection, int pLockWaitSeconds)
{
    TTransactionOptions options;
    // The holder passes kWaitForever and the second connection passes 0. The second one therefore
    // fails at once on the held row instead of waiting for it.
    options.LockWaitSeconds = pLockWaitSeconds;
    pConnection.StartTransaction(options);
    pConnection.Execute(QStringLiteral("UPDATE VENDA SET VEN_QTDE_LIDA = 1 WHERE VEN_ID = 1"), {});
}

class DatabaseErrorTextTest : public ::testing::Test
{
protected:
    // Runs once for the whole suite. It builds the embedded file with sale 1, the row the busy
    // case locks. A server is started only when its program is installed, and FServer stays null
    // otherwise, which the tests read as "no server".
    static void SetUpTestSuite()
    {
        FFiles = new QTemporaryDir;
        FDatabase = CreateBaseDatabase(FFiles->path(), QStringLiteral("kivo.fdb"));
        TTestConnection connection(FDatabase);
        InsertSale(connection, 1, QStringLiteral("1001"), 1);
        if (!TFirebirdServer::ServerProgram().isEmpty()) {
            FServer = new TFirebirdServer;
            FServer->Start();
            FServerDatabase = FServer->CreateBaseDatabase(QStringLiteral("errors.fdb"));
            // FDesk holds the desk login that the server set-up returns; the permission case
            // attaches with it but without any role.
            FDesk = FServer->SetUpForDesks(FServerDatabase);
        }
    }
    // The server goes before the folder holding the embedded file; delete on a null FServer does
    // nothing when no server was started.
    static void TearDownTestSuite()
    {
        delete FServer;
        FServer = nullptr;
        delete FFiles;
        FFiles = nullptr;
    }

    static inline QTemporaryDir* FFiles = nullptr;
    static inline QString FDatabase;
    static inline TFirebirdServer* FServer = nullptr;
    static inline QString FServerDatabase;
    static inline TDeskLogin FDesk;
};

TEST_F(DatabaseErrorTextTest, EachRealFailureReadsAsItsPlainSentence)
{
    // NeedsServer marks the cases that use FServer or FServerDatabase. Produce returns the error
    // its case provokes, or nothing if the action went through.
    struct Case
    {
        const char* Name;
        bool NeedsServer;
        std::function<std::optional<EDatabaseError>()> Produce;
        TDatabaseFailure Expected;
        const char* Sentence;
    };
    const Case cases[] = {
        {"missing file", false,
         [] { return Raised([] { Attached(FFiles->filePath(QStringLiteral("nenhuma/pasta/kivo.fdb"))); }); },
         TDatabaseFailure::MissingFile,
         "O arquivo do banco de dados não foi encontrado; confira o caminho do banco de dados na configuração."},
        {"a file that is no database", false,
         [] {
             // 8192 bytes of 'x' make a file that exists and can be read but is not a database.
             // The attach then fails as NotADatabase rather than MissingFile.
             const QString name = FFiles->filePath(QStringLiteral("texto.fdb"));
             QFile file(name);
             if (file.open(QIODevice::WriteOnly)) {
                 file.write(QByteArray(8192, 'x'));
             }
             file.close();
             return Raised([&name] { Attached(name); });
         },
         TDatabaseFailure::NotADatabase,
         "O arquivo indicado não é um banco de dados do Firebird 3; confira o caminho do banco de dados na "
         "configuração."},
        {"a row another connection holds", false,
         [] {
             // Both connections live until the lambda ends, so the holder's lock is still in place
             // when the second connection's update runs inside Raised.
             const auto holder = Attached(FDatabase);
             Update(*holder, TTransactionOptions::kWaitForever);
             const auto second = Attached(FDatabase);
             return Raised([&second] { Update(*second, 0); });
         },
         TDatabaseFailure::Busy,
         "O banco de dados está ocupado com outro caixa nos mesmos dados; tente de novo em instantes."},
        {"no server at the port", false,
         [] {
             // Searches upward from 3099 for a port where nothing listens, so the attach meets no
             // server there instead of reaching some other service.
             quint16 port = 3099;
             while (!TFirebirdServer::PortFree(port)) {
                 ++port;
             }
             return Raised([port] { Attached(QStringLiteral("127.0.0.1/%1:/tmp/kivo.fdb").arg(port)); });
         },
         TDatabaseFailure::Unreachable,
         "Não foi possível falar com o servidor do banco de dados; verifique se ele está ligado, se o endereço "
         "configurado está certo e se a rede funciona."},
        {"wrong password", true,
         [] { return Raised([] { Attached(FServerDatabase, kUser, QStringLiteral("errada")); }); },
         TDatabaseFailure::Login,
         "O servidor recusou o usuário ou a senha do banco de dados; confira o usuário e a senha na configuração."},
        {"a desk user without its role", true,
         [] {
             // The attach itself succeeds; it is the select on VENDA, run without the role, that
             // is refused. So the error here comes from the query.
             const auto desk = Attached(FServerDatabase, FDesk.User, FDesk.Password);
             return Raised([&desk] { desk->Query(QStringLiteral("SELECT COUNT(*) FROM VENDA"), {}); });
         },
         TDatabaseFailure::NoPermission,
         "O usuário do banco de dados não tem permissão para esta operação; peça ao responsável pelo servidor que "
         "rode \"kivo-admin setup-server\"."},
        {"a missing file on the server", true,
         [] { return Raised([] { Attached(FServer->DatabaseText(QStringLiteral("nenhum.fdb"))); }); },
         TDatabaseFailure::MissingFile,
         "O arquivo do banco de dados não foi encontrado; confira o caminho do banco de dados na configuração."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A server case with no server fails instead of being skipped, so a machine without the
        // package cannot pass this test quietly.
        if (c.NeedsServer && FServer == nullptr) {
            ADD_FAILURE() << "no Firebird server program to start (package firebird3.0-server)";
            continue;
        }
        const std::optional<EDatabaseError> error = c.Produce();
        ASSERT_TRUE(error.has_value()) << "no error";
        // Three views of one error are checked: its failure kind, the sentence a person reads, and
        // that the original message survives through an exception_ptr. The raw message is printed
        // on any mismatch.
        EXPECT_EQ(DatabaseFailureOf(*error), c.Expected) << error->Message().toStdString();
        EXPECT_EQ(DatabaseErrorText(*error), QString::fromUtf8(c.Sentence)) << error->Message().toStdString();
        EXPECT_EQ(DatabaseErrorOriginal(std::make_exception_ptr(*error)), error->Message());
    }
}

TEST_F(DatabaseErrorTextTest, ALostConnectionAndAFullDiskReadAsTheirSentences)
{
    // Skipped rather than failed here, unlike the server cases above.
    if (FServer == nullptr) {
        GTEST_SKIP() << "no Firebird server program";
    }
    {
        // Attaching before the kill makes the next query meet a dropped link on an open
        // connection, not a refused connect. The server is started again before any assertion, so
        // a failed check still leaves it running for the rest of the suite.
        const auto connection = Attached(FServerDatabase);
        FServer->Kill();
        const std::optional<EDatabaseError> lost =
            Raised([&connection] { connection->Query(QStringLiteral("SELECT 1 FROM RDB$DATABASE"), {}); });
        FServer->Start();
        ASSERT_TRUE(lost.has_value());
        EXPECT_EQ(DatabaseErrorText(*lost),
                  "A conexão com o servidor do banco de dados caiu; verifique a rede e tente de novo.")
            << lost->Message().toStdString();
    }

    QTemporaryDir folder;
    // An 8 MiB disk on the folder, so filling it takes little time; when it cannot be mounted the
    // test is skipped with the disk's own reason.
    const TTestSmallDisk disk(folder.path(), 8 * 1024 * 1024);
    if (!disk.IsMounted()) {
        GTEST_SKIP() << disk.SkipReason().toStdString();
    }
    const QString database = folder.filePath(QStringLiteral("cheio.fdb"));
    CreateFirebirdDatabase(database, kUser, kPassword);
    const auto connection = Attached(database);
    connection->StartTransaction({});
    connection->Execute(QStringLiteral("CREATE TABLE GRANDE (TEXTO VARCHAR(8000))"), {});
    connection->Commit();
    // The table is created and committed first, and only then is the disk filled. Up to 10000
    // committed inserts of 8000-character rows must then grow the file until a write fails. If the
    // loop ends with no error, the test fails with "the disk never filled".
    disk.Fill();
    const std::optional<EDatabaseError> full = Raised([&connection] {
        for (int i = 0; i < 10000; ++i) {
            connection->StartTransaction({});
            connection->Execute(QStringLiteral("INSERT INTO GRANDE VALUES (?)"), {QString(8000, QLatin1Char('k'))});
            connection->Commit();
        }
    });
    ASSERT_TRUE(full.has_value()) << "the disk never filled";
    EXPECT_EQ(DatabaseErrorText(*full), "O disco do banco de dados está cheio; libere espaço no disco e tente de novo.")
        << full->Message().toStdString();
}

// Failures that come without Firebird's codes: the session's deadline, the program's own errors, the unknown.
TEST(DatabaseErrorTextWithoutCodesTest, SaysWhatIsKnownAndAGeneralSentenceOtherwise)
{
    // The sentence for any failure the mapping cannot name.
    const QString general = QStringLiteral("O banco de dados informou uma falha inesperada; tente de novo e, se "
                                           "continuar, avise o responsável pelo sistema (o detalhe está no log).");
    struct Case
    {
        const char* Name;
        std::exception_ptr Error;
        QString Sentence;
    };
    // A give-up reads as the time-out sentence, and a program's own error keeps its message. The
    // "-913" code alone reads as a lock conflict. An unrecognised numeric code, a library
    // exception and a null exception_ptr all fall to the general sentence.
    const Case cases[] = {
        {"given up at the deadline", std::make_exception_ptr(EDatabaseRequestGivenUp(QStringLiteral("x"))),
         QStringLiteral("O servidor do banco de dados não respondeu a tempo; tente de novo.")},
        {"the program's own error", std::make_exception_ptr(EDatabaseError(QStringLiteral("Não há conexão."), {})),
         QStringLiteral("Não há conexão.")},
        {"an unknown code", std::make_exception_ptr(EDatabaseError(QStringLiteral("whatever"), "-1", {335544999})),
         general},
        {"Qt SQL's lock conflict", std::make_exception_ptr(EDatabaseError(QStringLiteral("deadlock"), "-913")),
         QStringLiteral("O banco de dados está ocupado com outro caixa nos mesmos dados; tente de novo em instantes.")},
        {"an exception of the library", std::make_exception_ptr(std::runtime_error("bad")), general},
        {"nothing at all", std::exception_ptr(), general},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(DatabaseErrorText(c.Error), c.Sentence);
    }

    // A default answer holds no failure and gives an empty text; setting its kind to TimedOut is
    // enough to get the time-out sentence.
    TDatabaseAnswer answer;
    EXPECT_TRUE(DatabaseErrorText(answer).isEmpty());
    answer.Kind = TDatabaseAnswer::TKind::TimedOut;
    EXPECT_EQ(DatabaseErrorText(answer),
              QStringLiteral("O servidor do banco de dados não respondeu a tempo; tente de novo."));
}

} // namespace
