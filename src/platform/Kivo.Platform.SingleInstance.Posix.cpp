#include "platform/Kivo.Platform.SingleInstance.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kivo {

bool AcquireSingleInstance(const QString& pName)
{
    // An flock dies with its process, so a crashed desk never blocks the next start.
    const QByteArray path = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + pName + QStringLiteral(".lock"));
    // Read-only is enough for flock, so a lock file that another user made does not lock this one out for ever.
    const int descriptor = ::open(path.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        return false;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return false;
    }
    // Deliberately kept open for the life of the process.
    return true;
}

} // namespace kivo
