#pragma once

#include "Library/MusicFile.h"
#include <juce_graphics/juce_graphics.h>

// Receives the playback engine's state changes, always on the message thread.
// Every callback has an empty default; listeners override what they need and remove
// themselves from the engine before they are destroyed.
class PlaybackStateListener
{
public:
    virtual ~PlaybackStateListener() = default;

    virtual void onPlaybackStarted (const MusicFile&) {}
    virtual void onTrackFinished (const MusicFile&) {}
    virtual void onPlaybackPaused() {}
    virtual void onPlaybackResumed() {}
    virtual void onPlaybackStopped() {}
    virtual void onNetworkStreamFailed (const juce::String& /*url*/, const juce::String& /*stationName*/) {}
    // The same notice with why the address led to no stream (a korvo::station key, or empty),
    // as it was when the stream failed: a station started since has its own.
    virtual void onNetworkStreamFailedWithReason (const juce::String& url, const juce::String& stationName, const juce::String& /*reason*/)
    {
        onNetworkStreamFailed (url, stationName);
    }
    virtual void onStopRadioFallbackRequested() {}
    virtual void onPlaybackProgress (double /*positionSeconds*/, double /*lengthSeconds*/) {}
    virtual void onSeeked (double /*positionSeconds*/) {}
    virtual void onLyricsLoaded (const juce::File&, bool /*loaded*/) {}
    virtual void onLyricsCleared() {}
    virtual void onLyricsActiveEntryChanged (int /*index*/) {}
    virtual void onLyricsDownloadFinished (const juce::File&, bool /*success*/) {}
    // Lyrics were saved for the track that is playing now (its id as the remote faces give it).
    virtual void onCurrentTrackLyricsDownloaded (const juce::String& /*trackId*/) {}
    virtual void onPlaybackModeChanged (int /*mode*/) {}
    virtual void onMuteStateChanged (bool /*muted*/) {}
    virtual void onVolumeChanged (float /*linearVolume*/) {}
    virtual void onCurrentLyricsTextChanged (const juce::String&) {}
    virtual void onCurrentFileChanged (const MusicFile&, int /*index*/) {}
    virtual void onQueueChanged() {}
    virtual void onAlbumArtLoaded (const juce::Image&) {}
    virtual void onHighResCoverLoaded (const juce::Image&) {}
    virtual void onFavoriteStateChanged (const juce::String& /*path*/, bool /*favourite*/) {}
    virtual void onDspStateChanged() {}
    virtual void onPassthroughChanged (bool /*enabled*/) {}
    // A radio stream the engine opened has its audio coming: it connected, it is no longer opening.
    virtual void onStreamConnected (const juce::String& /*streamUrl*/) {}
    // The title a radio stream announces in its metadata (for example "Artist - Song").
    virtual void onStreamTitleChanged (const juce::String& /*streamUrl*/, const juce::String& /*title*/) {}
};
