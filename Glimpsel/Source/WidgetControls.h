#pragma once

#include "PlaybackIntents.h"

namespace glimpsel
{
// The four controls: two buttons and two on/off toggles, offered from the widget's menu.
struct ControlSpec
{
    const char* kind;
    Intent::Kind action;
    bool isToggle;
    const char* labelOff;
    const char* labelOn;
    const char* symbolOff;
    const char* symbolOn;
};

inline constexpr ControlSpec controlSpecs[] = {
    { WidgetKinds::playPauseControl, Intent::Kind::playPause, false, "Play / Pause", "Play / Pause", "playpause.fill", "playpause.fill" },
    { WidgetKinds::nextTrackControl, Intent::Kind::nextTrack, false, "Next Track", "Next Track", "forward.fill", "forward.fill" },
    { WidgetKinds::favoriteControl, Intent::Kind::setFavorite, true, "Favorite", "Favorited", "heart", "heart.fill" },
    { WidgetKinds::muteControl, Intent::Kind::setMute, true, "Mute", "Muted", "speaker.wave.2", "speaker.slash.fill" },
};

// The state a toggle shows: read from the player each time the control is reloaded; off when
// the player is away, its answer unusable or nothing is loaded.
struct FavoriteValueProvider
{
    static constexpr bool previewValue = true;
    static bool currentValue (PlayerCommands&);
};

struct MuteValueProvider
{
    static constexpr bool previewValue = false;
    static bool currentValue (PlayerCommands&);
};
} // namespace glimpsel
