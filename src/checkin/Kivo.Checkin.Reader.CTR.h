#pragma once

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "data/Kivo.Checkin.Base.CTR.h"

#include <QString>
#include <memory>

namespace kivo {

class TDatabaseSession;
class TServerVendaBC;

// The check-in rule as one call: decides whether a ticket enters and records the entry, on a database session
// of its own, as the desk's scans do (held connection, schema checked once per connection, Server.ScanTimeout).
// The desk scans through TCheckinScanner, which needs none of this controller's structure.
class TCheckinReaderCTR : public TCheckinBaseCTR
{
public:
    // Creates the sales business object; the first one of the process brings up the shared connection and the
    // schema upgrade, whose errors end the construction.
    TCheckinReaderCTR();
    ~TCheckinReaderCTR() override;

    // True: the entry is recorded; false: no sale has the barcode. A refusal raises
    // EServerVendaBCException; database errors pass unchanged, and a database that does not answer within
    // Server.ScanTimeout raises EDatabaseRequestGivenUp. Waits for the answer while the caller's events go on.
    bool ReadBarCode(const QString& pBarCode);
    // Of the ticket accepted by the last call; empty after any other outcome.
    QString GetIngressoDescricao() const;
    QString GetIngressoTipo() const;
    // The sale as read by the last call that accepted it (with the time recorded); nothing after any other outcome.
    const std::optional<TCheckinRow>& GetAcceptedRow() const { return FAcceptedRow; }
    // This desk's journal: every scan that reaches the database leaves a row in it.
    const TCheckinJournal& Journal() const { return FJournal; }

private:
    TCheckinJournal FJournal;
    std::optional<TCheckinRow> FAcceptedRow;
    QString FIngressoDescricao;
    QString FIngressoTipo;
    // Not used by the rule; owning it brings up the sales DAO with the controller.
    std::unique_ptr<TServerVendaBC> FServerVendaBC;
    std::unique_ptr<TDatabaseSession> FSession;
};

} // namespace kivo
