#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kivo {

KIVO_DECLARE_EXCEPTION(EConnectionAdapterException, Exception);

// An error reported by the database itself; the message is the database's own text.
class EDatabaseError : public EConnectionAdapterException
{
public:
    // pErrorCodes: the Firebird client's error codes, when the error came through its own API; pSystemCode: the
    // operating system's error number the client passed on with them (errno on POSIX), 0 when none.
    EDatabaseError(const QString& pMessage, const QString& pNativeCode, QList<qint64> pErrorCodes = {},
                   qint64 pSystemCode = 0)
        : EConnectionAdapterException(pMessage), FNativeCode(pNativeCode), FErrorCodes(std::move(pErrorCodes)),
          FSystemCode(pSystemCode)
    {
    }
    const QString& NativeCode() const { return FNativeCode; }
    const QList<qint64>& ErrorCodes() const { return FErrorCodes; }
    qint64 SystemCode() const { return FSystemCode; }
    // Another transaction changed or locked the same row (Firebird's update conflict / deadlock), or
    // held its lock longer than the transaction would wait.
    bool IsUpdateConflict() const;
    // The database could not be reached or the connection was lost.
    bool IsConnectionLost() const;

private:
    QString FNativeCode;
    QList<qint64> FErrorCodes;
    qint64 FSystemCode = 0;
};

// How a transaction reads and how long it waits for a row another transaction holds. Only the
// Firebird client's own connection honours them; Qt SQL's starts Firebird's default (snapshot, wait).
struct TTransactionOptions
{
    enum class TIsolation
    {
        Snapshot,          // the database as it was when the transaction started (Firebird's default)
        ReadCommitted,     // the newest committed version of each row, without waiting
        ReadCommittedWait, // only the newest version: waits for a transaction still writing the row
    };
    static constexpr int kWaitForever = -1;

    TIsolation Isolation = TIsolation::Snapshot;
    bool ReadOnly = false;
    // Seconds to wait for a row lock: kWaitForever, 0 (fail at once) or a limit.
    int LockWaitSeconds = kWaitForever;
};

class TFirebirdConnection;

// Stands before every commit of a connection: a commit whose caller has given up must never be sent.
class ICommitGate
{
public:
    virtual ~ICommitGate() = default;
    // Raises when the commit may not go; otherwise the commit is on its way from here on.
    virtual void Entering() = 0;
    // The commit was answered (either way).
    virtual void Left() noexcept = 0;
};

// One Firebird connection (the connection component): its parameters and its Qt SQL registration.
class TSqlConnection
{
public:
    TSqlConnection();
    ~TSqlConnection();
    TSqlConnection(const TSqlConnection&) = delete;
    TSqlConnection& operator=(const TSqlConnection&) = delete;

    // Parameters by the names the configuration uses: Database, User_Name, Password, Role and Server (a host
    // name; a remote database is usually written "host/port:path" in Database instead). Other names, such as
    // Protocol, are kept for Param and not used to connect: a path without a host opens the embedded engine.
    // An empty value removes the parameter.
    void SetParam(const QString& pName, const QString& pValue);
    QString Param(const QString& pName) const;

    void Open();
    void Close();
    bool Connected() const;
    void SetConnected(bool pConnected);

    QSqlDatabase& Database() { return FDatabase; }
    const QString& ConnectionName() const { return FConnectionName; }
    // The Firebird client's handle of the open attachment, for CancelRunningOperation; none when closed.
    std::optional<unsigned> AttachmentHandle() const;

private:
    void ApplyParams();

    QString FConnectionName;
    QSqlDatabase FDatabase;
    std::vector<std::pair<QString, QString>> FParams;
};

// Wraps a connection it does not own.
class TSqlComponentAdapter
{
public:
    explicit TSqlComponentAdapter(TSqlConnection& pConnection) : FConnection(pConnection) {}
    TSqlConnection& Component() const { return FConnection; }

private:
    TSqlConnection& FConnection;
};

// All rows of a query, fetched at once; read by column position (reading by name makes the
// Firebird driver query the system tables for every column).
class TSqlResultSet
{
public:
    bool IsEmpty() const { return FRows.empty(); }
    int RowCount() const { return int(FRows.size()); }
    const QVariant& Value(int pColumn) const { return FRows.at(size_t(FRow)).at(size_t(pColumn)); }
    bool Next();
    void First() { FRow = 0; }
    void AddRow(QVariantList pRow) { FRows.push_back(std::move(pRow)); }

private:
    std::vector<QVariantList> FRows;
    int FRow = 0;
};

class TSqlConnectionAdapter;

// The statement object: one SQL text with its bound values; values from outside are always bound (?).
class TSqlStatement
{
public:
    explicit TSqlStatement(TSqlConnectionAdapter& pOwner) : FOwner(pOwner) {}

    TSqlStatement& Build(const QString& pSql, const QVariantList& pParams = {});
    const QString& Sql() const { return FSql; }

    // Runs the query and fetches every row; the result is positioned on its first row.
    TSqlResultSet AsIterator();
    // First column of the first row as text; empty when there is no row.
    QString AsFirstValue();
    // Runs the command in a transaction of its own (commit, or rollback and re-raise); rows affected.
    // pBeforeCommit hears the rows changed and the transaction's number (0 when unknown) just before
    // the commit is sent: once it is sent, a lost reply leaves the outcome unknown.
    int Execute(const std::function<void(int pRows, qint64 pTransactionId)>& pBeforeCommit = {});
    // Runs the command inside the transaction the caller started, which commits or rolls back; rows affected.
    int ExecuteInOpenTransaction();

private:
    TSqlConnectionAdapter& FOwner;
    QString FSql;
    QVariantList FParams;
};

// The process's face of one database connection: connect, disconnect, transactions, statements.
class TSqlConnectionAdapter
{
public:
    TSqlConnectionAdapter();
    ~TSqlConnectionAdapter();
    TSqlConnectionAdapter(const TSqlConnectionAdapter&) = delete;
    TSqlConnectionAdapter& operator=(const TSqlConnectionAdapter&) = delete;

    void Build(std::unique_ptr<TSqlComponentAdapter> pComponentAdapter);
    // Runs on the Firebird client's own API instead of Qt SQL (the scan path); shared with whoever may cancel it.
    void Build(std::shared_ptr<TFirebirdConnection> pNative);
    bool HasComponent() const { return FComponentAdapter != nullptr || FNative != nullptr; }
    TFirebirdConnection* Native() const { return FNative.get(); }

    void Connect();
    void Disconect();
    bool IsConnected() const;

    void StartTransaction();
    void StartTransaction(const TTransactionOptions& pOptions);
    void Commit();
    void Rollback();
    bool InTransaction() const { return FInTransaction; }

    // Of the transactions Execute starts for its command.
    void SetWriteOptions(const TTransactionOptions& pOptions) { FWriteOptions = pOptions; }
    const TTransactionOptions& WriteOptions() const { return FWriteOptions; }

    // Every commit passes pGate first (none: commits go at once); the gate is not owned.
    void SetCommitGate(ICommitGate* pGate) { FCommitGate = pGate; }
    // No transaction of the Firebird client's own connection waits longer than this for a row lock
    // (seconds; TTransactionOptions::kWaitForever leaves each transaction's own choice).
    void SetLockWaitLimit(int pSeconds) { FLockWaitLimit = pSeconds; }

    TSqlStatement& Statement() { return *FStatement; }
    // Several commands in one transaction: all of them or none.
    void ExecuteInTransaction(const QStringList& pCommands);

    // The connection the statements run on; raises when there is no component.
    TSqlConnection& Component() const;
    // Opens the connection when it is closed (statements connect on demand).
    QSqlDatabase& EnsureOpen();
    int ColumnCount(const QString& pSql, const class QSqlQuery& pQuery);

    // Sees every SQL text sent through this adapter (tests and diagnostics).
    void SetObserver(std::function<void(const QString&)> pObserver) { FObserver = std::move(pObserver); }
    void Observe(const QString& pSql) const
    {
        if (FObserver) {
            FObserver(pSql);
        }
    }

private:
    std::unique_ptr<TSqlComponentAdapter> FComponentAdapter;
    std::shared_ptr<TFirebirdConnection> FNative;
    std::unique_ptr<TSqlStatement> FStatement;
    TTransactionOptions FWriteOptions;
    bool FInTransaction = false;
    ICommitGate* FCommitGate = nullptr;
    int FLockWaitLimit = TTransactionOptions::kWaitForever;
    std::map<QString, int> FColumnCounts;
    std::function<void(const QString&)> FObserver;
};

// Raises EDatabaseError for a failed Qt SQL call.
[[noreturn]] void RaiseDatabaseError(const class QSqlError& pError);

// Firebird DSQL takes one statement without the script terminator.
QString WithoutTerminator(const QString& pSql);

} // namespace kivo
