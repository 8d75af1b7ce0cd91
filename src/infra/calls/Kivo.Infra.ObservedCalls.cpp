/*
 * Implements the locked members of the aspect registry; each of them takes FMutex, so
 * registration, weaving and lookups may come from several threads.
 */
#include "infra/calls/Kivo.Infra.ObservedCalls.h"

namespace kivo {

TAspectContext& AspectContext()
{
    // A function-local static is built on first use, and C++ builds it only once even when first
    // calls run concurrently.
    static TAspectContext context;
    return context;
}

void TAspectContext::UnregisterAll()
{
    std::lock_guard lock(FMutex);
    FAspects.clear();
}

bool TAspectContext::IsRegistered(const QString& pQualifiedName) const
{
    std::lock_guard lock(FMutex);
    return FAspects.count(pQualifiedName) != 0;
}

void TAspectContext::Proxify(const void* pInstance)
{
    std::lock_guard lock(FMutex);
    FWoven.insert(pInstance);
}

void TAspectContext::Unproxify(const void* pInstance)
{
    std::lock_guard lock(FMutex);
    FWoven.erase(pInstance);
}

bool TAspectContext::IsProxified(const void* pInstance) const
{
    std::lock_guard lock(FMutex);
    return FWoven.count(pInstance) != 0;
}

std::vector<IAspect*> TAspectContext::Aspects() const
{
    std::lock_guard lock(FMutex);
    // Copying the raw pointers lets Invoke run the hooks without holding FMutex; the aspects
    // themselves stay owned by FAspects.
    std::vector<IAspect*> result;
    result.reserve(FAspects.size());
    for (const auto& [name, aspect] : FAspects) {
        result.push_back(aspect.get());
    }
    return result;
}

} // namespace kivo
