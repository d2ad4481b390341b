#pragma once

#include "KorvoPch.h"
#include "Compat/CachedShadow.h"
#include "Utils/LyricsData.h"
#include "Utils/Engine/PlaybackStateListener.h"

#include <unordered_map>

// Rows of unsynced lyrics: one line per row, centred, shrunk to fit before it is cut.
class PlainLyricsListBoxModel : public juce::ListBoxModel
{
public:
    juce::StringArray lines;
    float fontSize = 14.0f;
    int rowHeight = 28;
    juce::Colour colour { 0xD9FFFFFFu };

    int getNumRows() override { return lines.size(); }
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
};

// The lyrics display: synced lyrics as a column centred on the lit entry, each line gliding and
// fading on its own spring, the lit line bold with a glow and its words filling as they are sung;
// unsynced lyrics as a scrolling list. Dragging the column and releasing seeks to the line that
// was dragged to the middle.
//
// The lit entry is the one at the view's own time plus its lead (LyricsData::indexAt): the view
// never moves the active entry of the data it shows, which has one writer (the engine's clock),
// and never touches that data's listeners. Message thread only.
class LyricsComponent : public juce::Component,
                        public PlaybackStateListener,
                        public juce::Timer
{
public:
    struct DisplayLine
    {
        juce::String text;
        int distance = 0;
        int entryIndex = 0;
        int lineIndex = 0;
        bool isPast = false;
    };

    struct LyricsLayoutCache
    {
        bool valid = false;
        int activeIndex = -1, entryCount = 0;
        float width = 0.0f, dragOffset = 0.0f, baseFontSize = 0.0f;
        std::vector<DisplayLine> lines;
        std::vector<float> centres;
        float activeBlockCentre = 0.0f;
        float slotHeights[4] {};
        float gap = 0.0f;
    };

    struct ClassicSpring
    {
        float position = 0.0f, velocity = 0.0f, opacity = 0.0f, opacityVelocity = 0.0f;
        bool initialised = false;
    };

    struct WordEmphasis
    {
        float scale = 1.0f, velocity = 0.0f;
    };

    LyricsComponent();
    ~LyricsComponent() override;

    std::function<void()> onLyricsClicked;
    std::function<void (double)> onSeekRequested;
    std::function<void (const juce::MouseEvent&)> onContextMenuRequested;
    // Called with the newly lit entry whenever it changes (the view repaints then too).
    std::function<void (int)> onLitEntryChanged;
    // When set, the repaint timer reads the playback time from it on every tick.
    std::function<double()> playbackClock;

    // The data shown (not owned; may be null).
    void setLyricsData (LyricsData* data);
    LyricsData* getLyricsData() const noexcept { return lyricsData; }
    void resetAnimationState();
    void updatePlainLyricsVisibility();

    // The playback time the lit entry and the word fill follow.
    void setCurrentTime (double seconds);
    double getCurrentTime() const noexcept { return currentTimeSeconds; }
    // Seconds added to the time when the lit entry is chosen, so lines light up early.
    void setLeadSeconds (double seconds);
    double getLeadSeconds() const noexcept { return leadSeconds; }
    // The lit entry: -1 without synced entries.
    int getLitIndex() const noexcept { return litIndex; }

    void setPlainFontSize (float size);
    void setPlainLineHeight (float height);
    void setSyncedFontScale (float scale);
    void setInactiveOpacity (float opacity);
    void setColours (juce::Colour active, juce::Colour inactive, juce::Colour plain);
    float getPlainFontSize() const noexcept { return plainFontSize; }
    float getPlainLineHeight() const noexcept { return plainLineHeight; }
    float getSyncedFontScale() const noexcept { return syncedFontScale; }
    float getInactiveOpacity() const noexcept { return inactiveOpacity; }
    juce::Colour getActiveColour() const noexcept { return activeColour; }
    juce::Colour getInactiveColour() const noexcept { return inactiveColour; }
    juce::Colour getPlainColour() const noexcept { return plainColour; }
    void setTopLimitY (int y);

    float getFittedBaseFontSize (float width) const;
    void getSyncedLyricsLayout (juce::Rectangle<float> area, float centreY, std::vector<DisplayLine>& lines,
                                std::vector<float>& centres);
    void paintSyncedLyrics (juce::Graphics& g, juce::Rectangle<float> area, float baseFontSize);

    bool isPlainListShown() const { return plainList.isVisible(); }
    bool isAnimating() const noexcept { return animating; }
    float getDragOffset() const noexcept { return dragOffset; }
    juce::ListBox& getPlainList() noexcept { return plainList; }
    const PlainLyricsListBoxModel& getPlainModel() const noexcept { return plainModel; }

    // juce::Component
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // PlaybackStateListener
    void onPlaybackStarted (const MusicFile&) override;
    void onPlaybackStopped() override;
    void onPlaybackPaused() override;
    void onPlaybackResumed() override;
    void onLyricsLoaded (const juce::File&, bool) override;
    void onLyricsCleared() override;

    // juce::Timer
    void timerCallback() override;

private:
    bool hasSyncedLines() const;
    // Recomputes the lit entry; true when it changed.
    bool updateLitIndex();
    float slotFor (int distance) const;
    bool layoutMatches (float width, float baseFontSize) const;

    LyricsLayoutCache layoutCache;
    std::unordered_map<juce::int64, ClassicSpring> springs;
    double lastFrameTime = 0.0;
    bool animating = false;
    int lastTimerActiveIndex = -1;

    struct FittedFont
    {
        float size = 0.0f;
        const LyricsData* data = nullptr;
        int activeIndex = -1;
        float width = -1.0f, scale = -1.0f;
    };
    mutable FittedFont fittedFontCache;

    std::unordered_map<juce::int64, WordEmphasis> wordStates;
    int emphasisEntry = -1;
    PlainLyricsListBoxModel plainModel;
    juce::ListBox plainList { "PlainLyricsListBox", &plainModel };

    double currentTimeSeconds = 0.0;
    double leadSeconds = 0.5;
    int litIndex = -1;
    bool isPlaying = false;
    // True from a start or resume to the next pause or stop: the frames follow the clock. Without
    // it the timer runs only until the lines have glided into place.
    bool clockRunning = false;
    LyricsData* lyricsData = nullptr;
    float plainFontSize = 14.0f, plainLineHeight = 28.0f, syncedFontScale = 1.0f, inactiveOpacity = 0.5f;
    int topLimitY = 0;
    juce::Point<int> mouseDownPosition;
    bool dragging = false;
    float dragOffset = 0.0f;
    juce::Colour activeColour { 0xF2FFFFFFu }, inactiveColour { 0x80FFFFFFu }, plainColour { 0xD9FFFFFFu };
    std::unique_ptr<CachedShadow> glowShadow;
    float glowFontSize = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (LyricsComponent)
};
