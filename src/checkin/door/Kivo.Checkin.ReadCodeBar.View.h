#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"
#include "checkin/door/Kivo.Checkin.Sound.h"
#include "shell/Kivo.Base.MDI.Child.View.h"

#include <QColor>
#include <QLabel>
#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QKeyEvent;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;

namespace kivo {

class TCheckinScanner;
class TRecentScans;
class TSoundBank;

// Behind what to check before letting an accepted holder in, in black letters: an amber that is never taken for a
// verdict's green or red.
QColor CheckinAttentionColour();
// Behind the offline strip, in white letters: a violet unlike every verdict's colour and the attention amber.
QColor CheckinOfflineColour();
// The strip's text while the desk decides without its server.
QString CheckinOfflineText();

// The answer's caption: wrapped, at word breaks where it can and anywhere where it must, and set in the
// largest size up to its font's that fits, so the longest answer is read whole on a small screen.
class TCheckinAnswerLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TCheckinAnswerLabel(QWidget* pParent = nullptr);

    static constexpr int kSmallestPixelSize = 12;
    // The size the caption is drawn in at the label's present size.
    int FittedPixelSize() const;
    // The height the caption takes in that size.
    int TextHeight() const;
    // The label's height that shows the whole caption in its font's own size at pWidth.
    int WholeHeightFor(int pWidth) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    int HeightAt(int pPixelSize) const;
};

// The desk's check-in window: a barcode field that takes digits only, the verdict painted in
// large letters below it for eight seconds, and two buttons that close the window. Beside them:
// a strip that says whether scans reach the field, the scan's number and an explaining line under
// the verdict, an amber strip with what to check before letting an accepted holder in, a sound per
// verdict and the list of the last scans.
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
    // Scans queued or in flight.
    int PendingScans() const;

    // Keys of a scan typed elsewhere in the program: digits waiting in the field, a digit for the field,
    // the field read now, or a whole code read as it is (the field keeps what it holds).
    bool HasPendingDigits() const;
    void TypeDigit(const QKeyEvent& pKey);
    void ReadField();
    void ReadCode(const QString& pCode);

    // Asked when the window is about to close: nothing, and the attendant is asked to confirm; true closes
    // at once; false keeps the window open (a kiosk whose PIN was not given).
    using TCloseGuard = std::function<std::optional<bool>()>;
    void SetCloseGuard(TCloseGuard pGuard) { FCloseGuard = std::move(pGuard); }
    // A kiosk takes the keyboard back by itself: the strip says so while it does.
    void SetKiosk(bool pKiosk);

signals:
    // A verdict has been painted (the main window repeats it when this window is not in front).
    void Answered(const kivo::TCheckinOutcome& pOutcome);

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
    void closeEvent(QCloseEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private slots:
    void ScannerAnswered(const kivo::TCheckinOutcome& pOutcome);
    void ScannerConsulting(const QString& pFieldText);
    void ShowScope(const QString& pText, bool pProblem);
    // Shows or hides the offline strip; going offline is also heard.
    void ShowOffline(bool pOffline);

private:
    void BuildControls();
    QFrame* BuildAnswerPanel(QWidget* pParent);
    QWidget* BuildRecentScans(QWidget* pParent);
    void ShowAnswer(const TCheckinOutcome& pAnswer);
    // The amber strip under the verdict, with what to check before letting the holder in; hidden when nothing.
    void ShowAttention(const TCheckinOutcome& pAnswer);
    void FitAttention();
    void PaintAnswer(const QString& pCaption, const QColor& pBackground, const QColor& pForeground);
    void Flash();
    void FlashEnded();
    void RecentSelected();
    // Redirects the keys of a scan typed while the focus is elsewhere in the window.
    bool RouteWindowKey(QWidget* pReceiver, QKeyEvent* pKey);
    bool EdtCodeBarKey(QKeyEvent* pKey);
    void UpdateListening();
    void PaintStrip();
    // The panel at rest: waiting for a scan, or saying that scans cannot reach the desk.
    void PaintRest();
    bool ShowsVerdict() const;
    void ReadRecent();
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
    TCheckinAnswerLabel* LblResposta = nullptr;
    TCheckinAnswerLabel* LblAtencao = nullptr;
    QLabel* LblNumeroLeitura = nullptr;
    QLabel* LblDetalhe = nullptr;
    QLabel* LblConsultando = nullptr;
    QLabel* LblEscopo = nullptr;
    QLabel* LblOffline = nullptr;
    QTableView* GrdRecentes = nullptr;
    QLabel* LblRecenteDetalhe = nullptr;
    QFrame* cxTabControl3 = nullptr;
    QPushButton* BtnCancelar = nullptr;
    QPushButton* BtnFinalizar = nullptr;
    QTimer* Timer = nullptr;
    QTimer* TmrFlash = nullptr;
    QTimer* TmrPausado = nullptr;
    TRecentScans* FRecentScans = nullptr;
    std::unique_ptr<TCheckinScanner> FScanner;

    bool FListening = false;
    bool FWasListening = false;
    bool FKiosk = false;
    TCloseGuard FCloseGuard;
    int FReadings = 0;
    bool FSoundsOn = true;
    TSoundPlayer FSoundPlayer;
    std::unique_ptr<TSoundBank> FSoundBank;
};

} // namespace kivo
