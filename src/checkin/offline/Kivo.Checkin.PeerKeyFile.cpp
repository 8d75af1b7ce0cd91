/*
 * Keeps the desks' shared key in a small owner-only file in the program folder and updates it from
 * the database copy. Refresh reads the key through TServerPeerKey and writes it only when it is
 * non-empty and differs from the trimmed file content.
 */
#include "checkin/offline/Kivo.Checkin.PeerKeyFile.h"

#include "database/Kivo.Server.Database.PeerKey.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "platform/Kivo.Platform.FileWrite.h"

#include <QDir>
#include <QFile>

namespace kivo {

namespace {

constexpr qint64 kMaxKeyFileBytes = 4096;

} // namespace

QString TCheckinPeerKeyFile::DefaultPath()
{
    return ProgramFolder() + QStringLiteral("KivoCheckin.peerkey");
}

QString TCheckinPeerKeyFile::Read() const
{
    QFile file(FPath);
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing or unreadable file reads as an empty key, so Refresh then writes any non-empty
        // server key.
        return {};
    }
    // Reads at most 4096 bytes as Latin-1 and drops the surrounding whitespace, including the LF
    // that Write adds.
    return QString::fromLatin1(file.read(kMaxKeyFileBytes)).trimmed();
}

void TCheckinPeerKeyFile::Write(const QString& pKey) const
{
    // A file left readable by others (copied by hand, say) is narrowed first: the new one keeps its mode.
    if (QFile::exists(FPath)) {
        QFile::setPermissions(FPath, QFile::ReadOwner | QFile::WriteOwner);
    }
    QString reason;
    if (!ReplaceFileContents(FPath, pKey.trimmed().toLatin1() + '\n', TNewFileAccess::OwnerOnly, reason)) {
        throw ECheckinPeerKeyException(QStringLiteral("A chave das mesas não foi gravada em %1: %2.")
                                           .arg(QDir::toNativeSeparators(FPath), reason));
    }
}

bool TCheckinPeerKeyFile::Refresh(TSqlConnectionAdapter& pAdapter) const
{
    const QString key = TServerPeerKey::Read(pAdapter);
    if (key.isEmpty() || key == Read()) {
        return false;
    }
    Write(key);
    return true;
}

} // namespace kivo
