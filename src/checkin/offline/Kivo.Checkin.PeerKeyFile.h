#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QString>

namespace kivo {

class TSqlConnectionAdapter;

// The key file could not be written; the message says why, never the key.
KIVO_DECLARE_EXCEPTION(ECheckinPeerKeyException, Exception);

// The peers' key as this desk last got it from the server (kivo-admin sets it for every desk), kept beside the
// configuration so a desk that starts without its server still signs and checks its peers' messages. The file is
// the owner's alone (0600) and replaced whole; the key is never logged.
class TCheckinPeerKeyFile
{
public:
    explicit TCheckinPeerKeyFile(QString pPath) : FPath(std::move(pPath)) {}
    // "KivoCheckin.peerkey" in the configuration folder.
    static QString DefaultPath();

    const QString& Path() const { return FPath; }
    // The key kept; empty when there is no file or it cannot be read.
    QString Read() const;
    // Raises ECheckinPeerKeyException when the file cannot be written; the old file then stays as it was.
    void Write(const QString& pKey) const;
    // Asks the server for the key (KIVO_MESA_CHAVE) and keeps it when it differs from the file's: true when the file
    // changed. A server without a key leaves the file alone. Raises the database's error, or the file's.
    bool Refresh(TSqlConnectionAdapter& pAdapter) const;

private:
    QString FPath;
};

} // namespace kivo
