#pragma once

#include "checkin/Kivo.Checkin.Decision.h"

#include <QString>
#include <vector>

namespace kivo {

// The desk's unconfirmed writes on disk, in its configuration folder: a desk restarted after a commit's answer
// was lost still finds out what became of that entry, so its rescan is told the truth. The file is replaced
// whole (written beside it, then renamed): a desk killed at any moment leaves the old list or the new one.
// Not flushed to the disk on every change: a killed process loses nothing, a power cut may lose the newest.
class TUnconfirmedWritesFile
{
public:
    explicit TUnconfirmedWritesFile(QString pPath) : FPath(std::move(pPath)) {}
    // "checkin-sem-confirmacao.json" in the program's folder.
    static QString DefaultPath();

    const QString& Path() const { return FPath; }
    // False (and logged) when the file could not be written; the list in memory stays as it is.
    bool Save(const std::vector<TCheckinWrite>& pWrites) const noexcept;
    // The writes kept; a missing file is an empty list. A damaged one is logged, moved aside and read as empty.
    std::vector<TCheckinWrite> Load() const;

private:
    QString FPath;
};

} // namespace kivo
