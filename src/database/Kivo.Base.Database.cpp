/*
 * Registers the object with the aspect context's proxy once it is built, and removes it again
 * before destruction.
 */
#include "database/Kivo.Base.Database.h"

#include "infra/calls/Kivo.Infra.ObservedCalls.h"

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
