#pragma once

#include "checkin/board/Kivo.Checkin.Board.Desks.h"
#include "checkin/board/Kivo.Checkin.Board.Lists.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"

#include "infra/Kivo.Infra.Exception.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <map>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;

// The door board could not read or write what it was asked for.
KIVO_DECLARE_EXCEPTION(ECheckinBoardException, Exception);

// Sold and admitted tickets of one ticket type, from the sales' own state.
struct TBoardTicketType
{
    int IngId = 0;
    QString Descricao;
    QString Tipo;
    qint64 Sold = 0;
    qint64 Admitted = 0; // tickets with at least one entry
    qint64 Entries = 0;  // entries of those tickets (a multi-entry ticket counts each one)
};

struct TBoardSales
{
    std::vector<TBoardTicketType> Types; // by description, type name
    qint64 Sold = 0;
    qint64 Admitted = 0;
    qint64 Entries = 0;
    QDateTime ReadAt;          // the board's clock when they were read; invalid until the first read
    TBoardListsSnapshot Lists; // read with the sales, in their snapshot
};

// A desk that scanned within the chart's span.
struct TBoardDesk
{
    QString Caixa;
    int AdmissionsLastHour = 0;
    QDateTime LastScan;
};

struct TBoardReason
{
    QString Motivo;
    int Count = 0;
};

struct TBoardBucket
{
    QDateTime Start;
    int Admissions = 0;
};

// What the journal says about the last hours.
struct TBoardJournal
{
    QDateTime Now;
    std::vector<TBoardDesk> Desks;      // by desk name
    std::vector<TBoardReason> Refusals; // most frequent first, over the chart's span
    std::vector<TBoardBucket> Buckets;  // oldest first, the last one holds Now
    int AdmissionsLastHour = 0;
    // Admissions less undos written since the sales were read, as first entries and as entries.
    qint64 AdmittedSinceSales = 0;
    qint64 EntriesSinceSales = 0;
    // Exits, re-entries and refusals written since the sales were read, by the desk's list (0: none).
    std::map<qint64, TBoardListReadings> ListsSinceSales;
};

// One refresh's answer; Sales is left unread (invalid ReadAt) when the refresh did not ask for it.
struct TBoardFigures
{
    TBoardSales Sales;
    TBoardJournal Journal;
    std::vector<TBoardDeskState> DeskStates; // read with every refresh

    // The sales' totals brought up to the journal's rows: the headline moves with the desks' rows instead of
    // waiting for the next pass over the sales.
    TBoardSales Headline() const;
    // The check-in lists with their journal rows brought up to date, and last the row of every desk (LisId 0):
    // the headline's admitted, their exits and who is inside. Empty when the database has no list.
    std::vector<TBoardList> Lists() const;
};

// How the board writes its figures: Brazilian digit grouping, whatever the workstation's region.
class TBoardText
{
public:
    static QString Count(qint64 pValue);
    // "12,5%"; "-" when nothing was sold.
    static QString Percent(qint64 pPart, qint64 pWhole);
    // The big line: "Entraram 1.234 de 10.000 ingressos vendidos (12,3%)", and the entries when a
    // multi-entry ticket has made them differ.
    static QString Total(const TBoardSales& pSales);
    // "14:03:22 (há 12 min)"; the date comes first when it is not pNow's day.
    static QString LastScan(const QDateTime& pLastScan, const QDateTime& pNow);
};

// The queries behind the door board, over a connection the caller owns. Admissions counted from the
// journal are its accepted and manual rows whose admission has not been undone.
class TCheckinBoardQueries
{
public:
    static constexpr int kChartHours = 4;
    static constexpr int kBucketMinutes = 5;
    static constexpr int kBuckets = kChartHours * 60 / kBucketMinutes;

    explicit TCheckinBoardQueries(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter) {}

    // Reads every sale once: the slow figure on a big event.
    TBoardSales ReadSales(const QDateTime& pNow);
    // Reads the journal rows of the chart's span at once (a board keeps a TBoardJournalWindow instead).
    TBoardJournal ReadJournal(const QDateTime& pNow);

    // Start of the first bucket of a chart that ends with the bucket holding pNow.
    static QDateTime ChartStart(const QDateTime& pNow);
    // The text a refusal is counted under: its reason's last line ("not found" rows have their own).
    static QString RefusalReason(TJournalResult pResult, const QString& pMotivo);

private:
    TSqlConnectionAdapter& FAdapter;
};

} // namespace kivo

Q_DECLARE_METATYPE(kivo::TBoardFigures)
