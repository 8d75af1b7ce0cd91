/*
 * Runs the check-in decision engine against a real upgraded database. SetUp adds a second event,
 * sales for several ticket types and three check-in lists: one with a time window and admitted
 * types, one that names no admitted type, and one that is disabled. Each case builds a
 * TCheckinScope (none, an event, or a named list), fixes TClock, and runs a TCheckinDecision that
 * writes through a TCheckinJournal. It then reads back the outcome, the CHECKIN_LEITURA rows, the
 * sale's VEN_QTDE_LIDA and CHECKIN_PRESENCA. Cases reset sales and journal first, so their order
 * does not matter, and TearDown releases the fixed clock.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/Kivo.Checkin.Scope.h"
#include "checkin/door/Kivo.Checkin.DeskScope.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/Kivo.Infra.Clock.h"

#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// The list's window is 17:00 (inclusive) to 22:00 (exclusive) on the event's day.
QDateTime At(int pHour, int pMinute = 0, int pSecond = 0)
{
    // Every case happens on the same day, so only the time varies: At(16, 59, 59) is one second
    // before the window opens and At(22) is its first excluded second.
    return QDateTime(QDate(2026, 12, 12), QTime(pHour, pMinute, pSecond));
}

// Stored on list 1's row for type 2. An admission of 1002 must return it on the row and in the
// journal's recent readings.
const QString kAttention = QStringLiteral("CONFERIR DOCUMENTO — MEIA-ENTRADA");

} // namespace

// The desk's engine on a real database: event 1 (today) and event 2 (a month later), three lists.
class CheckinScopeTest : public ::testing::Test
{
protected:
    // Runs before each test on a new database in the fixture's temporary folder, so every test
    // starts from the same rows.
    void SetUp() override
    {
        FDatabase = CreateBaseDatabase(FFolder.Path());
        TTestConnection admin(FDatabase);
        // The upgrade must run before the inserts below, which write into the check-in tables.
        TServerSchemaUpgrade(admin.Adapter()).Run();
        admin.Exec(QStringLiteral("INSERT INTO EVENTO (EVE_ID, EVE_ORG_ID, EVE_NOME, EVE_DATA) VALUES (2, 1, "
                                  "'Feira de Janeiro', '2027-01-12 18:00:00')"));
        admin.Exec(QStringLiteral("INSERT INTO INGRESSO (ING_ID, ING_EVE_ID, ING_PASSAPORTE, ING_VIAS, ING_DESCRICAO, "
                                  "ING_TIPO, ING_VALOR) VALUES (10, 2, 0, 1, 'Pista', 'Inteira', 80)"));
        // Types 1 (Pista, Inteira), 2 (Pista, Meia-entrada), 3 (Passaporte 2 dias), 4 (Passaporte 3 dias).
        InsertSale(admin, 1, QStringLiteral("1001"), 1);
        InsertSale(admin, 2, QStringLiteral("1002"), 2);
        InsertSale(admin, 3, QStringLiteral("1003"), 3);
        InsertSale(admin, 4, QStringLiteral("1004"), 4);
        // Sales 5 and 7 get the extra arguments that mark them as already read. The per-case
        // resets skip VEN_ID 5 and 7, so 1005 stays already_used and 1007 can show that the type
        // check comes first.
        InsertSale(admin, 5, QStringLiteral("1005"), 1, 1, At(17, 30), 1);
        InsertSale(admin, 7, QStringLiteral("1007"), 4, 1, At(17, 30), 1);
        // Sale 6 belongs to event 2 with type 10, so code 2001 is the ticket that event and list
        // checks refuse as another event's.
        admin.Exec(QStringLiteral("INSERT INTO VENDA (VEN_ID, VEN_POV_ID, VEN_ING_ID, VEN_EVE_ID, VEN_EAN, VEN_VALOR, "
                                  "VEN_TIPO, VEN_DTHR, VEN_ONLINE, VEN_ORIGEM, VEN_CHECKIN) VALUES (6, 1, 10, 2, "
                                  "'2001', 80, 'BALCAO', CURRENT_TIMESTAMP, 1, 'PDV', 0)"));
        // List 1 is for event 1. LIS_DE is inclusive and LIS_ATE exclusive, as the 17:00 and 22:00
        // cases show.
        admin.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID, LIS_DE, LIS_ATE) VALUES "
                                  "(1, 'Portaria Principal', 1, '2026-12-12 17:00:00', '2026-12-12 22:00:00')"));
        // Types 1, 2 and 3 are admitted on list 1. Type 4 has no row, so 1004 and 1007 are refused
        // as not_on_list.
        admin.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA_INGRESSO (LII_LIS_ID, LII_ING_ID) VALUES (1, 1)"));
        admin.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA_INGRESSO (LII_LIS_ID, LII_ING_ID, LII_ATENCAO) VALUES "
                                  "(1, 2, ?)"),
                   {kAttention});
        admin.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA_INGRESSO (LII_LIS_ID, LII_ING_ID) VALUES (1, 3)"));
        // A list that names no admitted type admits them all; its only row carries an attention text.
        admin.Exec(
            QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID) VALUES (2, 'Sem tipos', 1)"));
        // LII_ADMITE 0 means this row admits nothing, so list 2 still names no admitted type and
        // takes every type, but the row's attention text still reaches a 1002 scan.
        admin.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA_INGRESSO (LII_LIS_ID, LII_ING_ID, LII_ADMITE, "
                                  "LII_ATENCAO) VALUES (2, 2, 0, 'CONFERIR IDADE')"));
        // LIS_ATIVA 0 makes ForList return a scope that is not usable, with a problem text.
        admin.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID, LIS_ATIVA) VALUES (3, "
                                  "'Desativada', 1, 0)"));
    }
    // TClock::SetFixed persists beyond a test, so it is reset here to keep one test's time out of
    // the next.
    void TearDown() override { TClock::Reset(); }

    // Owns the folder holding the database file whose path FDatabase keeps for the test's
    // connections.
    TTestFolder FFolder;
    QString FDatabase;
};

// Checks the order of the checks: list event, then window, then admitted type, then the same rule
// a desk with no scope applies.
TEST_F(CheckinScopeTest, TheListsChecksComeFirstInTheirOrderAndTodaysRuleAfter)
{
    struct TCase
    {
        const char* Name;
        const char* List; // empty: no list
        qint64 Event;     // used when no list is named
        QDateTime Now;
        const char* BarCode;
        const char* Code;  // the reason code the outcome and the journal carry
        const char* Text;  // the refusal's text; empty when admitted
        // A QString so the case table can use kAttention directly. It is empty for every refusal.
        QString Attention; // admitted: the list's attention text
    };
    // Each case isolates one ordering. At 23:00, 2001 on list 1 gives other_event, not
    // outside_window, so the event comes first. At 22:00, 1004 gives outside_window, not
    // not_on_list, so the window comes first. 1007 is used, yet gives not_on_list, so the type
    // comes before today's rule. With no list and event 0 the scope checks no event, so event 2's
    // 2001 is accepted.
    const TCase cases[] = {
        {"no list, another event's ticket: today's rule admits it", "", 0, At(20), "2001", "accepted", "", ""},
        {"no list, a used ticket: today's refusal", "", 0, At(20), "1005", "already_used",
         "Código de barra já fez check-in", ""},
        {"the desk's event refuses another event's ticket", "", 1, At(20), "2001", "other_event",
         "INGRESSO DE OUTRO EVENTO", ""},
        {"the desk's event admits its own", "", 1, At(20), "1001", "accepted", "", ""},
        {"the list's event comes before its window", "Portaria Principal", 0, At(23), "2001", "other_event",
         "INGRESSO DE OUTRO EVENTO", ""},
        {"a second before the list opens", "Portaria Principal", 0, At(16, 59, 59), "1001", "outside_window",
         "LISTA ABRE EM 12/12 às 17:00", ""},
        {"the second the list opens", "Portaria Principal", 0, At(17), "1001", "accepted", "", ""},
        {"the last second of the list", "Portaria Principal", 0, At(21, 59, 59), "1001", "accepted", "", ""},
        {"the second the list closes", "Portaria Principal", 0, At(22), "1001", "outside_window",
         "LISTA ENCERRADA EM 12/12 às 22:00", ""},
        {"the window comes before the ticket type", "Portaria Principal", 0, At(22), "1004", "outside_window",
         "LISTA ENCERRADA EM 12/12 às 22:00", ""},
        {"a ticket type the list does not admit", "Portaria Principal", 0, At(20), "1004", "not_on_list",
         "INGRESSO PASSAPORTE 3 DIAS NÃO É ADMITIDO NESTA PORTARIA", ""},
        {"the ticket type comes before today's rule", "Portaria Principal", 0, At(20), "1007", "not_on_list",
         "INGRESSO PASSAPORTE 3 DIAS NÃO É ADMITIDO NESTA PORTARIA", ""},
        {"an admitted type with an attention text", "Portaria Principal", 0, At(20), "1002", "accepted", "",
         kAttention},
        {"today's rule after the list's checks", "Portaria Principal", 0, At(20), "1005", "already_used",
         "Código de barra já fez check-in", ""},
        {"a multi-entry ticket on the list", "Portaria Principal", 0, At(20), "1003", "accepted", "", ""},
        {"a list without ticket types admits every type", "Sem tipos", 0, At(3), "1004", "accepted", "", ""},
        {"and keeps its attention texts", "Sem tipos", 0, At(3), "1002", "accepted", "", "CONFERIR IDADE"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case opens its own connection, so nothing from a previous case's transaction
        // carries over.
        TTestConnection admin(FDatabase);
        // Every case starts from the same sales and journal.
        admin.Exec(QStringLiteral("UPDATE VENDA SET VEN_CHECKIN = 0, VEN_CHECKIN_DTHR = NULL, VEN_QTDE_LIDA = NULL "
                                  "WHERE VEN_ID NOT IN (5, 7)"));
        // Clearing the journal lets the single-row SELECT and RecentReadingsOf with limit 1 below
        // see only this case's reading.
        admin.Exec(QStringLiteral("DELETE FROM CHECKIN_LEITURA"));
        const QString listName = QString::fromUtf8(c.List);
        // No list and event 0 gives the default scope. A nonzero event gives ForEvent. A name
        // makes ForList read the list from the database.
        const TCheckinScope scope = listName.isEmpty()
                                        ? (c.Event != 0 ? TCheckinScope::ForEvent(c.Event) : TCheckinScope())
                                        : TCheckinScope::ForList(admin.Adapter(), listName);
        // Every list named in this table exists and is active, so an unusable scope here would
        // mean list loading broke.
        ASSERT_TRUE(scope.Usable());
        // The clock is fixed before Run, so the window check compares against c.Now.
        TClock::SetFixed(c.Now);
        const TCheckinJournal journal(QStringLiteral("Portaria 1"), QStringLiteral("ana"));
        // Passing the journal makes Run record every reading, admitted or refused, which the
        // checks below read back.
        TCheckinDecision decision(0, &journal);
        // The decision keeps a pointer, so scope must outlive it. Both live until the end of this
        // iteration.
        decision.SetScope(&scope);
        const QString barCode = QString::fromLatin1(c.BarCode);
        QString code;
        QString attention;
        // Run returns the row on admission and throws ECheckinRefusal on refusal. Both paths
        // produce a reason code, so one comparison covers both.
        try {
            const std::optional<TCheckinRow> row = decision.Run(admin.Adapter(), barCode);
            ASSERT_TRUE(row.has_value());
            code = CheckinReasonCode(TCheckinVerdict::Accepted, TCheckinReason::None);
            attention = row->Attention;
        } catch (const ECheckinRefusal& refusal) {
            code = CheckinReasonCode(TCheckinVerdict::Refused, refusal.Reason());
            // A refusal message is the bar code, a CRLF, then the refusal text.
            EXPECT_EQ(refusal.Message(), barCode + QStringLiteral("\r\n") + QString::fromUtf8(c.Text));
        }
        EXPECT_EQ(code, QString::fromLatin1(c.Code));
        EXPECT_EQ(attention, c.Attention);
        const bool accepted = code == QLatin1String("accepted");
        // The desk's recent readings, read back from the journal after a restart, show the same attention text.
        const std::vector<TJournalReading> recent =
            TCheckinJournal::RecentReadingsOf(admin.Adapter(), journal.Desk(), 1);
        ASSERT_EQ(recent.size(), 1u);
        EXPECT_EQ(recent.front().Attention, c.Attention);
        // A refusal's journal row carries its code and the desk's list; an admission wrote the sale.
        EXPECT_EQ(admin
                      .Value(QStringLiteral("SELECT CKL_RESULTADO || ':' || COALESCE(CKL_CODIGO, '') || ':' || "
                                            "COALESCE(CKL_LIS_ID, 0) FROM CHECKIN_LEITURA"))
                      .toString(),
                  accepted ? QStringLiteral("1::%1").arg(scope.ListId())
                           : QStringLiteral("2:%1:%2").arg(QString::fromLatin1(c.Code)).arg(scope.ListId()));
        // Only an admission raises VEN_QTDE_LIDA from 0 to 1 here. 1005 and 1007 read 1 because
        // SetUp marked them and the reset skips them.
        EXPECT_EQ(
            admin.Value(QStringLiteral("SELECT COALESCE(VEN_QTDE_LIDA, 0) FROM VENDA WHERE VEN_EAN = ?"), {barCode})
                .toInt(),
            accepted || barCode == QLatin1String("1005") || barCode == QLatin1String("1007") ? 1 : 0);
    }
}

// A named list that is missing or disabled never leaves the desk unscoped: every scan fails, saying why.
TEST_F(CheckinScopeTest, AMissingOrDisabledListRefusesEveryScanAndWritesNothing)
{
    // The first name has no list; the second is the list SetUp disabled.
    TTestConnection admin(FDatabase);
    const std::pair<const char*, const char*> lists[] = {{"Nenhuma", "A lista \"Nenhuma\" não existe."},
                                                         {"Desativada", "A lista \"Desativada\" está desativada."}};
    for (const auto& [name, problem] : lists) {
        SCOPED_TRACE(name);
        // ForList does not throw for a missing or disabled list. It returns an unusable scope
        // carrying the reason in Problem.
        const TCheckinScope scope = TCheckinScope::ForList(admin.Adapter(), QString::fromUtf8(name));
        EXPECT_FALSE(scope.Usable());
        EXPECT_EQ(scope.Problem(), QString::fromUtf8(problem));
        const TCheckinJournal journal(QStringLiteral("Portaria 1"), QStringLiteral("ana"));
        TCheckinDecision decision(0, &journal);
        decision.SetScope(&scope);
        // The failure is an ECheckinScopeError, not an ECheckinRefusal, so code catching refusals
        // does not treat it as a ticket's verdict.
        EXPECT_THROW(decision.Run(admin.Adapter(), QStringLiteral("1001")), ECheckinScopeError);
    }
    // After both scans, no journal row exists and sale 1 is untouched: the scope failure stops the
    // scan before anything is written.
    EXPECT_EQ(admin.Value(QStringLiteral("SELECT COUNT(*) FROM CHECKIN_LEITURA")).toInt(), 0);
    EXPECT_EQ(admin.Value(QStringLiteral("SELECT VEN_CHECKIN FROM VENDA WHERE VEN_ID = 1")).toInt(), 0);
}

// The codes are what a turnstile and the journal keep: each reason has its own, and the code gives it back.
TEST(CheckinReasonCodeTest, EveryReasonHasItsOwnCodeAndTheCodeGivesItBack)
{
    // Each reason is paired with the text a refusal reports and CheckinReasonFromCode reads back.
    // Two reasons sharing a code would fail the round trip.
    const std::pair<TCheckinReason, const char*> reasons[] = {{TCheckinReason::EmptyBarCode, "empty"},
                                                              {TCheckinReason::AlreadyUsed, "already_used"},
                                                              {TCheckinReason::Interval, "interval"},
                                                              {TCheckinReason::OtherEvent, "other_event"},
                                                              {TCheckinReason::OutsideWindow, "outside_window"},
                                                              {TCheckinReason::NotOnList, "not_on_list"},
                                                              {TCheckinReason::NotInside, "not_inside"},
                                                              {TCheckinReason::Busy, "busy"},
                                                              {TCheckinReason::NoAnswer, "no_answer"},
                                                              {TCheckinReason::DatabaseError, "error"}};
    for (const auto& [reason, code] : reasons) {
        SCOPED_TRACE(code);
        EXPECT_EQ(CheckinReasonCode(TCheckinVerdict::Refused, reason), QString::fromLatin1(code));
        EXPECT_EQ(CheckinReasonFromCode(QString::fromLatin1(code)), reason);
    }
    // Accepted and NotFound come from the verdict alone, with reason None.
    EXPECT_EQ(CheckinReasonCode(TCheckinVerdict::Accepted, TCheckinReason::None), QStringLiteral("accepted"));
    EXPECT_EQ(CheckinReasonCode(TCheckinVerdict::NotFound, TCheckinReason::None), QStringLiteral("not_found"));
    // An empty code maps to None rather than to any refusal reason.
    EXPECT_EQ(CheckinReasonFromCode(QString()), TCheckinReason::None);
}

// Exits and returns on the engine the desk uses: what each scan answers, the journal kind it writes, and the count
// of entries and the presence the sale ends with.
TEST_F(CheckinScopeTest, ExitsAndReturnsKeepTheCountOfEntriesAndTellWhoIsInside)
{
    {
        // List 4 turns on LIS_REENTRADA for event 1 with no window. Its connection closes at the
        // end of the block, before the cases open theirs.
        TTestConnection admin(FDatabase);
        admin.Exec(QStringLiteral("INSERT INTO CHECKIN_LISTA (LIS_ID, LIS_NOME, LIS_EVE_ID, LIS_REENTRADA) VALUES (4, "
                                  "'Com reentrada', 1, 1)"));
    }
    struct TStep
    {
        bool Exit;          // an exit desk
        const char* List;   // the desk's list; empty: none
        // A refused step holds the reason code. An admitted one holds "accepted:" plus the
        // movement code of the returned row.
        const char* Answer; // the reason code, and for an admission what it recorded
    };
    struct TCase
    {
        const char* Name;
        const char* BarCode;
        std::vector<TStep> Steps;
        int Used;             // VEN_QTDE_LIDA at the end
        // The query below yields "-" when the sale has no CHECKIN_PRESENCA row, otherwise
        // PRE_DENTRO as one character.
        const char* Presence; // PRE_DENTRO at the end: "-" no row
        // In these cases 1 follows an entry, 7 an exit, 8 a re-entry and 2 any refusal.
        const char* Kinds;    // the journal's kinds, in order
    };
    // Trace of the second case: entry (used 1, kind 1), exit (kind 7), a second exit refused
    // not_inside (2), re-entry without using an entry (8), then an entry refused already_used
    // because the holder is inside (2), then exit (7). It ends with used 1, presence 0.
    const TCase cases[] = {
        {"the exit of a ticket never admitted", "1001", {{true, "Com reentrada", "not_inside"}}, 0, "-", "2"},
        {"a single entry goes out and comes back on a list with re-entry",
         "1001",
         {{false, "Com reentrada", "accepted:entry"},
          {true, "Com reentrada", "accepted:exit"},
          {true, "Com reentrada", "not_inside"},
          {false, "Com reentrada", "accepted:reentry"},
          {false, "Com reentrada", "already_used"},
          {true, "Com reentrada", "accepted:exit"}},
         1,
         "0",
         "1,7,2,8,2,7"},
        {"a single entry that went out is used on a list without re-entry",
         "1001",
         {{false, "Portaria Principal", "accepted:entry"},
          {true, "Portaria Principal", "accepted:exit"},
          {false, "Portaria Principal", "already_used"}},
         1,
         "0",
         "1,7,2"},
        {"a multi-entry ticket uses another entry without re-entry, and is inside again",
         "1003",
         {{false, "Portaria Principal", "accepted:entry"},
          {true, "Portaria Principal", "accepted:exit"},
          {false, "Portaria Principal", "accepted:entry"},
          {true, "Portaria Principal", "accepted:exit"},
          {false, "Portaria Principal", "already_used"}},
         2,
         "0",
         "1,7,1,7,2"},
        {"a multi-entry ticket comes back without using an entry on a list with re-entry",
         "1003",
         {{false, "Com reentrada", "accepted:entry"},
          {true, "Com reentrada", "accepted:exit"},
          {false, "Com reentrada", "accepted:reentry"}},
         1,
         "1",
         "1,7,8"},
        {"desks without a list: an exit, and no return without one",
         "1001",
         {{false, "", "accepted:entry"}, {true, "", "accepted:exit"}, {false, "", "already_used"}},
         1,
         "0",
         "1,7,2"},
        {"an exit desk checks the event only: not the window",
         "1005",
         {{true, "Portaria Principal", "accepted:exit"}},
         1,
         "0",
         "7"},
        {"an exit desk refuses another event's ticket",
         "2001",
         {{true, "Portaria Principal", "other_event"}},
         0,
         "-",
         "2"},
    };
    TClock::SetFixed(At(23));
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTestConnection admin(FDatabase);
        // Same reset as the first test, plus CHECKIN_PRESENCA, so each case starts with nobody
        // inside.
        admin.Exec(QStringLiteral("UPDATE VENDA SET VEN_CHECKIN = 0, VEN_CHECKIN_DTHR = NULL, VEN_QTDE_LIDA = NULL "
                                  "WHERE VEN_ID NOT IN (5, 7)"));
        admin.Exec(QStringLiteral("DELETE FROM CHECKIN_LEITURA"));
        admin.Exec(QStringLiteral("DELETE FROM CHECKIN_PRESENCA"));
        const QString barCode = QString::fromLatin1(c.BarCode);
        int step = 0;
        for (const TStep& s : c.Steps) {
            SCOPED_TRACE(++step);
            const QString listName = QString::fromUtf8(s.List);
            // Not const, because SetExit changes the scope after it is built.
            TCheckinScope scope =
                listName.isEmpty() ? TCheckinScope() : TCheckinScope::ForList(admin.Adapter(), listName);
            scope.SetExit(s.Exit);
            // The lists' windows are for entries; the clock stands inside Portaria Principal's for them.
            TClock::SetFixed(s.Exit ? At(23) : At(20));
            // Exit and entry desks journal under different names, though the checks below read the
            // journal without filtering by desk.
            const TCheckinJournal journal(s.Exit ? QStringLiteral("Saída 1") : QStringLiteral("Portaria 1"),
                                          QStringLiteral("ana"));
            TCheckinDecision decision(0, &journal);
            decision.SetScope(&scope);
            QString answer;
            try {
                const std::optional<TCheckinRow> row = decision.Run(admin.Adapter(), barCode);
                ASSERT_TRUE(row.has_value());
                answer = QStringLiteral("accepted:") + CheckinMovementCode(row->Movement);
            } catch (const ECheckinRefusal& refusal) {
                answer = CheckinReasonCode(TCheckinVerdict::Refused, refusal.Reason());
                // Only the not_inside message is checked. Other refusals are compared by code
                // alone.
                if (refusal.Reason() == TCheckinReason::NotInside) {
                    EXPECT_EQ(refusal.Message(), barCode + QStringLiteral("\r\nINGRESSO NÃO ESTÁ DENTRO"));
                }
            }
            EXPECT_EQ(answer, QString::fromLatin1(s.Answer));
        }
        EXPECT_EQ(
            admin.Value(QStringLiteral("SELECT COALESCE(VEN_QTDE_LIDA, 0) FROM VENDA WHERE VEN_EAN = ?"), {barCode})
                .toInt(),
            c.Used);
        // Wrapping the subquery over Firebird's one-row RDB$DATABASE makes COALESCE return "-"
        // when no presence row exists, instead of returning no row.
        EXPECT_EQ(admin
                      .Value(QStringLiteral("SELECT COALESCE((SELECT CAST(PRE_DENTRO AS VARCHAR(1)) FROM "
                                            "CHECKIN_PRESENCA P JOIN VENDA V ON (V.VEN_ID = P.PRE_VEN_ID) WHERE "
                                            "V.VEN_EAN = ?), '-') FROM RDB$DATABASE"),
                             {barCode})
                      .toString(),
                  QString::fromLatin1(c.Presence));
        // The derived table orders by CKL_ID so LIST joins the kinds in the order they were
        // written.
        EXPECT_EQ(admin
                      .Value(QStringLiteral("SELECT LIST(CKL_RESULTADO, ',') FROM (SELECT CKL_RESULTADO FROM "
                                            "CHECKIN_LEITURA ORDER BY CKL_ID)"))
                      .toString(),
                  QString::fromLatin1(c.Kinds));
    }
}

// What the desk tells its attendant when it opens, from its settings and the database.
TEST_F(CheckinScopeTest, TheDeskSaysWhatItAdmitsToOrWhyItAdmitsNobody)
{
    struct TCase
    {
        const char* Name;
        TDeskScopeSettings Settings;
        const char* Text;
        bool Usable;
    };
    // Both the text for a desk with no scope on a database with sales of two events, and the tail
    // of the exit variant below.
    const char* several = "O banco tem vendas de mais de um evento e esta mesa admite todos; defina Checkin.List ou "
                          "Checkin.Event.";
    // Settings are list name, event id and exit flag. A name that resolves to a list must report
    // the list and its event; a broken one adds that nobody is admitted.
    const TCase cases[] = {
        {"no scope on a database with sales of two events", {}, several, true},
        {"an exit desk without a scope", {QString(), 0, true}, "", true},
        {"an event", {QString(), 1, false}, "Evento 1", true},
        {"a list at an exit",
         {QStringLiteral("Portaria Principal"), 0, true},
         "SAÍDA — Lista \"Portaria Principal\" (evento 1)",
         true},
        {"a list that does not exist",
         {QStringLiteral("Nenhuma"), 0, false},
         "A lista \"Nenhuma\" não existe. Nenhum ingresso é admitido nesta mesa.",
         false},
        {"a disabled list",
         {QStringLiteral("Desativada"), 0, false},
         "A lista \"Desativada\" está desativada. Nenhum ingresso é admitido nesta mesa.",
         false},
    };
    TTestConnection admin(FDatabase);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TCheckinDeskScope desk(c.Settings);
        QString expected = QString::fromUtf8(c.Text);
        // An exit desk naming neither a list nor an event gets the same warning prefixed with the
        // exit label, which overrides the case's empty text.
        if (c.Settings.Exit && !c.Settings.Names()) {
            expected = QStringLiteral("Mesa de SAÍDA — ") + QString::fromUtf8(several);
        }
        // Check returns the opening text. Current builds the scope the desk would use, whose
        // usability and exit flag must match the settings.
        EXPECT_EQ(desk.Check(admin.Adapter()), expected);
        EXPECT_EQ(desk.Current(admin.Adapter()).Usable(), c.Usable);
        EXPECT_EQ(desk.Current(admin.Adapter()).IsExit(), c.Settings.Exit);
    }
    // One event with sales: nothing to say.
    admin.Exec(QStringLiteral("DELETE FROM VENDA WHERE VEN_EVE_ID = 2"));
    // With sales of only event 1 left, a desk with no scope has nothing to warn about and Check
    // returns an empty string.
    EXPECT_EQ(TCheckinDeskScope({}).Check(admin.Adapter()), QString());
}
