// The real kivo-checkin on a virtual X display with a window manager, driven as a keyboard-wedge
// scanner drives it: keys typed into whatever window has the focus. The offscreen platform has no
// real focus; this is where losing and regaining the keyboard is tried for real.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.Folder.h"

#include "database/Kivo.Server.Database.Upgrade.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace kivo;
using namespace kivo::test;

namespace {

// Generous guards: each step takes well under a second; these only stop a hung test.
constexpr int kGuardMs = 60000;

QString Missing()
{
    QStringList missing;
    for (const char* program : {"Xvfb", "openbox", "xdotool", "xmessage", "import", "xprop"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            missing << QString::fromLatin1(program);
        }
    }
    return missing.join(QStringLiteral(", "));
}

bool WaitFor(const std::function<bool()>& pCondition, int pTimeoutMs = kGuardMs)
{
    return QTest::qWaitFor(pCondition, pTimeoutMs);
}

void Stop(QProcess& pProcess)
{
    if (pProcess.state() == QProcess::NotRunning) {
        return;
    }
    pProcess.terminate();
    if (!pProcess.waitForFinished(10000)) {
        pProcess.kill();
        pProcess.waitForFinished(10000);
    }
}

// Xvfb on a display number it picks itself, with openbox managing its windows.
class TVirtualDisplay
{
public:
    static constexpr int kStartMs = 20000;

    TVirtualDisplay()
    {
        FServer.setProgram(QStringLiteral("Xvfb"));
        FServer.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp")});
        FServer.start();
        // Xvfb writes its display number once it accepts clients.
        if (!WaitFor([this] { return FServer.canReadLine() || FServer.state() == QProcess::NotRunning; }, kStartMs)) {
            return;
        }
        const QByteArray number = FServer.readLine().trimmed();
        if (number.isEmpty()) {
            return;
        }
        FDisplay = QStringLiteral(":") + QString::fromLatin1(number);
        FWindowManager.setProcessEnvironment(Environment());
        FWindowManager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        const bool managed = WaitFor(
            [this] {
                return Run(QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                    .contains("window id");
            },
            kStartMs);
        if (!managed) {
            FDisplay.clear();
        }
    }
    ~TVirtualDisplay()
    {
        Stop(FWindowManager);
        Stop(FServer);
    }

    bool Ready() const { return !FDisplay.isEmpty(); }

    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), FDisplay);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return environment;
    }

    QByteArray Run(const QString& pProgram, const QStringList& pArguments) const
    {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(pProgram, pArguments);
        process.waitForFinished(kGuardMs);
        return process.readAllStandardOutput();
    }

    void Key(const QString& pKeys) const { Run(QStringLiteral("xdotool"), {QStringLiteral("key"), pKeys}); }

    // A person's keys: pMs between two keys.
    void TypeSlowly(const QString& pText, int pMs) const
    {
        Run(QStringLiteral("xdotool"),
            {QStringLiteral("type"), QStringLiteral("--delay"), QString::number(pMs), pText});
    }

    // A scanner's keys: the digits and its end key, 5 ms apart (one xdotool run: a second one would start too
    // late for a scanner's end key).
    void Scan(const QString& pCode, const char* pEnd = "Return") const
    {
        QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("5")};
        for (const QChar digit : pCode) {
            arguments << QString(digit);
        }
        arguments << QString::fromLatin1(pEnd);
        Run(QStringLiteral("xdotool"), arguments);
    }

    void Screenshot(const QString& pName) const
    {
        Run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), ScreenshotPath(pName)});
    }

private:
    QProcess FServer;
    QProcess FWindowManager;
    QString FDisplay;
};

class DeskUnderXTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString missing = Missing();
        if (!missing.isEmpty()) {
            GTEST_SKIP() << "needs a virtual X display with a window manager; missing: " << missing.toStdString()
                         << " (scripts/install-deps.sh --test installs them)";
        }
        if (TFirebirdServer::ServerProgram().isEmpty()) {
            GTEST_SKIP() << "needs the Firebird server (scripts/install-deps.sh --test installs it)";
        }
        // Now and then a display or its window manager does not come up on a busy machine; another one does.
        for (int attempt = 0; attempt < 3 && (!FDisplay || !FDisplay->Ready()); ++attempt) {
            FDisplay.reset();
            FDisplay = std::make_unique<TVirtualDisplay>();
        }
        ASSERT_TRUE(FDisplay->Ready()) << "Xvfb with openbox did not come up";

        // Through a server, so this test can watch the sales while the desk works on them.
        FServer.Start();
        FDatabase = FServer.CreateBaseDatabase();
        FConnection = std::make_unique<TTestConnection>(FDatabase);
        for (int id = 1; id <= 9; ++id) {
            InsertSale(*FConnection, id, Code(id), 1);
        }
        FFolder.WriteLines(QStringLiteral("KivoServer.properties"),
                           {QStringLiteral("Server.Database=") + FDatabase,
                            QStringLiteral("Server.User=") + TFirebirdServer::User(),
                            QStringLiteral("Server.Password=") + TFirebirdServer::Password()});
        FFolder.WriteLines(QStringLiteral("KivoWeb.properties"), {QStringLiteral("Web.Host=")});
    }

    // The desk with these lines in its KivoCheckin.properties beside the test's own.
    void StartDesk(const QStringList& pCheckin = {})
    {
        FFolder.WriteLines(QStringLiteral("KivoCheckin.properties"),
                           QStringList{QStringLiteral("Checkin.OpenAtStart=1"), QStringLiteral("Checkin.Sounds=0")} +
                               pCheckin);
        QProcessEnvironment environment = FDisplay->Environment();
        environment.insert(QStringLiteral("LANG"), QStringLiteral("pt_BR.UTF-8"));
        FDesk.setProcessEnvironment(environment);
        FDesk.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FDesk.start(QStringLiteral(KIVO_CHECKIN_PROGRAM), {QStringLiteral("--config-dir"), FFolder.Path()});
        ASSERT_TRUE(FDesk.waitForStarted(kGuardMs));
    }

    void TearDown() override
    {
        Stop(FDesk);
        FConnection.reset();
    }

    static QString Code(int pId) { return QStringLiteral("78910001%1").arg(pId, 5, 10, QLatin1Char('0')); }

    bool CheckedIn(int pId)
    {
        return FConnection->Value(QStringLiteral("SELECT VEN_CHECKIN FROM VENDA WHERE VEN_ID = ?"), {pId}).toInt() == 1;
    }

    // Times the desk said it got or lost the keyboard (its log).
    int LogCount(const QString& pText) const
    {
        QFile log(FFolder.FilePath(QStringLiteral("Logs/Logs.txt")));
        if (!log.open(QIODevice::ReadOnly)) {
            return 0;
        }
        return int(QString::fromUtf8(log.readAll()).count(pText));
    }

    // The desk's top-level windows on the screen (the main window, and any box it shows).
    int DeskWindows() const
    {
        const QByteArray found =
            FDisplay->Run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                      QStringLiteral("--pid"), QString::number(FDesk.processId())});
        return int(found.trimmed().isEmpty() ? 0 : found.trimmed().split('\n').size());
    }

    TTestFolder FFolder;
    TFirebirdServer FServer;
    QString FDatabase;
    std::unique_ptr<TTestConnection> FConnection;
    std::unique_ptr<TVirtualDisplay> FDisplay;
    QProcess FDesk;
};

const QString kResumed = QStringLiteral("leitura retomada");
const QString kPaused = QStringLiteral("leitura pausada");
const QString kNoticeShown = QStringLiteral("Aviso mostrado");
const QString kNoticeClosed = QStringLiteral("Aviso fechado");

TEST_F(DeskUnderXTest, ScansReachTheDeskWhereverTheFocusIsAndAPauseIsShownNotSwallowed)
{
    StartDesk();
    ASSERT_TRUE(WaitFor([&] { return LogCount(kResumed) >= 1; })) << "the desk never got the keyboard";

    // Tab first: the focus leaves the field for "Cancelar"; the scan still reads, nothing closes.
    FDisplay->Run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Tab")});
    FDisplay->Scan(Code(1));
    EXPECT_TRUE(WaitFor([&] { return CheckedIn(1); })) << "scan after Tab";

    // A scanner set to end its codes with Tab: every code is read.
    FDisplay->Scan(Code(2), "Tab");
    FDisplay->Scan(Code(3), "Tab");
    EXPECT_TRUE(WaitFor([&] { return CheckedIn(2) && CheckedIn(3); })) << "Tab-terminated scans";
    FDisplay->Screenshot(QStringLiteral("desk-x11-ready.png"));

    // Another program's window in front: the desk says it is paused; the keys go to that window.
    QProcess other;
    other.setProcessEnvironment(FDisplay->Environment());
    other.start(QStringLiteral("xmessage"), {QStringLiteral("-center"), QStringLiteral("Outro programa")});
    ASSERT_TRUE(WaitFor([&] { return LogCount(kPaused) >= 1; })) << "the desk did not notice the other window";
    FDisplay->Scan(Code(4));
    FDisplay->Screenshot(QStringLiteral("desk-x11-paused.png"));

    // Back to the desk: scans read again, and the one typed into the other window never reached it.
    Stop(other);
    ASSERT_TRUE(WaitFor([&] { return LogCount(kResumed) >= 2; })) << "the desk did not get the keyboard back";
    FDisplay->Scan(Code(5));
    EXPECT_TRUE(WaitFor([&] { return CheckedIn(5); }));
    EXPECT_FALSE(CheckedIn(4));

    // A stop request ends the desk as closing its window would.
    FDesk.terminate();
    EXPECT_TRUE(FDesk.waitForFinished(kGuardMs));
    EXPECT_EQ(FDesk.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(FDesk.exitCode(), 0);
}

// The Painel or the Supervisor in front, the check-in window closed: every scan is read, the strip never
// says paused, and the supervisor's typing into the search stays the supervisor's.
TEST_F(DeskUnderXTest, ScansAreReadWithAnyWindowOfTheDeskInFrontOrTheCheckinWindowClosed)
{
    StartDesk();
    ASSERT_TRUE(WaitFor([&] { return LogCount(kResumed) >= 1; })) << "the desk never got the keyboard";

    FDisplay->Key(QStringLiteral("alt+p"));
    QTest::qWait(1500);
    FDisplay->Scan(Code(1));
    EXPECT_TRUE(WaitFor([&] { return CheckedIn(1); })) << "scan with the Painel in front";
    QTest::qWait(300);
    FDisplay->Screenshot(QStringLiteral("desk-x11-painel.png"));

    FDisplay->Key(QStringLiteral("alt+s"));
    QTest::qWait(1500);
    // The supervisor moves from the kind of search to its field, types the end of a barcode and searches: no
    // reading comes of it.
    FDisplay->Key(QStringLiteral("Tab"));
    FDisplay->TypeSlowly(QStringLiteral("00006"), 150);
    FDisplay->Key(QStringLiteral("Return"));
    QTest::qWait(1500);
    EXPECT_EQ(
        FConnection->Value(QStringLiteral("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_EAN = ?"), {"00006"}).toInt(),
        0)
        << "a person's typing was taken for a scan";
    FDisplay->Scan(Code(2));
    EXPECT_TRUE(WaitFor([&] { return CheckedIn(2); })) << "scan with the Supervisor in front";
    QTest::qWait(300);
    FDisplay->Screenshot(QStringLiteral("desk-x11-supervisor.png"));
    EXPECT_EQ(LogCount(kPaused), 0) << "the strip said paused while scans were read";

    // Back to the check-in window, then close it (Tab to Cancelar, Space, and Yes in the question).
    FDisplay->Key(QStringLiteral("alt+l"));
    QTest::qWait(500);
    FDisplay->Key(QStringLiteral("Tab"));
    FDisplay->Key(QStringLiteral("space"));
    QTest::qWait(800);
    FDisplay->Screenshot(QStringLiteral("desk-x11-closing.png"));
    FDisplay->Key(QStringLiteral("shift+Tab"));
    FDisplay->Key(QStringLiteral("space"));
    QTest::qWait(1000);
    FDisplay->Screenshot(QStringLiteral("desk-x11-closed.png"));
    FDisplay->Scan(Code(3));
    EXPECT_TRUE(WaitFor([&] { return CheckedIn(3); })) << "scan with the check-in window closed";
    QTest::qWait(500);
    FDisplay->Screenshot(QStringLiteral("desk-x11-reopened.png"));
    EXPECT_EQ(LogCount(kPaused), 0);
}

// An admitted ticket whose type the desk's list marks for attention: the green verdict with the amber strip under
// it, as the attendant sees it on a real screen.
TEST_F(DeskUnderXTest, AnAttentionTicketShowsItsAmberStripUnderTheGreenVerdict)
{
    TServerSchemaUpgrade(FConnection->Adapter()).Run();
    FConnection->Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID) VALUES (1, 'Portaria "
                                     "Principal', 1)"));
    FConnection->Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA_INGRESSO (LII_LIS_ID, LII_ING_ID, LII_ATENCAO) VALUES "
                                     "(1, 1, 'CONFERIR DOCUMENTO — MEIA-ENTRADA')"));
    StartDesk({QStringLiteral("Checkin.List=Portaria Principal")});
    ASSERT_TRUE(WaitFor([&] { return LogCount(kResumed) >= 1; })) << "the desk never got the keyboard";
    QTest::qWait(1000);
    FDisplay->Scan(Code(4));
    ASSERT_TRUE(WaitFor([&] { return CheckedIn(4); }));
    QTest::qWait(700);
    const QString shot = QStringLiteral("desk-x11-attention.png");
    FDisplay->Screenshot(shot);
    const QImage screen(ScreenshotPath(shot));
    ASSERT_FALSE(screen.isNull());
    // The strip's amber and the verdict's green, each over a large area of the screen.
    auto share = [&screen](QRgb pColour) {
        qint64 count = 0;
        for (int y = 0; y < screen.height(); y += 2) {
            for (int x = 0; x < screen.width(); x += 2) {
                count += (screen.pixel(x, y) & 0xFFFFFF) == (pColour & 0xFFFFFF) ? 1 : 0;
            }
        }
        return double(count) * 4 / (double(screen.width()) * screen.height());
    };
    EXPECT_GT(share(qRgb(0xFF, 0xB0, 0x00)), 0.01) << "no amber strip on the screen";
    EXPECT_GT(share(qRgb(0x00, 0x80, 0x00)), 0.03) << "no green verdict on the screen";
}

// The server goes while the desk works: after a failed scan or two the desk says it is offline in its violet strip,
// admits from its copy, and sends the entry once the server is back.
TEST_F(DeskUnderXTest, ADeskWhoseServerIsGoneShowsItsOfflineStripAndSendsTheEntryLater)
{
    StartDesk();
    ASSERT_TRUE(WaitFor([&] { return LogCount(kResumed) >= 1; })) << "the desk never got the keyboard";
    ASSERT_TRUE(WaitFor([&] { return LogCount(QStringLiteral("Cópia local atualizada")) >= 1; }))
        << "the desk never filled its copy";
    FConnection.reset();
    FServer.Stop();
    for (int attempt = 0; attempt < 4 && LogCount(QStringLiteral("Modo offline:")) == 0; ++attempt) {
        FDisplay->Scan(Code(6));
        QTest::qWait(2500);
    }
    ASSERT_GE(LogCount(QStringLiteral("Modo offline:")), 1) << "the desk never went offline";
    // The scan that found the server gone was admitted from the copy: green, under the violet strip.
    const QString shot = QStringLiteral("desk-x11-offline.png");
    FDisplay->Screenshot(shot);
    const QImage screen(ScreenshotPath(shot));
    ASSERT_FALSE(screen.isNull());
    qint64 violet = 0;
    for (int y = 0; y < screen.height(); y += 2) {
        for (int x = 0; x < screen.width(); x += 2) {
            violet += (screen.pixel(x, y) & 0xFFFFFF) == 0x5B2C9E ? 1 : 0;
        }
    }
    EXPECT_GT(double(violet) * 4 / (double(screen.width()) * screen.height()), 0.01) << "no offline strip";
    FDisplay->Scan(Code(6));
    QTest::qWait(1000);
    FDisplay->Screenshot(QStringLiteral("desk-x11-offline-refused.png"));

    FServer.Start();
    FConnection = std::make_unique<TTestConnection>(FDatabase);
    EXPECT_TRUE(WaitFor([&] { return CheckedIn(6); })) << "the offline entry never reached the server";
    EXPECT_TRUE(WaitFor([&] { return LogCount(QStringLiteral("Modo offline encerrado")) >= 1; }));
}

// A message of another window of the desk comes up while a scanner types a code: the scan is read whole, and the
// message stays until someone closes it (no box whose button the scan's Enter would press).
TEST_F(DeskUnderXTest, AMessageRaisedWhileAScanIsTypedNeitherTakesTheScanNorIsClosedByIt)
{
    StartDesk();
    ASSERT_TRUE(WaitFor([&] { return LogCount(kResumed) >= 1; })) << "the desk never got the keyboard";
    // A supervisor logs in at the window's own login line; the search field then has the focus.
    FConnection->Exec(QStringLiteral("CREATE ROLE KIVO_SUPERVISOR"));
    FConnection->Exec(QStringLiteral("CREATE OR ALTER USER XSUPERVISORA PASSWORD 'xsup2468'"));
    FConnection->Exec(QStringLiteral("GRANT KIVO_SUPERVISOR TO USER XSUPERVISORA"));
    FDisplay->Key(QStringLiteral("alt+s"));
    QTest::qWait(1500);
    FDisplay->TypeSlowly(QStringLiteral("XSUPERVISORA"), 60);
    FDisplay->Key(QStringLiteral("Return"));
    FDisplay->TypeSlowly(QStringLiteral("xsup2468"), 60);
    FDisplay->Key(QStringLiteral("Return"));
    // The login goes to the server: on a loaded machine that takes its time.
    ASSERT_TRUE(WaitFor([&] { return LogCount(QStringLiteral("Supervisor: XSUPERVISORA entrou")) >= 1; }))
        << "the supervisor's login did not go through";
    QTest::qWait(500);
    FDisplay->Screenshot(QStringLiteral("desk-x11-supervisor-login.png"));
    const int windowsBefore = DeskWindows();

    // Enter in the empty search raises the supervisor's warning; the scanner's code follows 5 ms later.
    QStringList keys{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("5"), QStringLiteral("Return")};
    for (const QChar digit : Code(1)) {
        keys << QString(digit);
    }
    keys << QStringLiteral("Return");
    FDisplay->Run(QStringLiteral("xdotool"), keys);
    EXPECT_TRUE(WaitFor([&] { return CheckedIn(1); }, 10000)) << "the scan typed as the message came up was lost";
    QTest::qWait(500);
    FDisplay->Screenshot(QStringLiteral("desk-x11-message-while-scanning.png"));
    EXPECT_EQ(LogCount(kNoticeShown), 1) << "the supervisor's warning was not shown";
    EXPECT_EQ(LogCount(kNoticeClosed), 0) << "the scan closed the message";
    EXPECT_EQ(DeskWindows(), windowsBefore) << "a box of its own came up";
    EXPECT_EQ(FConnection->Value(QStringLiteral("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_EAN <> ?"), {Code(1)})
                  .toInt(),
              0)
        << "a part of the code was read as a code of its own";

    // The next scans, with the message still up, read as well.
    FDisplay->Scan(Code(2));
    FDisplay->Scan(Code(3));
    EXPECT_TRUE(WaitFor([&] { return CheckedIn(2) && CheckedIn(3); }));
    EXPECT_EQ(LogCount(kNoticeClosed), 0);
}

// A kiosk: another program's window comes up, the desk raises itself, takes the keyboard back and reads.
TEST_F(DeskUnderXTest, AKioskTakesTheKeyboardBackFromAnotherProgram)
{
    StartDesk({QStringLiteral("Checkin.Kiosk=1")});
    ASSERT_TRUE(WaitFor([&] { return LogCount(kResumed) >= 1; })) << "the desk never got the keyboard";
    QTest::qWait(1000);
    FDisplay->Scan(Code(1));
    EXPECT_TRUE(WaitFor([&] { return CheckedIn(1); }));

    QProcess other;
    other.setProcessEnvironment(FDisplay->Environment());
    other.start(QStringLiteral("xmessage"), {QStringLiteral("-center"), QStringLiteral("Outro programa")});
    ASSERT_TRUE(WaitFor([&] { return LogCount(kPaused) >= 1; })) << "the desk did not notice the other window";
    ASSERT_TRUE(WaitFor([&] { return LogCount(kResumed) >= 2; })) << "the kiosk did not take the keyboard back";
    EXPECT_GE(LogCount(QStringLiteral("modo quiosque, outra janela tomou o teclado")), 1);
    // The window manager may hand the keyboard to the new window once more while it settles; keys typed in that
    // moment go to it (the strip says so). Scan once the desk has kept the keyboard for a second.
    ASSERT_TRUE(WaitFor([&] {
        const int paused = LogCount(kPaused);
        QTest::qWait(1000);
        return LogCount(kPaused) == paused && LogCount(kResumed) == paused + 1;
    })) << "the kiosk did not keep the keyboard";
    FDisplay->Scan(Code(4));
    EXPECT_TRUE(WaitFor([&] { return CheckedIn(4); }, 20000))
        << "scan after the kiosk took the keyboard back; paused " << LogCount(kPaused) << ", resumed "
        << LogCount(kResumed);
    QTest::qWait(500);
    FDisplay->Screenshot(QStringLiteral("kiosk.png"));
    Stop(other);
}

} // namespace
