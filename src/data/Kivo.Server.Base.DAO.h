#pragma once

#include "data/Kivo.Base.DAO.h"

namespace kivo {

KIVO_DECLARE_EXCEPTION(EServerBaseDAOException, EKivoBaseDAOException);

// DAOs of the local database: their queries run on the process's shared connection.
class TServerBaseDAO : public TKivoBaseDAO
{
public:
    // ServerConnection(): the first call in the process brings up the connection and the schema.
    TSqlConnectionAdapter* Connection() override;

protected:
    TServerBaseDAO() = default;
};

} // namespace kivo
