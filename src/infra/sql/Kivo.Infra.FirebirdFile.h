#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace kivo {

class TSqlConnectionAdapter;

KIVO_DECLARE_EXCEPTION(EFirebirdFileException, Exception);

// Creates an empty Firebird database (a file path, or host:/path on a server); fails when it exists.
void CreateFirebirdDatabase(const QString& pDatabase, const QString& pUser, const QString& pPassword);

// Switches synchronous page writes of a database on or off (the database must not be in use).
// A bulk load runs far faster without them; a desk's database keeps them on so no entry is lost.
void SetForcedWrites(const QString& pDatabase, const QString& pUser, const QString& pPassword, bool pForced);

// The Firebird client takes over SIGINT and SIGTERM and only shuts its own connections down; this
// hands the request on to the program (called once the client has shut down, on its own thread).
void OnTerminationSignal(std::function<void()> pHandler);

// For a program that ends itself in good order at a stop request: the client's own shutdown at SIGINT and SIGTERM
// is refused (it would unload the database engine under the running program) and pHandler is called instead, on
// the client's thread.
void OnTerminationSignalInstead(std::function<void()> pHandler);

// Splits a script into statements at ";" outside quotes and comments ("--" and "/* */").
QStringList SplitSqlScript(const QString& pScript);

// Runs every statement of a script file, all in one transaction.
void RunSqlScriptFile(TSqlConnectionAdapter& pAdapter, const QString& pFileName);

} // namespace kivo
