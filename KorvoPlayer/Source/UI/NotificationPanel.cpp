#include "UI/NotificationPanel.h"
#include "Compat/WebBrowserComponent.h"
#include "Platform/X11ClientWindows.h"
#include "UI/NotificationDetailDialog.h"
#include "UI/PopupPresentation.h"
#include "UI/Theme/Theme.h"

class NotificationPanel::Overlay : public juce::Component
{
public:
    std::function<void()> onClick;
    void paint (juce::Graphics& g) override { g.fillAll (Theme::Colours::scrollBarTrack); }
    void mouseDown (const juce::MouseEvent&) override { if (onClick) onClick(); }
};

class NotificationPanel::NotificationCard : public juce::Component
{
public:
    NotificationCard (const NotificationManager::NotificationData& entry, juce::int64 nowMs, std::function<void()> click)
        : kind (entry.type), onClick (std::move (click))
    {
        setOpaque (false);
        setMouseCursor (juce::MouseCursor::PointingHandCursor);

        title.setFont (Theme::Fonts::makeOpts (Theme::Fonts::dBold, 15.0f));
        title.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
        title.setText (entry.title, juce::dontSendNotification);
        message.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 14.0f));
        message.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
        message.setJustificationType (juce::Justification::topLeft);
        message.setText (entry.message, juce::dontSendNotification);
        time.setFont (Theme::Fonts::getCaptionFont (12.0f));
        time.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
        time.setJustificationType (juce::Justification::centredRight);
        time.setText (relativeTime (entry.timestamp, nowMs), juce::dontSendNotification);
        for (auto* l : { &title, &message, &time })
        {
            l->setBorderSize ({});
            l->setInterceptsMouseClicks (false, false);
            addAndMakeVisible (*l);
        }
    }

    const juce::Label& getTimeLabel() const noexcept { return time; }

    void resized() override
    {
        const int w = getWidth(), h = getHeight();
        title.setBounds (18, 4, w - 78, 16);
        message.setBounds (18, 22, w - 78, h - 30);
        time.setBounds (w - 56, 4, 44, 16);
        fitTime();
    }

    // Longer translations ("il y a 59 min", "vor 59 Min.") are narrowed a little and then set
    // smaller rather than cut to an ellipsis: the label keeps its width beside the title.
    void fitTime()
    {
        constexpr float narrowest = 0.85f;
        auto font = Theme::Fonts::getCaptionFont (12.0f);
        const float room = (float) time.getWidth(), wide = font.getStringWidthFloat (time.getText()) * narrowest;
        if (room > 0 && wide > room)
            font.setHeight (juce::jmax (7.0f, font.getHeight() * room / wide * 0.98f));
        time.setFont (font);
        time.setMinimumHorizontalScale (narrowest);
    }

    void paint (juce::Graphics& g) override
    {
        const float w = (float) getWidth(), h = (float) getHeight();
        g.setColour (Theme::Colours::dialogInputBg.withAlpha ((juce::uint8) (hovered ? 0xE6 : 0x8C)));
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
        g.setColour (Theme::Colours::dialogInputBorder);
        g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 6.0f, 0.5f);
        const auto mark = kind >= 0 && kind <= 3 ? NotificationToast::accentFor (kind) : juce::Colours::black;
        g.setColour (mark.withAlpha ((juce::uint8) 0xCC));
        g.fillRoundedRectangle (0.0f, 2.0f, 3.0f, h - 4.0f, 1.5f);
        g.setColour (hovered ? Theme::Colours::dialogTextPrimary : Theme::Colours::dialogTextSecondary);
        g.drawLine (w - 22.0f, h / 2 - 4.0f, w - 18.0f, h / 2, 1.5f);
        g.drawLine (w - 18.0f, h / 2, w - 22.0f, h / 2 + 4.0f, 1.5f);
    }

    void mouseEnter (const juce::MouseEvent&) override { hovered = true; repaint(); }
    void mouseExit (const juce::MouseEvent&) override { hovered = false; repaint(); }
    void mouseDown (const juce::MouseEvent&) override { if (onClick) onClick(); }

private:
    int kind;
    bool hovered = false;
    juce::Label title, message, time;
    std::function<void()> onClick;
};

juce::String NotificationPanel::relativeTime (juce::int64 timestampMs, juce::int64 nowMs)
{
    const double d = (double) (nowMs - timestampMs) * 0.001;
    if (d < 60.0)
        return TRANS ("Just now");
    if (d < 3600.0)
        return TRANS ("{N}m ago").replace ("{N}", juce::String ((int) (d / 60.0)));
    if (d < 86400.0)
        return TRANS ("{N}h ago").replace ("{N}", juce::String ((int) (d / 3600.0)));
    return juce::Time (timestampMs).formatted ("%m/%d %H:%M");
}

namespace
{
constexpr int cardMargin = 8, cardPitch = 64, cardHeight = 60;
}

NotificationPanel::NotificationPanel()
{
    setSize (panelWidth, panelHeight);
    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    setWantsKeyboardFocus (false);
    emptyLabel.setFont (Theme::Fonts::getBodyFont (12.0f));
    emptyLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    emptyLabel.setJustificationType (juce::Justification::centred);
    emptyLabel.setText (TRANS ("NoNotifications"), juce::dontSendNotification);
    addAndMakeVisible (emptyLabel);
    viewport.setViewedComponent (&cardList, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (cardMargin);
    viewport.getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, Theme::Colours::dialogTextSecondary.withAlpha (0.5f));
    addAndMakeVisible (viewport);
}

NotificationPanel::~NotificationPanel()
{
    animator.reset();
    if (detail != nullptr)
        detail->close();
    detail.reset();
    if (overlay != nullptr)
        if (auto* parent = overlay->getParentComponent())
            parent->removeChildComponent (overlay.get());
}

void NotificationPanel::setFadeEverywhere (float v)
{
    fade = v;
    for (auto* child : getChildren())
        child->setAlpha (v);
    if (overlay != nullptr)
        overlay->setAlpha (v);
    repaint();
}

void NotificationPanel::showAtPoint (int x, int y, juce::Component* newAnchor)
{
    if (hiding)
        hideImmediate();
    if (isVisible())
        return hide();

    position = { x, y };
    anchor = newAnchor;

    if (overlay == nullptr)
    {
        overlay = std::make_unique<Overlay>();
        overlay->onClick = [this] { hide(); };
        // A web page's own window would take the click meant for the overlay.
        korvo::WebBrowserComponent::addCover (*overlay);
    }
    if (newAnchor != nullptr)
    {
        overlay->setAlpha (0.0f);
        newAnchor->addAndMakeVisible (*overlay);
        overlay->toFront (false);
        overlay->setBounds (newAnchor->getLocalBounds());
    }

    // Below the bell as far as the work area reaches; with the window low on the screen the
    // list opens above the window instead.
    const int aboveBottom = (newAnchor != nullptr ? newAnchor->getScreenY() : y) - 8;
    setBounds (popup::placeDropDown ({ x, y }, aboveBottom, panelWidth, panelHeight, cardMargin + 2 * cardPitch + cardMargin,
                                     popup::currentDisplays()));
    setFadeEverywhere (0.0f);
    // Without a compositor the window's clear corners would come out black: it is then opaque
    // and square.
    rounded = PlatformUtils::isCompositorRunning();
    setOpaque (! rounded);
    addToDesktop (juce::ComponentPeer::windowIsTemporary);
    setVisible (true);
    toFront (true);

    // Fresh content on every opening.
    removeChildComponent (&emptyLabel);
    cards.clear();
    const auto history = NotificationManager::getInstance().getHistory();
    const auto now = clock ? clock() : juce::Time::currentTimeMillis();
    if (history.empty())
    {
        addAndMakeVisible (emptyLabel);
        emptyLabel.setAlpha (fade);
    }
    else
    {
        for (const auto& entry : history)
        {
            // The list fades as one with the viewport.
            auto* card = cards.add (new NotificationCard (entry, now, [this, entry] { openDetail (entry); }));
            cardList.addAndMakeVisible (card);
        }
    }
    resized();
    viewport.setViewPosition (0, 0);
    repaint();
    startFadeIn();
}

void NotificationPanel::startFadeIn()
{
    animator.reset();
    hiding = false;
    animator = korvo::anim::ValueAnimatorBuilder()
                   .withDurationMs (220.0)
                   .withEasing (korvo::anim::Easings::createEaseOut())
                   .withValueChangedCallback ([this] (float v) { setFadeEverywhere (v); })
                   .build();
    updater.addAnimator (*animator);
    animator->start();
}

void NotificationPanel::openDetail (const NotificationManager::NotificationData& entry)
{
    if (anchor == nullptr)
        return;
    if (detail != nullptr)
        detail->close();
    detail = std::make_unique<NotificationDetailDialog> (entry, anchor.getComponent());
}

void NotificationPanel::hide()
{
    if (detail != nullptr)
    {
        detail->close();
        detail.reset();
    }
    if (! isVisible() || hiding)
        return;

    animator.reset();
    hiding = true;
    const float from = fade;
    juce::Component::SafePointer<NotificationPanel> self (this);
    animator = korvo::anim::ValueAnimatorBuilder()
                   .withDurationMs (160.0)
                   .withEasing (korvo::anim::Easings::createEaseIn())
                   .withValueChangedCallback ([this, from] (float v) { setFadeEverywhere (from * (1.0f - v)); })
                   .withOnCompleteCallback ([self]
                   {
                       juce::MessageManager::callAsync ([self] { if (self != nullptr) self->hideImmediate(); });
                   })
                   .build();
    updater.addAnimator (*animator);
    animator->start();
}

void NotificationPanel::hideImmediate()
{
    animator.reset();
    hiding = false;
    setFadeEverywhere (1.0f);
    setVisible (false);
    if (isOnDesktop())
        removeFromDesktop();
    if (overlay != nullptr)
    {
        overlay->setAlpha (1.0f);
        if (auto* parent = overlay->getParentComponent())
        {
            overlay->setVisible (false);
            parent->removeChildComponent (overlay.get());
        }
    }
    anchor = nullptr;
}

void NotificationPanel::resized()
{
    const int w = getWidth(), h = getHeight();
    if (emptyLabel.getParentComponent() == this)
        emptyLabel.setBounds (10, h / 2 - 10, w - 20, 20);
    viewport.setBounds (getLocalBounds());
    // The scroll bar runs in the right margin, so the cards keep their width when it shows.
    cardList.setSize (w - cardMargin, cards.isEmpty() ? 0 : cardMargin + cardPitch * cards.size() - (cardPitch - cardHeight) + cardMargin);
    int k = 0;
    for (auto* card : cards)
        card->setBounds (cardMargin, cardMargin + cardPitch * k++, w - 2 * cardMargin, cardHeight);
}

void NotificationPanel::paint (juce::Graphics& g)
{
    // The face stays while the content fades: a window without a compositor cannot fade.
    popup::paintPanel (g, getLocalBounds().toFloat(), rounded ? 8.0f : 0.0f);
}

juce::Component* NotificationPanel::getOverlay() const noexcept { return overlay.get(); }
