#include "shell/Kivo.Base.MDI.Child.View.h"

#include "shell/Kivo.Base.Notice.Strip.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QMdiSubWindow>

namespace kivo {

TKivoBaseMDIChildView::TKivoBaseMDIChildView(QWidget* pParent) : TKivoBaseView(pParent)
{
    setAttribute(Qt::WA_DeleteOnClose);
}

QMdiSubWindow* TKivoBaseMDIChildView::AddToMdiArea(QMdiArea& pArea)
{
    // A view that asks to open maximised (setWindowState before this call) gets a maximised frame;
    // read it first, reparenting into the area clears a widget's window state.
    const bool maximised = windowState().testFlag(Qt::WindowMaximized);
    QMdiSubWindow* subWindow = pArea.addSubWindow(this);
    subWindow->setAttribute(Qt::WA_DeleteOnClose);
    if (maximised) {
        subWindow->showMaximized();
    } else {
        subWindow->show();
    }
    return subWindow;
}

void TKivoBaseMDIChildView::closeEvent(QCloseEvent* pEvent)
{
    // The code that asked goes on once the question is answered; the window must still be there then.
    if (TKivoNoticeStrip::Asking(this)) {
        pEvent->ignore();
        return;
    }
    TKivoBaseView::closeEvent(pEvent);
    // A view that closes itself (its own buttons) must take its frame along, or an empty
    // subwindow would stay behind. Qt's closing guard stops the frame closing us a second time.
    if (pEvent->isAccepted()) {
        if (auto* subWindow = qobject_cast<QMdiSubWindow*>(parentWidget())) {
            subWindow->close();
        }
    }
}

} // namespace kivo
