/*
 * Runs a private Firebird server as a child process for tests. Prepare fills a temporary root with
 * links to the installed modules, a generated firebird.conf and a security database made by an
 * embedded isql run. Start forks and execs the server with FIREBIRD pointing at that root, then
 * polls its port until it accepts connections. FPid is the only record of the child: Running reaps
 * it without blocking, and Stop or Kill end it and clear FPid, so Start can run again on the same
 * port.
 */
#include "Kivo.Test.FirebirdServer.h"

#include "Kivo.Test.Database.h"
#include "database/Kivo.Server.Database.Admin.h"
#include "infra/sql/Kivo.Infra.FirebirdFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <firebird/Interface.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace kivo::test {

namespace {

using Clock = std::chrono::steady_clock;

// Where the Firebird client library of this process finds its plugins, intl modules and messages.
QString InstallRoot()
{
    // The client library's configuration manager reports its root folder; Prepare links modules
    // from it and ServerProgram looks for bin/firebird under it.
    Firebird::IMaster* master = Firebird::fb_get_master_interface();
    return QDir::cleanPath(QString::fromLocal8Bit(master->getConfigManager()->getRootDirectory()));
}

sockaddr_in Loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Binds to the port (0: any) and returns the port bound, or 0 when it is taken.
quint16 TryBind(quint16 port)
{
    // SO_REUSEADDR lets the probe bind a port still in TIME_WAIT after a server stopped; the
    // socket is closed again, so the port is only tested, not held.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(port);
    quint16 bound = 0;
    // With port 0 the kernel chooses a free port and getsockname reads it back; a failed bind or
    // getsockname gives 0.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            bound = ntohs(address.sin_port);
        }
    }
    ::close(fd);
    return bound;
}

bool Answers(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in address = Loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

void WriteFile(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0) {
        throw EFirebirdServerException(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    }
}

void Link(const QString& target, const QString& link)
{
    // The existence check comes first because a symbolic link to a missing target can still be
    // created.
    if (!QFileInfo::exists(target) || !QFile::link(target, link)) {
        throw EFirebirdServerException(QStringLiteral("Cannot link %1 to %2").arg(link, target));
    }
}

} // namespace

TFirebirdServer::TFirebirdServer(quint16 pPort) : FPort(pPort)
{
    if (!FRoot.isValid()) {
        throw EFirebirdServerException(QStringLiteral("Cannot create a temporary folder for the server"));
    }
}

TFirebirdServer::~TFirebirdServer()
{
    // The databases go with the folder: nothing to end gently.
    Kill();
}

QString TFirebirdServer::ServerProgram()
{
    // The packaged path is tried before the one under the install root; an empty result, meaning
    // neither is executable, makes Prepare throw.
    const QString candidates[] = {QStringLiteral("/usr/sbin/firebird"),
                                  InstallRoot() + QStringLiteral("/bin/firebird")};
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isExecutable()) {
            return candidate;
        }
    }
    return {};
}

bool TFirebirdServer::PortFree(quint16 pPort)
{
    return TryBind(pPort) == pPort;
}

QString TFirebirdServer::DataFolder() const
{
    return FRoot.filePath(QStringLiteral("data"));
}

QString TFirebirdServer::DatabaseText(const QString& pName) const
{
    return QStringLiteral("%1/%2:%3").arg(Host()).arg(FPort).arg(QDir(DataFolder()).filePath(pName));
}

QString TFirebirdServer::CreateBaseDatabase(const QString& pName, bool pReferenceRows) const
{
    const QString database = DatabaseText(pName);
    // The file is created first, then opened through a test connection to run the base schema and,
    // when asked, the demo data; the connection is closed before the text is returned.
    CreateFirebirdDatabase(database, User(), Password());
    TTestConnection connection(database);
    RunSqlScriptFile(connection.Adapter(), DbScript(QStringLiteral("base-schema.sql")));
    if (pReferenceRows) {
        RunSqlScriptFile(connection.Adapter(), DbScript(QStringLiteral("demo-data.sql")));
    }
    connection.Close();
    return database;
}

TDeskLogin TFirebirdServer::SetUpForDesks(const QString& pDatabase, int pLingerSeconds) const
{
    TTestConnection connection(pDatabase);
    TServerSetupOptions options;
    options.LingerSeconds = pLingerSeconds;
    options.DeskPassword = DeskPassword();
    // Only the desk user comes from the report; the password and role come from this class and
    // TDeskRights.
    const TServerSetupReport report = TServerSetup(connection.Adapter()).Run(options);
    connection.Close();
    return {report.DeskUser, DeskPassword(), TDeskRights::RoleName()};
}

void TFirebirdServer::Prepare()
{
    if (ServerProgram().isEmpty()) {
        throw EFirebirdServerException(
            QStringLiteral("The Firebird server program is missing: install the package firebird3.0-server"));
    }
    // Port 0 is resolved once here, so every later Start reuses the same number.
    if (FPort == 0) {
        FPort = TryBind(0);
    }
    const QString install = InstallRoot();
    QDir root(FRoot.path());
    for (const char* folder : {"data", "lock", "tmp"}) {
        root.mkpath(QString::fromLatin1(folder));
    }
    // The server reads its configuration and messages from its root folder; the modules stay where
    // the package put them.
    for (const char* name : {"plugins", "intl", "firebird.msg"}) {
        Link(install + QLatin1Char('/') + QString::fromLatin1(name), root.filePath(QString::fromLatin1(name)));
    }
    // These two are linked only when the install has them, whereas a missing plugins, intl or
    // firebird.msg above throws.
    for (const char* name : {"UDF", "plugins.conf"}) {
        if (QFileInfo::exists(install + QLatin1Char('/') + QString::fromLatin1(name))) {
            Link(install + QLatin1Char('/') + QString::fromLatin1(name), root.filePath(QString::fromLatin1(name)));
        }
    }
    // Lines from AddConfigLine follow the fixed settings; an empty FBindAddress writes an empty
    // RemoteBindAddress.
    WriteFile(
        root.filePath(QStringLiteral("firebird.conf")),
        QStringLiteral("RemoteServicePort = %1\nRemoteBindAddress = %2\nSecurityDatabase = %3\n"
                       "UdfAccess = None\n%4")
            .arg(FPort)
            .arg(FBindAddress, root.filePath(QStringLiteral("security3.fdb")), FConfigLines.join(QLatin1Char('\n'))));
    WriteFile(root.filePath(QStringLiteral("databases.conf")), QString());
    InitSecurityDatabase(install);
    FPrepared = true;
}

void TFirebirdServer::InitSecurityDatabase(const QString& pInstallRoot)
{
    // The isql-fb program on PATH is preferred over the isql under the install root.
    QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    if (isql.isEmpty()) {
        isql = pInstallRoot + QStringLiteral("/bin/isql");
    }
    const QString script = FRoot.filePath(QStringLiteral("security.sql"));
    // Linger as the packaged security database has it: every login opens it.
    WriteFile(script, QStringLiteral("CREATE DATABASE '%1';\nCREATE OR ALTER USER %2 PASSWORD '%3' USING PLUGIN Srp;\n"
                                     "ALTER DATABASE SET LINGER TO 60;\nCOMMIT;\n")
                          .arg(FRoot.filePath(QStringLiteral("security3.fdb")), User(), Password()));
    // Embedded, with the server's own configuration, so the user lands in this security database.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These make isql's embedded engine read this root's firebird.conf and folders, the same
    // values Start gives the server.
    environment.insert(QStringLiteral("FIREBIRD"), FRoot.path());
    environment.insert(QStringLiteral("FIREBIRD_LOCK"), FRoot.filePath(QStringLiteral("lock")));
    environment.insert(QStringLiteral("FIREBIRD_TMP"), FRoot.filePath(QStringLiteral("tmp")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(isql, {QStringLiteral("-q"), QStringLiteral("-user"), User(), QStringLiteral("-i"), script});
    // A 60-second time-out, a crash or a nonzero exit each throw with isql's merged output.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw EFirebirdServerException(
            QStringLiteral("Cannot create the server's security database with %1: %2 %3")
                .arg(isql, process.errorString(), QString::fromLocal8Bit(process.readAll())));
    }
}

void TFirebirdServer::Start()
{
    if (FPid != 0) {
        return;
    }
    if (!FPrepared) {
        Prepare();
    }
    // A restart must get the same port back; the server just stopped may take a moment to release it.
    const auto freeBy = Clock::now() + std::chrono::seconds(10);
    // TryBind returns the port only when bind succeeds, so this waits up to 10 seconds, probing
    // every 20 ms.
    while (TryBind(FPort) != FPort) {
        if (Clock::now() > freeBy) {
            throw EFirebirdServerException(QStringLiteral("Port %1 of 127.0.0.1 is taken").arg(FPort));
        }
        QThread::msleep(20);
    }

    // Everything the child needs is built before fork: it only calls async-signal-safe functions.
    const QByteArray program = QFile::encodeName(ServerProgram());
    const QByteArray output = QFile::encodeName(FRoot.filePath(QStringLiteral("server.out")));
    std::vector<QByteArray> variables;
    // Inherited FIREBIRD, FIREBIRD_LOCK and FIREBIRD_TMP entries are dropped, so the three added
    // below are the only ones the child sees.
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray variable(*entry);
        if (!variable.startsWith("FIREBIRD=") && !variable.startsWith("FIREBIRD_LOCK=") &&
            !variable.startsWith("FIREBIRD_TMP=")) {
            variables.push_back(variable);
        }
    }
    variables.push_back("FIREBIRD=" + QFile::encodeName(FRoot.path()));
    variables.push_back("FIREBIRD_LOCK=" + QFile::encodeName(FRoot.filePath(QStringLiteral("lock"))));
    variables.push_back("FIREBIRD_TMP=" + QFile::encodeName(FRoot.filePath(QStringLiteral("tmp"))));
    // envp points into the QByteArrays of variables, which must stay alive until execve; the
    // child's copy of memory keeps them.
    std::vector<char*> envp;
    for (QByteArray& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    QByteArray program0 = program;
    char* argv[] = {program0.data(), nullptr};
    // Read before fork so the child can tell whether its parent has already ended.
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw EFirebirdServerException(QStringLiteral("Cannot start the Firebird server: fork failed"));
    }
    if (pid == 0) {
        // The server must not outlive a test process that crashed or was killed by a time-out.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A parent that ended between fork and prctl would leave the death signal unarmed; getppid
        // then returns another process and the child exits.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // A socket on stdin would make the server think inetd started it.
        const int in = ::open("/dev/null", O_RDONLY);
        // Appending keeps earlier starts' output in server.out, so ServerOutput may show it too.
        const int out = ::open(output.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in >= 0) {
            ::dup2(in, 0);
        }
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execve(program.constData(), argv, envp.data());
        ::_exit(127);
    }
    // Set before waiting so Kill in the catch can find and reap the child.
    FPid = pid;
    try {
        WaitUntilAnswering();
    } catch (...) {
        Kill();
        throw;
    }
}

void TFirebirdServer::WaitUntilAnswering()
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Each pass first checks the child still lives, so a server that exits early fails at once
    // with its output instead of after 30 seconds.
    while (Clock::now() < deadline) {
        if (!Running()) {
            throw EFirebirdServerException(
                QStringLiteral("The Firebird server ended at start-up: %1").arg(ServerOutput()));
        }
        if (Answers(FPort)) {
            return;
        }
        QThread::msleep(20);
    }
    throw EFirebirdServerException(
        QStringLiteral("The Firebird server did not answer on port %1: %2").arg(FPort).arg(ServerOutput()));
}

bool TFirebirdServer::Running()
{
    if (FPid == 0) {
        return false;
    }
    int status = 0;
    // WNOHANG returns 0 while the child runs; a reaped child or ECHILD clears FPid, and any other
    // error leaves it counted as running.
    const pid_t done = ::waitpid(FPid, &status, WNOHANG);
    if (done == FPid || (done < 0 && errno == ECHILD)) {
        FPid = 0;
        return false;
    }
    return true;
}

void TFirebirdServer::Stop(std::chrono::milliseconds pGrace)
{
    if (!Running()) {
        return;
    }
    // With zero grace, as Kill passes, SIGTERM and the wait are skipped.
    if (pGrace.count() > 0) {
        ::kill(FPid, SIGTERM);
        const auto deadline = Clock::now() + pGrace;
        while (Clock::now() < deadline) {
            if (!Running()) {
                return;
            }
            QThread::msleep(10);
        }
    }
    ::kill(FPid, SIGKILL);
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = 0;
}

QString TFirebirdServer::ServerOutput() const
{
    QFile file(FRoot.filePath(QStringLiteral("server.out")));
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("(no output)");
    }
    const QString text = QString::fromLocal8Bit(file.readAll()).trimmed();
    // A file that cannot be opened and an empty one both read as (no output), so exception
    // messages carry some text.
    return text.isEmpty() ? QStringLiteral("(no output)") : text;
}

} // namespace kivo::test
