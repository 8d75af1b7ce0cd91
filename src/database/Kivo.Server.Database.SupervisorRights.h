#pragma once

#include "database/Kivo.Server.Database.DeskRights.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;
struct TServerSetupReport;

// What the supervisor's window runs with a supervisor's own login, and so the only rights the supervisor role
// holds: find a sale with its ticket type and journal, admit it by hand or take an admission back (the sale's
// check-in columns and a journal row numbered by SEQ_CKL_ID), and export the journal from the door board. The
// journal is never changed or emptied by a supervisor either.
class TSupervisorRights
{
public:
    static QString RoleName() { return QStringLiteral("KIVO_SUPERVISOR"); }
    static const std::vector<TGrant>& Needed();
    // What a supervisor user holds in the event's database: the supervisor role, nothing else.
    static const std::vector<TGrant>& UserNeeded();
};

// setup-server's part: the supervisor role exists with exactly its rights. Looks first and changes only what
// differs, so a second run sends nothing but queries.
void SetUpSupervisorRole(TSqlConnectionAdapter& pAdapter, TServerSetupReport& pReport);

// check's part: the supervisor role's missing and extra rights, and supervisors that are desks too.
QStringList SupervisorRoleProblems(TSqlConnectionAdapter& pAdapter);

} // namespace kivo
