#pragma once

#include "data/Kivo.Server.Base.DAO.h"

namespace kivo {

KIVO_DECLARE_EXCEPTION(EServerVendaDAOException, EServerBaseDAOException);

// Sales joined with their ticket type. Its one query, Venda, stays closed in the desk; the
// check-in rule runs statements of its own.
class TServerVendaDAO : public TServerBaseDAO
{
public:
    TServerVendaDAO();
    ~TServerVendaDAO() override;

    TKivoQuery& Venda() { return *FVenda; }

    // The stored layout of Venda: its text and its seventeen fields.
    static const TKivoQueryDef& VendaDef();

private:
    TKivoQuery* FVenda = nullptr;
};

} // namespace kivo
