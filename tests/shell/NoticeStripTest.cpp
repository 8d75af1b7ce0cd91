/*
 * Tests TKivoNoticeStrip, the strip of messages and questions shown at the top of a window, with
 * real keyboard and mouse input. A message stays until its Ok is clicked, and Ask waits until Sim
 * or Nao is clicked. Meanwhile keys keep reaching the focused field, because the strip's buttons
 * take no focus and are not default. Questions are answered from QTimer::singleShot callbacks,
 * which run during the wait that Ask starts. The last test routes the message context to the strip
 * with SetRoute, checks that TMessageBoxScope sends messages back to boxes, and checks that only
 * the route's owner can clear the route.
 */
#include "shell/Kivo.Base.MDI.Child.View.h"
#include "shell/Kivo.Base.Notice.Strip.h"
#include "shell/Kivo.Checkin.Message.Appender.h"

#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace kivo {
namespace {

// Keys as the keyboard sends them: to the window that has it.
void TypeKeys(const QByteArray& pKeys)
{
    for (const char key : pKeys) {
        // Sent to the focus window rather than to a widget, so Qt delivers each key to whatever
        // holds the focus; a strip button that took the focus would receive the keys instead of
        // the field.
        QTest::keyClick(QGuiApplication::focusWindow(), key);
    }
}

// A window with a strip at its top and a field that has the focus, as the desk's main window has.
class TStripWindow : public QWidget
{
public:
    // The field comes after the strip in the layout and gets the focus in ShowActive; Returns
    // counts the Enter presses that reach the field.
    TStripWindow() : Strip(new TKivoNoticeStrip(this)), Field(new QLineEdit(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(Strip);
        layout->addWidget(Field);
        resize(600, 300);
        connect(Field, &QLineEdit::returnPressed, this, [this] { ++Returns; });
    }
    void ShowActive()
    {
        show();
        QApplication::setActiveWindow(this);
        // Waiting for activation makes the focus window that the keys go to real. ASSERT only
        // returns from this helper, so a failure here does not end the test.
        ASSERT_TRUE(QTest::qWaitForWindowActive(this));
        Field->setFocus();
    }
    // Several buttons may share an object name; the last visible one is returned, or null if none
    // is visible.
    QPushButton* Button(const QString& pName) const
    {
        QPushButton* found = nullptr;
        for (QPushButton* button : Strip->findChildren<QPushButton*>(pName)) {
            found = button->isVisible() ? button : found;
        }
        return found;
    }

    TKivoNoticeStrip* Strip;
    QLineEdit* Field;
    int Returns = 0;
};

// Boxes are run here instead of modally; what was boxed is kept.
class TBoxRecordingAppender : public TCheckinMessageAppender
{
public:
    QStringList Boxed;

protected:
    // Records the text and ends the box at once with done(0), so no modal loop runs and no person
    // is needed.
    void RunBox(QMessageBox& pBox) override
    {
        Boxed << pBox.text();
        pBox.done(0);
    }
};

TEST(NoticeStripTest, AMessageStaysUntilItsOkIsClickedWhateverIsTyped)
{
    TStripWindow window;
    window.ShowActive();
    // Hidden while it holds nothing.
    EXPECT_FALSE(window.Strip->isVisible());
    window.Strip->ShowMessage("Informe ao menos 4 dígitos do final do código de barras.", svWarn);
    EXPECT_TRUE(window.Strip->isVisible());
    QPushButton* ok = window.Button("BtnNoticeOk");
    ASSERT_NE(ok, nullptr);
    // No focus and not default: this is why the keys below reach the field and not the button.
    EXPECT_EQ(ok->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(ok->isDefault() || ok->autoDefault());

    // A scanner's digits and Enter, Escape and Space: all the field's, the message stays.
    TypeKeys("7891000100001");
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space}) {
        QTest::keyClick(QGuiApplication::focusWindow(), key);
    }
    // Only Space adds to the text. Return and Enter each count once in Returns, and Escape changes
    // nothing.
    EXPECT_EQ(window.Field->text(), "7891000100001 ");
    EXPECT_EQ(window.Returns, 2);
    EXPECT_EQ(QApplication::focusWidget(), window.Field);
    EXPECT_EQ(window.Strip->Texts(), QStringList{"Informe ao menos 4 dígitos do final do código de barras."});

    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_TRUE(window.Strip->Texts().isEmpty());
    EXPECT_FALSE(window.Strip->isVisible());
    EXPECT_EQ(QApplication::focusWidget(), window.Field);

    // Only the newest messages stay.
    for (int i = 1; i <= TKivoNoticeStrip::kMaxMessages + 2; ++i) {
        window.Strip->ShowMessage(QString("Aviso %1").arg(i), svInfo);
    }
    ASSERT_EQ(window.Strip->Texts().size(), TKivoNoticeStrip::kMaxMessages);
    EXPECT_EQ(window.Strip->Texts().first(), "Aviso 3");
    EXPECT_EQ(window.Strip->Texts().last(), QString("Aviso %1").arg(TKivoNoticeStrip::kMaxMessages + 2));
}

TEST(NoticeStripTest, AQuestionWaitsForAClickWhileTheWindowGoesOnTakingKeys)
{
    struct TCase
    {
        const char* Button;
        TResponse Expected;
    };
    for (const TCase& c : {TCase{"BtnNoticeSim", reYes}, TCase{"BtnNoticeNao", reNo}}) {
        SCOPED_TRACE(c.Button);
        TStripWindow window;
        window.ShowActive();
        bool checked = false;
        // Runs during Ask's wait, with the question already shown. It checks that no modal widget
        // exists and that a typed Enter goes to the field, then clicks the case's button to end
        // the wait.
        QTimer::singleShot(0, &window, [&] {
            EXPECT_EQ(window.Strip->Texts(), QStringList{"Gravar o novo PIN do supervisor?"});
            EXPECT_EQ(TKivoNoticeStrip::QuestionsWaiting(), 1);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            TypeKeys("123");
            QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
            EXPECT_EQ(window.Field->text(), "123");
            EXPECT_EQ(window.Returns, 1);
            EXPECT_EQ(TKivoNoticeStrip::QuestionsWaiting(), 1) << "Enter answered the question";
            QPushButton* yes = window.Button("BtnNoticeSim");
            QPushButton* no = window.Button("BtnNoticeNao");
            ASSERT_TRUE(yes != nullptr && no != nullptr);
            for (QPushButton* button : {yes, no}) {
                EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
                EXPECT_FALSE(button->isDefault() || button->autoDefault());
            }
            checked = true;
            QTest::mouseClick(window.Button(c.Button), Qt::LeftButton);
        });
        EXPECT_EQ(window.Strip->Ask("Gravar o novo PIN do supervisor?"), c.Expected);
        EXPECT_TRUE(checked);
        EXPECT_EQ(TKivoNoticeStrip::QuestionsWaiting(), 0);
        EXPECT_TRUE(window.Strip->Texts().isEmpty());
    }

    // The strip going away unanswered is a No.
    auto window = std::make_unique<TStripWindow>();
    window->ShowActive();
    // Destroys the window, and the strip with it, while Ask is still waiting.
    QTimer::singleShot(0, [&window] { window.reset(); });
    // Taken before Ask, because window is null once the timer has fired.
    TKivoNoticeStrip* strip = window->Strip;
    EXPECT_EQ(strip->Ask("Remover o PIN do supervisor?"), reNo);
    EXPECT_EQ(window, nullptr);
}

// The window that asked rests and stays until its question is answered; the door never rests.
TEST(NoticeStripTest, TheAskingWindowRestsAndCannotCloseUntilTheAnswer)
{
    QWidget main;
    auto* layout = new QVBoxLayout(&main);
    auto* strip = new TKivoNoticeStrip(&main);
    auto* area = new QMdiArea(&main);
    layout->addWidget(strip);
    layout->addWidget(area);
    main.resize(900, 600);
    // Each view ends up inside its own subwindow; field->parentWidget()->parentWidget() below
    // relies on the nesting of field, view and subwindow.
    auto* door = new TKivoBaseMDIChildView;
    auto* doorField = new QLineEdit(door);
    door->AddToMdiArea(*area);
    auto* asker = new TKivoBaseMDIChildView;
    auto* askerField = new QLineEdit(asker);
    QMdiSubWindow* askerFrame = asker->AddToMdiArea(*area);
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));

    for (const bool fromDoor : {false, true}) {
        SCOPED_TRACE(fromDoor ? "asked with the door in front" : "asked by a window of its own");
        QLineEdit* field = fromDoor ? doorField : askerField;
        // Makes the field's own window the active one before asking, so the case decides whether
        // the door or the other window is in front.
        area->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(field->parentWidget()->parentWidget()));
        field->setFocus();
        QTimer::singleShot(0, [&] {
            EXPECT_TRUE(door->isEnabled());
            EXPECT_EQ(asker->isEnabled(), fromDoor);
            EXPECT_EQ(TKivoNoticeStrip::Asking(asker), !fromDoor);
            if (!fromDoor) {
                EXPECT_FALSE(askerFrame->close()) << "the asking window closed";
            }
            QPushButton* no = nullptr;
            for (QPushButton* button : strip->findChildren<QPushButton*>("BtnNoticeNao")) {
                no = button->isVisible() ? button : no;
            }
            ASSERT_NE(no, nullptr);
            QTest::mouseClick(no, Qt::LeftButton);
        });
        // door is passed as the door. When it is in front, nothing rests; otherwise the active
        // child is disabled and refuses to close until the answer, while door stays enabled in
        // both cases.
        EXPECT_EQ(strip->Ask("Admitir manualmente a venda 12?", door), reNo);
        EXPECT_TRUE(asker->isEnabled());
        // After the answer, the focus and the active subwindow return to where they were before
        // the question.
        EXPECT_EQ(QApplication::focusWidget(), field) << "the focus did not come back";
        EXPECT_EQ(area->activeSubWindow(), field->parentWidget()->parentWidget());
    }
}

TEST(NoticeStripTest, TheAppenderUsesTheRoutedStripAndBoxesWithoutOneOrInTheDoorsOwnScope)
{
    auto appender = std::make_shared<TBoxRecordingAppender>();
    CreateMessageContext();
    GetMessageContext().RegisterAppender([appender] { return appender; });
    TStripWindow window;
    window.ShowActive();
    QObject owner;
    // The route is tied to owner, and its function supplies the strip each time a message is
    // routed.
    TKivoNoticeStrip::SetRoute(&owner, [&window] { return TNoticeRoute{window.Strip, nullptr}; });

    // With a route set, Show puts the message on the strip and not in a box.
    GetMessageContext().Show("O servidor do banco de dados não respondeu.", svError);
    EXPECT_EQ(window.Strip->Texts(), QStringList{"O servidor do banco de dados não respondeu."});
    {
        // While this scope lives, messages and questions go to boxes again, so the recording
        // appender sees both and the strip keeps its one text.
        const TMessageBoxScope boxes;
        GetMessageContext().Show("Aguarde: há leitura em andamento.", svWarn);
        EXPECT_EQ(GetMessageContext().Question("Fechar a janela de check-in?", reNo), reNo);
    }
    EXPECT_EQ(appender->Boxed, (QStringList{"Aguarde: há leitura em andamento.", "Fechar a janela de check-in?"}));

    // Another owner cannot take the route away; its owner can.
    QObject other;
    // ClearRoute from an object that is not the owner leaves the route in place.
    TKivoNoticeStrip::ClearRoute(&other);
    EXPECT_EQ(TKivoNoticeStrip::Route().Strip, window.Strip);
    TKivoNoticeStrip::ClearRoute(&owner);
    // With the route cleared, messages are boxed again, and the strip still holds only its first
    // message.
    GetMessageContext().Show("Nenhuma informação de contato foi configurada!", svWarn);
    EXPECT_EQ(appender->Boxed.last(), "Nenhuma informação de contato foi configurada!");
    EXPECT_EQ(window.Strip->Texts().size(), 1);
    ReleaseMessageContext();
}

} // namespace
} // namespace kivo
