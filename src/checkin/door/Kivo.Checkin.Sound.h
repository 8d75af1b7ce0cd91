#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"

namespace kivo {

// The desk's sounds: one per kind of verdict, and a warning when scans stop reaching the field.
enum class TCheckinSound
{
    Accepted,
    Refused, // not found and refusals: the ticket's fault
    Error,   // a failure of the system: read the ticket again
    Paused
};

TCheckinSound CheckinSoundFor(const TCheckinOutcome& pOutcome);

} // namespace kivo
