#include "data/Kivo.Base.CTR.h"

#include "infra/aspect/Kivo.Infra.MethodWrapping.h"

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
