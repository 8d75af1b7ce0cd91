#pragma once

#include "infra/Kivo.Infra.Exception.h"
#include "infra/http/Kivo.Infra.Downloader.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <functional>

namespace kivo {

// A file or folder of the update that cannot be made or removed.
KIVO_DECLARE_EXCEPTION(EKivoUpdateException, Exception);

inline const QString UpdateInstallerFileName = QStringLiteral("ApplicationUpdateInstaller.exe");
inline const QString UpdateInstallerParameter = QStringLiteral("/SILENT");
inline const QString UpdateClosingText =
    QStringLiteral("O sistema será fechado para que a atualização seja inicializada.");
inline const QString UpdateInstallerMissingText =
    QStringLiteral("O instalador da atualização não foi localizado.\r\nO sistema será fechado.");
inline const QString UpdateIntegrityFailedText =
    QStringLiteral("O instalador baixado não passou na verificação de integridade.");

// "Temp" beside the running program, ending with a separator: where the installer is downloaded.
QString UpdateTempFolder();
// Creates the folder with any missing parents; raises EKivoUpdateException when it cannot.
void ForceUpdateFolder(const QString& pFolder);
// Removes a file that exists; raises EKivoUpdateException when it stays.
void DeleteExistingFile(const QString& pPath);

// An update is offered only when the service's version is higher than the running one (versions compare
// like decimals, so 1.0.0.10 is not higher than 1.0.0.1). Raises EConvertError for a part that is no number.
bool IsUpdateOffered(const QString& pServiceVersion, const QString& pCurrentVersion);
// The text that announces an update, lines ended by CR LF.
QString NewVersionMessage(const QString& pCurrentVersion, const QString& pNewVersion);

// "received / total KB  -  speed KB/s  -  hh:mm:ss": whole kilobytes grouped in thousands, the speed with two
// decimals, both with the separators of pLocale; pSeconds is a count of seconds.
QString FormatDownloadInfo(const QLocale& pLocale, qint64 pBytesToDownload, qint64 pBytesDownloaded,
                           double pAverageSpeedKBs, int pSeconds);

// The downloaded installer may be started only from an http or https link and, when the service states its
// SHA-256 (hex), only when the file matches it.
bool InstallerPassesChecks(const QString& pPath, const QString& pLink, const QString& pSha256);

// What the update window shows while it downloads: the bar, the line of transfer figures and the two buttons.
// States: ready (Download only), downloading (neither), downloaded (Install only).
class TUpdateDownloadState
{
public:
    explicit TUpdateDownloadState(const QLocale& pLocale = QLocale::system()) : FLocale(pLocale) {}

    void FormShow();
    void HookStatus(THookSocketReason pReason, TDownloadStatus pStatus, qint64 pBytesToDownload,
                    qint64 pBytesDownloaded);
    void HookMonitor(qint64 pBytesToDownload, qint64 pBytesDownloaded, double pAverageSpeedKBs, int pSeconds);
    void AfterDownload(TDownloadStatus pStatus);
    // The installer failed its checks and is gone: back to ready, so it can be downloaded again.
    void InstallerRejected();

    qint64 ProgressMax() const { return FProgressMax; }
    qint64 ProgressPosition() const { return FProgressPosition; }
    bool ProgressFull() const { return FProgressMax > 0 && FProgressPosition >= FProgressMax; }
    const QString& DownloadInfo() const { return FDownloadInfo; }
    bool DownloadEnabled() const { return FDownloadEnabled; }
    bool InstallEnabled() const { return FInstallEnabled; }
    bool IsCompleteDownload() const { return FIsCompleteDownload; }

private:
    void Ready();
    void Downloaded();

    QLocale FLocale;
    qint64 FProgressMax = 100;
    qint64 FProgressPosition = 0;
    QString FDownloadInfo;
    bool FDownloadEnabled = true;
    bool FInstallEnabled = false;
    bool FIsCompleteDownload = false;
};

// Starts a program without waiting; false when it could not be started.
using TProgramStarter = std::function<bool(const QString& pPath, const QStringList& pArguments)>;
// Tests record the start instead; an empty function restores StartProgramDetached.
void SetProgramStarter(TProgramStarter pStarter);
// Starts the installer with the single parameter "/SILENT"; off Windows it first gets its execute bit.
bool StartInstaller(const QString& pPath);

// Version of the running program; tests give one, an empty function restores FileVersionText(ProgramFilePath()).
void SetRunningVersionProvider(std::function<QString()> pProvider);
QString RunningVersion();

// Set when the user chose to install: the program must end (the installer replaces it).
bool ProgramEndRequested();
void SetProgramEndRequested(bool pRequested);

} // namespace kivo
