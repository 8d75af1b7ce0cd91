#pragma once

#include "database/Kivo.Server.Database.Admin.h"

#include <QString>
#include <QStringList>

namespace kivo {

class TSqlConnectionAdapter;

// check: what is wrong with a server database for desks, one plain sentence per problem.
class TServerCheck
{
public:
    explicit TServerCheck(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter), FState(pAdapter) {}

    // pDeskUser and every other desk user are looked at.
    QStringList Problems(const QString& pDeskUser = TDeskRights::DefaultUser());
    // The same for several named desk users; none named: the desk role's members, or KIVO_CAIXA when it has
    // none. Users named as desks (KIVO_CAIXA_...) without the role are looked at for rights of their own.
    QStringList Problems(const QStringList& pDeskUsers);

private:
    void CheckRole(QStringList& pProblems);
    // pNamed: a user the administrator named, which must exist; pMember: one that should hold the desk role.
    void CheckDeskUser(const QString& pUser, bool pNamed, bool pMember, QStringList& pProblems);

    TSqlConnectionAdapter& FAdapter;
    TServerState FState;
};

} // namespace kivo
