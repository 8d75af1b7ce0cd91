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
const QString kSalesByType = QStringLiteral("SELECT ING_ID, VENDIDAS, ADMITIDAS, ENTRADAS FROM KIVO_PAINEL_VENDAS");

const QString kTicketTypes = QStringLiteral("SELECT ING_ID, ING_DESCRICAO, ING_TIPO FROM KIVO_PAINEL_INGRESSOS");

TSqlResultSet Query(TSqlConnectionAdapter& pAdapter, const QString& pSql, const QVariantList& pParams = {})
{
    return pAdapter.Statement().Build(pSql, pParams).AsIterator();
}

} // namespace

TBoardSales TBoardFigures::Headline() const
{
    TBoardSales headline = Sales;
    headline.Admitted += Journal.AdmittedSinceSales;
    headline.Entries += Journal.EntriesSinceSales;
    return headline;
}

QString TBoardText::Count(qint64 pValue)
{
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(pValue);
}

QString TBoardText::Percent(qint64 pPart, qint64 pWhole)
{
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
    reason.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    reason = reason.section(QLatin1Char('\n'), -1).trimmed();
    return reason.isEmpty() ? QStringLiteral("Recusado sem motivo informado") : reason;
}

TBoardSales TCheckinBoardQueries::ReadSales(const QDateTime& pNow)
{
    std::map<int, TBoardTicketType> types;
    TSqlResultSet names = Query(FAdapter, kTicketTypes);
    for (bool more = !names.IsEmpty(); more; more = names.Next()) {
        TBoardTicketType& type = types[names.Value(0).toInt()];
        type.IngId = names.Value(0).toInt();
        type.Descricao = names.Value(1).toString();
        type.Tipo = names.Value(2).toString();
    }

    TBoardSales sales;
    std::vector<TBoardTicketType> sold;
    TSqlResultSet counts = Query(FAdapter, kSalesByType);
    for (bool more = !counts.IsEmpty(); more; more = counts.Next()) {
        const int ingId = counts.Value(0).toInt();
        TBoardTicketType type;
        if (const auto found = types.find(ingId); found != types.end()) {
            type = found->second;
        } else {
            // Sold under a ticket type that no longer exists: such tickets never enter, but were sold.
            type.IngId = ingId;
            type.Descricao = QStringLiteral("Ingresso %1 (sem cadastro)").arg(ingId);
        }
        type.Sold = counts.Value(1).toLongLong();
        type.Admitted = counts.Value(2).toLongLong();
        type.Entries = counts.Value(3).toLongLong();
        sales.Sold += type.Sold;
        sales.Admitted += type.Admitted;
        sales.Entries += type.Entries;
        sold.push_back(std::move(type));
    }
    std::sort(sold.begin(), sold.end(), [](const TBoardTicketType& pLeft, const TBoardTicketType& pRight) {
        return std::tie(pLeft.Descricao, pLeft.Tipo, pLeft.IngId) <
               std::tie(pRight.Descricao, pRight.Tipo, pRight.IngId);
    });
    sales.Types = std::move(sold);
    sales.ReadAt = pNow;
    return sales;
}

} // namespace kivo
