/*
 * Builds the check-in window: a digits-only barcode field at the top, an answer panel in the
 * middle and two closing buttons at the bottom. Pressing Enter in the field hands its text to
 * CheckinAnswer with the reader controller. The outcome's message is painted green when accepted
 * and dark red otherwise, then the field is cleared and a timer is restarted that brings back the
 * waiting caption. Keys are screened by eventFilter before the field sees them, and the validator
 * screens text that arrives without key presses. The controller is created after the controls.
 */
#include "checkin/Kivo.Checkin.ReadCodeBar.View.h"

#include "checkin/Kivo.Checkin.Answer.h"
#include "checkin/Kivo.Checkin.Reader.CTR.h"
#include "shell/Kivo.Gui.Resources.h"

#include <QBoxLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QValidator>

namespace kivo {

namespace {

const QColor kGreen(0, 128, 0);
const QColor kDarkRed(128, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
const QString kWaiting = QStringLiteral("AGUARDANDO CHECK-IN...");
// How long an answer stays up; each scan stops and restarts the timer, so a new scan within this
// time gets the full time again.
constexpr int kAnswerMilliseconds = 8000;

QFont Tahoma(int pPixelSize)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pPixelSize);
    return font;
}

// A framed panel without tabs, as the window's sections are drawn.
QFrame* Panel(const QString& pName, QWidget* pParent)
{
    auto* panel = new QFrame(pParent);
    panel->setObjectName(pName);
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    return panel;
}

QPushButton* ImageButton(const QString& pName, const QString& pCaption, const QString& pImage, QWidget* pParent)
{
    auto* button = new QPushButton(QIcon(pImage), pCaption, pParent);
    button->setObjectName(pName);
    button->setIconSize(QSize(32, 32));
    button->setFixedSize(200, 49);
    return button;
}

// Text that arrives without key presses (pasted, dropped, composed) keeps only its digits, as typing does.
class TDigitsOnly : public QValidator
{
public:
    using QValidator::QValidator;

    // Drops every non-digit and moves the cursor back by the characters dropped before it: "12a3"
    // with the cursor at 3 becomes "123" with the cursor at 2. It always returns Acceptable, so
    // the field never refuses an edit, it only filters it.
    State validate(QString& pInput, int& pPos) const override
    {
        QString digits;
        int pos = 0;
        for (int i = 0; i < pInput.size(); ++i) {
            if (pInput.at(i).unicode() >= u'0' && pInput.at(i).unicode() <= u'9') {
                digits += pInput.at(i);
                if (i < pPos) {
                    ++pos;
                }
            }
        }
        pInput = digits;
        pPos = pos;
        return Acceptable;
    }
};

} // namespace

TCheckinReadCodeBarView::TCheckinReadCodeBarView(QWidget* pParent) : TKivoBaseMDIChildView(pParent)
{
    InitKivoResources();
    BuildControls();
    FReaderCTR = std::make_unique<TCheckinReaderCTR>();
}

TCheckinReadCodeBarView::~TCheckinReadCodeBarView()
{
    // The controller goes before the controls it answers into.
    FReaderCTR.reset();
}

void TCheckinReadCodeBarView::BuildControls()
{
    setObjectName(QStringLiteral("CheckinReadCodeBarView"));
    setWindowTitle(QStringLiteral("Realização de Check-in"));
    QFont formFont = font();
    formFont.setPixelSize(21);
    setFont(formFont);
    resize(887, 376);
    setWindowState(Qt::WindowMaximized);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    cxTabControl1 = Panel(QStringLiteral("cxTabControl1"), this);
    root->addWidget(cxTabControl1);

    auto* sections = new QVBoxLayout(cxTabControl1);
    sections->setContentsMargins(6, 6, 6, 6);
    sections->setSpacing(6);

    cxTabControl2 = Panel(QStringLiteral("cxTabControl2"), cxTabControl1);
    // Top and bottom panels have fixed heights, and the answer panel is added with stretch 1, so
    // it takes all the height left when the window is maximized.
    cxTabControl2->setFixedHeight(154);
    auto* top = new QVBoxLayout(cxTabControl2);
    top->setContentsMargins(6, 6, 6, 6);
    EdtCodeBar = new QLineEdit(cxTabControl2);
    EdtCodeBar->setObjectName(QStringLiteral("EdtCodeBar"));
    EdtCodeBar->setAlignment(Qt::AlignCenter);
    EdtCodeBar->setFont(Tahoma(85));
    EdtCodeBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The validator is parented to the field, which deletes it.
    EdtCodeBar->setValidator(new TDigitsOnly(EdtCodeBar));
    EdtCodeBar->installEventFilter(this);
    top->addWidget(EdtCodeBar);
    sections->addWidget(cxTabControl2);

    cxTabControl4 = Panel(QStringLiteral("cxTabControl4"), cxTabControl1);
    cxTabControl4->setFont(Tahoma(19));
    auto* middle = new QVBoxLayout(cxTabControl4);
    middle->setContentsMargins(6, 6, 6, 6);
    // The label's own frame would take the text colour; a black backing one pixel wider keeps
    // the border black whatever colour the verdict paints.
    auto* border = new QFrame(cxTabControl4);
    border->setObjectName(QStringLiteral("LblRespostaBorder"));
    QPalette borderPalette = border->palette();
    borderPalette.setColor(QPalette::Window, kBlack);
    border->setPalette(borderPalette);
    border->setAutoFillBackground(true);
    auto* borderLayout = new QVBoxLayout(border);
    borderLayout->setContentsMargins(1, 1, 1, 1);
    LblResposta = new QLabel(border);
    LblResposta->setObjectName(QStringLiteral("LblResposta"));
    LblResposta->setAlignment(Qt::AlignCenter);
    LblResposta->setTextFormat(Qt::PlainText);
    LblResposta->setWordWrap(true);
    LblResposta->setFont(Tahoma(32));
    LblResposta->setAutoFillBackground(true);
    borderLayout->addWidget(LblResposta);
    middle->addWidget(border);
    sections->addWidget(cxTabControl4, 1);
    // Before any scan the panel shows the waiting caption on white.
    PaintAnswer(kWaiting, kWhite, palette().color(QPalette::WindowText));

    cxTabControl3 = Panel(QStringLiteral("cxTabControl3"), cxTabControl1);
    cxTabControl3->setFixedHeight(63);
    auto* bottom = new QHBoxLayout(cxTabControl3);
    bottom->setContentsMargins(6, 6, 6, 6);
    BtnCancelar = ImageButton(QStringLiteral("BtnCancelar"), QStringLiteral("Cancelar"),
                              QStringLiteral(":/kivo/glyph-cancelar.png"), cxTabControl3);
    BtnFinalizar = ImageButton(QStringLiteral("BtnFinalizar"), QStringLiteral("Finalizar"),
                               QStringLiteral(":/kivo/glyph-concluir.png"), cxTabControl3);
    bottom->addWidget(BtnCancelar);
    bottom->addStretch(1);
    bottom->addWidget(BtnFinalizar);
    sections->addWidget(cxTabControl3);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // The timer is not single-shot: it keeps firing at this interval and repaints the waiting
    // caption each time, until a scan stops and restarts it.
    Timer->setInterval(kAnswerMilliseconds);

    connect(Timer, &QTimer::timeout, this, &TCheckinReadCodeBarView::TimerTimer);
    connect(BtnCancelar, &QPushButton::clicked, this, &TCheckinReadCodeBarView::BtnCancelarClick);
    connect(BtnFinalizar, &QPushButton::clicked, this, &TCheckinReadCodeBarView::BtnFinalizarClick);
    // Focus given to the view goes to the field, so a scanner's input lands there.
    setFocusProxy(EdtCodeBar);
}

void TCheckinReadCodeBarView::showEvent(QShowEvent* pEvent)
{
    TKivoBaseMDIChildView::showEvent(pEvent);
    FormShow();
}

void TCheckinReadCodeBarView::FormShow()
{
    EdtCodeBar->setFocus();
}

bool TCheckinReadCodeBarView::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // Return and Enter are consumed and start the lookup, so the line edit never acts on them
    // itself. Any other key is swallowed when its text holds a character EdtCodeBarKeyPress
    // rejects.
    if (pWatched == EdtCodeBar && pEvent->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(pEvent);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            EdtCodeBarKeyDown();
            return true;
        }
        if (!EdtCodeBarKeyPress(key->text())) {
            return true;
        }
    }
    return TKivoBaseMDIChildView::eventFilter(pWatched, pEvent);
}

bool TCheckinReadCodeBarView::EdtCodeBarKeyPress(const QString& pKeyText)
{
    // A key with empty text, such as an arrow or Shift, skips the loop and passes. Otherwise every
    // character must be a digit or one of codes 7, 8, 9, 13 or 127.
    for (const QChar ch : pKeyText) {
        const char16_t code = ch.unicode();
        // 127 is what Qt reports for the Delete key, which edits rather than types.
        const bool passes =
            (code >= u'0' && code <= u'9') || code == 7 || code == 8 || code == 9 || code == 13 || code == 127;
        if (!passes) {
            return false;
        }
    }
    return true;
}

void TCheckinReadCodeBarView::EdtCodeBarKeyDown()
{
    // Stopping before the lookup and starting after it makes the answer's time count from when it
    // is painted.
    Timer->stop();
    ShowAnswer(CheckinAnswer(*FReaderCTR, EdtCodeBar->text()));
    EdtCodeBar->clear();
    EdtCodeBar->setFocus();
    Timer->start();
}

void TCheckinReadCodeBarView::ShowAnswer(const TCheckinOutcome& pAnswer)
{
    // The answer's lines are joined by CR LF; the label breaks lines at LF only.
    QString caption = QLocale::system().toUpper(pAnswer.Message);
    caption.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Only Accepted is green; NotFound, Refused and Error all show white text on dark red.
    PaintAnswer(caption, pAnswer.Verdict == TCheckinVerdict::Accepted ? kGreen : kDarkRed, kWhite);
}

void TCheckinReadCodeBarView::PaintAnswer(const QString& pCaption, const QColor& pBackground, const QColor& pForeground)
{
    LblResposta->setText(pCaption);
    // The label fills its background, so the Window colour set here is what paints the whole
    // panel.
    QPalette palette = LblResposta->palette();
    palette.setColor(QPalette::Window, pBackground);
    palette.setColor(QPalette::WindowText, pForeground);
    LblResposta->setPalette(palette);
}

void TCheckinReadCodeBarView::TimerTimer()
{
    PaintAnswer(kWaiting, kWhite, kBlack);
}

void TCheckinReadCodeBarView::BtnCancelarClick()
{
    // Both buttons only close the window; neither writes or undoes anything here.
    close();
}

void TCheckinReadCodeBarView::BtnFinalizarClick()
{
    close();
}

} // namespace kivo
