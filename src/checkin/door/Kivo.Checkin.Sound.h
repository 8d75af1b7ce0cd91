#pragma once

#include "checkin/Kivo.Checkin.Outcome.h"

#include <QList>
#include <QUrl>

namespace kivo {

// The desk's sounds: one per kind of verdict, and a warning when scans stop reaching the field.
enum class TCheckinSound
{
    Accepted,
    Refused, // not found and refusals: the ticket's fault
    Error,   // a failure of the system: read the ticket again
    Paused,
    Attention, // accepted, but the attendant must check something first (a document, ...)
    Offline    // the server is gone: the desk decides from its local copy
};

TCheckinSound CheckinSoundFor(const TCheckinOutcome& pOutcome);

// The WAV file of every sound, in the order of TCheckinSound.
QList<QUrl> CheckinSoundSources();

} // namespace kivo
