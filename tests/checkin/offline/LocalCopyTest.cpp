/*
 * Tests a desk's local copy of the server's sales. The copy is filled in paged steps:
 * `ReadChanges` reads from the copy's current `Mark`, and `Store` writes that step onto the copy.
 * Rows are then looked up with `Find`, offline movements are applied with `Apply`, and `Unusable`
 * says whether the copy may be decided from. The fixture builds a fresh server database, upgrades
 * its schema and adds a second event. It then creates an empty copy file and opens one native
 * connection to each database. A last test runs `TLocalCopyKeeper`, which refreshes the copy in
 * the background and signals `Refreshed` or `Problem`.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.Journal.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/Kivo.Checkin.Scope.h"
#include "checkin/door/Kivo.Checkin.Scanner.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "checkin/offline/Kivo.Checkin.LocalCopy.h"
#include "checkin/offline/Kivo.Checkin.LocalCopyKeeper.h"
#include "database/Kivo.Server.Database.Session.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/sql/Kivo.Infra.FirebirdClient.h"

#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <vector>

using namespace kivo;
using namespace kivo::test;

namespace {

// Every timestamp in these tests falls on one fixed day, so only hour and minute vary and values
// compare exactly after a round trip through either database.
QDateTime At(int pHour, int pMinute = 0)
{
    return QDateTime(QDate(2026, 12, 12), QTime(pHour, pMinute));
}

// A connection through the Firebird client's own API, as the desk's sessions make them.
class TNativeConnection
{
public:
    // The defaults log in to the server database; the copy is opened with
    // `LocalCopy::EmbeddedUser()` and an empty password instead.
    explicit TNativeConnection(const QString& pDatabase, const QString& pUser = QStringLiteral("SYSDBA"),
                               const QString& pPassword = QStringLiteral("masterkey"))
    {
        // The destructor disconnects this adapter, so resetting the owning pointer closes the file
        // before a test reads or overwrites it.
        FAdapter.Build(std::make_shared<TFirebirdConnection>(pDatabase, pUser, pPassword, 0));
    }
    ~TNativeConnection() { FAdapter.Disconect(); }
    TSqlConnectionAdapter& Adapter() { return FAdapter; }
    // Returns the first column of the first row, or a null `QVariant` when the query yields no
    // rows; `toInt()` on that null gives 0.
    QVariant Value(const QString& pSql)
    {
        const TSqlResultSet result = FAdapter.Statement().Build(pSql).AsIterator();
        return result.IsEmpty() ? QVariant() : result.Value(0);
    }

private:
    TSqlConnectionAdapter FAdapter;
};

class LocalCopyTest : public ::testing::Test
{
protected:
    // Event 2 exists only so the scope checks have a second event. The copy file must be created
    // by `LocalCopy::Create` before `FLocal` opens it.
    void SetUp() override
    {
        FServerPath = CreateBaseDatabase(FFolder.Path());
        FAdmin = std::make_unique<TTestConnection>(FServerPath);
        TServerSchemaUpgrade(FAdmin->Adapter()).Run();
        FAdmin->Exec(QStringLiteral("INSERT INTO EVENTO (EVE_ID, EVE_ORG_ID, EVE_NOME, EVE_DATA) VALUES (2, 1, "
                                    "'Segundo', '2027-01-12 18:00:00')"));
        FCopyPath = FFolder.FilePath(QStringLiteral("KivoCheckin.copia.fdb"));
        LocalCopy::Create(FCopyPath);
        FServer = std::make_unique<TNativeConnection>(FServerPath);
        FLocal = std::make_unique<TNativeConnection>(FCopyPath, LocalCopy::EmbeddedUser(), QString());
    }

    // Unlike the shared `InsertSale`, this lets the event be chosen; every sale is ticket type 1,
    // value 10 and not yet checked in.
    void InsertSaleOfEvent(int pId, const QString& pBarCode, int pEvent)
    {
        FAdmin->Exec(QStringLiteral("INSERT INTO VENDA (VEN_ID, VEN_POV_ID, VEN_ING_ID, VEN_EVE_ID, VEN_EAN, "
                                    "VEN_VALOR, VEN_TIPO, VEN_DTHR, VEN_ONLINE, VEN_ORIGEM, VEN_CHECKIN) VALUES "
                                    "(?, 1, 1, ?, ?, 10, 'BALCAO', CURRENT_TIMESTAMP, 1, 'PDV', 0)"),
                     {pId, pEvent, pBarCode});
    }

    // Steps until the copy has taken everything; the number of steps.
    int Refresh(qint64 pEventId = 0, const QDateTime& pNow = At(20))
    {
        // Each step starts from the mark the previous `Store` left on the copy, so the loop
        // advances without keeping state of its own. It stops when the server reports `More`
        // false; a refresh whose changes fit one page returns 1. `pEventId` 0 takes every event.
        for (int steps = 1;; ++steps) {
            const TLocalCopyChanges changes =
                LocalCopy::ReadChanges(FServer->Adapter(), LocalCopy::Mark(FLocal->Adapter()), pEventId);
            // `pNow` is what `LocalCopy::RefreshedAt` later reports, so tests pass the time they
            // expect to read back.
            LocalCopy::Store(FLocal->Adapter(), changes, pNow);
            if (!changes.More) {
                return steps;
            }
        }
    }

    // Counts the copy's table directly rather than going through `Find`.
    int CopiedSales() { return FLocal->Value(QStringLiteral("SELECT COUNT(*) FROM COPIA_VENDA")).toInt(); }

    std::optional<TCheckinRow> Find(const QString& pBarCode) { return LocalCopy::Find(FLocal->Adapter(), pBarCode); }

    TTestFolder FFolder;
    QString FServerPath;
    QString FCopyPath;
    std::unique_ptr<TTestConnection> FAdmin;
    std::unique_ptr<TNativeConnection> FServer;
    std::unique_ptr<TNativeConnection> FLocal;
};

// Each `QVariant` pair is checked for nullness separately, because a null value and an empty one
// can share the same string form.
void ExpectSameRow(const TCheckinRow& pLocal, const TCheckinRow& pServer)
{
    EXPECT_EQ(pLocal.VenId, pServer.VenId);
    for (const auto& [local, server] :
         {std::pair{pLocal.Checkin, pServer.Checkin}, std::pair{pLocal.CheckinDtHr, pServer.CheckinDtHr},
          std::pair{pLocal.QtdeLida, pServer.QtdeLida}, std::pair{pLocal.Vias, pServer.Vias},
          std::pair{pLocal.Presence, pServer.Presence}}) {
        EXPECT_EQ(local.isNull(), server.isNull());
        EXPECT_EQ(local.toString(), server.toString());
    }
    EXPECT_EQ(pLocal.Descricao, pServer.Descricao);
    EXPECT_EQ(pLocal.Tipo, pServer.Tipo);
    EXPECT_EQ(pLocal.EveId, pServer.EveId);
    EXPECT_EQ(pLocal.IngId, pServer.IngId);
}

} // namespace

// Whatever state a sale is in, the copy's row is decided exactly as the server's: the rule, its interval and the
// desk's event scope, NULLs included.
TEST_F(LocalCopyTest, ARowFoundInTheCopyIsDecidedAsTheServersRow)
{
    // A null `CheckinTime` or `ReadCount` leaves that column NULL; a null `Presence` means no
    // `CHECKIN_PRESENCA` row is written at all.
    struct TCase
    {
        const char* Name;
        const char* BarCode;
        int TicketType;
        int Checkin;
        QVariant CheckinTime;
        QVariant ReadCount;
        QVariant Presence; // none: no presence row
    };
    const std::vector<TCase> cases = {
        {"a single entry never used", "7891000000001", 1, 0, {}, {}, {}},
        {"a single entry used", "7891000000002", 1, 1, At(19), 1, {}},
        {"a ticket type without entries (NULL) used by an old tool", "7891000000003", 2, 1, At(18), {}, {}},
        {"a multi-entry ticket with entries left", "7891000000004", 4, 1, At(18, 30), 1, {}},
        {"a multi-entry ticket used up", "7891000000005", 4, 1, At(19, 45), 3, {}},
        {"a ticket inside after a return", "7891000000006", 3, 1, At(17), 1, 1},
        {"a ticket gone out", "7891000000007", 3, 1, At(17), 1, 0},
        {"a two-entry ticket never used", "7891000000008", 3, 0, {}, {}, {}},
    };
    // The id is incremented before use, so the presence insert below refers to the sale just
    // created (ids 1 to 8).
    int id = 0;
    for (const TCase& c : cases) {
        InsertSale(*FAdmin, ++id, QString::fromLatin1(c.BarCode), c.TicketType, c.Checkin, c.CheckinTime, c.ReadCount);
        if (!c.Presence.isNull()) {
            FAdmin->Exec(
                QStringLiteral("INSERT INTO CHECKIN_PRESENCA (PRE_VEN_ID, PRE_DENTRO, PRE_DTHR) VALUES (?, ?, ?)"),
                {id, c.Presence, At(19)});
        }
    }
    // Event 0 copies every event's sales, so all eight cases must arrive.
    Refresh();
    EXPECT_EQ(CopiedSales(), int(cases.size()));
    // Covers the default scope plus each of the two events, so the event check is compared both
    // where the sale matches and where it does not.
    const std::vector<TCheckinScope> scopes = {TCheckinScope(), TCheckinScope::ForEvent(1), TCheckinScope::ForEvent(2)};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString barCode = QString::fromLatin1(c.BarCode);
        const std::optional<TCheckinRow> server = TCheckinDecision::Read(FServer->Adapter(), barCode);
        const std::optional<TCheckinRow> local = Find(barCode);
        ASSERT_TRUE(server && local);
        ExpectSameRow(*local, *server);
        // Every pairing of the two intervals with the two times must give the same reason for the
        // copy's row as for the server's.
        for (const qint32 intervalo : {0, 2}) {
            const TCheckinDecision decision(intervalo);
            for (const QDateTime& now : {At(19, 50), At(23)}) {
                EXPECT_EQ(decision.DecideReason(*local, now), decision.DecideReason(*server, now));
            }
        }
        for (const TCheckinScope& scope : scopes) {
            EXPECT_EQ(scope.Check(*local, At(20)), scope.Check(*server, At(20)));
        }
        EXPECT_EQ(TCheckinDecision::IsInside(*local), TCheckinDecision::IsInside(*server));
        EXPECT_EQ(TCheckinDecision::WentOut(*local), TCheckinDecision::WentOut(*server));
        // `Find` ignores trailing blanks: the padded code must reach the same sale.
        EXPECT_EQ(Find(barCode + QStringLiteral("  "))->VenId, local->VenId) << "trailing blanks";
    }
    // An unknown code, a code one digit short and an over-long code of 200 digits must all find
    // nothing.
    EXPECT_FALSE(Find(QStringLiteral("7891000000009")));
    EXPECT_FALSE(Find(QStringLiteral("789100000000"))) << "a part of a barcode finds nothing";
    EXPECT_FALSE(Find(QString(200, QLatin1Char('7'))));
}

// A refresh takes the sales sold since and those the desks changed (through the journal), nothing else.
TEST_F(LocalCopyTest, ARefreshTakesNewSalesAndTheSalesTheJournalNamesSince)
{
    InsertSale(*FAdmin, 1, QStringLiteral("5551"), 1);
    InsertSale(*FAdmin, 2, QStringLiteral("5552"), 4);
    Refresh();
    ASSERT_EQ(CopiedSales(), 2);
    // Kept to show that the journal mark moves once the desks' admissions are taken.
    const TLocalCopyMark before = LocalCopy::Mark(FLocal->Adapter());

    InsertSale(*FAdmin, 3, QStringLiteral("5553"), 1);
    const TCheckinJournal journal(QStringLiteral("Portaria 1"), QStringLiteral("ana"));
    for (const char* barCode : {"5551", "5552"}) {
        const std::optional<TCheckinRow> row = TCheckinDecision::Read(FServer->Adapter(), QString::fromLatin1(barCode));
        ASSERT_TRUE(row);
        // `Record` admits the two older sales through the server with a journal entry; no new sale
        // id is created for them.
        ASSERT_TRUE(TCheckinDecision::Record(FServer->Adapter(), *row, At(19), QString::fromLatin1(barCode), journal));
    }
    // The new sale and both journal changes fit in a single step.
    EXPECT_EQ(Refresh(), 1);

    const TLocalCopyMark after = LocalCopy::Mark(FLocal->Adapter());
    // `LastVenId` follows the highest sale id taken (3 here); `LastCklId` follows the journal.
    EXPECT_EQ(after.LastVenId, 3);
    EXPECT_GT(after.LastCklId, before.LastCklId);
    EXPECT_EQ(CopiedSales(), 3);
    ASSERT_TRUE(Find(QStringLiteral("5553")));
    const TCheckinDecision decision(0);
    // Sale 5551 is a single-entry ticket now used, so it is refused as `AlreadyUsed`; 5552 is
    // multi-entry, and its count of 1 is checked instead.
    EXPECT_EQ(decision.DecideReason(*Find(QStringLiteral("5551")), At(20)), TCheckinReason::AlreadyUsed);
    EXPECT_EQ(Find(QStringLiteral("5552"))->QtdeLida.toInt(), 1);
    EXPECT_EQ(decision.DecideReason(*Find(QStringLiteral("5553")), At(20)), TCheckinReason::None);
    EXPECT_EQ(LocalCopy::RefreshedAt(FLocal->Adapter()), At(20));
}

// A desk's journal row may commit after a later-numbered one that a refresh already took: the next refresh still
// takes the sale it changed.
TEST_F(LocalCopyTest, AJournalRowCommittedLateIsStillTaken)
{
    InsertSale(*FAdmin, 1, QStringLiteral("8881"), 1);
    InsertSale(*FAdmin, 2, QStringLiteral("8882"), 1);
    Refresh();
    // Updates the sale and writes a journal row with a chosen id, so a test can make a lower id
    // appear after a higher one.
    const auto admit = [this](int pVenId, qint64 pCklId) {
        FAdmin->Exec(QStringLiteral("UPDATE VENDA SET VEN_CHECKIN = 1, VEN_QTDE_LIDA = 1, VEN_CHECKIN_DTHR = ? "
                                    "WHERE VEN_ID = ?"),
                     {At(19), pVenId});
        InsertScan(*FAdmin, pCklId, At(19), QStringLiteral("Portaria 1"), 1, pVenId);
    };
    admit(1, 20);
    Refresh();
    // After sale 1 is admitted with journal id 20, the mark stands at 20.
    ASSERT_EQ(LocalCopy::Mark(FLocal->Adapter()).LastCklId, 20);
    // Journal id 19 is below the mark. A refresh that looked only above the mark would miss it,
    // yet sale 2 must end with a count of 1.
    admit(2, 19);
    Refresh();
    EXPECT_EQ(NumberOrZero(Find(QStringLiteral("8882"))->QtdeLida), 1);
}

// A first fill cut off after a page is no copy to decide from; the next start goes on from where it stopped, and a
// step is only stored onto the copy it was read for.
TEST_F(LocalCopyTest, AFirstFillCutOffIsNotUsableAndResumesWhereItStopped)
{
    // Ten more sales than one page, so the first step must report that more remain.
    const int sales = LocalCopy::kPageSize + 10;
    // Inserts sales 1 to N for event 1, each barcode being "900" followed by its id.
    FAdmin->Exec(QStringLiteral("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= %1) DO BEGIN "
                                "INSERT INTO VENDA (VEN_ID, VEN_POV_ID, VEN_ING_ID, VEN_EVE_ID, VEN_EAN, VEN_VALOR, "
                                "VEN_TIPO, VEN_DTHR, VEN_ONLINE, VEN_ORIGEM, VEN_CHECKIN) VALUES (:I, 1, 1, 1, "
                                "'900' || :I, 10, 'BALCAO', CURRENT_TIMESTAMP, 1, 'PDV', 0); I = I + 1; END END")
                     .arg(sales));
    // A single step read from the empty copy's mark, for event 1.
    const TLocalCopyChanges first = LocalCopy::ReadChanges(FServer->Adapter(), LocalCopy::Mark(FLocal->Adapter()), 1);
    ASSERT_TRUE(first.More);
    LocalCopy::Store(FLocal->Adapter(), first, At(20));
    // The copy's mark has moved since this step was read, so storing it a second time must throw.
    EXPECT_THROW(LocalCopy::Store(FLocal->Adapter(), first, At(20)), ECheckinLocalCopyError)
        << "a step read from where the copy no longer stands";
    EXPECT_EQ(LocalCopy::Unusable(FLocal->Adapter(), At(20)),
              QStringLiteral("Sem cópia local: a mesa ainda não a recebeu do servidor."));
    EXPECT_FALSE(LocalCopy::RefreshedAt(FLocal->Adapter()).isValid());
    // With ids starting at 1, the first page ends exactly at id `kPageSize`.
    EXPECT_EQ(LocalCopy::Mark(FLocal->Adapter()).LastVenId, LocalCopy::kPageSize);

    // Only the last ten sales remain, so one step finishes the fill.
    EXPECT_EQ(Refresh(1), 1);
    EXPECT_EQ(CopiedSales(), sales);
    EXPECT_EQ(LocalCopy::Unusable(FLocal->Adapter(), At(20)), QString());
    EXPECT_TRUE(Find(QStringLiteral("900%1").arg(sales)));
    EXPECT_TRUE(Find(QStringLiteral("9001"))) << "a sale of the first page";
    // A NULL `RDB$INDEX_INACTIVE` counts as active through `COALESCE`; after a complete fill the
    // hash index must be active.
    EXPECT_EQ(FLocal
                  ->Value(QStringLiteral("SELECT COALESCE(RDB$INDEX_INACTIVE, 0) FROM RDB$INDICES "
                                         "WHERE RDB$INDEX_NAME = 'IDX_CPV_HASH'"))
                  .toInt(),
              0)
        << "a complete copy is searched through its barcode index";
}

// A desk moved to another event keeps nothing of the old one's copy, its offline movements included.
TEST_F(LocalCopyTest, ACopyOfAnotherEventStartsOver)
{
    InsertSaleOfEvent(1, QStringLiteral("1111"), 1);
    InsertSaleOfEvent(2, QStringLiteral("1112"), 1);
    InsertSaleOfEvent(3, QStringLiteral("2221"), 2);
    // Only event 1's two sales are copied; sale 2221 belongs to event 2.
    Refresh(1);
    EXPECT_EQ(CopiedSales(), 2);
    EXPECT_FALSE(Find(QStringLiteral("2221")));
    // Records an offline entry under token "tk" while the copy serves event 1.
    EXPECT_TRUE(LocalCopy::Apply(FLocal->Adapter(), QStringLiteral("tk"), 1, TCheckinMovement::Entry, 1, At(19)));

    // Switching to event 2 drops event 1's rows, so 1111 is no longer found.
    Refresh(2);
    EXPECT_EQ(CopiedSales(), 1);
    EXPECT_FALSE(Find(QStringLiteral("1111")));
    ASSERT_TRUE(Find(QStringLiteral("2221")));
    EXPECT_EQ(LocalCopy::Mark(FLocal->Adapter()).EventId, 2);
    // The same token is accepted again, which shows the movements recorded for event 1 were
    // dropped with that event's copy.
    EXPECT_TRUE(LocalCopy::Apply(FLocal->Adapter(), QStringLiteral("tk"), 3, TCheckinMovement::Entry, 1, At(19)));

    Refresh(0);
    EXPECT_EQ(CopiedSales(), 3) << "event 0: every event";
}

// Each movement decided offline is applied once however often it is heard (a peer may repeat it).
TEST_F(LocalCopyTest, AMovementIsAppliedOncePerToken)
{
    // Ticket type 4 is the multi-entry kind in these tests, so a second entry can raise the read
    // count to 2.
    InsertSale(*FAdmin, 1, QStringLiteral("3331"), 4);
    Refresh();
    struct TStep
    {
        const char* Name;
        const char* Token;
        TCheckinMovement Movement;
        int Count;
        bool Applied;
        int QtdeLida;
        const char* Presence; // "null", "0", "1"
    };
    // `Applied` is false whenever the token was already heard, and the row must then stay exactly
    // as it was. `Presence` is compared as text, with "null" meaning no presence value.
    const std::vector<TStep> steps = {
        {"an entry", "a", TCheckinMovement::Entry, 1, true, 1, "null"},
        {"the same entry heard again", "a", TCheckinMovement::Entry, 1, false, 1, "null"},
        {"an exit", "b", TCheckinMovement::Exit, 0, true, 1, "0"},
        {"the exit again", "b", TCheckinMovement::Exit, 0, false, 1, "0"},
        {"a return", "c", TCheckinMovement::Reentry, 0, true, 1, "1"},
        {"a second exit", "d", TCheckinMovement::Exit, 0, true, 1, "0"},
        {"a second entry brings it back in", "e", TCheckinMovement::Entry, 2, true, 2, "1"},
        {"an old token after others", "a", TCheckinMovement::Entry, 1, false, 2, "1"},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.Name);
        EXPECT_EQ(LocalCopy::Apply(FLocal->Adapter(), QString::fromLatin1(s.Token), 1, s.Movement, s.Count, At(21)),
                  s.Applied);
        const std::optional<TCheckinRow> row = Find(QStringLiteral("3331"));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->QtdeLida.toInt(), s.QtdeLida);
        EXPECT_EQ(row->Checkin.toInt(), 1);
        EXPECT_EQ(row->CheckinDtHr.toDateTime(), At(21));
        EXPECT_EQ(row->Presence.isNull() ? QStringLiteral("null") : row->Presence.toString(),
                  QString::fromLatin1(s.Presence));
    }
    // The last movement was applied at 21:00, so a decision at 22:00 with interval 2 still falls
    // inside the interval.
    EXPECT_EQ(TCheckinDecision(2).DecideReason(*Find(QStringLiteral("3331")), At(22)), TCheckinReason::Interval);
}

// Why a desk may not decide from its copy, in the attendant's words; a damaged file is a message, not a crash.
TEST_F(LocalCopyTest, AnUnusableCopySaysWhy)
{
    InsertSale(*FAdmin, 1, QStringLiteral("4441"), 1);
    // A copy never filled is unusable whether or not the server holds sales.
    EXPECT_EQ(LocalCopy::Unusable(FLocal->Adapter(), At(20)),
              QStringLiteral("Sem cópia local: a mesa ainda não a recebeu do servidor."));
    // The refresh is stamped 20:05, the time the staleness rule counts from.
    Refresh(0, At(20, 5));
    struct TCase
    {
        const char* Name;
        QDateTime Now;
        QString Expected;
    };
    // Exactly `kStaleAfterMs` after the refresh is still usable; one minute more makes the copy
    // stale, and the message gives the refresh time.
    const std::vector<TCase> cases = {
        {"just refreshed", At(20, 6), QString()},
        {"at the limit", At(20, 5).addMSecs(LocalCopy::kStaleAfterMs), QString()},
        {"past it", At(20, 5).addMSecs(LocalCopy::kStaleAfterMs + 60000),
         QStringLiteral("Cópia local desatualizada desde 12/12/2026 20:05.")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(LocalCopy::Unusable(FLocal->Adapter(), c.Now), c.Expected);
    }

    // The connection must be closed before the file is overwritten.
    FLocal.reset();
    QFile file(FCopyPath);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(0));
    // Overwrites the first 64 KiB with 'x' bytes.
    file.write(QByteArray(64 * 1024, 'x'));
    file.close();
    TNativeConnection damaged(FCopyPath, LocalCopy::EmbeddedUser(), QString());
    // `Unusable` turns the damage into a message, while `Find` and `Mark` throw.
    EXPECT_TRUE(
        LocalCopy::Unusable(damaged.Adapter(), At(20, 6)).startsWith(QStringLiteral("Cópia local danificada: ")))
        << LocalCopy::Unusable(damaged.Adapter(), At(20, 6)).toStdString();
    EXPECT_THROW(LocalCopy::Find(damaged.Adapter(), QStringLiteral("4441")), Exception);
    EXPECT_THROW(LocalCopy::Mark(damaged.Adapter()), Exception);
}

// The file a desk keeps holds the sales' hashes, never a barcode someone could read off it.
TEST_F(LocalCopyTest, TheFileHoldsNoBarcodeInTheClear)
{
    // The raw copy file must contain the barcode neither as Latin-1 text nor as hex of its UTF-8
    // bytes.
    const QString barCode = QStringLiteral("7894561230987");
    InsertSale(*FAdmin, 1, barCode, 1);
    Refresh();
    ASSERT_TRUE(Find(barCode));
    FLocal.reset();
    QFile file(FCopyPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(barCode.toLatin1()));
    EXPECT_FALSE(bytes.contains(barCode.toUtf8().toHex()));
    // The ticket type's name, by contrast, is stored in plain text.
    EXPECT_TRUE(bytes.contains(QByteArrayLiteral("Pista"))) << "the ticket type is kept as it is";
}

// The keeper fills the copy in the background and takes an admission at a later refresh.
TEST(LocalCopyKeeperTest, KeepsTheCopyUpToDateWithTheServer)
{
    // Runs without the fixture, so the keeper opens its own connections from the settings.
    TTestFolder folder;
    const QString serverPath = CreateBaseDatabase(folder.Path());
    TTestConnection admin(serverPath);
    TServerSchemaUpgrade(admin.Adapter()).Run();
    InsertSale(admin, 1, QStringLiteral("6661"), 1);
    InsertSale(admin, 2, QStringLiteral("6662"), 1);

    TCheckinScanSettings settings;
    settings.Database = serverPath;
    settings.User = QStringLiteral("SYSDBA");
    settings.Password = QStringLiteral("masterkey");
    settings.ScanTimeoutMs = 5000;
    settings.CopyFile = folder.FilePath(QStringLiteral("KivoCheckin.copia.fdb"));
    TLocalCopyKeeper keeper(settings, 1);
    QSignalSpy refreshed(&keeper, &TLocalCopyKeeper::Refreshed);
    QSignalSpy problems(&keeper, &TLocalCopyKeeper::Problem);
    keeper.Start();
    // Waits up to 30 s for the first fill; on failure, prints the first `Problem` signal's first
    // argument if one was emitted.
    ASSERT_TRUE(refreshed.wait(30000)) << (problems.isEmpty() ? "" : problems.first().first().toString().toStdString());

    // `Find` runs on the keeper's own local connection through `RunAndWait`, with a 10 s deadline.
    // The `shared_ptr` carries the row out of the lambda, and a missing row yields -1.
    auto readCount = [&keeper] {
        auto row = std::make_shared<std::optional<TCheckinRow>>();
        keeper.Local()
            .RunAndWait(
                [row](TDatabaseRequest& pRequest) {
                    *row = LocalCopy::Find(pRequest.Adapter(), QStringLiteral("6661"));
                },
                QDeadlineTimer(10000))
            .RaiseIfFailed();
        return *row ? NumberOrZero((*row)->QtdeLida) : -1;
    };
    EXPECT_EQ(readCount(), 0);

    const std::optional<TCheckinRow> row = TCheckinDecision::Read(admin.Adapter(), QStringLiteral("6661"));
    ASSERT_TRUE(row);
    ASSERT_TRUE(TCheckinDecision::Record(admin.Adapter(), *row, At(19), QStringLiteral("6661"),
                                         TCheckinJournal(QStringLiteral("Portaria 2"), QStringLiteral("bia"))));
    // The spy is cleared so that the wait below can only succeed on a refresh that happens after
    // the admission.
    refreshed.clear();
    ASSERT_TRUE(refreshed.wait(30000));
    EXPECT_EQ(readCount(), 1);
    EXPECT_TRUE(problems.isEmpty());
}
