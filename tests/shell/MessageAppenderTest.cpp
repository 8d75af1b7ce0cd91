/*
 * Tests TCheckinMessageAppender's message boxes: the icon, caption, text and buttons chosen for
 * each severity and for questions, and how Enter, Escape and the close box behave on a question.
 * BuildMessageBox returns a box that the test can show and drive with QTest instead of running it
 * modally. The last test registers a subclass whose RunBox answers with Enter, so the message
 * context's Show and Question go through the real appender, and the boxes it sees are recorded for
 * checking.
 */
#include "shell/Kivo.Checkin.Message.Appender.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <vector>

namespace kivo {
namespace {

// Every box the appender builds is expected to carry this title.
const QString kCaption = "Kivo | Check-in";

TEST(CheckinMessageAppenderTest, MessageBoxIconFollowsSeverityWithOneOkButton)
{
    struct Case
    {
        TSeverity Severity;
        QMessageBox::Icon Icon;
    };
    // Error and fatal both map to the critical icon.
    const Case cases[] = {
        {svInfo, QMessageBox::Information},
        {svWarn, QMessageBox::Warning},
        {svError, QMessageBox::Critical},
        {svFatal, QMessageBox::Critical},
    };
    TCheckinMessageAppender appender;
    for (const Case& c : cases) {
        TDefaultMessage message("Não há conexão com a internet.", c.Severity);
        std::unique_ptr<QMessageBox> box = appender.BuildMessageBox(message);
        EXPECT_EQ(box->icon(), c.Icon) << "severity " << int(c.Severity);
        EXPECT_EQ(box->windowTitle(), kCaption);
        EXPECT_EQ(box->text(), "Não há conexão com a internet.");
        EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    }
}

TEST(CheckinMessageAppenderTest, QuestionBoxPreselectsTheDefaultFocusAndEnterAnswersIt)
{
    const TResponse focuses[] = {reYes, reNo};
    TCheckinMessageAppender appender;
    for (TResponse focus : focuses) {
        TDefaultQuestion question("Deseja criar o arquivo?", focus);
        std::unique_ptr<QMessageBox> box = appender.BuildMessageBox(question);
        // The expected button follows the default focus: reNo selects No, and any other focus
        // selects Yes.
        const QMessageBox::StandardButton expected = focus == reNo ? QMessageBox::No : QMessageBox::Yes;
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        EXPECT_EQ(box->windowTitle(), kCaption);
        EXPECT_EQ(box->text(), "Deseja criar o arquivo?");
        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box->defaultButton(), box->button(expected));

        box->show();
        // Enter clicks the default button, so the answer read back equals the preselected focus.
        QTest::keyClick(box.get(), Qt::Key_Return);
        EXPECT_FALSE(box->isVisible());
        EXPECT_EQ(box->clickedButton(), box->button(expected));
        EXPECT_EQ(TKivoBaseMessageAppender::ResponseOf(*box), focus);
    }
}

TEST(CheckinMessageAppenderTest, QuestionBoxCannotBeEscapedOrClosed)
{
    TCheckinMessageAppender appender;
    TDefaultQuestion question("Deseja continuar?", reYes);
    std::unique_ptr<QMessageBox> box = appender.BuildMessageBox(question);
    EXPECT_FALSE(box->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    box->show();

    // The box must refuse both Escape and close(), leaving its buttons as the only way out;
    // clickedButton stays null until one of them is clicked.
    QTest::keyClick(box.get(), Qt::Key_Escape);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->close());
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->clickedButton(), nullptr);

    box->button(QMessageBox::No)->click();
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(TKivoBaseMessageAppender::ResponseOf(*box), reNo);
}

// Answers each box as a person would, without a modal loop.
class TAnsweringAppender : public TCheckinMessageAppender
{
public:
    struct TSeen
    {
        QString Caption;
        QString Text;
        QMessageBox::Icon Icon;
    };
    // Filled in by RunBox, in call order.
    std::vector<TSeen> Seen;

protected:
    // Replaces the modal run: it records what the box shows, then presses Enter so that the
    // default button answers.
    void RunBox(QMessageBox& pBox) override
    {
        Seen.push_back({pBox.windowTitle(), pBox.text(), pBox.icon()});
        pBox.show();
        QTest::keyClick(&pBox, Qt::Key_Return);
    }
};

TEST(CheckinMessageAppenderTest, ContextShowsAndAsksThroughTheBoxes)
{
    auto appender = std::make_shared<TAnsweringAppender>();
    // The context is released before the assertions, so a failing ASSERT below cannot leave it
    // alive for later tests.
    CreateMessageContext();
    GetMessageContext().RegisterAppender([appender] { return appender; });

    GetMessageContext().Show("Falha fatal", svFatal);
    // Enter takes the default focus, so each question returns its own focus: reNo, then reYes.
    EXPECT_EQ(GetMessageContext().Question("Criar?", reNo), reNo);
    EXPECT_EQ(GetMessageContext().Question("Criar?", reYes), reYes);
    ReleaseMessageContext();

    ASSERT_EQ(appender->Seen.size(), 3u);
    for (const auto& seen : appender->Seen) {
        EXPECT_EQ(seen.Caption, kCaption);
    }
    EXPECT_EQ(appender->Seen[0].Text, "Falha fatal");
    EXPECT_EQ(appender->Seen[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(appender->Seen[1].Icon, QMessageBox::Question);
}

} // namespace
} // namespace kivo
