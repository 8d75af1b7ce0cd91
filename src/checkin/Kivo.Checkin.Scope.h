#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"

#include <QDateTime>
#include <QString>
#include <map>

namespace kivo {

class TSqlConnectionAdapter;
struct TCheckinRow;

// What a desk admits to: nothing (today's rule alone), an event (Checkin.Event), or a check-in list
// (Checkin.List) with its event, window, ticket types and attention texts. Its checks run before today's rule.
class TCheckinScope
{
public:
    // One ticket type the list names.
    struct TListType
    {
        bool Admits = false;
        QString Attention;
    };

    // No list and no event: the desk admits as it always did.
    TCheckinScope() = default;
    static TCheckinScope ForEvent(qint64 pEventId);
    // The list named pName, through the desk's procedure KIVO_MESA_LISTA. A list that does not exist or is
    // disabled gives a scope that refuses every scan (never an unscoped desk). Database errors pass unchanged.
    static TCheckinScope ForList(TSqlConnectionAdapter& pAdapter, const QString& pName);

    bool IsScoped() const { return FEventId != 0 || !FListName.isEmpty(); }
    // False when the named list was not found or is disabled; Problem says so.
    bool Usable() const { return FProblem.isEmpty(); }
    const QString& Problem() const { return FProblem; }

    qint64 ListId() const { return FListId; }
    const QString& ListName() const { return FListName; }
    qint64 EventId() const { return FEventId; }
    bool Reentry() const { return FReentry; }
    // An exit desk (Checkin.Direction=exit) lets tickets that are inside out; it checks only the event.
    void SetExit(bool pExit) { FExit = pExit; }
    bool IsExit() const { return FExit; }

    // The scoped checks in their order (event, window, ticket type; an exit desk only the event): None when the
    // ticket passes them.
    TCheckinReason Check(const TCheckinRow& pRow, const QDateTime& pNow) const;
    // The refusal text of a reason Check gave, without the barcode line.
    QString ReasonText(TCheckinReason pReason, const TCheckinRow& pRow, const QDateTime& pNow) const;
    // The attention text the list keeps for the sale's ticket type; empty when none.
    QString Attention(const TCheckinRow& pRow) const;

    // Filled by ForList; tests build lists directly.
    void SetList(qint64 pListId, const QString& pName, qint64 pEventId, const QDateTime& pFrom, const QDateTime& pUntil,
                 bool pReentry);
    void SetType(qint64 pIngId, bool pAdmits, const QString& pAttention);

private:
    qint64 FListId = 0;
    QString FListName;
    qint64 FEventId = 0;
    QDateTime FFrom;  // invalid: no start
    QDateTime FUntil; // invalid: no end
    bool FReentry = false;
    std::map<qint64, TListType> FTypes;
    QString FProblem;
    bool FExit = false;
};

// An exit desk's refusal of a ticket that is not inside, without the barcode line.
QString CheckinNotInsideReason();

// What an accepted scan recorded, as kivo-scan and the offline queue name it: "entry", "reentry" or "exit".
QString CheckinMovementCode(TCheckinMovement pMovement);

// The stable code of a scan's verdict and reason, as kivo-scan and the journal give it: "accepted",
// "not_found", or the reason of a refusal or a failure ("already_used", "other_event", "error", ...).
QString CheckinReasonCode(TCheckinVerdict pVerdict, TCheckinReason pReason);
// The reason a journal row's code stands for; None for an empty or unknown code.
TCheckinReason CheckinReasonFromCode(const QString& pCode);

} // namespace kivo
