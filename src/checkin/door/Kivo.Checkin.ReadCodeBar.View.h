#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"
#include "checkin/door/Kivo.Checkin.Sound.h"
#include "shell/Kivo.Base.MDI.Child.View.h"

#include <functional>
#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace kivo {

class TCheckinScanner;
class TRecentScans;
class TSoundBank;

// The desk's check-in window: a barcode field that takes digits only, the verdict painted in
// large letters below it for eight seconds, and two buttons that close the window. Beside them:
// a strip that says whether scans reach the field, the scan's number and an explaining line under
// the verdict, a sound per verdict and the list of the last scans.
class TCheckinReadCodeBarView : public TKivoBaseMDIChildView
{
    Q_OBJECT

public:
    // Creates the scanner and its controller, which may bring up the database connection; its
    // errors end the construction.
    explicit TCheckinReadCodeBarView(QWidget* pParent = nullptr);
    ~TCheckinReadCodeBarView() override;

    // Where the desk's sounds go; by default the sound device (tests record them instead).
    using TSoundPlayer = std::function<void(TCheckinSound)>;
    void SetSoundPlayer(TSoundPlayer pPlayer);

    // Whether a scan typed now reaches the barcode field: the program and this window have the keyboard.
    bool IsListening() const { return FListening; }
    // Scans answered since the window opened.
    int Readings() const { return FReadings; }

public slots:
    void FormShow();
    void EdtCodeBarKeyDown();
    void TimerTimer();
    void BtnCancelarClick();
    void BtnFinalizarClick();
    void StripLeituraClick();

protected:
    void showEvent(QShowEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private slots:
    void ScannerAnswered(const kivo::TCheckinOutcome& pOutcome);
    void ScannerConsulting(const QString& pFieldText);

private:
    void BuildControls();
    QFrame* BuildAnswerPanel(QWidget* pParent);
    QWidget* BuildRecentScans(QWidget* pParent);
    void ShowAnswer(const TCheckinOutcome& pAnswer);
    void PaintAnswer(const QString& pCaption, const QColor& pBackground, const QColor& pForeground);
    void Flash();
    void FlashEnded();
    void RecentSelected();
    // Redirects the keys of a scan typed while the focus is elsewhere in the window.
    bool RouteWindowKey(QWidget* pReceiver, QKeyEvent* pKey);
    bool EdtCodeBarKey(QKeyEvent* pKey);
    void UpdateListening();
    void PaintStrip();
    void PlaySound(TCheckinSound pSound);
    void ClearField();
    // Whether the characters of a key press may reach the field.
    static bool EdtCodeBarKeyPress(const QString& pKeyText);

    QFrame* StripLeitura = nullptr;
    QLabel* LblStripLeitura = nullptr;
    QFrame* cxTabControl1 = nullptr;
    QFrame* cxTabControl2 = nullptr;
    QLineEdit* EdtCodeBar = nullptr;
    QFrame* cxTabControl4 = nullptr;
    QLabel* LblFalhaSistema = nullptr;
    QFrame* PnlFlash = nullptr;
    QLabel* LblResposta = nullptr;
    QLabel* LblNumeroLeitura = nullptr;
    QLabel* LblDetalhe = nullptr;
    QLabel* LblConsultando = nullptr;
    QTableView* GrdRecentes = nullptr;
    QLabel* LblRecenteDetalhe = nullptr;
    QFrame* cxTabControl3 = nullptr;
    QPushButton* BtnCancelar = nullptr;
    QPushButton* BtnFinalizar = nullptr;
    QTimer* Timer = nullptr;
    QTimer* TmrFlash = nullptr;
    TRecentScans* FRecentScans = nullptr;
    std::unique_ptr<TCheckinScanner> FScanner;

    bool FListening = false;
    bool FWasListening = false;
    int FReadings = 0;
    bool FSoundsOn = true;
    TSoundPlayer FSoundPlayer;
    std::unique_ptr<TSoundBank> FSoundBank;
};

} // namespace kivo
