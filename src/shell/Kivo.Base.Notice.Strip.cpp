/*
 * Shows messages and questions as rows at the top of a window, and lets a caller ask a question
 * without a modal box: Ask runs a local event loop until one of the row's buttons answers it. The
 * rows are kept oldest first, and their object names tell messages from questions, so only
 * messages are dropped once there are more than kMaxMessages. Three process-wide pieces are shared
 * by every strip: the one route the appender asks for, the stack of windows whose questions wait,
 * and the count of live TMessageBoxScope objects, which force boxes instead.
 */
#include "shell/Kivo.Base.Notice.Strip.h"

#include "logging/Kivo.Logging.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <vector>

namespace kivo {

namespace {

// Only one route exists for the whole process, so setting a route replaces the previous owner's
// route.
struct TRouteSlot
{
    const QObject* Owner = nullptr;
    TKivoNoticeStrip::TRouteFunction Function;
};

// Function-local statics, created on first use; Askers and BoxScopes below are built the same way.
TRouteSlot& RouteSlot()
{
    static TRouteSlot slot;
    return slot;
}

// The windows whose questions wait, innermost last; an entry may be null (asked from no window of its own).
std::vector<QPointer<QWidget>>& Askers()
{
    static std::vector<QPointer<QWidget>> askers;
    return askers;
}

// Nested scopes add up: boxes stay forced until the outermost scope ends.
int& BoxScopes()
{
    static int scopes = 0;
    return scopes;
}

// A question gets its own colour whatever its severity; error, fatal and any other value fall
// through to the last colour.
QColor Background(TSeverity pSeverity, bool pQuestion)
{
    if (pQuestion) {
        return {214, 228, 245};
    }
    switch (pSeverity) {
    case svInfo:
        return {221, 238, 221};
    case svWarn:
        return {255, 236, 179};
    case svError:
    case svFatal:
        break;
    }
    return {248, 208, 208};
}

// The window inside the MDI area that holds the focus: the one asking, unless it is the door.
QWidget* AskingWindow(const QWidget* pDoor)
{
    // Walks up from the focus widget to the widget placed directly in an MDI subwindow frame. It
    // stops at the first top-level window, so focus in a separate dialog finds no asker.
    for (QWidget* widget = QApplication::focusWidget(); widget != nullptr; widget = widget->parentWidget()) {
        if (qobject_cast<QMdiSubWindow*>(widget->parentWidget()) != nullptr) {
            return widget == pDoor ? nullptr : widget;
        }
        if (widget->isWindow()) {
            break;
        }
    }
    return nullptr;
}

// Focus goes back only to the active subwindow, so a window put behind while its question waited
// does not take the focus back.
bool InFront(const QWidget& pWindow)
{
    auto* frame = qobject_cast<QMdiSubWindow*>(pWindow.parentWidget());
    return frame != nullptr && frame->mdiArea() != nullptr && frame->mdiArea()->activeSubWindow() == frame;
}

} // namespace

// Starts hidden; Reveal shows the strip with its first row, and RemoveRow hides it again when the
// last row goes.
TKivoNoticeStrip::TKivoNoticeStrip(QWidget* pParent) : QFrame(pParent)
{
    setObjectName(QStringLiteral("NoticeStrip"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    FLayout = new QVBoxLayout(this);
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(1);
    hide();
}

TKivoNoticeStrip::~TKivoNoticeStrip() = default;

// Plain text, so markup in a message shows as typed. The row's object name and the label's name
// are what DropOldMessages and Texts look for later.
QFrame* TKivoNoticeStrip::AddRow(const QString& pText, TSeverity pSeverity, bool pQuestion)
{
    auto* row = new QFrame(this);
    row->setObjectName(pQuestion ? QStringLiteral("NoticeQuestion") : QStringLiteral("NoticeMessage"));
    row->setFrameShape(QFrame::StyledPanel);
    QPalette palette = row->palette();
    palette.setColor(QPalette::Window, Background(pSeverity, pQuestion));
    palette.setColor(QPalette::WindowText, Qt::black);
    row->setPalette(palette);
    row->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 4, 6, 4);
    auto* label = new QLabel(pText, row);
    label->setObjectName(QStringLiteral("LblNotice"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFocusPolicy(Qt::NoFocus);
    QFont font = label->font();
    font.setPixelSize(15);
    font.setBold(true);
    label->setFont(font);
    layout->addWidget(label, 1);
    FLayout->addWidget(row);
    FRows.append(row);
    return row;
}

void TKivoNoticeStrip::Reveal(QFrame* pRow)
{
    // Now, not at the layout's next pass: what is shown is there when the caller goes on.
    pRow->show();
    show();
    emit Changed();
}

// Buttons follow the label in the row, in the order they are added.
QPushButton* TKivoNoticeStrip::AddButton(QFrame* pRow, const QString& pName, const QString& pCaption)
{
    auto* button = new QPushButton(pCaption, pRow);
    button->setObjectName(pName);
    // Clicked only: the focus stays where the scans go, and Enter presses nothing here.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setMinimumWidth(90);
    pRow->layout()->addWidget(button);
    return button;
}

// Null entries are rows already deleted. deleteLater is used because this runs from the row's own
// button click.
void TKivoNoticeStrip::RemoveRow(QFrame* pRow)
{
    FRows.removeAll(pRow);
    FRows.removeAll(nullptr);
    pRow->hide();
    pRow->deleteLater();
    setVisible(!FRows.isEmpty());
    emit Changed();
}

// Questions are never dropped. Example: with 5 as the limit, a sixth message gives a count of 6,
// so the oldest message row goes and the count is back to 5. The loop walks a copy because
// RemoveRow changes FRows.
void TKivoNoticeStrip::DropOldMessages()
{
    int messages = 0;
    for (const QPointer<QFrame>& row : FRows) {
        messages += row && row->objectName() == QStringLiteral("NoticeMessage") ? 1 : 0;
    }
    for (const QPointer<QFrame>& row : QList<QPointer<QFrame>>(FRows)) {
        if (messages <= kMaxMessages) {
            break;
        }
        if (row && row->objectName() == QStringLiteral("NoticeMessage")) {
            RemoveRow(row);
            --messages;
        }
    }
}

// The new row is revealed before old ones are dropped, so it is never the one removed.
void TKivoNoticeStrip::ShowMessage(const QString& pText, TSeverity pSeverity)
{
    // Said in the log too: what the attendant was told, and whether it was closed.
    Logger().Info(QStringLiteral("Aviso mostrado: ") + pText);
    QFrame* row = AddRow(pText, pSeverity, false);
    QPushButton* ok = AddButton(row, QStringLiteral("BtnNoticeOk"), QStringLiteral("OK"));
    connect(ok, &QPushButton::clicked, this, [this, row, pText] {
        Logger().Info(QStringLiteral("Aviso fechado: ") + pText);
        RemoveRow(row);
    });
    Reveal(row);
    DropOldMessages();
}

// Calls nest: a question asked from inside this loop pushes its own asker, and its loop must end
// before this one can.
TResponse TKivoNoticeStrip::Ask(const QString& pText, const QWidget* pDoor)
{
    Logger().Info(QStringLiteral("Pergunta mostrada: ") + pText);
    // The window that asked rests meanwhile: a second click cannot ask again, and it cannot close under the caller.
    // Its focus goes first, so that disabling it does not hand the focus on to another window.
    const QPointer<QWidget> asker = AskingWindow(pDoor);
    const QPointer<QWidget> focus = QApplication::focusWidget();
    // Only a window that was enabled is rested and later re-enabled, so an inner question does not
    // re-enable a window an outer one rests.
    const bool rests = asker && asker->isEnabled();
    if (rests) {
        if (focus && asker->isAncestorOf(focus)) {
            focus->clearFocus();
        }
        asker->setEnabled(false);
    }
    // A null asker is pushed too, so QuestionsWaiting counts every waiting question.
    Askers().push_back(asker);

    QFrame* row = AddRow(pText, svInfo, true);
    QEventLoop loop;
    const QPointer<QEventLoop> waiting(&loop);
    // Shared, so the button handlers can still store an answer safely even if this frame has
    // already returned. The QPointer lets them quit the loop only while it still exists.
    auto answer = std::make_shared<std::optional<TResponse>>();
    const auto answerWith = [this, row, answer, waiting, pText](TResponse pResponse) {
        *answer = pResponse;
        Logger().Info(QStringLiteral("Pergunta respondida (%1): ")
                          .arg(pResponse == reYes ? QStringLiteral("Sim") : QStringLiteral("Não")) +
                      pText);
        RemoveRow(row);
        if (waiting) {
            waiting->quit();
        }
    };
    connect(AddButton(row, QStringLiteral("BtnNoticeSim"), QStringLiteral("Sim")), &QPushButton::clicked, this,
            [answerWith] { answerWith(reYes); });
    connect(AddButton(row, QStringLiteral("BtnNoticeNao"), QStringLiteral("Não")), &QPushButton::clicked, this,
            [answerWith] { answerWith(reNo); });
    Reveal(row);
    const QPointer<TKivoNoticeStrip> self(this);
    // If the strip is destroyed the loop ends with no answer, and the result is No.
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();

    // Innermost last matches the order in which nested loops unwind.
    Askers().pop_back();
    // If the strip is gone, its row went with it.
    if (self && !answer->has_value()) {
        // Left unanswered (the program ends): the question goes with it.
        RemoveRow(row);
    }
    // The asker is checked again because the window may have been destroyed while it waited.
    if (rests && asker) {
        asker->setEnabled(true);
        if (focus && InFront(*asker)) {
            focus->setFocus(Qt::OtherFocusReason);
        }
    }
    return answer->value_or(reNo);
}

QStringList TKivoNoticeStrip::Texts() const
{
    QStringList texts;
    for (const QPointer<QFrame>& row : FRows) {
        if (row) {
            // The label is found by the name AddRow gave it.
            texts << row->findChild<QLabel*>(QStringLiteral("LblNotice"))->text();
        }
    }
    return texts;
}

// The count covers every strip, because the stack is shared.
int TKivoNoticeStrip::QuestionsWaiting()
{
    return int(Askers().size());
}

bool TKivoNoticeStrip::Asking(const QWidget* pWindow)
{
    for (const QPointer<QWidget>& asker : Askers()) {
        // Null entries never match a window.
        if (asker && asker == pWindow) {
            return true;
        }
    }
    return false;
}

void TKivoNoticeStrip::SetRoute(const QObject* pOwner, TRouteFunction pRoute)
{
    RouteSlot() = {pOwner, std::move(pRoute)};
}

void TKivoNoticeStrip::ClearRoute(const QObject* pOwner)
{
    // Only the current owner can clear the route, so an owner whose route was already replaced
    // leaves the newer one alone.
    if (RouteSlot().Owner == pOwner) {
        RouteSlot() = {};
    }
}

TNoticeRoute TKivoNoticeStrip::Route()
{
    // With no route function there is an empty route: no strip, so boxes are used.
    return RouteSlot().Function ? RouteSlot().Function() : TNoticeRoute{};
}

TMessageBoxScope::TMessageBoxScope()
{
    ++BoxScopes();
}

TMessageBoxScope::~TMessageBoxScope()
{
    --BoxScopes();
}

bool TMessageBoxScope::Active()
{
    return BoxScopes() > 0;
}

} // namespace kivo
