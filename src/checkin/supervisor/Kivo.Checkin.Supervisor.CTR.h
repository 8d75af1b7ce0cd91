#pragma once

#include "checkin/lists/Kivo.Checkin.ListStore.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.Login.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.h"
#include "database/Kivo.Server.Database.Target.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kivo {

struct TDatabaseAnswer;

// How one supervisor request ended, in the words the window shows.
struct TSupervisorAnswer
{
    enum class TKind
    {
        Done,
        Refused, // the rule or the request said no; Message says why (a warning)
        Failed,  // the database failed or did not answer; Message says what happened and what to do
    };
    TKind Kind = TKind::Done;
    QString Message;
    // The status line's short text for a failure.
    QString Situation;

    bool Ok() const { return Kind == TKind::Done; }
};

// The check-in lists with what a list can name.
struct TCheckinListsData
{
    std::vector<TCheckinList> Lists;
    std::vector<TCheckinEvent> Events;
    std::vector<TCheckinTicketType> Types;
};

// The supervisor's requests on the supervisor's session (see TSupervisorLogin): each runs off the window's thread
// within its deadline, and a manual admission or an undo that has not committed by then never does. Without a
// supervisor logged in where one must be, every request is refused at once.
class TCheckinSupervisorCTR : public QObject
{
    Q_OBJECT

public:
    static constexpr int kDeadlineMs = TSupervisorLogin::kDeadlineMs;

    // Works as pLogin's supervisor, on its session; pLogin outlives this object.
    TCheckinSupervisorCTR(TSupervisorLogin& pLogin, qint32 pIntervalo, QObject* pParent = nullptr);
    // Works on a session of pTarget of its own, taking its credentials for the supervisor's (tools, benchmarks).
    TCheckinSupervisorCTR(const TDatabaseTarget& pTarget, const TCheckinJournal& pJournal, qint32 pIntervalo,
                          QObject* pParent = nullptr);
    ~TCheckinSupervisorCTR() override;

    void SetDeadline(int pMilliseconds) { FDeadlineMs = pMilliseconds; }
    int Deadline() const { return FDeadlineMs; }
    // A request the window waits for is on its way (the journaling of a wrong PIN is not one).
    bool Busy() const;
    // The supervisor's tools as the login stands now: its journal names the supervisor.
    TCheckinSupervisor Supervisor() const;
    TSupervisorLogin& Login() const { return *FLogin; }

    // Each answers once, on this object's thread, unless this object has gone.
    void Search(TSaleSearchKind pKind, const QString& pText,
                std::function<void(const TSupervisorAnswer&, const TSaleSearchResult&)> pDone);
    void Admit(qint64 pVenId, const QString& pMotivo, std::function<void(const TSupervisorAnswer&)> pDone);
    void Undo(qint64 pAdmissionId, const QString& pMotivo, std::function<void(const TSupervisorAnswer&)> pDone);
    void LastAdmission(std::function<void(const TSupervisorAnswer&, const std::optional<TJournalRow>&)> pDone);
    void Lists(std::function<void(const TSupervisorAnswer&, const TCheckinListsData&)> pDone);
    // Creates the list (Id 0) or saves it over the list pList.Id; answers with its id. A refused list is Refused.
    void SaveList(const TCheckinList& pList, std::function<void(const TSupervisorAnswer&, qint64)> pDone);
    // Refused when the list is gone.
    void SetListActive(const QString& pName, bool pActive, std::function<void(const TSupervisorAnswer&)> pDone);
    // Journals a wrong supervisor PIN typed at this desk (a failure is logged, never shown).
    void RecordWrongPin();

    // What the supervisor reads when the database did not answer in time; pCheckFirst says what to look at before
    // trying again when the write may have been stored.
    static QString NoAnswerText(int pSeconds, bool pMayBeStored,
                                const QString& pCheckFirst = QStringLiteral("busque a venda de novo"));
    // What a request without a supervisor's login is told.
    static QString NoLoginText();

private:
    // pWork's refusal (EServerVendaBCException, ECheckinListException) is an answer of its own; other failures and
    // time-outs are told here.
    void Request(std::function<void(TSqlConnectionAdapter&)> pWork, std::function<void(const TSupervisorAnswer&)> pDone,
                 const QString& pCheckFirst = QString());
    TSupervisorAnswer AnswerOf(const TDatabaseAnswer& pAnswer, const QString& pRefusal,
                               const QString& pCheckFirst) const;

    std::unique_ptr<TSupervisorLogin> FOwnLogin;
    TSupervisorLogin* FLogin;
    qint32 FIntervalo;
    int FDeadlineMs = kDeadlineMs;
    int FWaiting = 0;
};

} // namespace kivo
