/*
 * Reads check-in lists with their ticket-type rows through one LEFT JOIN query and folds
 * consecutive rows of the same list into one TCheckinList. Writing goes in two steps: Checked runs
 * the checks that need no database, then Create or Update run CheckReferences, the list row and
 * WriteTypes inside InTransaction, which commits everything or rolls it all back. Times travel
 * both ways as text in kStampFormat. Every call shares the one adapter the store was given, and
 * SetActive runs its single update through Execute rather than InTransaction.
 */
#include "checkin/lists/Kivo.Checkin.ListStore.h"

#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace kivo {

namespace {

// Times go to and from the database as text, so no time zone moves them.
const QString kStampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// Minutes only, as TimeText shows a time to the user; storage uses kStampFormat.
const QString kShownFormat = QStringLiteral("dd/MM/yyyy HH:mm");

// %1 is either empty or kWhereName. ORDER BY L.LIS_ID keeps each list's rows together, which
// ListsOf needs. The LEFT JOIN gives a list with no type rows one row whose LII columns are NULL.
// The VARCHAR casts bring the times back as text for StampOf.
const QString kReadLists = QStringLiteral(
    "SELECT L.LIS_ID, L.LIS_NOME, L.LIS_EVE_ID, CAST(L.LIS_DE AS VARCHAR(24)), CAST(L.LIS_ATE AS VARCHAR(24)), "
    "L.LIS_REENTRADA, L.LIS_ATIVA, T.LII_ING_ID, T.LII_ADMITE, T.LII_ATENCAO FROM CHECKIN_LISTA L LEFT JOIN "
    "CHECKIN_LISTA_INGRESSO T ON (T.LII_LIS_ID = L.LIS_ID) %1 ORDER BY L.LIS_ID, T.LII_ING_ID");
const QString kWhereName = QStringLiteral("WHERE L.LIS_NOME = ?");
// The time is bound as text and the database casts it to TIMESTAMP, so a NULL text from StampValue
// stores a NULL window end.
const QString kStamp = QStringLiteral("CAST(CAST(? AS VARCHAR(24)) AS TIMESTAMP)");

// NULL becomes an invalid QDateTime, meaning no start or no end. left(19) keeps exactly the length
// of kStampFormat, so anything the database appends, such as a fraction of a second, is dropped
// before parsing.
QDateTime StampOf(const QVariant& pValue)
{
    if (pValue.isNull()) {
        return {};
    }
    return QDateTime::fromString(pValue.toString().left(19), kStampFormat);
}

// An invalid time is bound as a typed NULL string rather than an empty one, so the column is
// stored as NULL.
QVariant StampValue(const QDateTime& pTime)
{
    return pTime.isValid() ? QVariant(pTime.toString(kStampFormat)) : QVariant(QMetaType(QMetaType::QString));
}

// The desk compares to the second.
QDateTime ToTheSecond(const QDateTime& pTime)
{
    if (!pTime.isValid()) {
        return {};
    }
    // Milliseconds are dropped, so 17:00:00.750 becomes 17:00:00, matching what the text round
    // trip through kStampFormat keeps.
    const QTime time = pTime.time();
    return QDateTime(pTime.date(), QTime(time.hour(), time.minute(), time.second()));
}

// Rows arrive sorted by list id, and a new list starts whenever the id differs from the last one
// pushed; otherwise the row only adds a type to that list. The loop tests IsEmpty once and then
// advances with Next. Only the value 1 counts as true for the flags.
std::vector<TCheckinList> ListsOf(TSqlResultSet pRows)
{
    std::vector<TCheckinList> lists;
    for (bool more = !pRows.IsEmpty(); more; more = pRows.Next()) {
        const qint64 id = pRows.Value(0).toLongLong();
        if (lists.empty() || lists.back().Id != id) {
            TCheckinList list;
            list.Id = id;
            list.Nome = pRows.Value(1).toString();
            list.EventId = pRows.Value(2).toLongLong();
            list.De = StampOf(pRows.Value(3));
            list.Ate = StampOf(pRows.Value(4));
            list.Reentrada = pRows.Value(5).toInt() == 1;
            list.Ativa = pRows.Value(6).toInt() == 1;
            lists.push_back(list);
        }
        // A NULL ticket type id is the LEFT JOIN's row for a list with no types, so no type is
        // added.
        if (!pRows.Value(7).isNull()) {
            lists.back().Types.push_back(
                {pRows.Value(7).toLongLong(), pRows.Value(8).toInt() == 1, pRows.Value(9).toString()});
        }
    }
    return lists;
}

// Any error, including one from InTransaction itself, is swallowed so that the caller's original
// exception is the one that propagates.
void RollbackQuietly(TSqlConnectionAdapter& pAdapter)
{
    try {
        if (pAdapter.InTransaction()) {
            pAdapter.Rollback();
        }
    } catch (...) {
        // The error that got us here says more than a failed rollback on a lost connection.
    }
}

} // namespace

bool TCheckinList::NamesAdmitted() const
{
    return std::any_of(Types.begin(), Types.end(), [](const TCheckinListType& type) { return type.Admite; });
}

// Returns a pointer into Types, or nullptr when the list has no row for pIngId. Any change to
// Types invalidates it.
const TCheckinListType* TCheckinList::Type(qint64 pIngId) const
{
    const auto type =
        std::find_if(Types.begin(), Types.end(), [&](const TCheckinListType& row) { return row.IngId == pIngId; });
    return type == Types.end() ? nullptr : &*type;
}

QString TCheckinListStore::TimeText(const QDateTime& pTime)
{
    return pTime.isValid() ? pTime.toString(kShownFormat) : QString();
}

// Keeps the input order. EventId 0 marks a type tied to no event, which fits any list.
std::vector<TCheckinTicketType> TCheckinListStore::TypesOf(const std::vector<TCheckinTicketType>& pTypes,
                                                           qint64 pEventId)
{
    std::vector<TCheckinTicketType> types;
    std::copy_if(pTypes.begin(), pTypes.end(), std::back_inserter(types),
                 [&](const TCheckinTicketType& type) { return type.EventId == 0 || type.EventId == pEventId; });
    return types;
}

QString TCheckinListStore::TypeText(const TCheckinTicketType& pType)
{
    // trimmed drops the separator when one part is empty, so Descricao "Pista" with an empty Tipo
    // gives "Pista", not "Pista ".
    return QStringLiteral("%1 %2").arg(pType.Descricao, pType.Tipo).trimmed();
}

// Both ends give the range, one end gives an open side, and neither gives "sempre".
QString TCheckinListStore::WindowText(const TCheckinList& pList)
{
    if (pList.De.isValid() && pList.Ate.isValid()) {
        return QStringLiteral("%1 até %2").arg(TimeText(pList.De), TimeText(pList.Ate));
    }
    if (pList.De.isValid()) {
        return QStringLiteral("a partir de ") + TimeText(pList.De);
    }
    if (pList.Ate.isValid()) {
        return QStringLiteral("até ") + TimeText(pList.Ate);
    }
    return QStringLiteral("sempre");
}

// Counts both table names; if either is missing the count is below 2 and the answer is false.
bool TCheckinListStore::TablesExist() const
{
    return FAdapter.Statement()
               .Build(QStringLiteral("SELECT COUNT(*) FROM RDB$RELATIONS WHERE RDB$RELATION_NAME IN ('CHECKIN_LISTA', "
                                     "'CHECKIN_LISTA_INGRESSO')"))
               .AsIterator()
               .Value(0)
               .toInt() == 2;
}

TCheckinList TCheckinListStore::Checked(const TCheckinList& pList)
{
    TCheckinList list = pList;
    list.Nome = pList.Nome.trimmed();
    if (list.Nome.isEmpty()) {
        throw ECheckinListException(QStringLiteral("Informe o nome da lista."));
    }
    if (list.Nome.size() > kNameWidth) {
        throw ECheckinListException(
            QStringLiteral("O nome da lista tem %1 caracteres; o máximo é %2.").arg(list.Nome.size()).arg(kNameWidth));
    }
    if (list.EventId <= 0) {
        throw ECheckinListException(QStringLiteral("Informe o evento da lista."));
    }
    list.De = ToTheSecond(pList.De);
    list.Ate = ToTheSecond(pList.Ate);
    if (list.De.isValid() && list.Ate.isValid() && list.De >= list.Ate) {
        throw ECheckinListException(QStringLiteral("O início da janela (%1) deve ser antes do fim (%2).")
                                        .arg(TimeText(list.De), TimeText(list.Ate)));
    }
    // The map refuses duplicates instead of merging them and leaves the types sorted by IngId.
    std::map<qint64, TCheckinListType> types;
    for (const TCheckinListType& given : pList.Types) {
        if (given.IngId <= 0) {
            throw ECheckinListException(QStringLiteral("Tipo de ingresso inválido: %1.").arg(given.IngId));
        }
        if (types.count(given.IngId) != 0) {
            throw ECheckinListException(
                QStringLiteral("O tipo de ingresso %1 foi informado mais de uma vez.").arg(given.IngId));
        }
        TCheckinListType type = given;
        type.Atencao = given.Atencao.trimmed();
        if (type.Atencao.size() > kAttentionWidth) {
            throw ECheckinListException(QStringLiteral("O texto de atenção do tipo de ingresso %1 tem %2 caracteres; o "
                                                       "máximo é %3.")
                                            .arg(type.IngId)
                                            .arg(type.Atencao.size())
                                            .arg(kAttentionWidth));
        }
        types[type.IngId] = type;
    }
    list.Types.clear();
    // A row that neither admits nor carries a text has no effect and is dropped. Example: rows
    // {IngId 7 admitted} and {IngId 3 not admitted, text "x"} stay as [3, 7]. NamesAdmitted is
    // then true, so the check below refuses type 3.
    for (const auto& [id, type] : types) {
        if (type.Admite || !type.Atencao.isEmpty()) {
            list.Types.push_back(type);
        }
    }
    // With admitted types named, a text on any other type would never be shown.
    if (list.NamesAdmitted()) {
        for (const TCheckinListType& type : list.Types) {
            if (!type.Admite) {
                throw ECheckinListException(QStringLiteral("O tipo de ingresso %1 tem texto de atenção mas não está "
                                                           "entre os tipos admitidos pela lista.")
                                                .arg(type.IngId));
            }
        }
    }
    return list;
}

// An empty %1 reads every list.
std::vector<TCheckinList> TCheckinListStore::All() const
{
    return ListsOf(FAdapter.Statement().Build(kReadLists.arg(QString())).AsIterator());
}

// A name longer than kNameWidth cannot be stored, so it returns nothing without a query. The same
// trimming is applied here as in Checked.
std::optional<TCheckinList> TCheckinListStore::Find(const QString& pName) const
{
    const QString name = pName.trimmed();
    if (name.isEmpty() || name.size() > kNameWidth) {
        return std::nullopt;
    }
    std::vector<TCheckinList> lists =
        ListsOf(FAdapter.Statement().Build(kReadLists.arg(kWhereName), {name}).AsIterator());
    if (lists.empty()) {
        return std::nullopt;
    }
    return lists.front();
}

std::vector<TCheckinEvent> TCheckinListStore::Events() const
{
    TSqlResultSet rows =
        FAdapter.Statement()
            .Build(QStringLiteral("SELECT EVE_ID, EVE_NOME, CAST(EVE_DATA AS VARCHAR(24)) FROM EVENTO ORDER BY EVE_ID"))
            .AsIterator();
    std::vector<TCheckinEvent> events;
    for (bool more = !rows.IsEmpty(); more; more = rows.Next()) {
        events.push_back({rows.Value(0).toLongLong(), rows.Value(1).toString(), StampOf(rows.Value(2))});
    }
    return events;
}

std::vector<TCheckinTicketType> TCheckinListStore::TicketTypes() const
{
    TSqlResultSet rows = FAdapter.Statement()
                             .Build(QStringLiteral("SELECT ING_ID, ING_EVE_ID, ING_DESCRICAO, ING_TIPO FROM INGRESSO "
                                                   "ORDER BY ING_ID"))
                             .AsIterator();
    std::vector<TCheckinTicketType> types;
    for (bool more = !rows.IsEmpty(); more; more = rows.Next()) {
        types.push_back({rows.Value(0).toLongLong(), rows.Value(1).toLongLong(), rows.Value(2).toString(),
                         rows.Value(3).toString()});
    }
    return types;
}

// EDatabaseError must be caught before the catch-all so that the unique-name violation is
// translated. The match is on the constraint name inside the message text. Anything else is
// rethrown unchanged after the rollback.
void TCheckinListStore::InTransaction(const std::function<void()>& pWork, const QString& pName) const
{
    FAdapter.StartTransaction();
    try {
        pWork();
        FAdapter.Commit();
    } catch (const EDatabaseError& error) {
        RollbackQuietly(FAdapter);
        // Another supervisor saved the same name after this transaction began.
        if (error.Message().contains(QStringLiteral("UNQ_CHECKIN_LISTA_NOME"))) {
            throw ECheckinListException(QStringLiteral("Já existe uma lista com o nome \"%1\".").arg(pName));
        }
        throw;
    } catch (...) {
        RollbackQuietly(FAdapter);
        throw;
    }
}

// The name check excludes the list's own id, so an Update that keeps its name passes. These checks
// repeat inside the transaction what Checked cannot see. Even so, a name saved concurrently is
// still caught by the constraint in InTransaction.
void TCheckinListStore::CheckReferences(const TCheckinList& pList) const
{
    TSqlStatement& statement = FAdapter.Statement();
    if (!statement
             .Build(QStringLiteral("SELECT 1 FROM CHECKIN_LISTA WHERE LIS_NOME = ? AND LIS_ID <> ?"),
                    {pList.Nome, pList.Id})
             .AsIterator()
             .IsEmpty()) {
        throw ECheckinListException(QStringLiteral("Já existe uma lista com o nome \"%1\".").arg(pList.Nome));
    }
    if (statement.Build(QStringLiteral("SELECT 1 FROM EVENTO WHERE EVE_ID = ?"), {pList.EventId})
            .AsIterator()
            .IsEmpty()) {
        throw ECheckinListException(QStringLiteral("O evento %1 não existe.").arg(pList.EventId));
    }
    for (const TCheckinListType& type : pList.Types) {
        const TSqlResultSet row =
            statement.Build(QStringLiteral("SELECT ING_EVE_ID FROM INGRESSO WHERE ING_ID = ?"), {type.IngId})
                .AsIterator();
        if (row.IsEmpty()) {
            throw ECheckinListException(QStringLiteral("O tipo de ingresso %1 não existe.").arg(type.IngId));
        }
        // A type of another event never reaches this list's desk.
        if (!row.Value(0).isNull() && row.Value(0).toLongLong() != pList.EventId) {
            throw ECheckinListException(QStringLiteral("O tipo de ingresso %1 é do evento %2, não do evento %3.")
                                            .arg(type.IngId)
                                            .arg(row.Value(0).toLongLong())
                                            .arg(pList.EventId));
        }
    }
}

// With pReplace, the old rows are deleted first and then rewritten from pList. Create passes false
// because a new list has none. An empty attention text is stored as NULL.
void TCheckinListStore::WriteTypes(qint64 pListId, const TCheckinList& pList, bool pReplace) const
{
    TSqlStatement& statement = FAdapter.Statement();
    if (pReplace) {
        statement.Build(QStringLiteral("DELETE FROM CHECKIN_LISTA_INGRESSO WHERE LII_LIS_ID = ?"), {pListId})
            .ExecuteInOpenTransaction();
    }
    for (const TCheckinListType& type : pList.Types) {
        const QVariant attention =
            type.Atencao.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(type.Atencao);
        statement
            .Build(QStringLiteral("INSERT INTO CHECKIN_LISTA_INGRESSO (LII_LIS_ID, LII_ING_ID, LII_ADMITE, "
                                  "LII_ATENCAO) VALUES (?, ?, ?, ?)"),
                   {pListId, type.IngId, type.Admite ? 1 : 0, attention})
            .ExecuteInOpenTransaction();
    }
}

// Checked runs before the transaction opens, so a refused list never touches the database. The id
// comes from SEQ_LIS_ID inside the transaction, and it is returned only if the commit succeeds; on
// any failure an exception is raised instead.
qint64 TCheckinListStore::Create(const TCheckinList& pList) const
{
    TCheckinList list = Checked(pList);
    list.Id = 0;
    qint64 id = 0;
    InTransaction(
        [&] {
            CheckReferences(list);
            id = FAdapter.Statement()
                     .Build(QStringLiteral("SELECT NEXT VALUE FOR SEQ_LIS_ID FROM RDB$DATABASE"))
                     .AsIterator()
                     .Value(0)
                     .toLongLong();
            FAdapter.Statement()
                .Build(QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID, LIS_DE, LIS_ATE, "
                                      "LIS_REENTRADA, LIS_ATIVA) VALUES (?, ?, ?, %1, %1, ?, ?)")
                           .arg(kStamp),
                       {id, list.Nome, list.EventId, StampValue(list.De), StampValue(list.Ate), list.Reentrada ? 1 : 0,
                        list.Ativa ? 1 : 0})
                .ExecuteInOpenTransaction();
            WriteTypes(id, list, false);
        },
        list.Nome);
    return id;
}

// The list is identified by list.Id, so both the name and the event may change.
void TCheckinListStore::Update(const TCheckinList& pList) const
{
    const TCheckinList list = Checked(pList);
    InTransaction(
        [&] {
            CheckReferences(list);
            const int changed =
                FAdapter.Statement()
                    .Build(
                        QStringLiteral("UPDATE CHECKIN_LISTA SET LIS_NOME = ?, LIS_EVE_ID = ?, LIS_DE = %1, LIS_ATE = "
                                       "%1, LIS_REENTRADA = ?, LIS_ATIVA = ? WHERE LIS_ID = ?")
                            .arg(kStamp),
                        {list.Nome, list.EventId, StampValue(list.De), StampValue(list.Ate), list.Reentrada ? 1 : 0,
                         list.Ativa ? 1 : 0, list.Id})
                    .ExecuteInOpenTransaction();
            // Zero rows updated means the list was deleted since it was read. Raising here makes
            // InTransaction roll back before any type rows are written.
            if (changed == 0) {
                throw ECheckinListException(QStringLiteral("A lista %1 não existe mais.").arg(list.Id));
            }
            WriteTypes(list.Id, list, true);
        },
        list.Nome);
}

// Uses the same trimming and width rule as Find. Execute runs outside InTransaction, and the
// returned count of changed rows decides the result: 0 means no list has that name.
bool TCheckinListStore::SetActive(const QString& pName, bool pActive) const
{
    const QString name = pName.trimmed();
    if (name.isEmpty() || name.size() > kNameWidth) {
        return false;
    }
    return FAdapter.Statement()
               .Build(QStringLiteral("UPDATE CHECKIN_LISTA SET LIS_ATIVA = ? WHERE LIS_NOME = ?"),
                      {pActive ? 1 : 0, name})
               .Execute() > 0;
}

} // namespace kivo
