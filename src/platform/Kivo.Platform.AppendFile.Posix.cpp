/*
 * Implements TAppendFile on POSIX with a raw descriptor opened in append mode. Open tries an
 * existing file first, and only on ENOENT creates one exclusively with owner-only mode. Append
 * refuses when the path no longer names the opened inode. It then notes the current end, writes
 * the whole record and fsyncs it, and on any failure truncates back to that end. A newly created
 * file also has its folder fsynced once, after its first successful Append, so that its name
 * survives too.
 */
#include "platform/Kivo.Platform.AppendFile.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo {

namespace {

// Turns the common errno values into the attendant's wording, and falls back to the system's
// strerror text for the rest.
QString ErrorReason(int pErrorNumber)
{
    switch (pErrorNumber) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("não há espaço livre no disco");
    case EACCES:
    case EPERM:
        return QStringLiteral("permissão negada");
    case EROFS:
        return QStringLiteral("o disco só permite leitura");
    case ENOENT:
        return QStringLiteral("a pasta não existe");
    default:
        return QString::fromLocal8Bit(std::strerror(pErrorNumber));
    }
}

// A write may take only part of the bytes, so this loops until all are written. EINTR is retried,
// and any other error returns false with errno left for the caller.
bool WriteAll(int pDescriptor, const QByteArray& pBytes)
{
    const char* data = pBytes.constData();
    qsizetype left = pBytes.size();
    while (left > 0) {
        const ssize_t written = ::write(pDescriptor, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

TAppendFile::~TAppendFile()
{
    Close();
}

bool TAppendFile::Open(const QString& pPath, bool& pCreated, QString& pError)
{
    Close();
    const QByteArray path = QFile::encodeName(pPath);
    int descriptor = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    pCreated = false;
    // Only a missing file leads to creation. O_EXCL then fails with EEXIST if another process
    // created the file in between, instead of opening a file that someone else made.
    if (descriptor < 0 && errno == ENOENT) {
        descriptor = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        pCreated = descriptor >= 0;
    }
    if (descriptor < 0) {
        pError = ErrorReason(errno);
        return false;
    }
    FDescriptor = descriptor;
    FPath = pPath;
    // A new file's name is not yet durable, so the first successful Append syncs its folder.
    FNameSynced = !pCreated;
    return true;
}

void TAppendFile::Close()
{
    if (FDescriptor >= 0) {
        ::close(FDescriptor);
        FDescriptor = -1;
    }
}

bool TAppendFile::IsOpen() const
{
    return FDescriptor >= 0;
}

// Compares the device and inode of the open descriptor with those at the path. A removed, renamed
// or replaced file fails, and no bytes are written to an unlinked file.
bool TAppendFile::StillAtPath(QString& pError) const
{
    struct stat open
    {
    };
    struct stat named
    {
    };
    if (::fstat(FDescriptor, &open) != 0) {
        pError = ErrorReason(errno);
        return false;
    }
    if (::stat(QFile::encodeName(FPath).constData(), &named) != 0 || named.st_ino != open.st_ino ||
        named.st_dev != open.st_dev) {
        pError = QStringLiteral("o arquivo foi removido ou trocado");
        return false;
    }
    return true;
}

bool TAppendFile::Append(const QByteArray& pBytes, QString& pError)
{
    if (FDescriptor < 0) {
        pError = QStringLiteral("o arquivo não está aberto");
        return false;
    }
    if (!StillAtPath(pError)) {
        return false;
    }
    // The current end is the length to restore if the write fails. O_APPEND makes the writes land
    // there anyway.
    const off_t before = ::lseek(FDescriptor, 0, SEEK_END);
    if (before < 0) {
        pError = ErrorReason(errno);
        return false;
    }
    if (!WriteAll(FDescriptor, pBytes) || ::fsync(FDescriptor) != 0) {
        const int error = errno;
        // What did reach the file is no record; the next one must start where this one did.
        if (::ftruncate(FDescriptor, before) == 0) {
            ::fsync(FDescriptor);
        }
        pError = ErrorReason(error);
        return false;
    }
    if (!FNameSynced) {
        // A new file's name is only durable once its folder is flushed too.
        const QByteArray folder = QFile::encodeName(QFileInfo(FPath).absolutePath());
        const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor >= 0) {
            // A folder that cannot be opened or synced leaves the flag false, so the next Append
            // tries again.
            FNameSynced = ::fsync(descriptor) == 0;
            ::close(descriptor);
        }
    }
    return true;
}

} // namespace kivo
