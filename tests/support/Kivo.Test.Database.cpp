/*
 * Provides database helpers for tests. CreateBaseDatabase makes a Firebird file and runs the
 * schema script, then optionally the demo rows, through a TTestConnection. That connection is then
 * closed. TTestConnection wraps one connection and its adapter, with Exec for statements and Value
 * for a single value. InsertSale and RenameColumn run their SQL through such a connection.
 * RenameColumn drops every existing desk view and procedure before it alters the column.
 */
#include "Kivo.Test.Database.h"

#include "database/Kivo.Server.Database.DeskRoutines.h"
#include "infra/sql/Kivo.Infra.FirebirdFile.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>

namespace kivo::test {

QString DbScript(const QString& pName)
{
    // KIVO_SOURCE_DIR is a compile-time string, so scripts are read from the source tree, not from
    // beside the binary.
    return QStringLiteral(KIVO_SOURCE_DIR "/db/") + pName;
}

QString CreateBaseDatabase(const QString& pFolder, const QString& pName, bool pReferenceRows)
{
    const QString path = QDir(pFolder).filePath(pName);
    CreateFirebirdDatabase(path, QStringLiteral("SYSDBA"), QStringLiteral("masterkey"));
    TTestConnection connection(path);
    RunSqlScriptFile(connection.Adapter(), DbScript(QStringLiteral("base-schema.sql")));
    if (pReferenceRows) {
        RunSqlScriptFile(connection.Adapter(), DbScript(QStringLiteral("demo-data.sql")));
    }
    // Disconnects before returning, so this helper's connection no longer holds the new file.
    connection.Close();
    return path;
}

TTestConnection::TTestConnection(const QString& pDatabase)
{
    FConnection.SetParam(QStringLiteral("Database"), pDatabase);
    FConnection.SetParam(QStringLiteral("User_Name"), QStringLiteral("SYSDBA"));
    FConnection.SetParam(QStringLiteral("Password"), QStringLiteral("masterkey"));
    // The adapter is built over FConnection. FConnection is declared first, so it is built before
    // the adapter and destroyed after it.
    FAdapter.Build(std::make_unique<TSqlComponentAdapter>(FConnection));
}

TTestConnection::~TTestConnection()
{
    // Runs even after Close has already disconnected.
    FAdapter.Disconect();
}

void TTestConnection::Exec(const QString& pSql, const QVariantList& pParams)
{
    FAdapter.Statement().Build(pSql, pParams).Execute();
}

QVariant TTestConnection::Value(const QString& pSql, const QVariantList& pParams)
{
    const TSqlResultSet result = FAdapter.Statement().Build(pSql, pParams).AsIterator();
    // Returns column 0 of the first row, or a null QVariant when no row comes back. RenameColumn
    // relies on this null to tell that a routine is missing.
    return result.IsEmpty() ? QVariant() : result.Value(0);
}

void InsertSale(TTestConnection& pConnection, int pId, const QString& pBarcode, int pTicketType, int pCheckin,
                const QVariant& pCheckinTime, const QVariant& pReadCount)
{
    // The bound values follow the placeholders in order: pTicketType fills VEN_ING_ID and pBarcode
    // fills VEN_EAN. Null pCheckinTime or pReadCount leave those columns null.
    pConnection.Exec(QStringLiteral("INSERT INTO VENDA (VEN_ID, VEN_POV_ID, VEN_ING_ID, VEN_EVE_ID, VEN_EAN, "
                                    "VEN_VALOR, VEN_TIPO, VEN_DTHR, VEN_ONLINE, VEN_ORIGEM, VEN_CHECKIN, "
                                    "VEN_CHECKIN_DTHR, VEN_QTDE_LIDA) VALUES (?, 1, ?, 1, ?, 10, 'BALCAO', "
                                    "CURRENT_TIMESTAMP, 1, 'PDV', ?, ?, ?)"),
                     {pId, pTicketType, pBarcode, pCheckin, pCheckinTime, pReadCount});
}

void RenameColumn(TTestConnection& pConnection, const QString& pTable, const QString& pColumn, const QString& pNewName)
{
    QStringList drops;
    // Only routines that exist now are dropped. Views are looked up in RDB$RELATIONS and
    // procedures in RDB$PROCEDURES.
    for (const TDeskRoutine& routine : TDeskRoutines::All()) {
        const bool view = routine.Kind == TDeskRoutine::TKind::View;
        const QString exists = view ? QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?")
                                    : QStringLiteral("SELECT 1 FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = ?");
        if (!pConnection.Value(exists, {routine.Name}).isNull()) {
            drops << (view ? QStringLiteral("DROP VIEW ") : QStringLiteral("DROP PROCEDURE ")) + routine.Name;
        }
    }
    // A desk that has just opened may still hold one of them: it lets go once idle.
    for (int attempt = 1;; ++attempt) {
        try {
            if (!drops.isEmpty()) {
                // All drops run in one transaction, so a conflict leaves none of them dropped and
                // the retry starts over.
                pConnection.Adapter().ExecuteInTransaction(drops);
            }
            break;
        } catch (const EDatabaseError& error) {
            // Only update conflicts are retried, for up to 50 attempts about 100 ms apart, roughly
            // five seconds. Any other error, or the 50th conflict, is rethrown.
            if (!error.IsUpdateConflict() || attempt == 50) {
                throw;
            }
            // Its session lets the attachment go on its own timers: let them run.
            QEventLoop loop;
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    // Table and column names are put into the SQL as text, since they cannot be bound as
    // parameters.
    pConnection.Exec(QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TO %3").arg(pTable, pColumn, pNewName));
}

} // namespace kivo::test
