#include "app/Kivo.Checkin.Principal.View.h"

#include "checkin/board/Kivo.Checkin.Board.View.h"
#include "checkin/door/Kivo.Checkin.ReadCodeBar.View.h"
#include "checkin/supervisor/Kivo.Checkin.Supervisor.View.h"
#include "config/Kivo.Checkin.Config.h"
#include "database/Kivo.Server.Database.Setup.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"
#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "platform/Kivo.Platform.h"
#include "shell/Kivo.Base.MDI.Child.View.h"
#include "shell/Kivo.Base.View.h"
#include "shell/Kivo.Gui.Resources.h"
#include "shell/Kivo.Helpful.h"
#include "shell/Kivo.Preloader.Connectivity.h"
#include "update/Kivo.UpdateVersion.View.h"

#include <QAction>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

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
        viewport()->update();
    }

protected:
    void paintEvent(QPaintEvent* pEvent) override
    {
        QMdiArea::paintEvent(pEvent);
        if (FLogo.isNull()) {
            return;
        }
        QPainter painter(viewport());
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
    TStatusPanel(const QString& pText, int pWidth, int pMinimumWidth, bool pKeepsText, QWidget* pParent)
        : QLabel(pText, pParent), FWidth(pWidth), FMinimumWidth(pMinimumWidth), FKeepsText(pKeepsText)
    {
        setAlignment(Qt::AlignCenter);
    }
    QSize sizeHint() const override { return {std::max(FWidth, TextWidth()), QLabel::sizeHint().height()}; }
    QSize minimumSizeHint() const override
    {
        return {FKeepsText ? std::max(FMinimumWidth, TextWidth()) : FMinimumWidth, QLabel::minimumSizeHint().height()};
    }

private:
    int TextWidth() const { return QLabel::sizeHint().width(); }

    int FWidth;
    int FMinimumWidth;
    bool FKeepsText;
};

std::unique_ptr<TKivoBaseMDIChildView> NewCheckinView()
{
    return std::make_unique<TCheckinReadCodeBarView>();
}

std::unique_ptr<TKivoBaseMDIChildView> NewSupervisorView()
{
    return std::make_unique<TCheckinSupervisorView>();
}

// The desk's clock reads like the workstation's long time, hours to seconds: the zone letters of
// some regional long formats ("t") are left out, quoted literal text is kept.
QString LongTimeWithoutZone(const QLocale& pLocale)
{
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
    return result.trimmed();
}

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
    GetMessageContext().Show(ExceptionMessage(pError), svError);
}

QString ClockPanelText(const QDateTime& pNow, const QLocale& pLocale)
{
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

TCheckinPrincipalView::TCheckinPrincipalView(QWidget* pParent)
    : QMainWindow(pParent), FCheckinViewFactory(NewCheckinView),
      FCheckinClassName(TCheckinReadCodeBarView::staticMetaObject.className()),
      FSupervisorViewFactory(NewSupervisorView),
      FSupervisorClassName(TCheckinSupervisorView::staticMetaObject.className()),
      FBoardViewFactory([] { return std::make_unique<TCheckinBoardView>(); }),
      FBoardClassName(TCheckinBoardView::staticMetaObject.className()),
      FUpdateCheck([] { CheckNewVersion(appCheckin); }), FInternetCheck(IsConnectedInternet),
      FOpener(OpenWithDefaultHandler), FClock(&QDateTime::currentDateTime)
{
    InitKivoResources();
    ApplyKivoBaseLook(*this);
    setWindowTitle(QStringLiteral("Kivo | Check-in"));
    // Inherited by the windows inside it.
    setWindowIcon(QIcon(QStringLiteral(":/kivo/nav-checkin.png")));
    setWindowState(Qt::WindowMaximized);
    BuildComponents();
}

TCheckinPrincipalView::~TCheckinPrincipalView() = default;

void TCheckinPrincipalView::BuildComponents()
{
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

    FMdiArea = new TLogoMdiArea(client);
    FMdiArea->setObjectName(QStringLiteral("MdiArea"));
    clientLayout->addWidget(dxNavBar1);
    clientLayout->addWidget(FMdiArea, 1);

    FStatusPanels[0] = new TStatusPanel(QStringLiteral("Data e Hora Atual: DD/MM/YYYY 00:00:00"), 210, 210, true, this);
    FStatusPanels[1] = new TStatusPanel(QStringLiteral("Versão: 0.0.0.0"), 125, 125, true, this);
    FStatusPanels[2] = new TStatusPanel(QString(), 365, 300, false, this);
    FStatusPanels[3] = new TStatusPanel(QString(), 160, 120, false, this);
    for (QLabel* panel : FStatusPanels) {
        statusBar()->addWidget(panel);
    }
    statusBar()->setSizeGripEnabled(false);

    TmrDataHora = new QTimer(this);
    TmrDataHora->setObjectName(QStringLiteral("TmrDataHora"));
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
    item->setFocusPolicy(Qt::NoFocus);
    QFont itemFont(QStringLiteral("Tahoma"));
    itemFont.setPixelSize(16);
    item->setFont(itemFont);
    return item;
}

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

QMdiSubWindow* TCheckinPrincipalView::SupervisorWindow() const
{
    return ChildWindow(FSupervisorClassName);
}

QMdiSubWindow* TCheckinPrincipalView::ChildWindow(const QByteArray& pClassName) const
{
    // Front to back, as the attendant sees them; a closed window waiting for deletion is gone already.
    const QList<QMdiSubWindow*> windows = FMdiArea->subWindowList(QMdiArea::StackingOrder);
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
    return FStatusPanels.at(static_cast<size_t>(pIndex))->text();
}

void TCheckinPrincipalView::showEvent(QShowEvent* pEvent)
{
    QMainWindow::showEvent(pEvent);
    if (!FShown && !pEvent->spontaneous()) {
        FShown = true;
        Guarded([this] { FormShow(); });
        // Once the main window is up and painted, so a slow database does not hold its first look.
        QTimer::singleShot(0, this, [this] {
            Guarded([this] {
                if (TCheckinConfig::Instance().OpenAtStart()) {
                    ActRealizarCheckinExecute();
                }
            });
        });
    }
}

void TCheckinPrincipalView::FormShow()
{
    FUpdateCheck();
    const TCheckinConfig& config = TCheckinConfig::Instance();
    setWindowTitle(PrincipalCaption(config.AppName()));
    FStatusPanels[1]->setText(VersionCaption(ProgramFilePath()));
    FStatusPanels[2]->setText(config.StatusBar());
    FStatusPanels[3]->setText(QStringLiteral("Caixa: ") + config.Desk());
    // What the database gate saw stays in sight until the attendant can tell it from the scans themselves.
    if (const QString notice = StartupDatabaseNotice(); !notice.isEmpty()) {
        FStatusPanels[2]->setText(notice);
        FStatusPanels[2]->setStyleSheet(QStringLiteral("color: #8B0000; font-weight: bold;"));
    }
    LoadLogo(config.AppLogo());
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
    OpenChild(FCheckinClassName, FCheckinViewFactory);
}

void TCheckinPrincipalView::ActSupervisorExecute()
{
    OpenChild(FSupervisorClassName, FSupervisorViewFactory);
}

void TCheckinPrincipalView::OpenChild(const QByteArray& pClassName, const TCheckinViewFactory& pFactory)
{
    QMdiSubWindow* window = ChildWindow(pClassName);
    if (window == nullptr) {
        try {
            std::unique_ptr<TKivoBaseMDIChildView> view = pFactory();
            window = view->AddToMdiArea(*FMdiArea);
            view.release(); // the MDI area owns it now
        } catch (const std::exception& error) {
            HandleApplicationException(error);
            return;
        }
    }
    if (window->isMinimized()) {
        window->showNormal();
    }
    window->raise();
    FMdiArea->setActiveSubWindow(window);
}

void TCheckinPrincipalView::ActFaleConoscoExecute()
{
    OpenConfiguredAddress([] { return TCheckinConfig::Instance().LinkContato(); },
                          QStringLiteral("Nenhuma informação de contato foi configurada!"));
}

void TCheckinPrincipalView::ActWebSiteExecute()
{
    OpenConfiguredAddress([] { return TCheckinConfig::Instance().WebSite(); },
                          QStringLiteral("Nenhuma informação de WebSite foi configurada!"));
}

// One board at most, like the check-in window; it reads on a thread of its own, so opening never waits.
void TCheckinPrincipalView::ActPainelExecute()
{
    OpenChild(FBoardClassName, FBoardViewFactory);
}

void TCheckinPrincipalView::OpenConfiguredAddress(const std::function<QString()>& pAddress, const QString& pMissingText)
{
    Guarded([&] {
        if (!FInternetCheck()) {
            GetMessageContext().Show(
                QStringLiteral("ATENÇÃO! Não existe comunicação com a Internet! Tente mais tarde!"), svError);
            return;
        }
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
