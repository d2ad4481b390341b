/*
 * Shows a floating panel of switches, one for each engine effect and loaded plug-in, with buttons
 * that lead to the DSP panel and to adding a plug-in. connectToEngine builds the effect rows and
 * hands over the engine's chain order and plug-in list; showPopup then reads the current states,
 * rebuilds the plug-in rows and puts the panel on the desktop above an overlay on its parent.
 * While it is open a timer polls the switch states and the pointer. A flipped switch writes
 * straight to the engine or plug-in entry, and the owner hears of plug-in changes through
 * callbacks.
 */
#include "UI/AudioEffectsPopup.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace
{
constexpr int popupWidth = 400;
constexpr int headerHeight = 48;
constexpr int rowStep = 48;
} // namespace

AudioEffectPopup::AudioEffectPopup()
{
    openDspButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    addPluginButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    openDspButton.icon = SvgIcons::createDspIcon (20.0f, Theme::Colours::panelWarmBrown, 212);
    addPluginButton.icon = SvgIcons::createPluginIcon (20.0f, Theme::Colours::panelWarmBrown, 212);

    // setImages copies the drawables, so these temporaries may end with the statement.
    closeButton.setImages (SvgIcons::createCloseIcon (28.0f, juce::Colours::white, 212).get(),
                           SvgIcons::createCloseIcon (28.0f, juce::Colours::white, 255).get());
    closeButton.setColour (juce::DrawableButton::backgroundColourId, Theme::Colours::transparent);
    closeButton.setColour (juce::DrawableButton::backgroundOnColourId, Theme::Colours::transparent);

    closeButton.onClick = [this] { close(); };
    openDspButton.onClick = [this]
    {
        // The popup and its overlay go before the callback opens another panel. Adding a plug-in,
        // below, leaves the popup open.
        close();
        if (onOpenDsp)
            onOpenDsp();
    };
    addPluginButton.onClick = [this]
    {
        if (onAddPlugin)
            onAddPlugin();
    };

    addAndMakeVisible (closeButton);
    contentComponent.addAndMakeVisible (openDspButton);
    contentComponent.addAndMakeVisible (addPluginButton);
    // Passing false leaves ownership here: contentComponent is a member, and the viewport must not
    // delete it.
    viewport.setViewedComponent (&contentComponent, false);
    viewport.setScrollBarsShown (true, false);
    viewport.setScrollBarThickness (2);
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    addAndMakeVisible (viewport);

    setOpaque (false);
    setWantsKeyboardFocus (true);
    setVisible (false);
}

AudioEffectPopup::~AudioEffectPopup()
{
    close();
}

void AudioEffectPopup::connectToEngine (PlaybackEngine& engine)
{
    // Pointers into the engine are kept and the row handlers capture it by reference, so the
    // engine has to outlive the popup's use of them. Effect rows are appended, so a second call
    // would add a second set.
    setChainOrder (&engine.chainOrder);
    engine.forEachEffectToggle ([this, &engine] (const char* name, int index, std::function<bool()> isOn, std::function<void (bool)> setOn)
    {
        // Compared before translation, so this entry is left out in any language.
        if (juce::String (name) == "Zaviv DSP")
            return;
        // The setter only stores the flag; the DSP window, when open, hears of it from the engine.
        addEffectToggle (TRANS (name), index, std::move (isOn), [&engine, set = std::move (setOn)] (bool on)
        {
            set (on);
            engine.notifyDspStateChanged();
        });
    });
    setPluginList (&engine.pluginManager.plugins);
    refreshPluginToggles();
}

// The caller takes ownership: both callers put the row into a vector of unique_ptr.
AudioEffectPopup::EffectRow& AudioEffectPopup::makeRow (const juce::String& name)
{
    auto* row = new EffectRow();
    row->setText (name, juce::dontSendNotification);
    row->setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 17.0f));
    row->setColour (juce::Label::textColourId, juce::Colour (0xFF000000u));
    row->toggle.onColour = Theme::Colours::accent;
    return *row;
}

void AudioEffectPopup::addEffectToggle (const juce::String& name, int index, std::function<bool()> isOn, std::function<void (bool)> setOn)
{
    auto& row = makeRow (name);
    row.isOn = std::move (isOn);
    row.setOn = std::move (setOn);
    row.effectIndex = index;
    // The row lives on the heap, so this pointer stays good when effectRows grows and moves its
    // elements.
    auto* r = &row;
    row.toggle.onStateChange = [r] (bool on)
    {
        if (r->setOn)
            r->setOn (on);
    };
    row.setVisible (true);
    row.toggle.setVisible (true);
    contentComponent.addAndMakeVisible (row);
    contentComponent.addAndMakeVisible (row.toggle);
    effectRows.emplace_back (&row);
}

bool AudioEffectPopup::pluginEnabled (int n) const
{
    // The index is tested at each call because the list can change after a row was built; an entry
    // that is gone reads as off.
    if (plugins == nullptr || n < 0 || n >= (int) plugins->size() || (*plugins)[(size_t) n] == nullptr)
        return false;
    return (*plugins)[(size_t) n]->enabled.load();
}

void AudioEffectPopup::pluginSwitched (int n, bool on)
{
    PluginManager::LoadedPlugin* entry = nullptr;
    if (plugins != nullptr && n >= 0 && n < (int) plugins->size())
        entry = (*plugins)[(size_t) n].get();
    // The flag is stored before the callbacks, so whatever they read of this entry is already its
    // new state.
    if (entry != nullptr)
        entry->enabled.store (on);

    if (! on)
    {
        if (entry != nullptr && entry->instance != nullptr && onClosePluginEditor)
            onClosePluginEditor (entry->instance.get());
    }
    else if (onOpenPluginEditor)
        onOpenPluginEditor (n);

    if (onPluginsChanged)
        onPluginsChanged();
}

void AudioEffectPopup::refreshPluginToggles()
{
    for (auto& row : pluginRows)
    {
        contentComponent.removeChildComponent (&row->toggle);
        contentComponent.removeChildComponent (row.get());
    }
    pluginRows.clear();

    if (plugins != nullptr)
    {
        // Null entries get no row, so a row's place can differ from its index in the list: with
        // the second of three entries null, the rows carry 0 and 2. pluginIndex keeps the real
        // one.
        for (int n = 0; n < (int) plugins->size(); ++n)
        {
            const auto* entry = (*plugins)[(size_t) n].get();
            if (entry == nullptr)
                continue;
            auto& row = makeRow (entry->name);
            row.pluginIndex = n;
            // Lets mouseDoubleClick below hear double-clicks on the row.
            row.addMouseListener (this, true);
            // Set before the handler is attached, so a notice sent by setOn itself would not reach
            // pluginSwitched.
            row.toggle.setOn (entry->enabled.load());
            row.isOn = [this, n] { return pluginEnabled (n); };
            row.toggle.onStateChange = [this, n] (bool on) { pluginSwitched (n, on); };
            contentComponent.addAndMakeVisible (row);
            contentComponent.addAndMakeVisible (row.toggle);
            pluginRows.emplace_back (&row);
        }
    }
    resized();
}

void AudioEffectPopup::showPopup (juce::Component& parent)
{
    if (isVisible())
    {
        toFront (true);
        return;
    }
    // The effects may have been switched elsewhere while the popup was closed.
    for (auto& row : effectRows)
        if (row->isOn)
            row->toggle.setOn (row->isOn());
    // The plug-in list may have changed since the last showing (the saved plug-ins are
    // restored after the window is built): rows as the list stands now.
    refreshPluginToggles();
    // Without their panel these two would do nothing: they say so by being disabled.
    openDspButton.setEnabled (onOpenDsp != nullptr);
    addPluginButton.setEnabled (onAddPlugin != nullptr);

    // The overlay comes first, as putOnDesktop is handed a reference to it.
    popup::coverParent (overlay, parent, [this] { close(); });
    popup::putOnDesktop (*this, placeFor (parent.getScreenBounds(), popup::currentDisplays()), *overlay);
    toFront (true);
    startTimer (33);
}

void AudioEffectPopup::close()
{
    stopTimer();
    setVisible (false);
    if (isOnDesktop())
        removeFromDesktop();
    // The overlay is detached but not destroyed, since close() may be running from the callback
    // given to it. Each step copes with being done already, so the destructor can call this after
    // an ordinary close.
    if (overlay != nullptr)
        if (auto* p = overlay->getParentComponent())
            p->removeChildComponent (overlay.get());
}

juce::Rectangle<int> AudioEffectPopup::placeFor (juce::Rectangle<int> p, const std::vector<popup::DisplayArea>& displays)
{
    const auto display = popup::displayFor (p, displays);
    const auto d = display ? display->total : p;
    // Follows the parent's height, but stays 48 below the display's and never goes under 200. On a
    // display 1080 high a parent of 900 gives 900, and one of 1070 gives 1032.
    const int height = p.getHeight() < 200 ? 200 : juce::jmin (juce::jmax (d.getHeight(), 248) - 48, p.getHeight());
    // Right edges line up unless that leaves the display: a parent ending at 2400 on a display
    // 1920 wide asks for 2000 and gets 1520. The inner jmax keeps the range valid on a display
    // narrower than the popup.
    const int x = juce::jlimit (d.getX(), juce::jmax (d.getX(), d.getRight() - popupWidth), p.getRight() - popupWidth);
    const int y = juce::jlimit (d.getY(), juce::jmax (d.getY(), d.getBottom() - height), p.getY());
    return { x, y, popupWidth, height };
}

void AudioEffectPopup::onDspStateChanged()
{
    auto sync = [] (EffectRow& row)
    {
        if (! row.isOn)
            return;
        const bool on = row.isOn();
        // The timer comes here many times a second, so only a switch that differs is set;
        // otherwise its animation could start again at each tick.
        if (on != row.toggle.isOn())
            row.toggle.setOn (on); // animates
    };
    for (auto& row : effectRows)
        sync (*row);
    for (auto& row : pluginRows)
        sync (*row);
}

void AudioEffectPopup::mouseDoubleClick (const juce::MouseEvent& e)
{
    for (auto& row : pluginRows)
    {
        if (e.eventComponent == row.get() || row->isParentOf (e.eventComponent))
        {
            if (onOpenPluginEditor)
                onOpenPluginEditor (row->pluginIndex);
            return;
        }
    }
}

std::vector<AudioEffectPopup::EffectRow*> AudioEffectPopup::orderedEffectRows() const
{
    std::vector<EffectRow*> out;
    std::vector<bool> taken (effectRows.size(), false);
    if (chainOrder != nullptr)
    {
        // A copy of the published order: the DSP panel may publish another while we lay out.
        if (const auto order = chainOrder->getOrder())
        {
            // Rows follow the published order, and those it does not name come last as they were
            // added: rows 0, 1, 2 with the order {2, 0} give 2, 0, 1. `taken` keeps a repeated
            // slot from listing a row twice.
            for (int slot : *order)
                for (size_t i = 0; i < effectRows.size(); ++i)
                    if (! taken[i] && effectRows[i]->effectIndex == slot)
                    {
                        taken[i] = true;
                        out.push_back (effectRows[i].get());
                        break;
                    }
        }
    }
    for (size_t i = 0; i < effectRows.size(); ++i)
        if (! taken[i])
            out.push_back (effectRows[i].get());
    return out;
}

void AudioEffectPopup::resized()
{
    const int w = getWidth(), h = getHeight();
    const int header = juce::jmin (h, headerHeight);
    closeButton.setBounds (juce::Rectangle<int> (w - header, 0, header, header).withSizeKeepingCentre (32, 32));
    contentArea = { 16, header + 16, juce::jmax (0, w - 32), juce::jmax (0, h - header - 32) };
    viewport.setBounds (contentArea);
    const int cw = contentArea.getWidth();

    int y = 0;
    for (auto* row : orderedEffectRows())
    {
        row->setBounds (0, y, cw - 62, 44);
        // The switch is centred in the 44 high row (10 + 24 + 10) and starts 8 after the label
        // ends. It is a sibling of the label, not its child, so it is placed in the content's
        // coordinates.
        row->toggle.setBounds (cw - 54, y + 10, 48, 24);
        y += rowStep;
    }
    openDspButton.setBounds (0, y + 16, cw, 44);
    // 16 above the button, its 44 and 16 below. Three effects end at 144, so the button starts at
    // 160 and the plug-in rows at 220.
    y += 76;
    for (auto& row : pluginRows)
    {
        row->toggle.setBounds (cw - 54, y + 10, 48, 24);
        row->setBounds (0, y, cw - 62, 44);
        y += rowStep;
    }
    if (! pluginRows.empty())
        y += 8;
    addPluginButton.setBounds (0, y, cw, 44);
    // The content takes the full height of its rows, and the viewport scrolls when that exceeds
    // contentArea.
    contentComponent.setSize (cw, y + 44);
}

void AudioEffectPopup::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const auto bounds = getLocalBounds().toFloat();
    popup::paintPanel (g, bounds, cornerRadius);

    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x4c));
    g.drawLine (0.0f, 48.0f, (float) w, 48.0f, 1.0f);

    g.setColour (Theme::Colours::dialogTextPrimary);
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 15.0f));
    g.drawText (TRANS ("AudioEffects"), 16, 0, w - 60, 48, juce::Justification::centredLeft, true);

    // A glow still on its way in from outside has a negative coordinate and is not drawn.
    if (pointerInside && glowPoint.x >= 0.0f && glowPoint.y >= 0.0f)
    {
        // The radius is the distance to the second point: at a width of 400 that is 120 each way,
        // so about 170.
        juce::ColourGradient glow (Theme::Colours::accent.withAlpha ((juce::uint8) 0x14), glowPoint,
                                   juce::Colours::transparentBlack, glowPoint + juce::Point<float> (0.3f * (float) w, 0.3f * (float) w), true);
        glow.addColour (0.4, Theme::Colours::accent.withAlpha ((juce::uint8) 0x0a));
        g.setGradientFill (glow);
        g.fillRect (bounds);
    }
}

void AudioEffectPopup::timerCallback()
{
    // The DSP window announces no change of its own, and the popup may stay open beside it:
    // the switches are read again at each tick.
    onDspStateChanged();

    const auto source = juce::Desktop::getInstance().getMainMouseSource();
    // Read from the desktop rather than from mouse events, so the pointer is followed over the
    // rows and buttons too.
    const auto pos = getLocalPoint (nullptr, source.getScreenPosition());
    const bool inside = pos.x >= 0.0f && pos.y >= 0.0f && pos.x < (float) getWidth() && pos.y < (float) getHeight();
    const bool wasInside = pointerInside;
    if (inside)
    {
        // Covers 15 % of the remaining way at each tick: from -100 towards 200 the first step
        // reaches -55.
        glowPoint += (pos - glowPoint) * 0.15f;
        pointerTarget = pos;
    }
    else
    {
        glowPoint += (juce::Point<float> (-100.0f, -100.0f) - glowPoint) * 0.1f;
        pointerTarget = { -100.0f, -100.0f };
    }
    pointerInside = inside;

    const float d = std::abs (glowPoint.x + 100.0f);
    if (pointerInside != wasInside || d > 1.0f)
        repaint();
    // Once the pointer is outside and the glow has arrived at its resting place, the slower rate
    // is enough to keep the switches current.
    const int interval = (d > 1.0f || pointerInside) ? 33 : 250;
    // Restarted only on a change, since startTimer begins the countdown anew.
    if (getTimerInterval() != interval)
        startTimer (interval);
}

void AudioEffectPopup::visibilityChanged()
{
    // Covers hiding by any route, not just through close().
    if (! isVisible())
        stopTimer();
}

void AudioEffectPopup::PanelButton::paintButton (juce::Graphics& g, bool over, bool down)
{
    const int w = getWidth(), h = getHeight();
    const auto colour = down ? Theme::Colours::panelWarmSand : (over ? Theme::Colours::panelWarmCream : Theme::Colours::panelWarmBeige);
    g.setColour (isEnabled() ? colour : colour.withMultipliedAlpha (0.5f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    int textX = 0, textW = w;
    if (icon != nullptr)
    {
        const int s = juce::jmin (w, h);
        icon->drawWithin (g, juce::Rectangle<float> (10.0f, 10.0f, (float) juce::jmax (0, s - 20), (float) (h - 20)),
                          juce::RectanglePlacement::centred, isEnabled() ? 1.0f : 0.5f);
        // On a button 368 x 44 the icon's square takes 44 and the gap 4, so the text starts at 48
        // and has 320. A button no wider than it is high gets no gap and no text.
        const int pad = juce::jmin (w - s, 4);
        textX = s + pad;
        textW = (w - s) - pad;
    }
    g.setColour (Theme::Colours::panelWarmBrown.withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 15.0f));
    g.drawText (getName(), textX, 0, juce::jmax (0, textW), juce::jmax (0, h), juce::Justification::centredLeft, true);
}
