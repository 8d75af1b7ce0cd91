/*
 * Records each message and question the message context passes to it. Questions are answered from
 * the queued responses in order, and with the default focus once the queue is empty.
 */
#include "Kivo.Test.RecordingAppender.h"

namespace kivo::test {

void TRecordingMessageAppender::Append(IMessage& pMessage)
{
    FMessages.push_back({pMessage.GetText(), pMessage.GetSeverity()});
}

void TRecordingMessageAppender::Append(IQuestion& pQuestion)
{
    FQuestions.push_back({pQuestion.GetText(), pQuestion.GetDefaultFocus()});
    TResponse answer = pQuestion.GetDefaultFocus();
    if (!FAnswers.empty()) {
        answer = FAnswers.front();
        FAnswers.pop_front();
    }
    pQuestion.SetResponse(answer);
}

void TRecordingMessageAppender::Clear()
{
    FMessages.clear();
    FQuestions.clear();
    FAnswers.clear();
}

std::shared_ptr<TRecordingMessageAppender> InstallRecordingMessageAppender()
{
    auto recorder = std::make_shared<TRecordingMessageAppender>();
    CreateMessageContext();
    // The factory always returns this one recorder, so everything the context appends lands where
    // the test can read it.
    GetMessageContext().RegisterAppender([recorder] { return recorder; });
    return recorder;
}

} // namespace kivo::test
