#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QMainWindow>
#include <QPixmap>
#include <array>
#include <exception>
#include <functional>
#include <memory>

class QAction;
class QFrame;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QTimer;
class QToolButton;

namespace kivo {

class TKivoBaseMDIChildView;
class TLogoMdiArea;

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
    // The open door board's frame, or null.
    QMdiSubWindow* BoardWindow() const;
    // The logo shown in the client area; null when none is configured or found.
    QPixmap Logo() const;
    QString StatusPanelText(int pIndex) const;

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

protected:
    void showEvent(QShowEvent* pEvent) override;

private:
    void BuildComponents();
    QToolButton* NewNavItem(QAction* pAction, const QString& pName);
    void OpenConfiguredAddress(const std::function<QString()>& pAddress, const QString& pMissingText);
    void LoadLogo(const QString& pPath);
    QMdiSubWindow* ChildWindow(const QByteArray& pClassName) const;
    // Brings the child of that class to the front, making it first when none is open.
    void OpenChild(const QByteArray& pClassName, const TCheckinViewFactory& pFactory);

    QFrame* dxNavBar1;
    QLabel* NbgMenuPrincipal;
    QToolButton* NbiControleEntrada;
    QToolButton* NbiFaleConosco;
    QToolButton* NbiWebSite;
    QToolButton* NbiSupervisor;
    QToolButton* NbiPainel;
    TLogoMdiArea* FMdiArea;
    // Clock, version, configured text and the desk's name.
    std::array<QLabel*, 4> FStatusPanels{};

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
};

} // namespace kivo
