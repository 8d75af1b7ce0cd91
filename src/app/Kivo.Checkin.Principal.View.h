#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"
#include "checkin/door/Kivo.Checkin.Kiosk.h"
#include "checkin/door/Kivo.Checkin.ScanKeys.h"
#include "infra/Kivo.Infra.Exception.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLocale>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMdiArea;
class QMdiSubWindow;
class QTimer;
class QToolButton;

namespace kivo {

class TKivoBaseMDIChildView;
class TKivoNoticeStrip;
class TServerDatabaseRetry;
class TCheckinReadCodeBarView;
class TLogoMdiArea;
class TSupervisorLogin;

// A configured logo that cannot be read as the picture its extension names.
KIVO_DECLARE_EXCEPTION(ECheckinLogoException, Exception);

// What the application does with an error that no window handled: it shows the message.
void HandleApplicationException(const std::exception& pError);

// "Data e Hora Atual: " + the regional short date, a blank and the regional long time (without the
// time zone that some regional long formats carry).
QString ClockPanelText(const QDateTime& pNow, const QLocale& pLocale = QLocale::system());
// The caption once the window is shown: the configured name before " | Kivo | Check-in"; without a name (or
// only blanks) "Kivo | Check-in".
QString PrincipalCaption(const QString& pAppName);

// The desk's main window: navigation bar, the logo behind the check-in window, and the status bar
// with clock, program version, the configured text and the desk's name. Closing it ends the program.
class TCheckinPrincipalView : public QMainWindow
{
    Q_OBJECT

public:
    explicit TCheckinPrincipalView(QWidget* pParent = nullptr);
    ~TCheckinPrincipalView() override;

    // Makes the check-in window; pClassName is the class looked for before making another one.
    using TCheckinViewFactory = std::function<std::unique_ptr<TKivoBaseMDIChildView>()>;
    void SetCheckinViewFactory(TCheckinViewFactory pFactory, const QByteArray& pClassName);
    // Makes the supervisor's window, the same way.
    void SetSupervisorViewFactory(TCheckinViewFactory pFactory, const QByteArray& pClassName);
    // Makes the door board, the same way.
    void SetBoardViewFactory(TCheckinViewFactory pFactory, const QByteArray& pClassName);
    // Asks for the supervisor's PIN (leaving the kiosk); nothing when nobody typed one.
    using TPinPrompt = std::function<std::optional<QString>(QWidget* pParent, const QString& pLabel)>;
    void SetPinPrompt(TPinPrompt pPrompt) { FPinPrompt = std::move(pPrompt); }
    // Runs first when the window is shown; returns when the check and its windows are done.
    void SetUpdateCheck(std::function<void()> pCheck);
    // Asked before a configured address is opened; false shows the Internet error.
    void SetInternetCheck(std::function<bool()> pCheck);
    // Opens an address with the desktop's handler.
    void SetOpener(std::function<bool(const QString&)> pOpener);
    // The clock shown in the status bar.
    void SetClock(std::function<QDateTime()> pClock);

    QMdiArea* MdiArea() const;
    // The open check-in window's frame, or null.
    QMdiSubWindow* CheckinWindow() const;
    // The open supervisor window's frame, or null.
    QMdiSubWindow* SupervisorWindow() const;
    // The desk's supervisor login, shared by the supervisor's window and the board's export.
    TSupervisorLogin& SupervisorLogin();
    // The open door board's frame, or null.
    QMdiSubWindow* BoardWindow() const;
    // The logo shown in the client area; null when none is configured or found.
    QPixmap Logo() const;
    QString StatusPanelText(int pIndex) const;
    // The compact verdict shown above every window while the check-in window is not in front.
    QLabel* VerdictBar() const { return LblVeredito; }
    // Under it, in amber: what to check before letting an accepted holder in; hidden when nothing.
    QLabel* VerdictAttention() const { return LblVereditoAtencao; }
    // Where messages show instead of boxes while the check-in window is open.
    TKivoNoticeStrip* NoticeStrip() const { return FNoticeStrip; }
    const TCheckinKiosk& Kiosk() const { return FKiosk; }

    QAction* ActRealizarCheckin;
    QAction* ActFaleConosco;
    QAction* ActWebSite;
    QAction* ActSupervisor;
    QAction* ActPainel;
    QTimer* TmrDataHora;

public slots:
    void FormShow();
    void TmrDataHoraTimer();
    void ActRealizarCheckinExecute();
    void ActFaleConoscoExecute();
    void ActWebSiteExecute();
    void ActSupervisorExecute();
    void ActPainelExecute();
    void CheckinAnswered(const kivo::TCheckinOutcome& pOutcome);

protected:
    void showEvent(QShowEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void BuildComponents();
    QToolButton* NewNavItem(QAction* pAction, const QString& pName);
    void OpenConfiguredAddress(const std::function<QString()>& pAddress, const QString& pMissingText);
    void LoadLogo(const QString& pPath);
    QMdiSubWindow* ChildWindow(const QByteArray& pClassName) const;
    // Brings the child of that class to the front, making it first when none is open.
    QMdiSubWindow* OpenChild(const QByteArray& pClassName, const TCheckinViewFactory& pFactory);
    // The open check-in window, or null; OpenCheckinView opens it when it is closed.
    TCheckinReadCodeBarView* CheckinView() const;
    TCheckinReadCodeBarView* OpenCheckinView();
    // A key typed outside the check-in window: true when it was a scan's and is used up.
    bool RouteProgramKey(QWidget* pReceiver, QKeyEvent* pKey);
    void ApplyKiosk();
    // Asks for the PIN; true when the kiosk has ended.
    bool LeaveKiosk();
    void ReclaimKeyboard();
    void HideVerdict();
    // The status bar's note about a database that does not answer; empty: the configured text again.
    void ShowDatabaseNotice(const QString& pNotice, const QString& pReason);
    // The settings that are not clean numbers, in the status bar.
    void ShowUncleanNumbers();

    QFrame* dxNavBar1;
    QLabel* NbgMenuPrincipal;
    QToolButton* NbiControleEntrada;
    QToolButton* NbiFaleConosco;
    QToolButton* NbiWebSite;
    QToolButton* NbiSupervisor;
    QToolButton* NbiPainel;
    TLogoMdiArea* FMdiArea;
    QLabel* LblVeredito;
    QLabel* LblVereditoAtencao;
    TKivoNoticeStrip* FNoticeStrip;
    QTimer* TmrVeredito;
    QTimer* TmrQuiosque;
    // Clock, version, configured text and the desk's name.
    std::array<QLabel*, 4> FStatusPanels{};
    QLabel* LblAvisoConfiguracao;

    bool FShown = false;
    TCheckinViewFactory FCheckinViewFactory;
    QByteArray FCheckinClassName;
    TCheckinViewFactory FSupervisorViewFactory;
    QByteArray FSupervisorClassName;
    TCheckinViewFactory FBoardViewFactory;
    QByteArray FBoardClassName;
    std::function<void()> FUpdateCheck;
    std::function<bool()> FInternetCheck;
    std::function<bool(const QString&)> FOpener;
    std::function<QDateTime()> FClock;
    TPinPrompt FPinPrompt;
    TSupervisorLogin* FSupervisorLogin = nullptr; // a child of this window
    std::unique_ptr<TServerDatabaseRetry> FDatabaseRetry;
    TCheckinKiosk FKiosk;
    TScanBurst FScanBurst;
    QElapsedTimer FKeyClock;
    // A text field's content before a scanner's burst typed into it, to give it back.
    QPointer<QLineEdit> FBurstField;
    QString FBurstFieldText;
    int FBurstFieldCursor = 0;
};

} // namespace kivo
