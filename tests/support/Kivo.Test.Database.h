#pragma once

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <memory>

namespace kivo::test {

// Path of a script in the source tree's db/ folder.
QString DbScript(const QString& pName);

// Creates a database file of the base schema in pFolder; with pReferenceRows the demo event,
// points of sale and ticket types of db/demo-data.sql are added (ticket types 1..4: vias 1, NULL, 2, 3).
QString CreateBaseDatabase(const QString& pFolder, const QString& pName = QStringLiteral("kivo.fdb"),
                           bool pReferenceRows = true);

// A connection of the test's own to a database file (not the shared one).
class TTestConnection
{
public:
    explicit TTestConnection(const QString& pDatabase);
    ~TTestConnection();

    TSqlConnectionAdapter& Adapter() { return FAdapter; }
    void Exec(const QString& pSql, const QVariantList& pParams = {});
    QVariant Value(const QString& pSql, const QVariantList& pParams = {});
    void Close() { FAdapter.Disconect(); }

private:
    TSqlConnection FConnection;
    TSqlConnectionAdapter FAdapter;
};

// Renames a column, to make the database fail as a broken schema does. The desks' procedures and views go first
// (Firebird keeps a column that one of them reads); a desk's schema check makes them again once the name is back,
// and fails, naming the column, while it is not.
void RenameColumn(TTestConnection& pConnection, const QString& pTable, const QString& pColumn, const QString& pNewName);

// Inserts one sale (VEN_ID = pId, event 1, point of sale 1) with the given check-in state.
void InsertSale(TTestConnection& pConnection, int pId, const QString& pBarcode, int pTicketType, int pCheckin = 0,
                const QVariant& pCheckinTime = QVariant(), const QVariant& pReadCount = QVariant());

} // namespace kivo::test
