#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.HttpServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kivo {
namespace {

const QString kAlreadyRunning = "ATENÇÃO! O sistema já se encontra em execução! Impossível abrir outra instância.";
const QString kNoDatabase = "ATENÇÃO! Não foi possível se conectar com o banco de dados do servidor local!";
const QString kServerNotSetUp = "ATENÇÃO! O banco de dados do servidor não está preparado para esta versão do sistema! "
                                "Peça ao responsável pelo servidor que rode \"kivo-admin setup-server\".";

// Runs the program against a demo database, with a lock folder of its own so that a desk running
// on this machine does not count as the other instance.
class StartupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FConfig.isValid() && FLocks.isValid());
        FDatabase = test::CreateBaseDatabase(FConfig.path(), "kivo.fdb", false);
        UseDatabase(FDatabase);
        // The update check at show probes the Internet: point it at a closed local port.
        QFile web(FConfig.filePath("KivoWeb.properties"));
        ASSERT_TRUE(web.open(QIODevice::WriteOnly));
        web.write("Web.ProbeUrl=http://127.0.0.1:9/\r\n");
    }

    void TearDown() override
    {
        for (auto& process : FProcesses) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(30000);
            }
        }
    }

    void UseDatabase(const QString& pDatabase)
    {
        QFile config(FConfig.filePath("KivoServer.properties"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(("Server.Database=" + pDatabase + "\r\n").toUtf8());
    }

    // Points the update check at pServer, whose status request answers as scripted; silence alone would hold a
    // request for ten minutes.
    void UseService(test::TTestHttpServer& pServer, const test::THttpScript& pStatus, int pRequestTimeoutMs)
    {
        pServer.Respond("/rest/status", pStatus);
        QFile web(FConfig.filePath("KivoWeb.properties"));
        ASSERT_TRUE(web.open(QIODevice::WriteOnly | QIODevice::Truncate));
        web.write(QStringLiteral("Web.Host=127.0.0.1\r\nWeb.Port=%1\r\nWeb.ProbeUrl=%2/\r\n"
                                 "Web.ReadTimeout=600000\r\nWeb.RequestTimeout=%3\r\n")
                      .arg(pServer.Port())
                      .arg(pServer.BaseUrl())
                      .arg(pRequestTimeoutMs)
                      .toUtf8());
    }

    static bool StatusAsked(const test::TTestHttpServer& pServer)
    {
        for (const auto& request : pServer.Requests()) {
            if (request.Path() == "/rest/status") {
                return true;
            }
        }
        return false;
    }

    // pBoxAutoCloseMs 0: the boxes wait for an attendant (or a stop request).
    QProcess& Start(int pExitAfterMs, int pBoxAutoCloseMs = 100)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The user's own runtime folder holds the lock; a private one stands in for it here.
        environment.insert("XDG_RUNTIME_DIR", FLocks.path());
        environment.insert("TMPDIR", FLocks.path());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process->setProcessEnvironment(environment);
        // The boxes are real and modal; they close by themselves so that nothing waits for an attendant.
        process->setProgram(KIVO_CHECKIN_UNDER_TEST);
        process->setArguments({"--box-auto-close-ms", QString::number(pBoxAutoCloseMs), "--close-after-ms",
                               QString::number(pExitAfterMs), "--config-dir", FConfig.path()});
        process->start();
        EXPECT_TRUE(process->waitForStarted(30000));
        FProcesses.push_back(std::move(process));
        return *FProcesses.back();
    }

    // Whether pProcess holds the single-instance lock, read from the kernel's lock table so that
    // looking does not take the lock away from a program that is starting.
    bool HoldsLock(const QProcess& pProcess) const
    {
        struct stat info
        {
        };
        const QByteArray path = QFile::encodeName(FLocks.filePath("KivoCheckin.lock"));
        if (::stat(path.constData(), &info) != 0) {
            return false;
        }
        QFile locks("/proc/locks");
        if (!locks.open(QIODevice::ReadOnly)) {
            return false;
        }
        const QByteArray inode = ":" + QByteArray::number(qulonglong(info.st_ino));
        const QByteArray pid = QByteArray::number(pProcess.processId());
        for (const QByteArray& line : locks.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 5 && fields.at(1) == "FLOCK" && fields.at(4) == pid && fields.at(5).endsWith(inode)) {
                return true;
            }
        }
        return false;
    }

    // The desk's log so far.
    QString LogText() const
    {
        QFile log(FConfig.filePath("Logs/Logs.txt"));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

    static QString Finish(QProcess& pProcess)
    {
        EXPECT_TRUE(pProcess.waitForFinished(120000));
        EXPECT_EQ(pProcess.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(pProcess.exitCode(), 0);
        return QString::fromUtf8(pProcess.readAllStandardError());
    }

    QTemporaryDir FConfig;
    QTemporaryDir FLocks;
    QString FDatabase;
    std::vector<std::unique_ptr<QProcess>> FProcesses;
};

TEST_F(StartupTest, ASecondStartWhileOneRunsSaysSoAndEndsAndAStartAfterAKillProceeds)
{
    QProcess& first = Start(120000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return HoldsLock(first) || first.state() == QProcess::NotRunning; }, 120000));
    ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

    QProcess& second = Start(120000);
    const QString secondErrors = Finish(second);
    EXPECT_TRUE(secondErrors.contains(kAlreadyRunning)) << secondErrors.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);

    first.kill();
    ASSERT_TRUE(first.waitForFinished(30000));

    // The dead process's lock does not count: this start passes both gates and closes by itself.
    QProcess& third = Start(300);
    const QString thirdErrors = Finish(third);
    EXPECT_FALSE(thirdErrors.contains(kAlreadyRunning)) << thirdErrors.toStdString();
    EXPECT_FALSE(thirdErrors.contains(kNoDatabase)) << thirdErrors.toStdString();
}

TEST_F(StartupTest, LogConfigurationThatCannotBeReadIsShownAndTheDeskStillOpens)
{
    // A folder in the place of the file: it can be neither read nor written.
    ASSERT_TRUE(QDir(FConfig.path()).mkdir("Logs.properties"));

    QProcess& desk = Start(300);
    const QString errors = Finish(desk);
    EXPECT_TRUE(errors.contains("ATENÇÃO! Não foi possível ler nem criar a configuração de log (Logs.properties)."))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(FConfig.filePath("Logs.properties"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(kAlreadyRunning)) << errors.toStdString();
    EXPECT_FALSE(errors.contains(kNoDatabase)) << errors.toStdString();
}

// A desk logging in with the restricted desk user finds the server's schema behind this version: it
// may not change it, and says who must.
TEST_F(StartupTest, ADeskUserOnAServerBehindThisVersionIsToldToHaveItSetUp)
{
    test::TFirebirdServer server;
    server.Start();
    const QString database = server.CreateBaseDatabase();
    const test::TDeskLogin desk = server.SetUpForDesks(database);
    {
        test::TTestConnection admin(database);
        // As a server set up by a version before the board's views.
        admin.Adapter().ExecuteInTransaction({"DROP VIEW KIVO_PAINEL_LEITURAS"});
    }
    QFile config(FConfig.filePath("KivoServer.properties"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(("Server.Database=" + database + "\r\nServer.User=" + desk.User +
                  "\r\nServer.Password=" + desk.Password + "\r\nServer.Role=" + desk.Role + "\r\n")
                     .toUtf8());
    config.close();

    const QString errors = Finish(Start(120000));
    EXPECT_TRUE(errors.contains(kServerNotSetUp)) << errors.toStdString();
    EXPECT_FALSE(errors.contains(kNoDatabase)) << errors.toStdString();
}

TEST_F(StartupTest, AHangingOrTricklingServiceDelaysTheDeskOnlyUntilTheRequestDeadline)
{
    for (const test::THttpScript& status : {test::THttpScript::Hanging(), test::THttpScript::Trickling()}) {
        SCOPED_TRACE(status.Mode == test::THttpScript::Silent ? "hanging" : "trickling");
        test::TTestHttpServer server;
        UseService(server, status, 1000);
        // The desk closes itself shortly after its window is up; the guard is far below the service's ten minutes.
        QProcess& desk = Start(300);
        ASSERT_TRUE(desk.waitForFinished(60000)) << "the desk waited on the service past its deadline";
        EXPECT_EQ(desk.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(desk.exitCode(), 0);
        EXPECT_TRUE(StatusAsked(server));
    }
}

TEST_F(StartupTest, StopRequestEndsTheStartPromptlyWhereverItWaits)
{
    struct TCase
    {
        const char* Name;
        bool DatabaseMissing; // the setup dialog waits for the attendant
        bool ServiceHangs;    // the update check waits for the service
    };
    const TCase cases[] = {
        {"setup dialog", true, false},
        {"hanging update check", false, true},
        {"running desk", false, false},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        UseDatabase(item.DatabaseMissing ? FConfig.filePath("missing/kivo.fdb") : FDatabase);
        test::TTestHttpServer server;
        UseService(server, item.ServiceHangs ? test::THttpScript::Hanging() : test::THttpScript(), 600000);
        QProcess& desk = Start(600000);
        if (item.ServiceHangs) {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return StatusAsked(server) || desk.state() == QProcess::NotRunning; }, 120000));
        } else {
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return HoldsLock(desk) || desk.state() == QProcess::NotRunning; }, 120000));
            QTest::qWait(3000); // on to the setup dialog, or to the running desk
        }
        ASSERT_EQ(desk.state(), QProcess::Running) << desk.readAllStandardError().toStdString();

        desk.terminate(); // SIGTERM
        ASSERT_TRUE(desk.waitForFinished(30000)) << "SIGTERM was ignored while the start waited";
        EXPECT_EQ(desk.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(desk.exitCode(), 0);
        const QString errors = QString::fromUtf8(desk.readAllStandardError());
        EXPECT_FALSE(errors.contains(kNoDatabase)) << errors.toStdString();
    }
}

// A server that stops answering (SIGSTOP) holds nothing up: the gate and the schema check give up within
// Server.ScanTimeout, and the desk opens without the setup dialog (it closes itself once its window is up).
TEST_F(StartupTest, AFrozenServerStillOpensTheDeskWithoutTheSetupDialog)
{
    test::TFirebirdServer server;
    server.Start();
    const QString database = server.CreateBaseDatabase();
    QFile config(FConfig.filePath("KivoServer.properties"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(("Server.Database=" + database + "\r\nServer.User=" + test::TFirebirdServer::User() +
                  "\r\nServer.Password=" + test::TFirebirdServer::Password() + "\r\nServer.ScanTimeout=1500\r\n")
                     .toUtf8());
    config.close();
    ::kill(server.Pid(), SIGSTOP);
    QProcess& desk = Start(300);
    const bool ended = desk.waitForFinished(60000);
    ::kill(server.Pid(), SIGCONT);
    ASSERT_TRUE(ended) << "the desk waited on the frozen server";
    EXPECT_EQ(desk.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(desk.exitCode(), 0);
    const QString errors = QString::fromUtf8(desk.readAllStandardError());
    EXPECT_FALSE(errors.contains(kNoDatabase)) << errors.toStdString();
}

// A server that is stopped (its port refuses) or stops answering (SIGSTOP) holds nothing up: the gate gives up
// within Server.ScanTimeout, and the desk opens without the setup dialog, says why and asks again by itself until
// the server is back (the desk closes itself a while later).
TEST_F(StartupTest, AStoppedOrFrozenServerStillOpensTheDeskWhichAsksAgainUntilItAnswers)
{
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "frozen server" : "stopped server");
        test::TFirebirdServer server;
        server.Start();
        const QString database = server.CreateBaseDatabase();
        QFile config(FConfig.filePath("KivoServer.properties"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write(("Server.Database=" + database + "\r\nServer.User=" + test::TFirebirdServer::User() +
                      "\r\nServer.Password=" + test::TFirebirdServer::Password() + "\r\nServer.ScanTimeout=1500\r\n")
                         .toUtf8());
        config.close();
        QFile::remove(FConfig.filePath("Logs/Logs.txt"));
        if (frozen) {
            ::kill(server.Pid(), SIGSTOP);
        } else {
            server.Stop();
        }
        QProcess& desk = Start(30000);
        // Up and saying so: the gate has given up, and the window's first try again has failed.
        const bool saidSo = QTest::qWaitFor(
            [&] { return LogText().contains("ainda não responde") || desk.state() == QProcess::NotRunning; }, 60000);
        if (frozen) {
            ::kill(server.Pid(), SIGCONT);
        } else {
            server.Start();
        }
        ASSERT_TRUE(saidSo && desk.state() == QProcess::Running)
            << "the desk did not open on the silent server: " << desk.readAllStandardError().toStdString();
        EXPECT_TRUE(LogText().contains("Abertura: o servidor do banco de dados")) << LogText().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return LogText().contains("voltou a responder"); }, 60000))
            << "the desk did not notice the server back" << LogText().toStdString();
        EXPECT_FALSE(LogText().contains("Abrindo a configuração do banco de dados")) << "the setup dialog was shown";
        desk.terminate();
        const QString errors = Finish(desk);
        EXPECT_FALSE(errors.contains(kNoDatabase)) << errors.toStdString();
    }
}

// The boxes the start shows before its window (here "já se encontra em execução") end at a stop request too.
TEST_F(StartupTest, StopRequestClosesTheBoxesOfTheStart)
{
    QProcess& first = Start(600000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return HoldsLock(first); }, 120000));
    QProcess& second = Start(600000, 0);
    QTest::qWait(3000); // on to its box, which waits
    ASSERT_EQ(second.state(), QProcess::Running) << "the second desk did not wait at its box";
    second.terminate(); // SIGTERM
    ASSERT_TRUE(second.waitForFinished(30000)) << "SIGTERM was ignored while the box waited";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(HoldsLock(first));
}

} // namespace
} // namespace kivo
