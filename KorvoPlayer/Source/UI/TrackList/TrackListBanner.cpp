/*
 * Draws the banner at the head of a track list page and gathers what it shows: a stack of up to
 * three covers, a breadcrumb, a title, a subtitle, a row of totals and the play buttons. The
 * page's update methods read the library and write straight into the banner's fields, which the
 * banner then lays out and paints. Covers take a longer path: a worker thread loads thumbnails and
 * posts them to the message thread, which hands them to the cover stack. That stack runs its own
 * hover animation, where a generation counter makes callbacks of an older animation do nothing.
 */
#include "TrackListPageComponent.h"

#include "Library/CoverManager.h"
#include "UI/Controls/PictureGraphics.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/StringUtil.h"

namespace
{
// Fits an icon maker with a separate opacity argument to the two-argument form the buttons call. A
// fully opaque colour gives opacity 212, one at half alpha gives 106.
IconFactory bannerIcon (std::unique_ptr<juce::Drawable> (*make) (float, juce::Colour, juce::uint8))
{
    // The button dims the colour it passes while disabled; the icon keeps that dimming.
    return [make] (float size, juce::Colour colour)
    { return make (size, colour, (juce::uint8) juce::roundToInt (212.0f * colour.getFloatAlpha())); };
}

// One generator lives on between calls, so successive picks continue a single sequence.
// juce::Random has no locking of its own: the pick is made before the worker starts, not inside
// it.
juce::Random& coverPickRandom()
{
    static juce::Random random;
    return random;
}

// Stands in for covers when a view has no rows or when none of the tracks tried gave a thumbnail.
// A juce::Image is a counted handle, so returning it by value copies no pixels.
juce::Image musicNote()
{
    return AssetsManager::getInstance().musicNoteImage;
}
} // namespace

//==================================================================================================
TrackListPageComponent::TrackListBanner::TrackListBanner()
    : playAllButton ({}, bannerIcon (&SvgIcons::createPlayIcon), 18.0f, Theme::Colours::accent),
      shufflePlayButton ({}, bannerIcon (&SvgIcons::createShuffleIcon), 18.0f, Theme::Colours::backgroundSurface),
      playNextButton ({}, bannerIcon (&SvgIcons::createNextIcon), 18.0f, Theme::Colours::backgroundSurface)
{
    playAllButton.setTooltip (TRANS ("PlayAll"));
    shufflePlayButton.setTooltip (TRANS ("ShufflePlay"));
    playNextButton.setTooltip (TRANS ("PlayNext"));
    for (auto* b : { &playAllButton, &shufflePlayButton, &playNextButton })
    {
        setupActionButton (*b);
        addAndMakeVisible (*b);
    }
    addAndMakeVisible (coverStack);
}

// The handler looks its callback up at the moment of the click, by comparing button addresses.
// That lets the page assign onPlayAll and the others after the banner has been built. Capturing
// the button by reference works because the handler belongs to that same button.
void TrackListPageComponent::TrackListBanner::setupActionButton (DepthButton& button)
{
    button.onClick = [this, &button]
    {
        auto& callback = &button == &playAllButton ? onPlayAll : (&button == &shufflePlayButton ? onShufflePlay : onPlayNext);
        if (callback)
            callback();
    };
}

juce::Font TrackListPageComponent::TrackListBanner::bodyFont (float)
{
    return Theme::Fonts::getBodyFont (13.0f);
}

// Drops one character at a time and measures the rest together with the dots until it fits. At
// least two characters stay in front of the dots: "Song" is tried as "Son..." and "So...", then
// becomes "..." alone, even if that is wider than maxWidth. A width of zero or less returns the
// text untouched, so callers must limit the drawn width themselves.
juce::String TrackListPageComponent::TrackListBanner::ellipsized (const juce::Font& font, const juce::String& text, float maxWidth)
{
    if (maxWidth <= 0.0f || font.getStringWidthFloat (text) <= maxWidth)
        return text;
    auto shortened = text;
    while (shortened.length() >= 2)
    {
        shortened = shortened.dropLastCharacters (1);
        if (shortened.length() < 2)
            break;
        if (font.getStringWidthFloat (shortened + "...") <= maxWidth)
            return shortened + "...";
    }
    return "...";
}

// Reads isFolder and subtitle, so both must be set before the call. A folder's subtitle is its
// path: "D:/Music/Rock" gives the crumbs Music and Rock. A bare drive gives none, and paint() then
// skips the row.
void TrackListPageComponent::TrackListBanner::rebuildBreadcrumb()
{
    crumbs.clear();
    if (! isFolder)
    {
        crumbs.add (TRANS ("Playlist"));
        return;
    }
    juce::StringArray parts;
    // Both kinds of slash separate the parts. A leading or doubled slash yields an empty part,
    // which is removed so that it does not become a blank crumb.
    parts.addTokens (subtitle, "/\\", {});
    parts.removeEmptyStrings();
    // The colon test applies to the first part alone, where a drive letter stands; a later part
    // that ends in a colon is kept.
    for (int i = 0; i < parts.size(); ++i)
        if (! (i == 0 && parts[0].endsWith (":")))
            crumbs.add (parts[i]);
}

// Places the buttons against the right edge and leaves the space between them and the covers to
// the text. textLeft and textRight are kept in fields because paint() needs them later, so a
// change of the button widths needs a new layout to move the text.
void TrackListPageComponent::TrackListBanner::resized()
{
    const int W = getWidth(), H = getHeight();
    // The size is that of three resting cards in CoverStack::cardBounds(): the third ends at 56 +
    // 96 = 152 across and at 28 + 2 + 96 = 126 down. Changing the card offsets means changing
    // these numbers too.
    coverStack.setBounds (20, (H - 126) / 2, 152, 126);

    DepthButton* buttons[] = { &playAllButton, &shufflePlayButton, &playNextButton };
    int widths[3], sum = 0;
    for (int i = 0; i < 3; ++i)
        sum += (widths[i] = buttons[i]->getBestWidthForHeight (44));
    // The 20 added to sum stands for the two gaps of 10 between three buttons. With W = 1000 and
    // widths 120, 130 and 110, x starts at 1000 - 20 - 380 = 600 and the last button ends at 980.
    int x = W - 20 - (sum + 20);
    const int firstX = x;
    for (int i = 0; i < 3; ++i)
    {
        buttons[i]->setBounds (x, (H - 44) / 2, widths[i], 44);
        x += widths[i] + 10;
    }
    textLeft = 200.0f;
    // Text ends 28 pixels before the first button. The floor of 280 leaves it 80 pixels in a
    // narrow banner, even where it then runs under the buttons.
    textRight = juce::jmax ((float) firstX - 28.0f, 280.0f);
    repaint();
}

void TrackListPageComponent::TrackListBanner::paint (juce::Graphics& g)
{
    const float W = (float) getWidth(), H = (float) getHeight();
    const juce::Rectangle<float> box (0.5f, 0.5f, juce::jmax (W - 1.0f, 0.0f), juce::jmax (H - 1.0f, 0.0f));
    g.setColour (Theme::Colours::scrimBlack40);
    g.fillRoundedRectangle (box, 12.0f);
    g.setColour (Theme::Colours::white.withAlpha ((juce::uint8) 0x14));
    g.drawRoundedRectangle (box, 12.0f, 1.0f);

    // After resized() the difference is at least 80; the lower limit of 60 covers field values
    // that did not come from there.
    const float textWidth = juce::jmax (textRight - textLeft, 60.0f);
    // The text block is 114 high, since the stats row starts at 92 and is 22 tall. Rounding down
    // puts the rows on whole pixels: a height of 160 gives 23.
    const float top = std::floor ((H - 114.0f) / 2.0f);

    if (! crumbs.isEmpty())
        drawBreadcrumb (g, top, textWidth);

    const auto titleFont = Theme::Fonts::makeOpts (Theme::Fonts::dExtraBold, 28.0f);
    g.setFont (titleFont);
    g.setColour (Theme::Colours::textPrimary);
    // The text is already cut to the width by ellipsized(), so drawText() is told not to add dots
    // of its own.
    g.drawText (ellipsized (titleFont, title, textWidth), juce::Rectangle<float> (textLeft, top + 24.0f, textWidth, 36.0f),
                juce::Justification::centredLeft, false);

    if (subtitle.isNotEmpty())
    {
        const auto f = bodyFont (13.0f);
        g.setFont (f);
        g.setColour (Theme::Colours::textSecondary.withAlpha ((juce::uint8) 0xd9));
        g.drawText (ellipsized (f, subtitle, textWidth), juce::Rectangle<float> (textLeft, top + 64.0f, textWidth, 18.0f),
                    juce::Justification::centredLeft, false);
    }

    drawStatsRow (g, { textLeft, top + 92.0f, textWidth, 22.0f });
}

// Shows up to the last three crumbs, as the end of a path tells most about where the user is. If
// they are too wide, it falls back to dots with the last two, then to dots with the last one. The
// last crumb is the one that may still be shortened while drawing.
void TrackListPageComponent::TrackListBanner::drawBreadcrumb (juce::Graphics& g, float top, float textWidth)
{
    const auto font = bodyFont (13.0f);
    g.setFont (font);
    const float gap = 26.0f;
    auto widthOf = [&font] (const juce::String& s) { return font.getStringWidthFloat (s); };

    juce::StringArray shown;
    for (int i = juce::jmax (0, crumbs.size() - 3); i < crumbs.size(); ++i)
        shown.add (crumbs[i]);
    auto rowWidth = [&] (const juce::StringArray& items)
    {
        float w = 0.0f;
        for (int i = 0; i < items.size(); ++i)
            w += widthOf (items[i]) + (i > 0 ? gap : 0.0f);
        return w;
    };

    bool leadingDots = false;
    // A single crumb skips this step, because there is nothing in front of it to drop;
    // ellipsized() shortens it below.
    if (crumbs.size() >= 2 && rowWidth (shown) > textWidth)
    {
        leadingDots = true;
        const float dots = widthOf ("...") + 8.0f;
        juce::StringArray lastTwo;
        lastTwo.add (crumbs[crumbs.size() - 2]);
        lastTwo.add (crumbs[crumbs.size() - 1]);
        // Say three crumbs are 90 wide each and the dots take 10. The full row needs 322. In a
        // width of 240 the last two fit, with 18 + 206 = 224; in a width of 200 they do not, and
        // the last crumb stays alone.
        if (crumbs.size() == 2 || dots + rowWidth (lastTwo) > textWidth)
            shown = juce::StringArray (crumbs[crumbs.size() - 1]);
        else
            shown = lastTwo;
    }

    const float right = textLeft + textWidth;
    float x = textLeft;
    const auto crumbColour = Theme::Colours::textSecondary.withAlpha ((juce::uint8) 0xd9);
    g.setColour (crumbColour);
    if (leadingDots)
    {
        g.drawText ("...", juce::Rectangle<float> (x, top, widthOf ("..."), 18.0f), juce::Justification::centredLeft, false);
        x += widthOf ("...") + 8.0f;
    }
    for (int i = 0; i < shown.size(); ++i)
    {
        const bool last = i == shown.size() - 1;
        // Crumbs before the last are drawn whole, since the choice above has already made sure
        // that they fit.
        const auto text = last ? ellipsized (font, shown[i], right - x) : shown[i];
        // With no room left ellipsized() returns the full text, so the width is limited here
        // again, down to zero, to keep it from running past the right edge.
        const float w = juce::jmin (widthOf (text), juce::jmax (0.0f, right - x));
        g.setColour (crumbColour);
        g.drawText (text, juce::Rectangle<float> (x, top, w, 18.0f), juce::Justification::centredLeft, false);
        x += w;
        if (! last)
        {
            juce::Path chevron;
            // The arrow sits in the middle of the gap of 26 and of the row height of 18: its
            // centre is 13 across and 9 down.
            chevron.startNewSubPath (x + 10.5f, top + 5.0f);
            chevron.lineTo (x + 15.5f, top + 9.0f);
            chevron.lineTo (x + 10.5f, top + 13.0f);
            g.setColour (Theme::Colours::textSecondary.withAlpha ((juce::uint8) 0xb2));
            g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            x += gap;
        }
    }
}

// The order of this list is the order on screen. The subfolder count comes last, so the first
// three stay in place between folders and other lists.
std::vector<TrackListPageComponent::TrackListBanner::StatItem> TrackListPageComponent::TrackListBanner::statItems() const
{
    std::vector<StatItem> items { { juce::String (trackCount), StringUtil::countLabel (trackCount, "Song", "Songs") },
                                  { durationText, TRANS ("Duration") },
                                  { sizeText, TRANS ("Size") } };
    if (isFolder)
        items.push_back ({ juce::String (subfolderCount), StringUtil::countLabel (subfolderCount, "Subfolder", "Subfolders") });
    return items;
}

// Sets the items side by side with a running x. A value 20 wide with a label 40 wide takes 65 with
// the gap of 5, and the next value starts 18 further on, at 83.
void TrackListPageComponent::TrackListBanner::drawStatsRow (juce::Graphics& g, juce::Rectangle<float> area)
{
    const auto items = statItems();

    const auto valueFont = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 15.0f);
    const auto labelFont = bodyFont (13.0f);
    float x = area.getX();
    // Undoes the 92 that paint() added, to get back to the top of the text block. The separator at
    // top + 96 thus starts 4 below the row's top and, being 14 tall, is centred in its 22. Both
    // uses of 92 must change together.
    const float top = area.getY() - 92.0f;
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (i > 0)
        {
            g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0xcc));
            g.fillRect (juce::Rectangle<float> (x + 9.0f, top + 96.0f, 1.0f, 14.0f));
            x += 18.0f;
        }
        const float vw = valueFont.getStringWidthFloat (items[i].value);
        g.setFont (valueFont);
        g.setColour (Theme::Colours::textPrimary);
        // The box is a pixel wider than the measured text, to leave the last glyph some room,
        // while x moves on by the measured width alone.
        g.drawText (items[i].value, juce::Rectangle<float> (x, area.getY(), vw + 1.0f, area.getHeight()),
                    juce::Justification::centredLeft, false);
        x += vw + 5.0f;
        const float lw = labelFont.getStringWidthFloat (items[i].label);
        g.setFont (labelFont);
        g.setColour (Theme::Colours::textSecondary.withAlpha ((juce::uint8) 0xd9));
        g.drawText (items[i].label, juce::Rectangle<float> (x, area.getY(), lw + 1.0f, area.getHeight()),
                    juce::Justification::centredLeft, false);
        x += lw;
    }
}

//==================================================================================================
juce::Rectangle<float> CoverStack::cardBounds (int i) const
{
    // At rest card 0 starts at (0, 2) and card 2 at (56, 30); a lift moves a card up. Painting and
    // hit testing both use these bounds, so a raised card is hit where it is drawn.
    return { 28.0f * (float) i, 14.0f * (float) i + 2.0f - lift[i], 96.0f, 96.0f };
}

// Keeps the first three valid images and skips the others. The hover state starts afresh, because
// its card index referred to the old covers.
void CoverStack::setCovers (const juce::Array<juce::Image>& images)
{
    covers.clear();
    for (auto& img : images)
        if (img.isValid() && covers.size() < 3)
            covers.add (img);
    // Callbacks of a running animation carry the old number and return early, so they cannot write
    // to lift again. They then do not clear animating either, so it must be cleared here, or
    // mouseMove() would go on ignoring the pointer.
    ++animationGeneration;
    animating = false;
    hoveredCard = -1;
    for (int i = 0; i < 3; ++i)
        lift[i] = 0.0f;
    repaint();
}

void CoverStack::mouseEnter (const juce::MouseEvent&)
{
    mouseInside = true;
}

// While cards move, a change of hover is ignored, which keeps cards from flickering as they slide
// under the pointer. Where cards overlap, the lowest index wins, which is the one paint() puts on
// top while nothing is hovered.
void CoverStack::mouseMove (const juce::MouseEvent& e)
{
    mouseInside = true;
    if (animating)
        return;
    int found = -1;
    for (int i = 0; i < covers.size() && found < 0; ++i)
        if (cardBounds (i).contains (e.position))
            found = i;
    setHoveredCard (found);
}

// During an animation just the flag is cleared; the completion callback sees it and lowers the
// card then.
void CoverStack::mouseExit (const juce::MouseEvent&)
{
    mouseInside = false;
    if (! animating)
        setHoveredCard (-1);
}

// Moves the cards from wherever they are now to their new heights, 2 for the hovered card and 0
// for the rest. An index of -1 lowers them all.
void CoverStack::setHoveredCard (int index)
{
    if (index == hoveredCard)
        return;
    hoveredCard = index;
    bool moving = false;
    for (int i = 0; i < 3; ++i)
    {
        liftStart[i] = lift[i];
        liftTarget[i] = i == index ? 2.0f : 0.0f;
        moving = moving || std::abs (liftTarget[i] - lift[i]) > 0.01f;
    }
    // With heights already within 0.01 of their targets no animation is started, but the border
    // and the stacking order still depend on hoveredCard, hence the repaint.
    if (! moving)
    {
        repaint();
        return;
    }

    // The number must rise before complete() is called: a callback which that sets off then finds
    // itself outdated and leaves lift and animating alone.
    const int generation = ++animationGeneration;
    if (hoverAnimator != nullptr)
        hoverAnimator->complete();
    hoverAnimator = korvo::anim::ValueAnimatorBuilder()
                        .withDurationMs (220.0)
                        .withEasing (korvo::anim::Easings::createCubicBezier (0.3f, 0.7f, 0.4f, 1.5f))
                        .withValueChangedCallback ([this, generation] (float p)
                                                   {
                                                       if (generation != animationGeneration)
                                                           return;
                                                       // The easing curve has a control value of 1.5, so p
                                                       // goes above 1 for a while and the card overshoots
                                                       // before it settles. With p = 1.1, a rise from 0 to
                                                       // 2 stands at 2.2.
                                                       for (int i = 0; i < 3; ++i)
                                                           lift[i] = liftStart[i] + p * (liftTarget[i] - liftStart[i]);
                                                       repaint();
                                                   })
                        .withOnCompleteCallback ([this, generation]
                                                 {
                                                     if (generation != animationGeneration)
                                                         return;
                                                     // Cleared before the next call, because
                                                     // setHoveredCard() may start a new animation and set
                                                     // the flag again; in the other order that flag would
                                                     // be wiped.
                                                     animating = false;
                                                     if (! mouseInside)
                                                         setHoveredCard (-1);
                                                 })
                        .build();
    animating = true;
    animatorUpdater.addAnimator (*hoverAnimator);
    hoverAnimator->start();
}

// Paints from the back: the highest index first, the front card last. The front card is the
// hovered one, or card 0 without a hover. With no covers nothing is drawn.
void CoverStack::paint (juce::Graphics& g)
{
    const int front = hoveredCard >= 0 ? hoveredCard : 0;
    auto drawCard = [&] (int i)
    {
        const auto r = cardBounds (i);
        juce::Path shape;
        shape.addRoundedRectangle (r, 8.0f);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x4c));
        g.fillPath (shape, juce::AffineTransform::translation (2.0f, 3.0f));
        {
            // The saved state ends the clipping before the border is drawn. Inside the clip the
            // outer half of that stroke would be cut off.
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (shape);
            // An opaque ground under the cover, which shows through where the image has
            // transparent pixels.
            g.setColour (juce::Colour (0xFF191921));
            g.fillRect (r);
            g.setOpacity (1.0f);
            drawImageFilling (g, covers[i], r);
        }
        const bool hovered = i == hoveredCard;
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (hovered ? 0x73 : 0x1a)));
        g.strokePath (shape, juce::PathStrokeType (hovered ? 1.5f : 1.0f));
    };
    for (int i = covers.size() - 1; i >= 0; --i)
        if (i != front)
            drawCard (i);
    if (front < covers.size())
        drawCard (front);
}

//==================================================================================================
void TrackListPageComponent::setTitle (const juce::String& newTitle, bool keepSearch)
{
    if (! keepSearch)
    {
        searchField.setText ({}, false); // also forgets the field's undo history
        // Rebuilt at once, so that the rows match the emptied field.
        rebuildSearchFilter();
    }
    sectionHeader.setTitle (newTitle, {});
    // The three updates are independent. Stats and cover return early by themselves if neither the
    // playlist nor its row count has changed.
    if (bannerVisible)
    {
        updateBannerInfo();
        updateBannerStats();
        updateBannerCover();
    }
}

void TrackListPageComponent::updateBannerInfo()
{
    if (banner == nullptr)
        return;
    // A local copy, so the reference to one of its items below stays valid for the whole method.
    const auto items = library.getPlaylistItems();
    auto& b = *banner;
    // Without a valid playlist the old texts are cleared, and the breadcrumb is rebuilt as for a
    // list that is no folder.
    if (! juce::isPositiveAndBelow (currentPlaylistIndex, items.size()))
    {
        b.isFolder = false;
        b.title = {};
        b.subtitle = {};
        b.subfolderCount = 0;
        b.rebuildBreadcrumb();
        b.repaint();
        return;
    }

    const auto& item = items.getReference (currentPlaylistIndex);
    b.title = item.name;
    if (item.type == PlaylistItemType::Folder)
    {
        int n = 0;
        // Counts direct children alone: parentIndex is a position in this same array, and folders
        // nested deeper point to their own parent.
        for (auto& other : items)
            if (other.parentIndex == currentPlaylistIndex)
                ++n;
        b.subfolderCount = n;
        b.isFolder = true;
        // A folder's id is its path, which serves both as the subtitle and as the source of the
        // breadcrumb.
        b.subtitle = item.id;
    }
    else
    {
        b.isFolder = false;
        b.subfolderCount = 0;
        // The text for a list that is not among the user's playlists. A match below replaces it
        // with the playlist's description, and if that is empty paint() leaves the line out.
        b.subtitle = TRANS ("GeneratedFromHistory");
        for (auto& p : library.getUserPlaylists())
            if (p.id == item.id)
            {
                b.subtitle = p.description;
                break;
            }
    }
    b.rebuildBreadcrumb();
    b.repaint();
}

void TrackListPageComponent::updateBannerStats()
{
    if (banner == nullptr)
        return;
    const int total = library.getViewPlaylistTotalCount();
    // The playlist index and the row count together decide whether the totals are computed again,
    // which spares a database query on a plain refresh.
    if (currentPlaylistIndex == lastStatsPlaylistIndex && total == lastStatsRowCount)
        return;
    lastStatsPlaylistIndex = currentPlaylistIndex;
    lastStatsRowCount = total;

    auto& b = *banner;
    // A view without rows (a folder holding music only in its subfolders) has nothing to play: its
    // actions show that instead of taking a click that does nothing.
    for (auto* button : { &b.playAllButton, &b.shufflePlayButton, &b.playNextButton })
        button->setEnabled (total > 0);
    if (total < 1)
    {
        b.trackCount = 0;
        b.durationText = StringUtil::formatDurationAbbreviated (0.0);
        b.sizeText = StringUtil::formatFileSize (0);
        b.repaint();
        return;
    }

    int count = 0;
    double duration = 0.0;
    juce::int64 size = 0;
    // Adds up rows that are already loaded. It sets count but adds to duration and size, so it
    // must run once, while those two are still zero.
    auto sumRows = [&] (const juce::Array<MusicFile>& rows)
    {
        count = rows.size();
        for (auto& r : rows)
        {
            duration += r.duration;
            size += r.fileSize;
        }
    };
    // The query must return count, duration and size in that order. The mutex is held from
    // preparing to the last column read, as the connection and its cached statement are shared.
    // SUM over no rows gives NULL, which is read as zero. An empty bound means that the query has
    // no placeholder.
    auto runAggregate = [&] (const juce::String& sql, const juce::String& bound)
    {
        auto& db = *library.database;
        const juce::ScopedLock dbLock (db.mutex);
        auto st = db.connection.prepareCached (sql);
        if (bound.isNotEmpty())
            st.bindText (1, bound);
        if (st.step())
        {
            count = st.isNull (0) ? 0 : st.getInt (0);
            duration = st.isNull (1) ? 0.0 : st.getDouble (1);
            size = st.isNull (2) ? 0 : st.getInt64 (2);
        }
    };

    // Without a database the totals stay at zero and are shown as such.
    if (library.database != nullptr)
    {
        // Held so that the view index, the items and the query made from them belong to the same
        // view. The database mutex in runAggregate() is taken inside this lock; code that needs
        // both must keep that order.
        const juce::ScopedLock viewLock (library.viewLock);
        const auto items = library.getPlaylistItems();
        const int viewIndex = library.getCurrentViewIndex();
        if (! juce::isPositiveAndBelow (viewIndex, items.size()))
        {
            library.database->getViewAggregates ({}, count, duration, size);
        }
        else
        {
            const auto& item = items.getReference (viewIndex);
            juce::String where, order;
            int limit = -1;
            switch (library.resolveViewQuery (item, where, order, limit))
            {
                case 0:
                    // A limit rules out the aggregate query, which would count each match. If 1000
                    // tracks match and the limit is 50, the 50 rows are loaded in their order and
                    // added up, since the order decides which tracks they are.
                    if (limit < 0)
                        library.database->getViewAggregates (where, count, duration, size);
                    else
                    {
                        juce::Array<MusicFile> rows;
                        library.database->queryTracks (where, order, 0, limit, rows);
                        sumRows (rows);
                    }
                    break;
                // Once loaded, the lists in memory are the truth: the save thread writes them to
                // library.db later, and a banner shown right after an edit must count the edit.
                case 1:
                {
                    juce::StringArray paths;
                    // A false result means that the list in memory cannot be used, and the tables
                    // are joined instead. The inner join counts just those favourites that have a
                    // row in tracks.
                    if (library.copyFavoritePaths (paths))
                        library.database->getAggregatesByPaths (paths, count, duration, size);
                    else
                        runAggregate ("SELECT COUNT(*), SUM(t.duration), SUM(t.file_size) FROM tracks t INNER JOIN favorites f "
                                      "ON t.file_path = f.file_path;",
                                      {});
                    break;
                }
                case 2:
                {
                    // The mix the list shows: a mix of its own would be another shuffle of the
                    // candidates, with other tracks, another length and another size.
                    juce::Array<MusicFile> rows;
                    library.loadViewPlaylistRange (0, library.getViewPlaylistTotalCount(), rows);
                    sumRows (rows);
                    break;
                }
                default:
                {
                    juce::StringArray paths;
                    // The same choice as for favourites, for one user playlist. Its id is bound as
                    // a parameter, so a quote in it cannot break the statement.
                    if (library.copyUserPlaylistPaths (item.id, paths))
                        library.database->getAggregatesByPaths (paths, count, duration, size);
                    else
                        runAggregate ("SELECT COUNT(*), SUM(t.duration), SUM(t.file_size) FROM tracks t INNER JOIN playlist_tracks pt "
                                      "ON t.file_path = pt.track_path WHERE pt.playlist_id = ?;",
                                      item.id);
                    break;
                }
            }
        }
    }

    b.trackCount = count;
    b.durationText = StringUtil::formatDurationAbbreviated (duration);
    b.sizeText = StringUtil::formatFileSize (size);
    b.repaint();
}

// Picks covers from a random place in the view and loads them away from the message thread.
void TrackListPageComponent::updateBannerCover()
{
    if (banner == nullptr)
        return;
    const int total = library.getViewPlaylistTotalCount();
    // Besides saving work this keeps the covers steady: without it each refresh would make a new
    // random pick and swap them before the user's eyes.
    if (currentPlaylistIndex == lastCoverPlaylistIndex && total == lastCoverRowCount)
        return;
    lastCoverPlaylistIndex = currentPlaylistIndex;
    lastCoverRowCount = total;

    if (total < 1)
    {
        banner->coverStack.setCovers ({ musicNote() });
        return;
    }

    // nextInt() needs a positive limit, which the early return for an empty view guarantees.
    const int startRow = coverPickRandom().nextInt (total);
    const int playlistIndex = currentPlaylistIndex;
    const bool useTrackLookup = coverManager != nullptr;
    // The worker gets copies of the plain values instead of reading the page's fields from another
    // thread. The library comes by reference, which is why the page's destructor waits for
    // workers.
    launchWorker ([safe = juce::WeakReference<TrackListPageComponent> (this), &lib = library, startRow, total, playlistIndex,
                   useTrackLookup]
                  {
                      juce::Array<juce::Image> images;
                      juce::StringArray keys;
                      // The second pass, from the first row, runs if the random place gave fewer
                      // than three covers. With 100 rows and a start at 95, the first pass reads 5
                      // rows and the second reads 24.
                      for (int start : { startRow, 0 })
                      {
                          juce::Array<MusicFile> rows;
                          lib.loadViewPlaylistRange (start, juce::jmin (total - start, 24), rows);
                          for (auto& r : rows)
                          {
                              if (images.size() >= 3)
                                  break;
                              // Tracks that share a key share a picture, so one is enough. Tracks
                              // without a key cannot be compared this way and are tried one by
                              // one.
                              if (r.coverArtCacheKey.isNotEmpty() && keys.contains (r.coverArtCacheKey))
                                  continue;
                              auto img = useTrackLookup ? CoverManager::getThumbnail (r, 1)
                                                        : CoverManager::getThumbnail (r.filePath, r.coverArtCacheKey, 1);
                              if (img.isValid())
                              {
                                  images.add (img);
                                  // The key is noted after the image has loaded, so a track that
                                  // gave no picture does not shut out another one with the same
                                  // key.
                                  if (r.coverArtCacheKey.isNotEmpty())
                                      keys.add (r.coverArtCacheKey);
                              }
                          }
                          if (images.size() >= 3)
                              break;
                      }
                      juce::MessageManager::callAsync ([safe, images, playlistIndex]
                                                       {
                                                           // Back on the message thread the page may be gone,
                                                           // or may show another playlist by now. In both cases
                                                           // the result is dropped, so late covers do not
                                                           // replace those of the newer list.
                                                           auto* page = safe.get();
                                                           if (page == nullptr || page->banner == nullptr
                                                               || page->lastCoverPlaylistIndex != playlistIndex)
                                                               return;
                                                           page->banner->coverStack.setCovers (images.isEmpty() ? juce::Array<juce::Image> { musicNote() }
                                                                                                                : images);
                                                       });
                  });
}
