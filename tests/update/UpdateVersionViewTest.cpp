/*
 * Drives the update window end to end against a local HTTP server. It covers the version check,
 * the modal window, downloads that finish, break, resume or fill the disk, and starting the
 * installer. The fixture points the web settings at that server and swaps the running-version
 * provider and the program starter for recorders. It also registers an appender that notes, for
 * each message box, whether Temp and an installer existed at that moment. Tests call Check, which
 * hands the opened window to a driver lambda. The driver's clicks on Download are expected to
 * return only once the transfer has ended, because the checks read files and buttons right after
 * them.
 */
#include "Kivo.Test.RecordingAppender.h"
#include "Kivo.Test.SmallDisk.h"
#include "Kivo.Test.Web.h"
#include "config/Kivo.Web.Config.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "logging/Kivo.Logging.h"
#include "shell/Kivo.Helpful.h"
#include "shell/Kivo.Preloader.h"
#include "update/Kivo.UpdateVersion.View.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <gtest/gtest.h>
#include <iostream>
#include <vector>

namespace kivo {
namespace {

using test::THttpScript;
using test::TRecordedMessage;
using test::TRecordingMessageAppender;
using test::TTestFolder;
using test::TTestHttpServer;

// Prefix of the log lines written by the window's Create step. Its presence tells whether a check
// logged a failure.
const QString CreateEntry = QStringLiteral("TKivoUpdateVersionView.Create: ");
// Resource the check asks for the offered version. Its JSON carries versao, link and, optionally,
// sha256.
const QByteArray VersionPath = "/rest/versao/KivoCheckin";
const QByteArray InstallerPath = "/downloads/setup.exe";

// Records the boxes and, for each, whether an installer lay in Temp at that moment.
class TUpdateAppender : public TRecordingMessageAppender
{
public:
    // The snapshot is taken before the message is passed on, so entry i of each vector belongs to
    // Messages()[i].
    void Append(IMessage& pMessage) override
    {
        InstallerPresent.push_back(QFile::exists(UpdateTempFolder() + UpdateInstallerFileName));
        TempFolderPresent.push_back(QFileInfo(UpdateTempFolder()).isDir());
        TRecordingMessageAppender::Append(pMessage);
    }
    using TRecordingMessageAppender::Append;

    std::vector<bool> InstallerPresent;
    std::vector<bool> TempFolderPresent;
};

// One recorded program start. Executable is read at call time, since tests may touch the file
// afterwards.
struct TStart
{
    QString Path;
    QStringList Arguments;
    bool Executable = false;
};

// Bytes that vary with position, so a resumed transfer joined at the wrong offset compares
// unequal; a constant fill would hide that. For example, i = 1 gives 131 and i = 7 gives (917 + 1)
// & 0xFF = 150.
QByteArray Payload(int pSize)
{
    QByteArray data(pSize, Qt::Uninitialized);
    for (int i = 0; i < pSize; ++i) {
        data[i] = char((i * 131 + i / 7) & 0xFF);
    }
    return data;
}

// A service and an Internet probe on 127.0.0.1, a log in a temporary program folder, recorded boxes and
// recorded program starts; the installer goes to Temp beside the test program, emptied around each test.
class UpdateVersionViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The preloader, logging and message context exist before the appender is registered with
        // that context.
        CreatePreloaderView();
        SetupLogging();
        CreateMessageContext();
        // The factory returns the one shared appender, so its records survive every box the window
        // opens.
        GetMessageContext().RegisterAppender([appender = FAppender] { return appender; });
        FFolder.WriteLines("KivoWeb.properties", {"Web.Host=127.0.0.1", "Web.Port=" + QString::number(FServer.Port()),
                                                  "Web.ProbeUrl=" + FServer.BaseUrl() + "/"});
        // Released after the properties are written, so the web settings come from this test
        // folder's file, with the server's port and probe URL.
        TWebConfig::Release();
        // The status resource answers 200, so the service looks online unless a test says
        // otherwise.
        FServer.Respond("/rest/status", 200);
        SetRunningVersionProvider([this] { return FRunningVersion; });
        // Records each start and reports success without running anything.
        SetProgramStarter([this](const QString& pPath, const QStringList& pArguments) {
            FStarts.push_back({pPath, pArguments, QFileInfo(pPath).isExecutable()});
            return true;
        });
        SetProgramEndRequested(false);
        // Temp is emptied so no installer or part file from another test is seen.
        QDir(UpdateTempFolder()).removeRecursively();
    }

    void TearDown() override
    {
        // Undoes each hook set in SetUp, so later tests see the program's own providers.
        QDir(UpdateTempFolder()).removeRecursively();
        SetProgramStarter({});
        SetRunningVersionProvider({});
        SetProgramEndRequested(false);
        SetInternetProbeUrl(QString());
        ReleaseMessageContext();
        ShutdownLogging();
        ReleasePreloaderView();
    }

    void OfferVersion(const QString& pVersao, const QString& pSha256 = {}, const QString& pLink = {})
    {
        // Without an explicit link, the offer points at the test server's installer path.
        QJsonObject record{{"versao", pVersao},
                           {"link", pLink.isEmpty() ? FServer.BaseUrl() + QString::fromLatin1(InstallerPath) : pLink}};
        // The sha256 key is left out when empty, so "no digest stated" means an absent key, not an
        // empty one.
        if (!pSha256.isEmpty()) {
            record.insert("sha256", pSha256);
        }
        FServer.Respond(VersionPath, 200, QJsonDocument(record).toJson(QJsonDocument::Compact));
    }

    // ChunkSize and ChunkDelayMs pace the body. pDropAfter cuts the connection: 40000 in one test
    // leaves exactly 40000 bytes behind. Range support lets a second request resume.
    void ServeInstaller(const QByteArray& pBody, int pChunkSize = 0, int pChunkDelayMs = 0, qint64 pDropAfter = -1)
    {
        THttpScript script;
        script.Body = pBody;
        script.ChunkSize = pChunkSize;
        script.ChunkDelayMs = pChunkDelayMs;
        script.DropAfter = pDropAfter;
        script.SupportRange = true;
        FServer.Respond(InstallerPath, script);
    }

    // Runs the check; pDriver, when the window opens, stands for the user until the window closes.
    bool Check(const TKivoUpdateVersionView::TModalDriver& pDriver = {})
    {
        // Reset so each call reports whether this check opened the window.
        FWindowOpened = false;
        // Before the driver runs, asserts the window's starting state: visible, Download enabled,
        // Install disabled, no info text.
        return CheckNewVersion(appCheckin, [this, pDriver](TKivoUpdateVersionView& pView) {
            FWindowOpened = true;
            EXPECT_TRUE(pView.isVisible());
            EXPECT_TRUE(pView.BtnDownload->isEnabled());
            EXPECT_FALSE(pView.BtnInstall->isEnabled());
            EXPECT_TRUE(pView.LblDownloadInfo->text().isEmpty());
            if (pDriver) {
                pDriver(pView);
            }
        });
    }

    static void Click(QPushButton* pButton) { QTest::mouseClick(pButton, Qt::LeftButton); }

    QString LogText() const { return test::LogTextUnder(FFolder.Path()); }
    static QString InstallerFile() { return UpdateTempFolder() + UpdateInstallerFileName; }
    // An unreadable or missing file reads as an empty array.
    static QByteArray ReadAll(const QString& pPath)
    {
        QFile file(pPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static void WriteAll(const QString& pPath, const QByteArray& pData)
    {
        // Makes the parent folder first, because Temp may not exist yet.
        QDir().mkpath(QFileInfo(pPath).absolutePath());
        QFile file(pPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pData);
    }
    const std::vector<TRecordedMessage>& Messages() const { return FAppender->Messages(); }

    TTestFolder FFolder;
    TTestHttpServer FServer;
    std::shared_ptr<TUpdateAppender> FAppender = std::make_shared<TUpdateAppender>();
    // The version the program claims to run. The cases in the first test overwrite it.
    QString FRunningVersion = QStringLiteral("1.2.0.15");
    std::vector<TStart> FStarts;
    bool FWindowOpened = false;
};

TEST_F(UpdateVersionViewTest, OnlyAHigherServiceVersionIsOffered)
{
    struct TCase
    {
        QString Running;
        QString Service;
        bool Offered;
    };
    const TCase cases[] = {
        {"1.2.0.15", "1.2.0.15", false},
        {"1.2.0.15", "1.2.0.16", true},
        {"1.2.0.16", "1.2.0.15", false},
        // Parts compare like decimals: 10 counts as 1.
        {"1.0.0.1", "1.0.0.10", false},
        {"1.0.0.15", "1.0.0.9", true},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE((item.Running + " -> " + item.Service).toStdString());
        FAppender->Clear();
        FRunningVersion = item.Running;
        OfferVersion(item.Service);

        // The check returns false both when nothing is offered and when the window just closes.
        // Opening the window and one info box go together.
        EXPECT_FALSE(Check());
        EXPECT_EQ(item.Offered, FWindowOpened);
        ASSERT_EQ(item.Offered ? 1u : 0u, Messages().size());
        if (item.Offered) {
            EXPECT_EQ(NewVersionMessage(item.Running, item.Service), Messages()[0].Text);
            EXPECT_EQ(svInfo, Messages()[0].Severity);
        }
    }
    // The box's text is pinned exactly, including its CRLF line breaks.
    EXPECT_EQ("Uma nova versão do sistema está disponível para atualização.\r\n\r\nVersão Atual: 1.2.0.15\r\n"
              "Versão Nova: 1.2.0.16\r\n\r\nClique OK para inciar o processo de atualização.",
              NewVersionMessage("1.2.0.15", "1.2.0.16"));
    // A check that reaches the service cleanly leaves no Create entry in the log.
    EXPECT_FALSE(LogText().contains(CreateEntry)) << LogText().toStdString();
}

TEST_F(UpdateVersionViewTest, WindowCarriesItsCaptionTextsAndButtons)
{
    OfferVersion("9.0.0.0");
    Check([](TKivoUpdateVersionView& pView) {
        EXPECT_EQ(TKivoUpdateVersionView::SiteName() + " | Download e Instalação de Nova Versão", pView.windowTitle());
        // Fixed window and button sizes, and no minimize or maximize boxes.
        EXPECT_EQ(QSize(691, 259), pView.size());
        EXPECT_FALSE(pView.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(pView.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_TRUE(pView.isModal());
        EXPECT_EQ("Atualização Automática de Sistema", pView.cxLabel3->text());
        EXPECT_EQ("Clique em Download e aguarde a conclusão depois clique em Instalar", pView.cxLabel1->text());
        EXPECT_EQ("Download", pView.BtnDownload->text());
        EXPECT_EQ("Instalar", pView.BtnInstall->text());
        EXPECT_EQ(QSize(250, 75), pView.BtnDownload->size());
        EXPECT_FALSE(pView.BtnInstall->icon().isNull());
        EXPECT_FALSE(pView.ImgLogo->pixmap().isNull());
    });
    EXPECT_TRUE(FWindowOpened);
}

TEST_F(UpdateVersionViewTest, ModalWindowReturnsWhenTheUserClosesIt)
{
    OfferVersion("9.0.0.0");
    bool closedModal = false;
    // Stands for the user's close box once the window's own loop runs; the checks before it process events too.
    QTimer user;
    // An interval of zero fires each time the event loop turns, so the timer finds the window as
    // soon as it is shown.
    user.setInterval(0);
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<TKivoUpdateVersionView*>(widget) != nullptr && widget->isVisible()) {
                // Recorded before closing, to prove the window was the active modal widget and not
                // merely visible.
                closedModal = widget == QApplication::activeModalWidget();
                user.stop();
                widget->close();
            }
        }
    });
    user.start();
    // Called without a driver. The window's own loop must end when the user closes it, leaving
    // only the new-version box.
    EXPECT_FALSE(CheckNewVersion(appCheckin));
    EXPECT_TRUE(closedModal);
    EXPECT_EQ(1u, Messages().size());
}

TEST_F(UpdateVersionViewTest, ServiceFailuresAreLoggedAndShowNothing)
{
    struct TCase
    {
        int Status;
        QByteArray Body;
        QString Entry;
    };
    // Each failing status or body maps to one Create log entry at error level. None opens the
    // window or shows a box.
    const TCase cases[] = {
        {401, "", CreateEntry + "Você não possui permissão para acessar o sistema web!"},
        {404, "", CreateEntry + "não foi poassível criar o objeto TVersaoDTO."},
        {500, "falhou", CreateEntry + "Erro interno do servidor web! Erro: falhou"},
        {200, "[]", CreateEntry + "Erro de conversão de dados: Invalid class typecast"},
        {200, R"({"versao":"1.x","link":"http://127.0.0.1/setup.exe"})", CreateEntry + "'x000'"},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Entry.toStdString());
        FServer.Respond(VersionPath, item.Status, item.Body);
        EXPECT_FALSE(Check());
        EXPECT_FALSE(FWindowOpened);
        EXPECT_TRUE(Messages().empty());
        // The log builds up across cases, so only the latest Create entry belongs to this case.
        const QStringList entries = LogText().split('\n').filter(CreateEntry);
        ASSERT_FALSE(entries.isEmpty());
        EXPECT_TRUE(entries.last().contains(item.Entry)) << entries.last().toStdString();
        EXPECT_TRUE(entries.last().contains("[error]", Qt::CaseInsensitive)) << entries.last().toStdString();
    }
}

TEST_F(UpdateVersionViewTest, NoInternetOrNoServiceMeansNothingShownOrLoggedByTheUpdate)
{
    OfferVersion("9.0.0.0");
    struct TCase
    {
        const char* Name;
        bool Internet;
        int Status; // of the status request; 0: the service's port is closed
    };
    const TCase cases[] = {
        {"no Internet", false, 200},
        {"service unavailable", true, 503},
        {"service down", true, 0},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        // One closed port serves two cases: as the probe URL for "no Internet" and as the
        // service's port for "service down".
        const QString closed = test::ClosedPortUrl();
        FFolder.WriteLines("KivoWeb.properties",
                           {"Web.Host=127.0.0.1",
                            "Web.Port=" + QString::number(item.Status == 0 ? QUrl(closed).port() : FServer.Port()),
                            "Web.ProbeUrl=" + (item.Internet ? FServer.BaseUrl() + "/" : closed)});
        TWebConfig::Release();
        // With the port closed, the status the server would send never matters, so 200 stands in.
        FServer.Respond("/rest/status", item.Status == 0 ? 200 : item.Status);
        // Cleared so the loop below sees only this case's requests. The version resource must
        // never be asked.
        FServer.ClearRequests();

        EXPECT_FALSE(Check());
        EXPECT_FALSE(FWindowOpened);
        EXPECT_TRUE(Messages().empty());
        for (const auto& request : FServer.Requests()) {
            EXPECT_NE(VersionPath, request.Path());
        }
        // The wait window must be gone once the check gives up.
        EXPECT_FALSE(PreloaderView().isVisible());
    }
    // Only the status resource's own entry for the refused connection.
    const QString log = LogText();
    EXPECT_FALSE(log.contains(CreateEntry)) << log.toStdString();
    EXPECT_EQ(1, log.count("TStatusResource.Online: ")) << log.toStdString();
}

TEST_F(UpdateVersionViewTest, AHangingOrTricklingServiceHoldsTheCheckOnlyUntilItsDeadline)
{
    // Silence alone would hold each request for ten minutes; a trickle would hold it for ever.
    FFolder.WriteLines("KivoWeb.properties", {"Web.Host=127.0.0.1", "Web.Port=" + QString::number(FServer.Port()),
                                              "Web.ProbeUrl=" + FServer.BaseUrl() + "/", "Web.ReadTimeout=600000",
                                              "Web.RequestTimeout=1000"});
    TWebConfig::Release();
    struct TCase
    {
        const char* Name;
        THttpScript Status;
        THttpScript Version;
        QString Entry;
    };
    THttpScript up;
    const TCase cases[] = {
        {"status hangs", THttpScript::Hanging(), up, "TStatusResource.Online: Request timed out after 1000 ms"},
        {"status trickles", THttpScript::Trickling(), up, "TStatusResource.Online: Request timed out after 1000 ms"},
        {"version hangs", up, THttpScript::Hanging(), CreateEntry + "Request timed out after 1000 ms"},
        {"version trickles", up, THttpScript::Trickling(), CreateEntry + "Request timed out after 1000 ms"},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        FServer.Respond("/rest/status", item.Status);
        FServer.Respond(VersionPath, item.Version);
        // The log builds up across cases, so each case must add exactly one matching entry.
        const qsizetype before = LogText().count(item.Entry);

        // What a person sees while the check waits: the timer only ticks when the window's events are handled.
        int ticks = 0;
        bool waitWindowShown = false;
        QString waitText;
        QTimer watcher;
        // Ticks every 50 ms. Any tick proves the event loop ran while the request waited.
        watcher.setInterval(50);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            ++ticks;
            // isExposed requires the wait window to be on screen, not just flagged visible.
            if (PreloaderView().isVisible() && PreloaderView().windowHandle()->isExposed()) {
                waitWindowShown = true;
                waitText = PreloaderView().GetText();
            }
        });
        watcher.start();
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(Check());
        watcher.stop();

        // Far above the 1000 ms request timeout, far below the 600000 ms read timeout.
        EXPECT_LT(clock.elapsed(), 60000) << "the check outlived its deadline";
        EXPECT_FALSE(FWindowOpened);
        EXPECT_TRUE(Messages().empty());
        EXPECT_GT(ticks, 0) << "the window's events waited for the service";
        EXPECT_TRUE(waitWindowShown);
        EXPECT_EQ("Verificando situação do servidor...", waitText);
        EXPECT_FALSE(PreloaderView().isVisible());
        EXPECT_EQ(before + 1, LogText().count(item.Entry)) << LogText().toStdString();
    }
}

TEST_F(UpdateVersionViewTest, TempFolderIsMadeAndAnOldInstallerDeletedBeforeTheMessage)
{
    OfferVersion("9.0.0.0");
    // SetUp removed Temp, so the first check must create it.
    EXPECT_FALSE(QFileInfo::exists(UpdateTempFolder()));
    Check();
    // A stale installer left between checks. The appender's snapshot shows it already deleted when
    // the second box appears.
    WriteAll(InstallerFile(), "installer of an earlier offer");
    Check();

    ASSERT_EQ(2u, Messages().size());
    EXPECT_EQ((std::vector<bool>{true, true}), FAppender->TempFolderPresent);
    EXPECT_EQ((std::vector<bool>{false, false}), FAppender->InstallerPresent);
    EXPECT_TRUE(QFileInfo(UpdateTempFolder()).isDir());
    // Temp sits beside the program file.
    EXPECT_EQ((QFileInfo(ProgramFilePath()).absolutePath() + "/Temp").toStdString(),
              QDir(UpdateTempFolder()).absolutePath().toStdString());
}

TEST_F(UpdateVersionViewTest, DownloadShowsProgressStaysResponsiveAndEnablesInstall)
{
    const QByteArray body = Payload(320 * 1024);
    // 320 KB in 16 KB chunks, 20 ms apart: twenty chunks, at least about 400 ms of transfer.
    ServeInstaller(body, 16 * 1024, 20);
    OfferVersion("9.0.0.0");

    struct TSeen
    {
        QString Label;
        qint64 Total;
        qint64 Received;
        int Bar;
        int BarMaximum;
        bool DownloadEnabled;
        bool InstallEnabled;
    };
    std::vector<TSeen> seen;
    bool postedEventRan = false;
    bool postedEventRanDuringTransfer = false;
    QString screenshot;

    Check([&](TKivoUpdateVersionView& pView) {
        // Records what the window shows at each progress report, read while the signal is handled.
        QObject::connect(&pView, &TKivoUpdateVersionView::DownloadProgress, &pView, [&](qint64 total, qint64 got) {
            seen.push_back({pView.LblDownloadInfo->text(), total, got, pView.ProgressBar->value(),
                            pView.ProgressBar->maximum(), pView.BtnDownload->isEnabled(),
                            pView.BtnInstall->isEnabled()});
            // Turns true once any report finds that the queued call has run, which proves the
            // window handled events mid-transfer.
            postedEventRanDuringTransfer = postedEventRanDuringTransfer || postedEventRan;
            // One screenshot, taken at the first report that reaches half the total.
            if (screenshot.isEmpty() && got >= total / 2) {
                screenshot = test::ScreenshotPath("update-window-downloading.png");
                EXPECT_TRUE(pView.grab().save(screenshot));
            }
        });
        // Something the window is asked to do while the transfer runs.
        QMetaObject::invokeMethod(
            &pView, [&] { postedEventRan = true; }, Qt::QueuedConnection);
        // The queued call was posted before the click. It can run before the transfer ends only if
        // the event loop turns during it.
        Click(pView.BtnDownload);

        EXPECT_TRUE(pView.LblDownloadInfo->text().isEmpty());
        EXPECT_FALSE(pView.BtnDownload->isEnabled());
        EXPECT_TRUE(pView.BtnInstall->isEnabled());
        EXPECT_EQ(pView.ProgressBar->maximum(), pView.ProgressBar->value());
        // After a whole transfer: the info line is cleared, the bar is full, Install is on and the
        // state counts the download complete.
        EXPECT_TRUE(pView.State().IsCompleteDownload());
    });

    EXPECT_EQ(body, ReadAll(InstallerFile()));
    EXPECT_TRUE(postedEventRanDuringTransfer);
    ASSERT_GE(seen.size(), 2u);
    // Everything after the kilobytes: the speed with two decimals in either separator, then
    // hh:mm:ss.
    const QRegularExpression rest(R"(^ KB  -  \d+[.,]\d\d KB/s  -  \d\d:\d\d:\d\d$)");
    int lastBar = -1;
    for (const TSeen& item : seen) {
        // Only the kilobyte prefix is rebuilt, with the system locale. Speed and time vary, so
        // zeros are passed and that part is dropped.
        const QString figures = FormatDownloadInfo(QLocale::system(), item.Total, item.Received, 0, 0);
        const QString kilobytes = figures.left(figures.indexOf(" KB  -  "));
        ASSERT_TRUE(item.Label.startsWith(kilobytes)) << item.Label.toStdString();
        EXPECT_TRUE(rest.match(item.Label.mid(kilobytes.size())).hasMatch()) << item.Label.toStdString();
        EXPECT_EQ(body.size(), item.Total);
        EXPECT_EQ(int(body.size()), item.BarMaximum);
        // The bar counts bytes, not percent, and must rise at every report.
        EXPECT_EQ(int(item.Received), item.Bar);
        EXPECT_GT(item.Bar, lastBar);
        lastBar = item.Bar;
        EXPECT_FALSE(item.DownloadEnabled);
        EXPECT_FALSE(item.InstallEnabled);
    }
    EXPECT_FALSE(screenshot.isEmpty());
    std::cout << "[ screenshot ] " << screenshot.toStdString() << std::endl;
}

TEST_F(UpdateVersionViewTest, BrokenTransferReturnsToReadyAndTheNextClickContinuesThePartFile)
{
    const QByteArray body = Payload(100 * 1024);
    OfferVersion("9.0.0.0");
    Check([&](TKivoUpdateVersionView& pView) {
        // Served from inside the driver: 8 KB chunks, with the connection dropped after 40000
        // bytes.
        ServeInstaller(body, 8 * 1024, 0, 40000);
        // A stale complete installer. After the broken transfer it must be gone, so it can't pass
        // for the download.
        WriteAll(InstallerFile(), "stale");
        Click(pView.BtnDownload);

        EXPECT_FALSE(QFile::exists(InstallerFile()));
        EXPECT_EQ(body.left(40000), ReadAll(InstallerFile() + ".part"));
        EXPECT_TRUE(pView.BtnDownload->isEnabled());
        EXPECT_FALSE(pView.BtnInstall->isEnabled());
        EXPECT_EQ(0, pView.ProgressBar->value());
        // The bar's maximum also returns to 0, not just its value.
        EXPECT_EQ(0, pView.State().ProgressMax());
        EXPECT_TRUE(pView.LblDownloadInfo->text().isEmpty());

        // Whole body again, with ranges, so the second click can ask for just the remainder.
        ServeInstaller(body);
        Click(pView.BtnDownload);

        // The resume starts exactly where the part file ends.
        EXPECT_EQ("bytes=40000-", FServer.LastRequest().Header("Range"));
        EXPECT_EQ(body, ReadAll(InstallerFile()));
        EXPECT_FALSE(pView.BtnDownload->isEnabled());
        EXPECT_TRUE(pView.BtnInstall->isEnabled());
    });
    EXPECT_TRUE(FWindowOpened);
}

TEST_F(UpdateVersionViewTest, InstallerOfUnstatedSizeCanBeInstalledOnceWhole)
{
    const QByteArray body = Payload(64 * 1024);
    THttpScript script;
    script.Body = body;
    script.SendContentLength = false; // the end of the connection ends the body
    script.ChunkSize = 8 * 1024;
    FServer.Respond(InstallerPath, script);
    OfferVersion("9.0.0.0");
    Check([&](TKivoUpdateVersionView& pView) {
        Click(pView.BtnDownload);

        EXPECT_EQ(body, ReadAll(InstallerFile()));
        EXPECT_FALSE(pView.BtnDownload->isEnabled());
        EXPECT_TRUE(pView.BtnInstall->isEnabled());
        // With no stated size, the end of the connection makes the transfer whole and fills the
        // bar.
        EXPECT_EQ(pView.ProgressBar->maximum(), pView.ProgressBar->value());
    });
    EXPECT_TRUE(FWindowOpened);
}

TEST_F(UpdateVersionViewTest, ClosingTheWindowDuringTheTransferKeepsWhatArrivedForTheNextOffer)
{
    const QByteArray body = Payload(256 * 1024);
    ServeInstaller(body, 8 * 1024, 20);
    OfferVersion("9.0.0.0");
    bool closed = false;
    Check([&](TKivoUpdateVersionView& pView) {
        // Closes the window at the first progress report, while bytes are still arriving.
        QObject::connect(&pView, &TKivoUpdateVersionView::DownloadProgress, &pView, [&] {
            if (!closed) {
                closed = true;
                pView.close();
            }
        });
        Click(pView.BtnDownload);

        EXPECT_FALSE(pView.isVisible());
        EXPECT_TRUE(pView.BtnDownload->isEnabled());
        EXPECT_FALSE(pView.BtnInstall->isEnabled());
    });
    EXPECT_TRUE(closed);
    // No installer file exists, only the part, which must hold a prefix of the body.
    EXPECT_FALSE(QFile::exists(InstallerFile()));
    const QByteArray kept = ReadAll(InstallerFile() + ".part");
    ASSERT_FALSE(kept.isEmpty());
    EXPECT_EQ(body.left(kept.size()), kept);
    EXPECT_EQ(Messages().size(), 1u) << "closing the window is no failure to report";

    // The next offer of the same installer asks only for the rest.
    ServeInstaller(body);
    Check([&](TKivoUpdateVersionView& pView) {
        Click(pView.BtnDownload);
        EXPECT_TRUE(pView.BtnInstall->isEnabled());
    });
    // The second offer resumes from the size of the kept part.
    EXPECT_EQ("bytes=" + QByteArray::number(kept.size()) + "-", FServer.LastRequest().Header("Range"));
    EXPECT_EQ(body, ReadAll(InstallerFile()));
}

TEST_F(UpdateVersionViewTest, DownloadThatFillsTheDiskSaysSoLogsItAndKeepsThePart)
{
    QString folder = UpdateTempFolder();
    // Drops the trailing separator that UpdateTempFolder carries, leaving the folder path on which
    // the small disk is mounted.
    folder.chop(1);
    // A 256 KB disk mounted at Temp. The test is skipped where it can't be mounted.
    const test::TTestSmallDisk disk(folder, 256 * 1024);
    if (!disk.IsMounted()) {
        GTEST_SKIP() << disk.SkipReason().toStdString();
    }
    // No stated size, so the disk runs full in the middle of the transfer.
    THttpScript script;
    // 1 MB cannot fit on 256 KB, so the write fails partway.
    script.Body = Payload(1024 * 1024);
    script.SendContentLength = false;
    script.ChunkSize = 16 * 1024;
    FServer.Respond(InstallerPath, script);
    OfferVersion("9.0.0.0");
    Check([&](TKivoUpdateVersionView& pView) {
        Click(pView.BtnDownload);

        EXPECT_TRUE(pView.BtnDownload->isEnabled());
        EXPECT_FALSE(pView.BtnInstall->isEnabled());
        EXPECT_EQ(0, pView.ProgressBar->value());
    });
    EXPECT_TRUE(FWindowOpened);
    // The new-version box and then an error box about disk space.
    ASSERT_EQ(Messages().size(), 2u);
    EXPECT_EQ(Messages().at(1).Severity, svError);
    EXPECT_TRUE(Messages().at(1).Text.startsWith("Não há espaço livre suficiente no disco para o download em "))
        << Messages().at(1).Text.toStdString();
    EXPECT_TRUE(LogText().contains("TKivoUpdateVersionView.BtnDownloadClick: Não há espaço livre suficiente no disco"))
        << LogText().toStdString();
    const QByteArray kept = ReadAll(InstallerFile() + ".part");
    EXPECT_FALSE(kept.isEmpty());
    // What fit before the disk filled stays as a part file holding a prefix of the body.
    EXPECT_EQ(script.Body.left(kept.size()), kept);
}

TEST_F(UpdateVersionViewTest, InstallStartsOnlyAnInstallerThatPassesItsChecks)
{
    const QByteArray body = Payload(64 * 1024);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
    QString otherDigest = digest;
    // Differs from the real digest only in its first character.
    otherDigest[0] = digest[0] == '0' ? '1' : '0';
    struct TCase
    {
        const char* Name;
        QString Sha256;
        bool Started;
    };
    const TCase cases[] = {
        {"matching digest", digest.toUpper(), true},
        {"no digest stated", "", true},
        {"other digest", otherDigest, false},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        FAppender->Clear();
        FStarts.clear();
        SetProgramEndRequested(false);
        ServeInstaller(body);
        OfferVersion("9.0.0.0", item.Sha256);

        bool rejectedLeftReady = false;
        // Check's result is whether the program should end to let the installer run.
        const bool endProgram = Check([&](TKivoUpdateVersionView& pView) {
            Click(pView.BtnDownload);
            ASSERT_TRUE(pView.BtnInstall->isEnabled());
            Click(pView.BtnInstall);
            EXPECT_EQ(item.Started, pView.TerminateRequested());
            EXPECT_EQ(item.Started, !pView.isVisible());
            // A rejected installer must re-enable Download and leave Install off.
            rejectedLeftReady = pView.BtnDownload->isEnabled() && !pView.BtnInstall->isEnabled();
        });

        ASSERT_EQ(2u, Messages().size());
        EXPECT_EQ(item.Started, endProgram);
        EXPECT_EQ(item.Started, ProgramEndRequested());
        if (item.Started) {
            EXPECT_EQ("O sistema será fechado para que a atualização seja inicializada.", Messages()[1].Text);
            ASSERT_EQ(1u, FStarts.size());
            EXPECT_EQ(InstallerFile(), FStarts[0].Path);
            // The installer is started from Temp with /SILENT as its only argument.
            EXPECT_EQ(QStringList{"/SILENT"}, FStarts[0].Arguments);
            EXPECT_TRUE(FStarts[0].Executable);
            EXPECT_EQ(body, ReadAll(InstallerFile()));
        } else {
            EXPECT_EQ("O instalador baixado não passou na verificação de integridade.", Messages()[1].Text);
            EXPECT_TRUE(FStarts.empty());
            // The rejected file is deleted.
            EXPECT_FALSE(QFile::exists(InstallerFile()));
            EXPECT_TRUE(rejectedLeftReady);
        }
    }
}

TEST_F(UpdateVersionViewTest, InstallWithoutTheFileSaysSoAndEndsTheProgram)
{
    ServeInstaller(Payload(8 * 1024));
    OfferVersion("9.0.0.0");
    const bool endProgram = Check([&](TKivoUpdateVersionView& pView) {
        Click(pView.BtnDownload);
        // The installer is removed between download and install.
        ASSERT_TRUE(QFile::remove(InstallerFile()));
        Click(pView.BtnInstall);
        EXPECT_FALSE(pView.isVisible());
    });
    ASSERT_EQ(2u, Messages().size());
    // An info box, not an error, and the program is still told to end.
    EXPECT_EQ("O instalador da atualização não foi localizado.\r\nO sistema será fechado.", Messages()[1].Text);
    EXPECT_EQ(svInfo, Messages()[1].Severity);
    EXPECT_TRUE(endProgram);
    EXPECT_TRUE(FStarts.empty());
}

TEST_F(UpdateVersionViewTest, ALinkThatIsNotHttpIsNeverDownloaded)
{
    // A file link. Clicking Download must show an error box and write nothing to Temp.
    OfferVersion("9.0.0.0", {}, "file:///etc/passwd");
    Check([&](TKivoUpdateVersionView& pView) {
        Click(pView.BtnDownload);
        EXPECT_TRUE(pView.BtnDownload->isEnabled());
        EXPECT_FALSE(pView.BtnInstall->isEnabled());
    });
    ASSERT_EQ(2u, Messages().size());
    EXPECT_EQ(svError, Messages()[1].Severity);
    EXPECT_FALSE(QFile::exists(InstallerFile()));
}

} // namespace
} // namespace kivo
