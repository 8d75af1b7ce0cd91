#include "platform/Kivo.Platform.FileWrite.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kivo {

namespace {

// Closes the descriptor and removes the temporary file unless the rename has taken it.
class TTemporaryFile
{
public:
    TTemporaryFile(int pDescriptor, QByteArray pPath) : FDescriptor(pDescriptor), FPath(std::move(pPath)) {}
    ~TTemporaryFile()
    {
        if (FDescriptor >= 0) {
            ::close(FDescriptor);
        }
        if (!FPath.isEmpty()) {
            ::unlink(FPath.constData());
        }
    }
    TTemporaryFile(const TTemporaryFile&) = delete;
    TTemporaryFile& operator=(const TTemporaryFile&) = delete;

    int Descriptor() const { return FDescriptor; }
    const QByteArray& Path() const { return FPath; }
    // The descriptor is closed by the caller, who checks the result: a failed close can be a lost write.
    int ReleaseDescriptor() { return std::exchange(FDescriptor, -1); }
    void Keep() { FPath.clear(); }

private:
    int FDescriptor;
    QByteArray FPath;
};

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

// A new name beside pTarget, created here and now so that nobody else's file can stand in for it.
int CreateBeside(const QByteArray& pTarget, mode_t pMode, QByteArray& pPath)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        pPath = pTarget + ".tmp" + QByteArray::number(QRandomGenerator::global()->generate() % 1000000);
        const int descriptor = ::open(pPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, pMode);
        if (descriptor >= 0 || errno != EEXIST) {
            return descriptor;
        }
    }
    errno = EEXIST;
    return -1;
}

// Makes the rename itself durable; a folder that cannot be synced only loses that guarantee.
void SyncFolder(const QByteArray& pFolder)
{
    const int descriptor = ::open(pFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

// The reason for an operating-system error number, in the words the attendant reads.
QString FileErrorReason(int pErrorNumber)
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
    case EISDIR:
        return QStringLiteral("é uma pasta");
    case ENOENT:
        return QStringLiteral("a pasta não existe");
    default:
        return QString::fromLocal8Bit(std::strerror(pErrorNumber));
    }
}

} // namespace

bool ReplaceFileContents(const QString& pPath, const QByteArray& pBytes, TNewFileAccess pAccess, QString& pError)
{
    pError.clear();
    const auto fail = [&pError](int pErrorNumber) {
        pError = FileErrorReason(pErrorNumber);
        return false;
    };
    if (pPath.isEmpty()) {
        return fail(ENOENT);
    }
    QString target = pPath;
    const QFileInfo info(pPath);
    if (info.isSymLink()) {
        target = info.symLinkTarget();
    }
    const QByteArray targetPath = QFile::encodeName(target);

    struct stat existing
    {
    };
    const bool exists = ::stat(targetPath.constData(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        return fail(EISDIR);
    }
    // Created owner-only, or with the user's defaults; widened to an existing file's mode only below.
    const mode_t createMode = (exists || pAccess == TNewFileAccess::OwnerOnly) ? 0600 : 0666;
    QByteArray temporaryPath;
    const int descriptor = CreateBeside(targetPath, createMode, temporaryPath);
    if (descriptor < 0) {
        return fail(errno);
    }
    TTemporaryFile temporary(descriptor, temporaryPath);
    if (exists) {
        // Best effort: only root may give the file back to another owner.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            [[maybe_unused]] const int ignored = ::fchown(descriptor, existing.st_uid, existing.st_gid);
        }
        if (::fchmod(descriptor, existing.st_mode & 07777) != 0) {
            return fail(errno);
        }
    }
    if (!WriteAll(descriptor, pBytes) || ::fsync(descriptor) != 0) {
        return fail(errno);
    }
    if (::close(temporary.ReleaseDescriptor()) != 0) {
        return fail(errno);
    }
    if (::rename(temporary.Path().constData(), targetPath.constData()) != 0) {
        return fail(errno);
    }
    temporary.Keep();
    SyncFolder(QFile::encodeName(QFileInfo(target).absolutePath()));
    return true;
}

} // namespace kivo
