#pragma once

#include "shell/Kivo.Base.Modal.View.h"

namespace kivo {

// Base of the dialogs about the local database side.
class TServerBaseModalView : public TKivoBaseModalView
{
    Q_OBJECT

public:
    explicit TServerBaseModalView(QWidget* pParent = nullptr);
};

} // namespace kivo
