#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace kivo {

struct TMethodParam
{
    QString Name;
    QString Type;
};

// Run-time description of a method that can be intercepted: its name, declared parameters and attributes.
struct TMethodInfo
{
    QString Name;
    std::vector<TMethodParam> Params;
    QStringList Attributes;
};

// The three hooks that the context calls around an intercepted method of a woven instance.
class IAspect
{
public:
    virtual ~IAspect() = default;
    virtual void DoBefore(const QString& pClassName, const TMethodInfo& pMethod, const QVariantList& pArgs,
                          bool& pDoInvoke, QVariant& pResult) = 0;
    virtual void DoAfter(const QString& pClassName, const TMethodInfo& pMethod, const QVariantList& pArgs,
                         QVariant& pResult) = 0;
    virtual void DoException(const QString& pClassName, const TMethodInfo& pMethod, const QVariantList& pArgs,
                             bool& pRaiseException, const std::exception& pTheException, QVariant& pResult) = 0;
};

// Process-wide registry of aspects and of the woven instances. C++ has no run-time method
// interception, so an interceptable method runs its body through Invoke (see Invoke below);
// only instances that were proxified reach the aspects, and Unproxify really stops them.
class TAspectContext
{
public:
    template <class TAspectClass> void RegisterAspect(const QString& pQualifiedName)
    {
        std::lock_guard lock(FMutex);
        if (FAspects.count(pQualifiedName) == 0) {
            FAspects.emplace(pQualifiedName, std::make_unique<TAspectClass>());
        }
    }
    void UnregisterAll();
    bool IsRegistered(const QString& pQualifiedName) const;

    void Proxify(const void* pInstance);
    void Unproxify(const void* pInstance);
    bool IsProxified(const void* pInstance) const;

    // Runs pBody and, when the instance is woven, every aspect's hooks around it.
    template <class TBody>
    auto Invoke(const void* pInstance, const QString& pClassName, const TMethodInfo& pMethod, const QVariantList& pArgs,
                TBody&& pBody) -> decltype(pBody());

private:
    std::vector<IAspect*> Aspects() const;

    mutable std::mutex FMutex;
    std::map<QString, std::unique_ptr<IAspect>> FAspects;
    std::set<const void*> FWoven;
};

TAspectContext& AspectContext();

template <class TBody>
auto TAspectContext::Invoke(const void* pInstance, const QString& pClassName, const TMethodInfo& pMethod,
                            const QVariantList& pArgs, TBody&& pBody) -> decltype(pBody())
{
    using TResult = decltype(pBody());
    if (!IsProxified(pInstance)) {
        return pBody();
    }
    const std::vector<IAspect*> aspects = Aspects();
    QVariant result;
    bool doInvoke = true;
    for (IAspect* aspect : aspects) {
        aspect->DoBefore(pClassName, pMethod, pArgs, doInvoke, result);
    }
    // Only the method's own failure reaches DoException; the exit hooks run after the try.
    auto failed = [&](const std::exception& error) {
        bool raise = true;
        QVariant empty;
        for (IAspect* aspect : aspects) {
            aspect->DoException(pClassName, pMethod, pArgs, raise, error, empty);
        }
    };
    if constexpr (std::is_void_v<TResult>) {
        try {
            pBody();
        } catch (const std::exception& error) {
            failed(error);
            throw;
        }
        for (IAspect* aspect : aspects) {
            aspect->DoAfter(pClassName, pMethod, pArgs, result);
        }
    } else {
        std::optional<TResult> value;
        try {
            value.emplace(pBody());
        } catch (const std::exception& error) {
            failed(error);
            throw;
        }
        result = QVariant::fromValue(*value);
        for (IAspect* aspect : aspects) {
            aspect->DoAfter(pClassName, pMethod, pArgs, result);
        }
        return std::move(*value);
    }
}

} // namespace kivo
