// The kivo-admin program itself against a Firebird server that the test starts on 127.0.0.1: what it
// prints, its exit codes, and that the administrator's password never shows.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"

#include "checkin/supervisor/Kivo.Checkin.Supervisor.CTR.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.Pin.h"
#include "database/Kivo.Server.Database.DeskRights.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>

using namespace kivo;
using namespace kivo::test;

namespace {

// Result of one kivo-admin run. The exit code and both output streams are read only after the
// process has ended.
struct TRun
{
    int ExitCode = -1;
    QString Out;
    QString Err;
};

// The password of the test server's SYSDBA, which no output may contain.
const QString kSecret = TFirebirdServer::Password();

// Runs kivo-admin with optional bytes on stdin as answers to its prompts, one per line, and an
// optional ISC_PASSWORD. The caller's own ISC_USER and ISC_PASSWORD are removed first, so the tool
// gets the administrator's password only from this environment value, from --password in the
// arguments or from the stdin prompt.
TRun RunAdmin(const QStringList& pArguments, const QByteArray& pInput = QByteArray(),
              const QString& pEnvironmentPassword = QString())
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("ISC_USER"));
    environment.remove(QStringLiteral("ISC_PASSWORD"));
    // An empty argument means no ISC_PASSWORD at all, not an empty one.
    if (!pEnvironmentPassword.isEmpty()) {
        environment.insert(QStringLiteral("ISC_PASSWORD"), pEnvironmentPassword);
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KIVO_BIN_DIR "/kivo-admin"), pArguments);
    EXPECT_TRUE(process.waitForStarted(10000));
    process.write(pInput);
    // Closed after writing, so a further prompt reads end of input instead of waiting for the
    // two-minute deadline.
    process.closeWriteChannel();
    // Well past the tool's own deadlines (10 s to reach the server).
    EXPECT_TRUE(process.waitForFinished(120000)) << "kivo-admin did not end";
    TRun run;
    // A non-normal exit is reported as -1 rather than as exitCode(), so no expected exit code is
    // met by a crash.
    run.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.Out = QString::fromUtf8(process.readAllStandardOutput());
    run.Err = QString::fromUtf8(process.readAllStandardError());
    // Both streams are checked here on every run, so each test gets the password check without
    // writing it again.
    EXPECT_FALSE(run.Out.contains(kSecret)) << run.Out.toStdString();
    EXPECT_FALSE(run.Err.contains(kSecret)) << run.Err.toStdString();
    return run;
}

// kivo-admin reads this machine's TCP timings for a server here; the texts of the tests assume the system's own.
QString TimingsNotAsPackaged()
{
    // These are the values the expected texts were written for. A file that cannot be opened is
    // treated as matching.
    const std::pair<const char*, int> packaged[] = {
        {"tcp_keepalive_time", 7200}, {"tcp_keepalive_intvl", 75}, {"tcp_keepalive_probes", 9}, {"tcp_retries2", 15}};
    for (const auto& [name, value] : packaged) {
        QFile file(QStringLiteral("/proc/sys/net/ipv4/") + QString::fromLatin1(name));
        // The first setting that differs ends the scan. For example, tcp_retries2 set to 8 returns
        // "net.ipv4.tcp_retries2 is not 15 on this machine", and that text becomes the reason for
        // skipping.
        if (file.open(QIODevice::ReadOnly) && file.readAll().trimmed().toInt() != value) {
            return QStringLiteral("net.ipv4.%1 is not %2 on this machine").arg(QString::fromLatin1(name)).arg(value);
        }
    }
    // An empty result means all readable settings match, and the caller goes on with the test.
    return {};
}

// All tests in the suite share one Firebird server, started once. Each test creates its own
// database file on it, so no test depends on another's data.
class ServerAdminToolTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        FServer = std::make_unique<TFirebirdServer>();
        // As kivo-admin advises, so that a server set up for desks passes check.
        FServer->AddConfigLine(QStringLiteral("DummyPacketInterval = 10"));
        FServer->Start();
    }
    // Destroys the shared server after the suite's last test.
    static void TearDownTestSuite() { FServer.reset(); }

    static std::unique_ptr<TFirebirdServer> FServer;
};

// Out-of-class definition of the suite's static server pointer.
std::unique_ptr<TFirebirdServer> ServerAdminToolTest::FServer;

// Order matters here. check fails before setup, setup-server prints the desks' four lines, a
// second setup prints them without the password, and then check passes.
TEST_F(ServerAdminToolTest, SetupPrintsTheDesksLinesOnceAndCheckThenPasses)
{
    const QString database = FServer->CreateBaseDatabase(QStringLiteral("ferramenta.fdb"));
    // The password goes in through ISC_PASSWORD; stdin stays empty.
    const TRun before = RunAdmin({QStringLiteral("check"), QStringLiteral("--database"), database}, {}, kSecret);
    // Exit code 1 means check ran and found something to set up, apart from 2 for usage errors and
    // 3 for a server or database the tool cannot use.
    EXPECT_EQ(before.ExitCode, 1) << before.Err.toStdString();
    EXPECT_TRUE(before.Out.contains(QStringLiteral("Não existe o papel das mesas"))) << before.Out.toStdString();

    // The password typed at the prompt (here piped in).
    const TRun setup = RunAdmin({QStringLiteral("setup-server"), QStringLiteral("--database"), database,
                                 QStringLiteral("--desk-password"), TFirebirdServer::DeskPassword()},
                                kSecret.toUtf8() + '\n');
    ASSERT_EQ(setup.ExitCode, 0) << setup.Err.toStdString();
    // Exactly these four lines, in this order. SkipEmptyParts drops the empty piece after the
    // final newline.
    EXPECT_EQ(setup.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList({QStringLiteral("Server.Database=") + database,
                           QStringLiteral("Server.User=") + TDeskRights::DefaultUser(),
                           QStringLiteral("Server.Password=") + TFirebirdServer::DeskPassword(),
                           QStringLiteral("Server.Role=") + TDeskRights::RoleName()}));

    // Again: nothing changes, and the password the desks already have is not printed nor changed.
    const TRun again =
        RunAdmin({QStringLiteral("setup-server"), QStringLiteral("--database"), database,
                  QStringLiteral("--desk-database"), QStringLiteral("192.168.0.10/3051:/dados/ferramenta.fdb")},
                 {}, kSecret);
    ASSERT_EQ(again.ExitCode, 0) << again.Err.toStdString();
    // No "feito:" line means the second run reports no change.
    EXPECT_FALSE(again.Err.contains(QStringLiteral("feito:"))) << again.Err.toStdString();
    // The Server.Password line is missing from the output because the desks' existing password is
    // neither shown nor replaced.
    EXPECT_EQ(again.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts),
              QStringList({QStringLiteral("Server.Database=192.168.0.10/3051:/dados/ferramenta.fdb"),
                           QStringLiteral("Server.User=") + TDeskRights::DefaultUser(),
                           QStringLiteral("Server.Role=") + TDeskRights::RoleName()}));

    const TRun check = RunAdmin(
        {QStringLiteral("check"), QStringLiteral("--database"), database, QStringLiteral("--password"), kSecret});
    EXPECT_EQ(check.ExitCode, 0) << check.Out.toStdString();
}

// One user per desk: each desk's lines with its own password; a new password for one desk leaves the others alone.
TEST_F(ServerAdminToolTest, SetupWithOneUserPerDeskPrintsEachDesksLinesAndRenewsOnlyTheNamedOnes)
{
    const QString database = FServer->CreateBaseDatabase(QStringLiteral("mesas.fdb"));
    // Appended after each command's own arguments.
    const QStringList login = {QStringLiteral("--database"), database, QStringLiteral("--password"), kSecret};
    // Tries a direct connection as the given desk user with the desks' role. It returns true if
    // Open succeeds and false on EDatabaseError, which shows which passwords the server accepts.
    const auto canLogIn = [&](const QString& pUser, const QString& pPassword) {
        TSqlConnection connection;
        connection.SetParam(QStringLiteral("Database"), database);
        connection.SetParam(QStringLiteral("User_Name"), pUser);
        connection.SetParam(QStringLiteral("Password"), pPassword);
        connection.SetParam(QStringLiteral("Role"), TDeskRights::RoleName());
        try {
            connection.Open();
            return true;
        } catch (const EDatabaseError&) {
            return false;
        }
    };
    // The lines of each desk block: "// Mesa X", then key=value lines; blocks apart by an empty line.
    const auto blocks = [](const QString& pOut) {
        std::map<QString, std::map<QString, QString>> desks;
        QString desk;
        for (const QString& line : pOut.split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("// Mesa "))) {
                // 8 is the length of "// Mesa ", so the rest of the line is the desk name.
                desk = line.mid(8);
                // Creates the desk's entry even if no lines follow it, so every header counts
                // toward the map's size.
                desks[desk];
            } else if (line.contains(QLatin1Char('='))) {
                desks[desk][line.section(QLatin1Char('='), 0, 0)] = line.section(QLatin1Char('='), 1);
            }
        }
        return desks;
    };

    const TRun setup = RunAdmin(
        QStringList{QStringLiteral("setup-server"), QStringLiteral("--desks"), QStringLiteral("PORTARIA1,vip")} +
        login);
    ASSERT_EQ(setup.ExitCode, 0) << setup.Err.toStdString();
    auto desks = blocks(setup.Out);
    ASSERT_EQ(desks.size(), 2u) << setup.Out.toStdString();
    for (const char* name : {"PORTARIA1", "VIP"}) {
        SCOPED_TRACE(name);
        const std::map<QString, QString>& lines = desks[QString::fromLatin1(name)];
        // All four lines are present for each desk. The at() calls that follow would throw on a
        // missing key, and that would fail the test.
        EXPECT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines.at(QStringLiteral("Server.Database")), database);
        // The user name is KIVO_CAIXA_ followed by the desk's uppercased name.
        EXPECT_EQ(lines.at(QStringLiteral("Server.User")), QStringLiteral("KIVO_CAIXA_") + QLatin1String(name));
        EXPECT_EQ(lines.at(QStringLiteral("Server.Password")).size(), 24);
        EXPECT_EQ(lines.at(QStringLiteral("Server.Role")), TDeskRights::RoleName());
    }
    const QString portaria = desks[QStringLiteral("PORTARIA1")][QStringLiteral("Server.Password")];
    const QString vip = desks[QStringLiteral("VIP")][QStringLiteral("Server.Password")];
    // Each desk gets its own generated password.
    EXPECT_NE(portaria, vip);

    const TRun check = RunAdmin(QStringList{QStringLiteral("check")} + login);
    EXPECT_EQ(check.ExitCode, 0) << check.Out.toStdString();

    const TRun renew = RunAdmin(QStringList{QStringLiteral("setup-server"), QStringLiteral("--desks"),
                                            QStringLiteral("VIP"), QStringLiteral("--new-desk-password")} +
                                login);
    ASSERT_EQ(renew.ExitCode, 0) << renew.Err.toStdString();
    desks = blocks(renew.Out);
    ASSERT_EQ(desks.size(), 1u) << renew.Out.toStdString();
    const QString newVip = desks[QStringLiteral("VIP")][QStringLiteral("Server.Password")];
    EXPECT_EQ(newVip.size(), 24);
    // PORTARIA1's old password still works, VIP's new one works, and VIP's old one is refused, so
    // the renewal reached only the named desk.
    EXPECT_TRUE(canLogIn(QStringLiteral("KIVO_CAIXA_PORTARIA1"), portaria));
    EXPECT_TRUE(canLogIn(QStringLiteral("KIVO_CAIXA_VIP"), newVip));
    EXPECT_FALSE(canLogIn(QStringLiteral("KIVO_CAIXA_VIP"), vip));

    // Run again without a new password: nothing changes, the passwords are not printed.
    const TRun again = RunAdmin(
        QStringList{QStringLiteral("setup-server"), QStringLiteral("--desks"), QStringLiteral("PORTARIA1,VIP")} +
        login);
    ASSERT_EQ(again.ExitCode, 0) << again.Err.toStdString();
    EXPECT_FALSE(again.Err.contains(QStringLiteral("feito:"))) << again.Err.toStdString();
    EXPECT_FALSE(again.Out.contains(QStringLiteral("Server.Password"))) << again.Out.toStdString();

    TTestConnection admin(database);
    // Users are server objects, not part of this database file, so they are dropped to keep the
    // shared server free of them for later tests.
    admin.Adapter().ExecuteInTransaction(
        {QStringLiteral("DROP USER KIVO_CAIXA_PORTARIA1"), QStringLiteral("DROP USER KIVO_CAIXA_VIP")});
}

TEST_F(ServerAdminToolTest, SetupAndCheckSayHowLongADeadDesksTicketStaysBlockedAndWhatToSet)
{
    // The expected warning states a time that the tool derives from this machine's TCP timings, so
    // the test is skipped when they differ. The function is called a second time only to build the
    // skip message.
    if (!TimingsNotAsPackaged().isEmpty()) {
        GTEST_SKIP() << TimingsNotAsPackaged().toStdString();
    }
    // A server as packaged: no DummyPacketInterval.
    TFirebirdServer packaged;
    packaged.Start();
    const QString database = packaged.CreateBaseDatabase(QStringLiteral("mesa-morta.fdb"));
    // The tool is expected to name firebird.conf in this server's root folder.
    const QString conf = QDir(packaged.RootFolder()).filePath(QStringLiteral("firebird.conf"));
    QTemporaryDir folder;
    const QString advised = folder.filePath(QStringLiteral("firebird.conf"));
    {
        QFile file(advised);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("DummyPacketInterval = 10\n");
    }
    const QStringList login = {QStringLiteral("--database"), database, QStringLiteral("--password"), kSecret};

    // setup-server still succeeds with the setting missing; the warning goes to stderr and names
    // the server's own file.
    const TRun setup = RunAdmin(QStringList{QStringLiteral("setup-server"), QStringLiteral("--desk-password"),
                                            TFirebirdServer::DeskPassword()} +
                                login);
    ASSERT_EQ(setup.ExitCode, 0) << setup.Err.toStdString();
    EXPECT_TRUE(setup.Err.contains(QStringLiteral("ATENÇÃO: Um ingresso que uma mesa estava gravando quando a rede "
                                                  "dela caiu fica bloqueado para as outras mesas até o servidor "
                                                  "perceber que ela sumiu: com DummyPacketInterval não definido (0) "
                                                  "em %1, isso leva cerca de 2 h 11 min. Ponha DummyPacketInterval = "
                                                  "10 no firebird.conf do servidor e reinicie o servidor.")
                                       .arg(conf)))
        << setup.Err.toStdString();

    struct TCase
    {
        const char* Name;
        QStringList Arguments;
        int ExitCode;
        QString Out;
        QString Err;
    };
    // With no --server-conf, check reads the server's file and fails with 1. A named file with the
    // advised line passes. An unreadable file also passes, but with a warning on stderr. An empty
    // Err always matches, because contains with an empty string is true.
    const std::vector<TCase> cases = {
        {"the server's own file", {}, 1, QStringLiteral("- Um ingresso que uma mesa estava gravando"), QString()},
        {"a file named, set as advised",
         {QStringLiteral("--server-conf"), advised},
         0,
         QStringLiteral("Tudo certo"),
         QString()},
        {"a file that cannot be read",
         {QStringLiteral("--server-conf"), advised + QStringLiteral(".x")},
         0,
         QStringLiteral("Tudo certo"),
         QStringLiteral("ATENÇÃO: Não foi possível saber o DummyPacketInterval do servidor (não foi possível ler "
                        "%1.x")
             .arg(advised)},
    };
    for (const TCase& checkCase : cases) {
        SCOPED_TRACE(checkCase.Name);
        // Any --server-conf comes after the login arguments.
        const TRun check = RunAdmin(QStringList{QStringLiteral("check")} + login + checkCase.Arguments);
        EXPECT_EQ(check.ExitCode, checkCase.ExitCode) << check.Out.toStdString() << check.Err.toStdString();
        EXPECT_TRUE(check.Out.contains(checkCase.Out)) << check.Out.toStdString();
        EXPECT_TRUE(check.Err.contains(checkCase.Err)) << check.Err.toStdString();
    }

    // The suite's server has the setting in its own file.
    const QString advisedDatabase = FServer->CreateBaseDatabase(QStringLiteral("mesa-morta.fdb"));
    // The suite's server was started with DummyPacketInterval = 10, so setup-server reports it as
    // ok with the shorter time and names that server's firebird.conf.
    const TRun advisedSetup = RunAdmin({QStringLiteral("setup-server"), QStringLiteral("--database"), advisedDatabase,
                                        QStringLiteral("--password"), kSecret});
    ASSERT_EQ(advisedSetup.ExitCode, 0) << advisedSetup.Err.toStdString();
    EXPECT_TRUE(advisedSetup.Err.contains(
        QStringLiteral("ok: DummyPacketInterval = 10 em %1: um ingresso bloqueado por uma mesa que caiu é liberado "
                       "em cerca de 16 min.")
            .arg(QDir(FServer->RootFolder()).filePath(QStringLiteral("firebird.conf")))))
        << advisedSetup.Err.toStdString();
}

// A supervisor added with kivo-admin logs in at a desk's supervisor login and its manual admission and undo carry
// its name; removed, it logs in no more. Nothing on a bad request changes the server.
TEST_F(ServerAdminToolTest, SupervisorAddPrintsThePasswordOnceAndTheSupervisorWorksUnderItsOwnName)
{
    const QString database = FServer->CreateBaseDatabase(QStringLiteral("supervisores.fdb"));
    const QStringList login = {QStringLiteral("--database"), database, QStringLiteral("--password"), kSecret};
    // Builds "supervisor <action and name> <login>" and runs it, with optional stdin.
    const auto supervisor = [&](const QStringList& pArguments, const QByteArray& pInput = QByteArray()) {
        return RunAdmin(QStringList{QStringLiteral("supervisor")} + pArguments + login, pInput);
    };

    // Before setup-server has run on this database, adding a supervisor is refused with 3.
    const TRun early = supervisor({QStringLiteral("add"), QStringLiteral("bruna")});
    EXPECT_EQ(early.ExitCode, 3) << early.Err.toStdString();
    EXPECT_TRUE(early.Err.contains(QStringLiteral("rode kivo-admin setup-server antes"))) << early.Err.toStdString();

    const TDeskLogin desk = FServer->SetUpForDesks(database);
    {
        TTestConnection admin(database);
        // Writes the sale with id 1 that the desk later admits by hand and then undoes.
        InsertSale(admin, 1, QStringLiteral("7891000000011"), 1);
    }
    struct TCase
    {
        const char* Name;
        QStringList Arguments;
        QString Said;
    };
    // Each bad request must exit with 2, say what is wrong and print nothing on stdout.
    const std::vector<TCase> usage = {
        {"no action", {}, QStringLiteral("Use kivo-admin supervisor add NOME")},
        {"no name", {QStringLiteral("add")}, QStringLiteral("Informe o nome do supervisor")},
        {"a name that is no plain name",
         {QStringLiteral("add"), QStringLiteral("x'; DROP TABLE VENDA; --")},
         QStringLiteral("Nome inválido para o supervisor")},
        {"the administrator", {QStringLiteral("add"), QStringLiteral("SYSDBA")}, QStringLiteral("SYSDBA")},
        {"a short password",
         {QStringLiteral("add"), QStringLiteral("bruna"), QStringLiteral("--supervisor-password"),
          QStringLiteral("curta")},
         QStringLiteral("de 8 a 64 caracteres")},
        {"both ways of a password",
         {QStringLiteral("add"), QStringLiteral("bruna"), QStringLiteral("--supervisor-password"),
          QStringLiteral("Senha-da-Bruna-1"), QStringLiteral("--ask-supervisor-password")},
         QStringLiteral("não os dois")},
        {"an option of the other action",
         {QStringLiteral("remove"), QStringLiteral("bruna"), QStringLiteral("--supervisor-password"),
          QStringLiteral("Senha-da-Bruna-1")},
         QStringLiteral("Opção inválida para supervisor remove")},
    };
    for (const TCase& usageCase : usage) {
        SCOPED_TRACE(usageCase.Name);
        const TRun run = supervisor(usageCase.Arguments);
        EXPECT_EQ(run.ExitCode, 2) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(usageCase.Said)) << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    }
    // A local file path is refused with 2, even with a valid password.
    const TRun onAFile = RunAdmin({QStringLiteral("supervisor"), QStringLiteral("add"), QStringLiteral("bruna"),
                                   QStringLiteral("--database"), QStringLiteral("/tmp/evento.fdb"),
                                   QStringLiteral("--password"), kSecret});
    EXPECT_EQ(onAFile.ExitCode, 2);
    EXPECT_TRUE(onAFile.Err.contains(QStringLiteral("o PIN do supervisor protege"))) << onAFile.Err.toStdString();
    // Removing a name that is not a supervisor fails with 3, and the name is reported in upper
    // case.
    const TRun notOne = supervisor({QStringLiteral("remove"), QStringLiteral("bruna")});
    EXPECT_EQ(notOne.ExitCode, 3);
    EXPECT_TRUE(notOne.Err.contains(QStringLiteral("BRUNA não é supervisor neste banco"))) << notOne.Err.toStdString();

    // Typed twice at the prompt (here piped in, after the administrator's password): not printed.
    const TRun asked = RunAdmin({QStringLiteral("supervisor"), QStringLiteral("add"), QStringLiteral("carla"),
                                 QStringLiteral("--database"), database, QStringLiteral("--ask-supervisor-password")},
                                kSecret.toUtf8() + "\nSenha-da-Carla-1\nSenha-da-Carla-1\n");
    ASSERT_EQ(asked.ExitCode, 0) << asked.Err.toStdString();
    // Only the name is printed, because the password was typed rather than made by the tool.
    EXPECT_EQ(asked.Out, QStringLiteral("Supervisor: CARLA\n"));
    EXPECT_FALSE(asked.Err.contains(QStringLiteral("Senha-da-Carla-1")));

    // With no password option, the tool makes the password and prints it on the second line.
    const TRun added = supervisor({QStringLiteral("add"), QStringLiteral("bruna")});
    ASSERT_EQ(added.ExitCode, 0) << added.Err.toStdString();
    const QStringList lines = added.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << added.Out.toStdString();
    EXPECT_EQ(lines.at(0), QStringLiteral("Supervisor: BRUNA"));
    ASSERT_TRUE(lines.at(1).startsWith(QStringLiteral("Senha: ")));
    // 7 is the length of "Senha: ".
    const QString password = lines.at(1).mid(7);
    EXPECT_EQ(password.size(), 24);
    EXPECT_FALSE(added.Err.contains(password));
    // Once only: asked again, the tool changes nothing and shows no password.
    const TRun again = supervisor({QStringLiteral("add"), QStringLiteral("bruna")});
    ASSERT_EQ(again.ExitCode, 0) << again.Err.toStdString();
    EXPECT_EQ(again.Out, QStringLiteral("Supervisor: BRUNA\n"));
    EXPECT_EQ(RunAdmin(QStringList{QStringLiteral("check")} + login).ExitCode, 0);

    // The desk's supervisor login, as the Supervisor window makes it.
    TClock::SetFixed(QDateTime(QDate(2026, 12, 12), QTime(21, 0, 0)));
    // Desk 1 logs in with the desks' own login and a journal naming the desk "Portaria 1" and its
    // operator.
    TSupervisorLogin desk1({database, desk.User, desk.Password, desk.Role},
                           TCheckinJournal(QStringLiteral("Portaria 1"), QStringLiteral("operador")));
    ASSERT_TRUE(desk1.Required());
    // LogIn answers through a callback, so this lambda spins the event loop for up to 60 s until
    // the answer arrives. With no answer it gives Failed, so the caller's checks fail instead of
    // reading an empty value.
    const auto logIn = [&](const QString& pUser, const QString& pPassword) {
        std::optional<TSupervisorLoginAnswer> told;
        desk1.LogIn(pUser, pPassword, [&told](const TSupervisorLoginAnswer& pAnswer) { told = pAnswer; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return told.has_value(); }, 60000));
        return told.value_or(TSupervisorLoginAnswer{TSupervisorLoginAnswer::TKind::Failed, QString()});
    };
    const TSupervisorLoginAnswer in = logIn(QStringLiteral("bruna"), password);
    ASSERT_TRUE(in.Ok()) << in.Message.toStdString();
    EXPECT_EQ(desk1.User(), QStringLiteral("BRUNA"));
    TCheckinSupervisorCTR controller(desk1, 0);
    // Runs an action that takes a done callback, waits up to 60 s for the answer, and expects the
    // answer to be Ok.
    const auto wait = [&](auto pRun) {
        std::optional<TSupervisorAnswer> told;
        pRun([&told](const TSupervisorAnswer& pAnswer) { told = pAnswer; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return told.has_value(); }, 60000));
        EXPECT_TRUE(told && told->Ok()) << (told ? told->Message.toStdString() : std::string());
    };
    wait([&](auto pDone) { controller.Admit(1, QStringLiteral("etiqueta rasgada"), pDone); });
    qint64 admission = 0;
    wait([&](auto pDone) {
        controller.LastAdmission(
            [&admission, pDone](const TSupervisorAnswer& pAnswer, const std::optional<TJournalRow>& pRow) {
                // A missing row leaves admission at 0, which stops the test at the ASSERT below
                // before Undo runs.
                admission = pRow ? pRow->Id : 0;
                pDone(pAnswer);
            });
    });
    ASSERT_NE(admission, 0);
    wait([&](auto pDone) { controller.Undo(admission, QStringLiteral("engano"), pDone); });
    TClock::Reset();
    {
        TTestConnection admin(database);
        // Two rows under BRUNA at "Portaria 1", the admission and its undo. The total of 2 on the
        // next line shows that nothing else was written to CHECKIN_LEITURA.
        EXPECT_EQ(admin
                      .Value(QStringLiteral("Select Count(*) From CHECKIN_LEITURA Where CKL_USUARIO = 'BRUNA' And "
                                            "CKL_CAIXA = 'Portaria 1' And CKL_RESULTADO In (4, 5)"))
                      .toInt(),
                  2);
        EXPECT_EQ(admin.Value(QStringLiteral("Select Count(*) From CHECKIN_LEITURA")).toInt(), 2);
    }
    desk1.LogOut();

    // Removal deletes BRUNA's server user, as the stderr message says.
    const TRun removed = supervisor({QStringLiteral("remove"), QStringLiteral("bruna")});
    ASSERT_EQ(removed.ExitCode, 0) << removed.Err.toStdString();
    EXPECT_TRUE(removed.Err.contains(QStringLiteral("feito: Usuário BRUNA apagado do servidor.")))
        << removed.Err.toStdString();
    const TSupervisorLoginAnswer out = logIn(QStringLiteral("bruna"), password);
    // After removal, the same name and password get Refused rather than Failed.
    EXPECT_EQ(out.Kind, TSupervisorLoginAnswer::TKind::Refused) << out.Message.toStdString();
    TSupervisorPinGuard::Logins().Reset();
    // CARLA is removed too, so no supervisor user is left on the shared server.
    EXPECT_EQ(supervisor({QStringLiteral("remove"), QStringLiteral("carla")}).ExitCode, 0);
}

TEST_F(ServerAdminToolTest, UsageErrorsAndFailuresSayWhatIsWrongWithTheirOwnExitCodes)
{
    const QString database = FServer->CreateBaseDatabase(QStringLiteral("erros.fdb"));
    struct TCase
    {
        const char* Name;
        QStringList Arguments;
        int ExitCode;
        QString Said;
    };
    // Most cases pass the correct password, so they fail on their arguments rather than on the
    // login.
    const QStringList withPassword = {QStringLiteral("--password"), kSecret};
    const std::vector<TCase> cases = {
        {"no command", {}, 2, QStringLiteral("Informe o comando")},
        {"unknown command", QStringList{QStringLiteral("drop-everything")} + withPassword, 2,
         QStringLiteral("Comando desconhecido")},
        {"no database", QStringList{QStringLiteral("check")} + withPassword, 2, QStringLiteral("--database")},
        {"a file instead of a server",
         QStringList{QStringLiteral("setup-server"), QStringLiteral("--database"), QStringLiteral("/tmp/evento.fdb")} +
             withPassword,
         2, QStringLiteral("não é um banco num servidor")},
        {"an option of the other command",
         QStringList{QStringLiteral("check"), QStringLiteral("--database"), database, QStringLiteral("--linger"),
                     QStringLiteral("5")} +
             withPassword,
         2, QStringLiteral("Opção inválida para check: --linger")},
        {"a desk user that is no plain name",
         QStringList{QStringLiteral("setup-server"), QStringLiteral("--database"), database,
                     QStringLiteral("--desk-user"), QStringLiteral("X; DROP TABLE VENDA")} +
             withPassword,
         2, QStringLiteral("Nome inválido para o usuário das mesas")},
        {"a desk name that is no plain name",
         QStringList{QStringLiteral("setup-server"), QStringLiteral("--database"), database, QStringLiteral("--desks"),
                     QStringLiteral("PORTARIA1,PORTARIA 2")} +
             withPassword,
         2, QStringLiteral("Nome de mesa inválido em --desks: \"PORTARIA 2\"")},
        {"more desks than there may be",
         QStringList{QStringLiteral("setup-server"), QStringLiteral("--database"), database, QStringLiteral("--desks"),
                     QStringLiteral("100")} +
             withPassword,
         2, QStringLiteral("--desks vai de 1 a 99 mesas.")},
        {"one user per desk and one for all at once",
         QStringList{QStringLiteral("setup-server"), QStringLiteral("--database"), database, QStringLiteral("--desks"),
                     QStringLiteral("2"), QStringLiteral("--desk-user"), QStringLiteral("KIVO_CAIXA")} +
             withPassword,
         2, QStringLiteral("Use --desks ou --desk-user, não os dois.")},
        {"a wrong password",
         {QStringLiteral("check"), QStringLiteral("--database"), database, QStringLiteral("--password"),
          kSecret + QStringLiteral("-errada")},
         3,
         QStringLiteral("Não foi possível conectar")},
        {"no server on the port",
         QStringList{QStringLiteral("check"), QStringLiteral("--database"), QStringLiteral("127.0.0.1/1:/tmp/x.fdb")} +
             withPassword,
         3, QStringLiteral("não respondeu na porta 1")},
        {"a database the server does not have",
         QStringList{QStringLiteral("check"), QStringLiteral("--database"),
                     FServer->DatabaseText(QStringLiteral("nao-existe.fdb"))} +
             withPassword,
         3, QStringLiteral("Não foi possível conectar")},
    };
    // Each case checks its exit code, its message on stderr and an empty stdout.
    for (const TCase& errorCase : cases) {
        SCOPED_TRACE(errorCase.Name);
        const TRun run = RunAdmin(errorCase.Arguments);
        EXPECT_EQ(run.ExitCode, errorCase.ExitCode) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(errorCase.Said)) << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    }
    // Nothing was set up by any of them.
    TTestConnection connection(database);
    // The absence of this role shows that none of the runs above got as far as setting up the
    // desks.
    EXPECT_TRUE(
        connection.Value(QStringLiteral("Select 1 From RDB$ROLES Where RDB$ROLE_NAME = 'KIVO_CHECKIN'")).isNull());

    // --help needs no password or database; it exits with 0 and lists the commands on stdout.
    const TRun help = RunAdmin({QStringLiteral("--help")});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.contains(QStringLiteral("setup-server")) && help.Out.contains(QStringLiteral("check")));
}

// The list commands reach a server as the other commands do: the administrator's password from ISC_PASSWORD or the
// prompt, never shown; a wrong one changes nothing.
TEST_F(ServerAdminToolTest, ListsAreKeptOnAServerWithTheAdministratorsLogin)
{
    const QString database = FServer->CreateBaseDatabase(QStringLiteral("listas.fdb"));
    FServer->SetUpForDesks(database);
    // No --password is given and no ISC_PASSWORD is set, so each run must read the administrator's
    // password from its stdin.
    const QStringList add = {QStringLiteral("list"),
                             QStringLiteral("add"),
                             QStringLiteral("Portaria Principal"),
                             QStringLiteral("--database"),
                             database,
                             QStringLiteral("--event"),
                             QStringLiteral("1"),
                             QStringLiteral("--types"),
                             QStringLiteral("1,2"),
                             QStringLiteral("--attention"),
                             QStringLiteral("2=CONFERIR DOCUMENTO")};

    // A wrong password at the prompt fails with 3. The count of one list at the end shows that
    // this run added nothing.
    const TRun wrong = RunAdmin(add, (kSecret + QStringLiteral("-errada\n")).toUtf8());
    EXPECT_EQ(wrong.ExitCode, 3) << wrong.Err.toStdString();
    EXPECT_TRUE(wrong.Err.contains(QStringLiteral("Não foi possível conectar"))) << wrong.Err.toStdString();

    const TRun typed = RunAdmin(add, kSecret.toUtf8() + '\n');
    ASSERT_EQ(typed.ExitCode, 0) << typed.Err.toStdString();
    // The same list read back with the password from ISC_PASSWORD.
    const TRun show =
        RunAdmin({QStringLiteral("list"), QStringLiteral("show"), QStringLiteral("--database"), database}, {}, kSecret);
    ASSERT_EQ(show.ExitCode, 0) << show.Err.toStdString();
    EXPECT_TRUE(show.Out.startsWith(QStringLiteral("Lista 1: Portaria Principal\n"))) << show.Out.toStdString();
    // The attention text given as "2=..." appears on type 2's line.
    EXPECT_TRUE(show.Out.contains(QStringLiteral("    2 Pista Meia-entrada — atenção: CONFERIR DOCUMENTO\n")))
        << show.Out.toStdString();

    TTestConnection connection(database);
    EXPECT_EQ(connection.Value(QStringLiteral("Select Count(*) From CHECKIN_LISTA")).toInt(), 1);
}

TEST_F(ServerAdminToolTest, ThePeersKeyIsSetOnAServerWithTheAdministratorsLoginAndNeverShown)
{
    const QString database = FServer->CreateBaseDatabase(QStringLiteral("chave.fdb"));
    FServer->SetUpForDesks(database);
    const QStringList peerKey = {QStringLiteral("peer-key"), QStringLiteral("--database"), database};
    // Reads the key directly as the administrator. Max returns one row even from an empty table,
    // and its null then reads as an empty string.
    const auto key = [&database] {
        TTestConnection connection(database);
        return connection.Value(QStringLiteral("Select Max(CHV_VALOR) From CHECKIN_CHAVE")).toString().trimmed();
    };

    // A wrong password at the prompt fails with 3 and leaves the key table empty.
    const TRun wrong = RunAdmin(peerKey, (kSecret + QStringLiteral("-errada\n")).toUtf8());
    EXPECT_EQ(wrong.ExitCode, 3) << wrong.Err.toStdString();
    EXPECT_TRUE(wrong.Err.contains(QStringLiteral("Não foi possível conectar"))) << wrong.Err.toStdString();
    EXPECT_EQ(key(), QString());

    // Password through ISC_PASSWORD; the rotation below takes it from the stdin prompt.
    const TRun set = RunAdmin(peerKey, {}, kSecret);
    ASSERT_EQ(set.ExitCode, 0) << set.Err.toStdString();
    const QString first = key();
    ASSERT_EQ(first.size(), 64);
    const TRun rotated = RunAdmin(peerKey + QStringList{QStringLiteral("--rotate")}, kSecret.toUtf8() + '\n');
    ASSERT_EQ(rotated.ExitCode, 0) << rotated.Err.toStdString();
    const QString second = key();
    EXPECT_NE(second, first);
    // Neither key may appear in either output of either run, in any letter case.
    for (const TRun* run : {&set, &rotated}) {
        for (const QString& shown : {first, second}) {
            EXPECT_FALSE(run->Out.contains(shown, Qt::CaseInsensitive) || run->Err.contains(shown, Qt::CaseInsensitive))
                << run->Err.toStdString();
        }
    }
    EXPECT_EQ(RunAdmin({QStringLiteral("check"), QStringLiteral("--database"), database}, {}, kSecret).ExitCode, 0)
        << "the key's table gives no desk a right";
}

} // namespace
