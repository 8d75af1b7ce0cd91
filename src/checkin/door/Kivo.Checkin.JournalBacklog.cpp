/*
 * Holds journal rows a desk could not write at once, in arrival order, and writes them in batches.
 * Add appends under the mutex with an increasing id. Write marks every free row as taken, writes
 * that batch outside the lock, then either removes the rows by id on success or frees them on
 * failure so a later Write retries them. LogLost names each row still held.
 */
#include "checkin/door/Kivo.Checkin.JournalBacklog.h"

#include "infra/Kivo.Infra.Exception.h"
#include "logging/Kivo.Logging.h"

#include <algorithm>

namespace kivo {

namespace {

QString Describe(const TJournalRow& pRow)
{
    return QStringLiteral("%1 do código %2 às %3%4")
        .arg(JournalResultText(pRow.Result), pRow.Ean, pRow.DtHr.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")),
             pRow.Motivo.isEmpty() ? QString() : QStringLiteral(" (") + pRow.Motivo + QLatin1Char(')'));
}

} // namespace

void TCheckinJournalBacklog::Add(const TJournalRow& pRow)
{
    std::lock_guard lock(FMutex);
    // Ids only grow, so rows added during a write are never mixed up with the batch being written.
    FEntries.push_back({FNextId++, pRow, false});
}

size_t TCheckinJournalBacklog::Count() const
{
    std::lock_guard lock(FMutex);
    return FEntries.size();
}

bool TCheckinJournalBacklog::Write(TSqlConnectionAdapter& pAdapter, const TCheckinJournal& pJournal) noexcept
{
    std::vector<quint64> ids;
    std::vector<TJournalRow> rows;
    {
        std::lock_guard lock(FMutex);
        for (TEntry& entry : FEntries) {
            // Rows held by another attempt are skipped, so overlapping writes never send the same
            // row twice.
            if (!entry.Taken) {
                entry.Taken = true;
                ids.push_back(entry.Id);
                rows.push_back(entry.Row);
            }
        }
    }
    // Having nothing free to write counts as success.
    if (rows.empty()) {
        return true;
    }
    const auto taken = [&ids](const TEntry& pEntry) {
        return std::find(ids.begin(), ids.end(), pEntry.Id) != ids.end();
    };
    QString failure;
    try {
        pJournal.WriteRows(pAdapter, rows);
        std::lock_guard lock(FMutex);
        // Removed by id rather than by position, because Add may have appended rows during the
        // write.
        FEntries.erase(std::remove_if(FEntries.begin(), FEntries.end(), taken), FEntries.end());
        return true;
    } catch (const std::exception& error) {
        failure = ExceptionMessage(error);
    } catch (...) {
        failure = QStringLiteral("erro desconhecido");
    }
    {
        std::lock_guard lock(FMutex);
        // The failed batch is released in place, so the next Write picks it up again in its
        // original order.
        for (TEntry& entry : FEntries) {
            if (taken(entry)) {
                entry.Taken = false;
            }
        }
    }
    try {
        Logger().Error(QStringLiteral("TCheckinJournalBacklog.Write: %1 linha(s) do registro de leituras ficam para a "
                                      "próxima tentativa: %2")
                           .arg(rows.size())
                           .arg(failure));
    } catch (...) {
        // A log that cannot be written must not take the desk with it; the rows still wait.
    }
    return false;
}

void TCheckinJournalBacklog::LogLost() const noexcept
{
    // Every exception, including the logger's own, is swallowed to keep the noexcept promise.
    try {
        std::lock_guard lock(FMutex);
        for (const TEntry& entry : FEntries) {
            Logger().Error(QStringLiteral("TCheckinJournalBacklog: não gravada no registro de leituras: ") +
                           Describe(entry.Row));
        }
    } catch (...) {
    }
}

} // namespace kivo
