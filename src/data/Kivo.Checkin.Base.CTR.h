#pragma once

#include "data/Kivo.Base.CTR.h"

namespace kivo {

// Controllers of the check-in desk.
class TCheckinBaseCTR : public TKivoBaseCTR
{
protected:
    TCheckinBaseCTR() = default;
};

} // namespace kivo
