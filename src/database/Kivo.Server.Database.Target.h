#pragma once

#include <QString>

namespace kivo {

class TSqlConnection;

// Where a connection of its own goes (a supervisor's or the board's worker): a database file or
// "host/port:path", the credentials and the desk role, which a restricted desk user needs for any right.
struct TDatabaseTarget
{
    QString Database;
    QString User;
    QString Password;
    QString Role;

    // The desk's configured database (KivoServer.properties).
    static TDatabaseTarget Configured();

    // Sets Database, User_Name, Password and Role on pConnection.
    void ApplyTo(TSqlConnection& pConnection) const;
};

} // namespace kivo
