#pragma once

#include "checkin/journal/Kivo.Checkin.Journal.h"

#include <deque>
#include <mutex>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;

// The journal rows of refusals and misses a desk answered before writing them. They are written on the desk's
// session after the verdict and before its next scan, in their order; rows whose write fails stay for the next
// attempt and are never dropped without a word. Shared between the desk's thread and the session's.
class TCheckinJournalBacklog
{
public:
    void Add(const TJournalRow& pRow);
    size_t Count() const;

    // Writes the rows waiting (those no other attempt holds) in one transaction. False when that failed: the
    // failure is logged and the rows wait for the next attempt.
    bool Write(TSqlConnectionAdapter& pAdapter, const TCheckinJournal& pJournal) noexcept;
    // Logs every row still waiting as lost (the desk closes with them).
    void LogLost() const noexcept;

private:
    struct TEntry
    {
        quint64 Id = 0;
        TJournalRow Row;
        bool Taken = false; // an attempt is writing it
    };

    mutable std::mutex FMutex;
    std::deque<TEntry> FEntries;
    quint64 FNextId = 0;
};

} // namespace kivo
