/*
 * Exercises the update logic without a window, through three pieces: the text line that reports a
 * transfer's figures, the state that decides which buttons are enabled and where the progress bar
 * stands as the downloader reports events, and the check an installer file must pass before it may
 * be started. Each test runs a table of cases through one function or a fresh state object.
 * SCOPED_TRACE names the failing row. The installer check writes a small file to a temporary
 * folder and compares it against the SHA-256 hex digest computed here.
 */
#include "Kivo.Test.Folder.h"
#include "update/Kivo.UpdateVersion.Logic.h"

#include <QCryptographicHash>
#include <QFile>
#include <gtest/gtest.h>
#include <vector>

namespace kivo {
namespace {

// Each row fixes its locale so the group and decimal separators are known. Received and total
// appear in kilobytes, the speed with two decimals, and the seconds as hh:mm:ss. In the fifth row,
// 1536 bytes is 1.5 KB and rounds to 2, 1535 bytes rounds to 1, and 3725 seconds is 1 h 2 min 5 s,
// giving 01:02:05.
TEST(UpdateDownloadInfoTest, FiguresUseTheUsersSeparators)
{
    struct TCase
    {
        QLocale Locale;
        qint64 Total;
        qint64 Received;
        double Speed;
        int Seconds;
        QString Expected;
    };
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const QLocale german(QLocale::German, QLocale::Germany);
    const QLocale spanish(QLocale::Spanish, QLocale::Spain);
    // In the German row, 83 seconds becomes 00:01:23 and a speed of 12.344 is cut to two decimals,
    // shown as 12,34.
    const TCase cases[] = {
        {english, 2048 * 1024, 512 * 1024, 256.0, 6, "512 / 2,048 KB  -  256.00 KB/s  -  00:00:06"},
        {german, 5678 * 1024, 1234 * 1024, 12.344, 83, "1.234 / 5.678 KB  -  12,34 KB/s  -  00:01:23"},
        // Grouped in thousands even where the locale leaves four digits alone.
        {spanish, 12345 * 1024, 1234 * 1024, 0.5, 0, "1.234 / 12.345 KB  -  0,50 KB/s  -  00:00:00"},
        // The C locale drops group separators unless told otherwise; the kilobytes keep them.
        {QLocale::c(), 1234 * 1024, 0, 0.0, 0, "0 / 1,234 KB  -  0.00 KB/s  -  00:00:00"},
        // Whole kilobytes to the nearest unit; the speed is never grouped.
        {english, 1536, 1535, 1234.5, 3725, "1 / 2 KB  -  1234.50 KB/s  -  01:02:05"},
        {english, qint64(3) * 1024 * 1024 * 1024, 1024 * 1024, 0.5, 0,
         "1,024 / 3,145,728 KB  -  0.50 KB/s  -  00:00:00"},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Expected.toStdString());
        EXPECT_EQ(item.Expected, FormatDownloadInfo(item.Locale, item.Total, item.Received, item.Speed, item.Seconds));
    }
}

// The buttons and the bar through whole transfers, as the downloader reports them.
TEST(UpdateDownloadStateTest, TransfersMoveBetweenReadyDownloadingAndDownloaded)
{
    // Each step stands for one report from the downloader. The switch below turns it into
    // HookStatus, HookMonitor, AfterDownload or InstallerRejected calls, all against a total of
    // 100 bytes.
    enum TStep
    {
        Connect,
        HalfRead,
        FullRead,
        CloseDownloading,
        ClosePaused,
        CloseStopped,
        Error,
        EndDownloading,
        EndStopped,
        Rejected
    };
    struct TCase
    {
        const char* Name;
        std::vector<TStep> Steps;
        bool DownloadEnabled;
        bool InstallEnabled;
        // The expected bar position after the last step: 100 for a whole transfer, 50 when paused
        // halfway, 0 when the transfer is abandoned or its file rejected.
        qint64 Position;
    };
    const TCase cases[] = {
        {"connected", {Connect}, false, false, 0},
        {"complete", {Connect, HalfRead, FullRead, CloseDownloading, EndDownloading}, false, true, 100},
        {"incomplete", {Connect, HalfRead, Error, CloseDownloading, EndDownloading}, true, false, 0},
        {"paused", {Connect, HalfRead, ClosePaused}, true, false, 50},
        {"stopped", {Connect, HalfRead, CloseStopped, EndStopped}, true, false, 0},
        {"complete but rejected", {Connect, FullRead, CloseDownloading, EndDownloading, Rejected}, true, false, 0},
        // A rejected installer must not make the next, broken transfer look complete.
        {"rejected then incomplete",
         {Connect, FullRead, CloseDownloading, EndDownloading, Rejected, Connect, HalfRead, CloseDownloading,
          EndDownloading},
         true,
         false,
         0},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        // A fresh state per case, with the C locale, and FormShow before any hook, as when the
        // window first appears.
        TUpdateDownloadState state(QLocale::c());
        state.FormShow();
        for (TStep step : item.Steps) {
            switch (step) {
            case Connect:
                state.HookStatus(HR_Connect, stDownload, 0, 0);
                break;
            case HalfRead:
                // Reports 50 of 100 bytes and then the monitor figures. While bytes are arriving,
                // the info line must carry text.
                state.HookStatus(HR_ReadCount, stDownload, 100, 50);
                state.HookMonitor(100, 50, 1.0, 1);
                EXPECT_FALSE(state.DownloadInfo().isEmpty());
                break;
            case FullRead:
                state.HookStatus(HR_ReadCount, stDownload, 100, 100);
                state.HookMonitor(100, 100, 1.0, 0);
                break;
            case CloseDownloading:
                state.HookStatus(HR_SocketClose, stDownload, 100, 100);
                break;
            case ClosePaused:
                state.HookStatus(HR_SocketClose, stPause, 100, 50);
                break;
            case CloseStopped:
                state.HookStatus(HR_SocketClose, stStop, 100, 50);
                break;
            case Error:
                state.HookStatus(HR_Error, stDownload, 100, 50);
                break;
            case EndDownloading:
                state.AfterDownload(stDownload);
                break;
            case EndStopped:
                state.AfterDownload(stStop);
                break;
            case Rejected:
                state.InstallerRejected();
                break;
            }
        }
        EXPECT_EQ(item.DownloadEnabled, state.DownloadEnabled());
        EXPECT_EQ(item.InstallEnabled, state.InstallEnabled());
        EXPECT_EQ(item.Position, state.ProgressPosition());
        // A case that stops at the connect step leaves the info line as it was. Every later
        // ending, good or bad, is expected to have cleared it.
        if (item.Steps.back() != Connect) {
            EXPECT_TRUE(state.DownloadInfo().isEmpty());
        }
    }
}

TEST(InstallerCheckTest, OnlyAnHttpLinkAndAMatchingDigestLetTheInstallerStart)
{
    test::TTestFolder folder;
    const QString path = folder.FilePath("installer.exe");
    const QByteArray content = "MZ installer bytes";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Lower-case hex of the file's contents. The cases below vary its case and spacing, change its
    // first character, cut it to 63 characters, or end it in a non-hex letter.
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex());
    struct TCase
    {
        QString Link;
        QString Sha256;
        QString Path;
        bool Passes;
    };
    // An empty digest passes as long as the link is http or https and the file exists. A stated
    // digest still matches after surrounding spaces are trimmed and letters are upper-cased. The
    // missing-file row fails even with the right digest, and so do ftp, file and empty links.
    const TCase cases[] = {
        {"http://127.0.0.1/setup.exe", "", path, true},
        {"https://example.invalid/setup.exe", digest, path, true},
        {"http://127.0.0.1/setup.exe", " " + digest.toUpper() + " ", path, true},
        {"http://127.0.0.1/setup.exe", QString(digest).replace(0, 1, digest.at(0) == 'a' ? "b" : "a"), path, false},
        {"http://127.0.0.1/setup.exe", digest.left(63), path, false},
        {"http://127.0.0.1/setup.exe", digest.left(63) + "g", path, false},
        {"http://127.0.0.1/setup.exe", digest, folder.FilePath("missing.exe"), false},
        {"ftp://127.0.0.1/setup.exe", "", path, false},
        {"file:///tmp/setup.exe", "", path, false},
        {"", "", path, false},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE((item.Link + " " + item.Sha256).toStdString());
        EXPECT_EQ(item.Passes, InstallerPassesChecks(item.Path, item.Link, item.Sha256));
    }
}

} // namespace
} // namespace kivo
