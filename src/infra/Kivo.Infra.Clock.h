#pragma once

#include <QDateTime>

namespace kivo {

// The local wall-clock time the check-in rule reads. Tests pin it (SetFixed, Advance) or shift it
// (SetOffset) instead of waiting; by default it is the system's local time.
class TClock
{
public:
    static QDateTime Now();

    // Every Now() returns pTime until Advance, SetOffset or Reset.
    static void SetFixed(const QDateTime& pTime);
    // Moves a fixed clock on, or adds to the offset of a running one.
    static void Advance(qint64 pMilliseconds);
    // The system's time shifted by pMilliseconds.
    static void SetOffset(qint64 pMilliseconds);
    static void Reset();
};

} // namespace kivo
