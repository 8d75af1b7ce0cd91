/*
 * Builds two network namespaces joined by a veth pair and moves the constructing thread into the
 * server one, so that thread's later sockets and /proc/sys writes act there. The constructor runs
 * a chain of ip commands through Run, which stores the first failure in FSkipReason; any non-empty
 * FSkipReason means not ready. Cut and the destructor use the names the constructor stored: Cut
 * flushes the desk address, and the destructor returns the thread to its saved namespace before
 * deleting both namespaces.
 */
#include "Kivo.Test.DeadPath.h"

#include "Kivo.Test.FirebirdServer.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace kivo::test {

namespace {

// Returns a descriptor or -1; O_CLOEXEC keeps the namespace handle out of the ip processes started
// later.
int OpenNamespace(const QString& pPath)
{
    return ::open(QFile::encodeName(pPath).constData(), O_RDONLY | O_CLOEXEC);
}

} // namespace

TTestDeadPath::TTestDeadPath()
{
    // These early returns leave the names empty, so the destructor has nothing to delete.
    if (::geteuid() != 0) {
        FSkipReason = QStringLiteral("network namespaces need root; this test runs as uid %1").arg(::geteuid());
        return;
    }
    if (QStandardPaths::findExecutable(DeskProgram()).isEmpty()) {
        FSkipReason = QStringLiteral("the ip program is missing: install the package iproute2");
        return;
    }
    // Names of this process's own: tests of other builds may run at the same time.
    const QString tag = QString::number(::getpid());
    FServerSide = QStringLiteral("kivo-%1-server").arg(tag);
    FDeskSide = QStringLiteral("kivo-%1-desk").arg(tag);
    const QString serverLink = QStringLiteral("kv%1s").arg(tag);
    FDeskLink = QStringLiteral("kv%1d").arg(tag);
    const bool made = Run({QStringLiteral("netns"), QStringLiteral("add"), FServerSide}) &&
                      Run({QStringLiteral("netns"), QStringLiteral("add"), FDeskSide}) &&
                      Run({QStringLiteral("link"), QStringLiteral("add"), serverLink, QStringLiteral("netns"),
                           FServerSide, QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"),
                           QStringLiteral("name"), FDeskLink, QStringLiteral("netns"), FDeskSide}) &&
                      Run({QStringLiteral("-n"), FServerSide, QStringLiteral("address"), QStringLiteral("add"),
                           ServerAddress() + QStringLiteral("/30"), QStringLiteral("dev"), serverLink}) &&
                      Run({QStringLiteral("-n"), FDeskSide, QStringLiteral("address"), QStringLiteral("add"),
                           QStringLiteral("10.213.0.2/30"), QStringLiteral("dev"), FDeskLink}) &&
                      Run({QStringLiteral("-n"), FServerSide, QStringLiteral("link"), QStringLiteral("set"),
                           QStringLiteral("lo"), QStringLiteral("up")}) &&
                      Run({QStringLiteral("-n"), FServerSide, QStringLiteral("link"), QStringLiteral("set"), serverLink,
                           QStringLiteral("up")}) &&
                      Run({QStringLiteral("-n"), FDeskSide, QStringLiteral("link"), QStringLiteral("set"),
                           QStringLiteral("lo"), QStringLiteral("up")}) &&
                      Run({QStringLiteral("-n"), FDeskSide, QStringLiteral("link"), QStringLiteral("set"), FDeskLink,
                           QStringLiteral("up")});
    if (!made) {
        return;
    }
    // The thread's own namespace is opened before setns so the destructor can return to it; setns
    // moves only the calling thread.
    FOwnNamespace = OpenNamespace(QStringLiteral("/proc/thread-self/ns/net"));
    const int server = OpenNamespace(QStringLiteral("/run/netns/") + FServerSide);
    // On failure FSkipReason makes IsReady false, and a descriptor already held in FOwnNamespace
    // is still restored and closed by the destructor.
    if (FOwnNamespace < 0 || server < 0 || ::setns(server, CLONE_NEWNET) != 0) {
        FSkipReason = QStringLiteral("cannot enter the network namespace %1: %2")
                          .arg(FServerSide, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (server >= 0) {
        ::close(server);
    }
}

TTestDeadPath::~TTestDeadPath()
{
    // This moves the destroying thread back, which is the right namespace only when it is the
    // thread that built the object.
    if (FOwnNamespace >= 0) {
        ::setns(FOwnNamespace, CLONE_NEWNET);
        ::close(FOwnNamespace);
    }
    // The link goes with its namespaces; a process still inside one keeps it alive until it ends.
    for (const QString& side : {FServerSide, FDeskSide}) {
        if (!side.isEmpty()) {
            QProcess::execute(DeskProgram(), {QStringLiteral("netns"), QStringLiteral("delete"), side});
        }
    }
}

QStringList TTestDeadPath::DeskArguments(const QString& pProgram, const QStringList& pArguments) const
{
    return QStringList{QStringLiteral("netns"), QStringLiteral("exec"), FDeskSide, pProgram} + pArguments;
}

void TTestDeadPath::SetServerKernelValue(const QString& pName, int pValue)
{
    // This thread is on the server side, and /proc/sys/net shows the namespace of the thread that opens it.
    QFile file(QStringLiteral("/proc/sys/") + pName);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray::number(pValue) + '\n') < 0) {
        throw EFirebirdServerException(QStringLiteral("Cannot set %1: %2").arg(pName, file.errorString()));
    }
}

void TTestDeadPath::Cut()
{
    // Flushing only the address leaves both link ends up, so the server side sees no link change.
    // On failure the exception carries the text Run just wrote into FSkipReason.
    if (!Run({QStringLiteral("-n"), FDeskSide, QStringLiteral("address"), QStringLiteral("flush"),
              QStringLiteral("dev"), FDeskLink})) {
        throw EFirebirdServerException(FSkipReason);
    }
}

bool TTestDeadPath::Run(const QStringList& pArguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(DeskProgram(), pArguments);
    // Success needs a finish within 30 seconds, a normal exit and code 0. Merged channels let the
    // failure text include the command's own error output.
    if (process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        return true;
    }
    FSkipReason = QStringLiteral("ip %1 failed: %2 %3")
                      .arg(pArguments.join(QLatin1Char(' ')), process.errorString(),
                           QString::fromLocal8Bit(process.readAll()).trimmed());
    return false;
}

} // namespace kivo::test
