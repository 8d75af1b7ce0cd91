/*
 * Sends one desk's state to the server through the KIVO_MESA_CONTATO procedure: the desk name,
 * "offline" or "online", and how many decisions are still queued.
 */
#include "checkin/door/Kivo.Checkin.DeskContact.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

namespace kivo {

QString TCheckinDeskContact::StateText(bool pOffline)
{
    return pOffline ? QStringLiteral("offline") : QStringLiteral("online");
}

void TCheckinDeskContact::Report(TSqlConnectionAdapter& pAdapter, const QString& pDesk, bool pOffline,
                                 qint64 pQueueLength)
{
    TSqlStatement& statement = pAdapter.Statement().Build(
        QStringLiteral("EXECUTE PROCEDURE KIVO_MESA_CONTATO(?, ?, ?)"), {pDesk, StateText(pOffline), pQueueLength});
    // If the caller already has a transaction open, the report joins it and commits or rolls back
    // with the caller's work.
    if (pAdapter.InTransaction()) {
        statement.ExecuteInOpenTransaction();
    } else {
        statement.Execute();
    }
}

} // namespace kivo
