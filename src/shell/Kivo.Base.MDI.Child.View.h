#pragma once

#include "shell/Kivo.Base.View.h"

class QMdiArea;
class QMdiSubWindow;

namespace kivo {

// A window that lives inside the main window's MDI area; closing it destroys it (and its
// subwindow frame) instead of hiding it, so reopening always builds a fresh one.
class TKivoBaseMDIChildView : public TKivoBaseView
{
    Q_OBJECT

public:
    explicit TKivoBaseMDIChildView(QWidget* pParent = nullptr);

    // Puts the view into a new subwindow of pArea, which takes ownership, and shows it
    // (maximised when the view's window state says so).
    QMdiSubWindow* AddToMdiArea(QMdiArea& pArea);

protected:
    void closeEvent(QCloseEvent* pEvent) override;
};

} // namespace kivo
