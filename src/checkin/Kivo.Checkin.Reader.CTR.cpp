/*
 * Runs the check-in rule for one barcode on this controller's own database session and keeps what
 * the last accepted scan read. The constructor sets the session up so its connections run the
 * schema upgrade. ReadBarCode clears the previous answer, hands a TCheckinDecision to the session
 * and waits. The getters then return the fields copied from the accepted row.
 */
#include "checkin/Kivo.Checkin.Reader.CTR.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "config/Kivo.Checkin.Config.h"
#include "config/Kivo.Server.Config.h"
#include "data/Kivo.Server.Venda.BC.h"
#include "database/Kivo.Server.Database.Session.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

namespace kivo {

TCheckinReaderCTR::TCheckinReaderCTR()
    : FJournal(TCheckinJournal::ForThisDesk()), FServerVendaBC(std::make_unique<TServerVendaBC>()),
      FSession(std::make_unique<TDatabaseSession>(
          TDatabaseSessionSettings::Configured(TServerConfig::Instance().ScanTimeout())))
{
    // Registered before any request is run, so the upgrade comes ahead of the first scan on a
    // connection.
    FSession->SetUpConnection([](TSqlConnectionAdapter& pAdapter) { TServerSchemaUpgrade(pAdapter).Run(); });
}

TCheckinReaderCTR::~TCheckinReaderCTR()
{
    FSession.reset();
    FServerVendaBC.reset();
}

bool TCheckinReaderCTR::ReadBarCode(const QString& pBarCode)
{
    // Cleared before the empty-barcode check, so a refusal or an exception leaves the getters
    // empty.
    FIngressoDescricao.clear();
    FIngressoTipo.clear();
    FAcceptedRow.reset();
    // Not trimmed here: a barcode of blanks is looked up as it is.
    if (pBarCode.isEmpty()) {
        throw EServerVendaBCException(QStringLiteral("Código de barra não informado"));
    }

    const QDeadlineTimer deadline(TServerConfig::Instance().ScanTimeout(), Qt::PreciseTimer);
    const qint32 intervalo = TCheckinConfig::Instance().Intervalo();
    // A copy owned by the request, so the work reads nothing of this controller while it runs.
    const TCheckinJournal journal = FJournal;
    // Shared with the request: one given up at its deadline may still be running afterwards.
    auto accepted = std::make_shared<std::optional<TCheckinRow>>();
    const TDatabaseAnswer answer = FSession->RunAndWait(
        [accepted, intervalo, journal, pBarCode](TDatabaseRequest& pRequest) {
            TCheckinDecision decision(intervalo, &journal);
            decision.SetDeadline(pRequest.Deadline());
            std::optional<TCheckinRow> row = decision.Run(pRequest.Adapter(), pBarCode);
            // The row is published only when Settle returns true; otherwise accepted stays empty
            // and the call reports no acceptance.
            if (pRequest.Settle()) {
                *accepted = std::move(row);
            }
        },
        deadline);
    // Failures, timeouts included, raise here, before the fields below are set.
    answer.RaiseIfFailed();
    if (*accepted) {
        FIngressoDescricao = (*accepted)->Descricao;
        FIngressoTipo = (*accepted)->Tipo;
        FAcceptedRow = *accepted;
    }
    return accepted->has_value();
}

QString TCheckinReaderCTR::GetIngressoDescricao() const
{
    return FIngressoDescricao;
}

QString TCheckinReaderCTR::GetIngressoTipo() const
{
    return FIngressoTipo;
}

} // namespace kivo
