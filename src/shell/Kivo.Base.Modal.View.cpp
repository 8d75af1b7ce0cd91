#include "shell/Kivo.Base.Modal.View.h"

#include "shell/Kivo.Base.View.h"

#include <QShowEvent>

namespace kivo {

TKivoBaseModalView::TKivoBaseModalView(QWidget* pParent) : QDialog(pParent)
{
    ApplyKivoBaseLook(*this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    resize(522, 301);
}

void TKivoBaseModalView::showEvent(QShowEvent* pEvent)
{
    // The screen, not the parent: QDialog would otherwise centre over its parent.
    if (!pEvent->spontaneous()) {
        CenterOnScreen(*this);
    }
    QDialog::showEvent(pEvent);
}

} // namespace kivo
