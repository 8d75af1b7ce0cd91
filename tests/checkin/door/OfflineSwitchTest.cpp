/*
 * Replays lists of server trips (an outcome and its milliseconds) through TOfflineSwitch and
 * checks where the desk goes offline and when it comes back. The first test is table-driven: each
 * case feeds its trips to Scan and keeps the first trip that reports a switch, then checks it
 * against the expected one. The second test takes a desk offline with two timeouts and drives
 * Probe until two prompt answers in a row bring it back.
 */
#include "checkin/offline/Kivo.Checkin.OfflineSwitch.h"

#include <gtest/gtest.h>
#include <vector>

using namespace kivo;

namespace {

// One replayed trip: the outcome and the duration that Scan and Probe both take.
struct TTrip
{
    TServerTrip Trip;
    qint64 Ms;
};

TTrip Ok(qint64 pMs)
{
    return {TServerTrip::Answered, pMs};
}

const TTrip kTimeout{TServerTrip::TimedOut, 5000};
const TTrip kDown{TServerTrip::Unreachable, 3};
const TTrip kOther{TServerTrip::OtherError, 10};

} // namespace

// The rule a desk follows to stop waiting for its server: the trip that switches it, or none.
TEST(OfflineSwitchTest, FailuresInARowOrASlowSpellTakeTheDeskOfflineAndNothingElseDoes)
{
    struct TCase
    {
        const char* Name;
        bool Allowed;
        std::vector<TTrip> Trips;
        int SwitchesAt; // the trip (from 1) that took the desk offline; 0: none did
    };
    // Twenty 40 ms answers come before most cases, so the desk has a usual speed before the trips
    // under test.
    const std::vector<TTrip> usual(20, Ok(40));
    auto after = [&usual](std::vector<TTrip> pTrips) {
        std::vector<TTrip> trips = usual;
        trips.insert(trips.end(), pTrips.begin(), pTrips.end());
        return trips;
    };
    // Expected switch points count past that prefix: base + 2 is the second appended trip, trip
    // 22.
    const int base = int(usual.size());
    const TCase cases[] = {
        {"one timeout is a scan to read again", true, after({kTimeout, Ok(40)}), 0},
        {"two timeouts in a row", true, after({kTimeout, kTimeout}), base + 2},
        {"a server that refuses twice", true, after({kDown, kDown}), base + 2},
        {"a timeout then a refusal", true, after({kTimeout, kDown}), base + 2},
        {"failures apart, with an answer between", true, after({kTimeout, Ok(40), kTimeout, Ok(40)}), 0},
        {"errors that say nothing about the server", true, after({kOther, kOther, kOther}), 0},
        {"an error of its own between two timeouts does not reset them", true, after({kTimeout, kOther, kTimeout}),
         base + 3},
        {"three answers in a row far slower than usual", true, after({Ok(2000), Ok(2500), Ok(1800)}), base + 3},
        {"two slow answers then a usual one", true, after({Ok(2000), Ok(2500), Ok(40), Ok(2000)}), 0},
        {"slower than usual but under the floor", true, after({Ok(1000), Ok(1000), Ok(1000)}), 0},
        {"slow answers from the very first are the usual, not a spell", true, {Ok(2000), Ok(2000), Ok(2000)}, 0},
        {"a desk not allowed offline never switches", false, after({kTimeout, kTimeout, kDown, kDown}), 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TOfflineSwitch desk(c.Allowed);
        int switched = 0;
        for (size_t i = 0; i < c.Trips.size(); ++i) {
            // Only the first true return is kept, so later trips in the same case cannot move the
            // recorded switch point.
            if (desk.Scan(c.Trips[i].Trip, c.Trips[i].Ms) && switched == 0) {
                switched = int(i) + 1;
            }
        }
        EXPECT_EQ(switched, c.SwitchesAt);
        // Offline must agree with whether any trip switched, so the state stays set after the
        // switching trip.
        EXPECT_EQ(desk.Offline(), c.SwitchesAt != 0);
    }
}

// Back online only when the server answers promptly twice in a row; scans meanwhile change nothing.
TEST(OfflineSwitchTest, ProbesBringTheDeskBackOnlyAfterTwoPromptAnswersInARow)
{
    TOfflineSwitch desk;
    ASSERT_FALSE(desk.Probe(TServerTrip::Answered, 10)) << "an online desk has nothing to come back from";
    // The first timeout leaves the desk online; the second switches it, as in the table above.
    desk.Scan(TServerTrip::TimedOut, 5000);
    ASSERT_TRUE(desk.Scan(TServerTrip::TimedOut, 5000));
    // Each probe is paired with whether it should bring the desk back: the unreachable trip and
    // the 1500 ms answer each break the run of prompt answers, so only the final 20 then 30 ms
    // pair returns true.
    const std::vector<std::pair<TTrip, bool>> probes = {{Ok(20), false},   {kDown, false},  {Ok(20), false},
                                                        {Ok(1500), false}, {Ok(20), false}, {Ok(30), true}};
    for (size_t i = 0; i < probes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(desk.Scan(TServerTrip::TimedOut, 5000)) << "an offline desk's scans do not count";
        EXPECT_EQ(desk.Probe(probes[i].first.Trip, probes[i].first.Ms), probes[i].second);
    }
    // After the probe that returned true, the desk is online again, and its failure count starts
    // over.
    EXPECT_FALSE(desk.Offline());
    // A fresh start: one timeout again is only a scan to read again.
    EXPECT_FALSE(desk.Scan(TServerTrip::TimedOut, 5000));
    EXPECT_TRUE(desk.Scan(TServerTrip::TimedOut, 5000));
}
