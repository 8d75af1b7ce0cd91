/*
 * Keeps one process-wide clock state behind a mutex, so threads reading Now and a test setting it
 * never see a half-written value. Now returns the pinned time when one is set, or else the
 * system's local time plus the offset. SetFixed and SetOffset each clear the other mode, Advance
 * moves whichever mode is active, and Reset returns to plain system time.
 */
#include "infra/Kivo.Infra.Clock.h"

#include <mutex>
#include <optional>

namespace kivo {

namespace {

// Scan threads read the clock while a test sets it.
struct TClockState
{
    std::mutex Mutex;
    std::optional<QDateTime> Fixed;
    qint64 Offset = 0;
};

TClockState& State()
{
    // A function-local static is built on first use, and C++ makes that initialisation
    // thread-safe.
    static TClockState state;
    return state;
}

} // namespace

QDateTime TClock::Now()
{
    TClockState& state = State();
    std::lock_guard lock(state.Mutex);
    if (state.Fixed) {
        return *state.Fixed;
    }
    const QDateTime now = QDateTime::currentDateTime();
    return state.Offset == 0 ? now : now.addMSecs(state.Offset);
}

void TClock::SetFixed(const QDateTime& pTime)
{
    TClockState& state = State();
    std::lock_guard lock(state.Mutex);
    state.Fixed = pTime;
    state.Offset = 0;
}

void TClock::Advance(qint64 pMilliseconds)
{
    TClockState& state = State();
    std::lock_guard lock(state.Mutex);
    if (state.Fixed) {
        // For example, a clock fixed at 10:00:00 and advanced by 90000 reads 10:01:30, while the
        // offset stays 0.
        state.Fixed = state.Fixed->addMSecs(pMilliseconds);
    } else {
        state.Offset += pMilliseconds;
    }
}

void TClock::SetOffset(qint64 pMilliseconds)
{
    TClockState& state = State();
    std::lock_guard lock(state.Mutex);
    state.Fixed.reset();
    state.Offset = pMilliseconds;
}

void TClock::Reset()
{
    TClockState& state = State();
    std::lock_guard lock(state.Mutex);
    state.Fixed.reset();
    state.Offset = 0;
}

} // namespace kivo
