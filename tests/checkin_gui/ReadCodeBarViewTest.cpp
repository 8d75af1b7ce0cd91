/*
 * Exercises the desk's barcode check-in window over a test database with two sales and an extra
 * ticket row. Each scan types keys into the code field and presses Enter. The answer label then
 * shows the code and the verdict in upper case, green for accepted and dark red for any refusal or
 * database error, and the field is cleared and focused again. A timer then returns the label to
 * the waiting text. The other tests cover the digit-only input filter, the two closing buttons,
 * and the constructor throwing when the configured database cannot be reached.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"

#include "checkin/Kivo.Checkin.ReadCodeBar.View.h"
#include "config/Kivo.Checkin.Config.h"
#include "database/Kivo.Server.Database.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::TTestConnection;
using test::TTestFolder;

// Verdict colours: green background for accepted, dark red for refused, white text on both; the
// waiting state is white with black text.
const QColor kGreen(0, 128, 0);
const QColor kDarkRed(128, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QString kWaiting = "AGUARDANDO CHECK-IN...";

// One desk's window over a fresh database with a few sales.
class ReadCodeBarViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetConnectOnConfigure(false);
        FDatabase = test::CreateBaseDatabase(FFolder.Path());
        {
            TTestConnection connection(FDatabase);
            // A second ticket row with accented texts; sale 2 below uses it, so its answer shows
            // those texts upper-cased.
            connection.Exec("INSERT INTO INGRESSO (ING_ID, ING_EVE_ID, ING_PASSAPORTE, ING_VIAS, ING_DESCRICAO, "
                            "ING_TIPO) VALUES (5, 1, 0, 1, 'Área VIP', 'Promoção')");
            test::InsertSale(connection, 1, "7891000100103", 1);
            // Sales 1 and 2 start without a check-in, so the first scan of each is accepted and a
            // second scan is refused.
            test::InsertSale(connection, 2, "7891000100110", 5);
        }
        FFolder.WriteLines("KivoServer.properties", {"Server.Database=" + FDatabase});
        // The Checkin.Intervalo setting is written as 0 in the desk's settings file before the
        // view is built.
        FFolder.WriteLines("KivoCheckin.properties", {"Checkin.Intervalo=0"});
        TCheckinConfig::Release();

        FArea.resize(1000, 700);
        FArea.show();
        FView = new TCheckinReadCodeBarView;
        FSubWindow = FView->AddToMdiArea(FArea);
        FField = FView->findChild<QLineEdit*>("EdtCodeBar");
        FAnswer = FView->findChild<QLabel*>("LblResposta");
        FTimer = FView->findChild<QTimer*>("Timer");
        // The fields are found by object name; asserting here keeps later tests from dereferencing
        // a missing widget.
        ASSERT_TRUE(FField && FAnswer && FTimer);
    }

    void Scan(const QString& pKeys)
    {
        QTest::keyClicks(FField, pKeys);
        QTest::keyClick(FField, Qt::Key_Return);
    }

    void ExpectAnswer(const QString& pText, const QColor& pBackground, const QColor& pForeground)
    {
        EXPECT_EQ(FAnswer->text(), pText);
        EXPECT_EQ(FAnswer->palette().color(QPalette::Window), pBackground);
        EXPECT_EQ(FAnswer->palette().color(QPalette::WindowText), pForeground);
    }

    void ExpectReadyForTheNextScan()
    {
        EXPECT_TRUE(FField->text().isEmpty());
        EXPECT_EQ(FView->focusWidget(), FField);
        EXPECT_TRUE(FTimer->isActive());
    }

    TTestFolder FFolder;
    QString FDatabase;
    QMdiArea FArea;
    // QPointer lets a test see whether the view and its subwindow have been deleted after a close.
    QPointer<TCheckinReadCodeBarView> FView;
    QPointer<QMdiSubWindow> FSubWindow;
    QLineEdit* FField = nullptr;
    QLabel* FAnswer = nullptr;
    QTimer* FTimer = nullptr;
};

TEST_F(ReadCodeBarViewTest, OpensMaximisedAndWaitingWithTheFieldFocused)
{
    EXPECT_EQ(FView->windowTitle(), "Realização de Check-in");
    EXPECT_TRUE(FSubWindow->isMaximized());
    EXPECT_EQ(FAnswer->text(), kWaiting);
    EXPECT_EQ(FAnswer->palette().color(QPalette::Window), kWhite);
    EXPECT_EQ(FView->focusWidget(), FField);
    EXPECT_FALSE(FTimer->isActive());
    // The timer is built with its 8-second interval but starts only after the first scan.
    EXPECT_EQ(FTimer->interval(), 8000);
    EXPECT_EQ(FView->findChild<QPushButton*>("BtnCancelar")->text(), "Cancelar");
    EXPECT_EQ(FView->findChild<QPushButton*>("BtnFinalizar")->text(), "Finalizar");
    EXPECT_FALSE(FView->findChild<QPushButton*>("BtnFinalizar")->icon().isNull());
}

TEST_F(ReadCodeBarViewTest, OnlyDigitsReachTheField)
{
    // Only digits pass the key filter: "78a9B1-0 0/x1" leaves "7891001".
    QTest::keyClicks(FField, "78a9B1-0 0/x1");
    EXPECT_EQ(FField->text(), "7891001");
    // Backspace drops the last 1, leaving "789100"; Home then Delete removes the leading 7, giving
    // "89100".
    QTest::keyClick(FField, Qt::Key_Backspace);
    QTest::keyClick(FField, Qt::Key_Home);
    QTest::keyClick(FField, Qt::Key_Delete);
    EXPECT_EQ(FField->text(), "89100");

    // Pasting bypasses the key filter: from the context menu and with Shift+Insert.
    FField->clear();
    QGuiApplication::clipboard()->setText("a1-2 b3");
    // Pasting "a1-2 b3" keeps only "123", so the filter applies to pasted text as well as to keys.
    FField->paste();
    EXPECT_EQ(FField->text(), "123");
    // Shift+Insert pastes again at the cursor, appending a second "123".
    QTest::keyClick(FField, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(FField->text(), "123123");
}

TEST_F(ReadCodeBarViewTest, EachScanPaintsItsVerdictAndClearsTheField)
{
    struct Case
    {
        const char* Name;
        QString Keys;
        QString Answer;
        QColor Background;
    };
    // The cases run in order and share the database: the third scans sale 2 again with a letter in
    // it, and that scan is refused because the second case already checked sale 2 in.
    const Case cases[] = {
        {"accepted", "7891000100103", "7891000100103\nPISTA | INTEIRA | \nCHECK-IN OK!", kGreen},
        {"accented texts upper-cased", "7891000100110", "7891000100110\nÁREA VIP | PROMOÇÃO | \nCHECK-IN OK!", kGreen},
        {"letters of a scanner are dropped", "78910001a00110", "7891000100110\nCÓDIGO DE BARRA JÁ FEZ CHECK-IN",
         kDarkRed},
        {"no sale", "123", "123\nINGRESSO NÃO ENCONTRADO.", kDarkRed},
        {"empty field", "", "CÓDIGO DE BARRA NÃO INFORMADO", kDarkRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Scan(c.Keys);
        ExpectAnswer(c.Answer, c.Background, kWhite);
        ExpectReadyForTheNextScan();
    }
    // Sale 1 was accepted in the first case, so this scan is refused and the screenshot shows a
    // refusal.
    Scan("7891000100103");
    const QString screenshot = test::ScreenshotPath("checkin-refused.png");
    EXPECT_TRUE(FView->grab().save(screenshot)) << screenshot.toStdString();
}

TEST_F(ReadCodeBarViewTest, DatabaseFailureIsPaintedLikeARefusal)
{
    {
        TTestConnection connection(FDatabase);
        // Renaming the column makes the view's lookup query fail, so the scan turns into a
        // database error instead of a verdict.
        connection.Exec("ALTER TABLE INGRESSO ALTER COLUMN ING_DESCRICAO TO ING_NOME");
    }
    Scan("7891000100103");
    // The database's own message, upper-cased.
    EXPECT_TRUE(FAnswer->text().contains("ING_DESCRICAO")) << FAnswer->text().toStdString();
    // The whole answer equals its upper-cased form, so the database message is shown in upper
    // case.
    EXPECT_EQ(FAnswer->text(), FAnswer->text().toUpper());
    EXPECT_EQ(FAnswer->palette().color(QPalette::Window), kDarkRed);
    ExpectReadyForTheNextScan();
}

TEST_F(ReadCodeBarViewTest, TimerTickReturnsToWaitingAndKeepsRunning)
{
    Scan("123");
    // The timer's own signal, as eight seconds later.
    ASSERT_TRUE(QMetaObject::invokeMethod(FTimer, "timeout"));
    // The waiting state uses black text, unlike the white text of a verdict.
    ExpectAnswer(kWaiting, kWhite, kBlack);
    EXPECT_TRUE(FTimer->isActive());

    Scan("7891000100103");
    ExpectAnswer("7891000100103\nPISTA | INTEIRA | \nCHECK-IN OK!", kGreen, kWhite);
    FView->TimerTimer();
    // A second tick while already waiting leaves the waiting text unchanged.
    FView->TimerTimer();
    ExpectAnswer(kWaiting, kWhite, kBlack);
}

TEST_F(ReadCodeBarViewTest, EitherButtonClosesAndFreesTheWindow)
{
    const char* buttons[] = {"BtnCancelar", "BtnFinalizar"};
    for (const char* name : buttons) {
        SCOPED_TRACE(name);
        // The first button closes and deletes the view, so a new window is opened before the
        // second button is tried.
        if (!FView) {
            FView = new TCheckinReadCodeBarView;
            FSubWindow = FView->AddToMdiArea(FArea);
        }
        QTest::mouseClick(FView->findChild<QPushButton*>(name), Qt::LeftButton);
        // Processes the deferred deletion at once so the QPointers are null when checked below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(FView.isNull());
        EXPECT_TRUE(FSubWindow.isNull());
        EXPECT_TRUE(FArea.subWindowList().isEmpty());
    }
}

TEST(ReadCodeBarViewBuildTest, UnreachableDatabaseEndsTheConstruction)
{
    TTestFolder folder;
    SetConnectOnConfigure(false);
    // The database path names a file that does not exist in the test folder, so the view's
    // constructor must throw rather than open a window.
    folder.WriteLines("KivoServer.properties", {"Server.Database=" + folder.FilePath("missing.fdb")});
    EXPECT_THROW(TCheckinReadCodeBarView view, std::exception);
}

} // namespace
} // namespace kivo
