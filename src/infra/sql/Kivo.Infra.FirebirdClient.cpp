/*
 * Drives the Firebird client's own C API: it builds the attachment and transaction parameter
 * blocks, prepares and runs statements, and turns their results and errors into the same Qt values
 * and EDatabaseError that the Qt SQL path gives. TSqlda owns an XSQLDA and the value buffers its
 * variables point at, and TFirebirdConnection::TStatement holds one input and one output TSqlda
 * around a statement handle. TFirebirdConnection keeps one attachment and at most one open
 * transaction, and every public call goes through Noting so that a lost connection marks it
 * broken. FHandle is read and written only under FHandleMutex, because Cancel may run from another
 * thread while a call is under way.
 */
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace kivo {

namespace {

// The client's day zero (ISC_DATE 0).
const QDate kBaseDate(1858, 11, 17);
// Firebird's number of the UTF8 character set, the connection's.
constexpr int kUtf8 = 4;

// Joins every message fb_interpret yields for the status vector, separated by " - "; an empty
// status gives empty text.
QString StatusText(const ISC_STATUS* pStatus)
{
    QString text;
    char buffer[1024];
    const ISC_STATUS* vector = pStatus;
    while (fb_interpret(buffer, sizeof buffer, &vector) > 0) {
        if (!text.isEmpty()) {
            text += QStringLiteral(" - ");
        }
        text += QString::fromUtf8(buffer);
    }
    return text;
}

// Walks the status vector as kind/value pairs up to isc_arg_end and keeps only the values of
// isc_arg_gds pairs, in order; other kinds are stepped over.
QList<qint64> StatusCodes(const ISC_STATUS* pStatus)
{
    QList<qint64> codes;
    for (const ISC_STATUS* item = pStatus; *item != isc_arg_end;) {
        const ISC_STATUS kind = *item++;
        const ISC_STATUS value = *item++;
        if (kind == isc_arg_gds) {
            codes << qint64(value);
        } else if (kind == isc_arg_cstring) {
            ++item; // a counted string takes one more slot
        }
    }
    return codes;
}

// A Windows server's system error as the errno of the same meaning, for the few that tell a person what to do.
qint64 ErrnoOfWindowsError(ISC_STATUS pCode)
{
    switch (pCode) {
    case 2: // ERROR_FILE_NOT_FOUND
    case 3: // ERROR_PATH_NOT_FOUND
        return ENOENT;
    case 5:  // ERROR_ACCESS_DENIED
    case 32: // ERROR_SHARING_VIOLATION
        return EACCES;
    case 39:  // ERROR_HANDLE_DISK_FULL
    case 112: // ERROR_DISK_FULL
        return ENOSPC;
    default:
        return 0;
    }
}

// The first operating-system error of the vector, as an errno value: its text is in the system's language (and
// a Windows server's numbers mean other things), the errno is not.
qint64 StatusSystemCode(const ISC_STATUS* pStatus)
{
    // Scans the pairs in order and stops at the first isc_arg_unix (returned as is) or
    // isc_arg_win32 (mapped, so 0 for any unlisted Windows code); 0 when neither appears.
    for (const ISC_STATUS* item = pStatus; *item != isc_arg_end;) {
        const ISC_STATUS kind = *item++;
        const ISC_STATUS value = *item++;
        if (kind == isc_arg_unix) {
            return qint64(value);
        }
        if (kind == isc_arg_win32) {
            return ErrnoOfWindowsError(value);
        }
        if (kind == isc_arg_cstring) {
            ++item;
        }
    }
    return 0;
}

// A status with 1 in its first slot and a nonzero second slot is an error; anything else passes
// without a word.
void Check(const ISC_STATUS* pStatus)
{
    if (pStatus[0] == 1 && pStatus[1] != 0) {
        RaiseFirebirdError(pStatus);
    }
}

// Writes the tag, a length byte of 4, then the value's four bytes lowest first; for example 30
// becomes tag, 4, 30, 0, 0, 0.
void AppendInt(QByteArray& pBlock, char pTag, qint32 pValue)
{
    pBlock.append(pTag).append(char(4));
    for (int i = 0; i < 4; ++i) {
        pBlock.append(char((quint32(pValue) >> (8 * i)) & 0xFF));
    }
}

// The length fits in one byte, so any value longer than 255 bytes is cut to its first 255.
void AppendText(QByteArray& pBlock, char pTag, const QByteArray& pValue)
{
    pBlock.append(pTag).append(char(qMin<qsizetype>(pValue.size(), 255))).append(pValue.left(255));
}

// Builds the transaction parameter block. Default options give version3, write, concurrency and
// wait with no timeout. LockWaitSeconds 0 gives nowait, and 10 gives wait plus a four-byte
// lock_timeout of 10. Negative values, kWaitForever among them, wait with no limit.
QByteArray TransactionBlock(const TTransactionOptions& pOptions)
{
    using TIsolation = TTransactionOptions::TIsolation;
    QByteArray block;
    block.append(char(isc_tpb_version3));
    block.append(char(pOptions.ReadOnly ? isc_tpb_read : isc_tpb_write));
    switch (pOptions.Isolation) {
    case TIsolation::Snapshot:
        block.append(char(isc_tpb_concurrency));
        break;
    case TIsolation::ReadCommitted:
        block.append(char(isc_tpb_read_committed)).append(char(isc_tpb_rec_version));
        break;
    case TIsolation::ReadCommittedWait:
        block.append(char(isc_tpb_read_committed)).append(char(isc_tpb_no_rec_version));
        break;
    }
    if (pOptions.LockWaitSeconds == 0) {
        block.append(char(isc_tpb_nowait));
    } else {
        block.append(char(isc_tpb_wait));
        if (pOptions.LockWaitSeconds > 0) {
            AppendInt(block, char(isc_tpb_lock_timeout), pOptions.LockWaitSeconds);
        }
    }
    return block;
}

// An XSQLDA with room for its variables and their values.
class TSqlda
{
public:
    // Sized for pCount variables; the statement later reports how many it really has, and Fits
    // tells whether they all had room.
    explicit TSqlda(int pCount) { Resize(pCount); }

    XSQLDA* Get() { return reinterpret_cast<XSQLDA*>(FArea.data()); }
    XSQLVAR& Var(int pIndex) { return Get()->sqlvar[pIndex]; }
    int Count() { return Get()->sqld; }
    // sqld is the count the server described and sqln the room allocated; when sqld is larger, the
    // caller resizes and describes again.
    bool Fits() { return Get()->sqld <= Get()->sqln; }

    void Resize(int pCount)
    {
        // XSQLDA_LENGTH needs at least one variable, so 0 is raised to 1.
        const int count = qMax(pCount, 1);
        // Zeroing the whole area leaves every variable with no data, no indicator and no type
        // until it is described.
        FArea.assign(XSQLDA_LENGTH(count), 0);
        Get()->version = SQLDA_VERSION1;
        Get()->sqln = ISC_SHORT(count);
    }

    // Points every variable at a buffer of its own size.
    void AllocateValues()
    {
        const int count = Count();
        FValues.assign(size_t(count), {});
        FIndicators.assign(size_t(count), 0);
        for (int i = 0; i < count; ++i) {
            XSQLVAR& var = Var(i);
            // The low bit of sqltype marks a variable that may be NULL, so it is masked off to
            // compare the type.
            const int type = var.sqltype & ~1;
            // A VARYING value is preceded by a two-byte length, so its buffer is sqllen plus 2;
            // every buffer is at least 8 bytes, which is enough for the widest fixed types.
            const qsizetype size = var.sqllen + (type == SQL_VARYING ? 2 : 0);
            FValues[size_t(i)].fill('\0', qMax<qsizetype>(size, 8));
            var.sqldata = FValues[size_t(i)].data();
            var.sqlind = &FIndicators[size_t(i)];
        }
    }

    // Binds pValue to variable pIndex, sent in a type of its own; the server converts it to the parameter's.
    void Bind(int pIndex, const QVariant& pValue)
    {
        XSQLVAR& var = Var(pIndex);
        QByteArray& buffer = FValues[size_t(pIndex)];
        short& indicator = FIndicators[size_t(pIndex)];
        // The indicator is set again because Bind may run on a variable whose pointers were
        // changed by an earlier Bind.
        var.sqlind = &indicator;
        if (pValue.isNull()) {
            // Setting the nullable bit and an indicator of -1 sends NULL; the data buffer only has
            // to exist.
            var.sqltype = ISC_SHORT(var.sqltype | 1);
            indicator = -1;
            buffer.fill('\0', qMax<qsizetype>(var.sqllen + 2, 8));
            var.sqldata = buffer.data();
            return;
        }
        indicator = 0;
        // Decided before the switch, because SetRaw and the text branch overwrite sqltype.
        const bool textParameter = (var.sqltype & ~1) == SQL_TEXT || (var.sqltype & ~1) == SQL_VARYING;
        switch (pValue.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const ISC_INT64 value = pValue.toLongLong();
            // Every integer kind, Bool included, is sent as a nullable 64-bit integer with scale
            // 0, and the server converts it; adding 1 to the type sets the nullable bit.
            SetRaw(var, buffer, SQL_INT64 + 1, sizeof value, &value);
            return;
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            const double value = pValue.toDouble();
            SetRaw(var, buffer, SQL_DOUBLE + 1, sizeof value, &value);
            return;
        }
        case QMetaType::QDateTime: {
            const QDateTime time = pValue.toDateTime();
            // Days are counted from kBaseDate, so 1858-11-18 is day 1, and the time of day is in
            // client units.
            const ISC_TIMESTAMP value{ISC_DATE(kBaseDate.daysTo(time.date())), TimeOfDay(time.time())};
            SetRaw(var, buffer, SQL_TIMESTAMP + 1, sizeof value, &value);
            return;
        }
        case QMetaType::QDate: {
            const ISC_DATE value = ISC_DATE(kBaseDate.daysTo(pValue.toDate()));
            SetRaw(var, buffer, SQL_TYPE_DATE + 1, sizeof value, &value);
            return;
        }
        case QMetaType::QTime: {
            const ISC_TIME value = TimeOfDay(pValue.toTime());
            SetRaw(var, buffer, SQL_TYPE_TIME + 1, sizeof value, &value);
            return;
        }
        default:
            break;
        }
        // Any other type, QString among them, goes as its text: a two-byte length followed by the
        // UTF-8 bytes.
        const QByteArray text = pValue.toString().toUtf8();
        buffer.fill('\0', text.size() + 2);
        // The length is capped at 32765 bytes, so longer text is sent cut off, while the buffer
        // still holds all of it.
        const quint16 length = quint16(qMin<qsizetype>(text.size(), 32765));
        std::memcpy(buffer.data(), &length, 2);
        std::memcpy(buffer.data() + 2, text.constData(), length);
        var.sqltype = SQL_VARYING + 1;
        var.sqllen = ISC_SHORT(length);
        var.sqlscale = 0;
        // Text goes in the connection's character set (UTF-8).
        var.sqlsubtype = textParameter ? var.sqlsubtype : ISC_SHORT(kUtf8);
        var.sqldata = buffer.data();
    }

    QVariant Value(int pIndex)
    {
        XSQLVAR& var = Var(pIndex);
        // NULL is reported only when the variable is nullable, has an indicator, and the indicator
        // is negative.
        if ((var.sqltype & 1) && var.sqlind && *var.sqlind < 0) {
            // Typed, as Qt SQL gives a NULL.
            return QVariant(QMetaType(NullType(var)));
        }
        const char* data = var.sqldata;
        switch (var.sqltype & ~1) {
        case SQL_VARYING: {
            quint16 length = 0;
            std::memcpy(&length, data, 2);
            // The first two bytes hold the length in bytes of the UTF-8 data that follows.
            return QString::fromUtf8(data + 2, length);
        }
        case SQL_TEXT:
            // Padded to its length in bytes, as Qt SQL gives it.
            return QString::fromUtf8(data, var.sqllen);
        case SQL_SHORT:
            // The stored integer is scaled by the column's sqlscale; see Scaled for the result
            // type.
            return Scaled(*reinterpret_cast<const ISC_SHORT*>(data), var.sqlscale, false);
        case SQL_LONG:
            return Scaled(*reinterpret_cast<const ISC_LONG*>(data), var.sqlscale, false);
        case SQL_INT64:
            return Scaled(*reinterpret_cast<const ISC_INT64*>(data), var.sqlscale, true);
        case SQL_FLOAT:
            return double(*reinterpret_cast<const float*>(data));
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return *reinterpret_cast<const double*>(data);
        case SQL_TIMESTAMP: {
            const auto* stamp = reinterpret_cast<const ISC_TIMESTAMP*>(data);
            // The date is the number of days after kBaseDate, and the time is in client units, as
            // Bind writes them.
            return QDateTime(kBaseDate.addDays(stamp->timestamp_date), FromTimeOfDay(stamp->timestamp_time));
        }
        case SQL_TYPE_DATE:
            return kBaseDate.addDays(*reinterpret_cast<const ISC_DATE*>(data));
        case SQL_TYPE_TIME:
            return FromTimeOfDay(*reinterpret_cast<const ISC_TIME*>(data));
        case SQL_BOOLEAN:
            return *reinterpret_cast<const unsigned char*>(data) != 0;
        default:
            // Blobs and arrays are not read on this path.
            return QVariant();
        }
    }

private:
    // Maps a column's type to the QMetaType used for its NULL; scaled integers become Double,
    // matching what Scaled returns for values.
    static int NullType(const XSQLVAR& pVar)
    {
        switch (pVar.sqltype & ~1) {
        case SQL_VARYING:
        case SQL_TEXT:
            return QMetaType::QString;
        case SQL_SHORT:
        case SQL_LONG:
            return pVar.sqlscale == 0 ? QMetaType::Int : QMetaType::Double;
        case SQL_INT64:
            return pVar.sqlscale == 0 ? QMetaType::LongLong : QMetaType::Double;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return QMetaType::Double;
        case SQL_TIMESTAMP:
            return QMetaType::QDateTime;
        case SQL_TYPE_DATE:
            return QMetaType::QDate;
        case SQL_TYPE_TIME:
            return QMetaType::QTime;
        case SQL_BOOLEAN:
            return QMetaType::Bool;
        default:
            return QMetaType::UnknownType;
        }
    }

    static ISC_TIME TimeOfDay(const QTime& pTime)
    {
        // Milliseconds since midnight times the client's units per millisecond; sub-millisecond
        // precision is not sent.
        return ISC_TIME(pTime.msecsSinceStartOfDay()) * (ISC_TIME_SECONDS_PRECISION / 1000);
    }

    static QTime FromTimeOfDay(ISC_TIME pTime)
    {
        // Integer division drops any part finer than a millisecond.
        return QTime::fromMSecsSinceStartOfDay(int(pTime / (ISC_TIME_SECONDS_PRECISION / 1000)));
    }

    static QVariant Scaled(qint64 pValue, int pScale, bool pWide)
    {
        // With scale 0 the result is Int (or LongLong when pWide); otherwise it is a double, so
        // 12345 at scale -2 gives 123.45.
        if (pScale == 0) {
            return pWide ? QVariant(qlonglong(pValue)) : QVariant(int(pValue));
        }
        return double(pValue) * std::pow(10.0, pScale);
    }

    // Replaces the described type with the sent one, sets scale and subtype to 0, and points the
    // variable at pBuffer, which now holds exactly pSize bytes.
    void SetRaw(XSQLVAR& pVar, QByteArray& pBuffer, int pType, size_t pSize, const void* pValue)
    {
        pBuffer.fill('\0', qsizetype(pSize));
        std::memcpy(pBuffer.data(), pValue, pSize);
        pVar.sqltype = ISC_SHORT(pType);
        pVar.sqllen = ISC_SHORT(pSize);
        pVar.sqlscale = 0;
        pVar.sqlsubtype = 0;
        pVar.sqldata = pBuffer.data();
    }

    std::vector<char> FArea;
    std::vector<QByteArray> FValues;
    std::vector<short> FIndicators;
};

// Sums the update, delete and insert counts that the statement reports, for use after a run. Any
// failure of the info call, or a reply not led by isc_info_sql_records, gives 0.
int RowsChanged(isc_stmt_handle* pStatement)
{
    ISC_STATUS_ARRAY status{};
    const char items[] = {isc_info_sql_records};
    char buffer[64]{};
    if (isc_dsql_sql_info(status, pStatement, sizeof items, items, sizeof buffer, buffer) != 0 ||
        buffer[0] != isc_info_sql_records) {
        return 0;
    }
    int rows = 0;
    // Skips the leading item tag and its two-byte length so that item points at the first
    // sub-item.
    const char* item = buffer + 3;
    const char* end = buffer + sizeof buffer;
    while (item < end && *item != isc_info_end) {
        const char kind = *item++;
        // Each sub-item is a kind byte, a two-byte little-endian length, and that many bytes of
        // value.
        const short length = short(isc_vax_integer(item, 2));
        item += 2;
        if (kind == isc_info_req_update_count || kind == isc_info_req_delete_count ||
            kind == isc_info_req_insert_count) {
            rows += int(isc_vax_integer(item, length));
        }
        item += length;
    }
    return rows;
}

} // namespace

// The message is the client's text, the native code is the SQLCODE as a decimal string, and the
// codes and system number come from the same vector.
void RaiseFirebirdError(const ISC_STATUS* pStatus)
{
    throw EDatabaseError(StatusText(pStatus), QString::number(isc_sqlcode(pStatus)), StatusCodes(pStatus),
                         StatusSystemCode(pStatus));
}

// One prepared statement, freed whatever happens.
struct TFirebirdConnection::TStatement
{
    // Allocates, prepares and describes the statement, then binds pParams in order. Any Check that
    // raises here leaves Handle to the destructor, which drops it.
    TStatement(isc_db_handle* pDatabase, isc_tr_handle* pTransaction, const QString& pSql, const QVariantList& pParams)
        : Transaction(pTransaction)
    {
        ISC_STATUS_ARRAY status{};
        isc_dsql_allocate_statement(status, pDatabase, &Handle);
        Check(status);
        const QByteArray sql = pSql.toUtf8();
        // Preparing also describes the output columns into Output, sized for 20 at first.
        isc_dsql_prepare(status, Transaction, &Handle, 0, sql.constData(), SQL_DIALECT_V6, Output.Get());
        Check(status);
        if (!Output.Fits()) {
            Output.Resize(Output.Count());
            isc_dsql_describe(status, &Handle, SQLDA_VERSION1, Output.Get());
            Check(status);
        }
        Output.AllocateValues();
        isc_dsql_describe_bind(status, &Handle, SQLDA_VERSION1, Input.Get());
        Check(status);
        if (!Input.Fits()) {
            Input.Resize(Input.Count());
            isc_dsql_describe_bind(status, &Handle, SQLDA_VERSION1, Input.Get());
            Check(status);
        }
        // The parameter count is checked before any value is bound; a mismatch raises
        // EDatabaseError with an empty native code.
        if (Input.Count() != pParams.size()) {
            throw EDatabaseError(
                QStringLiteral("O comando espera %1 valores e recebeu %2.").arg(Input.Count()).arg(pParams.size()),
                QString());
        }
        Input.AllocateValues();
        for (int i = 0; i < Input.Count(); ++i) {
            Input.Bind(i, pParams.at(i));
        }
    }
    // DSQL_drop frees the handle on the server. The status is not checked, so the destructor never
    // raises.
    ~TStatement()
    {
        ISC_STATUS_ARRAY status{};
        isc_dsql_free_statement(status, &Handle, DSQL_drop);
    }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    void Run()
    {
        ISC_STATUS_ARRAY status{};
        // A statement with no parameters is run with no input descriptor.
        isc_dsql_execute(status, Transaction, &Handle, SQLDA_VERSION1, Input.Count() > 0 ? Input.Get() : nullptr);
        Check(status);
    }

    TSqlResultSet Fetch()
    {
        TSqlResultSet result;
        // A statement that returns no columns (a command) yields an empty result without fetching.
        if (Output.Count() == 0) {
            return result;
        }
        ISC_STATUS_ARRAY status{};
        for (;;) {
            const ISC_STATUS fetched = isc_dsql_fetch(status, &Handle, SQLDA_VERSION1, Output.Get());
            // The loop stops when the fetch returns 100; any other result is checked, and only
            // then read as a row.
            if (fetched == 100) {
                break;
            }
            Check(status);
            QVariantList row;
            row.reserve(Output.Count());
            for (int i = 0; i < Output.Count(); ++i) {
                row.push_back(Output.Value(i));
            }
            result.AddRow(std::move(row));
        }
        return result;
    }

    isc_tr_handle* Transaction;
    isc_stmt_handle Handle = 0;
    // Output is sized for 20 columns and Input for 10; the constructor resizes either one when the
    // statement needs more.
    TSqlda Output{20};
    TSqlda Input{10};
};

// Only builds the attachment parameter block; nothing connects until Attach. The character set is
// always UTF8, which Bind and Value rely on.
TFirebirdConnection::TFirebirdConnection(const QString& pDatabase, const QString& pUser, const QString& pPassword,
                                         int pConnectTimeoutSeconds, const QString& pRole)
    : FDatabase(pDatabase.toUtf8())
{
    FParameters.append(char(isc_dpb_version1));
    AppendText(FParameters, char(isc_dpb_user_name), pUser.toUtf8());
    AppendText(FParameters, char(isc_dpb_password), pPassword.toUtf8());
    AppendText(FParameters, char(isc_dpb_lc_ctype), QByteArrayLiteral("UTF8"));
    if (!pRole.isEmpty()) {
        AppendText(FParameters, char(isc_dpb_sql_role_name), pRole.toUtf8());
    }
    // A timeout of 0 or less adds no timeout, so the client's default applies.
    if (pConnectTimeoutSeconds > 0) {
        AppendInt(FParameters, char(isc_dpb_connect_timeout), pConnectTimeoutSeconds);
    }
}

namespace {

// Counts the connections that were aborted and are still alive; Cancel adds each connection once,
// and the destructor takes it away.
std::atomic<int> abortedInUse{0};

} // namespace

TFirebirdConnection::~TFirebirdConnection()
{
    // Detach rolls back any open transaction before the attachment goes.
    Detach();
    if (FAborted) {
        --abortedInUse;
    }
}

int TFirebirdConnection::AbortedInUse()
{
    return abortedInUse;
}

void TFirebirdConnection::RaiseIfAborted() const
{
    if (FAborted) {
        throw EDatabaseError(QStringLiteral("A conexão com o banco de dados foi interrompida."), QString(),
                             {qint64(isc_att_shutdown)});
    }
}

// Raises when the connection was aborted or nothing is attached; otherwise returns a copy of the
// handle taken under the mutex.
isc_db_handle TFirebirdConnection::Handle()
{
    RaiseIfAborted();
    std::lock_guard lock(FHandleMutex);
    if (FHandle == 0) {
        throw EDatabaseError(QStringLiteral("Não há conexão com o banco de dados."), QString());
    }
    return FHandle;
}

void TFirebirdConnection::Attach()
{
    RaiseIfAborted();
    // A second Attach on an attached connection does nothing.
    if (Attached()) {
        return;
    }
    ISC_STATUS_ARRAY status{};
    isc_db_handle handle = 0;
    isc_attach_database(status, short(FDatabase.size()), FDatabase.constData(), &handle, short(FParameters.size()),
                        FParameters.constData());
    Check(status);
    {
        std::lock_guard lock(FHandleMutex);
        FHandle = handle;
    }
    // Cancelled while it was still connecting (nothing to cancel then): let the attachment go now.
    if (FAborted) {
        Detach();
        RaiseIfAborted();
    }
}

// Takes the handle out under the mutex first, so a Cancel running at the same time sees 0 and
// sends nothing. Errors of the rollback and the detach are not checked, which keeps this noexcept.
void TFirebirdConnection::Detach() noexcept
{
    isc_db_handle handle = 0;
    {
        std::lock_guard lock(FHandleMutex);
        handle = FHandle;
        FHandle = 0;
    }
    ISC_STATUS_ARRAY status{};
    if (FTransaction != 0) {
        isc_rollback_transaction(status, &FTransaction);
        FTransaction = 0;
    }
    if (handle != 0) {
        isc_detach_database(status, &handle);
    }
}

bool TFirebirdConnection::Attached() const
{
    std::lock_guard lock(FHandleMutex);
    return FHandle != 0;
}

// Wraps each public call: an error saying the connection is lost sets FBroken, and every
// EDatabaseError is raised again unchanged.
template <typename TCall> auto TFirebirdConnection::Noting(TCall&& pCall) -> decltype(pCall())
{
    try {
        return pCall();
    } catch (const EDatabaseError& error) {
        if (error.IsConnectionLost()) {
            FBroken = true;
        }
        throw;
    }
}

// False when aborted or not attached. Otherwise it pings with a copy of the handle and answers
// whether the status holds no error.
bool TFirebirdConnection::Ping()
{
    if (FAborted) {
        return false;
    }
    isc_db_handle handle = 0;
    {
        std::lock_guard lock(FHandleMutex);
        handle = FHandle;
    }
    if (handle == 0) {
        return false;
    }
    ISC_STATUS_ARRAY status{};
    fb_ping(status, &handle);
    return !(status[0] == 1 && status[1] != 0);
}

void TFirebirdConnection::StartTransaction(const TTransactionOptions& pOptions)
{
    Noting([&] { StartTransactionNow(pOptions); });
}

void TFirebirdConnection::StartTransactionNow(const TTransactionOptions& pOptions)
{
    // Handle comes first, so an aborted or detached connection raises before the block is built.
    isc_db_handle handle = Handle();
    // Only one transaction may be open per connection; a second start raises instead of replacing
    // the first.
    if (FTransaction != 0) {
        throw EDatabaseError(QStringLiteral("Já há uma transação aberta nesta conexão."), QString());
    }
    const QByteArray block = TransactionBlock(pOptions);
    ISC_STATUS_ARRAY status{};
    isc_start_transaction(status, &FTransaction, 1, &handle, unsigned(block.size()), block.constData());
    if (status[0] == 1 && status[1] != 0) {
        // Clears the handle so that a failed start never leaves the connection thinking a
        // transaction is open.
        FTransaction = 0;
        RaiseFirebirdError(status);
    }
}

void TFirebirdConnection::Commit()
{
    Noting([this] { CommitNow(); });
}

void TFirebirdConnection::CommitNow()
{
    // A commit is never sent once the connection is aborted.
    RaiseIfAborted();
    ISC_STATUS_ARRAY status{};
    isc_commit_transaction(status, &FTransaction);
    if (status[0] == 1 && status[1] != 0) {
        // The handle stays with the client until a rollback or the detach lets it go.
        ISC_STATUS_ARRAY ignored{};
        isc_rollback_transaction(ignored, &FTransaction);
        FTransaction = 0;
        RaiseFirebirdError(status);
    }
    // After a successful commit the handle is clear, so the next StartTransaction may begin.
    FTransaction = 0;
}

void TFirebirdConnection::Rollback()
{
    // A rollback with no transaction open does nothing.
    if (FTransaction == 0) {
        return;
    }
    ISC_STATUS_ARRAY status{};
    isc_rollback_transaction(status, &FTransaction);
    // The handle is cleared before the status is checked, so even a failed rollback leaves no
    // transaction open.
    FTransaction = 0;
    Check(status);
}

// Returns 0 with no transaction open or when the reply lacks isc_info_tra_id; otherwise the value
// follows the tag and its two-byte length.
qint64 TFirebirdConnection::TransactionId()
{
    if (FTransaction == 0) {
        return 0;
    }
    ISC_STATUS_ARRAY status{};
    const char items[] = {isc_info_tra_id};
    char buffer[32]{};
    isc_transaction_info(status, &FTransaction, sizeof items, items, sizeof buffer, buffer);
    Check(status);
    if (buffer[0] != isc_info_tra_id) {
        return 0;
    }
    const short length = short(isc_vax_integer(buffer + 1, 2));
    return qint64(isc_portable_integer(reinterpret_cast<const ISC_UCHAR*>(buffer + 3), length));
}

TSqlResultSet TFirebirdConnection::Query(const QString& pSql, const QVariantList& pParams)
{
    return Noting([&] { return QueryNow(pSql, pParams); });
}

TSqlResultSet TFirebirdConnection::QueryNow(const QString& pSql, const QVariantList& pParams)
{
    isc_db_handle handle = Handle();
    // With no caller transaction, the query runs in its own read-only, read-committed transaction,
    // which it commits or rolls back; a caller's transaction is left open for the caller.
    const bool own = FTransaction == 0;
    if (own) {
        TTransactionOptions reading;
        reading.Isolation = TTransactionOptions::TIsolation::ReadCommitted;
        reading.ReadOnly = true;
        StartTransaction(reading);
    }
    try {
        TSqlResultSet result;
        {
            TStatement statement(&handle, &FTransaction, pSql, pParams);
            statement.Run();
            result = statement.Fetch();
        }
        if (own) {
            Commit();
        }
        return result;
    } catch (...) {
        // Only the transaction started here is rolled back; its status is not checked, so the
        // original error is the one raised.
        if (own) {
            ISC_STATUS_ARRAY status{};
            isc_rollback_transaction(status, &FTransaction);
            FTransaction = 0;
        }
        throw;
    }
}

int TFirebirdConnection::Execute(const QString& pSql, const QVariantList& pParams)
{
    return Noting([&] { return ExecuteNow(pSql, pParams); });
}

int TFirebirdConnection::ExecuteNow(const QString& pSql, const QVariantList& pParams)
{
    isc_db_handle handle = Handle();
    // A command needs a transaction the caller opened; unlike Query, it never starts one of its
    // own.
    if (FTransaction == 0) {
        throw EDatabaseError(QStringLiteral("Não há transação aberta para o comando."), QString());
    }
    TStatement statement(&handle, &FTransaction, pSql, pParams);
    statement.Run();
    return RowsChanged(&statement.Handle);
}

void TFirebirdConnection::Cancel(TCancelKind pKind) noexcept
{
    // Holding the mutex keeps Detach from letting the handle go while the cancel is sent.
    std::lock_guard lock(FHandleMutex);
    // exchange lets only the first Abort of a connection count in abortedInUse. The flag makes
    // RaiseIfAborted refuse every later call, and it is set even when nothing is attached, so an
    // Attach already under way detaches when it finishes.
    if (pKind == TCancelKind::Abort && !FAborted.exchange(true)) {
        ++abortedInUse;
    }
    if (FHandle == 0) {
        return;
    }
    ISC_STATUS_ARRAY status{};
    // Abort uses fb_cancel_abort and every other kind uses fb_cancel_raise.
    fb_cancel_operation(status, &FHandle, pKind == TCancelKind::Abort ? fb_cancel_abort : fb_cancel_raise);
}

// Cancels by a bare handle number, such as AttachmentHandle gives, without a TFirebirdConnection;
// it always uses fb_cancel_raise, and its status is not checked.
void CancelRunningOperation(unsigned pHandle) noexcept
{
    ISC_STATUS_ARRAY status{};
    isc_db_handle handle = pHandle;
    fb_cancel_operation(status, &handle, fb_cancel_raise);
}

} // namespace kivo
