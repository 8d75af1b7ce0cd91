/*
 * Collects plain-language problems found on a server database used by desks, returning one
 * sentence per problem and an empty list when nothing is wrong. Problems runs the checks in a
 * fixed order: schema objects, the desk role's own rights, the desk users, the supervisor role,
 * PUBLIC grants, LINGER and forced writes. Desk users are checked in three passes that share a
 * looked list, so a user checked in an earlier pass is skipped in the later ones, and the rules
 * get looser from pass to pass. All reading goes through FState and FAdapter, which are built on
 * the same connection adapter.
 */
#include "database/Kivo.Server.Database.Check.h"

#include "database/Kivo.Server.Database.SupervisorRights.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

namespace kivo {

QStringList TServerCheck::Problems(const QString& pDeskUser)
{
    // A single name becomes a one-item list, so it is always checked as named and never falls back
    // to the role's members.
    return Problems(QStringList{pDeskUser});
}

QStringList TServerCheck::Problems(const QStringList& pDeskUsers)
{
    QStringList problems;
    const QStringList missing = TServerSchemaUpgrade(FAdapter).MissingObjects();
    if (!missing.isEmpty()) {
        problems << QStringLiteral("O esquema do banco não está atualizado para esta versão (falta: %1). "
                                   "Rode kivo-admin setup-server.")
                        .arg(missing.join(QStringLiteral(", ")));
    }
    // A missing role is reported here only once, and the desk-user passes below still run.
    CheckRole(problems);
    QStringList named;
    for (const QString& user : pDeskUsers) {
        // Names are upper-cased before any comparison. The contains checks below are
        // case-sensitive, so members and prefixed users are matched against this spelling.
        named << user.toUpper();
    }
    const QStringList members = FState.RoleMembers(TDeskRights::RoleName());
    // A desk user that lost the role may still hold rights of its own.
    const QStringList asDesks = FState.UsersStartingWith(TDeskRights::DeskUserPrefix());
    // With no names given, only members that exist as users become named. Members without a user
    // are left to the second pass, which does not report them as missing. Example: members {A, B}
    // where only A exists gives named {A}; if no member exists, named becomes the default user.
    if (named.isEmpty()) {
        for (const QString& member : members) {
            if (FState.UserExists(member)) {
                named << member;
            }
        }
        if (named.isEmpty()) {
            named << TDeskRights::DefaultUser();
        }
    }
    QStringList looked;
    for (const QString& user : named) {
        // Named users must exist and must hold the role.
        CheckDeskUser(user, true, true, problems);
        looked << user;
    }
    for (const QString& member : members) {
        if (!looked.contains(member)) {
            // Members that were not named need not exist, but when they do exist they must hold
            // the role.
            CheckDeskUser(member, false, true, problems);
            looked << member;
        }
    }
    for (const QString& user : asDesks) {
        if (!looked.contains(user)) {
            // Prefixed users outside the role are checked only for extra rights, admin status and
            // ownership. Their lack of the role is not reported.
            CheckDeskUser(user, false, false, problems);
        }
    }
    problems << SupervisorRoleProblems(FAdapter);
    const std::vector<TGrant> publicGrants = FState.PublicGrants();
    if (!publicGrants.empty()) {
        problems << QStringLiteral("Todos os usuários (PUBLIC), e portanto as mesas, podem: %1.")
                        .arg(Describe(publicGrants));
    }
    // Only zero is reported; any positive value passes.
    if (FState.LingerSeconds() == 0) {
        problems << QStringLiteral("LINGER está desligado: o servidor fecha o banco quando a última mesa se "
                                   "desconecta e a conexão seguinte espera que ele seja aberto de novo. "
                                   "Rode kivo-admin setup-server.");
    }
    if (!FState.ForcedWrites()) {
        problems << QStringLiteral("As gravações forçadas (forced writes) estão desligadas: uma queda de energia no "
                                   "servidor pode perder entradas já confirmadas. Ligue-as, com o banco sem uso, "
                                   "por: gfix -write sync <banco>");
    }
    return problems;
}

void TServerCheck::CheckRole(QStringList& pProblems)
{
    const QString role = TDeskRights::RoleName();
    if (!FState.RoleExists(role)) {
        pProblems << QStringLiteral("Não existe o papel das mesas %1. Rode kivo-admin setup-server.").arg(role);
        return;
    }
    // Missing rights get one message, and extra and passed-on grants are merged into a second one.
    const TRightsComparison comparison = CompareRights(ReadGrants(FAdapter, role, true), TDeskRights::Needed());
    if (!comparison.Missing.empty()) {
        pProblems << QStringLiteral("O papel %1 não tem todos os direitos de que uma mesa precisa (falta: %2). "
                                    "Rode kivo-admin setup-server.")
                         .arg(role, Describe(comparison.Missing));
    }
    std::vector<TGrant> more = comparison.Extra;
    more.insert(more.end(), comparison.PassedOn.begin(), comparison.PassedOn.end());
    if (!more.empty()) {
        pProblems << QStringLiteral("O papel %1 dá direitos além dos que uma mesa precisa: %2. "
                                    "Rode kivo-admin setup-server.")
                         .arg(role, Describe(more));
    }
}

void TServerCheck::CheckDeskUser(const QString& pUser, bool pNamed, bool pMember, QStringList& pProblems)
{
    if (!FState.UserExists(pUser)) {
        if (pNamed) {
            pProblems << QStringLiteral("Não existe o usuário das mesas %1. Rode kivo-admin setup-server.").arg(pUser);
        }
        return;
    }
    // The user is measured against the user's own needs, not the role's. Anything missing there is
    // reported as lacking the role, and only when pMember asks for it.
    const TRightsComparison comparison = CompareRights(ReadGrants(FAdapter, pUser, false), TDeskRights::UserNeeded());
    if (pMember && !comparison.Missing.empty()) {
        pProblems << QStringLiteral("O usuário das mesas %1 não tem o papel %2: sem ele uma mesa não lê nem grava "
                                    "nada. Rode kivo-admin setup-server.")
                         .arg(pUser, TDeskRights::RoleName());
    }
    std::vector<TGrant> more = comparison.Extra;
    more.insert(more.end(), comparison.PassedOn.begin(), comparison.PassedOn.end());
    if (!more.empty()) {
        pProblems << QStringLiteral("O usuário das mesas %1 tem direitos além dos que uma mesa precisa: %2.")
                         .arg(pUser, Describe(more));
    }
    if (FState.UserIsAdmin(pUser)) {
        pProblems << QStringLiteral("O usuário das mesas %1 é administrador do servidor.").arg(pUser);
    }
    const QStringList owned = FState.OwnedTables(pUser);
    if (!owned.isEmpty()) {
        pProblems << QStringLiteral("O usuário das mesas %1 é dono de %2 e pode alterá-las ou apagá-las.")
                         .arg(pUser, owned.join(QStringLiteral(", ")));
    }
    // This is a plain string comparison, so it matches only when DatabaseOwner spells the name
    // exactly as pUser does.
    if (FState.DatabaseOwner() == pUser) {
        pProblems << QStringLiteral("O usuário das mesas %1 é o dono do banco e pode fazer tudo nele.").arg(pUser);
    }
}

} // namespace kivo
