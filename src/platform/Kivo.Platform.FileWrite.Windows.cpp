#include "platform/Kivo.Platform.FileWrite.h"

#include <QSaveFile>
#include <cerrno>
#include <cstring>

namespace kivo {

QString FileErrorReason(int pErrorNumber)
{
    switch (pErrorNumber) {
    case ENOSPC:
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
