/*
 * Holds the timeline on show, picks the entry for a given time and starts a new build when its
 * policy says so. Builds run one at a time, and each startBuild() must be answered by built().
 * Nothing here locks, so the calls belong on one thread.
 */
#include "TimelineScheduler.h"

#include <limits>

namespace glimpsel
{
TimelineScheduler::TimelineScheduler (StartBuild s) : startBuild (std::move (s)) {}

void TimelineScheduler::reload()
{
    if (building)
    {
        // Three requests during one build lead to a single further build.
        pending = true;
        return;
    }
    // Set before the call, so that a built() arriving from inside startBuild() is not overwritten.
    building = true;
    startBuild();
}

void TimelineScheduler::built (Timeline timeline)
{
    building = false;
    // An empty timeline leaves the old one on show, which also keeps front() and back() valid
    // elsewhere.
    if (! timeline.entries.empty())
        current = std::move (timeline);
    if (pending)
    {
        pending = false;
        reload();
    }
}

Date TimelineScheduler::reloadDate() const
{
    if (! current)
        return std::numeric_limits<Date>::infinity();
    if (current->policy.kind == ReloadPolicy::Kind::atEnd)
        return current->entries.back().date;
    return current->policy.date;
}

const NowPlayingEntry* TimelineScheduler::entryAt (Date now) const
{
    if (! current)
        return nullptr;
    // The first entry is shown even before its date. The pointer holds until built() replaces the
    // timeline.
    const NowPlayingEntry* shown = &current->entries.front();
    for (const auto& e : current->entries)
        if (e.date <= now)
            shown = &e;
    return shown;
}

std::optional<Date> TimelineScheduler::nextWake (Date now) const
{
    if (! current)
        return std::nullopt;
    // A slow build (the player hung) must not hold back the lyric lines already dated.
    std::optional<Date> next;
    // tick() starts nothing during a build, so a wake for the reload would be wasted.
    if (! building)
        next = reloadDate();
    for (const auto& e : current->entries)
        if (e.date > now)
        {
            next = next ? std::min (*next, e.date) : e.date;
            break;
        }
    return next;
}

void TimelineScheduler::tick (Date now)
{
    if (current && ! building && now >= reloadDate())
        reload();
}
} // namespace glimpsel
