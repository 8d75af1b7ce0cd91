/*
 * Runs board requests on a connection it opens lazily. Refresh and Export both pass through Run,
 * which opens the canceller's window for the request, gets the adapter (opening and upgrading the
 * database on demand) and calls the optional process-wide hook. Run then checks for cancellation,
 * does the work and emits the answer tagged with the request number. Any std::exception closes the
 * window, drops the connection and becomes Failed, so the next request starts on a fresh
 * attachment. FJournal outlives dropped connections and keeps its state between requests.
 */
#include "checkin/board/Kivo.Checkin.Board.Worker.h"

#include "checkin/board/Kivo.Checkin.Board.Csv.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <mutex>

namespace kivo {

namespace {

// One hook shared by every worker. The mutex lets it be replaced from any thread while workers
// copy it.
struct TRequestHook
{
    std::mutex Mutex;
    std::function<void(TSqlConnectionAdapter&)> Hook;
};

// Function-local static: built on first use, and a single instance for all workers.
TRequestHook& RequestHook()
{
    static TRequestHook hook;
    return hook;
}

} // namespace

void TBoardWorker::SetRequestHook(std::function<void(TSqlConnectionAdapter&)> pHook)
{
    const std::lock_guard lock(RequestHook().Mutex);
    // An empty function clears the hook, and Run then skips it.
    RequestHook().Hook = std::move(pHook);
}

TBoardWorker::TBoardWorker(TDatabaseTarget pSettings, std::shared_ptr<TBoardCanceller> pCanceller)
    : FSettings(std::move(pSettings)), FCanceller(std::move(pCanceller))
{
}

TBoardWorker::~TBoardWorker()
{
    // Drop returns at once if no connection was ever made.
    Drop();
}

void TBoardWorker::Refresh(int pRequest, bool pWithSales, const QDateTime& pNow)
{
    Run(pRequest, [&](TSqlConnectionAdapter& pAdapter) {
        TCheckinBoardQueries queries(pAdapter);
        TBoardFigures figures;
        // The journal is brought up to pNow before figures are taken from it, so the figures cover
        // reads up to that moment.
        FJournal.Update(pAdapter, pNow);
        figures.Journal = FJournal.Figures(pNow);
        // The throw lands in Run's catch, so a cancelled refresh emits Failed and never Refreshed.
        if (FCanceller->Cancelled()) {
            throw ECheckinBoardException(QStringLiteral("operação interrompida"));
        }
        if (pWithSales) {
            figures.Sales = queries.ReadSales(pNow);
        }
        emit Refreshed(pRequest, figures);
    });
}

void TBoardWorker::Export(int pRequest, const QDateTime& pFrom, const QDateTime& pTo, const QString& pFileName)
{
    Run(pRequest, [&](TSqlConnectionAdapter& pAdapter) {
        // rows is whatever Write returns, and it is passed on unchanged in Exported.
        const int rows =
            TJournalExport(pAdapter).Write(pFrom, pTo, pFileName, [this] { return FCanceller->Cancelled(); });
        emit Exported(pRequest, rows, pFileName);
    });
}

void TBoardWorker::Run(int pRequest, const std::function<void(TSqlConnectionAdapter&)>& pWork)
{
    FCanceller->Begin();
    try {
        TSqlConnectionAdapter& adapter = Adapter();
        std::function<void(TSqlConnectionAdapter&)> hook;
        {
            const std::lock_guard lock(RequestHook().Mutex);
            // The hook is copied under the lock and called outside it, so a hook that blocks does
            // not stop SetRequestHook from replacing it.
            hook = RequestHook().Hook;
        }
        if (hook) {
            hook(adapter);
        }
        if (FCanceller->Cancelled()) {
            throw ECheckinBoardException(QStringLiteral("operação interrompida"));
        }
        pWork(adapter);
        // The catch also calls End, so each Begin is matched by exactly one End whichever way the
        // request finishes.
        FCanceller->End();
    } catch (const std::exception& error) {
        FCanceller->End();
        // A cancelled or broken attachment is not worth keeping; the next request opens a new one.
        Drop();
        emit Failed(pRequest, ExceptionMessage(error));
    }
}

TSqlConnectionAdapter& TBoardWorker::Adapter()
{
    // The connection and the adapter are built together and reset together in Drop, so a non-null
    // FConnection implies a non-null FAdapter.
    if (!FConnection) {
        FConnection = std::make_unique<TSqlConnection>();
        FSettings.ApplyTo(*FConnection);
        FAdapter = std::make_unique<TSqlConnectionAdapter>();
        FAdapter->Build(std::make_unique<TSqlComponentAdapter>(*FConnection));
    }
    if (!FConnection->Connected()) {
        // The database name is checked only when an open is needed; an already connected
        // attachment is reused without the check.
        if (FSettings.Database.isEmpty()) {
            throw ECheckinBoardException(QStringLiteral("Nenhum banco de dados foi configurado."));
        }
        FConnection->Open();
        // The handle is passed to the canceller only when the connection reports one.
        if (const std::optional<unsigned> handle = FConnection->AttachmentHandle()) {
            FCanceller->Attach(*handle);
        }
        // The board may be the first to open a database of an older release: the journal must exist.
        if (!FUpgraded) {
            TServerSchemaUpgrade(*FAdapter).Run();
            FUpgraded = true;
        }
    }
    return *FAdapter;
}

void TBoardWorker::Drop()
{
    if (!FConnection) {
        return;
    }
    // This undoes the Attach made in Adapter.
    FCanceller->Detach();
    try {
        FAdapter->Disconect();
    } catch (const std::exception&) {
        // A lost connection cannot be rolled back; closing it is all that is left.
    }
    // The adapter is reset first because its component was built on *FConnection.
    FAdapter.reset();
    FConnection.reset();
}

} // namespace kivo
