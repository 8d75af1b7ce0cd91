/*
 * Adds and removes supervisor users through an administrator's connection. CheckedName first trims
 * and upper-cases the name. Each operation then reads the server's state: whether the role and the
 * user exist, admin status, desk membership, the database owner and the grants the user holds.
 * Only after that does it build its statements and send them together through one
 * ExecuteInTransaction call. Part wraps each operation so that a database error names what was
 * being attempted. Each operation returns a TSupervisorUserReport that lists what changed and what
 * was left as it was.
 */
#include "database/Kivo.Server.Database.SupervisorUsers.h"

#include "database/Kivo.Server.Database.Admin.h"
#include "database/Kivo.Server.Database.SupervisorRights.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.SqlText.h"

#include <algorithm>

namespace kivo {

namespace {

// A user is a supervisor when it holds the 'M' letter (membership) on the role's name. The
// comparison is exact, so both names must be upper case.
bool IsRoleGrant(const TGrant& pGrant, const QString& pRole)
{
    return pGrant.Privilege == QLatin1Char('M') && pGrant.Object == pRole;
}

QString UserGrantee(const QString& pUser)
{
    return QStringLiteral("USER ") + QuotedName(pUser);
}

// Database errors said with what was being done; nothing of the transaction that failed stays.
template <typename TBody> void Part(const QString& pWhat, TBody pBody)
{
    // Only EDatabaseError is converted, with pWhat in front: for example "Não foi possível criar o
    // supervisor ANA: " followed by the server's message.
    try {
        pBody();
    } catch (const EDatabaseError& error) {
        throw EServerAdminException(pWhat + QStringLiteral(": ") + error.Message());
    }
}

} // namespace

QString TSupervisorUsers::CheckedName(const QString& pName)
{
    // The name is trimmed before the identifier test, so " ana " is accepted and becomes ANA.
    const QString name = pName.trimmed();
    if (!sqltext::IsPlainIdentifier(name)) {
        throw EServerAdminException(QStringLiteral("Nome inválido para o supervisor: \"%1\" (use até 31 letras, "
                                                   "dígitos e _, começando por uma letra).")
                                        .arg(name));
    }
    // Reserved names and the RDB$, SEC$ and MON$ prefixes are tested after upper-casing, so
    // "sysdba" or "rdb$x" is refused just like SYSDBA or RDB$X.
    const QString user = name.toUpper();
    const QStringList reserved = {QStringLiteral("SYSDBA"), QStringLiteral("PUBLIC"),   QStringLiteral("RDB$ADMIN"),
                                  TDeskRights::RoleName(),  TDeskRights::DefaultUser(), TSupervisorRights::RoleName()};
    if (reserved.contains(user) || user.startsWith(QLatin1String("RDB$")) || user.startsWith(QLatin1String("SEC$")) ||
        user.startsWith(QLatin1String("MON$"))) {
        throw EServerAdminException(QStringLiteral("Um supervisor não pode se chamar %1.").arg(user));
    }
    return user;
}

void TSupervisorUsers::CheckPassword(const QString& pPassword)
{
    // Every character must lie from 0x21 to 0x7E: a space (0x20), a control character or an
    // accented letter fails. For example, "abc 12345" is refused for its space. An empty string
    // passes this test but fails the length check.
    const bool visible = std::all_of(pPassword.begin(), pPassword.end(),
                                     [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
    if (pPassword.size() < 8 || pPassword.size() > 64 || !visible) {
        throw EServerAdminException(
            QStringLiteral("A senha do supervisor deve ter de 8 a 64 caracteres, sem espaços nem acentos."));
    }
}

TSupervisorUserReport TSupervisorUsers::Add(const QString& pName, const QString& pPassword)
{
    const QString user = CheckedName(pName);
    // An empty password is not checked. It means a generated password for a new user, or no
    // password change for an existing one.
    if (!pPassword.isEmpty()) {
        CheckPassword(pPassword);
    }
    const QString role = TSupervisorRights::RoleName();
    TSupervisorUserReport report;
    report.User = user;
    Part(QStringLiteral("Não foi possível criar o supervisor %1").arg(user), [&] {
        TServerState state(FAdapter);
        // Every refusal below comes before any statement is built, so a refused request leaves the
        // database as it was.
        if (!state.RoleExists(role)) {
            throw EServerAdminException(
                QStringLiteral("O papel %1 não existe neste banco: rode kivo-admin setup-server antes. Nada foi "
                               "mudado.")
                    .arg(role));
        }
        const bool exists = state.UserExists(user);
        // The administrator question is asked only for a user the server already has.
        if (exists && state.UserIsAdmin(user)) {
            throw EServerAdminException(
                QStringLiteral("%1 é administrador do servidor e não pode ser supervisor. Nada foi mudado.").arg(user));
        }
        if (state.RoleMembers(TDeskRights::RoleName()).contains(user)) {
            throw EServerAdminException(QStringLiteral("%1 é um usuário das mesas (papel %2) e não pode ser "
                                                       "supervisor: escolha outro nome. Nada foi mudado.")
                                            .arg(user, TDeskRights::RoleName()));
        }
        if (state.DatabaseOwner() == user) {
            throw EServerAdminException(
                QStringLiteral("%1 é o dono do banco e não pode ser supervisor. Nada foi mudado.").arg(user));
        }
        const std::vector<TGrant> held = ReadGrants(FAdapter, user, false);
        const bool member =
            std::any_of(held.begin(), held.end(), [&](const TGrant& grant) { return IsRoleGrant(grant, role); });

        QStringList statements;
        // User statements take no parameters: the password goes in as a quoted literal.
        if (!exists) {
            // Password is filled only when this run generated it, so a password given by the
            // caller never comes back in the report.
            report.Password = pPassword.isEmpty() ? GenerateDeskPassword() : QString();
            const QString password = pPassword.isEmpty() ? report.Password : pPassword;
            statements << QStringLiteral("CREATE USER %1 PASSWORD ").arg(user) + sqltext::TextValue(password);
            report.Changes << QStringLiteral("Usuário %1 criado no servidor.").arg(user);
        } else if (!pPassword.isEmpty()) {
            statements << QStringLiteral("ALTER USER %1 SET PASSWORD ").arg(user) + sqltext::TextValue(pPassword);
            report.Changes << QStringLiteral("Senha de %1 trocada.").arg(user);
        } else {
            report.Unchanged << QStringLiteral("Usuário %1 já existe no servidor; a senha dele não mudou.").arg(user);
        }
        // An existing member who is given no password produces no statements, and the run only
        // reports what is unchanged.
        if (!member) {
            statements << QStringLiteral("GRANT ") + QuotedName(role) + QStringLiteral(" TO ") + UserGrantee(user);
            report.Changes << QStringLiteral("%1 recebeu o papel %2 neste banco.").arg(user, role);
        } else {
            report.Unchanged << QStringLiteral("%1 já é supervisor neste banco.").arg(user);
        }
        if (!statements.isEmpty()) {
            FAdapter.ExecuteInTransaction(statements);
        }
    });
    return report;
}

TSupervisorUserReport TSupervisorUsers::Remove(const QString& pName)
{
    const QString user = CheckedName(pName);
    const QString role = TSupervisorRights::RoleName();
    TSupervisorUserReport report;
    report.User = user;
    Part(QStringLiteral("Não foi possível remover o supervisor %1").arg(user), [&] {
        TServerState state(FAdapter);
        // The user's grants are read before anything else. Membership decides whether removal is
        // allowed, and the full list feeds the revokes below.
        const std::vector<TGrant> held = ReadGrants(FAdapter, user, false);
        const bool member =
            std::any_of(held.begin(), held.end(), [&](const TGrant& grant) { return IsRoleGrant(grant, role); });
        if (!member) {
            throw EServerAdminException(
                QStringLiteral("%1 não é supervisor neste banco. Nada foi removido.").arg(user));
        }
        const bool desk = state.RoleMembers(TDeskRights::RoleName()).contains(user);
        const bool exists = state.UserExists(user);
        QStringList statements;
        // A user who is not a desk loses every grant it holds here, not only the role. A desk
        // loses only the supervisor role. Grants that RevokeText cannot express are skipped
        // without a message.
        for (const TGrant& grant : held) {
            // A desk keeps what makes it a desk; anyone else leaves nothing behind in this database.
            if (desk && !IsRoleGrant(grant, role)) {
                continue;
            }
            const QString revoke = TDeskRights::RevokeText(grant, UserGrantee(user));
            if (!revoke.isEmpty()) {
                statements << revoke;
            }
        }
        report.Changes << QStringLiteral("%1 perdeu o papel %2 neste banco.").arg(user, role);
        // DROP USER runs in the same transaction as the revokes, and only for a user who is not a
        // desk and still exists on the server.
        if (!desk && exists) {
            statements << QStringLiteral("DROP USER %1").arg(user);
            report.Changes << QStringLiteral("Usuário %1 apagado do servidor.").arg(user);
        } else if (desk) {
            report.Unchanged << QStringLiteral("%1 é um usuário das mesas e continua no servidor.").arg(user);
        }
        FAdapter.ExecuteInTransaction(statements);
        // A desk's connections are left open, because the user keeps working as a desk.
        if (desk) {
            return;
        }
        // A window already logged in would otherwise go on with the rights it had until it closes.
        const int ended = FAdapter.Statement()
                              .Build(QStringLiteral("Delete From MON$ATTACHMENTS Where MON$USER = ? And "
                                                    "MON$ATTACHMENT_ID <> CURRENT_CONNECTION"),
                                     {user})
                              .Execute();
        if (ended > 0) {
            // The chained arg calls fill %1 with the count and %2 with the user.
            report.Changes << QStringLiteral("%1 conexão(ões) de %2 a este banco encerrada(s).").arg(ended).arg(user);
        }
    });
    return report;
}

} // namespace kivo
