/*
 * Keeps probing a database that did not answer until it does, without blocking the caller. A
 * single-shot timer starts each probe, the session runs ProbeWork under the deadline, and the
 * answer callback either marks the database reached and emits Answered, or emits Failing and
 * restarts the timer. FProbing and FReached together make sure only one probe is pending at a
 * time.
 */
#include "database/Kivo.Server.Database.Retry.h"

#include "database/Kivo.Server.Database.Probe.h"
#include "database/Kivo.Server.Database.Session.h"
#include "database/Kivo.Server.Database.Setup.h"
#include "logging/Kivo.Logging.h"

namespace kivo {

TServerDatabaseRetry::TServerDatabaseRetry(const TDatabaseTarget& pTarget, int pDeadlineMs, int pIntervalMs,
                                           QObject* pParent)
    : QObject(pParent),
      FSession(std::make_unique<TDatabaseSession>(TDatabaseSessionSettings::For(pTarget, pDeadlineMs))),
      FDeadlineMs(pDeadlineMs)
{
    // The timer fires only once and is restarted after each answer, so the interval counts from
    // the end of the previous probe, never from its start.
    FNext.setSingleShot(true);
    FNext.setInterval(pIntervalMs);
    connect(&FNext, &QTimer::timeout, this, &TServerDatabaseRetry::Probe);
}

// The session gives up a probe still running without waiting for it.
TServerDatabaseRetry::~TServerDatabaseRetry() = default;

std::unique_ptr<TServerDatabaseRetry> TServerDatabaseRetry::ForConfigured(int pIntervalMs)
{
    return std::make_unique<TServerDatabaseRetry>(ReadConfiguredTarget(), StartupDatabaseTimeoutMs(), pIntervalMs);
}

void TServerDatabaseRetry::Start()
{
    // Start does nothing once the database is reached or while a probe is pending, so calling it
    // repeatedly never stacks probes.
    if (!FReached && !FProbing) {
        FNext.start();
    }
}

void TServerDatabaseRetry::Probe()
{
    FProbing = true;
    // FAttempts counts every probe, including the one that finally succeeds; the success log
    // reports that number.
    ++FAttempts;
    const bool embedded = FSession->Settings().Embedded();
    // this is passed as the receiver, so the session drops the callback if the retry object has
    // gone by the time the answer arrives.
    FSession->Run(
        ProbeWork, QDeadlineTimer(FDeadlineMs, Qt::PreciseTimer), this,
        [this, embedded](const TDatabaseAnswer& pAnswer) {
            FProbing = false;
            TDatabaseFailure failure = TDatabaseFailure::Other;
            const TDatabaseProbe probe = ProbeOutcome(pAnswer, embedded, &failure);
            if (probe == TDatabaseProbe::Reached) {
                // The timer is not restarted on this path, so probing stops for good.
                FReached = true;
                Logger().Info(
                    QStringLiteral("O servidor do banco de dados voltou a responder (tentativa %1).").arg(FAttempts));
                emit Answered();
                return;
            }
            const QString reason = DatabaseErrorText(pAnswer);
            // The first miss is logged, not each probe of a long outage.
            if (FAttempts == 1) {
                Logger().Warn(QStringLiteral("O servidor do banco de dados ainda não responde: ") +
                              (pAnswer.Error.isEmpty() ? reason : pAnswer.Error));
            }
            // Only a silent or unreachable server gets the start-up notice; any other failure
            // shows its own sentence in both arguments.
            emit Failing(probe == TDatabaseProbe::NoAnswer ? StartupNoAnswerNotice(failure) : reason, reason);
            FNext.start();
        });
}

} // namespace kivo
