/*
 * Serializes scans on the event loop. Submit appends to a queue and posts RunNext when no run is
 * scheduled. Each RunNext answers the front item, emits Answered and posts itself again until the
 * queue is empty.
 */
#include "checkin/Kivo.Checkin.Scanner.h"

#include "checkin/Kivo.Checkin.Answer.h"
#include "checkin/Kivo.Checkin.Reader.CTR.h"

#include <QTimer>

namespace kivo {

TCheckinScanner::TCheckinScanner(QObject* pParent) : QObject(pParent), FReader(std::make_unique<TCheckinReaderCTR>())
{
    qRegisterMetaType<TCheckinOutcome>();
}

TCheckinScanner::~TCheckinScanner() = default;

void TCheckinScanner::Submit(const QString& pFieldText)
{
    FQueue.push_back(pFieldText);
    if (!FRunning) {
        FRunning = true;
        // A zero delay lets Submit return before any database work; FRunning keeps a single chain
        // of RunNext.
        QTimer::singleShot(0, this, &TCheckinScanner::RunNext);
    }
}

int TCheckinScanner::Pending() const
{
    return int(FQueue.size());
}

void TCheckinScanner::RunNext()
{
    if (FQueue.empty()) {
        FRunning = false;
        return;
    }
    const QString fieldText = FQueue.front();
    const TCheckinOutcome outcome = CheckinAnswer(*FReader, fieldText);
    // Popped only after the answer, so Pending still counts the scan in flight.
    FQueue.pop_front();
    emit Answered(outcome);
    // Posted rather than looped, so events run between scans.
    QTimer::singleShot(0, this, &TCheckinScanner::RunNext);
}

} // namespace kivo
