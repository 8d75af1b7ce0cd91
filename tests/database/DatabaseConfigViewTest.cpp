/*
 * Tests the dialog that sets the server database path and login, and the start-up gate built on
 * it. Each test installs a recording appender, so the test reads every message the user would see
 * and queues the answers to confirmation questions. A successful Checar sets Connected(), which
 * Concluir requires, and it stays set after later failures or edits. Concluir rewrites the path
 * line of KivoServer.properties in place, keeps the other lines and closes the dialog.
 * IsConfigured() runs the dialog through a replaceable modal runner only when the stored path
 * fails.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.RecordingAppender.h"
#include "Kivo.Test.SmallDisk.h"

#include "database/Kivo.Server.Database.Config.View.h"
#include "database/Kivo.Server.Database.ErrorText.h"
#include "database/Kivo.Server.Database.Setup.h"
#include "logging/Kivo.Logging.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kivo {
namespace {

// Texts the dialog shows, compared exactly with what the recorder captured.
const QString kConfigName = "KivoServer.properties";
const QString kConcluido = "Configuração realizada com sucesso!";
const QString kChequePrimeiro = "Você deve primeiro checar a conexão com o banco de dados!";
const QString kConexaoOk = "Conexão com o banco de dados realizada com sucesso!";
// A path in a folder that does not exist: the reason a person reads.
const QString kConexaoFalhou = "Não foi possível fazer uma conexão com o banco de dados!\n\nO arquivo do banco de "
                               "dados não foi encontrado; confira o caminho do banco de dados na configuração.";
const QString kInformePath = "Você deve informar o caminho completo do banco de dados!";
const QString kConfirmaCancelar = "Tem certeza que deseja cancelar a configuração?";

// One demo database for the whole suite: making one takes a while.
class DatabaseConfigViewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // One directory and one good database serve every test in the suite. Both are static, and
        // the directory is deleted in TearDownTestSuite.
        FDatabaseDir = new QTemporaryDir;
        FGoodDatabase = test::CreateBaseDatabase(FDatabaseDir->path(), "kivo.fdb", false);
    }
    static void TearDownTestSuite()
    {
        delete FDatabaseDir;
        FDatabaseDir = nullptr;
    }

    // A fresh recorder per test, so messages and queued answers never carry over between tests.
    void SetUp() override { FRecorder = test::InstallRecordingMessageAppender(); }
    void TearDown() override
    {
        // Clears the runner set by the gate tests, so the next test starts without it.
        TServerDatabaseConfigView::SetModalRunner(nullptr);
        CreateMessageContext();
    }

    QString BadDatabase() const { return FFolder.FilePath("nenhum/kivo.fdb"); }
    QString ConfigText() const { return FFolder.ReadText(kConfigName); }
    bool ConfigExists() const { return QFile::exists(FFolder.FilePath(kConfigName)); }

    QStringList MessageTexts() const
    {
        QStringList texts;
        for (const auto& message : FRecorder->Messages()) {
            texts << message.Text;
        }
        return texts;
    }

    // The field is cleared first because keyClicks appends. Typing sends real key events, so the
    // dialog reacts as it would to a user.
    static void Type(TServerDatabaseConfigView& pDialog, const QString& pPath)
    {
        pDialog.EdtDatabase->clear();
        QTest::keyClicks(pDialog.EdtDatabase, pPath);
    }
    static void Click(QPushButton* pButton) { QTest::mouseClick(pButton, Qt::LeftButton); }

    static inline QTemporaryDir* FDatabaseDir = nullptr;
    static inline QString FGoodDatabase;
    test::TTestFolder FFolder;
    std::shared_ptr<test::TRecordingMessageAppender> FRecorder;
};

// Window flags remove the close, menu, minimise and maximise buttons. The checks below show that
// Escape, Enter in the field and close() also leave the dialog open, without a message or a
// question.
TEST_F(DatabaseConfigViewTest, OpensAsTheDesignedDialogWithAnEmptyFocusedPathAndNoWayOutButItsButtons)
{
    TServerDatabaseConfigView dialog;
    EXPECT_EQ(dialog.windowTitle(), "Kivo | Servidor Local | Configuração da Conexão com o Banco de Dados");
    EXPECT_EQ(dialog.size(), QSize(913, 423));
    EXPECT_TRUE(dialog.font().bold());
    EXPECT_EQ(dialog.font().pixelSize(), 19);
    const Qt::WindowFlags flags = dialog.windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(dialog.BtnConcluir->text(), "Concluir Configuração");
    EXPECT_EQ(dialog.BtnChecar->text(), "Checar Conexão");
    EXPECT_EQ(dialog.BtnCancelar->text(), "Cancelar Configuração");
    EXPECT_TRUE(dialog.BtnLocalizar->text().isEmpty());
    EXPECT_FALSE(dialog.BtnLocalizar->icon().isNull());
    EXPECT_FALSE(dialog.Connected());

    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Nothing configured: an empty path and the product's default login.
    EXPECT_TRUE(dialog.EdtDatabase->text().isEmpty());
    EXPECT_EQ(dialog.EdtUser->text(), "SYSDBA");
    EXPECT_EQ(dialog.EdtPassword->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.EdtRole->text().isEmpty());
    EXPECT_EQ(dialog.focusWidget(), dialog.EdtDatabase);

    // Escape, Enter in the field and a close request from the window manager all leave it open.
    QTest::keyClick(dialog.EdtDatabase, Qt::Key_Escape);
    QTest::keyClick(dialog.EdtDatabase, Qt::Key_Return);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(FRecorder->Messages().empty());
    EXPECT_TRUE(FRecorder->Questions().empty());

    // Enter on a button presses that button.
    dialog.BtnCancelar->setFocus();
    // The answer is queued before the key press because the question is asked during it. Answering
    // No keeps the dialog open.
    FRecorder->QueueAnswer(reNo);
    QTest::keyClick(dialog.BtnCancelar, Qt::Key_Return);
    EXPECT_EQ(FRecorder->Questions().size(), 1u);
    EXPECT_TRUE(dialog.isVisible());
    dialog.EdtDatabase->setFocus();

    dialog.grab().save(test::ScreenshotPath("database-setup-dialog.png"));
}

// Starts from a stored path and checks three things: an empty path warns without testing, a bad
// path gives an error, and Concluir without a success warns. The file is left byte for byte
// unchanged.
TEST_F(DatabaseConfigViewTest, ConcludeBeforeAnySuccessfulTestWarnsAndWritesNothing)
{
    FFolder.WriteLines(kConfigName, {"Server.Database=antigo.fdb"});
    const QString before = ConfigText();
    TServerDatabaseConfigView dialog;
    dialog.show();

    EXPECT_EQ(dialog.EdtDatabase->text(), "antigo.fdb");
    dialog.EdtDatabase->clear();
    Click(dialog.BtnChecar); // empty path: nothing is tested
    Type(dialog, BadDatabase());
    Click(dialog.BtnChecar);
    Type(dialog, FGoodDatabase);
    Click(dialog.BtnConcluir);

    EXPECT_EQ(MessageTexts(), (QStringList{kInformePath, kConexaoFalhou, kChequePrimeiro}));
    EXPECT_EQ(FRecorder->Messages().at(0).Severity, svWarn);
    EXPECT_EQ(FRecorder->Messages().at(1).Severity, svError);
    EXPECT_EQ(FRecorder->Messages().at(2).Severity, svWarn);
    EXPECT_EQ(ConfigText(), before);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.Connected());
}

// Concluir stores the field's current text, not the path that passed. For the failing test after a
// good one, Connected() stays true and BadDatabase() is written. The comment line and the other
// lines keep their order, and lines end in CR LF.
TEST_F(DatabaseConfigViewTest, ConcludeStoresTheFieldAsItIsAfterAnySuccessfulTestAndKeepsTheOtherLines)
{
    struct Case
    {
        const char* Name;
        bool FailAfterSuccess; // a failing test after the good one
        bool EditAfterTest;    // the path changed after the tests
    };
    const Case cases[] = {
        {"tested path", false, false},
        {"edited after the test", false, true},
        {"failing test after a good one", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FRecorder->Clear();
        FFolder.WriteLines(kConfigName, {"// banco local", "Server.User=SYSDBA", "Server.Database=velho.fdb",
                                         "Server.StatusBar=Caixa 1"});
        TServerDatabaseConfigView dialog;
        dialog.show();

        Type(dialog, FGoodDatabase);
        Click(dialog.BtnChecar);
        EXPECT_TRUE(dialog.Connected());
        QString expected = FGoodDatabase;
        QStringList messages{kConexaoOk};
        if (c.FailAfterSuccess) {
            Type(dialog, BadDatabase());
            Click(dialog.BtnChecar);
            expected = BadDatabase();
            messages << kConexaoFalhou;
        }
        if (c.EditAfterTest) {
            expected = FFolder.FilePath("outro.fdb");
            Type(dialog, expected);
        }
        EXPECT_TRUE(dialog.Connected());
        Click(dialog.BtnConcluir);
        messages << kConcluido;

        EXPECT_EQ(MessageTexts(), messages);
        EXPECT_EQ(ConfigText(), "// banco local\r\nServer.User=SYSDBA\r\nServer.Database=" + expected +
                                    "\r\nServer.StatusBar=Caixa 1\r\n");
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
}

TEST_F(DatabaseConfigViewTest, ConcludeCreatesAMissingConfigurationFile)
{
    // No file exists at first. Concluir creates one that holds only the path line.
    ASSERT_FALSE(ConfigExists());
    TServerDatabaseConfigView dialog;
    dialog.show();
    Type(dialog, FGoodDatabase);
    Click(dialog.BtnChecar);
    Click(dialog.BtnConcluir);

    EXPECT_EQ(ConfigText(), "Server.Database=" + FGoodDatabase + "\r\n");
    EXPECT_EQ(MessageTexts(), (QStringList{kConexaoOk, kConcluido}));
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(DatabaseConfigViewTest, ConcludeCreatesTheFileReadableByItsOwnerOnly)
{
    TServerDatabaseConfigView dialog;
    dialog.show();
    Type(dialog, FGoodDatabase);
    Click(dialog.BtnChecar);
    Click(dialog.BtnConcluir);

    // The file takes the database password: no other account of the machine may read it.
    struct stat info
    {
    };
    ASSERT_EQ(::stat(qPrintable(FFolder.FilePath(kConfigName)), &info), 0);
    // Masking with 0777 keeps only the permission bits. 0600 is read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DatabaseConfigViewTest, ConcludeOnAFullDiskShowsTheErrorKeepsTheFileAndStaysOpen)
{
    // A 64 KiB disk is mounted on the test folder. Where it cannot be mounted, the test is
    // skipped.
    const test::TTestSmallDisk disk(FFolder.Path(), 64 * 1024);
    if (!disk.IsMounted()) {
        GTEST_SKIP() << disk.SkipReason().toStdString();
    }
    const QByteArray before = "Server.Database=/antigo/kivo.fdb\r\nServer.Password=segredo\r\n";
    {
        QFile file(FFolder.FilePath(kConfigName));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is written directly, so the test controls its exact bytes, including the
        // password line.
        ASSERT_EQ(file.write(before), before.size());
    }
    TServerDatabaseConfigView dialog;
    dialog.show();
    Type(dialog, FGoodDatabase);
    Click(dialog.BtnChecar);
    disk.Fill();
    Click(dialog.BtnConcluir);

    ASSERT_EQ(MessageTexts().size(), 2);
    EXPECT_EQ(MessageTexts().at(1),
              "Não foi possível gravar o arquivo " + FFolder.FilePath(kConfigName) + ": não há espaço livre no disco");
    EXPECT_EQ(FRecorder->Messages().at(1).Severity, svError);
    EXPECT_FALSE(MessageTexts().contains(kConcluido));
    EXPECT_TRUE(dialog.isVisible());
    // The failed write left the old file untouched, not truncated.
    EXPECT_EQ(ConfigText().toUtf8(), before);

    // With room again the same click stores the path.
    disk.Free();
    // No new Checar is needed: Connected() survived the failure, so the same click succeeds and
    // keeps the password line.
    Click(dialog.BtnConcluir);
    EXPECT_EQ(MessageTexts().last(), kConcluido);
    EXPECT_EQ(ConfigText(), "Server.Database=" + FGoodDatabase + "\r\nServer.Password=segredo\r\n");
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(DatabaseConfigViewTest, ConcludeThatCannotReadTheFileShowsTheErrorAndStaysOpen)
{
    TServerDatabaseConfigView dialog;
    dialog.show();
    Type(dialog, FGoodDatabase);
    Click(dialog.BtnChecar);
    // A folder where the file should be: it can be neither read nor replaced.
    ASSERT_TRUE(QDir(FFolder.Path()).mkdir(kConfigName));
    // Concluir fails with an error naming the file, and the directory is left in place.
    Click(dialog.BtnConcluir);

    ASSERT_EQ(FRecorder->Messages().size(), 2u);
    EXPECT_EQ(FRecorder->Messages().at(1).Severity, svError);
    EXPECT_TRUE(FRecorder->Messages().at(1).Text.contains(kConfigName))
        << FRecorder->Messages().at(1).Text.toStdString();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(QFileInfo(FFolder.FilePath(kConfigName)).isDir());
}

TEST_F(DatabaseConfigViewTest, CancelAsksWithNoPreselectedAndClosesOnlyOnYes)
{
    // No must keep the dialog open and Yes must close it as Rejected. The question's default focus
    // is No in both cases.
    for (const TResponse answer : {reNo, reYes}) {
        FRecorder->Clear();
        FRecorder->QueueAnswer(answer);
        TServerDatabaseConfigView dialog;
        dialog.show();
        Click(dialog.BtnCancelar);

        ASSERT_EQ(FRecorder->Questions().size(), 1u);
        EXPECT_EQ(FRecorder->Questions().at(0).Text, kConfirmaCancelar);
        EXPECT_EQ(FRecorder->Questions().at(0).DefaultFocus, reNo);
        EXPECT_EQ(dialog.isVisible(), answer == reNo);
        if (answer == reYes) {
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        }
    }
    // Neither answer writes a configuration file.
    EXPECT_FALSE(ConfigExists());
}

TEST_F(DatabaseConfigViewTest, BrowseReplacesTheTypedPathAndCancellingLeavesIt)
{
    TServerDatabaseConfigView dialog;
    dialog.show();
    Type(dialog, "digitado.fdb");

    // Sets the result of the next file dialog. Empty stands for the user cancelling, which leaves
    // the typed text alone.
    TServerDatabaseConfigView::SetNextFileName(QString()); // the user cancels the file dialog
    Click(dialog.BtnLocalizar);
    EXPECT_EQ(dialog.EdtDatabase->text(), "digitado.fdb");

    TServerDatabaseConfigView::SetNextFileName(FGoodDatabase);
    Click(dialog.BtnLocalizar);
    EXPECT_EQ(dialog.EdtDatabase->text(), FGoodDatabase);
    EXPECT_TRUE(FRecorder->Messages().empty());
}

// The start-up's gate: the dialog is shown only when the stored path does not answer.
TEST_F(DatabaseConfigViewTest, GateShowsTheDialogOnlyWhenTheStoredPathFails)
{
    // Expected is what IsConfigured() returns, and StoresGoodPath tells whether the good path ends
    // up in the file.
    struct Case
    {
        const char* Name;
        bool WriteFile;
        bool GoodStoredPath;
        // What the attendant does in the dialog (null: the dialog must not be shown).
        std::function<void(TServerDatabaseConfigView&, test::TRecordingMessageAppender&)> Attendant;
        bool Expected;
        bool StoresGoodPath;
    };
    // A good test followed by Cancel still makes the gate return true, but the stored bad path
    // stays. Cancelling without any test returns false.
    const Case cases[] = {
        {"good stored path", true, true, nullptr, true, false},
        {"bad stored path, tested and concluded", true, false,
         [](TServerDatabaseConfigView& d, test::TRecordingMessageAppender&) {
             Type(d, FGoodDatabase);
             Click(d.BtnChecar);
             Click(d.BtnConcluir);
         },
         true, true},
        {"no file, tested and concluded", false, false,
         [](TServerDatabaseConfigView& d, test::TRecordingMessageAppender&) {
             Type(d, FGoodDatabase);
             Click(d.BtnChecar);
             Click(d.BtnConcluir);
         },
         true, true},
        {"good test, then cancelled", true, false,
         [](TServerDatabaseConfigView& d, test::TRecordingMessageAppender& r) {
             Type(d, FGoodDatabase);
             Click(d.BtnChecar);
             r.QueueAnswer(reYes);
             Click(d.BtnCancelar);
         },
         true, false},
        {"cancelled without a test", true, false,
         [](TServerDatabaseConfigView& d, test::TRecordingMessageAppender& r) {
             r.QueueAnswer(reYes);
             Click(d.BtnCancelar);
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FRecorder->Clear();
        QFile::remove(FFolder.FilePath(kConfigName));
        const QString stored = c.GoodStoredPath ? FGoodDatabase : BadDatabase();
        if (c.WriteFile) {
            FFolder.WriteLines(kConfigName, {"Server.Database=" + stored});
        }
        bool shown = false;
        // Replaces the dialog's modal run. shown records whether the gate reached the dialog, and
        // a case with no attendant fails if it did.
        TServerDatabaseConfigView::SetModalRunner([&](TServerDatabaseConfigView& pDialog) {
            shown = true;
            if (!c.Attendant) {
                ADD_FAILURE() << "the dialog was shown";
                return;
            }
            pDialog.show();
            // The configured path, to be corrected rather than typed again.
            EXPECT_EQ(pDialog.EdtDatabase->text(), c.WriteFile ? stored : QString());
            c.Attendant(pDialog, *FRecorder);
            EXPECT_FALSE(pDialog.isVisible()) << "the attendant's last button closes the dialog";
        });

        EXPECT_EQ(TServerDatabaseConfigView::IsConfigured(), c.Expected);
        EXPECT_EQ(shown, c.Attendant != nullptr);
        if (c.StoresGoodPath) {
            // Otherwise the stored line is whatever the file held, or there is no file at all.
            EXPECT_EQ(TServerDatabaseSetup::ReadConfiguredDatabase(), FGoodDatabase);
        } else if (c.WriteFile) {
            EXPECT_EQ(TServerDatabaseSetup::ReadConfiguredDatabase(), stored);
        } else {
            EXPECT_FALSE(ConfigExists());
        }
    }
}

TEST_F(DatabaseConfigViewTest, OpensWithTheConfiguredDatabaseAndLoginThePasswordMasked)
{
    FFolder.WriteLines(kConfigName, {"Server.Database=10.0.0.5:/dados/evento.fdb", "Server.User=KIVO_CAIXA",
                                     "Server.Password=segredo-1", "Server.Role=KIVO_CHECKIN"});
    TServerDatabaseConfigView dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.EdtDatabase->text(), "10.0.0.5:/dados/evento.fdb");
    EXPECT_EQ(dialog.EdtUser->text(), "KIVO_CAIXA");
    EXPECT_EQ(dialog.EdtPassword->text(), "segredo-1");
    // text() holds the password, but displayText() is masked.
    EXPECT_FALSE(dialog.EdtPassword->displayText().contains("segredo")) << "the password shows in the clear";
    EXPECT_EQ(dialog.EdtRole->text(), "KIVO_CHECKIN");
    dialog.grab().save(test::ScreenshotPath("database-setup-dialog-configured.png"));
}

// Against a Firebird server of the test's own: the check uses the login as typed, not the stored one.
TEST_F(DatabaseConfigViewTest, ACheckTestsTheTypedLoginSaysWhyItFailedLogsItAndConcludeStoresTheLogin)
{
    // Skipped when no Firebird server program is installed.
    if (test::TFirebirdServer::ServerProgram().isEmpty()) {
        GTEST_SKIP() << "no Firebird server program (package firebird3.0-server)";
    }
    test::TFirebirdServer server;
    server.Start();
    const QString database = server.CreateBaseDatabase();
    const test::TDeskLogin desk = server.SetUpForDesks(database);
    FFolder.WriteLines(kConfigName, {"// desk", "Server.Database=" + database, "Server.ScanTimeout=5000"});
    // Logging is set up after the properties file is written and before the dialog runs, so the
    // failed check is logged.
    SetupLogging();

    TServerDatabaseConfigView dialog;
    dialog.show();
    ASSERT_EQ(dialog.EdtDatabase->text(), database);
    struct Case
    {
        const char* Name;
        QString Password;
        QString Role;
        QString Told;
    };
    const Case cases[] = {
        {"wrong password", "senha-errada", desk.Role, CheckFailedText(DatabaseFailureText(TDatabaseFailure::Login))},
        {"the desk's login", desk.Password, desk.Role, kConexaoOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FRecorder->Clear();
        dialog.EdtUser->clear();
        QTest::keyClicks(dialog.EdtUser, desk.User);
        dialog.EdtPassword->clear();
        QTest::keyClicks(dialog.EdtPassword, c.Password);
        dialog.EdtRole->clear();
        QTest::keyClicks(dialog.EdtRole, c.Role);
        Click(dialog.BtnChecar);
        EXPECT_EQ(MessageTexts(), QStringList{c.Told});
    }
    Click(dialog.BtnConcluir);
    EXPECT_FALSE(dialog.isVisible());
    // The typed user, password and role are appended after the existing lines, and the path and
    // ScanTimeout lines keep their place.
    EXPECT_EQ(ConfigText(), "// desk\r\nServer.Database=" + database +
                                "\r\nServer.ScanTimeout=5000\r\nServer.User=" + desk.User +
                                "\r\nServer.Password=" + desk.Password + "\r\nServer.Role=" + desk.Role + "\r\n");

    // Logging is shut down before the file is read, so everything logged is in it.
    ShutdownLogging();
    const QString log = FFolder.ReadText("Logs/Logs.txt");
    // The log holds the database, user, role and the server's own text, but neither the wrong
    // password nor the right one.
    EXPECT_TRUE(
        log.contains("a conexão com " + database + " (usuário " + desk.User + ", papel " + desk.Role + ") falhou: "))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Your user name and password are not defined")) << log.toStdString();
    EXPECT_FALSE(log.contains("senha-errada")) << "a password reached the log";
    EXPECT_FALSE(log.contains(desk.Password)) << "a password reached the log";

    // Opened again, it shows what was stored.
    TServerDatabaseConfigView again;
    // A new dialog reads back the login that Concluir stored.
    EXPECT_EQ(again.EdtUser->text(), desk.User);
    EXPECT_EQ(again.EdtPassword->text(), desk.Password);
    EXPECT_EQ(again.EdtRole->text(), desk.Role);
}

TEST_F(DatabaseConfigViewTest, GateNeverRaises)
{
    // A factory that throws makes the gate return false instead of passing the exception on.
    EXPECT_FALSE(IsDatabaseConfigured(
        []() -> std::unique_ptr<IServerDatabaseSetupDialog> { throw std::runtime_error("sem janela"); }));

    // An unreadable configuration: the dialog cannot even start its test.
    ASSERT_TRUE(QDir(FFolder.Path()).mkdir(kConfigName));
    // The runner does nothing, and a directory stands where the file should be. The gate still
    // returns false without raising.
    TServerDatabaseConfigView::SetModalRunner([](TServerDatabaseConfigView&) {});
    EXPECT_FALSE(TServerDatabaseConfigView::IsConfigured());
}

} // namespace
} // namespace kivo
