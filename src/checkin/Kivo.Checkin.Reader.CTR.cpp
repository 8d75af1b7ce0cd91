#include "checkin/Kivo.Checkin.Reader.CTR.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "config/Kivo.Checkin.Config.h"
#include "data/Kivo.Server.Venda.BC.h"
#include "database/Kivo.Server.Database.Access.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

namespace kivo {

TCheckinReaderCTR::TCheckinReaderCTR()
    : FJournal(TCheckinJournal::ForThisDesk()), FServerVendaBC(std::make_unique<TServerVendaBC>())
{
}

TCheckinReaderCTR::~TCheckinReaderCTR()
{
    FServerVendaBC.reset();
}

bool TCheckinReaderCTR::ReadBarCode(const QString& pBarCode)
{
    FIngressoDescricao.clear();
    FIngressoTipo.clear();
    FAcceptedRow.reset();
    // Not trimmed here: a barcode of blanks is looked up as it is.
    if (pBarCode.isEmpty()) {
        throw EServerVendaBCException(QStringLiteral("Código de barra não informado"));
    }

    TSqlConnectionAdapter& connection = ServerConnection();
    connection.Connect();
    std::optional<TCheckinRow> accepted;
    try {
        accepted = TCheckinDecision(TCheckinConfig::Instance().Intervalo(), &FJournal).Run(connection, pBarCode);
        if (accepted) {
            FIngressoDescricao = accepted->Descricao;
            FIngressoTipo = accepted->Tipo;
            FAcceptedRow = accepted;
        }
    } catch (...) {
        try {
            connection.Disconect();
        } catch (...) {
            // The rule's own error says more than a failed disconnect.
        }
        throw;
    }
    connection.Disconect();
    return accepted.has_value();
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
