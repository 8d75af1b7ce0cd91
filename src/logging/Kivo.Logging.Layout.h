#pragma once

#include <QDateTime>
#include <QString>
#include <log4cplus/layout.h>
#include <vector>

namespace kivo {

// What one log line is made of.
struct TLogEvent
{
    QDateTime Time;
    int Level = 0;
    QString LoggerName;
    quint64 ThreadId = 0;
    QString Message;
};

// Date-time text for the "dateFormat" of "Logs.properties", in the notation the file has always used:
// y, m, d, h, n (minutes), s, z (milliseconds), am/pm, a/p; m or mm right after an hour means minutes;
// text in quotes is copied; ":" and "/" are the time and date separators.
QString FormatLogDateTime(const QString& pFormat, const QDateTime& pTime);

// Numeric id of the calling thread, as the operating system numbers it.
quint64 CurrentLogThreadId();

// Builds lines from a pattern: %d date-time (the layout's date format, or %d{format}), %p level name,
// %c logger name, %t thread id, %m message, %n CR LF, %r milliseconds since start, %x (empty),
// %% a percent sign. An item may carry "-" (align left), a minimum width and "." a maximum width.
class TLogPatternLayout : public log4cplus::Layout
{
public:
    TLogPatternLayout(const QString& pPattern, const QString& pDateFormat);

    QString Format(const TLogEvent& pEvent) const;
    void formatAndAppend(log4cplus::tostream& pOutput, const log4cplus::spi::InternalLoggingEvent& pEvent) override;

private:
    struct TItem
    {
        QChar Kind; // '\0' for literal text
        QString Text;
        bool LeftAlign = false;
        int MinWidth = 0;
        int MaxWidth = -1;
    };

    QString ItemText(const TItem& pItem, const TLogEvent& pEvent) const;

    std::vector<TItem> FItems;
    QString FDateFormat;
};

} // namespace kivo
