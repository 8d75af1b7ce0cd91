/*
 * Builds a desk's admission scope, either from an event id or from a named check-in list read
 * through KIVO_MESA_LISTA, and applies it to a sale. ForList takes the list's header from the
 * first row and its ticket types from every row. Check tests the event, then the window, then the
 * admitted types. ReasonText and the code functions turn the result into the refusal texts and the
 * stable codes that the desk, kivo-scan and the journal use.
 */
#include "checkin/Kivo.Checkin.Scope.h"

#include "checkin/Kivo.Checkin.Sale.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

namespace kivo {

namespace {

// The list's own columns repeat on every row; the last three describe one ticket type each.
const QString kReadList =
    QStringLiteral("Select LIS_ID, LIS_EVE_ID, LIS_DE, LIS_ATE, LIS_REENTRADA, LIS_ATIVA, LII_ING_ID, LII_ADMITE, "
                   "LII_ATENCAO From KIVO_MESA_LISTA(?)");

// Width of CHECKIN_LISTA.LIS_NOME: a longer name names no list.
constexpr qsizetype kListNameWidth = 60;

// The list's times come as text, so no time zone moves them; the window goes to the second.
QDateTime TimestampText(const QVariant& pValue)
{
    // NULL leaves that side of the window open, kept as an invalid QDateTime.
    if (pValue.isNull()) {
        return {};
    }
    // left(19) drops any fraction after the seconds. Text that does not parse gives an invalid
    // time, which also leaves that side open.
    return QDateTime::fromString(pValue.toString().left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QDateTime ToTheSecond(const QDateTime& pTime)
{
    const QTime time = pTime.time();
    // Drops milliseconds, so a scan at 19:59:59.900 compares as 19:59:59 against bounds kept to
    // the second.
    return QDateTime(pTime.date(), QTime(time.hour(), time.minute(), time.second()));
}

QString DayAndTime(const QDateTime& pTime)
{
    return pTime.toString(QStringLiteral("dd/MM")) + QStringLiteral(" às ") + pTime.toString(QStringLiteral("HH:mm"));
}

} // namespace

TCheckinScope TCheckinScope::ForEvent(qint64 pEventId)
{
    TCheckinScope scope;
    scope.FEventId = pEventId;
    return scope;
}

TCheckinScope TCheckinScope::ForList(TSqlConnectionAdapter& pAdapter, const QString& pName)
{
    TCheckinScope scope;
    scope.FListName = pName;
    // A name wider than the column can match no row, so it is not queried; it gets the same text
    // as a missing list.
    if (pName.size() > kListNameWidth) {
        scope.FProblem = QStringLiteral("A lista \"%1\" não existe.").arg(pName);
        return scope;
    }
    TSqlResultSet result = pAdapter.Statement().Build(kReadList, {pName}).AsIterator();
    // No row: the scope keeps only the name and the problem, so it stays scoped and refuses every
    // scan.
    if (result.IsEmpty()) {
        scope.FProblem = QStringLiteral("A lista \"%1\" não existe.").arg(pName);
        return scope;
    }
    // Header columns come from the first row only. A disabled list still loads its window and
    // types, but the problem makes it unusable.
    scope.SetList(result.Value(0).toLongLong(), pName, result.Value(1).toLongLong(), TimestampText(result.Value(2)),
                  TimestampText(result.Value(3)), result.Value(4).toInt() == 1);
    if (result.Value(5).toInt() != 1) {
        scope.FProblem = QStringLiteral("A lista \"%1\" está desativada.").arg(pName);
    }
    // The first row is read before Next is called, so its type is not skipped.
    for (bool more = true; more; more = result.Next()) {
        // Rows with a NULL type id carry the list alone and add no type.
        if (!result.Value(6).isNull()) {
            scope.SetType(result.Value(6).toLongLong(), result.Value(7).toInt() == 1, result.Value(8).toString());
        }
    }
    return scope;
}

void TCheckinScope::SetList(qint64 pListId, const QString& pName, qint64 pEventId, const QDateTime& pFrom,
                            const QDateTime& pUntil, bool pReentry)
{
    FListId = pListId;
    FListName = pName;
    FEventId = pEventId;
    FFrom = pFrom;
    FUntil = pUntil;
    FReentry = pReentry;
}

void TCheckinScope::SetType(qint64 pIngId, bool pAdmits, const QString& pAttention)
{
    // A type id seen twice keeps the later row's values.
    FTypes[pIngId] = TListType{pAdmits, pAttention};
}

TCheckinReason TCheckinScope::Check(const TCheckinRow& pRow, const QDateTime& pNow) const
{
    // An event id of 0 means no event restriction, so ForEvent(0) passes every sale here.
    if (FEventId != 0 && pRow.EveId != FEventId) {
        return TCheckinReason::OtherEvent;
    }
    // The window and the gate's ticket types say who may come in, never who may leave.
    if (FListName.isEmpty() || FExit) {
        return TCheckinReason::None;
    }
    const QDateTime now = ToTheSecond(pNow);
    // The start is inclusive and the end exclusive. With the end at 22:00:00, a scan at
    // 21:59:59.999 passes and one at 22:00:00 is refused.
    if ((FFrom.isValid() && now < FFrom) || (FUntil.isValid() && now >= FUntil)) {
        return TCheckinReason::OutsideWindow;
    }
    // A list that names no admitted type admits them all.
    bool namesAdmitted = false;
    // Types listed only with Admits false do not restrict the list; they supply attention texts.
    for (const auto& [ingId, type] : FTypes) {
        namesAdmitted = namesAdmitted || type.Admits;
    }
    if (namesAdmitted) {
        // Once any type is admitted, a type absent from the list is refused the same as one listed
        // with Admits false.
        const auto type = FTypes.find(pRow.IngId);
        if (type == FTypes.end() || !type->second.Admits) {
            return TCheckinReason::NotOnList;
        }
    }
    return TCheckinReason::None;
}

QString TCheckinScope::ReasonText(TCheckinReason pReason, const TCheckinRow& pRow, const QDateTime& pNow) const
{
    switch (pReason) {
    case TCheckinReason::OtherEvent:
        return QStringLiteral("INGRESSO DE OUTRO EVENTO");
    case TCheckinReason::OutsideWindow:
        // Works out again which side of the window failed; if it was not before the start, the
        // list has closed.
        if (FFrom.isValid() && ToTheSecond(pNow) < FFrom) {
            return QStringLiteral("LISTA ABRE EM ") + DayAndTime(FFrom);
        }
        return QStringLiteral("LISTA ENCERRADA EM ") + DayAndTime(FUntil);
    case TCheckinReason::NotOnList:
        // The ticket description is trimmed and upper-cased to match the capital-letter message.
        return QStringLiteral("INGRESSO %1 NÃO É ADMITIDO NESTA PORTARIA").arg(pRow.Descricao.trimmed().toUpper());
    case TCheckinReason::NotInside:
        return CheckinNotInsideReason();
    // None, and the reasons Check never returns, have no text here.
    default:
        return {};
    }
}

QString CheckinNotInsideReason()
{
    return QStringLiteral("INGRESSO NÃO ESTÁ DENTRO");
}

QString TCheckinScope::Attention(const TCheckinRow& pRow) const
{
    const auto type = FTypes.find(pRow.IngId);
    return type == FTypes.end() ? QString() : type->second.Attention;
}

QString CheckinMovementCode(TCheckinMovement pMovement)
{
    switch (pMovement) {
    case TCheckinMovement::Reentry:
        return QStringLiteral("reentry");
    case TCheckinMovement::Exit:
        return QStringLiteral("exit");
    case TCheckinMovement::Entry:
        break;
    }
    return QStringLiteral("entry");
}

QString CheckinReasonCode(TCheckinVerdict pVerdict, TCheckinReason pReason)
{
    switch (pReason) {
    case TCheckinReason::None:
        if (pVerdict == TCheckinVerdict::Accepted) {
            return QStringLiteral("accepted");
        }
        // None with any verdict other than Accepted or NotFound, Refused included, reads as
        // "error".
        return pVerdict == TCheckinVerdict::NotFound ? QStringLiteral("not_found") : QStringLiteral("error");
    case TCheckinReason::EmptyBarCode:
        return QStringLiteral("empty");
    case TCheckinReason::AlreadyUsed:
        return QStringLiteral("already_used");
    case TCheckinReason::Interval:
        return QStringLiteral("interval");
    case TCheckinReason::OtherEvent:
        return QStringLiteral("other_event");
    case TCheckinReason::OutsideWindow:
        return QStringLiteral("outside_window");
    case TCheckinReason::NotOnList:
        return QStringLiteral("not_on_list");
    case TCheckinReason::NotInside:
        return QStringLiteral("not_inside");
    case TCheckinReason::Busy:
        return QStringLiteral("busy");
    case TCheckinReason::NoAnswer:
        return QStringLiteral("no_answer");
    case TCheckinReason::DatabaseError:
        return QStringLiteral("error");
    }
    // Reached only by a value outside the enum.
    return QStringLiteral("error");
}

TCheckinReason CheckinReasonFromCode(const QString& pCode)
{
    // None is not in this list, because its code depends on the verdict. Unknown codes end as None
    // anyway. "error" comes back as DatabaseError, the only listed reason with that code.
    for (TCheckinReason reason :
         {TCheckinReason::EmptyBarCode, TCheckinReason::AlreadyUsed, TCheckinReason::Interval,
          TCheckinReason::OtherEvent, TCheckinReason::OutsideWindow, TCheckinReason::NotOnList,
          TCheckinReason::NotInside, TCheckinReason::Busy, TCheckinReason::NoAnswer, TCheckinReason::DatabaseError}) {
        if (CheckinReasonCode(TCheckinVerdict::Refused, reason) == pCode) {
            return reason;
        }
    }
    return TCheckinReason::None;
}

} // namespace kivo
