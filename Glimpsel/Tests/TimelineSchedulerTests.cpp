/*
 * Drives the timeline scheduler with made-up clock values and counts how often it asks for a
 * build. The callback only counts, so the test plays the builder: reload() or a due tick() starts
 * a build, and built() delivers the timeline that ends it.
 */
#include "TimelineScheduler.h"

#include <gtest/gtest.h>

using namespace glimpsel;

namespace
{
Timeline timelineOf (std::vector<Date> dates, ReloadPolicy policy)
{
    Timeline t;
    for (auto d : dates)
    {
        NowPlayingEntry e;
        e.date = d;
        t.entries.push_back (e);
    }
    t.policy = policy;
    return t;
}
} // namespace

TEST (WidgetScheduler, ShowsEntriesAtTheirDatesAndReloadsByThePolicy)
{
    int builds = 0;
    TimelineScheduler s ([&] { ++builds; });
    EXPECT_EQ (s.entryAt (0), nullptr);
    s.reload();
    EXPECT_EQ (builds, 1);
    EXPECT_EQ (s.nextWake (100), std::nullopt);

    s.built (timelineOf ({ 100, 101.5, 109.5 }, { ReloadPolicy::Kind::atEnd, 0 }));
    struct Case
    {
        Date now;
        Date shown;
        std::optional<Date> wake;
    };
    // Before the first date the first entry is already shown, so 99 shows 100. Past the end the
    // wake stays at 109.5, a date gone by, which means the reload is due.
    const Case cases[] = { { 99, 100, 100 }, { 100, 100, 101.5 }, { 101.4, 100, 101.5 }, { 101.5, 101.5, 109.5 }, { 200, 109.5, 109.5 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (s.entryAt (c.now)->date, c.shown) << c.now;
        EXPECT_EQ (s.nextWake (c.now), c.wake) << c.now;
    }
    s.tick (109.4);
    EXPECT_EQ (builds, 1);
    s.tick (109.5); // atEnd: at the last entry's date
    EXPECT_EQ (builds, 2);
    EXPECT_EQ (s.entryAt (110)->date, 109.5); // the old timeline stays until the new one comes

    s.built (timelineOf ({ 110 }, { ReloadPolicy::Kind::after, 1010 }));
    // The last entry is at 110, so the only thing left to wake for is the reload date.
    EXPECT_EQ (s.nextWake (110), 1010);
    s.tick (1009);
    EXPECT_EQ (builds, 2);
    s.tick (1010);
    EXPECT_EQ (builds, 3);
}

TEST (WidgetScheduler, ARequestDuringABuildIsFollowedByExactlyOneMore)
{
    int builds = 0;
    TimelineScheduler s ([&] { ++builds; });
    s.reload();
    s.reload();
    s.reload();
    EXPECT_EQ (builds, 1);
    // The second and third reload were merged into one request, and delivering this timeline
    // starts its build at once.
    s.built (timelineOf ({ 1 }, { ReloadPolicy::Kind::after, 901 }));
    EXPECT_EQ (builds, 2);
    EXPECT_TRUE (s.isBuilding());
    s.built (timelineOf ({ 2 }, { ReloadPolicy::Kind::after, 902 }));
    EXPECT_EQ (builds, 2);
    EXPECT_FALSE (s.isBuilding());
    EXPECT_EQ (s.entryAt (5)->date, 2);

    // While a build waits on a slow player, the dated entries of the shown timeline still come on
    // time; only the reload date waits for the build.
    s.built (timelineOf ({ 10, 14, 18 }, { ReloadPolicy::Kind::atEnd, 0 }));
    s.reload();
    ASSERT_TRUE (s.isBuilding());
    EXPECT_EQ (s.nextWake (11), std::optional<Date> (14));
    // At 20 every entry has had its turn and the reload date is held back by the running build, so
    // the tick below starts nothing.
    EXPECT_EQ (s.nextWake (20), std::nullopt);
    s.tick (20);
    EXPECT_EQ (builds, 3);
}
