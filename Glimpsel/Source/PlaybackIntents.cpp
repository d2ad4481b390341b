/*
 * Carries out the widget's buttons and controls as requests to the player, then asks for a refresh
 * of what shows its state. Intent::perform() sends through PlayerCommands and refreshes through
 * SurfaceReloader, so it needs neither a network nor a window of its own. Seeking and setting a
 * value first fetch the current state. The two value providers at the end read the state a control
 * is to show.
 */
#include "PlaybackIntents.h"

namespace glimpsel
{
namespace PlaybackSurfaces
{
void reloadWidget (SurfaceReloader& r)
{
    r.reloadTimelines (WidgetKinds::nowPlaying);
}

void reloadControls (SurfaceReloader& r)
{
    if (! r.controlsAvailable())
        return;
    // Play/pause and next are buttons without state: nothing to re-read.
    r.reloadControls (WidgetKinds::favoriteControl);
    r.reloadControls (WidgetKinds::muteControl);
}

void reload (SurfaceReloader& r)
{
    reloadWidget (r);
    reloadControls (r);
}
} // namespace PlaybackSurfaces

// Position 5 with offset -10 gives 0, and 200 with +15 in a track of 210 gives 210. With an
// unknown duration of 0 the target is 0, whatever the position.
double seekTarget (double position, double duration, double offset)
{
    double target = position + offset;
    if (! (target > 0)) // also NaN
        target = 0;
    const double limit = duration > 0 ? duration : 0;
    return limit < target ? limit : target;
}

juce::String Intent::title (Kind k)
{
    switch (k)
    {
        case Kind::playPause: return "Play / Pause";
        case Kind::nextTrack: return "Next Track";
        case Kind::previousTrack: return "Previous Track";
        case Kind::toggleFavorite: return "Toggle Favorite";
        case Kind::toggleMute: return "Toggle Mute";
        case Kind::seek: return "Seek";
        case Kind::setFavorite: return "Set Favorite";
        case Kind::setMute: return "Set Mute";
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new kind lacks a title.
    return {};
}

void Intent::perform (PlayerCommands& api, SurfaceReloader& surfaces) const
{
    // A refused post refreshes nothing, since what is shown still holds.
    const auto command = [&] (const char* path)
    {
        if (api.post (path))
            PlaybackSurfaces::reload (surfaces);
    };
    switch (kind)
    {
        case Kind::playPause: return command ("/api/v1/player/toggle");
        case Kind::nextTrack: return command ("/api/v1/player/next");
        case Kind::previousTrack: return command ("/api/v1/player/previous");
        case Kind::toggleFavorite: return command ("/api/v1/player/favorite/toggle");
        case Kind::toggleMute: return command ("/api/v1/player/mute");
        case Kind::seek:
        {
            const auto now = api.fetchNowPlaying();
            if (! now || ! now.value->track)
                return;
            // The pointer and the var share ownership by reference count, so the object outlives
            // the call and is then freed.
            juce::DynamicObject::Ptr body = new juce::DynamicObject();
            body->setProperty ("position", seekTarget (now.value->position, now.value->duration, offsetSeconds));
            if (api.postJSON ("/api/v1/player/seek", juce::var (body.get())))
                PlaybackSurfaces::reload (surfaces);
            return;
        }
        case Kind::setFavorite:
        case Kind::setMute:
        {
            const auto now = api.fetchNowPlaying();
            if (now && now.value->track)
            {
                // The requests sent here only toggle, so one goes out just when the wanted value
                // differs from the fetched one: asking for favourite on a track that already is
                // one must not clear it. A missing mute state counts as not muted.
                const bool current = kind == Kind::setFavorite ? now.value->isFavorite : now.value->isMuted.value_or (false);
                if (value != current)
                {
                    if (api.post (kind == Kind::setFavorite ? "/api/v1/player/favorite/toggle" : "/api/v1/player/mute"))
                    {
                        PlaybackSurfaces::reload (surfaces);
                        return;
                    }
                }
            }
            // Nothing changed: the control snaps back to the player's real state.
            PlaybackSurfaces::reloadControls (surfaces);
            return;
        }
    }
}
} // namespace glimpsel

#include "WidgetControls.h"

namespace glimpsel
{
// False also stands for a failed fetch and for no track, so the control then looks switched off.
bool FavoriteValueProvider::currentValue (PlayerCommands& api)
{
    const auto now = api.fetchNowPlaying();
    return now && now.value->track && now.value->isFavorite;
}

// As with the favourite, an unreachable player, a missing track and a missing mute state all read
// as false.
bool MuteValueProvider::currentValue (PlayerCommands& api)
{
    const auto now = api.fetchNowPlaying();
    return now && now.value->track && now.value->isMuted.value_or (false);
}
} // namespace glimpsel
