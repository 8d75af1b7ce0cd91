#pragma once

#include "database/Kivo.Server.Database.DeskRights.h"

#include <QString>
#include <QStringList>
#include <vector>

namespace kivo {

// One procedure or view through which a desk login checks in. The schema upgrade creates it as the
// database's owner; a procedure runs with the rights granted to the procedure itself (Firebird 3), so the
// desk role needs nothing but EXECUTE on the procedures and SELECT on the views.
struct TDeskRoutine
{
    enum class TKind
    {
        Procedure,
        View
    };

    TKind Kind = TKind::Procedure;
    QString Name;
    QString Head;               // the statement up to its body ("CREATE OR ALTER PROCEDURE X (...) AS ")
    QString Body;               // what the database keeps as the source (RDB$PROCEDURE_SOURCE, RDB$VIEW_SOURCE)
    std::vector<TGrant> Rights; // procedures: the table, sequence and exception rights they run with

    QString CreateText() const { return Head + Body; }
    // The GRANT ... TO PROCEDURE statements of Rights.
    QStringList GrantTexts() const;
    // The right the desk role holds on it: EXECUTE a procedure, SELECT a view.
    TGrant DeskRight() const;
};

// The desk's procedures and views, in the order the upgrade creates them.
class TDeskRoutines
{
public:
    // Raised by a procedure for a request the rule never makes.
    static QString ExceptionName() { return QStringLiteral("KIVO_LEITURA_INVALIDA"); }
    static QString CreateExceptionText();

    static const std::vector<TDeskRoutine>& All();
};

} // namespace kivo
