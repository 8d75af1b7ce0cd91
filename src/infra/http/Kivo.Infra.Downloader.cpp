#include "infra/http/Kivo.Infra.Downloader.h"

#include "infra/http/Kivo.Infra.CurlTransfer.h"
#include "platform/Kivo.Platform.FileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QUrl>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

namespace kivo {

namespace {

struct TRunningFlag
{
    bool& Flag;
    explicit TRunningFlag(bool& pFlag) : Flag(pFlag) { Flag = true; }
    ~TRunningFlag() { Flag = false; }
};

// "bytes 100-999/1000": the first byte and the full size (-1 when "*" or unreadable).
bool ParseContentRange(const QByteArray& pValue, qint64& pFirst, qint64& pTotal)
{
    QByteArray text = pValue.trimmed();
    if (!text.toLower().startsWith("bytes ")) {
        return false;
    }
    text = text.mid(6).trimmed();
    const qsizetype dash = text.indexOf('-');
    const qsizetype slash = text.indexOf('/');
    if (dash <= 0 || slash <= dash) {
        return false;
    }
    bool ok = false;
    pFirst = text.left(dash).toLongLong(&ok);
    if (!ok) {
        return false;
    }
    pTotal = text.mid(slash + 1).toLongLong(&ok);
    if (!ok) {
        pTotal = -1;
    }
    return true;
}

// Where a part file came from: the address and the server's version of the file (a strong ETag or the
// Last-Modified date), empty when it said none.
struct TPartSource
{
    bool Known = false;
    QString Url;
    QByteArray Validator;
};

TPartSource ReadPartSource(const QString& pPath)
{
    TPartSource source;
    QFile file(pPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return source;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    source.Known = !lines.isEmpty() && !lines.first().isEmpty();
    source.Url = QString::fromUtf8(lines.value(0));
    source.Validator = lines.value(1);
    return source;
}

// A weak ETag cannot stand in If-Range; the date can.
QByteArray ValidatorOf(const TCurlTransfer& pTransfer)
{
    const QByteArray etag = pTransfer.HeaderValue("ETag");
    if (!etag.isEmpty() && !etag.startsWith("W/")) {
        return etag;
    }
    return pTransfer.HeaderValue("Last-Modified");
}

// Whether the folder's disk has less than pBytes free; an unknown size or an unreadable disk passes.
bool LacksSpace(const QString& pFolder, qint64 pBytes)
{
    if (pBytes <= 0) {
        return false;
    }
    const QStorageInfo storage(pFolder);
    const qint64 available = storage.bytesAvailable();
    return storage.isValid() && available >= 0 && available < pBytes;
}

QString NoSpaceText(const QString& pFolder)
{
    return QStringLiteral("Não há espaço livre suficiente no disco para o download em ") +
           QDir::toNativeSeparators(pFolder) +
           QStringLiteral(". Libere espaço e tente novamente: o que já foi baixado será aproveitado.");
}

} // namespace

TDownloader::TDownloader() = default;

TDownloader::~TDownloader() = default;

QString TDownloader::FilePath() const
{
    return QDir(FDestinationFolder).filePath(FFileName);
}

QString TDownloader::PartFilePath() const
{
    return FilePath() + QStringLiteral(".part");
}

QString TDownloader::SourceFilePath() const
{
    return PartFilePath() + QStringLiteral(".source");
}

bool TDownloader::Start()
{
    return Run(stDownload);
}

bool TDownloader::Resume()
{
    return Run(stResume);
}

void TDownloader::Stop()
{
    FStatus = stStop;
}

void TDownloader::Pause()
{
    FStatus = stPause;
}

void TDownloader::CheckSettings() const
{
    if (FUrl.trimmed().isEmpty()) {
        throw EDownloaderException(QStringLiteral("Nenhum endereço de download foi informado."));
    }
    const QUrl url(FUrl.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) {
        throw EDownloaderException(QStringLiteral("Endereço de download inválido: ") + FUrl);
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        throw EDownloaderException(QStringLiteral("O download só aceita endereços http ou https: ") + FUrl);
    }
    if (FDestinationFolder.isEmpty() || FFileName.isEmpty()) {
        throw EDownloaderException(QStringLiteral("Nenhum arquivo de destino foi informado para o download."));
    }
    if (!QDir().mkpath(FDestinationFolder)) {
        throw EDownloaderException(QStringLiteral("Não foi possível criar a pasta ") + FDestinationFolder);
    }
}

bool TDownloader::Run(TDownloadStatus pStartStatus)
{
    // A second start from a handler while this one runs (a double click) is ignored: raising it would cross
    // the event loop that called the handler.
    if (FRunning) {
        return false;
    }
    CheckSettings();
    const TRunningFlag running(FRunning);
    FComplete = false;
    FLastError.clear();
    FLastFailure = TDownloadFailure::None;
    FStatus = pStartStatus;

    using TClock = std::chrono::steady_clock;
    const QString url = FUrl.trimmed();
    const QString partPath = PartFilePath();
    const QString sourcePath = SourceFilePath();
    QFile part(partPath);
    // A part of another address is no beginning of this file.
    QByteArray validator;
    if (QFileInfo::exists(partPath)) {
        const TPartSource source = ReadPartSource(sourcePath);
        if (source.Known && source.Url != url) {
            QFile::remove(partPath);
            QFile::remove(sourcePath);
        } else {
            validator = source.Validator;
        }
    }
    qint64 total = 0;
    qint64 downloaded = 0;
    qint64 sessionBytes = 0;
    TClock::time_point startedAt = TClock::now();

    auto stillWanted = [this] { return FStatus == stDownload || FStatus == stResume; };
    auto fireStatus = [&](THookSocketReason pReason) {
        if (OnHookStatus) {
            OnHookStatus(pReason, total, downloaded);
        }
    };
    auto fireMonitor = [&] {
        if (!OnHookMonitor) {
            return;
        }
        const double elapsed = std::chrono::duration<double>(TClock::now() - startedAt).count();
        const double speed = elapsed > 0 ? double(sessionBytes) / 1024.0 / elapsed : 0.0;
        qint64 seconds = qint64(elapsed);
        if (speed > 0 && total > 0) {
            seconds = qint64(std::ceil(double(qMax<qint64>(0, total - downloaded)) / (speed * 1024.0)));
        }
        const int sec = int(qMin<qint64>(seconds, std::numeric_limits<int>::max()));
        OnHookMonitor(total, downloaded, speed, sec / 3600, (sec / 60) % 60, sec);
    };
    auto processEvents = [this] {
        if (ProcessEvents) {
            ProcessEvents();
        }
    };

    TCurlTransfer transfer;
    transfer.SetConnectTimeout(FConnectTimeout);
    transfer.SetReadTimeout(FReadTimeout);

    std::optional<long> answer; // status of the final answer, once its first byte arrived
    bool ownFailure = false;    // this side stopped the transfer and said why in FLastError
    qint64 rangeFrom = -1;
    bool rangeRefused = false;

    auto fail = [&](TDownloadFailure pFailure, const QString& pText) {
        FLastFailure = pFailure;
        FLastError = pText;
        ownFailure = true;
        return false;
    };
    auto writeFailure = [&](qint64 pBytes) {
        if (part.error() == QFileDevice::ResourceError || LacksSpace(FDestinationFolder, pBytes)) {
            return fail(TDownloadFailure::NoSpace, NoSpaceText(FDestinationFolder));
        }
        return fail(TDownloadFailure::LocalFile, QStringLiteral("Não foi possível gravar o arquivo ") + partPath +
                                                     QStringLiteral(": ") + part.errorString());
    };
    // Unbuffered, so that a failed write is seen at once and not lost in a flush that nobody checks.
    auto openPart = [&](QIODevice::OpenMode pMode) {
        return part.open(QIODevice::WriteOnly | QIODevice::Unbuffered | pMode) || writeFailure(1);
    };

    // Decides, at the first body byte, whether the bytes continue the part file, replace it or are no file at all.
    auto acceptAnswer = [&]() -> bool {
        const long code = transfer.ResponseCode();
        answer = code;
        const qint64 length = transfer.ContentLength();
        if (code == 416 && rangeFrom > 0) {
            rangeRefused = true;
            return fail(TDownloadFailure::Transfer, QStringLiteral("O servidor recusou a continuação do download."));
        }
        if (code == 206) {
            const qint64 have = QFileInfo(partPath).size();
            qint64 first = -1;
            qint64 fullSize = -1;
            if (!ParseContentRange(transfer.HeaderValue("Content-Range"), first, fullSize) || first != have) {
                // Appending a different range would corrupt the file: drop it so the next run starts over.
                QFile::remove(partPath);
                QFile::remove(sourcePath);
                return fail(TDownloadFailure::Transfer,
                            QStringLiteral("O servidor enviou uma parte inesperada do arquivo; o download será "
                                           "reiniciado na próxima tentativa."));
            }
            downloaded = have;
            total = fullSize >= 0 ? fullSize : (length >= 0 ? have + length : 0);
            // Checked before a byte is written: a disk filled to the brim fails the desk's database and log too.
            if (LacksSpace(FDestinationFolder, total - have)) {
                return fail(TDownloadFailure::NoSpace, NoSpaceText(FDestinationFolder));
            }
            return openPart(QIODevice::Append);
        }
        if (code == 200) {
            downloaded = 0;
            total = length >= 0 ? length : 0;
            if (LacksSpace(FDestinationFolder, length - QFileInfo(partPath).size())) {
                return fail(TDownloadFailure::NoSpace, NoSpaceText(FDestinationFolder));
            }
            if (!openPart(QIODevice::Truncate)) {
                return false;
            }
            // The part now starts at this answer: remember where from, for the next run to continue it.
            QString ignored;
            if (!ReplaceFileContents(sourcePath, url.toUtf8() + '\n' + ValidatorOf(transfer) + '\n',
                                     TNewFileAccess::UserDefault, ignored)) {
                QFile::remove(sourcePath);
            }
            return true;
        }
        // An error page is no part of the file; what is already there stays for a later run.
        return fail(TDownloadFailure::Transfer,
                    QStringLiteral("O servidor respondeu ao download com o status %1.").arg(code));
    };

    transfer.OnConnect = [&] {
        startedAt = TClock::now();
        if (FStatus == stResume) {
            FStatus = stDownload;
        }
        fireStatus(HR_Connect);
    };
    transfer.OnData = [&](const char* pData, size_t pSize) -> bool {
        if (!answer && !acceptAnswer()) {
            return false;
        }
        if (part.write(pData, qint64(pSize)) != qint64(pSize)) {
            // The bytes that did go in are the file's next ones: the part stays a true beginning of it.
            return writeFailure(qint64(pSize));
        }
        downloaded += qint64(pSize);
        sessionBytes += qint64(pSize);
        fireStatus(HR_ReadCount);
        fireMonitor();
        processEvents();
        return stillWanted();
    };
    transfer.OnIdle = [&] {
        processEvents();
        return stillWanted();
    };

    bool exchanged = false;
    // A part file that is already whole gets 416 for its range: start over once without it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const qint64 have = QFileInfo::exists(partPath) ? QFileInfo(partPath).size() : 0;
        rangeFrom = have > 0 ? have : -1;
        transfer.SetRangeFrom(rangeFrom);
        // A server whose file changed since the part began answers the whole new file instead of a range.
        QList<QPair<QByteArray, QByteArray>> headers;
        if (rangeFrom > 0 && !validator.isEmpty()) {
            headers.append({"If-Range", validator});
        }
        transfer.SetHeaders(headers);
        answer.reset();
        rangeRefused = false;
        ownFailure = false;
        FLastError.clear();
        FLastFailure = TDownloadFailure::None;
        exchanged = transfer.Perform(url);
        // An answer without body still decides what the part file becomes.
        if (exchanged && !answer && stillWanted()) {
            exchanged = acceptAnswer();
        }
        if (rangeRefused && attempt == 0) {
            QFile::remove(partPath);
            QFile::remove(sourcePath);
            validator.clear();
            continue;
        }
        break;
    }
    part.close();

    if (FStatus == stStop) {
        QFile::remove(partPath);
        QFile::remove(sourcePath);
        FLastError = QStringLiteral("Download cancelado.");
        FLastFailure = TDownloadFailure::Cancelled;
    } else if (FStatus == stPause) {
        FLastError = QStringLiteral("Download pausado.");
        FLastFailure = TDownloadFailure::Cancelled;
    } else if (!exchanged) {
        if (!ownFailure) {
            FLastError = QStringLiteral("Falha no download: ") + transfer.ErrorText();
            FLastFailure = TDownloadFailure::Transfer;
        }
    } else if (const qint64 length = transfer.ContentLength(); length >= 0 && sessionBytes != length) {
        FLastError = QStringLiteral("Download incompleto: %1 de %2 bytes recebidos.").arg(sessionBytes).arg(length);
        FLastFailure = TDownloadFailure::Transfer;
    } else {
        const QString finalPath = FilePath();
        if (QFile::exists(finalPath) && !QFile::remove(finalPath)) {
            FLastError = QStringLiteral("Não foi possível substituir o arquivo ") + finalPath;
            FLastFailure = TDownloadFailure::LocalFile;
        } else if (!QFile::rename(partPath, finalPath)) {
            FLastError = QStringLiteral("Não foi possível renomear o arquivo ") + partPath;
            FLastFailure = TDownloadFailure::LocalFile;
        } else {
            QFile::remove(sourcePath);
            FComplete = true;
            if (total == 0 && downloaded > 0) {
                // The answer stated no size: it is known now, and the bar must be able to show the file whole.
                total = downloaded;
                fireStatus(HR_ReadCount);
            }
        }
    }

    if (!FComplete && FStatus != stStop && FStatus != stPause) {
        fireStatus(HR_Error);
    }
    fireStatus(HR_SocketClose);
    if (OnAfterDownload) {
        OnAfterDownload();
    }
    return FComplete;
}

} // namespace kivo
