/*
 * Turns an action name and loosely typed page arguments into a call on the engine. dispatch()
 * tries playPause first, then a table of actions without arguments, then the branches that check
 * arguments or the Apple Music state themselves. A failure is returned before the engine is told
 * to do anything; success says that the call was made, not that playback changed.
 */
#include "Utils/Engine/PlaybackActions.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace PlaybackActions
{
namespace
{
Result ok() { return { true, {} }; }
Result fail (const juce::String& why) { return { false, why }; }

// Only numbers count: a page's "0.5" text or true is 0, as for a missing argument.
double firstNumber (const juce::Array<juce::var>& args)
{
    if (args.isEmpty())
        return 0.0;
    const auto& v = args.getReference (0);
    return (v.isInt() || v.isInt64() || v.isDouble()) ? (double) v : 0.0;
}

// Truncated toward zero; values beyond int (or NaN) from a page must not overflow the cast.
int truncated (double v)
{
    if (std::isnan (v))
        return 0;
    // For example, -2.7 gives -2 and 1e12 gives 2147483647; a double holds both int limits
    // exactly, so the clamped value always fits.
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), std::trunc (v));
}

// Zero stands for no known length, which makes seekTo refuse.
double durationSeconds (PlaybackEngine& engine)
{
    if (engine.appleMusicMirrorActive.load())
        return engine.appleMusicMirror.durationSec;
    // The transport counts its length in output-rate samples: its own seconds, not the
    // source's rate, give the track's duration when the two rates differ.
    if (engine.sourceSampleRate > 0.0 && engine.isSourceLoaded())
        return engine.getTransportLengthSeconds();
    return 0.0;
}

Result playPause (PlaybackEngine& engine, const std::function<void()>& onNothingToPlay)
{
    const int current = engine.currentIndex.load();
    // The mirror, the radio and the page's own player can be active without a queue index, so they
    // are tested before it. An index with no source loaded starts that entry; a queue without an
    // index goes through playNextFile(), which picks the entry according to the playback mode.
    if (engine.appleMusicMirrorActive.load() || engine.radioActive.load() || engine.pageFallbackActive.load()
        || (current >= 0 && engine.isSourceLoaded()))
        engine.playPauseToggle();
    else if (current >= 0)
        engine.playFileAtIndex (current);
    else if (! engine.playbackFiles.isEmpty())
        engine.playNextFile();
    else if (onNothingToPlay)
        onNothingToPlay();
    else
        return fail ("nothing to play");
    return ok();
}

using Simple = void (PlaybackEngine::*)();

// Only void engine methods without parameters fit this table; an action that needs an argument or
// a refusal needs its own branch in dispatch().
struct SimpleAction
{
    const char* name;
    Simple call;
};

constexpr SimpleAction simpleActions[] = {
    { "playNext", &PlaybackEngine::playNextFile },
    { "playPrevious", &PlaybackEngine::playPreviousFile },
    { "rewind10", &PlaybackEngine::rewind10Seconds },
    { "forward10", &PlaybackEngine::forward10Seconds },
    { "cyclePlaybackMode", &PlaybackEngine::cyclePlaybackMode },
    { "toggleFavorite", &PlaybackEngine::toggleFavoriteForCurrentTrack },
    { "toggleMute", &PlaybackEngine::toggleMute },
};

constexpr const char* readOnlyQueue = "Apple Music queue is read-only";
} // namespace

Result dispatch (PlaybackEngine& engine, const juce::String& action, const juce::Array<juce::var>& args,
                 const std::function<void()>& onNothingToPlay)
{
    const double number = firstNumber (args);
    const bool appleMusic = engine.appleMusicMirrorActive.load();

    if (action == "playPause")
        return playPause (engine, onNothingToPlay);

    // There is no Apple Music check here: methods such as playNextFile() and rewind10Seconds()
    // redirect to the mirror themselves.
    for (const auto& simple : simpleActions)
        if (action == simple.name)
        {
            (engine.*simple.call)();
            return ok();
        }

    if (action == "clearQueue")
    {
        if (appleMusic)
            return fail (readOnlyQueue);
        engine.clearQueue();
        return ok();
    }

    if (action == "setVolume")
    {
        if (args.isEmpty())
            return fail ("setVolume needs a 0..1 argument");
        // NaN is caught first because clamping would let it through. 1.7 becomes 1, and a text
        // argument, read as 0, sets the volume to 0.
        const auto volume = std::isnan (number) ? 0.0f : juce::jlimit (0.0f, 1.0f, (float) number);
        engine.setVolumeLinear (volume);
        engine.notifyVolumeChanged (volume);
        return ok();
    }

    if (action == "seekTo")
    {
        if (args.isEmpty())
            return fail ("seekTo needs a 0..1 ratio");
        const double duration = durationSeconds (engine);
        if (duration <= 0.0)
            return fail ("no duration to seek");
        // A ratio of 0.25 in a 240 second track seeks to 60 seconds. A ratio of 1 gives the full
        // length, which holdSeekForNext() may hold back until the following track is opened.
        engine.seekToPosition ((std::isnan (number) ? 0.0 : juce::jlimit (0.0, 1.0, number)) * duration);
        return ok();
    }

    if (action == "playQueueItem")
    {
        if (args.isEmpty())
            return fail ("queue index out of range");
        const int index = truncated (number);
        // With the mirror active the index counts in Apple Music's queue, so the size of
        // playbackFiles is no limit for it.
        if (appleMusic)
        {
            engine.playAppleMusicQueueIndex (index);
            return ok();
        }
        // playFileAtIndex() ignores a bad index silently; checking here lets the page learn of it.
        if (index < 0 || index >= engine.playbackFiles.size())
            return fail ("queue index out of range");
        engine.playFileAtIndex (index);
        return ok();
    }

    if (action == "removeQueueItem")
    {
        if (appleMusic)
            return fail (readOnlyQueue);
        if (args.isEmpty())
            return fail ("removeQueueItem needs an index");
        // An index outside the queue is ignored by the engine and still answered with success.
        engine.removeQueueItem (truncated (number));
        return ok();
    }

    if (action == "moveQueueItem")
    {
        if (appleMusic)
            return fail (readOnlyQueue);
        // The target counts places before the entry is taken out: moving from 1 to 4 ends at index
        // 3, and a target equal to the queue size puts the entry last.
        if (args.size() < 2)
            return fail ("moveQueueItem needs from/to indices");
        // Only the second index accepts a numeric text: the framework's general conversion.
        engine.moveQueueItem (truncated (number), truncated ((double) args.getReference (1)));
        return ok();
    }

    return fail ("unknown playback action: " + action);
}
} // namespace PlaybackActions
