#pragma once

#include "shell/Kivo.Base.Message.Appender.h"

namespace kivo {

class TCheckinMessageAppender : public TKivoBaseMessageAppender
{
public:
    QString GetCaption() const override;
};

// Start-up step: every message of the process gets a new check-in appender.
void RegisterCheckinMessageAppender();

} // namespace kivo
