/*
 * Tests the check-in rule of the barcode reader against a real base database. Each test inserts
 * VENDA rows, fixes the clock, scans through TCheckinReaderCTR or CheckinAnswer, and compares the
 * verdict, message or exception with the four check-in columns read back by State. The fixture
 * writes the properties files the configuration reads and calls Release on the matching config
 * class after each write, before a reader is built on it. TClock is fixed per scan and reset in
 * TearDown, so times written by the reader follow T0 plus the scan's offset.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/Kivo.Checkin.Reader.CTR.h"
#include "checkin/door/Kivo.Checkin.Answer.h"
#include "config/Kivo.Checkin.Config.h"
#include "config/Kivo.Server.Config.h"
#include "data/Kivo.Server.Venda.BC.h"
#include "database/Kivo.Server.Database.Access.h"
#include "database/Kivo.Server.Database.h"
#include "infra/Kivo.Infra.Clock.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>

using namespace kivo;
using namespace kivo::test;

namespace {

// Scan offsets and stored check-in times are in milliseconds from T0, so 4 * kHour + 750 is
// 14,400,750 ms, that is, 22:00:00.750.
constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;
// A refusal message is the barcode, this separator, then the reason, as the Refused branch
// rebuilds it.
const QString kCrLf = QStringLiteral("\r\n");

// A fixed moment that every scan time below is counted from.
QDateTime T0()
{
    return QDateTime(QDate(2026, 12, 12), QTime(18, 0, 0));
}

// The four columns a check-in writes.
struct TSaleState
{
    // The fields follow the column order of State's SELECT; a state with all four null stands for
    // a missing row.
    QVariant Checkin;
    QVariant CheckinDtHr;
    QVariant QtdeLida;
    QVariant Online;
};

// Renders a state for failure output, writing NULL where a column is null so it is not mistaken
// for 0 or an empty time.
std::string Show(const TSaleState& pState)
{
    auto text = [](const QVariant& value) {
        return value.isNull() ? std::string("NULL") : value.toString().toStdString();
    };
    return "{checkin " + text(pState.Checkin) + ", time " + text(pState.CheckinDtHr) + ", count " +
           text(pState.QtdeLida) + ", online " + text(pState.Online) + "}";
}

// Null equals only null; if either side is a date-time both compare as date-times, otherwise as
// 64-bit integers, so a literal 1 matches a stored 1 of whatever integer type the driver returns.
bool SameValue(const QVariant& pA, const QVariant& pB)
{
    if (pA.isNull() || pB.isNull()) {
        return pA.isNull() == pB.isNull();
    }
    if (pA.metaType().id() == QMetaType::QDateTime || pB.metaType().id() == QMetaType::QDateTime) {
        return pA.toDateTime() == pB.toDateTime();
    }
    return pA.toLongLong() == pB.toLongLong();
}

// Compares field by field through SameValue rather than QVariant equality, which would also
// compare the driver's types.
bool operator==(const TSaleState& pA, const TSaleState& pB)
{
    return SameValue(pA.Checkin, pB.Checkin) && SameValue(pA.CheckinDtHr, pB.CheckinDtHr) &&
           SameValue(pA.QtdeLida, pB.QtdeLida) && SameValue(pA.Online, pB.Online);
}

} // namespace

// A desk's controller over a fresh base database, with Checkin.Intervalo set per case.
class CheckinRuleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called before the database and config files exist, ahead of any reader being built.
        SetConnectOnConfigure(false);
        FDatabase = CreateBaseDatabase(FFolder.Path());
        {
            TTestConnection connection(FDatabase);
            // Adds ticket type 5 with ING_VIAS 0; its description and type match entry 5 of
            // kTicketTexts.
            connection.Exec(QStringLiteral("INSERT INTO INGRESSO (ING_ID, ING_EVE_ID, ING_PASSAPORTE, ING_VIAS, "
                                           "ING_DESCRICAO, ING_TIPO) VALUES (5, 1, 0, 0, 'Cortesia', 'Convite')"));
        }
        FFolder.WriteLines(QStringLiteral("KivoServer.properties"), {QStringLiteral("Server.Database=") + FDatabase});
        // Each test starts with no interval; the rule cases set their own per case.
        SetIntervalo(0);
        // Built last, after both properties files are in place.
        FReader = std::make_unique<TCheckinReaderCTR>();
    }
    void TearDown() override
    {
        // The reader is dropped before the clock is reset, so nothing it holds outlives the fixed
        // time.
        FReader.reset();
        TClock::Reset();
    }

    // A new reader on pDatabase, as a desk started with it configured.
    void PointAt(const QString& pDatabase)
    {
        FFolder.WriteLines(QStringLiteral("KivoServer.properties"), {QStringLiteral("Server.Database=") + pDatabase});
        // Released before the new reader is built, so that reader is made after the new database
        // path was written.
        TServerConfig::Release();
        FReader = std::make_unique<TCheckinReaderCTR>();
    }

    void SetIntervalo(int pHours)
    {
        // pHours may be zero or negative; the rule cases use both.
        FFolder.WriteLines(QStringLiteral("KivoCheckin.properties"),
                           {QStringLiteral("Checkin.Intervalo=") + QString::number(pHours)});
        TCheckinConfig::Release();
    }

    TSaleState State(int pId)
    {
        // A separate connection, so the row is read as another client sees it after the reader's
        // write.
        TTestConnection connection(FDatabase);
        const TSqlResultSet row =
            connection.Adapter()
                .Statement()
                .Build(QStringLiteral("SELECT VEN_CHECKIN, VEN_CHECKIN_DTHR, VEN_QTDE_LIDA, VEN_ONLINE FROM VENDA "
                                      "WHERE VEN_ID = ?"),
                       {pId})
                .AsIterator();
        if (row.IsEmpty()) {
            // No row gives the all-null state, so a case without a sale still compares equal
            // before and after.
            return {};
        }
        return {row.Value(0), row.Value(1), row.Value(2), row.Value(3)};
    }

    TTestFolder FFolder;
    QString FDatabase;
    std::unique_ptr<TCheckinReaderCTR> FReader;
};

namespace {

enum class TOutcome
{
    Accepted,
    NotFound,
    Refused
};

struct TScan
{
    qint64 At; // milliseconds from T0
    TOutcome Outcome;
    QString Reason = QString(); // of a refusal, after the barcode and CR LF
};

struct TRuleCase
{
    const char* Name;
    int TicketType; // 1: vias 1, 2: vias NULL, 3: vias 2, 4: vias 3, 5: vias 0, 99: no such ticket type
    int Intervalo;
    std::vector<TScan> Scans;
    // Initial VEN_CHECKIN; CheckinAt and ReadCount set the other stored columns, null by default.
    int Checkin = 0;
    std::optional<qint64> CheckinAt = std::nullopt; // stored check-in time from T0; none = NULL
    QVariant ReadCount = QVariant();
    // False inserts no row at all, so the barcode matches nothing.
    bool HasSale = true;
    // Empty means the test builds 7700 followed by the case number.
    QString Barcode = QString();
    QString CheckinAtText = QString(); // a stored time finer than the driver reads, instead of CheckinAt
};

// Only the Accepted branch reads this map, so type 99, which appears only in a NotFound case, is
// never looked up.
const std::map<int, std::pair<QString, QString>> kTicketTexts = {
    {1, {QStringLiteral("Pista"), QStringLiteral("Inteira")}},
    {2, {QStringLiteral("Pista"), QStringLiteral("Meia-entrada")}},
    {3, {QStringLiteral("Passaporte 2 dias"), QStringLiteral("Inteira")}},
    {4, {QStringLiteral("Passaporte 3 dias"), QStringLiteral("Camarote")}},
    {5, {QStringLiteral("Cortesia"), QStringLiteral("Convite")}},
};

} // namespace

TEST_F(CheckinRuleTest, EveryOutcomeGivesItsVerdictAndRecordsExactlyWhatHappened)
{
    // The reasons are pinned first, since the cases below compare refusal messages against them.
    const QString done = CheckinAlreadyDoneReason();
    const QString within2 = CheckinIntervalReason(2);
    ASSERT_EQ(done, QStringLiteral("Código de barra já fez check-in"));
    ASSERT_EQ(within2, QStringLiteral("Já aconteceu um check-in de uma VIA nas últimas 2 horas."));
    using O = TOutcome;

    // For the three-entry case with a 2-hour interval: 0 is entry 1; 1 h 59 min is refused as
    // within the interval; 2 h is entry 2; 4 h plus 750 ms is entry 3, stored as 22:00:00; 5 h is
    // one hour after it and refused by interval; 6 h plus 1 s is past the interval but all three
    // entries are used, so it is already done. The future case stores 19:30: at 18:00 the distance
    // is 90 min, refused; at 17:30 it is exactly 2 h, accepted.
    const std::vector<TRuleCase> cases = {
        {"single entry: first scan, then already in", 1, 2, {{0, O::Accepted}, {10000, O::Refused, done}}},
        {"single entry counts a read count of 0 up to 1", 1, 0, {{0, O::Accepted}}, 0, {}, 0},
        {"single entry does not look at the read count", 1, 0, {{0, O::Accepted}}, 0, {}, 7},
        {"single entry already checked in", 1, 0, {{0, O::Refused, done}}, 1, -5 * kHour, 1},
        {"ING_VIAS NULL is single entry", 2, 0, {{0, O::Accepted}, {3 * kHour, O::Refused, done}}},
        {"ING_VIAS 0 is single entry", 5, 0, {{0, O::Accepted}, {3 * kHour, O::Refused, done}}},
        {"three entries at least two hours apart",
         4,
         2,
         {{0, O::Accepted},
          {kHour + 59 * kMinute, O::Refused, within2},
          {2 * kHour, O::Accepted},               // exactly the interval after the first
          {4 * kHour + 750, O::Accepted},         // stored to the second: 4 h 00 min 00 s
          {5 * kHour, O::Refused, within2},       // within the interval and all entries used
          {6 * kHour + 1000, O::Refused, done}}}, // past the interval, all entries used
        {"the interval message names the configured hours",
         3,
         3,
         {{0, O::Refused, CheckinIntervalReason(3)}},
         1,
         -kHour,
         1},
        {"Intervalo 0 never refuses by time", 3, 0, {{0, O::Accepted}, {1000, O::Accepted}, {2000, O::Refused, done}}},
        {"a negative Intervalo never refuses by time", 3, -4, {{0, O::Accepted}, {0, O::Accepted}}},
        {"a check-in time in the future counts by its distance",
         4,
         2,
         {{0, O::Refused, within2}, {-30 * kMinute, O::Accepted}},
         1,
         90 * kMinute,
         1},
        {"multi entry with the flag set and entries left", 4, 2, {{0, O::Accepted}}, 1, -5 * kHour, 1},
        {"no sale has the barcode", 1, 0, {{0, O::NotFound}}, 0, {}, {}, false},
        {"a sale whose ticket type does not exist", 99, 0, {{0, O::NotFound}}},
        {"a barcode with a single quote",
         1,
         0,
         {{0, O::Accepted}, {1000, O::Refused, done}},
         0,
         {},
         {},
         true,
         QStringLiteral("78'9 OR '1'='1")},
        {"a stored time finer than a millisecond still matches on write",
         4,
         2,
         {{0, O::Accepted}},
         1,
         {},
         1,
         true,
         QString(),
         QStringLiteral("2026-12-12 15:59:59.9999")},
    };

    // Each case gets its own VEN_ID, and with it its own default barcode, so cases never see each
    // other's rows.
    int id = 0;
    for (const TRuleCase& ruleCase : cases) {
        SCOPED_TRACE(ruleCase.Name);
        ++id;
        const QString barcode = ruleCase.Barcode.isEmpty() ? QStringLiteral("7700%1").arg(id) : ruleCase.Barcode;
        if (ruleCase.HasSale) {
            TTestConnection connection(FDatabase);
            InsertSale(connection, id, barcode, ruleCase.TicketType, ruleCase.Checkin,
                       ruleCase.CheckinAt ? QVariant(T0().addMSecs(*ruleCase.CheckinAt)) : QVariant(),
                       ruleCase.ReadCount);
            // Written as text so the column holds a fraction finer than a millisecond;
            // 15:59:59.9999 is 2 h and 0.1 ms before T0, past the 2-hour interval.
            if (!ruleCase.CheckinAtText.isEmpty()) {
                connection.Exec(
                    QStringLiteral("UPDATE VENDA SET VEN_CHECKIN_DTHR = CAST(? AS VARCHAR(24)) WHERE VEN_ID = ?"),
                    {ruleCase.CheckinAtText, id});
            }
        }
        // Set after the row exists and before any scan of the case.
        SetIntervalo(ruleCase.Intervalo);

        for (const TScan& scan : ruleCase.Scans) {
            SCOPED_TRACE(QStringLiteral("scan at %1 ms").arg(scan.At).toStdString());
            const TSaleState before = State(id);
            const QDateTime now = T0().addMSecs(scan.At);
            // The reader's idea of now is this exact moment, so the written check-in time can be
            // predicted.
            TClock::SetFixed(now);

            // Left empty when a refusal is thrown, which the Refused branch checks.
            std::optional<bool> found;
            QString refusal;
            try {
                found = FReader->ReadBarCode(barcode);
            } catch (const EServerVendaBCException& error) {
                refusal = error.Message();
            }
            // The reader must close its connection after every scan, whatever the outcome.
            EXPECT_FALSE(ServerConnection().IsConnected());

            const TSaleState after = State(id);
            switch (scan.Outcome) {
            case TOutcome::Accepted: {
                ASSERT_EQ(found, std::optional<bool>(true)) << refusal.toStdString();
                EXPECT_EQ(FReader->GetIngressoDescricao(), kTicketTexts.at(ruleCase.TicketType).first);
                EXPECT_EQ(FReader->GetIngressoTipo(), kTicketTexts.at(ruleCase.TicketType).second);
                // An accepted scan sets the flag, writes now truncated to the whole second, adds
                // one to the previous count, a null count becoming 1, and writes 0 to VEN_ONLINE.
                const TSaleState expected{
                    1, QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second())),
                    before.QtdeLida.toLongLong() + 1, 0};
                EXPECT_TRUE(after == expected) << Show(after) << " expected " << Show(expected);
                break;
            }
            case TOutcome::NotFound:
                EXPECT_EQ(found, std::optional<bool>(false)) << refusal.toStdString();
                break;
            case TOutcome::Refused:
                EXPECT_FALSE(found.has_value());
                EXPECT_EQ(refusal, barcode + kCrLf + scan.Reason);
                break;
            }
            // Anything but acceptance clears the ticket texts and leaves all four columns exactly
            // as they were.
            if (scan.Outcome != TOutcome::Accepted) {
                EXPECT_TRUE(FReader->GetIngressoDescricao().isEmpty());
                EXPECT_TRUE(FReader->GetIngressoTipo().isEmpty());
                EXPECT_TRUE(after == before) << Show(after) << " was " << Show(before);
            }
        }
    }
}

TEST_F(CheckinRuleTest, EmptyBarcodeIsRefusedBeforeAnyConnectionAndAnUnreachableDatabaseFailsUnchanged)
{
    {
        TTestConnection connection(FDatabase);
        InsertSale(connection, 1, QStringLiteral("1001"), 1);
    }
    // A first accepted scan leaves ticket texts set, so clearing them below is observable.
    ASSERT_TRUE(FReader->ReadBarCode(QStringLiteral("1001")));
    EXPECT_FALSE(FReader->GetIngressoDescricao().isEmpty());

    // A reader pointed at nothing: any attempt to connect fails.
    PointAt(FFolder.FilePath(QStringLiteral("missing/none.fdb")));
    // The reader now points at a missing file, so refusing with the empty-barcode message shows
    // the check runs before any connection attempt.
    try {
        FReader->ReadBarCode(QString());
        FAIL() << "an empty barcode must be refused";
    } catch (const EServerVendaBCException& error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Código de barra não informado"));
    }
    EXPECT_TRUE(FReader->GetIngressoDescricao().isEmpty());

    QString databaseMessage;
    // A refusal exception would fail the test; only the database error is accepted, and its text
    // is kept to compare with the answer's small print.
    try {
        FReader->ReadBarCode(QStringLiteral("1001"));
        FAIL() << "the database cannot be reached";
    } catch (const EServerVendaBCException&) {
        FAIL() << "a database error must not become a refusal";
    } catch (const EDatabaseError& error) {
        databaseMessage = error.Message();
    }
    EXPECT_FALSE(databaseMessage.isEmpty());

    // The padded barcode shows CheckinAnswer trims it: the message starts with 1001.
    const TCheckinAnswer answer = CheckinAnswer(*FReader, QStringLiteral(" 1001 "));
    EXPECT_EQ(answer.Verdict, TCheckinVerdict::Error);
    // A person reads what failed and what to do; Firebird's own text stays for the small print and the log.
    EXPECT_EQ(answer.Message,
              QStringLiteral("1001\r\nO arquivo do banco de dados não foi encontrado; confira o caminho "
                             "do banco de dados na configuração."));
    EXPECT_EQ(answer.SystemError, databaseMessage.trimmed());

    PointAt(FDatabase);
    // The scan accepted at the start of the test makes this one already done.
    EXPECT_EQ(CheckinAnswer(*FReader, QStringLiteral(" 1001 ")).Message,
              QStringLiteral("1001\r\nCódigo de barra já fez check-in"));
}

TEST_F(CheckinRuleTest, BarcodeLongerThanTheColumnIsNotFoundAndMatchesNoShorterOne)
{
    // 128 characters, the width the test takes the column to have; the stored sale uses all of it.
    const QString widest(128, QLatin1Char('7'));
    {
        TTestConnection connection(FDatabase);
        InsertSale(connection, 1, widest, 1);
    }
    struct TCase
    {
        const char* Name;
        QString Barcode;
        TCheckinVerdict Verdict;
    };
    // The two-byte letters fill 128 characters but 256 UTF-8 bytes.
    const TCase cases[] = {
        {"129 digits", QString(129, QLatin1Char('1')), TCheckinVerdict::NotFound},
        {"the stored barcode and one digit more", widest + QLatin1Char('7'), TCheckinVerdict::NotFound},
        {"a thousand digits", QString(1000, QLatin1Char('9')), TCheckinVerdict::NotFound},
        {"128 letters that take two bytes each", QString(128, QChar(0x00E7)), TCheckinVerdict::NotFound},
        {"exactly the column's width", widest, TCheckinVerdict::Accepted},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCheckinAnswer answer = CheckinAnswer(*FReader, c.Barcode);
        EXPECT_EQ(answer.Verdict, c.Verdict) << answer.Message.toStdString();
        if (c.Verdict == TCheckinVerdict::NotFound) {
            EXPECT_EQ(answer.Message, c.Barcode + QStringLiteral("\r\nIngresso não encontrado."));
        }
    }
    // Only the exact-width scan was accepted, so the count rose from null to 1.
    EXPECT_EQ(State(1).QtdeLida.toInt(), 1) << "only the exact barcode counted";
}

TEST_F(CheckinRuleTest, AFailedWriteIsRolledBackAndItsErrorPassesUnchanged)
{
    {
        TTestConnection connection(FDatabase);
        connection.Exec(QStringLiteral("CREATE EXCEPTION E_VENDA_BLOQUEADA 'Venda bloqueada pelo organizador'"));
        // The trigger refuses only the update of 2002, so a write on that sale fails after the
        // reader has found it.
        connection.Exec(QStringLiteral("CREATE TRIGGER TRG_VENDA_BLOQUEADA FOR VENDA BEFORE UPDATE AS BEGIN "
                                       "IF (NEW.VEN_EAN = '2002') THEN EXCEPTION E_VENDA_BLOQUEADA; END"));
        InsertSale(connection, 1, QStringLiteral("2001"), 1);
        InsertSale(connection, 2, QStringLiteral("2002"), 4, 0, QVariant(), 1);
    }
    // The reader works on an ordinary sale before the failing write.
    ASSERT_TRUE(FReader->ReadBarCode(QStringLiteral("2001")));
    const TSaleState before = State(2);
    try {
        FReader->ReadBarCode(QStringLiteral("2002"));
        FAIL() << "the trigger refuses the write";
    } catch (const EDatabaseError& error) {
        EXPECT_TRUE(error.Message().contains(QStringLiteral("Venda bloqueada pelo organizador")))
            << error.Message().toStdString();
    }
    // The row is unchanged, so the failed write left nothing committed.
    EXPECT_TRUE(State(2) == before) << Show(State(2));
    EXPECT_TRUE(FReader->GetIngressoDescricao().isEmpty());
    EXPECT_TRUE(FReader->GetIngressoTipo().isEmpty());
    EXPECT_FALSE(ServerConnection().IsConnected());
}

TEST_F(CheckinRuleTest, TheOutcomeCarriesTheFactsBehindEachVerdict)
{
    SetIntervalo(2);
    // Built again after the interval is set, since the fixture's reader was made with no interval.
    FReader = std::make_unique<TCheckinReaderCTR>();
    {
        TTestConnection connection(FDatabase);
        InsertSale(connection, 1, QStringLiteral("3001"), 4);                         // 3 entries, none used
        InsertSale(connection, 2, QStringLiteral("3002"), 1, 1, T0().addSecs(-3600)); // single, used an hour ago
    }
    TClock::SetFixed(T0());
    const TCheckinOutcome first = CheckinAnswer(*FReader, QStringLiteral("3001"));
    EXPECT_EQ(first.Verdict, TCheckinVerdict::Accepted);
    EXPECT_EQ(first.VenId, 1);
    EXPECT_EQ(first.Entry, 1);
    EXPECT_EQ(first.Entries, 3);
    EXPECT_EQ(first.CheckinAt, T0());

    TClock::Advance(30 * kMinute);
    // With a 2-hour interval, NextEntryAt is the first check-in plus two hours, whatever the
    // current time.
    const TCheckinOutcome early = CheckinAnswer(*FReader, QStringLiteral("3001"));
    EXPECT_EQ(early.Verdict, TCheckinVerdict::Refused);
    EXPECT_EQ(early.Reason, TCheckinReason::Interval);
    EXPECT_EQ(early.Entry, 1);
    EXPECT_EQ(early.CheckinAt, T0());
    EXPECT_EQ(early.NextEntryAt, T0().addSecs(2 * 3600));

    const TCheckinOutcome used = CheckinAnswer(*FReader, QStringLiteral("3002"));
    EXPECT_EQ(used.Reason, TCheckinReason::AlreadyUsed);
    EXPECT_EQ(used.VenId, 2);
    EXPECT_EQ(used.Entries, 0) << "entries are counted for multi-entry tickets only";
    EXPECT_EQ(used.CheckinAt, T0().addSecs(-3600));

    const TCheckinOutcome empty = CheckinAnswer(*FReader, QStringLiteral("  "));
    EXPECT_EQ(empty.Reason, TCheckinReason::EmptyBarCode);
    // An unknown barcode carries no sale id.
    EXPECT_EQ(CheckinAnswer(*FReader, QStringLiteral("9999")).VenId, 0);
}
