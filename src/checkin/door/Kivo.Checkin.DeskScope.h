#pragma once

#include "checkin/Kivo.Checkin.Scope.h"

#include <QDeadlineTimer>
#include <QString>
#include <mutex>
#include <optional>

namespace kivo {

class TSqlConnectionAdapter;

// What a desk is set to admit to: Checkin.List, Checkin.Event (without a list) and Checkin.Direction.
struct TDeskScopeSettings
{
    QString List;
    qint64 Event = 0;
    bool Exit = false;

    bool Names() const { return !List.trimmed().isEmpty() || Event != 0; }
};

// The desk's scope as its scans use it: read on the session's thread when first needed and again after
// kReloadMs, so a list a supervisor changed reaches the door within that time without a restart.
class TCheckinDeskScope
{
public:
    static constexpr qint64 kReloadMs = 30000;

    explicit TCheckinDeskScope(const TDeskScopeSettings& pSettings) : FSettings(pSettings) {}

    const TDeskScopeSettings& Settings() const { return FSettings; }
    // The scope for the next scan; database errors pass unchanged and leave the last scope read.
    TCheckinScope Current(TSqlConnectionAdapter& pAdapter);
    // The scope read afresh, with what the attendant should know about it: the list and direction, a list missing
    // or disabled, or a desk with no scope on a database holding sales of several events.
    QString Check(TSqlConnectionAdapter& pAdapter);

    // The scope as last read, for decisions made without the server: nothing when the desk names a list it has
    // not read yet.
    std::optional<TCheckinScope> Known() const;

    // How many events have sales, counted up to two.
    static int EventsWithSales(TSqlConnectionAdapter& pAdapter);
    // The line that says what the desk admits to; empty for an unscoped entry desk.
    static QString Describe(const TCheckinScope& pScope);

private:
    TCheckinScope Load(TSqlConnectionAdapter& pAdapter) const;

    const TDeskScopeSettings FSettings;
    mutable std::mutex FMutex; // a request given up at its deadline may still be running beside the next one
    TCheckinScope FScope;
    QDeadlineTimer FFresh{0};
    bool FRead = false;
};

} // namespace kivo
