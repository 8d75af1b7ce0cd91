#pragma once

#include <QByteArray>
#include <QString>

namespace kivo {

// Who may read a file that does not exist yet; an existing file keeps its own permissions.
enum class TNewFileAccess
{
    UserDefault, // what the user's defaults (umask) give
    OwnerOnly    // read and write for the owner alone: files that hold a password or a key
};

// Replaces the contents of pPath all or nothing: the bytes go to a new file beside it, reach the disk, and only
// then take its name. On any failure (a full disk among them) the old file is left as it was, no temporary file
// stays behind, and pError says why in words for the attendant. A symbolic link is followed, as an editor would.
bool ReplaceFileContents(const QString& pPath, const QByteArray& pBytes, TNewFileAccess pAccess, QString& pError);

} // namespace kivo
