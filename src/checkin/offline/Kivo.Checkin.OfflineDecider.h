#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"
#include "checkin/Kivo.Checkin.Scope.h"
#include "checkin/offline/Kivo.Checkin.PeerMessage.h"
#include "infra/Kivo.Infra.Exception.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace kivo {

class TCheckinOfflineQueue;
class TSqlConnectionAdapter;

// A desk that may not decide without its server just now, and why (the copy missing, stale or damaged, the list
// never read).
KIVO_DECLARE_EXCEPTION(ECheckinOfflineError, Exception);

// Who decides, as the queue and the announcements name it.
struct TOfflineDesk
{
    QString Desk;
    QString OsUser;
    qint32 Intervalo = 0;
};

// One scan decided from the desk's local copy while its server is gone: the same scope and rule as online, on the
// copy's sale. A movement is stored in the queue (on the disk) before the copy is changed and before the verdict is
// given; nothing is shown that the queue does not hold. Refusals and misses change nothing and are only logged.
class TCheckinOfflineDecider
{
public:
    // pLocal: the copy's file, on its session's thread. pAnnouncement receives what the other desks must hear when a
    // movement was recorded. Never raises: failures are the outcome's (verdict Error).
    static TCheckinOutcome Decide(TSqlConnectionAdapter& pLocal, TCheckinOfflineQueue& pQueue,
                                  const std::optional<TCheckinScope>& pScope, const TOfflineDesk& pDesk,
                                  const QString& pFieldText, const QDateTime& pNow,
                                  std::optional<TPeerAnnouncement>* pAnnouncement = nullptr);
};

} // namespace kivo
