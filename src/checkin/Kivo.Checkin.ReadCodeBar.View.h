#pragma once

#include "shell/Kivo.Base.MDI.Child.View.h"

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace kivo {

class TCheckinReaderCTR;
struct TCheckinOutcome;

// The desk's check-in window: a barcode field that takes digits only, the verdict painted in
// large letters below it for eight seconds, and two buttons that close the window.
class TCheckinReadCodeBarView : public TKivoBaseMDIChildView
{
    Q_OBJECT

public:
    // Creates the controller, which may bring up the database connection; its errors end the construction.
    explicit TCheckinReadCodeBarView(QWidget* pParent = nullptr);
    ~TCheckinReadCodeBarView() override;

public slots:
    void FormShow();
    void EdtCodeBarKeyDown();
    void TimerTimer();
    void BtnCancelarClick();
    void BtnFinalizarClick();

protected:
    void showEvent(QShowEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void BuildControls();
    void ShowAnswer(const TCheckinOutcome& pAnswer);
    void PaintAnswer(const QString& pCaption, const QColor& pBackground, const QColor& pForeground);
    // Whether the characters of a key press may reach the field.
    static bool EdtCodeBarKeyPress(const QString& pKeyText);

    QFrame* cxTabControl1 = nullptr;
    QFrame* cxTabControl2 = nullptr;
    QLineEdit* EdtCodeBar = nullptr;
    QFrame* cxTabControl4 = nullptr;
    QLabel* LblResposta = nullptr;
    QFrame* cxTabControl3 = nullptr;
    QPushButton* BtnCancelar = nullptr;
    QPushButton* BtnFinalizar = nullptr;
    QTimer* Timer = nullptr;
    std::unique_ptr<TCheckinReaderCTR> FReaderCTR;
};

} // namespace kivo
