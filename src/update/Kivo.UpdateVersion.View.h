#pragma once

#include "infra/http/Kivo.Infra.Downloader.h"
#include "shell/Kivo.Base.View.h"
#include "update/Kivo.UpdateVersion.Logic.h"
#include "web/Kivo.Web.Resource.h"

#include <QString>
#include <functional>
#include <memory>

class QEventLoop;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace kivo {

// Offers a newer version of the program: asks the web service, announces the update, and in a modal window
// downloads the installer into "Temp" beside the program and starts it on request.
class TKivoUpdateVersionView : public TKivoBaseView
{
    Q_OBJECT

public:
    // Runs instead of the modal loop while the window is shown (tests drive it from here); returning closes it.
    using TModalDriver = std::function<void(TKivoUpdateVersionView&)>;

    // Does the whole check and shows the window modally when an update is offered. Errors are logged, not raised.
    TKivoUpdateVersionView(QWidget* pOwner, TKivoAplicacao pAplicacao, TModalDriver pDriver = {});
    ~TKivoUpdateVersionView() override;

    // The update was offered and the window shown.
    bool WasOffered() const { return FOffered; }
    // Install was clicked: the program must end.
    bool TerminateRequested() const { return FTerminateRequested; }
    QString InstallerPath() const;
    const TUpdateDownloadState& State() const { return FState; }

    QFrame* cxTabControl1;
    QLabel* ImgLogo;
    QLabel* cxLabel3;
    QLabel* cxLabel1;
    QProgressBar* ProgressBar;
    QLabel* LblDownloadInfo;
    QPushButton* BtnDownload;
    QPushButton* BtnInstall;

    static QString SiteName();

signals:
    // After the window has shown the figures of a received block.
    void DownloadProgress(qint64 pBytesToDownload, qint64 pBytesDownloaded);

protected:
    void showEvent(QShowEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;

private slots:
    void BtnDownloadClick();
    void BtnInstallClick();

private:
    void BuildWindow();
    void WireDownload();
    void Check(TKivoAplicacao pAplicacao, const TModalDriver& pDriver);
    void ShowModal(const TModalDriver& pDriver);
    void FormShow();
    void ACBrDownloadHookStatus(THookSocketReason pReason, qint64 pBytesToDownload, qint64 pBytesDownloaded);
    void ACBrDownloadHookMonitor(qint64 pBytesToDownload, qint64 pBytesDownloaded, double pAverageSpeed, int pHour,
                                 int pMin, int pSec);
    void ACBrDownloadAfterDownload();
    void ApplyState();
    void RequestTerminate();
    // A failed transfer goes to the log; one that the disk caused is also shown.
    void ReportDownloadFailure();

    std::unique_ptr<TDownloader> ACBrDownload;
    TUpdateDownloadState FState;
    QString FLink;
    QString FSha256;
    bool FOffered = false;
    bool FDownloading = false;
    bool FTerminateRequested = false;
    QEventLoop* FModalLoop = nullptr;
};

// The update check of the main window's show: returns true when the user chose to install, the program must
// end, and the application has been asked to quit (once its loop runs). pDriver is for tests.
bool CheckNewVersion(TKivoAplicacao pAplicacao, TKivoUpdateVersionView::TModalDriver pDriver = {});

} // namespace kivo
