#include "UI/Settings/SettingsPanelWindow.h"

#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

//==============================================================================
void SettingsPanelWindow::SlideAnimator::startAnimation (SettingsPanelWindow* w, juce::Rectangle<int> from,
                                                         juce::Rectangle<int> to, bool fadeIn, std::function<void()> done)
{
    window = w;
    startBounds = from;
    targetBounds = to;
    onComplete = std::move (done);
    window->setBounds (from);
    window->setAlpha (fadeIn ? 0.0f : 1.0f);
    start (300.0, true, fadeIn);
}

void SettingsPanelWindow::SlideAnimator::startMoveAnimation (SettingsPanelWindow* w, juce::Rectangle<int> from,
                                                             juce::Rectangle<int> to, std::function<void()> done)
{
    window = w;
    startBounds = from;
    targetBounds = to;
    onComplete = std::move (done);
    start (250.0, false, false);
}

void SettingsPanelWindow::SlideAnimator::followHost (int dx, int top, int height)
{
    for (auto* r : { &startBounds, &targetBounds })
        *r = juce::Rectangle<int> (r->getX() + dx, top, r->getWidth(), height);
}

void SettingsPanelWindow::SlideAnimator::start (double durationMs, bool changeAlpha, bool fadeIn)
{
    // The old animator goes first: it must not outlive the updater it is registered with.
    animator.reset();
    updater = std::make_unique<korvo::anim::VBlankAnimatorUpdater> (window);

    animator = korvo::anim::ValueAnimatorBuilder()
                   .withDurationMs (durationMs)
                   .withEasing (korvo::anim::Easings::createEaseOut())
                   .withValueChangedCallback ([this, changeAlpha, fadeIn] (float v)
                                              {
                                                  const auto x = (int) ((float) startBounds.getX()
                                                                        + v * (float) (targetBounds.getX() - startBounds.getX()));
                                                  window->setBounds (targetBounds.withX (x));
                                                  if (changeAlpha)
                                                      window->setAlpha (fadeIn ? v : 1.0f - v);
                                              })
                   .withOnCompleteCallback ([this, changeAlpha, fadeIn]
                                            {
                                                if (changeAlpha)
                                                    window->setAlpha (fadeIn ? 1.0f : 0.0f);
                                                // The completion may start another slide of this animator.
                                                auto done = std::move (onComplete);
                                                onComplete = nullptr;
                                                if (done)
                                                    done();
                                            })
                   .build();
    updater->addAnimator (*animator);
    animator->start();
}

//==============================================================================
void SettingsPanelWindow::Overlay::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::scrollBarTrack);
}

void SettingsPanelWindow::Overlay::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

//==============================================================================
SettingsPanelWindow::SettingsPanelWindow (juce::String t)
    : title (std::move (t))
{
    setSize (sheetWidth, 800);
    setVisible (false);
    setOpaque (false);
    setWantsKeyboardFocus (true);

    const auto normal = SvgIcons::createCloseIcon (28.0f, Theme::Colours::white, 212);
    const auto over = SvgIcons::createCloseIcon (28.0f, Theme::Colours::white, 255);
    // The icon alone: the window look-and-feel would paint a light button face behind it.
    closeButton.setButtonStyle (juce::DrawableButton::ImageFitted);
    closeButton.setImages (normal.get(), over.get());
    closeButton.setColour (juce::DrawableButton::backgroundColourId, Theme::Colours::transparent);
    closeButton.setColour (juce::DrawableButton::backgroundOnColourId, Theme::Colours::transparent);
    closeButton.onClick = [this] { hidePanel(); };
    addAndMakeVisible (closeButton);

    viewport.setViewedComponent (&contentComponent, false);
    viewport.setScrollBarsShown (true, false, false, false);
    viewport.setScrollBarThickness (2);
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    addAndMakeVisible (viewport);
}

SettingsPanelWindow::~SettingsPanelWindow()
{
    stopTimer();
    stopFollowingHost();
}

juce::Rectangle<int> SettingsPanelWindow::areaIn (const juce::Component& parent) const
{
    return hostArea ? hostArea (parent).getIntersection (parent.getLocalBounds()) : parent.getLocalBounds();
}

void SettingsPanelWindow::stopFollowingHost()
{
    if (followedHost != nullptr)
        followedHost->removeComponentListener (this);
    followedHost = nullptr;
}

void SettingsPanelWindow::componentMovedOrResized (juce::Component& host, bool, bool wasResized)
{
    if (! wasResized || &host != getParentComponent())
        return;
    // Each sheet keeps its distance from the right edge, so a stack keeps its order.
    const auto area = areaIn (host);
    const int dx = area.getRight() - lastHostArea.getRight();
    lastHostArea = area;
    if (overlay != nullptr && overlay->getParentComponent() == &host)
        overlay->setBounds (area);
    slideAnimator.followHost (dx, area.getY(), area.getHeight());
    setBounds (getX() + dx, area.getY(), sheetWidth, area.getHeight());
}

void SettingsPanelWindow::showPanel (juce::Component& parent)
{
    if (isVisible())
    {
        toFront (false);
        if (overlay != nullptr && overlay->getParentComponent() == &parent)
            overlay->toBehind (this);
        return;
    }

    if (overlay == nullptr)
        overlay = std::make_unique<Overlay>();
    overlay->onClick = [this] { hidePanel(); };

    const auto area = areaIn (parent);
    parent.addAndMakeVisible (*overlay);
    overlay->setBounds (area);

    parent.addAndMakeVisible (*this);
    toFront (false);
    overlay->toBehind (this);

    stopFollowingHost();
    followedHost = &parent;
    parent.addComponentListener (this);
    lastHostArea = area;

    startTimer (33);

    const int w = area.getRight(), top = area.getY(), h = area.getHeight();
    int others = 0;
    for (auto* child : parent.getChildren())
        if (child != this && child->isVisible() && dynamic_cast<SettingsPanelWindow*> (child) != nullptr)
            ++others;
    const int m = sheetWidth * others;
    slideAnimator.startAnimation (this, { w + m, top, sheetWidth, h }, { w - m - sheetWidth, top, sheetWidth, h }, true, nullptr);
}

void SettingsPanelWindow::hidePanel()
{
    stopTimer();
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    const auto area = areaIn (*parent);
    slideAnimator.startAnimation (this, getBounds(), { area.getRight(), area.getY(), sheetWidth, area.getHeight() }, false,
                                  [this]
                                  {
                                      setVisible (false);
                                      stopFollowingHost();
                                      if (auto* p = getParentComponent())
                                          p->removeChildComponent (this);
                                      if (overlay != nullptr)
                                          if (auto* p = overlay->getParentComponent())
                                              p->removeChildComponent (overlay.get());
                                  });
    rearrangeSiblings (*parent);
}

void SettingsPanelWindow::rearrangeSiblings (juce::Component& parent)
{
    std::vector<SettingsPanelWindow*> sheets;
    for (auto* child : parent.getChildren())
        if (auto* sheet = dynamic_cast<SettingsPanelWindow*> (child); sheet != nullptr && sheet != this && sheet->isVisible())
            sheets.push_back (sheet);
    std::stable_sort (sheets.begin(), sheets.end(), [] (auto* a, auto* b) { return a->getX() > b->getX(); });

    for (size_t i = 0; i < sheets.size(); ++i)
    {
        const auto area = sheets[i]->areaIn (parent);
        const int x = area.getRight() - sheetWidth * (int) (i + 1);
        if (sheets[i]->getX() != x)
            sheets[i]->slideAnimator.startMoveAnimation (sheets[i], sheets[i]->getBounds(),
                                                         { x, area.getY(), sheetWidth, area.getHeight() }, nullptr);
    }
}

void SettingsPanelWindow::resized()
{
    backgroundCache = {};
    const int w = getWidth(), h = getHeight();
    const int hh = juce::jmin (h, 48), cw = juce::jmin (w, 48);
    closeButton.setBounds (juce::Rectangle<int> (w - cw, 0, cw, hh).reduced (8).withSizeKeepingCentre (32, 32));
    contentArea = { 16, hh + 16, juce::jmax (0, w - 32), juce::jmax (0, h - hh - 32) };
    viewport.setBounds (contentArea);
}

void SettingsPanelWindow::renderBackground()
{
    const int iw = getWidth(), ih = getHeight();
    backgroundCache = juce::Image (juce::Image::ARGB, juce::jmax (1, iw), juce::jmax (1, ih), true);
    juce::Graphics g (backgroundCache);
    const auto w = (float) iw, h = (float) ih;

    juce::ColourGradient base (Theme::Colours::backgroundHeader, 0.0f, 0.0f, Theme::Colours::backgroundSurface, 0.0f, h, false);
    base.addColour (0.15, Theme::Colours::backgroundHeader.brighter (0.05f));
    base.addColour (0.85, Theme::Colours::backgroundSurface.darker (0.08f));
    g.setGradientFill (base);
    g.fillAll();

    g.setGradientFill (juce::ColourGradient (Theme::Colours::accent.withAlpha ((juce::uint8) 15), 0.15f * w, 0.12f * h,
                                             juce::Colours::transparentBlack, 0.15f * w + 0.7f * w, 0.12f * h + 0.7f * w, true));
    g.fillAll();
    g.setGradientFill (juce::ColourGradient (Theme::Colours::overlayWhite08, 0.85f * w, 0.75f * h,
                                             juce::Colours::transparentBlack, 0.85f * w + 0.5f * w, 0.75f * h + 0.5f * w, true));
    g.fillAll();

    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x4c));
    g.drawLine (0.0f, 48.0f, w, 48.0f, 1.0f);
    g.setColour (Theme::Colours::overlayWhite15);
    g.drawRect (0.0f, 0.0f, w, h, 1.0f);

    g.setColour (Theme::Colours::textPrimary);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 18.0f));
    g.drawText (title, juce::Rectangle<float> (16.0f, 0.0f, w - 60.0f, 48.0f), juce::Justification::centredLeft, true);
}

void SettingsPanelWindow::paint (juce::Graphics& g)
{
    if (! backgroundCache.isValid())
        renderBackground();
    g.drawImageAt (backgroundCache, 0, 0);

    if (isGlowShown())
    {
        const auto w = (float) getWidth();
        juce::ColourGradient glow (Theme::Colours::accent.withAlpha ((juce::uint8) 0x14), glowPosition,
                                   juce::Colours::transparentBlack, glowPosition + juce::Point<float> (0.3f * w, 0.3f * w), true);
        glow.addColour (0.4, Theme::Colours::accent.withAlpha ((juce::uint8) 0x0a));
        g.setGradientFill (glow);
        g.fillAll();
    }
}

void SettingsPanelWindow::timerCallback()
{
    const auto p = getLocalPoint (nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());
    const bool wasHovering = isHovering;
    if (p.x >= 0.0f && p.x < (float) getWidth() && p.y >= 0.0f && p.y < (float) getHeight())
    {
        isHovering = true;
        glowPosition += (p - glowPosition) * 0.15f;
    }
    else
    {
        isHovering = false;
        glowPosition += (juce::Point<float> (-100.0f, -100.0f) - glowPosition) * 0.10f;
    }

    const bool moving = juce::jmax (std::abs (glowPosition.x + 100.0f), std::abs (glowPosition.y + 100.0f)) > 1.0f;
    if (isHovering != wasHovering || moving)
        repaint();

    const int interval = (moving || isHovering) ? 33 : 250;
    if (getTimerInterval() != interval)
        startTimer (interval);
}

void SettingsPanelWindow::visibilityChanged()
{
    if (! isVisible())
        stopTimer();
}
