/*
 * Holds the update logic that needs no widgets: folder and file helpers that raise
 * EKivoUpdateException, the version test, message and transfer-line formatting, and the checks on
 * a downloaded installer. TUpdateDownloadState turns the downloader's status and monitor callbacks
 * into bar values, an info line and the enabled state of the two buttons; the window only reads it
 * back. Three function-local statics hold process-wide settings: a replaceable program starter, a
 * replaceable running-version provider and the end-requested flag, each used through its setter
 * and getter.
 */
#include "update/Kivo.UpdateVersion.Logic.h"

#include "infra/properties/Kivo.Infra.ProgramFolder.h"
#include "platform/Kivo.Platform.h"
#include "shell/Kivo.Helpful.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <utility>

namespace kivo {

namespace {

TProgramStarter& ProgramStarter()
{
    // Empty by default, so StartInstaller falls back to StartProgramDetached until
    // SetProgramStarter gives a function.
    static TProgramStarter starter;
    return starter;
}

std::function<QString()>& RunningVersionProvider()
{
    // Empty by default, so RunningVersion reads the program file's stamp.
    static std::function<QString()> provider;
    return provider;
}

bool& EndRequested()
{
    // Stays set until SetProgramEndRequested(false) is called.
    static bool requested = false;
    return requested;
}

bool IsHexDigest(const QString& pText)
{
    // 64 hex characters are the 32 bytes of a SHA-256 digest; only lowercase letters pass, and
    // InstallerPassesChecks lowers the text first.
    if (pText.size() != 64) {
        return false;
    }
    for (const QChar c : pText) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool letter = c >= QLatin1Char('a') && c <= QLatin1Char('f');
        if (!digit && !letter) {
            return false;
        }
    }
    return true;
}

// Every three digits get the user's thousands separator, also where the locale itself would group
// differently or not at all below ten thousand.
QString GroupedThousands(const QLocale& pLocale, qint64 pValue)
{
    const QString digits = QString::number(qAbs(pValue));
    QString text;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A separator goes before each digit that starts a group of three counted from the right:
        // "1234567" gets one before index 1 and index 4, giving "1.234.567" with a '.' separator.
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += pLocale.groupSeparator();
        }
        text += digits.at(i);
    }
    // The digits were built from the absolute value, so the sign is put back in front.
    return pValue < 0 ? QLatin1Char('-') + text : text;
}

} // namespace

QString UpdateTempFolder()
{
    // For a program in C:/Kivo this gives "C:\Kivo\Temp\" on Windows; the trailing separator lets
    // a file name be appended directly.
    const QString folder = QFileInfo(ProgramFilePath()).absolutePath() + QStringLiteral("/Temp/");
    return QDir::toNativeSeparators(folder);
}

void ForceUpdateFolder(const QString& pFolder)
{
    // mkpath also returns true when the folder already exists.
    if (!QDir().mkpath(pFolder)) {
        throw EKivoUpdateException(QStringLiteral("Não foi possível criar a pasta ") + pFolder);
    }
}

void DeleteExistingFile(const QString& pPath)
{
    // A file that is not there is no error; only a file that exists and cannot be removed throws.
    if (QFileInfo::exists(pPath) && !QFile::remove(pPath)) {
        throw EKivoUpdateException(QStringLiteral("Não foi possível excluir o arquivo ") + pPath);
    }
}

bool IsUpdateOffered(const QString& pServiceVersion, const QString& pCurrentVersion)
{
    // Equal or older service versions give false; an EConvertError from CompareVersion reaches the
    // caller.
    return CompareVersion(pServiceVersion, pCurrentVersion) == vcNewer;
}

QString NewVersionMessage(const QString& pCurrentVersion, const QString& pNewVersion)
{
    return QStringLiteral("Uma nova versão do sistema está disponível para atualização.\r\n\r\nVersão Atual: ") +
           pCurrentVersion + QStringLiteral("\r\n") + QStringLiteral("Versão Nova: ") + pNewVersion +
           QStringLiteral("\r\n") + QStringLiteral("\r\n") +
           QStringLiteral("Clique OK para inciar o processo de atualização.");
}

QString FormatDownloadInfo(const QLocale& pLocale, qint64 pBytesToDownload, qint64 pBytesDownloaded,
                           double pAverageSpeedKBs, int pSeconds)
{
    // Bytes become whole kilobytes rounded: 1536 bytes is 1.5 KB and shows as 2.
    const QString received = GroupedThousands(pLocale, qRound64(double(pBytesDownloaded) / 1024.0));
    const QString total = GroupedThousands(pLocale, qRound64(double(pBytesToDownload) / 1024.0));
    // Two decimals with the user's decimal separator, never grouped.
    QString speed = QString::number(pAverageSpeedKBs, 'f', 2);
    // QString::number always writes '.', so 12.5 becomes "12.50" and then "12,50 KB/s" under a
    // locale whose decimal point is a comma.
    speed.replace(QLatin1Char('.'), pLocale.decimalPoint());
    speed += QStringLiteral(" KB/s");
    // Negative counts show as 00:00:00; 3725 seconds gives 01:02:05, and hours past 99 widen their
    // field.
    const int seconds = qMax(0, pSeconds);
    const QString time = QStringLiteral("%1:%2:%3")
                             .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                             .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                             .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return received + QStringLiteral(" / ") + total + QStringLiteral(" KB  -  ") + speed + QStringLiteral("  -  ") +
           time;
}

bool InstallerPassesChecks(const QString& pPath, const QString& pLink, const QString& pSha256)
{
    const QUrl link(pLink.trimmed(), QUrl::StrictMode);
    const QString scheme = link.scheme().toLower();
    // StrictMode rejects malformed links; the link is checked even when no digest is given.
    if (!link.isValid() || link.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return false;
    }
    const QString expected = pSha256.trimmed().toLower();
    if (expected.isEmpty()) {
        // With no digest stated, the link check alone decides.
        return true;
    }
    if (!IsHexDigest(expected)) {
        // A stated digest that is not 64 hex characters rejects the file rather than skipping the
        // comparison.
        return false;
    }
    QFile file(pPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the whole file through the device; false on a read error.
    if (!hash.addData(&file)) {
        return false;
    }
    // toHex writes lowercase, matching the lowered expected text.
    return QString::fromLatin1(hash.result().toHex()) == expected;
}

void TUpdateDownloadState::FormShow()
{
    // Resets the info line and the buttons only; progress values and FIsCompleteDownload stay as
    // they were.
    FDownloadInfo.clear();
    FDownloadEnabled = true;
    FInstallEnabled = false;
}

void TUpdateDownloadState::HookStatus(THookSocketReason pReason, TDownloadStatus pStatus, qint64 pBytesToDownload,
                                      qint64 pBytesDownloaded)
{
    switch (pReason) {
    case HR_SocketClose:
        // Stop discards progress; pause keeps it, so the bar still shows what has arrived.
        if (pStatus == stStop) {
            FProgressPosition = 0;
            FDownloadInfo.clear();
            FDownloadEnabled = true;
        } else if (pStatus == stDownload) {
            FDownloadInfo.clear();
            // A closed transfer enables Install only when the bar is full; otherwise Download
            // stays disabled until AfterDownload calls Ready.
            if (ProgressFull()) {
                FIsCompleteDownload = true;
                FDownloadEnabled = false;
                FInstallEnabled = true;
            }
        } else if (pStatus == stPause) {
            FDownloadInfo.clear();
            FDownloadEnabled = true;
        }
        break;
    case HR_Connect:
        // A new connection starts the bar from zero and blocks a second Download click.
        FProgressPosition = 0;
        FDownloadEnabled = false;
        break;
    case HR_ReadCount:
        // The only place the bar's maximum is taken from the transfer; other reasons are ignored.
        FProgressMax = pBytesToDownload;
        FProgressPosition = pBytesDownloaded;
        break;
    default:
        break;
    }
}

void TUpdateDownloadState::HookMonitor(qint64 pBytesToDownload, qint64 pBytesDownloaded, double pAverageSpeedKBs,
                                       int pSeconds)
{
    // Moves the bar but leaves its maximum to HookStatus.
    FProgressPosition = pBytesDownloaded;
    FDownloadInfo = FormatDownloadInfo(FLocale, pBytesToDownload, pBytesDownloaded, pAverageSpeedKBs, pSeconds);
}

void TUpdateDownloadState::AfterDownload(TDownloadStatus pStatus)
{
    // Example: status stDownload but FIsCompleteDownload still false (bar never filled) goes back
    // to ready with an empty bar.
    if (pStatus == stDownload && FIsCompleteDownload) {
        Downloaded();
    } else {
        FProgressMax = 0;
        Ready();
    }
}

void TUpdateDownloadState::InstallerRejected()
{
    // Unlike the other transitions this one clears the flag: the file it stood for has been deleted.
    FIsCompleteDownload = false;
    FProgressMax = 0;
    Ready();
}

void TUpdateDownloadState::Ready()
{
    // Leaves FProgressMax to the caller, which sets it to 0 on both paths.
    FProgressPosition = 0;
    FDownloadInfo.clear();
    FDownloadEnabled = true;
    FInstallEnabled = false;
}

void TUpdateDownloadState::Downloaded()
{
    // Progress is kept, so the bar stays full next to the enabled Install button.
    FDownloadInfo.clear();
    FDownloadEnabled = false;
    FInstallEnabled = true;
}

void SetProgramStarter(TProgramStarter pStarter)
{
    ProgramStarter() = std::move(pStarter);
}

bool StartInstaller(const QString& pPath)
{
#ifndef Q_OS_WIN
    // Downloaded files carry no execute bit; the installer is started directly, under its own name.
    QFile::setPermissions(pPath, QFile::permissions(pPath) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
#endif
    const QStringList arguments{UpdateInstallerParameter};
    // A starter given by SetProgramStarter replaces the real start.
    if (ProgramStarter()) {
        return ProgramStarter()(pPath, arguments);
    }
    return StartProgramDetached(pPath, arguments);
}

void SetRunningVersionProvider(std::function<QString()> pProvider)
{
    RunningVersionProvider() = std::move(pProvider);
}

QString RunningVersion()
{
    if (RunningVersionProvider()) {
        return RunningVersionProvider()();
    }
    return FileVersionText(ProgramFilePath());
}

bool ProgramEndRequested()
{
    return EndRequested();
}

void SetProgramEndRequested(bool pRequested)
{
    EndRequested() = pRequested;
}

} // namespace kivo
