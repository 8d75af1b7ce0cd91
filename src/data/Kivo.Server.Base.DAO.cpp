/*
 * Gives the server DAOs the process's shared local-database connection.
 */
#include "data/Kivo.Server.Base.DAO.h"

#include "database/Kivo.Server.Database.Access.h"

namespace kivo {

TSqlConnectionAdapter* TServerBaseDAO::Connection()
{
    return &ServerConnection();
}

} // namespace kivo
