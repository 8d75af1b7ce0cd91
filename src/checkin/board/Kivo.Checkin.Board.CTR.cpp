#include "checkin/board/Kivo.Checkin.Board.CTR.h"

#include "checkin/board/Kivo.Checkin.Board.Canceller.h"
#include "checkin/board/Kivo.Checkin.Board.Worker.h"
#include "infra/Kivo.Infra.Clock.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QThread>
#include <QTimer>

namespace kivo {

namespace {

// Closing the board waits this long at most for its worker; a worker still stuck (a server that does
// not answer a connect) is left to end by itself.
constexpr int kCloseGraceMs = 500;
constexpr int kCancelAgainMs = 1000;

QString TimeOfDay(const QDateTime& pTime)
{
    return pTime.toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

TCheckinBoardCTR::TCheckinBoardCTR(TDatabaseTarget pSettings, QObject* pParent)
    : TCheckinBoardCTR(std::move(pSettings), TTimings{}, pParent)
{
}

TCheckinBoardCTR::TCheckinBoardCTR(TDatabaseTarget pSettings, TTimings pTimings, QObject* pParent)
    : QObject(pParent), FTimings(pTimings), FCanceller(std::make_shared<TBoardCanceller>()),
      FStatusLine(QStringLiteral("Lendo os números do painel..."))
{
    qRegisterMetaType<TBoardFigures>();
    FThread = new QThread; // ends its own life: see the destructor
    FThread->setObjectName(QStringLiteral("KivoBoard"));
    FWorker = new TBoardWorker(std::move(pSettings), FCanceller);
    FWorker->moveToThread(FThread);
    connect(FThread, &QThread::finished, FWorker, &QObject::deleteLater);
    connect(FThread, &QThread::finished, FThread, &QObject::deleteLater);
    connect(FWorker, &TBoardWorker::Refreshed, this, &TCheckinBoardCTR::OnRefreshed);
    connect(FWorker, &TBoardWorker::Exported, this, &TCheckinBoardCTR::OnExported);
    connect(FWorker, &TBoardWorker::Failed, this, &TCheckinBoardCTR::OnFailed);
    FThread->start();

    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setInterval(FTimings.RefreshMs);
    connect(FRefreshTimer, &QTimer::timeout, this, &TCheckinBoardCTR::Tick);
    FDeadline = new QTimer(this);
    FDeadline->setSingleShot(true);
    connect(FDeadline, &QTimer::timeout, this, &TCheckinBoardCTR::DeadlinePassed);
}

TCheckinBoardCTR::~TCheckinBoardCTR()
{
    FCanceller->Cancel();
    FThread->quit();
    if (FThread->wait(QDeadlineTimer(kCloseGraceMs))) {
        delete FThread;
    }
}

void TCheckinBoardCTR::Start()
{
    FRefreshTimer->start();
    RefreshNow();
}

void TCheckinBoardCTR::Stop()
{
    FRefreshTimer->stop();
}

bool TCheckinBoardCTR::RefreshNow()
{
    if (Busy()) {
        return false;
    }
    const bool withSales = !FSalesAge.isValid() || FSalesAge.elapsed() >= FTimings.SalesMs;
    StartRequest(false, withSales ? FTimings.SalesDeadlineMs : FTimings.DeadlineMs);
    const int request = *FInFlight;
    const QDateTime now = TClock::Now();
    QMetaObject::invokeMethod(
        FWorker, [worker = FWorker, request, withSales, now] { worker->Refresh(request, withSales, now); },
        Qt::QueuedConnection);
    return true;
}

void TCheckinBoardCTR::Tick()
{
    RefreshNow();
}

void TCheckinBoardCTR::StartRequest(bool pExport, int pDeadlineMs)
{
    FInFlight = ++FLastRequest;
    FInFlightIsExport = pExport;
    FInFlightDeadlineMs = pDeadlineMs;
    FAbandoned = false;
    FDeadline->start(pDeadlineMs);
}

QString TCheckinBoardCTR::PeriodProblem(const QDateTime& pFrom, const QDateTime& pTo)
{
    if (!pFrom.isValid() || !pTo.isValid()) {
        return QStringLiteral("Informe o início e o fim do período.");
    }
    if (pFrom >= pTo) {
        return QStringLiteral("O início do período deve ser anterior ao fim.");
    }
    return {};
}

void TCheckinBoardCTR::Export(const QDateTime& pFrom, const QDateTime& pTo, const QString& pFileName)
{
    QString problem = PeriodProblem(pFrom, pTo);
    if (problem.isEmpty() && pFileName.isEmpty()) {
        problem = QStringLiteral("Informe o arquivo da exportação.");
    }
    if (problem.isEmpty() && (FPendingExport || Exporting())) {
        problem = QStringLiteral("Uma exportação já está em andamento.");
    }
    if (problem.isEmpty() && FAbandoned && Busy()) {
        problem = QStringLiteral("O banco de dados não está respondendo; tente exportar de novo em instantes.");
    }
    if (!problem.isEmpty()) {
        emit ExportFinished(false, problem);
        return;
    }
    const TPendingExport pending{pFrom, pTo, pFileName};
    if (Busy()) {
        FPendingExport = pending;
    } else {
        RunExport(pending);
    }
}

void TCheckinBoardCTR::RunExport(const TPendingExport& pExport)
{
    StartRequest(true, FTimings.ExportDeadlineMs);
    const int request = *FInFlight;
    QMetaObject::invokeMethod(
        FWorker,
        [worker = FWorker, request, pExport] { worker->Export(request, pExport.From, pExport.To, pExport.FileName); },
        Qt::QueuedConnection);
}

void TCheckinBoardCTR::DeadlinePassed()
{
    if (!FInFlight) {
        return;
    }
    // A cancel that lands between two statements may find nothing to stop: repeat it until the worker answers.
    FCanceller->Cancel();
    FDeadline->start(kCancelAgainMs);
    if (FAbandoned) {
        return;
    }
    FAbandoned = true;
    const int seconds = (FInFlightDeadlineMs + 999) / 1000;
    if (FInFlightIsExport) {
        emit ExportFinished(
            false, QStringLiteral("A exportação não terminou em %1 s e foi interrompida; nenhum arquivo foi gravado.")
                       .arg(seconds));
    } else {
        ShowFailure(QStringLiteral("o banco de dados não respondeu em %1 s").arg(seconds));
    }
    // An export waiting behind a request that does not answer would wait without end.
    if (FPendingExport) {
        FPendingExport.reset();
        emit ExportFinished(
            false, QStringLiteral("O banco de dados não respondeu em %1 s; a exportação não foi feita.").arg(seconds));
    }
}

void TCheckinBoardCTR::Answered(int pRequest)
{
    if (FInFlight != pRequest) {
        return;
    }
    FInFlight.reset();
    FDeadline->stop();
    if (FPendingExport) {
        const TPendingExport pending = *FPendingExport;
        FPendingExport.reset();
        RunExport(pending);
    }
}

void TCheckinBoardCTR::OnRefreshed(int pRequest, const TBoardFigures& pFigures)
{
    // Figures that arrive after their deadline are still the newest there are.
    Answered(pRequest);
    FFigures.Journal = pFigures.Journal;
    if (pFigures.Sales.ReadAt.isValid()) {
        FFigures.Sales = pFigures.Sales;
        FSalesAge.start();
    }
    FHasFigures = true;
    FFailing = false;
    FStatusLine = QStringLiteral("Atualizado às %1.").arg(TimeOfDay(FFigures.Journal.Now));
    if (FFigures.Sales.ReadAt.isValid() && FFigures.Sales.ReadAt != FFigures.Journal.Now) {
        FStatusLine += QStringLiteral(" Vendas por ingresso lidas às %1 (a cada %2 s).")
                           .arg(TimeOfDay(FFigures.Sales.ReadAt))
                           .arg(FTimings.SalesMs / 1000);
    }
    emit Updated();
}

void TCheckinBoardCTR::OnExported(int pRequest, int pRows, const QString& pFileName)
{
    Answered(pRequest);
    emit ExportFinished(true, QStringLiteral("%1 leituras exportadas para %2.")
                                  .arg(QString::number(pRows), QDir::toNativeSeparators(pFileName)));
}

void TCheckinBoardCTR::OnFailed(int pRequest, const QString& pMessage)
{
    const bool reported = FInFlight != pRequest || FAbandoned;
    const bool wasExport = FInFlightIsExport;
    Answered(pRequest);
    if (reported) {
        return; // the deadline has said it already
    }
    if (wasExport) {
        emit ExportFinished(false, pMessage);
    } else {
        ShowFailure(pMessage);
    }
}

void TCheckinBoardCTR::ShowFailure(const QString& pMessage)
{
    QString reason = pMessage.simplified();
    while (reason.endsWith(QLatin1Char('.'))) {
        reason.chop(1);
    }
    FFailing = true;
    FStatusLine = QStringLiteral("Falha ao atualizar o painel às %1: %2.").arg(TimeOfDay(TClock::Now()), reason);
    if (FHasFigures) {
        FStatusLine += QStringLiteral(" Os números mostrados são das %1.").arg(TimeOfDay(FFigures.Journal.Now));
    }
    emit Updated();
}

} // namespace kivo
