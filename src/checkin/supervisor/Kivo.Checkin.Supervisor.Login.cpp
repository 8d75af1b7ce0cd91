/*
 * Gives the supervisor a database identity of their own when the desk's database is on a server.
 * LogIn opens a separate session with the typed user, the typed password and the supervisor role,
 * then asks the server which user and role it actually got. Tried keeps the session only when the
 * role is the supervisor's. Refusals are counted by the shared login guard and journaled through
 * the desk's own session, so they are recorded even with nobody logged in. A single-shot idle
 * timer logs out after kIdleMs without activity. Sessions that are dropped while still busy are
 * polled every kRetireCheckMs and deleted once idle. When no login is required, Session hands out
 * the desk's own session and LogIn answers Done at once.
 */
#include "checkin/supervisor/Kivo.Checkin.Supervisor.Login.h"

#include "checkin/supervisor/Kivo.Checkin.Supervisor.Pin.h"
#include "database/Kivo.Server.Database.Admin.h"
#include "database/Kivo.Server.Database.ErrorText.h"
#include "database/Kivo.Server.Database.Session.h"
#include "database/Kivo.Server.Database.SupervisorRights.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.SqlText.h"
#include "logging/Kivo.Logging.h"

#include <algorithm>

namespace kivo {

namespace {

// Polling interval for retired sessions that still have work running; the retire timer stops once
// none are left.
constexpr int kRetireCheckMs = 200;
// Journal Motivo is cut to this many characters, so a long tried user name cannot overflow the
// column.
constexpr int kMotivoWidth = 200;

// Filled by the query on the session's worker and read in the answer on this object's thread; it
// is shared through a shared_ptr so both lambdas see the same instance.
struct TIdentity
{
    QString User;
    QString Role;
};

} // namespace

// A login is required exactly when the configured database text names a server; an embedded file
// needs none.
TSupervisorLogin::TSupervisorLogin(const TDatabaseTarget& pDesk, const TCheckinJournal& pJournal, QObject* pParent)
    : TSupervisorLogin(pDesk, pJournal, IsServerDatabaseText(pDesk.Database), pParent)
{
}

TSupervisorLogin::TSupervisorLogin(const TDatabaseTarget& pTarget, const TCheckinJournal& pJournal, bool pRequired,
                                   QObject* pParent)
    : QObject(pParent), FTarget(pTarget), FJournal(pJournal), FRequired(pRequired)
{
    // Single shot: each Touch or successful login restarts it, and DropIdle decides on expiry
    // whether to log out or wait again.
    FIdle.setSingleShot(true);
    FIdle.setInterval(kIdleMs);
    connect(&FIdle, &QTimer::timeout, this, &TSupervisorLogin::DropIdle);
    FRetire.setInterval(kRetireCheckMs);
    // Each tick deletes every retired session that is no longer busy and keeps the rest for the
    // next tick; a session deleted while busy would drop work that is still owed an answer.
    connect(&FRetire, &QTimer::timeout, this, [this] {
        std::erase_if(FRetiring, [](TDatabaseSession* pSession) {
            if (pSession->Busy()) {
                return false;
            }
            pSession->deleteLater();
            return true;
        });
        if (FRetiring.empty()) {
            FRetire.stop();
        }
    });
}

// pRequired is false, so LoggedIn is always true and Session returns a desk session built from
// pTarget's own credentials.
std::unique_ptr<TSupervisorLogin> TSupervisorLogin::Given(const TDatabaseTarget& pTarget,
                                                          const TCheckinJournal& pJournal)
{
    return std::unique_ptr<TSupervisorLogin>(new TSupervisorLogin(pTarget, pJournal, false, nullptr));
}

// The sessions are children: they go with this object, giving up whatever they still run.
TSupervisorLogin::~TSupervisorLogin() = default;

bool TSupervisorLogin::LoggedIn() const
{
    // With no login required this is true even with FSession null, since the work then runs on the
    // desk session.
    return !FRequired || FSession != nullptr;
}

TCheckinJournal TSupervisorLogin::Journal() const
{
    // On a server the journal's user becomes the name the server reported in Tried, not the text
    // that was typed; FUser is empty while logged out.
    if (FRequired) {
        return TCheckinJournal(FJournal.Desk(), FUser);
    }
    return FJournal;
}

TDatabaseSession* TSupervisorLogin::NewSession(const TDatabaseTarget& pTarget)
{
    // Each session is a Qt child of this object, so any not yet retired goes with it; its deadline
    // matches the requests' kDeadlineMs.
    auto* session = new TDatabaseSession(TDatabaseSessionSettings::For(pTarget, kDeadlineMs), this);
    // A database no desk has opened yet gets the journal before the first search; a login that may not change
    // the schema only reads whether it is up to date.
    session->SetUpConnection([](TSqlConnectionAdapter& pAdapter) { TServerSchemaUpgrade(pAdapter).Run(); });
    return session;
}

TDatabaseSession* TSupervisorLogin::DeskSession()
{
    // Created on first use only, so a desk that never journals a refusal and needs no login opens
    // no connection here.
    if (FDeskSession == nullptr) {
        FDeskSession = NewSession(FTarget);
    }
    return FDeskSession;
}

TDatabaseSession* TSupervisorLogin::Session()
{
    // Null while required and logged out; callers must check LoggedIn first.
    if (!FRequired) {
        return DeskSession();
    }
    return FSession;
}

qint64 TSupervisorLogin::WaitFor() const
{
    return TSupervisorPinGuard::Logins().WaitFor(TClock::Now());
}

void TSupervisorLogin::LogIn(const QString& pUser, const QString& pPassword,
                             std::function<void(const TSupervisorLoginAnswer&)> pDone)
{
    using TKind = TSupervisorLoginAnswer::TKind;
    // Nothing is counted, journaled or opened when no login is required.
    if (!FRequired) {
        pDone({TKind::Done, QString()});
        return;
    }
    // A second attempt while one is on its way returns without calling pDone; the panel disables
    // its controls meanwhile.
    if (Trying()) {
        return;
    }
    const QString user = pUser.trimmed();
    // Nothing but a plain name reaches the server as a user name.
    if (!sqltext::IsPlainIdentifier(user)) {
        pDone({TKind::Invalid, QStringLiteral("Informe o usuário de supervisor (letras, dígitos e _).")});
        return;
    }
    if (pPassword.isEmpty()) {
        pDone({TKind::Invalid, QStringLiteral("Informe a senha de supervisor.")});
        return;
    }
    const TSupervisorPinGuard& guard = TSupervisorPinGuard::Logins();
    // The lock is checked before the growing delay so the longer of the two messages is shown;
    // neither check counts as a refusal.
    if (const qint64 locked = guard.LockedFor(TClock::Now())) {
        pDone({TKind::Waiting, TSupervisorPinGuard::LoginLockedText(locked)});
        return;
    }
    if (const qint64 wait = WaitFor()) {
        pDone({TKind::Waiting, TSupervisorPinGuard::WaitText(wait)});
        return;
    }
    // Any current login is dropped first and Changed is emitted, so the window clears what the
    // previous supervisor read before the new attempt.
    LogOut();
    TDatabaseTarget target = FTarget;
    target.User = user;
    target.Password = pPassword;
    // The server grants this role only to a user who holds it; a user without it can still
    // connect, which Tried checks.
    target.Role = TSupervisorRights::RoleName();
    FTrying = NewSession(target);
    auto identity = std::make_shared<TIdentity>();
    // Kept in a local because FTrying is cleared in Tried before the session is either kept or
    // retired.
    TDatabaseSession* session = FTrying;
    session->Run(
        [identity](TDatabaseRequest& pRequest) {
            const TSqlResultSet row = pRequest.Adapter()
                                          .Statement()
                                          .Build(QStringLiteral("Select CURRENT_USER, CURRENT_ROLE From RDB$DATABASE"))
                                          .AsIterator();
            // An empty result leaves both names empty, which Tried treats as no supervisor role.
            if (!row.IsEmpty()) {
                identity->User = row.Value(0).toString().trimmed();
                identity->Role = row.Value(1).toString().trimmed();
            }
        },
        QDeadlineTimer(kDeadlineMs, Qt::PreciseTimer), this,
        [this, session, identity, user, done = std::move(pDone)](const TDatabaseAnswer& pAnswer) {
            Tried(session, user, identity->User, identity->Role, pAnswer, done);
        });
}

void TSupervisorLogin::Tried(TDatabaseSession* pSession, const QString& pTried, const QString& pUser,
                             const QString& pRole, const TDatabaseAnswer& pAnswer,
                             const std::function<void(const TSupervisorLoginAnswer&)>& pDone)
{
    using TKind = TSupervisorLoginAnswer::TKind;
    FTrying = nullptr;
    // Example: a connected user the server reports with role NONE fails this test, gets the "not a
    // supervisor" refusal and is counted against the guard.
    if (pAnswer.Ok() && pRole == TSupervisorRights::RoleName()) {
        FSession = pSession;
        FUser = pUser;
        TSupervisorPinGuard::Logins().Succeeded();
        Logger().Info(QStringLiteral("Supervisor: %1 entrou no caixa %2.").arg(FUser, Desk()));
        FIdle.start();
        emit Changed();
        pDone({TKind::Done, QString()});
        return;
    }
    // Every outcome except success retires the trial session; Retire defers deletion because this
    // may run inside the session's own answer.
    Retire(pSession);
    if (pAnswer.Ok()) {
        // The server's name for the user is preferred; when it reported none, the typed name is
        // shown upper-cased, so "ana" reads as "ANA".
        pDone(Refuse(pTried, QStringLiteral("O usuário %1 não é supervisor neste banco de dados: peça ao responsável "
                                            "pelo servidor que rode kivo-admin supervisor add %1.")
                                 .arg(pUser.isEmpty() ? pTried.toUpper() : pUser)));
        return;
    }
    bool refused = false;
    // Only a failure that carries an exception is classified; a time-out or other answer without
    // one falls through to Failed and is not counted as a refusal.
    if (pAnswer.Kind == TDatabaseAnswer::TKind::Failed && pAnswer.Exception) {
        try {
            std::rethrow_exception(pAnswer.Exception);
        } catch (const std::exception& error) {
            refused = DatabaseFailureOf(error) == TDatabaseFailure::Login;
        } catch (...) {
        }
    }
    if (refused) {
        pDone(Refuse(pTried, QStringLiteral("Login de supervisor recusado: o servidor não aceitou o usuário ou a "
                                            "senha.")));
        return;
    }
    // The server was not asked, or did not answer: no refusal to count.
    Logger().Error(QStringLiteral("Supervisor: o login de %1 não chegou ao servidor: %2").arg(pTried, pAnswer.Error));
    pDone({TKind::Failed, DatabaseErrorText(pAnswer)});
}

TSupervisorLoginAnswer TSupervisorLogin::Refuse(const QString& pTried, const QString& pMessage)
{
    TSupervisorPinGuard& guard = TSupervisorPinGuard::Logins();
    // Failed also sets the growing delay; it returns true on every kMaxFailures-th refusal in a
    // row, which adds the lock note to the log line.
    const bool locked = guard.Failed(TClock::Now());
    Logger().Warn(QStringLiteral("Supervisor: login de %1 recusado no caixa %2%3.")
                      .arg(pTried, Desk(), locked ? QStringLiteral("; login bloqueado") : QString()));
    // The row's Ean marks a login refusal and its Motivo holds the tried user name, never the
    // password.
    JournalRefusal(QStringLiteral("LOGIN"), pTried);
    return {TSupervisorLoginAnswer::TKind::Refused, pMessage};
}

void TSupervisorLogin::JournalRefusal(const QString& pEan, const QString& pMotivo)
{
    // The desk's own journal is copied on purpose: with nobody logged in there is no supervisor
    // user, and the copy together with the row travels into the worker lambda by value.
    const TCheckinJournal journal = FJournal;
    TJournalRow row;
    row.DtHr = TClock::Now();
    row.Ean = pEan;
    row.Result = TJournalResult::SupervisorRefused;
    row.Motivo = pMotivo.left(kMotivoWidth);
    // Runs on the desk session, so a refusal is written even while the supervisor's own session
    // does not exist.
    DeskSession()->Run(
        [journal, row](TDatabaseRequest& pRequest) {
            TSqlConnectionAdapter& adapter = pRequest.Adapter();
            adapter.StartTransaction();
            journal.Insert(adapter, row);
            adapter.Commit();
        },
        QDeadlineTimer(kDeadlineMs, Qt::PreciseTimer), this,
        [](const TDatabaseAnswer& pAnswer) {
            if (!pAnswer.Ok()) {
                Logger().Error(QStringLiteral("TSupervisorLogin.JournalRefusal: a recusa não foi registrada no banco "
                                              "de dados: %1")
                                   .arg(pAnswer.Error));
            }
        });
}

void TSupervisorLogin::LogOut()
{
    // The idle timer stops even when nobody is logged in, so a later expiry cannot fire for a
    // login that has already ended.
    FIdle.stop();
    if (FSession == nullptr) {
        return;
    }
    // Retired rather than deleted: work already handed to it still runs and answers first.
    Retire(FSession);
    FSession = nullptr;
    Logger().Info(QStringLiteral("Supervisor: %1 saiu do caixa %2.").arg(FUser, Desk()));
    FUser.clear();
    emit Changed();
}

void TSupervisorLogin::Touch()
{
    // Restarts only while logged in, so key presses in a logged-out window never start the idle
    // countdown.
    if (FSession != nullptr) {
        FIdle.start();
    }
}

void TSupervisorLogin::SetIdleTimeout(int pMilliseconds)
{
    FIdle.setInterval(pMilliseconds);
    // Restarting applies the new interval from now; an inactive timer is left stopped.
    if (FIdle.isActive()) {
        FIdle.start();
    }
}

void TSupervisorLogin::DropIdle()
{
    // Work still on its way counts as activity: the export of a long period is not cut off.
    if (FSession != nullptr && FSession->Busy()) {
        FIdle.start();
        return;
    }
    LogOut();
}

void TSupervisorLogin::Retire(TDatabaseSession* pSession)
{
    // Deleted later: this may run inside the session's own answer.
    if (!pSession->Busy()) {
        pSession->deleteLater();
        return;
    }
    FRetiring.push_back(pSession);
    FRetire.start();
}

} // namespace kivo
