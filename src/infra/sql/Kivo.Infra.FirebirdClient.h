#pragma once

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QString>
#include <QVariantList>
#include <atomic>
#include <ibase.h>
#include <mutex>

namespace kivo {

// What fb_cancel_operation does to a running call.
enum class TCancelKind
{
    Raise, // the call fails with "operation was cancelled"; the attachment stays usable
    Abort  // the attachment is closed (a remote one's socket at once), whatever it waits on
};

// One attachment through the Firebird client's own API, for what Qt SQL cannot say: a connect
// time-out, transactions that wait a bounded time for a row lock, and cancelling from another thread.
// One thread works with it; any thread may Cancel it.
class TFirebirdConnection
{
public:
    // pConnectTimeoutSeconds bounds reaching a server (0: the client's default); pRole, when given, is
    // the role whose rights the attachment takes.
    TFirebirdConnection(const QString& pDatabase, const QString& pUser, const QString& pPassword,
                        int pConnectTimeoutSeconds, const QString& pRole = QString());
    ~TFirebirdConnection();
    TFirebirdConnection(const TFirebirdConnection&) = delete;
    TFirebirdConnection& operator=(const TFirebirdConnection&) = delete;

    void Attach();
    // Rolls back a transaction left open and detaches; never raises (a lost connection is let go).
    void Detach() noexcept;
    bool Attached() const;
    // One round trip to the server: false when the attachment is gone (the server restarted, the network
    // dropped it), so a held connection can be made anew before a request fails on it.
    bool Ping();

    void StartTransaction(const TTransactionOptions& pOptions);
    void Commit();
    void Rollback();
    bool InTransaction() const { return FTransaction != 0; }
    // The server's number of the open transaction (its RDB$RECORD_VERSION on the rows it writes).
    qint64 TransactionId();

    // In the open transaction, or in a read-only read-committed one of its own.
    TSqlResultSet Query(const QString& pSql, const QVariantList& pParams);
    // In the open transaction; rows inserted, changed or deleted.
    int Execute(const QString& pSql, const QVariantList& pParams);

    // From any thread. Once aborted the connection stays unusable: every later call raises.
    void Cancel(TCancelKind pKind) noexcept;
    bool Aborted() const { return FAborted; }
    // A call of this connection found it gone (the server or the network dropped it): only a new one will do.
    bool Broken() const { return FBroken; }
    // Connections aborted and not yet released, each because a call of theirs may still be waiting on a
    // server that does not answer. The client's own clean-up at exit waits for such a call without end.
    static int AbortedInUse();

private:
    struct TStatement;
    isc_db_handle Handle();
    void RaiseIfAborted() const;
    void StartTransactionNow(const TTransactionOptions& pOptions);
    void CommitNow();
    TSqlResultSet QueryNow(const QString& pSql, const QVariantList& pParams);
    int ExecuteNow(const QString& pSql, const QVariantList& pParams);
    // Runs pCall, noting a lost connection on the way out.
    template <typename TCall> auto Noting(TCall&& pCall) -> decltype(pCall());

    QByteArray FDatabase;
    QByteArray FParameters; // the attach parameter block
    // Guards the handle against a Cancel from another thread while it is attached or detached.
    mutable std::mutex FHandleMutex;
    isc_db_handle FHandle = 0;
    isc_tr_handle FTransaction = 0;
    std::atomic<bool> FAborted{false};
    std::atomic<bool> FBroken{false};
};

// From any thread: asks the server to stop the statement that the attachment pHandle is running, which then
// fails with a cancel error. Meant for an attachment made through Qt SQL (TSqlConnection::AttachmentHandle);
// a TFirebirdConnection has Cancel.
void CancelRunningOperation(unsigned pHandle) noexcept;

// The Firebird client's error as EDatabaseError: its messages joined, its SQL code, its error codes.
[[noreturn]] void RaiseFirebirdError(const ISC_STATUS* pStatus);

} // namespace kivo
