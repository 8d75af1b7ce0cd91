/*
 * Constructor only forwards the parent to TKivoBaseModalView.
 */
#include "shell/Kivo.Server.Base.Modal.View.h"

namespace kivo {

TServerBaseModalView::TServerBaseModalView(QWidget* pParent) : TKivoBaseModalView(pParent) {}

} // namespace kivo
