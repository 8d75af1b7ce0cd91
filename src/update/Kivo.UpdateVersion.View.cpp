/*
 * The update window: the constructor builds the widgets, wires the downloader's callbacks and runs
 * Check, which shows the window modally only when the service offers a newer version. Check asks
 * under the wait window, in order, for an Internet connection, the web service and the latest
 * version, then prepares the download folder, deletes an old installer, remembers link and digest
 * and announces the update. Each downloader callback goes through TUpdateDownloadState and then
 * ApplyState, which copies that state onto the bar, the info label and the buttons; the transfer
 * runs on this thread inside Start() while the downloader's ProcessEvents keeps the window live.
 * Install verifies the file, requests the program's end and starts the installer. CheckNewVersion
 * wraps the whole lifetime and tells the caller whether the program must end.
 */
#include "update/Kivo.UpdateVersion.View.h"

#include "infra/messages/Kivo.Infra.MessageContext.h"
#include "logging/Kivo.Logging.h"
#include "platform/Kivo.Platform.StopSignal.h"
#include "shell/Kivo.Preloader.Connectivity.h"
#include "shell/Kivo.Preloader.h"
#include "web/Kivo.Web.DTO.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <functional>
#include <limits>

namespace kivo {

namespace {

// Prefix of the constructor's log entries.
const QString ClassPrefix = QStringLiteral("TKivoUpdateVersionView.Create: ");
const QColor Green(46, 160, 67);
const QColor DarkGreen(24, 110, 40);
const QColor Silver(233, 236, 241);

QFont Tahoma(int pPixelSize, bool pBold)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pPixelSize);
    font.setBold(pBold);
    return font;
}

// The pictures are drawn rather than shipped: a green round button with a downward arrow, a green square with a
// check mark, and the service's name as its logo.
// A 32 x 32 green badge, outlined in dark green, with a white mark drawn by pMark on it.
QPixmap GreenBadge(const std::function<void(QPainter&)>& pShape, const std::function<void(QPainter&)>& pMark)
{
    QPixmap picture(32, 32);
    // Transparent fill leaves the corners outside the shape showing the button beneath.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // pShape draws with this pen and brush; pMark sets its own.
    painter.setPen(QPen(DarkGreen, 1.5));
    painter.setBrush(Green);
    pShape(painter);
    pMark(painter);
    return picture;
}

QPixmap DownloadPicture()
{
    // The circle is inset by 1.5 so the 1.5 px outline stays inside the 32 px picture; the arrow
    // is a 6 x 10 shaft overlapping a triangle whose tip is at y 25.
    return GreenBadge([](QPainter& painter) { painter.drawEllipse(QRectF(1.5, 1.5, 29, 29)); },
                      [](QPainter& painter) {
                          painter.setPen(Qt::NoPen);
                          painter.setBrush(Qt::white);
                          painter.drawRect(QRectF(13, 7, 6, 10));
                          painter.drawPolygon(QPolygonF({QPointF(8, 16), QPointF(24, 16), QPointF(16, 25)}));
                      });
}

QPixmap InstallPicture()
{
    return GreenBadge([](QPainter& painter) { painter.drawRoundedRect(QRectF(1.5, 1.5, 29, 29), 5, 5); },
                      [](QPainter& painter) {
                          QPainterPath check;
                          // A two-stroke check from the left middle down to (13.5, 22) and up to
                          // the right.
                          check.moveTo(8, 16.5);
                          check.lineTo(13.5, 22);
                          check.lineTo(24, 10);
                          painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                          painter.setBrush(Qt::NoBrush);
                          painter.drawPath(check);
                      });
}

QPixmap LogoPicture()
{
    // The name goes in the top 38 px, aligned to its bottom, and the subtitle in the 20 px
    // beneath.
    QPixmap picture(179, 58);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(0, 84, 166));
    painter.setFont(Tahoma(30, true));
    painter.drawText(QRect(0, 0, 179, 38), Qt::AlignHCenter | Qt::AlignBottom, QStringLiteral("KIVO"));
    painter.setPen(QColor(90, 96, 104));
    painter.setFont(Tahoma(13, true));
    painter.drawText(QRect(0, 38, 179, 20), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Ingressos"));
    return picture;
}

QLabel* CenteredLabel(QWidget* pParent, const QString& pName, const QString& pText, const QFont& pFont)
{
    auto* label = new QLabel(pText, pParent);
    label->setObjectName(pName);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(pFont);
    return label;
}

QPushButton* PictureButton(QWidget* pParent, const QString& pName, const QString& pText, const QPixmap& pPicture)
{
    auto* button = new QPushButton(QIcon(pPicture), pText, pParent);
    button->setObjectName(pName);
    button->setIconSize(QSize(32, 32));
    button->setFont(Tahoma(21, true));
    // The fixed 250 x 75 size is what BuildWindow's placement arithmetic assumes.
    button->setFixedSize(250, 75);
    return button;
}

} // namespace

TKivoUpdateVersionView::TKivoUpdateVersionView(QWidget* pOwner, TKivoAplicacao pAplicacao, TModalDriver pDriver)
    : TKivoBaseView(pOwner), ACBrDownload(std::make_unique<TDownloader>())
{
    // Widgets and callbacks come before Check, since Check may show the window and a download may
    // begin from it.
    BuildWindow();
    WireDownload();
    try {
        Check(pAplicacao, pDriver);
    } catch (const std::exception& error) {
        // Exceptions from Check (such as EKivoUpdateException or EConvertError) are logged and
        // kept inside the constructor, so CheckNewVersion gets a view either way.
        Logger().Error(ClassPrefix + ExceptionMessage(error));
    } catch (...) {
        Logger().Error(ClassPrefix + QStringLiteral("erro desconhecido."));
    }
}

TKivoUpdateVersionView::~TKivoUpdateVersionView() = default;

QString TKivoUpdateVersionView::SiteName()
{
    return QStringLiteral("Kivo Ingressos");
}

QString TKivoUpdateVersionView::InstallerPath() const
{
    // The destination folder plus file name that Check sets on the downloader.
    return ACBrDownload->FilePath();
}

void TKivoUpdateVersionView::BuildWindow()
{
    setObjectName(QStringLiteral("KivoUpdateVersionView"));
    // A title bar with only the system menu and close button; MSWindowsFixedSizeDialogHint keeps
    // the fixed size on Windows.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(SiteName() + QStringLiteral(" | Download e Instalação de Nova Versão"));
    setFixedSize(691, 259);
    setFont(Tahoma(16, false));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Silver);
    setPalette(palette);

    cxTabControl1 = new QFrame(this);
    cxTabControl1->setObjectName(QStringLiteral("cxTabControl1"));
    cxTabControl1->setGeometry(0, 0, 691, 73);
    // The selector names the frame, so its border and gradient do not pass on to the logo and
    // title label inside it.
    cxTabControl1->setStyleSheet(QStringLiteral("#cxTabControl1 { border: 1px solid #a5acb5; background: "
                                                "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, "
                                                "stop:1 #d9dee6); }"));
    ImgLogo = new QLabel(cxTabControl1);
    ImgLogo->setObjectName(QStringLiteral("ImgLogo"));
    ImgLogo->setGeometry(8, 8, 179, 58);
    ImgLogo->setPixmap(LogoPicture());
    ImgLogo->setAttribute(Qt::WA_TranslucentBackground);
    cxLabel3 = CenteredLabel(cxTabControl1, QStringLiteral("cxLabel3"),
                             QStringLiteral("Atualização Automática de Sistema"), Tahoma(21, true));
    // Fills the header right of the logo: width 691 - 187 - 1 = 503, leaving the frame's right
    // border visible.
    cxLabel3->setGeometry(187, 1, 691 - 187 - 1, 71);
    cxLabel3->setAttribute(Qt::WA_TranslucentBackground);

    cxLabel1 = CenteredLabel(this, QStringLiteral("cxLabel1"),
                             QStringLiteral("Clique em Download e aguarde a conclusão depois clique em Instalar"),
                             Tahoma(16, true));
    cxLabel1->setGeometry(0, 73, 691, 32);

    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(8, 105, 675, 35);
    ProgressBar->setFont(Tahoma(16, true));
    ProgressBar->setAlignment(Qt::AlignCenter);

    LblDownloadInfo = CenteredLabel(this, QStringLiteral("LblDownloadInfo"), QString(), Tahoma(16, true));
    LblDownloadInfo->setGeometry(0, 142, 691, 32);

    BtnDownload = PictureButton(this, QStringLiteral("BtnDownload"), QStringLiteral("Download"), DownloadPicture());
    // Both buttons sit 4 px above the bottom edge (y 180); Install's x is 691 - 250 - 8 = 433,
    // mirroring Download's 8 px left margin.
    BtnDownload->move(8, 259 - 75 - 4);
    BtnInstall = PictureButton(this, QStringLiteral("BtnInstall"), QStringLiteral("Instalar"), InstallPicture());
    BtnInstall->move(691 - 250 - 8, 259 - 75 - 4);

    connect(BtnDownload, &QPushButton::clicked, this, &TKivoUpdateVersionView::BtnDownloadClick);
    connect(BtnInstall, &QPushButton::clicked, this, &TKivoUpdateVersionView::BtnInstallClick);
    // Paints the initial state: bar 0 of 100, Download enabled, Install disabled.
    ApplyState();
}

void TKivoUpdateVersionView::WireDownload()
{
    // Start() does not return until the transfer ends; this lets the window repaint and take
    // clicks meanwhile.
    ACBrDownload->ProcessEvents = [] { QCoreApplication::processEvents(); };
    // The callbacks capture this; the downloader is a member, destroyed together with the view.
    ACBrDownload->OnHookStatus = [this](THookSocketReason pReason, qint64 pBytesToDownload, qint64 pBytesDownloaded) {
        ACBrDownloadHookStatus(pReason, pBytesToDownload, pBytesDownloaded);
    };
    ACBrDownload->OnHookMonitor = [this](qint64 pBytesToDownload, qint64 pBytesDownloaded, double pAverageSpeed,
                                         int pHour, int pMin, int pSec) {
        ACBrDownloadHookMonitor(pBytesToDownload, pBytesDownloaded, pAverageSpeed, pHour, pMin, pSec);
    };
    ACBrDownload->OnAfterDownload = [this] { ACBrDownloadAfterDownload(); };
}

void TKivoUpdateVersionView::Check(TKivoAplicacao pAplicacao, const TModalDriver& pDriver)
{
    // Offline or with the service down, the check ends quietly and the window is never shown.
    if (!IsConnectedInternet()) {
        return;
    }
    if (!WebServerOnline()) {
        return;
    }
    const QString currentVersion = RunningVersion();
    // Asked under the wait window, which keeps its last text, so the screen is never left blank meanwhile.
    std::unique_ptr<TVersaoDTO> versao;
    // An exception from FindUltimaVersao passes out of Check to the constructor, which logs it.
    const std::unique_ptr<IVersaoResource> resource = NewVersaoResource();
    ExecuteWithPreloaderInBackground(
        [&versao, &resource, pAplicacao] { versao = resource->FindUltimaVersao(pAplicacao); }, QString());
    if (!versao) {
        Logger().Error(ClassPrefix + QStringLiteral("não foi poassível criar o objeto TVersaoDTO."));
        return;
    }
    // A program asked to stop offers nothing more.
    if (StopRequested() || !IsUpdateOffered(versao->versao, currentVersion)) {
        return;
    }
    ACBrDownload->SetDestinationFolder(UpdateTempFolder());
    // The folder is made before any file is deleted or downloaded there.
    ForceUpdateFolder(ACBrDownload->DestinationFolder());
    ACBrDownload->SetFileName(UpdateInstallerFileName);
    ACBrDownload->SetUrl(versao->link);
    // Kept for InstallerPassesChecks when Install is clicked.
    FLink = versao->link;
    FSha256 = versao->sha256;
    // A file already at this path is removed before the announcement, so Install cannot find one
    // from an earlier run.
    DeleteExistingFile(InstallerPath());
    GetMessageContext().Show(NewVersionMessage(currentVersion, versao->versao), svInfo);
    // Checked again after the announcement, before the window is shown.
    if (StopRequested()) {
        return;
    }
    FOffered = true;
    ShowModal(pDriver);
}

void TKivoUpdateVersionView::ShowModal(const TModalDriver& pDriver)
{
    setWindowModality(Qt::ApplicationModal);
    show();
    // A driver acts on the shown window and the window is closed right after, without a nested
    // loop.
    if (pDriver) {
        pDriver(*this);
        close();
        return;
    }
    QEventLoop loop;
    FModalLoop = &loop;
    // A window already hidden during show would have had its hideEvent before the loop existed,
    // and exec would never end.
    if (isVisible()) {
        loop.exec(QEventLoop::DialogExec);
    }
    // Cleared so a later hideEvent does not quit a loop that has ended.
    FModalLoop = nullptr;
}

void TKivoUpdateVersionView::showEvent(QShowEvent* pEvent)
{
    TKivoBaseView::showEvent(pEvent);
    // Spontaneous shows come from the window system; only the program's show centres the window
    // and resets the state.
    if (!pEvent->spontaneous()) {
        CenterOnScreen(*this);
        FormShow();
    }
}

void TKivoUpdateVersionView::closeEvent(QCloseEvent* pEvent)
{
    // The transfer runs further down this stack: end it there and let Start() return before the window goes.
    // Paused, not stopped: what has arrived is kept for the next offer to continue.
    if (FDownloading) {
        ACBrDownload->Pause();
    }
    // The base close hides the window, and hideEvent then ends the modal loop.
    TKivoBaseView::closeEvent(pEvent);
}

void TKivoUpdateVersionView::hideEvent(QHideEvent* pEvent)
{
    TKivoBaseView::hideEvent(pEvent);
    // Ends ShowModal's nested loop whenever the program hides the window, by close or otherwise.
    if (!pEvent->spontaneous() && FModalLoop != nullptr) {
        FModalLoop->quit();
    }
}

void TKivoUpdateVersionView::FormShow()
{
    FState.FormShow();
    ApplyState();
}

void TKivoUpdateVersionView::BtnDownloadClick()
{
    // Nothing may leave a Qt slot: a failure is shown as the application shows any other error.
    try {
        // Removes an installer left by an earlier click before a new transfer starts.
        DeleteExistingFile(InstallerPath());
        FDownloading = true;
        struct TDownloadingFlag
        {
            bool& Flag;
            // Reset on every exit from the try block, including an exception from Start(), so
            // closeEvent pauses only a running transfer.
            ~TDownloadingFlag() { Flag = false; }
        } downloading{FDownloading};
        if (!ACBrDownload->Start()) {
            ReportDownloadFailure();
        }
    } catch (const std::exception& error) {
        GetMessageContext().Show(ExceptionMessage(error), svError);
    }
}

void TKivoUpdateVersionView::ReportDownloadFailure()
{
    const TDownloadFailure failure = ACBrDownload->LastFailure();
    // No failure or a cancelled transfer shows nothing and logs nothing.
    if (failure == TDownloadFailure::None || failure == TDownloadFailure::Cancelled) {
        return;
    }
    Logger().Error(QStringLiteral("TKivoUpdateVersionView.BtnDownloadClick: ") + ACBrDownload->LastError());
    // A network hiccup is retried with the button; a disk the attendant must clear is said in so many words.
    if (failure == TDownloadFailure::NoSpace || failure == TDownloadFailure::LocalFile) {
        // Other failures are only logged; the Download button is enabled again by the state.
        GetMessageContext().Show(ACBrDownload->LastError(), svError);
    }
}

void TKivoUpdateVersionView::BtnInstallClick()
{
    const QString path = InstallerPath();
    // With the file gone the user is told and the program ends instead of downloading again.
    if (!QFile::exists(path)) {
        GetMessageContext().Show(UpdateInstallerMissingText, svInfo);
        RequestTerminate();
        return;
    }
    if (!InstallerPassesChecks(path, FLink, FSha256)) {
        // The rejected file is removed and the state goes back to ready, so Download is offered
        // again.
        QFile::remove(path);
        FState.InstallerRejected();
        ApplyState();
        GetMessageContext().Show(UpdateIntegrityFailedText, svError);
        return;
    }
    GetMessageContext().Show(UpdateClosingText, svInfo);
    // The end is requested before the installer starts; a start failure is only logged and the
    // program still ends.
    RequestTerminate();
    if (!StartInstaller(path)) {
        Logger().Error(QStringLiteral("TKivoUpdateVersionView.BtnInstallClick: não foi possível iniciar ") + path);
    }
}

void TKivoUpdateVersionView::RequestTerminate()
{
    // Read by CheckNewVersion through TerminateRequested.
    FTerminateRequested = true;
    SetProgramEndRequested(true);
    // Takes effect when control is back in the application's loop; CheckNewVersion covers a loop not yet running.
    QCoreApplication::quit();
    // Closing hides the window, which ends the modal loop.
    close();
}

void TKivoUpdateVersionView::ACBrDownloadHookStatus(THookSocketReason pReason, qint64 pBytesToDownload,
                                                    qint64 pBytesDownloaded)
{
    // The status is read from the downloader at the moment of the callback.
    FState.HookStatus(pReason, ACBrDownload->Status(), pBytesToDownload, pBytesDownloaded);
    ApplyState();
}

void TKivoUpdateVersionView::ACBrDownloadHookMonitor(qint64 pBytesToDownload, qint64 pBytesDownloaded,
                                                     double pAverageSpeed, int pHour, int pMin, int pSec)
{
    Q_UNUSED(pHour);
    Q_UNUSED(pMin);
    // FState gets pSec as its count of seconds; the hour and minute values are not used.
    FState.HookMonitor(pBytesToDownload, pBytesDownloaded, pAverageSpeed, pSec);
    ApplyState();
    // Emitted after the window has been updated with the same figures.
    emit DownloadProgress(pBytesToDownload, pBytesDownloaded);
}

void TKivoUpdateVersionView::ACBrDownloadAfterDownload()
{
    FState.AfterDownload(ACBrDownload->Status());
    ApplyState();
}

void TKivoUpdateVersionView::ApplyState()
{
    // The bar counts in int: very large files are shown in kilobyte (or larger) steps.
    const qint64 maximum = FState.ProgressMax();
    // The position is clamped to 0..maximum, so a count past the total shows a full bar.
    const qint64 position = qBound<qint64>(0, FState.ProgressPosition(), qMax<qint64>(0, maximum));
    if (maximum <= 0) {
        // A range of 0..0 would show Qt's busy animation instead of an empty bar.
        ProgressBar->setRange(0, 1);
        ProgressBar->setValue(0);
    } else {
        qint64 unit = 1;
        // Example: 3 GiB (3221225472 bytes) exceeds the int maximum, so the unit becomes 1024 and
        // the range is 0..3145728, with the position divided the same way.
        while (maximum / unit > std::numeric_limits<int>::max()) {
            unit *= 1024;
        }
        ProgressBar->setRange(0, int(maximum / unit));
        ProgressBar->setValue(int(position / unit));
    }
    LblDownloadInfo->setText(FState.DownloadInfo());
    BtnDownload->setEnabled(FState.DownloadEnabled());
    BtnInstall->setEnabled(FState.InstallEnabled());
}

bool CheckNewVersion(TKivoAplicacao pAplicacao, TKivoUpdateVersionView::TModalDriver pDriver)
{
    bool endProgram = false;
    {
        // The view lives only in this block; the flag is read before it is destroyed.
        TKivoUpdateVersionView view(nullptr, pAplicacao, std::move(pDriver));
        endProgram = view.TerminateRequested();
    }
    // quit() is lost while the application's loop has not started yet (the main window's show runs before it).
    if (endProgram && QCoreApplication::instance() != nullptr) {
        // Queued on the application object, the quit is delivered once its event loop runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }
    return endProgram;
}

} // namespace kivo
