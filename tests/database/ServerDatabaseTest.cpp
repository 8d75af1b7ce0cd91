/*
 * Exercises the server database module through a properties file written into a temporary folder,
 * whose Server.Database entry is read by Configures, by the adapter ServerConnection builds on
 * first use, and by the gate probe. Tests turn the connect-on-configure switch on or off before
 * building the module, and the fixture puts it back on and releases the shared connection
 * afterwards, because both are held outside the fixture. Log checks look for the entry, exception
 * and exit lines written around Configures.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "config/Kivo.Server.Config.h"
#include "database/Kivo.Server.Database.Access.h"
#include "database/Kivo.Server.Database.Probe.h"
#include "database/Kivo.Server.Database.h"
#include "logging/Kivo.Logging.MethodLog.h"
#include "logging/Kivo.Logging.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

class ServerDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetupLogging();
        RegisterLoggingAspect();
        SetConnectOnConfigure(true);
    }
    void TearDown() override
    {
        // Drops the adapter ServerConnection built, so the next test again finds
        // ServerDatabaseModule() null before its first call.
        ReleaseServerConnection();
        ShutdownLogging();
        SetConnectOnConfigure(true);
    }

    void Configure(const QString& pDatabase)
    {
        FFolder.WriteLines(QStringLiteral("KivoServer.properties"), {QStringLiteral("Server.Database=") + pDatabase});
    }

    QString LogText()
    {
        // Logging is stopped so the log file can be read, then started again so the rest of the
        // test still logs.
        ShutdownLogging();
        const QString text = FFolder.ReadText(QStringLiteral("Logs/Logs.txt"));
        SetupLogging();
        return text;
    }

    TTestFolder FFolder;
};

TEST_F(ServerDatabaseTest, ConfiguresOpensWhenAskedAndReportsABadPathWithTheDatabaseMessage)
{
    Configure(FFolder.FilePath(QStringLiteral("missing/none.fdb")));
    TServerDatabase module;
    try {
        module.Configures();
        FAIL() << "a missing database must not open";
    } catch (const EServerDatabaseException& error) {
        QString databaseMessage;
        EXPECT_FALSE(TestDatabaseConnection(FFolder.FilePath(QStringLiteral("missing/none.fdb")), &databaseMessage));
        EXPECT_FALSE(error.Message().isEmpty());
        // The exception carries the same text the probe reports for that path, so the database's
        // own message reaches the caller unchanged.
        EXPECT_EQ(error.Message(), databaseMessage);
    }
    const QString log = LogText();
    EXPECT_TRUE(log.contains(QStringLiteral("[info] Log4D ("))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Log | Message: Entrou > Classe: TServerDatabase > Método: Configures > "
                                            "Params: \r\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("Log | Message: Exceção > Classe: TServerDatabase > Método: Configures > "
                                            "Params:  > Result: (empty) > Exception: ")));
    // When Configures throws, no exit line is written for it.
    EXPECT_FALSE(log.contains(QStringLiteral("Saiu > Classe: TServerDatabase")));
}

TEST_F(ServerDatabaseTest, WithoutConnectOnConfigureOnlyTheParametersAreSet)
{
    Configure(FFolder.FilePath(QStringLiteral("missing/none.fdb")));
    SetConnectOnConfigure(false);
    TServerDatabase module;
    // With the switch off, Configures only fills the connection parameters, so the missing file
    // goes unnoticed here.
    EXPECT_NO_THROW(module.Configures());
    EXPECT_FALSE(module.FDConnection().Connected());
    EXPECT_EQ(module.FDConnection().Param(QStringLiteral("Database")),
              FFolder.FilePath(QStringLiteral("missing/none.fdb")));
    EXPECT_EQ(module.FDConnection().Param(QStringLiteral("Protocol")), QStringLiteral("Local"));
    EXPECT_TRUE(LogText().contains(QStringLiteral("Saiu > Classe: TServerDatabase > Método: Configures > Params:  > "
                                                  "Result: (empty)")));
}

TEST_F(ServerDatabaseTest, FirstCallBuildsAndUpgradesLaterCallsReturnTheSameAdapter)
{
    const QString database = CreateBaseDatabase(FFolder.Path());
    Configure(database);
    SetConnectOnConfigure(false);
    // The module is built only on the first ServerConnection call.
    EXPECT_EQ(ServerDatabaseModule(), nullptr);

    TSqlConnectionAdapter& first = ServerConnection();
    ASSERT_NE(ServerDatabaseModule(), nullptr);
    EXPECT_FALSE(first.IsConnected()); // the upgrade opened it and let the database file go
    EXPECT_FALSE(first.Statement()
                     .Build(QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE "
                                           "RDB$RELATION_NAME = 'FICHA_VIA'"))
                     .AsFirstValue()
                     .isEmpty());

    QStringList sent;
    // Records every statement sent; the second call must send none, which shows the upgrade runs
    // once and the same adapter is handed back.
    first.SetObserver([&](const QString& sql) { sent << sql; });
    TSqlConnectionAdapter& second = ServerConnection();
    EXPECT_EQ(&first, &second);
    EXPECT_TRUE(sent.isEmpty());
    first.SetObserver(nullptr);
}

TEST_F(ServerDatabaseTest, AFailedConfiguresLeavesAnAdapterWithoutComponent)
{
    Configure(FFolder.FilePath(QStringLiteral("missing/none.fdb")));
    // With the switch on, the first call fails inside Configures; the second does not throw again
    // but returns the adapter left without a database component, so Connect reports that instead.
    EXPECT_THROW(ServerConnection(), EServerDatabaseException);
    TSqlConnectionAdapter& adapter = ServerConnection();
    try {
        adapter.Connect();
        FAIL() << "the adapter has no component";
    } catch (const EConnectionAdapterException& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Database Component does not exist!"));
    }
}

TEST_F(ServerDatabaseTest, AnUnreachableDatabaseFailsTheFirstCallWithTheDatabaseError)
{
    Configure(FFolder.FilePath(QStringLiteral("missing/none.fdb")));
    SetConnectOnConfigure(false);
    // With the switch off, Configures succeeds and the failure comes from the upgrade opening the
    // missing file, raised as the database's own error.
    EXPECT_THROW(ServerConnection(), EDatabaseError);
    // No retry: the upgrade is not run again and the adapter stays as it was.
    EXPECT_NO_THROW(ServerConnection());
}

TEST_F(ServerDatabaseTest, AnEmptyDatabaseSettingLeavesTheBuiltInParameters)
{
    // A properties file with no Server.Database entry: Configures never shows in the log, and the
    // connection keeps its built-in parameters with no Protocol.
    FFolder.WriteLines(QStringLiteral("KivoServer.properties"), {QStringLiteral("Server.StatusBar=x")});
    EXPECT_THROW(ServerConnection(), std::exception); // nothing to open
    ASSERT_NE(ServerDatabaseModule(), nullptr);
    EXPECT_TRUE(ServerDatabaseModule()->FDConnection().Param(QStringLiteral("Protocol")).isEmpty());
    EXPECT_FALSE(LogText().contains(QStringLiteral("Configures")));
}

TEST_F(ServerDatabaseTest, TheGateProbeReadsTheStoredPathAndCredentials)
{
    // Before any properties file exists the stored path reads as empty; the probe fails both for a
    // path with no file behind it and for an empty path.
    EXPECT_TRUE(ReadConfiguredDatabase().isEmpty());
    const QString database = CreateBaseDatabase(FFolder.Path());
    Configure(database);
    EXPECT_EQ(ReadConfiguredDatabase(), database);
    EXPECT_TRUE(TestDatabaseConnection(database));
    EXPECT_FALSE(TestDatabaseConnection(database + QStringLiteral(".nope")));
    EXPECT_FALSE(TestDatabaseConnection(QString()));
}

} // namespace
