#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"

#include <QAbstractTableModel>
#include <deque>
#include <vector>

namespace kivo {

struct TJournalReading;

// A scan read back from the entry journal as the desk would have shown it.
TCheckinOutcome CheckinOutcomeFromJournal(const TJournalReading& pReading);

// The last scans of this desk, newest first, for the attendant to look back on: number, time,
// barcode, verdict (with "⚠" when there was something to check) and detail. Holds a fixed number
// of scans, so a long event costs no memory.
class TRecentScans : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kCapacity = 20;
    // True for a reading that had something to check before the holder went in (the window marks it).
    static constexpr int AttentionRole = Qt::UserRole + 1;

    enum TColumn
    {
        cLeitura,
        cHora,
        cCodigo,
        cResultado,
        cDetalhe,
        cColumns
    };

    explicit TRecentScans(QObject* pParent = nullptr);

    // pNumber: the desk's running scan number; the outcome's Detail is shown as it is.
    void Add(int pNumber, const TCheckinOutcome& pOutcome);
    // Scans of before this window (from the journal), newest first, below those already listed while
    // there is room. They have no running number (0).
    void AddOlder(const std::vector<TCheckinOutcome>& pOutcomes);
    int Number(int pRow) const;
    const TCheckinOutcome& Outcome(int pRow) const;
    // Everything known about one scan, a fact a line, for the attendant to read out in a dispute.
    QString WholeText(int pRow) const;

    int rowCount(const QModelIndex& pParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& pParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& pIndex, int pRole = Qt::DisplayRole) const override;
    QVariant headerData(int pSection, Qt::Orientation pOrientation, int pRole = Qt::DisplayRole) const override;

private:
    struct TEntry
    {
        int Number = 0;
        TCheckinOutcome Outcome;
    };
    std::deque<TEntry> FEntries;
};

} // namespace kivo
