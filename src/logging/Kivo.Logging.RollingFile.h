#pragma once

#include <QFile>
#include <QString>
#include <limits>
#include <log4cplus/appender.h>
#include <optional>

namespace kivo {

// A size such as "2MB", "100KB", "1GB" or a plain number of bytes; empty when it is none of these.
std::optional<qint64> ParseLogFileSize(const QString& pText);

// Writes formatted lines to one file and, before a line would take the file past its maximum size,
// moves the file to name.1 (name.1 to name.2 and so on up to the maximum backup index, dropping the
// oldest). Missing folders of the file name are created when the file is opened, which happens at the
// first line. log4cplus serialises the calls to append and close.
class TLogRollingFileAppender : public log4cplus::Appender
{
public:
    static constexpr qint64 Unlimited = std::numeric_limits<qint64>::max();

    TLogRollingFileAppender(const QString& pFileName, bool pAppend, qint64 pMaxFileSize, int pMaxBackupIndex);
    ~TLogRollingFileAppender() override;

    void close() override;

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& pEvent) override;

private:
    bool OpenFile(bool pTruncate);
    void RollOver();
    QString BackupName(int pIndex) const;
    void ReportError(const QString& pText);

    QString FFileName;
    bool FAppend;
    qint64 FMaxFileSize;
    int FMaxBackupIndex;
    QFile FFile;
    bool FOpenedBefore = false;
};

} // namespace kivo
