#pragma once

#include "NowPlayingTimeline.h"

#include <functional>
#include <optional>

namespace glimpsel
{
// What the widget host does with timelines: asks for one, shows each entry from its date on,
// asks again when the reload policy says so or a reload is requested. A request while a build
// is in flight is not lost: one more build follows it. Message-thread only; the build itself
// runs elsewhere (startBuild hands it to a worker, whose result comes back through built()).
class TimelineScheduler
{
public:
    using StartBuild = std::function<void()>;

    explicit TimelineScheduler (StartBuild startBuild);

    void reload();
    void built (Timeline timeline);

    // The entry to show at `now`: the last one whose date has come (the first before any has).
    const NowPlayingEntry* entryAt (Date now) const;
    // When something changes next: the next entry's date or the reload date (not while a build
    // runs); nullopt before the first timeline and when nothing is due.
    std::optional<Date> nextWake (Date now) const;
    // Called at (or after) a wake date: starts the reload the policy asks for.
    void tick (Date now);

    bool isBuilding() const { return building; }
    Date reloadDate() const;

private:
    StartBuild startBuild;
    std::optional<Timeline> current;
    bool building = false, pending = false;
};
} // namespace glimpsel
