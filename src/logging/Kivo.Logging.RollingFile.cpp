/*
 * Parses size settings and implements a log4cplus appender that writes each formatted event to one
 * QFile, rolling the file over to numbered backups before a line would take it past the maximum
 * size. append opens the file lazily through OpenFile, checks the size, calls RollOver when
 * needed, then writes and flushes. RollOver shifts the backups and reopens the file through
 * OpenFile. Failures go to the appender's error handler through ReportError, and none of them
 * throws.
 */
#include "logging/Kivo.Logging.RollingFile.h"

#include <QDir>
#include <QFileInfo>
#include <log4cplus/spi/loggingevent.h>
#include <log4cplus/thread/syncprims.h>

namespace kivo {

std::optional<qint64> ParseLogFileSize(const QString& pText)
{
    // Upper-casing makes the suffixes case-insensitive: " 10 kb" becomes "10 KB", is chopped to
    // "10" and yields 10 * 1024 = 10240.
    QString text = pText.trimmed().toUpper();
    qint64 unit = 1;
    if (text.endsWith(QLatin1String("KB"))) {
        unit = qint64(1024);
    } else if (text.endsWith(QLatin1String("MB"))) {
        unit = qint64(1024) * 1024;
    } else if (text.endsWith(QLatin1String("GB"))) {
        unit = qint64(1024) * 1024 * 1024;
    }
    if (unit != 1) {
        text.chop(2);
        text = text.trimmed();
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    // The division keeps number * unit within qint64. Zero, negative numbers and text such as "5B"
    // or "2 TB" are rejected.
    if (!ok || number <= 0 || number > TLogRollingFileAppender::Unlimited / unit) {
        return std::nullopt;
    }
    return number * unit;
}

TLogRollingFileAppender::TLogRollingFileAppender(const QString& pFileName, bool pAppend, qint64 pMaxFileSize,
                                                 int pMaxBackupIndex)
    : FFileName(pFileName), FAppend(pAppend), FMaxFileSize(pMaxFileSize), FMaxBackupIndex(qMax(0, pMaxBackupIndex)),
      FFile(pFileName)
{
}

TLogRollingFileAppender::~TLogRollingFileAppender()
{
    destructorImpl();
}

void TLogRollingFileAppender::close()
{
    log4cplus::thread::MutexGuard guard(access_mutex);
    FFile.close();
    closed = true;
}

void TLogRollingFileAppender::append(const log4cplus::spi::InternalLoggingEvent& pEvent)
{
    // The layout gives UTF-8; the file takes the platform's 8-bit text (UTF-8 here, the ANSI page on Windows).
    const QByteArray line = QString::fromStdString(formatEvent(pEvent)).toLocal8Bit();
    // Only the first successful open can truncate, and only when append is off. A reopen after a
    // roll-over, or a retry after a failed open, continues the file.
    if (!FFile.isOpen() && !OpenFile(!FAppend && !FOpenedBefore)) {
        return;
    }
    // With a 2MB limit (2097152 bytes) and 2097100 bytes already written, a 60-byte line makes
    // 2097160, so the file rolls over first.
    const qint64 size = FFile.size();
    // An empty file takes any line: rolling it over would only leave an empty backup.
    if (size > 0 && size + line.size() > FMaxFileSize) {
        RollOver();
        // RollOver leaves the file closed when reopening fails, and the line is then dropped.
        if (!FFile.isOpen()) {
            return;
        }
    }
    if (FFile.write(line) != line.size() || !FFile.flush()) {
        ReportError(QStringLiteral("Não foi possível gravar no arquivo de log ") + FFileName + QStringLiteral(": ") +
                    FFile.errorString());
    }
}

bool TLogRollingFileAppender::OpenFile(bool pTruncate)
{
    // mkpath creates every missing folder, and its result is ignored: a failure shows up in the
    // open below.
    QDir().mkpath(QFileInfo(FFileName).absolutePath());
    const bool opened = FFile.open(QIODevice::WriteOnly | (pTruncate ? QIODevice::Truncate : QIODevice::Append));
    if (!opened) {
        ReportError(QStringLiteral("Não foi possível abrir o arquivo de log ") + FFileName + QStringLiteral(": ") +
                    FFile.errorString());
        return false;
    }
    // This is set only after a success, so a failed first open is retried later, still truncating.
    FOpenedBefore = true;
    return true;
}

void TLogRollingFileAppender::RollOver()
{
    FFile.close();
    bool moved = true;
    if (FMaxBackupIndex > 0) {
        // With maxBackupIndex 3, this removes .3, moves .2 to .3 and .1 to .2, and then turns the
        // file itself into .1.
        QFile::remove(BackupName(FMaxBackupIndex));
        for (int n = FMaxBackupIndex - 1; n >= 1; --n) {
            if (QFile::exists(BackupName(n))) {
                QFile::remove(BackupName(n + 1));
                QFile::rename(BackupName(n), BackupName(n + 1));
            }
        }
        // QFile::rename does not overwrite, so a .1 that a failed move left behind is removed
        // before the file takes its name.
        QFile::remove(BackupName(1));
        moved = QFile::rename(FFileName, BackupName(1));
        if (!moved) {
            ReportError(QStringLiteral("Não foi possível renomear o arquivo de log ") + FFileName);
        }
    }
    // Without backups the file starts again empty; when the move failed it is continued, so nothing is lost.
    OpenFile(moved);
}

QString TLogRollingFileAppender::BackupName(int pIndex) const
{
    return FFileName + QLatin1Char('.') + QString::number(pIndex);
}

void TLogRollingFileAppender::ReportError(const QString& pText)
{
    errorHandler->error(pText.toStdString());
}

} // namespace kivo
