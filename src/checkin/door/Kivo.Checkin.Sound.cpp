/*
 * Maps a scan's verdict to the sound the desk plays, and lists the sound files in the order of
 * TCheckinSound.
 */
#include "checkin/door/Kivo.Checkin.Sound.h"

#include "checkin/door/Kivo.Checkin.Detail.h"

namespace kivo {

TCheckinSound CheckinSoundFor(const TCheckinOutcome& pOutcome)
{
    switch (pOutcome.Verdict) {
    case TCheckinVerdict::Accepted:
        // Instead of the plain accepted sound: the attendant hears that there is something to check.
        return CheckinAttentionText(pOutcome).isEmpty() ? TCheckinSound::Accepted : TCheckinSound::Attention;
    case TCheckinVerdict::NotFound:
    case TCheckinVerdict::Refused:
        return TCheckinSound::Refused;
    case TCheckinVerdict::Error:
        // Error breaks out to the final return.
        break;
    }
    return TCheckinSound::Error;
}

QList<QUrl> CheckinSoundSources()
{
    // A sound finds its file by position in this list, so the order must match TCheckinSound.
    return {
        QUrl(QStringLiteral("qrc:/kivo/sounds/accepted.wav")),  QUrl(QStringLiteral("qrc:/kivo/sounds/refused.wav")),
        QUrl(QStringLiteral("qrc:/kivo/sounds/error.wav")),     QUrl(QStringLiteral("qrc:/kivo/sounds/paused.wav")),
        QUrl(QStringLiteral("qrc:/kivo/sounds/attention.wav")), QUrl(QStringLiteral("qrc:/kivo/sounds/offline.wav"))};
}

} // namespace kivo
