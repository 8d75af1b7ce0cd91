#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace kivo {

enum class TCheckinVerdict
{
    Accepted,
    NotFound,
    Refused, // EServerVendaBCException: the rule said no
    Error    // anything else, database errors included
};

// What an accepted scan recorded: an entry (one of the ticket's entries used), the return of a ticket that went out
// (no entry used), or an exit at an exit desk.
enum class TCheckinMovement
{
    Entry,
    Reentry,
    Exit
};

// Why a scan was refused or failed; None for accepted and not-found scans.
enum class TCheckinReason
{
    None,
    EmptyBarCode,  // "Código de barra não informado"
    AlreadyUsed,   // single entry used, or every entry of a multi-entry ticket used
    Interval,      // a multi-entry ticket read again within Checkin.Intervalo hours
    OtherEvent,    // a ticket of another event than the desk's list or Checkin.Event
    OutsideWindow, // the desk's list is not open yet, or closed
    NotOnList,     // the desk's list does not admit the ticket's type
    NotInside,     // an exit desk read a ticket that is not inside
    Busy,          // the sale stayed locked or changed by other desks: scan again
    NoAnswer,      // the server did not answer within Server.ScanTimeout
    DatabaseError  // any other failure of the system, not of the ticket
};

// Everything a desk knows about one scan: the window, kivo-scan and the journal read this one record.
struct TCheckinOutcome
{
    TCheckinVerdict Verdict = TCheckinVerdict::Error;
    TCheckinReason Reason = TCheckinReason::None;
    QString FieldText; // as typed, untrimmed
    QString BarCode;   // trimmed, as looked up
    // The answer panel's text before upper-casing, lines joined by CR LF (unchanged captions).
    QString Message;
    // One line that explains the verdict beside the caption ("Entrada 2 de 3", ...); may be empty.
    QString Detail;
    // A failure of the system: the error's own text (Firebird's, in English) for the log and the small print,
    // while Message says it in plain Portuguese.
    QString SystemError;
    QString Descricao; // empty unless accepted
    QString Tipo;      // empty unless accepted
    qint64 VenId = 0;  // 0 when no sale was found
    // Multi-entry tickets: this entry's number (accepted) or the entries used (refused), of Entries.
    int Entry = 0;
    int Entries = 0;
    // Accepted: the time recorded; refused: the sale's previous check-in time. Invalid when unknown.
    QDateTime CheckinAt;
    // Interval refusals: when the next entry is allowed.
    QDateTime NextEntryAt;
    // When the desk handed the scan to the rule.
    QDateTime ScannedAt;
    // This desk, as the journal names it.
    QString Desk;
    // Accepted: this desk; refused: the desk of the admission the sale is at, from the journal; empty when unknown.
    QString CheckinDesk;
    // Accepted: what the attendant must check before letting the holder in ("CONFERIR DOCUMENTO — MEIA-ENTRADA"),
    // from the desk's check-in list; empty when nothing.
    QString Attention;
    // Accepted: the entry was stored at CheckinAt by CheckinDesk, whose attendant never got the answer; this scan
    // reports it and counts nothing more.
    bool AnswerLost = false;
    // Accepted: what was recorded.
    TCheckinMovement Movement = TCheckinMovement::Entry;
    // A system failure after the entry's commit was sent: its answer was lost, so the entry may be stored.
    bool MayBeRecorded = false;
    // A system failure because the server is not there: refused, reset or lost connection, shut down.
    bool ServerGone = false;
    // Decided by the desk from its local copy while the server was gone; sent to the server once it is back.
    bool Offline = false;

    bool IsSystemFailure() const { return Verdict == TCheckinVerdict::Error; }
};

} // namespace kivo

Q_DECLARE_METATYPE(kivo::TCheckinOutcome)
