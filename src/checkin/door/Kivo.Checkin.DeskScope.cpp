/*
 * Keeps a desk's admission scope, built from its settings: either a named list read through the
 * database or a bare event id, with the exit flag laid on top. Current serves scans and rereads at
 * most once every kReloadMs. Check rereads at once and builds the attendant's notice. Known
 * answers offline decisions from whatever was last read. One mutex guards the cached scope, its
 * timer and the read flag, because a request given up at its deadline can overlap the next one.
 */
#include "checkin/door/Kivo.Checkin.DeskScope.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

namespace kivo {

namespace {

const QString kEvents = QStringLiteral("Select EVENTOS From KIVO_MESA_EVENTOS");

} // namespace

TCheckinScope TCheckinDeskScope::Load(TSqlConnectionAdapter& pAdapter) const
{
    // A list wins over an event; with neither, the default scope is kept.
    TCheckinScope scope;
    const QString list = FSettings.List.trimmed();
    if (!list.isEmpty()) {
        scope = TCheckinScope::ForList(pAdapter, list);
    } else if (FSettings.Event != 0) {
        scope = TCheckinScope::ForEvent(FSettings.Event);
    }
    scope.SetExit(FSettings.Exit);
    return scope;
}

TCheckinScope TCheckinDeskScope::Current(TSqlConnectionAdapter& pAdapter)
{
    const std::lock_guard<std::mutex> lock(FMutex);
    if (!FSettings.Names()) {
        // Nothing to read: the rule alone, as ever.
        FScope.SetExit(FSettings.Exit);
        return FScope;
    }
    // FFresh starts at zero, so it has already expired on the first call and the first scan always
    // loads. If Load raises, the timer and FRead stay as they were, and the next scan tries again.
    if (FFresh.hasExpired()) {
        FScope = Load(pAdapter);
        FFresh.setRemainingTime(kReloadMs);
        FRead = true;
    }
    return FScope;
}

std::optional<TCheckinScope> TCheckinDeskScope::Known() const
{
    const std::lock_guard<std::mutex> lock(FMutex);
    if (FRead) {
        return FScope;
    }
    // A list that was never read cannot be rebuilt without the database, so offline decisions get
    // nothing.
    if (!FSettings.List.trimmed().isEmpty()) {
        return std::nullopt;
    }
    TCheckinScope scope = FSettings.Event != 0 ? TCheckinScope::ForEvent(FSettings.Event) : TCheckinScope();
    scope.SetExit(FSettings.Exit);
    return scope;
}

QString TCheckinDeskScope::Check(TSqlConnectionAdapter& pAdapter)
{
    // Loaded outside the lock. The result replaces the cache even when it is not usable.
    TCheckinScope scope = Load(pAdapter);
    {
        const std::lock_guard<std::mutex> lock(FMutex);
        FScope = scope;
        FFresh.setRemainingTime(kReloadMs);
        FRead = true;
    }
    if (!scope.Usable()) {
        return scope.Problem() + QStringLiteral(" Nenhum ingresso é admitido nesta mesa.");
    }
    QString text = Describe(scope);
    // Only an unscoped desk is warned, and only when two or more events have sales.
    if (!scope.IsScoped() && EventsWithSales(pAdapter) > 1) {
        const QString several = QStringLiteral("O banco tem vendas de mais de um evento e esta mesa admite todos; "
                                               "defina Checkin.List ou Checkin.Event.");
        text = text.isEmpty() ? several : text + QStringLiteral(" — ") + several;
    }
    return text;
}

int TCheckinDeskScope::EventsWithSales(TSqlConnectionAdapter& pAdapter)
{
    const TSqlResultSet result = pAdapter.Statement().Build(kEvents, {}).AsIterator();
    // An empty result counts as zero events.
    return result.IsEmpty() ? 0 : result.Value(0).toInt();
}

QString TCheckinDeskScope::Describe(const TCheckinScope& pScope)
{
    QString text;
    if (!pScope.ListName().isEmpty()) {
        text = QStringLiteral("Lista \"%1\" (evento %2)").arg(pScope.ListName()).arg(pScope.EventId());
        if (pScope.Reentry()) {
            text += QStringLiteral(", com reentrada");
        }
    } else if (pScope.EventId() != 0) {
        text = QStringLiteral("Evento %1").arg(pScope.EventId());
    }
    if (pScope.IsExit()) {
        text = text.isEmpty() ? QStringLiteral("Mesa de SAÍDA") : QStringLiteral("SAÍDA — ") + text;
    }
    return text;
}

} // namespace kivo
