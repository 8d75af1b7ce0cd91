#pragma once

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "data/Kivo.Server.Venda.BC.h"

#include <QString>
#include <optional>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;

// A supervisor's request that cannot be carried out; the message says why.
KIVO_DECLARE_EXCEPTION(ECheckinSupervisorException, EServerVendaBCException);

enum class TSaleSearchKind
{
    BarcodeEnd, // the last digits of the barcode (a damaged label still shows some)
    SaleNumber, // VEN_ID
    Description // part of the ticket type's description
};

// One sale found, as the rule sees it, with its journal rows (oldest first).
struct TSaleHit
{
    TCheckinRow Sale;
    QString Ean;
    std::vector<TJournalRow> Journal;
};

struct TSaleSearchResult
{
    std::vector<TSaleHit> Hits; // by sale number
    bool More = false;          // more sales matched than are shown
};

// The supervisor's tools: find a sale, admit it by hand, take an admission back. Each runs on the
// connection it is given (the caller's thread owns it); writes go through the check-in rule's
// guarded update and the journal, in one transaction.
class TCheckinSupervisor
{
public:
    static constexpr int kMaxHits = 50;
    static constexpr int kMinBarcodeDigits = 4;
    static constexpr int kMinDescription = 3;

    TCheckinSupervisor(const TCheckinJournal& pJournal, qint32 pIntervalo) : FJournal(pJournal), FIntervalo(pIntervalo)
    {
    }

    // The search text as it will be looked up; raises ECheckinSupervisorException when it cannot be.
    static QString CheckSearch(TSaleSearchKind pKind, const QString& pText);
    // The reason as it will be written; raises when it is empty.
    static QString CheckMotivo(const QString& pMotivo);

    TSaleSearchResult Search(TSaleSearchKind pKind, const QString& pText, TSqlConnectionAdapter& pAdapter) const;

    // Admits the sale by hand through the rule, journalled as a manual admission with the reason.
    // A refusal of the rule raises ECheckinRefusal; the admitted sale comes back with RecordedAt set.
    TCheckinRow Admit(qint64 pVenId, const QString& pMotivo, TSqlConnectionAdapter& pAdapter) const;

    // This desk's latest admission, if it has one.
    std::optional<TJournalRow> LastAdmission(TSqlConnectionAdapter& pAdapter) const;
    // Takes back exactly the admission pAdmissionId: the read count goes down by one and the check-in
    // time goes back to what it was; a single entry (or a last remaining one) is no longer checked in.
    // Refused when the sale has changed since (a later entry, or already taken back). Returns the undo row.
    TJournalRow Undo(qint64 pAdmissionId, const QString& pMotivo, TSqlConnectionAdapter& pAdapter) const;

    const TCheckinJournal& Journal() const { return FJournal; }

private:
    TCheckinJournal FJournal;
    qint32 FIntervalo;
};

// What a sale's state reads like in the supervisor's list ("Sem check-in", "2 de 3 entradas usadas", ...).
QString SaleStateText(const TCheckinRow& pSale);
// The desk of the admission the sale is at, from the hit's journal; empty when the journal has none.
QString AdmissionDeskOf(const TSaleHit& pHit);
// Whether an undo row of the hit's journal takes the admission pId back.
bool IsUndoneIn(const TSaleHit& pHit, qint64 pId);

} // namespace kivo
