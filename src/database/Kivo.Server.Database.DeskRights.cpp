/*
 * Turns single Firebird rights into GRANT and REVOKE statements and Portuguese phrases, reads the
 * rights a grantee holds from RDB$USER_PRIVILEGES, and sets them against what a desk needs.
 * Needed() is built from TDeskRoutines::All(): EXECUTE on each procedure and SELECT on each view.
 * Statements for table-like rights go through RightClause, so any privilege or object type it has
 * no keyword for yields empty text. Role membership ('M') takes its own GRANT or REVOKE form.
 * CompareRights matches rights with SameRight, so grantor and grant option never decide whether a
 * right counts.
 */
#include "database/Kivo.Server.Database.DeskRights.h"

#include "database/Kivo.Server.Database.DeskRoutines.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <algorithm>

namespace kivo {

namespace {

// Defaults give a whole-table right; Grantor stays empty and GrantOption 0, so a right built here
// reads as granted by nobody and not passable.
TGrant Right(char pPrivilege, const char* pObject, const char* pColumn = "", int pType = TGrant::otTable)
{
    TGrant grant;
    grant.Privilege = QLatin1Char(pPrivilege);
    grant.Object = QString::fromLatin1(pObject);
    grant.Column = QString::fromLatin1(pColumn);
    grant.ObjectType = pType;
    return grant;
}

// Only table and routine privileges have a keyword; 'M' and every other letter give empty, which
// makes RightClause empty.
QString PrivilegeWord(QChar pPrivilege)
{
    switch (pPrivilege.toLatin1()) {
    case 'S':
        return QStringLiteral("SELECT");
    case 'I':
        return QStringLiteral("INSERT");
    case 'U':
        return QStringLiteral("UPDATE");
    case 'D':
        return QStringLiteral("DELETE");
    case 'R':
        return QStringLiteral("REFERENCES");
    case 'X':
        return QStringLiteral("EXECUTE");
    case 'G':
        return QStringLiteral("USAGE");
    default:
        return {};
    }
}

// Tables take no keyword (empty), so "?" rather than empty marks a type with no clause; otRole
// lands there too.
QString ObjectWord(int pType)
{
    switch (pType) {
    case TGrant::otTable:
        return QString();
    case TGrant::otProcedure:
        return QStringLiteral("PROCEDURE ");
    case TGrant::otException:
        return QStringLiteral("EXCEPTION ");
    case TGrant::otSequence:
        return QStringLiteral("SEQUENCE ");
    case TGrant::otFunction:
        return QStringLiteral("FUNCTION ");
    case TGrant::otPackage:
        return QStringLiteral("PACKAGE ");
    default:
        return QStringLiteral("?");
    }
}

// "SELECT ON "VENDA"", "UPDATE ("VEN_CHECKIN") ON "VENDA"", "USAGE ON SEQUENCE "SEQ_CKL_ID"";
// empty for a right no such clause names.
QString RightClause(const TGrant& pGrant)
{
    const QString word = PrivilegeWord(pGrant.Privilege);
    const QString object = ObjectWord(pGrant.ObjectType);
    // A role right fails here through its type, which is why GrantText and the revoke builders
    // handle 'M' before calling this.
    if (word.isEmpty() || object == QLatin1String("?")) {
        return {};
    }
    QString clause = word;
    if (!pGrant.Column.isEmpty()) {
        clause += QStringLiteral(" (") + QuotedName(pGrant.Column) + QLatin1Char(')');
    }
    return clause + QStringLiteral(" ON ") + object + QuotedName(pGrant.Object);
}

} // namespace

// Quoting keeps the name's exact case, so a name read from the catalogue must be passed as stored
// (upper-case for unquoted names), not retyped.
QString QuotedName(const QString& pName)
{
    QString name = pName;
    name.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString TGrant::Description() const
{
    // A column right shows as OBJECT.COLUMN, e.g. VENDA.VEN_CHECKIN.
    const QString target = Column.isEmpty() ? Object : Object + QLatin1Char('.') + Column;
    QString text;
    switch (Privilege.toLatin1()) {
    case 'S':
        text = QStringLiteral("ler %1").arg(target);
        break;
    case 'I':
        text = QStringLiteral("incluir em %1").arg(target);
        break;
    case 'U':
        text = QStringLiteral("alterar %1").arg(target);
        break;
    case 'D':
        text = QStringLiteral("apagar de %1").arg(target);
        break;
    case 'R':
        text = QStringLiteral("referenciar %1").arg(target);
        break;
    case 'X':
        text = QStringLiteral("executar %1").arg(target);
        break;
    case 'G':
        text = QStringLiteral("usar %1").arg(target);
        break;
    case 'M':
        text = QStringLiteral("usar o papel %1").arg(target);
        break;
    case 'C':
        text = QStringLiteral("criar objetos (%1)").arg(target);
        break;
    case 'L':
        text = QStringLiteral("alterar objetos (%1)").arg(target);
        break;
    case 'O':
        text = QStringLiteral("apagar objetos (%1)").arg(target);
        break;
    default:
        // An unknown letter is shown as it stands rather than dropped.
        text = QStringLiteral("o direito %1 sobre %2").arg(Privilege).arg(target);
        break;
    }
    // Any non-zero option (1 for a right, 2 for a role) adds the same note.
    if (GrantOption != 0) {
        text += QStringLiteral(" (podendo repassá-lo)");
    }
    return text;
}

const std::vector<TGrant>& TDeskRights::Needed()
{
    // Built once on first call; the reference stays valid for the program's life and keeps All()'s
    // order.
    static const std::vector<TGrant> needed = [] {
        std::vector<TGrant> rights;
        for (const TDeskRoutine& routine : TDeskRoutines::All()) {
            rights.push_back(routine.DeskRight());
        }
        return rights;
    }();
    return needed;
}

const std::vector<TGrant>& TDeskRights::UserNeeded()
{
    static const std::vector<TGrant> needed = [] {
        // Right takes Latin-1 literals, so the role name from RoleName() is set afterwards.
        TGrant member = Right('M', "", "", TGrant::otRole);
        member.Object = RoleName();
        return std::vector<TGrant>{member};
    }();
    return needed;
}

QString Describe(const std::vector<TGrant>& pGrants)
{
    QStringList texts;
    for (const TGrant& grant : pGrants) {
        texts << grant.Description();
    }
    return texts.join(QStringLiteral("; "));
}

QString TDeskRights::GrantText(const TGrant& pGrant, const QString& pGrantee)
{
    // Membership has no ON clause: GRANT "KIVO_CHECKIN" TO USER X. pGrantee is inserted unquoted,
    // already written as "USER X" or "ROLE X".
    if (pGrant.Privilege == QLatin1Char('M')) {
        return QStringLiteral("GRANT ") + QuotedName(pGrant.Object) + QStringLiteral(" TO ") + pGrantee;
    }
    const QString clause = RightClause(pGrant);
    return clause.isEmpty() ? QString() : QStringLiteral("GRANT ") + clause + QStringLiteral(" TO ") + pGrantee;
}

QString TDeskRights::RevokeText(const TGrant& pGrant, const QString& pGrantee)
{
    // Only the grantor's own grant is taken back; naming it lets SYSDBA take back anyone's.
    const QString grantedBy =
        pGrant.Grantor.isEmpty() ? QString() : QStringLiteral(" GRANTED BY ") + QuotedName(pGrant.Grantor);
    // E.g. SELECT on VENDA granted by SYSDBA to "USER KIVO_CAIXA" gives REVOKE SELECT ON "VENDA"
    // FROM USER KIVO_CAIXA GRANTED BY "SYSDBA".
    if (pGrant.Privilege == QLatin1Char('M')) {
        return QStringLiteral("REVOKE ") + QuotedName(pGrant.Object) + QStringLiteral(" FROM ") + pGrantee + grantedBy;
    }
    const QString clause = RightClause(pGrant);
    return clause.isEmpty() ? QString()
                            : QStringLiteral("REVOKE ") + clause + QStringLiteral(" FROM ") + pGrantee + grantedBy;
}

QString TDeskRights::RevokeGrantOptionText(const TGrant& pGrant, const QString& pGrantee)
{
    const QString grantedBy =
        pGrant.Grantor.isEmpty() ? QString() : QStringLiteral(" GRANTED BY ") + QuotedName(pGrant.Grantor);
    // For a role the option is ADMIN OPTION; the membership itself stays.
    if (pGrant.Privilege == QLatin1Char('M')) {
        return QStringLiteral("REVOKE ADMIN OPTION FOR ") + QuotedName(pGrant.Object) + QStringLiteral(" FROM ") +
               pGrantee + grantedBy;
    }
    const QString clause = RightClause(pGrant);
    return clause.isEmpty()
               ? QString()
               : QStringLiteral("REVOKE GRANT OPTION FOR ") + clause + QStringLiteral(" FROM ") + pGrantee + grantedBy;
}

std::vector<TGrant> ReadGrants(TSqlConnectionAdapter& pAdapter, const QString& pGrantee, bool pRole)
{
    // User type 8 is a user (PUBLIC among them), 13 a role.
    return ReadGrantsOfType(pAdapter, pGrantee, pRole ? 13 : 8);
}

std::vector<TGrant> ReadGrantsOfType(TSqlConnectionAdapter& pAdapter, const QString& pGrantee, int pUserType)
{
    // Ordered by object, privilege and column, so lists print and compare in a steady order.
    TSqlResultSet rows =
        pAdapter.Statement()
            .Build(QStringLiteral("Select RDB$PRIVILEGE, RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$OBJECT_TYPE, "
                                  "RDB$GRANT_OPTION, RDB$GRANTOR From RDB$USER_PRIVILEGES Where RDB$USER = ? And "
                                  "RDB$USER_TYPE = ? Order By RDB$RELATION_NAME, RDB$PRIVILEGE, RDB$FIELD_NAME"),
                   {pGrantee, pUserType})
            .AsIterator();
    std::vector<TGrant> grants;
    // Reads the current row before Next moves on; an empty result gives an empty vector.
    for (bool more = !rows.IsEmpty(); more; more = rows.Next()) {
        TGrant grant;
        // Catalogue CHAR columns come blank-padded, hence the trims; an empty privilege becomes a
        // null QChar, which matches no letter above.
        const QString privilege = rows.Value(0).toString().trimmed();
        grant.Privilege = privilege.isEmpty() ? QChar() : privilege.front();
        grant.Object = rows.Value(1).toString().trimmed();
        grant.Column = rows.Value(2).toString().trimmed();
        grant.ObjectType = rows.Value(3).toInt();
        grant.GrantOption = rows.Value(4).toInt();
        grant.Grantor = rows.Value(5).toString().trimmed();
        grants.push_back(grant);
    }
    return grants;
}

// E.g. held = {SELECT VENDA, EXECUTE KIVO_MESA_VENDA with option 1}, needed = {EXECUTE
// KIVO_MESA_VENDA, EXECUTE KIVO_MESA_ENTRADA}: Missing gets ENTRADA, Extra gets SELECT VENDA,
// PassedOn gets the VENDA execute. The same right held from two grantors is listed twice.
TRightsComparison CompareRights(const std::vector<TGrant>& pHeld, const std::vector<TGrant>& pNeeded)
{
    TRightsComparison comparison;
    for (const TGrant& needed : pNeeded) {
        const bool held = std::any_of(pHeld.begin(), pHeld.end(), [&](const TGrant& g) { return g.SameRight(needed); });
        if (!held) {
            comparison.Missing.push_back(needed);
        }
    }
    for (const TGrant& held : pHeld) {
        const bool needed =
            std::any_of(pNeeded.begin(), pNeeded.end(), [&](const TGrant& g) { return g.SameRight(held); });
        if (!needed) {
            comparison.Extra.push_back(held);
        } else if (held.GrantOption != 0) {
            comparison.PassedOn.push_back(held);
        }
    }
    return comparison;
}

} // namespace kivo
