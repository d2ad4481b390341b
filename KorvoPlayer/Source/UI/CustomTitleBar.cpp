/*
 * Lays out and paints the title bar and turns its gestures into calls on callbacks that the owner
 * sets. Typing restarts a one-shot timer that reports the text, while focus changes are watched
 * across the desktop so that the keyboard can go back to where it was. setSearchFocused changes
 * the field's width at once and lets an animator drive the glow that paint draws behind it. The
 * gear's spin follows the same animator pattern: stop the old run, start a new one, and drop it in
 * a later message once it has completed.
 */
#include "UI/CustomTitleBar.h"
#include "UI/NotificationPanel.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

namespace
{
const juce::Colour kColFFFF6AC1 { 0xFFFF6AC1u };
const juce::Colour kColFFB47AFF { 0xFFB47AFFu };
const juce::Colour kColFF6E56CF { 0xFF6E56CFu };
const juce::Colour transparentWhite { 0x00FFFFFFu };

// Out of 255: an icon at rest is drawn at about 83 percent and goes to full strength under the
// pointer.
constexpr juce::uint8 restAlpha = 212, hoverAlpha = 255;

using DrawableMaker = std::unique_ptr<juce::Drawable> (*) (float, juce::Colour, juce::uint8);

// The accent image of a toggled button; icons that keep white or black parts get those recoloured
// too, so the whole glyph shows the accent.
std::unique_ptr<juce::Drawable> accentImage (DrawableMaker factory, bool recolourAll)
{
    auto d = factory (24.0f, Theme::Colours::accent, 255);
    if (d != nullptr && recolourAll)
    {
        // replaceColour matches a fill exactly, alpha included, so opaque white and opaque black
        // are swapped while translucent shades keep their own colour.
        const auto accent = Theme::Colours::accent.withAlpha ((juce::uint8) 255);
        d->replaceColour (juce::Colours::white, accent);
        d->replaceColour (juce::Colours::black, accent);
    }
    return d;
}
} // namespace

//==================================================================================================
void TitleBarIcon::paint (juce::Graphics& g)
{
    // The validity check also keeps a zero width or height out of the divisions below. The two
    // axes scale separately, so the image fills the component whatever its shape: one 256 pixels
    // wide in a 32 pixel box is scaled by 0.125.
    const auto& icon = AssetsManager::getInstance().icon256;
    if (! icon.isValid())
        return;
    g.drawImageTransformed (icon, juce::AffineTransform::scale ((float) getWidth() / (float) icon.getWidth(),
                                                               (float) getHeight() / (float) icon.getHeight()));
}

void TitleBarIcon::mouseDown (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

//==================================================================================================
CustomTitleBar::CustomTitleBar()
    : titleText ("Korvo Player"),
      searchGlow (Theme::Colours::accent, 4, { 0, 0 }, 0)
{
    setupUI();
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

CustomTitleBar::~CustomTitleBar()
{
    // The desktop holds a plain pointer to this listener, so it has to be taken off before the bar
    // goes away.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    stopTimer();
    // Freed here, while the updaters they were added to still exist; as members, those are
    // destroyed only after this body.
    searchAnimator.reset();
    gearAnimator.reset();
    // The editor is a member and outlives this body, so it must have stopped reporting to the bar
    // by the time its own destructor runs.
    searchEditor.removeListener (this);
    notificationPanel.reset();
}

void CustomTitleBar::toggleNotificationPanel (juce::Component* anchor)
{
    // Created on first use and then kept. Its width is read before it is shown, so the panel needs
    // its size from construction on.
    if (notificationPanel == nullptr)
        notificationPanel = std::make_unique<NotificationPanel>();
    // Right edges line up, so the panel opens leftwards and stays clear of the buttons' far end:
    // with the bell's right edge at 900 and a panel 320 wide, it starts at x 580, 8 pixels below
    // the bell.
    const auto bell = notificationsButton.getScreenBounds();
    notificationPanel->showAtPoint (bell.getRight() - notificationPanel->getWidth(), bell.getBottom() + 8, anchor);
}

// The background stays clear until the button's toggle state is on, when onColour shows. The click
// handler is moved into the button, which owns it from then on.
void CustomTitleBar::setupButton (juce::DrawableButton& button, juce::Colour onColour, std::function<void()> click)
{
    button.setColour (juce::DrawableButton::backgroundColourId, transparentWhite);
    button.setColour (juce::DrawableButton::backgroundOnColourId, onColour);
    button.onClick = std::move (click);
    addAndMakeVisible (button);
}

void CustomTitleBar::setupUI()
{
    setOpaque (false);
    // The bar must be able to hold the focus itself: handSearchFocusBack falls back on it when the
    // earlier component cannot take the keyboard.
    setWantsKeyboardFocus (true);

    addAndMakeVisible (titleIcon);

    searchEditor.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 15.0f));
    searchEditor.setFieldColours (Theme::Colours::black, Theme::Colours::fieldWhite, Theme::Colours::scrimBlack10, transparentWhite);
    searchEditor.setJustification (juce::Justification::centredLeft);
    searchEditor.setIndents (8, 0);
    searchEditor.setPlaceholder (TRANS ("SearchTitleArtistAlbum"), Theme::Colours::placeholderGray);
    searchEditor.addListener (this);
    // Linux has no command key: the field shows the shortcut this platform uses.
    searchEditor.setShortcutHint ("Ctrl K");
    addAndMakeVisible (searchEditor);

    // Only a picture inside the field: neither the pointer nor Tab stops on it.
    searchIconButton.setInterceptsMouseClicks (false, false);
    searchIconButton.setWantsKeyboardFocus (false);
    addAndMakeVisible (searchIconButton);

    const auto inputBg = Theme::Colours::inputBg;
    // Takes a pointer to the member and looks at the callback when the click comes. Copying the
    // function here would capture an empty one, as the owner sets its callbacks after this
    // constructor has run.
    auto call = [this] (std::function<void()> CustomTitleBar::* member)
    {
        return [this, member] { if (this->*member) (this->*member)(); };
    };
    setupButton (accountButton, inputBg, call (&CustomTitleBar::onAccountClicked));
    accountButton.setTooltip (TRANS ("Account"));

    // The gear spins whether or not a callback is set. The spin starts after the callback returns,
    // so a handler must not delete the bar.
    setupButton (settingsButton, inputBg, [this]
    {
        if (onSettingsClicked)
            onSettingsClicked();
        spinGear();
    });
    setupButton (toolsButton, transparentWhite, call (&CustomTitleBar::onToolsClicked));
    setupButton (notificationsButton, inputBg, call (&CustomTitleBar::onNotificationsClicked));
    setupButton (downloadsButton, inputBg, call (&CustomTitleBar::onDownloadsClicked));
    setupButton (pipButton, inputBg, call (&CustomTitleBar::onPipClicked));
    setupButton (remoteControlButton, inputBg, call (&CustomTitleBar::onRemoteControlClicked));
    setupButton (wallpaperButton, inputBg, call (&CustomTitleBar::onWallpaperClicked));
    setupButton (minimizeButton, inputBg, call (&CustomTitleBar::onMinimizeClicked));
    setupButton (maximizeButton, inputBg, call (&CustomTitleBar::onMaximizeClicked));
    setupButton (closeButton, Theme::Colours::accentCrimson, call (&CustomTitleBar::onCloseClicked));

    // Icons alone do not say what a button does; each says it on hover, in the user's language.
    const std::pair<juce::DrawableButton*, const char*> tooltips[] = {
        { &settingsButton, "Settings" },      { &toolsButton, "Tools" },           { &notificationsButton, "Notifications" },
        { &downloadsButton, "Downloads" },    { &pipButton, "MiniPlayer" },        { &remoteControlButton, "RemoteControl" },
        { &wallpaperButton, "Wallpaper" },    { &minimizeButton, "Minimize" },     { &maximizeButton, "ToggleFullScreen" },
        { &closeButton, "Close" },
    };
    // TRANS hands back the key itself when the current language has no entry for it, so a missing
    // translation shows the English key.
    for (const auto& [button, key] : tooltips)
        button->setTooltip (TRANS (key));

    searchIconImage = SvgIcons::createSearchIcon (16.0f, Theme::Colours::textSecondary, restAlpha);
    searchIconButton.setImages (searchIconImage.get());

    // One row per button. The references point at the bar's own members, so filling a row fills
    // those; a null `on` marks a button without a separate toggled picture.
    struct Pair
    {
        juce::DrawableButton& button;
        DrawableMaker factory;
        std::unique_ptr<juce::Drawable>& normal;
        std::unique_ptr<juce::Drawable>& hover;
        std::unique_ptr<juce::Drawable>* on;
        bool recolourAll;
    };
    Pair pairs[] = {
        { settingsButton, &SvgIcons::createSettingsIcon, settingsNormal, settingsHover, nullptr, false },
        { toolsButton, &SvgIcons::createToolIcon, toolsNormal, toolsHover, nullptr, false },
        { notificationsButton, &SvgIcons::createBellIcon, notificationsNormal, notificationsHover, nullptr, false },
        { downloadsButton, &SvgIcons::createDownloadIcon, downloadsNormal, downloadsHover, &downloadsOn, false },
        { pipButton, &SvgIcons::createMiniWindowIcon, pipNormal, pipHover, nullptr, false },
        { remoteControlButton, &SvgIcons::createRemoteControlIcon, remoteNormal, remoteHover, &remoteOn, true },
        { wallpaperButton, &SvgIcons::createDesktopWallpaperIcon, wallpaperNormal, wallpaperHover, &wallpaperOn, true },
        { minimizeButton, &SvgIcons::createMinimizeIcon, minimizeNormal, minimizeHover, nullptr, false },
        { maximizeButton, &SvgIcons::createMaximizeIcon, maximizeNormal, maximizeHover, nullptr, false },
        { closeButton, &SvgIcons::createCloseIcon, closeNormal, closeHover, nullptr, false },
    };
    for (auto& p : pairs)
    {
        p.normal = p.factory (24.0f, juce::Colours::white, restAlpha);
        p.hover = p.factory (24.0f, juce::Colours::white, hoverAlpha);
        // Left null for buttons without a toggled picture; DrawableButton then goes on using the
        // ordinary images when the toggle state is on.
        juce::Drawable* onImage = nullptr;
        if (p.on != nullptr)
        {
            *p.on = accentImage (p.factory, p.recolourAll);
            onImage = p.on->get();
        }
        // No pressed image of their own: a pressed button shows its hover image.
        p.button.setImages (p.normal.get(), p.hover.get(), p.hover.get(), nullptr, onImage, onImage, onImage);
    }

    // Connected before the first refresh, because the result comes back through this callback and
    // one delivered at once would otherwise be lost.
    avatar.onChanged = [this] { applyAccountImage(); };
    refreshAccountState();

    titleIcon.onClick = [this] { if (onIconClicked) onIconClicked(); };
    searchEditor.onFocusGained = [this] { if (onSearchFocused) onSearchFocused(); };
}

// Looks through direct children for the name given at construction, not the translated tooltip:
// "Pip" finds the button whose tooltip key is "MiniPlayer". The first match wins, and an unknown
// name gives nullptr.
juce::Button* CustomTitleBar::findButton (const juce::String& name)
{
    for (auto* child : getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getName() == name)
            return b;
    return nullptr;
}

//==================================================================================================
// Account button

void CustomTitleBar::refreshAccountState()
{
    avatar.refresh(); // shows its result through applyAccountImage
}

// Runs on each change the avatar reports and switches the button between two looks. The person
// icon has separate rest and hover images; a picture or letter uses one image for rest, hover and
// press. Both paths set the tooltip again, since the look before may have left a different one.
void CustomTitleBar::applyAccountImage()
{
    if (avatar.getShown() == AccountAvatar::Shown::personIcon)
    {
        personNormal = SvgIcons::createPersonIcon (26.0f, juce::Colours::white, restAlpha);
        personHover = SvgIcons::createPersonIcon (26.0f, juce::Colours::white, hoverAlpha);
        accountButton.setImages (personNormal.get(), personHover.get(), personHover.get());
        accountButton.setTooltip (TRANS ("Account"));
        avatarDrawable.reset();
        return;
    }
    accountButton.setTooltip (avatar.getTooltip());
    auto image = std::make_unique<juce::DrawableImage>();
    // Without a valid image the drawable stays empty, so the button draws no picture rather than
    // keeping the one from an earlier login.
    if (avatar.getImage().isValid())
        image->setImage (avatar.getImage());
    accountButton.setImages (image.get(), image.get(), image.get());
    avatarDrawable = std::move (image);
}

//==================================================================================================
// Search field

void CustomTitleBar::setSearchFocused (bool focused)
{
    // A repeated call with the same state must not restart the glow or redo the layout.
    if (focused == searchFocused)
        return;
    searchFocused = focused;

    if (searchAnimator != nullptr)
    {
        searchAnimator->complete(); // stops where it stands; its completion does not run
        searchAnimator.reset();
    }

    // Starting from the present progress avoids a jump when the focus turns round in mid-run: lost
    // at 0.4, the glow fades from 0.4 to 0, still over the full 300 ms, and stands at 0.2 when v
    // is 0.5.
    const float start = searchFocusProgress, target = focused ? 1.0f : 0.0f;
    // The callbacks hold a pointer that turns null with the bar, because the message posted on
    // completion can arrive after the bar has been deleted.
    juce::Component::SafePointer<CustomTitleBar> safeThis (this);
    searchAnimator = korvo::anim::ValueAnimatorBuilder()
                         .withDurationMs (300.0)
                         .withEasing (korvo::anim::Easings::createEaseOut())
                         .withValueChangedCallback ([safeThis, start, target] (float v)
                         {
                             if (safeThis == nullptr)
                                 return;
                             safeThis->searchFocusProgress = start + (target - start) * v;
                             safeThis->repaint();
                         })
                         .withOnCompleteCallback ([safeThis, target]
                         {
                             if (safeThis == nullptr)
                                 return;
                             safeThis->searchFocusProgress = target;
                             // Dropped after the updater has finished with it.
                             juce::MessageManager::callAsync ([safeThis]
                             {
                                 // By the time this message arrives, a new focus change may have
                                 // put a running animator in the same member; isComplete keeps
                                 // that one from being dropped.
                                 if (safeThis != nullptr && safeThis->searchAnimator != nullptr
                                     && safeThis->searchAnimator->isComplete())
                                     safeThis->searchAnimator.reset();
                             });
                             safeThis->repaint();
                         })
                         .build();
    searchUpdater.addAnimator (*searchAnimator);
    searchAnimator->start();

    // Only the glow is animated. The field takes its new width here in one step, which works
    // because searchFocused was updated above.
    resized();
    repaint();
}

void CustomTitleBar::clearSearchText()
{
    // Saved and restored rather than set to false at the end, so a call made while reports are
    // already suppressed leaves them suppressed.
    const bool previous = suppressSearchCallback;
    suppressSearchCallback = true;
    searchEditor.clear();
    // A debounce still running from earlier typing would report the emptied field.
    stopTimer();
    suppressSearchCallback = previous;
}

// Remembers the last component outside the search field that held the keyboard, for
// handSearchFocusBack. A null focus, as when the application loses it, keeps the earlier memory,
// and so does focus on the bar itself, which is the fallback anyway.
void CustomTitleBar::globalFocusChanged (juce::Component* focused)
{
    if (focused == nullptr || focused == this || focused == &searchEditor || searchEditor.isParentOf (focused))
        return;
    // Popups are top-level components of their own; focus in one is ignored, so the memory stays
    // with a control of this window.
    if (focused->getTopLevelComponent() == getTopLevelComponent())
        focusBeforeSearch = focused;
}

void CustomTitleBar::handSearchFocusBack()
{
    // Also ends a repeated call: moving the focus leads to textEditorFocusLost, whose dismissal
    // handler may call back here when the field no longer holds the keyboard.
    if (! searchEditor.hasKeyboardFocus (true))
        return;
    // The remembered component may have been deleted since, which makes the pointer null, or been
    // hidden, disabled or moved to another window. In those cases the keyboard goes to the bar.
    auto* previous = focusBeforeSearch.getComponent();
    if (previous != nullptr && previous->isShowing() && previous->isEnabled() && previous->getWantsKeyboardFocus()
        && previous->getTopLevelComponent() == getTopLevelComponent())
        previous->grabKeyboardFocus();
    // Asks again instead of trusting the grab above, which may have been skipped or may not have
    // taken effect.
    if (searchEditor.hasKeyboardFocus (true))
        grabKeyboardFocus();
}

void CustomTitleBar::textEditorTextChanged (juce::TextEditor&)
{
    if (suppressSearchCallback)
        return;
    // Starting a running timer begins its interval afresh, so a burst of typing gives one report:
    // edits at 0, 200 and 450 ms are reported at 950 ms.
    startTimer (debounceMs);
}

void CustomTitleBar::timerCallback()
{
    // A juce::Timer repeats until stopped; without this the same text would be reported every 500
    // ms. The text is read now, not at the edit, so the report carries the latest content.
    stopTimer();
    if (onSearchTextChanged)
        onSearchTextChanged (searchEditor.getText());
}

// Return does not hurry the search: a report that is pending still comes when the debounce runs
// out.
void CustomTitleBar::textEditorReturnKeyPressed (juce::TextEditor&)
{
}

// Only reports the wish to leave. The text, the focus and a running debounce stay as they are
// until the owner calls clearSearchText, setSearchFocused or handSearchFocusBack.
void CustomTitleBar::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    if (onSearchDismissed)
        onSearchDismissed();
}

void CustomTitleBar::textEditorFocusLost (juce::TextEditor&)
{
    // The focus handed on to another control of the window (Tab, a shortcut) ends the search
    // wherever the pointer rests. Otherwise it ends only with the pointer off the field: a click
    // on the field's icon gives the focus to the bar, and one into the results popup takes it
    // from the window.
    auto* now = juce::Component::getCurrentlyFocusedComponent();
    const bool handedOn = now != nullptr && now != this && now->getTopLevelComponent() == getTopLevelComponent();
    // In screen coordinates, like the field's bounds it is tested against.
    const auto pointer = pointerProbe ? pointerProbe() : juce::Desktop::getMousePosition();
    if ((handedOn || ! searchEditor.getScreenBounds().contains (pointer)) && onSearchDismissed)
        onSearchDismissed();
}

//==================================================================================================
// Layout and painting

void CustomTitleBar::resized()
{
    // With a bar 48 high, midY is 8, which centres the 32 pixel icon and field.
    const int w = getWidth(), h = getHeight();
    const int midY = (h - 32) / 2;
    titleIcon.setBounds (16, midY, 32, 32);

    // The field ends a gap before the button row rather than slide under the account and
    // settings buttons; only below the narrowest window does its least width overlap them.
    const int rowStart = w - juce::jmin (w, rowWidth);
    int fieldWidth = searchFocused ? searchWidthFocused : searchWidthUnfocused;
    // The wanted width is cut to the free space first and raised to the minimum last, so the
    // minimum wins. Focused at w = 1000, the row starts at 560 and leaves 560 - 8 - 326 = 226 of
    // the wanted 340; at w = 800 only 26 are left and the field takes 120. The full 340 needs w to
    // be at least 1114.
    fieldWidth = juce::jmax (searchWidthMin, juce::jmin (fieldWidth, rowStart - searchRowGap - searchFieldX));
    searchEditor.setBounds (searchFieldX, midY, fieldWidth, 32);
    // The field's right edge is at 326 + fieldWidth, so the 18 pixel icon sits inside it with 8
    // pixels to spare and moves along when the width changes.
    searchIconButton.setBounds (300 + fieldWidth, midY + 7, 18, 18);

    int x = rowStart;
    // The width still to be shared out. The account button and the ten in the row take 11 * 40 =
    // 440, exactly rowWidth, so adding a button means raising rowWidth too. In a narrower window
    // the later ones shrink first: at w = 100 the account and settings buttons get 40 each, tools
    // gets 20 and the rest get 0.
    int left = juce::jmin (w, rowWidth);
    const int accountWidth = juce::jmin (w, buttonWidth);
    accountButton.setBounds (x, 8, accountWidth, juce::jmax (0, h - 16));
    x += accountWidth;
    left -= accountWidth;

    juce::DrawableButton* row[] = { &settingsButton, &toolsButton, &notificationsButton, &downloadsButton, &remoteControlButton,
                                    &wallpaperButton, &pipButton, &minimizeButton, &maximizeButton, &closeButton };
    for (auto* b : row)
    {
        const int bw = juce::jlimit (0, buttonWidth, left);
        b->setBounds (x, 10, bw, juce::jmax (0, h - 20));
        x += bw;
        left -= bw;
    }
}

// Turns the title into an outline once, so that paint can fill it with a gradient without laying
// out the text again. It is called from the first paint rather than the constructor because the
// box needs the bar's height.
void CustomTitleBar::rebuildTitleCache()
{
    static const juce::Font titleFont = Theme::Fonts::makeOpts (Theme::Fonts::square, 24.0f);
    // Starts 14 pixels after the icon, which ends at 16 + 32 = 48, and ends at 302, before the
    // search field at 326.
    titleBox = { 62.0f, 2.0f, 240.0f, (float) getHeight() };
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (titleFont, titleText, titleBox.getX(), titleBox.getY(), titleBox.getWidth(), titleBox.getHeight(),
                          juce::Justification::centredLeft, 1);
    titlePath.clear();
    glyphs.createPath (titlePath);
    titleCacheBuilt = true;
}

void CustomTitleBar::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::vibrancyTitleBar);
    g.fillAll (juce::Colour (0x38000000u));
    // A faint shade over the two flat fills, strongest at the top edge and gone at the bottom.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x0D000000u), 0.0f, 0.0f, juce::Colour (0x00000000u), 0.0f, (float) getHeight(), false));
    g.fillAll();

    if (! titleCacheBuilt)
        rebuildTitleCache();

    if (! titlePath.isEmpty())
    {
        // Spans the title box from x 62 to 302, so the stops are fractions of its 240 pixels: 0.3
        // falls at x 134. Moving or resizing the box means changing these two ends as well.
        juce::ColourGradient gradient (juce::Colour (0xFFFF6B6Bu), 62.0f, 0.0f, juce::Colour (0xFF4ECDC4u), 302.0f, 0.0f, false);
        gradient.addColour (0.3, kColFFFF6AC1);
        gradient.addColour (0.55, kColFFB47AFF);
        gradient.addColour (0.78, kColFF6E56CF);
        g.setGradientFill (gradient);
        g.fillPath (titlePath);
    }

    // Skips the shadow work while the glow is too weak to see. The alpha grows with the progress
    // up to 0.35, so halfway it is 0.175.
    if (searchFocusProgress > 0.01f)
    {
        searchGlow.setColour (Theme::Colours::accent.withAlpha (searchFocusProgress * 0.35f));
        const auto field = searchEditor.getBounds().toFloat();
        // A corner radius of half the height gives round ends, 16 for the 32 pixel field. A
        // component paints before its children, so the field covers the middle and the glow shows
        // around it.
        juce::Path pill;
        pill.addRoundedRectangle (field, field.getHeight() * 0.5f);
        searchGlow.render (g, pill);
    }
}

//==================================================================================================
// Settings gear

void CustomTitleBar::spinGear()
{
    // A second press during a spin drops the running one and starts again from 0 degrees instead
    // of queueing another turn.
    if (gearAnimator != nullptr)
    {
        gearAnimator->complete();
        gearAnimator.reset();
    }

    juce::Component::SafePointer<CustomTitleBar> safeThis (this);
    auto rotate = [safeThis] (float degrees)
    {
        if (safeThis == nullptr)
            return;
        safeThis->gearAngle = degrees;
        // A component's transform works in its parent's coordinates, so the pivot is the button's
        // centre within the bar, not within itself. getBounds leaves the transform out, which
        // keeps that centre still while the button turns. The factor converts degrees to radians:
        // 90 becomes about 1.571.
        const auto b = safeThis->settingsButton.getBounds().toFloat();
        safeThis->settingsButton.setTransform (degrees == 0.0f ? juce::AffineTransform()
                                                               : juce::AffineTransform::rotation (degrees * 0.017453292f,
                                                                                                  b.getX() + b.getWidth() * 0.5f,
                                                                                                  b.getY() + b.getHeight() * 0.5f));
    };
    gearAnimator = korvo::anim::ValueAnimatorBuilder()
                       .withDurationMs (1000.0)
                       .withEasing (korvo::anim::Easings::createEaseOut())
                       .withValueChangedCallback ([rotate] (float v) { rotate (v * 360.0f); })
                       .withOnCompleteCallback ([safeThis, rotate]
                       {
                           // A full turn looks the same as none, so going from 360 to 0 is not
                           // visible; it removes the transform and makes getGearAngle report rest.
                           rotate (0.0f);
                           juce::MessageManager::callAsync ([safeThis]
                           {
                               // Waits for a later message because freeing the animator here would
                               // destroy the callback that is still running, and checks isComplete
                               // because another press may have started a new spin by then.
                               if (safeThis != nullptr && safeThis->gearAnimator != nullptr && safeThis->gearAnimator->isComplete())
                                   safeThis->gearAnimator.reset();
                           });
                       })
                       .build();
    gearUpdater.addAnimator (*gearAnimator);
    gearAnimator->start();
}

//==================================================================================================
// Window dragging

void CustomTitleBar::mouseDown (const juce::MouseEvent& e)
{
    // Kept in screen coordinates: the window moves under the pointer during a drag, so positions
    // relative to the bar would shift with it.
    if (e.mods.isLeftButtonDown())
        dragOrigin = e.getScreenPosition();
}

// Nothing to undo: the next left press sets a fresh origin.
void CustomTitleBar::mouseUp (const juce::MouseEvent&)
{
}

void CustomTitleBar::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isLeftButtonDown())
        return;
    const auto now = e.getScreenPosition();
    // Moves the window by the step since the last event: from (500, 20) to (510, 25) shifts it by
    // 10 and 5 and leaves its size alone. If the top-level component is not a ResizableWindow,
    // nothing moves.
    if (auto* window = dynamic_cast<juce::ResizableWindow*> (getTopLevelComponent()))
        window->setBounds (window->getBounds() + (now - dragOrigin));
    // Brought up to the present point after each step; otherwise the next event would add the
    // distance already covered a second time.
    dragOrigin = now;
}
