/*
 * Binds a DAO's queries to its connection and then weaves the DAO into the aspect context;
 * withdrawal comes first when it is destroyed.
 */
#include "data/Kivo.Base.DAO.h"

#include "infra/calls/Kivo.Infra.ObservedCalls.h"

namespace kivo {

TKivoBaseDAO::~TKivoBaseDAO()
{
    BeforeDestruction();
}

TSqlConnectionAdapter* TKivoBaseDAO::Connection()
{
    return nullptr;
}

TKivoQuery& TKivoBaseDAO::AddQuery(TKivoQueryDef pDef)
{
    FQueries.push_back(std::make_unique<TKivoQuery>(std::move(pDef)));
    return *FQueries.back();
}

void TKivoBaseDAO::ConnectDataSets()
{
    // Connection() is virtual and is asked once per query. On this base class it returns null,
    // which leaves the queries without a connection.
    for (const auto& query : FQueries) {
        query->SetConnection(Connection());
    }
}

void TKivoBaseDAO::AfterConstruction()
{
    ConnectDataSets();
    AspectContext().Proxify(this);
}

void TKivoBaseDAO::BeforeDestruction()
{
    AspectContext().Unproxify(this);
}

} // namespace kivo
