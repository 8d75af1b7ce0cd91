#pragma once

#include "data/Kivo.Base.Query.h"

#include <memory>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;

// Base of the data-access objects: owns its queries and is woven by the aspect context from the
// end of its construction to the start of its destruction.
class TKivoBaseDAO
{
public:
    virtual ~TKivoBaseDAO();
    TKivoBaseDAO(const TKivoBaseDAO&) = delete;
    TKivoBaseDAO& operator=(const TKivoBaseDAO&) = delete;

    // The connection the queries run on; a DAO of this class alone has none.
    virtual TSqlConnectionAdapter* Connection();

    const std::vector<std::unique_ptr<TKivoQuery>>& Queries() const { return FQueries; }

protected:
    TKivoBaseDAO() = default;

    // The stored layout: queries in ownership order.
    TKivoQuery& AddQuery(TKivoQueryDef pDef);
    // Binds every query to Connection(), asking for it once per query.
    virtual void ConnectDataSets();

    // C++ runs no virtual call of a derived class from a base constructor, so the most derived
    // class calls these last in its constructor (bind the queries, then weave) and first in its destructor.
    void AfterConstruction();
    void BeforeDestruction();

private:
    std::vector<std::unique_ptr<TKivoQuery>> FQueries;
};

} // namespace kivo
