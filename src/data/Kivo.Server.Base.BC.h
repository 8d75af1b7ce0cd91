#pragma once

#include "data/Kivo.Base.BC.h"

namespace kivo {

KIVO_DECLARE_EXCEPTION(EServerBaseBCException, EKivoBaseBCException);

// Business objects of the local database.
template <class TDAO> class TServerBaseBC : public TKivoBaseBC<TDAO>
{
};

} // namespace kivo
