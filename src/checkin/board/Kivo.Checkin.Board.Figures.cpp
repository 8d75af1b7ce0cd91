/*
 * Reads the sales per event and ticket type from the board's views and joins them with the journal
 * counts gathered since that read, so the headline and the per-list rows stay current between the
 * slower sales reads. ReadSales builds the ticket types and the per-list figures, and Headline and
 * Lists add the journal's counts on top. TBoardText formats counts, percentages and times for
 * Brazilian Portuguese.
 */
#include "checkin/board/Kivo.Checkin.Board.Figures.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QLocale>

#include <algorithm>
#include <map>
#include <tuple>

namespace kivo {

namespace {

// The board runs with the desk's login: the views say how many sold and entered per ticket type (how a sale
// counts as admitted is the view's), never a barcode.
const QString kSalesByType =
    QStringLiteral("SELECT EVE_ID, ING_ID, VENDIDAS, ADMITIDAS, ENTRADAS FROM KIVO_PAINEL_VENDAS");

const QString kTicketTypes = QStringLiteral("SELECT ING_ID, ING_DESCRICAO, ING_TIPO FROM KIVO_PAINEL_INGRESSOS");

TSqlResultSet Query(TSqlConnectionAdapter& pAdapter, const QString& pSql, const QVariantList& pParams = {})
{
    return pAdapter.Statement().Build(pSql, pParams).AsIterator();
}

} // namespace

TBoardSales TBoardFigures::Headline() const
{
    // Example: 1000 admitted at the sales read plus 25 admitted since gives 1025 on the headline.
    TBoardSales headline = Sales;
    headline.Admitted += Journal.AdmittedSinceSales;
    headline.Entries += Journal.EntriesSinceSales;
    return headline;
}

std::vector<TBoardList> TBoardFigures::Lists() const
{
    // Without any list there are no rows at all, not even the all-desks row.
    if (Sales.Lists.Empty()) {
        return {};
    }
    const auto since = [this](qint64 pList) {
        const auto found = Journal.ListsSinceSales.find(pList);
        return found == Journal.ListsSinceSales.end() ? TBoardListReadings() : found->second;
    };
    std::vector<TBoardList> lists = Sales.Lists.Lists;
    for (TBoardList& list : lists) {
        // A list with no readings at the sales read keeps the readings it already carries, and
        // then gets its journal readings added.
        if (const auto found = Sales.Lists.Readings.find(list.LisId); found != Sales.Lists.Readings.end()) {
            list.Readings = found->second;
        }
        list.Readings += since(list.LisId);
    }

    TBoardList every;
    every.Nome = QStringLiteral("Todas as mesas");
    for (const auto& [list, readings] : Sales.Lists.Readings) {
        every.Readings += readings;
    }
    for (const auto& [list, readings] : Journal.ListsSinceSales) {
        every.Readings += readings;
    }
    // Over every sale each exit and re-entry moves one person, whichever list the desk had: the rows since the
    // sales bring the count inside up to date as they do the admitted.
    const TBoardSales headline = Headline();
    every.Admitted = headline.Admitted;
    qint64 movedSince = 0;
    for (const auto& [list, readings] : Journal.ListsSinceSales) {
        movedSince += readings.Reentries - readings.Exits;
    }
    // Example: 1025 admitted, 40 outside at the sales read, and 5 re-entries and 2 exits since
    // then give 1025 - 40 + 3 = 988 inside; a negative result shows as 0.
    every.Inside = std::max<qint64>(0, headline.Admitted - Sales.Lists.Outside + movedSince);
    lists.push_back(std::move(every));
    return lists;
}

QString TBoardText::Count(qint64 pValue)
{
    // Thousands are grouped the Brazilian way, so 12345 reads "12.345".
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(pValue);
}

QString TBoardText::Percent(qint64 pPart, qint64 pWhole)
{
    // A zero or negative whole gives "-" rather than a division by zero; 250 of 1000 reads
    // "25,0%".
    if (pWhole <= 0) {
        return QStringLiteral("-");
    }
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(100.0 * double(pPart) / double(pWhole), 'f', 1) +
           QLatin1Char('%');
}

QString TBoardText::Total(const TBoardSales& pSales)
{
    QString text = QStringLiteral("Entraram %1 de %2 ingressos vendidos (%3)")
                       .arg(Count(pSales.Admitted), Count(pSales.Sold), Percent(pSales.Admitted, pSales.Sold));
    // The entries appear only when they differ from the admitted count.
    if (pSales.Entries != pSales.Admitted) {
        text += QStringLiteral(", %1 entradas").arg(Count(pSales.Entries));
    }
    return text;
}

QString TBoardText::LastScan(const QDateTime& pLastScan, const QDateTime& pNow)
{
    if (!pLastScan.isValid()) {
        return QStringLiteral("-");
    }
    const QString time = pLastScan.date() == pNow.date() ? pLastScan.toString(QStringLiteral("HH:mm:ss"))
                                                         : pLastScan.toString(QStringLiteral("dd/MM HH:mm:ss"));
    // Whole minutes, truncated: 150 seconds reads "(há 2 min)", and under a minute, or a scan
    // later than pNow, shows the time alone.
    const qint64 minutes = pLastScan.secsTo(pNow) / 60;
    return minutes > 0 ? QStringLiteral("%1 (há %2 min)").arg(time).arg(minutes) : time;
}

QString TCheckinBoardQueries::RefusalReason(TJournalResult pResult, const QString& pMotivo)
{
    if (pResult == TJournalResult::NotFound) {
        return QStringLiteral("Ingresso não encontrado.");
    }
    // A reason stored with the barcode before it still counts under the reason alone.
    QString reason = pMotivo;
    // Line endings are made uniform first so that section takes only the text after the last line
    // break, e.g. a barcode line followed by "Já utilizado" counts as "Já utilizado".
    reason.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    reason = reason.section(QLatin1Char('\n'), -1).trimmed();
    return reason.isEmpty() ? QStringLiteral("Recusado sem motivo informado") : reason;
}

TBoardSales TCheckinBoardQueries::ReadSales(const QDateTime& pNow)
{
    std::map<int, TBoardTicketType> types;
    TSqlResultSet names = Query(FAdapter, kTicketTypes);
    for (bool more = !names.IsEmpty(); more; more = names.Next()) {
        // A repeated ING_ID overwrites the earlier row, so the last one read is kept.
        TBoardTicketType& type = types[names.Value(0).toInt()];
        type.IngId = names.Value(0).toInt();
        type.Descricao = names.Value(1).toString();
        type.Tipo = names.Value(2).toString();
    }

    TBoardSales sales;
    // Counted per event and type, so that a list's scope can be summed; the table shows one row per type.
    std::map<int, TBoardTicketType> soldByType;
    TBoardAdmittedByType admittedByType;
    TSqlResultSet counts = Query(FAdapter, kSalesByType);
    for (bool more = !counts.IsEmpty(); more; more = counts.Next()) {
        const int ingId = counts.Value(1).toInt();
        // The first row of a type fills in its names; rows for the same type under other events
        // only add to its counts.
        auto [entry, added] = soldByType.try_emplace(ingId);
        TBoardTicketType& type = entry->second;
        if (added) {
            if (const auto found = types.find(ingId); found != types.end()) {
                type = found->second;
            } else {
                // Sold under a ticket type that no longer exists: such tickets never enter, but were sold.
                type.IngId = ingId;
                type.Descricao = QStringLiteral("Ingresso %1 (sem cadastro)").arg(ingId);
            }
        }
        const qint64 sold = counts.Value(2).toLongLong();
        const qint64 admitted = counts.Value(3).toLongLong();
        const qint64 entries = counts.Value(4).toLongLong();
        type.Sold += sold;
        type.Admitted += admitted;
        type.Entries += entries;
        sales.Sold += sold;
        sales.Admitted += admitted;
        sales.Entries += entries;
        // Keyed by event and type, so that TBoardListQueries can sum the admitted within each
        // list's scope.
        admittedByType[{counts.Value(0).toLongLong(), ingId}] += admitted;
    }
    std::vector<TBoardTicketType> sold;
    for (auto& [ingId, type] : soldByType) {
        sold.push_back(std::move(type));
    }
    // Ties on description and type fall back to the id, so equal names keep a fixed order between
    // refreshes.
    std::sort(sold.begin(), sold.end(), [](const TBoardTicketType& pLeft, const TBoardTicketType& pRight) {
        return std::tie(pLeft.Descricao, pLeft.Tipo, pLeft.IngId) <
               std::tie(pRight.Descricao, pRight.Tipo, pRight.IngId);
    });
    sales.Types = std::move(sold);
    sales.Lists = TBoardListQueries(FAdapter).Read(admittedByType);
    // The caller's clock, not the database's, marks when these figures were read.
    sales.ReadAt = pNow;
    return sales;
}

} // namespace kivo
