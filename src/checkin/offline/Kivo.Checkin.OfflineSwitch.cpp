/*
 * Decides from a stream of server trips when a desk goes offline and when it comes back. Scan
 * counts failures and slow answers only while online, Probe counts fast answers only while
 * offline, and each returns true on the call that flips the state. GoOffline and the return in
 * Probe reset all counters, so each phase starts fresh.
 */
#include "checkin/offline/Kivo.Checkin.OfflineSwitch.h"

#include <algorithm>
#include <vector>

namespace kivo {

qint64 TOfflineSwitch::UsualMs() const
{
    if (FAnswers.empty()) {
        return 0;
    }
    // Median by nth_element on a copy; with an even count it is the upper middle, e.g. 100, 200,
    // 300, 400 gives 300.
    std::vector<qint64> sorted(FAnswers.begin(), FAnswers.end());
    const auto middle = sorted.begin() + qsizetype(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    return *middle;
}

void TOfflineSwitch::GoOffline()
{
    FOffline = true;
    FFailures = 0;
    FSlow = 0;
    FGoodProbes = 0;
}

bool TOfflineSwitch::Scan(TServerTrip pTrip, qint64 pElapsedMs)
{
    if (FOffline) {
        return false;
    }
    switch (pTrip) {
    case TServerTrip::Answered: {
        FFailures = 0;
        // Slow against what this desk usually sees, never against a handful of first answers alone.
        const qint64 usual = UsualMs();
        const bool slow =
            FAnswers.size() >= size_t(kSlowToLeave) && pElapsedMs >= std::max(kSlowFloorMs, usual * kSlowFactor);
        FSlow = slow ? FSlow + 1 : 0;
        if (!slow) {
            // A slow spell does not become the usual it is measured against.
            FAnswers.push_back(pElapsedMs);
            if (FAnswers.size() > size_t(kUsualWindow)) {
                FAnswers.pop_front();
            }
        }
        if (FAllowed && FSlow >= kSlowToLeave) {
            GoOffline();
            return true;
        }
        return false;
    }
    case TServerTrip::TimedOut:
    case TServerTrip::Unreachable:
        ++FFailures;
        if (FAllowed && FFailures >= kFailuresToLeave) {
            GoOffline();
            return true;
        }
        return false;
    // Counts neither way and leaves the failure streak as it is.
    case TServerTrip::OtherError:
        return false;
    }
    return false;
}

bool TOfflineSwitch::Probe(TServerTrip pTrip, qint64 pElapsedMs)
{
    if (!FOffline) {
        return false;
    }
    if (pTrip == TServerTrip::Answered && pElapsedMs <= kProbeFastMs) {
        ++FGoodProbes;
    } else {
        FGoodProbes = 0;
    }
    if (FGoodProbes >= kProbesToReturn) {
        FOffline = false;
        FGoodProbes = 0;
        FFailures = 0;
        FSlow = 0;
        return true;
    }
    return false;
}

} // namespace kivo
