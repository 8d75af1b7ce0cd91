#pragma once

#include <QtGlobal>
#include <deque>

namespace kivo {

// How one scan's trip to the server went, as the offline switch counts it.
enum class TServerTrip
{
    Answered,    // the server answered (admitted, refused or not found alike)
    TimedOut,    // no answer within Server.ScanTimeout
    Unreachable, // refused, reset or lost connection: the server is not there
    OtherError   // a failure that says nothing about the server being there (a bad setting, a full disk)
};

// When a desk stops waiting for its server and decides from its local copy, and when it goes back.
//
// Offline after kFailuresToLeave trips in a row that timed out or found the server unreachable, or after
// kSlowToLeave answers in a row each slower than kSlowFactor times the usual answer (the median of the last
// kUsualWindow answers) and at least kSlowFloorMs. Back online after kProbesToReturn probes in a row answered within
// kProbeFastMs; the probes come every kProbeEveryMs while offline. A desk set not to go offline never leaves.
class TOfflineSwitch
{
public:
    static constexpr int kFailuresToLeave = 2;
    static constexpr int kSlowToLeave = 3;
    static constexpr int kSlowFactor = 5;
    static constexpr qint64 kSlowFloorMs = 1500;
    static constexpr int kUsualWindow = 50;
    static constexpr int kProbesToReturn = 2;
    static constexpr qint64 kProbeFastMs = 1000;
    static constexpr qint64 kProbeEveryMs = 2000;

    explicit TOfflineSwitch(bool pAllowed = true) : FAllowed(pAllowed) {}

    bool Offline() const { return FOffline; }
    bool Allowed() const { return FAllowed; }

    // A scan's trip while online; true when this trip took the desk offline.
    bool Scan(TServerTrip pTrip, qint64 pElapsedMs = 0);
    // A background probe's trip while offline; true when this probe brought the desk back online.
    bool Probe(TServerTrip pTrip, qint64 pElapsedMs = 0);

    // The usual answer time in ms (0 before any answer).
    qint64 UsualMs() const;

private:
    void GoOffline();

    bool FAllowed;
    bool FOffline = false;
    int FFailures = 0;
    int FSlow = 0;
    int FGoodProbes = 0;
    std::deque<qint64> FAnswers; // the last kUsualWindow answer times
};

} // namespace kivo
