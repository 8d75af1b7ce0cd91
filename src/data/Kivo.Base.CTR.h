#pragma once

namespace kivo {

// Base of the controllers: woven by the aspect context once built, withdrawn before it is torn
// down. A derived controller builds its own parts after this constructor and frees them before
// this destructor.
class TKivoBaseCTR
{
public:
    virtual ~TKivoBaseCTR();
    TKivoBaseCTR(const TKivoBaseCTR&) = delete;
    TKivoBaseCTR& operator=(const TKivoBaseCTR&) = delete;

protected:
    TKivoBaseCTR();
};

} // namespace kivo
