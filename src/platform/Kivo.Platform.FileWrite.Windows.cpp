#include "platform/Kivo.Platform.FileWrite.h"

#include <QSaveFile>

namespace kivo {

bool ReplaceFileContents(const QString& pPath, const QByteArray& pBytes, TNewFileAccess pAccess, QString& pError)
{
    pError.clear();
    // Unbuffered: a buffered QSaveFile whose write failed would still commit an empty file.
    QSaveFile file(pPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        pError = file.errorString();
        return false;
    }
    // A new file in the program folder inherits the folder's access list; the owner-only list is the installer's.
    Q_UNUSED(pAccess);
    if (file.write(pBytes) != pBytes.size() || !file.commit()) {
        pError = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace kivo
