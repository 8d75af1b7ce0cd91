/*
 * Drives the refresh of a desk's local copy on a timer, through two sessions: one to the server
 * and one held open to the copy's file. Start creates the file on a pool thread, and OnCreated
 * starts the timer. Each Tick reads the copy's mark once (kept in FMark afterwards), then ReadStep
 * reads a step from the server and StoreStep stores it on the local session; while More is set,
 * the next read runs while the previous step is stored. FBusy, FReading and FStoring track work in
 * flight, and EndWhenIdle ends the cycle once all of it is done, emitting Refreshed only after a
 * completed, unfailed cycle.
 */
#include "checkin/offline/Kivo.Checkin.LocalCopyKeeper.h"

#include "checkin/door/Kivo.Checkin.Scanner.h"
#include "database/Kivo.Server.Database.Session.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/Kivo.Infra.Clock.h"
#include "logging/Kivo.Logging.h"

#include <QDeadlineTimer>
#include <QPromise>
#include <QThreadPool>

namespace kivo {

namespace {

TDatabaseSessionSettings ServerSettings(const TCheckinScanSettings& pSettings)
{
    return TDatabaseSessionSettings::For({pSettings.Database, pSettings.User, pSettings.Password, pSettings.Role},
                                         TLocalCopyKeeper::kStepTimeoutMs);
}

TDatabaseSessionSettings LocalSettings(const QString& pPath)
{
    TDatabaseSessionSettings settings = TDatabaseSessionSettings::For(
        {pPath, LocalCopy::EmbeddedUser(), QString(), QString()}, TLocalCopyKeeper::kStepTimeoutMs);
    // Held open: the desk decides from it at any moment.
    settings.IdleReleaseMs = 0;
    return settings;
}

} // namespace

TLocalCopyKeeper::TLocalCopyKeeper(const TCheckinScanSettings& pSettings, qint64 pEventId, QObject* pParent)
    : QObject(pParent), FPath(pSettings.CopyFile), FEventId(pEventId),
      FServer(std::make_unique<TDatabaseSession>(ServerSettings(pSettings))),
      FLocal(std::make_unique<TDatabaseSession>(LocalSettings(pSettings.CopyFile)))
{
    // Each server connection is set up by running TServerSchemaUpgrade on its adapter.
    FServer->SetUpConnection([](TSqlConnectionAdapter& pAdapter) { TServerSchemaUpgrade(pAdapter).Run(); });
    FTimer.setInterval(kRefreshEveryMs);
    connect(&FTimer, &QTimer::timeout, this, &TLocalCopyKeeper::Tick);
    // The end of creation is handled by OnCreated on this object's thread.
    connect(&FCreation, &QFutureWatcher<QString>::finished, this, &TLocalCopyKeeper::OnCreated);
}

TLocalCopyKeeper::~TLocalCopyKeeper() = default;

void TLocalCopyKeeper::Start()
{
    // A second Start while creating, or once ready, does nothing.
    if (FCreation.isRunning() || FReady) {
        return;
    }
    // Making the file takes the engine a moment: never on the desk's thread.
    auto promise = std::make_shared<QPromise<QString>>();
    FCreation.setFuture(promise->future());
    promise->start();
    // The task captures the path by value and not this, and the shared promise keeps the future
    // alive; an empty result string means success.
    QThreadPool::globalInstance()->start([promise, path = FPath] {
        QString error;
        try {
            LocalCopy::Create(path);
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        promise->addResult(error);
        promise->finish();
    });
}

void TLocalCopyKeeper::OnCreated()
{
    // A future that finished without a result counts as success.
    const QString error = FCreation.future().resultCount() > 0 ? FCreation.result() : QString();
    if (!error.isEmpty()) {
        Logger().Error(QStringLiteral("TLocalCopyKeeper.Start: ") + error);
        emit Problem(error);
        return;
    }
    // Only a successful creation sets FReady and starts the timer, with a first Tick at once.
    // After a failure FReady stays false, so Start may be called again.
    FReady = true;
    FTimer.start();
    Tick();
}

void TLocalCopyKeeper::SetPaused(bool pPaused)
{
    FPaused = pPaused;
    // Resuming while ready and idle starts a cycle at once instead of waiting for the timer.
    if (!FPaused && FReady && !FBusy) {
        Tick();
    }
}

void TLocalCopyKeeper::Tick()
{
    if (!FReady || FBusy || FPaused) {
        return;
    }
    FBusy = true;
    // Per-cycle flags, reset at the start of each cycle.
    FCompleted = false;
    FCycleFailed = false;
    // The mark is read from the file only when none is kept: at the first cycle and after a failed
    // store.
    if (FMark) {
        ReadStep(*FMark);
        return;
    }
    auto mark = std::make_shared<TLocalCopyMark>();
    FReading = true;
    FLocal->Run([mark](TDatabaseRequest& pRequest) { *mark = LocalCopy::Mark(pRequest.Adapter()); },
                QDeadlineTimer(kStepTimeoutMs), this,
                [this, mark](const TDatabaseAnswer& pAnswer) {
                    FReading = false;
                    if (!pAnswer.Ok()) {
                        Fail(QStringLiteral("ler a cópia local"), pAnswer);
                        return;
                    }
                    FMark = *mark;
                    ReadStep(*mark);
                });
}

void TLocalCopyKeeper::ReadStep(const TLocalCopyMark& pMark)
{
    // A pause or a failure stops further reads; EndWhenIdle still waits for stores in flight.
    if (FPaused || FCycleFailed) {
        EndWhenIdle();
        return;
    }
    FReading = true;
    auto changes = std::make_shared<TLocalCopyChanges>();
    // The event is copied so the server-side task does not touch this object.
    const qint64 event = FEventId;
    FServer->Run(
        [changes, pMark, event](TDatabaseRequest& pRequest) {
            *changes = LocalCopy::ReadChanges(pRequest.Adapter(), pMark, event);
        },
        QDeadlineTimer(kStepTimeoutMs), this,
        [this, changes](const TDatabaseAnswer& pAnswer) {
            FReading = false;
            if (!pAnswer.Ok()) {
                Fail(QStringLiteral("ler as mudanças do servidor"), pAnswer);
                return;
            }
            StoreStep(changes);
            if (changes->More) {
                // The next page is read while this one is stored.
                ReadStep(changes->Mark);
            }
        });
}

void TLocalCopyKeeper::StoreStep(std::shared_ptr<TLocalCopyChanges> pChanges)
{
    const QDateTime now = TClock::Now();
    // Counts stores in flight, since with More several may be pending at once.
    ++FStoring;
    FLocal->Run([pChanges, now](TDatabaseRequest& pRequest) { LocalCopy::Store(pRequest.Adapter(), *pChanges, now); },
                QDeadlineTimer(kStepTimeoutMs), this,
                [this, pChanges](const TDatabaseAnswer& pAnswer) {
                    --FStoring;
                    if (!pAnswer.Ok()) {
                        // What the copy holds is read again before the next step.
                        FMark.reset();
                        Fail(QStringLiteral("gravar a cópia local"), pAnswer);
                        return;
                    }
                    if (FCycleFailed) {
                        EndWhenIdle();
                        return;
                    }
                    FMark = pChanges->Mark;
                    if (FFailing) {
                        FFailing = false;
                        Logger().Info(QStringLiteral("TLocalCopyKeeper: a cópia local voltou a ser atualizada."));
                    }
                    // Once any step of the cycle completes a refresh, the cycle counts as
                    // completed.
                    FCompleted = FCompleted || !pChanges->More;
                    EndWhenIdle();
                });
}

void TLocalCopyKeeper::EndWhenIdle()
{
    // The cycle ends only when no read is running and no store is pending.
    if (!FBusy || FReading || FStoring > 0) {
        return;
    }
    FBusy = false;
    if (FCompleted && !FCycleFailed) {
        emit Refreshed();
    }
}

void TLocalCopyKeeper::Fail(const QString& pStep, const TDatabaseAnswer& pAnswer)
{
    FCycleFailed = true;
    const QString text =
        QStringLiteral("Não foi possível %1: %2")
            .arg(pStep, pAnswer.TimedOut() ? QStringLiteral("o banco de dados não respondeu a tempo.") : pAnswer.Error);
    // Only the first failure of a run is logged; StoreStep logs the recovery and clears FFailing,
    // while Problem is emitted on every failure.
    if (!FFailing) {
        FFailing = true;
        Logger().Warn(QStringLiteral("TLocalCopyKeeper: ") + text);
    }
    emit Problem(text);
    EndWhenIdle();
}

} // namespace kivo
