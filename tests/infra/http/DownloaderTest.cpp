/*
 * Runs the downloader against a scripted local HTTP server and checks where files end up, how a
 * part file is resumed, the order of status and progress callbacks, and which requests are
 * refused. The fixture points the downloader at a Temp subfolder and at the server's
 * "/installer.exe". It records each status hook together with the downloader's Status() at that
 * moment. FOnBlock lets a test act from inside a running transfer, for example to call Start
 * again, Stop, Pause or fill the disk. A typical test scripts the server's answer, calls Start,
 * then checks the return value, the files on disk, the recorded events and the requests the server
 * saw. Resume tests script the server again with range support and call Start once more on the
 * same downloader, so the part file left by the first run is picked up.
 */
#include "Kivo.Test.Folder.h"
#include "Kivo.Test.HttpServer.h"
#include "Kivo.Test.SmallDisk.h"
#include "infra/http/Kivo.Infra.Downloader.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::THttpScript;
using test::TTestFolder;
using test::TTestHttpServer;
using test::TTestSmallDisk;

// Builds a deterministic byte pattern so that a missing, doubled or misplaced block shows up as a
// mismatch. The i/251 term shifts the pattern, so it does not simply repeat every 256 bytes.
// Example: i=1 gives 7, and i=251 gives (1757+1)&0xFF = 222.
QByteArray Payload(int pSize)
{
    // Uninitialized storage is enough here, because the loop writes every byte.
    QByteArray bytes(pSize, Qt::Uninitialized);
    for (int i = 0; i < pSize; ++i) {
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

QByteArray ReadAll(const QString& pPath)
{
    QFile file(pPath);
    // A missing or unreadable file reads as an empty array, so a content comparison fails instead
    // of throwing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString& pPath, const QByteArray& pBytes)
{
    QFile file(pPath);
    // In a void helper, ASSERT only returns from the helper, so the calling test keeps running
    // after this failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(pBytes);
}

// Holds one OnHookStatus call plus the downloader's status sampled during that call, so a test can
// check which state a window would see with each reason.
struct TStatusEvent
{
    THookSocketReason Reason;
    qint64 Total;
    qint64 Downloaded;
    TDownloadStatus Status;
};

// A downloader wired to record what a window would see.
class DownloaderTest : public ::testing::Test
{
protected:
    DownloaderTest()
    {
        // Some tests call mkpath on this folder themselves before placing a stale final file or a
        // part file in it.
        FDownloader.SetDestinationFolder(FFolder.FilePath("Temp") + QDir::separator());
        FDownloader.SetFileName("ApplicationUpdateInstaller.exe");
        FDownloader.SetUrl(FServer.BaseUrl() + "/installer.exe");
        FDownloader.SetConnectTimeout(3000);
        FDownloader.SetReadTimeout(5000);
        // Calls are only counted; the first test requires at least one call per block received.
        FDownloader.ProcessEvents = [this] { ++FProcessEventsCalls; };
        // Status() is read inside the hook, so each event carries the state at the time of the
        // report. FOnBlock runs only on HR_ReadCount, that is, while bytes are arriving.
        FDownloader.OnHookStatus = [this](THookSocketReason pReason, qint64 pTotal, qint64 pDownloaded) {
            FStatusEvents.push_back({pReason, pTotal, pDownloaded, FDownloader.Status()});
            if (pReason == HR_ReadCount && FOnBlock) {
                FOnBlock();
            }
        };
        FDownloader.OnHookMonitor = [this](qint64 pTotal, qint64 pDownloaded, double pSpeed, int pHour, int pMin,
                                           int pSec) {
            // The hour and minute fields must agree with pSec taken as total seconds. For example,
            // pSec=3725 requires pHour=1 and pMin=(62%60)=2.
            ++FMonitorCalls;
            EXPECT_GE(pSpeed, 0.0);
            EXPECT_EQ(pSec / 3600, pHour);
            EXPECT_EQ((pSec / 60) % 60, pMin);
            EXPECT_LE(pDownloaded, pTotal);
        };
        // Tests expect exactly one call for each Start that gets past the address check. Start
        // calls that throw on a rejected address must produce none.
        FDownloader.OnAfterDownload = [this] {
            ++FAfterDownloadCalls;
            FStatusAtEnd = FDownloader.Status();
        };
    }

    // Collapses runs of equal reasons. Connect, ReadCount, ReadCount, SocketClose becomes
    // {Connect, ReadCount, SocketClose}. A reason that comes back after a different one appears
    // again.
    std::vector<THookSocketReason> Reasons() const
    {
        std::vector<THookSocketReason> reasons;
        for (const auto& event : FStatusEvents) {
            if (reasons.empty() || reasons.back() != event.Reason) {
                reasons.push_back(event.Reason);
            }
        }
        return reasons;
    }

    QString FinalPath() const { return FDownloader.FilePath(); }
    QString PartPath() const { return FDownloader.PartFilePath(); }

    TTestFolder FFolder;
    TTestHttpServer FServer;
    TDownloader FDownloader;
    std::vector<TStatusEvent> FStatusEvents;
    // Empty by default. Tests reset it to nullptr before a later run that must not be disturbed.
    std::function<void()> FOnBlock;
    int FProcessEventsCalls = 0;
    int FMonitorCalls = 0;
    int FAfterDownloadCalls = 0;
    // Stays stNone until OnAfterDownload runs.
    TDownloadStatus FStatusAtEnd = stNone;
};

// Sends the body in 16 KiB chunks 5 ms apart, so 200 KiB arrives as several blocks and progress is
// reported more than once.
TEST_F(DownloaderTest, CompleteTransferReportsProgressAndTakesTheFinalName)
{
    const QByteArray body = Payload(200 * 1024);
    THttpScript script;
    script.Body = body;
    script.ChunkSize = 16 * 1024;
    script.ChunkDelayMs = 5;
    FServer.Respond("/installer.exe", script);
    QDir().mkpath(FDownloader.DestinationFolder());
    // A stale file already at the final name must be replaced by the downloaded bytes.
    WriteAll(FinalPath(), "old installer");
    // A second click while the transfer runs changes nothing.
    FOnBlock = [this] { EXPECT_FALSE(FDownloader.Start()); };

    // While this Start is running, the nested Start called from FOnBlock must return false without
    // disturbing it.
    EXPECT_TRUE(FDownloader.Start());
    EXPECT_TRUE(FDownloader.IsComplete());
    EXPECT_TRUE(FDownloader.LastError().isEmpty()) << FDownloader.LastError().toStdString();
    EXPECT_EQ(body, ReadAll(FinalPath()));
    EXPECT_FALSE(QFile::exists(PartPath()));

    // After collapsing, there is a single connect, then only read counts, then one close.
    const std::vector<THookSocketReason> expected = {HR_Connect, HR_ReadCount, HR_SocketClose};
    EXPECT_EQ(expected, Reasons());
    qint64 last = 0;
    int blocks = 0;
    // Every read count reports the full size as its total and strictly grows, ending at 200*1024 =
    // 204800 bytes.
    for (const auto& event : FStatusEvents) {
        if (event.Reason == HR_ReadCount) {
            ++blocks;
            EXPECT_EQ(body.size(), event.Total);
            EXPECT_GT(event.Downloaded, last);
            last = event.Downloaded;
        }
    }
    EXPECT_EQ(body.size(), last);
    EXPECT_GE(blocks, 2);
    EXPECT_EQ(blocks, FMonitorCalls);
    EXPECT_GE(FProcessEventsCalls, blocks);
    // The window decides on "connection closed while downloading" and on the end of the transfer.
    EXPECT_EQ(stDownload, FStatusEvents.back().Status);
    EXPECT_EQ(body.size(), FStatusEvents.back().Downloaded);
    EXPECT_EQ(1, FAfterDownloadCalls);
    EXPECT_EQ(stDownload, FStatusAtEnd);
}

TEST_F(DownloaderTest, InterruptedTransferKeepsThePartFileAndReportsIncomplete)
{
    // DropAfter makes the server close after 30000 of the 102400 bytes. Start must fail, there
    // must be no final file, and the part must hold exactly those 30000 bytes.
    const QByteArray body = Payload(100 * 1024);
    THttpScript script;
    script.Body = body;
    script.DropAfter = 30000;
    FServer.Respond("/installer.exe", script);

    EXPECT_FALSE(FDownloader.Start());
    EXPECT_FALSE(FDownloader.IsComplete());
    EXPECT_FALSE(FDownloader.LastError().isEmpty());
    EXPECT_FALSE(QFile::exists(FinalPath()));
    EXPECT_EQ(body.left(30000), ReadAll(PartPath()));
    ASSERT_FALSE(FStatusEvents.empty());
    EXPECT_EQ(HR_SocketClose, FStatusEvents.back().Reason);
    EXPECT_LT(FStatusEvents.back().Downloaded, FStatusEvents.back().Total);
    EXPECT_EQ(1, FAfterDownloadCalls);

    // The next run continues where this one stopped.
    script.DropAfter = -1;
    script.SupportRange = true;
    FServer.Respond("/installer.exe", script);
    EXPECT_TRUE(FDownloader.Start()) << FDownloader.LastError().toStdString();
    // The resumed request asks for the bytes after the 30000 already kept.
    EXPECT_EQ("bytes=30000-", FServer.LastRequest().Header("Range"));
    EXPECT_EQ(body, ReadAll(FinalPath()));
    EXPECT_FALSE(QFile::exists(PartPath()));
}

TEST_F(DownloaderTest, LeftOverPartFileIsContinuedOrRestartedByTheAnswer)
{
    const QByteArray body = Payload(64 * 1024);
    struct TCase
    {
        const char* Name;
        QByteArray Part;
        bool ServerHonoursRange;
        QByteArray Range;
        bool AskedAgainWithoutRange;
    };
    // Three answers to a resume. A 206 is appended to the 20000-byte part. The 500 'X' bytes are
    // not the file's start; the server ignores Range and sends a 200, so the part must be replaced
    // rather than extended. A part that already holds all 65536 bytes asks for bytes=65536-, gets
    // a 416, and the downloader must ask again without Range.
    const TCase cases[] = {
        {"206 appends", body.left(20000), true, "bytes=20000-", false},
        {"200 starts over", QByteArray(500, 'X'), false, "bytes=500-", false},
        {"416 for a whole part starts over", body, true, "bytes=65536-", true},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.Name);
        THttpScript script;
        script.Body = body;
        script.SupportRange = item.ServerHonoursRange;
        FServer.Respond("/installer.exe", script);
        // Cleared so that Requests() counts only this case's exchanges.
        FServer.ClearRequests();
        QDir().mkpath(FDownloader.DestinationFolder());
        // Removes the previous case's final file, so that the read-back checks this run.
        QFile::remove(FinalPath());
        WriteAll(PartPath(), item.Part);

        EXPECT_TRUE(FDownloader.Start()) << FDownloader.LastError().toStdString();
        EXPECT_EQ(body, ReadAll(FinalPath()));
        EXPECT_FALSE(QFile::exists(PartPath()));
        const auto requests = FServer.Requests();
        ASSERT_EQ(item.AskedAgainWithoutRange ? 2u : 1u, requests.size());
        EXPECT_EQ(item.Range, requests.front().Header("Range"));
        if (item.AskedAgainWithoutRange) {
            EXPECT_FALSE(requests.back().HasHeader("Range"));
        }
    }
}

TEST_F(DownloaderTest, StopDiscardsAndPauseKeepsThePartFile)
{
    const QByteArray body = Payload(64 * 1024);
    THttpScript script;
    script.Body = body;
    // Small, delayed chunks make sure FOnBlock fires while bytes are still to come.
    script.ChunkSize = 4096;
    script.ChunkDelayMs = 10;
    FServer.Respond("/installer.exe", script);

    struct TCase
    {
        TDownloadStatus Request;
        bool PartKept;
    };
    // Stop must delete the part and Pause must keep it. Both make Start return false and leave
    // Status(), the last event and FStatusAtEnd equal to the requested state.
    for (const TCase item : {TCase{stStop, false}, TCase{stPause, true}}) {
        SCOPED_TRACE(int(item.Request));
        FStatusEvents.clear();
        // Captures item by reference, which is valid only while this iteration runs; FOnBlock is
        // reset before the resume below.
        FOnBlock = [&] { item.Request == stStop ? FDownloader.Stop() : FDownloader.Pause(); };
        EXPECT_FALSE(FDownloader.Start());
        EXPECT_EQ(item.Request, FDownloader.Status());
        EXPECT_EQ(item.PartKept, QFile::exists(PartPath()));
        EXPECT_FALSE(QFile::exists(FinalPath()));
        ASSERT_FALSE(FStatusEvents.empty());
        EXPECT_EQ(HR_SocketClose, FStatusEvents.back().Reason);
        EXPECT_EQ(item.Request, FStatusEvents.back().Status);
        EXPECT_EQ(item.Request, FStatusAtEnd);
    }
    // The paused part is continued by the next run.
    FOnBlock = nullptr;
    script.SupportRange = true;
    FServer.Respond("/installer.exe", script);
    // The size of the paused part depends on timing, so only the start of the Range header is
    // checked.
    EXPECT_TRUE(FDownloader.Resume()) << FDownloader.LastError().toStdString();
    EXPECT_TRUE(FServer.LastRequest().Header("Range").startsWith("bytes="));
    EXPECT_EQ(body, ReadAll(FinalPath()));
}

TEST_F(DownloaderTest, ErrorAnswerWritesNoFile)
{
    // An error status writes neither a part nor a final file. LastError carries the code, and the
    // end hook still runs once.
    FServer.Respond("/installer.exe", 404, "not here", "text/plain");
    EXPECT_FALSE(FDownloader.Start());
    EXPECT_TRUE(FDownloader.LastError().contains("404"));
    EXPECT_FALSE(QFile::exists(PartPath()));
    EXPECT_FALSE(QFile::exists(FinalPath()));
    EXPECT_EQ(1, FAfterDownloadCalls);
}

TEST_F(DownloaderTest, OnlyHttpAndHttpsAddressesAreAccepted)
{
    // Cases covered: a non-HTTP scheme, a file URL, an address without a scheme, and an empty one.
    // Each must throw EDownloaderException from Start before any hook runs, any request is sent or
    // any part file is created.
    for (const QString& url : {QStringLiteral("ftp://127.0.0.1/installer.exe"), QStringLiteral("file:///etc/hostname"),
                               QStringLiteral("127.0.0.1/installer.exe"), QString()}) {
        SCOPED_TRACE(url.toStdString());
        FDownloader.SetUrl(url);
        try {
            FDownloader.Start();
            ADD_FAILURE() << "no exception";
        } catch (const EDownloaderException& error) {
            EXPECT_FALSE(error.Message().isEmpty());
        }
        EXPECT_TRUE(FStatusEvents.empty());
        EXPECT_EQ(0, FAfterDownloadCalls);
    }
    EXPECT_TRUE(FServer.Requests().empty());
    EXPECT_FALSE(QFile::exists(PartPath()));
}

TEST_F(DownloaderTest, RedirectToAnotherSchemeIsRefused)
{
    THttpScript redirect;
    redirect.Status = 302;
    // A redirect to a file: URL must end as a failure without a final file.
    redirect.Headers = {{"Location", "file:///etc/hostname"}};
    FServer.Respond("/installer.exe", redirect);
    EXPECT_FALSE(FDownloader.Start());
    EXPECT_FALSE(FDownloader.LastError().isEmpty());
    EXPECT_FALSE(QFile::exists(FinalPath()));
}

// Only this prefix is compared, with startsWith; the text that follows it is not checked.
const QString NoSpaceStart = QStringLiteral("Não há espaço livre suficiente no disco para o download em ");

TEST_F(DownloaderTest, FileLargerThanTheFreeSpaceIsRefusedBeforeAByteIsWritten)
{
    // A 256 KiB disk mounted on the destination folder. The test is skipped where the mount is not
    // possible.
    const TTestSmallDisk disk(FDownloader.DestinationFolder(), 256 * 1024);
    if (!disk.IsMounted()) {
        GTEST_SKIP() << disk.SkipReason().toStdString();
    }
    // The 100 KiB part fits, but the remaining 1048576 - 102400 = 946176 bytes exceed the free
    // space. Start must fail before writing anything, leaving the part unchanged.
    const QByteArray body = Payload(1024 * 1024);
    THttpScript script;
    script.Body = body;
    script.SupportRange = true;
    FServer.Respond("/installer.exe", script);
    // A part from an earlier run fits; the rest of the file does not.
    WriteAll(PartPath(), body.left(100 * 1024));

    EXPECT_FALSE(FDownloader.Start());
    EXPECT_EQ(TDownloadFailure::NoSpace, FDownloader.LastFailure());
    EXPECT_TRUE(FDownloader.LastError().startsWith(NoSpaceStart)) << FDownloader.LastError().toStdString();
    EXPECT_EQ(body.left(100 * 1024), ReadAll(PartPath()));
    EXPECT_FALSE(QFile::exists(FinalPath()));
    EXPECT_EQ(HR_SocketClose, FStatusEvents.back().Reason);
    EXPECT_EQ(1, FAfterDownloadCalls);
}

TEST_F(DownloaderTest, DiskThatFillsDuringTheTransferKeepsWhatArrivedForTheNextRun)
{
    const TTestSmallDisk disk(FDownloader.DestinationFolder(), 256 * 1024);
    if (!disk.IsMounted()) {
        GTEST_SKIP() << disk.SkipReason().toStdString();
    }
    // The file fits when the transfer starts; then something else on the machine takes the rest of the disk.
    const QByteArray body = Payload(160 * 1024);
    THttpScript script;
    script.Body = body;
    script.ChunkSize = 16 * 1024;
    script.ChunkDelayMs = 5;
    FServer.Respond("/installer.exe", script);
    // The mutable filled flag makes Fill run on the first block only.
    FOnBlock = [&disk, filled = false]() mutable {
        if (!filled) {
            filled = true;
            disk.Fill();
        }
    };

    EXPECT_FALSE(FDownloader.Start());
    EXPECT_EQ(TDownloadFailure::NoSpace, FDownloader.LastFailure());
    EXPECT_TRUE(FDownloader.LastError().startsWith(NoSpaceStart)) << FDownloader.LastError().toStdString();
    EXPECT_FALSE(QFile::exists(FinalPath()));
    const QByteArray kept = ReadAll(PartPath());
    EXPECT_GT(kept.size(), 0);
    EXPECT_LT(kept.size(), body.size());
    // Whatever was kept must be an exact prefix of the body; otherwise resuming from its size
    // would corrupt the file.
    EXPECT_EQ(body.left(kept.size()), kept) << "the part must be a true beginning of the file";

    // Room made: the next run asks for the rest only.
    FOnBlock = nullptr;
    disk.Free();
    script.SupportRange = true;
    FServer.Respond("/installer.exe", script);
    EXPECT_TRUE(FDownloader.Start()) << FDownloader.LastError().toStdString();
    // The resume must ask for exactly the bytes after the kept part.
    EXPECT_EQ("bytes=" + QByteArray::number(kept.size()) + "-", FServer.LastRequest().Header("Range"));
    EXPECT_EQ(body, ReadAll(FinalPath()));
    // A success clears the NoSpace failure left by the previous run.
    EXPECT_EQ(TDownloadFailure::None, FDownloader.LastFailure());
}

TEST_F(DownloaderTest, PartIsContinuedOnlyFromItsOwnAddressAndVersionOfTheFile)
{
    const QByteArray first = Payload(64 * 1024);
    THttpScript script;
    script.Body = first;
    // The first run drops after 20000 bytes of a file tagged with ETag "v1".
    script.DropAfter = 20000;
    script.Headers = {{"ETag", "\"v1\""}};
    FServer.Respond("/installer.exe", script);
    EXPECT_FALSE(FDownloader.Start());
    ASSERT_EQ(first.left(20000), ReadAll(PartPath()));

    // Same address: continued, on condition that the server still has the same file.
    script.DropAfter = 30000;
    script.SupportRange = true;
    FServer.Respond("/installer.exe", script);
    // The resume sends If-Range with the stored ETag. It drops again after 30000 more bytes, so
    // the part reaches 50000.
    EXPECT_FALSE(FDownloader.Start());
    EXPECT_EQ("bytes=20000-", FServer.LastRequest().Header("Range"));
    EXPECT_EQ("\"v1\"", FServer.LastRequest().Header("If-Range"));
    ASSERT_EQ(first.left(50000), ReadAll(PartPath()));

    // Another address (the next version's installer): its file starts from nothing.
    const QByteArray second = QByteArray(48 * 1024, 'n');
    THttpScript other;
    other.Body = second;
    other.SupportRange = true;
    FServer.Respond("/installer-v2.exe", other);
    // With a new address, the old part is not continued: no Range is sent, the file downloads
    // whole, and neither the part nor the file at SourceFilePath remains.
    FDownloader.SetUrl(FServer.BaseUrl() + "/installer-v2.exe");
    EXPECT_TRUE(FDownloader.Start()) << FDownloader.LastError().toStdString();
    EXPECT_FALSE(FServer.LastRequest().HasHeader("Range"));
    EXPECT_EQ(second, ReadAll(FinalPath()));
    EXPECT_FALSE(QFile::exists(PartPath()));
    EXPECT_FALSE(QFile::exists(FDownloader.SourceFilePath()));
}

} // namespace
} // namespace kivo
