#pragma once

#include "infra/messages/Kivo.Infra.MessageContext.h"

#include <QString>
#include <deque>
#include <memory>
#include <vector>

namespace kivo::test {

struct TRecordedMessage
{
    QString Text;
    TSeverity Severity;
};

struct TRecordedQuestion
{
    QString Text;
    TResponse DefaultFocus;
};

// Stands in for the message boxes: records what would have been shown and answers questions
// from a queue; with the queue empty it answers the preselected button, as Enter would.
class TRecordingMessageAppender : public IMessageAppender
{
public:
    void Append(IMessage& pMessage) override;
    void Append(IQuestion& pQuestion) override;

    void QueueAnswer(TResponse pResponse) { FAnswers.push_back(pResponse); }

    const std::vector<TRecordedMessage>& Messages() const { return FMessages; }
    const std::vector<TRecordedQuestion>& Questions() const { return FQuestions; }
    void Clear();

private:
    std::vector<TRecordedMessage> FMessages;
    std::vector<TRecordedQuestion> FQuestions;
    std::deque<TResponse> FAnswers;
};

// Gives the process a fresh message context whose appender is a new recorder, and returns it.
std::shared_ptr<TRecordingMessageAppender> InstallRecordingMessageAppender();

} // namespace kivo::test
