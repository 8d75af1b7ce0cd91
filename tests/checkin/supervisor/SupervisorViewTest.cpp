/*
 * Drives the check-in supervisor window in an MDI area against a real test database: searching
 * sales, admitting one by hand, undoing an admission, and setting the supervisor PIN. A recording
 * message appender captures the window's messages and questions and answers the questions from a
 * queue. TPinDialogDriver answers the PIN input dialogs that open inside the button clicks. The
 * view's database work runs in the background, so each test waits on Waiting() before checking the
 * grids, the status text or the tables. The last test holds a row lock from a second connection to
 * check the deadline, that the window stays responsive, and that an admission the window gave up
 * on is not written later.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.RecordingAppender.h"

#include "checkin/Kivo.Checkin.Decision.h"
#include "checkin/journal/Kivo.Checkin.Journal.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.Pin.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.View.h"
#include "database/Kivo.Server.Database.ErrorText.h"
#include "database/Kivo.Server.Database.Upgrade.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"

#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::TTestConnection;
using test::TTestFolder;

// Generous: a bound on waiting, never a measure of speed.
constexpr int kAnswerWithinMs = 60000;

// Answers the PIN dialogs as a supervisor would at the keyboard: types the next text into each new
// dialog and presses Enter, or presses Escape for a missing text.
class TPinDialogDriver
{
public:
    // The timer keeps firing inside the nested event loop of a modal dialog, so the answer is
    // typed while the button click that opened the dialog is still blocked.
    explicit TPinDialogDriver(std::deque<std::optional<QString>> pAnswers) : FAnswers(std::move(pAnswers))
    {
        FPoll.setInterval(10);
        QObject::connect(&FPoll, &QTimer::timeout, [this] { Answer(); });
        FPoll.start();
    }
    const QStringList& Labels() const { return FLabels; }
    bool Done() const { return FAnswers.empty(); }

private:
    // Runs on every tick. It answers only a visible QInputDialog it has not answered before and
    // only while answers remain, so a dialog that is still closing after Enter is not typed into
    // twice.
    void Answer()
    {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || dialog == FLast || !dialog->isVisible() || FAnswers.empty()) {
            return;
        }
        FLast = dialog;
        FLabels << dialog->labelText();
        auto* field = dialog->findChild<QLineEdit*>();
        // Checked for each dialog answered, so a PIN prompt that shows its text fails the test.
        EXPECT_EQ(field->echoMode(), QLineEdit::Password) << "a PIN is never shown";
        const std::optional<QString> answer = FAnswers.front();
        FAnswers.pop_front();
        if (answer) {
            QTest::keyClicks(field, *answer);
            QTest::keyClick(field, Qt::Key_Return);
        } else {
            // An empty optional stands for giving up: Escape rejects the dialog instead of
            // submitting an empty text.
            QTest::keyClick(field, Qt::Key_Escape);
        }
    }

    std::deque<std::optional<QString>> FAnswers;
    QStringList FLabels;
    QTimer FPoll;
    // QPointer becomes null once the dialog is deleted, so a new dialog created at the same
    // address is not mistaken for the last one.
    QPointer<QInputDialog> FLast;
};

// The supervisor window of desk "Portaria 1" in an MDI area, over a fresh database with three sales.
class SupervisorViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FRecorder = test::InstallRecordingMessageAppender();
        // Wrong PINs count across windows for the process: each test starts unlocked.
        TSupervisorPinGuard::Instance().Reset();
        FDatabase = test::CreateBaseDatabase(FFolder.Path());
        FDb = std::make_unique<TTestConnection>(FDatabase);
        // The schema upgrade runs on the fresh database before the sales are inserted and before
        // the view opens it.
        TServerSchemaUpgrade(FDb->Adapter()).Run();
        test::InsertSale(*FDb, 1, "7891234500017", 1);
        test::InsertSale(*FDb, 2, "7891234500024", 4);
        test::InsertSale(*FDb, 3, "7899999900017", 3);

        FArea.resize(1200, 760);
        FArea.show();
        FView =
            new TCheckinSupervisorView({FDatabase, "SYSDBA", "masterkey", {}}, TCheckinJournal("Portaria 1", "ana"), 2);
        FSubWindow = FView->AddToMdiArea(FArea);
        FSubWindow->resize(1150, 700);
        // Makes the area the active window so the view's focus and the key clicks reach its
        // widgets.
        QApplication::setActiveWindow(&FArea);
    }
    void TearDown() override
    {
        FSubWindow->close();
        // Processes the deferred deletion from close() now, so the view and its connections are
        // gone before the test connection and the folder are released.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FDb.reset();
        CreateMessageContext();
    }

    void WaitForTheDatabase()
    {
        // Bounded by kAnswerWithinMs; a request that never ends fails the test instead of hanging
        // it.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !FView->Waiting(); }, kAnswerWithinMs));
    }

    void SearchBy(int pKind, const QString& pText)
    {
        // The index selects the search kind in the combo box. Kind 0 matches the end of the
        // barcode and needs at least 4 digits, as the tests below show.
        FView->CmbBusca->setCurrentIndex(pKind);
        FView->EdtBusca->clear();
        QTest::keyClicks(FView->EdtBusca, pText);
        // Enter starts the search, which runs in the background, hence the wait afterwards.
        QTest::keyClick(FView->EdtBusca, Qt::Key_Return);
        WaitForTheDatabase();
    }

    static void ClickRow(QTableWidget* pGrid, int pRow)
    {
        // Guards against taking the rectangle of a missing item. Because this is a void helper, a
        // failed ASSERT only returns from the helper.
        ASSERT_LT(pRow, pGrid->rowCount());
        const QRect cell = pGrid->visualItemRect(pGrid->item(pRow, 1));
        // The click lands on column 1 of the row, in viewport coordinates as item views expect.
        QTest::mouseClick(pGrid->viewport(), Qt::LeftButton, {}, cell.center());
    }

    static QString Cell(QTableWidget* pGrid, int pRow, int pColumn)
    {
        const QTableWidgetItem* item = pGrid->item(pRow, pColumn);
        return item ? item->text() : QString();
    }

    void TypeMotivo(const QString& pText)
    {
        FView->EdtMotivo->clear();
        QTest::keyClicks(FView->EdtMotivo, pText);
    }

    // Reads the first column of the first row through the test's own connection, separate from the
    // view's connection.
    int Count(const QString& pSql) { return FDb->Value(pSql).toInt(); }

    TTestFolder FFolder;
    std::shared_ptr<test::TRecordingMessageAppender> FRecorder;
    QString FDatabase;
    std::unique_ptr<TTestConnection> FDb;
    QMdiArea FArea;
    TCheckinSupervisorView* FView = nullptr;
    QMdiSubWindow* FSubWindow = nullptr;
};

TEST_F(SupervisorViewTest, ASupervisorFindsASaleAdmitsItByHandAndTakesTheEntryBack)
{
    // Setting a PIN makes both actions ask for it through a dialog.
    TSupervisorPinStore().Save(TSupervisorPin::Hash("2468"));
    EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::focusWidget() == FView->EdtBusca; }))
        << "opens on the search field, not on the list of kinds that digits would reach";

    // "0017" matches sales 1 and 3, whose codes end in it, but not sale 2.
    SearchBy(0, "0017");
    ASSERT_EQ(FView->GrdVendas->rowCount(), 2);
    EXPECT_EQ(Cell(FView->GrdVendas, 0, 1), "7891234500017");
    EXPECT_EQ(Cell(FView->GrdVendas, 1, 1), "7899999900017");
    EXPECT_EQ(Cell(FView->GrdVendas, 0, 4), "Sem check-in");
    EXPECT_EQ(FView->StatusText(), "2 venda(s) encontrada(s).");

    ClickRow(FView->GrdVendas, 0);
    EXPECT_EQ(FView->GrdLeituras->rowCount(), 0);
    TypeMotivo("etiqueta rasgada");
    FRecorder->QueueAnswer(reYes);
    {
        // The driver lives only for the click; leaving the block stops its timer, so it cannot
        // answer later dialogs.
        TPinDialogDriver pin({QString("2468")});
        QTest::mouseClick(FView->BtnAdmitir, Qt::LeftButton);
        // Done() shows the single queued answer was used by the dialog inside the click.
        EXPECT_TRUE(pin.Done());
        EXPECT_EQ(pin.Labels(), QStringList{"PIN do supervisor:"});
    }
    WaitForTheDatabase();
    ASSERT_EQ(FRecorder->Questions().size(), 1u);
    EXPECT_EQ(FRecorder->Questions()[0].Text, "Admitir manualmente a venda 1 (código 7891234500017, Pista "
                                              "Inteira)?\r\nMotivo: etiqueta rasgada");
    // The confirmation defaults to No, so pressing Enter by mistake does not admit the sale.
    EXPECT_EQ(FRecorder->Questions()[0].DefaultFocus, reNo);
    // The streamed text is only built when the expectation fails, which is when Messages() is not
    // empty, so indexing [0] there never reads past the end.
    EXPECT_TRUE(FRecorder->Messages().empty()) << FRecorder->Messages()[0].Text.toStdString();
    EXPECT_EQ(FView->StatusText(), "Entrada manual registrada para a venda 1.");
    EXPECT_TRUE(FView->EdtMotivo->text().isEmpty());
    EXPECT_EQ(Count("SELECT VEN_CHECKIN FROM VENDA WHERE VEN_ID = 1"), 1);
    // The list shows the sale as it is now, still chosen, with its journal.
    EXPECT_EQ(Cell(FView->GrdVendas, 0, 4), "Check-in feito");
    EXPECT_EQ(Cell(FView->GrdVendas, 0, 6), "Portaria 1");
    ASSERT_EQ(FView->GrdLeituras->rowCount(), 1);
    EXPECT_EQ(Cell(FView->GrdLeituras, 0, 2), "Entrada manual");
    EXPECT_EQ(Cell(FView->GrdLeituras, 0, 4), "Portaria 1");
    EXPECT_EQ(Cell(FView->GrdLeituras, 0, 5), "ana");
    EXPECT_EQ(Cell(FView->GrdLeituras, 0, 6), "etiqueta rasgada");
    FArea.grab().save(test::ScreenshotPath("supervisor.png"));

    // The entry chosen in the journal is the one taken back.
    const QString admission = Cell(FView->GrdLeituras, 0, 0);
    ClickRow(FView->GrdLeituras, 0);
    TypeMotivo("engano");
    FRecorder->QueueAnswer(reYes);
    {
        TPinDialogDriver pin({QString("2468")});
        QTest::mouseClick(FView->BtnDesfazer, Qt::LeftButton);
        EXPECT_TRUE(pin.Done());
    }
    WaitForTheDatabase();
    ASSERT_EQ(FRecorder->Questions().size(), 2u);
    EXPECT_TRUE(FRecorder->Questions()[1].Text.startsWith("Desfazer a entrada nº " + admission +
                                                          " (venda 1, código 7891234500017), registrada em "))
        << FRecorder->Questions()[1].Text.toStdString();
    EXPECT_TRUE(FRecorder->Questions()[1].Text.endsWith("no caixa Portaria 1?\r\nMotivo: engano"));
    EXPECT_EQ(FRecorder->Questions()[1].DefaultFocus, reNo);
    EXPECT_EQ(FView->StatusText(), "Entrada nº " + admission + " desfeita (venda 1).");
    EXPECT_EQ(Count("SELECT VEN_CHECKIN FROM VENDA WHERE VEN_ID = 1"), 0);
    EXPECT_EQ(Cell(FView->GrdVendas, 0, 4), "Sem check-in");
    // An undo adds a row of its own and marks the original admission as undone, so the journal
    // then shows two rows.
    ASSERT_EQ(FView->GrdLeituras->rowCount(), 2);
    EXPECT_EQ(Cell(FView->GrdLeituras, 0, 2), "Entrada manual (desfeita)");
    EXPECT_EQ(Cell(FView->GrdLeituras, 1, 2), "Entrada desfeita (nº " + admission + ")");
    FArea.grab().save(test::ScreenshotPath("supervisor-undo.png"));
}

TEST_F(SupervisorViewTest, WithoutAChoiceUndoTakesBackThisDesksLatestAdmission)
{
    const TCheckinJournal desk("Portaria 1", "ana");
    // Two normal scans at this desk, through the same journal as the view, make sale 3 the desk's
    // latest admission.
    ASSERT_TRUE(TCheckinDecision(0, &desk).Run(FDb->Adapter(), "7891234500024"));
    ASSERT_TRUE(TCheckinDecision(0, &desk).Run(FDb->Adapter(), "7899999900017"));

    TypeMotivo("pulseira errada");
    // No PIN is saved in this test, so the undo goes straight to the question and no dialog driver
    // is needed.
    FRecorder->QueueAnswer(reYes);
    QTest::mouseClick(FView->BtnDesfazer, Qt::LeftButton);
    WaitForTheDatabase();
    ASSERT_EQ(FRecorder->Questions().size(), 1u);
    EXPECT_TRUE(FRecorder->Questions()[0].Text.contains("(venda 3, código 7899999900017)"))
        << FRecorder->Questions()[0].Text.toStdString();
    // The undo reverses only the latest admission: sale 3 goes back to 0 reads while sale 2 keeps
    // its 1.
    EXPECT_EQ(Count("SELECT VEN_QTDE_LIDA FROM VENDA WHERE VEN_ID = 3"), 0);
    EXPECT_EQ(Count("SELECT VEN_QTDE_LIDA FROM VENDA WHERE VEN_ID = 2"), 1);
    // Without an earlier search the list shows the sale the undo touched.
    ASSERT_EQ(FView->GrdVendas->rowCount(), 1);
    EXPECT_EQ(Cell(FView->GrdVendas, 0, 0), "3");
}

TEST_F(SupervisorViewTest, NothingHappensWithoutTheRightPinAReasonAChoiceAndAYes)
{
    TSupervisorPinStore().Save(TSupervisorPin::Hash("2468"));
    auto nothingWritten = [this] {
        // Rows with result 6 are left out of the count; the wrong-PIN test below counts five such
        // rows after five wrong PINs, and this test also enters a wrong PIN.
        EXPECT_EQ(Count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO <> 6"), 0);
        EXPECT_EQ(Count("SELECT VEN_CHECKIN FROM VENDA WHERE VEN_ID = 1"), 0);
    };

    // Two digits are too few for a barcode search, so the search is refused with a warning before
    // any query runs.
    SearchBy(0, "12");
    ASSERT_EQ(FRecorder->Messages().size(), 1u);
    EXPECT_EQ(FRecorder->Messages()[0].Text, "Informe ao menos 4 dígitos do final do código de barras.");
    EXPECT_EQ(FRecorder->Messages()[0].Severity, svWarn);

    FRecorder->Clear();
    QTest::mouseClick(FView->BtnAdmitir, Qt::LeftButton);
    // No row is chosen yet, so the admission stops before asking for the reason or the PIN.
    EXPECT_EQ(FRecorder->Messages().at(0).Text, "Escolha na lista a venda a admitir.");

    SearchBy(1, "1");
    ClickRow(FView->GrdVendas, 0);
    FRecorder->Clear();
    QTest::mouseClick(FView->BtnAdmitir, Qt::LeftButton);
    // A sale is now chosen but the reason field is empty, so the admission stops again before the
    // PIN.
    EXPECT_EQ(FRecorder->Messages().at(0).Text, "Informe o motivo.");

    TypeMotivo("etiqueta rasgada");
    FRecorder->Clear();
    {
        TPinDialogDriver pin({QString("1111")});
        QTest::mouseClick(FView->BtnAdmitir, Qt::LeftButton);
    }
    ASSERT_EQ(FRecorder->Messages().size(), 1u);
    // A wrong PIN stops the action before the confirmation question and is reported as an error.
    EXPECT_EQ(FRecorder->Messages()[0].Text, "PIN do supervisor incorreto.");
    EXPECT_EQ(FRecorder->Messages()[0].Severity, svError);
    EXPECT_TRUE(FRecorder->Questions().empty()) << "no question before the PIN";

    FRecorder->Clear();
    {
        TPinDialogDriver pin({std::nullopt});
        QTest::mouseClick(FView->BtnAdmitir, Qt::LeftButton);
    }
    // Escaping the PIN dialog cancels quietly: no message and no question.
    EXPECT_TRUE(FRecorder->Messages().empty() && FRecorder->Questions().empty()) << "giving up says nothing";

    FRecorder->Clear();
    // The right PIN is followed by a No to the confirmation, so the admission stops after the
    // question and nothing reaches the database.
    FRecorder->QueueAnswer(reNo);
    {
        TPinDialogDriver pin({QString("2468")});
        QTest::mouseClick(FView->BtnAdmitir, Qt::LeftButton);
    }
    EXPECT_EQ(FRecorder->Questions().size(), 1u);
    // Nothing is sent to the database after a No, so the view is not left waiting.
    EXPECT_FALSE(FView->Waiting());
    nothingWritten();

    // With no journal row chosen and no admission at this desk, there is nothing to take back.
    FRecorder->Clear();
    {
        TPinDialogDriver pin({QString("2468")});
        QTest::mouseClick(FView->BtnDesfazer, Qt::LeftButton);
    }
    WaitForTheDatabase();
    ASSERT_EQ(FRecorder->Messages().size(), 1u);
    // No journal row is chosen and this desk has no admission, so the undo has nothing to take
    // back; it checks this through the database, hence the wait before the message.
    EXPECT_EQ(FRecorder->Messages()[0].Text, "Este caixa ainda não registrou nenhuma entrada.");
    nothingWritten();
}

TEST_F(SupervisorViewTest, ThePinIsTypedTwiceStoredOnlyAsAHashAndAskedBeforeItChanges)
{
    // The confirmation for saving the new PIN is answered Yes.
    FRecorder->QueueAnswer(reYes);
    {
        // With no PIN stored yet, only the new PIN and its repeat are asked for.
        TPinDialogDriver pin({QString("1357"), QString("1357")});
        QTest::mouseClick(FView->BtnDefinirPin, Qt::LeftButton);
        EXPECT_EQ(pin.Labels(), (QStringList{"Novo PIN do supervisor (4 a 12 dígitos):", "Repita o novo PIN:"}));
    }
    EXPECT_EQ(FView->StatusText(), "PIN do supervisor gravado.");
    const QString settings = FFolder.ReadText("KivoCheckin.properties");
    EXPECT_TRUE(settings.contains("Checkin.SupervisorPin=pbkdf2-sha256$")) << settings.toStdString();
    // Only the salted hash is written; the digits typed never appear in the settings file.
    EXPECT_FALSE(settings.contains("1357"));
    EXPECT_TRUE(TSupervisorPin::Matches("1357", TSupervisorPinStore().Stored()));

    const struct
    {
        const char* Name;
        std::deque<std::optional<QString>> Typed;
        QString Message;
    } refusals[] = {
        {"the current PIN is wrong", {QString("7531")}, "PIN do supervisor incorreto."},
        {"the new PIN is too short", {QString("1357"), QString("12")}, "O PIN deve ter de 4 a 12 dígitos."},
        {"the two do not match",
         {QString("1357"), QString("2468"), QString("2469")},
         "Os dois PINs digitados não conferem."},
    };
    // Each refusal leaves the stored PIN as it was, so "1357" still matches after every case.
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.Name);
        FRecorder->Clear();
        // Built inside the loop, so each case gets a new driver and its timer stops at the end of
        // the iteration.
        TPinDialogDriver pin(refusal.Typed);
        QTest::mouseClick(FView->BtnDefinirPin, Qt::LeftButton);
        ASSERT_EQ(FRecorder->Messages().size(), 1u);
        EXPECT_EQ(FRecorder->Messages()[0].Text, refusal.Message);
        EXPECT_TRUE(TSupervisorPin::Matches("1357", TSupervisorPinStore().Stored()));
    }

    // The current PIN, then nothing: the PIN goes, once confirmed.
    FRecorder->Clear();
    FRecorder->QueueAnswer(reYes);
    {
        // The current PIN and then an empty new PIN ask for removal instead of being refused by
        // the length rule.
        TPinDialogDriver pin({QString("1357"), QString()});
        QTest::mouseClick(FView->BtnDefinirPin, Qt::LeftButton);
    }
    ASSERT_EQ(FRecorder->Questions().size(), 1u);
    EXPECT_EQ(FRecorder->Questions()[0].Text, "Remover o PIN do supervisor?");
    EXPECT_FALSE(TSupervisorPinStore().IsSet());
}

// Wrong PINs are counted across the windows of the desk, logged and journaled: the fifth locks the supervisor's
// actions for a minute, and while locked not even the right PIN is asked for.
TEST_F(SupervisorViewTest, FiveWrongPinsLockTheActionsForAMinuteAndEachIsJournaled)
{
    // Already reset in SetUp; reset again here so the count below starts from zero whatever ran
    // before in this test.
    TSupervisorPinGuard::Instance().Reset();
    TSupervisorPinStore().Save(TSupervisorPin::Hash("1357"));
    SearchBy(1, "1");
    ClickRow(FView->GrdVendas, 0);
    TypeMotivo("etiqueta rasgada");
    // The first refusals show the plain wrong-PIN message, and the kMaxFailures-th shows the lock
    // text for 60 seconds instead.
    for (int wrong = 1; wrong <= TSupervisorPinGuard::kMaxFailures; ++wrong) {
        SCOPED_TRACE(wrong);
        FRecorder->Clear();
        {
            TPinDialogDriver pin({QString("0000")});
            QTest::mouseClick(FView->BtnAdmitir, Qt::LeftButton);
        }
        ASSERT_EQ(FRecorder->Messages().size(), 1u);
        EXPECT_EQ(FRecorder->Messages()[0].Text, wrong < TSupervisorPinGuard::kMaxFailures
                                                     ? QString("PIN do supervisor incorreto.")
                                                     : TSupervisorPinGuard::LockedText(60));
    }
    FRecorder->Clear();
    {
        TPinDialogDriver pin({QString("1357")});
        QTest::mouseClick(FView->BtnAdmitir, Qt::LeftButton);
    }
    ASSERT_EQ(FRecorder->Messages().size(), 1u);
    // Locked: the click shows the lock message without asking for a PIN, so the right PIN cannot
    // unlock the actions early.
    EXPECT_TRUE(FRecorder->Messages()[0].Text.startsWith("Ações do supervisor bloqueadas"));
    EXPECT_TRUE(FRecorder->Questions().empty()) << "a locked window asked to go on";
    // The journal rows for the wrong PINs are written in the background, so the count is polled
    // until all five are there.
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return Count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 6 "
                         "AND CKL_CAIXA IS NOT NULL") == 5;
        },
        kAnswerWithinMs));
    // COALESCE turns a NULL read count into 0, so a sale that was never read compares equal to 0.
    EXPECT_EQ(Count("SELECT COALESCE(VEN_QTDE_LIDA, 0) FROM VENDA WHERE VEN_ID = 1"), 0);
    // Leaves the guard unlocked for whatever runs next in the process.
    TSupervisorPinGuard::Instance().Reset();
}

// Another desk holds the sale's row: the window says so within its deadline, stays usable meanwhile, and the
// admission it gave up on is never written afterwards.
TEST_F(SupervisorViewTest, ADatabaseThatDoesNotAnswerIsReportedAndTheGivenUpAdmissionNeverLands)
{
    SearchBy(1, "1");
    ClickRow(FView->GrdVendas, 0);
    // Shortens the view's deadline so the blocked request gives up after about two seconds, well
    // inside kAnswerWithinMs.
    FView->SetDeadline(2000);

    TSqlConnection blocker;
    blocker.SetParam("Database", FDatabase);
    blocker.SetParam("User_Name", "SYSDBA");
    blocker.SetParam("Password", "masterkey");
    blocker.Open();
    ASSERT_TRUE(blocker.Database().transaction());
    {
        QSqlQuery lock(blocker.Database());
        // A no-op update inside an open transaction takes the row lock on sale 1 without changing
        // it and keeps it until the rollback below.
        ASSERT_TRUE(lock.exec("UPDATE VENDA SET VEN_ONLINE = VEN_ONLINE WHERE VEN_ID = 1"));
    }

    TypeMotivo("etiqueta rasgada");
    FRecorder->QueueAnswer(reYes);
    // No PIN is stored, so the click goes from the reason straight to the queued Yes and the
    // request then blocks on the lock.
    QTest::mouseClick(FView->BtnAdmitir, Qt::LeftButton);
    EXPECT_TRUE(FView->Waiting());
    EXPECT_FALSE(FView->BtnAdmitir->isEnabled());
    // The window takes keys while the database keeps it waiting.
    FView->EdtBusca->clear();
    // Typing while the request is pending shows the event loop is not blocked by the database.
    QTest::keyClicks(FView->EdtBusca, "0017");
    EXPECT_EQ(FView->EdtBusca->text(), "0017");
    WaitForTheDatabase();
    ASSERT_EQ(FRecorder->Messages().size(), 1u);
    // The row lock is waited on for a bounded time: either that wait or the deadline ends the request first.
    const QString told = FRecorder->Messages()[0].Text;
    // The lock wait and the view's deadline are both bounded, and either may end the request
    // first, so both messages are accepted.
    EXPECT_TRUE(told == TCheckinSupervisorCTR::NoAnswerText(2, false) ||
                told == DatabaseFailureText(TDatabaseFailure::Busy))
        << told.toStdString();
    EXPECT_EQ(FRecorder->Messages()[0].Severity, svError);
    EXPECT_TRUE(FView->BtnAdmitir->isEnabled());

    // The next search runs at once on a fresh connection, although the first request still waits.
    FView->CmbBusca->setCurrentIndex(0);
    // The search runs while the abandoned admission is still blocked, so it must use a different
    // connection to finish.
    QTest::keyClick(FView->EdtBusca, Qt::Key_Return);
    WaitForTheDatabase();
    EXPECT_EQ(FView->GrdVendas->rowCount(), 2);

    // Once the other desk lets go, nothing of the request the window gave up on is written.
    blocker.Database().rollback();
    blocker.Close();
    // Gives the abandoned request time to go through if it were going to, once the lock is
    // released.
    QTest::qWait(3000);
    // Rows with result 4 are the kind the retried admission below adds; none must exist from the
    // abandoned attempt.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_VEN_ID = 1 AND CKL_RESULTADO = 4"), 0);
    EXPECT_EQ(Count("SELECT COALESCE(VEN_QTDE_LIDA, 0) FROM VENDA WHERE VEN_ID = 1"), 0);

    // And the admission, asked again, goes through.
    TypeMotivo("etiqueta rasgada");
    FRecorder->QueueAnswer(reYes);
    QTest::mouseClick(FView->BtnAdmitir, Qt::LeftButton);
    WaitForTheDatabase();
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_VEN_ID = 1 AND CKL_RESULTADO = 4"), 1);
}

} // namespace
} // namespace kivo
