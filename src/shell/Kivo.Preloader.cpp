/*
 * Builds the borderless modal "please wait" box and keeps one instance of it per process in a
 * function-local static holder. ExecuteWithPreloader shows that instance with the given text, runs
 * the work on the calling thread and closes the box on the way out, also when the work throws. The
 * view sets the hourglass cursor when the program shows it and restores it on hide or destruction;
 * FWaitCursor records whether it set the override, so each override is undone once. The background
 * variant only wraps the work in RunWhileProcessingEvents.
 */
#include "shell/Kivo.Preloader.h"

#include "infra/Kivo.Infra.BackgroundWork.h"
#include "shell/Kivo.Base.View.h"
#include "shell/Kivo.Gui.Resources.h"

#include <QApplication>
#include <QFrame>
#include <QHideEvent>
#include <QLabel>
#include <QPixmap>
#include <QShowEvent>
#include <memory>

namespace kivo {

namespace {

const QColor kGray(128, 128, 128);
const QColor kWhite(255, 255, 255);
const QColor kMenu(240, 240, 240);

// setPixelSize fixes the text height in pixels rather than in points.
QFont TahomaBold(int pPixelSize)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pPixelSize);
    font.setBold(true);
    return font;
}

// Without autoFillBackground a child QWidget or QFrame does not paint its Window colour, so the
// palette alone would change nothing behind it.
void Paint(QWidget& pWidget, const QColor& pBackground, const QColor& pText)
{
    QPalette palette = pWidget.palette();
    palette.setColor(QPalette::Window, pBackground);
    palette.setColor(QPalette::WindowText, pText);
    pWidget.setPalette(palette);
    pWidget.setAutoFillBackground(true);
}

// Only the text colour is set and the label is not auto-filled, so the parent's menu-grey
// background shows through.
QLabel* CaptionLabel(QWidget* pParent, const QString& pName, const QString& pText, const QRect& pGeometry)
{
    auto* label = new QLabel(pText, pParent);
    label->setObjectName(pName);
    label->setGeometry(pGeometry);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(TahomaBold(16));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kGray);
    label->setPalette(palette);
    return label;
}

// A widget left alive after QApplication is gone cannot be destroyed safely; at process exit it
// is simply left to the operating system.
struct TPreloaderHolder
{
    std::unique_ptr<TPreloaderView> View;
    ~TPreloaderHolder()
    {
        // At static teardown QApplication may already be gone; the view is then released unfreed
        // instead of destroyed.
        if (QCoreApplication::instance() == nullptr) {
            (void)View.release();
        }
    }
};

TPreloaderHolder& Holder()
{
    // Made on first call and destroyed at static teardown, which may come after QApplication; the
    // holder's destructor handles that case.
    static TPreloaderHolder holder;
    return holder;
}

} // namespace

TPreloaderView::TPreloaderView(QWidget* pParent) : QWidget(pParent, Qt::Window | Qt::FramelessWindowHint)
{
    InitKivoResources();
    setObjectName(QStringLiteral("PreloaderView"));
    // While visible it blocks input to every other window of the application.
    setWindowModality(Qt::ApplicationModal);
    ApplyKivoBaseLook(*this);
    setFixedSize(412, 100);

    // The box frame covers the whole 412 x 100; the parts sit 2 px inside it: a 23 px title at y 2
    // and the body from y 25 to 98 (25 + 73).
    PnlPreloader = new QFrame(this);
    PnlPreloader->setObjectName(QStringLiteral("PnlPreloader"));
    PnlPreloader->setGeometry(0, 0, 412, 100);
    PnlPreloader->setFrameStyle(QFrame::Box | QFrame::Plain);
    Paint(*PnlPreloader, kWhite, kGray);

    Panel3 = new QLabel(QStringLiteral("Execução de Processamento"), PnlPreloader);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setGeometry(2, 2, 408, 23);
    Panel3->setAlignment(Qt::AlignCenter);
    Panel3->setFont(TahomaBold(13));
    Paint(*Panel3, kGray, kWhite);

    Panel2 = new QFrame(PnlPreloader);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(2, 25, 408, 73);
    Panel2->setFont(TahomaBold(13));
    Paint(*Panel2, kMenu, kWhite);

    // Decoration only: it takes no clicks (disabled would grey the picture out in Qt).
    Image1 = new QLabel(Panel2);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(2, 2, 75, 69);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(QPixmap(QStringLiteral(":/kivo/globe.png")));
    Image1->setAttribute(Qt::WA_TransparentForMouseEvents);

    Label1 = CaptionLabel(Panel2, QStringLiteral("Label1"), QStringLiteral("Aguarde alguns instantes..."),
                          QRect(83, 13, 324, 19));
    LblPreloader =
        CaptionLabel(Panel2, QStringLiteral("LblPreloader"), QStringLiteral("Processando..."), QRect(83, 39, 324, 19));
}

TPreloaderView::~TPreloaderView()
{
    // A view destroyed while shown, for instance by ReleasePreloaderView, would otherwise leave
    // the hourglass override on the cursor stack.
    RestoreCursor();
}

QString TPreloaderView::GetText() const
{
    return LblPreloader->text();
}

void TPreloaderView::SetText(const QString& pText)
{
    LblPreloader->setText(pText);
}

void TPreloaderView::showEvent(QShowEvent* pEvent)
{
    // Spontaneous shows come from the window system (such as restoring a minimized window); only a
    // show by the program centres the box and sets the cursor, and the flag keeps a second show
    // from stacking another override.
    if (!pEvent->spontaneous()) {
        CenterOnScreen(*this);
        if (!FWaitCursor) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            FWaitCursor = true;
        }
    }
    QWidget::showEvent(pEvent);
}

void TPreloaderView::hideEvent(QHideEvent* pEvent)
{
    if (!pEvent->spontaneous()) {
        RestoreCursor();
    }
    QWidget::hideEvent(pEvent);
}

void TPreloaderView::RestoreCursor()
{
    // Only undo our own override, so the application's cursor stack stays balanced.
    if (FWaitCursor) {
        QApplication::restoreOverrideCursor();
        FWaitCursor = false;
    }
}

TPreloaderView& PreloaderView()
{
    auto& view = Holder().View;
    if (!view) {
        // Made lazily when CreatePreloaderView has not run or ReleasePreloaderView has reset the
        // holder.
        view = std::make_unique<TPreloaderView>();
    }
    return *view;
}

void CreatePreloaderView()
{
    // Replaces any existing view, destroying it (its destructor restores the cursor).
    Holder().View = std::make_unique<TPreloaderView>();
}

void ReleasePreloaderView()
{
    Holder().View.reset();
}

void ExecuteWithPreloader(const std::function<void()>& pProc, const QString& pText)
{
    TPreloaderView& view = PreloaderView();
    // Declared before anything is shown, so the box is closed on normal return and when SetText,
    // the event processing or pProc throws.
    struct TCloser
    {
        TPreloaderView& View;
        ~TCloser() { View.close(); }
    } closer{view};

    if (!pText.isEmpty()) {
        view.SetText(pText);
        // Lets the label repaint with the new text before the box is shown.
        QApplication::processEvents();
    }
    view.show();
    // pProc blocks this thread, so the box is painted now rather than left to a later paint event;
    // raise puts it above the other windows.
    view.repaint();
    view.raise();
    QApplication::processEvents();

    pProc();
}

void ExecuteWithPreloaderInBackground(const std::function<void()>& pWork, const QString& pText)
{
    // pWork is captured by reference; this is sound because ExecuteWithPreloader runs the lambda
    // before returning.
    ExecuteWithPreloader([&pWork] { RunWhileProcessingEvents(pWork); }, pText);
}

} // namespace kivo
