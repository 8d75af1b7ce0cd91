#include "checkin/door/Kivo.Checkin.Sound.h"

namespace kivo {

TCheckinSound CheckinSoundFor(const TCheckinOutcome& pOutcome)
{
    switch (pOutcome.Verdict) {
    case TCheckinVerdict::Accepted:
        return TCheckinSound::Accepted;
    case TCheckinVerdict::NotFound:
    case TCheckinVerdict::Refused:
        return TCheckinSound::Refused;
    case TCheckinVerdict::Error:
        break;
    }
    return TCheckinSound::Error;
}

} // namespace kivo
