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

    // pDeskUser and every user holding the desk role are looked at.
    QStringList Problems(const QString& pDeskUser = TDeskRights::DefaultUser());

private:
    void CheckRole(QStringList& pProblems);
    void CheckDeskUser(const QString& pUser, bool pNamed, QStringList& pProblems);

    TSqlConnectionAdapter& FAdapter;
    TServerState FState;
};

} // namespace kivo
