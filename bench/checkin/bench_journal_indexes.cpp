// What each index of the entry journal (CHECKIN_LEITURA) is worth: every query that reads the journal, timed
// and with its plan, with all the candidate indexes and with each one made inactive; and what each index costs
// an admission (the rule's own run on a held connection: the guarded UPDATE and the journal's INSERT, one
// commit), as time and as pages written, which the machine's load does not blur. Then what a refusal's or a
// miss's journal row costs when it is written before the verdict, against after it.
//
// KIVO_BENCH_SALES        sales in the database (default 200000)
// KIVO_BENCH_SCANS        journal rows, six hours of eight desks (default 300000)
// KIVO_BENCH_ADMISSIONS   admissions per index set and round (default 60)
// KIVO_BENCH_ROUNDS       rounds over the index sets, which take turns (default 5)
// The database is made once and kept in <build>/bench-data/journal-<sales>-<scans>.fdb.
#include "DemoDatabase.h"
#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/board/Kivo.Checkin.Board.Csv.h"
#include "checkin/board/Kivo.Checkin.Board.Figures.h"
#include "checkin/board/Kivo.Checkin.Board.Journal.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/sql/Kivo.Infra.ConnectionAdapter.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <ibase.h>
#include <map>
#include <memory>
#include <vector>

using namespace kivo;

namespace {

const QString kUser = QStringLiteral("SYSDBA");
const QString kPassword = QStringLiteral("masterkey");
// The journal's six hours end here.
const QDateTime kNow(QDate(2026, 12, 12), QTime(22, 0, 0));

// The journal's secondary indexes, as the first version of the table made them.
struct TCandidate
{
    // Name is pasted into CREATE INDEX and ALTER INDEX statements and printed as a column heading,
    // so it must be a plain identifier.
    const char* Name;
    // A comma-separated column list, pasted as it stands between the parentheses of CREATE INDEX.
    const char* Columns;
};
// The order matters: TIndexSet::Active[i], the i-th "without" column of the queries table and
// plans[name][i + 1] all refer to kCandidates[i].
const std::vector<TCandidate> kCandidates = {
    {"IDX_CKL_DTHR", "CKL_DTHR"},
    {"IDX_CKL_VEN_ID", "CKL_VEN_ID"},
    {"IDX_CKL_CAIXA_DTHR", "CKL_CAIXA, CKL_DTHR"},
    {"IDX_CKL_TOKEN", "CKL_TOKEN"},
};

// Falls back to pDefault when the variable is unset, not an integer, zero or negative;
// KIVO_BENCH_ROUNDS=0, for example, gives the default 5.
int EnvInt(const char* pName, int pDefault)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(pName, &ok);
    return ok && value > 0 ? value : pDefault;
}

// Read on every call. The value also names the cached file, so a different count builds a new
// database instead of reusing one.
int Sales()
{
    return EnvInt("KIVO_BENCH_SALES", 200000);
}

int Scans()
{
    return EnvInt("KIVO_BENCH_SCANS", 300000);
}

// std::exit does not unwind the stack, so local objects such as open connections are not destroyed
// on this path.
void Require(bool pOk, const QString& pWhat)
{
    if (!pOk) {
        std::fprintf(stderr, "%s\n", qPrintable(pWhat));
        std::exit(1);
    }
}

// Works on a copy, so the caller's order is kept. For an even count it takes the upper middle: {1,
// 2, 3, 4} gives index 2, value 3. An empty list gives 0.
double Median(std::vector<double> pValues)
{
    if (pValues.empty()) {
        return 0;
    }
    std::sort(pValues.begin(), pValues.end());
    return pValues[pValues.size() / 2];
}

class TBenchConnection
{
public:
    explicit TBenchConnection(const QString& pDatabase)
    {
        FAdapter.Build(std::make_shared<TFirebirdConnection>(pDatabase, kUser, kPassword, 0));
    }
    ~TBenchConnection() { FAdapter.Disconect(); }
    TSqlConnectionAdapter& Adapter() { return FAdapter; }

private:
    TSqlConnectionAdapter FAdapter;
};

// True when any row of RDB$INDICES has that exact name. AsFirstValue is empty when the SELECT
// returns no row.
bool IndexExists(TSqlConnectionAdapter& pAdapter, const char* pName)
{
    return !pAdapter.Statement()
                .Build(QStringLiteral("SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?"),
                       {QString::fromLatin1(pName)})
                .AsFirstValue()
                .isEmpty();
}

// Six hours of scans over eight desks: mostly admissions (with their token), every 20th refused, every 50th
// not found, every 400th an undo of the admission before it.
QString JournalFill(int pScans, int pSales)
{
    // Spreads the six hours evenly over the rows: 21600000 ms / 300000 default scans = 72 ms.
    // Integer division truncates, so with an uneven count the last row falls a little before the
    // end.
    const qint64 stepMs = qint64(6) * 3600 * 1000 / pScans;
    // R is chosen by the first matching test: J = 100 is 2 (a multiple of 20 wins over 50), J = 50
    // is 3 and J = 402 is 5. The undo row's CKL_CKL_ID = J is the id of row J - 1, because ids are
    // J + 1. Only R = 1 rows get CKL_ENTRADA and a token.
    return QStringLiteral("EXECUTE BLOCK AS DECLARE J INTEGER = 0; DECLARE V INTEGER; DECLARE R SMALLINT; BEGIN "
                          "WHILE (J < %1) DO BEGIN V = 1 + MOD(J * 7919, %2); "
                          "R = IIF(MOD(J, 20) = 0, 2, IIF(MOD(J, 50) = 0, 3, IIF(MOD(J, 400) = 2, 5, 1))); "
                          "INSERT INTO CHECKIN_LEITURA (CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, "
                          "CKL_MOTIVO, CKL_ENTRADA, CKL_CKL_ID, CKL_CAIXA, CKL_USUARIO, CKL_TOKEN) VALUES (:J + 1, "
                          "DATEADD(MILLISECOND, :J * %3, TIMESTAMP '2026-12-12 16:00:00'), '789' || LPAD(:V, 10, "
                          "'0'), IIF(:R = 3, NULL, :V), :R, IIF(:R = 2, 'Código de barra já fez check-in', NULL), "
                          "IIF(:R = 1, 1, NULL), IIF(:R = 5, :J, NULL), 'Portaria ' || (MOD(:J, 8) + 1), 'operador', "
                          "IIF(:R = 1, UUID_TO_CHAR(GEN_UUID()), NULL)); J = J + 1; END END")
        .arg(pScans)
        .arg(pSales)
        .arg(stepMs);
}

// The database is built under a .part name and renamed only at the end. An interrupted build
// therefore never looks finished, and its leftover file is removed at the next start.
QString CachedDatabase()
{
    const QString folder = QStringLiteral(KIVO_BENCH_DATA_DIR);
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("journal-%1-%2.fdb").arg(Sales()).arg(Scans()));
    if (QFileInfo::exists(path)) {
        return path;
    }
    const QString partial = path + QStringLiteral(".part");
    QFile::remove(partial);
    std::fprintf(stderr, "Creating %s with %d sales and %d journal rows (once)...\n", qPrintable(path), Sales(),
                 Scans());
    TDemoDatabase::TOptions options;
    options.Database = partial;
    options.ScriptFolder = QStringLiteral(KIVO_SOURCE_DIR "/db");
    options.Sales = Sales();
    options.Now = kNow;
    TDemoDatabase(options).Create();
    {
        TBenchConnection connection(partial);
        // The upgrade runs first, so the loop below creates only the candidates the upgrade did
        // not already make.
        TServerSchemaUpgrade(connection.Adapter()).Run();
        // Every candidate, whatever the upgrade makes today.
        for (const TCandidate& index : kCandidates) {
            if (!IndexExists(connection.Adapter(), index.Name)) {
                connection.Adapter().ExecuteInTransaction({QStringLiteral("CREATE INDEX %1 ON CHECKIN_LEITURA (%2)")
                                                               .arg(QLatin1String(index.Name))
                                                               .arg(QLatin1String(index.Columns))});
            }
        }
        // The fill and the sequence restart share one transaction. The restart makes new journal
        // ids begin above Scans(), and main's cleanup DELETE of CKL_ID > Scans() depends on that.
        connection.Adapter().ExecuteInTransaction(
            {JournalFill(Scans(), Sales()),
             QStringLiteral("ALTER SEQUENCE SEQ_CKL_ID RESTART WITH %1").arg(Scans() + 1)});
        // The indexes were built on an empty table, so IDX_CKL_DTHR's selectivity is recomputed
        // after the fill; the optimizer's choices reported below rest on it.
        connection.Adapter().ExecuteInTransaction({QStringLiteral("SET STATISTICS INDEX IDX_CKL_DTHR")});
    }
    Require(QFile::rename(partial, path), QStringLiteral("cannot rename ") + partial);
    return path;
}

// The optimizer's plan of a statement, through the client's statement information.
class TPlans
{
public:
    // Builds the attachment's parameter buffer as a version byte followed by entries of tag, one
    // length byte and the value bytes.
    explicit TPlans(const QString& pDatabase)
    {
        QByteArray dpb;
        dpb.append(char(isc_dpb_version1));
        const auto add = [&dpb](char pTag, const QByteArray& pValue) {
            dpb.append(pTag);
            dpb.append(char(pValue.size()));
            dpb.append(pValue);
        };
        add(isc_dpb_user_name, kUser.toUtf8());
        add(isc_dpb_password, kPassword.toUtf8());
        add(isc_dpb_lc_ctype, "UTF8");
        const QByteArray path = pDatabase.toUtf8();
        Require(!isc_attach_database(FStatus, short(path.size()), path.constData(), &FHandle, short(dpb.size()),
                                     dpb.constData()),
                QStringLiteral("plans: cannot attach"));
    }
    // FHandle stays 0 until the attach succeeds, so only a real attachment is detached.
    ~TPlans()
    {
        if (FHandle) {
            isc_detach_database(FStatus, &FHandle);
        }
    }

    // Each call starts its own transaction, prepares the statement with dialect 3 and asks only
    // for the plan item. It returns an empty string if allocation or the info call fails, and
    // "(not prepared)" if the prepare fails. The transaction is committed in every case.
    QString Of(const QString& pSql)
    {
        isc_tr_handle transaction = 0;
        Require(!isc_start_transaction(FStatus, &transaction, 1, &FHandle, 0, nullptr),
                QStringLiteral("plans: no transaction"));
        isc_stmt_handle statement = 0;
        QString plan;
        if (!isc_dsql_allocate_statement(FStatus, &FHandle, &statement)) {
            const QByteArray sql = pSql.toUtf8();
            if (!isc_dsql_prepare(FStatus, &transaction, &statement, 0, sql.constData(), 3, nullptr)) {
                const char items[] = {isc_info_sql_get_plan};
                char buffer[4096] = {};
                // The reply starts with the item tag, then a two-byte little-endian length (read
                // with isc_vax_integer), then the plan text.
                if (!isc_dsql_sql_info(FStatus, &statement, sizeof(items), items, sizeof(buffer), buffer) &&
                    buffer[0] == isc_info_sql_get_plan) {
                    const int length = isc_vax_integer(buffer + 1, 2);
                    // simplified() folds the plan's line breaks into single spaces, so each plan
                    // prints on one report line.
                    plan = QString::fromUtf8(buffer + 3, length).simplified();
                }
            } else {
                plan = QStringLiteral("(not prepared)");
            }
            // DSQL_drop releases the handle as well as the cursor, so every call leaves nothing
            // allocated.
            isc_dsql_free_statement(FStatus, &statement, DSQL_drop);
        }
        isc_commit_transaction(FStatus, &transaction);
        return plan;
    }

private:
    // Shared by every call on this attachment. Errors are detected through the return codes, not
    // by reading this array.
    ISC_STATUS_ARRAY FStatus = {};
    isc_db_handle FHandle = 0;
};

// One query that reads the journal, run through the code that runs it in the program.
struct TQuery
{
    const char* Name;
    const char* Who;
    // Sql only feeds TPlans and can differ from what Run executes; board_new_rows, for example,
    // plans a one-column SELECT but runs a three-column one.
    QString Sql; // for its plan
    std::function<void(TSqlConnectionAdapter&)> Run;
    // Timed runs after a single untimed warm-up run.
    int Repeats;
};

std::vector<TQuery> Queries(const QString& pExportFile)
{
    const QString columns = QStringLiteral(
        "CKL_ID, CKL_DTHR, CKL_EAN, CKL_VEN_ID, CKL_RESULTADO, CKL_MOTIVO, CKL_ENTRADA, CKL_DTHR_ANTERIOR, "
        "CKL_CKL_ID, CKL_CAIXA, CKL_USUARIO, CKL_TOKEN");
    // The sale the fill gives to J = Scans() - 7. With the defaults, 299993 * 7919 mod 200000 =
    // 44567, so the sale is 44568, and that row's R is 1.
    const qint64 sale = 1 + (qint64(Scans() - 7) * 7919) % Sales(); // admitted near the end of the journal
    const qint64 lastId = Scans() - 7;
    std::vector<qint64> sales;
    for (int i = 0; i < 20; ++i) {
        // Twenty sales spread over the table: i = 0 gives 1 and i = 1 gives 104730 with the
        // default 200000 sales.
        sales.push_back(1 + (qint64(i) * 104729) % Sales());
    }
    return {
        {"board_whole_span", "board: a board opens (rows of the chart's span)",
         QStringLiteral("SELECT CKL_ID FROM CHECKIN_LEITURA WHERE CKL_DTHR >= ?"),
         [](TSqlConnectionAdapter& pAdapter) { TCheckinBoardQueries(pAdapter).ReadJournal(kNow); }, 3},
        {"board_new_rows", "board: every refresh (rows after the last key)",
         QStringLiteral("SELECT CKL_ID FROM CHECKIN_LEITURA WHERE CKL_ID > ?"),
         [](TSqlConnectionAdapter& pAdapter) {
             // Reads the last 45 fill rows, about what a refresh finds. The result is dropped,
             // because only the read is timed.
             pAdapter.Statement()
                 .Build(QStringLiteral("SELECT CKL_ID, CKL_DTHR, CKL_CAIXA FROM CHECKIN_LEITURA WHERE CKL_ID > ?"),
                        {qint64(Scans() - 45)})
                 .AsIterator();
         },
         20},
        {"export_10_min", "board: CSV export of ten minutes (pages in time order)",
         QStringLiteral("SELECT L.CKL_ID FROM CHECKIN_LEITURA L LEFT JOIN VENDA V ON (V.VEN_ID = L.CKL_VEN_ID) "
                        "WHERE L.CKL_DTHR >= ? AND L.CKL_DTHR < ? ORDER BY L.CKL_DTHR ROWS 5000"),
         [pExportFile](TSqlConnectionAdapter& pAdapter) {
             // Rewrites the same temporary file on every repeat. The window is the last ten
             // minutes before kNow.
             TJournalExport(pAdapter).Write(kNow.addSecs(-600), kNow, pExportFile);
         },
         3},
        {"supervisor_rows_of_sales", "supervisor: a search's journal rows (20 sales)",
         QStringLiteral("SELECT %1 FROM CHECKIN_LEITURA WHERE CKL_VEN_ID IN (?, ?) ORDER BY CKL_ID").arg(columns),
         [sales](TSqlConnectionAdapter& pAdapter) { TCheckinJournal::RowsOfSales(pAdapter, sales); }, 20},
        {"supervisor_last_admission", "supervisor: undo with nothing chosen (the desk's last admission)",
         QStringLiteral("SELECT FIRST 1 CKL_ID FROM CHECKIN_LEITURA WHERE CKL_ID > ? AND CKL_CAIXA = ? AND "
                        "CKL_RESULTADO IN (1, 4) ORDER BY CKL_ID DESC"),
         [](TSqlConnectionAdapter& pAdapter) {
             // "Portaria 3" is one of the eight desk names the fill writes ('Portaria ' || (MOD(J,
             // 8) + 1)).
             TCheckinJournal::LastAdmissionOf(pAdapter, QStringLiteral("Portaria 3"));
         },
         5},
        // The same question as it was asked before, by the desk's index.
        {"last_admission_by_desk", "(before) the desk's last admission through an index on the desk",
         QStringLiteral("SELECT CKL_ID FROM CHECKIN_LEITURA WHERE CKL_ID = (SELECT MAX(CKL_ID) FROM CHECKIN_LEITURA "
                        "WHERE CKL_CAIXA = ? AND CKL_RESULTADO IN (1, 4))"),
         [](TSqlConnectionAdapter& pAdapter) {
             // The same lookup written as MAX over the desk's admissions, timed through the
             // adapter for comparison with the query above.
             pAdapter.Statement()
                 .Build(QStringLiteral("SELECT CKL_ID FROM CHECKIN_LEITURA WHERE CKL_ID = (SELECT MAX(CKL_ID) FROM "
                                       "CHECKIN_LEITURA WHERE CKL_CAIXA = ? AND CKL_RESULTADO IN (1, 4))"),
                        {QStringLiteral("Portaria 3")})
                 .AsIterator();
         },
         5},
        {"supervisor_undo_checks", "supervisor: undo (the row, undone?, later admission?)",
         QStringLiteral("SELECT FIRST 1 CKL_ID FROM CHECKIN_LEITURA WHERE CKL_VEN_ID = ? AND CKL_RESULTADO IN (1, 4) "
                        "AND CKL_ID > ?"),
         [sale, lastId](TSqlConnectionAdapter& pAdapter) {
             // The three calls are timed together as one repeat.
             TCheckinJournal::Row(pAdapter, lastId);
             TCheckinJournal::IsUndone(pAdapter, sale, lastId);
             TCheckinJournal::HasLaterAdmission(pAdapter, sale, lastId);
         },
         20},
        {"rule_admission_desk", "desk: a refusal names the desk of the last admission",
         QStringLiteral("SELECT FIRST 1 L.CKL_CAIXA FROM CHECKIN_LEITURA L WHERE L.CKL_VEN_ID = ? AND L.CKL_RESULTADO "
                        "IN (1, 4) AND L.CKL_ENTRADA = ? AND NOT EXISTS (SELECT 1 FROM CHECKIN_LEITURA U WHERE "
                        "U.CKL_VEN_ID = L.CKL_VEN_ID AND U.CKL_CKL_ID = L.CKL_ID) ORDER BY L.CKL_ID DESC"),
         [sale](TSqlConnectionAdapter& pAdapter) { TCheckinJournal::AdmissionDesk(pAdapter, sale, 1); }, 20},
        {"token_lookup", "(no caller in the program) a scan's row by its token",
         QStringLiteral("SELECT FIRST 1 CKL_ID FROM CHECKIN_LEITURA WHERE CKL_TOKEN = ?"),
         [](TSqlConnectionAdapter& pAdapter) { TCheckinJournal::HasToken(pAdapter, TCheckinJournal::NewToken()); }, 5},
    };
}

// Activating an index rebuilds it from the table's rows; deactivating it leaves the optimizer
// without it.
void SetActive(TSqlConnectionAdapter& pAdapter, const char* pIndex, bool pActive)
{
    pAdapter.ExecuteInTransaction({QStringLiteral("ALTER INDEX %1 %2")
                                       .arg(QLatin1String(pIndex))
                                       .arg(pActive ? QStringLiteral("ACTIVE") : QStringLiteral("INACTIVE"))});
}

// Milliseconds, the median of its repeats.
double TimeQuery(TSqlConnectionAdapter& pAdapter, const TQuery& pQuery)
{
    // This run pays for cold pages and the first prepare, and it is kept out of the samples.
    pQuery.Run(pAdapter); // warm
    std::vector<double> samples;
    for (int i = 0; i < pQuery.Repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        pQuery.Run(pAdapter);
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return Median(samples);
}

// Pass -1 runs with every candidate active. Each later pass deactivates one candidate and
// activates it again afterwards, so at most one is off at a time. A new TPlans attachment is
// opened after each change, and its plans are read alongside the timings.
void QueriesWithAndWithout(const QString& pDatabase)
{
    QTemporaryDir output;
    const std::vector<TQuery> queries = Queries(output.filePath(QStringLiteral("export.csv")));
    TBenchConnection connection(pDatabase);
    TSqlConnectionAdapter& adapter = connection.Adapter();
    std::map<QString, std::vector<double>> times; // query -> all active, then without each candidate
    std::map<QString, std::vector<QString>> plans;
    for (int without = -1; without < int(kCandidates.size()); ++without) {
        if (without >= 0) {
            SetActive(adapter, kCandidates[size_t(without)].Name, false);
        }
        TPlans planner(pDatabase);
        for (const TQuery& query : queries) {
            times[QString::fromLatin1(query.Name)].push_back(TimeQuery(adapter, query));
            plans[QString::fromLatin1(query.Name)].push_back(planner.Of(query.Sql));
        }
        if (without >= 0) {
            SetActive(adapter, kCandidates[size_t(without)].Name, true);
        }
    }
    std::printf("\nqueries that read the journal (%d rows), median ms: with every index, and without each one\n",
                Scans());
    std::printf("%-26s %9s", "query", "all");
    for (const TCandidate& index : kCandidates) {
        std::printf(" %19s", index.Name);
    }
    std::printf("\n");
    for (const TQuery& query : queries) {
        const std::vector<double>& t = times[QString::fromLatin1(query.Name)];
        // t[0] is the all-active time and t[i] is the time without kCandidates[i - 1].
        std::printf("%-26s %9.2f", query.Name, t[0]);
        for (size_t i = 1; i < t.size(); ++i) {
            std::printf(" %19.2f", t[i]);
        }
        std::printf("\n");
    }
    std::printf("\nplans (with every index; then what changes without one)\n");
    for (const TQuery& query : queries) {
        const std::vector<QString>& p = plans[QString::fromLatin1(query.Name)];
        std::printf("%s (%s)\n    %s\n", query.Name, query.Who, qPrintable(p[0]));
        for (size_t i = 1; i < p.size(); ++i) {
            // Only plans that differ from the all-active plan are printed.
            if (p[i] != p[0]) {
                std::printf("    without %s: %s\n", kCandidates[i - 1].Name, qPrintable(p[i]));
            }
        }
    }
}

// Deltas of the monitoring counters: pages written, pages marked dirty and pages fetched.
struct TCounts
{
    qint64 Writes = 0;
    qint64 Marks = 0;
    qint64 Fetches = 0;
};

// The database's own page counters (every attachment of this process).
TCounts PageCounts(TSqlConnectionAdapter& pAdapter)
{
    // MON$DATABASE joined on its stat id gives database-wide totals, not this attachment's own.
    const TSqlResultSet result =
        pAdapter.Statement()
            .Build(QStringLiteral("SELECT I.MON$PAGE_WRITES, I.MON$PAGE_MARKS, I.MON$PAGE_FETCHES FROM MON$DATABASE D "
                                  "JOIN MON$IO_STATS I ON (I.MON$STAT_ID = D.MON$STAT_ID)"))
            .AsIterator();
    // The row is read through the result's first position only, so the join must yield a single
    // row.
    return {result.Value(0).toLongLong(), result.Value(1).toLongLong(), result.Value(2).toLongLong()};
}

// Active[i] says whether kCandidates[i] is on in this set.
struct TIndexSet
{
    QString Name;
    std::vector<bool> Active; // by candidate
};

// The rule's admissions on one held connection, the index sets taking turns round after round.
void AdmissionCost(const QString& pDatabase)
{
    // Seven sets: all four, each candidate off in turn (four sets), the first two candidates only,
    // and none.
    std::vector<TIndexSet> sets = {{QStringLiteral("all four"), {true, true, true, true}}};
    for (size_t i = 0; i < kCandidates.size(); ++i) {
        TIndexSet set{QStringLiteral("without ") + QLatin1String(kCandidates[i].Name), {true, true, true, true}};
        set.Active[i] = false;
        sets.push_back(set);
    }
    sets.push_back({QStringLiteral("DTHR + VEN_ID"), {true, true, false, false}});
    sets.push_back({QStringLiteral("none"), {false, false, false, false}});

    TBenchConnection admin(pDatabase);
    TBenchConnection desk(pDatabase);
    const TCheckinJournal journal(QStringLiteral("Portaria 1"), QStringLiteral("bench"));
    // Built once and reused for every admission of every set.
    const TCheckinDecision decision(2, &journal);
    const int perRound = EnvInt("KIVO_BENCH_ADMISSIONS", 60);
    const int rounds = EnvInt("KIVO_BENCH_ROUNDS", 5);
    std::vector<std::vector<double>> ms(sets.size());
    std::vector<TCounts> counts(sets.size());
    std::vector<int> admitted(sets.size());
    qint64 next = 0;
    // Tracks what is active now, so between sets only the indexes that differ are altered. It
    // starts all true because main has activated every candidate.
    std::vector<bool> current(kCandidates.size(), true);
    for (int round = 0; round < rounds; ++round) {
        for (size_t s = 0; s < sets.size(); ++s) {
            // No other attachment holds the table while its indexes change; the desk attaches again after.
            desk.Adapter().Disconect();
            for (size_t i = 0; i < kCandidates.size(); ++i) {
                if (current[i] != sets[s].Active[i]) {
                    SetActive(admin.Adapter(), kCandidates[i].Name, sets[s].Active[i]);
                    current[i] = sets[s].Active[i];
                }
            }
            // A throwaway run before the counters are read keeps its work out of the timings and
            // page figures.
            decision.Run(desk.Adapter(), QStringLiteral("0"));
            const TCounts before = PageCounts(admin.Adapter());
            for (int k = 0; k < perRound; ++k) {
                // Single-entry sales the demo did not check in: 4j, not a multiple of 10.
                qint64 venId = 0;
                // A multiple of 4 in 4 .. Sales() - 4; multiples of 10 (so of 20) are skipped.
                // next = 0 gives 4, next = 1 gives 31680 (skipped) and next = 2 gives 63356. next
                // never resets, so sales do not repeat across sets and rounds until the cycle
                // wraps.
                do {
                    venId = 4 * (1 + (next++ * 7919) % (Sales() / 4 - 1));
                } while (venId % 10 == 0);
                const auto start = std::chrono::steady_clock::now();
                // Only admissions that return a value count toward the per-admission page figures.
                const bool ok = decision.Run(desk.Adapter(), TDemoDatabase::BarcodeOf(venId)).has_value();
                ms[s].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                admitted[s] += ok ? 1 : 0;
            }
            const TCounts after = PageCounts(admin.Adapter());
            // Summed over every round, then divided by admitted below.
            counts[s].Writes += after.Writes - before.Writes;
            counts[s].Marks += after.Marks - before.Marks;
            counts[s].Fetches += after.Fetches - before.Fetches;
        }
    }
    // Leaves every candidate active for the later parts and the next run.
    for (size_t i = 0; i < kCandidates.size(); ++i) {
        if (!current[i]) {
            SetActive(admin.Adapter(), kCandidates[i].Name, true);
        }
    }
    std::printf("\nan admission by the rule on a held connection (%d rounds of %d per index set, sets in turn)\n",
                rounds, perRound);
    std::printf("%-30s %8s %8s %8s %12s %12s %12s\n", "journal indexes", "p50 ms", "p90 ms", "mean ms", "writes/adm",
                "marks/adm", "fetches/adm");
    for (size_t s = 0; s < sets.size(); ++s) {
        std::vector<double> sorted = ms[s];
        std::sort(sorted.begin(), sorted.end());
        double sum = 0;
        for (double v : sorted) {
            sum += v;
        }
        // Divides by successful admissions, at least 1, not by attempts.
        const double n = double(std::max(1, admitted[s]));
        std::printf("%-30s %8.2f %8.2f %8.2f %12.2f %12.2f %12.2f\n", qPrintable(sets[s].Name), Median(sorted),
                    sorted.empty() ? 0 : sorted[sorted.size() * 9 / 10],
                    sorted.empty() ? 0 : sum / double(sorted.size()), double(counts[s].Writes) / n,
                    double(counts[s].Marks) / n, double(counts[s].Fetches) / n);
    }
}

// A refusal's and a miss's verdict on a held connection with the row written before it (the rule's default),
// and with the row handed over and written after (as the desk does): the verdict's time, and the write that
// follows, which is what the next scan would wait for if it came at once. The two ways take turns.
void RefusalsAndMisses(const QString& pDatabase)
{
    TBenchConnection desk(pDatabase);
    const TCheckinJournal journal(QStringLiteral("Portaria 1"), QStringLiteral("bench"));
    // Defaults to 60 * 5 = 300 samples for each kind and way.
    const int count = EnvInt("KIVO_BENCH_ADMISSIONS", 60) * EnvInt("KIVO_BENCH_ROUNDS", 5);
    struct TSamples
    {
        std::vector<double> Before, Verdict, After;
    };
    std::map<QString, TSamples> samples;
    const auto ms = [](const std::chrono::steady_clock::time_point& pStart) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pStart).count();
    };
    // Runs once untimed before the samples, keeping that first run out of the timings.
    TCheckinDecision(2, &journal).Run(desk.Adapter(), QStringLiteral("0"));
    for (int i = 0; i < count; ++i) {
        // Sale 10k was made checked in by the demo: refused; past the last sale: not found.
        const QString refused = TDemoDatabase::BarcodeOf(10 * (1 + (qint64(i) * 7919) % (Sales() / 10 - 1)));
        const QString missing = TDemoDatabase::BarcodeOf(Sales() + 1 + i);
        for (const auto& [kind, barcode] :
             {std::pair{QStringLiteral("refused"), refused}, std::pair{QStringLiteral("not_found"), missing}}) {
            TSamples& s = samples[kind];
            for (int way = 0; way < 2; ++way) {
                // The order flips with i: on even i the row is written first and then handed over,
                // on odd i the other way round, so neither way always runs second.
                const bool later = (way + i) % 2 == 1;
                TCheckinDecision decision(2, &journal);
                std::vector<TJournalRow> rows;
                if (later) {
                    // With this callback the verdict collects rows instead of writing them; they
                    // are written below and timed separately.
                    decision.SetJournalLater([&rows](const TJournalRow& pRow) { rows.push_back(pRow); });
                }
                auto start = std::chrono::steady_clock::now();
                try {
                    // A refusal arrives as ECheckinRefusal. It is swallowed, because only the time
                    // to the verdict is measured.
                    decision.Run(desk.Adapter(), barcode);
                } catch (const ECheckinRefusal&) {
                }
                if (!later) {
                    s.Before.push_back(ms(start));
                    continue;
                }
                s.Verdict.push_back(ms(start));
                start = std::chrono::steady_clock::now();
                journal.WriteRows(desk.Adapter(), rows);
                s.After.push_back(ms(start));
            }
        }
    }
    std::printf("\nrefusals and misses on a held connection (%d each way, ways in turn), median / p90 ms\n", count);
    const auto p90 = [](std::vector<double> pValues) {
        std::sort(pValues.begin(), pValues.end());
        return pValues.empty() ? 0.0 : pValues[pValues.size() * 9 / 10];
    };
    for (const auto& [kind, s] : samples) {
        std::printf("%-10s row before the verdict: %6.2f / %6.2f   verdict with the row after: %6.2f / %6.2f   "
                    "the row's write after it: %6.2f / %6.2f\n",
                    qPrintable(kind), Median(s.Before), p90(s.Before), Median(s.Verdict), p90(s.Verdict),
                    Median(s.After), p90(s.After));
    }
}

// Reads a Linux file. Where it cannot be opened, nothing is printed. readAll keeps the file's own
// line end, so the format adds none.
void PrintLoad(const char* pWhen)
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly)) {
        std::printf("load average %s: %s", pWhen, load.readAll().constData());
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString database = CachedDatabase();
    {
        // Earlier runs' admissions are taken back, so every run admits the same sales.
        TBenchConnection connection(database);
        // Undoes earlier runs' admissions on sales that are not multiples of 10 and deletes
        // journal rows above the fill. This relies on the sequence restart, so each run starts
        // from the same state.
        connection.Adapter().ExecuteInTransaction(
            {QStringLiteral("UPDATE VENDA SET VEN_CHECKIN = 0, VEN_CHECKIN_DTHR = NULL, VEN_QTDE_LIDA = NULL, "
                            "VEN_ONLINE = 1 WHERE VEN_CHECKIN = 1 AND MOD(VEN_ID, 10) <> 0"),
             QStringLiteral("DELETE FROM CHECKIN_LEITURA WHERE CKL_ID > %1").arg(Scans())});
        // A run stopped halfway may have left one inactive.
        for (const TCandidate& index : kCandidates) {
            SetActive(connection.Adapter(), index.Name, true);
        }
    }
    PrintLoad("at the start");
    // The arguments "queries", "admissions" and "refusals" pick parts; with no arguments all three
    // run.
    const QStringList parts = app.arguments().mid(1);
    if (parts.isEmpty() || parts.contains(QStringLiteral("queries"))) {
        QueriesWithAndWithout(database);
    }
    if (parts.isEmpty() || parts.contains(QStringLiteral("admissions"))) {
        AdmissionCost(database);
    }
    if (parts.isEmpty() || parts.contains(QStringLiteral("refusals"))) {
        RefusalsAndMisses(database);
    }
    PrintLoad("at the end");
    return 0;
}
