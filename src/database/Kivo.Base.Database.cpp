#include "database/Kivo.Base.Database.h"

#include "infra/aspect/Kivo.Infra.MethodWrapping.h"

namespace kivo {

TKivoBaseDatabase::~TKivoBaseDatabase()
{
    BeforeDestruction();
}

void TKivoBaseDatabase::AfterConstruction()
{
    AspectContext().Proxify(this);
}

void TKivoBaseDatabase::BeforeDestruction()
{
    AspectContext().Unproxify(this);
}

} // namespace kivo
