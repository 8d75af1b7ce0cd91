#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"
#include "checkin/Kivo.Checkin.Sale.h"
#include "infra/Kivo.Infra.Exception.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;

KIVO_DECLARE_EXCEPTION(ECheckinLocalCopyError, Exception);

// One sale as the copy keeps it: what the rule reads, the barcode only as its keyed hash.
struct TLocalSale
{
    TCheckinRow Row; // VenId, Checkin, CheckinDtHr, QtdeLida, Vias, Descricao, Tipo, EveId, IngId, Presence
    QString BarCode; // as read from the server; never stored in the copy (only its hash is)
};

// Where the copy stands against the server: the highest sale and journal row it has taken.
struct TLocalCopyMark
{
    qint64 LastVenId = 0; // sales with a higher VEN_ID are new
    qint64 LastCklId = 0; // journal rows with a higher CKL_ID may have changed sales
    qint64 EventId = 0;   // the event the copy holds (0: every event)
};

// What one refresh step read from the server.
struct TLocalCopyChanges
{
    std::vector<TLocalSale> Sales; // new or changed, replacing what the copy has for their VEN_ID
    TLocalCopyMark From;           // where the copy stood when the step was read: Store adds it to that copy only
    TLocalCopyMark Mark;           // where the copy stands once they are stored
    bool More = false;             // the step stopped at its page size: another step follows at once
};

// A desk's copy of what the rule needs, in an embedded Firebird file of its own (the desk's configuration
// folder), so the desk can decide while its server is gone. Synchronous: the caller runs each call on the
// thread of a session to the right database (pServer: the shared database, with the desk's login; pLocal: the
// copy's file, opened by the embedded engine). The copy never holds a barcode in the clear: a sale is found by
// the keyed hash of its barcode (HMAC-SHA256 with the copy's own random key, kept in the file).
namespace LocalCopy {

// A copy older than this (since its last refresh) is stale: the desk refuses to decide from it.
constexpr qint64 kStaleAfterMs = 6LL * 60 * 60 * 1000;
// Sales read per step from the server.
constexpr int kPageSize = 20000;
// Each refresh reads again this many sales and journal rows before its mark: a row whose number was taken before
// the last refresh but committed after it is still taken.
constexpr int kSaleOverlap = 16;
constexpr int kJournalOverlap = 64;

// The user the embedded engine opens the copy's file with.
QString EmbeddedUser();

// Creates the file with its tables when it does not exist (an empty copy, never refreshed).
void Create(const QString& pPath);

// Where the copy stands (a never-filled copy: all zeros). Raises ECheckinLocalCopyError on a damaged copy.
TLocalCopyMark Mark(TSqlConnectionAdapter& pLocal);
// The next step from the server, through the desk's procedures: while the copy is being filled (More), the next
// page of sales after pMark.LastVenId; then the sales new since it and those the journal changed since
// pMark.LastCklId. A copy of another event than pEventId starts again from zero.
TLocalCopyChanges ReadChanges(TSqlConnectionAdapter& pServer, const TLocalCopyMark& pMark, qint64 pEventId);
// Stores a step in one transaction, with the time of the refresh when it completes one (More false). Raises, storing
// nothing, when the copy no longer stands at pChanges.From (an earlier step was not stored).
void Store(TSqlConnectionAdapter& pLocal, const TLocalCopyChanges& pChanges, const QDateTime& pNow);

// Why the desk may not decide from the copy at pNow: never filled ("sem cópia local ..."), stale ("cópia local
// desatualizada desde dd/MM HH:mm"), damaged; empty when it may.
QString Unusable(TSqlConnectionAdapter& pLocal, const QDateTime& pNow);
// When the copy was last brought up to date; invalid when never.
QDateTime RefreshedAt(TSqlConnectionAdapter& pLocal);

// The first sale with the barcode, or nothing.
std::optional<TCheckinRow> Find(TSqlConnectionAdapter& pLocal, const QString& pBarCode);
// A movement decided without the server, this desk's or a peer's, applied to the sale: once per token (a second
// call with the same token changes nothing, and answers false). Entry: the count becomes pEntryCount, the check-in
// time pAt, VEN_CHECKIN 1, back inside; Reentry: inside; Exit: outside.
bool Apply(TSqlConnectionAdapter& pLocal, const QString& pToken, qint64 pVenId, TCheckinMovement pMovement,
           qint32 pEntryCount, const QDateTime& pAt);

} // namespace LocalCopy

} // namespace kivo
