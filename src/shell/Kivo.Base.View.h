#pragma once

#include <QWidget>

namespace kivo {

// The shared look of the program's forms: Tahoma 8 pt (11 pixels) on the button-face colour.
// A free function because the bases derive from different Qt classes (QWidget, QDialog).
void ApplyKivoBaseLook(QWidget& pWidget);
// Places a top-level window in the middle of its screen's work area.
void CenterOnScreen(QWidget& pWidget);

class TKivoBaseView : public QWidget
{
    Q_OBJECT

public:
    explicit TKivoBaseView(QWidget* pParent = nullptr);
};

} // namespace kivo
