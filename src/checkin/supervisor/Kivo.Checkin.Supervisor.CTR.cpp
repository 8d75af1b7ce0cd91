/*
 * Runs the supervisor window's operations as database requests on the logged-in supervisor's
 * session. Each public method captures a TCheckinSupervisor or TCheckinListStore call into a work
 * closure. It keeps any result in a shared pointer, so the completion callback can pass that
 * result to pDone. Request counts outstanding calls in FWaiting for Busy and turns a missing
 * session into a queued refusal. AnswerOf maps the database answer and any business refusal to a
 * TSupervisorAnswer. The login is either borrowed or owned by the object.
 */
#include "checkin/supervisor/Kivo.Checkin.Supervisor.CTR.h"

#include "database/Kivo.Server.Database.ErrorText.h"
#include "database/Kivo.Server.Database.Session.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "logging/Kivo.Logging.h"

namespace kivo {

namespace {

// Passed as pCheckFirst by the list-changing calls. When the database times out after a write may
// have been stored, the message asks the user to reload the lists before repeating.
const QString kReloadLists = QStringLiteral("recarregue as listas");

} // namespace

// Borrows pLogin, so the caller must keep it alive as long as this object.
TCheckinSupervisorCTR::TCheckinSupervisorCTR(TSupervisorLogin& pLogin, qint32 pIntervalo, QObject* pParent)
    : QObject(pParent), FLogin(&pLogin), FIntervalo(pIntervalo)
{
}

// Owns the login it creates from pTarget and pJournal, and FLogin points into it.
TCheckinSupervisorCTR::TCheckinSupervisorCTR(const TDatabaseTarget& pTarget, const TCheckinJournal& pJournal,
                                             qint32 pIntervalo, QObject* pParent)
    : QObject(pParent), FOwnLogin(TSupervisorLogin::Given(pTarget, pJournal)), FLogin(FOwnLogin.get()),
      FIntervalo(pIntervalo)
{
}

TCheckinSupervisorCTR::~TCheckinSupervisorCTR() = default;

bool TCheckinSupervisorCTR::Busy() const
{
    return FWaiting > 0;
}

TCheckinSupervisor TCheckinSupervisorCTR::Supervisor() const
{
    // Built fresh for each call and captured by value into the work closure.
    return TCheckinSupervisor(FLogin->Journal(), FIntervalo);
}

QString TCheckinSupervisorCTR::NoLoginText()
{
    return QStringLiteral("Entre como supervisor para usar esta janela.");
}

QString TCheckinSupervisorCTR::NoAnswerText(int pSeconds, bool pMayBeStored, const QString& pCheckFirst)
{
    // The deadline is shown in whole seconds: 12500 ms reads as 12.
    const QString head = QStringLiteral("O banco de dados não respondeu em %1 segundos. ").arg(pSeconds);
    if (pMayBeStored) {
        return head + QStringLiteral("A gravação já tinha sido enviada e pode ter sido concluída: %1 antes de repetir.")
                          .arg(pCheckFirst);
    }
    return head + QStringLiteral("Nada foi gravado; tente de novo.");
}

TSupervisorAnswer TCheckinSupervisorCTR::AnswerOf(const TDatabaseAnswer& pAnswer, const QString& pRefusal,
                                                  const QString& pCheckFirst) const
{
    TSupervisorAnswer answer;
    if (pAnswer.TimedOut()) {
        answer.Kind = TSupervisorAnswer::TKind::Failed;
        // Order matters: a timeout is checked first, then a database error, which is logged, and
        // only then a refusal.
        answer.Message = pCheckFirst.isEmpty() ? NoAnswerText(FDeadlineMs / 1000, pAnswer.CommitUnknown)
                                               : NoAnswerText(FDeadlineMs / 1000, pAnswer.CommitUnknown, pCheckFirst);
        answer.Situation = QStringLiteral("O banco de dados não respondeu.");
    } else if (!pAnswer.Ok()) {
        answer.Kind = TSupervisorAnswer::TKind::Failed;
        answer.Message = DatabaseErrorText(pAnswer);
        answer.Situation = QStringLiteral("Falha no banco de dados.");
        Logger().Error(QStringLiteral("Supervisor: falha no banco de dados: ") + pAnswer.Error);
    } else if (!pRefusal.isEmpty()) {
        answer.Kind = TSupervisorAnswer::TKind::Refused;
        answer.Message = pRefusal;
    }
    return answer;
}

void TCheckinSupervisorCTR::Request(std::function<void(TSqlConnectionAdapter&)> pWork,
                                    std::function<void(const TSupervisorAnswer&)> pDone, const QString& pCheckFirst)
{
    // Counted before anything else, so Busy is true from the moment of the call until pDone runs.
    ++FWaiting;
    TDatabaseSession* session = FLogin->Session();
    if (session == nullptr) {
        // Without a session, the refusal is still delivered through the event loop, so pDone never
        // runs inside the caller's own call.
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(pDone)] {
                --FWaiting;
                done({TSupervisorAnswer::TKind::Refused, NoLoginText(), QString()});
            },
            Qt::QueuedConnection);
        return;
    }
    // Touch is called only for requests that reach a session.
    FLogin->Touch();
    // Shared with the request: one given up at its deadline may still be running after the answer.
    auto refusal = std::make_shared<QString>();
    session->Run(
        [work = std::move(pWork), refusal](TDatabaseRequest& pRequest) {
            // Only these two exception types become a refusal; any other exception is not caught
            // here.
            try {
                work(pRequest.Adapter());
            } catch (const EServerVendaBCException& error) {
                *refusal = error.Message();
            } catch (const ECheckinListException& error) {
                *refusal = error.Message();
            }
        },
        QDeadlineTimer(FDeadlineMs, Qt::PreciseTimer), this,
        [this, refusal, pCheckFirst, done = std::move(pDone)](const TDatabaseAnswer& pAnswer) {
            --FWaiting;
            done(AnswerOf(pAnswer, *refusal, pCheckFirst));
        });
}

void TCheckinSupervisorCTR::Search(TSaleSearchKind pKind, const QString& pText,
                                   std::function<void(const TSupervisorAnswer&, const TSaleSearchResult&)> pDone)
{
    // The result is filled by the work closure and read by pDone. After a failure pDone receives a
    // default-constructed result.
    auto result = std::make_shared<TSaleSearchResult>();
    const TCheckinSupervisor supervisor = Supervisor();
    Request([=](TSqlConnectionAdapter& pAdapter) { *result = supervisor.Search(pKind, pText, pAdapter); },
            [result, done = std::move(pDone)](const TSupervisorAnswer& pAnswer) { done(pAnswer, *result); });
}

void TCheckinSupervisorCTR::Admit(qint64 pVenId, const QString& pMotivo,
                                  std::function<void(const TSupervisorAnswer&)> pDone)
{
    const TCheckinSupervisor supervisor = Supervisor();
    Request([=](TSqlConnectionAdapter& pAdapter) { supervisor.Admit(pVenId, pMotivo, pAdapter); }, std::move(pDone));
}

void TCheckinSupervisorCTR::Undo(qint64 pAdmissionId, const QString& pMotivo,
                                 std::function<void(const TSupervisorAnswer&)> pDone)
{
    const TCheckinSupervisor supervisor = Supervisor();
    Request([=](TSqlConnectionAdapter& pAdapter) { supervisor.Undo(pAdmissionId, pMotivo, pAdapter); },
            std::move(pDone));
}

void TCheckinSupervisorCTR::LastAdmission(
    std::function<void(const TSupervisorAnswer&, const std::optional<TJournalRow>&)> pDone)
{
    auto last = std::make_shared<std::optional<TJournalRow>>();
    const TCheckinSupervisor supervisor = Supervisor();
    // After a failure, or when there is no admission, pDone receives an empty optional.
    Request([=](TSqlConnectionAdapter& pAdapter) { *last = supervisor.LastAdmission(pAdapter); },
            [last, done = std::move(pDone)](const TSupervisorAnswer& pAnswer) { done(pAnswer, *last); });
}

void TCheckinSupervisorCTR::Lists(std::function<void(const TSupervisorAnswer&, const TCheckinListsData&)> pDone)
{
    auto data = std::make_shared<TCheckinListsData>();
    Request(
        [data](TSqlConnectionAdapter& pAdapter) {
            const TCheckinListStore store(pAdapter);
            data->Lists = store.All();
            data->Events = store.Events();
            data->Types = store.TicketTypes();
        },
        [data, done = std::move(pDone)](const TSupervisorAnswer& pAnswer) { done(pAnswer, *data); });
}

void TCheckinSupervisorCTR::SaveList(const TCheckinList& pList,
                                     std::function<void(const TSupervisorAnswer&, qint64)> pDone)
{
    // Starts as the list's own id, and Create replaces it only for a new list (Id 0). A failed
    // creation passes 0 to pDone.
    auto id = std::make_shared<qint64>(pList.Id);
    Request(
        [pList, id](TSqlConnectionAdapter& pAdapter) {
            const TCheckinListStore store(pAdapter);
            if (pList.Id == 0) {
                *id = store.Create(pList);
            } else {
                store.Update(pList);
            }
        },
        [id, done = std::move(pDone)](const TSupervisorAnswer& pAnswer) { done(pAnswer, *id); }, kReloadLists);
}

void TCheckinSupervisorCTR::SetListActive(const QString& pName, bool pActive,
                                          std::function<void(const TSupervisorAnswer&)> pDone)
{
    Request(
        [pName, pActive](TSqlConnectionAdapter& pAdapter) {
            // A name that no longer matches any list becomes an ECheckinListException, which
            // Request reports as a Refused answer carrying this message.
            if (!TCheckinListStore(pAdapter).SetActive(pName, pActive)) {
                throw ECheckinListException(QStringLiteral("A lista \"%1\" não existe mais.").arg(pName));
            }
        },
        std::move(pDone), kReloadLists);
}

void TCheckinSupervisorCTR::RecordWrongPin()
{
    // Goes straight to the login's journal, not through Request, so FWaiting is not changed.
    FLogin->JournalRefusal(QStringLiteral("PIN"), QString());
}

} // namespace kivo
