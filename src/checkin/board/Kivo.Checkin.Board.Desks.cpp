/*
 * Reads each desk's last report from the server's desk view into states sorted by name, and turns
 * a state into the text the board shows. Any stored state other than "offline" counts as online,
 * and silence beyond kSilentSeconds outweighs either.
 */
#include "checkin/board/Kivo.Checkin.Board.Desks.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <algorithm>

namespace kivo {

std::vector<TBoardDeskState> TBoardDeskQueries::Read()
{
    TSqlResultSet rows =
        FAdapter.Statement()
            .Build(QStringLiteral("SELECT MES_NOME, MES_ESTADO, MES_FILA, MES_CONTATO, MES_SEGUNDOS FROM "
                                  "KIVO_PAINEL_MESAS"))
            .AsIterator();
    std::vector<TBoardDeskState> desks;
    for (bool more = !rows.IsEmpty(); more; more = rows.Next()) {
        TBoardDeskState desk;
        desk.Nome = rows.Value(0).toString().trimmed();
        desk.Offline = rows.Value(1).toString().trimmed() == QLatin1String("offline");
        desk.Fila = rows.Value(2).toLongLong();
        desk.Contato = rows.Value(3).toDateTime();
        desk.SecondsSince = rows.Value(4).toLongLong();
        desks.push_back(desk);
    }
    // Sorted here so the board's order does not depend on the order the view returns rows in.
    std::sort(desks.begin(), desks.end(),
              [](const TBoardDeskState& pLeft, const TBoardDeskState& pRight) { return pLeft.Nome < pRight.Nome; });
    return desks;
}

QString TBoardDeskText::State(const TBoardDeskState& pDesk)
{
    // Checked before the stored state: at 121 seconds a desk reads "Sem contato" whatever it last
    // said, while at exactly 120 it still shows its own state.
    if (pDesk.SecondsSince > kSilentSeconds) {
        return QStringLiteral("Sem contato");
    }
    return pDesk.Offline ? QStringLiteral("Offline") : QStringLiteral("Online");
}

QString TBoardDeskText::Contact(const QDateTime& pContato)
{
    return pContato.toString(QStringLiteral("dd/MM HH:mm:ss"));
}

} // namespace kivo
