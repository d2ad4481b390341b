#pragma once

#include "Utils/Engine/PlaybackStateListener.h"

// The engine's first listener: hands every playback callback on to the pages and bridges that
// joined it, so that they need not register with the engine themselves. Message thread only.
// A listener removed during a broadcast is not called after its removal; destroying the bus
// empties the list and ends a broadcast in progress.
class PlaybackBus : public PlaybackStateListener
{
public:
    PlaybackBus() = default;
    ~PlaybackBus() override;

    void add (PlaybackStateListener* listener);
    void remove (PlaybackStateListener* listener);
    int size() const noexcept { return (int) listeners.size(); }

    // Calls fn for every listener except sender (which may be null).
    void broadcast (PlaybackStateListener* sender, const std::function<void (PlaybackStateListener&)>& fn);

    void onPlaybackStarted (const MusicFile& f) override { forward ([&] (auto& l) { l.onPlaybackStarted (f); }); }
    void onTrackFinished (const MusicFile& f) override { forward ([&] (auto& l) { l.onTrackFinished (f); }); }
    void onPlaybackPaused() override { forward ([] (auto& l) { l.onPlaybackPaused(); }); }
    void onPlaybackResumed() override { forward ([] (auto& l) { l.onPlaybackResumed(); }); }
    void onPlaybackStopped() override { forward ([] (auto& l) { l.onPlaybackStopped(); }); }
    void onNetworkStreamFailed (const juce::String& u, const juce::String& n) override { forward ([&] (auto& l) { l.onNetworkStreamFailed (u, n); }); }
    void onNetworkStreamFailedWithReason (const juce::String& u, const juce::String& n, const juce::String& r) override
    {
        forward ([&] (auto& l) { l.onNetworkStreamFailedWithReason (u, n, r); });
    }
    void onStopRadioFallbackRequested() override { forward ([] (auto& l) { l.onStopRadioFallbackRequested(); }); }
    void onPlaybackProgress (double p, double len) override { forward ([=] (auto& l) { l.onPlaybackProgress (p, len); }); }
    void onSeeked (double p) override { forward ([=] (auto& l) { l.onSeeked (p); }); }
    void onLyricsLoaded (const juce::File& f, bool ok) override { forward ([&] (auto& l) { l.onLyricsLoaded (f, ok); }); }
    void onLyricsCleared() override { forward ([] (auto& l) { l.onLyricsCleared(); }); }
    void onLyricsActiveEntryChanged (int i) override { forward ([=] (auto& l) { l.onLyricsActiveEntryChanged (i); }); }
    void onLyricsDownloadFinished (const juce::File& f, bool ok) override { forward ([&] (auto& l) { l.onLyricsDownloadFinished (f, ok); }); }
    void onPlaybackModeChanged (int m) override { forward ([=] (auto& l) { l.onPlaybackModeChanged (m); }); }
    void onMuteStateChanged (bool m) override { forward ([=] (auto& l) { l.onMuteStateChanged (m); }); }
    void onVolumeChanged (float v) override { forward ([=] (auto& l) { l.onVolumeChanged (v); }); }
    void onCurrentLyricsTextChanged (const juce::String& t) override { forward ([&] (auto& l) { l.onCurrentLyricsTextChanged (t); }); }
    void onCurrentFileChanged (const MusicFile& f, int i) override { forward ([&] (auto& l) { l.onCurrentFileChanged (f, i); }); }
    void onQueueChanged() override { forward ([] (auto& l) { l.onQueueChanged(); }); }
    void onAlbumArtLoaded (const juce::Image& im) override { forward ([&] (auto& l) { l.onAlbumArtLoaded (im); }); }
    void onHighResCoverLoaded (const juce::Image& im) override { forward ([&] (auto& l) { l.onHighResCoverLoaded (im); }); }
    void onFavoriteStateChanged (const juce::String& p, bool fav) override { forward ([&] (auto& l) { l.onFavoriteStateChanged (p, fav); }); }
    void onDspStateChanged() override { forward ([] (auto& l) { l.onDspStateChanged(); }); }
    void onPassthroughChanged (bool on) override { forward ([=] (auto& l) { l.onPassthroughChanged (on); }); }
    void onStreamTitleChanged (const juce::String& u, const juce::String& t) override { forward ([&] (auto& l) { l.onStreamTitleChanged (u, t); }); }

private:
    template <typename Fn>
    void forward (Fn&& fn) { broadcast (nullptr, fn); }

    std::vector<PlaybackStateListener*> listeners;
    // Bumped by every removal and by destruction: a broadcast re-checks membership after it.
    std::shared_ptr<int> generation = std::make_shared<int> (0);

    JUCE_DECLARE_NON_COPYABLE (PlaybackBus)
};
