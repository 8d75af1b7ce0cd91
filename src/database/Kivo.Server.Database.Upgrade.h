#pragma once

#include "database/Kivo.Server.Database.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;
struct TDeskRoutine;

// The schema is behind this version and the connected user may not change it (a desk user).
KIVO_DECLARE_EXCEPTION(EServerSchemaNotReady, EServerDatabaseException);

// Brings the shared database up to the current schema. Each step asks the system tables whether
// its object exists and runs its statements in one transaction, so a failed step leaves nothing
// behind and a later run makes it whole. Every step is asked before any changes: a user without the
// right to change the schema gets a clear message instead of the database's refusal halfway.
class TServerSchemaUpgrade
{
public:
    explicit TServerSchemaUpgrade(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter) {}

    void Run();

    enum class TReadiness
    {
        UpToDate,
        Upgradable, // objects are missing and this user may add them
        NeedsSetUp  // objects are missing and this user may not change the schema
    };
    TReadiness Readiness();
    // The objects still missing (e.g. "CHECKIN_LEITURA"), in the order the steps add them.
    QStringList MissingObjects();
    // Indexes an older version made that no query needs, still in the database. Removing them is not required:
    // they count neither as missing nor against a desk user's readiness; Run removes them when it may.
    QStringList SpareIndexes();
    static const QStringList& SpareIndexNames();
    // SYSDBA, the database's owner, the RDB$ADMIN role, or a user or role granted a DDL right.
    bool MayChangeSchema();
    // What a desk says when the schema is behind and it may not change it.
    static QString NotReadyMessage();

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
    void AddCheckinLeituraUsuarioBd();
    void AddCheckinLeituraSemResposta();
    void CreateCheckinListas();
    void CreateCheckinMesas();
    void CreateDeskException();
    // A desk procedure or view, with the rights a procedure runs with; made again when its source or its
    // rights differ from this version's.
    void CreateDeskRoutine(const TDeskRoutine& pRoutine);
    bool DeskRoutineCurrent(const TDeskRoutine& pRoutine);

    struct TStep
    {
        QString Object;
        std::function<void(TServerSchemaUpgrade&)> Run;
    };
    // The steps in their order, with the object each one adds.
    static const std::vector<TStep>& Steps();

    void RunSteps();
    // In one transaction; a failure (an index in use) is logged and left for the next run.
    void DropSpareIndexes(const QStringList& pIndexes);
    bool Exists(const QString& pQuery);
    // Runs a step's statements; while surveying only notes that the step has work to do.
    void Change(const QStringList& pCommands);

    TSqlConnectionAdapter& FAdapter;
    bool FSurveying = false;
    bool FChangeNeeded = false;
};

} // namespace kivo
