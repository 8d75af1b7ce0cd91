#pragma once

#include "checkin/Kivo.Checkin.Decision.h"

#include "checkin/door/Kivo.Checkin.UnconfirmedWritesFile.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <mutex>
#include <optional>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;

// The entries a desk wrote without being able to report them: the reply to their commit was lost, or
// came after the desk had stopped waiting. The next contact with the database tells whether each one is
// stored (the row carries the writing transaction's number); a stored one is reported when its ticket is
// scanned again, so the rescan the desk asks for answers "accepted", never "já fez check-in". Shared by
// a desk and its scan threads.
class TCheckinUnconfirmedWrites
{
public:
    // How long a stored entry waits for its rescan before it is an old entry like any other.
    static constexpr qint64 kReportWindowMs = 10 * 60 * 1000;
    // Writes kept at most; the oldest gives way (and is logged).
    static constexpr size_t kCapacity = 32;

    // Kept in memory only.
    TCheckinUnconfirmedWrites() = default;
    // Kept in pFile too: the writes a desk left there are taken up again, their fate unknown until asked.
    explicit TCheckinUnconfirmedWrites(std::optional<TUnconfirmedWritesFile> pFile);

    // pWrite's commit is about to be sent.
    void Add(const TCheckinWrite& pWrite);
    // Its commit was answered and the scan reported: nothing left to find out.
    void Remove(const TCheckinWrite& pWrite);
    // Its commit was answered after the desk gave the scan up: stored, not yet reported.
    void MarkStored(const TCheckinWrite& pWrite);
    // A stored entry taken by OwnEntry whose report did not reach the desk after all: kept for the next rescan.
    void Restore(const TCheckinWrite& pWrite);

    // Asks the database about every write whose fate is unknown, without waiting for anyone (each
    // scan does it); logs what it finds. A write whose transaction still holds the sale stays unknown.
    void Resolve(TSqlConnectionAdapter& pAdapter);
    // The entry this desk stored on pRow's sale and never reported, taken from the list (its report is
    // up to the caller); nothing when there is none or the sale has moved on since. An entry whose fate
    // is unknown is asked about first, waiting briefly for its transaction; one that still cannot be
    // told refuses the scan as Busy rather than decide on a sale that may change under it.
    std::optional<TCheckinWrite> OwnEntry(TSqlConnectionAdapter& pAdapter, const QString& pBarCode,
                                          const TCheckinRow& pRow, const QDeadlineTimer& pDeadline);

    size_t Count() const;
    size_t UnknownCount() const;

private:
    enum class TState
    {
        Unknown,
        Stored
    };
    struct TEntry
    {
        TCheckinWrite Write;
        TState State = TState::Unknown;
        QElapsedTimer Since;
    };
    enum class TFinding
    {
        Unknown,    // its transaction still holds the row
        Stored,     // the row carries it
        NotStored,  // the row never got it
        Superseded, // later entries followed; whether it is among them cannot be told
        SaleGone
    };

    // One read of the sale; with pWait it waits briefly (within pDeadline) for a transaction still writing it.
    static TFinding Find(TSqlConnectionAdapter& pAdapter, const TCheckinWrite& pWrite, bool pWait,
                         const QDeadlineTimer& pDeadline);
    void Insert(const TCheckinWrite& pWrite, TState pState);
    // Records pFinding for the write; false when it no longer waits for one.
    bool Settle(const TCheckinWrite& pWrite, TFinding pFinding);
    std::vector<TEntry>::iterator Locate(const TCheckinWrite& pWrite);
    void Expire();
    // Marks pWrite's journal row as an entry whose answer was lost (or as reported); false when no row was marked
    // (a failure is logged).
    static bool Mark(TSqlConnectionAdapter& pAdapter, const TCheckinWrite& pWrite, bool pReported);
    // pWrite, when this rescan may report it (no rescan was told of it yet); its row is marked as reported.
    static std::optional<TCheckinWrite> Report(TSqlConnectionAdapter& pAdapter, const TCheckinWrite& pWrite);
    // After every change, with the list locked.
    void Persist() const;

    mutable std::mutex FMutex;
    std::vector<TEntry> FEntries;
    std::optional<TUnconfirmedWritesFile> FFile;
};

} // namespace kivo
