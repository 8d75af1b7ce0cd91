#pragma once

#include <QString>
#include <QStringList>

namespace kivo {

class TSqlConnectionAdapter;

// What supervisor add or remove did, in words.
struct TSupervisorUserReport
{
    QStringList Changes;
    QStringList Unchanged;
    QString User;     // as the server keeps it
    QString Password; // set when this run generated it
};

// kivo-admin supervisor add / remove, through an administrator's connection: a supervisor is a server user who
// holds the supervisor role in the event's database. Everything is looked at before anything changes, so a
// request that cannot be carried out changes nothing.
class TSupervisorUsers
{
public:
    explicit TSupervisorUsers(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter) {}

    // pName as the server keeps it (upper case); raises EServerAdminException for a name no supervisor may have.
    static QString CheckedName(const QString& pName);
    // Raises EServerAdminException for a password the server should not be given.
    static void CheckPassword(const QString& pPassword);

    // Creates pName with pPassword (a generated one when empty) and grants it the supervisor role. A user the
    // server already has (a supervisor of another event's database) gets the role, and the password when one is
    // given. Refused for desk users and the server's administrators, and before setup-server made the role.
    TSupervisorUserReport Add(const QString& pName, const QString& pPassword);
    // Takes the supervisor role from pName, ends its connections to this database and drops the user from the
    // server; a desk user only loses the role. Refused for a user who is no supervisor here.
    TSupervisorUserReport Remove(const QString& pName);

private:
    TSqlConnectionAdapter& FAdapter;
};

} // namespace kivo
