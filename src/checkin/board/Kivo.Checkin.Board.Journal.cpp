#include "checkin/board/Kivo.Checkin.Board.Journal.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <algorithm>
#include <map>

namespace kivo {

namespace {

constexpr qint64 kDayMs = 24 * 3600 * 1000;
constexpr qint64 kBucketMs = qint64(TCheckinBoardQueries::kBucketMinutes) * 60 * 1000;
constexpr qint64 kHourMs = 3600 * 1000;

// The board's view of the journal holds no barcode, and a reason only for refusals: the rest of the rows need no
// text.
const QString kColumns = QStringLiteral("SELECT CKL_ID, CKL_DTHR, CKL_CAIXA, CKL_RESULTADO, CKL_MOTIVO, CKL_CKL_ID, "
                                        "CKL_ENTRADA, CKL_CODIGO, CKL_LIS_ID FROM KIVO_PAINEL_LEITURAS ");
const QString kWholeSpan = kColumns + QStringLiteral("WHERE CKL_DTHR >= ?");
const QString kSinceKey = kColumns + QStringLiteral("WHERE CKL_ID > ?");

bool IsAdmission(TJournalResult pResult)
{
    return pResult == TJournalResult::Accepted || pResult == TJournalResult::Manual;
}

} // namespace

qint64 TBoardJournalWindow::WallMs(const QDateTime& pTime)
{
    return pTime.date().toJulianDay() * kDayMs + pTime.time().msecsSinceStartOfDay();
}

QDateTime TBoardJournalWindow::FromWallMs(qint64 pMs)
{
    const qint64 day = pMs >= 0 ? pMs / kDayMs : (pMs - kDayMs + 1) / kDayMs;
    return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(int(pMs - day * kDayMs)));
}

// The chart's span is counted in the window's wall-clock milliseconds, and a one-off read of the journal
// is a window read once: both stay beside the window, so that the figures need not include it.
QDateTime TCheckinBoardQueries::ChartStart(const QDateTime& pNow)
{
    const qint64 bucket = kBucketMinutes * 60 * 1000;
    const qint64 now = TBoardJournalWindow::WallMs(pNow);
    return TBoardJournalWindow::FromWallMs(now - now % bucket - qint64(kBuckets - 1) * bucket);
}

TBoardJournal TCheckinBoardQueries::ReadJournal(const QDateTime& pNow)
{
    TBoardJournalWindow window;
    window.Update(FAdapter, pNow);
    return window.Figures(pNow);
}

void TBoardJournalWindow::Update(TSqlConnectionAdapter& pAdapter, const QDateTime& pNow)
{
    const qint64 now = WallMs(pNow);
    const qint64 start = WallMs(TCheckinBoardQueries::ChartStart(pNow));
    if (!FLoaded || start < FHeldFrom || now < FLoadedAt || now - FLoadedAt >= qint64(kReloadMinutes) * 60 * 1000) {
        Reload(pAdapter, pNow);
        return;
    }
    ReadNew(pAdapter);
    Prune(start);
}

void TBoardJournalWindow::Reload(TSqlConnectionAdapter& pAdapter, const QDateTime& pNow)
{
    // Should the read fail half way, the next update starts over.
    FLoaded = false;
    // Rows the sales already hold stay out of the headline's count when they are read again.
    std::unordered_set<qint64> inSales;
    for (const auto& [id, row] : FRows) {
        if (!row.SinceSales) {
            inSales.insert(id);
        }
    }
    FRows.clear();
    FUndone.clear();
    FMaxId = 0;
    const QDateTime start = TCheckinBoardQueries::ChartStart(pNow);
    TSqlResultSet rows = pAdapter.Statement().Build(kWholeSpan, {start}).AsIterator();
    Take(rows);
    for (qint64 id : inSales) {
        if (const auto found = FRows.find(id); found != FRows.end()) {
            found->second.SinceSales = false;
        }
    }
    FHeldFrom = WallMs(start);
    FLoadedAt = WallMs(pNow);
    FLoaded = true;
}

void TBoardJournalWindow::ReadNew(TSqlConnectionAdapter& pAdapter)
{
    TSqlResultSet rows = pAdapter.Statement().Build(kSinceKey, {std::max<qint64>(0, FMaxId - kKeyTail)}).AsIterator();
    Take(rows);
}

void TBoardJournalWindow::Take(TSqlResultSet& pRows)
{
    for (bool more = !pRows.IsEmpty(); more; more = pRows.Next()) {
        const qint64 id = pRows.Value(0).toLongLong();
        FMaxId = std::max(FMaxId, id);
        if (FRows.count(id) != 0) {
            continue; // journal rows never change: one read is enough
        }
        TRow row;
        row.At = WallMs(pRows.Value(1).toDateTime());
        row.Caixa = NameId(pRows.Value(2).toString());
        row.Result = static_cast<TJournalResult>(pRows.Value(3).toInt());
        const QVariant motivo = pRows.Value(4);
        row.Motivo = motivo.isNull() ? -1 : NameId(motivo.toString());
        row.Entrada = pRows.Value(6).toInt();
        const QString codigo = pRows.Value(7).toString().trimmed();
        row.Codigo = codigo.isEmpty() ? -1 : NameId(codigo);
        row.Lista = pRows.Value(8).toLongLong();
        row.SinceSales = FSalesRead;
        if (row.Result == TJournalResult::Undo && !pRows.Value(5).isNull()) {
            // Kept apart from the rows: the undo may outlive its own row or come before its admission is read.
            FUndone.insert(pRows.Value(5).toLongLong());
        }
        FRows.emplace(id, row);
    }
}

void TBoardJournalWindow::MarkSalesRead()
{
    for (auto& [id, row] : FRows) {
        row.SinceSales = false;
    }
    FSalesRead = true;
}

void TBoardJournalWindow::Prune(qint64 pStart)
{
    for (auto it = FRows.begin(); it != FRows.end();) {
        it = it->second.At < pStart ? FRows.erase(it) : std::next(it);
    }
}

int TBoardJournalWindow::NameId(const QString& pName)
{
    const auto found = FNameIds.constFind(pName);
    if (found != FNameIds.constEnd()) {
        return found.value();
    }
    FNames.push_back(pName);
    FNameIds.insert(pName, int(FNames.size()) - 1);
    return int(FNames.size()) - 1;
}

TBoardJournal TBoardJournalWindow::Figures(const QDateTime& pNow) const
{
    const qint64 start = WallMs(TCheckinBoardQueries::ChartStart(pNow));
    const qint64 end = start + qint64(TCheckinBoardQueries::kBuckets) * kBucketMs;
    const qint64 hourAgo = WallMs(pNow) - kHourMs;

    struct TDesk
    {
        int Admissions = 0;
        qint64 LastScan = 0;
    };
    std::map<QString, TDesk> desks;
    std::map<QString, int> reasons;
    QHash<int, QString> reasonOf; // the same reason text is met thousands of times
    std::vector<int> buckets(size_t(TCheckinBoardQueries::kBuckets), 0);
    TBoardJournal journal;
    for (const auto& [id, row] : FRows) {
        if (row.SinceSales) {
            // An admission the sales do not hold yet, or an undo they still count: the first entry of a
            // ticket makes it admitted.
            const int sign = IsAdmission(row.Result) ? 1 : row.Result == TJournalResult::Undo ? -1 : 0;
            journal.EntriesSinceSales += sign;
            if (row.Entrada == 1) {
                journal.AdmittedSinceSales += sign;
            }
            if (TBoardListReadings::Counts(int(row.Result))) {
                journal.ListsSinceSales[row.Lista].Add(int(row.Result),
                                                       row.Codigo < 0 ? QString() : FNames.at(size_t(row.Codigo)));
            }
        }
        // Undo rows are a supervisor's act, not a scan: they do not make a desk's last scan.
        if (row.At < start || row.Result == TJournalResult::Undo) {
            continue;
        }
        TDesk& desk = desks[FNames.at(size_t(row.Caixa))];
        desk.LastScan = std::max(desk.LastScan, row.At);
        if (IsAdmission(row.Result)) {
            if (FUndone.count(id) != 0) {
                continue;
            }
            if (row.At >= hourAgo) {
                ++desk.Admissions;
            }
            if (row.At < end) {
                ++buckets[size_t((row.At - start) / kBucketMs)];
            }
        } else if (row.Result == TJournalResult::Refused || row.Result == TJournalResult::NotFound) {
            const int key = row.Result == TJournalResult::NotFound ? -2 : row.Motivo;
            auto reason = reasonOf.find(key);
            if (reason == reasonOf.end()) {
                reason = reasonOf.insert(
                    key, TCheckinBoardQueries::RefusalReason(row.Result, key < 0 ? QString() : FNames.at(size_t(key))));
            }
            ++reasons[reason.value()];
        }
    }

    journal.Now = pNow;
    for (const auto& [caixa, desk] : desks) {
        journal.Desks.push_back({caixa, desk.Admissions, FromWallMs(desk.LastScan)});
        journal.AdmissionsLastHour += desk.Admissions;
    }
    for (const auto& [motivo, count] : reasons) {
        journal.Refusals.push_back({motivo, count});
    }
    std::stable_sort(journal.Refusals.begin(), journal.Refusals.end(),
                     [](const TBoardReason& pLeft, const TBoardReason& pRight) { return pLeft.Count > pRight.Count; });
    for (int i = 0; i < TCheckinBoardQueries::kBuckets; ++i) {
        journal.Buckets.push_back({FromWallMs(start + i * kBucketMs), buckets[size_t(i)]});
    }
    return journal;
}

} // namespace kivo
