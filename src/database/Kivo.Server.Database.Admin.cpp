/*
 * Reads and adjusts a Firebird server database so desk users can work with it. TServerState
 * answers questions through SQL on the RDB$, MON$ and SEC$ system tables, and TServerSetup uses
 * those answers to change only what differs. Run validates the options before touching anything,
 * then upgrades the schema, sets LINGER, checks forced writes, prepares the desk and supervisor
 * roles and each desk user, and finally looks at PUBLIC rights. Every step adds to one
 * TServerSetupReport, and Part rewords each step's database errors with that step's name. Free
 * helpers generate desk passwords and tell server database texts from local file paths.
 */
#include "database/Kivo.Server.Database.Admin.h"

#include "database/Kivo.Server.Database.SupervisorRights.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.SqlText.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>

namespace kivo {

namespace {

// Upper bound Validate accepts for LINGER: 86400 seconds, one day.
constexpr int kMaxLingerSeconds = 86400;

// Collects column 0 of every row, trimmed, in result order; an empty result gives an empty list.
// The loop reads the current row before calling Next, so the first row is not skipped.
QStringList FirstColumn(TSqlConnectionAdapter& pAdapter, const QString& pSql, const QVariantList& pParams)
{
    TSqlResultSet rows = pAdapter.Statement().Build(pSql, pParams).AsIterator();
    QStringList values;
    for (bool more = !rows.IsEmpty(); more; more = rows.Next()) {
        values << rows.Value(0).toString().trimmed();
    }
    return values;
}

// A database error said in the words of the part that failed.
template <typename TBody> void Part(const QString& pWhat, TBody pBody)
{
    // Only EDatabaseError is reworded, e.g. into "Não foi possível ajustar o LINGER: <message>";
    // EServerAdminException and every other error pass through unchanged.
    try {
        pBody();
    } catch (const EDatabaseError& error) {
        throw EServerAdminException(pWhat + QStringLiteral(": ") + error.Message());
    }
}

} // namespace

// ---- TServerState

int TServerState::LingerSeconds()
{
    // Coalesce turns a database with no LINGER set into 0, which SetLinger compares with the
    // requested seconds directly.
    return FAdapter.Statement()
        .Build(QStringLiteral("Select Coalesce(RDB$LINGER, 0) From RDB$DATABASE"))
        .AsFirstValue()
        .toInt();
}

bool TServerState::ForcedWrites()
{
    // The value is compared as text with "1"; anything else, an empty result included, counts as
    // off.
    return FAdapter.Statement().Build(QStringLiteral("Select MON$FORCED_WRITES From MON$DATABASE")).AsFirstValue() ==
           QLatin1String("1");
}

QString TServerState::DatabaseOwner()
{
    // Trimmed so SetUpDeskUser can compare it with an upper-cased user name.
    return FAdapter.Statement().Build(QStringLiteral("Select MON$OWNER From MON$DATABASE")).AsFirstValue().trimmed();
}

bool TServerState::RoleExists(const QString& pRole)
{
    // AsFirstValue comes back empty when no row matches, so any row means the role exists;
    // UserExists and UserIsAdmin test the same way.
    return !FAdapter.Statement()
                .Build(QStringLiteral("Select 1 From RDB$ROLES Where RDB$ROLE_NAME = ?"), {pRole})
                .AsFirstValue()
                .isEmpty();
}

bool TServerState::UserExists(const QString& pUser)
{
    return !FAdapter.Statement()
                .Build(QStringLiteral("Select 1 From SEC$USERS Where SEC$USER_NAME = ?"), {pUser})
                .AsFirstValue()
                .isEmpty();
}

bool TServerState::UserIsAdmin(const QString& pUser)
{
    // Only users flagged with SEC$ADMIN give a row; SetUpDeskUser revokes that flag from desk
    // users.
    return !FAdapter.Statement()
                .Build(QStringLiteral("Select 1 From SEC$USERS Where SEC$USER_NAME = ? And SEC$ADMIN = TRUE"), {pUser})
                .AsFirstValue()
                .isEmpty();
}

QStringList TServerState::RoleMembers(const QString& pRole)
{
    return FirstColumn(FAdapter,
                       QStringLiteral("Select Distinct RDB$USER From RDB$USER_PRIVILEGES Where RDB$RELATION_NAME = ? "
                                      "And RDB$PRIVILEGE = 'M' And RDB$USER_TYPE = 8 And RDB$OBJECT_TYPE = 13"),
                       {pRole});
}

QStringList TServerState::UsersStartingWith(const QString& pPrefix)
{
    return FirstColumn(FAdapter,
                       QStringLiteral("Select SEC$USER_NAME From SEC$USERS Where SEC$USER_NAME Starting With ? "
                                      "Order By SEC$USER_NAME"),
                       {pPrefix});
}

QStringList TServerState::OwnedTables(const QString& pUser)
{
    // Only relations whose system flag is 0 or null are listed, so system tables never appear.
    return FirstColumn(FAdapter,
                       QStringLiteral("Select RDB$RELATION_NAME From RDB$RELATIONS Where RDB$OWNER_NAME = ? And "
                                      "Coalesce(RDB$SYSTEM_FLAG, 0) = 0 Order By RDB$RELATION_NAME"),
                       {pUser});
}

std::vector<TGrant> TServerState::PublicGrants()
{
    std::vector<TGrant> grants = ReadGrants(FAdapter, QStringLiteral("PUBLIC"), false);
    // Firebird lets everyone read its own system and monitoring tables.
    std::erase_if(grants, [](const TGrant& grant) {
        // For example, a grant on RDB$RELATIONS is dropped while one on a desk table stays.
        return grant.Object.startsWith(QLatin1String("RDB$")) || grant.Object.startsWith(QLatin1String("MON$")) ||
               grant.Object.startsWith(QLatin1String("SEC$"));
    });
    return grants;
}

// ---- TServerSetup

QStringList TServerSetupOptions::Users() const
{
    QStringList users;
    // DeskUsers wins when it is not empty; otherwise the single DeskUser is used, so the result
    // always has at least one name.
    for (const QString& user : DeskUsers.isEmpty() ? QStringList{DeskUser} : DeskUsers) {
        users << user.toUpper();
    }
    return users;
}

QStringList TServerSetup::DeskUsersFor(const QString& pDesks)
{
    // Two forms: a plain count, or names separated by commas. The count is tested first, so "4"
    // always means four desks and never a desk named 4.
    const QString text = pDesks.trimmed();
    static const QRegularExpression number(QStringLiteral("^[0-9]+$"));
    if (number.match(text).hasMatch()) {
        const int count = text.toInt();
        // Example: "0" and "100" are rejected, while "007" gives seven users.
        if (count < 1 || count > kMaxDesks) {
            throw EServerAdminException(QStringLiteral("--desks vai de 1 a %1 mesas.").arg(kMaxDesks));
        }
        QStringList users;
        for (int desk = 1; desk <= count; ++desk) {
            // The suffix is two digits, zero-padded: desk 4 becomes the prefix followed by 04.
            users << TDeskRights::DeskUserPrefix() + QStringLiteral("%1").arg(desk, 2, 10, QLatin1Char('0'));
        }
        return users;
    }
    // Reached only for text that is not all digits; an empty or blank value lands here.
    if (text.isEmpty()) {
        throw EServerAdminException(QStringLiteral("Informe em --desks o número de mesas (1 a %1) ou os nomes delas "
                                                   "separados por vírgula, por exemplo --desks 4 ou --desks "
                                                   "PORTARIA1,PORTARIA2.")
                                        .arg(kMaxDesks));
    }
    // A user name holds at most 31 characters, the prefix included.
    const int longest = 31 - int(TDeskRights::DeskUserPrefix().size());
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_]+$"));
    QStringList users;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString name = part.trimmed();
        // An empty part, as in "A,,B", fails the pattern, and so does a name with an accented
        // letter or a space.
        if (!plain.match(name).hasMatch() || name.size() > longest) {
            throw EServerAdminException(QStringLiteral("Nome de mesa inválido em --desks: \"%1\". Use só letras sem "
                                                       "acento, dígitos e _ (até %2 caracteres), por exemplo "
                                                       "PORTARIA_1.")
                                            .arg(name)
                                            .arg(longest));
        }
        const QString user = TDeskRights::DeskUserPrefix() + name.toUpper();
        // Compared after upper-casing, so "Portaria1,PORTARIA1" counts as a duplicate.
        if (users.contains(user)) {
            throw EServerAdminException(QStringLiteral("A mesa %1 aparece duas vezes em --desks.").arg(name));
        }
        // Checked before adding, so the list stops at kMaxDesks names and the next name raises.
        if (users.size() >= kMaxDesks) {
            throw EServerAdminException(QStringLiteral("--desks vai de 1 a %1 mesas.").arg(kMaxDesks));
        }
        users << user;
    }
    return users;
}

void TServerSetup::Validate(const TServerSetupOptions& pOptions)
{
    if (pOptions.LingerSeconds < 0 || pOptions.LingerSeconds > kMaxLingerSeconds) {
        throw EServerAdminException(QStringLiteral("LINGER deve estar entre 0 e %1 segundos.").arg(kMaxLingerSeconds));
    }
    // Same choice of names as Users(), but checked in the case given.
    const QStringList names = pOptions.DeskUsers.isEmpty() ? QStringList{pOptions.DeskUser} : pOptions.DeskUsers;
    for (const QString& name : names) {
        if (!sqltext::IsPlainIdentifier(name)) {
            throw EServerAdminException(QStringLiteral("Nome inválido para o usuário das mesas: \"%1\" (use até 31 "
                                                       "letras, dígitos e _, começando por uma letra).")
                                            .arg(name));
        }
        const QString user = name.toUpper();
        // The checks run after upper-casing, so "sysdba" or "rdb$x" is refused too.
        if (user == QLatin1String("SYSDBA") || user == QLatin1String("PUBLIC") || user == TDeskRights::RoleName() ||
            user.startsWith(QLatin1String("RDB$")) || user.startsWith(QLatin1String("SEC$")) ||
            user.startsWith(QLatin1String("MON$"))) {
            throw EServerAdminException(QStringLiteral("O usuário das mesas não pode ser %1.").arg(user));
        }
    }
    const QString& password = pOptions.DeskPassword;
    // True only when every character lies between '!' and '~' in ASCII. An empty password passes
    // this test and is allowed by the empty check below.
    const bool visible =
        std::all_of(password.begin(), password.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
    if (!password.isEmpty() && (password.size() < 8 || password.size() > 64 || !visible)) {
        throw EServerAdminException(
            QStringLiteral("A senha das mesas deve ter de 8 a 64 caracteres, sem espaços nem acentos."));
    }
    if (!password.isEmpty() && names.size() > 1) {
        // One password for many desks would make them one desk again.
        throw EServerAdminException(QStringLiteral("--desk-password vale só para um usuário; com várias mesas, cada "
                                                   "uma recebe uma senha gerada."));
    }
}

TServerSetupReport TServerSetup::Run(const TServerSetupOptions& pOptions)
{
    // Validate raises before the report or the database is touched, so bad options leave the
    // server as it was.
    Validate(pOptions);
    TServerSetupReport report;
    // Parts run in this order, and a failing part raises, so the later parts do not run.
    UpgradeSchema(report);
    SetLinger(pOptions.LingerSeconds, report);
    CheckForcedWrites(report);
    SetUpRole(report);
    SetUpSupervisorRole(FAdapter, report);
    for (const QString& user : pOptions.Users()) {
        SetUpDeskUser(user, pOptions, report);
    }
    // DeskUser and DeskPassword mirror the first desk; DeskPassword stays empty when that user
    // kept its password.
    if (!report.Desks.empty()) {
        report.DeskUser = report.Desks.front().User;
        report.DeskPassword = report.Desks.front().Password;
    }
    // PUBLIC rights are only reported, after all changes, and never altered.
    LookAtPublic(report);
    return report;
}

void TServerSetup::UpgradeSchema(TServerSetupReport& pReport)
{
    Part(QStringLiteral("Não foi possível atualizar o esquema do banco"), [&] {
        TServerSchemaUpgrade upgrade(FAdapter);
        // Both lists are read before Run, so the report can say what was added and which indexes
        // went away.
        const QStringList missing = upgrade.MissingObjects();
        const QStringList spare = upgrade.SpareIndexes();
        if (missing.isEmpty() && spare.isEmpty()) {
            pReport.Unchanged << QStringLiteral("Esquema do banco já atualizado.");
            return;
        }
        upgrade.Run();
        if (!missing.isEmpty()) {
            pReport.Changes
                << QStringLiteral("Esquema do banco atualizado (%1).").arg(missing.join(QStringLiteral(", ")));
        }
        if (spare.isEmpty()) {
            return;
        }
        // Re-read after Run: an index still listed was not dropped. Example: spare {A, B} and left
        // {B} report A as removed and give a warning for B.
        const QStringList left = upgrade.SpareIndexes();
        QStringList dropped;
        for (const QString& index : spare) {
            if (!left.contains(index)) {
                dropped << index;
            }
        }
        if (!dropped.isEmpty()) {
            pReport.Changes
                << QStringLiteral("Índices sem uso removidos (%1).").arg(dropped.join(QStringLiteral(", ")));
        }
        if (!left.isEmpty()) {
            pReport.Warnings << QStringLiteral("Índices sem uso não removidos (%1): o banco está em uso; rode o "
                                               "setup-server de novo com os caixas fechados.")
                                    .arg(left.join(QStringLiteral(", ")));
        }
    });
}

void TServerSetup::SetLinger(int pSeconds, TServerSetupReport& pReport)
{
    Part(QStringLiteral("Não foi possível ajustar o LINGER"), [&] {
        // Compared with the current value, so a second run with the same seconds executes nothing.
        const int current = FState.LingerSeconds();
        if (current == pSeconds) {
            pReport.Unchanged << QStringLiteral("LINGER já é de %1 s.").arg(pSeconds);
            return;
        }
        // Zero drops the setting rather than setting it to 0.
        FAdapter.ExecuteInTransaction({pSeconds == 0
                                           ? QStringLiteral("ALTER DATABASE DROP LINGER")
                                           : QStringLiteral("ALTER DATABASE SET LINGER TO %1").arg(pSeconds)});
        pReport.Changes << QStringLiteral("LINGER ajustado para %1 s (era %2 s).").arg(pSeconds).arg(current);
    });
    // Outside Part and the comparison, so the warning comes on every run that asks for 0, whether
    // or not anything changed.
    if (pSeconds == 0) {
        pReport.Warnings << QStringLiteral("LINGER desligado: cada conexão de mesa pode ter de abrir o banco de novo.");
    }
}

void TServerSetup::CheckForcedWrites(TServerSetupReport& pReport)
{
    // Only reported; forced writes are never changed here.
    if (FState.ForcedWrites()) {
        pReport.Unchanged << QStringLiteral("Gravações forçadas (forced writes) ligadas.");
    } else {
        pReport.Warnings << QStringLiteral("As gravações forçadas (forced writes) estão desligadas: uma queda de "
                                           "energia no servidor pode perder entradas já confirmadas. Ligue-as, com "
                                           "o banco sem uso, por: gfix -write sync <banco>");
    }
}

void TServerSetup::SetUpRole(TServerSetupReport& pReport)
{
    const QString role = TDeskRights::RoleName();
    Part(QStringLiteral("Não foi possível preparar o papel %1").arg(role), [&] {
        // Created only when missing, while its rights are matched either way; true below makes
        // MatchRights treat the name as a role.
        if (FState.RoleExists(role)) {
            pReport.Unchanged << QStringLiteral("Papel %1 já existe.").arg(role);
        } else {
            FAdapter.ExecuteInTransaction({QStringLiteral("CREATE ROLE ") + role});
            pReport.Changes << QStringLiteral("Papel %1 criado.").arg(role);
        }
        MatchRights(role, true, TDeskRights::Needed(), pReport);
    });
}

void TServerSetup::SetUpDeskUser(const QString& pUser, const TServerSetupOptions& pOptions, TServerSetupReport& pReport)
{
    const QString user = pUser.toUpper();
    // The users of --desks belong to one desk each; the one user of the older form to all of them.
    const bool shared = pOptions.DeskUsers.isEmpty();
    // Password stays empty unless this run sets it; the report uses that to show which desks need
    // a new password carried to them.
    TDeskAccount account{user, QString()};
    Part(QStringLiteral("Não foi possível preparar o usuário das mesas %1").arg(user), [&] {
        const bool exists = FState.UserExists(user);
        // A password is set when the user is new, when one was given, or when NewDeskPassword asks
        // for one; otherwise an existing user keeps its own.
        if (!exists || !pOptions.DeskPassword.isEmpty() || pOptions.NewDeskPassword) {
            const QString password = pOptions.DeskPassword.isEmpty() ? GenerateDeskPassword() : pOptions.DeskPassword;
            // User statements take no parameters: the password goes in as a quoted literal.
            FAdapter.ExecuteInTransaction(
                {(exists ? QStringLiteral("ALTER USER %1 SET PASSWORD ") : QStringLiteral("CREATE USER %1 PASSWORD "))
                     .arg(user) +
                 sqltext::TextValue(password)});
            account.Password = password;
            if (!exists) {
                pReport.Changes << (shared ? QStringLiteral("Usuário das mesas %1 criado.")
                                           : QStringLiteral("Usuário da mesa %1 criado."))
                                       .arg(user);
            } else {
                pReport.Changes << (shared ? QStringLiteral("Senha do usuário das mesas %1 trocada: leve a nova a "
                                                            "cada mesa.")
                                           : QStringLiteral("Senha do usuário %1 trocada: leve a nova à mesa dele."))
                                       .arg(user);
            }
        } else {
            pReport.Unchanged << (shared ? QStringLiteral("Usuário das mesas %1 já existe; a senha dele não mudou.")
                                         : QStringLiteral("Usuário da mesa %1 já existe; a senha dele não mudou."))
                                     .arg(user);
        }
        // Checked on every run, so an existing user that had been made a server administrator
        // loses that flag.
        if (FState.UserIsAdmin(user)) {
            FAdapter.ExecuteInTransaction({QStringLiteral("ALTER USER %1 REVOKE ADMIN ROLE").arg(user)});
            pReport.Changes << QStringLiteral("Usuário %1 deixou de ser administrador do servidor.").arg(user);
        }
        MatchRights(user, false, TDeskRights::UserNeeded(), pReport);
    });
    // Added only after Part returns; a database error inside it raises, and this desk is then not
    // reported.
    pReport.Desks.push_back(account);
    // These checks run outside Part, so their database errors are not reworded. They only warn:
    // ownership is never taken away.
    const QStringList owned = FState.OwnedTables(user);
    if (!owned.isEmpty()) {
        pReport.Warnings << QStringLiteral("O usuário das mesas %1 é dono de %2 e pode alterá-las ou apagá-las.")
                                .arg(user, owned.join(QStringLiteral(", ")));
    }
    if (FState.DatabaseOwner() == user) {
        pReport.Warnings
            << QStringLiteral("O usuário das mesas %1 é o dono do banco e pode fazer tudo nele.").arg(user);
    }
}

void TServerSetup::LookAtPublic(TServerSetupReport& pReport)
{
    // Rights given to everyone may be what another program of the server relies on: said, not taken.
    const std::vector<TGrant> grants = FState.PublicGrants();
    if (!grants.empty()) {
        pReport.Warnings << QStringLiteral("Todos os usuários (PUBLIC) podem: %1. Retire o que as mesas não precisam.")
                                .arg(Describe(grants));
    }
}

void TServerSetup::MatchRights(const QString& pGrantee, bool pRole, const std::vector<TGrant>& pNeeded,
                               TServerSetupReport& pReport)
{
    // Example: role R gives "ROLE " plus QuotedName(R) for the statements, while who gives "Papel
    // R" for the report lines.
    const QString grantee = (pRole ? QStringLiteral("ROLE ") : QStringLiteral("USER ")) + QuotedName(pGrantee);
    const QString who = (pRole ? QStringLiteral("Papel ") : QStringLiteral("Usuário ")) + pGrantee;
    // CompareRights splits the differences into rights to grant (Missing), rights to take back
    // (Extra) and grant options to remove (PassedOn).
    const TRightsComparison comparison = CompareRights(ReadGrants(FAdapter, pGrantee, pRole), pNeeded);
    QStringList statements;
    for (const TGrant& grant : comparison.Missing) {
        statements << TDeskRights::GrantText(grant, grantee);
        pReport.Changes << QStringLiteral("%1 recebeu o direito de %2.").arg(who, grant.Description());
    }
    for (const TGrant& grant : comparison.Extra) {
        const QString revoke = TDeskRights::RevokeText(grant, grantee);
        // An empty revoke text means TDeskRights has no statement for this right, so it stays in
        // place and a person is asked to remove it.
        if (revoke.isEmpty()) {
            pReport.Warnings << QStringLiteral("%1 tem um direito que esta ferramenta não retira: %2. Retire-o à mão.")
                                    .arg(who, grant.Description());
            continue;
        }
        statements << revoke;
        pReport.Changes << QStringLiteral("%1 perdeu o direito de %2.").arg(who, grant.Description());
    }
    for (const TGrant& grant : comparison.PassedOn) {
        statements << TDeskRights::RevokeGrantOptionText(grant, grantee);
        // A copy without the grant option, so the report describes the right that remains.
        TGrant kept = grant;
        kept.GrantOption = 0;
        pReport.Changes << QStringLiteral("%1 não pode mais repassar o direito de %2.").arg(who, kept.Description());
    }
    if (statements.isEmpty()) {
        pReport.Unchanged << QStringLiteral("%1 já tem exatamente os direitos de uma mesa.").arg(who);
        return;
    }
    // All grants and revokes run in one transaction, so the grantee gets either every change or
    // none.
    FAdapter.ExecuteInTransaction(statements);
}

// ---- helpers

QString GenerateDeskPassword()
{
    // Letters and digits that cannot be mistaken for one another when copied by hand.
    static const QLatin1String alphabet("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789");
    constexpr int kLength = 24;
    const quint32 size = quint32(alphabet.size());
    // Draws above the last whole multiple of the alphabet's size are dropped, so every symbol is as likely.
    const quint32 limit = quint32((quint64(1) << 32) - ((quint64(1) << 32) % size));
    QRandomGenerator* random = QRandomGenerator::system();
    QString password;
    while (password.size() < kLength) {
        const quint32 draw = random->generate();
        // A rejected draw just loops again; the loop ends once 24 characters are kept.
        if (draw < limit) {
            password += alphabet.at(qsizetype(draw % size));
        }
    }
    return password;
}

bool ServerAddress(const QString& pDatabase, QString& pHost, int& pPort)
{
    const QString text = pDatabase.trimmed();
    // An IPv6 address is written in brackets: its colons are not the separator.
    const qsizetype close = text.startsWith(QLatin1Char('[')) ? text.indexOf(QLatin1Char(']')) : 0;
    const qsizetype colon = close < 0 ? -1 : text.indexOf(QLatin1Char(':'), close);
    // A single letter before the colon is a drive of this machine.
    if (colon <= 1 || colon + 1 >= text.size() || text.mid(colon, 3) == QLatin1String("://")) {
        return false;
    }
    QString host = text.left(colon);
    // A host that starts with / or . or holds a backslash is a path that happens to contain a
    // colon.
    if (host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('.')) || host.contains(QLatin1Char('\\'))) {
        return false;
    }
    // Firebird's default port, used when the text names none.
    int port = 3050;
    const qsizetype slash = host.indexOf(QLatin1Char('/'), close);
    if (slash >= 0) {
        bool numeric = false;
        // Example: "server/3051:/data/x.fdb" gives host server and port 3051. A service name such
        // as "server/gds_db:/x" is not numeric and gives 0.
        port = host.mid(slash + 1).toInt(&numeric);
        if (!numeric || port <= 0 || port > 65535) {
            port = 0;
        }
        host = host.left(slash);
    }
    // Example: "[::1]:/db" gives host ::1 and port 3050.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    // An empty host such as "[]" is not a server.
    if (host.isEmpty()) {
        return false;
    }
    pHost = host;
    pPort = port;
    return true;
}

bool IsServerDatabaseText(const QString& pDatabase)
{
    static const QRegularExpression url(QStringLiteral("^(inet[46]?|xnet|wnet)://"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString host;
    int port = 0;
    // URL forms are tested first; otherwise the host:path parse decides, and its host and port are
    // thrown away.
    return url.match(pDatabase.trimmed()).hasMatch() || ServerAddress(pDatabase, host, port);
}

} // namespace kivo
