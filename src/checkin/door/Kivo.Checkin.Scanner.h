#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"
#include "checkin/door/Kivo.Checkin.ScanWorker.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>

namespace kivo {

class TCheckinReaderCTR;
class TCheckinUnconfirmedWrites;

// The desk's scans, one at a time and answered in the order they were submitted. The caller
// never waits on the database: Submit queues, Answered reports. Each scan runs on a thread of its
// own connection and is answered within Server.ScanTimeout: a database that does not answer by then
// ends the scan as an error (reason NoAnswer), its attachment is abandoned and the next scan starts afresh.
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

    // Milliseconds a scan may take (Server.ScanTimeout).
    int ScanTimeout() const { return FSettings.ScanTimeoutMs; }
    // Entries this desk wrote whose commit it could not confirm, still to be found out or reported.
    size_t UnconfirmedWrites() const;

    // A scan still waiting after this long is announced with Consulting.
    static constexpr int kConsultingDelayMs = 400;

signals:
    // A scan has been waiting on the database for a noticeable moment (the window may say it is consulting).
    void Consulting(const QString& pFieldText);
    void Answered(const kivo::TCheckinOutcome& pOutcome);

private:
    void StartNext();
    void OnWorkerAnswer(quint64 pScanId, const kivo::TCheckinOutcome& pOutcome);
    void OnDeadline();
    void Finish(TCheckinOutcome pOutcome);

    std::unique_ptr<TCheckinReaderCTR> FReader;
    TCheckinScanSettings FSettings;
    std::shared_ptr<TCheckinUnconfirmedWrites> FWrites;
    std::shared_ptr<TCheckinScanDesk> FDesk;
    std::unique_ptr<TCheckinScanWorker> FWorker;
    std::deque<QString> FQueue; // the front one is in flight while FInFlight
    bool FInFlight = false;
    quint64 FScanId = 0;
    QDateTime FScannedAt;
    QTimer FConsultingTimer;
    QTimer FDeadlineTimer;
};

} // namespace kivo
