/*
 * Exercises the door's check-in text and helpers. A fixture builds a database with six sales and a
 * settings folder, fixes the clock and asks CheckinAnswer for each scan, so verdicts and their
 * explaining lines can be checked against fixed dates. Because the rule keeps state in the
 * database, a case may depend on the scans before it. Tests outside the fixture build
 * TCheckinOutcome values by hand to cover the detail and verdict texts, the sound choice, the
 * routing of scanner keys and the recent-scans model with its whole-row text.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/Kivo.Checkin.Reader.CTR.h"
#include "checkin/door/Kivo.Checkin.Answer.h"
#include "checkin/door/Kivo.Checkin.Detail.h"
#include "checkin/door/Kivo.Checkin.RecentScans.h"
#include "checkin/door/Kivo.Checkin.ScanKeys.h"
#include "checkin/door/Kivo.Checkin.Sound.h"
#include "config/Kivo.Checkin.Config.h"
#include "database/Kivo.Server.Database.h"
#include "infra/Kivo.Infra.Clock.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace kivo;
using namespace kivo::test;

namespace {

// December of 2026 by default, so most cases share one year; pYear is passed only for a sale used
// in an earlier year.
QDateTime At(int pDay, int pHour, int pMinute, int pSecond = 0, int pYear = 2026)
{
    return QDateTime(QDate(pYear, 12, pDay), QTime(pHour, pMinute, pSecond));
}

// The rule's answers over a real database, with the clock set, read as the desk explains them.
class CheckinDetailTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Called before the database is created and the settings are written; its effect is not
        // shown here.
        SetConnectOnConfigure(false);
        FDatabase = CreateBaseDatabase(FFolder.Path());
        {
            TTestConnection connection(FDatabase);
            // These rows feed the cases below: 1001 and 1002 start unused, 1003 and 1004 were used
            // at 19:42 on the 12th, 1005 in 2025, and 1006 has no recorded time.
            InsertSale(connection, 1, QStringLiteral("1001"), 1);
            InsertSale(connection, 2, QStringLiteral("1002"), 4);
            InsertSale(connection, 3, QStringLiteral("1003"), 1, 1, At(12, 19, 42, 31));
            InsertSale(connection, 4, QStringLiteral("1004"), 4, 1, At(12, 19, 42), 3);
            InsertSale(connection, 5, QStringLiteral("1005"), 1, 1, At(24, 22, 5, 0, 2025));
            InsertSale(connection, 6, QStringLiteral("1006"), 1, 1);
        }
        FFolder.WriteLines(QStringLiteral("KivoServer.properties"), {QStringLiteral("Server.Database=") + FDatabase});
        // Checkin.Intervalo=2 gives the two hours between entries in the 1002 cases, and the desk
        // name appears in the refusal of a ticket this desk admitted.
        FFolder.WriteLines(QStringLiteral("KivoCheckin.properties"),
                           {QStringLiteral("Checkin.Intervalo=2"), QStringLiteral("Checkin.Desk=Portaria 2")});
        // Drops the cached configuration so the properties just written are read.
        TCheckinConfig::Release();
        FReader = std::make_unique<TCheckinReaderCTR>();
    }
    void TearDown() override
    {
        // The reader is released before the clock is reset, so it is gone before the real clock
        // returns.
        FReader.reset();
        TClock::Reset();
    }

    TCheckinOutcome Scan(const QString& pBarCode, const QDateTime& pNow)
    {
        // Each scan runs under its own fixed time, so refusals and next-entry times depend only on
        // the case's Now.
        TClock::SetFixed(pNow);
        return CheckinAnswer(*FReader, pBarCode);
    }

    TTestFolder FFolder;
    QString FDatabase;
    std::unique_ptr<TCheckinReaderCTR> FReader;
};

// The array is scanned in order against one database: later 1001 and 1002 cases see the check-ins
// the earlier ones recorded.
TEST_F(CheckinDetailTest, EachVerdictExplainsItselfWithTheFactsOfTheSale)
{
    struct TCase
    {
        const char* Name;
        QString BarCode;
        QDateTime Now;
        TCheckinVerdict Verdict;
        QString Detail;
    };
    // In this order: the multi-entry ticket 1002 (3 entries, 2 hours apart) is scanned again and again.
    const TCase cases[] = {
        {"single entry, accepted: the caption says it all", "1001", At(12, 19, 0), TCheckinVerdict::Accepted, ""},
        {"single entry used a moment ago", "1001", At(12, 19, 30), TCheckinVerdict::Refused,
         "Check-in feito em 12/12 às 19:00 na Portaria 2"},
        {"used before, time to the minute", "1003", At(12, 23, 0), TCheckinVerdict::Refused,
         "Check-in feito em 12/12 às 19:42"},
        {"used last year", "1005", At(12, 23, 0), TCheckinVerdict::Refused, "Check-in feito em 24/12/2025 às 22:05"},
        {"used, no time recorded", "1006", At(12, 23, 0), TCheckinVerdict::Refused,
         "Check-in já feito (sem data registrada)"},
        {"first of three entries", "1002", At(12, 18, 0, 30), TCheckinVerdict::Accepted, "Entrada 1 de 3"},
        {"again within the interval: the next entry to the minute, never early", "1002", At(12, 19, 10),
         TCheckinVerdict::Refused, "Última entrada (1 de 3) em 12/12 às 18:00 — próxima a partir de 12/12 às 20:01"},
        {"second entry", "1002", At(12, 20, 1), TCheckinVerdict::Accepted, "Entrada 2 de 3"},
        {"third entry", "1002", At(13, 9, 0), TCheckinVerdict::Accepted, "Entrada 3 de 3"},
        {"every entry used", "1004", At(12, 23, 0), TCheckinVerdict::Refused,
         "3 de 3 entradas já usadas — última em 12/12 às 19:42"},
        {"no sale", "999", At(12, 23, 0), TCheckinVerdict::NotFound, ""},
        {"nothing read", "", At(12, 23, 0), TCheckinVerdict::Refused, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCheckinOutcome outcome = Scan(c.BarCode, c.Now);
        // On a failure the outcome's message is printed so the rule's own words show up in the
        // test log.
        EXPECT_EQ(outcome.Verdict, c.Verdict) << outcome.Message.toStdString();
        EXPECT_EQ(CheckinDetailText(outcome), c.Detail);
    }
}

TEST_F(CheckinDetailTest, ADatabaseFailureIsTheSystemsFaultAndCarriesTheBarcode)
{
    {
        TTestConnection connection(FDatabase);
        // Renaming a column the lookup needs makes the query fail, so the outcome comes from a
        // real database error instead of a made-up one.
        RenameColumn(connection, QStringLiteral("INGRESSO"), QStringLiteral("ING_DESCRICAO"),
                     QStringLiteral("ING_NOME"));
    }
    // The blanks around the code are dropped: the detail and the message both show 1001.
    const TCheckinOutcome outcome = Scan(QStringLiteral(" 1001 "), At(12, 19, 0));
    ASSERT_EQ(outcome.Verdict, TCheckinVerdict::Error);
    const QString detail = CheckinDetailText(outcome);
    EXPECT_TRUE(detail.startsWith("Falha do sistema, não do ingresso (código 1001): a leitura não foi "
                                  "registrada — leia o ingresso novamente · detalhe técnico: "))
        << detail.toStdString();
    // The database's own words in small print, on the one line.
    EXPECT_TRUE(detail.contains("ING_DESCRICAO")) << detail.toStdString();
    // The technical detail is kept on one line so the desk label shows a single sentence.
    EXPECT_FALSE(detail.contains('\n'));
    EXPECT_TRUE(outcome.Message.startsWith("1001\r\nO banco de dados informou uma falha inesperada"))
        << outcome.Message.toStdString();
}

TEST(CheckinDetailTextTest, FailuresAndRacesAskForTheTicketAgain)
{
    // Set by hand because this test has no fixture TearDown; the matching Reset is at the end, and
    // EXPECT failures do not skip it.
    TClock::SetFixed(At(12, 20, 0));
    TCheckinOutcome noAnswer;
    noAnswer.Verdict = TCheckinVerdict::Error;
    noAnswer.Reason = TCheckinReason::NoAnswer;
    noAnswer.BarCode = "7891000100103";
    EXPECT_EQ(CheckinDetailText(noAnswer), "O servidor não respondeu a tempo: falha do sistema, não do ingresso "
                                           "(código 7891000100103): a leitura não foi registrada — leia o ingresso "
                                           "novamente");

    TCheckinOutcome busy;
    busy.Verdict = TCheckinVerdict::Refused;
    busy.Reason = TCheckinReason::Busy;
    EXPECT_EQ(CheckinDetailText(busy), "Outro caixa registrou este ingresso no mesmo instante — a leitura não foi "
                                       "registrada — leia o ingresso novamente");

    // An interval refusal on an exact minute is not pushed to the next one.
    TCheckinOutcome interval;
    interval.Verdict = TCheckinVerdict::Refused;
    interval.Reason = TCheckinReason::Interval;
    // 19:42 exactly plus two hours is 21:42 with no seconds to round, so it is not moved to 21:43,
    // unlike the 20:01 case above.
    interval.CheckinAt = At(12, 19, 42);
    interval.NextEntryAt = At(12, 21, 42);
    EXPECT_EQ(CheckinDetailText(interval), "Última entrada em 12/12 às 19:42 — próxima a partir de 12/12 às 21:42");
    TClock::Reset();
}

TEST(CheckinDetailTextTest, ReadingAndVerdictNames)
{
    // The time is shown to the second: 19:42:05.
    EXPECT_EQ(CheckinReadingText(128, At(12, 19, 42, 5)), "Leitura 128 — 19:42:05");
    const std::pair<TCheckinVerdict, const char*> names[] = {{TCheckinVerdict::Accepted, "Aceito"},
                                                             {TCheckinVerdict::NotFound, "Não encontrado"},
                                                             {TCheckinVerdict::Refused, "Recusado"},
                                                             {TCheckinVerdict::Error, "Falha do sistema"}};
    for (const auto& [verdict, name] : names) {
        TCheckinOutcome outcome;
        outcome.Verdict = verdict;
        EXPECT_EQ(CheckinVerdictText(outcome), name);
    }
}

TEST(CheckinSoundTest, OneSoundPerKindOfVerdict)
{
    struct TCase
    {
        TCheckinVerdict Verdict;
        QString Attention;
        TCheckinSound Sound;
    };
    const QString check = QStringLiteral("CONFERIR DOCUMENTO — MEIA-ENTRADA");
    const TCase cases[] = {
        {TCheckinVerdict::Accepted, {}, TCheckinSound::Accepted},
        {TCheckinVerdict::Accepted, check, TCheckinSound::Attention},
        {TCheckinVerdict::Accepted, QStringLiteral(" \t"), TCheckinSound::Accepted},
        {TCheckinVerdict::NotFound, {}, TCheckinSound::Refused},
        {TCheckinVerdict::Refused, {}, TCheckinSound::Refused},
        // Only an admission has something to check.
        {TCheckinVerdict::Refused, check, TCheckinSound::Refused},
        {TCheckinVerdict::Error, {}, TCheckinSound::Error},
        {TCheckinVerdict::Error, check, TCheckinSound::Error},
    };
    for (const TCase& c : cases) {
        TCheckinOutcome outcome;
        outcome.Verdict = c.Verdict;
        outcome.Attention = c.Attention;
        // The verdict is printed as a number since the enum has no stream operator here.
        EXPECT_EQ(CheckinSoundFor(outcome), c.Sound) << int(c.Verdict) << " " << c.Attention.toStdString();
    }
}

TEST(ScanKeyRouterTest, KeysOfAScanAreNeverLost)
{
    struct TCase
    {
        const char* Name;
        int Key;
        QString Text;
        Qt::KeyboardModifiers Modifiers;
        bool InField;
        QString FieldText;
        TScanKeyAction Action;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // Each case gives the key, its text, its modifiers, whether focus is in the code field and the
    // field's text so far; Read is expected only for Enter or Tab with typed digits and no Ctrl.
    const TCase cases[] = {
        {"digit on a button goes to the field", Qt::Key_7, "7", none, false, "", TScanKeyAction::ToField},
        {"keypad digit too", Qt::Key_7, "7", Qt::KeypadModifier, false, "12", TScanKeyAction::ToField},
        {"digit in the field is the field's", Qt::Key_7, "7", none, true, "", TScanKeyAction::Pass},
        {"letter elsewhere keeps its meaning", Qt::Key_A, "a", none, false, "", TScanKeyAction::Pass},
        {"space presses a button as usual", Qt::Key_Space, " ", none, false, "", TScanKeyAction::Pass},
        {"Alt+digit is a shortcut", Qt::Key_1, "1", Qt::AltModifier, false, "", TScanKeyAction::Pass},
        {"Enter on a button ends the scan typed so far", Qt::Key_Return, "\r", none, false, "789",
         TScanKeyAction::Read},
        {"keypad Enter as well", Qt::Key_Enter, "\r", Qt::KeypadModifier, false, "789", TScanKeyAction::Read},
        {"Enter on a button with nothing typed", Qt::Key_Return, "\r", none, false, "", TScanKeyAction::Pass},
        {"Enter in the field is the field's", Qt::Key_Return, "\r", none, true, "789", TScanKeyAction::Pass},
        {"Tab after digits ends the scan", Qt::Key_Tab, "\t", none, true, "789", TScanKeyAction::Read},
        {"Tab in an empty field moves on", Qt::Key_Tab, "\t", none, true, "", TScanKeyAction::Pass},
        {"Shift+Tab moves back", Qt::Key_Backtab, "", Qt::ShiftModifier, true, "789", TScanKeyAction::Pass},
        {"Tab elsewhere moves on", Qt::Key_Tab, "\t", none, false, "789", TScanKeyAction::Pass},
        {"Ctrl+Tab is the window's", Qt::Key_Tab, "\t", Qt::ControlModifier, true, "789", TScanKeyAction::Pass},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Route is static and needs no widget, so the cases describe focus and field contents
        // directly.
        EXPECT_EQ(TScanKeyRouter::Route(c.Key, c.Text, c.Modifiers, c.InField, c.FieldText), c.Action);
    }
    EXPECT_EQ(ScanListeningText(true), "PRONTO PARA LEITURA");
    EXPECT_EQ(ScanListeningText(false), "LEITURA PAUSADA — clique aqui");
}

TEST(RecentScansTest, KeepsTheLastTwentyNewestFirst)
{
    TRecentScans recent;
    QSignalSpy removed(&recent, &QAbstractItemModel::rowsRemoved);
    // Odd numbers are accepted and even ones refused, so row 0 (25) reads Aceito and row 1 (24)
    // reads Recusado.
    for (int number = 1; number <= 25; ++number) {
        TCheckinOutcome outcome;
        outcome.Verdict = number % 2 ? TCheckinVerdict::Accepted : TCheckinVerdict::Refused;
        outcome.BarCode = QString::number(7000 + number);
        outcome.ScannedAt = At(12, 19, 42, number);
        outcome.Detail = number == 25 ? QStringLiteral("Entrada 2 de 3") : QString();
        recent.Add(number, outcome);
    }
    ASSERT_EQ(recent.rowCount(), TRecentScans::kCapacity);
    // 25 adds against a capacity of 20 mean five rows drop out, one removal per add past the
    // capacity, and the newest-first order leaves 25 down to 6.
    EXPECT_EQ(removed.count(), 5);
    EXPECT_EQ(recent.Number(0), 25);
    EXPECT_EQ(recent.Number(19), 6);
    // Reads a cell's display text by row and column.
    auto cell = [&](int row, int column) { return recent.data(recent.index(row, column)).toString(); };
    EXPECT_EQ(cell(0, TRecentScans::cLeitura), "25");
    EXPECT_EQ(cell(0, TRecentScans::cHora), "19:42:25");
    EXPECT_EQ(cell(0, TRecentScans::cCodigo), "7025");
    EXPECT_EQ(cell(0, TRecentScans::cResultado), "Aceito");
    EXPECT_EQ(cell(0, TRecentScans::cDetalhe), "Entrada 2 de 3");
    EXPECT_EQ(cell(1, TRecentScans::cResultado), "Recusado");
    EXPECT_EQ(recent.headerData(TRecentScans::cCodigo, Qt::Horizontal).toString(), "Código");
}

TEST(RecentScansTest, WholeTextHasEveryFactOfTheScan)
{
    TRecentScans recent;
    TCheckinOutcome outcome;
    outcome.Verdict = TCheckinVerdict::Accepted;
    outcome.BarCode = "7891000100103";
    outcome.Descricao = "Passaporte 3 dias";
    outcome.Tipo = "Camarote";
    outcome.Message = "7891000100103\r\nPassaporte 3 dias | Camarote | \r\nCheck-in OK!";
    outcome.Detail = "Entrada 2 de 3";
    outcome.ScannedAt = At(12, 19, 42, 5);
    recent.Add(128, outcome);
    // The message's CRLF breaks become " / "; the ticket line joins Descricao and Tipo, and the
    // detail comes last.
    EXPECT_EQ(recent.WholeText(0), "Leitura 128 — 19:42:05 — 12/12/2026\n"
                                   "Código: 7891000100103\n"
                                   "Resultado: Aceito\n"
                                   "Ingresso: Passaporte 3 dias | Camarote\n"
                                   "Resposta: 7891000100103 / Passaporte 3 dias | Camarote |  / Check-in OK!\n"
                                   "Entrada 2 de 3");
    // The code cell's tooltip is the same whole text, so hovering shows every fact of the scan.
    EXPECT_EQ(recent.data(recent.index(0, TRecentScans::cCodigo), Qt::ToolTipRole).toString(), recent.WholeText(0));
}

} // namespace
