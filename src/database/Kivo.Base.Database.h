#pragma once

#include "infra/Kivo.Infra.Exception.h"

namespace kivo {

KIVO_DECLARE_EXCEPTION(EKivoBaseDatabaseException, Exception);

// Base of the database modules: woven by the aspect context for its whole life.
class TKivoBaseDatabase
{
public:
    TKivoBaseDatabase() = default;
    virtual ~TKivoBaseDatabase();
    TKivoBaseDatabase(const TKivoBaseDatabase&) = delete;
    TKivoBaseDatabase& operator=(const TKivoBaseDatabase&) = delete;

protected:
    // The most derived class calls these last in its constructor and first in its destructor.
    void AfterConstruction();
    void BeforeDestruction();
};

} // namespace kivo
