#pragma once

#include <QString>
#include <QtGlobal>
#include <map>
#include <utility>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;

// Journal rows that are not admissions, as a list's desks wrote them.
struct TBoardListReadings
{
    qint64 Exits = 0;
    qint64 Reentries = 0;
    std::map<QString, qint64> Refusals; // by reason code; "not_found" for a barcode no sale has

    // Refusals, misses, exits and re-entries; admissions and undos count with the sales.
    static bool Counts(int pResultado);
    // Counts pCount rows of journal kind pResultado, when Counts says so.
    void Add(int pResultado, const QString& pCodigo, qint64 pCount = 1);
    TBoardListReadings& operator+=(const TBoardListReadings& pOther);
    qint64 RefusalCount() const;
};

// One check-in list on the board. Admitted and Inside count the sales in the list's scope (its event and the
// types it admits) as the last pass over the sales found them; Readings are the rows of desks working on it.
struct TBoardList
{
    qint64 LisId = 0; // 0: the row of every desk
    QString Nome;
    qint64 EveId = 0;
    bool Ativa = true;
    qint64 Admitted = 0;
    qint64 Inside = 0;
    TBoardListReadings Readings;
};

// What the board reads about lists with the sales, in their snapshot; empty when the database has no list.
struct TBoardListsSnapshot
{
    std::vector<TBoardList> Lists;                 // by name
    std::map<qint64, TBoardListReadings> Readings; // by the desk's list, 0 for desks without one
    qint64 Outside = 0;                            // admitted sales that went out, every event

    bool Empty() const { return Lists.empty(); }
};

// Admitted sales per event and ticket type, as KIVO_PAINEL_VENDAS counts them.
using TBoardAdmittedByType = std::map<std::pair<qint64, qint64>, qint64>;

// The lists' queries, over a connection the caller owns: nothing but the list table is read when there is no list.
class TBoardListQueries
{
public:
    explicit TBoardListQueries(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter) {}

    TBoardListsSnapshot Read(const TBoardAdmittedByType& pAdmitted);

private:
    TSqlConnectionAdapter& FAdapter;
};

// How a list's refusals read on the board.
class TBoardListText
{
public:
    // "já usado" for "already_used"; an unknown code reads as itself, an empty one as "sem código".
    static QString Reason(const QString& pCode);
    // "já usado 3 · outro evento 1", most frequent first, then by label; "-" without refusals.
    static QString Refusals(const TBoardListReadings& pReadings);
};

} // namespace kivo
