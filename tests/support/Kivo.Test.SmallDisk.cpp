/*
 * Mounts a size-limited tmpfs over a test folder while the object lives, and unmounts it lazily on
 * destruction. When the process is not root or the mount fails, it keeps a skip reason instead.
 * Fill and Free share one file name in the folder: Fill grows that file until writes stop
 * succeeding, and Free deletes it.
 */
#include "Kivo.Test.SmallDisk.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kivo::test {

namespace {

const QString FillerName = QStringLiteral("filler");

QByteArray SizeOption(qint64 pBytes)
{
    // For example, 1048576 bytes gives "size=1048576,mode=0755".
    return "size=" + QByteArray::number(pBytes) + ",mode=0755";
}

} // namespace

TTestSmallDisk::TTestSmallDisk(const QString& pFolder, qint64 pBytes) : FFolder(pFolder)
{
    if (::geteuid() != 0) {
        FSkipReason = QStringLiteral("mounting a small RAM disk needs root; this test runs as uid %1").arg(::geteuid());
        return;
    }
    QDir().mkpath(FFolder);
    const QByteArray target = QFile::encodeName(FFolder);
    if (::mount("kivo-test", target.constData(), "tmpfs", MS_NOSUID | MS_NODEV, SizeOption(pBytes).constData()) != 0) {
        FSkipReason = QStringLiteral("cannot mount a RAM disk on %1: %2")
                          .arg(FFolder, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    FMounted = true;
}

TTestSmallDisk::~TTestSmallDisk()
{
    if (FMounted) {
        // Detached: a file a failed test left open must not keep the disk mounted over the folder.
        ::umount2(QFile::encodeName(FFolder).constData(), MNT_DETACH);
    }
}

void TTestSmallDisk::Fill() const
{
    const QByteArray path = QFile::encodeName(FFolder + QLatin1Char('/') + FillerName);
    const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return;
    }
    // Large blocks first, then single bytes, until the disk refuses even one.
    const QByteArray block(4096, 'f');
    // Block sizes run 4096, 2048, …, 1. Each size is written until a write falls short or fails,
    // so the space left below 4096 bytes is taken too before size reaches 0.
    for (qsizetype size = block.size(); size > 0; size /= 2) {
        while (::write(descriptor, block.constData(), size_t(size)) == ssize_t(size)) {
        }
    }
    ::close(descriptor);
}

void TTestSmallDisk::Free() const
{
    QFile::remove(FFolder + QLatin1Char('/') + FillerName);
}

} // namespace kivo::test
