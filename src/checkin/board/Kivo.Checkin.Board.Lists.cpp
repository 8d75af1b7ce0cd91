#include "checkin/board/Kivo.Checkin.Board.Lists.h"

#include "checkin/board/Kivo.Checkin.Board.Figures.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"

#include <QStringList>
#include <algorithm>
#include <set>
#include <tuple>

namespace kivo {

namespace {

constexpr int kRefused = int(TJournalResult::Refused);
constexpr int kNotFound = int(TJournalResult::NotFound);
constexpr int kExit = int(TJournalResult::Exit);
constexpr int kReentry = int(TJournalResult::Reentry);

const QString kLists = QStringLiteral("SELECT LIS_ID, LIS_NOME, LIS_EVE_ID, LIS_ATIVA, ING_ID FROM KIVO_PAINEL_LISTAS");
const QString kOutside = QStringLiteral("SELECT EVE_ID, ING_ID, FORA FROM KIVO_PAINEL_FORA");
const QString kReadings =
    QStringLiteral("SELECT LIS_ID, CKL_RESULTADO, CKL_CODIGO, LEITURAS FROM KIVO_PAINEL_LISTA_LEITURAS");

TSqlResultSet Query(TSqlConnectionAdapter& pAdapter, const QString& pSql)
{
    return pAdapter.Statement().Build(pSql, {}).AsIterator();
}

} // namespace

bool TBoardListReadings::Counts(int pResultado)
{
    return pResultado == kRefused || pResultado == kNotFound || pResultado == kExit || pResultado == kReentry;
}

void TBoardListReadings::Add(int pResultado, const QString& pCodigo, qint64 pCount)
{
    switch (pResultado) {
    case kRefused:
        Refusals[pCodigo.trimmed()] += pCount;
        break;
    case kNotFound:
        Refusals[QStringLiteral("not_found")] += pCount;
        break;
    case kExit:
        Exits += pCount;
        break;
    case kReentry:
        Reentries += pCount;
        break;
    default:
        break;
    }
}

TBoardListReadings& TBoardListReadings::operator+=(const TBoardListReadings& pOther)
{
    Exits += pOther.Exits;
    Reentries += pOther.Reentries;
    for (const auto& [code, count] : pOther.Refusals) {
        Refusals[code] += count;
    }
    return *this;
}

qint64 TBoardListReadings::RefusalCount() const
{
    qint64 total = 0;
    for (const auto& [code, count] : Refusals) {
        total += count;
    }
    return total;
}

TBoardListsSnapshot TBoardListQueries::Read(const TBoardAdmittedByType& pAdmitted)
{
    struct TScope
    {
        TBoardList List;
        std::set<qint64> Types; // empty: every type of the event
    };
    std::map<qint64, TScope> scopes;
    TSqlResultSet lists = Query(FAdapter, kLists);
    for (bool more = !lists.IsEmpty(); more; more = lists.Next()) {
        TScope& scope = scopes[lists.Value(0).toLongLong()];
        scope.List.LisId = lists.Value(0).toLongLong();
        scope.List.Nome = lists.Value(1).toString().trimmed();
        scope.List.EveId = lists.Value(2).toLongLong();
        scope.List.Ativa = lists.Value(3).toInt() == 1;
        if (!lists.Value(4).isNull()) {
            scope.Types.insert(lists.Value(4).toLongLong());
        }
    }
    TBoardListsSnapshot snapshot;
    if (scopes.empty()) {
        return snapshot;
    }

    TBoardAdmittedByType outside;
    TSqlResultSet out = Query(FAdapter, kOutside);
    for (bool more = !out.IsEmpty(); more; more = out.Next()) {
        const qint64 count = out.Value(2).toLongLong();
        outside[{out.Value(0).toLongLong(), out.Value(1).toLongLong()}] = count;
        snapshot.Outside += count;
    }

    for (auto& [id, scope] : scopes) {
        for (const auto& [key, admitted] : pAdmitted) {
            if (key.first != scope.List.EveId || (!scope.Types.empty() && scope.Types.count(key.second) == 0)) {
                continue;
            }
            const auto gone = outside.find(key);
            scope.List.Admitted += admitted;
            scope.List.Inside += admitted - (gone == outside.end() ? 0 : gone->second);
        }
        snapshot.Lists.push_back(scope.List);
    }
    std::sort(snapshot.Lists.begin(), snapshot.Lists.end(), [](const TBoardList& pLeft, const TBoardList& pRight) {
        return std::tie(pLeft.Nome, pLeft.LisId) < std::tie(pRight.Nome, pRight.LisId);
    });

    TSqlResultSet readings = Query(FAdapter, kReadings);
    for (bool more = !readings.IsEmpty(); more; more = readings.Next()) {
        // A list deleted since its rows were written has no row of its own; its rows still count for every desk.
        const qint64 list = readings.Value(0).isNull() ? 0 : readings.Value(0).toLongLong();
        snapshot.Readings[list].Add(readings.Value(1).toInt(), readings.Value(2).toString(),
                                    readings.Value(3).toLongLong());
    }
    return snapshot;
}

QString TBoardListText::Reason(const QString& pCode)
{
    static const std::map<QString, QString> labels = {
        {QStringLiteral("already_used"), QStringLiteral("já usado")},
        {QStringLiteral("interval"), QStringLiteral("intervalo")},
        {QStringLiteral("other_event"), QStringLiteral("outro evento")},
        {QStringLiteral("outside_window"), QStringLiteral("fora do horário")},
        {QStringLiteral("not_on_list"), QStringLiteral("fora da lista")},
        {QStringLiteral("not_inside"), QStringLiteral("não está dentro")},
        {QStringLiteral("busy"), QStringLiteral("ocupado")},
        {QStringLiteral("not_found"), QStringLiteral("não encontrado")},
        {QStringLiteral("empty"), QStringLiteral("código vazio")},
        {QStringLiteral("no_answer"), QStringLiteral("sem resposta")},
        {QStringLiteral("error"), QStringLiteral("erro")},
    };
    if (pCode.isEmpty()) {
        return QStringLiteral("sem código");
    }
    const auto found = labels.find(pCode);
    return found == labels.end() ? pCode : found->second;
}

QString TBoardListText::Refusals(const TBoardListReadings& pReadings)
{
    std::vector<std::pair<QString, qint64>> reasons;
    for (const auto& [code, count] : pReadings.Refusals) {
        if (count != 0) {
            reasons.emplace_back(Reason(code), count);
        }
    }
    if (reasons.empty()) {
        return QStringLiteral("-");
    }
    std::sort(reasons.begin(), reasons.end(), [](const auto& pLeft, const auto& pRight) {
        return std::tie(pRight.second, pLeft.first) < std::tie(pLeft.second, pRight.first);
    });
    QStringList parts;
    for (const auto& [label, count] : reasons) {
        parts << QStringLiteral("%1 %2").arg(label, TBoardText::Count(count));
    }
    return parts.join(QStringLiteral(" · "));
}

} // namespace kivo
