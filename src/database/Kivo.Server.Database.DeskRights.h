#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;

// One right as Firebird keeps it in RDB$USER_PRIVILEGES.
struct TGrant
{
    enum TObjectType
    {
        otTable = 0,
        otProcedure = 5,
        otException = 7,
        otRole = 13,
        otSequence = 14,
        otFunction = 15,
        otPackage = 18
    };

    QChar Privilege; // S select, I insert, U update, D delete, R references, X execute, G usage, M member of
    QString Object;  // table, sequence, routine or role
    QString Column;  // a column right; empty: the whole object
    int ObjectType = otTable;
    int GrantOption = 0; // 1: may pass the right on; 2 (roles): may grant the role
    QString Grantor;

    // The same right, whoever granted it and whether it may be passed on.
    bool SameRight(const TGrant& pOther) const
    {
        return Privilege == pOther.Privilege && Object == pOther.Object && Column == pOther.Column &&
               ObjectType == pOther.ObjectType;
    }
    // In words, for the person running the server: "ler VENDA", "alterar VENDA.VEN_VALOR".
    QString Description() const;
};

// What a desk runs, and so the only rights its role holds: EXECUTE on the desk's procedures and SELECT
// on the door board's views (TDeskRoutines), none on a table or a sequence. The procedures read one sale by
// its exact barcode and write what the rule decided; no barcode can be listed, and a desk user that
// takes its credentials to isql can do nothing a scan does not do.
class TDeskRights
{
public:
    static QString RoleName() { return QStringLiteral("KIVO_CHECKIN"); }
    static QString DefaultUser() { return QStringLiteral("KIVO_CAIXA"); }
    // Users made one per desk are named this and the desk's number or name: KIVO_CAIXA_01, KIVO_CAIXA_PORTARIA.
    static QString DeskUserPrefix() { return QStringLiteral("KIVO_CAIXA_"); }
    static const std::vector<TGrant>& Needed();
    // What a desk user itself holds: the desk role, nothing else.
    static const std::vector<TGrant>& UserNeeded();

    // GRANT / REVOKE statements; pGrantee is "ROLE X" or "USER X". Empty when Firebird has no
    // statement that takes the right away by itself (metadata rights): those are reported, not revoked.
    static QString GrantText(const TGrant& pGrant, const QString& pGrantee);
    static QString RevokeText(const TGrant& pGrant, const QString& pGrantee);
    // Takes back only the right to pass pGrant on.
    static QString RevokeGrantOptionText(const TGrant& pGrant, const QString& pGrantee);
};

// The rights of one grantee (a user, or a role with pRole), as the database holds them now.
std::vector<TGrant> ReadGrants(TSqlConnectionAdapter& pAdapter, const QString& pGrantee, bool pRole);
// The same for a grantee of any kind, by RDB$USER_TYPE (5 a procedure, 8 a user, 13 a role).
std::vector<TGrant> ReadGrantsOfType(TSqlConnectionAdapter& pAdapter, const QString& pGrantee, int pUserType);

// How a right compares with what a desk needs.
struct TRightsComparison
{
    std::vector<TGrant> Missing;  // needed, not held
    std::vector<TGrant> Extra;    // held, not needed
    std::vector<TGrant> PassedOn; // needed and held, but with the right to pass it on
};
TRightsComparison CompareRights(const std::vector<TGrant>& pHeld, const std::vector<TGrant>& pNeeded);

// Rights in words, one after the other ("ler VENDA; apagar de VENDA").
QString Describe(const std::vector<TGrant>& pGrants);

// A name read from the database, double-quoted for a statement ("VENDA", "a""b").
QString QuotedName(const QString& pName);

} // namespace kivo
