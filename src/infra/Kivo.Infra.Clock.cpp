#include "infra/Kivo.Infra.Clock.h"

#include <optional>

namespace kivo {

namespace {

struct TClockState
{
    std::optional<QDateTime> Fixed;
    qint64 Offset = 0;
};

TClockState& State()
{
    static TClockState state;
    return state;
}

} // namespace

QDateTime TClock::Now()
{
    const TClockState& state = State();
    if (state.Fixed) {
        return *state.Fixed;
    }
    const QDateTime now = QDateTime::currentDateTime();
    return state.Offset == 0 ? now : now.addMSecs(state.Offset);
}

void TClock::SetFixed(const QDateTime& pTime)
{
    State().Fixed = pTime;
    State().Offset = 0;
}

void TClock::Advance(qint64 pMilliseconds)
{
    TClockState& state = State();
    if (state.Fixed) {
        state.Fixed = state.Fixed->addMSecs(pMilliseconds);
    } else {
        state.Offset += pMilliseconds;
    }
}

void TClock::SetOffset(qint64 pMilliseconds)
{
    State().Fixed.reset();
    State().Offset = pMilliseconds;
}

void TClock::Reset()
{
    State().Fixed.reset();
    State().Offset = 0;
}

} // namespace kivo
