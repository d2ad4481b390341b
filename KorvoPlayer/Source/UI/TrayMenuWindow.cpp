/*
 * Lays out, paints and drives a popup built from stacked bands: header, transport row, item rows.
 * The layout is not stored anywhere: computeHeight, hitTest and paintOverChildren each derive it
 * again from the same public fields, so a change of spacing has to be made in all three. Setting
 * the content also sets the size, and the show methods place the window by that size, so content
 * comes first. Mouse and arrow keys both end in hoveredId, and a choice goes through choose, which
 * reports the id and then hides the menu unless it is to stay open.
 */
#include "UI/TrayMenuWindow.h"
#include "UI/Controls/FittedText.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"

namespace traymenu_detail
{
constexpr int popupWidth = 240;
constexpr int buttonWidth = 72;
// Vertical steps from one band to the next. A row advances by 40 but is hit and highlighted over
// 36, which leaves a gap of 4 between rows.
constexpr int rowAdvance = 40, separatorAdvance = 8, transportAdvance = 48;

const juce::String tickMark = juce::String::charToString ((juce::juce_wchar) 0x2714);
} // namespace traymenu_detail

TrayMenuWindow::TrayMenuWindow()
{
    // The corners are rounded, so the window must let what lies behind them show. The height of
    // 200 holds only until content is set.
    setOpaque (false);
    setBounds (getX(), getY(), traymenu_detail::popupWidth, 200);
    setWantsKeyboardFocus (true);
}

// The y at which the first band below the header starts, shared by hit testing and painting.
// Without a title the 8 is plain top padding.
int TrayMenuWindow::headerHeight() const
{
    if (title.isEmpty())
        return 8;
    return subtitle.isNotEmpty() ? 80 : 60;
}

int TrayMenuWindow::computeHeight() const
{
    // These are the headerHeight values 8, 80 and 60 with 8 of bottom padding added, so the two
    // methods must change together. A title without subtitle, a transport row, three rows and a
    // separator give 68 + 48 + 120 + 8 = 244.
    int h = title.isEmpty() ? 16 : (subtitle.isNotEmpty() ? 88 : 68);
    // Entries of any other type add nothing here, just as hitTest and the painting pass over them.
    for (const auto& item : items)
        h += item.type == MenuItem::item ? traymenu_detail::rowAdvance : (item.type == MenuItem::separator ? traymenu_detail::separatorAdvance : 0);
    if (showTransport && ! transportButtons.isEmpty())
        h += traymenu_detail::transportAdvance;
    return h;
}

// Walks the bands from the top and returns the entry under the point, disabled ones included, so
// callers check enabled themselves. The pointer leads into items or transportButtons and is good
// only until those arrays change. Separators and gaps give an empty hit.
TrayMenuWindow::Hit TrayMenuWindow::hitTest (juce::Point<int> p) const
{
    int y = headerHeight();
    if (showTransport && ! transportButtons.isEmpty())
    {
        // Centres the buttons: three of 72 in a width of 240 start at (240 - 216) / 2 = 12.
        const int x0 = (getWidth() - transportButtons.size() * traymenu_detail::buttonWidth) / 2;
        for (int i = 0; i < transportButtons.size(); ++i)
            if (juce::Rectangle<int> (x0 + i * traymenu_detail::buttonWidth, y + 4, traymenu_detail::buttonWidth, 40).contains (p))
                return { &transportButtons.getReference (i), true };
        y += traymenu_detail::transportAdvance;
    }
    for (const auto& item : items)
    {
        if (item.type == MenuItem::item)
        {
            // A point in the last 4 pixels of a row's step belongs to no row.
            if (juce::Rectangle<int> (8, y, getWidth() - 16, 36).contains (p))
                return { &item, false };
            y += traymenu_detail::rowAdvance;
        }
        else if (item.type == MenuItem::separator)
        {
            y += traymenu_detail::separatorAdvance;
        }
    }
    return {};
}

int TrayMenuWindow::idAt (juce::Point<int> p) const
{
    const auto hit = hitTest (p);
    // An id of 0 stands for nothing hit, so an entry needs another id to be highlighted.
    return hit.item != nullptr && hit.item->enabled ? hit.item->id : 0;
}

std::vector<TrayMenuWindow::DisplayArea> TrayMenuWindow::currentDisplays (int& primaryIndex)
{
    std::vector<DisplayArea> out;
    primaryIndex = -1;
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    for (const auto& d : displays.displays)
    {
        // The size before the push is the index this display is about to get. Without a main
        // display the index stays -1, which displayAt rejects.
        if (d.isMain)
            primaryIndex = (int) out.size();
        out.push_back ({ d.totalArea, d.userArea });
    }
    return out;
}

// The result points into the given vector, which must outlive it and stay unchanged meanwhile.
const TrayMenuWindow::DisplayArea* TrayMenuWindow::displayAt (int x, int y, const std::vector<DisplayArea>& displays, int primaryIndex)
{
    const DisplayArea* chosen = nullptr;
    int bestOverlap = 0;
    const juce::Rectangle<int> probe (x, y, 1, 1);
    for (const auto& d : displays)
    {
        const int overlap = d.total.getIntersection (probe).getWidth() * d.total.getIntersection (probe).getHeight();
        // The probe is a single pixel, so the overlap is 0 or 1, and the >= is what lets a later
        // display replace an earlier one covering the same point.
        if (overlap > 0 && overlap >= bestOverlap)
        {
            bestOverlap = overlap;
            chosen = &d;
        }
    }
    if (chosen == nullptr && juce::isPositiveAndBelow (primaryIndex, (int) displays.size()))
        chosen = &displays[(size_t) primaryIndex];
    return chosen;
}

juce::Point<int> TrayMenuWindow::placeAtPointer (int x, int y, int w, int h, const std::vector<DisplayArea>& displays, int primaryIndex)
{
    const auto* chosen = displayAt (x, y, displays, primaryIndex);
    if (chosen == nullptr)
        return { x, y };
    const auto U = chosen->user;
    int px = x, py = y;
    // Flips only if the whole popup fits on the other side. With a user area from 0 to 1040, y =
    // 1000 and h = 200, the lower edge would be at 1200, while 1000 - 200 = 800 is inside, so it
    // opens upwards from 800.
    if (px + w > U.getRight() && x - w >= U.getX())
        px = x - w;
    if (py + h > U.getBottom() && y - h >= U.getY())
        py = y - h;
    // Taller or wider than the room on both sides: as much of it as fits, from the area's edge.
    px = juce::jlimit (U.getX(), juce::jmax (U.getX(), U.getRight() - w), px);
    // The inner jmax keeps the upper limit from dropping below the lower one, which jlimit does
    // not accept. With h = 1200 in an area from 0 to 1040 both limits are 0, so the top edge stays
    // in view.
    py = juce::jlimit (U.getY(), juce::jmax (U.getY(), U.getBottom() - h), py);
    return { px, py };
}

juce::Point<int> TrayMenuWindow::placeAt (int x, int y, int w, int h, const std::vector<DisplayArea>& displays, int primaryIndex)
{
    const auto* chosen = displayAt (x, y, displays, primaryIndex);
    if (chosen == nullptr)
        return { x, y };

    const auto T = chosen->total.toFloat();
    const auto U = chosen->user.toFloat();
    const float fx = (float) x, fy = (float) y, fw = (float) w, fh = (float) h;

    // A panel is assumed on a side where the user area ends before the display does. The point is
    // near it when it lies on the panel or within 10 pixels of it.
    bool nearBottom = fy >= U.getBottom() - 10 && U.getBottom() < T.getBottom();
    bool nearTop = fy <= U.getY() + 10 && U.getY() > T.getY();
    bool nearRight = fx >= U.getRight() - 10 && U.getRight() < T.getRight();
    bool nearLeft = U.getX() > T.getX() && fx <= U.getX() + 10;
    if (U.getX() <= T.getX() && U.getY() <= T.getY() && U.getBottom() >= T.getBottom() && U.getRight() >= T.getRight())
    {
        // No visible panel: keep clear of the screen edges instead.
        nearTop = fy <= T.getY() + 60;
        nearBottom = fy >= T.getBottom() - 60;
        nearRight = fx >= T.getRight() - 60;
        nearLeft = fx <= T.getX() + 60;
    }

    // Each axis is settled on its own, and bottom is asked before top, right before left. For a
    // 1920 x 1080 display whose user area ends at 1040, a 240 x 300 popup opened at (1800, 1060)
    // gets py = 1040 - 300 - 4 = 736. With no edge near, its lower edge sits at the point.
    float py, px;
    if (nearBottom)
        py = (U.getBottom() < T.getBottom() ? U.getBottom() : T.getBottom() - 60) - fh - 4;
    else if (nearTop)
        py = U.getY() + 4;
    else
        py = fy - fh;

    if (nearRight)
        px = (U.getRight() < T.getRight() ? U.getRight() : T.getRight() - 60) - fw - 4;
    else if (nearLeft)
        px = U.getX() + 4;
    else
    {
        // Starts at the point and is pulled back if it would cross the right edge. In the same
        // example 1800 + 240 passes 1920, so px = 1920 - 240 - 4 = 1676.
        px = fx;
        if (px + fw > U.getRight())
            px = U.getRight() - fw - 4;
        if (px < U.getX())
            px = U.getX() + 4;
    }

    // Without panels a strip of 60 pixels stays free at the bottom and right, matching the
    // distance used above. On a bare 1920 x 1080 display a 240 x 300 popup opened at (1900, 1070)
    // lands at (1616, 716).
    const bool whole = chosen->user == chosen->total;
    const float bottomLimit = whole ? U.getBottom() - 60 : U.getBottom();
    const float rightLimit = whole ? U.getRight() - 60 : U.getRight();
    if (py < U.getY())
        py = U.getY() + 4;
    if (py + fh > bottomLimit - 4)
        py = bottomLimit - fh - 4;
    if (px < U.getX())
        px = U.getX() + 4;
    if (px + fw > rightLimit - 4)
        px = rightLimit - fw - 4;
    return { (int) px, (int) py };
}

void TrayMenuWindow::showAt (int x, int y, bool)
{
    int primary = -1;
    const auto displays = currentDisplays (primary);
    showAtPlace (placeAt (x, y, getWidth(), getHeight(), displays, primary));
}

void TrayMenuWindow::showAtPointer (int x, int y)
{
    int primary = -1;
    const auto displays = currentDisplays (primary);
    showAtPlace (placeAtPointer (x, y, getWidth(), getHeight(), displays, primary));
}

// Last step of both show methods. The size is kept and only the position changes.
void TrayMenuWindow::showAtPlace (juce::Point<int> p)
{
    setBounds (p.x, p.y, getWidth(), getHeight());
    // Hiding leaves the window on the desktop, so a reused menu skips this.
    if (! isOnDesktop())
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
    // Recorded before the grab below, after which the menu itself would be the focused component.
    // If the menu or a child of it already has the focus, the earlier record is kept.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != this && ! isParentOf (focused))
        focusBeforeMenu = focused;
    setVisible (true);
    toFront (true);
    if (isShowing())
        grabKeyboardFocus();
    // Takes no focus, as that was done above, has no callback, and does not delete the window on
    // dismissal, since it is used again.
    enterModalState (false, nullptr, false);
}

// The window the menu came from has the input focus back only once the window manager has
// given it (the server refuses an earlier request): until then, a try every 20 ms. Another window
// taking the keyboard meanwhile (a dialog the chosen row opened) is left alone.
void TrayMenuWindow::handFocusBack (juce::Component::SafePointer<juce::Component> target, int triesLeft)
{
    auto* c = target.getComponent();
    // Ends the retries for good: the target was deleted, went off screen, does not want the
    // keyboard or has it already.
    if (c == nullptr || ! c->isShowing() || ! c->getWantsKeyboardFocus() || c->hasKeyboardFocus (false))
        return;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // The closed menu itself may still count as focused: it is no longer on screen.
    if (focused != nullptr && focused->isShowing() && focused->getTopLevelComponent() != c->getTopLevelComponent())
        return;
    if (auto* peer = c->getPeer(); peer != nullptr && peer->isFocused())
        c->grabKeyboardFocus();
    // The target travels as a SafePointer, so its deletion during the wait is noticed by the next
    // try. The 50 tries from hide make about one second.
    if (! c->hasKeyboardFocus (false) && triesLeft > 0)
        juce::Timer::callAfterDelay (20, [target, triesLeft] { handFocusBack (target, triesLeft - 1); });
}

void TrayMenuWindow::hide()
{
    // Asked before anything closes, because making the window invisible drops the focus.
    const bool heldTheKeyboard = hasKeyboardFocus (true);
    // Taken first: hiding loses the focus, and the focus loss hides (and clears) once more.
    const auto previous = focusBeforeMenu;
    focusBeforeMenu = nullptr;
    // choose may have left the modal state already. The argument false asks about the whole modal
    // stack, not just its top.
    if (isCurrentlyModal (false))
        exitModalState (0);
    setVisible (false);
    hoveredId = 0;
    // The list the menu was opened from takes the arrows again; they went to the window's
    // shortcuts and skipped the track instead.
    if (heldTheKeyboard)
        handFocusBack (previous, 50);
}

// Leaves items, hoveredId and onItemChosen as they are, so rows are set separately and the
// transport ids 4, 5 and 6 arrive in the same callback as row ids.
void TrayMenuWindow::updateTrayContent (int index, const MusicFile& file, bool isPlaying, juce::Drawable* previous,
                                        juce::Drawable* play, juce::Drawable* pause, juce::Drawable* next)
{
    if (index < 0)
    {
        title = TRANS ("NoSong");
        subtitle = {};
    }
    else
    {
        title = file.fileName.isNotEmpty() ? file.fileName : juce::File (file.filePath).getFileName();
        subtitle = file.artist;
    }

    // A negative index, meaning no track, disables all three buttons. keepOpen lets the user click
    // several times in a row.
    auto button = [index] (int id, const juce::String& text, juce::Drawable* d)
    {
        MenuItem m;
        m.type = MenuItem::transportButton;
        m.id = id;
        m.text = text;
        m.drawable = d;
        m.enabled = index >= 0;
        m.keepOpen = true;
        return m;
    };
    transportButtons.clearQuick();
    transportButtons.add (button (5, "Previous", previous));
    transportButtons.add (isPlaying ? button (4, "Pause", pause) : button (4, "Play", play));
    transportButtons.add (button (6, "Next", next));
    showTransport = true;
    // Comes after title, subtitle and buttons are set, since computeHeight reads them.
    setBounds (getX(), getY(), traymenu_detail::popupWidth, computeHeight());
    repaint();
}

void TrayMenuWindow::paint (juce::Graphics& g)
{
    // One pixel smaller than the window and drawn from 0.5, so the outline of width 1 falls inside
    // the bounds. The jmax covers an empty window.
    const auto w = juce::jmax (0.0f, (float) getWidth() - 1.0f), h = juce::jmax (0.0f, (float) getHeight() - 1.0f);
    // The desktop has no vibrant backing to show through: a dark translucent fill stands in.
    g.setColour (juce::Colour (0xE61E1E22));
    g.fillRoundedRectangle (0.5f, 0.5f, w, h, 10.0f);
    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x66));
    g.drawRoundedRectangle (0.5f, 0.5f, w, h, 10.0f, 1.0f);
}

// Repeats the steps of y made in hitTest. If the two drift apart, the highlight and the clicks
// land on different rows.
void TrayMenuWindow::paintOverChildren (juce::Graphics& g)
{
    const int width = getWidth();
    if (title.isNotEmpty())
    {
        g.setColour (juce::Colour (0xF2FFFFFF));
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 16.0f));
        if (subtitle.isNotEmpty())
        {
            korvo::text::drawText (g, title, { 12, 20, width - 24, 24 }, juce::Justification::centred, true);
            g.setColour (juce::Colour (0x99FFFFFF));
            g.setFont (Theme::Fonts::getBodyFont (13.5f));
            korvo::text::drawText (g, subtitle, { 12, 46, width - 24, 22 }, juce::Justification::centred, true);
        }
        else
        {
            korvo::text::drawText (g, title, { 12, 8, width - 24, 48 }, juce::Justification::centred, true);
        }
    }

    int y = headerHeight();
    const auto lineColour = Theme::Colours::separator.withAlpha ((juce::uint8) 0x40);
    if (showTransport && ! transportButtons.isEmpty())
    {
        g.setColour (lineColour);
        g.fillRect (12, y + 2, width - 24, 1);
        const int x0 = (width - transportButtons.size() * traymenu_detail::buttonWidth) / 2;
        for (int i = 0; i < transportButtons.size(); ++i)
        {
            const auto& b = transportButtons.getReference (i);
            const int x = x0 + i * traymenu_detail::buttonWidth;
            // The test for 0 matters because hoveredId is 0 when nothing is hovered, which would
            // light up an entry without an id.
            if (b.enabled && hoveredId == b.id && b.id != 0)
            {
                g.setColour (Theme::Colours::accent.withAlpha ((juce::uint8) 0x26));
                g.fillRoundedRectangle ((float) x + 4, (float) y + 8, 64.0f, 32.0f, 8.0f);
            }
            if (b.drawable != nullptr)
                b.drawable->drawWithin (g, juce::Rectangle<float> ((float) x + 22, (float) y + 10, 28, 28),
                                        juce::RectanglePlacement::centred, b.enabled ? 1.0f : 0.3f);
            else
                SvgIcons::drawEmoji (g, b.icon, juce::Rectangle<float> ((float) x, (float) y + 4, 72, 40), 28.0f, 0,
                                     juce::Colour (b.enabled ? 0xE6FFFFFFu : 0x4CFFFFFFu));
        }
        g.setColour (lineColour);
        g.fillRect (12, y + 46, width - 24, 1);
        y += traymenu_detail::transportAdvance;
    }

    for (const auto& item : items)
    {
        if (item.type == MenuItem::separator)
        {
            g.setColour (lineColour);
            g.fillRect (12, y, width - 24, 1);
            y += traymenu_detail::separatorAdvance;
            continue;
        }
        if (item.type != MenuItem::item)
            continue;

        if (item.enabled && item.id != 0 && hoveredId == item.id)
        {
            g.setColour (Theme::Colours::accent.withAlpha ((juce::uint8) 0x33));
            g.fillRoundedRectangle (8.0f, (float) y, (float) width - 16, 36.0f, 6.0f);
        }
        const auto colour = item.danger ? juce::Colour (0xFFFF0000) : juce::Colours::white.withAlpha ((juce::uint8) (item.enabled ? 0xE6 : 0x66));
        int labelX = 12;
        if (item.icon.isNotEmpty())
        {
            SvgIcons::drawEmoji (g, item.icon, juce::Rectangle<float> (12.0f, (float) y + 2, 28.0f, 36.0f), 16.0f, 0, colour);
            labelX = 40;
        }
        g.setColour (colour);
        g.setFont (Theme::Fonts::getBodyFont (14.0f));
        // Ends 44 pixels before the right edge to leave room for the tick. At a width of 240 a
        // label beside an icon runs from 40 to 196, and the tick starts at 208.
        korvo::text::drawText (g, item.text, { labelX, y + 2, width - 44 - labelX, 36 }, juce::Justification::centredLeft, true);
        if (item.ticked)
            SvgIcons::drawEmoji (g, traymenu_detail::tickMark, juce::Rectangle<float> ((float) width - 32, (float) y + 2, 20, 36), 12.0f, 0,
                                 Theme::Colours::accent);
        y += traymenu_detail::rowAdvance;
    }
}

void TrayMenuWindow::setHovered (int id)
{
    // Mouse moves come in quick succession, so only a real change repaints.
    if (hoveredId != id)
    {
        hoveredId = id;
        repaint();
    }
}

void TrayMenuWindow::mouseMove (const juce::MouseEvent& e)
{
    setHovered (idAt (e.getPosition()));
}

void TrayMenuWindow::mouseExit (const juce::MouseEvent&)
{
    setHovered (0);
}

// The callback may delete this window, hence the weak reference checked before hide. The modal
// state ends before the callback runs, so a window opened there does not meet a menu that still
// blocks input.
void TrayMenuWindow::choose (int id, bool keepOpen)
{
    juce::WeakReference<TrayMenuWindow> self (this);
    if (! keepOpen && isCurrentlyModal (false))
        exitModalState (0);
    if (onItemChosen)
        onItemChosen (id);
    if (self != nullptr && ! keepOpen)
        hide();
}

void TrayMenuWindow::mouseDown (const juce::MouseEvent& e)
{
    const auto hit = hitTest (e.getPosition());
    // A click on a gap, a separator, the header or a disabled entry closes the menu without a
    // choice.
    if (hit.item == nullptr || ! hit.item->enabled)
    {
        hide();
        return;
    }
    // Both arguments are passed by value, so the callback may replace the arrays that hit points
    // into.
    choose (hit.item->id, hit.isButton && hit.item->keepOpen);
}

void TrayMenuWindow::focusLost (FocusChangeType)
{
    // Focus moving to one of our own children is no reason to close.
    if (! hasKeyboardFocus (true))
        hide();
}

void TrayMenuWindow::inputAttemptWhenModal()
{
    hide();
}

bool TrayMenuWindow::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey)
    {
        // Returning false lets the key travel on to other handlers.
        if (hoveredId == 0)
            return false;
        const int id = hoveredId;
        choose (id, false);
        return true;
    }
    if (key == juce::KeyPress::escapeKey)
    {
        hide();
        return true;
    }
    const bool down = key == juce::KeyPress::downKey, up = key == juce::KeyPress::upKey;
    if (! down && ! up)
        return false;
    if (items.isEmpty())
        return true;

    // Stays -1 if nothing is hovered or the hovered id belongs to no row. Down then starts at 0
    // and up at n - 1.
    int position = -1;
    for (int i = 0; i < items.size(); ++i)
        if (items.getReference (i).id == hoveredId && hoveredId != 0)
        {
            position = i;
            break;
        }

    const int n = items.size();
    int i = position;
    // At most n steps, wrapping at the ends, so the search stops even if no row can be chosen.
    // From row 0 with a separator at 1, down passes 1 and stops at 2.
    for (int step = 0; step < n; ++step)
    {
        if (down)
            i = (i + 1) % n;
        else
            i = i <= 0 ? n - 1 : i - 1;
        const auto& item = items.getReference (i);
        if (item.type == MenuItem::item && item.enabled && item.id != 0)
        {
            setHovered (item.id);
            return true;
        }
    }
    return true; // no enabled row: nothing to move to
}

// Clears what updateTrayContent or an earlier menu left behind, highlight included, before the
// height is computed. The previous callback is replaced as well.
void TrayMenuWindow::setMenu (const juce::Array<MenuItem>& rows, std::function<void (int id)> chosen)
{
    items = rows;
    title = {};
    subtitle = {};
    showTransport = false;
    hoveredId = 0;
    setBounds (getX(), getY(), 240, computeHeight());
    onItemChosen = std::move (chosen);
}
