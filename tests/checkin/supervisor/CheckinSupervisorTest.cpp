/*
 * Tests the check-in supervisor against a Firebird database created in the test folder and
 * upgraded to the current schema. It covers searching sales by barcode end, sale number or ticket
 * description together with their journal, manual admission, undoing one journal entry with a
 * reason, and the latest admission a desk undoes by default. The fixture opens two connections to
 * one database, standing for two desks, and fixes the shared clock so that recorded times compare
 * exactly. The concurrency tests run scans and undos on threads with connections of their own,
 * then check that replaying the journal leads to the sale's stored count and time. A helper reads
 * Firebird's access plan through the C API to show that the queries use indexes.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.CTR.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/Kivo.Infra.Clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <ibase.h>
#include <map>
#include <thread>

using namespace kivo;
using namespace kivo::test;

namespace {

QDateTime T0()
{
    // The fixed clock time for the fixture; the undo cases step forward from it in two-hour
    // entries.
    return QDateTime(QDate(2026, 12, 12), QTime(19, 0, 0));
}

// The access plan Firebird chooses for a statement, as isql's SET PLAN shows it.
QString QueryPlan(const QString& pDatabase, const QString& pSql)
{
    const QByteArray path = pDatabase.toUtf8();
    QByteArray dpb;
    // The parameter block holds user and password items, each written as a tag, a one-byte length
    // and the value, so each value must stay under 256 bytes.
    dpb.append(char(isc_dpb_version1));
    for (const auto& [item, value] : {std::pair<char, QByteArray>{isc_dpb_user_name, "SYSDBA"},
                                      std::pair<char, QByteArray>{isc_dpb_password, "masterkey"}}) {
        dpb.append(item).append(char(value.size())).append(value);
    }
    ISC_STATUS_ARRAY status{};
    isc_db_handle database = 0;
    isc_tr_handle transaction = 0;
    isc_stmt_handle statement = 0;
    QString plan;
    if (isc_attach_database(status, short(path.size()), path.constData(), &database, short(dpb.size()),
                            dpb.constData()) == 0) {
        const QByteArray sql = pSql.toUtf8();
        char items[] = {isc_info_sql_get_plan};
        char buffer[8192] = {};
        // The statement is prepared but never executed, inside a transaction that is always rolled
        // back, so reading its plan changes nothing. The plan answer is the item byte, then a
        // two-byte little-endian length read with isc_vax_integer, then the text.
        if (isc_start_transaction(status, &transaction, 1, &database, 0, nullptr) == 0 &&
            isc_dsql_allocate_statement(status, &database, &statement) == 0 &&
            isc_dsql_prepare(status, &transaction, &statement, 0, sql.constData(), SQL_DIALECT_V6, nullptr) == 0 &&
            isc_dsql_sql_info(status, &statement, sizeof items, items, sizeof buffer, buffer) == 0 &&
            buffer[0] == isc_info_sql_get_plan) {
            const int length = isc_vax_integer(buffer + 1, 2);
            plan = QString::fromUtf8(buffer + 3, length).trimmed();
        } else {
            char text[512];
            const ISC_STATUS* vector = status;
            fb_interpret(text, sizeof text, &vector);
            // When a step fails, the result is a question mark followed by Firebird's message.
            // When the attach itself fails, the result stays empty.
            plan = QStringLiteral("?") + QString::fromUtf8(text);
        }
        if (statement) {
            isc_dsql_free_statement(status, &statement, DSQL_drop);
        }
        if (transaction) {
            isc_rollback_transaction(status, &transaction);
        }
        isc_detach_database(status, &database);
    }
    return plan;
}

template <class TAction> QString RefusalOf(TAction pAction)
{
    // Gives the message of an EServerVendaBCException thrown by the action, or an empty string if
    // the action completes; other exceptions propagate.
    try {
        pAction();
    } catch (const EServerVendaBCException& error) {
        return error.Message();
    }
    return {};
}

} // namespace

// Two desks on one up-to-date database, each with a connection of its own; ticket type 9 admits 1000 entries.
class CheckinSupervisorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Desk A upgrades the schema before desk B connects, so both see the upgraded database.
        // Ticket 9 then serves the crowd search and the concurrency tests.
        FDatabase = CreateBaseDatabase(FFolder.Path());
        FDeskA = std::make_unique<TTestConnection>(FDatabase);
        TServerSchemaUpgrade(FDeskA->Adapter()).Run();
        FDeskA->Exec(
            QStringLiteral("INSERT INTO INGRESSO (ING_ID, ING_EVE_ID, ING_PASSAPORTE, ING_VIAS, ING_DESCRICAO, "
                           "ING_TIPO) VALUES (9, 1, 1, 1000, 'Credencial', 'Equipe')"));
        FDeskB = std::make_unique<TTestConnection>(FDatabase);
        // The clock is fixed last, so every admission in a test is recorded at T0 unless the test
        // moves the clock.
        TClock::SetFixed(T0());
    }
    // Restores the real clock so that a fixed time does not carry into other tests.
    void TearDown() override { TClock::Reset(); }

    bool Scan(TTestConnection& pDesk, const TCheckinJournal& pJournal, const QString& pBarCode, int pIntervalo = 2)
    {
        // True when the scan admitted a row and false when it found nothing; a refusal throws.
        // With the default pIntervalo of 2, a second entry one hour after the first is refused,
        // while entries two hours apart pass.
        return TCheckinDecision(pIntervalo, &pJournal).Run(pDesk.Adapter(), pBarCode).has_value();
    }

    struct TSale
    {
        int Checkin;
        QVariant QtdeLida;
        QString CheckinAt; // to the ten-thousandth of a second, empty for NULL
        int Online;
    };
    TSale Sale(int pId)
    {
        // Read through desk A. The check-in time is cast to VARCHAR so that the comparison sees
        // Firebird's own text, down to the four decimal places Stamp writes.
        const TSqlResultSet row =
            FDeskA->Adapter()
                .Statement()
                .Build(QStringLiteral("SELECT VEN_CHECKIN, VEN_QTDE_LIDA, CAST(VEN_CHECKIN_DTHR AS VARCHAR(24)), "
                                      "VEN_ONLINE FROM VENDA WHERE VEN_ID = ?"),
                       {pId})
                .AsIterator();
        return {row.Value(0).toInt(), row.Value(1), row.Value(2).toString(), row.Value(3).toInt()};
    }
    std::vector<TJournalRow> Rows(int pId) { return TCheckinJournal::RowsOfSales(FDeskA->Adapter(), {pId}); }

    // Matches Firebird's VARCHAR form of a whole-second timestamp: a time of 19:00:00 gives "...
    // 19:00:00.0000".
    static QString Stamp(const QDateTime& pTime) { return pTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.0000")); }

    TTestFolder FFolder;
    QString FDatabase;
    std::unique_ptr<TTestConnection> FDeskA;
    std::unique_ptr<TTestConnection> FDeskB;
    const TCheckinJournal FJournalA{QStringLiteral("Portaria 1"), QStringLiteral("ana")};
    const TCheckinJournal FJournalB{QStringLiteral("Portaria 2"), QStringLiteral("bia")};
    const TCheckinSupervisor FSupervisorA{FJournalA, 2};
    const TCheckinSupervisor FSupervisorB{FJournalB, 2};
};

namespace {

// More marks a case where the search reached its cap, so only the count and the order of the ids
// are checked.
struct TSearchCase
{
    const char* Name;
    TSaleSearchKind Kind;
    QString Text;
    std::vector<qint64> Ids;
    bool More = false;
};

} // namespace

TEST_F(CheckinSupervisorTest, FindsSalesByBarcodeEndNumberOrTicketWithTheirJournal)
{
    // Sales 1 and 3 share their last four digits, and sale 2 has the ticket type that the
    // description case finds.
    InsertSale(*FDeskA, 1, QStringLiteral("7891234500017"), 1);
    InsertSale(*FDeskA, 2, QStringLiteral("7891234500024"), 3);
    InsertSale(*FDeskA, 3, QStringLiteral("7899999900017"), 1);
    QStringList staff;
    // kMaxHits + 5 staff sales on ticket 9 make sure the description search goes past its cap.
    for (int id = 100; id < 100 + TCheckinSupervisor::kMaxHits + 5; ++id) {
        staff << QStringLiteral("INSERT INTO VENDA (VEN_ID, VEN_POV_ID, VEN_ING_ID, VEN_EVE_ID, VEN_EAN, VEN_VALOR, "
                                "VEN_TIPO, VEN_DTHR, VEN_ONLINE, VEN_ORIGEM, VEN_CHECKIN) VALUES (%1, 1, 9, 1, '55%1', "
                                "0, 'CORTESIA', CURRENT_TIMESTAMP, 1, 'PDV', 0)")
                     .arg(id);
    }
    FDeskA->Adapter().ExecuteInTransaction(staff);
    // One admission and one refusal at desk B give sale 1 a two-row journal for the checks at the
    // end.
    ASSERT_TRUE(Scan(*FDeskB, FJournalB, QStringLiteral("7891234500017")));
    ASSERT_THROW(Scan(*FDeskB, FJournalB, QStringLiteral("7891234500017")), ECheckinRefusal);

    std::vector<qint64> manyStaff;
    for (int id = 100; id < 100 + TCheckinSupervisor::kMaxHits; ++id) {
        manyStaff.push_back(id);
    }
    // The barcode search trims its input and matches only endings: 0017 finds sales 1 and 3,
    // 500017 finds only sale 1, and 1234, taken from the middle, finds nothing.
    const std::vector<TSearchCase> cases = {
        {"the last digits of two barcodes", TSaleSearchKind::BarcodeEnd, "0017", {1, 3}},
        {"more digits narrow it down", TSaleSearchKind::BarcodeEnd, " 500017 ", {1}},
        {"the whole barcode", TSaleSearchKind::BarcodeEnd, "7891234500024", {2}},
        {"digits in the middle are no end", TSaleSearchKind::BarcodeEnd, "1234", {}},
        {"the sale number", TSaleSearchKind::SaleNumber, "2", {2}},
        {"a sale number nobody has", TSaleSearchKind::SaleNumber, "99999", {}},
        {"part of the ticket's description, any case", TSaleSearchKind::Description, "2 DIAS", {2}},
        {"a crowd shows its first sales only", TSaleSearchKind::Description, "credencial", manyStaff, true},
    };
    for (const TSearchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TSaleSearchResult result = FSupervisorA.Search(c.Kind, c.Text, FDeskA->Adapter());
        std::vector<qint64> ids;
        for (const TSaleHit& hit : result.Hits) {
            ids.push_back(hit.Sale.VenId);
        }
        if (c.More) {
            // Which of the crowd come first is the database's choice; how many is not.
            EXPECT_EQ(ids.size(), size_t(TCheckinSupervisor::kMaxHits));
            EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        } else {
            EXPECT_EQ(ids, c.Ids);
        }
        EXPECT_EQ(result.More, c.More);
    }

    // Each hit carries its state and its journal, oldest first.
    const TSaleSearchResult found = FSupervisorA.Search(TSaleSearchKind::BarcodeEnd, "0017", FDeskA->Adapter());
    ASSERT_EQ(found.Hits.size(), 2u);
    const TSaleHit& admitted = found.Hits.at(0);
    EXPECT_EQ(admitted.Ean, QStringLiteral("7891234500017"));
    EXPECT_EQ(admitted.Sale.Descricao, QStringLiteral("Pista"));
    EXPECT_EQ(SaleStateText(admitted.Sale), QStringLiteral("Check-in feito"));
    ASSERT_EQ(admitted.Journal.size(), 2u);
    EXPECT_EQ(admitted.Journal.at(0).Result, TJournalResult::Accepted);
    EXPECT_EQ(admitted.Journal.at(1).Result, TJournalResult::Refused);
    // The admission desk is B, where the accepted scan happened, even though A ran the search.
    EXPECT_EQ(AdmissionDeskOf(admitted), QStringLiteral("Portaria 2"));
    EXPECT_EQ(SaleStateText(found.Hits.at(1).Sale), QStringLiteral("Sem check-in"));
    EXPECT_TRUE(found.Hits.at(1).Journal.empty());
}

TEST_F(CheckinSupervisorTest, ASearchOrReasonThatCannotBeUsedSaysWhyBeforeTheDatabase)
{
    const QString digits = QStringLiteral("Informe ao menos 4 dígitos do final do código de barras.");
    const QString number = QStringLiteral("Informe o número da venda, só com dígitos.");
    const QString letters = QStringLiteral("Informe ao menos 3 letras da descrição do ingresso.");
    // These checks need no database. Fewer than 4 digits, a non-digit in the ending, or an empty
    // input fails. So does a sale number that is empty, signed, not numeric or too large, or fewer
    // than 3 letters after trimming. Inputs that pass give an empty refusal.
    const std::vector<std::tuple<TSaleSearchKind, QString, QString>> cases = {
        {TSaleSearchKind::BarcodeEnd, "123", digits}, {TSaleSearchKind::BarcodeEnd, "12a45", digits},
        {TSaleSearchKind::BarcodeEnd, "", digits},    {TSaleSearchKind::BarcodeEnd, "1234", ""},
        {TSaleSearchKind::SaleNumber, "", number},    {TSaleSearchKind::SaleNumber, "-4", number},
        {TSaleSearchKind::SaleNumber, "12x", number}, {TSaleSearchKind::SaleNumber, "9999999999", number},
        {TSaleSearchKind::SaleNumber, " 42 ", ""},    {TSaleSearchKind::Description, " ab ", letters},
        {TSaleSearchKind::Description, "Pis", ""},
    };
    for (const auto& [kind, text, message] : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(RefusalOf([&] { TCheckinSupervisor::CheckSearch(kind, text); }), message);
    }
    EXPECT_EQ(RefusalOf([] { TCheckinSupervisor::CheckMotivo(QStringLiteral("  \t ")); }),
              QStringLiteral("Informe o motivo."));
    // A valid reason is trimmed and its inner runs of spaces collapse to one.
    EXPECT_EQ(TCheckinSupervisor::CheckMotivo(QStringLiteral(" etiqueta  rasgada ")),
              QStringLiteral("etiqueta rasgada"));
}

// At a big event VENDA has about a million rows: no search, and no journal query, may read them all.
TEST_F(CheckinSupervisorTest, SearchesAndJournalQueriesWalkIndexes)
{
    InsertSale(*FDeskA, 1, QStringLiteral("7891234500017"), 1);
    ASSERT_TRUE(Scan(*FDeskA, FJournalA, QStringLiteral("7891234500017")));
    QStringList sent;
    // The observer records each SQL text the adapter sends, so the plans below are for the
    // statements actually used.
    FDeskA->Adapter().SetObserver([&](const QString& pSql) { sent << pSql; });
    FSupervisorA.Search(TSaleSearchKind::BarcodeEnd, "0017", FDeskA->Adapter());
    FSupervisorA.Search(TSaleSearchKind::SaleNumber, "1", FDeskA->Adapter());
    FSupervisorA.Search(TSaleSearchKind::Description, "Pista", FDeskA->Adapter());
    FSupervisorA.LastAdmission(FDeskA->Adapter());
    TCheckinJournal::AdmissionDesk(FDeskA->Adapter(), 1, 1);
    FDeskA->Adapter().SetObserver(nullptr);
    sent.removeDuplicates();
    // After removing duplicates, the three searches, LastAdmission and AdmissionDesk must yield at
    // least five distinct statements.
    ASSERT_GE(sent.size(), 5);
    for (const QString& sql : sent) {
        SCOPED_TRACE(sql.toStdString());
        const QString plan = QueryPlan(FDatabase, sql);
        ASSERT_FALSE(plan.isEmpty());
        EXPECT_FALSE(plan.contains(QStringLiteral("VENDA NATURAL"))) << plan.toStdString();
        // A NATURAL plan on VENDA, on the journal table or on the aliases L or U means a full
        // scan.
        EXPECT_FALSE(plan.contains(QRegularExpression(QStringLiteral("(CHECKIN_LEITURA|\\bL|\\bU) NATURAL"))))
            << plan.toStdString();
    }
    // The first statement recorded is the barcode search, and it must use the reversed-EAN index.
    const QString barcodePlan = QueryPlan(FDatabase, sent.at(0));
    EXPECT_TRUE(barcodePlan.contains(QStringLiteral("VENDA INDEX (IDX_VENDA_EAN_REVERSO)")))
        << barcodePlan.toStdString();
}

namespace {

// CheckinAt and QtdeLida are the sale's state before the admission; Entrada is the entry number
// expected after it.
struct TAdmitCase
{
    const char* Name;
    int TicketType;
    int Checkin;
    QVariant CheckinAt;
    QVariant QtdeLida;
    QString Refusal; // empty: admitted
    int Entrada = 0;
};

} // namespace

TEST_F(CheckinSupervisorTest, AManualAdmissionGoesThroughTheRuleAndIsJournalledWithItsReason)
{
    const QString done = CheckinAlreadyDoneReason();
    // Type 1 admits once. Type 4 admits a third entry three hours after the last one, but refuses
    // one an hour later under interval 2. Type 3 is used up at 2 entries.
    const std::vector<TAdmitCase> cases = {
        {"a single entry not yet used", 1, 0, {}, {}, {}, 1},
        {"a single entry already used", 1, 1, T0().addSecs(-3600), 1, done},
        {"the third of three entries", 4, 1, T0().addSecs(-3 * 3600), 2, {}, 3},
        {"a second entry within the interval", 4, 1, T0().addSecs(-3600), 1, CheckinIntervalReason(2)},
        {"every entry used", 3, 1, T0().addSecs(-5 * 3600), 2, done},
    };
    int id = 0;
    for (const TAdmitCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString barcode = QStringLiteral("7770%1").arg(++id);
        InsertSale(*FDeskA, id, barcode, c.TicketType, c.Checkin, c.CheckinAt, c.QtdeLida);
        const TSale before = Sale(id);
        // The checks inside run only when Admit returns: a manual admission is recorded at the
        // fixed clock, under the supervisor's own desk.
        const QString refusal = RefusalOf([&] {
            const TCheckinRow admitted = FSupervisorA.Admit(id, QStringLiteral("etiqueta ilegível"), FDeskA->Adapter());
            EXPECT_EQ(admitted.RecordedAt, T0());
            EXPECT_EQ(admitted.CheckinDesk, QStringLiteral("Portaria 1"));
        });
        const std::vector<TJournalRow> rows = Rows(id);
        if (!c.Refusal.isEmpty()) {
            // A refusal is the barcode, then CRLF, then the rule's reason. Nothing is journalled
            // and the sale is left untouched.
            EXPECT_EQ(refusal, barcode + QStringLiteral("\r\n") + c.Refusal);
            EXPECT_TRUE(rows.empty());
            EXPECT_EQ(Sale(id).QtdeLida, before.QtdeLida);
            EXPECT_EQ(Sale(id).CheckinAt, before.CheckinAt);
            continue;
        }
        EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
        const TSale after = Sale(id);
        EXPECT_EQ(after.Checkin, 1);
        EXPECT_EQ(after.QtdeLida.toInt(), c.Entrada);
        EXPECT_EQ(after.CheckinAt, Stamp(T0()));
        // A manual admission leaves the online mark at 0.
        EXPECT_EQ(after.Online, 0);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Result, TJournalResult::Manual);
        EXPECT_EQ(rows[0].Motivo, QStringLiteral("etiqueta ilegível"));
        EXPECT_EQ(rows[0].Entrada, c.Entrada);
        EXPECT_EQ(rows[0].Ean, barcode);
        EXPECT_EQ(rows[0].Caixa, QStringLiteral("Portaria 1"));
        EXPECT_EQ(rows[0].Usuario, QStringLiteral("ana"));
    }

    // An unknown sale and a blank reason each get their own message; the blank reason leaves sale
    // 50 unjournalled and not checked in.
    EXPECT_EQ(RefusalOf([&] { FSupervisorA.Admit(999, QStringLiteral("sem etiqueta"), FDeskA->Adapter()); }),
              QStringLiteral("A venda 999 não foi encontrada."));
    InsertSale(*FDeskA, 50, QStringLiteral("777050"), 1);
    EXPECT_EQ(RefusalOf([&] { FSupervisorA.Admit(50, QStringLiteral(" "), FDeskA->Adapter()); }),
              QStringLiteral("Informe o motivo."));
    EXPECT_TRUE(Rows(50).empty());
    EXPECT_EQ(Sale(50).Checkin, 0);
}

namespace {

struct TUndoCase
{
    const char* Name;
    int TicketType;
    QString EarlierCheckin; // the sale's check-in time before the journal, as Firebird keeps it; empty = NULL
    int Entries;            // admitted through the journal, two hours apart
    int Undone;             // which entry is taken back (1-based)
    QString Refusal;        // empty: taken back
};

} // namespace

TEST_F(CheckinSupervisorTest, UndoTakesBackExactlyThatEntryUnlessTheSaleChangedSince)
{
    const QString changed = QStringLiteral("O ingresso mudou depois desta entrada (houve outra entrada depois dela); "
                                           "ela não pode mais ser desfeita.");
    const std::vector<TUndoCase> cases = {
        {"a single entry goes back to not checked in", 1, {}, 1, 1, {}},
        {"the last of two entries goes back to the first one's time", 4, {}, 2, 2, {}},
        {"the only entry of a multi-entry ticket", 4, {}, 1, 1, {}},
        {"an earlier time comes back to the ten-thousandth", 4, "2026-12-11 10:00:00.1234", 1, 1, {}},
        {"an entry with another after it", 4, {}, 2, 1, changed},
    };
    int id = 0;
    for (const TUndoCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString barcode = QStringLiteral("8880%1").arg(++id);
        // A sale with an earlier time starts checked in with a count of 0, so undoing its only
        // entry must restore that exact time rather than NULL.
        InsertSale(*FDeskA, id, barcode, c.TicketType, c.EarlierCheckin.isEmpty() ? 0 : 1);
        if (!c.EarlierCheckin.isEmpty()) {
            FDeskA->Exec(QStringLiteral("UPDATE VENDA SET VEN_CHECKIN_DTHR = CAST(? AS TIMESTAMP), VEN_QTDE_LIDA = 0 "
                                        "WHERE VEN_ID = ?"),
                         {c.EarlierCheckin, id});
        }
        // states[k] is the sale after k entries; states[0] is the sale before any.
        std::vector<TSale> states{Sale(id)};
        for (int entry = 1; entry <= c.Entries; ++entry) {
            // Entries are two hours apart, so each scan is admitted.
            TClock::SetFixed(T0().addSecs(qint64(entry - 1) * 2 * 3600));
            ASSERT_TRUE(Scan(*FDeskB, FJournalB, barcode));
            states.push_back(Sale(id));
        }
        const std::vector<TJournalRow> admissions = Rows(id);
        ASSERT_EQ(admissions.size(), size_t(c.Entries));
        const TJournalRow& target = admissions.at(size_t(c.Undone - 1));

        // One minute later, so the undo row's time differs from the admission's.
        TClock::Advance(60 * 1000);
        const QString refusal =
            RefusalOf([&] { FSupervisorA.Undo(target.Id, QStringLiteral("entrou por engano"), FDeskA->Adapter()); });
        EXPECT_EQ(refusal, c.Refusal);
        const TSale after = Sale(id);
        if (!c.Refusal.isEmpty()) {
            EXPECT_EQ(after.QtdeLida, states.back().QtdeLida);
            EXPECT_EQ(after.CheckinAt, states.back().CheckinAt);
            EXPECT_EQ(Rows(id).size(), admissions.size());
            continue;
        }
        // Back to the state before that entry, save the flag a single entry drops and the online mark.
        const TSale& previous = states.at(size_t(c.Undone - 1));
        EXPECT_EQ(after.QtdeLida.toInt(), c.Undone - 1);
        EXPECT_EQ(after.CheckinAt, previous.CheckinAt);
        // Example: undoing entry 2 of 2 on type 4 leaves a count of 1 and the flag at 1, while
        // undoing an only entry leaves 0.
        EXPECT_EQ(after.Checkin, c.TicketType == 4 && c.Undone > 1 ? 1 : 0);
        EXPECT_EQ(after.Online, 0);
        const std::vector<TJournalRow> rows = Rows(id);
        ASSERT_EQ(rows.size(), admissions.size() + 1);
        const TJournalRow& undo = rows.back();
        EXPECT_EQ(undo.Result, TJournalResult::Undo);
        EXPECT_EQ(undo.UndoneId, target.Id);
        EXPECT_EQ(undo.Entrada, target.Entrada);
        EXPECT_EQ(undo.Motivo, QStringLiteral("entrou por engano"));
        EXPECT_EQ(undo.Caixa, QStringLiteral("Portaria 1"));
        EXPECT_EQ(undo.DtHr, TClock::Now());

        // Taken back once only; the ticket may then enter again.
        EXPECT_EQ(RefusalOf([&] { FSupervisorA.Undo(target.Id, QStringLiteral("de novo"), FDeskA->Adapter()); }),
                  QStringLiteral("Esta entrada já foi desfeita."));
        // Three hours on, the ticket is admitted again and gets entry number Undone.
        TClock::Advance(3 * 3600 * 1000);
        EXPECT_TRUE(Scan(*FDeskB, FJournalB, barcode));
        EXPECT_EQ(Sale(id).QtdeLida.toInt(), c.Undone);
    }
}

TEST_F(CheckinSupervisorTest, UndoRefusesWhatIsNoAdmissionOrWasChangedOutsideTheJournal)
{
    InsertSale(*FDeskA, 1, QStringLiteral("9990001"), 1);
    ASSERT_TRUE(Scan(*FDeskA, FJournalA, QStringLiteral("9990001")));
    ASSERT_THROW(Scan(*FDeskA, FJournalA, QStringLiteral("9990001")), ECheckinRefusal);
    const std::vector<TJournalRow> rows = Rows(1);
    ASSERT_EQ(rows.size(), 2u);

    // Row 1 is the refused scan, not an admission, so it is treated like an id that is not in the
    // journal.
    EXPECT_EQ(RefusalOf([&] { FSupervisorA.Undo(rows[1].Id, QStringLiteral("x"), FDeskA->Adapter()); }),
              QStringLiteral("A entrada %1 não está no registro de entradas.").arg(rows[1].Id));
    EXPECT_EQ(RefusalOf([&] { FSupervisorA.Undo(123456, QStringLiteral("x"), FDeskA->Adapter()); }),
              QStringLiteral("A entrada 123456 não está no registro de entradas."));
    EXPECT_EQ(RefusalOf([&] { FSupervisorA.Undo(rows[0].Id, QString(), FDeskA->Adapter()); }),
              QStringLiteral("Informe o motivo."));
    // A desk of an older version (no journal) counted another entry meanwhile.
    FDeskA->Exec(QStringLiteral("UPDATE VENDA SET VEN_QTDE_LIDA = 2 WHERE VEN_ID = 1"));
    EXPECT_TRUE(RefusalOf([&] {
                    FSupervisorA.Undo(rows[0].Id, QStringLiteral("x"), FDeskA->Adapter());
                }).startsWith(QStringLiteral("O ingresso mudou depois desta entrada")));
    // The refused undo leaves the outside count and the journal as they were.
    EXPECT_EQ(Sale(1).QtdeLida.toInt(), 2);
    EXPECT_EQ(Rows(1).size(), 2u);
}

TEST_F(CheckinSupervisorTest, TheDefaultUndoIsThisDesksLatestAdmission)
{
    for (int id = 1; id <= 3; ++id) {
        InsertSale(*FDeskA, id, QStringLiteral("6660%1").arg(id), 1);
    }
    // An empty optional while this desk has no admission.
    EXPECT_FALSE(FSupervisorA.LastAdmission(FDeskA->Adapter()));
    ASSERT_TRUE(Scan(*FDeskA, FJournalA, QStringLiteral("66601")));
    ASSERT_TRUE(Scan(*FDeskA, FJournalA, QStringLiteral("66602")));
    ASSERT_TRUE(Scan(*FDeskB, FJournalB, QStringLiteral("66603")));
    EXPECT_FALSE(Scan(*FDeskA, FJournalA, QStringLiteral("0000"))); // a miss is no admission
    EXPECT_THROW(FSupervisorB.Admit(1, QStringLiteral("x"), FDeskB->Adapter()), ECheckinRefusal); // already in
    // Each desk's latest admission is its own: A's is sale 2, even though B admitted sale 3 later.
    EXPECT_EQ(FSupervisorA.LastAdmission(FDeskA->Adapter()).value().VenId, 2);
    EXPECT_EQ(FSupervisorB.LastAdmission(FDeskB->Adapter()).value().VenId, 3);

    // Once taken back, the latest admission is the one before it, never the undone one again.
    FSupervisorA.Undo(FSupervisorA.LastAdmission(FDeskA->Adapter()).value().Id, QStringLiteral("engano"),
                      FDeskA->Adapter());
    EXPECT_EQ(FSupervisorA.LastAdmission(FDeskA->Adapter()).value().VenId, 1);
    FSupervisorA.Undo(FSupervisorA.LastAdmission(FDeskA->Adapter()).value().Id, QStringLiteral("engano"),
                      FDeskA->Adapter());
    EXPECT_FALSE(FSupervisorA.LastAdmission(FDeskA->Adapter()));
}

// Desk B's scan reads the sale, then desk A takes the entry back before B writes: B's write finds the
// sale changed and decides again on it as the undo left it.
TEST_F(CheckinSupervisorTest, AScanCaughtByAnUndoDecidesAgainOnTheSaleTheUndoLeft)
{
    InsertSale(*FDeskA, 1, QStringLiteral("4440001"), 4);
    // With interval 0, a second entry is allowed at once.
    ASSERT_TRUE(Scan(*FDeskA, FJournalA, QStringLiteral("4440001"), 0));
    const TJournalRow first = Rows(1).at(0);
    bool undone = false;
    // The callback runs between B's read and B's write. The flag lets the undo happen only the
    // first time, so B's decision taken again runs undisturbed.
    const auto row = TCheckinDecision(0, &FJournalB).Run(FDeskB->Adapter(), QStringLiteral("4440001"), [&] {
        if (!undone) {
            undone = true;
            FSupervisorA.Undo(first.Id, QStringLiteral("engano"), FDeskA->Adapter());
        }
    });
    ASSERT_TRUE(row);
    EXPECT_TRUE(undone);
    // A's entry is undone and B's is admitted: the count is 1, and B's row is entry 1 again.
    EXPECT_EQ(Sale(1).QtdeLida.toInt(), 1);
    const std::vector<TJournalRow> rows = Rows(1);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].Result, TJournalResult::Undo);
    EXPECT_EQ(rows[2].Result, TJournalResult::Accepted);
    EXPECT_EQ(rows[2].Caixa, QStringLiteral("Portaria 2"));
    EXPECT_EQ(rows[2].Entrada, 1);
}

namespace {

// The journal of one sale, replayed in the order it was written, must lead to the sale's own state.
void ExpectJournalLeadsTo(const std::vector<TJournalRow>& pRows, int pQtdeLida, const QVariant& pCheckinAt)
{
    // Admissions are treated as a stack: each admission must be numbered one past the live count,
    // and each undo must name the top entry and carry its number. The stored time must equal the
    // last live entry's time cut to whole seconds; with nothing live it must be NULL.
    std::vector<TJournalRow> live;
    for (const TJournalRow& row : pRows) {
        SCOPED_TRACE(::testing::Message() << "row " << row.Id);
        if (row.IsAdmission()) {
            EXPECT_EQ(row.Entrada, int(live.size()) + 1);
            live.push_back(row);
        } else if (row.Result == TJournalResult::Undo) {
            ASSERT_FALSE(live.empty());
            EXPECT_EQ(row.UndoneId, live.back().Id);
            EXPECT_EQ(row.Entrada, int(live.size()));
            live.pop_back();
        }
    }
    EXPECT_EQ(int(live.size()), pQtdeLida);
    if (live.empty()) {
        EXPECT_TRUE(pCheckinAt.isNull());
    } else {
        const QDateTime last = live.back().DtHr;
        EXPECT_EQ(pCheckinAt.toDateTime(),
                  QDateTime(last.date(), QTime(last.time().hour(), last.time().minute(), last.time().second())));
    }
}

} // namespace

TEST_F(CheckinSupervisorTest, OneDeskUndoingWhileAnotherScansKeepsTheCountAndTheJournalInStep)
{
    TClock::Reset(); // the desks' own clocks, read from both threads
    InsertSale(*FDeskA, 1, QStringLiteral("3330001"), 9);
    // With interval 0 and ticket 9 allowing 1000 entries, each of the 40 scans is expected to
    // admit.
    constexpr int kRounds = 40;
    std::atomic<bool> go{false};
    std::atomic<bool> scanned{false};
    std::atomic<int> admitted{0};
    std::atomic<int> undone{0};
    std::vector<std::string> failures;
    // Both threads append to failures, so every append takes this mutex.
    std::mutex failuresMutex;
    auto fail = [&](const QString& pText) {
        const std::lock_guard<std::mutex> lock(failuresMutex);
        failures.push_back(pText.toStdString());
    };

    std::thread scanner([&] {
        TTestConnection desk(FDatabase);
        // Both threads spin until go is set, so they start together, each on its own connection.
        while (!go) {
            std::this_thread::yield();
        }
        for (int i = 0; i < kRounds; ++i) {
            try {
                if (TCheckinDecision(0, &FJournalB).Run(desk.Adapter(), QStringLiteral("3330001"))) {
                    ++admitted;
                }
            } catch (const std::exception& error) {
                fail(ExceptionMessage(error));
            }
            // A pause now and then, so the other desk's undo sometimes gets through between two entries.
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 == 0 ? 40 : 0));
        }
        scanned = true;
    });
    std::thread undoer([&] {
        TTestConnection desk(FDatabase);
        while (!go) {
            std::this_thread::yield();
        }
        // Undoes until the scanner is done, so the undos interleave with the scans.
        while (!scanned) {
            try {
                // The newest admission not yet taken back, as this desk sees the journal now.
                std::optional<TJournalRow> target;
                const std::vector<TJournalRow> rows = TCheckinJournal::RowsOfSales(desk.Adapter(), {1});
                for (const TJournalRow& row : rows) {
                    if (row.IsAdmission()) {
                        target = row;
                    } else if (row.Result == TJournalResult::Undo && target && row.UndoneId == target->Id) {
                        target.reset();
                    }
                }
                if (target) {
                    FSupervisorA.Undo(target->Id, QStringLiteral("teste"), desk.Adapter());
                    ++undone;
                }
            } catch (const ECheckinSupervisorException&) {
                // Overtaken by the other desk: refused, nothing written.
            } catch (const std::exception& error) {
                fail(ExceptionMessage(error));
            }
        }
    });
    go = true;
    scanner.join();
    undoer.join();

    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(admitted.load(), kRounds);
    EXPECT_GT(undone.load(), 0);
    const TSqlResultSet sale =
        FDeskA->Adapter()
            .Statement()
            .Build(QStringLiteral("SELECT VEN_QTDE_LIDA, VEN_CHECKIN_DTHR FROM VENDA WHERE VEN_ID = 1"))
            .AsIterator();
    // The count must equal admissions minus undos, and replaying the journal must agree with it.
    EXPECT_EQ(sale.Value(0).toInt(), admitted - undone);
    ExpectJournalLeadsTo(Rows(1), sale.Value(0).toInt(), sale.Value(1));
}

TEST_F(CheckinSupervisorTest, TwoSupervisorsTakingBackTheSameEntryAtOnceTakeItBackOnce)
{
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        // Odd rounds use ticket type 1 and even rounds type 4, so both kinds of ticket are raced.
        InsertSale(*FDeskA, round, QStringLiteral("2220%1").arg(round), round % 2 ? 1 : 4);
        ASSERT_TRUE(Scan(*FDeskA, FJournalA, QStringLiteral("2220%1").arg(round)));
        const qint64 admission = Rows(round).at(0).Id;
        std::atomic<int> ready{0};
        std::atomic<int> succeeded{0};
        std::atomic<int> failed{0};
        auto undo = [&](const TCheckinSupervisor& pSupervisor) {
            TTestConnection desk(FDatabase);
            ++ready;
            // Each thread waits until the other has its connection, so the two undos start as
            // close together as possible.
            while (ready < 2) {
                std::this_thread::yield();
            }
            try {
                pSupervisor.Undo(admission, QStringLiteral("duplicado"), desk.Adapter());
                ++succeeded;
            } catch (const ECheckinSupervisorException&) {
            } catch (const std::exception&) {
                ++failed;
            }
        };
        std::thread first(undo, std::cref(FSupervisorA));
        std::thread second(undo, std::cref(FSupervisorB));
        first.join();
        second.join();
        // Exactly one undo wins. The sale goes back to not checked in, and the journal holds the
        // admission and a single undo.
        EXPECT_EQ(succeeded.load(), 1);
        EXPECT_EQ(failed.load(), 0);
        EXPECT_EQ(Sale(round).QtdeLida.toInt(), 0);
        EXPECT_EQ(Sale(round).Checkin, 0);
        EXPECT_EQ(Rows(round).size(), 2u);
    }
}

// What the supervisor reads when the database fails is a plain sentence, never Firebird's English.
TEST(CheckinSupervisorControllerTest, AFailedRequestSaysWhatFailedInPortuguese)
{
    const QTemporaryDir folder;
    // Points at a database file that does not exist, in a fresh temporary folder; the answer comes
    // through the callback once events are processed.
    TCheckinSupervisorCTR controller(
        {folder.filePath(QStringLiteral("nenhum.fdb")), QStringLiteral("SYSDBA"), QStringLiteral("masterkey"), {}},
        TCheckinJournal(QStringLiteral("Caixa 1"), QStringLiteral("ana")), 0);
    std::optional<TSupervisorAnswer> told;
    controller.Search(TSaleSearchKind::BarcodeEnd, QStringLiteral("1234"),
                      [&told](const TSupervisorAnswer& pAnswer, const TSaleSearchResult&) { told = pAnswer; });
    const QDeadlineTimer deadline(20000);
    // Processes events until the answer arrives or 20 s pass.
    while (!told && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    ASSERT_TRUE(told.has_value());
    EXPECT_EQ(told->Kind, TSupervisorAnswer::TKind::Failed);
    EXPECT_EQ(told->Message,
              QStringLiteral("O arquivo do banco de dados não foi encontrado; confira o caminho do banco "
                             "de dados na configuração."));
    EXPECT_EQ(told->Situation, QStringLiteral("Falha no banco de dados."));
}
