#pragma once

#include "infra/Kivo.Infra.Exception.h"
#include "infra/calls/Kivo.Infra.ObservedCalls.h"

#include <memory>

namespace kivo {

KIVO_DECLARE_EXCEPTION(EKivoBaseBCException, Exception);

// Base of the business objects: creates and owns one DAO, then is woven by the aspect context;
// on destruction it withdraws first, then frees the DAO.
template <class TDAO> class TKivoBaseBC
{
public:
    TKivoBaseBC() : FPersistence(std::make_unique<TDAO>()) { AspectContext().Proxify(this); }
    virtual ~TKivoBaseBC() { AspectContext().Unproxify(this); }
    TKivoBaseBC(const TKivoBaseBC&) = delete;
    TKivoBaseBC& operator=(const TKivoBaseBC&) = delete;

    TDAO& Persistence() const { return *FPersistence; }

private:
    std::unique_ptr<TDAO> FPersistence;
};

} // namespace kivo
