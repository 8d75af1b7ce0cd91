/*
 * Gives the base message appender its check-in caption and registers it as the context's appender
 * factory.
 */
#include "shell/Kivo.Checkin.Message.Appender.h"

namespace kivo {

QString TCheckinMessageAppender::GetCaption() const
{
    return QStringLiteral("Kivo | Check-in");
}

void RegisterCheckinMessageAppender()
{
    GetMessageContext().RegisterAppender([] { return std::make_shared<TCheckinMessageAppender>(); });
}

} // namespace kivo
