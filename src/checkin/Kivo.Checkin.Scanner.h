#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"

#include <QObject>
#include <QString>
#include <deque>
#include <memory>

namespace kivo {

class TCheckinReaderCTR;

// The desk's scans, one at a time and answered in the order they were submitted. The caller
// never waits on the database: Submit queues, Answered reports.
class TCheckinScanner : public QObject
{
    Q_OBJECT

public:
    // Creates the rule's controller, which may bring up the database connection; its errors end the construction.
    explicit TCheckinScanner(QObject* pParent = nullptr);
    ~TCheckinScanner() override;

    // Queues the field's text as typed; one Answered follows for each call, in order.
    void Submit(const QString& pFieldText);
    // Scans queued or in flight.
    int Pending() const;

signals:
    // A scan has been waiting on the database for a noticeable moment (the window may say it is consulting).
    void Consulting(const QString& pFieldText);
    void Answered(const kivo::TCheckinOutcome& pOutcome);

private:
    void RunNext();

    std::unique_ptr<TCheckinReaderCTR> FReader;
    std::deque<QString> FQueue;
    bool FRunning = false;
};

} // namespace kivo
