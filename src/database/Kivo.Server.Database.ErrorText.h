#pragma once

#include <QString>
#include <exception>

namespace kivo {

struct TDatabaseAnswer;

// What went wrong with the database, as far as a person can do something about it.
enum class TDatabaseFailure
{
    Unreachable,    // no server at the address, or the network does not get there
    ConnectionLost, // the connection broke in the middle of the work
    Shutdown,       // the database was shut down on the server
    MissingFile,    // no database file at the configured path
    FileAccess,     // the file is there but may not be opened
    NotADatabase,   // the file is not a Firebird 3 database
    Login,          // user name or password refused
    NoPermission,   // the user may not do this (a desk user on a server not set up)
    Busy,           // another desk holds the same rows: lock conflict, deadlock, lock time-out
    DiskFull,       // no room left where the database lives
    ReadOnly,       // the database is read-only
    Unavailable,    // the Firebird engine itself cannot be loaded on this computer
    NoAnswer,       // the server did not answer in time
    Other           // anything else
};

// Classifies a failure by the Firebird client's error codes, then its SQL code; errors without codes by the
// database's known English texts as a last resort.
TDatabaseFailure DatabaseFailureOf(const std::exception& pError);

// One Portuguese sentence for a failure of the system: what failed and what to do. Firebird's own text is
// for the log and small print, never the whole message a person reads. An error of the program's own
// layers keeps its (Portuguese) message; anything not known gets a general sentence.
QString DatabaseErrorText(const std::exception& pError);
QString DatabaseErrorText(const std::exception_ptr& pError);
// A session's answer: its failure, or the server not answering in time; empty when it went through.
QString DatabaseErrorText(const TDatabaseAnswer& pAnswer);
// The sentence of one kind of failure.
QString DatabaseFailureText(TDatabaseFailure pFailure);

// The original text of pError (Firebird's, in English), for the log and the small print.
QString DatabaseErrorOriginal(const std::exception_ptr& pError);

} // namespace kivo
