/*
 * Exercises the check-in program's main window, TCheckinPrincipalView. The plain fixture puts fake
 * child windows in through the view's factories, and it replaces the Internet check, update check,
 * opener, clock and PIN prompt with lambdas over fixture fields. A recording appender catches
 * every message the window raises. Settings come from properties files written into a test folder,
 * and each write is followed by a Release of the matching configuration so the next view reads the
 * file. The desk fixture adds a database of eight sales and the real check-in window, and it types
 * scans with their own key time stamps to test where scans are read and where hand typing stays.
 */
#include "Kivo.Test.Database.h"
#include "Kivo.Test.FirebirdServer.h"
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.RecordingAppender.h"

#include "app/Kivo.Checkin.Principal.View.h"
#include "checkin/board/Kivo.Checkin.Board.View.h"
#include "checkin/door/Kivo.Checkin.ReadCodeBar.View.h"
#include "checkin/door/Kivo.Checkin.ScanKeys.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.Pin.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.View.h"
#include "config/Kivo.Checkin.Config.h"
#include "config/Kivo.Server.Config.h"
#include "config/Kivo.Web.Config.h"
#include "database/Kivo.Server.Database.Config.View.h"
#include "database/Kivo.Server.Database.Setup.h"
#include "database/Kivo.Server.Database.h"
#include "infra/Kivo.Infra.Exception.h"
#include "shell/Kivo.Base.MDI.Child.View.h"
#include "shell/Kivo.Base.Notice.Strip.h"
#include "shell/Kivo.Checkin.Message.Appender.h"

#include <QAction>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSysInfo>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <csignal>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

namespace kivo {

// Stands in for the check-in window: a field that takes the focus, as the real one has.
class TFakeCheckinView : public TKivoBaseMDIChildView
{
    Q_OBJECT

public:
    // A line edit is the only child, so focus and keyboard tests have a field that would show any
    // key leaking through to it.
    TFakeCheckinView() : Field(new QLineEdit(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Field);
    }
    QLineEdit* Field;
};

// Stands in for the supervisor's window: a search field that searches on Enter.
class TFakeSupervisorView : public TKivoBaseMDIChildView
{
    Q_OBJECT

public:
    // Each returnPressed in the search adds one to Buscas, which lets a test tell a scan's Enter
    // apart from a real search.
    TFakeSupervisorView() : Busca(new QLineEdit(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Busca);
        connect(Busca, &QLineEdit::returnPressed, this, [this] { ++Buscas; });
    }
    QLineEdit* Busca;
    int Buscas = 0;
};

// Stands in for the door board: nothing to type into, a button with the focus.
class TFakeBoardView : public TKivoBaseMDIChildView
{
    Q_OBJECT

public:
    TFakeBoardView() : Exportar(new QPushButton("Exportar CSV...", this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Exportar);
        // There is no text field here; setFocusProxy hands the view's focus to the button, so
        // typed digits have nowhere to land but the scan path.
        setFocusProxy(Exportar);
    }
    QPushButton* Exportar;
};

namespace {

// Only this file is written through WriteCheckinConfig; the server and web properties are written
// directly by the tests that need them.
const QString kCheckinFile = "KivoCheckin.properties";

class PrincipalViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The recorder is installed before any view exists, so messages raised while a window is
        // built are caught too; the empty settings give each test the defaults.
        FRecorder = test::InstallRecordingMessageAppender();
        WriteCheckinConfig({});
    }
    // The message context is made again after each test, without the recorder that SetUp put in.
    void TearDown() override { CreateMessageContext(); }

    void WriteCheckinConfig(const QStringList& pLines)
    {
        FFolder.WriteLines(kCheckinFile, pLines);
        // The Release after the write makes the next use of TCheckinConfig read the file just
        // written; without it a view would keep the settings of an earlier case.
        TCheckinConfig::Release();
    }

    // A main window whose check-in windows, Internet check and opener are the test's.
    std::unique_ptr<TCheckinPrincipalView> NewView()
    {
        // Each factory call counts itself in FCreated or FSupervisorsCreated. FFactoryFails makes
        // the check-in factory throw instead. The class name passed alongside is the one of the
        // fake that the factory makes.
        auto view = std::make_unique<TCheckinPrincipalView>();
        view->SetCheckinViewFactory(
            [this]() -> std::unique_ptr<TKivoBaseMDIChildView> {
                ++FCreated;
                if (FFactoryFails) {
                    throw Exception("Falha ao abrir o banco de dados.");
                }
                return std::make_unique<TFakeCheckinView>();
            },
            TFakeCheckinView::staticMetaObject.className());
        view->SetSupervisorViewFactory(
            [this]() -> std::unique_ptr<TKivoBaseMDIChildView> {
                ++FSupervisorsCreated;
                return std::make_unique<TFakeSupervisorView>();
            },
            TFakeSupervisorView::staticMetaObject.className());
        // FInternet is read when the check runs, not when the view is made, so a case can set it
        // just before triggering an action.
        view->SetInternetCheck([this] { return FInternet; });
        // A check that does nothing keeps the first show from contacting the web service.
        view->SetUpdateCheck([] {});
        // The opener only records the address and reports success, so tests compare FOpened and
        // nothing is launched.
        view->SetOpener([this](const QString& pAddress) {
            FOpened.push_back(pAddress);
            return true;
        });
        return view;
    }

    static void ShowActive(QWidget& pWindow)
    {
        pWindow.show();
        // Keys sent by QTest reach nothing unless the window is active, so every keyboard test
        // shows its window through here.
        QApplication::setActiveWindow(&pWindow);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&pWindow));
    }

    static int CheckinCount(const TCheckinPrincipalView& pView)
    {
        int count = 0;
        for (QMdiSubWindow* window : pView.MdiArea()->subWindowList()) {
            // A subwindow counts only when it holds a fake check-in view and is not hidden, so a
            // closed one that is waiting for deletion is left out.
            count += qobject_cast<TFakeCheckinView*>(window->widget()) != nullptr && !window->isHidden();
        }
        return count;
    }

    test::TTestFolder FFolder;
    std::shared_ptr<test::TRecordingMessageAppender> FRecorder;
    int FCreated = 0;
    int FSupervisorsCreated = 0;
    bool FFactoryFails = false;
    bool FInternet = true;
    std::vector<QString> FOpened;
};

TEST_F(PrincipalViewTest, RealizarCheckinKeepsOneCheckinWindowAndBringsItToTheFront)
{
    auto view = NewView();
    ShowActive(*view);
    view->ActRealizarCheckin->trigger();
    QMdiSubWindow* first = view->CheckinWindow();
    ASSERT_NE(first, nullptr);

    // Another window on top: choosing the action again brings the same check-in window back.
    auto* other = new TKivoBaseMDIChildView;
    // A second child is put in front, so the next trigger must raise the existing check-in window
    // instead of making another.
    QMdiSubWindow* otherWindow = other->AddToMdiArea(*view->MdiArea());
    view->MdiArea()->setActiveSubWindow(otherWindow);
    view->ActRealizarCheckin->trigger();

    EXPECT_EQ(FCreated, 1);
    EXPECT_EQ(CheckinCount(*view), 1);
    EXPECT_EQ(view->CheckinWindow(), first);
    EXPECT_EQ(view->MdiArea()->activeSubWindow(), first);
    // The last subwindow in StackingOrder is the topmost one.
    EXPECT_EQ(view->MdiArea()->subWindowList(QMdiArea::StackingOrder).constLast(), first);
}

TEST_F(PrincipalViewTest, RealizarCheckinAfterTheWindowClosedOpensANewOne)
{
    // The test runs both orders, with the deferred delete processed before the next trigger and
    // without it, so the view must drop the window at the close itself.
    for (const bool deletedFirst : {true, false}) {
        SCOPED_TRACE(deletedFirst ? "after the closed window is gone" : "right after the close");
        FCreated = 0;
        auto view = NewView();
        ShowActive(*view);
        view->ActRealizarCheckin->trigger();
        QPointer<QMdiSubWindow> first = view->CheckinWindow();
        ASSERT_TRUE(first);
        first->close();
        if (deletedFirst) {
            // Running the posted DeferredDelete events frees the closed window, which turns the
            // QPointer null.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_FALSE(first) << "closing frees the check-in window";
        }
        EXPECT_EQ(view->CheckinWindow(), nullptr);

        view->ActRealizarCheckin->trigger();
        EXPECT_EQ(FCreated, 2);
        EXPECT_EQ(CheckinCount(*view), 1);
        EXPECT_NE(view->CheckinWindow(), nullptr);
        // In the deleted case first.data() is null, and the new non-null window still differs from
        // it.
        EXPECT_NE(view->CheckinWindow(), first.data());
    }
}

TEST_F(PrincipalViewTest, ACheckinWindowThatFailsToOpenShowsTheErrorAndAddsNoWindow)
{
    // The factory throws Exception; its text must reach the user as one error, and no subwindow
    // may stay behind.
    FFactoryFails = true;
    auto view = NewView();
    ShowActive(*view);
    view->ActRealizarCheckin->trigger();

    EXPECT_TRUE(view->MdiArea()->subWindowList().isEmpty());
    ASSERT_EQ(FRecorder->Messages().size(), 1u);
    EXPECT_EQ(FRecorder->Messages().at(0).Text, "Falha ao abrir o banco de dados.");
    EXPECT_EQ(FRecorder->Messages().at(0).Severity, svError);
}

TEST_F(PrincipalViewTest, SupervisorOpensOneSupervisorWindowBesideTheCheckinWindow)
{
    auto view = NewView();
    ShowActive(*view);
    // The navigation bar item is looked up by its object name.
    auto* item = view->findChild<QToolButton*>("NbiSupervisor");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(), "Supervisor");
    view->ActRealizarCheckin->trigger();
    QTest::mouseClick(item, Qt::LeftButton);
    QMdiSubWindow* supervisor = view->SupervisorWindow();
    ASSERT_NE(supervisor, nullptr);
    EXPECT_EQ(view->MdiArea()->activeSubWindow(), supervisor);

    // Alt+S from the check-in window brings the same supervisor window back.
    view->MdiArea()->setActiveSubWindow(view->CheckinWindow());
    // Alt+S is sent to the field inside the check-in window, so the shortcut must work while a
    // child widget holds the focus.
    QTest::keyClick(static_cast<TFakeCheckinView*>(view->CheckinWindow()->widget())->Field, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(FSupervisorsCreated, 1);
    EXPECT_EQ(view->SupervisorWindow(), supervisor);
    EXPECT_EQ(view->MdiArea()->activeSubWindow(), supervisor);
    EXPECT_EQ(view->MdiArea()->subWindowList().size(), 2);
}

// A scan read while another window is in front: the verdict bar over it carries the amber text to check too,
// and only for the admission that had it.
TEST_F(PrincipalViewTest, TheVerdictBarShowsWhatToCheckInAmberUnderAnAdmission)
{
    auto view = NewView();
    ShowActive(*view);
    view->ActRealizarCheckin->trigger();
    view->ActSupervisor->trigger();
    // The verdict bar shows only while another window, here the supervisor's, is in front of the
    // check-in window.
    ASSERT_EQ(view->MdiArea()->activeSubWindow(), view->SupervisorWindow());
    QLabel* bar = view->VerdictBar();
    QLabel* attention = view->VerdictAttention();
    QTimer* timer = view->findChild<QTimer*>("TmrVeredito");
    ASSERT_TRUE(attention && timer);

    // An accepted verdict gets a message of three lines split by "\r\n", a refused one two lines;
    // pAttention is what the attendant must check.
    const auto outcome = [](TCheckinVerdict pVerdict, const QString& pAttention) {
        TCheckinOutcome result;
        result.Verdict = pVerdict;
        result.Message = pVerdict == TCheckinVerdict::Accepted
                             ? "7891000100127\r\nPista | Meia-entrada | \r\nCheck-in OK!"
                             : "7891000100127\r\nCódigo de barra já fez check-in";
        result.Attention = pAttention;
        return result;
    };
    const QString check = "Conferir documento — meia-entrada";
    view->CheckinAnswered(outcome(TCheckinVerdict::Accepted, check));
    EXPECT_TRUE(bar->isVisible());
    // Green 0, 128, 0 marks an admission.
    EXPECT_EQ(bar->palette().color(QPalette::Window), QColor(0, 128, 0));
    EXPECT_TRUE(attention->isVisible());
    // The attention text is shown upper-cased after a warning sign.
    EXPECT_EQ(attention->text(), "⚠ CONFERIR DOCUMENTO — MEIA-ENTRADA");
    EXPECT_EQ(attention->palette().color(QPalette::Window), QColor(0xFF, 0xB0, 0x00));
    EXPECT_EQ(attention->palette().color(QPalette::WindowText), QColor(Qt::black));
    // The amber label sits right under the bar: its top is the bar's top plus the bar's height.
    EXPECT_EQ(attention->y(), bar->y() + bar->height()) << "right under the verdict";
    view->grab().save(test::ScreenshotPath("desk-verdict-bar-attention.png"));

    struct TCase
    {
        const char* Name;
        std::function<void()> Next;
        bool BarShown;
    };
    // Each case starts with bar and attention shown and then applies Next. The attention always
    // goes; the bar stays only when a new verdict arrived.
    const TCase cases[] = {
        {"the next admission without anything to check",
         [&] { view->CheckinAnswered(outcome(TCheckinVerdict::Accepted, {})); }, true},
        {"a refusal", [&] { view->CheckinAnswered(outcome(TCheckinVerdict::Refused, check)); }, true},
        {"the end of the eight seconds", [&] { ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout")); }, false},
        {"the check-in window in front", [&] { view->MdiArea()->setActiveSubWindow(view->CheckinWindow()); }, false},
    };
    // In the timer case, emitting timeout directly ends the verdict's eight seconds without
    // waiting for them.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The supervisor is put in front again each round, because the last case brings the
        // check-in window forward.
        view->MdiArea()->setActiveSubWindow(view->SupervisorWindow());
        view->CheckinAnswered(outcome(TCheckinVerdict::Accepted, check));
        ASSERT_TRUE(attention->isVisible());
        c.Next();
        EXPECT_EQ(bar->isVisible(), c.BarShown);
        EXPECT_FALSE(attention->isVisible());
    }

    // A click on it, as on the bar, brings the check-in window forward.
    view->MdiArea()->setActiveSubWindow(view->SupervisorWindow());
    view->CheckinAnswered(outcome(TCheckinVerdict::Accepted, check));
    // A click on the attention label acts like a click on the bar.
    QTest::mouseClick(attention, Qt::LeftButton);
    EXPECT_EQ(view->MdiArea()->activeSubWindow(), view->CheckinWindow());
    EXPECT_FALSE(attention->isVisible());
}

TEST_F(PrincipalViewTest, FirstShowRunsTheUpdateCheckThenFillsCaptionAndStatusBarOnce)
{
    struct Case
    {
        QStringList Lines;
        QString Caption;
        QString Status;
        QString Desk;
    };
    // Without a name the caption is the bare product title and the desk falls back to the host
    // name; a name of spaces only counts as none.
    const Case cases[] = {
        {{"Checkin.AppName=Feira", "Checkin.StatusBar=Portão 2", "Checkin.Desk=Portaria 7"},
         "Feira | Kivo | Check-in",
         "Portão 2",
         "Caixa: Portaria 7"},
        // No name: the title never starts with a separator.
        {{}, "Kivo | Check-in", "", "Caixa: " + QSysInfo::machineHostName()},
        {{"Checkin.AppName=   "}, "Kivo | Check-in", "", "Caixa: " + QSysInfo::machineHostName()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Caption.toStdString());
        WriteCheckinConfig(c.Lines);
        auto view = NewView();
        std::vector<QString> captionsAtCheck;
        // The check records the caption it sees when it runs, which proves it runs before the
        // caption is filled.
        view->SetUpdateCheck([&] { captionsAtCheck.push_back(view->windowTitle()); });
        EXPECT_EQ(view->windowTitle(), "Kivo | Check-in");
        EXPECT_EQ(view->StatusPanelText(1), "Versão: 0.0.0.0");

        view->show();
        // Showing the window maximizes it.
        EXPECT_TRUE(view->isMaximized());
        EXPECT_EQ(captionsAtCheck, std::vector<QString>{"Kivo | Check-in"});
        EXPECT_EQ(view->windowTitle(), c.Caption);
        EXPECT_TRUE(view->StatusPanelText(1).startsWith("Versão: ")) << view->StatusPanelText(1).toStdString();
        EXPECT_EQ(view->StatusPanelText(2), c.Status);
        EXPECT_EQ(view->StatusPanelText(3), c.Desk);

        // Hiding and showing again must not run the update check a second time.
        view->hide();
        view->show();
        EXPECT_EQ(captionsAtCheck.size(), 1u) << "the show handler runs once";
        EXPECT_TRUE(FRecorder->Messages().empty());
    }
}

// Numbers mistyped in the settings are told where the attendant looks, and nothing takes a scan to tell it.
TEST_F(PrincipalViewTest, SettingsThatAreNotCleanNumbersAreToldInTheStatusBar)
{
    // "80 80" is not a clean number. Both server and web settings are released so the view reads
    // them again.
    FFolder.WriteLines("KivoWeb.properties", {"Web.Port=80 80"});
    TServerConfig::Release();
    TWebConfig::Release();
    WriteCheckinConfig({"Checkin.StatusBar=Portão 2", "Checkin.Intervalo=2h"});
    auto view = NewView();
    ShowActive(*view);
    auto* warning = view->findChild<QLabel*>("LblAvisoConfiguracao");
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isVisible());
    // The check-in setting is reported before the web one, joined by " · ", and each gives the
    // value in use, 0 here.
    EXPECT_EQ(warning->text(), "Configuração: Checkin.Intervalo = \"2h\" não é só um número; em uso: 0 · "
                               "Web.Port = \"80 80\" não é só um número; em uso: 0");
    EXPECT_EQ(view->StatusPanelText(2), "Portão 2");
    EXPECT_TRUE(FRecorder->Messages().empty());
    // The view is freed before the files change, so the next one is built from the new settings.
    view.reset();

    // Clean numbers: nothing to tell.
    FFolder.WriteLines("KivoWeb.properties", {"Web.Port=8080"});
    // "8080" and "2" are clean, so nothing is reported.
    TWebConfig::Release();
    WriteCheckinConfig({"Checkin.Intervalo=2"});
    view = NewView();
    ShowActive(*view);
    EXPECT_FALSE(view->findChild<QLabel*>("LblAvisoConfiguracao")->isVisible());
    // Released once more so these cached web settings are not carried into later tests.
    TWebConfig::Release();
}

TEST_F(PrincipalViewTest, LogoIsLoadedFromTheConfiguredPathOrLeftEmpty)
{
    // The current folder is saved here and put back at the end of the test.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(FFolder.Path()); // relative paths resolve against the current folder
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(Qt::darkBlue);
    ASSERT_TRUE(picture.save(FFolder.FilePath("logo.png")));
    // A file with a .png name that holds text, so loading it fails.
    QFile junk(FFolder.FilePath("falso.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("isto nao e uma imagem");
    junk.close();

    struct Case
    {
        QString Path;
        bool Loaded;
        bool Error;
    };
    // Relative and absolute paths both load. An empty or missing path leaves the logo empty
    // without a message. Only the unreadable file raises an error that names it.
    const Case cases[] = {
        {"logo.png", true, false},  {FFolder.FilePath("logo.png"), true, false},
        {"", false, false},         {"nao-existe.png", false, false},
        {"falso.png", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        FRecorder->Clear();
        WriteCheckinConfig({"Checkin.AppLogo=" + c.Path});
        auto view = NewView();
        view->show();
        EXPECT_EQ(!view->Logo().isNull(), c.Loaded);
        if (c.Loaded) {
            EXPECT_EQ(view->Logo().size(), QSize(40, 20));
        }
        EXPECT_EQ(FRecorder->Messages().size(), c.Error ? 1u : 0u);
        if (c.Error && !FRecorder->Messages().empty()) {
            EXPECT_EQ(FRecorder->Messages().at(0).Severity, svError);
            EXPECT_TRUE(FRecorder->Messages().at(0).Text.contains("falso.png"));
        }
    }
    QDir::setCurrent(previous);
}

TEST_F(PrincipalViewTest, ClockPanelShowsTheDesignTextUntilTheFirstTickThenTheRegionalDateAndTime)
{
    // A fixed moment is fed in through SetClock, so the text does not depend on when the test
    // runs.
    const QDateTime moment(QDate(2024, 3, 9), QTime(7, 5, 4));
    auto view = NewView();
    view->SetClock([&] { return moment; });
    // Until the first tick the panel keeps its design text, and the timer ticks every 1000 ms.
    EXPECT_EQ(view->StatusPanelText(0), "Data e Hora Atual: DD/MM/YYYY 00:00:00");
    EXPECT_TRUE(view->TmrDataHora->isActive());
    EXPECT_EQ(view->TmrDataHora->interval(), 1000);

    // The tick is called directly instead of being waited for.
    view->TmrDataHoraTimer();
    EXPECT_EQ(view->StatusPanelText(0), ClockPanelText(moment));

    // Short date and long time as the region writes them, hours to seconds, no time zone.
    struct Case
    {
        QLocale::Language Language;
        QLocale::Territory Territory;
        std::string Text;
    };
    // Short date and long time per region: for 9 March 2024 at 07:05:04, Brazil writes 09/03/2024
    // 07:05:04 and the United States writes 3/9/24 7:05:04 AM.
    const Case cases[] = {
        {QLocale::Portuguese, QLocale::Brazil, "Data e Hora Atual: 09/03/2024 07:05:04"},
        {QLocale::English, QLocale::UnitedStates, "Data e Hora Atual: 3/9/24 7:05:04 AM"},
        {QLocale::German, QLocale::Germany, "Data e Hora Atual: 09.03.24 07:05:04"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClockPanelText(moment, QLocale(c.Language, c.Territory)).toStdString(), c.Text);
    }
}

TEST_F(PrincipalViewTest, ContactAndWebSiteCheckTheInternetThenTheSettingThenOpenIt)
{
    struct Case
    {
        const char* Name;
        bool Internet;
        QStringList Lines;
        bool WebSite; // otherwise Fale Conosco
        QString Message;
        TSeverity Severity;
        QString Opened;
    };
    // Cases follow the order the actions check in. With no Internet, the error comes even when the
    // setting is there. With Internet but no address, a warning comes. Only then is the address
    // opened.
    const QString noInternet = "ATENÇÃO! Não existe comunicação com a Internet! Tente mais tarde!";
    const Case cases[] = {
        {"contact, no Internet", false, {"Checkin.LinkContato=mailto:a@b.c"}, false, noInternet, svError, ""},
        {"web site, no Internet, nothing set", false, {}, true, noInternet, svError, ""},
        {"contact not set",
         true,
         {"Checkin.WebSite=http://127.0.0.1/"},
         false,
         "Nenhuma informação de contato foi configurada!",
         svWarn,
         ""},
        {"web site not set",
         true,
         {"Checkin.LinkContato=mailto:a@b.c"},
         true,
         "Nenhuma informação de WebSite foi configurada!",
         svWarn,
         ""},
        {"contact set", true, {"Checkin.LinkContato=mailto:a@b.c"}, false, "", svInfo, "mailto:a@b.c"},
        {"web site set", true, {"Checkin.WebSite=http://127.0.0.1/feira"}, true, "", svInfo, "http://127.0.0.1/feira"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FRecorder->Clear();
        FOpened.clear();
        FInternet = c.Internet;
        WriteCheckinConfig(c.Lines);
        auto view = NewView();
        (c.WebSite ? view->ActWebSite : view->ActFaleConosco)->trigger();

        // An empty Message marks a case that must raise nothing.
        if (c.Message.isEmpty()) {
            EXPECT_TRUE(FRecorder->Messages().empty());
        } else {
            ASSERT_EQ(FRecorder->Messages().size(), 1u);
            EXPECT_EQ(FRecorder->Messages().at(0).Text, c.Message);
            EXPECT_EQ(FRecorder->Messages().at(0).Severity, c.Severity);
        }
        // Only the cases with Internet and a set address reach the opener, and only once.
        EXPECT_EQ(FOpened, c.Opened.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.Opened});
    }
}

TEST_F(PrincipalViewTest, AltShortcutsWorkWhereverTheFocusIs)
{
    // The web site is set but the contact is not, so Alt+F warns and Alt+W opens.
    WriteCheckinConfig({"Checkin.WebSite=http://127.0.0.1/feira"});
    auto view = NewView();
    ShowActive(*view);

    // From the main window itself: Alt+L opens the check-in window.
    QTest::keyClick(view.get(), Qt::Key_L, Qt::AltModifier);
    // Alt+L sent to the main window itself opened the check-in window.
    ASSERT_NE(view->CheckinWindow(), nullptr);
    auto* checkin = qobject_cast<TFakeCheckinView*>(view->CheckinWindow()->widget());
    ASSERT_NE(checkin, nullptr);
    checkin->Field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), checkin->Field);

    // From the field inside the check-in window.
    QTest::keyClick(checkin->Field, Qt::Key_F, Qt::AltModifier);
    // Alt+F warns about the unset contact, Alt+W opens the site, and Alt+L raises the existing
    // check-in window, leaving FCreated at 1.
    QTest::keyClick(checkin->Field, Qt::Key_W, Qt::AltModifier);
    QTest::keyClick(checkin->Field, Qt::Key_L, Qt::AltModifier);

    ASSERT_EQ(FRecorder->Messages().size(), 1u);
    EXPECT_EQ(FRecorder->Messages().at(0).Text, "Nenhuma informação de contato foi configurada!");
    EXPECT_EQ(FOpened, std::vector<QString>{"http://127.0.0.1/feira"});
    EXPECT_EQ(FCreated, 1);
    // The field must stay empty: none of the Alt keys is typed into it.
    EXPECT_TRUE(checkin->Field->text().isEmpty()) << "the keys do not reach the field";

    EXPECT_EQ(view->ActRealizarCheckin->text(), "Realizar Check-in");
    EXPECT_EQ(view->ActFaleConosco->text(), "Fale Conosco");
    EXPECT_EQ(view->ActWebSite->text(), "WebSite");
}

TEST_F(PrincipalViewTest, OpenAtStartOpensTheCheckinWindowWithTheMainWindow)
{
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "Checkin.OpenAtStart=1" : "not configured");
        WriteCheckinConfig(open ? QStringList{"Checkin.OpenAtStart=1"} : QStringList{});
        FCreated = 0;
        auto view = NewView();
        ShowActive(*view);
        // The 50 ms wait gives an open that runs after the show time to happen before the count is
        // checked.
        QTest::qWait(50);
        EXPECT_EQ(FCreated, open ? 1 : 0);
        EXPECT_EQ(view->CheckinWindow() != nullptr, open);
    }
}

// A scanner typing while the main window itself has the keyboard (after a click on the status
// bar, the navigation bar or the logo): the scan reaches the check-in window's field.
TEST_F(PrincipalViewTest, AScanTypedWhileTheMainWindowHasTheFocusReachesTheCheckinField)
{
    // Connecting on configure is off for this test and is turned back on at its end.
    SetConnectOnConfigure(false);
    const QString database = test::CreateBaseDatabase(FFolder.Path());
    {
        test::TTestConnection connection(database);
        // One sale, whose code is scanned below.
        test::InsertSale(connection, 1, "7891000100103", 1);
    }
    FFolder.WriteLines("KivoServer.properties", {"Server.Database=" + database});
    WriteCheckinConfig({"Checkin.OpenAtStart=1", "Checkin.Sounds=0"});
    TCheckinPrincipalView view;
    view.SetInternetCheck([] { return true; });
    view.SetUpdateCheck([] {});
    ShowActive(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.CheckinWindow() != nullptr; }, 5000));
    auto* checkin = qobject_cast<TCheckinReadCodeBarView*>(view.CheckinWindow()->widget());
    ASSERT_NE(checkin, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return checkin->IsListening(); }, 5000));

    // With no widget focused, the keys go to the main window itself.
    QApplication::focusWidget()->clearFocus();
    for (const char key : QByteArray("7891000100103")) {
        // Keys go to the window handle, as the window system would send them, not to a chosen
        // widget.
        QTest::keyClick(view.windowHandle(), key);
    }
    QTest::keyClick(view.windowHandle(), Qt::Key_Return);
    // The reading goes through the database, so up to 60 s are allowed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return checkin->Readings() == 1; }, 60000));
    auto* answer = checkin->findChild<QLabel*>("LblResposta");
    // The answer is shown upper-cased, with "\n" line breaks.
    EXPECT_EQ(answer->text(), "7891000100103\nPISTA | INTEIRA | \nCHECK-IN OK!");
    EXPECT_TRUE(FRecorder->Messages().empty());

    // The queued Yes answers the question that closing the check-in window asks.
    FRecorder->QueueAnswer(reYes);
    view.CheckinWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetConnectOnConfigure(true);
}

// A desk over a database with a few sales, its check-in window the real one.
class DeskPrincipalViewTest : public PrincipalViewTest
{
protected:
    // Eight sales, ids 1 to 8, each with the code Code(id).
    void SetUp() override
    {
        PrincipalViewTest::SetUp();
        SetConnectOnConfigure(false);
        FDatabase = test::CreateBaseDatabase(FFolder.Path());
        test::TTestConnection connection(FDatabase);
        for (int id = 1; id <= 8; ++id) {
            test::InsertSale(connection, id, Code(id), 1);
        }
        FFolder.WriteLines("KivoServer.properties", {"Server.Database=" + FDatabase});
    }
    void TearDown() override
    {
        FView.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetConnectOnConfigure(true);
        PrincipalViewTest::TearDown();
    }

    // The id is padded to five digits behind "78910001": Code(3) is "7891000100003", thirteen
    // digits.
    static QString Code(int pId) { return QString("78910001%1").arg(pId, 5, 10, QLatin1Char('0')); }

    void OpenDesk(const QStringList& pConfig)
    {
        WriteCheckinConfig(pConfig);
        FView = std::make_unique<TCheckinPrincipalView>();
        FView->SetInternetCheck([] { return true; });
        FView->SetUpdateCheck([] {});
        FView->SetSupervisorViewFactory([] { return std::make_unique<TFakeSupervisorView>(); },
                                        TFakeSupervisorView::staticMetaObject.className());
        FView->SetBoardViewFactory([] { return std::make_unique<TFakeBoardView>(); },
                                   TFakeBoardView::staticMetaObject.className());
        // Each prompt takes the front of FPins; an empty deque answers nullopt, like a prompt left
        // without a PIN.
        FView->SetPinPrompt([this](QWidget*, const QString&) {
            std::optional<QString> pin = FPins.empty() ? std::nullopt : FPins.front();
            if (!FPins.empty()) {
                FPins.pop_front();
            }
            return pin;
        });
        ShowActive(*FView);
        // Waits until the real check-in window exists and listens for scans.
        ASSERT_TRUE(QTest::qWaitFor([&] { return Desk() != nullptr && Desk()->IsListening(); }, 5000));
    }

    TCheckinReadCodeBarView* Desk() const
    {
        QMdiSubWindow* window = FView->CheckinWindow();
        return window != nullptr ? qobject_cast<TCheckinReadCodeBarView*>(window->widget()) : nullptr;
    }
    // Text of the check-in window's strip, which says whether scans are being read.
    QString Strip() const { return Desk()->findChild<QLabel*>("LblStripLeitura")->text(); }

    bool CheckedIn(int pId) const
    {
        test::TTestConnection connection(FDatabase);
        // A null VEN_CHECKIN counts as 0; only 1 means checked in.
        return connection.Value("SELECT COALESCE(VEN_CHECKIN, 0) FROM VENDA WHERE VEN_ID = ?", {pId}).toInt() == 1;
    }

    // A scanner's keys: to the widget with the keyboard, 5 ms apart by their own time stamps, so that a loaded
    // machine delivering them late does not make them look typed by hand.
    static void Type(const QString& pKeys, QWindow* pWindow = nullptr)
    {
        // With no window given, the keys go to the one that has the focus.
        QWindow* window = pWindow != nullptr ? pWindow : QGuiApplication::focusWindow();
        ASSERT_NE(window, nullptr);
        // The static stamp moves 1000 ms per call, so the keys of one scan are 5 ms apart and the
        // scans themselves are far apart. The first call sends digits stamped 1000001000 to
        // 1000001060 and Return at 1000001065.
        static ulong stamp = 1000000000;
        stamp += 1000;
        auto click = [window](int pKey, const QString& pText) {
            for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
                // Where the window system would deliver it: the focus widget, else the window itself.
                QObject* target = QApplication::focusWidget();
                // The target follows delivery: the focus widget, else the focus window, else the
                // given window.
                if (target == nullptr) {
                    target = QGuiApplication::focusWindow() != nullptr ? QGuiApplication::focusWindow() : window;
                }
                QKeyEvent key(type, pKey, Qt::NoModifier, pText);
                key.setTimestamp(stamp);
                QApplication::sendEvent(target, &key);
            }
            stamp += 5;
        };
        for (const QChar ch : pKeys) {
            // Key_0 plus the digit's value: '7' gives Key_7. Only digits are expected here.
            click(Qt::Key_0 + ch.digitValue(), QString(ch));
        }
        click(Qt::Key_Return, QStringLiteral("\r"));
    }

    void ExpectRead(int pId, QWindow* pWindow = nullptr)
    {
        // A scan counts as read once its sale is checked in and no scans are waiting.
        Type(Code(pId), pWindow);
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return CheckedIn(pId) && Desk() != nullptr && Desk()->PendingScans() == 0; }, 60000))
            << "scan " << pId << " was not read";
    }

    QString FDatabase;
    std::unique_ptr<TCheckinPrincipalView> FView;
    std::deque<std::optional<QString>> FPins;
};

TEST_F(DeskPrincipalViewTest, ScansTypedAnywhereInTheProgramAreReadAndTheStripTellsTheTruth)
{
    OpenDesk({"Checkin.OpenAtStart=1", "Checkin.Sounds=0"});
    QLabel* bar = FView->VerdictBar();
    // The strip text while the door is listening, compared after each step.
    const QString ready = ScanListeningText(true);

    // The board in front (Alt+P), its button with the focus: read, and the verdict shown over it.
    QTest::keyClick(FView.get(), Qt::Key_P, Qt::AltModifier);
    // Alt+P opened the board, and its button holds the focus.
    ASSERT_NE(FView->BoardWindow(), nullptr);
    ExpectRead(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 5000));
    EXPECT_TRUE(bar->text().contains("CHECK-IN OK!")) << bar->text().toStdString();
    EXPECT_EQ(bar->palette().color(QPalette::Window), QColor(0, 128, 0));
    // The verdict shows in the bar without bringing the check-in window forward.
    EXPECT_EQ(FView->MdiArea()->currentSubWindow(), FView->BoardWindow()) << "the board stays in front";
    EXPECT_EQ(Strip(), ready);
    FView->grab().save(test::ScreenshotPath("desk-scan-over-board.png"));

    // The supervisor in front (Alt+S), typing a sale number into the search: the scan is read and its digits
    // taken back; the supervisor's own typing stays in the field and searches.
    QTest::keyClick(FView.get(), Qt::Key_S, Qt::AltModifier);
    ASSERT_NE(FView->SupervisorWindow(), nullptr);
    auto* supervisor = qobject_cast<TFakeSupervisorView*>(FView->SupervisorWindow()->widget());
    supervisor->Busca->setFocus();
    // Keys 120 ms apart look typed by hand: "1", "2" and Backspace leave "1" in the search.
    for (const Qt::Key key : {Qt::Key_1, Qt::Key_2, Qt::Key_Backspace}) {
        QTest::keyClick(QGuiApplication::focusWindow(), key);
        QTest::qWait(120);
    }
    ExpectRead(2);
    // The scan's digits are taken back, so the search still reads "1", and its Enter did not
    // search.
    EXPECT_EQ(supervisor->Busca->text(), "1");
    EXPECT_EQ(supervisor->Buscas, 0);
    // Typed 80 ms apart, the digits stay in the field: "1" plus "01234567" makes "101234567", and
    // the Enter searches once.
    for (const char key : QByteArray("01234567")) {
        QTest::qWait(80);
        QTest::keyClick(QGuiApplication::focusWindow(), key);
    }
    QTest::qWait(80);
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
    EXPECT_EQ(supervisor->Busca->text(), "101234567");
    EXPECT_EQ(supervisor->Buscas, 1);
    EXPECT_EQ(Strip(), ready);

    // Back to the check-in window (Alt+L): its own panel, no bar.
    QTest::keyClick(FView.get(), Qt::Key_L, Qt::AltModifier);
    // Bringing the check-in window forward hides the bar; the verdict then shows in the window's
    // own panel.
    EXPECT_FALSE(bar->isVisible());
    ExpectRead(3);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(Strip(), ready);

    // A box in front: the scan is read, and its Enter does not answer the box.
    QMessageBox box(QMessageBox::Question, "Kivo | Check-in", "Confirmar?", QMessageBox::Yes | QMessageBox::No,
                    FView.get());
    // open() shows the box without blocking, so the test can type into it.
    box.open();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    EXPECT_EQ(Strip(), ready);
    // Keys go to the box's window; the box staying visible shows the scan's Enter did not answer
    // it.
    ExpectRead(4, box.windowHandle());
    EXPECT_TRUE(box.isVisible());
    box.reject();

    // The check-in window closed: the scan opens it and is read.
    FRecorder->QueueAnswer(reYes);
    // The queued Yes answers the close question, and the deferred delete frees the window, so the
    // next scan must open it again.
    FView->CheckinWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(FView->CheckinWindow(), nullptr);
    QApplication::setActiveWindow(FView.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(FView.get()));
    ExpectRead(5);
    ASSERT_NE(Desk(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Desk()->IsListening(); }, 5000));
    EXPECT_EQ(Strip(), ready);

    // Another program in front (a window that is neither the desk's nor one of its boxes): paused, and said.
    QWidget other;
    // A window that is neither the desk's nor one of its boxes takes the front, which pauses
    // reading.
    other.resize(300, 200);
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The strip states that reading is paused.
    EXPECT_EQ(Strip(), ScanListeningText(false));
    // A click on the strip brings the keyboard back.
    QTest::mouseClick(Desk()->findChild<QLabel*>("LblStripLeitura"), Qt::LeftButton);
    // A click on the strip brings listening back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Desk()->IsListening(); }, 5000));
    EXPECT_EQ(Strip(), ready);
    ExpectRead(6);
}

TEST_F(DeskPrincipalViewTest, AKioskShowsTheCheckinWindowAloneTakesTheKeyboardBackAndEndsOnlyWithThePin)
{
    // The configuration holds the hash of "2468", not the PIN itself.
    OpenDesk({"Checkin.Kiosk=1", "Checkin.Sounds=0", "Checkin.SupervisorPin=" + TSupervisorPin::Hash("2468")});
    EXPECT_TRUE(FView->Kiosk().On());
    EXPECT_TRUE(FView->windowState().testFlag(Qt::WindowFullScreen));
    EXPECT_TRUE(FView->findChild<QFrame*>("dxNavBar1")->isHidden());
    EXPECT_TRUE(FView->CheckinWindow()->windowFlags().testFlag(Qt::FramelessWindowHint));
    // Nothing else opens.
    QTest::keyClick(FView.get(), Qt::Key_P, Qt::AltModifier);
    // In kiosk mode Alt+P and Alt+S open nothing, and only the check-in window remains.
    QTest::keyClick(FView.get(), Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(FView->MdiArea()->subWindowList().size(), 1);
    ExpectRead(1);

    // Another window takes the keyboard: the desk takes it back by itself.
    QWidget other;
    // Another window takes the keyboard; the desk must become active again within 5 s.
    other.resize(300, 200);
    other.show();
    QApplication::setActiveWindow(&other);
    EXPECT_TRUE(QTest::qWaitFor([&] { return FView->isActiveWindow() && Desk()->IsListening(); }, 5000));
    ExpectRead(2);
    other.close();

    // Closing the program or the window needs the PIN: none typed, a wrong one, then the right one.
    FPins = {std::nullopt, QString("1357")};
    // The first close gets no PIN and is refused without a message. The second gets "1357" and is
    // refused with one message.
    EXPECT_FALSE(FView->close());
    EXPECT_FALSE(FView->close());
    EXPECT_TRUE(FView->isVisible());
    ASSERT_EQ(FRecorder->Messages().size(), 1u);
    EXPECT_EQ(FRecorder->Messages()[0].Text, "PIN do supervisor incorreto.");
    FPins = {QString("2468")};
    // With the right PIN, Finalizar ends the kiosk, closes the check-in window and brings the
    // navigation bar back.
    QTest::mouseClick(Desk()->findChild<QPushButton*>("BtnFinalizar"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(FView->Kiosk().On());
    EXPECT_EQ(FView->CheckinWindow(), nullptr);
    EXPECT_FALSE(FView->findChild<QFrame*>("dxNavBar1")->isHidden());
    QTest::keyClick(FView.get(), Qt::Key_P, Qt::AltModifier);
    EXPECT_NE(FView->BoardWindow(), nullptr);
}

// No box takes a scan: with the check-in window open, what the supervisor's window, the board and the program say or
// ask shows in the strip over the windows, the keys of a scan typed as it comes up (or while the board's file dialog
// is open) are read, and no Enter closes or answers it. With the check-in window closed, boxes as before.
TEST_F(DeskPrincipalViewTest, WhileTheDoorReadsMessagesAndQuestionsShowInTheStripAndNoScanIsLost)
{
    // The program's own appender; a box that comes up is noted and answered as the door would have it.
    CreateMessageContext();
    // The program's own appender is registered, so messages take the routes they take in the
    // program.
    RegisterCheckinMessageAppender();
    QStringList boxes;
    QTimer boxWatch;
    boxWatch.setInterval(10);
    // Every 10 ms a modal message box, if one is up, is noted and answered Yes or else OK, so a
    // box that shows up is recorded and never blocks the test.
    QObject::connect(&boxWatch, &QTimer::timeout, [&boxes] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << box->text();
            QAbstractButton* button = box->button(QMessageBox::Yes);
            (button != nullptr ? button : box->button(QMessageBox::Ok))->click();
        }
    });
    boxWatch.start();
    OpenDesk({"Checkin.OpenAtStart=1", "Checkin.Sounds=0"});
    // The real supervisor and board views replace the fakes after the desk opens.
    FView->SetSupervisorViewFactory([] { return std::make_unique<TCheckinSupervisorView>(); },
                                    TCheckinSupervisorView::staticMetaObject.className());
    FView->SetBoardViewFactory([] { return std::make_unique<TCheckinBoardView>(); },
                               TCheckinBoardView::staticMetaObject.className());
    TKivoNoticeStrip* strip = FView->NoticeStrip();
    ASSERT_NE(strip, nullptr);
    EXPECT_FALSE(strip->isVisible());

    // The supervisor's warning (Enter in the empty search), and a scan right behind it in the search field.
    QTest::keyClick(FView.get(), Qt::Key_S, Qt::AltModifier);
    auto* supervisor = qobject_cast<TCheckinSupervisorView*>(FView->SupervisorWindow()->widget());
    ASSERT_NE(supervisor, nullptr);
    supervisor->EdtBusca->setFocus();
    // Enter in the empty search raises the supervisor's warning.
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
    const QString warning = "Informe ao menos 4 dígitos do final do código de barras.";
    EXPECT_EQ(strip->Texts(), QStringList{warning});
    EXPECT_TRUE(strip->isVisible());
    ExpectRead(1);
    EXPECT_EQ(supervisor->EdtBusca->text(), "");
    // The scan's Enter must not close the warning.
    EXPECT_EQ(strip->Texts(), QStringList{warning}) << "the scan's Enter closed the message";

    // A question of the supervisor's: the door reads while it waits, the supervisor's window rests and stays, and
    // only a click answers it.
    QTimer::singleShot(0, [&] {
        // This runs once the Question below is waiting, because the zero-time shot fires from
        // inside its wait.
        EXPECT_EQ(strip->Texts(), (QStringList{warning, "Desfazer a entrada?"}));
        EXPECT_FALSE(supervisor->isEnabled());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        ExpectRead(2);
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
        FView->SupervisorWindow()->close();
        // The close is held off while the question waits.
        EXPECT_NE(FView->SupervisorWindow(), nullptr) << "closed while its question waited";
        EXPECT_EQ(strip->Texts().size(), 2);
        QPushButton* no = nullptr;
        // Several No buttons may exist; the visible one is taken.
        for (QPushButton* button : strip->findChildren<QPushButton*>("BtnNoticeNao")) {
            no = button->isVisible() ? button : no;
        }
        ASSERT_NE(no, nullptr);
        // Without focus and without being a default button, it cannot be pressed by Enter; only a
        // click answers.
        EXPECT_EQ(no->focusPolicy(), Qt::NoFocus);
        EXPECT_FALSE(no->isDefault() || no->autoDefault());
        QTest::mouseClick(no, Qt::LeftButton);
    });
    // The Question's default is Yes, and the click on No makes it return reNo.
    EXPECT_EQ(GetMessageContext().Question("Desfazer a entrada?", reYes), reNo);
    EXPECT_TRUE(supervisor->isEnabled());
    EXPECT_EQ(strip->Texts(), QStringList{warning});

    // The board: its warning, a scan while its file dialog is open (the dialog stays), and the message of an
    // export that ends while the door reads.
    QTest::keyClick(FView.get(), Qt::Key_P, Qt::AltModifier);
    auto* board = qobject_cast<TCheckinBoardView*>(FView->BoardWindow()->widget());
    ASSERT_NE(board, nullptr);
    auto* from = board->findChild<QDateTimeEdit*>("EdtDe");
    auto* to = board->findChild<QDateTimeEdit*>("EdtAte");
    auto* exportar = board->findChild<QPushButton*>("BtnExportar");
    // An end equal to the start raises the board's warning.
    to->setDateTime(from->dateTime());
    QTest::mouseClick(exportar, Qt::LeftButton);
    EXPECT_EQ(strip->Texts().last(), "O início do período deve ser anterior ao fim.");
    to->setDateTime(from->dateTime().addDays(1));
    bool dialogStayed = false;
    // Runs once the export's file dialog is up: the scan goes to the dialog's window, and the
    // dialog must stay open.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr) << "no file dialog";
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        ExpectRead(3, dialog->windowHandle());
        dialogStayed = dialog->isVisible();
        dialog->reject();
    });
    QTest::mouseClick(exportar, Qt::LeftButton);
    EXPECT_TRUE(dialogStayed) << "the scan's Enter answered the file dialog";
    // With the file name set ahead, the next export runs, and its message must name the file.
    TCheckinBoardView::SetNextFileName(FFolder.FilePath("leituras.csv"));
    const int before = int(strip->Texts().size());
    QTest::mouseClick(exportar, Qt::LeftButton);
    // The export ends later, so the test waits until a new strip message arrives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip->Texts().size() > before; }, 60000));
    EXPECT_TRUE(strip->Texts().last().contains("leituras.csv")) << strip->Texts().last().toStdString();

    // The program's own message (no contact address set).
    FView->ActFaleConosco->trigger();
    EXPECT_EQ(strip->Texts().last(), "Nenhuma informação de contato foi configurada!");
    // The oldest give way; OK closes one.
    EXPECT_LE(strip->Texts().size(), TKivoNoticeStrip::kMaxMessages);
    // The strip keeps at most kMaxMessages texts, dropping the oldest.
    QCoreApplication::processEvents();
    FView->grab().save(test::ScreenshotPath("desk-notices.png"));
    const QStringList shown = strip->Texts();
    // OK on the first message removes it and leaves the rest in order.
    QTest::mouseClick(strip->findChildren<QPushButton*>("BtnNoticeOk").constFirst(), Qt::LeftButton);
    EXPECT_EQ(strip->Texts(), shown.mid(1));
    // No box may have come up during all of the above.
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("\n").toStdString();

    // The check-in window's own question is a box (the scans go to it anyway); closed, the program's boxes are back.
    QTest::keyClick(FView.get(), Qt::Key_L, Qt::AltModifier);
    // Finalizar's question is a box even while the door reads; boxWatch answers it Yes. With the
    // window closed, the program's own message is a box again.
    QTest::mouseClick(Desk()->findChild<QPushButton*>("BtnFinalizar"), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(FView->CheckinWindow(), nullptr);
    FView->ActFaleConosco->trigger();
    EXPECT_EQ(boxes, (QStringList{"Fechar a janela de check-in? Os ingressos lidos depois disso a abrem de novo.",
                                  "Nenhuma informação de contato foi configurada!"}));
    // The strip keeps the texts it had.
    EXPECT_EQ(strip->Texts().size(), shown.size() - 1);
}

// A server that does not answer at the start (stopped: its port refuses; frozen: silent) opens the desk without the
// setup dialog; the status bar says which, and the note goes once the server answers again. A server that answers
// but refuses the login opens the dialog, with the configured database in it.
TEST_F(PrincipalViewTest, AServerThatDoesNotAnswerAtTheStartIsSaidAndAskedAgainUntilItDoes)
{
    // Skipped when no Firebird server program is found.
    if (test::TFirebirdServer::ServerProgram().isEmpty()) {
        GTEST_SKIP() << "needs the Firebird server (scripts/install-deps.sh --test installs it)";
    }
    enum class TServerState
    {
        Stopped,
        Frozen,
        RefusesLogin
    };
    struct TCase
    {
        const char* Name;
        TServerState State;
        TDatabaseFailure Failure;
    };
    for (const TCase& c : {TCase{"stopped", TServerState::Stopped, TDatabaseFailure::Unreachable},
                           TCase{"frozen", TServerState::Frozen, TDatabaseFailure::NoAnswer},
                           TCase{"login refused", TServerState::RefusesLogin, TDatabaseFailure::Login}}) {
        SCOPED_TRACE(c.Name);
        test::TFirebirdServer server;
        server.Start();
        const QString database = server.CreateBaseDatabase();
        // The refused-login case writes a wrong password.
        const QString password = c.State == TServerState::RefusesLogin ? "errada" : test::TFirebirdServer::Password();
        FFolder.WriteLines("KivoServer.properties", {"Server.Database=" + database, "Server.User=SYSDBA",
                                                     "Server.Password=" + password, "Server.ScanTimeout=1000"});
        WriteCheckinConfig({"Checkin.StatusBar=Portão 2"});
        // For Stopped the port refuses; Frozen gets SIGSTOP so the server stays silent; the
        // refused login leaves the server running.
        if (c.State == TServerState::Stopped) {
            server.Stop();
        } else if (c.State == TServerState::Frozen) {
            ::kill(server.Pid(), SIGSTOP);
        }
        QString shownDatabase;
        bool shown = false;
        // The runner replaces the dialog's modal run and records the database field the dialog
        // opened with.
        TServerDatabaseConfigView::SetModalRunner([&](TServerDatabaseConfigView& pDialog) {
            shown = true;
            shownDatabase = pDialog.EdtDatabase->text();
        });
        // Only the refused login leads to the dialog and a false result.
        const bool opened = TServerDatabaseConfigView::IsConfigured();
        TServerDatabaseConfigView::SetModalRunner(nullptr);
        if (c.State == TServerState::RefusesLogin) {
            EXPECT_FALSE(opened);
            EXPECT_TRUE(shown);
            EXPECT_EQ(shownDatabase, database);
            continue;
        }
        EXPECT_TRUE(opened);
        EXPECT_FALSE(shown) << "the setup dialog cannot mend a server that does not answer";
        EXPECT_EQ(StartupDatabaseNotice(), StartupNoAnswerNotice(c.Failure));

        auto view = NewView();
        ShowActive(*view);
        EXPECT_EQ(view->StatusPanelText(2), StartupNoAnswerNotice(c.Failure));
        // A try in the background fails meanwhile; the window goes on.
        QTest::qWait(6500);
        // After 6.5 s a background try has failed, and the note is still there.
        EXPECT_EQ(view->StatusPanelText(2), StartupNoAnswerNotice(c.Failure));
        // Starting the server again, or SIGCONT, lets it answer. Within 30 s the note gives way to
        // the configured text, and the startup notice empties.
        if (c.State == TServerState::Stopped) {
            server.Start();
        } else {
            ::kill(server.Pid(), SIGCONT);
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return view->StatusPanelText(2) == "Portão 2"; }, 30000))
            << view->StatusPanelText(2).toStdString();
        EXPECT_TRUE(StartupDatabaseNotice().isEmpty());
    }
    // Clears the startup notice for later tests.
    SetStartupDatabaseNotice(QString());
}

// The window as the program opens it: the real check-in window over a demo database.
TEST_F(PrincipalViewTest, OpensTheRealCheckinWindowOnceOverTheConfiguredDatabase)
{
    SetConnectOnConfigure(false);
    const QString database = test::CreateBaseDatabase(FFolder.Path());
    FFolder.WriteLines("KivoServer.properties", {"Server.Database=" + database});
    // A logo drawn by the test, so the screenshot has one without a file shipped for it.
    QImage logo(260, 120, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    {
        QPainter painter(&logo);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x2B, 0x6C, 0xB0));
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(logo.rect().adjusted(4, 4, -4, -4), 24, 24);
        painter.setPen(Qt::white);
        QFont font("Tahoma");
        font.setPixelSize(36);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(logo.rect(), Qt::AlignCenter, "Feira 2024");
    }
    ASSERT_TRUE(logo.save(FFolder.FilePath("logo.png")));
    WriteCheckinConfig({"Checkin.AppName=Feira", "Checkin.StatusBar=Portão 2 - Entrada principal",
                        "Checkin.AppLogo=" + FFolder.FilePath("logo.png")});

    TCheckinPrincipalView view; // the program's own check-in window
    view.SetInternetCheck([] { return true; });
    view.SetUpdateCheck([] {});
    view.SetOpener([](const QString&) { return true; });
    view.SetClock([] { return QDateTime(QDate(2024, 3, 9), QTime(19, 30, 5)); });
    ShowActive(view);
    view.TmrDataHoraTimer();
    // Alt+L twice must leave a single check-in window.
    QTest::keyClick(&view, Qt::Key_L, Qt::AltModifier);
    QTest::keyClick(&view, Qt::Key_L, Qt::AltModifier);

    EXPECT_TRUE(FRecorder->Messages().empty());
    ASSERT_EQ(view.MdiArea()->subWindowList().size(), 1);
    ASSERT_NE(view.CheckinWindow(), nullptr);
    EXPECT_NE(qobject_cast<TCheckinReadCodeBarView*>(view.CheckinWindow()->widget()), nullptr);
    EXPECT_EQ(view.windowTitle(), "Feira | Kivo | Check-in");
    // A desk-sized window for the picture; the offscreen screen is small.
    view.showNormal();
    // showNormal takes the window out of the maximized state first, so the resize applies.
    view.resize(1800, 900);
    QCoreApplication::processEvents();
    QMdiSubWindow* checkinWindow = view.CheckinWindow();
    // The check-in window is sized and placed for the screenshot.
    checkinWindow->resize(checkinWindow->minimumSizeHint().expandedTo(QSize(640, 560)));
    checkinWindow->move(view.MdiArea()->viewport()->width() - checkinWindow->width() - 24, 24);
    QCoreApplication::processEvents();
    view.grab().save(test::ScreenshotPath("main-window.png"));

    // The Yes answers the close question. The deferred delete then frees the window before
    // connecting on configure is turned back on.
    FRecorder->QueueAnswer(reYes);
    view.CheckinWindow()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetConnectOnConfigure(true);
}

} // namespace
} // namespace kivo

#include "PrincipalViewTest.moc"
