#pragma once

#include "infra/messages/Kivo.Infra.MessageContext.h"

#include <QMessageBox>
#include <QString>
#include <memory>

namespace kivo {

struct TNoticeRoute;

// Shows messages and questions as modal message boxes over the active window, or, while the door reads scans,
// in the notice strip its route names (TKivoNoticeStrip); subclasses give the caption.
class TKivoBaseMessageAppender : public IMessageAppender
{
public:
    void Append(IMessage& pMessage) override;
    void Append(IQuestion& pQuestion) override;

    virtual QString GetCaption() const = 0;

    // The configured boxes, not yet shown; Append runs them modally.
    std::unique_ptr<QMessageBox> BuildMessageBox(const IMessage& pMessage, QWidget* pParent = nullptr) const;
    std::unique_ptr<QMessageBox> BuildMessageBox(const IQuestion& pQuestion, QWidget* pParent = nullptr) const;
    // The answer given in a question box: Yes, otherwise No.
    static TResponse ResponseOf(const QMessageBox& pBox);
    static QMessageBox::Icon IconOf(TSeverity pSeverity);

protected:
    // Runs the box modally until it is closed; tests answer the box here instead of blocking.
    virtual void RunBox(QMessageBox& pBox);

private:
    void Run(std::unique_ptr<QMessageBox>& pBox);
    // The strip to show in instead of a box; none: a box.
    static TNoticeRoute NoticeRoute();
};

} // namespace kivo
