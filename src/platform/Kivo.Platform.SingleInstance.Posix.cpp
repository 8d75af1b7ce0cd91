#include "platform/Kivo.Platform.SingleInstance.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

// A folder that belongs to this user and that no one else can write to, so that no other account can
// place, replace or hold the lock file in it.
bool IsPrivateFolder(const QByteArray& pFolder)
{
    struct stat info
    {
    };
    return ::lstat(pFolder.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
           (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// pFolder made and kept private: created 0700 when missing; one of ours that others could write to is
// narrowed. Someone else's folder under that name is left alone and not used.
bool EnsurePrivateFolder(const QByteArray& pFolder)
{
    if (::mkdir(pFolder.constData(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info
    {
    };
    if (::lstat(pFolder.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return false;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::chmod(pFolder.constData(), 0700) != 0) {
        return false;
    }
    return true;
}

QString LockFolder()
{
    // The session's runtime folder is the user's own by definition (XDG: owned by the user, mode 0700).
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && IsPrivateFolder(runtime)) {
        return QFile::decodeName(runtime);
    }
    const QByteArray temporary =
        QFile::encodeName(QDir::tempPath() + QStringLiteral("/kivo-") + QString::number(::geteuid()));
    if (EnsurePrivateFolder(temporary)) {
        return QFile::decodeName(temporary);
    }
    // Another account took the name in the shared temporary folder: the home folder is the user's alone.
    const QByteArray home = QFile::encodeName(QDir::homePath() + QStringLiteral("/.kivo"));
    if (EnsurePrivateFolder(home)) {
        return QFile::decodeName(home);
    }
    return QString();
}

} // namespace

QString SingleInstanceLockPath(const QString& pName)
{
    const QString folder = LockFolder();
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + pName + QStringLiteral(".lock");
}

bool AcquireSingleInstance(const QString& pName)
{
    const QString path = SingleInstanceLockPath(pName);
    if (path.isEmpty()) {
        // Without a lock of its own the desk still starts: refusing would lock the venue out.
        return true;
    }
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) {
        return true;
    }
    // An flock dies with its process, so a crashed desk never blocks the next start.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const bool heldByAnother = errno == EWOULDBLOCK;
        ::close(descriptor);
        return !heldByAnother;
    }
    // Deliberately kept open for the life of the process.
    return true;
}

} // namespace kivo
