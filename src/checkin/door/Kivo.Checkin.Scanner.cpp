#include "checkin/door/Kivo.Checkin.Scanner.h"

#include "checkin/Kivo.Checkin.Reader.CTR.h"
#include "checkin/door/Kivo.Checkin.Answer.h"
#include "checkin/door/Kivo.Checkin.UnconfirmedWrites.h"
#include "logging/Kivo.Logging.h"

#include <QDeadlineTimer>

namespace kivo {

TCheckinScanner::TCheckinScanner(QObject* pParent)
    : QObject(pParent), FReader(std::make_unique<TCheckinReaderCTR>()),
      FSettings(TCheckinScanSettings::FromConfiguration()), FWrites(std::make_shared<TCheckinUnconfirmedWrites>())
{
    qRegisterMetaType<TCheckinOutcome>();
    // Called on a scan thread; the desk's mutex keeps this object alive meanwhile.
    FDesk = std::make_shared<TCheckinScanDesk>([this](quint64 pScanId, const TCheckinOutcome& pOutcome) {
        QMetaObject::invokeMethod(
            this, [this, pScanId, pOutcome] { OnWorkerAnswer(pScanId, pOutcome); }, Qt::QueuedConnection);
    });
    FConsultingTimer.setSingleShot(true);
    FConsultingTimer.setInterval(kConsultingDelayMs);
    connect(&FConsultingTimer, &QTimer::timeout, this, [this] {
        if (FInFlight) {
            emit Consulting(FQueue.front());
        }
    });
    FDeadlineTimer.setSingleShot(true);
    FDeadlineTimer.setTimerType(Qt::PreciseTimer);
    connect(&FDeadlineTimer, &QTimer::timeout, this, &TCheckinScanner::OnDeadline);
}

TCheckinScanner::~TCheckinScanner()
{
    FDesk->Close();
    FWorker.reset();
    FReader.reset();
}

void TCheckinScanner::Submit(const QString& pFieldText)
{
    FQueue.push_back(pFieldText);
    StartNext();
}

int TCheckinScanner::Pending() const
{
    return int(FQueue.size());
}

size_t TCheckinScanner::UnconfirmedWrites() const
{
    return FWrites->Count();
}

void TCheckinScanner::StartNext()
{
    if (FInFlight || FQueue.empty()) {
        return;
    }
    FInFlight = true;
    const quint64 scanId = ++FScanId;
    const QString fieldText = FQueue.front();
    FScannedAt = QDateTime::currentDateTime();
    auto answerLater = [this, scanId](const TCheckinOutcome& pOutcome) {
        QMetaObject::invokeMethod(
            this, [this, scanId, pOutcome] { OnWorkerAnswer(scanId, pOutcome); }, Qt::QueuedConnection);
    };
    if (fieldText.trimmed().isEmpty()) {
        // Refused without the database, in its turn.
        answerLater(CheckinAnswer(fieldText, TCheckinRun()));
        return;
    }
    try {
        if (!FWorker || FWorker->GivenUp()) {
            FWorker = std::make_unique<TCheckinScanWorker>(FSettings, FWrites, FDesk);
        }
        FWorker->Start(scanId, fieldText, QDeadlineTimer(FSettings.ScanTimeoutMs, Qt::PreciseTimer));
    } catch (const std::exception& error) {
        // No thread to run it (the system is out of them): the scan fails, the desk goes on.
        const QString message = ExceptionMessage(error);
        answerLater(
            CheckinAnswer(fieldText, [&](const QString&) -> std::optional<TCheckinRow> { throw Exception(message); }));
        return;
    }
    FConsultingTimer.start();
    FDeadlineTimer.start(FSettings.ScanTimeoutMs);
}

void TCheckinScanner::OnWorkerAnswer(quint64 pScanId, const TCheckinOutcome& pOutcome)
{
    if (FInFlight && pScanId == FScanId) {
        Finish(pOutcome);
    }
}

void TCheckinScanner::OnDeadline()
{
    if (!FInFlight || (FWorker && !FWorker->GiveUp())) {
        return; // the answer is on its way
    }
    const QString fieldText = FQueue.front();
    Logger().Error(QStringLiteral("TCheckinScanner.OnDeadline: o banco de dados não respondeu em %1 ms à leitura "
                                  "do código %2; a conexão foi abandonada.")
                       .arg(FSettings.ScanTimeoutMs)
                       .arg(fieldText.trimmed()));
    Finish(CheckinNoAnswer(fieldText));
}

void TCheckinScanner::Finish(TCheckinOutcome pOutcome)
{
    FConsultingTimer.stop();
    FDeadlineTimer.stop();
    FInFlight = false;
    FQueue.pop_front();
    pOutcome.ScannedAt = FScannedAt;
    pOutcome.Desk = FSettings.Desk;
    emit Answered(pOutcome);
    StartNext();
}

} // namespace kivo
