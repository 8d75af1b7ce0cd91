#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"
#include "checkin/Kivo.Checkin.Sale.h"
#include "data/Kivo.Server.Venda.BC.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <stdexcept>

namespace kivo {

class TCheckinJournal;
class TCheckinScope;
class TSqlConnectionAdapter;
struct TJournalRow;

// A refusal of the rule with the facts behind it; the message is the one the desk shows.
class ECheckinRefusal : public EServerVendaBCException
{
public:
    ECheckinRefusal(const QString& pMessage, TCheckinReason pReason, const TCheckinRow& pRow, qint32 pIntervalo)
        : EServerVendaBCException(pMessage), FReason(pReason), FRow(pRow), FIntervalo(pIntervalo)
    {
    }
    TCheckinReason Reason() const { return FReason; }
    const TCheckinRow& Row() const { return FRow; }
    qint32 Intervalo() const { return FIntervalo; }

private:
    TCheckinReason FReason;
    TCheckinRow FRow;
    qint32 FIntervalo;
};

// One entry as a desk writes it: enough to recognise it on the sale later.
struct TCheckinWrite
{
    QString BarCode;
    TCheckinRow Row;          // the sale as read before the write
    qint64 Count = 0;         // VEN_QTDE_LIDA written
    QDateTime At;             // VEN_CHECKIN_DTHR written, to the second
    qint64 TransactionId = 0; // the writing transaction, RDB$RECORD_VERSION of the row it wrote; 0 unknown
    QString Token;            // the scan's token, on its journal row
};

// Hears a desk's writes around their commit, and recognises the desk's own entry on a sale it reads.
class ICheckinWriteWatch
{
public:
    virtual ~ICheckinWriteWatch() = default;
    // pRow (just read for pBarCode) holds an entry this desk stored but never reported: that entry's
    // accepted row, instead of a new decision. May raise ECheckinRefusal (Busy) when it cannot tell yet.
    virtual std::optional<TCheckinRow> OwnEntry(TSqlConnectionAdapter& pAdapter, const QString& pBarCode,
                                                const TCheckinRow& pRow) = 0;
    // The commit of pWrite is about to be sent; from here on a lost reply leaves its fate unknown.
    virtual void Committing(const TCheckinWrite& pWrite) = 0;
    // The commit was answered: pWrite is stored.
    virtual void Committed(const TCheckinWrite& pWrite) = 0;
};

// What the desk's scope and the rule make of one sale: the movement to record, or why not.
struct TCheckinJudgement
{
    TCheckinMovement Movement = TCheckinMovement::Entry;
    TCheckinReason Reason = TCheckinReason::None; // None: record Movement
    QString Text;                                 // a refusal's text, without the barcode line
    // The usual rule decided (an entry, past the scope's checks), so a used ticket may be one whose answer was lost.
    bool ByRule = false;
};

// Whether a ticket may enter, in three steps that a test can interleave between desks: read the
// sale, decide on it, record the entry. Run composes them for one desk.
class TCheckinDecision
{
public:
    // A write that finds the row changed by another desk is decided again from a fresh read, this often at most.
    static constexpr int kMaxAttempts = 5;
    // With a deadline, a write waits this long for a row lock another transaction holds, at most
    // kLockWaits times per run and only while kReserveMs are left for the rest of the scan.
    static constexpr int kLockWaitSeconds = 1;
    static constexpr int kLockWaits = 2;
    static constexpr qint64 kReserveMs = 500;
    // How long after its writing an admission whose answer a desk lost is reported to a rescan at any desk.
    static constexpr qint64 kUnansweredReportMs = 10 * 60 * 1000;

    // With a journal, every scan that reaches the database leaves its row there.
    explicit TCheckinDecision(qint32 pIntervalo, const TCheckinJournal* pJournal = nullptr)
        : FIntervalo(pIntervalo), FJournal(pJournal)
    {
    }

    // Bounds Run: past kLockWaits (or near the deadline) a write fails at once on a locked sale, and
    // no attempt starts within kReserveMs of the deadline; the sale is then refused as Busy.
    // Lock waits are honoured by the Firebird client's own connection.
    void SetDeadline(const QDeadlineTimer& pDeadline) { FDeadline = pDeadline; }
    void SetWriteWatch(ICheckinWriteWatch* pWatch) { FWatch = pWatch; }
    // The desk's list or event: its checks come before the rule's. Without one (or an unscoped one) the rule
    // alone decides.
    void SetScope(const TCheckinScope* pScope) { FScope = pScope; }
    // With a journal: a refusal's or a miss's row is handed here instead of being written before the verdict
    // (the caller writes it after); an admission's row stays in the admission's transaction.
    void SetJournalLater(std::function<void(const TJournalRow&)> pLater) { FLater = std::move(pLater); }

    // The first sale with the barcode (the database's order), or nothing; through the desk's procedure
    // KIVO_MESA_VENDA, which finds a sale by its whole barcode only.
    static std::optional<TCheckinRow> Read(TSqlConnectionAdapter& pAdapter, const QString& pBarCode);
    // Empty when the ticket may enter, else the reason it may not.
    std::optional<QString> Decide(const TCheckinRow& pRow, const QDateTime& pNow) const;
    // The same decision as a kind: None when the ticket may enter.
    TCheckinReason DecideReason(const TCheckinRow& pRow, const QDateTime& pNow) const;
    // The scope's checks, the exit or return, then the rule, in that order, as Run makes them on a sale it read.
    TCheckinJudgement Judge(const TCheckinRow& pRow, const QDateTime& pNow) const;
    // Records one entry of the sale read for pBarCode at pNow (to the second), only if the row is still as pRow
    // was read: the desk's procedure KIVO_MESA_ENTRADA writes the sale and its journal row (pJournal's desk and
    // user, pToken) in one transaction, and refuses any change the rule does not make. False when another desk
    // changed the sale in between. pWatch hears the write around its commit.
    static bool Record(TSqlConnectionAdapter& pAdapter, const TCheckinRow& pRow, const QDateTime& pNow,
                       const QString& pBarCode, const TCheckinJournal& pJournal, ICheckinWriteWatch* pWatch = nullptr,
                       const QString& pToken = QString(), qint64 pListId = 0);
    // An exit (the sale inside as pRow was read) or a return after one (the sale still out), through the desk's
    // procedures: the presence and its journal row in one transaction, the sale's count untouched. False when
    // another desk moved the ticket in between.
    static bool RecordPassage(TSqlConnectionAdapter& pAdapter, TCheckinMovement pMovement, const TCheckinRow& pRow,
                              const QDateTime& pNow, const QString& pBarCode, const TCheckinJournal& pJournal,
                              const QString& pToken, qint64 pListId);
    // Admitted and not gone out since (or back in).
    static bool IsInside(const TCheckinRow& pRow);
    // Went out through an exit desk and has not come back.
    static bool WentOut(const TCheckinRow& pRow);
    // The same entry written straight into VENDA, for a login that holds the table rights (the supervisor's
    // manual admission, which journals its own row). pInSameTransaction runs after a successful update, inside
    // its transaction: the entry and whatever it writes are committed together or not at all.
    static bool Record(TSqlConnectionAdapter& pAdapter, const TCheckinRow& pRow, const QDateTime& pNow,
                       ICheckinWriteWatch* pWatch, const QString& pBarCode,
                       const std::function<void()>& pInSameTransaction);

    // Read, decide and record, reading the clock for each decision and each write. Nothing = no
    // sale; a refusal raises ECheckinRefusal (barcode, CR LF, reason), Busy when the sale kept
    // changing or stayed locked; other database errors pass unchanged. pBeforeRecord runs between
    // each decision and its write (tests put another desk there). Without a journal an admission is
    // still journalled, under this desk's configured name.
    std::optional<TCheckinRow> Run(TSqlConnectionAdapter& pAdapter, const QString& pBarCode,
                                   const std::function<void()>& pBeforeRecord = {}) const;

    // Whole hours between two wall-clock times, whichever comes first.
    static qint64 HoursBetween(const QDateTime& pNow, const QDateTime& pThen);
    // The sale's check-in time as the rule reads it: NULL is day zero of the old date-time type.
    static QDateTime CheckinTime(const TCheckinRow& pRow);

private:
    // Sets how long the next write may wait for a row lock.
    void PrepareWrite(TSqlConnectionAdapter& pAdapter, int& pLockWaits) const;
    // The admission pRow is at, when its answer was lost at its desk and no rescan was told of it yet: taken, and
    // answered accepted as that entry.
    static std::optional<TCheckinRow> UnansweredEntry(TSqlConnectionAdapter& pAdapter, const QString& pBarCode,
                                                      const TCheckinRow& pRow);
    // Whether the deadline leaves room for another attempt.
    bool TimeLeft() const;
    // After a write met another transaction: whether that one still holds the sale, unchanged.
    static bool StillLocked(TSqlConnectionAdapter& pAdapter, const QString& pBarCode, const TCheckinRow& pRow);

    qint32 FIntervalo;
    const TCheckinJournal* FJournal;
    QDeadlineTimer FDeadline{QDeadlineTimer::Forever};
    ICheckinWriteWatch* FWatch = nullptr;
    const TCheckinScope* FScope = nullptr;
    std::function<void(const TJournalRow&)> FLater;
};

// A desk whose named list is missing or disabled: every scan fails, saying so, and nothing is written.
class ECheckinScopeError : public std::runtime_error
{
public:
    explicit ECheckinScopeError(const QString& pMessage) : std::runtime_error(pMessage.toStdString()) {}
};

// The refusal texts, without the barcode line.
QString CheckinAlreadyDoneReason();
QString CheckinIntervalReason(qint32 pIntervalo);
QString CheckinBusyReason();
QString CheckinLockedReason();
// The text of a refusal the decision gives (Interval, AlreadyUsed); empty for any other reason. A Busy
// refusal reads as CheckinBusyReason or CheckinLockedReason, as its caller found the sale.
QString CheckinReasonText(TCheckinReason pReason, qint32 pIntervalo);

} // namespace kivo
