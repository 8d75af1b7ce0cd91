#pragma once

#include "checkin/board/Kivo.Checkin.Board.Figures.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;
class TSqlResultSet;

// The journal rows of the chart's span, held between refreshes: a refresh reads by key only the rows
// written since the last one, instead of the whole span (on a big event, a hundred thousand rows every
// few seconds). The whole span is read on the first call, when the span starts before what is held
// (the clock went back), and every kReloadMinutes, which also picks up anything the key missed.
// One thread at a time: a window is not shared.
class TBoardJournalWindow
{
public:
    static constexpr int kReloadMinutes = 5;
    // Keys below the highest one seen that are read again: a scan that took its key before another one
    // but committed after it is still counted.
    static constexpr qint64 kKeyTail = 1000;

    void Update(TSqlConnectionAdapter& pAdapter, const QDateTime& pNow);
    // The sales were just read in the same snapshot as the rows held now: rows read from here on are the
    // admissions and undos the sales' figures do not hold yet.
    void MarkSalesRead();
    TBoardJournal Figures(const QDateTime& pNow) const;

    int RowCount() const { return int(FRows.size()); }

    // Journal times are the desks' wall-clock times: counted as such, without time zones.
    static qint64 WallMs(const QDateTime& pTime);
    static QDateTime FromWallMs(qint64 pMs);

private:
    struct TRow
    {
        qint64 At = 0; // WallMs
        int Caixa = 0; // in FNames
        TJournalResult Result = TJournalResult::Accepted;
        int Motivo = -1;  // in FNames; refusals only
        int Entrada = 0;  // admissions and undos: the read count the admission wrote
        int Codigo = -1;  // in FNames; refusals with a reason code only
        qint64 Lista = 0; // the desk's check-in list; 0 for none
        bool SinceSales = false;
    };

    void Reload(TSqlConnectionAdapter& pAdapter, const QDateTime& pNow);
    void ReadNew(TSqlConnectionAdapter& pAdapter);
    // Takes the rows of a query: key, time, desk, result, reason, undone key, entry, reason code, list.
    void Take(TSqlResultSet& pRows);
    void Prune(qint64 pStart);
    int NameId(const QString& pName);

    std::unordered_map<qint64, TRow> FRows;
    std::unordered_set<qint64> FUndone; // keys of undone admissions
    std::vector<QString> FNames;
    QHash<QString, int> FNameIds;
    qint64 FMaxId = 0;
    qint64 FHeldFrom = 0; // WallMs of the span's start when it was read whole
    qint64 FLoadedAt = 0;
    bool FLoaded = false;
    bool FSalesRead = false;
};

} // namespace kivo
