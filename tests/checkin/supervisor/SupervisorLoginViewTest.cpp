// The supervisor's window and the board's export on an event's server, where the supervisor's own database login
// is the authority: against a Firebird server the test starts on 127.0.0.1, set up as kivo-admin does it.
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.RecordingAppender.h"

#include "checkin/board/Kivo.Checkin.Board.View.h"
#include "checkin/lists/Kivo.Checkin.ListStore.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.Pin.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.View.h"
#include "database/Kivo.Server.Database.ErrorText.h"
#include "database/Kivo.Server.Database.SupervisorUsers.h"
#include "infra/Kivo.Infra.Clock.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace kivo {
namespace {

using test::TFirebirdServer;
using test::TTestConnection;

// Generous: a bound on waiting, never a measure of speed.
constexpr int kAnswerWithinMs = 60000;
// The password given to the supervisora user in SetUpTestSuite; the refused-login test checks that
// no wrong password reaches the journal, and the logins that succeed use this one.
const QString kSupervisorPassword = QStringLiteral("Senha-da-Supervisora-1");

// One Firebird server and one database are shared by every test of the suite through the static
// members, while each test gets its own login, MDI area and view; TearDown empties the journal and
// undoes check-ins so one test's rows never reach the next.
class SupervisorLoginViewTest : public ::testing::Test
{
protected:
    // Runs once for the suite, in order: the server must run before the database is created, and
    // the database must exist before the desk login, the two sales and the supervisor user can be
    // added to it through an admin connection.
    static void SetUpTestSuite()
    {
        FServer = std::make_unique<TFirebirdServer>();
        FServer->Start();
        FDatabase = FServer->CreateBaseDatabase(QStringLiteral("supervisor-login.fdb"));
        FDesk = FServer->SetUpForDesks(FDatabase);
        TTestConnection admin(FDatabase);
        test::InsertSale(admin, 1, "7891234500017", 1);
        test::InsertSale(admin, 2, "7891234500024", 4);
        TSupervisorUsers(admin.Adapter()).Add(QStringLiteral("supervisora"), kSupervisorPassword);
    }
    // Releases the shared server after the last test of the suite.
    static void TearDownTestSuite() { FServer.reset(); }

    // The desk's own credentials, not the supervisor's: both the supervisor login and the board
    // are built with them, and the supervisor's identity only comes in through TypeLogin.
    static TDatabaseTarget DeskTarget() { return {FDatabase, FDesk.User, FDesk.Password, FDesk.Role}; }

    // The recorder goes in first so that any box raised while the view is built is caught. Both
    // guards are reset because they outlive a single test, and a wait or failure count left by an
    // earlier test would block this one's logins. The PIN prompt is replaced so that any request
    // for a PIN is only counted and answered with no PIN, instead of blocking on a dialog.
    void SetUp() override
    {
        FRecorder = test::InstallRecordingMessageAppender();
        TSupervisorPinGuard::Logins().Reset();
        TSupervisorPinGuard::Instance().Reset();
        FLogin = std::make_unique<TSupervisorLogin>(DeskTarget(), TCheckinJournal("Portaria 1", "operador"));
        FArea.resize(1200, 760);
        FArea.show();
        FView = new TCheckinSupervisorView(*FLogin, 2);
        FView->SetPinPrompt([this](QWidget*, const QString&) {
            ++FPinsAsked;
            return std::optional<QString>();
        });
        FSubWindow = FView->AddToMdiArea(FArea);
        FSubWindow->resize(1150, 700);
        // An active window lets the focus checks in the tests see the user field take focus.
        QApplication::setActiveWindow(&FArea);
    }
    // The sub-window may already be gone, as when a test closes it itself, which the QPointer
    // shows as null. Flushing deferred deletes destroys the view before FLogin, which the view was
    // given by reference, is reset. The clock is reset to undo SetFixed and Advance.
    void TearDown() override
    {
        if (FSubWindow) {
            FSubWindow->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        FLogin.reset();
        CreateMessageContext();
        TClock::Reset();
        TSupervisorPinGuard::Logins().Reset();
        TSupervisorPinGuard::Instance().Reset();
        // Rows of one test are not counted by the next.
        TTestConnection(FDatabase).Exec(QStringLiteral("DELETE FROM CHECKIN_LEITURA"));
        // Admissions set these sale columns, so they are put back for the next test alongside the
        // deleted journal rows.
        TTestConnection(FDatabase).Exec(
            QStringLiteral("UPDATE VENDA SET VEN_CHECKIN = 0, VEN_QTDE_LIDA = NULL, VEN_CHECKIN_DTHR = NULL"));
    }

    // Types the login into the panel as a supervisor would, and waits for its answer.
    void TypeLogin(const QString& pUser, const QString& pPassword)
    {
        // Both fields are cleared first, because an earlier attempt can leave text in them and
        // keyClicks would append to it.
        FView->EdtUsuario->clear();
        QTest::keyClicks(FView->EdtUsuario, pUser);
        QTest::keyClick(FView->EdtUsuario, Qt::Key_Return);
        FView->EdtSenha->clear();
        QTest::keyClicks(FView->EdtSenha, pPassword);
        QTest::keyClick(FView->EdtSenha, Qt::Key_Return);
        // An ASSERT inside this helper only leaves the helper, not the test, so callers that need
        // a login follow it with their own ASSERT on LoggedIn.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !FLogin->Trying(); }, kAnswerWithinMs));
    }

    void WaitForTheDatabase()
    {
        // The view reports Waiting while a database request it started has not been answered.
        ASSERT_TRUE(QTest::qWaitFor([this] { return !FView->Waiting(); }, kAnswerWithinMs));
    }

    // Each call opens a new test connection, so it reads what the view's own connection has
    // already written.
    static int Count(const QString& pSql) { return TTestConnection(FDatabase).Value(pSql).toInt(); }
    static QString Text(const QString& pSql) { return TTestConnection(FDatabase).Value(pSql).toString(); }
    // Returns an empty string for a cell with no item, instead of dereferencing null.
    static QString Cell(QTableWidget* pGrid, int pRow, int pColumn)
    {
        const QTableWidgetItem* item = pGrid->item(pRow, pColumn);
        return item ? item->text() : QString();
    }

    static std::unique_ptr<TFirebirdServer> FServer;
    static QString FDatabase;
    static test::TDeskLogin FDesk;

    // A folder per test, used for the export file.
    test::TTestFolder FFolder;
    std::shared_ptr<test::TRecordingMessageAppender> FRecorder;
    std::unique_ptr<TSupervisorLogin> FLogin;
    QMdiArea FArea;
    TCheckinSupervisorView* FView = nullptr;
    // A QPointer, so that TearDown can tell when the sub-window has already been closed and
    // deleted.
    QPointer<QMdiSubWindow> FSubWindow;
    // Counts calls to the replaced PIN prompt; every test here expects zero.
    int FPinsAsked = 0;
};

std::unique_ptr<TFirebirdServer> SupervisorLoginViewTest::FServer;
QString SupervisorLoginViewTest::FDatabase;
test::TDeskLogin SupervisorLoginViewTest::FDesk;

// Before a login nothing of the window runs (not even through its slots) and nothing is written; the board's export
// says beside its button that a supervisor must log in, and once one has, it exports with the supervisor's login.
TEST_F(SupervisorLoginViewTest, WithoutALoginTheWindowDoesNothingAndTheBoardDoesNotExport)
{
    EXPECT_TRUE(FView->PnlLogin->isVisible());
    EXPECT_EQ(FView->LoginText(), "Entre com o seu usuário e a sua senha de supervisor.");
    EXPECT_TRUE(QTest::qWaitFor([this] { return QApplication::focusWidget() == FView->EdtUsuario; }))
        << "opens on the user field";
    // Before a login, none of the working controls can be used.
    for (QWidget* widget : std::initializer_list<QWidget*>{FView->EdtBusca, FView->BtnBuscar, FView->BtnAdmitir,
                                                           FView->BtnDesfazer, FView->BtnDefinirPin}) {
        EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
    }
    FView->EdtBusca->setText("0017");
    FView->EdtMotivo->setText("etiqueta rasgada");
    // Calling the slots directly gets past the disabled buttons; each one must still start nothing
    // and leave the no-login text in place.
    for (auto slot : {&TCheckinSupervisorView::BtnBuscarClick, &TCheckinSupervisorView::BtnAdmitirClick,
                      &TCheckinSupervisorView::BtnDesfazerClick, &TCheckinSupervisorView::BtnDefinirPinClick}) {
        (FView->*slot)();
        EXPECT_FALSE(FView->Waiting());
        EXPECT_EQ(FView->LoginText(), TCheckinSupervisorCTR::NoLoginText());
    }
    EXPECT_EQ(FView->GrdVendas->rowCount(), 0);
    EXPECT_TRUE(FRecorder->Messages().empty() && FRecorder->Questions().empty()) << "no box at the door";
    EXPECT_EQ(FPinsAsked, 0);

    // The board connects as the desk, and SetSupervisorLogin links its export to this login's
    // state.
    TCheckinBoardView board(DeskTarget(), TCheckinBoardCTR::TTimings{});
    board.SetSupervisorLogin(FLogin.get());
    auto user = std::make_shared<QString>();
    // The hook records CURRENT_USER on the connection the export uses, which shows which identity
    // the export ran as.
    board.Controller().SetRequestHook([user](TSqlConnectionAdapter& pAdapter) {
        *user = pAdapter.Statement().Build(QStringLiteral("Select CURRENT_USER From RDB$DATABASE")).AsFirstValue();
    });
    const QString file = FFolder.FilePath("leituras.csv");
    EXPECT_EQ(board.ExportText(), TCheckinBoardCTR::ExportNeedsLoginText());
    // Refused before the file is even asked for (the file dialog would be a box at the door too).
    board.BtnExportarClick();
    EXPECT_EQ(board.ExportText(), TCheckinBoardCTR::ExportNeedsLoginText());
    EXPECT_FALSE(board.Controller().Busy());
    // The streamed message is only evaluated when the expectation fails, and at that point there
    // is at least one message, so [0] is valid.
    EXPECT_TRUE(FRecorder->Messages().empty()) << FRecorder->Messages()[0].Text.toStdString();
    bool refused = false;
    // The check right after Export relies on the refusal being signalled before Export returns.
    QObject::connect(&board.Controller(), &TCheckinBoardCTR::ExportFinished,
                     [&refused](bool pOk, const QString& pMessage) {
                         refused = !pOk && pMessage == TCheckinBoardCTR::ExportNeedsLoginText();
                     });
    // Called on the controller directly, bypassing the button, the export must still refuse and
    // must write no file.
    board.Controller().Export(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime(), file);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CHECKIN_LEITURA"), 0);

    TypeLogin("supervisora", kSupervisorPassword);
    ASSERT_TRUE(FLogin->LoggedIn()) << FView->LoginText().toStdString();
    EXPECT_EQ(board.ExportText(), "Exporta como o supervisor SUPERVISORA.");
    // Supplies the path that the file dialog would otherwise ask for.
    TCheckinBoardView::SetNextFileName(file);
    board.BtnExportarClick();
    // The first message the export raises must be informational for the export to count as done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !FRecorder->Messages().empty(); }, kAnswerWithinMs));
    EXPECT_EQ(FRecorder->Messages()[0].Severity, svInfo) << FRecorder->Messages()[0].Text.toStdString();
    EXPECT_TRUE(QFile::exists(file));
    // Trimmed so that padding in the returned name does not matter.
    EXPECT_EQ(user->trimmed(), "SUPERVISORA");
}

// Logged in, the supervisor works as on a desk without a server, but no PIN is asked (the login is the authority)
// and the journal names the supervisor. A set PIN only locks the window; idle, the login is dropped.
TEST_F(SupervisorLoginViewTest, ASupervisorLogsInWorksUnderTheirOwnNameLocksWithThePinAndIsDroppedWhenIdle)
{
    // A PIN is saved before the login; on a server it must only lock the window and never be asked
    // for before an action.
    TSupervisorPinStore().Save(TSupervisorPin::Hash("2468"));
    TypeLogin("supervisora", kSupervisorPassword);
    ASSERT_TRUE(FLogin->LoggedIn()) << FView->LoginText().toStdString();
    EXPECT_EQ(FView->LoginText(), "Supervisor: SUPERVISORA");
    EXPECT_TRUE(FView->EdtSenha->text().isEmpty()) << "the password is not kept in the field";
    EXPECT_TRUE(FView->BtnBuscar->isEnabled());

    FView->CmbBusca->setCurrentIndex(0);
    QTest::keyClicks(FView->EdtBusca, "0017");
    QTest::keyClick(FView->EdtBusca, Qt::Key_Return);
    WaitForTheDatabase();
    ASSERT_EQ(FView->GrdVendas->rowCount(), 1);
    FView->GrdVendas->selectRow(0);
    QTest::keyClicks(FView->EdtMotivo, "etiqueta rasgada");
    // Answers the confirmation that admitting asks for; undoing queues a second one, hence the two
    // questions counted below.
    FRecorder->QueueAnswer(reYes);
    QTest::mouseClick(FView->BtnAdmitir, Qt::LeftButton);
    WaitForTheDatabase();
    ASSERT_EQ(FView->GrdLeituras->rowCount(), 1);
    EXPECT_EQ(Cell(FView->GrdLeituras, 0, 2), "Entrada manual");
    EXPECT_EQ(Cell(FView->GrdLeituras, 0, 5), "SUPERVISORA");

    FView->GrdLeituras->selectRow(0);
    QTest::keyClicks(FView->EdtMotivo, "engano");
    FRecorder->QueueAnswer(reYes);
    QTest::mouseClick(FView->BtnDesfazer, Qt::LeftButton);
    WaitForTheDatabase();
    EXPECT_EQ(FRecorder->Questions().size(), 2u);
    EXPECT_TRUE(FRecorder->Messages().empty()) << FRecorder->Messages()[0].Text.toStdString();
    EXPECT_EQ(FPinsAsked, 0) << "on a server the login, not the PIN, lets the supervisor act";
    // After the undo the sale is no longer checked in.
    EXPECT_EQ(Count("SELECT VEN_CHECKIN FROM VENDA WHERE VEN_ID = 1"), 0);
    // Two journal rows, one from the admission and one from the undo, both under the supervisor's
    // name and the desk's name.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_USUARIO = 'SUPERVISORA' AND CKL_CAIXA = "
                    "'Portaria 1' AND CKL_RESULTADO IN (4, 5)"),
              2);
    FArea.grab().save(test::ScreenshotPath("supervisor-login.png"));

    // The quick lock: the PIN opens the window again, the login stays.
    ASSERT_TRUE(FView->BtnBloquear->isVisible());
    QTest::mouseClick(FView->BtnBloquear, Qt::LeftButton);
    EXPECT_TRUE(FView->Locked());
    EXPECT_FALSE(FView->GrdVendas->isVisible());
    // A wrong PIN keeps the window locked and the right one opens it. In both cases the database
    // login stays in.
    const struct
    {
        const char* Pin;
        bool Opens;
        QString Said;
    } pins[] = {
        {"1111", false, "PIN do supervisor incorreto."},
        {"2468", true, "Supervisor: SUPERVISORA"},
    };
    for (const auto& pin : pins) {
        SCOPED_TRACE(pin.Pin);
        QTest::keyClicks(FView->EdtSenha, pin.Pin);
        QTest::keyClick(FView->EdtSenha, Qt::Key_Return);
        EXPECT_EQ(FView->Locked(), !pin.Opens);
        EXPECT_EQ(FView->LoginText(), pin.Said);
        EXPECT_TRUE(FLogin->LoggedIn());
    }
    EXPECT_TRUE(FView->GrdVendas->isVisible());
    // Exactly one PIN row: only the wrong PIN is journaled, and the right one adds nothing.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return Count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 6 AND CKL_EAN = 'PIN'") == 1; },
        kAnswerWithinMs));

    // Left alone, the login goes, and what it showed goes with it.
    FLogin->SetIdleTimeout(100);
    // With the short idle timeout set just above, the login drops by itself, and with it the rows
    // shown and the enabled search.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !FLogin->LoggedIn(); }, kAnswerWithinMs));
    EXPECT_TRUE(FView->LoginText().startsWith("O login de supervisor terminou")) << FView->LoginText().toStdString();
    EXPECT_EQ(FView->GrdVendas->rowCount(), 0);
    EXPECT_FALSE(FView->BtnBuscar->isEnabled());

    // And closing the window ends a login at once.
    TypeLogin("supervisora", kSupervisorPassword);
    ASSERT_TRUE(FLogin->LoggedIn());
    // Closing the sub-window and flushing deferred deletes is enough to end the login. FSubWindow
    // becomes null, so TearDown skips its own close.
    FSubWindow->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(FLogin->LoggedIn());
}

// A refused login is journaled through the desk's own connection with the name tried (never the password), and
// each one makes the next attempt wait longer; nothing is tried meanwhile. A server that cannot be reached refuses
// nobody.
TEST_F(SupervisorLoginViewTest, ARefusedLoginIsJournaledWithTheNameTriedAndEachNextAttemptWaitsLonger)
{
    // With a fixed clock, the waits after refusals pass only when the test calls TClock::Advance
    // below, not in real time.
    TClock::SetFixed(QDateTime(QDate(2026, 12, 12), QTime(20, 0, 0)));
    const auto refusals = [] { return Count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 6"); };
    const struct
    {
        const char* Password;
        qint64 Wait;
    } attempts[] = {{"errada-um", 1}, {"errada-dois", 2}, {"errada-tres", 4}};
    int journaled = 0;
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.Password);
        // The enter button only comes back once the previous wait has passed on the test clock.
        ASSERT_TRUE(QTest::qWaitFor([this] { return FView->BtnEntrar->isEnabled(); }, kAnswerWithinMs));
        TypeLogin("supervisora", attempt.Password);
        EXPECT_FALSE(FLogin->LoggedIn());
        EXPECT_TRUE(FView->LoginText().startsWith("Login de supervisor recusado")) << FView->LoginText().toStdString();
        EXPECT_TRUE(FView->LoginText().endsWith(TSupervisorPinGuard::WaitText(attempt.Wait)))
            << FView->LoginText().toStdString();
        EXPECT_FALSE(FView->BtnEntrar->isEnabled());
        // The refusal is journaled in the background, so the test waits for the row to appear.
        ASSERT_TRUE(QTest::qWaitFor([&] { return refusals() == journaled + 1; }, kAnswerWithinMs));
        if (++journaled == 1) {
            FArea.grab().save(test::ScreenshotPath("supervisor-login-refused.png"));
        }

        // Enter again at once tries nothing.
        QTest::keyClicks(FView->EdtSenha, kSupervisorPassword);
        FView->BtnEntrarClick();
        EXPECT_FALSE(FLogin->Trying() || FLogin->LoggedIn());
        FView->EdtSenha->clear();
        // The wait is in seconds and Advance takes milliseconds, so after 2 seconds of wait the
        // clock moves 2000.
        TClock::Advance(attempt.Wait * 1000);
    }
    // The journal names the desk's operator and the name tried, and the attempt was written
    // through the desk's connection.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_RESULTADO = 6 AND CKL_EAN = 'LOGIN' AND "
                    "CKL_MOTIVO = 'supervisora' AND CKL_CAIXA = 'Portaria 1' AND CKL_USUARIO = 'operador'"),
              3);
    // No wrong password appears in either the reason or the code column.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM CHECKIN_LEITURA WHERE CKL_MOTIVO CONTAINING 'errada' OR CKL_EAN "
                    "CONTAINING 'errada'"),
              0);
    EXPECT_EQ(JournalResultText(TJournalResult::SupervisorRefused), "Login de supervisor recusado");

    // The right password, once the wait is over: in, and the count starts again.
    ASSERT_TRUE(QTest::qWaitFor([this] { return FView->BtnEntrar->isEnabled(); }, kAnswerWithinMs));
    TypeLogin("supervisora", kSupervisorPassword);
    EXPECT_TRUE(FLogin->LoggedIn()) << FView->LoginText().toStdString();
    // A successful login starts the failure count again from zero.
    EXPECT_EQ(TSupervisorPinGuard::Logins().Failures(), 0);
    QTest::mouseClick(FView->BtnSair, Qt::LeftButton);
    EXPECT_FALSE(FLogin->LoggedIn());

    struct TCase
    {
        const char* Name;
        QString User;
        QString Password;
        QString Said;
        bool Refusal; // journaled and slowed
    };
    // The desk's own login and an unknown user reach the server and are refused, journaled and
    // slowed; a malformed name and an empty password are turned away without being counted, so the
    // enter button stays enabled.
    const std::vector<TCase> cases = {
        {"the desk's own login", FDesk.User, FDesk.Password,
         QStringLiteral("O usuário KIVO_CAIXA não é supervisor neste banco de dados"), true},
        {"a user the server does not know", QStringLiteral("ninguem"), QStringLiteral("qualquer-uma"),
         QStringLiteral("Login de supervisor recusado"), true},
        {"a name that is no user name", QStringLiteral("x' or '1'='1"), QStringLiteral("qualquer-uma"),
         QStringLiteral("Informe o usuário de supervisor"), false},
        {"no password", QStringLiteral("supervisora"), QString(), QStringLiteral("Informe a senha de supervisor."),
         false},
    };
    for (const TCase& loginCase : cases) {
        SCOPED_TRACE(loginCase.Name);
        // Cleared for each case, since a wait left by the previous refusal would keep the enter
        // button off and make TypeLogin try nothing.
        TSupervisorPinGuard::Logins().Reset();
        const int before = refusals();
        TypeLogin(loginCase.User, loginCase.Password);
        EXPECT_FALSE(FLogin->LoggedIn());
        EXPECT_TRUE(FView->LoginText().startsWith(loginCase.Said)) << FView->LoginText().toStdString();
        EXPECT_EQ(FView->BtnEntrar->isEnabled(), !loginCase.Refusal);
        if (loginCase.Refusal) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return refusals() == before + 1; }, kAnswerWithinMs));
            // The newest journal row holds the name tried, whether or not the server knows it.
            EXPECT_EQ(Text(QStringLiteral("SELECT FIRST 1 CKL_MOTIVO FROM CHECKIN_LEITURA ORDER BY CKL_ID DESC")),
                      loginCase.User);
        } else {
            EXPECT_EQ(TSupervisorPinGuard::Logins().Failures(), 0);
        }
    }
    EXPECT_TRUE(FRecorder->Messages().empty() && FRecorder->Questions().empty()) << "no box at the door";

    // No server at the address: said as such, and not a refused login.
    TSupervisorPinGuard::Logins().Reset();
    // Port 1 on localhost has no server, so the connection itself fails.
    TSupervisorLogin nowhere({QStringLiteral("127.0.0.1/1:/dados/evento.fdb"), FDesk.User, FDesk.Password, FDesk.Role},
                             TCheckinJournal("Portaria 2", "operador"));
    std::optional<TSupervisorLoginAnswer> told;
    // An unreachable server answers Failed, not a refusal: nothing is counted and no wait is
    // imposed.
    nowhere.LogIn("supervisora", kSupervisorPassword, [&](const TSupervisorLoginAnswer& pAnswer) { told = pAnswer; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return told.has_value(); }, kAnswerWithinMs));
    EXPECT_EQ(told->Kind, TSupervisorLoginAnswer::TKind::Failed);
    EXPECT_EQ(told->Message, DatabaseFailureText(TDatabaseFailure::Unreachable));
    EXPECT_EQ(TSupervisorPinGuard::Logins().Failures(), 0);
    EXPECT_EQ(nowhere.WaitFor(), 0);
}

// The supervisor's own login keeps the lists: it reads the events and ticket types a list may name and writes the
// list with its rows; no PIN is asked on a server.
TEST_F(SupervisorLoginViewTest, ALoggedInSupervisorKeepsTheCheckinLists)
{
    // The tab chosen before the login reads the lists once the supervisor is in.
    FView->TabTrabalho->setCurrentIndex(1);
    // Choosing the lists tab before a login starts no database read.
    EXPECT_FALSE(FView->Waiting());
    EXPECT_EQ(FView->CmbListaEvento->count(), 0);
    TypeLogin("supervisora", kSupervisorPassword);
    ASSERT_TRUE(FLogin->LoggedIn()) << FView->LoginText().toStdString();
    // The tab chosen earlier is read once the login succeeds.
    WaitForTheDatabase();
    EXPECT_TRUE(FRecorder->Messages().empty()) << FRecorder->Messages().front().Text.toStdString();
    ASSERT_GT(FView->CmbListaEvento->count(), 0);
    FView->EdtListaNome->setText(QStringLiteral("Portão do Supervisor"));
    // Ticks the first ticket type in the grid so that the list is saved with one row.
    FView->GrdListaTipos->item(0, 0)->setCheckState(Qt::Checked);
    QTest::mouseClick(FView->BtnSalvarLista, Qt::LeftButton);
    WaitForTheDatabase();
    EXPECT_TRUE(FRecorder->Messages().empty()) << FRecorder->Messages().front().Text.toStdString();
    EXPECT_EQ(FPinsAsked, 0);

    // Read back through a separate admin connection, so the check does not depend on what the view
    // shows.
    TTestConnection admin(FDatabase);
    const std::optional<TCheckinList> list =
        TCheckinListStore(admin.Adapter()).Find(QStringLiteral("Portão do Supervisor"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->Types, (std::vector<TCheckinListType>{{1, true, QString()}}));
    // TearDown does not clear CHECKIN_LISTA, so the list is removed here.
    admin.Exec(QStringLiteral("DELETE FROM CHECKIN_LISTA"));
}

} // namespace
} // namespace kivo
