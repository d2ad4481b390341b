#pragma once

#include "KorvoPch.h"
#include "Library/MusicFile.h"

// The look of the popup's text link (no background, 15 pt) and of its pill button.
struct IdlePopupLinkLookAndFeel : juce::LookAndFeel_V4
{
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override {}
    juce::Font getTextButtonFont (juce::TextButton&, int) override { return juce::Font (15.0f); }
};

struct IdlePopupPillLookAndFeel : juce::LookAndFeel_V4
{
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& background, bool highlighted, bool down) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
};

// The daily recommendation card: a borderless always-on-top window that slides in from the right
// edge of the primary display's user area and offers a few tracks (a cover hero under the
// title; the rows when the pointer is on it), a play button and a link into the library; with
// no tracks it offers to import songs. Without a compositor its corners show dark. Message
// thread only.
class IdleRecommendationPopup : public juce::Component, private juce::Timer
{
public:
    enum class SlideState : int { showing = 0, hiding = 1, idle = 2 };

    IdleRecommendationPopup();
    ~IdleRecommendationPopup() override;

    void setTracks (const juce::Array<MusicFile>& list);
    const juce::Array<MusicFile>& getTracks() const noexcept { return tracks; }
    void showPopup();
    void hidePopup();
    // On screen: visible and left of the user area's right edge.
    bool isOnScreen() const;
    void updateContentVisibility();
    void rebuildTrackRows();
    void updateSlidePosition();

    std::function<void()> onImportSongs, onViewDetails, onPlayAll;
    std::function<void (int)> onPlayTrack;

    // Replaceable for tests: the wall clock in ms, the primary display's user area, and the
    // cover of a track (the cover service's 200-pixel thumbnail).
    std::function<juce::int64()> clock;
    std::function<juce::Rectangle<double>()> userArea;
    std::function<juce::Image (const MusicFile&)> coverOf;
    // Screen area the card must leave in reach (the owner's title bar with its window buttons);
    // empty or unset when nothing needs it. Read when a slide-in starts.
    std::function<juce::Rectangle<int>()> keepClearOf;

    // The x of a slide at a fraction of its time (ease-out).
    static int slideX (int startX, int targetX, double fraction);

    struct TrackRow : juce::Component
    {
        ~TrackRow() override = default;
        void mouseUp (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        std::function<void()> onClick;
        MusicFile track;
        int index = 0;
        bool hasTrack = false;
    };

    // Read by tests.
    SlideState getSlideState() const noexcept { return slideState; }
    bool isExpanded() const noexcept { return expanded; }
    juce::Colour getBackgroundColour() const noexcept { return backgroundColour; }
    const juce::Image& getCoverImage() const noexcept { return coverImage; }
    juce::OwnedArray<TrackRow>& getRows() noexcept { return trackRows; }
    juce::Label titleLabel, taglineLabel, emptyLabel;
    juce::DrawableButton closeButton { "close", juce::DrawableButton::ImageOnButtonBackground };
    IdlePopupLinkLookAndFeel linkLookAndFeel;
    IdlePopupPillLookAndFeel pillLookAndFeel;
    juce::TextButton viewDetailsButton, playAllButton, importButton;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    juce::int64 now() const;
    juce::Rectangle<double> area() const;
    // The top of a slide-in into the area `a`.
    int topFor (juce::Rectangle<double> a) const;

    SlideState slideState = SlideState::idle;
    bool expanded = false;
    juce::Array<MusicFile> tracks;
    juce::Image coverImage;
    juce::Colour backgroundColour;
    juce::int64 animationStartMs = 0;
    int slideStartX = 0, slideTargetX = 0;
    std::unique_ptr<juce::Drawable> closeIcon, closeIconOver;
    juce::OwnedArray<TrackRow> trackRows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IdleRecommendationPopup)
};
