#pragma once

#include <QDialog>

namespace kivo {

// Base of the dialogs shown modally: close box only, 522 x 301, centred on the screen each time
// it is shown.
class TKivoBaseModalView : public QDialog
{
    Q_OBJECT

public:
    explicit TKivoBaseModalView(QWidget* pParent = nullptr);

protected:
    void showEvent(QShowEvent* pEvent) override;
};

} // namespace kivo
