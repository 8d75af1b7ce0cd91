/*
 * Exercises the preloader's connectivity checks, IsConnectedInternet and WebServerOnline, against
 * a local test HTTP server and a port where nothing listens. Each test gets a fresh preloader view
 * and logging under a temporary folder. Configure writes the web properties file there and
 * releases TWebConfig, so the next check loads the values just written. Besides the boolean
 * answers, the tests check the wait window's state after each check and count log entries to tell
 * which outcomes are logged. TearDown undoes logging and the view in the reverse order of SetUp
 * and clears any probe address a case set.
 */
#include "Kivo.Test.Web.h"
#include "config/Kivo.Web.Config.h"
#include "logging/Kivo.Logging.h"
#include "shell/Kivo.Helpful.h"
#include "shell/Kivo.Preloader.Connectivity.h"
#include "shell/Kivo.Preloader.h"

#include <QApplication>
#include <QUrl>
#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::TTestFolder;
using test::TTestHttpServer;

// Prefix of the log line written for a failed status exchange; counting it before and after a
// check gives the number of new entries.
const QString OnlineEntry = QStringLiteral("TStatusResource.Online: ");

class ConnectivityTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CreatePreloaderView();
        SetupLogging();
    }
    void TearDown() override
    {
        ShutdownLogging();
        ReleasePreloaderView();
        // An empty address restores the built-in probe, so an address set by one case cannot leak
        // into later tests.
        SetInternetProbeUrl(QString());
    }

    void Configure(quint16 pPort, const QString& pProbeUrl = {})
    {
        QStringList lines = {"Web.Host=127.0.0.1", "Web.Port=" + QString::number(pPort)};
        if (!pProbeUrl.isEmpty()) {
            lines << "Web.ProbeUrl=" + pProbeUrl;
        }
        FFolder.WriteLines("KivoWeb.properties", lines);
        // Released so that the next use reads the file just written, not the port and probe
        // address from the previous case.
        TWebConfig::Release();
    }

    QString LogText() const { return test::LogTextUnder(FFolder.Path()); }

    // After a check the wait window is gone and the cursor is the normal one; its label keeps the check's text.
    static void ExpectWaitWindowClosedAfter(const QString& pText)
    {
        EXPECT_FALSE(PreloaderView().isVisible());
        EXPECT_EQ(nullptr, QApplication::overrideCursor());
        EXPECT_EQ(pText, PreloaderView().GetText());
    }

    TTestFolder FFolder;
    TTestHttpServer FServer;
};

TEST_F(ConnectivityTest, InternetCheckProbesTheConfiguredAddressAndNeverLogs)
{
    // A URL at a port with no listener, used as the unreachable address.
    const QString closed = test::ClosedPortUrl();
    struct TCase
    {
        const char* Name;
        QString SetByProgram;
        QString Configured;
        bool Expected;
    };
    // The last two cases show Web.ProbeUrl overriding the address given through
    // SetInternetProbeUrl: a reachable program address loses to a closed configured one, and a
    // closed program address gives way to a reachable configured one.
    const TCase cases[] = {
        {"reachable", FServer.BaseUrl() + "/", "", true},
        {"unreachable", closed, "", false},
        {"setting wins over the program's address", FServer.BaseUrl() + "/", closed, false},
        {"setting points at a reachable host", closed, FServer.BaseUrl() + "/", true},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        SetInternetProbeUrl(item.SetByProgram);
        Configure(FServer.Port(), item.Configured);
        EXPECT_EQ(item.Expected, IsConnectedInternet());
        // Each call probes anew.
        EXPECT_EQ(item.Expected, IsConnectedInternet());
        ExpectWaitWindowClosedAfter("Verificando conexão de internet...");
        if (!item.Configured.isEmpty()) {
            // After the check, the configured address is the one InternetProbeUrl reports as
            // active.
            EXPECT_EQ(item.Configured, InternetProbeUrl());
        }
    }
    // Checked once after all four cases: no probe, reachable or not, writes anything to the log.
    EXPECT_TRUE(LogText().trimmed().isEmpty()) << LogText().toStdString();
}

TEST_F(ConnectivityTest, ServerCheckIsTrueOnlyFor200AndLogsOnlyFailedExchanges)
{
    const quint16 closedPort = QUrl(test::ClosedPortUrl()).port();
    struct TCase
    {
        const char* Name;
        int Status; // 0: nothing listens
        bool Expected;
        int NewEntries;
    };
    const TCase cases[] = {
        {"up", 200, true, 0},
        {"unavailable", 503, false, 0},
        {"refused", 0, false, 1},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        // A status of 0 points the configuration at the closed port, so the connection itself
        // fails; this is the only case expected to add a log entry.
        Configure(item.Status == 0 ? closedPort : FServer.Port());
        if (item.Status != 0) {
            // Only the answer for /rest/status is set. A 503 is still a completed exchange, so the
            // check returns false without logging.
            FServer.Respond("/rest/status", item.Status);
        }
        const qsizetype before = LogText().count(OnlineEntry);
        EXPECT_EQ(item.Expected, WebServerOnline());
        EXPECT_EQ(before + item.NewEntries, LogText().count(OnlineEntry));
        ExpectWaitWindowClosedAfter("Verificando situação do servidor...");
    }
}

} // namespace
} // namespace kivo
