/*
 * Keeps the supervisor role's rights equal to a fixed list, both when setup-server runs and when
 * the check runs. Needed lists the rights the role must hold, and UserNeeded lists the one right a
 * supervisor user must hold. SetUpSupervisorRole and SupervisorRoleProblems both read the role's
 * grants with ReadGrants and compare them with Needed through CompareRights. They then act on the
 * Missing, Extra and PassedOn lists that come back. Set-up turns those lists into GRANT and REVOKE
 * text and sends it in one transaction. The check only puts the differences into words, and also
 * flags users who hold both the desk role and the supervisor role.
 */
#include "database/Kivo.Server.Database.SupervisorRights.h"

#include "database/Kivo.Server.Database.Admin.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

namespace kivo {

namespace {

// Builds one TGrant from a privilege letter, an object name, an optional column and an object type
// that defaults to a table. The letters are Firebird's RDB$USER_PRIVILEGES codes, such as 'S'
// select, 'U' update and 'G' usage. The column stays empty for a right on the whole object.
TGrant Right(char pPrivilege, const QString& pObject, const char* pColumn = "", int pType = TGrant::otTable)
{
    TGrant grant;
    grant.Privilege = QLatin1Char(pPrivilege);
    grant.Object = pObject;
    grant.Column = QString::fromLatin1(pColumn);
    grant.ObjectType = pType;
    return grant;
}

} // namespace

const std::vector<TGrant>& TSupervisorRights::Needed()
{
    // This static is built once, on the first call. Whatever the role holds beyond this list comes
    // back as Extra and is revoked by set-up. So a right the supervisor's window starts to need
    // must be added here, or the next setup-server run takes it away.
    static const std::vector<TGrant> needed = {
        // The search, the rule's read before a manual admission, the undo's checks and the board's export.
        Right('S', QStringLiteral("VENDA")),
        Right('S', QStringLiteral("INGRESSO")),
        Right('S', QStringLiteral("CHECKIN_LEITURA")),
        // A manual admission and an undo write these columns alone.
        Right('U', QStringLiteral("VENDA"), "VEN_CHECKIN"),
        Right('U', QStringLiteral("VENDA"), "VEN_CHECKIN_DTHR"),
        Right('U', QStringLiteral("VENDA"), "VEN_QTDE_LIDA"),
        Right('U', QStringLiteral("VENDA"), "VEN_ONLINE"),
        Right('I', QStringLiteral("CHECKIN_LEITURA")),
        Right('G', QStringLiteral("SEQ_CKL_ID"), "", TGrant::otSequence),
        // Managing the check-in lists is a supervisor's act; a list names one of the events.
        Right('S', QStringLiteral("EVENTO")),
        Right('S', QStringLiteral("CHECKIN_LISTA")),
        Right('I', QStringLiteral("CHECKIN_LISTA")),
        Right('U', QStringLiteral("CHECKIN_LISTA")),
        Right('D', QStringLiteral("CHECKIN_LISTA")),
        Right('S', QStringLiteral("CHECKIN_LISTA_INGRESSO")),
        Right('I', QStringLiteral("CHECKIN_LISTA_INGRESSO")),
        Right('U', QStringLiteral("CHECKIN_LISTA_INGRESSO")),
        Right('D', QStringLiteral("CHECKIN_LISTA_INGRESSO")),
        Right('G', QStringLiteral("SEQ_LIS_ID"), "", TGrant::otSequence),
    };
    return needed;
}

const std::vector<TGrant>& TSupervisorRights::UserNeeded()
{
    // The 'M' letter on an object of type otRole is membership of that role. IsRoleGrant in the
    // user code applies the same test.
    static const std::vector<TGrant> needed = {Right('M', RoleName(), "", TGrant::otRole)};
    return needed;
}

void SetUpSupervisorRole(TSqlConnectionAdapter& pAdapter, TServerSetupReport& pReport)
{
    const QString role = TSupervisorRights::RoleName();
    const QString who = QStringLiteral("Papel ") + role;
    try {
        TServerState state(pAdapter);
        // CREATE ROLE runs in its own transaction before the comparison, because the GRANTs below
        // name the role. If a later statement fails, the role stays created without its rights,
        // and the next run finds them Missing and grants them.
        if (state.RoleExists(role)) {
            pReport.Unchanged << QStringLiteral("Papel %1 já existe.").arg(role);
        } else {
            pAdapter.ExecuteInTransaction({QStringLiteral("CREATE ROLE ") + role});
            pReport.Changes << QStringLiteral("Papel %1 criado.").arg(role);
        }
        const QString grantee = QStringLiteral("ROLE ") + QuotedName(role);
        const TRightsComparison comparison =
            CompareRights(ReadGrants(pAdapter, role, true), TSupervisorRights::Needed());
        QStringList statements;
        for (const TGrant& grant : comparison.Missing) {
            statements << TDeskRights::GrantText(grant, grantee);
            pReport.Changes << QStringLiteral("%1 recebeu o direito de %2.").arg(who, grant.Description());
        }
        for (const TGrant& grant : comparison.Extra) {
            const QString revoke = TDeskRights::RevokeText(grant, grantee);
            // RevokeText returns an empty string for a grant it cannot express as a REVOKE. That
            // grant becomes a warning for the administrator instead of a statement, and the other
            // differences are still sent.
            if (revoke.isEmpty()) {
                pReport.Warnings << QStringLiteral("%1 tem um direito que esta ferramenta não retira: %2. Retire-o à "
                                                   "mão.")
                                        .arg(who, grant.Description());
                continue;
            }
            statements << revoke;
            pReport.Changes << QStringLiteral("%1 perdeu o direito de %2.").arg(who, grant.Description());
        }
        // PassedOn holds rights the role has with the grant option. Only the option is revoked and
        // the right itself stays. The copy with GrantOption set to 0 makes Description word the
        // right without the option.
        for (const TGrant& grant : comparison.PassedOn) {
            statements << TDeskRights::RevokeGrantOptionText(grant, grantee);
            TGrant kept = grant;
            kept.GrantOption = 0;
            pReport.Changes
                << QStringLiteral("%1 não pode mais repassar o direito de %2.").arg(who, kept.Description());
        }
        // When nothing differs, no transaction is opened at all, so a repeated run only sends
        // queries.
        if (statements.isEmpty()) {
            pReport.Unchanged << QStringLiteral("%1 já tem exatamente os direitos de um supervisor.").arg(who);
            return;
        }
        // All grants and revokes go in one transaction, so either the role ends with exactly its
        // rights or nothing changes.
        pAdapter.ExecuteInTransaction(statements);
    } catch (const EDatabaseError& error) {
        // Only EDatabaseError is caught here. It is rethrown as an EServerAdminException that
        // names the role.
        throw EServerAdminException(
            QStringLiteral("Não foi possível preparar o papel %1: %2").arg(role, error.Message()));
    }
}

QStringList SupervisorRoleProblems(TSqlConnectionAdapter& pAdapter)
{
    const QString role = TSupervisorRights::RoleName();
    TServerState state(pAdapter);
    // Without the role there are no grants to compare, so this single problem is returned on its
    // own.
    if (!state.RoleExists(role)) {
        return {QStringLiteral("Não existe o papel dos supervisores %1. Rode kivo-admin setup-server.").arg(role)};
    }
    QStringList problems;
    const TRightsComparison comparison = CompareRights(ReadGrants(pAdapter, role, true), TSupervisorRights::Needed());
    if (!comparison.Missing.empty()) {
        problems << QStringLiteral("O papel %1 não tem todos os direitos de que um supervisor precisa (falta: %2). "
                                   "Rode kivo-admin setup-server.")
                        .arg(role, Describe(comparison.Missing));
    }
    // Extra rights and rights held with the grant option are reported together as one problem.
    std::vector<TGrant> more = comparison.Extra;
    more.insert(more.end(), comparison.PassedOn.begin(), comparison.PassedOn.end());
    if (!more.empty()) {
        problems << QStringLiteral("O papel %1 dá direitos além dos que um supervisor precisa: %2. "
                                   "Rode kivo-admin setup-server.")
                        .arg(role, Describe(more));
    }
    // Each member of the supervisor role who is also a member of the desk role gets its own
    // problem line. Names are compared as exact strings.
    const QStringList desks = state.RoleMembers(TDeskRights::RoleName());
    for (const QString& member : state.RoleMembers(role)) {
        if (desks.contains(member)) {
            problems << QStringLiteral("O usuário %1 tem o papel das mesas e o dos supervisores: quem lê o "
                                       "KivoServer.properties de uma mesa entra como supervisor. Rode kivo-admin "
                                       "supervisor remove %1 e crie o supervisor com outro nome.")
                            .arg(member);
        }
    }
    return problems;
}

} // namespace kivo
