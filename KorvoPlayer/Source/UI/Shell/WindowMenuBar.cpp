/*
 * Shows the application's menus as a bar laid over the host window and draws both the bar and the
 * items of its popup menus. The bar is a hidden child of the host until showAt sizes and raises
 * it. After that, a closing menu, a press elsewhere, dismiss or the loss of the menu model hides
 * it again. The flag menuOpen, set from the model's activation callback, decides whether a press
 * or the menu itself controls the hiding. The nested look paints ticks, icons and shortcuts in its
 * own columns and leaves the label to the base look.
 */
#include "UI/Shell/WindowMenuBar.h"
#include "UI/Theme/Theme.h"

namespace
{
constexpr int barFirstItemInset = 12; // the sidebar's highlight starts there
constexpr float barFontHeight = 14.0f;
constexpr float barIconSize = 16.0f;
// Every item of the bar's menus: a tick column, an icon column, then the label, so that ticked
// and unticked items, with an icon or without, start their labels at the same place.
constexpr float tickX = 12.0f, tickWidth = 14.0f, iconX = tickX + tickWidth + 4.0f;
// Worked out: iconX is 12 + 14 + 4 = 30, the label column starts at 30 + 16 + 8 = 54, and less the
// base look's 12 the indent is 42.
constexpr int labelIndent = (int) (iconX + barIconSize + 8.0f) - 12; // the base look adds its own 12
} // namespace

// Each registration made here has its counterpart in the destructor; add both together. The bar
// joins the host with addChildComponent, so it starts hidden.
WindowMenuBar::WindowMenuBar (juce::Component& h, juce::MenuBarModel& m) : host (h), model (&m), bar (&m)
{
    setLookAndFeel (&look);
    setWantsKeyboardFocus (false);
    addAndMakeVisible (bar);
    model->addListener (this);
    PlatformUtils::addMainMenuViewer (this);
    host.addComponentListener (this);
    juce::Desktop::getInstance().addGlobalMouseListener (this);
    host.addChildComponent (this);
    setAlwaysOnTop (true);
}

// The model may already be gone through mainMenuRemoved, hence the null check. The look is a
// member, so it is detached before the members are destroyed.
WindowMenuBar::~WindowMenuBar()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (this);
    host.removeComponentListener (this);
    PlatformUtils::removeMainMenuViewer (this);
    if (model != nullptr)
        model->removeListener (this);
    bar.setModel (nullptr);
    setLookAndFeel (nullptr);
}

// Does nothing once the model is gone. The size is set before the bar becomes visible, and the
// first menu opens last because it is placed from the bar's position on screen.
void WindowMenuBar::showAt (int top, bool openFirst)
{
    if (model == nullptr)
        return;
    setTopLeftPosition (0, top);
    layout();
    setVisible (true);
    toFront (false);
    if (openFirst)
        bar.showMenu (0);
}

void WindowMenuBar::dismiss()
{
    // This closes every active popup menu of the application, not only one opened from this bar.
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
    setVisible (false);
}

void WindowMenuBar::menuBarActivated (juce::MenuBarModel*, bool isActive)
{
    menuOpen = isActive;
    // A menu that closed, with or without a choice, takes the bar with it.
    if (! isActive)
        setVisible (false);
}

void WindowMenuBar::componentMovedOrResized (juce::Component&, bool, bool wasResized)
{
    // The bar is a child of the host and moves with it, so only a new host size calls for a
    // layout.
    if (wasResized)
        layout();
}

void WindowMenuBar::mouseDown (const juce::MouseEvent& e)
{
    // While a menu is open its own window decides; a click outside the bar otherwise hides it.
    if (! isVisible() || menuOpen || e.eventComponent == nullptr)
        return;
    // As a global listener this also hears presses on the bar and on the menu component inside it;
    // those must not hide it.
    if (e.eventComponent != this && ! isParentOf (e.eventComponent))
        setVisible (false);
}

// After this the model pointer is null: showAt does nothing, and the destructor does not touch the
// model again.
void WindowMenuBar::mainMenuRemoved()
{
    dismiss();
    if (model != nullptr)
        model->removeListener (this);
    bar.setModel (nullptr);
    model = nullptr;
}

void WindowMenuBar::layout()
{
    setSize (host.getWidth(), barHeight);
}

void WindowMenuBar::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::backgroundHeader);
    g.setColour (Theme::Colours::textPrimary.withAlpha (0.08f));
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

void WindowMenuBar::resized()
{
    // The last pixel row stays free for the separator that paint draws at getHeight() - 1.
    bar.setBounds (getLocalBounds().withTrimmedLeft (barFirstItemInset).withTrimmedBottom (1));
}

juce::Font WindowMenuBar::Look::getMenuBarFont (juce::MenuBarComponent&, int, const juce::String&)
{
    return juce::Font (barFontHeight);
}

int WindowMenuBar::Look::getMenuBarItemWidth (juce::MenuBarComponent& menuBar, int itemIndex, const juce::String& itemText)
{
    // The text is drawn centred, so the 20 extra pixels leave 10 on each side.
    return getMenuBarFont (menuBar, itemIndex, itemText).getStringWidth (itemText) + 20;
}

void WindowMenuBar::Look::drawMenuBarItem (juce::Graphics& g, int width, int height, int, const juce::String& itemText, bool isMouseOverItem,
                                           bool isMenuOpen, bool, juce::MenuBarComponent& menuBar)
{
    const bool lit = isMenuOpen || isMouseOverItem;
    if (lit)
    {
        g.setColour (isMenuOpen ? Theme::Colours::accent : Theme::Colours::textPrimary.withAlpha (0.12f));
        g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 3.0f, (float) width, (float) height - 6.0f), 4.0f);
    }
    g.setColour (menuBar.isEnabled() ? Theme::Colours::textPrimary : Theme::Colours::textSecondary);
    g.setFont (getMenuBarFont (menuBar, 0, itemText));
    g.drawFittedText (itemText, 0, 0, width, height, juce::Justification::centred, 1);
}

void WindowMenuBar::Look::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                                     int& idealWidth, int& idealHeight)
{
    MainLookAndFeel::getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
    // Widens the menu by the same indent that drawPopupMenuItem takes from the label's area;
    // without it long labels would lose that room.
    if (! isSeparator)
        idealWidth += labelIndent;
}

void WindowMenuBar::Look::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                                             bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                                             const juce::String& shortcutKeyText, const juce::Drawable* icon, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        MainLookAndFeel::drawPopupMenuItem (g, area, isSeparator, isActive, isHighlighted, isTicked, hasSubMenu, text, shortcutKeyText,
                                            icon, textColour);
        return;
    }

    if (isActive && isHighlighted)
    {
        g.setColour (Theme::Colours::scrimBlack10);
        g.fillRoundedRectangle (area.toFloat().reduced (2.0f, 1.0f), 4.0f);
    }
    auto colour = textColour != nullptr ? *textColour : Theme::Colours::black;
    const auto row = area.toFloat();
    if (isTicked)
    {
        const float x = row.getX() + tickX, top = row.getCentreY() - tickWidth / 2.0f;
        juce::Path tick;
        // With the 14 px column the stroke runs from (1, 7) down to (5.6, 12) and up to (13, 2),
        // measured from the column's top left.
        tick.startNewSubPath (x + 1.0f, top + tickWidth * 0.5f);
        tick.lineTo (x + tickWidth * 0.4f, top + tickWidth - 2.0f);
        tick.lineTo (x + tickWidth - 1.0f, top + 2.0f);
        g.setColour (colour.withMultipliedAlpha (isActive ? 1.0f : 0.5f));
        g.strokePath (tick, juce::PathStrokeType (1.5f));
    }
    if (icon != nullptr)
        icon->drawWithin (g, juce::Rectangle<float> (row.getX() + iconX, row.getCentreY() - barIconSize / 2.0f, barIconSize, barIconSize),
                          juce::RectanglePlacement::centred, isActive ? 1.0f : 0.5f);
    auto rest = area.withTrimmedLeft (labelIndent);
    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour (colour.withMultipliedAlpha (isActive ? 0.55f : 0.3f));
        const auto font = Theme::Fonts::getBodyFont (13.0f);
        g.setFont (font);
        const int shortcutW = font.getStringWidth (shortcutKeyText) + 4;
        // The cell ends 12 px before the row's right edge, or 24 px for an item with a submenu.
        g.drawText (shortcutKeyText, rest.withTrimmedRight (hasSubMenu ? 24 : 12).removeFromRight (shortcutW), juce::Justification::centredRight,
                    false);
        rest = rest.withTrimmedRight (shortcutW + 12);
    }
    // Highlight, tick, icon and shortcut are already drawn, so they are passed as off or empty and
    // the base look does not draw them a second time.
    MainLookAndFeel::drawPopupMenuItem (g, rest, false, isActive, false, false, hasSubMenu, text, {}, nullptr, textColour);
}
