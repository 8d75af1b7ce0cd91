#pragma once

#include <QString>

namespace kivo {

class TSqlConnectionAdapter;

// Brings the shared database up to the current schema. Each step asks the system tables whether
// its object exists and runs its statements in one transaction, so a failed step leaves nothing
// behind and a later run makes it whole.
class TServerSchemaUpgrade
{
public:
    explicit TServerSchemaUpgrade(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter) {}

    void Run();

    bool TableExists(const QString& pTable);
    bool ColumnExists(const QString& pTable, const QString& pColumn);
    bool ColumnIndexed(const QString& pTable, const QString& pColumn);

private:
    void AddOrganizadorLogoCabecalho();
    void CreateCaixa();
    void CreateIngressoReimpressao();
    void CreateFichaReimpressao();
    void CreateFichaVia();
    void IndexVendaEan();
    void CreateCheckinLeitura();

    bool Exists(const QString& pQuery);

    TSqlConnectionAdapter& FAdapter;
};

} // namespace kivo
