#include "shell/Kivo.Base.Message.Appender.h"

#include "shell/Kivo.Base.Notice.Strip.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPointer>

namespace kivo {

namespace {

// A Yes/No box that only its two buttons can close: Escape and the window's close request are
// refused, so a question never gets a third answer.
class TQuestionBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent* pEvent) override
    {
        if (pEvent->matches(QKeySequence::Cancel)) {
            pEvent->accept();
            return;
        }
        QMessageBox::keyPressEvent(pEvent);
    }
    void closeEvent(QCloseEvent* pEvent) override { pEvent->ignore(); }
};

} // namespace

QMessageBox::Icon TKivoBaseMessageAppender::IconOf(TSeverity pSeverity)
{
    switch (pSeverity) {
    case svInfo:
        return QMessageBox::Information;
    case svWarn:
        return QMessageBox::Warning;
    case svError:
    case svFatal:
        return QMessageBox::Critical;
    }
    return QMessageBox::Critical;
}

std::unique_ptr<QMessageBox> TKivoBaseMessageAppender::BuildMessageBox(const IMessage& pMessage, QWidget* pParent) const
{
    auto box = std::make_unique<QMessageBox>(IconOf(pMessage.GetSeverity()), GetCaption(), pMessage.GetText(),
                                             QMessageBox::Ok, pParent);
    box->setDefaultButton(QMessageBox::Ok);
    return box;
}

std::unique_ptr<QMessageBox> TKivoBaseMessageAppender::BuildMessageBox(const IQuestion& pQuestion,
                                                                       QWidget* pParent) const
{
    std::unique_ptr<QMessageBox> box = std::make_unique<TQuestionBox>(
        QMessageBox::Question, GetCaption(), pQuestion.GetText(), QMessageBox::Yes | QMessageBox::No, pParent);
    box->setWindowFlag(Qt::WindowCloseButtonHint, false);
    box->setDefaultButton(pQuestion.GetDefaultFocus() == reNo ? QMessageBox::No : QMessageBox::Yes);
    return box;
}

TResponse TKivoBaseMessageAppender::ResponseOf(const QMessageBox& pBox)
{
    return pBox.clickedButton() != nullptr && pBox.clickedButton() == pBox.button(QMessageBox::Yes) ? reYes : reNo;
}

void TKivoBaseMessageAppender::RunBox(QMessageBox& pBox)
{
    pBox.exec();
}

void TKivoBaseMessageAppender::Run(std::unique_ptr<QMessageBox>& pBox)
{
    // The parent may go away while the box runs and take the box with it.
    QPointer<QMessageBox> guard(pBox.get());
    RunBox(*pBox);
    if (!guard) {
        (void)pBox.release();
    }
}

TNoticeRoute TKivoBaseMessageAppender::NoticeRoute()
{
    return TMessageBoxScope::Active() ? TNoticeRoute{} : TKivoNoticeStrip::Route();
}

void TKivoBaseMessageAppender::Append(IMessage& pMessage)
{
    // While the door reads scans a box would take the next one's keys (its Enter would close it, and the keys typed
    // while it came up would go half here, half there): the message shows in the strip instead.
    if (const TNoticeRoute route = NoticeRoute(); route.Strip != nullptr) {
        route.Strip->ShowMessage(pMessage.GetText(), pMessage.GetSeverity());
        return;
    }
    std::unique_ptr<QMessageBox> box = BuildMessageBox(pMessage, QApplication::activeWindow());
    Run(box);
}

void TKivoBaseMessageAppender::Append(IQuestion& pQuestion)
{
    if (const TNoticeRoute route = NoticeRoute(); route.Strip != nullptr) {
        pQuestion.SetResponse(route.Strip->Ask(pQuestion.GetText(), route.Door));
        return;
    }
    std::unique_ptr<QMessageBox> box = BuildMessageBox(pQuestion, QApplication::activeWindow());
    Run(box);
    pQuestion.SetResponse(box ? ResponseOf(*box) : reNo);
}

} // namespace kivo
