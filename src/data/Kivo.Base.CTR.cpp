/*
 * Weaves every controller into the aspect context when it is built and withdraws it when it is
 * destroyed.
 */
#include "data/Kivo.Base.CTR.h"

#include "infra/calls/Kivo.Infra.ObservedCalls.h"

namespace kivo {

TKivoBaseCTR::TKivoBaseCTR()
{
    AspectContext().Proxify(this);
}

TKivoBaseCTR::~TKivoBaseCTR()
{
    AspectContext().Unproxify(this);
}

} // namespace kivo
