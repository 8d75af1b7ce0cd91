// The desk's decisions about keys typed outside the check-in window and about the kiosk, without a window.
#include "Kivo.Test.Folder.h"

#include "checkin/door/Kivo.Checkin.Kiosk.h"
#include "checkin/door/Kivo.Checkin.ScanKeys.h"

#include <gtest/gtest.h>
#include <vector>

using namespace kivo;

namespace {

using TAction = TProgramKeyAction;

struct TStep
{
    int Key;
    const char* Text;
    qint64 AtMs;
    TAction Expected;
};

// Digits and an end key, pGapMs apart, starting at pStartMs.
std::vector<TStep> Typed(const char* pDigits, qint64 pStartMs, qint64 pGapMs, int pEndKey, TAction pDigitAction,
                         TAction pEndAction)
{
    std::vector<TStep> steps;
    qint64 at = pStartMs;
    for (const char* c = pDigits; *c != '\0'; ++c, at += pGapMs) {
        steps.push_back({Qt::Key_0 + (*c - '0'), nullptr, at, pDigitAction});
    }
    steps.push_back({pEndKey, pEndKey == Qt::Key_Tab ? "\t" : "\r", at, pEndAction});
    return steps;
}

void Feed(TScanBurst& pBurst, const std::vector<TStep>& pSteps, bool pEditable, bool pDeskHasDigits = false)
{
    for (size_t i = 0; i < pSteps.size(); ++i) {
        SCOPED_TRACE(i);
        const TStep& step = pSteps[i];
        const QString text =
            step.Text != nullptr ? QString::fromLatin1(step.Text) : QString(QChar(u'0' + (step.Key - Qt::Key_0)));
        EXPECT_EQ(pBurst.Route({step.Key, text, Qt::NoModifier, step.AtMs, pEditable}, pDeskHasDigits), step.Expected);
    }
}

// In a text field (the supervisor's search, a reason, a PIN) a person's typing stays typing; a scanner's
// burst is read and its digits taken back.
TEST(ScanBurstTest, InATextFieldOnlyABurstAtScannerSpeedIsAScan)
{
    struct TCase
    {
        const char* Name;
        std::vector<TStep> Steps;
        QString Read;
    };
    const TCase cases[] = {
        {"scanner, 5 ms a key, Enter",
         Typed("7891000100103", 1000, 5, Qt::Key_Return, TAction::Pass, TAction::ReadBurst), "7891000100103"},
        {"scanner ending with Tab", Typed("7891000100103", 1000, 5, Qt::Key_Tab, TAction::Pass, TAction::ReadBurst),
         "7891000100103"},
        {"scanner at the slowest gap",
         Typed("123456", 1000, TScanBurst::kMaxGapMs, Qt::Key_Enter, TAction::Pass, TAction::ReadBurst), "123456"},
        {"a sale number typed by hand", Typed("1234567", 1000, 120, Qt::Key_Return, TAction::Pass, TAction::Pass), {}},
        {"fast but short (a PIN rolled off the keys)",
         Typed("24680", 1000, 10, Qt::Key_Return, TAction::Pass, TAction::Pass),
         {}},
        {"one slow key in the middle",
         [] {
             auto steps = Typed("789100", 1000, 5, Qt::Key_Return, TAction::Pass, TAction::Pass);
             for (size_t i = 3; i < steps.size(); ++i) {
                 steps[i].AtMs += 200; // the last digits and Enter alone make too short a burst
             }
             return steps;
         }(),
         {}},
        {"Enter long after a fast burst",
         [] {
             auto steps = Typed("7891000100103", 1000, 5, Qt::Key_Return, TAction::Pass, TAction::Pass);
             steps.back().AtMs += 500;
             return steps;
         }(),
         {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TScanBurst burst;
        Feed(burst, c.Steps, true);
        if (!c.Read.isEmpty()) {
            EXPECT_EQ(burst.Digits(), c.Read);
        }
    }
}

TEST(ScanBurstTest, ABurstStartsAfreshAfterAPauseAKeyOfAnotherKindOrAScan)
{
    TScanBurst burst;
    // A person's digits, then a scanner's burst in the same field: only the burst is read, and its first
    // digit says a burst has started (the field's text is kept from there).
    Feed(burst, Typed("12", 0, 150, Qt::Key_Backspace, TAction::Pass, TAction::Pass), true);
    EXPECT_EQ(burst.Route({Qt::Key_5, "5", Qt::NoModifier, 2000, true}, false), TAction::Pass);
    EXPECT_TRUE(burst.Started());
    EXPECT_EQ(burst.Route({Qt::Key_5, "5", Qt::NoModifier, 2005, true}, false), TAction::Pass);
    EXPECT_FALSE(burst.Started());
    Feed(burst, Typed("5500001", 2010, 5, Qt::Key_Return, TAction::Pass, TAction::ReadBurst), true);
    EXPECT_EQ(burst.Digits(), "555500001");
    // Right after a scan, a second Enter is a person's again.
    EXPECT_EQ(burst.Route({Qt::Key_Return, "\r", Qt::NoModifier, 2050, true}, false), TAction::Pass);

    // Shortcuts and other keys end a burst.
    Feed(burst, Typed("789100", 3000, 5, Qt::Key_Backspace, TAction::Pass, TAction::Pass), true);
    EXPECT_EQ(burst.Route({Qt::Key_Return, "\r", Qt::NoModifier, 3035, true}, false), TAction::Pass);
    Feed(burst, Typed("789100", 4000, 5, Qt::Key_Return, TAction::Pass, TAction::ReadBurst), true);
    EXPECT_EQ(burst.Route({Qt::Key_1, "1", Qt::AltModifier, 4040, true}, false), TAction::Pass);
    EXPECT_EQ(burst.Route({Qt::Key_Tab, "\t", Qt::ShiftModifier, 4045, true}, false), TAction::Pass);
}

// With no text field to type into, a digit has no other use: it goes to the desk's field, and Enter or Tab
// reads what waits there, at any speed (a slow scanner, a person keying a code in).
TEST(ScanBurstTest, WithoutATextFieldDigitsGoToTheDeskAndEnterReadsThem)
{
    TScanBurst burst;
    Feed(burst, Typed("7891000100103", 0, 300, Qt::Key_Return, TAction::ToDesk, TAction::ReadDesk), false, true);
    Feed(burst, Typed("78", 0, 5, Qt::Key_Tab, TAction::ToDesk, TAction::ReadDesk), false, true);
    // Nothing waiting: Enter presses the button, Tab moves on.
    EXPECT_EQ(burst.Route({Qt::Key_Return, "\r", Qt::NoModifier, 9000, false}, false), TAction::Pass);
    EXPECT_EQ(burst.Route({Qt::Key_Tab, "\t", Qt::NoModifier, 9001, false}, false), TAction::Pass);
    // Shortcuts stay the attendant's; keypad digits are a scanner's too.
    EXPECT_EQ(burst.Route({Qt::Key_P, "p", Qt::AltModifier, 9002, false}, true), TAction::Pass);
    EXPECT_EQ(burst.Route({Qt::Key_3, "3", Qt::KeypadModifier, 9003, false}, true), TAction::ToDesk);
    EXPECT_EQ(burst.Route({Qt::Key_A, "a", Qt::NoModifier, 9004, false}, true), TAction::Pass);
}

class CheckinKioskTest : public ::testing::Test
{
protected:
    TSupervisorPinStore Store() const { return TSupervisorPinStore(FFolder.FilePath("KivoCheckin.properties")); }

    test::TTestFolder FFolder;
};

TEST_F(CheckinKioskTest, AKioskOpensTheCheckinWindowAloneAndTakesTheKeyboardBack)
{
    const TCheckinKiosk off(false, Store());
    const TCheckinKiosk on(true, Store());
    for (const TDeskCommand command : {TDeskCommand::Checkin, TDeskCommand::Supervisor, TDeskCommand::Painel,
                                       TDeskCommand::FaleConosco, TDeskCommand::WebSite}) {
        EXPECT_TRUE(off.Allows(command));
        EXPECT_EQ(on.Allows(command), command == TDeskCommand::Checkin);
    }
    EXPECT_TRUE(on.Reclaims(false));
    EXPECT_FALSE(on.Reclaims(true));
    EXPECT_FALSE(off.Reclaims(false));
    EXPECT_TRUE(on.ClosingNeedsPin());
    EXPECT_FALSE(off.ClosingNeedsPin());
}

TEST_F(CheckinKioskTest, OnlyTheSupervisorsPinEndsTheKiosk)
{
    FFolder.WriteLines("KivoCheckin.properties", {"Checkin.Kiosk=1"});
    TCheckinKiosk kiosk(true, Store());
    // No PIN ever set: no PIN can be right; the kiosk says where it is switched off.
    EXPECT_EQ(kiosk.CannotLeave(), TCheckinKiosk::TLeave::NoPin);
    EXPECT_EQ(kiosk.Leave(QString("1234")), TCheckinKiosk::TLeave::NoPin);
    EXPECT_TRUE(TCheckinKiosk::LeaveText(TCheckinKiosk::TLeave::NoPin).contains("Checkin.Kiosk=0"));
    EXPECT_TRUE(kiosk.On());

    Store().Save(TSupervisorPin::Hash("2468"));
    EXPECT_FALSE(kiosk.CannotLeave().has_value());
    EXPECT_EQ(kiosk.Leave(std::nullopt), TCheckinKiosk::TLeave::Cancelled);
    EXPECT_EQ(kiosk.Leave(QString("1357")), TCheckinKiosk::TLeave::WrongPin);
    EXPECT_EQ(TCheckinKiosk::LeaveText(TCheckinKiosk::TLeave::WrongPin), "PIN do supervisor incorreto.");
    EXPECT_TRUE(kiosk.On());
    EXPECT_EQ(kiosk.Leave(QString("2468")), TCheckinKiosk::TLeave::Left);
    EXPECT_FALSE(kiosk.On());
    EXPECT_TRUE(kiosk.Allows(TDeskCommand::Painel));
}

} // namespace
