#pragma once

#include "database/Kivo.Server.Database.DeskRights.h"
#include "database/Kivo.Server.Database.h"

#include <QString>
#include <QStringList>

namespace kivo {

class TSqlConnectionAdapter;

KIVO_DECLARE_EXCEPTION(EServerAdminException, EServerDatabaseException);

// What the event's server database holds about desks, read through a SYSDBA connection.
class TServerState
{
public:
    explicit TServerState(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter) {}

    // Seconds the server keeps the database open after its last attachment; 0 when off.
    int LingerSeconds();
    bool ForcedWrites();
    QString DatabaseOwner();
    bool RoleExists(const QString& pRole);
    bool UserExists(const QString& pUser);
    bool UserIsAdmin(const QString& pUser);
    // Users that hold pRole.
    QStringList RoleMembers(const QString& pRole);
    // Users of the server whose names start with pPrefix.
    QStringList UsersStartingWith(const QString& pPrefix);
    // Tables and views pUser owns (an owner may do anything with them).
    QStringList OwnedTables(const QString& pUser);
    // Rights every user has through PUBLIC on the database's own objects (system tables left out).
    std::vector<TGrant> PublicGrants();

private:
    TSqlConnectionAdapter& FAdapter;
};

struct TServerSetupOptions
{
    int LingerSeconds = 60;
    // The one user all desks share (the form before one user per desk).
    QString DeskUser = TDeskRights::DefaultUser();
    // One user per desk (--desks); when given, these are set up instead of DeskUser.
    QStringList DeskUsers;
    // Empty: a new desk user gets a generated one and an existing one keeps its own. Only for a single user.
    QString DeskPassword;
    // Give existing desk users a generated password.
    bool NewDeskPassword = false;

    // The users this run sets up, upper-cased as the server keeps them.
    QStringList Users() const;
};

// One desk user as a run of setup-server leaves it.
struct TDeskAccount
{
    QString User;
    QString Password; // set when this run created the user or changed its password
};

struct TServerSetupReport
{
    QStringList Changes;   // what this run changed, in words
    QStringList Unchanged; // what was already right
    QStringList Warnings;  // what is wrong and needs a person
    std::vector<TDeskAccount> Desks;
    QString DeskUser;     // the first of Desks
    QString DeskPassword; // its password, when this run set it
};

// setup-server: brings a server database to what desks need, through a SYSDBA connection. Each part
// first looks and only changes what differs, so a second run changes nothing.
class TServerSetup
{
public:
    explicit TServerSetup(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter), FState(pAdapter) {}

    // Raises EServerAdminException for options that cannot be used, before anything is touched.
    static void Validate(const TServerSetupOptions& pOptions);
    // The users of --desks: a number N gives KIVO_CAIXA_01 .. KIVO_CAIXA_NN, names separated by commas give
    // KIVO_CAIXA_ and each name. Raises EServerAdminException saying what is wrong.
    static QStringList DeskUsersFor(const QString& pDesks);
    static constexpr int kMaxDesks = 99;
    TServerSetupReport Run(const TServerSetupOptions& pOptions);

private:
    void UpgradeSchema(TServerSetupReport& pReport);
    void SetLinger(int pSeconds, TServerSetupReport& pReport);
    void CheckForcedWrites(TServerSetupReport& pReport);
    void SetUpRole(TServerSetupReport& pReport);
    void SetUpDeskUser(const QString& pUser, const TServerSetupOptions& pOptions, TServerSetupReport& pReport);
    void LookAtPublic(TServerSetupReport& pReport);
    // Grants what pNeeded has and pGrantee lacks and takes back the rest, in one transaction.
    void MatchRights(const QString& pGrantee, bool pRole, const std::vector<TGrant>& pNeeded,
                     TServerSetupReport& pReport);

    TSqlConnectionAdapter& FAdapter;
    TServerState FState;
};

// A desk password from the operating system's secure random source.
QString GenerateDeskPassword();
// The host and port of a "host[/port]:path" database text (3050 when no port is named, 0 when a service
// name stands for it); false for a file path, "C:\..." among them, and for the URL forms.
bool ServerAddress(const QString& pDatabase, QString& pHost, int& pPort);
// Whether pDatabase names a database on a server ("host:/path", "host/3051:/path", "inet://...")
// rather than a file opened in-process.
bool IsServerDatabaseText(const QString& pDatabase);

} // namespace kivo
