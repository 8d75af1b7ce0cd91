#pragma once

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "data/Kivo.Checkin.Base.CTR.h"

#include <QString>
#include <memory>

namespace kivo {

class TServerVendaBC;

// The check-in rule on the shared connection: decides whether a ticket enters and records the entry. The desk
// scans through TCheckinScanner on a bounded connection of its own; building this brings the shared schema up.
class TCheckinReaderCTR : public TCheckinBaseCTR
{
public:
    // Creates the sales business object; the first one of the process brings up the shared
    // connection and the schema upgrade, whose errors end the construction.
    TCheckinReaderCTR();
    ~TCheckinReaderCTR() override;

    // True: the entry is recorded; false: no sale has the barcode. A refusal raises
    // EServerVendaBCException; database errors pass unchanged. Connects and disconnects around the work.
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
};

} // namespace kivo
