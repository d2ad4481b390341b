/*
 * Shows a small card that slides in at the top right of the display with a list of tracks, or with
 * an import button when the list is empty. setTracks() derives the cover and background tint and
 * rebuilds the rows; hovering then switches between a painted cover and those rows through the
 * expanded flag. showPopup() and hidePopup() only record a start, a target and a time, and the
 * timer moves the window from there until the slide ends. The buttons and rows call their
 * callback, if one is set, and then start the hiding slide.
 */
#include "UI/IdleRecommendationPopup.h"
#include "AI/ListeningSignalCollector.h"
#include "Library/CoverManager.h"
#include "UI/IdlePopupContent.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"

namespace idlepopup_detail
{
namespace C = Theme::Colours;

// The even-odd rule makes the nested shapes alternate: the outer sheet is filled, the page inside
// it is a hole, and the small square inside the hole is filled again.
const char* const calendarSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path fill=\"#000000\" fill-rule=\"evenodd\" d=\""
    "M5 3h14a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z"
    "M5 8v11h14V8z"
    "M6 1h2v2H6zM16 1h2v2h-2z"
    "M7 10h5v5H7z\"/></svg>";

std::unique_ptr<juce::Drawable> calendarIcon (float size, juce::Colour colour, juce::uint8 alpha)
{
    // Both objects live for the whole run and are shared by all calls. The cache comes first so
    // that it is destroyed after the registrar, which was given its address.
    static SvgIcons::detail::Cache cache;
    static SvgIcons::detail::CacheRegistrar registrar (&cache);
    return SvgIcons::detail::getOrCreate (cache, { size, colour.getARGB(), alpha }, calendarSvg);
}

juce::Colour brighter35 (juce::Colour c)
{
    // Moves each channel towards 255 by shrinking its distance from it: 100 becomes 255 - 155 /
    // 1.35 = 140, 0 becomes 66, and 255 stays.
    const auto f = [] (juce::uint8 v) { return (juce::uint8) (int) (255.0 - (255.0 - v) / 1.35); };
    return juce::Colour (f (c.getRed()), f (c.getGreen()), f (c.getBlue()), c.getAlpha());
}
} // namespace idlepopup_detail

namespace IP = idlepopup_detail;

//==============================================================================
void IdlePopupPillLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& b, const juce::Colour& background, bool highlighted, bool down)
{
    auto c = background;
    const auto scale = [&c] (double k)
    {
        const auto f = [k] (juce::uint8 v) { return (juce::uint8) (int) (v * k); };
        return juce::Colour (f (c.getRed()), f (c.getGreen()), f (c.getBlue()), c.getAlpha());
    };
    // Pressed is tested first, since a pressed button is normally highlighted too. Pressing scales
    // the channels down (255 becomes 231), while hovering shrinks their distance from 255 (200
    // becomes 207); alpha is kept in both cases.
    if (down)
        c = scale (0.9090909);
    else if (highlighted)
    {
        const auto f = [] (juce::uint8 v) { return (juce::uint8) (int) (255.0 - (255.0 - v) * 0.86956525); };
        c = juce::Colour (f (c.getRed()), f (c.getGreen()), f (c.getBlue()), c.getAlpha());
    }
    // One pixel less than the button with a half-pixel offset keeps the shape inside the bounds,
    // and a radius of half the height makes the ends full semicircles.
    const float h = (float) juce::jmax (b.getHeight() - 1, 0);
    g.setColour (c);
    g.fillRoundedRectangle (0.5f, 0.5f, (float) juce::jmax (b.getWidth() - 1, 0), h, h / 2.0f);
}

juce::Font IdlePopupPillLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The 38 px button gets 17.48; from 39 px on the cap of 17.5 applies.
    return juce::Font (juce::jmin ((float) buttonHeight * 0.46f, 17.5f), juce::Font::bold);
}

//==============================================================================
void IdleRecommendationPopup::TrackRow::mouseUp (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void IdleRecommendationPopup::TrackRow::paint (juce::Graphics& g)
{
    if (! hasTrack)
        return;
    // Each width is limited by what is left, so a very narrow row gives zero widths and not
    // negative ones. A 272 x 56 row has a 30 px number, a 10 px gap and 224 px of text; a taller
    // row centres a text block of at most 54 px.
    const int w = getWidth(), h = getHeight();
    const int innerW = juce::jmax (w - 8, 0), innerH = juce::jmax (h - 4, 0);
    const int numberW = juce::jmin (innerW, 30);
    g.setColour (IP::C::dialogDarkTextSecondary);
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawText (juce::String::formatted ("%02d", index + 1), 4, 2, numberW, innerH, juce::Justification::centred, true);
    const int gap = juce::jmin (innerW - numberW, 10);
    const int blockH = juce::jmin (innerH, 54);
    const int x = 4 + numberW + gap, y = 2 + (innerH - blockH) / 2, textW = innerW - numberW - gap;
    // The title gets 55 % of the block, rounded down, and the second line takes the remainder, so
    // the two always add up to the block: 52 splits into 28 and 24.
    const int titleH = (int) (blockH * 0.55);
    g.setColour (IP::C::dialogDarkTextPrimary);
    g.setFont (juce::Font (16.5f, juce::Font::bold));
    g.drawText (track.title, x, y, textW, titleH, juce::Justification::centredLeft, true);
    g.setColour (IP::C::dialogDarkTextSecondary);
    g.setFont (juce::Font (13.0f));
    g.drawText (track.artist + (track.album.isNotEmpty() ? " / " + track.album : juce::String()), x, y + titleH, textW, blockH - titleH,
                juce::Justification::centredLeft, true);
}

//==============================================================================
IdleRecommendationPopup::IdleRecommendationPopup() : backgroundColour (IP::C::dialogDarkBackground)
{
    // The rounded corners and the area around the shadow are left unpainted, so the component must
    // not claim to cover its bounds.
    setOpaque (false);
    titleLabel.setText ("Korvo Player", juce::dontSendNotification);
    titleLabel.setColour (juce::Label::textColourId, IP::C::dialogDarkTextPrimary);
    titleLabel.setFont (juce::Font (17.0f, juce::Font::bold));
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    titleLabel.setInterceptsMouseClicks (false, false);

    closeIcon = SvgIcons::createCloseIcon (15.0f, juce::Colours::white, 235);
    closeIconOver = SvgIcons::createCloseIcon (15.0f, juce::Colours::white, 212);
    closeButton.setImages (closeIcon.get(), closeIconOver.get(), closeIcon.get());
    closeButton.onClick = [this] { hidePopup(); };

    taglineLabel.setText (juce::translate ("DailyRecTagline"), juce::dontSendNotification);
    taglineLabel.setColour (juce::Label::textColourId, IP::C::dialogDarkTextPrimary);
    taglineLabel.setFont (juce::Font (14.0f));
    taglineLabel.setJustificationType (juce::Justification::centredLeft);

    viewDetailsButton.setButtonText (juce::translate ("ViewDetails") + " >");
    // The button only refers to the look-and-feel, which stays owned here; the destructor has to
    // detach it again.
    viewDetailsButton.setLookAndFeel (&linkLookAndFeel);
    viewDetailsButton.setColour (juce::TextButton::textColourOffId, IP::C::dialogDarkTextSecondary);
    viewDetailsButton.setColour (juce::TextButton::textColourOnId, IP::C::dialogDarkTextPrimary);
    viewDetailsButton.onClick = [this]
    {
        if (onViewDetails)
            onViewDetails();
        hidePopup();
    };

    playAllButton.setButtonText (juce::translate ("OneClickPlay"));
    playAllButton.setLookAndFeel (&pillLookAndFeel);
    playAllButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x38FFFFFFu));
    playAllButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0x52FFFFFFu));
    playAllButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    playAllButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    playAllButton.onClick = [this]
    {
        if (onPlayAll)
            onPlayAll();
        hidePopup();
    };

    emptyLabel.setText (juce::translate ("NoSongsInLibrary"), juce::dontSendNotification);
    emptyLabel.setColour (juce::Label::textColourId, IP::C::dialogDarkTextSecondary);
    emptyLabel.setFont (juce::Font (12.0f));
    emptyLabel.setJustificationType (juce::Justification::centred);

    importButton.setButtonText (juce::translate ("ImportSongs"));
    importButton.setColour (juce::TextButton::buttonColourId, IP::C::accent);
    importButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    importButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white); // the look-and-feel's ink
    importButton.onClick = [this]
    {
        if (onImportSongs)
            onImportSongs();
        hidePopup();
    };

    // The size must be set before the rows are built, because their number comes from the height.
    // The resized() call this triggers runs with no rows yet, and rebuildTrackRows() lays
    // everything out again.
    setSize (300, 400);
    rebuildTrackRows();
}

IdleRecommendationPopup::~IdleRecommendationPopup()
{
    // No tick may arrive during teardown. The look-and-feels are detached below before any member
    // is destroyed, so the order in which the members are declared does not matter to the buttons.
    stopTimer();
    trackRows.clear();
    viewDetailsButton.setLookAndFeel (nullptr);
    playAllButton.setLookAndFeel (nullptr);
}

juce::int64 IdleRecommendationPopup::now() const
{
    // The start and the progress of a slide are both read through here, so a replaced clock drives
    // the whole animation.
    return clock ? clock() : listening::wallClockMs();
}

juce::Rectangle<double> IdleRecommendationPopup::area() const
{
    // A supplied area wins over the real display; the fixed rectangle at the end gives the
    // position arithmetic something to work with when no display is reported.
    if (userArea)
        return userArea();
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea.toDouble();
    return { 0.0, 0.0, 1280.0, 720.0 };
}

void IdleRecommendationPopup::setTracks (const juce::Array<MusicFile>& list)
{
    // The caller may pass the popup's own list, which then needs no copy.
    if (&list != &tracks)
        tracks = list;
    // Cover and tint go back to their defaults first, so an empty list or a first track without a
    // cover does not keep those of the previous list.
    coverImage = {};
    backgroundColour = IP::C::dialogDarkBackground;
    if (! tracks.isEmpty())
    {
        const auto& first = tracks.getReference (0);
        const auto cover = coverOf ? coverOf (first) : CoverManager::getThumbnail (first, 1);
        // Trimming comes before the palette is read, so that a flat frame does not decide the
        // tint.
        coverImage = IdlePopupContent::trimCoverBorder (cover);
        if (coverImage.isValid())
            backgroundColour = IdlePopupContent::backgroundFromPalette (CoverManager::getCoverPalette (coverImage, Theme::Colours::accent).dominant, backgroundColour);
    }
    rebuildTrackRows();
}

void IdleRecommendationPopup::rebuildTrackRows()
{
    // The rows are deleted before the other children are detached; the fixed controls are members
    // and are only added back below, above the rows in z-order.
    trackRows.clear();
    removeAllChildren();
    if (! tracks.isEmpty())
    {
        // The row count is settled here from the current height. resized() only shares out the
        // space among existing rows, so a change of height that should show more or fewer of them
        // needs another rebuild.
        const int rows = juce::jmin (tracks.size(), IdlePopupContent::trackRowCapacity (getHeight()));
        for (int i = 0; i < rows; ++i)
        {
            auto* row = trackRows.add (new TrackRow());
            row->index = i;
            row->track = tracks[i];
            row->hasTrack = true;
            row->setMouseCursor (juce::MouseCursor::PointingHandCursor);
            // The index is captured by value and is the track's position in the list, as the rows
            // start from its first entry.
            row->onClick = [this, i]
            {
                if (onPlayTrack)
                    onPlayTrack (i);
                hidePopup();
            };
            // Rows are added hidden; updateContentVisibility() at the end decides whether they
            // show, and also hides the controls made visible below when the list is empty.
            addChildComponent (row);
        }
    }
    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &closeButton, &taglineLabel, &viewDetailsButton, &playAllButton })
        addAndMakeVisible (c);
    addChildComponent (emptyLabel);
    addChildComponent (importButton);
    resized();
    updateContentVisibility();
}

void IdleRecommendationPopup::updateContentVisibility()
{
    const bool hasTracks = ! tracks.isEmpty();
    // Collapsed, the rows give way to the cover that paint() draws in the same area, while the
    // footer controls stay in both states.
    for (auto* row : trackRows)
        row->setVisible (hasTracks && expanded);
    taglineLabel.setVisible (hasTracks);
    viewDetailsButton.setVisible (hasTracks);
    playAllButton.setVisible (hasTracks);
    emptyLabel.setVisible (! hasTracks);
    importButton.setVisible (! hasTracks);
    repaint();
}

void IdleRecommendationPopup::resized()
{
    const int W = getWidth(), H = getHeight();
    // Margins of 14 px on each side. At 300 x 400 the content is 272 x 372, and 224 px remain for
    // the rows after the header (38), the gap (8) and the footer (102).
    const int A = juce::jmax (W - 28, 0), B = juce::jmax (H - 28, 0);
    juce::Rectangle<int> content (14, 14, A, B);

    auto header = content.removeFromTop (juce::jmin (B, 38));
    closeButton.setBounds (header.removeFromRight (juce::jmin (A, 30)).reduced (3));
    header.removeFromLeft (juce::jmin (header.getWidth(), 38)); // the application icon is painted here
    titleLabel.setBounds (header);

    content.removeFromTop (juce::jmin (content.getHeight(), 8));
    auto footer = content.removeFromBottom (juce::jmin (content.getHeight(), 102));
    // The footer is filled from the bottom up: 38 for the button, 10 of space, 26 for the link, 4
    // of space and 24 for the tagline make up its 102 px. When height runs short, the tagline is
    // squeezed first.
    playAllButton.setBounds (footer.removeFromBottom (juce::jmin (footer.getHeight(), 38)));
    footer.removeFromBottom (juce::jmin (footer.getHeight(), 10));
    const int linkWidth = (int) std::ceil (juce::Font (15.0f).getStringWidthFloat (viewDetailsButton.getButtonText())) + 12;
    viewDetailsButton.setBounds (footer.removeFromBottom (juce::jmin (footer.getHeight(), 26)).withWidth (juce::jmin (A, linkWidth)));
    footer.removeFromBottom (juce::jmin (footer.getHeight(), 4));
    taglineLabel.setBounds (footer.removeFromBottom (juce::jmin (footer.getHeight(), 24)));

    auto rowsArea = content;
    if (! tracks.isEmpty() && ! trackRows.isEmpty())
    {
        // Rows share the height equally within 56 to 92 px, except that the last takes whatever is
        // left. Four rows in 224 px get 56 each; two get 92 and 132.
        const int rowHeight = juce::jmax (rowsArea.getHeight() / trackRows.size(), 56);
        for (int i = 0; i < trackRows.size(); ++i)
        {
            const bool last = i == trackRows.size() - 1;
            const int h = last ? rowsArea.getHeight() : juce::jmin (juce::jmin (rowHeight, rowsArea.getHeight()), 92);
            trackRows[i]->setBounds (rowsArea.removeFromTop (h));
        }
    }
    else
    {
        emptyLabel.setBounds (rowsArea.removeFromTop (juce::jmin (rowsArea.getHeight(), 44)));
        rowsArea.removeFromTop (juce::jmin (rowsArea.getHeight(), 12));
        const int slotH = rowsArea.getHeight();
        // A slot lower than the button's 36 px centres the button on it, letting it stick out
        // equally above and below; otherwise it sits at the top of the slot.
        const int y = slotH < 36 ? rowsArea.getY() + (slotH - 36) / 2 : rowsArea.getY();
        importButton.setBounds (14 + (A - 150) / 2, y, 150, 36);
    }
}

void IdleRecommendationPopup::paint (juce::Graphics& g)
{
    const float Wc = (float) juce::jmax (getWidth() - 2, 0), Hc = (float) juce::jmax (getHeight() - 2, 0);
    // The layers go from back to front: a shadow 2 px lower than the card, the card itself, then a
    // lighter half-transparent border.
    g.setColour (IP::C::shadow.withAlpha ((juce::uint8) 0x38));
    g.fillRoundedRectangle (1.0f, 3.0f, Wc, Hc, 12.0f);
    g.setColour (backgroundColour);
    g.fillRoundedRectangle (1.0f, 1.0f, Wc, Hc, 12.0f);
    g.setColour (IP::brighter35 (backgroundColour).withAlpha ((juce::uint8) 0x80));
    g.drawRoundedRectangle (1.0f, 1.0f, Wc, Hc, 12.0f, 1.0f);

    const auto& icon = AssetsManager::getInstance().icon128;
    if (icon.isValid())
    {
        g.setOpacity (1.0f); // an image takes the alpha of the last colour set: the border's is half
        g.drawImageWithin (icon, 14, 19, 28, 28, juce::RectanglePlacement::centred);
    }
    else if (auto note = SvgIcons::createMusicNoteIcon (14.0f, IP::C::accent, 212))
        note->drawWithin (g, { 17.0f, 22.0f, 22.0f, 22.0f }, juce::RectanglePlacement::centred, 1.0f);

    // From here on only the collapsed card with tracks is painted; the expanded rows and the empty
    // state are child components.
    if (expanded || tracks.isEmpty())
        return;
    // The cover ends just above the footer: at a height of 400, Hh is 398 - 116 = 282, so it ends
    // at y = 283, and the footer starts at 400 - 14 - 102 = 284.
    const float Hh = juce::jmax (Hc - 116.0f, 0.0f);
    const juce::Rectangle<float> hero (1.0f, 1.0f, Wc, Hh);
    {
        // The clip to the rounded card and to the cover area ends with this scope, so the caption
        // below is drawn without it.
        juce::Graphics::ScopedSaveState state (g);
        juce::Path card;
        card.addRoundedRectangle (1.0f, 1.0f, Wc, Hc, 12.0f);
        g.reduceClipRegion (card);
        g.reduceClipRegion (hero.toNearestInt());
        if (coverImage.isValid())
        {
            // The larger ratio fills the area without distortion and lets the excess be clipped. A
            // 200 x 200 cover on 298 x 282 is scaled by 1.49 to 298 x 298, losing 8 px at the top
            // and 8 at the bottom.
            const float scale = juce::jmax (Wc / (float) coverImage.getWidth(), Hh / (float) coverImage.getHeight());
            const float w = (float) coverImage.getWidth() * scale, h = (float) coverImage.getHeight() * scale;
            g.setOpacity (1.0f);
            g.drawImage (coverImage, juce::Rectangle<float> (w, h).withCentre (hero.getCentre()), juce::RectanglePlacement::stretchToFit);
        }
        else
        {
            g.setColour (IP::C::dialogDarkCardBg);
            g.fillRect (hero);
            if (auto note = SvgIcons::createMusicNoteIcon (48.0f, IP::C::dialogDarkTextSecondary, 212))
                note->drawWithin (g, juce::Rectangle<float> (64.0f, 64.0f).withCentre (hero.getCentre()), juce::RectanglePlacement::centred, 0.5f);
        }
        // Over the last 170 px the cover fades into the card's background, so it meets the footer
        // without an edge. The clear end uses the same colour with alpha 0, which keeps the blend
        // in that tint.
        g.setGradientFill (juce::ColourGradient (backgroundColour.withAlpha ((juce::uint8) 0), 0.0f, Hh + 1.0f - 170.0f, backgroundColour, 0.0f,
                                                 Hh + 1.0f, false));
        g.fillRect (hero);
        // Darkens the top 64 px behind the title and the close button, which would be hard to see
        // on a bright cover.
        g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha ((juce::uint8) 0x59), 0.0f, 1.0f, juce::Colours::transparentBlack,
                                                 0.0f, 65.0f, false));
        g.fillRect (hero.withHeight (juce::jmin (Hh, 64.0f)));
    }
    const float iconBox = (float) juce::jmin (juce::jmax (Wc - 16.0f, 0.0f), 24.0f);
    if (auto calendar = IP::calendarIcon (20.0f, juce::Colours::white, 212))
        calendar->drawWithin (g, { 19.0f, Hh - 43.0f, juce::jmax (iconBox - 4.0f, 0.0f), 26.0f }, juce::RectanglePlacement::centred, 1.0f);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawText (juce::translate ("DailyRecommendation"), juce::Rectangle<float> (21.0f + iconBox, Hh - 45.0f, juce::jmax (Wc - 48.0f, 0.0f), 30.0f),
                juce::Justification::centredLeft, true);
}

void IdleRecommendationPopup::mouseEnter (const juce::MouseEvent& e)
{
    // An empty list never expands, as there are no rows to reveal.
    if (e.eventComponent != this || expanded || tracks.isEmpty())
        return;
    expanded = true;
    updateContentVisibility();
}

void IdleRecommendationPopup::mouseExit (const juce::MouseEvent& e)
{
    if (! expanded)
        return;
    // Moving onto a child also counts as leaving the popup, so the pointer's position decides: the
    // card collapses only when it is really outside. The right and bottom edges are exclusive, so
    // x = 300 is outside a 300 px card.
    const auto p = e.getEventRelativeTo (this).getPosition();
    if (p.x < 0 || p.y < 0 || p.x >= getWidth() || p.y >= getHeight())
    {
        expanded = false;
        updateContentVisibility();
    }
}

//==============================================================================
bool IdleRecommendationPopup::isOnScreen() const
{
    const auto a = area();
    // Visibility alone is not enough, since a slide starts with the window visible but parked
    // exactly at the right edge, which does not count as on screen.
    return isVisible() && (double) getX() < a.getX() + a.getWidth();
}

void IdleRecommendationPopup::showPopup()
{
    // The state test covers the moment before the first tick, when the window is still at the
    // edge. A call during the hiding slide is ignored while any part remains on screen, and an
    // empty popup appears only if importing is possible.
    if (isOnScreen() || slideState == SlideState::showing || (tracks.isEmpty() && ! onImportSongs))
        return;
    const auto a = area();
    const int rightEdge = juce::roundToInt (a.getX()) + juce::roundToInt (a.getWidth());
    // Must be set before topFor() is called, which tests the resting place. On an area 1920 wide
    // starting at 0, the slide runs from 1920 to 1920 - 300 - 16 = 1604.
    slideTargetX = rightEdge - getWidth() - 16;
    slideStartX = rightEdge;
    slideState = SlideState::showing;
    animationStartMs = now();
    // Positioned before it joins the desktop and becomes visible, so it does not flash up at its
    // previous place.
    setTopLeftPosition (rightEdge, topFor (a));
    if (! isOnDesktop())
        addToDesktop (juce::ComponentPeer::windowIsTemporary);
    setAlwaysOnTop (true);
    setVisible (true);
    toFront (true);
    startTimer (16);
}

int IdleRecommendationPopup::topFor (juce::Rectangle<double> a) const
{
    const int top = juce::roundToInt (a.getY()) + 16;
    const auto clear = keepClearOf ? keepClearOf() : juce::Rectangle<int>();
    // The test uses the resting position and not the current one, which is still beyond the right
    // edge.
    if (clear.isEmpty() || ! clear.intersects (juce::Rectangle<int> (slideTargetX, top, getWidth(), getHeight())))
        return top;
    // The corner holds the window's own buttons (a maximised window's title bar): the card
    // goes below them, still on the display when it can.
    const int bottom = juce::roundToInt (a.getBottom());
    // With the buttons ending at y = 40 the card starts at 56. It is moved up if it would pass the
    // bottom of the display, but never above the normal top, even when the display is too low for
    // it.
    return juce::jmax (top, juce::jmin (clear.getBottom() + 16, bottom - getHeight()));
}

void IdleRecommendationPopup::hidePopup()
{
    if (! isVisible())
        return;
    const auto a = area();
    // Starting from the current position lets a hide take over smoothly from an unfinished showing
    // slide.
    slideStartX = getX();
    slideTargetX = (int) (a.getX() + a.getWidth());
    slideState = SlideState::hiding;
    animationStartMs = now();
    startTimer (16);
}

void IdleRecommendationPopup::timerCallback()
{
    // Stops a timer that has no slide to serve.
    if (slideState == SlideState::idle)
        stopTimer();
    else
        updateSlidePosition();
}

int IdleRecommendationPopup::slideX (int startX, int targetX, double fraction)
{
    const double t = juce::jlimit (0.0, 1.0, fraction);
    // Fast at first, then slowing to a stop: from 1920 to 1604, half the time covers three
    // quarters of the way, to 1683.
    const double eased = 1.0 - (1.0 - t) * (1.0 - t);
    return juce::roundToInt (startX + (targetX - startX) * eased);
}

void IdleRecommendationPopup::updateSlidePosition()
{
    // The position follows elapsed time and not the number of ticks, so late ticks do not lengthen
    // the 300 ms slide. The limits hold it at the start if the clock goes back and finish it if
    // the clock jumps ahead.
    const double t = juce::jlimit (0.0, 1.0, (double) (now() - animationStartMs) / 300.0);
    setTopLeftPosition (slideX (slideStartX, slideTargetX, t), getY());
    if (t < 1.0)
        return;
    setTopLeftPosition (slideTargetX, getY());
    // Remembered before the state is reset, as only a finished hide takes the window off the
    // desktop; after a show it stays in place with the timer stopped.
    const bool wasHiding = slideState == SlideState::hiding;
    slideState = SlideState::idle;
    stopTimer();
    if (wasHiding)
    {
        setVisible (false);
        removeFromDesktop();
    }
}
