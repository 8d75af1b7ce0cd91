/*
 * Routes messages and questions to an appender that is resolved lazily from a registered delegate,
 * and keeps one process-wide context in a function-local static. The appender is looked up once,
 * at the first Show or Question. A missing delegate or a null result caches a placeholder that
 * throws EMessageAppenderException. Question returns whatever response the appender left in the
 * question.
 */
#include "infra/messages/Kivo.Infra.MessageContext.h"

namespace kivo {

namespace {

// Kept when nobody registered an appender, so the failure shows up at the first message.
class TUndefinedMessageAppender : public IMessageAppender
{
public:
    void Append(IMessage&) override { Fail(); }
    void Append(IQuestion&) override { Fail(); }

private:
    [[noreturn]] static void Fail()
    {
        throw EMessageAppenderException(QStringLiteral("Message Appender not defined!"));
    }
};

std::unique_ptr<TMessageContext>& ContextHolder()
{
    static std::unique_ptr<TMessageContext> context;
    return context;
}

} // namespace

void TMessageContext::RegisterAppender(TMessageAppenderDelegate pDelegate)
{
    FDelegate = std::move(pDelegate);
}

void TMessageContext::Show(const QString& pText, TSeverity pSeverity)
{
    TDefaultMessage message(pText, pSeverity);
    Show(message);
}

void TMessageContext::Show(IMessage& pMessage)
{
    Appender().Append(pMessage);
}

TResponse TMessageContext::Question(const QString& pText, TResponse pDefaultFocus)
{
    // A TDefaultQuestion starts at reYes, so an appender that never calls SetResponse yields
    // reYes.
    TDefaultQuestion question(pText, pDefaultFocus);
    return Question(question);
}

TResponse TMessageContext::Question(IQuestion& pQuestion)
{
    Appender().Append(pQuestion);
    return pQuestion.GetResponse();
}

IMessageAppender& TMessageContext::Appender()
{
    // The placeholder is cached too, and FInstance is never reset here, so registering after the
    // first message still leaves every message failing.
    if (!FInstance) {
        std::shared_ptr<IMessageAppender> found = FDelegate ? FDelegate() : nullptr;
        FInstance = found ? std::move(found) : std::make_shared<TUndefinedMessageAppender>();
    }
    return *FInstance;
}

IMessageContext& GetMessageContext()
{
    auto& context = ContextHolder();
    if (!context) {
        context = std::make_unique<TMessageContext>();
    }
    return *context;
}

void CreateMessageContext()
{
    // The earlier context, with its delegate and its resolved appender, is destroyed.
    ContextHolder() = std::make_unique<TMessageContext>();
}

void ReleaseMessageContext()
{
    ContextHolder().reset();
}

} // namespace kivo
