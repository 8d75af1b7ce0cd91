// The desk's database module, shared connection and setup probe against a Firebird server on
// 127.0.0.1 that the test starts itself.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.Folder.h"

#include "database/Kivo.Server.Database.Access.h"
#include "database/Kivo.Server.Database.Probe.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "database/Kivo.Server.Database.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <gtest/gtest.h>
#include <memory>

using namespace kivo;
using namespace kivo::test;

namespace {

const QString kRemoteProtocol =
    QStringLiteral("SELECT MON$REMOTE_PROTOCOL FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION");

void WriteServerProperties(const TTestFolder& pFolder, const QString& pDatabase,
                           const QString& pPassword = TFirebirdServer::Password())
{
    pFolder.WriteLines(QStringLiteral("KivoServer.properties"),
                       {QStringLiteral("Server.Database=") + pDatabase,
                        QStringLiteral("Server.User=") + TFirebirdServer::User(),
                        QStringLiteral("Server.Password=") + pPassword});
}

// What a desk does first: the shared connection brings the schema up to date through the server.
void ExpectDeskComesUpThroughTheServer(const QString& pDatabase)
{
    QString error;
    EXPECT_TRUE(TestDatabaseConnection(pDatabase, &error)) << error.toStdString();

    TSqlConnectionAdapter& adapter = ServerConnection();
    ASSERT_NE(ServerDatabaseModule(), nullptr);
    EXPECT_EQ(ServerDatabaseModule()->FDConnection().Param(QStringLiteral("Database")), pDatabase);
    adapter.Connect();
    // A file path would have opened the file in-process; through the server the attachment is TCP.
    EXPECT_EQ(adapter.Statement().Build(kRemoteProtocol).AsFirstValue().trimmed(), QStringLiteral("TCPv4"));
    TServerSchemaUpgrade upgrade(adapter);
    EXPECT_TRUE(upgrade.TableExists(QStringLiteral("CAIXA")));
    EXPECT_TRUE(upgrade.TableExists(QStringLiteral("FICHA_VIA")));
    EXPECT_TRUE(upgrade.ColumnExists(QStringLiteral("ORGANIZADOR"), QStringLiteral("ORG_LOGO_CABECALHO")));
    EXPECT_TRUE(upgrade.ColumnIndexed(QStringLiteral("VENDA"), QStringLiteral("VEN_EAN")));
    adapter.Disconect();
    EXPECT_FALSE(adapter.IsConnected());
}

class FirebirdServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        FServer = std::make_unique<TFirebirdServer>();
        FServer->Start();
    }
    static void TearDownTestSuite() { FServer.reset(); }

    static std::unique_ptr<TFirebirdServer> FServer;
    TTestFolder FFolder;
};

std::unique_ptr<TFirebirdServer> FirebirdServerTest::FServer;

struct TDatabaseForm
{
    const char* Name;
    const char* Host; // %1 the port, %2 the file's path
};

class ServerDatabaseFormTest : public FirebirdServerTest, public ::testing::WithParamInterface<TDatabaseForm>
{
};

TEST_P(ServerDatabaseFormTest, TheDeskComesUpWithAServerDatabaseAndUpgradesItsSchema)
{
    const QString file = QStringLiteral("%1.fdb").arg(QString::fromLatin1(GetParam().Name));
    FServer->CreateBaseDatabase(file, false);
    const QString database =
        QString::fromLatin1(GetParam().Host).arg(FServer->Port()).arg(FServer->DataFolder() + QLatin1Char('/') + file);
    WriteServerProperties(FFolder, database);

    ExpectDeskComesUpThroughTheServer(database);
}

INSTANTIATE_TEST_SUITE_P(Forms, ServerDatabaseFormTest,
                         ::testing::Values(TDatabaseForm{"address", "127.0.0.1/%1:%2"},
                                           TDatabaseForm{"name", "localhost/%1:%2"}),
                         [](const auto& pInfo) { return std::string(pInfo.param.Name); });

TEST_F(FirebirdServerTest, AWrongPasswordFailsTheProbeAndTheDeskWithTheServersMessage)
{
    const QString database = FServer->CreateBaseDatabase(QStringLiteral("password.fdb"), false);
    WriteServerProperties(FFolder, database, QStringLiteral("not-the-password"));

    QString error;
    EXPECT_FALSE(TestDatabaseConnection(database, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("user name and password"))) << error.toStdString();
    try {
        ServerConnection();
        ADD_FAILURE() << "the desk came up with a wrong password";
    } catch (const std::exception& failure) {
        EXPECT_TRUE(ExceptionMessage(failure).contains(QStringLiteral("user name and password"))) << failure.what();
    }
}

// Desks opened together on a database not yet upgraded: both find a step missing, one of them runs
// it first. The other must come up all the same. Stepped by hand: desk A upgrades in the moment
// between desk B's existence query and B's own statement.
TEST_F(FirebirdServerTest, TwoDesksUpgradingTheSameDatabaseAtOnceBothComeUp)
{
    const QString database = FServer->CreateBaseDatabase(QStringLiteral("race.fdb"), false);
    TTestConnection deskA(database);
    TTestConnection deskB(database);
    bool raced = false;
    deskB.Adapter().SetObserver([&](const QString& pSql) {
        if (!raced && !pSql.startsWith(QStringLiteral("Select"))) {
            raced = true;
            TServerSchemaUpgrade(deskA.Adapter()).Run();
        }
    });
    EXPECT_NO_THROW(TServerSchemaUpgrade(deskB.Adapter()).Run());
    EXPECT_TRUE(raced);
    deskB.Adapter().SetObserver(nullptr);
    TServerSchemaUpgrade upgrade(deskB.Adapter());
    EXPECT_TRUE(upgrade.TableExists(QStringLiteral("FICHA_VIA")));
    EXPECT_TRUE(upgrade.ColumnIndexed(QStringLiteral("VENDA"), QStringLiteral("VEN_EAN")));
}

// Without a port the client goes to the standard one, 3050; only tried when that port is free here.
TEST(FirebirdServerDefaultPortTest, AHostWithoutPortReachesTheServerOnTheStandardPort)
{
    if (!TFirebirdServer::PortFree(3050)) {
        GTEST_SKIP() << "127.0.0.1:3050 is taken on this machine";
    }
    TFirebirdServer server(3050);
    server.Start();
    TTestFolder folder;
    server.CreateBaseDatabase(QStringLiteral("standard.fdb"), false);
    const QString database = QStringLiteral("127.0.0.1:") + server.DataFolder() + QStringLiteral("/standard.fdb");
    WriteServerProperties(folder, database);

    ExpectDeskComesUpThroughTheServer(database);
}

// The desk connects and disconnects around every scan, so an outage must not outlive the server's
// return: neither when it hits between two scans nor in the middle of one.
TEST(FirebirdServerOutageTest, TheSharedConnectionWorksAgainOnceTheServerIsBack)
{
    TFirebirdServer server;
    server.Start();
    TTestFolder folder;
    const QString database = server.CreateBaseDatabase(QStringLiteral("outage.fdb"));
    WriteServerProperties(folder, database);
    {
        TTestConnection setup(database);
        InsertSale(setup, 1, QStringLiteral("7000000000011"), 1);
    }
    TSqlConnectionAdapter& adapter = ServerConnection();
    adapter.Disconect();
    const QString count = QStringLiteral("SELECT COUNT(*) FROM VENDA");
    const QString update = QStringLiteral("UPDATE VENDA SET VEN_QTDE_LIDA = COALESCE(VEN_QTDE_LIDA, 0) + 1");

    // Stopped between two scans: connecting fails at once with the client's network message.
    server.Stop();
    try {
        adapter.Connect();
        ADD_FAILURE() << "connected to a stopped server";
    } catch (const EDatabaseError& error) {
        EXPECT_TRUE(error.IsConnectionLost()) << error.Message().toStdString();
        EXPECT_TRUE(error.Message().contains(QStringLiteral("127.0.0.1"))) << error.Message().toStdString();
    }
    EXPECT_FALSE(adapter.IsConnected());
    EXPECT_FALSE(TestDatabaseConnection(database));
    server.Start();
    adapter.Connect();
    EXPECT_EQ(adapter.Statement().Build(count).AsFirstValue(), QStringLiteral("1"));
    adapter.Disconect();

    // Gone in the middle of a scan (a crash), after its read and before its write, and inside a transaction.
    struct TCase
    {
        const char* Name;
        bool InTransaction;
    };
    for (const TCase& outage : {TCase{"between read and write", false}, TCase{"inside a transaction", true}}) {
        SCOPED_TRACE(outage.Name);
        adapter.Connect();
        EXPECT_EQ(adapter.Statement().Build(count).AsFirstValue(), QStringLiteral("1"));
        if (outage.InTransaction) {
            adapter.StartTransaction();
        }
        server.Kill();
        if (outage.InTransaction) {
            EXPECT_THROW(adapter.Statement().Build(count).AsIterator(), EDatabaseError);
        } else {
            EXPECT_THROW(adapter.Statement().Build(update).Execute(), EDatabaseError);
        }
        try {
            adapter.Disconect();
        } catch (const EDatabaseError&) {
            // A lost connection may refuse a clean goodbye; what counts is the next scan.
        }
        server.Start();
        adapter.Connect();
        EXPECT_EQ(adapter.Statement().Build(update).Execute(), 1);
        adapter.Disconect();
        EXPECT_FALSE(adapter.IsConnected());
    }
    TTestConnection check(database);
    EXPECT_EQ(check.Value(QStringLiteral("SELECT VEN_QTDE_LIDA FROM VENDA")).toInt(), 2);
}

} // namespace
