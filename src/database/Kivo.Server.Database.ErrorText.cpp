/*
 * Turns a database exception into a TDatabaseFailure category and into a Portuguese message for
 * the user. DatabaseFailureOf classifies the exception: a given-up request becomes NoAnswer, and
 * an EDatabaseError is matched by its Firebird status codes, then by the system error code. When
 * no status codes came back, it falls back to the SQL code and the message text.
 * DatabaseFailureText maps each category to a message, and the DatabaseErrorText overloads choose
 * between that message and the program's own exception text for a plain exception, an
 * exception_ptr or a TDatabaseAnswer. DatabaseErrorOriginal gives the untranslated message
 * instead.
 */
#include "database/Kivo.Server.Database.ErrorText.h"

#include "database/Kivo.Server.Database.Session.h"
#include "infra/Kivo.Infra.Exception.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <cerrno>
#include <ibase.h>
#include <initializer_list>
#include <optional>

namespace kivo {

namespace {

// Pairs one failure category with the Firebird status codes that select it; when several rows
// match, the row order in kCodeRows decides.
struct TCodeRow
{
    TDatabaseFailure Failure;
    std::initializer_list<qint64> Codes;
};

// First row with a code in the status vector wins: a broken connection also carries the general network error,
// and a shut-down database the broken attachment.
const TCodeRow kCodeRows[] = {
    {TDatabaseFailure::Shutdown, {isc_shutdown, isc_shutinprog}},
    {TDatabaseFailure::ConnectionLost,
     {isc_net_read_err, isc_net_write_err, isc_conn_lost, isc_lost_db_connection, isc_att_shutdown}},
    {TDatabaseFailure::Unreachable,
     {isc_net_connect_err, isc_net_connect_listen_err, isc_net_lookup_err, isc_host_unknown, isc_connect_reject,
      isc_net_init_error, isc_network_error}},
    {TDatabaseFailure::Login, {isc_login, isc_login_error}},
    {TDatabaseFailure::Unavailable, {isc_unavailable}},
    {TDatabaseFailure::NotADatabase, {isc_bad_db_format, isc_wrong_ods}},
    {TDatabaseFailure::NoPermission, {isc_no_priv}},
    {TDatabaseFailure::Busy, {isc_lock_conflict, isc_update_conflict, isc_deadlock, isc_lock_timeout}},
    {TDatabaseFailure::ReadOnly, {isc_read_only_database}},
};

// The file errors say what to do only through the system's own error beside them.
const std::initializer_list<qint64> kFileCodes = {isc_io_error,    isc_io_open_err,  isc_io_create_err,
                                                  isc_io_read_err, isc_io_write_err, isc_io_access_err};

// True when any code of the status vector appears in pWanted; an empty pCodes or pWanted gives
// false.
bool Has(const QList<qint64>& pCodes, std::initializer_list<qint64> pWanted)
{
    for (const qint64 code : pCodes) {
        for (const qint64 wanted : pWanted) {
            if (code == wanted) {
                return true;
            }
        }
    }
    return false;
}

// Maps the errno that accompanies a file error to a category; any other value, including 0, gives
// nullopt, so the caller ends up with Other.
std::optional<TDatabaseFailure> FileFailure(qint64 pSystemCode)
{
    switch (pSystemCode) {
    case ENOENT:
    case ENOTDIR:
        return TDatabaseFailure::MissingFile;
    case EACCES:
    case EPERM:
    case EROFS:
        return TDatabaseFailure::FileAccess;
    case ENOSPC:
    case EDQUOT:
        return TDatabaseFailure::DiskFull;
    default:
        return std::nullopt;
    }
}

// A server passes the system's error on as text (in the server's language, English for a service).
qint64 SystemCodeOfText(const QString& pText)
{
    // Only English texts are recognised; a message in another language returns 0, and the file
    // error then becomes Other.
    if (pText.contains(QLatin1String("No such file or directory"), Qt::CaseInsensitive)) {
        return ENOENT;
    }
    if (pText.contains(QLatin1String("Permission denied"), Qt::CaseInsensitive)) {
        return EACCES;
    }
    if (pText.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive)) {
        return ENOSPC;
    }
    return 0;
}

// The checks run in a fixed order: system disk errors, the code table, file codes, any remaining
// code, and only then the SQL code and text.
TDatabaseFailure FailureOf(const EDatabaseError& pError)
{
    const QList<qint64>& codes = pError.ErrorCodes();
    // Checked before the table so that a full disk wins even when the status vector also holds
    // codes listed in kCodeRows.
    if (pError.SystemCode() == ENOSPC || pError.SystemCode() == EDQUOT) {
        return TDatabaseFailure::DiskFull;
    }
    // For example, a vector holding both isc_att_shutdown and isc_network_error gives
    // ConnectionLost, because that row comes before Unreachable.
    for (const TCodeRow& row : kCodeRows) {
        if (Has(codes, row.Codes)) {
            return row.Failure;
        }
    }
    // For example, isc_io_open_err with SystemCode 0 and a message containing "Permission denied"
    // yields EACCES and so FileAccess.
    if (Has(codes, kFileCodes)) {
        return FileFailure(pError.SystemCode() != 0 ? pError.SystemCode() : SystemCodeOfText(pError.Message()))
            .value_or(TDatabaseFailure::Other);
    }
    // Any unlisted status code is Other; the text-based checks below are reached only when the
    // status vector is empty.
    if (!codes.isEmpty()) {
        return TDatabaseFailure::Other;
    }
    // Through Qt SQL only the SQL code and the text come back.
    if (pError.NativeCode() == QLatin1String("-551")) {
        return TDatabaseFailure::NoPermission;
    }
    if (pError.IsUpdateConflict()) {
        return TDatabaseFailure::Busy;
    }
    // Without status codes, a lost connection cannot be told apart from a failed one, so it is
    // reported as Unreachable rather than ConnectionLost.
    if (pError.IsConnectionLost()) {
        return TDatabaseFailure::Unreachable;
    }
    if (pError.Message().contains(QLatin1String("user name and password are not defined"), Qt::CaseInsensitive)) {
        return TDatabaseFailure::Login;
    }
    return TDatabaseFailure::Other;
}

} // namespace

// A request that was given up is NoAnswer before any status code is looked at; an exception of
// neither type is Other.
TDatabaseFailure DatabaseFailureOf(const std::exception& pError)
{
    if (dynamic_cast<const EDatabaseRequestGivenUp*>(&pError) != nullptr) {
        return TDatabaseFailure::NoAnswer;
    }
    if (const auto* database = dynamic_cast<const EDatabaseError*>(&pError)) {
        return FailureOf(*database);
    }
    return TDatabaseFailure::Other;
}

// Each named category has its own text; Other, and any value not handled by the switch, falls
// through to the general message.
QString DatabaseFailureText(TDatabaseFailure pFailure)
{
    switch (pFailure) {
    case TDatabaseFailure::Unreachable:
        return QStringLiteral("Não foi possível falar com o servidor do banco de dados; verifique se ele está ligado, "
                              "se o endereço configurado está certo e se a rede funciona.");
    case TDatabaseFailure::ConnectionLost:
        return QStringLiteral("A conexão com o servidor do banco de dados caiu; verifique a rede e tente de novo.");
    case TDatabaseFailure::Shutdown:
        return QStringLiteral("O banco de dados foi desligado no servidor; peça ao responsável pelo servidor que o "
                              "coloque em uso de novo.");
    case TDatabaseFailure::MissingFile:
        return QStringLiteral("O arquivo do banco de dados não foi encontrado; confira o caminho do banco de dados "
                              "na configuração.");
    case TDatabaseFailure::FileAccess:
        return QStringLiteral("Sem permissão para abrir o arquivo do banco de dados; peça ao responsável que libere "
                              "o acesso ao arquivo.");
    case TDatabaseFailure::NotADatabase:
        return QStringLiteral("O arquivo indicado não é um banco de dados do Firebird 3; confira o caminho do banco "
                              "de dados na configuração.");
    case TDatabaseFailure::Login:
        return QStringLiteral("O servidor recusou o usuário ou a senha do banco de dados; confira o usuário e a "
                              "senha na configuração.");
    case TDatabaseFailure::NoPermission:
        return QStringLiteral("O usuário do banco de dados não tem permissão para esta operação; peça ao responsável "
                              "pelo servidor que rode \"kivo-admin setup-server\".");
    case TDatabaseFailure::Busy:
        return QStringLiteral("O banco de dados está ocupado com outro caixa nos mesmos dados; tente de novo em "
                              "instantes.");
    case TDatabaseFailure::DiskFull:
        return QStringLiteral("O disco do banco de dados está cheio; libere espaço no disco e tente de novo.");
    case TDatabaseFailure::ReadOnly:
        return QStringLiteral("O banco de dados está somente para leitura; peça ao responsável que o libere para "
                              "gravação.");
    case TDatabaseFailure::Unavailable:
        return QStringLiteral("O Firebird não está disponível neste computador; reinstale o Kivo Check-in.");
    case TDatabaseFailure::NoAnswer:
        return QStringLiteral("O servidor do banco de dados não respondeu a tempo; tente de novo.");
    case TDatabaseFailure::Other:
        break;
    }
    return QStringLiteral("O banco de dados informou uma falha inesperada; tente de novo e, se continuar, avise o "
                          "responsável pelo sistema (o detalhe está no log).");
}

// A classified failure gets its category text. For Other, a program Exception that carries neither
// status codes nor an SQL code shows its own message; anything else gets the general text.
QString DatabaseErrorText(const std::exception& pError)
{
    const TDatabaseFailure failure = DatabaseFailureOf(pError);
    if (failure != TDatabaseFailure::Other) {
        return DatabaseFailureText(failure);
    }
    const auto* database = dynamic_cast<const EDatabaseError*>(&pError);
    const bool fromTheDatabase =
        database != nullptr && (!database->ErrorCodes().isEmpty() || !database->NativeCode().isEmpty());
    // The program's own errors already speak Portuguese.
    if (!fromTheDatabase && dynamic_cast<const Exception*>(&pError) != nullptr) {
        return ExceptionMessage(pError);
    }
    return DatabaseFailureText(TDatabaseFailure::Other);
}

// A null pointer, or an exception not derived from std::exception, gives the general Other text.
QString DatabaseErrorText(const std::exception_ptr& pError)
{
    if (pError) {
        try {
            std::rethrow_exception(pError);
        } catch (const std::exception& error) {
            return DatabaseErrorText(error);
        } catch (...) {
        }
    }
    return DatabaseFailureText(TDatabaseFailure::Other);
}

// A successful answer gives an empty string; a timed-out answer is NoAnswer without its exception
// being examined.
QString DatabaseErrorText(const TDatabaseAnswer& pAnswer)
{
    if (pAnswer.Ok()) {
        return {};
    }
    if (pAnswer.TimedOut()) {
        return DatabaseFailureText(TDatabaseFailure::NoAnswer);
    }
    return DatabaseErrorText(pAnswer.Exception);
}

// Returns the exception's own message without classifying it; a null pointer, or an exception not
// derived from std::exception, gives an empty string.
QString DatabaseErrorOriginal(const std::exception_ptr& pError)
{
    if (pError) {
        try {
            std::rethrow_exception(pError);
        } catch (const std::exception& error) {
            return ExceptionMessage(error);
        } catch (...) {
        }
    }
    return {};
}

} // namespace kivo
