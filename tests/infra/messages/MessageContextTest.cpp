/*
 * Checks the process-wide message context: how a delegate is registered, when the appender is
 * resolved, and that the first resolution is kept. SetUp creates a context and TearDown releases
 * it, so each test begins with no appender resolved. The recording appender captures shown
 * messages and asked questions, and it can queue answers. GetMessageContext() is used both to
 * register an appender and to reach it through Show and Question.
 */
#include "infra/messages/Kivo.Infra.MessageContext.h"
#include "support/Kivo.Test.RecordingAppender.h"

#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kivo {
namespace {

using test::InstallRecordingMessageAppender;
using test::TRecordingMessageAppender;

class MessageContextTest : public ::testing::Test
{
protected:
    void SetUp() override { CreateMessageContext(); }
    void TearDown() override { ReleaseMessageContext(); }
};

// Passes only if the call throws EMessageAppenderException with exactly this text; a normal return
// fails the test.
void ExpectUndefined(const std::function<void()>& pCall)
{
    try {
        pCall();
        FAIL() << "expected EMessageAppenderException";
    } catch (const EMessageAppenderException& error) {
        EXPECT_EQ(error.Message(), "Message Appender not defined!");
    }
}

TEST_F(MessageContextTest, WithoutAppenderEveryCallFailsAndLaterRegistrationDoesNotHelp)
{
    // An empty delegate and a delegate that returns a null pointer must both count as having no
    // appender.
    const std::vector<TMessageAppenderDelegate> nothing = {
        TMessageAppenderDelegate(),
        [] { return std::shared_ptr<IMessageAppender>(); },
    };
    for (const TMessageAppenderDelegate& delegate : nothing) {
        // Recreated for each delegate, in the same way SetUp does once per test.
        CreateMessageContext();
        GetMessageContext().RegisterAppender(delegate);
        ExpectUndefined([] { GetMessageContext().Show("x", svInfo); });
        ExpectUndefined([] { GetMessageContext().Question("x?", reNo); });

        // The first resolution is kept for the rest of the process.
        auto recorder = std::make_shared<TRecordingMessageAppender>();
        GetMessageContext().RegisterAppender([recorder] { return recorder; });
        ExpectUndefined([] { GetMessageContext().Show("y", svWarn); });
        EXPECT_TRUE(recorder->Messages().empty());
    }
}

TEST_F(MessageContextTest, DelegateRunsOnceAndFirstAppenderIsKept)
{
    int calls = 0;
    auto first = std::make_shared<TRecordingMessageAppender>();
    // The counter shows that the delegate runs lazily and only once: 0 after registering, 1 after
    // Show, Question and a later Show.
    GetMessageContext().RegisterAppender([&calls, first] {
        ++calls;
        return first;
    });
    EXPECT_EQ(calls, 0) << "registration alone must not create an appender";

    GetMessageContext().Show("um", svInfo);
    GetMessageContext().Question("dois?", reYes);

    auto second = std::make_shared<TRecordingMessageAppender>();
    GetMessageContext().RegisterAppender([second] { return second; });
    GetMessageContext().Show("três", svError);

    EXPECT_EQ(calls, 1);
    // The first appender gets both messages, "um" and "três", plus the one question; the second is
    // never used.
    ASSERT_EQ(first->Messages().size(), 2u);
    EXPECT_EQ(first->Messages()[1].Text, "três");
    EXPECT_EQ(first->Questions().size(), 1u);
    EXPECT_TRUE(second->Messages().empty());
}

TEST_F(MessageContextTest, ShowHandsTextAndSeverityToTheAppender)
{
    auto recorder = InstallRecordingMessageAppender();
    const TSeverity severities[] = {svInfo, svWarn, svError, svFatal};
    for (TSeverity severity : severities) {
        GetMessageContext().Show(QString("Mensagem %1 ção").arg(int(severity)), severity);
    }
    TDefaultMessage own("Própria", svWarn);
    GetMessageContext().Show(own);

    ASSERT_EQ(recorder->Messages().size(), 5u);
    // The expected text is built from i, so svInfo through svFatal must convert to 0 through 3.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(recorder->Messages()[i].Text, QString("Mensagem %1 ção").arg(i));
        EXPECT_EQ(recorder->Messages()[i].Severity, severities[i]);
    }
    EXPECT_EQ(recorder->Messages()[4].Text, "Própria");
    EXPECT_EQ(recorder->Messages()[4].Severity, svWarn);
}

TEST_F(MessageContextTest, QuestionReturnsTheAppendersAnswer)
{
    struct Case
    {
        TResponse DefaultFocus;
        std::optional<TResponse> Answer;
        TResponse Expected;
    };
    // With no queued answer, the result equals the default focus. A queued answer overrides it.
    const Case cases[] = {
        {reNo, std::nullopt, reNo},
        {reYes, std::nullopt, reYes},
        {reNo, reYes, reYes},
        {reYes, reNo, reNo},
    };
    auto recorder = InstallRecordingMessageAppender();
    for (const Case& c : cases) {
        // Cleared so that Questions() holds only this case's question.
        recorder->Clear();
        if (c.Answer) {
            recorder->QueueAnswer(*c.Answer);
        }
        EXPECT_EQ(GetMessageContext().Question("Criar o banco?", c.DefaultFocus), c.Expected);
        ASSERT_EQ(recorder->Questions().size(), 1u);
        EXPECT_EQ(recorder->Questions()[0].Text, "Criar o banco?");
        EXPECT_EQ(recorder->Questions()[0].DefaultFocus, c.DefaultFocus);
    }
}

TEST_F(MessageContextTest, QuestionObjectStartsAtYesAndCarriesTheAnswer)
{
    // The response starts at reYes even when the default focus is reNo. After Question, it holds
    // the appender's answer.
    TDefaultQuestion question("Continuar?", reNo);
    EXPECT_EQ(question.GetResponse(), reYes);

    auto recorder = InstallRecordingMessageAppender();
    recorder->QueueAnswer(reNo);
    EXPECT_EQ(GetMessageContext().Question(question), reNo);
    EXPECT_EQ(question.GetResponse(), reNo);
}

} // namespace
} // namespace kivo
