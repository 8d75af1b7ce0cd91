/*
 * Exercises the check-in barcode window inside a QMdiArea over a fresh test database holding three
 * sales. Tests drive it three ways: keystrokes typed into the field, keys sent to the window as a
 * wedge scanner sends them, and slots or timer signals invoked by name. They then check caption
 * text, palette colours, focus, requested sounds, the recent-scans grid and the attention strip.
 * The fixture's SetUp writes the properties files and opens the view. Closing asks a question that
 * the recording appender answers, so a reYes must be queued before the click. Deferred deletes are
 * flushed so the QPointer members show whether the window was actually freed.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.RecordingAppender.h"

#include "checkin/door/Kivo.Checkin.Answer.h"
#include "checkin/door/Kivo.Checkin.ReadCodeBar.View.h"
#include "checkin/door/Kivo.Checkin.RecentScans.h"
#include "config/Kivo.Checkin.Config.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "database/Kivo.Server.Database.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace kivo {
namespace {

using test::TTestConnection;
using test::TTestFolder;

// Colours compared against palette roles: green and dark red as verdict backgrounds, white and
// black for the waiting panel and caption text, amber for the attention strip and its grid row.
const QColor kGreen(0, 128, 0);
const QColor kDarkRed(128, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QColor kAmber(0xFF, 0xB0, 0x00);
const QString kWaiting = "AGUARDANDO CHECK-IN...";
// The caption for sale 1 when it is first checked in: the barcode, then the upper-cased
// description and type joined by " | ", then the OK line. A second scan of the same code in one
// test is refused, so this text is expected only once per fixture.
const QString kAccepted = "7891000100103\nPISTA | INTEIRA | \nCHECK-IN OK!";
// Generous: a scan answers in milliseconds, the guard only stops a hung test.
constexpr int kAnswerGuardMs = 60000;

// An admission as the desk's check-in list answers it when the attendant must check something first.
TCheckinOutcome AcceptedWith(const QString& pAttention)
{
    // Built by hand rather than by a scan, so it reaches the window only through Answer and never
    // touches the database or the sales inserted in SetUp.
    TCheckinOutcome outcome;
    outcome.Verdict = TCheckinVerdict::Accepted;
    // The same code as sale 3 of the fixture; FieldText and BarCode are kept equal, as a scan of
    // that code would give.
    outcome.FieldText = outcome.BarCode = "7891000100127";
    outcome.Descricao = "Pista";
    outcome.Tipo = "Meia-entrada";
    // The message comes from CheckinAcceptedText, so the caption the attention tests expect is its
    // upper-cased form: "7891000100127\nPISTA | MEIA-ENTRADA | \nCHECK-IN OK!".
    outcome.Message = CheckinAcceptedText(outcome.FieldText, outcome.Descricao, outcome.Tipo);
    outcome.VenId = 3;
    outcome.CheckinAt = outcome.ScannedAt = QDateTime::currentDateTime();
    outcome.Attention = pAttention;
    return outcome;
}

// One desk's window over a fresh database with a few sales.
class ReadCodeBarViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Installed first, so every question and message the view raises is recorded and can be
        // answered from the queue.
        FRecorder = test::InstallRecordingMessageAppender();
        SetConnectOnConfigure(false);
        // The database path is reused three times: by the test connections, by the properties file
        // and by the rename in the failure test.
        FDatabase = test::CreateBaseDatabase(FFolder.Path());
        {
            TTestConnection connection(FDatabase);
            // Ingresso 5 supplies the accented description and type that the upper-casing case
            // expects for sale 2.
            connection.Exec("INSERT INTO INGRESSO (ING_ID, ING_EVE_ID, ING_PASSAPORTE, ING_VIAS, ING_DESCRICAO, "
                            "ING_TIPO) VALUES (5, 1, 0, 1, 'Área VIP', 'Promoção')");
            test::InsertSale(connection, 1, "7891000100103", 1);
            // The last argument, 5, matches the ingresso inserted above; sale 2's accepted caption
            // shows that ingresso's texts.
            test::InsertSale(connection, 2, "7891000100110", 5);
            test::InsertSale(connection, 3, "7891000100127", 4);
        }
        FFolder.WriteLines("KivoServer.properties", {"Server.Database=" + FDatabase});
        // The desk name written here reappears in the refusal detail "na Portaria 2".
        FFolder.WriteLines("KivoCheckin.properties", {"Checkin.Intervalo=0", "Checkin.Desk=Portaria 2"});
        // Called after the properties are written. SoundsCanBeTurnedOff relies on the same order:
        // it rewrites the file, releases, and a new Open then reads the new settings.
        TCheckinConfig::Release();

        // The area must be shown and active. Keys sent to its window handle then reach the focused
        // widget, and the view starts in the listening state.
        FArea.resize(1000, 700);
        FArea.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&FArea));
        Open();
    }

    void TearDown() override { CreateMessageContext(); }

    void Open()
    {
        // FView is a QPointer, so it becomes null once the window is deleted; the closing tests
        // check this after flushing deferred deletes.
        FView = new TCheckinReadCodeBarView;
        // Replaced by a recorder, so tests check the exact sequence of requested sounds without
        // any audio.
        FView->SetSoundPlayer([this](TCheckinSound pSound) { FSounds.push_back(pSound); });
        FSubWindow = FView->AddToMdiArea(FArea);
        // Children are found by object name. A renamed child fails the assertion at the end
        // instead of crashing later on a null pointer.
        FField = FView->findChild<QLineEdit*>("EdtCodeBar");
        FAnswer = FView->findChild<QLabel*>("LblResposta");
        FTimer = FView->findChild<QTimer*>("Timer");
        ASSERT_TRUE(FField && FAnswer && FTimer);
    }

    // Returns null when no child has that name; callers dereference the result directly.
    QLabel* Label(const char* pName) const { return FView->findChild<QLabel*>(pName); }

    // Waits for the verdict of every scan handed over so far.
    void WaitForAnswers(int pReadings)
    {
        // Readings() counts answered scans. qWaitFor spins the event loop so that answers arriving
        // asynchronously are delivered; the message shows how many came before the guard ran out.
        EXPECT_TRUE(QTest::qWaitFor([&] { return FView->Readings() >= pReadings; }, kAnswerGuardMs))
            << "answers " << FView->Readings() << " of " << pReadings;
    }

    // Keys typed into the field, as the existing window knows them.
    void Scan(const QString& pKeys)
    {
        // The baseline is taken before typing, because the count accumulates across all scans in
        // one test.
        const int readings = FView->Readings();
        // Sent straight to the field widget, unlike Type, which goes through the window and
        // whatever has the focus.
        QTest::keyClicks(FField, pKeys);
        QTest::keyClick(FField, Qt::Key_Return);
        WaitForAnswers(readings + 1);
    }

    // Keys as a keyboard-wedge scanner sends them: to the window, which hands them to whatever has the focus.
    void Type(const QString& pKeys, Qt::Key pEnd = Qt::Key_Return)
    {
        // Qt delivers key events sent to the QWindow to the current focus widget. This is what
        // lets tests check that a scan reaches the field from anywhere.
        QWindow* window = FArea.windowHandle();
        for (const QChar ch : pKeys) {
            // Each character is sent as its Latin-1 code; every code typed in these tests is made
            // of digits.
            QTest::keyClick(window, ch.toLatin1());
        }
        QTest::keyClick(window, pEnd);
    }

    void TypeScan(const QString& pKeys, Qt::Key pEnd = Qt::Key_Return)
    {
        const int readings = FView->Readings();
        Type(pKeys, pEnd);
        WaitForAnswers(readings + 1);
    }

    // An outcome as the scanner hands it to the window.
    void Answer(const TCheckinOutcome& pOutcome)
    {
        const int readings = FView->Readings();
        // Invoked by name, so ScannerAnswered must be invokable and TCheckinOutcome registered for
        // Q_ARG. The object lives on this thread, so the call runs at once and the count is
        // checked without waiting.
        ASSERT_TRUE(QMetaObject::invokeMethod(FView, "ScannerAnswered", Q_ARG(kivo::TCheckinOutcome, pOutcome)));
        ASSERT_EQ(FView->Readings(), readings + 1);
    }

    void ExpectAnswer(const QString& pText, const QColor& pBackground, const QColor& pForeground)
    {
        EXPECT_EQ(FAnswer->text(), pText);
        // Checks the palette roles rather than rendered pixels; the background is the Window role,
        // the text the WindowText role.
        EXPECT_EQ(FAnswer->palette().color(QPalette::Window), pBackground);
        EXPECT_EQ(FAnswer->palette().color(QPalette::WindowText), pForeground);
    }

    // The state after any verdict: the field is empty, the focus is back in it, and the
    // eight-second timer is running.
    void ExpectReadyForTheNextScan()
    {
        EXPECT_TRUE(FField->text().isEmpty());
        EXPECT_EQ(FView->focusWidget(), FField);
        EXPECT_TRUE(FTimer->isActive());
    }

    void Screenshot(const QString& pName)
    {
        // The layout settles on the next turn of the event loop, as on screen.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // A failed save only fails the expectation; the test goes on.
        const QString path = test::ScreenshotPath(pName);
        EXPECT_TRUE(FView->grab().save(path)) << path.toStdString();
    }

    // Members are destroyed in reverse order, so the area and the window in it go before the
    // folder that holds the database files.
    TTestFolder FFolder;
    std::shared_ptr<test::TRecordingMessageAppender> FRecorder;
    QString FDatabase;
    std::vector<TCheckinSound> FSounds;
    QMdiArea FArea;
    QPointer<TCheckinReadCodeBarView> FView;
    QPointer<QMdiSubWindow> FSubWindow;
    // These raw pointers are not guarded. They are valid only while FView is, and after a close
    // they dangle until Open sets them again.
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
    // The timer starts only with a verdict; opening leaves it stopped.
    EXPECT_FALSE(FTimer->isActive());
    // The 8000 ms interval is the eight seconds the other tests refer to.
    EXPECT_EQ(FTimer->interval(), 8000);
    EXPECT_EQ(FView->findChild<QPushButton*>("BtnCancelar")->text(), "Cancelar");
    EXPECT_EQ(FView->findChild<QPushButton*>("BtnFinalizar")->text(), "Finalizar");
    EXPECT_FALSE(FView->findChild<QPushButton*>("BtnFinalizar")->icon().isNull());
    // Listening holds because SetUp waited until the area was active.
    EXPECT_TRUE(FView->IsListening());
    EXPECT_EQ(Label("LblStripLeitura")->text(), "PRONTO PARA LEITURA");
    Screenshot("checkin-waiting.png");
}

TEST_F(ReadCodeBarViewTest, OnlyDigitsReachTheField)
{
    // Only digits are kept: "78a9B1-0 0/x1" leaves 7, 8, 9, 1, 0, 0, 1, which is "7891001".
    QTest::keyClicks(FField, "78a9B1-0 0/x1");
    EXPECT_EQ(FField->text(), "7891001");
    // Backspace drops the trailing 1, giving "789100". Home then Delete removes the leading 7,
    // giving "89100".
    QTest::keyClick(FField, Qt::Key_Backspace);
    QTest::keyClick(FField, Qt::Key_Home);
    QTest::keyClick(FField, Qt::Key_Delete);
    EXPECT_EQ(FField->text(), "89100");

    // Pasting bypasses the key filter: from the context menu and with Shift+Insert.
    FField->clear();
    // "a1-2 b3" pastes as "123". Shift+Insert then pastes again at the cursor, which sits at the
    // end, giving "123123".
    QGuiApplication::clipboard()->setText("a1-2 b3");
    FField->paste();
    EXPECT_EQ(FField->text(), "123");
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
    // The cases run in order against one database, so order matters. The third case types sale 2's
    // code with a letter inside; the letter is dropped, and sale 2 was already checked in by the
    // second case, hence the refusal.
    const Case cases[] = {
        {"accepted", "7891000100103", kAccepted, kGreen},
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
    // A second scan of sale 1 in this test is refused; the refusal is kept for the screenshot.
    Scan("7891000100103");
    Screenshot("checkin-refused.png");
}

TEST_F(ReadCodeBarViewTest, TheFieldIsEmptyAtOnceAndKeepsNoHistoryOfTheScan)
{
    QTest::keyClicks(FField, "7891000100103");
    EXPECT_TRUE(FField->isUndoAvailable());
    // The field is emptied as soon as Return is pressed, before the asynchronous answer arrives.
    QTest::keyClick(FField, Qt::Key_Return);
    // Before the answer: the next scan types into an empty field.
    EXPECT_TRUE(FField->text().isEmpty());
    WaitForAnswers(1);
    // The undo history goes with the text, so Ctrl+Z cannot bring the previous code back into the
    // field.
    EXPECT_FALSE(FField->isUndoAvailable());
    QTest::keyClick(FField, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(FField->text().isEmpty());
}

TEST_F(ReadCodeBarViewTest, DatabaseFailureIsPaintedDarkRedAndNamedAFailureOfTheSystem)
{
    {
        TTestConnection connection(FDatabase);
        // Renaming the column makes the lookup fail inside the database, so the scan ends as a
        // system error rather than a refusal.
        RenameColumn(connection, "INGRESSO", "ING_DESCRICAO", "ING_NOME");
    }
    QLabel* failure = Label("LblFalhaSistema");
    EXPECT_TRUE(failure->isHidden());
    Scan("7891000100103");
    // A plain sentence, upper-cased; the database's own message only in the detail's small print.
    EXPECT_TRUE(FAnswer->text().contains("O BANCO DE DADOS INFORMOU UMA FALHA INESPERADA"))
        << FAnswer->text().toStdString();
    EXPECT_FALSE(FAnswer->text().contains("ING_DESCRICAO")) << FAnswer->text().toStdString();
    // The whole caption is upper-case, including the part taken from the failure.
    EXPECT_EQ(FAnswer->text(), FAnswer->text().toUpper());
    EXPECT_EQ(FAnswer->palette().color(QPalette::Window), kDarkRed);
    ExpectReadyForTheNextScan();
    // Unlike a refusal: the banner and a detail that names the barcode and asks for it again.
    EXPECT_TRUE(failure->isVisible());
    const QString detail = Label("LblDetalhe")->text();
    EXPECT_TRUE(detail.contains("7891000100103")) << detail.toStdString();
    EXPECT_TRUE(detail.contains("a leitura não foi registrada — leia o ingresso novamente")) << detail.toStdString();
    // The database's own words: the desk's read procedure is gone, or (on a fresh connection) cannot be made again.
    EXPECT_TRUE(detail.contains("KIVO_MESA_VENDA") || detail.contains("ING_DESCRICAO")) << detail.toStdString();
    EXPECT_EQ(FSounds.back(), TCheckinSound::Error);
    Screenshot("checkin-error.png");

    {
        TTestConnection connection(FDatabase);
        // The column is restored and the schema upgrade run again, so the next scan reaches the
        // database normally and ends as an ordinary refusal.
        RenameColumn(connection, "INGRESSO", "ING_NOME", "ING_DESCRICAO");
        TServerSchemaUpgrade(connection.Adapter()).Run();
    }
    Scan("123");
    EXPECT_EQ(FAnswer->palette().color(QPalette::Window), kDarkRed);
    // The banner belongs only to failures: a barcode without a sale hides it again.
    EXPECT_TRUE(failure->isHidden()) << "a refusal is not a failure";
}

TEST_F(ReadCodeBarViewTest, TheDetailLineExplainsTheVerdictUntilTheWaitingState)
{
    // The clock is fixed so that the time in the refusal detail can be compared exactly: it shows
    // day/month and hour:minute of this moment.
    TClock::SetFixed(QDateTime(QDate(2026, 12, 12), QTime(19, 42, 10)));
    Scan("7891000100127");
    // The first check-in of sale 3 explains its count in the detail line.
    EXPECT_EQ(Label("LblDetalhe")->text(), "Entrada 1 de 3");
    Screenshot("checkin-accepted.png");
    Scan("7891000100103");
    // An ordinary admission of sale 1 leaves the detail empty.
    EXPECT_EQ(Label("LblDetalhe")->text(), "");
    Scan("7891000100103");
    // The second scan of sale 1 is refused. The detail gives the time of the first check-in, under
    // the fixed clock, and the desk name from the properties.
    EXPECT_EQ(Label("LblDetalhe")->text(), "Check-in feito em 12/12 às 19:42 na Portaria 2");
    // Reset before the timer tick, so the rest of the test runs on the real clock again.
    TClock::Reset();

    // The timer's slot, called directly: it brings back the waiting caption in black on white and
    // clears the detail.
    FView->TimerTimer();
    ExpectAnswer(kWaiting, kWhite, kBlack);
    EXPECT_EQ(Label("LblDetalhe")->text(), "");
}

TEST_F(ReadCodeBarViewTest, TwoEqualVerdictsInARowAreToldApart)
{
    // The flash runs on its own timer and panel, apart from the eight-second timer. It tells two
    // identical captions apart by colouring the frame until TmrFlash fires.
    auto* flash = FView->findChild<QTimer*>("TmrFlash");
    auto* frame = FView->findChild<QWidget*>("PnlFlash");
    const QColor rest = frame->palette().color(QPalette::Window);
    QStringList readings;
    for (int i = 0; i < 2; ++i) {
        Scan("123");
        EXPECT_EQ(FAnswer->text(), QString("123\nINGRESSO NÃO ENCONTRADO.")) << FAnswer->text().toStdString();
        EXPECT_TRUE(flash->isActive());
        EXPECT_NE(frame->palette().color(QPalette::Window), rest);
        readings << Label("LblNumeroLeitura")->text();
        // Emitting the timer's signal by name ends the flash at once instead of waiting for its
        // interval.
        ASSERT_TRUE(QMetaObject::invokeMethod(flash, "timeout"));
        EXPECT_EQ(frame->palette().color(QPalette::Window), rest);
    }
    // The readings are numbered from 1 within the window, so identical captions still differ in
    // the reading label.
    EXPECT_TRUE(readings[0].startsWith("Leitura 1 — ")) << readings[0].toStdString();
    EXPECT_TRUE(readings[1].startsWith("Leitura 2 — ")) << readings[1].toStdString();
}

TEST_F(ReadCodeBarViewTest, EachVerdictAsksForItsSound)
{
    Scan("7891000100103");
    Scan("7891000100103");
    Scan("123");
    Scan("");
    // Accepted for the first scan of sale 1. Refused for its repeat, for the unknown code, and for
    // the empty field alike.
    EXPECT_EQ(FSounds, (std::vector<TCheckinSound>{TCheckinSound::Accepted, TCheckinSound::Refused,
                                                   TCheckinSound::Refused, TCheckinSound::Refused}));
}

TEST_F(ReadCodeBarViewTest, SoundsCanBeTurnedOff)
{
    // Closing asks first, so a yes is queued before close. The deferred delete is flushed so the
    // old window is gone before a new one opens.
    FRecorder->QueueAnswer(reYes);
    FView->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The file is rewritten with only the sounds switch, so the reopened window reads
    // Checkin.Sounds=0.
    FFolder.WriteLines("KivoCheckin.properties", {"Checkin.Sounds=0"});
    TCheckinConfig::Release();
    Open();
    Scan("7891000100103");
    Scan("123");
    // Both an admission and a refusal stay silent, and FSounds holds nothing from the closed
    // window either.
    EXPECT_TRUE(FSounds.empty());
}

TEST_F(ReadCodeBarViewTest, ScansTypedWithTheFocusAnywhereInTheWindowReachTheField)
{
    auto* cancelar = FView->findChild<QPushButton*>("BtnCancelar");
    auto* finalizar = FView->findChild<QPushButton*>("BtnFinalizar");
    struct TCase
    {
        const char* Name;
        std::function<void()> MoveFocus;
    };
    // Each case moves the focus off the field in a different way before a scan arrives through the
    // window.
    const TCase cases[] = {
        {"focus on Cancelar", [&] { cancelar->setFocus(); }},
        {"focus on Finalizar", [&] { finalizar->setFocus(); }},
        {"after Tab in the empty field", [&] { QTest::keyClick(FArea.windowHandle(), Qt::Key_Tab); }},
        {"focus on the window itself", [&] { FField->clearFocus(); }},
    };
    int readings = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Brings back the waiting state before each case, so every case starts from the same
        // panel.
        FView->TimerTimer();
        c.MoveFocus();
        EXPECT_NE(QApplication::focusWidget(), FField);
        TypeScan("7891000100103");
        EXPECT_EQ(FView->Readings(), ++readings);
        // All four cases scan sale 1, so only the first is accepted and the rest are refused as
        // already checked in.
        EXPECT_EQ(FAnswer->text(), readings == 1 ? kAccepted : "7891000100103\nCÓDIGO DE BARRA JÁ FEZ CHECK-IN");
        ExpectReadyForTheNextScan();
        // A Return that pressed Cancelar or Finalizar would start closing; the window still being
        // there shows the keys went to the field.
        EXPECT_FALSE(FView.isNull()) << "no button was pressed";
    }
}

TEST_F(ReadCodeBarViewTest, AScanDuringAButtonPressDraggedOffIsReadAndTheButtonIsNotClicked)
{
    auto* cancelar = FView->findChild<QPushButton*>("BtnCancelar");
    QTest::mousePress(cancelar, Qt::LeftButton, {}, QPoint(10, 10));
    // A point 120 pixels above the press point, in the window's coordinates, so the button is held
    // with the pointer dragged off it.
    const QPoint off = cancelar->mapTo(FView, QPoint(10, 10)) - QPoint(0, 120);
    QTest::mouseMove(FView, off);
    // The press gave the button the focus, so the scan arrives while focus is on Cancelar.
    EXPECT_EQ(QApplication::focusWidget(), cancelar);
    TypeScan("7891000100103");
    // Released off the button, so no click happens; the flushed deferred deletes would reveal a
    // close if one had started.
    QTest::mouseRelease(FView, Qt::LeftButton, {}, off);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(FView.isNull());
    EXPECT_EQ(FAnswer->text(), kAccepted);
    ExpectReadyForTheNextScan();
}

TEST_F(ReadCodeBarViewTest, AScannerThatEndsWithTabReadsEveryCode)
{
    // A Tab right after the digits ends the scan, just as Return does.
    TypeScan("7891000100103", Qt::Key_Tab);
    EXPECT_EQ(FAnswer->text(), kAccepted);
    ExpectReadyForTheNextScan();
    TypeScan("7891000100110", Qt::Key_Tab);
    EXPECT_EQ(FAnswer->text(), QString("7891000100110\nÁREA VIP | PROMOÇÃO | \nCHECK-IN OK!"))
        << FAnswer->text().toStdString();
    ExpectReadyForTheNextScan();
    // In an empty field Tab moves on, as it always did.
    QTest::keyClick(FArea.windowHandle(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), FField);
    // The last Tab, in an empty field, started no reading; the count stays at the two scans.
    EXPECT_EQ(FView->Readings(), 2);
}

TEST_F(ReadCodeBarViewTest, TheStripSaysWhenScansCannotReachTheDeskAndAClickBringsThemBack)
{
    QLabel* strip = Label("LblStripLeitura");
    // Another program's window in front: the desk no longer has the keyboard.
    QWidget other;
    other.setWindowTitle("Outro programa");
    other.resize(300, 200);
    other.show();
    // Activating it takes the keyboard from the desk, which switches the strip and the panel to
    // paused and asks for the Paused sound exactly once.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(FView->IsListening());
    EXPECT_EQ(strip->text(), "LEITURA PAUSADA — clique aqui");
    EXPECT_EQ(FSounds, std::vector<TCheckinSound>{TCheckinSound::Paused});
    // The panel no longer claims to wait.
    EXPECT_EQ(FAnswer->text(), "LEITURA PAUSADA\nCLIQUE AQUI PARA VOLTAR A LER");
    Screenshot("checkin-paused.png");

    QTest::mouseClick(strip, Qt::LeftButton);
    // Activation goes through the window system asynchronously, hence the wait instead of an
    // immediate check.
    EXPECT_TRUE(QTest::qWaitFor([&] { return FView->IsListening(); }, 5000));
    EXPECT_EQ(strip->text(), "PRONTO PARA LEITURA");
    EXPECT_EQ(FAnswer->text(), kWaiting);

    // A click on the paused panel brings the keyboard back as well.
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(FView->IsListening());
    // A click on the paused caption works like a click on the strip and puts the focus back in the
    // field.
    QTest::mouseClick(FAnswer, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return FView->IsListening(); }, 5000));
    EXPECT_EQ(QApplication::focusWidget(), FField);
    // A scan typed at the window after the return is read and accepted.
    TypeScan("7891000100103");
    EXPECT_EQ(FAnswer->text(), kAccepted);
}

TEST_F(ReadCodeBarViewTest, TheLastScansAreListedNewestFirstWithTheirWholeDetail)
{
    Scan("7891000100127");
    Scan("123");
    Scan("7891000100103");
    auto* grid = FView->findChild<QTableView*>("GrdRecentes");
    QAbstractItemModel* model = grid->model();
    // Newest first: row 0 is the last scan (sale 1), row 1 the unknown code, row 2 the first scan
    // (sale 3).
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, TRecentScans::cCodigo).data().toString(), "7891000100103");
    EXPECT_EQ(model->index(0, TRecentScans::cResultado).data().toString(), "Aceito");
    EXPECT_EQ(model->index(1, TRecentScans::cResultado).data().toString(), "Não encontrado");
    EXPECT_EQ(model->index(2, TRecentScans::cDetalhe).data().toString(), "Entrada 1 de 3");

    const QRect row = grid->visualRect(model->index(2, TRecentScans::cCodigo));
    // Clicking the oldest row shows its whole text below the grid, numbered as reading 1.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, row.center());
    const QString whole = Label("LblRecenteDetalhe")->text();
    EXPECT_TRUE(whole.startsWith("Leitura 1 — ")) << whole.toStdString();
    EXPECT_TRUE(whole.contains("Código: 7891000100127")) << whole.toStdString();
    EXPECT_TRUE(whole.contains("Entrada 1 de 3")) << whole.toStdString();
    // The grid takes clicks without keeping the focus, so a scan right after still lands in the
    // field.
    EXPECT_EQ(QApplication::focusWidget(), FField) << "the list never takes the scanner's keys";
    Screenshot("checkin-recent.png");
}

TEST_F(ReadCodeBarViewTest, AScanThatTakesLongSaysTheDeskIsConsultingBesideTheCaption)
{
    Scan("123");
    const QString caption = FAnswer->text();
    // What the scanner reports once a scan has waited on the database for a noticeable moment.
    ASSERT_TRUE(QMetaObject::invokeMethod(FView, "ScannerConsulting", Q_ARG(QString, " 7891000100103 ")));
    EXPECT_EQ(Label("LblConsultando")->text(), QString("Consultando 7891000100103…"));
    // The caption of the previous verdict stays while the consultation is shown beside it.
    EXPECT_EQ(FAnswer->text(), caption);
    Screenshot("checkin-consulting.png");
    Scan("7891000100103");
    // The next verdict clears the consultation label.
    EXPECT_EQ(Label("LblConsultando")->text(), "");
}

TEST_F(ReadCodeBarViewTest, TimerTickReturnsToWaitingAndKeepsRunning)
{
    // Eight seconds to the millisecond from the last verdict, not from the first.
    EXPECT_EQ(FTimer->timerType(), Qt::PreciseTimer);
    Scan("123");
    // The timer's own signal, as eight seconds later.
    ASSERT_TRUE(QMetaObject::invokeMethod(FTimer, "timeout"));
    ExpectAnswer(kWaiting, kWhite, kBlack);
    // After the tick the timer keeps running; the waiting state is shown again on later ticks too.
    EXPECT_TRUE(FTimer->isActive());

    Scan("7891000100103");
    ExpectAnswer(kAccepted, kGreen, kWhite);
    // More than 4000 ms left shows the timer was restarted by the second verdict, not still
    // counting from the first.
    EXPECT_GT(FTimer->remainingTime(), 4000) << "restarted by the second verdict";
    FView->TimerTimer();
    FView->TimerTimer();
    // Two ticks in a row leave the same waiting state.
    ExpectAnswer(kWaiting, kWhite, kBlack);
}

TEST_F(ReadCodeBarViewTest, EitherButtonAsksFirstThenClosesAndFreesTheWindow)
{
    const char* buttons[] = {"BtnCancelar", "BtnFinalizar"};
    for (const char* name : buttons) {
        SCOPED_TRACE(name);
        // The second button runs on a window reopened here, because the first iteration freed the
        // one from SetUp.
        if (!FView) {
            Open();
        }
        FRecorder->Clear();
        // "Não" (the preselected answer, as a stray Enter gives) keeps the desk reading.
        QTest::mouseClick(FView->findChild<QPushButton*>(name), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_FALSE(FView.isNull());
        // With no answer queued, the question gets its preselected answer, no, and the window
        // stays.
        ASSERT_EQ(FRecorder->Questions().size(), 1u);
        EXPECT_EQ(FRecorder->Questions()[0].DefaultFocus, reNo);
        EXPECT_TRUE(FRecorder->Questions()[0].Text.startsWith("Fechar a janela de check-in?"));
        // A scan after saying no is still read, so the desk goes on listening.
        TypeScan("123");

        FRecorder->QueueAnswer(reYes);
        QTest::mouseClick(FView->findChild<QPushButton*>(name), Qt::LeftButton);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // After yes, both the view and its sub-window are deleted and the area is left with no
        // sub-windows.
        EXPECT_TRUE(FView.isNull());
        EXPECT_TRUE(FSubWindow.isNull());
        EXPECT_TRUE(FArea.subWindowList().isEmpty());
    }
}

TEST_F(ReadCodeBarViewTest, AScanOnItsWayKeepsTheWindowOpen)
{
    QTest::keyClicks(FField, "7891000100103");
    QTest::keyClick(FField, Qt::Key_Return);
    // The answer is asynchronous, so right after Return the scan is still pending.
    ASSERT_EQ(FView->PendingScans(), 1);
    FRecorder->QueueAnswer(reYes);
    QTest::mouseClick(FView->findChild<QPushButton*>("BtnFinalizar"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Even with a yes queued, the window stays open while a scan is pending and says so in a
    // message.
    ASSERT_FALSE(FView.isNull());
    ASSERT_EQ(FRecorder->Messages().size(), 1u);
    EXPECT_TRUE(FRecorder->Messages()[0].Text.startsWith("Aguarde: há leitura em andamento."));
    WaitForAnswers(1);
    // The pending scan is still answered in the window that was kept open.
    EXPECT_EQ(FAnswer->text(), kAccepted);
}

// What the desk read before the window was closed, or before the program started, is listed again.
TEST_F(ReadCodeBarViewTest, TheLastReadingsSurviveClosingTheWindow)
{
    Scan("7891000100127");
    Scan("123");
    FRecorder->QueueAnswer(reYes);
    FView->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(FView.isNull());

    Open();
    QAbstractItemModel* model = FView->findChild<QTableView*>("GrdRecentes")->model();
    // The reopened window lists the earlier readings asynchronously, hence the wait for both rows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 2; }, kAnswerGuardMs));
    EXPECT_EQ(model->index(0, TRecentScans::cCodigo).data().toString(), "123");
    EXPECT_EQ(model->index(0, TRecentScans::cResultado).data().toString(), "Não encontrado");
    EXPECT_EQ(model->index(1, TRecentScans::cDetalhe).data().toString(), "Entrada 1 de 3");
    // A new reading goes on top of them.
    Scan("7891000100103");
    // The new reading comes first and the two restored ones move down below it.
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->index(0, TRecentScans::cCodigo).data().toString(), "7891000100103");
    EXPECT_EQ(model->index(1, TRecentScans::cCodigo).data().toString(), "123");
}

// At 1024 × 768 (the main window's navigation bar, status bar and the strip taken off) the longest
// answer is read whole: the caption gets smaller instead of being cut.
TEST_F(ReadCodeBarViewTest, TheLongestAnswerFitsThePanelAt1024x768)
{
    // 1024 − 193 by 768 − 60 gives 831 by 708 pixels, the room left for the panel.
    FArea.resize(1024 - 193, 768 - 60);
    FSubWindow->showMaximized();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The window's minimum height must fit the area, or the layout would be cut at this size.
    EXPECT_LE(FView->minimumSizeHint().height(), FArea.height()) << "the window asks for more than the screen";

    TCheckinOutcome failure;
    failure.Verdict = TCheckinVerdict::Error;
    failure.Reason = TCheckinReason::DatabaseError;
    failure.FieldText = failure.BarCode = "7891000100103";
    // A very long database message, so the caption has to shrink to stay whole.
    failure.Message = "Erro ao consultar o banco de dados: unsuccessful metadata update; "
                      "ALTER TABLE INGRESSO failed; lock conflict on no wait transaction; unsuccessful metadata "
                      "update; object TABLE INGRESSO is in use; Dynamic SQL Error; SQL error code = -206; "
                      "Column unknown; I.ING_DESCRICAO_COMPLETA_DO_INGRESSO_PARA_IMPRESSAO_NO_BILHETE; At line 1, "
                      "column 58; o servidor do banco de dados respondeu com um erro que não é do ingresso; "
                      "/var/lib/firebird/3.0/data/evento-de-fim-de-ano-na-praia-do-centro-portao-norte.fdb";
    failure.ScannedAt = QDateTime::currentDateTime();
    // Invoked directly rather than through Answer, so the readings count is not checked here.
    ASSERT_TRUE(QMetaObject::invokeMethod(FView, "ScannerAnswered", Q_ARG(kivo::TCheckinOutcome, failure)));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* caption = qobject_cast<TCheckinAnswerLabel*>(FAnswer);
    ASSERT_NE(caption, nullptr);
    // The caption shrinks below its designed 32 px, but never under the smallest size the label
    // allows, and its text height fits the contents rect.
    EXPECT_LT(caption->FittedPixelSize(), 32);
    EXPECT_GE(caption->FittedPixelSize(), TCheckinAnswerLabel::kSmallestPixelSize);
    EXPECT_LE(caption->TextHeight(), caption->contentsRect().height());
    const QRect shown(caption->mapTo(FView, QPoint(0, 0)), caption->size());
    EXPECT_TRUE(FView->rect().contains(shown));
    Screenshot("checkin-1024x768-error.png");

    // A short answer keeps the designed size.
    Scan("123");
    // A short refusal right after brings the designed 32 px back.
    EXPECT_EQ(caption->FittedPixelSize(), 32);
}

TEST_F(ReadCodeBarViewTest, AnAdmissionWithSomethingToCheckKeepsItsGreenPanelAndAddsTheAmberStrip)
{
    QLabel* strip = Label("LblAtencao");
    ASSERT_NE(strip, nullptr);
    // The strip stays hidden until an admission carries a text to check.
    EXPECT_TRUE(strip->isHidden());

    Answer(AcceptedWith("Conferir documento — meia-entrada"));
    ExpectAnswer("7891000100127\nPISTA | MEIA-ENTRADA | \nCHECK-IN OK!", kGreen, kWhite);
    ExpectReadyForTheNextScan();
    EXPECT_TRUE(strip->isVisible());
    // The strip shows the text upper-cased after a warning sign, in black on amber.
    EXPECT_EQ(strip->text(), "⚠ CONFERIR DOCUMENTO — MEIA-ENTRADA");
    EXPECT_EQ(strip->palette().color(QPalette::Window), kAmber);
    EXPECT_EQ(strip->palette().color(QPalette::WindowText), kBlack);
    // The strip's top is at or below the caption's bottom, so it never covers the verdict.
    EXPECT_GE(strip->mapTo(FView, QPoint(0, 0)).y(), FAnswer->mapTo(FView, QPoint(0, FAnswer->height())).y())
        << "under the verdict, never over it";
    // An admission with a text to check asks for the Attention sound instead of Accepted.
    EXPECT_EQ(FSounds.back(), TCheckinSound::Attention);
    Screenshot("checkin-attention.png");

    // Whatever comes next takes it away at once: the strip only ever speaks of the verdict on the panel.
    struct TCase
    {
        const char* Name;
        std::function<void()> Next;
        std::optional<TCheckinSound> Sound;
    };
    // Each case follows a fresh admission with attention. FSounds is cleared in between, so only
    // the next event's sound is counted; the timer case has no sound to check.
    const TCase cases[] = {
        {"an admission without anything to check", [&] { Scan("7891000100103"); }, TCheckinSound::Accepted},
        {"an admission whose text is blank", [&] { Answer(AcceptedWith("  ")); }, TCheckinSound::Accepted},
        {"a refusal", [&] { Scan("7891000100103"); }, TCheckinSound::Refused},
        {"a barcode without a sale", [&] { Scan("123"); }, TCheckinSound::Refused},
        {"a refusal that carries a text to check",
         [&] {
             // Even when a refusal carries a text to check, the strip stays hidden: only an
             // admission shows it.
             TCheckinOutcome refused = AcceptedWith("Conferir documento");
             refused.Verdict = TCheckinVerdict::Refused;
             refused.Reason = TCheckinReason::AlreadyUsed;
             refused.Message = "7891000100127\r\nCódigo de barra já fez check-in";
             Answer(refused);
         },
         TCheckinSound::Refused},
        {"the end of the eight seconds", [&] { ASSERT_TRUE(QMetaObject::invokeMethod(FTimer, "timeout")); },
         std::nullopt},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Answer(AcceptedWith("Conferir documento — meia-entrada"));
        ASSERT_TRUE(strip->isVisible());
        FSounds.clear();
        c.Next();
        EXPECT_TRUE(strip->isHidden());
        EXPECT_TRUE(strip->text().isEmpty());
        if (c.Sound) {
            ASSERT_EQ(FSounds.size(), 1u);
            EXPECT_EQ(FSounds.back(), *c.Sound);
        }
    }
}

TEST_F(ReadCodeBarViewTest, TheLastReadingsMarkTheOneThatHadSomethingToCheck)
{
    Answer(AcceptedWith("Conferir documento — meia-entrada"));
    Scan("123");
    auto* grid = FView->findChild<QTableView*>("GrdRecentes");
    QAbstractItemModel* model = grid->model();
    ASSERT_EQ(model->rowCount(), 2);
    // Row 1, the older row, is the admission with attention and is marked with the warning sign;
    // row 0 is the unknown code.
    EXPECT_EQ(model->index(1, TRecentScans::cResultado).data().toString(), "Aceito ⚠");
    EXPECT_EQ(model->index(0, TRecentScans::cResultado).data().toString(), "Não encontrado");
    // The row in the amber of the strip, where the other verdicts keep the list's colours.
    const QImage shown = grid->viewport()->grab().toImage();
    const auto corner = [&](int pRow) {
        // The pixel 2 px inside the top-left of a row's reading cell, taken from a grab of the
        // viewport, gives the row's background.
        return shown.pixelColor(grid->visualRect(model->index(pRow, TRecentScans::cLeitura)).topLeft() + QPoint(2, 2));
    };
    EXPECT_EQ(corner(1), kAmber);
    EXPECT_NE(corner(0), kAmber);

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                      grid->visualRect(model->index(1, TRecentScans::cCodigo)).center());
    const QString whole = Label("LblRecenteDetalhe")->text();
    // The row's whole text puts the attention line right after the result.
    EXPECT_TRUE(whole.contains("Resultado: Aceito\n⚠ Atenção: Conferir documento — meia-entrada"))
        << whole.toStdString();
    Screenshot("checkin-recent-attention.png");
}

// The longest text a check-in list may give (200 characters) is read whole under the verdict at 1024 × 768, in
// letters as large as the room allows; the verdict keeps its caption whole above it.
TEST_F(ReadCodeBarViewTest, TheLongestTextToCheckFitsUnderTheVerdictAt1024x768)
{
    FArea.resize(1024 - 193, 768 - 60);
    FSubWindow->showMaximized();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* strip = FView->findChild<TCheckinAnswerLabel*>("LblAtencao");
    auto* caption = qobject_cast<TCheckinAnswerLabel*>(FAnswer);
    ASSERT_TRUE(strip && caption);
    auto* panel = FView->findChild<QWidget*>("cxTabControl4");

    const QString longest = QString("Conferir documento com foto e carteira de estudante, ID Jovem ou comprovante de "
                                    "meia-entrada; idosos, professores, pessoas com deficiência e acompanhante; sem "
                                    "documento, encaminhar o portador à bilheteria central!")
                                .left(200);
    ASSERT_EQ(longest.size(), 200);
    Answer(AcceptedWith(longest));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_LE(FView->minimumSizeHint().height(), FArea.height()) << "the window asks for more than the screen";
    ASSERT_TRUE(strip->isVisible());
    // The strip's text fits its contents rect; the fitted size is shown if it does not.
    EXPECT_LE(strip->TextHeight(), strip->contentsRect().height()) << "cut at " << strip->FittedPixelSize() << " px";
    // At 20 px or more, so it is still large enough to read from a few metres away.
    EXPECT_GE(strip->FittedPixelSize(), 20) << "still read from a few metres away";
    EXPECT_LE(caption->TextHeight(), caption->contentsRect().height());
    // The long strip takes no room from the verdict, whose caption keeps 32 px.
    EXPECT_EQ(caption->FittedPixelSize(), 32) << "the verdict keeps its size";
    const QRect shown(strip->mapTo(panel, QPoint(0, 0)), strip->size());
    // The strip lies wholly inside its panel and inside the window.
    EXPECT_TRUE(panel->rect().contains(shown));
    EXPECT_TRUE(FView->rect().contains(QRect(strip->mapTo(FView, QPoint(0, 0)), strip->size())));
    Screenshot("checkin-1024x768-attention.png");

    // A short text keeps the full size.
    Answer(AcceptedWith("Conferir documento — meia-entrada"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // A short text keeps the full 40 px.
    EXPECT_EQ(strip->FittedPixelSize(), 40);
    EXPECT_LE(strip->TextHeight(), strip->contentsRect().height());
}

// The window never waits on the database to open: an unusable one is told by the first scan, as a system error.
TEST(ReadCodeBarViewBuildTest, AnUnreachableDatabaseIsToldByTheFirstScan)
{
    // No fixture: a folder of its own, no recording appender, and the database path points to a
    // file that does not exist.
    TTestFolder folder;
    SetConnectOnConfigure(false);
    folder.WriteLines("KivoServer.properties", {"Server.Database=" + folder.FilePath("missing.fdb")});
    // Built and shown without waiting on the database; the first scan reports the missing file as
    // a system error.
    TCheckinReadCodeBarView view;
    view.show();
    auto* field = view.findChild<QLineEdit*>("EdtCodeBar");
    auto* answer = view.findChild<QLabel*>("LblResposta");
    QTest::keyClicks(field, "7890000000000");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [answer] { return answer->text().contains("O ARQUIVO DO BANCO DE DADOS NÃO FOI ENCONTRADO"); }, 60000))
        << answer->text().toStdString();
}

} // namespace
} // namespace kivo
