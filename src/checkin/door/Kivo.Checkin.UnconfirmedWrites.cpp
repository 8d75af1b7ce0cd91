/*
 * Keeps the check-in writes whose commit went unanswered, each as Unknown or Stored, behind one
 * mutex. The list is mirrored to an optional file whenever the set of writes changes, and every
 * write loaded after a restart is Unknown. Find reads the sale's count and record version in a
 * read-only transaction and classifies the write. Settle applies a finding: a Stored finding keeps
 * the entry, and every other definite finding drops it. Resolve runs Find over the Unknown entries
 * without holding the lock. OwnEntry is a scan's path: it takes the sale's newest entry out and
 * reports it when the scanned sale shows it stored.
 */
#include "checkin/door/Kivo.Checkin.UnconfirmedWrites.h"

#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "logging/Kivo.Logging.h"

#include <algorithm>

namespace kivo {

namespace {

// Joins the barcode and the locked reason in a Busy refusal's text.
const QString kLineBreak = QStringLiteral("\r\n");

// VERSAO is RDB$RECORD_VERSION, the number of the transaction that wrote the row's newest version. The
// procedure answers only for the sale with the barcode the desk scanned.
const QString kFind = QStringLiteral("Select VEN_QTDE_LIDA, VERSAO From KIVO_MESA_VENDA_VERSAO(?, ?)");

QString Describe(const TCheckinWrite& pWrite)
{
    return QStringLiteral("Check-in do código %1 (venda %2, leitura %3 às %4, transação %5)")
        .arg(pWrite.BarCode)
        .arg(pWrite.Row.VenId)
        .arg(pWrite.Count)
        .arg(pWrite.At.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))
        .arg(pWrite.TransactionId);
}

// Matches on sale, transaction and count only. Barcode, time and token are not compared, so Locate
// finds an entry by these three alone.
bool SameWrite(const TCheckinWrite& pLeft, const TCheckinWrite& pRight)
{
    return pLeft.Row.VenId == pRight.Row.VenId && pLeft.TransactionId == pRight.TransactionId &&
           pLeft.Count == pRight.Count;
}

} // namespace

TCheckinUnconfirmedWrites::TCheckinUnconfirmedWrites(std::optional<TUnconfirmedWritesFile> pFile)
    : FFile(std::move(pFile))
{
    // Without a file the list starts empty and lives in memory only.
    if (!FFile) {
        return;
    }
    // Every loaded write starts Unknown with a fresh clock, whatever state it had before the
    // restart.
    for (TCheckinWrite& write : FFile->Load()) {
        Logger().Info(Describe(write) + QStringLiteral(": deixado sem confirmação por uma execução anterior; "
                                                       "será conferido no próximo contato com o banco."));
        TEntry entry{std::move(write), TState::Unknown, {}};
        entry.Since.start();
        FEntries.push_back(std::move(entry));
    }
}

// Every caller holds FMutex. Only the writes are saved, Unknown and Stored alike, without their
// states.
void TCheckinUnconfirmedWrites::Persist() const
{
    if (!FFile) {
        return;
    }
    std::vector<TCheckinWrite> writes;
    writes.reserve(FEntries.size());
    for (const TEntry& entry : FEntries) {
        writes.push_back(entry.Write);
    }
    FFile->Save(writes);
}

// Expires old Stored entries first. If the list is still at kCapacity, the oldest entry is logged
// and dropped, so the new write always gets in.
void TCheckinUnconfirmedWrites::Insert(const TCheckinWrite& pWrite, TState pState)
{
    std::lock_guard lock(FMutex);
    Expire();
    if (FEntries.size() >= kCapacity) {
        Logger().Error(Describe(FEntries.front().Write) +
                       QStringLiteral(": deixou a lista de gravações sem confirmação, que está cheia."));
        FEntries.erase(FEntries.begin());
    }
    TEntry entry{pWrite, pState, {}};
    entry.Since.start();
    FEntries.push_back(std::move(entry));
    Persist();
}

void TCheckinUnconfirmedWrites::Add(const TCheckinWrite& pWrite)
{
    Insert(pWrite, TState::Unknown);
}

// A write given back after OwnEntry took it returns as Stored, with a fresh report window.
void TCheckinUnconfirmedWrites::Restore(const TCheckinWrite& pWrite)
{
    Insert(pWrite, TState::Stored);
}

void TCheckinUnconfirmedWrites::Remove(const TCheckinWrite& pWrite)
{
    std::lock_guard lock(FMutex);
    const auto found = Locate(pWrite);
    if (found != FEntries.end()) {
        FEntries.erase(found);
        Persist();
    }
}

void TCheckinUnconfirmedWrites::MarkStored(const TCheckinWrite& pWrite)
{
    Settle(pWrite, TFinding::Stored);
}

// The caller holds FMutex.
std::vector<TCheckinUnconfirmedWrites::TEntry>::iterator TCheckinUnconfirmedWrites::Locate(const TCheckinWrite& pWrite)
{
    return std::find_if(FEntries.begin(), FEntries.end(),
                        [&](const TEntry& pEntry) { return SameWrite(pEntry.Write, pWrite); });
}

// Only Stored entries expire, kReportWindowMs after Since was last started. Unknown entries stay
// until found out or pushed out by capacity.
void TCheckinUnconfirmedWrites::Expire()
{
    const size_t before = FEntries.size();
    for (auto it = FEntries.begin(); it != FEntries.end();) {
        if (it->State == TState::Stored && it->Since.hasExpired(kReportWindowMs)) {
            it = FEntries.erase(it);
        } else {
            ++it;
        }
    }
    if (FEntries.size() != before) {
        Persist();
    }
}

size_t TCheckinUnconfirmedWrites::Count() const
{
    std::lock_guard lock(FMutex);
    return FEntries.size();
}

size_t TCheckinUnconfirmedWrites::UnknownCount() const
{
    std::lock_guard lock(FMutex);
    return size_t(std::count_if(FEntries.begin(), FEntries.end(),
                                [](const TEntry& pEntry) { return pEntry.State == TState::Unknown; }));
}

TCheckinUnconfirmedWrites::TFinding TCheckinUnconfirmedWrites::Find(TSqlConnectionAdapter& pAdapter,
                                                                    const TCheckinWrite& pWrite, bool pWait,
                                                                    const QDeadlineTimer& pDeadline)
{
    // The read waits for locks only when pWait is set and the deadline leaves room for the whole
    // wait plus kReserveMs. For example, with a 2 s wait and a 500 ms reserve, 2500 ms left waits
    // and 2499 ms does not.
    const qint64 waitMs = TCheckinDecision::kLockWaitSeconds * 1000;
    const bool timeToWait = pDeadline.isForever() || pDeadline.remainingTime() >= waitMs + TCheckinDecision::kReserveMs;
    TTransactionOptions options;
    // Reads only the sale's newest version: a transaction still writing it makes the read wait, or fail.
    options.Isolation = TTransactionOptions::TIsolation::ReadCommittedWait;
    options.ReadOnly = true;
    options.LockWaitSeconds = pWait && timeToWait ? TCheckinDecision::kLockWaitSeconds : 0;
    TSqlResultSet result;
    pAdapter.StartTransaction(options);
    try {
        result = pAdapter.Statement().Build(kFind, {pWrite.Row.VenId, pWrite.BarCode}).AsIterator();
        pAdapter.Commit();
    } catch (const EDatabaseError& error) {
        try {
            pAdapter.Rollback();
        } catch (...) {
            // The read's own error tells what happened.
        }
        if (error.IsUpdateConflict()) {
            return TFinding::Unknown;
        }
        throw;
    }
    // No row means no sale with this id and barcode.
    if (result.IsEmpty()) {
        return TFinding::SaleGone;
    }
    const qint64 count = NumberOrZero(result.Value(0));
    const qint64 version = NumberOrZero(result.Value(1));
    // Stored when the write's own transaction wrote the sale's newest version; a zero transaction
    // id never matches. Otherwise the count decides. With our write at count 3, a sale now at 4 is
    // Superseded, and a sale at 3 or less is NotStored.
    if (pWrite.TransactionId != 0 && version == pWrite.TransactionId) {
        return TFinding::Stored;
    }
    // Each entry adds one to the count: one more than ours can only follow ours or replace it.
    return count > pWrite.Count ? TFinding::Superseded : TFinding::NotStored;
}

// Returns whether the entry is still listed afterwards. That is true for an Unknown finding and
// for Stored, and false when the entry was missing or has been dropped. Only the first Stored
// finding restarts the report window.
bool TCheckinUnconfirmedWrites::Settle(const TCheckinWrite& pWrite, TFinding pFinding)
{
    std::lock_guard lock(FMutex);
    const auto found = Locate(pWrite);
    if (found == FEntries.end() || pFinding == TFinding::Unknown) {
        return found != FEntries.end();
    }
    switch (pFinding) {
    case TFinding::Stored:
        if (found->State != TState::Stored) {
            Logger().Info(Describe(pWrite) + QStringLiteral(": gravado, sem confirmação a tempo; uma nova leitura do "
                                                            "ingresso o informa como aceito."));
            found->State = TState::Stored;
            found->Since.start();
        }
        return true;
    case TFinding::NotStored:
        Logger().Info(Describe(pWrite) + QStringLiteral(": não foi gravado."));
        break;
    case TFinding::Superseded:
        Logger().Error(Describe(pWrite) + QStringLiteral(": outras entradas foram gravadas depois; não é possível "
                                                         "saber se esta está entre elas."));
        break;
    case TFinding::SaleGone:
        Logger().Error(Describe(pWrite) + QStringLiteral(": a venda não existe mais."));
        break;
    case TFinding::Unknown:
        break;
    }
    FEntries.erase(found);
    Persist();
    return false;
}

// Snapshots the Unknown writes under the lock, then checks each one without waiting for locks and
// without a deadline. A Find error other than an update conflict leaves Resolve with the remaining
// writes unchecked.
void TCheckinUnconfirmedWrites::Resolve(TSqlConnectionAdapter& pAdapter)
{
    std::vector<TCheckinWrite> unknown;
    {
        std::lock_guard lock(FMutex);
        Expire();
        for (const TEntry& entry : FEntries) {
            if (entry.State == TState::Unknown) {
                unknown.push_back(entry.Write);
            }
        }
    }
    // The database is asked without holding the list: a scan thread given up may settle an entry meanwhile.
    for (const TCheckinWrite& write : unknown) {
        const TFinding finding = Find(pAdapter, write, false, QDeadlineTimer(QDeadlineTimer::Forever));
        // A write found Stored and still listed is marked in the journal as unanswered but not
        // reported.
        if (Settle(write, finding) && finding == TFinding::Stored) {
            Mark(pAdapter, write, false);
        }
    }
}

// Journal errors are logged and become false, which Report treats like an entry already marked.
bool TCheckinUnconfirmedWrites::Mark(TSqlConnectionAdapter& pAdapter, const TCheckinWrite& pWrite, bool pReported)
{
    try {
        return TCheckinJournal::MarkUnanswered(pAdapter, pWrite.Row.VenId, pWrite.Token, pReported);
    } catch (const std::exception& error) {
        Logger().Error(Describe(pWrite) + QStringLiteral(": não foi possível marcar no diário: ") +
                       ExceptionMessage(error));
        return false;
    }
}

std::optional<TCheckinWrite> TCheckinUnconfirmedWrites::Report(TSqlConnectionAdapter& pAdapter,
                                                               const TCheckinWrite& pWrite)
{
    // Told once, wherever: a rescan at another desk may have reported it already.
    if (!Mark(pAdapter, pWrite, true)) {
        Logger().Info(Describe(pWrite) +
                      QStringLiteral(": já informado em outra leitura; esta é decidida normalmente."));
        return std::nullopt;
    }
    Logger().Info(Describe(pWrite) + QStringLiteral(": informado como aceito na nova leitura."));
    return pWrite;
}

// Looks only at the newest listed write on the scanned row's sale.
std::optional<TCheckinWrite> TCheckinUnconfirmedWrites::OwnEntry(TSqlConnectionAdapter& pAdapter,
                                                                 const QString& pBarCode, const TCheckinRow& pRow,
                                                                 const QDeadlineTimer& pDeadline)
{
    std::optional<TCheckinWrite> write;
    bool unknown = false;
    {
        std::lock_guard lock(FMutex);
        Expire();
        // The newest write on the sale is the one its row may show.
        for (auto it = FEntries.rbegin(); it != FEntries.rend(); ++it) {
            if (it->Write.Row.VenId == pRow.VenId) {
                write = it->Write;
                unknown = it->State == TState::Unknown;
                break;
            }
        }
    }
    if (!write) {
        return std::nullopt;
    }
    if (unknown) {
        // Waits for locks within the scan's deadline. Still undecided refuses the scan as Busy.
        // Any finding other than Stored settles the entry, and the scan is decided normally.
        const TFinding finding = Find(pAdapter, *write, true, pDeadline);
        if (finding == TFinding::Unknown) {
            throw ECheckinRefusal(pBarCode + kLineBreak + CheckinLockedReason(), TCheckinReason::Busy, pRow, 0);
        }
        if (finding != TFinding::Stored) {
            Settle(*write, finding);
            return std::nullopt;
        }
        // Its transaction wrote the sale's newest version (pRow may have been read before it ended).
        std::lock_guard lock(FMutex);
        const auto found = Locate(*write);
        if (found != FEntries.end()) {
            FEntries.erase(found);
            Persist();
        }
        return Report(pAdapter, *write);
    }
    // A Stored entry is taken out here whether or not it is reported below.
    std::lock_guard lock(FMutex);
    const auto found = Locate(*write);
    if (found == FEntries.end()) {
        return std::nullopt;
    }
    FEntries.erase(found);
    Persist();
    // The row read for this scan must still show that entry as the sale's latest.
    const QDateTime shown = TCheckinDecision::CheckinTime(pRow);
    // The row's check-in time is cut to whole seconds before the comparison, so 10:15:30.750
    // matches a write at 10:15:30.
    if (NumberOrZero(pRow.QtdeLida) != write->Count ||
        QDateTime(shown.date(), QTime(shown.time().hour(), shown.time().minute(), shown.time().second())) !=
            write->At) {
        Logger().Info(Describe(*write) + QStringLiteral(": a venda teve outra entrada depois; a nova leitura é "
                                                        "decidida normalmente."));
        return std::nullopt;
    }
    return Report(pAdapter, *write);
}

} // namespace kivo
