/*
 * Turns log4cplus events into text lines. The TLogPatternLayout constructor parses the pattern
 * once into literal runs and items; Format walks that list for each event, fills each item from a
 * TLogEvent and applies its widths, and formatAndAppend first copies a log4cplus event into a
 * TLogEvent. %d items go through FormatLogDateTime, which reads its own date notation letter by
 * letter and calls itself for the compound tokens. %r counts from ProcessStart, set when this
 * file's statics are initialised.
 */
#include "logging/Kivo.Logging.Layout.h"

#include "logging/Kivo.Logging.Level.h"

#include <QLocale>
#include <chrono>
#include <log4cplus/spi/loggingevent.h>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <unistd.h>
#else
#include <QThread>
#endif

namespace kivo {

namespace {

const QDateTime ProcessStart = QDateTime::currentDateTime();

// Formats that the compound tokens expand into; here mm after dd is the month and nn is the
// minutes.
const QString ShortDateFormat = QStringLiteral("dd/mm/yyyy");
const QString ShortTimeFormat = QStringLiteral("hh:nn");
const QString LongTimeFormat = QStringLiteral("hh:nn:ss");

QString Padded(int pValue, int pDigits)
{
    // Zero-pads to pDigits: Padded(7, 2) gives "07"; a longer value is not cut.
    return QStringLiteral("%1").arg(pValue, pDigits, 10, QLatin1Char('0'));
}

// Length of the run of pChar (same letter case) that starts at pIndex.
int RunLength(const QString& pText, qsizetype pIndex)
{
    // The match is exact, so "Dd" is two runs of one.
    const QChar first = pText.at(pIndex);
    int count = 0;
    while (pIndex + count < pText.size() && pText.at(pIndex + count) == first) {
        ++count;
    }
    return count;
}

bool StartsWithNoCase(const QString& pText, qsizetype pIndex, QLatin1String pWord)
{
    return QStringView(pText).mid(pIndex).startsWith(pWord, Qt::CaseInsensitive);
}

// A twelve-hour clock when an am/pm marker follows somewhere after the hour.
bool TwelveHourAfter(const QString& pFormat, qsizetype pIndex)
{
    // Looks anywhere after the hour, so in "hh:nn am/pm" the hour is twelve-hour.
    const QString rest = pFormat.mid(pIndex);
    return rest.contains(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
           rest.contains(QLatin1String("a/p"), Qt::CaseInsensitive) ||
           rest.contains(QLatin1String("ampm"), Qt::CaseInsensitive);
}

// The marker in the letter case it was written in.
QString AmPm(const QString& pMarker, bool pAfternoon)
{
    // "am/pm" splits into two halves and gives "pm" in the afternoon, "A/P" gives "P"; an empty
    // marker, from "ampm", has one half and falls back to AM or PM.
    const QStringList halves = pMarker.split(QLatin1Char('/'));
    if (halves.size() == 2) {
        return pAfternoon ? halves.at(1) : halves.at(0);
    }
    return pAfternoon ? QStringLiteral("PM") : QStringLiteral("AM");
}

} // namespace

QString FormatLogDateTime(const QString& pFormat, const QDateTime& pTime)
{
    const QDate date = pTime.date();
    const QTime time = pTime.time();
    const QLocale locale = QLocale::system();
    QString out;
    QChar lastToken;
    qsizetype i = 0;
    while (i < pFormat.size()) {
        const QChar ch = pFormat.at(i);
        // Quoted text is copied without its quotes; an unclosed quote copies the rest of the
        // format.
        if (ch == QLatin1Char('\'') || ch == QLatin1Char('"')) {
            const qsizetype end = pFormat.indexOf(ch, i + 1);
            const qsizetype stop = end < 0 ? pFormat.size() : end;
            out += pFormat.mid(i + 1, stop - i - 1);
            i = stop + 1;
            continue;
        }
        // Anything that is not a letter, such as ':' or '/', is copied as written.
        if (!ch.isLetter()) {
            out += ch;
            ++i;
            continue;
        }
        QChar token = ch.toUpper();
        // lastToken is set only by letters, so in "hh:mm" the ':' between them does not stop mm
        // from meaning minutes.
        if (token == QLatin1Char('M') && lastToken == QLatin1Char('H')) {
            token = QLatin1Char('N');
        }
        lastToken = token;
        const int count = RunLength(pFormat, i);
        switch (token.unicode()) {
        case 'Y':
            // One or two y give the year's last two digits (2026 gives "26"); three or more give
            // all four.
            out += count <= 2 ? Padded(date.year() % 100, 2) : Padded(date.year(), 4);
            break;
        case 'M':
            if (count == 1) {
                out += QString::number(date.month());
            } else if (count == 2) {
                out += Padded(date.month(), 2);
            } else {
                // mmm gives the short month name and four or more the long one, from the system
                // locale.
                out += locale.monthName(date.month(), count == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
            }
            break;
        case 'D':
            if (count <= 2) {
                out += count == 1 ? QString::number(date.day()) : Padded(date.day(), 2);
            } else if (count <= 4) {
                out += locale.dayName(date.dayOfWeek(), count == 3 ? QLocale::ShortFormat : QLocale::LongFormat);
            } else if (count == 5) {
                // ddddd is the short date, dd/mm/yyyy; six or more d give the locale's long date.
                out += FormatLogDateTime(ShortDateFormat, pTime);
            } else {
                out += locale.toString(date, QLocale::LongFormat);
            }
            break;
        case 'H': {
            int hour = time.hour();
            if (TwelveHourAfter(pFormat, i)) {
                // Twelve-hour: 0 becomes 12 and 13 becomes 1.
                hour = hour % 12 == 0 ? 12 : hour % 12;
            }
            out += count == 1 ? QString::number(hour) : Padded(hour, 2);
            break;
        }
        case 'N':
            out += count == 1 ? QString::number(time.minute()) : Padded(time.minute(), 2);
            break;
        case 'S':
            out += count == 1 ? QString::number(time.second()) : Padded(time.second(), 2);
            break;
        case 'Z':
            out += count == 1 ? QString::number(time.msec()) : Padded(time.msec(), 3);
            break;
        case 'T':
            // t is hh:nn; tt or longer is hh:nn:ss.
            out += FormatLogDateTime(count == 1 ? ShortTimeFormat : LongTimeFormat, pTime);
            break;
        case 'C':
            out += FormatLogDateTime(ShortDateFormat + QLatin1Char(' ') + LongTimeFormat, pTime);
            break;
        case 'A': {
            const bool afternoon = time.hour() >= 12;
            // "am/pm" is tried before "a/p"; each branch moves i past the marker itself and
            // continues, skipping the i += count below, and an a that starts no marker is copied
            // as one letter.
            if (StartsWithNoCase(pFormat, i, QLatin1String("am/pm"))) {
                out += AmPm(pFormat.mid(i, 5), afternoon);
                i += 5;
            } else if (StartsWithNoCase(pFormat, i, QLatin1String("a/p"))) {
                out += AmPm(pFormat.mid(i, 3), afternoon);
                i += 3;
            } else if (StartsWithNoCase(pFormat, i, QLatin1String("ampm"))) {
                out += AmPm(QString(), afternoon);
                i += 4;
            } else {
                out += ch;
                ++i;
            }
            continue;
        }
        default:
            // Letters with no meaning here are copied as their whole run.
            out += pFormat.mid(i, count);
            break;
        }
        i += count;
    }
    return out;
}

quint64 CurrentLogThreadId()
{
#if defined(_WIN32)
    return quint64(GetCurrentThreadId());
#elif defined(__linux__)
    return quint64(gettid());
#else
    // Elsewhere the number is Qt's thread handle turned into an integer.
    return quint64(reinterpret_cast<quintptr>(QThread::currentThreadId()));
#endif
}

TLogPatternLayout::TLogPatternLayout(const QString& pPattern, const QString& pDateFormat) : FDateFormat(pDateFormat)
{
    QString literal;
    const auto flushLiteral = [&] {
        if (!literal.isEmpty()) {
            FItems.push_back(TItem{QChar(), literal});
            literal.clear();
        }
    };
    qsizetype i = 0;
    while (i < pPattern.size()) {
        const QChar ch = pPattern.at(i);
        // A '%' as the last character stays literal text.
        if (ch != QLatin1Char('%') || i + 1 >= pPattern.size()) {
            literal += ch;
            ++i;
            continue;
        }
        TItem item;
        // An item is '%', an optional '-', minimum width digits, then '.' and maximum width
        // digits, then the kind: "%-5p" gives the level left-aligned and padded to 5.
        qsizetype j = i + 1;
        if (pPattern.at(j) == QLatin1Char('-')) {
            item.LeftAlign = true;
            ++j;
        }
        while (j < pPattern.size() && pPattern.at(j).isDigit()) {
            item.MinWidth = item.MinWidth * 10 + pPattern.at(j).digitValue();
            ++j;
        }
        if (j < pPattern.size() && pPattern.at(j) == QLatin1Char('.')) {
            // A '.' with no digits leaves MaxWidth at 0, which Format reads as cutting the text to
            // nothing.
            item.MaxWidth = 0;
            ++j;
            while (j < pPattern.size() && pPattern.at(j).isDigit()) {
                item.MaxWidth = item.MaxWidth * 10 + pPattern.at(j).digitValue();
                ++j;
            }
        }
        const QChar kind = j < pPattern.size() ? pPattern.at(j) : QChar();
        // The copied text runs from the '%' to the unknown character, flags and widths included.
        if (!QStringLiteral("cdmnprtx%").contains(kind) || kind.isNull()) {
            // Not an item we know: the text stays as written.
            literal += pPattern.mid(i, j - i + 1);
            i = j + 1;
            continue;
        }
        item.Kind = kind;
        i = j + 1;
        // %d{format} takes its own date format; without a closing brace the '{' stays as literal
        // text after the item.
        if (kind == QLatin1Char('d') && i < pPattern.size() && pPattern.at(i) == QLatin1Char('{')) {
            const qsizetype close = pPattern.indexOf(QLatin1Char('}'), i);
            if (close > i) {
                item.Text = pPattern.mid(i + 1, close - i - 1);
                i = close + 1;
            }
        }
        // %% joins the literal text, so any width given to it is dropped.
        if (kind == QLatin1Char('%')) {
            literal += kind;
            continue;
        }
        // Pending literal text goes first so the items keep pattern order.
        flushLiteral();
        FItems.push_back(item);
    }
    flushLiteral();
}

QString TLogPatternLayout::ItemText(const TItem& pItem, const TLogEvent& pEvent) const
{
    switch (pItem.Kind.unicode()) {
    case 'c':
        return pEvent.LoggerName;
    case 'd':
        return FormatLogDateTime(pItem.Text.isEmpty() ? FDateFormat : pItem.Text, pEvent.Time);
    case 'm':
        return pEvent.Message;
    case 'n':
        return QStringLiteral("\r\n");
    case 'p':
        return LogLevelName(pEvent.Level);
    case 'r':
        // Milliseconds from ProcessStart to the event time.
        return QString::number(ProcessStart.msecsTo(pEvent.Time));
    case 't':
        return QString::number(pEvent.ThreadId);
    default:
        return QString();
    }
}

QString TLogPatternLayout::Format(const TLogEvent& pEvent) const
{
    QString line;
    for (const TItem& item : FItems) {
        if (item.Kind.isNull()) {
            line += item.Text;
            continue;
        }
        QString text = ItemText(item, pEvent);
        // The maximum keeps the end of the text: "a.b.Service" with %.7c gives "Service"; the
        // minimum then pads with spaces, on the right when '-' was given.
        if (item.MaxWidth >= 0 && text.size() > item.MaxWidth) {
            text = text.right(item.MaxWidth);
        }
        if (text.size() < item.MinWidth) {
            text = item.LeftAlign ? text.leftJustified(item.MinWidth) : text.rightJustified(item.MinWidth);
        }
        line += text;
    }
    return line;
}

void TLogPatternLayout::formatAndAppend(log4cplus::tostream& pOutput,
                                        const log4cplus::spi::InternalLoggingEvent& pEvent)
{
    using namespace std::chrono;
    TLogEvent event;
    // The log4cplus timestamp becomes milliseconds since the epoch, read as local time.
    event.Time =
        QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(pEvent.getTimestamp().time_since_epoch()).count());
    event.Level = pEvent.getLogLevel();
    event.LoggerName = QString::fromStdString(pEvent.getLoggerName());
    // Appends run on the logging thread (no asynchronous appenders are configured).
    event.ThreadId = CurrentLogThreadId();
    event.Message = QString::fromStdString(pEvent.getMessage());
    pOutput << Format(event).toStdString();
}

} // namespace kivo
