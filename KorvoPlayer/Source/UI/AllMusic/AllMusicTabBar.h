#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "UI/AllMusic/AllMusicItems.h"

// The row of five pills at the top of the all-music page. It only reports clicks; the page tells
// it which tab is active. A hovered pill zooms to 1.25.
class AllMusicTabBar : public juce::Component
{
public:
    struct TabState
    {
        AllMusicTabId id = AllMusicTabId::Overview;
        juce::String label;
        // Makes the icon drawn before the label (an SvgIcons factory).
        std::unique_ptr<juce::Drawable> (*icon) (float, juce::Colour, juce::uint8) = nullptr;
        juce::Colour colour;
        float scale = 1.0f;
        bool active = false;
    };

    AllMusicTabBar();

    std::function<void (AllMusicTabId)> onTabSelected;

    void setActiveTab (AllMusicTabId id);
    AllMusicTabId getActiveTab() const noexcept { return activeTab; }
    int getTabIndexAtPoint (juce::Point<int> p) const;
    juce::Rectangle<int> getPillBounds (int index) const;
    const juce::Array<TabState>& getTabs() const noexcept { return tabs; }
    int getHoveredIndex() const noexcept { return hoveredIndex; }

    void paint (juce::Graphics&) override;
    void resized() override { repaint(); }
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    juce::Rectangle<float> zoomedBounds (int index) const;
    void startTabHoverAnimation();

    juce::Array<TabState> tabs;
    AllMusicTabId activeTab = AllMusicTabId::Overview;
    int hoveredIndex = -1;
    std::unique_ptr<korvo::anim::Animator> hoverAnimator;
    korvo::anim::VBlankAnimatorUpdater hoverUpdater { this };
    std::map<std::pair<int, bool>, std::unique_ptr<juce::Drawable>> icons;
};
