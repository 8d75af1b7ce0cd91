/*
 * Feeds the check-in board. A timer refreshes the journal figures and desk states, and on some
 * refreshes the per-ticket sales. Export writes a period of the journal to a file. Every database
 * call goes through Submit, which tags it with the number held in FInFlight, and an answer whose
 * number no longer matches is ignored. A refresh asked for while Busy is skipped. An export asked
 * for while Busy is parked in FPendingExport and started by Answered. Results land in FFigures and
 * FStatusLine, announced by Updated; exports report through ExportFinished.
 */
#include "checkin/board/Kivo.Checkin.Board.CTR.h"

#include "checkin/board/Kivo.Checkin.Board.Csv.h"
#include "checkin/board/Kivo.Checkin.Board.Journal.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.Login.h"
#include "database/Kivo.Server.Database.ErrorText.h"
#include "database/Kivo.Server.Database.Session.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "logging/Kivo.Logging.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QTimer>

namespace kivo {

namespace {

QString TimeOfDay(const QDateTime& pTime)
{
    return pTime.toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

// Delegates with default timings.
TCheckinBoardCTR::TCheckinBoardCTR(TDatabaseTarget pSettings, QObject* pParent)
    : TCheckinBoardCTR(std::move(pSettings), TTimings{}, pParent)
{
}

TCheckinBoardCTR::TCheckinBoardCTR(TDatabaseTarget pSettings, TTimings pTimings, QObject* pParent)
    : QObject(pParent), FTarget(std::move(pSettings)), FTimings(pTimings),
      FJournal(std::make_shared<TBoardJournalWindow>()), FStatusLine(QStringLiteral("Lendo os números do painel..."))
{
    TDatabaseSessionSettings settings;
    settings.Target = FTarget;
    // The connect timeout comes from the ordinary refresh deadline, not from the longer sales or
    // export ones.
    settings.ConnectTimeoutSeconds = TDatabaseSessionSettings::ConnectTimeoutFor(FTimings.DeadlineMs);
    FSession = std::make_unique<TDatabaseSession>(std::move(settings));
    // The board may be the first to open a database of an older release: the journal must exist.
    FSession->SetUpConnection([](TSqlConnectionAdapter& pAdapter) { TServerSchemaUpgrade(pAdapter).Run(); });

    // A child of this object; it fires only after Start.
    FRefreshTimer = new QTimer(this);
    FRefreshTimer->setInterval(FTimings.RefreshMs);
    connect(FRefreshTimer, &QTimer::timeout, this, &TCheckinBoardCTR::Tick);
}

TCheckinBoardCTR::~TCheckinBoardCTR()
{
    // Released explicitly ahead of the other members, and before ~QObject deletes the timer.
    FSession.reset();
}

void TCheckinBoardCTR::Start()
{
    FRefreshTimer->start();
    // Refreshes at once instead of waiting one interval.
    RefreshNow();
}

void TCheckinBoardCTR::Stop()
{
    FRefreshTimer->stop();
}

bool TCheckinBoardCTR::RefreshNow()
{
    // When Busy, nothing is submitted and the call returns false; the next tick tries again.
    if (Busy()) {
        return false;
    }
    // Sales are read on the first refresh and then once SalesMs has passed since the last sales
    // read that arrived. With SalesMs 60000 and RefreshMs 5000, about one refresh in twelve reads
    // them and gets the longer deadline.
    const bool withSales = !FSalesAge.isValid() || FSalesAge.elapsed() >= FTimings.SalesMs;
    StartRequest(false, withSales ? FTimings.SalesDeadlineMs : FTimings.DeadlineMs);
    // One time for the whole request, so the journal update, the figures and the sales all use the
    // same now.
    const QDateTime now = TClock::Now();
    // Shared, not borrowed: a request given up at its deadline may still be writing them.
    auto figures = std::make_shared<TBoardFigures>();
    Submit(
        [journal = FJournal, figures, withSales, now](TDatabaseRequest& pRequest) {
            TSqlConnectionAdapter& adapter = pRequest.Adapter();
            // Without sales, no transaction is opened; only the journal and the desk states are
            // read.
            if (!withSales) {
                journal->Update(adapter, now);
                figures->DeskStates = TBoardDeskQueries(adapter).Read();
                figures->Journal = journal->Figures(now);
                return;
            }
            // One snapshot for the rows and the sales, so the headline can add to the sales exactly the rows
            // written after them.
            TTransactionOptions snapshot;
            snapshot.ReadOnly = true;
            adapter.StartTransaction(snapshot);
            try {
                journal->Update(adapter, now);
                // Once the request has been given up, the sales and desk states are skipped, but
                // the transaction still commits.
                if (!pRequest.GivenUp()) {
                    figures->Sales = TCheckinBoardQueries(adapter).ReadSales(now);
                    // Marked only after the sales read succeeded inside the snapshot.
                    journal->MarkSalesRead();
                    figures->DeskStates = TBoardDeskQueries(adapter).Read();
                }
                adapter.Commit();
            } catch (...) {
                // A rollback that also fails must not replace the exception rethrown below.
                try {
                    adapter.Rollback();
                } catch (...) {
                    // The first error is the one to tell.
                }
                throw;
            }
            // Taken after the commit, from the window that Update filled.
            figures->Journal = journal->Figures(now);
        },
        [this, figures] { OnRefreshed(*figures); });
    return true;
}

void TCheckinBoardCTR::Tick()
{
    RefreshNow();
}

void TCheckinBoardCTR::StartRequest(bool pExport, int pDeadlineMs)
{
    // Each request gets a new number, and FInFlight holds it until Answered or OnTimedOut clears
    // it.
    FInFlight = ++FLastRequest;
    FInFlightIsExport = pExport;
    FInFlightDeadlineMs = pDeadlineMs;
}

void TCheckinBoardCTR::Submit(std::function<void(TDatabaseRequest&)> pWork, std::function<void()> pDone,
                              TDatabaseSession* pSession)
{
    // Reads FInFlight without checking it, so StartRequest must come first.
    const int request = *FInFlight;
    // With no database configured, the failure goes through the event loop like a real answer, and
    // only if no newer request has replaced this one.
    if (FTarget.Database.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [this, request] {
                if (FInFlight == request) {
                    OnFailed(QStringLiteral("Nenhum banco de dados foi configurado."));
                }
            },
            Qt::QueuedConnection);
        return;
    }
    // An export under a required supervisor login runs on the login's session; everything else
    // runs on the board's session.
    TDatabaseSession& session = pSession != nullptr ? *pSession : *FSession;
    session.Run(
        [hook = FRequestHook, work = std::move(pWork)](TDatabaseRequest& pRequest) {
            if (hook) {
                hook(pRequest.Adapter());
            }
            work(pRequest);
        },
        QDeadlineTimer(FInFlightDeadlineMs), this,
        [this, request, done = std::move(pDone)](const TDatabaseAnswer& pAnswer) {
            // An answer to a request that is no longer in flight changes nothing.
            if (FInFlight != request) {
                return;
            }
            if (pAnswer.Ok()) {
                done();
            } else if (pAnswer.TimedOut()) {
                OnTimedOut();
            } else {
                // The raw error goes to the log; the user sees the text DatabaseErrorText makes of
                // it.
                Logger().Error(QStringLiteral("Painel: falha no banco de dados: ") + pAnswer.Error);
                OnFailed(DatabaseErrorText(pAnswer));
            }
        });
}

QString TCheckinBoardCTR::PeriodProblem(const QDateTime& pFrom, const QDateTime& pTo)
{
    // Both ends are required, and an equal start and end is refused as well.
    if (!pFrom.isValid() || !pTo.isValid()) {
        return QStringLiteral("Informe o início e o fim do período.");
    }
    if (pFrom >= pTo) {
        return QStringLiteral("O início do período deve ser anterior ao fim.");
    }
    return {};
}

void TCheckinBoardCTR::SetSupervisorLogin(TSupervisorLogin* pLogin)
{
    FLogin = pLogin;
}

TSupervisorLogin* TCheckinBoardCTR::SupervisorLogin() const
{
    return FLogin;
}

bool TCheckinBoardCTR::ExportNeedsLogin() const
{
    // No login object, or one that is not required, never blocks an export.
    return FLogin && FLogin->Required() && !FLogin->LoggedIn();
}

QString TCheckinBoardCTR::ExportNeedsLoginText()
{
    return QStringLiteral("Entre como supervisor (janela Supervisor) para exportar.");
}

void TCheckinBoardCTR::Export(const QDateTime& pFrom, const QDateTime& pTo, const QString& pFileName)
{
    // The checks run in order: login, period, file name, then an export already parked or running.
    // The first problem found is reported and nothing is submitted.
    QString problem = ExportNeedsLogin() ? ExportNeedsLoginText() : PeriodProblem(pFrom, pTo);
    if (problem.isEmpty() && pFileName.isEmpty()) {
        problem = QStringLiteral("Informe o arquivo da exportação.");
    }
    if (problem.isEmpty() && (FPendingExport || Exporting())) {
        problem = QStringLiteral("Uma exportação já está em andamento.");
    }
    if (!problem.isEmpty()) {
        emit ExportFinished(false, problem);
        return;
    }
    const TPendingExport pending{pFrom, pTo, pFileName};
    // Behind a refresh, the export waits in FPendingExport, and Answered starts it when that
    // refresh ends.
    if (Busy()) {
        FPendingExport = pending;
    } else {
        RunExport(pending);
    }
}

void TCheckinBoardCTR::RunExport(const TPendingExport& pExport)
{
    // The supervisor may have left while the export waited for a refresh.
    if (ExportNeedsLogin()) {
        emit ExportFinished(false, ExportNeedsLoginText());
        return;
    }
    TDatabaseSession* session = nullptr;
    // Under a required login, the export uses the supervisor's session and the login is touched.
    if (FLogin && FLogin->Required()) {
        session = FLogin->Session();
        FLogin->Touch();
    }
    StartRequest(true, FTimings.ExportDeadlineMs);
    // Shared, so the count written by the database work can be read by the done callback.
    auto rows = std::make_shared<int>(0);
    Submit(
        [pExport, rows](TDatabaseRequest& pRequest) {
            // Settled before the file takes its name: a file is never left behind an export said to have failed.
            *rows = TJournalExport(pRequest.Adapter())
                        .Write(
                            pExport.From, pExport.To, pExport.FileName, [&pRequest] { return pRequest.GivenUp(); },
                            [&pRequest] { return pRequest.Settle(); });
        },
        [this, rows, fileName = pExport.FileName] {
            // FInFlight is cleared before ExportFinished goes out.
            Answered();
            emit ExportFinished(true, QStringLiteral("%1 leituras exportadas para %2.")
                                          .arg(QString::number(*rows), QDir::toNativeSeparators(fileName)));
        },
        session);
}

void TCheckinBoardCTR::Answered()
{
    // Cleared first, so RunExport's StartRequest can take the next number for the parked export.
    FInFlight.reset();
    if (FPendingExport) {
        const TPendingExport pending = *FPendingExport;
        FPendingExport.reset();
        RunExport(pending);
    }
}

void TCheckinBoardCTR::OnRefreshed(const TBoardFigures& pFigures)
{
    Answered();
    FFigures.Journal = pFigures.Journal;
    FFigures.DeskStates = pFigures.DeskStates;
    // A refresh without sales keeps the previous sales figures, and their age keeps counting.
    if (pFigures.Sales.ReadAt.isValid()) {
        FFigures.Sales = pFigures.Sales;
        FSalesAge.start();
    }
    FHasFigures = true;
    FFailing = false;
    FStatusLine = QStringLiteral("Atualizado às %1.").arg(TimeOfDay(FFigures.Journal.Now));
    // The sales note is added only when the sales shown were read at a different time from the
    // journal figures.
    if (FFigures.Sales.ReadAt.isValid() && FFigures.Sales.ReadAt != FFigures.Journal.Now) {
        FStatusLine += QStringLiteral(" Vendas por ingresso lidas às %1 (a cada %2 s).")
                           .arg(TimeOfDay(FFigures.Sales.ReadAt))
                           .arg(FTimings.SalesMs / 1000);
    }
    emit Updated();
}

void TCheckinBoardCTR::OnFailed(const QString& pMessage)
{
    const bool wasExport = FInFlightIsExport;
    if (!wasExport) {
        // After a failed refresh the journal window is replaced, so the next refresh builds its
        // figures anew.
        FJournal = std::make_shared<TBoardJournalWindow>();
    }
    Answered();
    if (wasExport) {
        emit ExportFinished(false, pMessage);
    } else {
        ShowFailure(pMessage);
    }
}

void TCheckinBoardCTR::OnTimedOut()
{
    const bool wasExport = FInFlightIsExport;
    // Rounds the deadline up to whole seconds: 1500 ms shows as 2 s and 30000 ms as 30 s.
    const int seconds = (FInFlightDeadlineMs + 999) / 1000;
    // Cleared directly rather than through Answered, so a parked export is not started.
    FInFlight.reset();
    // An export waiting behind a request that did not answer is not started on a database that may not either.
    const bool droppedExport = FPendingExport.has_value();
    FPendingExport.reset();
    if (wasExport) {
        emit ExportFinished(
            false, QStringLiteral("A exportação não terminou em %1 s e foi interrompida; nenhum arquivo foi gravado.")
                       .arg(seconds));
    } else {
        // The given-up request may still be at work on the window it was given.
        FJournal = std::make_shared<TBoardJournalWindow>();
        ShowFailure(QStringLiteral("o banco de dados não respondeu em %1 s").arg(seconds));
    }
    if (droppedExport) {
        emit ExportFinished(
            false, QStringLiteral("O banco de dados não respondeu em %1 s; a exportação não foi feita.").arg(seconds));
    }
}

void TCheckinBoardCTR::ShowFailure(const QString& pMessage)
{
    // simplified folds line breaks into spaces. Trailing dots are removed so the sentence ends
    // with exactly one, and "Timeout..." shows as "Timeout.".
    QString reason = pMessage.simplified();
    while (reason.endsWith(QLatin1Char('.'))) {
        reason.chop(1);
    }
    FFailing = true;
    FStatusLine = QStringLiteral("Falha ao atualizar o painel às %1: %2.").arg(TimeOfDay(TClock::Now()), reason);
    // When older figures are still on screen, the line says what time they are from.
    if (FHasFigures) {
        FStatusLine += QStringLiteral(" Os números mostrados são das %1.").arg(TimeOfDay(FFigures.Journal.Now));
    }
    emit Updated();
}

} // namespace kivo
