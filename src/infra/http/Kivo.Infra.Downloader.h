#pragma once

#include "infra/Kivo.Infra.Exception.h"

#include <QString>
#include <functional>

namespace kivo {

// Unscoped on purpose, like the other status enumerations: callers write stDownload and HR_Connect.
enum TDownloadStatus : int
{
    stNone = 0,
    stStop = 1,
    stDownload = 2,
    stPause = 3,
    stResume = 4
};

// The socket events the status hook reports.
enum THookSocketReason : int
{
    HR_Connect = 0,     // connection made, request about to go out
    HR_ReadCount = 1,   // a block arrived, or an unstated size became known at the end; the counts are current
    HR_Error = 2,       // the transfer failed; LastError() says why
    HR_SocketClose = 3, // the transfer has ended (after the rename when it was complete)
};

// Why the last transfer did not complete.
enum class TDownloadFailure
{
    None,      // complete, or not run
    Cancelled, // Stop() or Pause()
    Transfer,  // the connection, the address or the server's answer
    NoSpace,   // the destination's disk has no room for the file
    LocalFile  // the destination cannot be written for another reason
};

// Settings that make a download impossible (no URL, a scheme other than http/https, no destination).
KIVO_DECLARE_EXCEPTION(EDownloaderException, Exception);

// Downloads one file over http/https into DestinationFolder/FileName. Bytes go to FileName + ".part", which takes
// the final name only after a complete 200/206 answer; a ".part" left by an interrupted run is continued with a
// Range request (a 206 answer appends, a 200 answer starts over). Beside it, ".part.source" names the address the
// part came from and the server's version of the file, so that a part is never continued from another address
// or with a changed file (If-Range). Before writing, the destination's free space is checked against the size
// the server states; a disk that fills up anyway keeps the part written so far for the next run. Runs on the caller's
// thread and calls ProcessEvents after every received block and between polls, so a window stays responsive; its
// handlers may call Stop() or Pause(), but must not destroy the downloader while Start() runs.
class TDownloader
{
public:
    TDownloader();
    ~TDownloader();
    TDownloader(const TDownloader&) = delete;
    TDownloader& operator=(const TDownloader&) = delete;

    void SetDestinationFolder(const QString& pFolder) { FDestinationFolder = pFolder; }
    const QString& DestinationFolder() const { return FDestinationFolder; }
    void SetFileName(const QString& pFileName) { FFileName = pFileName; }
    const QString& FileName() const { return FFileName; }
    void SetUrl(const QString& pUrl) { FUrl = pUrl; }
    const QString& Url() const { return FUrl; }
    // Milliseconds; the read timeout bounds the wait for the next byte, never the whole transfer.
    void SetConnectTimeout(int pMilliseconds) { FConnectTimeout = pMilliseconds; }
    void SetReadTimeout(int pMilliseconds) { FReadTimeout = pMilliseconds; }

    QString FilePath() const;
    QString PartFilePath() const;
    TDownloadStatus Status() const { return FStatus; }

    // Blocks until the transfer has ended; true when the whole file now lies at FilePath(). A failed or
    // interrupted transfer returns false with LastError() set; bad settings raise EDownloaderException.
    // Called again from a handler while a transfer runs, it returns false at once and changes nothing.
    bool Start();
    // As Start(), with the status stResume until the connection is made.
    bool Resume();
    // From a handler: ends the running transfer and discards the part file.
    void Stop();
    // From a handler: ends the running transfer and keeps the part file for a later Start().
    void Pause();

    bool IsComplete() const { return FComplete; }
    const QString& LastError() const { return FLastError; }
    TDownloadFailure LastFailure() const { return FLastFailure; }
    QString SourceFilePath() const;

    std::function<void()> ProcessEvents;
    std::function<void(THookSocketReason pReason, qint64 pBytesToDownload, qint64 pBytesDownloaded)> OnHookStatus;
    // pSec is a count of seconds (the remaining time once a speed is known, the elapsed time before);
    // pHour and pMin are its hours and the minutes within the hour.
    std::function<void(qint64 pBytesToDownload, qint64 pBytesDownloaded, double pAverageSpeedKBs, int pHour, int pMin,
                       int pSec)>
        OnHookMonitor;
    std::function<void()> OnAfterDownload;

private:
    bool Run(TDownloadStatus pStartStatus);
    void CheckSettings() const;

    QString FDestinationFolder;
    QString FFileName;
    QString FUrl;
    int FConnectTimeout = 10000;
    int FReadTimeout = 30000;
    TDownloadStatus FStatus = stNone;
    bool FRunning = false;
    bool FComplete = false;
    QString FLastError;
    TDownloadFailure FLastFailure = TDownloadFailure::None;
};

} // namespace kivo
