#include "checkin/door/Kivo.Checkin.ReadCodeBar.View.h"

#include "checkin/door/Kivo.Checkin.Detail.h"
#include "checkin/door/Kivo.Checkin.RecentScans.h"
#include "checkin/door/Kivo.Checkin.ScanKeys.h"
#include "checkin/door/Kivo.Checkin.Scanner.h"
#include "config/Kivo.Checkin.Config.h"
#include "infra/messages/Kivo.Infra.MessageContext.h"
#include "logging/Kivo.Logging.h"
#include "shell/Kivo.Base.Notice.Strip.h"
#include "shell/Kivo.Gui.Resources.h"
#include "shell/Kivo.Gui.Sounds.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextLayout>
#include <QTimer>
#include <QValidator>
#include <QWindow>
#include <cmath>

namespace kivo {

namespace {

const QColor kGreen(0, 128, 0);
const QColor kDarkRed(128, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);
// Beside the specified colours: the listening strip, the failure banner and the flash of a new verdict.
const QColor kListeningBack(220, 238, 220);
const QColor kListeningText(0, 90, 0);
const QColor kPausedBack(255, 193, 7);
const QColor kFailureBack(230, 110, 0);
const QColor kFlash(255, 230, 0);
const QString kWaiting = QStringLiteral("AGUARDANDO CHECK-IN...");
// Instead of the waiting caption while scans cannot reach the desk: the panel never claims to wait then.
const QString kPausedCaption = QStringLiteral("LEITURA PAUSADA\nCLIQUE AQUI PARA VOLTAR A LER");
const QString kReclaimingCaption = QStringLiteral("LEITURA PAUSADA\nO BALCÃO ESTÁ VOLTANDO PARA A FRENTE…");
constexpr int kAnswerMilliseconds = 8000;
// A kiosk that cannot get the keyboard back keeps saying so.
constexpr int kPausedRepeatMilliseconds = 3000;
// The last readings of this desk, as the journal has them.
constexpr int kRecentFromJournal = 20;
constexpr int kFlashMilliseconds = 350;
// Read from a few metres away; a long text gets smaller letters, never more than this share of the panel, so
// the verdict above it keeps its room.
constexpr int kAttentionPixelSize = 40;
constexpr double kAttentionShare = 0.45;

QFont Tahoma(int pPixelSize, bool pBold = false)
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(pPixelSize);
    font.setBold(pBold);
    return font;
}

void SetColours(QWidget& pWidget, const QColor& pBackground, const QColor& pForeground)
{
    QPalette palette = pWidget.palette();
    palette.setColor(QPalette::Window, pBackground);
    palette.setColor(QPalette::WindowText, pForeground);
    pWidget.setPalette(palette);
    pWidget.setAutoFillBackground(true);
}

// A framed panel without tabs, as the window's sections are drawn.
QFrame* Panel(const QString& pName, QWidget* pParent)
{
    auto* panel = new QFrame(pParent);
    panel->setObjectName(pName);
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    return panel;
}

QLabel* Label(const QString& pName, const QFont& pFont, QWidget* pParent)
{
    auto* label = new QLabel(pParent);
    label->setObjectName(pName);
    label->setFont(pFont);
    label->setTextFormat(Qt::PlainText);
    return label;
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

// A reading that had something to check, in the amber of the strip that showed it: the whole row, so it is seen
// in a narrow list too.
class TRecentScanDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* pOption, const QModelIndex& pIndex) const override
    {
        QStyledItemDelegate::initStyleOption(pOption, pIndex);
        if (pIndex.data(TRecentScans::AttentionRole).toBool()) {
            pOption->backgroundBrush = CheckinAttentionColour();
            pOption->palette.setColor(QPalette::Text, kBlack);
        }
    }
};

// The caption's paragraphs laid out in pWidth at pFont; their height, and the lines through pPaint.
int LayOut(const QString& pText, const QFont& pFont, qreal pWidth, const std::function<void(QTextLayout&)>& pPaint)
{
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const QFontMetricsF metrics(pFont);
    qreal height = 0;
    for (const QString& paragraph : pText.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, pFont);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(pWidth);
            line.setPosition(QPointF(0, height));
            height += metrics.lineSpacing();
        }
        layout.endLayout();
        if (paragraph.isEmpty()) {
            height += metrics.lineSpacing();
        }
        if (pPaint) {
            pPaint(layout);
        }
    }
    return int(std::ceil(height));
}

} // namespace

QColor CheckinAttentionColour()
{
    return {0xFF, 0xB0, 0x00};
}

QColor CheckinOfflineColour()
{
    return {0x5B, 0x2C, 0x9E};
}

QString CheckinOfflineText()
{
    return QStringLiteral("MODO OFFLINE — as entradas serão enviadas quando o servidor voltar");
}

TCheckinAnswerLabel::TCheckinAnswerLabel(QWidget* pParent) : QLabel(pParent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize TCheckinAnswerLabel::sizeHint() const
{
    return {400, 160};
}

QSize TCheckinAnswerLabel::minimumSizeHint() const
{
    // The caption shrinks to the space it gets; it never makes the window taller than the screen.
    return {120, 60};
}

int TCheckinAnswerLabel::HeightAt(int pPixelSize) const
{
    QFont fitted = font();
    fitted.setPixelSize(pPixelSize);
    return LayOut(text(), fitted, contentsRect().width(), {});
}

int TCheckinAnswerLabel::FittedPixelSize() const
{
    const int available = contentsRect().height();
    int size = std::max(font().pixelSize(), kSmallestPixelSize);
    while (size > kSmallestPixelSize && HeightAt(size) > available) {
        --size;
    }
    return size;
}

int TCheckinAnswerLabel::TextHeight() const
{
    return HeightAt(FittedPixelSize());
}

int TCheckinAnswerLabel::WholeHeightFor(int pWidth) const
{
    const QMargins margins = contentsMargins();
    const int frame = 2 * frameWidth();
    const int width = std::max(1, pWidth - margins.left() - margins.right() - frame);
    return LayOut(text(), font(), width, {}) + margins.top() + margins.bottom() + frame;
}

void TCheckinAnswerLabel::paintEvent(QPaintEvent* pEvent)
{
    Q_UNUSED(pEvent);
    QPainter painter(this);
    drawFrame(&painter);
    painter.setPen(palette().color(QPalette::WindowText));
    QFont fitted = font();
    fitted.setPixelSize(FittedPixelSize());
    const QRect area = contentsRect();
    const int height = LayOut(text(), fitted, area.width(), {});
    // Centred as a block; a caption taller than the panel even at the smallest size keeps its first lines.
    const QPointF origin(area.left(), area.top() + std::max(0, (area.height() - height) / 2));
    LayOut(text(), fitted, area.width(), [&](QTextLayout& pLayout) { pLayout.draw(&painter, origin); });
}

TCheckinReadCodeBarView::TCheckinReadCodeBarView(QWidget* pParent) : TKivoBaseMDIChildView(pParent)
{
    InitKivoResources();
    BuildControls();
    FScanner = std::make_unique<TCheckinScanner>();
    connect(FScanner.get(), &TCheckinScanner::Answered, this, &TCheckinReadCodeBarView::ScannerAnswered);
    connect(FScanner.get(), &TCheckinScanner::Consulting, this, &TCheckinReadCodeBarView::ScannerConsulting);
    connect(FScanner.get(), &TCheckinScanner::ScopeChecked, this, &TCheckinReadCodeBarView::ShowScope);
    connect(FScanner.get(), &TCheckinScanner::OfflineChanged, this, &TCheckinReadCodeBarView::ShowOffline);
    connect(FScanner.get(), &TCheckinScanner::OfflineQueueChanged, this, [this] { ShowOffline(FScanner->Offline()); });
    FSoundsOn = TCheckinConfig::Instance().Sounds();
    // A queue left by the last run is being sent: the desk still decides alone until it is.
    LblOffline->setVisible(FScanner->Offline());

    // Keys meant for the field may arrive anywhere in the program (the field's own keys pass here
    // too); so may the loss of the keyboard.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &TCheckinReadCodeBarView::UpdateListening);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &TCheckinReadCodeBarView::UpdateListening);
    connect(qApp, &QApplication::focusChanged, this, &TCheckinReadCodeBarView::UpdateListening);
    // First in the scans' queue, so a scan read at once is not listed twice; it never waits.
    ReadRecent();
    FScanner->CheckScope();
}

void TCheckinReadCodeBarView::ShowOffline(bool pOffline)
{
    const int queued = FScanner->OfflineQueueLength();
    LblOffline->setText(queued > 0 ? CheckinOfflineText() + QStringLiteral(" (%1 na fila)").arg(queued)
                                   : CheckinOfflineText());
    const bool wasShown = !LblOffline->isHidden();
    LblOffline->setVisible(pOffline);
    if (pOffline && !wasShown) {
        PlaySound(TCheckinSound::Offline);
    }
}

void TCheckinReadCodeBarView::ShowScope(const QString& pText, bool pProblem)
{
    LblEscopo->setText(pText);
    QPalette palette = LblEscopo->palette();
    palette.setColor(QPalette::WindowText, pProblem ? QColor(139, 0, 0) : QColor(0, 70, 160));
    LblEscopo->setPalette(palette);
}

void TCheckinReadCodeBarView::ReadRecent()
{
    FScanner->ReadRecent(
        kRecentFromJournal, [this](const std::vector<TCheckinOutcome>& pOutcomes, const QString& pError) {
            if (!pError.isEmpty()) {
                LblRecenteDetalhe->setText(QStringLiteral("As leituras anteriores não puderam ser lidas: ") + pError);
                return;
            }
            FRecentScans->AddOlder(pOutcomes);
            GrdRecentes->resizeColumnsToContents();
        });
}

TCheckinReadCodeBarView::~TCheckinReadCodeBarView()
{
    // The focus moves while the controls are torn down; this object must not hear of it by then.
    disconnect(qApp, nullptr, this, nullptr);
    qApp->removeEventFilter(this);
    // The scanner and its controller go before the controls they answer into.
    FScanner.reset();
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
    root->setSpacing(0);

    StripLeitura = new QFrame(this);
    StripLeitura->setObjectName(QStringLiteral("StripLeitura"));
    StripLeitura->setCursor(Qt::PointingHandCursor);
    auto* stripLayout = new QHBoxLayout(StripLeitura);
    stripLayout->setContentsMargins(8, 3, 8, 3);
    LblStripLeitura = Label(QStringLiteral("LblStripLeitura"), Tahoma(17, true), StripLeitura);
    LblStripLeitura->setAlignment(Qt::AlignCenter);
    stripLayout->addWidget(LblStripLeitura);
    root->addWidget(StripLeitura);

    cxTabControl1 = Panel(QStringLiteral("cxTabControl1"), this);
    root->addWidget(cxTabControl1, 1);

    auto* sections = new QVBoxLayout(cxTabControl1);
    sections->setContentsMargins(6, 6, 6, 6);
    sections->setSpacing(6);

    cxTabControl2 = Panel(QStringLiteral("cxTabControl2"), cxTabControl1);
    cxTabControl2->setFixedHeight(154);
    auto* top = new QVBoxLayout(cxTabControl2);
    top->setContentsMargins(6, 6, 6, 6);
    EdtCodeBar = new QLineEdit(cxTabControl2);
    EdtCodeBar->setObjectName(QStringLiteral("EdtCodeBar"));
    EdtCodeBar->setAlignment(Qt::AlignCenter);
    EdtCodeBar->setFont(Tahoma(85));
    EdtCodeBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    EdtCodeBar->setValidator(new TDigitsOnly(EdtCodeBar));
    top->addWidget(EdtCodeBar);
    sections->addWidget(cxTabControl2);

    auto* middle = new QHBoxLayout;
    middle->setSpacing(6);
    middle->addWidget(BuildAnswerPanel(cxTabControl1), 2);
    middle->addWidget(BuildRecentScans(cxTabControl1), 1);
    sections->addLayout(middle, 1);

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
    // To the millisecond: a coarse timer may end a verdict 5% early.
    Timer->setTimerType(Qt::PreciseTimer);
    Timer->setInterval(kAnswerMilliseconds);
    TmrPausado = new QTimer(this);
    TmrPausado->setObjectName(QStringLiteral("TmrPausado"));
    TmrPausado->setInterval(kPausedRepeatMilliseconds);
    connect(TmrPausado, &QTimer::timeout, this, [this] { PlaySound(TCheckinSound::Paused); });
    TmrFlash = new QTimer(this);
    TmrFlash->setObjectName(QStringLiteral("TmrFlash"));
    TmrFlash->setSingleShot(true);
    TmrFlash->setInterval(kFlashMilliseconds);

    connect(Timer, &QTimer::timeout, this, &TCheckinReadCodeBarView::TimerTimer);
    connect(TmrFlash, &QTimer::timeout, this, &TCheckinReadCodeBarView::FlashEnded);
    connect(BtnCancelar, &QPushButton::clicked, this, &TCheckinReadCodeBarView::BtnCancelarClick);
    connect(BtnFinalizar, &QPushButton::clicked, this, &TCheckinReadCodeBarView::BtnFinalizarClick);
    setFocusProxy(EdtCodeBar);
    PaintStrip();
}

QFrame* TCheckinReadCodeBarView::BuildAnswerPanel(QWidget* pParent)
{
    cxTabControl4 = Panel(QStringLiteral("cxTabControl4"), pParent);
    cxTabControl4->setFont(Tahoma(19));
    auto* middle = new QVBoxLayout(cxTabControl4);
    middle->setContentsMargins(6, 6, 6, 6);
    middle->setSpacing(4);

    // Above everything while the server is gone: every verdict below is the desk's own, sent later.
    LblOffline = Label(QStringLiteral("LblOffline"), Tahoma(20, true), cxTabControl4);
    LblOffline->setText(CheckinOfflineText());
    LblOffline->setAlignment(Qt::AlignCenter);
    LblOffline->setWordWrap(true);
    LblOffline->setContentsMargins(6, 6, 6, 6);
    SetColours(*LblOffline, CheckinOfflineColour(), kWhite);
    LblOffline->hide();
    middle->addWidget(LblOffline);

    // A failure of the system must not pass for a refusal of the ticket: the panel keeps its dark
    // red, this banner says whose fault it is.
    LblFalhaSistema = Label(QStringLiteral("LblFalhaSistema"), Tahoma(20, true), cxTabControl4);
    LblFalhaSistema->setText(QStringLiteral("FALHA DO SISTEMA — NÃO É PROBLEMA DO INGRESSO"));
    LblFalhaSistema->setAlignment(Qt::AlignCenter);
    LblFalhaSistema->setContentsMargins(6, 4, 6, 4);
    SetColours(*LblFalhaSistema, kFailureBack, kWhite);
    LblFalhaSistema->hide();
    middle->addWidget(LblFalhaSistema);

    // Lights up for a moment around the panel at every verdict, so a repeated verdict is seen as new.
    PnlFlash = new QFrame(cxTabControl4);
    PnlFlash->setObjectName(QStringLiteral("PnlFlash"));
    SetColours(*PnlFlash, palette().color(QPalette::Window), kBlack);
    auto* flashLayout = new QVBoxLayout(PnlFlash);
    flashLayout->setContentsMargins(5, 5, 5, 5);
    // The label's own frame would take the text colour; a black backing one pixel wider keeps
    // the border black whatever colour the verdict paints.
    auto* border = new QFrame(PnlFlash);
    border->setObjectName(QStringLiteral("LblRespostaBorder"));
    SetColours(*border, kBlack, kBlack);
    auto* borderLayout = new QVBoxLayout(border);
    borderLayout->setContentsMargins(1, 1, 1, 1);
    LblResposta = new TCheckinAnswerLabel(border);
    LblResposta->setObjectName(QStringLiteral("LblResposta"));
    LblResposta->setAlignment(Qt::AlignCenter);
    LblResposta->setWordWrap(true);
    LblResposta->setFont(Tahoma(32));
    LblResposta->setContentsMargins(6, 4, 6, 4);
    LblResposta->setAutoFillBackground(true);
    borderLayout->addWidget(LblResposta);
    flashLayout->addWidget(border);
    middle->addWidget(PnlFlash, 1);
    PaintAnswer(kWaiting, kWhite, palette().color(QPalette::WindowText));

    // Under the verdict, never in its place: what the attendant must check before letting an accepted holder in.
    LblAtencao = new TCheckinAnswerLabel(cxTabControl4);
    LblAtencao->setObjectName(QStringLiteral("LblAtencao"));
    LblAtencao->setFont(Tahoma(kAttentionPixelSize, true));
    LblAtencao->setFrameStyle(QFrame::Box | QFrame::Plain);
    LblAtencao->setLineWidth(2);
    LblAtencao->setContentsMargins(8, 4, 8, 4);
    SetColours(*LblAtencao, CheckinAttentionColour(), kBlack);
    LblAtencao->hide();
    middle->addWidget(LblAtencao);

    LblDetalhe = Label(QStringLiteral("LblDetalhe"), Tahoma(22, true), cxTabControl4);
    LblDetalhe->setAlignment(Qt::AlignCenter);
    LblDetalhe->setWordWrap(true);
    middle->addWidget(LblDetalhe);
    auto* facts = new QHBoxLayout;
    LblNumeroLeitura = Label(QStringLiteral("LblNumeroLeitura"), Tahoma(16), cxTabControl4);
    LblConsultando = Label(QStringLiteral("LblConsultando"), Tahoma(16), cxTabControl4);
    LblConsultando->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette consulting = LblConsultando->palette();
    consulting.setColor(QPalette::WindowText, QColor(0, 70, 160));
    LblConsultando->setPalette(consulting);
    // What this desk admits to (its list, an exit), or why it admits nobody.
    LblEscopo = Label(QStringLiteral("LblEscopo"), Tahoma(16, true), cxTabControl4);
    LblEscopo->setAlignment(Qt::AlignCenter);
    LblEscopo->setWordWrap(true);
    facts->addWidget(LblNumeroLeitura);
    facts->addStretch(1);
    facts->addWidget(LblEscopo, 4);
    facts->addStretch(1);
    facts->addWidget(LblConsultando);
    middle->addLayout(facts);
    return cxTabControl4;
}

QWidget* TCheckinReadCodeBarView::BuildRecentScans(QWidget* pParent)
{
    auto* panel = Panel(QStringLiteral("PnlRecentes"), pParent);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    QLabel* title = Label(QStringLiteral("LblRecentes"), Tahoma(16, true), panel);
    title->setText(QStringLiteral("Últimas leituras"));
    layout->addWidget(title);

    FRecentScans = new TRecentScans(this);
    GrdRecentes = new QTableView(panel);
    GrdRecentes->setObjectName(QStringLiteral("GrdRecentes"));
    GrdRecentes->setModel(FRecentScans);
    GrdRecentes->setItemDelegate(new TRecentScanDelegate(GrdRecentes));
    GrdRecentes->setFont(Tahoma(14));
    // The focus stays in the barcode field; the list is read and clicked, never typed into.
    GrdRecentes->setFocusPolicy(Qt::NoFocus);
    GrdRecentes->setSelectionBehavior(QAbstractItemView::SelectRows);
    GrdRecentes->setSelectionMode(QAbstractItemView::SingleSelection);
    GrdRecentes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GrdRecentes->setWordWrap(false);
    GrdRecentes->verticalHeader()->hide();
    GrdRecentes->verticalHeader()->setDefaultSectionSize(22);
    GrdRecentes->horizontalHeader()->setFont(Tahoma(14, true));
    GrdRecentes->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(GrdRecentes, 1);
    connect(GrdRecentes->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TCheckinReadCodeBarView::RecentSelected);

    LblRecenteDetalhe = Label(QStringLiteral("LblRecenteDetalhe"), Tahoma(14), panel);
    LblRecenteDetalhe->setWordWrap(true);
    LblRecenteDetalhe->setTextInteractionFlags(Qt::TextSelectableByMouse);
    LblRecenteDetalhe->setFocusPolicy(Qt::NoFocus);
    LblRecenteDetalhe->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LblRecenteDetalhe->setMinimumHeight(9 * QFontMetrics(LblRecenteDetalhe->font()).lineSpacing());
    layout->addWidget(LblRecenteDetalhe);
    return panel;
}

void TCheckinReadCodeBarView::SetSoundPlayer(TSoundPlayer pPlayer)
{
    FSoundPlayer = std::move(pPlayer);
}

void TCheckinReadCodeBarView::showEvent(QShowEvent* pEvent)
{
    TKivoBaseMDIChildView::showEvent(pEvent);
    FormShow();
    UpdateListening();
    if (FSoundsOn && !FSoundPlayer) {
        // Loaded ahead, after the window is up, so the first verdict sounds at once.
        QTimer::singleShot(0, this, [this] {
            if (!FSoundPlayer && !FSoundBank) {
                FSoundBank = std::make_unique<TSoundBank>(CheckinSoundSources());
            }
        });
    }
}

void TCheckinReadCodeBarView::hideEvent(QHideEvent* pEvent)
{
    TKivoBaseMDIChildView::hideEvent(pEvent);
    // Hidden on purpose (closed, minimised): no warning.
    FWasListening = false;
    UpdateListening();
}

void TCheckinReadCodeBarView::changeEvent(QEvent* pEvent)
{
    TKivoBaseMDIChildView::changeEvent(pEvent);
    if (pEvent->type() == QEvent::ActivationChange) {
        UpdateListening();
    }
}

void TCheckinReadCodeBarView::FormShow()
{
    EdtCodeBar->setFocus();
}

bool TCheckinReadCodeBarView::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pEvent->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(pEvent);
        if (pWatched == EdtCodeBar) {
            return EdtCodeBarKey(key) || TKivoBaseMDIChildView::eventFilter(pWatched, pEvent);
        }
        if (pWatched->isWidgetType() && RouteWindowKey(static_cast<QWidget*>(pWatched), key)) {
            return true;
        }
    } else if (pWatched == cxTabControl4 && pEvent->type() == QEvent::Resize) {
        // The attention's height follows the panel's size (this filter sees every object's events).
        FitAttention();
    } else if ((pWatched == StripLeitura || pWatched == LblStripLeitura || (pWatched == LblResposta && !FListening)) &&
               pEvent->type() == QEvent::MouseButtonPress) {
        StripLeituraClick();
        return true;
    }
    return TKivoBaseMDIChildView::eventFilter(pWatched, pEvent);
}

bool TCheckinReadCodeBarView::EdtCodeBarKey(QKeyEvent* pKey)
{
    if (pKey->key() == Qt::Key_Return || pKey->key() == Qt::Key_Enter) {
        EdtCodeBarKeyDown();
        return true;
    }
    if (TScanKeyRouter::Route(pKey->key(), pKey->text(), pKey->modifiers(), true, EdtCodeBar->text()) ==
        TScanKeyAction::Read) {
        EdtCodeBarKeyDown();
        return true;
    }
    return !EdtCodeBarKeyPress(pKey->text());
}

bool TCheckinReadCodeBarView::RouteWindowKey(QWidget* pReceiver, QKeyEvent* pKey)
{
    // Keys of this window and of the main window around it (its navigation bar, its status bar); the field
    // handles its own keys, the main window those typed into its other windows and boxes.
    if (pReceiver == EdtCodeBar || pReceiver->window() != window()) {
        return false;
    }
    if (pReceiver != this && !isAncestorOf(pReceiver)) {
        for (const QWidget* widget = pReceiver; widget != nullptr; widget = widget->parentWidget()) {
            if (qobject_cast<const QMdiSubWindow*>(widget) != nullptr) {
                return false;
            }
        }
    }
    switch (TScanKeyRouter::Route(pKey->key(), pKey->text(), pKey->modifiers(), false, EdtCodeBar->text())) {
    case TScanKeyAction::Pass:
        return false;
    case TScanKeyAction::ToField: {
        EdtCodeBar->setFocus(Qt::OtherFocusReason);
        QKeyEvent digit(QEvent::KeyPress, pKey->key(), pKey->modifiers(), pKey->text(), pKey->isAutoRepeat());
        QCoreApplication::sendEvent(EdtCodeBar, &digit);
        return true;
    }
    case TScanKeyAction::Read:
        EdtCodeBarKeyDown();
        return true;
    }
    return false;
}

bool TCheckinReadCodeBarView::EdtCodeBarKeyPress(const QString& pKeyText)
{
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

int TCheckinReadCodeBarView::PendingScans() const
{
    return FScanner->Pending();
}

bool TCheckinReadCodeBarView::HasPendingDigits() const
{
    return !EdtCodeBar->text().isEmpty();
}

void TCheckinReadCodeBarView::TypeDigit(const QKeyEvent& pKey)
{
    QKeyEvent digit(QEvent::KeyPress, pKey.key(), pKey.modifiers(), pKey.text(), pKey.isAutoRepeat());
    QCoreApplication::sendEvent(EdtCodeBar, &digit);
}

void TCheckinReadCodeBarView::ReadField()
{
    // Without taking the focus: the window in front stays in front, the verdict shows over it.
    Timer->stop();
    FScanner->Submit(EdtCodeBar->text());
    ClearField();
}

void TCheckinReadCodeBarView::ReadCode(const QString& pCode)
{
    Timer->stop();
    FScanner->Submit(pCode);
}

void TCheckinReadCodeBarView::EdtCodeBarKeyDown()
{
    // The timer restarts with the verdict; meanwhile the next scan types into an empty field.
    Timer->stop();
    FScanner->Submit(EdtCodeBar->text());
    ClearField();
    EdtCodeBar->setFocus();
}

void TCheckinReadCodeBarView::ClearField()
{
    // setText, unlike clear(), drops the field's undo history: a desk that scans all night keeps
    // nothing of the scans before.
    EdtCodeBar->setText(QString());
}

void TCheckinReadCodeBarView::ScannerConsulting(const QString& pFieldText)
{
    LblConsultando->setText(QStringLiteral("Consultando ") + pFieldText.trimmed() + QStringLiteral("…"));
}

void TCheckinReadCodeBarView::ScannerAnswered(const TCheckinOutcome& pOutcome)
{
    TCheckinOutcome outcome = pOutcome;
    outcome.Detail = CheckinDetailText(outcome);
    ++FReadings;
    ShowAnswer(outcome);
    LblDetalhe->setText(outcome.Detail);
    LblFalhaSistema->setVisible(outcome.IsSystemFailure());
    ShowAttention(outcome);
    LblNumeroLeitura->setText(
        CheckinReadingText(FReadings, outcome.ScannedAt.isValid() ? outcome.ScannedAt : QDateTime::currentDateTime()));
    // A next scan that also keeps the database busy says so again.
    LblConsultando->clear();
    Flash();
    FRecentScans->Add(FReadings, outcome);
    GrdRecentes->resizeColumnsToContents();
    PlaySound(CheckinSoundFor(outcome));
    Timer->start();
    emit Answered(outcome);
}

void TCheckinReadCodeBarView::ShowAnswer(const TCheckinOutcome& pAnswer)
{
    // The answer's lines are joined by CR LF; the label breaks lines at LF only.
    QString caption = QLocale::system().toUpper(pAnswer.Message);
    caption.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    PaintAnswer(caption, pAnswer.Verdict == TCheckinVerdict::Accepted ? kGreen : kDarkRed, kWhite);
}

void TCheckinReadCodeBarView::ShowAttention(const TCheckinOutcome& pAnswer)
{
    const QString attention = CheckinAttentionText(pAnswer);
    if (attention.isEmpty()) {
        LblAtencao->hide();
        LblAtencao->clear();
        return;
    }
    QString text = QLocale::system().toUpper(attention);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    LblAtencao->setText(QStringLiteral("⚠ ") + text);
    LblAtencao->show();
    FitAttention();
}

void TCheckinReadCodeBarView::FitAttention()
{
    if (LblAtencao->isHidden()) {
        return;
    }
    // As tall as its text in full size, up to its share of the panel; beyond that the letters shrink to fit.
    const int share = int(cxTabControl4->contentsRect().height() * kAttentionShare);
    LblAtencao->setFixedHeight(std::min(LblAtencao->WholeHeightFor(PnlFlash->width()), share));
}

void TCheckinReadCodeBarView::PaintAnswer(const QString& pCaption, const QColor& pBackground, const QColor& pForeground)
{
    LblResposta->setText(pCaption);
    QPalette palette = LblResposta->palette();
    palette.setColor(QPalette::Window, pBackground);
    palette.setColor(QPalette::WindowText, pForeground);
    LblResposta->setPalette(palette);
}

void TCheckinReadCodeBarView::Flash()
{
    SetColours(*PnlFlash, kFlash, kBlack);
    TmrFlash->start();
}

void TCheckinReadCodeBarView::FlashEnded()
{
    SetColours(*PnlFlash, palette().color(QPalette::Window), kBlack);
}

void TCheckinReadCodeBarView::RecentSelected()
{
    const QModelIndexList rows = GrdRecentes->selectionModel()->selectedRows();
    LblRecenteDetalhe->setText(rows.isEmpty() ? QString() : FRecentScans->WholeText(rows.first().row()));
}

void TCheckinReadCodeBarView::PlaySound(TCheckinSound pSound)
{
    if (!FSoundsOn) {
        return;
    }
    if (FSoundPlayer) {
        FSoundPlayer(pSound);
        return;
    }
    if (!FSoundBank) {
        FSoundBank = std::make_unique<TSoundBank>(CheckinSoundSources());
    }
    FSoundBank->Play(int(pSound));
}

void TCheckinReadCodeBarView::UpdateListening()
{
    // Keys typed anywhere in the program reach this window (the main window hands on those of the others), so
    // scans are read while the program has the keyboard, whichever of its windows is in front.
    // Its own boxes and menus count as the program; a window of its own that is neither does not route keys.
    const QWindow* focus = QGuiApplication::focusWindow();
    const bool programInFront =
        focus != nullptr && (focus == window()->windowHandle() || QApplication::activeModalWidget() != nullptr ||
                             QApplication::activePopupWidget() != nullptr);
    const bool listening =
        QGuiApplication::applicationState() == Qt::ApplicationActive && programInFront && isVisible();
    if (listening == FListening) {
        return;
    }
    FListening = listening;
    PaintStrip();
    if (!ShowsVerdict()) {
        PaintRest();
    }
    if (listening) {
        FWasListening = true;
        TmrPausado->stop();
        Logger().Info(QStringLiteral("Check-in: leitura retomada."));
    } else if (FWasListening && !window()->isHidden() && isVisibleTo(window())) {
        // Scans typed now go to another program: say so before the next ticket is waved through unread. A
        // window closed or hidden on purpose gives no warning.
        Logger().Info(QStringLiteral("Check-in: leitura pausada, o balcão perdeu o teclado."));
        PlaySound(TCheckinSound::Paused);
        if (FKiosk) {
            TmrPausado->start();
        }
    }
}

void TCheckinReadCodeBarView::SetKiosk(bool pKiosk)
{
    FKiosk = pKiosk;
    if (!FKiosk) {
        TmrPausado->stop();
    }
    PaintStrip();
    if (!ShowsVerdict()) {
        PaintRest();
    }
}

bool TCheckinReadCodeBarView::ShowsVerdict() const
{
    const QString caption = LblResposta->text();
    return caption != kWaiting && caption != kPausedCaption && caption != kReclaimingCaption;
}

void TCheckinReadCodeBarView::PaintRest()
{
    if (FListening) {
        PaintAnswer(kWaiting, kWhite,
                    LblResposta->text() == kWaiting ? LblResposta->palette().color(QPalette::WindowText) : kBlack);
    } else if (FWasListening) {
        PaintAnswer(FKiosk ? kReclaimingCaption : kPausedCaption, kPausedBack, kBlack);
    }
}

void TCheckinReadCodeBarView::PaintStrip()
{
    LblStripLeitura->setText(!FListening && FKiosk ? ScanReclaimingText() : ScanListeningText(FListening));
    if (FListening) {
        SetColours(*StripLeitura, kListeningBack, kListeningText);
        SetColours(*LblStripLeitura, kListeningBack, kListeningText);
    } else {
        SetColours(*StripLeitura, kPausedBack, kBlack);
        SetColours(*LblStripLeitura, kPausedBack, kBlack);
    }
}

void TCheckinReadCodeBarView::StripLeituraClick()
{
    QWidget* top = window();
    top->raise();
    top->activateWindow();
    if (auto* subWindow = qobject_cast<QMdiSubWindow*>(parentWidget()); subWindow && subWindow->mdiArea()) {
        subWindow->mdiArea()->setActiveSubWindow(subWindow);
    }
    EdtCodeBar->setFocus(Qt::OtherFocusReason);
    UpdateListening();
}

void TCheckinReadCodeBarView::TimerTimer()
{
    PaintAnswer(kWaiting, kWhite, kBlack);
    PaintRest();
    LblDetalhe->clear();
    LblFalhaSistema->hide();
    LblAtencao->hide();
    LblAtencao->clear();
}

void TCheckinReadCodeBarView::BtnCancelarClick()
{
    close();
}

void TCheckinReadCodeBarView::closeEvent(QCloseEvent* pEvent)
{
    const std::optional<bool> guarded = FCloseGuard ? FCloseGuard() : std::nullopt;
    if (guarded == false) {
        pEvent->ignore();
        return;
    }
    if (!guarded) {
        // Its own boxes: the scans typed while they show come here anyway.
        const TMessageBoxScope boxes;
        // A verdict on its way would be lost with the window.
        if (FScanner->Pending() > 0) {
            GetMessageContext().Show(QStringLiteral("Aguarde: há leitura em andamento. Feche a janela depois do "
                                                    "resultado."),
                                     svWarn);
            pEvent->ignore();
            return;
        }
        if (GetMessageContext().Question(QStringLiteral("Fechar a janela de check-in? Os ingressos lidos depois "
                                                        "disso a abrem de novo."),
                                         reNo) != reYes) {
            pEvent->ignore();
            return;
        }
    }
    TKivoBaseMDIChildView::closeEvent(pEvent);
}

void TCheckinReadCodeBarView::BtnFinalizarClick()
{
    close();
}

} // namespace kivo
