#pragma once

#include "KorvoPch.h"
#include "UI/LyricsView.h"
#include "Utils/Engine/PlaybackStateListener.h"

class PlaybackEngine;

// The main window's lyrics panel: the current track's lyrics in the lyrics view, lit by the
// engine's clock, or what stands in for them: a search under way, an instrumental track, none
// found, a failed search. When the current track has none while the panel is open, it looks them
// up online once per track through the engine. Covers its parent above the transport bar.
// Message thread only.
class LyricsPanel : public juce::Component,
                    public PlaybackStateListener,
                    private juce::ComponentListener,
                    private juce::ChangeListener
{
public:
    enum class State
    {
        noTrack,
        searching,
        synced,
        plain,
        instrumental,
        notFound,
        failed
    };

    explicit LyricsPanel (PlaybackEngine& engine);
    ~LyricsPanel() override;

    std::function<void()> onClose;

    // Shows the panel over `parent` (added on first use) and looks the lyrics up when missing.
    void open (juce::Component& parent);
    void close();
    bool isOpen() const { return isVisible(); }

    // Looks the current track's lyrics up online; the panel shows the search until it ends.
    void searchOnline();

    State getState() const noexcept { return state; }
    juce::String getStatusText() const { return statusText; }
    LyricsComponent& getView() noexcept { return view; }

    // Re-reads what the engine holds for the current track.
    void refreshState();

    // Gives the view the stored lyrics look (sizes and colours). The panel also follows the
    // settings store by itself, so a change made anywhere shows while it is open.
    void applyStoredLook();

    // What a failed search tells the user, in the user's language: the reason alone for the
    // panel, and "title: reason" where the track must be named (the engine's message names the
    // file and carries the lyrics client's own error text).
    static juce::String failureReason (const juce::String& engineMessage, const juce::String& filePath);
    static juce::String failureText (const MusicFile& track, const juce::String& engineMessage);

    void paint (juce::Graphics& g) override;
    void resized() override;

    void onLyricsLoaded (const juce::File& file, bool found) override;
    void onLyricsCleared() override;
    void onCurrentFileChanged (const MusicFile& file, int index) override;
    void onSeeked (double position) override;

private:
    void componentMovedOrResized (juce::Component& c, bool moved, bool resized) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void watchSettings();
    void followParent();
    void searchIfMissing();
    bool currentTrackIsInstrumental() const;

    PlaybackEngine& engine;
    LyricsComponent view;
    juce::TextButton searchButton;
    juce::DrawableButton closeButton { "Close", juce::DrawableButton::ImageOnButtonBackground };
    juce::Component* watchedParent = nullptr;
    juce::PropertiesFile* watchedSettings = nullptr;
    State state = State::noTrack;
    juce::String statusText;
    juce::String searchingPath;
    juce::StringArray searchedPaths;
    juce::uint64 searchGeneration = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LyricsPanel)
    JUCE_DECLARE_NON_COPYABLE (LyricsPanel)
};
