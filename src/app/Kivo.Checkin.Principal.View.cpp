/*
 * Builds and runs the check-in desk's main window: navigation actions on the left, and a verdict
 * bar, a notice strip and an MDI area with a centred logo on the right, over a four-panel status
 * bar. Child windows (check-in, supervisor, board) are opened at most once each through
 * replaceable factories and found again by the class name of their widget. An application-wide
 * event filter sees every key press; a scanner burst typed outside the check-in window is
 * collected by FScanBurst and read by that window, opened if needed. At the first show, FormShow
 * fills the panels and starts database retries, and a zero-delay timer then enters kiosk mode or
 * opens check-in. In kiosk mode FKiosk decides whether commands run, whether the desk may close or
 * leave kiosk mode with a supervisor PIN, and when the keyboard is taken back from other programs.
 */
#include "app/Kivo.Checkin.Principal.View.h"

#include "checkin/board/Kivo.Checkin.Board.View.h"
#include "checkin/door/Kivo.Checkin.Detail.h"
#include "checkin/door/Kivo.Checkin.ReadCodeBar.View.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.View.h"
#include "config/Kivo.Base.Config.Numbers.h"
#include "config/Kivo.Checkin.Config.h"
#include "database/Kivo.Server.Database.Retry.h"
#include "database/Kivo.Server.Database.Setup.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "logging/Kivo.Logging.h"
#include "platform/Kivo.Platform.h"
#include "shell/Kivo.Base.MDI.Child.View.h"
#include "shell/Kivo.Base.Notice.Strip.h"
#include "shell/Kivo.Base.View.h"
#include "shell/Kivo.Gui.Resources.h"
#include "shell/Kivo.Helpful.h"
#include "shell/Kivo.Preloader.Connectivity.h"
#include "update/Kivo.UpdateVersion.View.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace kivo {

// The client area right of the navigation bar: the check-in window's home, with the logo centred
// behind it.
class TLogoMdiArea : public QMdiArea
{
public:
    using QMdiArea::QMdiArea;

    const QPixmap& Logo() const { return FLogo; }
    void SetLogo(const QPixmap& pLogo)
    {
        FLogo = pLogo;
        // Repaints the viewport so a new logo shows at once, without waiting for the next resize
        // or window change.
        viewport()->update();
    }

protected:
    void paintEvent(QPaintEvent* pEvent) override
    {
        // The base class paints the area's background first, so the logo lands on top of it;
        // sub-windows are child widgets and paint over the logo.
        QMdiArea::paintEvent(pEvent);
        if (FLogo.isNull()) {
            return;
        }
        QPainter painter(viewport());
        // Logical size, so a 400x200 pixmap with device pixel ratio 2 covers 200x100. In an
        // 800x600 viewport, whose centre is (399,299), the top-left corner is (299,249).
        const QSize size = FLogo.deviceIndependentSize().toSize();
        const QRect area = viewport()->rect();
        painter.drawPixmap(QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size), FLogo);
    }

private:
    QPixmap FLogo;
};

namespace {

// A status-bar panel with the designed width. The clock and the version never lose characters: a
// regional format longer than the design widens their panel; the configured text may be cut.
class TStatusPanel : public QLabel
{
public:
    // pWidth is the designed width, and pMinimumWidth the floor when the bar shrinks. pKeepsText
    // says whether that floor grows to fit the whole text.
    TStatusPanel(const QString& pText, int pWidth, int pMinimumWidth, bool pKeepsText, QWidget* pParent)
        : QLabel(pText, pParent), FWidth(pWidth), FMinimumWidth(pMinimumWidth), FKeepsText(pKeepsText)
    {
        setAlignment(Qt::AlignCenter);
    }
    // Designed width 210 with a text needing 240 gives 240; a text needing 150 still gives 210.
    QSize sizeHint() const override { return {std::max(FWidth, TextWidth()), QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override
    {
        // With pKeepsText false, the panel may shrink to FMinimumWidth below its text's width, so
        // the text is cut.
        return {FKeepsText ? std::max(FMinimumWidth, TextWidth()) : FMinimumWidth, QLabel::minimumSizeHint().height()};
    }

private:
    // The plain QLabel hint, since this class overrides sizeHint; calling its own would recurse
    // into the designed width.
    int TextWidth() const { return QLabel::sizeHint().width(); }

    int FWidth;
    int FMinimumWidth;
    bool FKeepsText;
};

std::unique_ptr<TKivoBaseMDIChildView> NewCheckinView()
{
    // The default check-in factory; SetCheckinViewFactory replaces it together with the class name
    // used to find its window.
    return std::make_unique<TCheckinReadCodeBarView>();
}

// The desk's clock reads like the workstation's long time, hours to seconds: the zone letters of
// some regional long formats ("t") are left out, quoted literal text is kept.
QString LongTimeWithoutZone(const QLocale& pLocale)
{
    // For example, "HH:mm:ss t" loses its "t" and becomes "HH:mm:ss". A quote only toggles the
    // quoted state and is still copied, so a 't' inside quotes stays.
    const QString format = pLocale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar ch : format) {
        if (ch == QLatin1Char('\'')) {
            quoted = !quoted;
        } else if (!quoted && ch == QLatin1Char('t')) {
            continue;
        }
        result += ch;
    }
    // Removes the space left behind where the zone letters stood.
    return result.trimmed();
}

// Returns nothing when the dialog is cancelled. Otherwise it returns the typed text, which may be
// empty; the echo mode hides it while typing.
std::optional<QString> AskPinWithDialog(QWidget* pParent, const QString& pLabel)
{
    QInputDialog dialog(pParent);
    dialog.setObjectName(QStringLiteral("PinDialog"));
    dialog.setWindowTitle(QStringLiteral("Kivo | Check-in"));
    dialog.setLabelText(pLabel);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.textValue();
}

// Whether typing into the widget with the focus is typing text (a search, a reason, a PIN).
bool AcceptsText(const QWidget* pWidget)
{
    // Each read-only editor counts as not accepting text; the checks run from the most specific
    // widget kinds to the fallback.
    if (const auto* edit = qobject_cast<const QLineEdit*>(pWidget)) {
        return !edit->isReadOnly();
    }
    if (const auto* edit = qobject_cast<const QTextEdit*>(pWidget)) {
        return !edit->isReadOnly();
    }
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(pWidget)) {
        return !edit->isReadOnly();
    }
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(pWidget)) {
        return !spin->isReadOnly();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(pWidget)) {
        // A combo box takes typing only when editable; a plain drop-down list does not.
        return combo->isEditable();
    }
    // Any other widget counts when it asked for input-method input.
    return pWidget->testAttribute(Qt::WA_InputMethodEnabled);
}

// The line a burst typed into: the field itself, or the line inside a spin box or an editable list.
QLineEdit* LineOf(QWidget* pWidget)
{
    // Returns null for widgets with no line. For a combo box, lineEdit() is null when the combo is
    // not editable.
    if (auto* edit = qobject_cast<QLineEdit*>(pWidget)) {
        return edit;
    }
    if (auto* combo = qobject_cast<QComboBox*>(pWidget)) {
        return combo->lineEdit();
    }
    if (qobject_cast<QAbstractSpinBox*>(pWidget) != nullptr) {
        // A spin box keeps its editing line as a child widget, so it is looked up by type.
        return pWidget->findChild<QLineEdit*>();
    }
    return nullptr;
}

// How long a verdict shown outside the check-in window stays; each new verdict restarts the wait.
constexpr int kVerdictMilliseconds = 8000;
// A server that did not answer is asked again this long after each try.
constexpr int kDatabaseRetryMilliseconds = 5000;
// How often kiosk mode tries again to take the keyboard back while another window holds it.
constexpr int kReclaimMilliseconds = 250;

// Only std::exception and its subclasses are caught and reported as an error message; anything
// else propagates to the caller.
void Guarded(const std::function<void()>& pAction)
{
    try {
        pAction();
    } catch (const std::exception& error) {
        HandleApplicationException(error);
    }
}

} // namespace

void HandleApplicationException(const std::exception& pError)
{
    // Every caught exception shows as an error through the shared message context.
    GetMessageContext().Show(ExceptionMessage(pError), svError);
}

QString ClockPanelText(const QDateTime& pNow, const QLocale& pLocale)
{
    // Date in the locale's short format, then time in its long format without zone letters, after
    // a fixed label.
    return QStringLiteral("Data e Hora Atual: ") + pLocale.toString(pNow.date(), QLocale::ShortFormat) +
           QLatin1Char(' ') + pLocale.toString(pNow.time(), LongTimeWithoutZone(pLocale));
}

QString PrincipalCaption(const QString& pAppName)
{
    // Without a name the title starts with the product, not with a separator.
    if (pAppName.trimmed().isEmpty()) {
        return QStringLiteral("Kivo | Check-in");
    }
    return pAppName + QStringLiteral(" | Kivo | Check-in");
}

// Each factory and service set here is a default that the Set… methods replace; each class name is
// the meta-object name ChildWindow compares against open widgets. The supervisor and board
// factories reach SupervisorLogin only when they run, so the login is not built during
// construction.
TCheckinPrincipalView::TCheckinPrincipalView(QWidget* pParent)
    : QMainWindow(pParent), FCheckinViewFactory(NewCheckinView),
      FCheckinClassName(TCheckinReadCodeBarView::staticMetaObject.className()), FSupervisorViewFactory([this] {
          return std::make_unique<TCheckinSupervisorView>(SupervisorLogin(), TCheckinConfig::Instance().Intervalo());
      }),
      FSupervisorClassName(TCheckinSupervisorView::staticMetaObject.className()), FBoardViewFactory([this] {
          auto board = std::make_unique<TCheckinBoardView>();
          board->SetSupervisorLogin(&SupervisorLogin());
          return board;
      }),
      FBoardClassName(TCheckinBoardView::staticMetaObject.className()),
      FUpdateCheck([] { CheckNewVersion(appCheckin); }), FInternetCheck(IsConnectedInternet),
      FOpener(OpenWithDefaultHandler), FClock(&QDateTime::currentDateTime), FPinPrompt(AskPinWithDialog),
      FKiosk(TCheckinConfig::Instance().Kiosk(), TSupervisorPinStore())
{
    // Resources are registered before the look and the icons load anything from ":/kivo".
    InitKivoResources();
    ApplyKivoBaseLook(*this);
    setWindowTitle(QStringLiteral("Kivo | Check-in"));
    // Inherited by the windows inside it.
    setWindowIcon(QIcon(QStringLiteral(":/kivo/nav-checkin.png")));
    setWindowState(Qt::WindowMaximized);
    BuildComponents();
    // Started here, so keys without a timestamp still get increasing times in RouteProgramKey.
    FKeyClock.start();
    // A scanner types into whatever has the focus: every key of the program passes here first.
    qApp->installEventFilter(this);
    // While the check-in window is open no box may take a scan: messages of the other windows show in the strip.
    TKivoNoticeStrip::SetRoute(this, [this] {
        QMdiSubWindow* door = CheckinWindow();
        // With no check-in window open the route is empty.
        return door != nullptr ? TNoticeRoute{FNoticeStrip, door->widget()} : TNoticeRoute{};
    });
    // Leaving the application, or focus moving to another window, may both need the keyboard taken
    // back in kiosk mode.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &TCheckinPrincipalView::ReclaimKeyboard);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TCheckinPrincipalView::ReclaimKeyboard);
}

TCheckinPrincipalView::~TCheckinPrincipalView()
{
    // Undoes the route, the connections and the application-wide filter, so qApp stops calling
    // into a window that is being destroyed.
    TKivoNoticeStrip::ClearRoute(this);
    disconnect(qApp, nullptr, this, nullptr);
    qApp->removeEventFilter(this);
}

void TCheckinPrincipalView::BuildComponents()
{
    // Actions come first, because the navigation items take them as their default actions.
    ActRealizarCheckin =
        new QAction(QIcon(QStringLiteral(":/kivo/nav-checkin.png")), QStringLiteral("Realizar Check-in"), this);
    ActRealizarCheckin->setObjectName(QStringLiteral("ActRealizarCheckin"));
    ActRealizarCheckin->setShortcut(QKeySequence(Qt::ALT | Qt::Key_L));
    ActFaleConosco = new QAction(QIcon(QStringLiteral(":/kivo/nav-contato.png")), QStringLiteral("Fale Conosco"), this);
    ActFaleConosco->setObjectName(QStringLiteral("ActFaleConosco"));
    ActFaleConosco->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F));
    ActWebSite = new QAction(QIcon(QStringLiteral(":/kivo/nav-website.png")), QStringLiteral("WebSite"), this);
    ActWebSite->setObjectName(QStringLiteral("ActWebSite"));
    ActWebSite->setShortcut(QKeySequence(Qt::ALT | Qt::Key_W));
    ActSupervisor = new QAction(QIcon(QStringLiteral(":/kivo/nav-supervisor.png")), QStringLiteral("Supervisor"), this);
    ActSupervisor->setObjectName(QStringLiteral("ActSupervisor"));
    ActSupervisor->setShortcut(QKeySequence(Qt::ALT | Qt::Key_S));
    ActPainel = new QAction(QIcon(QStringLiteral(":/kivo/nav-painel.png")), QStringLiteral("Painel"), this);
    ActPainel->setObjectName(QStringLiteral("ActPainel"));
    ActPainel->setShortcut(QKeySequence(Qt::ALT | Qt::Key_P));
    for (QAction* action : {ActRealizarCheckin, ActFaleConosco, ActWebSite, ActSupervisor, ActPainel}) {
        // Window-wide, so the keys work wherever the focus is, the check-in window included.
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
    }
    connect(ActRealizarCheckin, &QAction::triggered, this, &TCheckinPrincipalView::ActRealizarCheckinExecute);
    connect(ActFaleConosco, &QAction::triggered, this, &TCheckinPrincipalView::ActFaleConoscoExecute);
    connect(ActWebSite, &QAction::triggered, this, &TCheckinPrincipalView::ActWebSiteExecute);
    connect(ActSupervisor, &QAction::triggered, this, &TCheckinPrincipalView::ActSupervisorExecute);
    connect(ActPainel, &QAction::triggered, this, &TCheckinPrincipalView::ActPainelExecute);

    auto* client = new QWidget(this);
    auto* clientLayout = new QHBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    setCentralWidget(client);

    // The bar must exist before NewNavItem runs, since it parents every item to dxNavBar1.
    dxNavBar1 = new QFrame(client);
    dxNavBar1->setObjectName(QStringLiteral("dxNavBar1"));
    dxNavBar1->setFixedWidth(193);
    dxNavBar1->setFrameShape(QFrame::StyledPanel);
    QPalette navPalette = dxNavBar1->palette();
    navPalette.setColor(QPalette::Window, Qt::white);
    dxNavBar1->setPalette(navPalette);
    dxNavBar1->setAutoFillBackground(true);

    NbgMenuPrincipal = new QLabel(QStringLiteral("Menu Principal"), dxNavBar1);
    NbgMenuPrincipal->setObjectName(QStringLiteral("NbgMenuPrincipal"));
    QFont groupFont = font();
    groupFont.setPixelSize(13);
    groupFont.setBold(true);
    NbgMenuPrincipal->setFont(groupFont);
    NbgMenuPrincipal->setContentsMargins(8, 6, 8, 6);
    NbgMenuPrincipal->setAutoFillBackground(true);
    QPalette groupPalette = NbgMenuPrincipal->palette();
    groupPalette.setColor(QPalette::Window, QColor(0xD6, 0xDB, 0xE3));
    NbgMenuPrincipal->setPalette(groupPalette);

    NbiControleEntrada = NewNavItem(ActRealizarCheckin, QStringLiteral("NbiControleEntrada"));
    NbiFaleConosco = NewNavItem(ActFaleConosco, QStringLiteral("NbiFaleConosco"));
    NbiWebSite = NewNavItem(ActWebSite, QStringLiteral("NbiWebSite"));
    NbiSupervisor = NewNavItem(ActSupervisor, QStringLiteral("NbiSupervisor"));
    NbiPainel = NewNavItem(ActPainel, QStringLiteral("NbiPainel"));

    auto* navLayout = new QVBoxLayout(dxNavBar1);
    navLayout->setContentsMargins(1, 1, 1, 1);
    navLayout->setSpacing(2);
    navLayout->addWidget(NbgMenuPrincipal);
    navLayout->addWidget(NbiControleEntrada);
    navLayout->addWidget(NbiFaleConosco);
    navLayout->addWidget(NbiWebSite);
    navLayout->addWidget(NbiSupervisor);
    navLayout->addWidget(NbiPainel);
    navLayout->addStretch(1);

    // The verdict bar over the windows: a scan read while another window is in front shows its verdict here.
    auto* work = new QWidget(client);
    auto* workLayout = new QVBoxLayout(work);
    workLayout->setContentsMargins(0, 0, 0, 0);
    workLayout->setSpacing(0);
    LblVeredito = new QLabel(work);
    LblVeredito->setObjectName(QStringLiteral("LblVeredito"));
    // Plain text, so a ticket message is never read as markup.
    LblVeredito->setTextFormat(Qt::PlainText);
    LblVeredito->setAlignment(Qt::AlignCenter);
    LblVeredito->setWordWrap(true);
    LblVeredito->setAutoFillBackground(true);
    LblVeredito->setContentsMargins(10, 6, 10, 6);
    LblVeredito->setCursor(Qt::PointingHandCursor);
    LblVeredito->setToolTip(QStringLiteral("Clique para ver a janela de check-in"));
    QFont verdictFont(QStringLiteral("Tahoma"));
    verdictFont.setPixelSize(22);
    verdictFont.setBold(true);
    LblVeredito->setFont(verdictFont);
    // Clicks on the bar reach eventFilter, which opens the check-in window.
    LblVeredito->installEventFilter(this);
    LblVeredito->hide();
    // Under it, as under the check-in window's panel: what to check before letting the holder in.
    LblVereditoAtencao = new QLabel(work);
    LblVereditoAtencao->setObjectName(QStringLiteral("LblVereditoAtencao"));
    LblVereditoAtencao->setTextFormat(Qt::PlainText);
    LblVereditoAtencao->setAlignment(Qt::AlignCenter);
    LblVereditoAtencao->setWordWrap(true);
    LblVereditoAtencao->setAutoFillBackground(true);
    LblVereditoAtencao->setContentsMargins(10, 4, 10, 4);
    LblVereditoAtencao->setCursor(Qt::PointingHandCursor);
    LblVereditoAtencao->setToolTip(LblVeredito->toolTip());
    LblVereditoAtencao->setFont(verdictFont);
    QPalette attention = LblVereditoAtencao->palette();
    attention.setColor(QPalette::Window, CheckinAttentionColour());
    attention.setColor(QPalette::WindowText, Qt::black);
    LblVereditoAtencao->setPalette(attention);
    LblVereditoAtencao->installEventFilter(this);
    LblVereditoAtencao->hide();
    TmrVeredito = new QTimer(this);
    TmrVeredito->setObjectName(QStringLiteral("TmrVeredito"));
    // Single shot: CheckinAnswered restarts it, and the bar hides 8 seconds after the latest
    // verdict.
    TmrVeredito->setSingleShot(true);
    TmrVeredito->setTimerType(Qt::PreciseTimer);
    TmrVeredito->setInterval(kVerdictMilliseconds);
    connect(TmrVeredito, &QTimer::timeout, this, &TCheckinPrincipalView::HideVerdict);
    // Repeats every 250 ms once ReclaimKeyboard starts it; only ReclaimKeyboard and LeaveKiosk
    // stop it.
    TmrQuiosque = new QTimer(this);
    TmrQuiosque->setObjectName(QStringLiteral("TmrQuiosque"));
    TmrQuiosque->setInterval(kReclaimMilliseconds);
    connect(TmrQuiosque, &QTimer::timeout, this, &TCheckinPrincipalView::ReclaimKeyboard);

    FNoticeStrip = new TKivoNoticeStrip(work);
    FMdiArea = new TLogoMdiArea(work);
    FMdiArea->setObjectName(QStringLiteral("MdiArea"));
    workLayout->addWidget(LblVeredito);
    workLayout->addWidget(LblVereditoAtencao);
    workLayout->addWidget(FNoticeStrip);
    // Only the MDI area stretches; the bars above keep their natural height and take none when
    // hidden.
    workLayout->addWidget(FMdiArea, 1);
    clientLayout->addWidget(dxNavBar1);
    clientLayout->addWidget(work, 1);
    // Once the check-in window is in front its own panel says it all.
    connect(FMdiArea, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* pWindow) {
        // The signal also fires with null when no window is active.
        if (pWindow != nullptr && pWindow == CheckinWindow()) {
            HideVerdict();
        }
    });

    // Panel 0 is the clock, 1 the version, 2 the configured text or a database notice, and 3 the
    // desk. The placeholders size the panels until FormShow and the first clock tick replace them.
    FStatusPanels[0] = new TStatusPanel(QStringLiteral("Data e Hora Atual: DD/MM/YYYY 00:00:00"), 210, 210, true, this);
    FStatusPanels[1] = new TStatusPanel(QStringLiteral("Versão: 0.0.0.0"), 125, 125, true, this);
    FStatusPanels[2] = new TStatusPanel(QString(), 365, 300, false, this);
    FStatusPanels[3] = new TStatusPanel(QString(), 160, 120, false, this);
    for (QLabel* panel : FStatusPanels) {
        statusBar()->addWidget(panel);
    }
    // Settings that are not clean numbers: said where it takes no scan, cut to the room left, whole in its tip.
    LblAvisoConfiguracao = new QLabel(this);
    LblAvisoConfiguracao->setObjectName(QStringLiteral("LblAvisoConfiguracao"));
    LblAvisoConfiguracao->setTextFormat(Qt::PlainText);
    // Ignored width, so a long list never widens the status bar; the stretch of 1 gives it
    // whatever room the panels leave.
    LblAvisoConfiguracao->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    LblAvisoConfiguracao->setStyleSheet(QStringLiteral("color: #8B4500; font-weight: bold;"));
    LblAvisoConfiguracao->hide();
    statusBar()->addWidget(LblAvisoConfiguracao, 1);
    statusBar()->setSizeGripEnabled(false);

    TmrDataHora = new QTimer(this);
    TmrDataHora->setObjectName(QStringLiteral("TmrDataHora"));
    // The first real time appears after one second; until then the placeholder shows.
    TmrDataHora->setInterval(1000);
    connect(TmrDataHora, &QTimer::timeout, this, &TCheckinPrincipalView::TmrDataHoraTimer);
    TmrDataHora->start();
}

QToolButton* TCheckinPrincipalView::NewNavItem(QAction* pAction, const QString& pName)
{
    auto* item = new QToolButton(dxNavBar1);
    item->setObjectName(pName);
    item->setDefaultAction(pAction);
    item->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    item->setIconSize(QSize(24, 24));
    item->setAutoRaise(true);
    item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The item never takes the focus, so clicking it leaves the field a scanner types into
    // unchanged.
    item->setFocusPolicy(Qt::NoFocus);
    QFont itemFont(QStringLiteral("Tahoma"));
    itemFont.setPixelSize(16);
    item->setFont(itemFont);
    return item;
}

// The class name must be the meta-object class name of the views this factory makes, because
// ChildWindow finds an open window by it.
void TCheckinPrincipalView::SetCheckinViewFactory(TCheckinViewFactory pFactory, const QByteArray& pClassName)
{
    FCheckinViewFactory = std::move(pFactory);
    FCheckinClassName = pClassName;
}

void TCheckinPrincipalView::SetSupervisorViewFactory(TCheckinViewFactory pFactory, const QByteArray& pClassName)
{
    FSupervisorViewFactory = std::move(pFactory);
    FSupervisorClassName = pClassName;
}

void TCheckinPrincipalView::SetBoardViewFactory(TCheckinViewFactory pFactory, const QByteArray& pClassName)
{
    FBoardViewFactory = std::move(pFactory);
    FBoardClassName = pClassName;
}

void TCheckinPrincipalView::SetUpdateCheck(std::function<void()> pCheck)
{
    FUpdateCheck = std::move(pCheck);
}

void TCheckinPrincipalView::SetInternetCheck(std::function<bool()> pCheck)
{
    FInternetCheck = std::move(pCheck);
}

void TCheckinPrincipalView::SetOpener(std::function<bool(const QString&)> pOpener)
{
    FOpener = std::move(pOpener);
}

void TCheckinPrincipalView::SetClock(std::function<QDateTime()> pClock)
{
    // Used by the clock panel and by the time of the last try in the database notice's tooltip.
    FClock = std::move(pClock);
}

QMdiArea* TCheckinPrincipalView::MdiArea() const
{
    return FMdiArea;
}

QMdiSubWindow* TCheckinPrincipalView::CheckinWindow() const
{
    return ChildWindow(FCheckinClassName);
}

TSupervisorLogin& TCheckinPrincipalView::SupervisorLogin()
{
    // Made at first use: the configured database is known by then.
    if (FSupervisorLogin == nullptr) {
        // Parented to this window, which deletes it.
        FSupervisorLogin = new TSupervisorLogin(TDatabaseTarget::Configured(), TCheckinJournal::ForThisDesk(), this);
    }
    return *FSupervisorLogin;
}

QMdiSubWindow* TCheckinPrincipalView::SupervisorWindow() const
{
    return ChildWindow(FSupervisorClassName);
}

QMdiSubWindow* TCheckinPrincipalView::ChildWindow(const QByteArray& pClassName) const
{
    // Front to back, as the attendant sees them; a closed window waiting for deletion is gone already.
    const QList<QMdiSubWindow*> windows = FMdiArea->subWindowList(QMdiArea::StackingOrder);
    // Stacking order lists windows back to front, so walking it in reverse returns the frontmost
    // match.
    for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
        QMdiSubWindow* window = *it;
        if (!window->isHidden() && window->widget() != nullptr &&
            pClassName == window->widget()->metaObject()->className()) {
            return window;
        }
    }
    return nullptr;
}

QMdiSubWindow* TCheckinPrincipalView::BoardWindow() const
{
    return ChildWindow(FBoardClassName);
}

QPixmap TCheckinPrincipalView::Logo() const
{
    return FMdiArea->Logo();
}

QString TCheckinPrincipalView::StatusPanelText(int pIndex) const
{
    // Valid indexes are 0 to 3, the four panels made in BuildComponents.
    return FStatusPanels.at(static_cast<size_t>(pIndex))->text();
}

void TCheckinPrincipalView::showEvent(QShowEvent* pEvent)
{
    QMainWindow::showEvent(pEvent);
    // Runs once, on the first show the program asked for; a show coming from the window system is
    // skipped. Guarded turns an exception from FormShow, such as a logo that fails to load, into a
    // message.
    if (!FShown && !pEvent->spontaneous()) {
        FShown = true;
        Guarded([this] { FormShow(); });
        // Once the main window is up and painted, so a slow database does not hold its first look.
        QTimer::singleShot(0, this, [this] {
            Guarded([this] {
                // Kiosk mode comes before OpenAtStart; ApplyKiosk opens the check-in window
                // itself.
                if (FKiosk.On()) {
                    ApplyKiosk();
                } else if (TCheckinConfig::Instance().OpenAtStart()) {
                    ActRealizarCheckinExecute();
                }
            });
        });
    }
}

void TCheckinPrincipalView::FormShow()
{
    // The update check runs before any panel is filled.
    FUpdateCheck();
    const TCheckinConfig& config = TCheckinConfig::Instance();
    setWindowTitle(PrincipalCaption(config.AppName()));
    FStatusPanels[1]->setText(VersionCaption(ProgramFilePath()));
    FStatusPanels[2]->setText(config.StatusBar());
    FStatusPanels[3]->setText(QStringLiteral("Caixa: ") + config.Desk());
    // What the database gate saw stays in sight until the server answers; the desk keeps asking meanwhile.
    if (const QString notice = StartupDatabaseNotice(); !notice.isEmpty()) {
        ShowDatabaseNotice(notice, StartupDatabaseNoticeDetail());
        // Kept in a member so the retry lives while it keeps trying every 5 seconds. Failing
        // passes a notice and its reason straight to ShowDatabaseNotice.
        FDatabaseRetry = TServerDatabaseRetry::ForConfigured(kDatabaseRetryMilliseconds);
        connect(FDatabaseRetry.get(), &TServerDatabaseRetry::Failing, this, &TCheckinPrincipalView::ShowDatabaseNotice);
        connect(FDatabaseRetry.get(), &TServerDatabaseRetry::Answered, this, [this] {
            // The startup notice is cleared as well, so the panel returns to the configured text.
            SetStartupDatabaseNotice(QString());
            ShowDatabaseNotice(QString(), QString());
        });
        FDatabaseRetry->Start();
    }
    // The logo loads last, because LoadLogo throws on a bad picture and would skip anything after
    // it.
    ShowUncleanNumbers();
    LoadLogo(config.AppLogo());
}

void TCheckinPrincipalView::ShowUncleanNumbers()
{
    QStringList unclean;
    try {
        // Each entry is logged as a warning and joined into the label. "A" and "B" give
        // "Configuração: A · B", and the tooltip lists them one per line.
        unclean = UncleanNumberSettings();
    } catch (const std::exception&) {
        // A file that cannot be read is reported by whoever needs it.
        return;
    }
    if (unclean.isEmpty()) {
        return;
    }
    for (const QString& text : unclean) {
        Logger().Warn(QStringLiteral("Configuração: ") + text);
    }
    LblAvisoConfiguracao->setText(QStringLiteral("Configuração: ") + unclean.join(QStringLiteral(" · ")));
    LblAvisoConfiguracao->setToolTip(unclean.join(QLatin1Char('\n')));
    LblAvisoConfiguracao->show();
}

void TCheckinPrincipalView::ShowDatabaseNotice(const QString& pNotice, const QString& pReason)
{
    QLabel* panel = FStatusPanels[2];
    // An empty notice restores the configured text and drops the red style and the tooltip.
    if (pNotice.isEmpty()) {
        panel->setText(TCheckinConfig::Instance().StatusBar());
        panel->setStyleSheet(QString());
        panel->setToolTip(QString());
        return;
    }
    panel->setText(pNotice);
    panel->setStyleSheet(QStringLiteral("color: #8B0000; font-weight: bold;"));
    // With a reason, the tooltip reads "reason\nÚltima tentativa às 14:05:09." using FClock's
    // time; without one it repeats the notice.
    panel->setToolTip(pReason.isEmpty() ? pNotice
                                        : pReason + QStringLiteral("\nÚltima tentativa às ") +
                                              FClock().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('.'));
}

void TCheckinPrincipalView::LoadLogo(const QString& pPath)
{
    // A missing logo is not an error: the area just stays empty.
    if (pPath.isEmpty() || !QFileInfo(pPath).isFile()) {
        return;
    }
    // The picture kind follows the extension; content of another kind is an error.
    QImageReader reader(pPath, QFileInfo(pPath).suffix().toLower().toLatin1());
    reader.setAutoDetectImageFormat(false);
    const QImage image = reader.read();
    if (image.isNull()) {
        // Thrown during FormShow, where showEvent's Guarded turns it into an error message.
        throw ECheckinLogoException(QStringLiteral("Não foi possível carregar a imagem ") + pPath +
                                    QStringLiteral(": ") + reader.errorString());
    }
    FMdiArea->SetLogo(QPixmap::fromImage(image));
}

void TCheckinPrincipalView::TmrDataHoraTimer()
{
    FStatusPanels[0]->setText(ClockPanelText(FClock()));
}

void TCheckinPrincipalView::ActRealizarCheckinExecute()
{
    // Opens the window or brings it forward. A null window or another widget type means the
    // factory failed or made a different view.
    QMdiSubWindow* window = OpenChild(FCheckinClassName, FCheckinViewFactory);
    auto* view = window != nullptr ? qobject_cast<TCheckinReadCodeBarView*>(window->widget()) : nullptr;
    if (view == nullptr) {
        return;
    }
    // UniqueConnection, because this runs each time the action fires on the same view; without it
    // a verdict would reach CheckinAnswered once per opening.
    connect(view, &TCheckinReadCodeBarView::Answered, this, &TCheckinPrincipalView::CheckinAnswered,
            Qt::UniqueConnection);
    // Outside kiosk mode the guard returns nothing; inside it, the guard returns whether
    // LeaveKiosk succeeded.
    view->SetCloseGuard([this]() -> std::optional<bool> {
        if (!FKiosk.On()) {
            return std::nullopt;
        }
        return LeaveKiosk();
    });
    view->SetKiosk(FKiosk.On());
    // Only set once: changing window flags hides the sub-window, hence the showMaximized that
    // follows.
    if (FKiosk.On() && !window->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        // The whole screen, without a frame to close or move it by.
        window->setWindowFlags(Qt::FramelessWindowHint);
        window->showMaximized();
    }
}

void TCheckinPrincipalView::ActSupervisorExecute()
{
    // Kiosk mode may refuse the command, and then nothing opens.
    if (FKiosk.Allows(TDeskCommand::Supervisor)) {
        OpenChild(FSupervisorClassName, FSupervisorViewFactory);
    }
}

QMdiSubWindow* TCheckinPrincipalView::OpenChild(const QByteArray& pClassName, const TCheckinViewFactory& pFactory)
{
    // An already open window is reused, so each class has one window at most.
    QMdiSubWindow* window = ChildWindow(pClassName);
    if (window == nullptr) {
        try {
            std::unique_ptr<TKivoBaseMDIChildView> view = pFactory();
            window = view->AddToMdiArea(*FMdiArea);
            // Released only after AddToMdiArea returned; if it throws, the unique_ptr still
            // deletes the view.
            view.release(); // the MDI area owns it now
        } catch (const std::exception& error) {
            HandleApplicationException(error);
            // A factory or placement failure is shown to the attendant, and callers get null.
            return nullptr;
        }
    }
    if (window->isMinimized()) {
        window->showNormal();
    }
    window->raise();
    FMdiArea->setActiveSubWindow(window);
    return window;
}

TCheckinReadCodeBarView* TCheckinPrincipalView::CheckinView() const
{
    QMdiSubWindow* window = CheckinWindow();
    return window != nullptr ? qobject_cast<TCheckinReadCodeBarView*>(window->widget()) : nullptr;
}

TCheckinReadCodeBarView* TCheckinPrincipalView::OpenCheckinView()
{
    if (TCheckinReadCodeBarView* view = CheckinView()) {
        return view;
    }
    ActRealizarCheckinExecute();
    // May still be null when opening failed.
    return CheckinView();
}

void TCheckinPrincipalView::CheckinAnswered(const TCheckinOutcome& pOutcome)
{
    QMdiSubWindow* checkin = CheckinWindow();
    // When the check-in window is current and not minimized, its own panel already shows the
    // verdict.
    if (checkin != nullptr && FMdiArea->currentSubWindow() == checkin && !checkin->isMinimized()) {
        return;
    }
    // The panel's caption on one line, and its detail.
    QString caption = QLocale::system().toUpper(pOutcome.Message);
    // For example, "Aceito\r\nSetor A" with detail "Fila 3" gives "ACEITO · SETOR A — Fila 3"; the
    // detail keeps its case.
    caption.replace(QStringLiteral("\r\n"), QStringLiteral(" · "));
    if (!pOutcome.Detail.isEmpty()) {
        caption += QStringLiteral(" — ") + pOutcome.Detail;
    }
    LblVeredito->setText(caption);
    QPalette palette = LblVeredito->palette();
    palette.setColor(QPalette::Window,
                     pOutcome.Verdict == TCheckinVerdict::Accepted ? QColor(0, 128, 0) : QColor(128, 0, 0));
    palette.setColor(QPalette::WindowText, Qt::white);
    LblVeredito->setPalette(palette);
    LblVeredito->show();
    // A next ticket without anything to check must not seem to carry the last one's.
    const QString attention = CheckinAttentionText(pOutcome);
    LblVereditoAtencao->setText(attention.isEmpty() ? QString()
                                                    : QStringLiteral("⚠ ") + QLocale::system().toUpper(attention));
    LblVereditoAtencao->setVisible(!attention.isEmpty());
    TmrVeredito->start();
}

void TCheckinPrincipalView::HideVerdict()
{
    TmrVeredito->stop();
    LblVeredito->hide();
    LblVereditoAtencao->hide();
}

bool TCheckinPrincipalView::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // A press on either bar opens the check-in window and is consumed.
    if ((pWatched == LblVeredito || pWatched == LblVereditoAtencao) && pEvent->type() == QEvent::MouseButtonPress) {
        ActRealizarCheckinExecute();
        return true;
    }
    // A key propagating to parents passes here once per widget; RouteProgramKey acts only at the
    // first. Non-widget receivers go to the base filter.
    if (pEvent->type() == QEvent::KeyPress && pWatched->isWidgetType()) {
        return RouteProgramKey(static_cast<QWidget*>(pWatched), static_cast<QKeyEvent*>(pEvent));
    }
    return QMainWindow::eventFilter(pWatched, pEvent);
}

bool TCheckinPrincipalView::RouteProgramKey(QWidget* pReceiver, QKeyEvent* pKey)
{
    // A key goes first to the keyboard grabber, the open menu or the focus of its window (the window itself when
    // nothing in it has the focus), then on to their parents: only the first delivery counts.
    QWidget* first = QWidget::keyboardGrabber();
    if (first == nullptr) {
        first = QApplication::activePopupWidget();
    }
    if (first == nullptr) {
        first = pReceiver->window();
    }
    if (first->focusWidget() != nullptr) {
        first = first->focusWidget();
    }
    // Deliveries to parents are passed on untouched.
    if (pReceiver != first) {
        return false;
    }
    // The check-in window reads its own keys.
    TCheckinReadCodeBarView* desk = CheckinView();
    if (desk != nullptr && (pReceiver == desk || desk->isAncestorOf(pReceiver))) {
        FScanBurst.Reset();
        return false;
    }
    // Real keys carry the X server's time; keys made up by a program may carry none.
    const qint64 at = pKey->timestamp() != 0 ? qint64(pKey->timestamp()) : FKeyClock.elapsed();
    const bool editable = AcceptsText(pReceiver);
    const TProgramKeyAction action = FScanBurst.Route({pKey->key(), pKey->text(), pKey->modifiers(), at, editable},
                                                      desk && desk->HasPendingDigits());
    // When a burst begins, the target line's text and cursor are saved, so ReadBurst can put them
    // back.
    if (FScanBurst.Started()) {
        FBurstField = LineOf(pReceiver);
        if (FBurstField) {
            FBurstFieldText = FBurstField->text();
            FBurstFieldCursor = FBurstField->cursorPosition();
        }
    }
    switch (action) {
    case TProgramKeyAction::Pass:
        return false;
    // The key is consumed even when the check-in window could not be opened.
    case TProgramKeyAction::ToDesk:
        if (desk == nullptr) {
            desk = OpenCheckinView();
        }
        if (desk != nullptr) {
            desk->TypeDigit(*pKey);
        }
        return true;
    case TProgramKeyAction::ReadDesk:
        desk->ReadField();
        return true;
    case TProgramKeyAction::ReadBurst: {
        // Digits are taken before Reset clears them.
        const QString code = FScanBurst.Digits();
        FScanBurst.Reset();
        // The field gets back what the person had typed; the scanner's digits were never theirs.
        if (FBurstField) {
            FBurstField->setText(FBurstFieldText);
            FBurstField->setCursorPosition(FBurstFieldCursor);
        }
        FBurstField.clear();
        Logger().Info(QStringLiteral("Check-in: leitura do código %1 digitada fora da janela de check-in.").arg(code));
        if (desk == nullptr) {
            desk = OpenCheckinView();
        }
        if (desk != nullptr) {
            desk->ReadCode(code);
        }
        return true;
    }
    }
    return false;
}

void TCheckinPrincipalView::ApplyKiosk()
{
    // Only check-in stays available: the bar is hidden and the other actions are disabled, so
    // their Alt shortcuts do nothing.
    dxNavBar1->hide();
    for (QAction* action : {ActFaleConosco, ActWebSite, ActSupervisor, ActPainel}) {
        action->setEnabled(false);
    }
    setWindowState(Qt::WindowFullScreen);
    Logger().Info(QStringLiteral("Check-in: modo quiosque."));
    // The check-in window opens frameless and maximized, since FKiosk.On() is already true here.
    ActRealizarCheckinExecute();
    ReclaimKeyboard();
}

bool TCheckinPrincipalView::LeaveKiosk()
{
    // When leaving is ruled out, a warning shows and no PIN is asked.
    if (const std::optional<TCheckinKiosk::TLeave> cannot = FKiosk.CannotLeave()) {
        GetMessageContext().Show(TCheckinKiosk::LeaveText(*cannot), svWarn);
        return false;
    }
    const TCheckinKiosk::TLeave leave =
        FKiosk.Leave(FPinPrompt(this, QStringLiteral("PIN do supervisor para sair do modo quiosque:")));
    if (leave != TCheckinKiosk::TLeave::Left) {
        if (const QString text = TCheckinKiosk::LeaveText(leave); !text.isEmpty()) {
            GetMessageContext().Show(text, svError);
        }
        return false;
    }
    // Stopped first, so a pending tick does not take the keyboard back during the restore.
    TmrQuiosque->stop();
    dxNavBar1->show();
    for (QAction* action : {ActFaleConosco, ActWebSite, ActSupervisor, ActPainel}) {
        action->setEnabled(true);
    }
    setWindowState(Qt::WindowMaximized);
    if (QMdiSubWindow* window = CheckinWindow()) {
        // The frame returns; changing the flags hides the window, so it is shown again.
        window->setWindowFlags(Qt::SubWindow);
        window->showMaximized();
    }
    if (TCheckinReadCodeBarView* view = CheckinView()) {
        view->SetKiosk(false);
    }
    return true;
}

void TCheckinPrincipalView::ReclaimKeyboard()
{
    // This window, one of its boxes or an open menu: anything else is another program's.
    const QWindow* focus = QGuiApplication::focusWindow();
    // The keyboard is ours when the program is active and the focus window is this one, or a modal
    // dialog or popup of the program is up.
    const bool hasKeyboard = QGuiApplication::applicationState() == Qt::ApplicationActive && focus != nullptr &&
                             (focus == windowHandle() || QApplication::activeModalWidget() != nullptr ||
                              QApplication::activePopupWidget() != nullptr);
    // When FKiosk does not ask to reclaim, the repeating timer stops.
    if (!FKiosk.Reclaims(hasKeyboard)) {
        TmrQuiosque->stop();
        return;
    }
    // Logged once per takeover; later ticks find the timer already running.
    if (!TmrQuiosque->isActive()) {
        Logger().Info(QStringLiteral("Check-in: modo quiosque, outra janela tomou o teclado; retomando."));
        TmrQuiosque->start();
    }
    if (isMinimized()) {
        // Clears only the minimized state and keeps full screen, since kiosk mode shows the desk
        // full screen.
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    }
    show();
    raise();
    activateWindow();
}

void TCheckinPrincipalView::closeEvent(QCloseEvent* pEvent)
{
    // The close is refused when kiosk mode needs a PIN and leaving fails.
    if (FKiosk.ClosingNeedsPin() && !LeaveKiosk()) {
        pEvent->ignore();
        return;
    }
    QMainWindow::closeEvent(pEvent);
}

void TCheckinPrincipalView::ActFaleConoscoExecute()
{
    // Both address commands obey kiosk mode before anything else runs.
    if (!FKiosk.Allows(TDeskCommand::FaleConosco)) {
        return;
    }
    OpenConfiguredAddress([] { return TCheckinConfig::Instance().LinkContato(); },
                          QStringLiteral("Nenhuma informação de contato foi configurada!"));
}

void TCheckinPrincipalView::ActWebSiteExecute()
{
    if (!FKiosk.Allows(TDeskCommand::WebSite)) {
        return;
    }
    OpenConfiguredAddress([] { return TCheckinConfig::Instance().WebSite(); },
                          QStringLiteral("Nenhuma informação de WebSite foi configurada!"));
}

// One board at most, like the check-in window; it reads on a thread of its own, so opening never waits.
void TCheckinPrincipalView::ActPainelExecute()
{
    // Kiosk mode may refuse the command, and then no board opens.
    if (FKiosk.Allows(TDeskCommand::Painel)) {
        OpenChild(FBoardClassName, FBoardViewFactory);
    }
}

void TCheckinPrincipalView::OpenConfiguredAddress(const std::function<QString()>& pAddress, const QString& pMissingText)
{
    // Guarded reports exceptions from the checks, the configuration or the opener as messages.
    Guarded([&] {
        // Connectivity is checked before the address is read, so without Internet the
        // configuration is not consulted.
        if (!FInternetCheck()) {
            GetMessageContext().Show(
                QStringLiteral("ATENÇÃO! Não existe comunicação com a Internet! Tente mais tarde!"), svError);
            return;
        }
        // Read through the callback at click time, so the current configured value is used.
        const QString address = pAddress();
        if (address.isEmpty()) {
            GetMessageContext().Show(pMissingText, svWarn);
            return;
        }
        // Whether the desktop managed to open it is not the desk's concern.
        FOpener(address);
    });
}

} // namespace kivo
