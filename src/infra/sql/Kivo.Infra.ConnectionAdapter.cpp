/*
 * Wraps database access behind one adapter that uses either a shared native Firebird connection or
 * a Qt QIBASE connection owned through a component adapter, checking the native one first in most
 * methods. TSqlStatement is filled by Build with text and parameters. It then runs either as a
 * query whose rows are copied into a TSqlResultSet, or as a command inside a transaction that
 * commits or rolls back. Qt errors become EDatabaseError through RaiseDatabaseError, and
 * EDatabaseError can tell update conflicts and lost connections apart. FInTransaction tracks
 * whether a transaction is open and is cleared before any commit or rollback is tried.
 */
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include "infra/sql/Kivo.Infra.FirebirdClient.h"
#include "infra/sql/Kivo.Infra.SqlText.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <atomic>

namespace kivo {

namespace {

const QString kDriver = QStringLiteral("QIBASE");

// QSqlDatabase keeps one registry keyed by connection name, so each TSqlConnection gets its own
// name: kivo-connection-1, kivo-connection-2 and so on. The atomic counter keeps names distinct
// across threads.
QString NewConnectionName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("kivo-connection-%1").arg(++counter);
}

// Binds by position: params[0] goes to the first placeholder, params[1] to the second.
void BindAll(QSqlQuery& query, const QVariantList& params)
{
    for (int i = 0; i < params.size(); ++i) {
        query.bindValue(i, params.at(i));
    }
}

} // namespace

// Checks the Firebird status codes first. It then falls back to native code -913 and known message
// fragments, so an error with an empty code list is still classified.
bool EDatabaseError::IsUpdateConflict() const
{
    for (const qint64 code : FErrorCodes) {
        if (code == isc_update_conflict || code == isc_deadlock || code == isc_lock_conflict ||
            code == isc_lock_timeout) {
            return true;
        }
    }
    const QString& text = Message();
    return FNativeCode == QLatin1String("-913") ||
           text.contains(QLatin1String("update conflicts with concurrent update"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("deadlock"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("lock conflict"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("lock time-out"), Qt::CaseInsensitive);
}

// Same pattern as IsUpdateConflict, for network failures and server or attachment shutdown.
bool EDatabaseError::IsConnectionLost() const
{
    for (const qint64 code : FErrorCodes) {
        if (code == isc_network_error || code == isc_net_read_err || code == isc_net_write_err ||
            code == isc_att_shutdown || code == isc_shutdown) {
            return true;
        }
    }
    const QString& text = Message();
    return text.contains(QLatin1String("connection lost"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("Unable to complete network request"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("Error reading data from the connection"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("Error writing data to the connection"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("connection shutdown"), Qt::CaseInsensitive);
}

// Takes the most specific text available: the database's, then the driver's, then Qt's combined
// text. It always throws, so callers such as RunPrepared never continue after it.
void RaiseDatabaseError(const QSqlError& pError)
{
    QString text = pError.databaseText().trimmed();
    if (text.isEmpty()) {
        text = pError.driverText().trimmed();
    }
    if (text.isEmpty()) {
        text = pError.text().trimmed();
    }
    throw EDatabaseError(text, pError.nativeErrorCode());
}

namespace {

// Prepares pSql, binds pParams and runs it; the database's own error when either step fails.
void RunPrepared(QSqlQuery& pQuery, const QString& pSql, const QVariantList& pParams)
{
    if (!pQuery.prepare(WithoutTerminator(pSql))) {
        RaiseDatabaseError(pQuery.lastError());
    }
    BindAll(pQuery, pParams);
    if (!pQuery.exec()) {
        RaiseDatabaseError(pQuery.lastError());
    }
}

// The command in pAdapter's open transaction; rows changed. The Qt query is gone when this returns, so its
// statement never outlives the transaction.
int RunCommand(TSqlConnectionAdapter& pAdapter, const QString& pSql, const QVariantList& pParams)
{
    // On the native path the native connection runs the command itself inside the transaction it
    // already holds.
    if (TFirebirdConnection* native = pAdapter.Native()) {
        return native->Execute(WithoutTerminator(pSql), pParams);
    }
    QSqlQuery query(pAdapter.Component().Database());
    RunPrepared(query, pSql, pParams);
    return query.numRowsAffected();
}

// After a failed command: the command's own error says more than a failed rollback on a lost connection.
void RollbackQuietly(TSqlConnectionAdapter& pAdapter) noexcept
{
    // Swallows everything so that the caller can rethrow the command's original exception.
    try {
        pAdapter.Rollback();
    } catch (...) {
    }
}

} // namespace

// Only trailing semicolons go; inner ones stay. For example, " select 1 ; ; " becomes "select 1
// ;", then "select 1", after two rounds of chop and trim.
QString WithoutTerminator(const QString& pSql)
{
    QString sql = pSql.trimmed();
    while (sql.endsWith(QLatin1Char(';'))) {
        sql.chop(1);
        sql = sql.trimmed();
    }
    return sql;
}

// ---- TSqlConnection

TSqlConnection::TSqlConnection() : FConnectionName(NewConnectionName())
{
    // Registered under the unique name; the destructor must remove it again.
    FDatabase = QSqlDatabase::addDatabase(kDriver, FConnectionName);
}

TSqlConnection::~TSqlConnection()
{
    // FDatabase is reset before removeDatabase because Qt warns and keeps the connection while a
    // QSqlDatabase copy of it is still alive.
    FDatabase.close();
    FDatabase = QSqlDatabase();
    QSqlDatabase::removeDatabase(FConnectionName);
}

void TSqlConnection::SetParam(const QString& pName, const QString& pValue)
{
    // Names compare case-insensitively and an existing entry is dropped first. So setting a name
    // replaces its value, an empty value deletes it, and a new value goes to the end.
    for (auto it = FParams.begin(); it != FParams.end(); ++it) {
        if (it->first.compare(pName, Qt::CaseInsensitive) == 0) {
            FParams.erase(it);
            break;
        }
    }
    if (!pValue.isEmpty()) {
        FParams.emplace_back(pName, pValue);
    }
}

QString TSqlConnection::Param(const QString& pName) const
{
    for (const auto& [name, value] : FParams) {
        if (name.compare(pName, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

void TSqlConnection::ApplyParams()
{
    // A parameter that was never set yields an empty string here.
    FDatabase.setDatabaseName(Param(QStringLiteral("Database")));
    FDatabase.setUserName(Param(QStringLiteral("User_Name")));
    FDatabase.setPassword(Param(QStringLiteral("Password")));
    FDatabase.setHostName(Param(QStringLiteral("Server")));
    // The driver splits its options at ";" and "=": only a plain name may go there.
    const QString role = Param(QStringLiteral("Role"));
    // The role is checked after the other settings are applied, so a bad role leaves them set but
    // the connection unopened.
    if (!role.isEmpty() && !sqltext::IsPlainIdentifier(role)) {
        throw EConnectionAdapterException(
            QStringLiteral("O papel \"%1\" não é um nome válido: use letras, dígitos e _.").arg(role));
    }
    // For example, role ADMIN gives "ISC_DPB_SQL_ROLE_NAME=ADMIN"; an empty role clears the
    // options.
    FDatabase.setConnectOptions(role.isEmpty() ? QString() : QStringLiteral("ISC_DPB_SQL_ROLE_NAME=") + role);
}

void TSqlConnection::Open()
{
    // A second Open does nothing, so parameters changed while open only apply after Close.
    if (FDatabase.isOpen()) {
        return;
    }
    ApplyParams();
    if (!FDatabase.open()) {
        const QSqlError error = FDatabase.lastError();
        FDatabase.close();
        RaiseDatabaseError(error);
    }
}

void TSqlConnection::Close()
{
    FDatabase.close();
}

// The Qt driver for Firebird hands out the client's attachment handle as such.
std::optional<unsigned> TSqlConnection::AttachmentHandle() const
{
    const QSqlDriver* driver = FDatabase.driver();
    const QVariant handle = driver != nullptr && FDatabase.isOpen() ? driver->handle() : QVariant();
    // Anything other than an unsigned handle yields empty, including a closed connection or a
    // missing driver.
    if (!handle.isValid() || handle.metaType() != QMetaType::fromType<unsigned>()) {
        return std::nullopt;
    }
    return handle.value<unsigned>();
}

bool TSqlConnection::Connected() const
{
    return FDatabase.isOpen();
}

void TSqlConnection::SetConnected(bool pConnected)
{
    if (pConnected) {
        Open();
    } else {
        Close();
    }
}

// ---- TSqlResultSet

bool TSqlResultSet::Next()
{
    // Past the end, FRow is pinned at RowCount so repeated calls keep returning false. With
    // RowCount 2, FRow 1 becomes 2 and the call returns false.
    if (FRow + 1 >= RowCount()) {
        FRow = RowCount();
        return false;
    }
    ++FRow;
    return true;
}

// ---- TSqlStatement

TSqlStatement& TSqlStatement::Build(const QString& pSql, const QVariantList& pParams)
{
    // Only stores the text and parameters; nothing runs until AsIterator, Execute or
    // ExecuteInOpenTransaction. It returns *this so a call can follow directly.
    FSql = pSql;
    FParams = pParams;
    return *this;
}

TSqlResultSet TSqlStatement::AsIterator()
{
    // The native path attaches on demand and returns the native connection's result set as it is.
    if (TFirebirdConnection* native = FOwner.Native()) {
        if (!native->Attached()) {
            native->Attach();
        }
        FOwner.Observe(FSql);
        return native->Query(WithoutTerminator(FSql), FParams);
    }
    QSqlDatabase& database = FOwner.EnsureOpen();
    FOwner.Observe(FSql);
    QSqlQuery query(database);
    query.setForwardOnly(true);
    RunPrepared(query, FSql, FParams);
    TSqlResultSet result;
    int columns = -1;
    while (query.next()) {
        // The column count is taken once, from the first row, through the adapter's per-text
        // cache. A query with no rows returns an empty result without asking for it.
        if (columns < 0) {
            columns = FOwner.ColumnCount(FSql, query);
        }
        QVariantList row;
        row.reserve(columns);
        for (int column = 0; column < columns; ++column) {
            row.push_back(query.value(column));
        }
        result.AddRow(std::move(row));
    }
    // An error raised while fetching rows, not only at exec, is turned into an exception.
    if (query.lastError().isValid()) {
        RaiseDatabaseError(query.lastError());
    }
    return result;
}

QString TSqlStatement::AsFirstValue()
{
    const TSqlResultSet result = AsIterator();
    // No rows gives an empty string, not an exception.
    if (result.IsEmpty()) {
        return {};
    }
    return result.Value(0).toString();
}

// Runs the command in its own transaction with WriteOptions. The callback sees the row count and
// the native transaction id, which is 0 on the Qt path, before commit. An exception from the
// command or the callback rolls back and is rethrown, so a callback can cancel the change by
// throwing.
int TSqlStatement::Execute(const std::function<void(int pRows, qint64 pTransactionId)>& pBeforeCommit)
{
    TFirebirdConnection* native = FOwner.Native();
    if (native == nullptr) {
        FOwner.EnsureOpen();
    }
    FOwner.Observe(FSql);
    FOwner.StartTransaction(FOwner.WriteOptions());
    try {
        const int rows = RunCommand(FOwner, FSql, FParams);
        if (pBeforeCommit) {
            pBeforeCommit(rows, native != nullptr ? native->TransactionId() : 0);
        }
        FOwner.Commit();
        return rows;
    } catch (...) {
        RollbackQuietly(FOwner);
        throw;
    }
}

int TSqlStatement::ExecuteInOpenTransaction()
{
    // The caller owns the transaction: this neither starts nor commits one.
    if (!FOwner.InTransaction()) {
        throw EConnectionAdapterException(QStringLiteral("No transaction is open for the command."));
    }
    FOwner.Observe(FSql);
    return RunCommand(FOwner, FSql, FParams);
}

// ---- TSqlConnectionAdapter

TSqlConnectionAdapter::TSqlConnectionAdapter() : FStatement(std::make_unique<TSqlStatement>(*this)) {}

TSqlConnectionAdapter::~TSqlConnectionAdapter() = default;

// With both backends built, the native one is used wherever a method checks it first.
void TSqlConnectionAdapter::Build(std::unique_ptr<TSqlComponentAdapter> pComponentAdapter)
{
    FComponentAdapter = std::move(pComponentAdapter);
}

void TSqlConnectionAdapter::Build(std::shared_ptr<TFirebirdConnection> pNative)
{
    FNative = std::move(pNative);
}

TSqlConnection& TSqlConnectionAdapter::Component() const
{
    if (!FComponentAdapter) {
        throw EConnectionAdapterException(QStringLiteral("Database Component does not exist!"));
    }
    return FComponentAdapter->Component();
}

// Opens the Qt connection lazily on first use and returns its database for queries.
QSqlDatabase& TSqlConnectionAdapter::EnsureOpen()
{
    TSqlConnection& connection = Component();
    if (!connection.Connected()) {
        connection.Open();
    }
    return connection.Database();
}

void TSqlConnectionAdapter::Connect()
{
    if (FNative) {
        FNative->Attach();
        return;
    }
    Component().Open();
}

void TSqlConnectionAdapter::Disconect()
{
    // Detaching ends the native transaction, so only the flag is reset. The Qt path rolls back an
    // open transaction before closing.
    if (FNative) {
        FInTransaction = false;
        FNative->Detach();
        return;
    }
    if (FInTransaction) {
        Rollback();
    }
    Component().Close();
}

bool TSqlConnectionAdapter::IsConnected() const
{
    if (FNative) {
        return FNative->Attached();
    }
    // Returns false when no component was built, instead of throwing as Component() does.
    return FComponentAdapter && FComponentAdapter->Component().Connected();
}

void TSqlConnectionAdapter::StartTransaction()
{
    StartTransaction(TTransactionOptions());
}

void TSqlConnectionAdapter::StartTransaction(const TTransactionOptions& pOptions)
{
    if (FNative) {
        if (!FNative->Attached()) {
            FNative->Attach();
        }
        TTransactionOptions options = pOptions;
        // FLockWaitLimit caps the wait. With a limit of 10, a request to wait forever becomes 10
        // and a request of 5 stays 5; with no limit, the request is kept.
        if (FLockWaitLimit != TTransactionOptions::kWaitForever &&
            (options.LockWaitSeconds == TTransactionOptions::kWaitForever ||
             options.LockWaitSeconds > FLockWaitLimit)) {
            options.LockWaitSeconds = FLockWaitLimit;
        }
        FNative->StartTransaction(options);
        FInTransaction = true;
        return;
    }
    QSqlDatabase& database = EnsureOpen();
    if (!database.transaction()) {
        RaiseDatabaseError(database.lastError());
    }
    FInTransaction = true;
}

void TSqlConnectionAdapter::Commit()
{
    if (FNative) {
        // Entering and Left are paired on both the success and the failure path, so each Entering
        // is matched by exactly one Left.
        if (FCommitGate != nullptr) {
            FCommitGate->Entering();
        }
        // The flag is cleared before the attempt, so after a failed commit the adapter reports no
        // open transaction.
        FInTransaction = false;
        try {
            FNative->Commit();
        } catch (...) {
            if (FCommitGate != nullptr) {
                FCommitGate->Left();
            }
            throw;
        }
        if (FCommitGate != nullptr) {
            FCommitGate->Left();
        }
        return;
    }
    QSqlDatabase& database = Component().Database();
    FInTransaction = false;
    if (!database.commit()) {
        RaiseDatabaseError(database.lastError());
    }
}

void TSqlConnectionAdapter::Rollback()
{
    if (FNative) {
        FInTransaction = false;
        FNative->Rollback();
        return;
    }
    QSqlDatabase& database = Component().Database();
    FInTransaction = false;
    if (!database.rollback()) {
        RaiseDatabaseError(database.lastError());
    }
}

int TSqlConnectionAdapter::ColumnCount(const QString& pSql, const QSqlQuery& pQuery)
{
    // The Firebird driver builds a record with one system-table query per column: do it once per text.
    const auto found = FColumnCounts.find(pSql);
    if (found != FColumnCounts.end()) {
        return found->second;
    }
    // The cache is keyed by the exact SQL text; the same statement with different spacing counts
    // as another entry.
    const int count = pQuery.record().count();
    FColumnCounts.emplace(pSql, count);
    return count;
}

// Runs parameterless commands in one transaction with FWriteOptions. Any failure rolls back all of
// them and rethrows the original error.
void TSqlConnectionAdapter::ExecuteInTransaction(const QStringList& pCommands)
{
    if (!FNative) {
        EnsureOpen();
    }
    StartTransaction(FWriteOptions);
    try {
        for (const QString& command : pCommands) {
            Observe(command);
            if (FNative) {
                FNative->Execute(WithoutTerminator(command), {});
                continue;
            }
            QSqlQuery query(Component().Database());
            if (!query.exec(WithoutTerminator(command))) {
                RaiseDatabaseError(query.lastError());
            }
        }
        Commit();
    } catch (...) {
        RollbackQuietly(*this);
        throw;
    }
}

} // namespace kivo
