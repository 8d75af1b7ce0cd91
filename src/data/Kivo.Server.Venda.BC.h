#pragma once

#include "data/Kivo.Server.Base.BC.h"
#include "data/Kivo.Server.Venda.DAO.h"

namespace kivo {

// Carries the check-in refusals: the barcode, CR LF and the reason.
KIVO_DECLARE_EXCEPTION(EServerVendaBCException, EServerBaseBCException);

extern template class TKivoBaseBC<TServerVendaDAO>;

class TServerVendaBC : public TServerBaseBC<TServerVendaDAO>
{
};

} // namespace kivo
