#pragma once

#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "database/Kivo.Server.Database.Target.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace kivo {

class TDatabaseSession;
struct TDatabaseAnswer;

// How a supervisor's login ended, in the words the login panel shows.
struct TSupervisorLoginAnswer
{
    enum class TKind
    {
        Done,
        Invalid, // nothing was tried: no name or password that could be a login
        Waiting, // nothing was tried: the desk still waits after refused logins
        Refused, // the server refused the user or the password, or the user is no supervisor: journaled, slowed
        Failed   // the server could not be asked (unreachable, silent): no refusal
    };
    TKind Kind = TKind::Done;
    QString Message;

    bool Ok() const { return Kind == TKind::Done; }
};

// Who the supervisor is at this desk, for the supervisor's window and the door board's export.
// On a server the login is the authority: a supervisor logs in with a database user of their own (role
// KIVO_SUPERVISOR, made by kivo-admin supervisor add), and supervisor work runs on a session with that login,
// held until LogOut or kIdleMs without supervisor activity. An embedded database (a file opened in this process)
// checks no password, so a login there would prove nothing: the desk's own connection does the work and the PIN
// stays the authority.
class TSupervisorLogin : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDeadlineMs = 20000;
    static constexpr int kIdleMs = 5 * 60 * 1000;

    // For the desk's database and journal: a database on a server asks for a login.
    TSupervisorLogin(const TDatabaseTarget& pDesk, const TCheckinJournal& pJournal, QObject* pParent = nullptr);
    // pTarget as it is, its credentials taken for the supervisor's, without a login (tools, benchmarks).
    static std::unique_ptr<TSupervisorLogin> Given(const TDatabaseTarget& pTarget, const TCheckinJournal& pJournal);
    ~TSupervisorLogin() override;

    // Whether supervisor work waits for a login: the database is on a server.
    bool Required() const { return FRequired; }
    // Whether supervisor work may run now: always when no login is required.
    bool LoggedIn() const;
    // The logged-in supervisor's database user, as the server names it; empty otherwise.
    const QString& User() const { return FUser; }
    // A login is on its way to the server.
    bool Trying() const { return FTrying != nullptr; }
    const QString& Desk() const { return FJournal.Desk(); }
    // What supervisor work writes into the journal: this desk, and the supervisor's login as the user.
    TCheckinJournal Journal() const;
    // The session supervisor work runs on; null while a login is required and nobody is logged in.
    TDatabaseSession* Session();
    // Seconds before the next login may be tried.
    qint64 WaitFor() const;

    // Tries pUser and pPassword on the server; pDone hears how it ended, on this object's thread (at once when
    // nothing was tried). A refusal is journaled through the desk's own connection and slows the next attempt.
    void LogIn(const QString& pUser, const QString& pPassword,
               std::function<void(const TSupervisorLoginAnswer&)> pDone);
    // Drops the login; work already handed to its session still ends (and is answered) before the session goes.
    void LogOut();
    // Supervisor activity: the idle time starts again.
    void Touch();
    void SetIdleTimeout(int pMilliseconds);
    int IdleTimeout() const { return FIdle.interval(); }

    // A refused supervisor PIN or login at this desk, in the journal through the desk's own connection: pEan says
    // which, pMotivo holds the user name tried (never a password). A failure is logged, never shown.
    void JournalRefusal(const QString& pEan, const QString& pMotivo);

signals:
    // Logged in or out.
    void Changed();

private:
    TSupervisorLogin(const TDatabaseTarget& pTarget, const TCheckinJournal& pJournal, bool pRequired, QObject* pParent);
    TDatabaseSession* NewSession(const TDatabaseTarget& pTarget);
    TDatabaseSession* DeskSession();
    void Tried(TDatabaseSession* pSession, const QString& pTried, const QString& pUser, const QString& pRole,
               const TDatabaseAnswer& pAnswer, const std::function<void(const TSupervisorLoginAnswer&)>& pDone);
    TSupervisorLoginAnswer Refuse(const QString& pTried, const QString& pMessage);
    // Lets pSession go once it has answered everything handed to it.
    void Retire(TDatabaseSession* pSession);
    void DropIdle();

    TDatabaseTarget FTarget;
    TCheckinJournal FJournal;
    bool FRequired;
    QString FUser;
    // Children of this object.
    TDatabaseSession* FSession = nullptr;
    TDatabaseSession* FTrying = nullptr;
    TDatabaseSession* FDeskSession = nullptr;
    std::vector<TDatabaseSession*> FRetiring;
    QTimer FIdle;
    QTimer FRetire;
};

} // namespace kivo
