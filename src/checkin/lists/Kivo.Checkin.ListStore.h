#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace kivo {

class TSqlConnectionAdapter;

// A list that cannot be saved as given; the message says why, and nothing was changed.
KIVO_DECLARE_EXCEPTION(ECheckinListException, Exception);

// One ticket type's row of a list: whether the list admits it and the text the attendant must check.
struct TCheckinListType
{
    qint64 IngId = 0;
    bool Admite = true;
    QString Atencao;

    bool operator==(const TCheckinListType&) const = default;
};

// A check-in list as kept in CHECKIN_LISTA and CHECKIN_LISTA_INGRESSO.
struct TCheckinList
{
    qint64 Id = 0; // 0 for a list not saved yet
    QString Nome;
    qint64 EventId = 0;
    QDateTime De;  // inclusive; invalid when the list has no start
    QDateTime Ate; // exclusive; invalid when the list has no end
    bool Reentrada = false;
    bool Ativa = true;
    std::vector<TCheckinListType> Types; // by ticket type

    // A list that names no admitted type admits every type of its event.
    bool NamesAdmitted() const;
    const TCheckinListType* Type(qint64 pIngId) const;
};

struct TCheckinEvent
{
    qint64 Id = 0;
    QString Nome;
    QDateTime Data;
};

struct TCheckinTicketType
{
    qint64 Id = 0;
    qint64 EventId = 0; // 0 when the type names no event
    QString Descricao;
    QString Tipo;
};

// Reads and keeps check-in lists on the connection it is given (the caller's thread owns it). A list is saved with
// its type rows in one transaction, after every check passed; a refused list raises ECheckinListException and
// changes nothing.
class TCheckinListStore
{
public:
    static constexpr int kNameWidth = 60;
    static constexpr int kAttentionWidth = 200;

    explicit TCheckinListStore(TSqlConnectionAdapter& pAdapter) : FAdapter(pAdapter) {}

    // The checks that need no database: name, window, types and attention texts. Returns the list as it will be
    // saved (name and texts trimmed, rows without a use dropped, types in order).
    static TCheckinList Checked(const TCheckinList& pList);

    std::vector<TCheckinList> All() const;
    std::optional<TCheckinList> Find(const QString& pName) const;
    std::vector<TCheckinEvent> Events() const;
    std::vector<TCheckinTicketType> TicketTypes() const;

    // Saves a new list; returns its id.
    qint64 Create(const TCheckinList& pList) const;
    // Saves the list pList.Id as given: its type rows are replaced by pList's.
    void Update(const TCheckinList& pList) const;
    // Enables or disables the list named pName; false when there is no such list.
    bool SetActive(const QString& pName, bool pActive) const;

    // False when the schema upgrade that makes the list tables has not run on this database.
    bool TablesExist() const;

    // The ticket types a list of pEventId may name: the event's own and those that name no event.
    static std::vector<TCheckinTicketType> TypesOf(const std::vector<TCheckinTicketType>& pTypes, qint64 pEventId);
    // "Pista Inteira": what a ticket type is called where a list shows it.
    static QString TypeText(const TCheckinTicketType& pType);

    static QString TimeText(const QDateTime& pTime);
    // The list's window in words: "12/12/2026 17:00 até 12/12/2026 22:00", "a partir de ...", "até ...", "sempre".
    static QString WindowText(const TCheckinList& pList);

private:
    // Checks against the database inside the open transaction.
    void CheckReferences(const TCheckinList& pList) const;
    void WriteTypes(qint64 pListId, const TCheckinList& pList, bool pReplace) const;
    // pName: the list's, for the message when the database finds the name taken.
    void InTransaction(const std::function<void()>& pWork, const QString& pName) const;

    TSqlConnectionAdapter& FAdapter;
};

} // namespace kivo
