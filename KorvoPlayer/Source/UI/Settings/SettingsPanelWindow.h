#pragma once

#include "Compat/Animation.h"
#include "KorvoPch.h"

// A 400-pixel side sheet that slides in from the right edge of a host component over a dimming
// overlay, with a title, a close button and a scrolling content area. Sheets open in one host
// stack leftwards; when one closes, the others close ranks to the right. While open, sheet and
// overlay follow the host's size. Message thread only.
class SettingsPanelWindow : public juce::Component, public juce::Timer, private juce::ComponentListener
{
public:
    explicit SettingsPanelWindow (juce::String title);
    ~SettingsPanelWindow() override;

    virtual void showPanel (juce::Component& parent);
    void hidePanel();

    // The part of the host that the sheet and its overlay cover, in the host's coordinates; the
    // whole host when empty. A window that draws its own title bar keeps that bar, and the window
    // buttons in it, out of this area.
    std::function<juce::Rectangle<int> (const juce::Component& host)> hostArea;

    void resized() override;
    void paint (juce::Graphics&) override;
    void visibilityChanged() override;
    void timerCallback() override;

    static constexpr int sheetWidth = 400;

    // Moves one sheet: x eased from `from` to `to`, the rest taken from `to`; a new start
    // replaces the running one without calling its completion.
    class SlideAnimator
    {
    public:
        void startAnimation (SettingsPanelWindow* window, juce::Rectangle<int> from, juce::Rectangle<int> to, bool fadeIn,
                             std::function<void()> onComplete);
        void startMoveAnimation (SettingsPanelWindow* window, juce::Rectangle<int> from, juce::Rectangle<int> to,
                                 std::function<void()> onComplete);
        bool isRunning() const { return animator != nullptr && animator->isRunning(); }
        // The host changed size mid-move: both ends move by dx and take the new top and height.
        void followHost (int dx, int top, int height);

    private:
        void start (double durationMs, bool changeAlpha, bool fadeIn);

        SettingsPanelWindow* window = nullptr;
        juce::Rectangle<int> startBounds, targetBounds;
        std::function<void()> onComplete;
        std::unique_ptr<korvo::anim::VBlankAnimatorUpdater> updater;
        std::unique_ptr<korvo::anim::Animator> animator;
    };

    // The dimming layer behind the sheet: any click on it closes the sheet.
    class Overlay : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;
        std::function<void()> onClick;
    };

    const juce::String& getTitleText() const noexcept { return title; }
    Overlay* getOverlay() const noexcept { return overlay.get(); }
    juce::Component& getContentComponent() noexcept { return contentComponent; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    juce::DrawableButton& getCloseButton() noexcept { return closeButton; }
    bool isSliding() const { return slideAnimator.isRunning(); }
    bool hasBackgroundCache() const { return backgroundCache.isValid(); }
    bool isGlowShown() const { return isHovering && glowPosition.x >= 0.0f && glowPosition.y >= 0.0f; }

protected:
    // Moves the other open sheets of `parent` up against the right edge, rightmost first.
    void rearrangeSiblings (juce::Component& parent);
    juce::Rectangle<int> areaIn (const juce::Component& parent) const;

    juce::String title;
    juce::Rectangle<int> contentArea;
    SlideAnimator slideAnimator;
    juce::Viewport viewport;
    juce::Component contentComponent;
    juce::DrawableButton closeButton { "Close", juce::DrawableButton::ImageOnButtonBackground };
    std::unique_ptr<Overlay> overlay;
    juce::Image backgroundCache;
    juce::Point<float> glowPosition { -100.0f, -100.0f };
    bool isHovering = false;

private:
    void renderBackground();
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void stopFollowingHost();

    // The host whose size the open sheet follows, and its area when last laid out.
    juce::Component::SafePointer<juce::Component> followedHost;
    juce::Rectangle<int> lastHostArea;
};
