/*
 * Works with Firebird databases outside a held connection. It creates a database through a CREATE
 * DATABASE statement, attaches once to switch forced writes, hooks the client's shutdown at SIGINT
 * and SIGTERM, and splits a script into statements for a connection adapter to run in one
 * transaction. Client failures become EFirebirdFileException carrying the client's messages. Each
 * signal hook keeps its handler in a function-local static and registers its callback with the
 * client only when the first handler is set.
 */
#include "infra/sql/Kivo.Infra.FirebirdFile.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QFile>
#include <ibase.h>

namespace kivo {

namespace {

// Each fb_interpret call writes the next message of the status vector and moves the pointer past
// it; the loop ends when it returns 0, and the messages are joined with spaces.
QString StatusText(const ISC_STATUS* status)
{
    QStringList parts;
    char buffer[1024];
    const ISC_STATUS* vector = status;
    while (fb_interpret(buffer, sizeof buffer, &vector) > 0) {
        parts << QString::fromUtf8(buffer);
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

void CreateFirebirdDatabase(const QString& pDatabase, const QString& pUser, const QString& pPassword)
{
    // Doubles each single quote and wraps the text in single quotes, so O'Brien becomes
    // 'O''Brien'.
    auto quoted = [](QString text) { return QLatin1Char('\'') + text.replace('\'', "''") + QLatin1Char('\''); };
    const QByteArray sql = (QStringLiteral("CREATE DATABASE ") + quoted(pDatabase) + QStringLiteral(" USER ") +
                            quoted(pUser) + QStringLiteral(" PASSWORD ") + quoted(pPassword) +
                            QStringLiteral(" PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8"))
                               .toUtf8();
    ISC_STATUS_ARRAY status{};
    // Both handles start at 0: executing CREATE DATABASE with an empty database handle creates the
    // file and leaves the handle attached to it, which is then detached.
    isc_db_handle database = 0;
    isc_tr_handle transaction = 0;
    if (isc_dsql_execute_immediate(status, &database, &transaction, 0, sql.constData(), SQL_DIALECT_V6, nullptr)) {
        throw EFirebirdFileException(StatusText(status));
    }
    isc_detach_database(status, &database);
}

void SetForcedWrites(const QString& pDatabase, const QString& pUser, const QString& pPassword, bool pForced)
{
    const QByteArray user = pUser.toUtf8();
    const QByteArray password = pPassword.toUtf8();
    const QByteArray database = pDatabase.toUtf8();
    // The block is a version byte, then for each item a tag, a one-byte length and the bytes;
    // isc_dpb_force_write carries one byte, 1 for on and 0 for off.
    QByteArray dpb;
    dpb.append(char(isc_dpb_version1));
    dpb.append(char(isc_dpb_user_name)).append(char(user.size())).append(user);
    dpb.append(char(isc_dpb_password)).append(char(password.size())).append(password);
    dpb.append(char(isc_dpb_force_write)).append(char(1)).append(char(pForced ? 1 : 0));
    ISC_STATUS_ARRAY status{};
    isc_db_handle handle = 0;
    if (isc_attach_database(status, short(database.size()), database.constData(), &handle, short(dpb.size()),
                            dpb.constData())) {
        throw EFirebirdFileException(StatusText(status));
    }
    isc_detach_database(status, &handle);
}

namespace {

std::function<void()>& TerminationHandler()
{
    static std::function<void()> handler;
    return handler;
}

int AfterClientShutdown(const int pReason, const int, void*)
{
    // Registered with fb_shut_finish, so this runs after the client has shut down; other shutdown
    // reasons pass without calling the handler.
    if (pReason == fb_shutrsn_signal && TerminationHandler()) {
        TerminationHandler()();
    }
    return 0;
}

std::function<void()>& RefusingHandler()
{
    static std::function<void()> handler;
    return handler;
}

int BeforeClientShutdown(const int pReason, const int, void*)
{
    // Registered with fb_shut_confirmation: returning 0 lets the shutdown go on, so only a signal,
    // with a handler set, is refused.
    if (pReason != fb_shutrsn_signal || !RefusingHandler()) {
        return 0;
    }
    RefusingHandler()();
    return 1; // a non-zero confirmation refuses the shutdown
}

} // namespace

void OnTerminationSignal(std::function<void()> pHandler)
{
    // The callback is registered once, on the first handler; a later call only replaces the
    // handler that the callback reads.
    const bool first = !TerminationHandler();
    TerminationHandler() = std::move(pHandler);
    if (first) {
        ISC_STATUS_ARRAY status{};
        fb_shutdown_callback(status, AfterClientShutdown, fb_shut_finish, nullptr);
    }
}

void OnTerminationSignalInstead(std::function<void()> pHandler)
{
    const bool first = !RefusingHandler();
    RefusingHandler() = std::move(pHandler);
    if (first) {
        ISC_STATUS_ARRAY status{};
        fb_shutdown_callback(status, BeforeClientShutdown, fb_shut_confirmation, nullptr);
    }
}

QStringList SplitSqlScript(const QString& pScript)
{
    QStringList statements;
    QString current;
    // inQuote flips at each single quote, so a doubled quote inside a string closes and reopens it
    // and the text stays whole; a ';' splits only outside quotes.
    bool inQuote = false;
    for (int i = 0; i < pScript.size(); ++i) {
        const QChar c = pScript.at(i);
        const QChar next = i + 1 < pScript.size() ? pScript.at(i + 1) : QChar();
        if (inQuote) {
            current += c;
            if (c == QLatin1Char('\'')) {
                inQuote = false;
            }
        } else if (c == QLatin1Char('\'')) {
            inQuote = true;
            current += c;
        } else if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            // Stops on the newline, which the loop's ++i then steps over; a newline is put in its
            // place so lines do not run together.
            while (i < pScript.size() && pScript.at(i) != QLatin1Char('\n')) {
                ++i;
            }
            current += QLatin1Char('\n');
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const int end = pScript.indexOf(QLatin1String("*/"), i + 2);
            // i lands on the closing '/', which the loop's ++i passes; an unclosed comment drops
            // the rest of the script.
            i = end < 0 ? int(pScript.size()) : end + 1;
        } else if (c == QLatin1Char(';')) {
            // Empty pieces, as from ';;' or a trailing ';', are dropped, so a last statement needs
            // no closing ';'.
            if (!current.trimmed().isEmpty()) {
                statements << current.trimmed();
            }
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.trimmed().isEmpty()) {
        statements << current.trimmed();
    }
    return statements;
}

void RunSqlScriptFile(TSqlConnectionAdapter& pAdapter, const QString& pFileName)
{
    QFile file(pFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw EFirebirdFileException(
            QStringLiteral("Não foi possível ler o script %1: %2").arg(pFileName, file.errorString()));
    }
    pAdapter.ExecuteInTransaction(SplitSqlScript(QString::fromUtf8(file.readAll())));
}

} // namespace kivo
