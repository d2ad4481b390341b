#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"
#include "UI/Controls/NotificationManager.h"

class NotificationDetailDialog;

// The bell's drop-down list of recorded desktop notifications, newest first: a temporary desktop
// window of 320 × 400 under the button (shorter where the work area ends sooner; the cards
// scroll inside), with an invisible overlay over the main window that closes it. Built afresh
// on each opening. Message thread only.
class NotificationPanel : public juce::Component
{
public:
    NotificationPanel();
    ~NotificationPanel() override;

    // Opens at the screen point over `anchor`, or closes when showing (the bell toggles it).
    void showAtPoint (int x, int y, juce::Component* anchor);
    void hide();
    void hideImmediate();

    void paint (juce::Graphics& g) override;
    void resized() override;

    float getFade() const noexcept { return fade; }
    bool isHiding() const noexcept { return hiding; }
    int getNumCards() const noexcept { return cards.size(); }
    juce::Component* getCard (int i) const noexcept { return cards[i]; }
    NotificationDetailDialog* getDetailDialog() const noexcept { return detail.get(); }
    juce::Component* getOverlay() const noexcept;
    const juce::Label& getEmptyLabel() const noexcept { return emptyLabel; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    static constexpr int panelWidth = 320, panelHeight = 400;
    // The wall clock the cards' times are counted to (unset: the system's); a test seam.
    std::function<juce::int64()> clock;

    // "Just now", "{N}m ago", "{N}h ago" (translated) or the local date for older entries.
    static juce::String relativeTime (juce::int64 timestampMs, juce::int64 nowMs);

    class NotificationCard;

private:
    class Overlay;

    void setFadeEverywhere (float v);
    void openDetail (const NotificationManager::NotificationData& entry);
    void startFadeIn();

    juce::Label emptyLabel;
    juce::Viewport viewport;
    juce::Component cardList;
    float fade = 1.0f;
    bool hiding = false;
    bool rounded = true; // a compositor shows the desktop through the clear corners
    juce::Component::SafePointer<juce::Component> anchor;
    juce::Point<int> position;
    std::unique_ptr<Overlay> overlay;
    std::unique_ptr<NotificationDetailDialog> detail;
    juce::OwnedArray<juce::Component> cards;
    korvo::anim::VBlankAnimatorUpdater updater { this };
    std::unique_ptr<korvo::anim::Animator> animator;
};
