#pragma once

#include "KorvoPch.h"

class PlaybackEngine;

// The one vocabulary of playback actions web pages may ask for ("playPause", "seekTo", ...):
// checks the page's arguments and calls the engine. Message thread only; keeps no state.
namespace PlaybackActions
{
struct Result
{
    bool ok = false;
    juce::String error; // empty on success
};

// onNothingToPlay (may be empty) is what "playPause" does when there is nothing to resume or start.
Result dispatch (PlaybackEngine& engine, const juce::String& action, const juce::Array<juce::var>& args,
                 const std::function<void()>& onNothingToPlay);
} // namespace PlaybackActions
