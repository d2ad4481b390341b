// The history page's cards, carousel, dividers and analytics.
#include "UI/History/HistoryPageComponent.h"

#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Library/PlaybackHistory.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/AssetsManager.h"
#include "Utils/StringUtil.h"
#include "Compat/FontCompat.h"

#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace C = Theme::Colours;
namespace F = Theme::Fonts;

namespace
{
// The most played tracks that get a picture; the rest of the list is drawn without one.
constexpr int pictured = 20;
} // namespace

//==================================================================================================
// Stat card

HistoryStatCard::HistoryStatCard (std::unique_ptr<juce::Drawable> i, const juce::String& t, const juce::String& v)
    : icon (std::move (i)), title (t), value (v)
{
    // The rounded shape leaves the corners of the bounds unpainted, so the parent has to be drawn
    // beneath them; an opaque component would skip that.
    setOpaque (false);
}

// Needs no layout pass: paint works out where the text goes from the current size, so a longer
// value is simply fitted into the same strip at the next repaint.
void HistoryStatCard::setValue (const juce::String& v)
{
    value = v;
    repaint();
}

// Works from the size alone and clamps each measure to zero, so a card squeezed below its margins
// gets empty rectangles, not negative ones. A card 80 high has 52 inside its margins: the icon row
// takes 24, the gap 4, and the value the last 24, starting at y 42.
void HistoryStatCard::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.setColour (C::warmCharcoal.withAlpha ((juce::uint8) 217));
    g.fillRoundedRectangle (2.0f, 2.0f, (float) juce::jmax (w - 4, 0), (float) juce::jmax (h - 4, 0), 24.0f);
    g.setColour (C::stoneBorder);
    // The half-pixel inset puts the one-pixel stroke on whole pixels: centred on 2.5 it covers 2
    // to 3, just inside the edge of the fill, and stays sharp.
    g.drawRoundedRectangle (2.5f, 2.5f, (float) juce::jmax (w - 5, 0), (float) juce::jmax (h - 5, 0), 24.0f, 1.0f);
    const int iw = juce::jmax (w - 28, 0), ih = juce::jmax (h - 28, 0);
    const int iconW = juce::jmin (iw, 22), iconH = juce::jmin (ih, 24);
    if (icon != nullptr)
        icon->drawWithin (g, juce::Rectangle<int> (14, 14, iconW, iconH).toFloat(), juce::RectanglePlacement::centred, 1.0f);
    // Each gap comes out of what the icon left over, so it shrinks before a width can turn
    // negative. In a card 40 wide the inside is 12, the icon takes all 12, and both gap and title
    // get 0.
    const int gap = juce::jmin (iw - iconW, 6);
    g.setColour (C::stoneText);
    g.setFont (F::makeOpts (F::tBold, 17.0f));
    g.drawText (title, juce::Rectangle<int> (14 + iconW + gap, 14, iw - iconW - gap, iconH).toFloat(), juce::Justification::centredLeft, true);
    const int gap2 = juce::jmin (ih - iconH, 4);
    g.setFont (F::makeOpts (F::tRegular, 18.0f));
    g.drawText (value, juce::Rectangle<int> (14, 14 + iconH + gap2, iw, ih - iconH - gap2).toFloat(), juce::Justification::centredLeft, true);
}

//==================================================================================================
// Recent card

RecentTrackCard::RecentTrackCard()
{
    setOpaque (false);
}

// Enter and exit only set the target; the running progress is kept, so crossing the edge quickly
// turns the fade round.
void RecentTrackCard::mouseEnter (const juce::MouseEvent&) { startHoverAnimation (1.0f); }
void RecentTrackCard::mouseExit (const juce::MouseEvent&) { startHoverAnimation (0.0f); }

// Acts on release, when the modifiers still name the button that was let go. Calling an empty
// std::function throws, so both handlers are tested first, and a right click without its handler
// does nothing instead of falling through to onClick.
void RecentTrackCard::mouseUp (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
    {
        if (onRightClick)
            onRightClick (e);
    }
    else if (onClick)
        onClick();
}

// Moves hoverProgress towards target, 0 for rest and 1 for full hover. The old animator is ended
// and dropped first, because two of them writing hoverProgress would pull it both ways.
void RecentTrackCard::startHoverAnimation (float target)
{
    if (hoverAnimator != nullptr)
    {
        hoverAnimator->complete();
        hoverAnimator.reset();
    }
    // With next to nothing left to cover, the value snaps to its target and no animator is made:
    // 0.995 going to 1 becomes exactly 1 and is painted once.
    if (std::abs (hoverProgress - target) < 0.01f)
    {
        hoverProgress = target;
        repaint();
        return;
    }
    // Read only after the old animator is gone, so the new run begins from the value the card then
    // holds. From 0.4 towards 0, a callback value of 0.5 gives 0.4 + (0 - 0.4) * 0.5 = 0.2.
    const float start = hoverProgress;
    // A later callback may find the card deleted, since clearCards throws the cards away whenever
    // a range is applied; the SafePointer is null by then and the callback returns.
    juce::Component::SafePointer<RecentTrackCard> safeThis (this);
    hoverAnimator = korvo::anim::ValueAnimatorBuilder()
                        .withDurationMs (150.0)
                        .withEasing (korvo::anim::Easings::createEaseOut())
                        .withValueChangedCallback ([safeThis, start, target] (float p)
                                                   {
                                                       if (safeThis == nullptr)
                                                           return;
                                                       safeThis->hoverProgress = start + (target - start) * p;
                                                       safeThis->repaint();
                                                   })
                        .build();
    animatorUpdater.addAnimator (*hoverAnimator);
    hoverAnimator->start();
}

// Draws from the back forwards: frame, hover tint, artwork, then three lines of text. The
// transform set first holds for all that follows, so the whole card grows as one.
void RecentTrackCard::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const float fw = (float) W, fh = (float) H;
    if (hoverProgress > 0.01f)
    {
        // Grows around the centre, by 3 per cent at full hover: a card 120 wide is drawn 123.6
        // wide, 1.8 further out on each side. At rest no transform is set, so the text stays on
        // whole pixels.
        const float s = 1.0f + 0.03f * hoverProgress;
        g.addTransform (juce::AffineTransform::scale (s, s, fw / 2.0f, fh / 2.0f));
    }
    g.setColour (C::warmCharcoal.withAlpha ((juce::uint8) 217));
    g.fillRoundedRectangle (0, 0, fw, fh, 24.0f);
    if (hoverProgress > 0.01f)
    {
        g.setColour (C::stoneText.withAlpha (korvo::anim::alphaByte (0.05f * hoverProgress)));
        g.fillRoundedRectangle (0, 0, fw, fh, 24.0f);
    }
    g.setColour (C::stoneBorder);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (fw - 1, 0.0f), juce::jmax (fh - 1, 0.0f), 24.0f, 1.0f);

    // The artwork is a square as wide as the card's inside, and m is the height set aside for it.
    // A card of 120 by 170 gives a = 100, b = 150 and m = 100, so the square starts at y 10. When
    // the card is too low for the square, m is less than a and the square is centred on that lower
    // band.
    const int a = juce::jmax (W - 20, 0), b = juce::jmax (H - 20, 0), m = juce::jmin (a, b);
    const int y0 = 10 + (m - a) / 2;
    const juce::Rectangle<float> art (10.0f, (float) y0, (float) a, (float) a);
    g.setColour (C::stoneBlack);
    g.fillRoundedRectangle (art, 12.0f);
    if (thumbnail.isValid())
    {
        // The saved state ends the rounded clip with this block; without it the text below would
        // be cut to the artwork's shape.
        juce::Graphics::ScopedSaveState save (g);
        juce::Path clip;
        clip.addRoundedRectangle (art, 12.0f);
        g.reduceClipRegion (clip);
        // Both dimensions are divisors in the scale below.
        if (thumbnail.getWidth() >= 1 && thumbnail.getHeight() >= 1)
        {
            // The larger ratio makes the picture fill the square, and the clip cuts off what
            // sticks out. For 200 by 100 in a square of 100 the ratios are 0.5 and 1, so the scale
            // is 1 and the picture starts 50 to the left of the square.
            const float s = juce::jmax ((float) a / (float) thumbnail.getWidth(), (float) a / (float) thumbnail.getHeight());
            g.drawImageTransformed (thumbnail, juce::AffineTransform::scale (s).translated (10.0f + ((float) a - (float) thumbnail.getWidth() * s) / 2.0f,
                                                                                             (float) y0 + ((float) a - (float) thumbnail.getHeight() * s) / 2.0f));
        }
    }
    else if (auto note = SvgIcons::createMusicNoteIcon (20.0f, C::textSecondary.withAlpha ((juce::uint8) 128), 212))
    {
        // Leaves 30 per cent free on each side, so the note takes the middle 40 per cent: 40 by 40
        // in a square of 100.
        const float k = 0.3f * (float) a;
        note->drawWithin (g, { 10.0f + k, (float) y0 + k, juce::jmax ((float) a - 2 * k, 0.0f), juce::jmax ((float) a - 2 * k, 0.0f) },
                          juce::RectanglePlacement::centred, 1.0f);
    }

    // What lies below the artwork is handed out from the top down, so on a low card the last lines
    // lose their height first. With 120 by 170 there are 50 left: 8 of space, 16 for the title, 14
    // for the subtitle and the last 12 for the time.
    int r = b - m;
    float y = (float) (10 + m);
    // Takes up to the wanted height and moves y and r on together; once r is 0 each further strip
    // is empty and sits at the bottom edge. The calls must therefore come in the order the lines
    // are drawn.
    auto strip = [&r, &y] (int wanted)
    {
        const int h = juce::jmin (r, wanted);
        const float top = y;
        y += (float) h;
        r -= h;
        return std::make_pair (top, h);
    };
    strip (8);
    const auto t1 = strip (16);
    g.setColour (C::stoneText);
    g.setFont (korvo::fonts::forText (F::makeOpts (F::tMedium, 12.0f), title));
    g.drawText (title, juce::Rectangle<float> (10, t1.first, (float) a, (float) t1.second), juce::Justification::centredLeft, true);
    const auto t2 = strip (14);
    g.setColour (C::textSecondary);
    g.setFont (korvo::fonts::forText (F::getCaptionFont (11.0f), subtitle));
    g.drawText (subtitle, juce::Rectangle<float> (10, t2.first, (float) a, (float) t2.second), juce::Justification::centredLeft, true);
    g.setColour (C::textSecondary.withAlpha ((juce::uint8) 178));
    g.setFont (F::makeOpts (F::tRegular, 10.0f));
    g.drawText (timeText, juce::Rectangle<float> (10, y, (float) a, (float) r), juce::Justification::centredLeft, true);
}

//==================================================================================================
// Carousel and divider

RecentPlayCarousel::RecentPlayCarousel()
{
    setOpaque (false);
    // The false keeps ownership here: content is a member, and the viewport must not delete it.
    viewport.setViewedComponent (&content, false);
    // Up and down scrolling is off altogether; sideways it works with the bar and also without it.
    viewport.setScrollBarsShown (false, true, false, true);
    // Lets a mouse drag move the strip as well as a finger.
    viewport.setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    addAndMakeVisible (viewport);
}

void RecentPlayCarousel::resized()
{
    viewport.setBounds (getLocalBounds());
    layoutCards();
}

// Removes from the end, so no remaining card changes its index during the loop; the layout
// afterwards shrinks the content to its empty width.
void RecentPlayCarousel::clearCards()
{
    for (int i = cards.size(); --i >= 0;)
        cards.remove (i);
    layoutCards();
}

// The carousel takes the card over: applyRangeSummary makes it with new and never deletes it. The
// layout runs again for each card, which is cheap for the ten at most that a summary holds.
void RecentPlayCarousel::addCard (RecentTrackCard* card)
{
    cards.add (card);
    layoutCards();
}

void RecentPlayCarousel::layoutCards()
{
    const int n = cards.size();
    const int h = getHeight() < 1 ? 170 : getHeight();
    // Cards are 120 wide with 10 between them and 2 at either end. Three cards give 360 + 30 - 6 =
    // 384, and the third ends at 2 + 260 + 120 = 382. The jmax keeps the width of an empty strip
    // at 4 instead of -6.
    content.setBounds (0, 0, 120 * n + 10 * juce::jmax (n, 1) - 6, h);
    for (int i = 0; i < n; ++i)
    {
        cards[i]->setBounds (2 + 130 * i, 0, 120, h);
        // For a card that is a child already this changes nothing, so repeating it on each layout
        // does no harm.
        content.addAndMakeVisible (cards[i]);
    }
}

// A turn with any sideways part, a turn with shift held, or one with no scrollable page around it
// takes the normal viewport route at the end. Everything else goes to the nearest enclosing
// viewport that shows a vertical bar.
void RecentPlayCarousel::StripViewport::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // The strip scrolls only sideways: taking the up and down turns too, it held the page still
    // under the pointer, even with nothing of the strip left to show.
    if (wheel.deltaX == 0.0f && ! e.mods.isShiftDown())
        for (auto* c = getParentComponent(); c != nullptr; c = c->getParentComponent())
            if (auto* outer = dynamic_cast<juce::Viewport*> (c); outer != nullptr && outer->getVerticalScrollBar().isVisible())
            {
                // The event's position is relative to the strip and has to be restated for the
                // viewport that receives it.
                outer->mouseWheelMove (e.getEventRelativeTo (outer), wheel);
                return;
            }
    juce::Viewport::mouseWheelMove (e, wheel);
}

// Draws whole dots only, 3 wide and one every 9 pixels. A width of 12 gets dots at 0 and 9, while
// 11 gets just the first, as the second would be cut.
void PerforatedDivider::paint (juce::Graphics& g)
{
    const int w = getWidth();
    if (w < 3)
        return;
    g.setColour (C::stoneBorder);
    for (int x = 0; x + 3 <= w; x += 9)
        g.fillEllipse ((float) x, 0.0f, 3.0f, 3.0f);
}

//==================================================================================================
// Analytics panel

HistoryAnalyticsPanel::HistoryAnalyticsPanel()
{
    setOpaque (false);
    // Nothing in the panel reacts to the mouse, so pointer events, the wheel among them, go to the
    // component behind it and the page scrolls on.
    setInterceptsMouseClicks (false, false);
}

// Cuts the width into four columns with gaps of 12. The first three are rounded down and the last
// takes what remains: a width of 1001 gives 241 three times and then 242, so the right edge is
// always met.
void HistoryAnalyticsPanel::paint (juce::Graphics& g)
{
    const int W = juce::jmax (getWidth(), 0);
    juce::Rectangle<int> work (0, 4, W, juce::jmax (getHeight() - 8, 0));
    const int S = (W - 36) / 4;
    auto take = [&work] (int w) { return work.removeFromLeft (juce::jmin (w, work.getWidth())); };
    const auto s1 = take (S);
    take (12);
    const auto s2 = take (S);
    take (12);
    const auto s3 = take (S);
    take (12);
    const auto s4 = work;
    // The callbacks run inside paintSection, before it returns, so capturing this cannot outlast
    // the panel.
    paintSection (g, s1, TRANS ("TopTracks"), [this] (juce::Graphics& gg, const juce::Rectangle<int>& a) { paintTopTracks (gg, a); });
    // The bar sections share one painter and differ in list, greatest count, opacity, row height
    // and value width. The lists must arrive sorted, since only the first rows that fit are drawn.
    paintSection (g, s2, TRANS ("TopArtists"), [this] (juce::Graphics& gg, const juce::Rectangle<int>& a)
                  { paintBarStats (gg, a, topArtists, maxArtistCount, C::acidLime.withAlpha ((juce::uint8) 230), 28, 50); });
    paintSection (g, s3, TRANS ("Quality"), [this] (juce::Graphics& gg, const juce::Rectangle<int>& a)
                  { paintBarStats (gg, a, qualityCounts, maxQualityCount, C::acidLime.withAlpha ((juce::uint8) 153), 32, 40); });
    paintSection (g, s4, TRANS ("Format"), [this] (juce::Graphics& gg, const juce::Rectangle<int>& a)
                  { paintBarStats (gg, a, formatCounts, maxFormatCount, C::acidLime.withAlpha ((juce::uint8) 102), 32, 40); });
}

// Draws frame and heading, then hands the callback what is left. In a section 232 high the margins
// leave 216, and heading and gap take 22, so 194 remain: five track rows of 36, or six bar rows of
// 28 or 32.
void HistoryAnalyticsPanel::paintSection (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& title,
                                          std::function<void (juce::Graphics&, const juce::Rectangle<int>&)> content)
{
    const float x = (float) area.getX(), y = (float) area.getY(), w = (float) area.getWidth(), h = (float) area.getHeight();
    g.setColour (C::warmCharcoal.withAlpha ((juce::uint8) 217));
    g.fillRoundedRectangle (x + 1, y + 1, juce::jmax (w - 2, 0.0f), juce::jmax (h - 2, 0.0f), 24.0f);
    g.setColour (C::stoneBorder);
    g.drawRoundedRectangle (x + 1.5f, y + 1.5f, juce::jmax (w - 3, 0.0f), juce::jmax (h - 3, 0.0f), 24.0f, 1.0f);
    auto inner = juce::Rectangle<int> (area.getX() + 10, area.getY() + 8, juce::jmax (area.getWidth() - 20, 0), juce::jmax (area.getHeight() - 16, 0));
    g.setColour (C::textSecondary);
    g.setFont (F::getCaptionFont (11.0f));
    g.drawText (title, inner.removeFromTop (juce::jmin (inner.getHeight(), 18)).toFloat(), juce::Justification::centredLeft, true);
    inner.removeFromTop (juce::jmin (inner.getHeight(), 4));
    content (g, inner);
}

void HistoryAnalyticsPanel::paintBarStats (juce::Graphics& g, const juce::Rectangle<int>& area, const juce::Array<NamedCount>& items,
                                           int maxCount, juce::Colour barColour, int rowHeight, int valueWidth)
{
    // Only rows that fit whole are drawn, however long the list is; rowHeight is a divisor and
    // must not be zero.
    const int n = juce::jmin (area.getHeight() / rowHeight, items.size());
    if (n < 1)
        return;
    const int x = area.getX(), w = area.getWidth();
    // The bar gets all the width except valueWidth, and the count stands in that reserve after a
    // gap of 4, so a full bar never runs into its number.
    const int T = w - valueWidth;
    const int valueX = x + T + 4, valueW = juce::jmax (valueWidth - 4, 0);
    int top = area.getY(), remaining = area.getHeight();
    for (int i = 0; i < n; ++i)
    {
        const int rh = juce::jmin (remaining, rowHeight);
        const int nameH = juce::jmin (rh, 14);
        const auto& item = items.getReference (i);
        g.setColour (C::stoneText);
        g.setFont (korvo::fonts::forText (F::getBodyFont (11.0f), item.name));
        g.drawText (item.name, juce::Rectangle<int> (x, top, w, nameH).toFloat(), juce::Justification::centredLeft, true);
        const int barTop = top + nameH;
        g.setColour (C::stoneBlack.withAlpha ((juce::uint8) 204));
        g.fillRoundedRectangle ((float) x, (float) barTop, (float) juce::jmax (T, 0), 6.0f, 3.0f);
        // The share of the greatest count, so the first item fills its track: 5 of 20 on a track
        // of 150 is 0.25 * 150 = 37.5, cut to 37. A count above maxCount would run past the track,
        // and a maximum of 0 gives an empty bar.
        const float f = maxCount > 0 ? (float) item.count / (float) maxCount : 0.0f;
        g.setColour (barColour);
        g.fillRoundedRectangle ((float) x, (float) barTop, (float) juce::jmax ((int) (f * (float) T), 0), 6.0f, 3.0f);
        g.setColour (C::textSecondary);
        g.setFont (F::makeOpts (F::tRegular, 12.0f));
        g.drawText (juce::String (item.count), juce::Rectangle<int> (valueX, barTop, valueW, 6).toFloat(), juce::Justification::centred, true);
        top += rh;
        remaining -= rh;
    }
}

void HistoryAnalyticsPanel::paintTopTracks (juce::Graphics& g, const juce::Rectangle<int>& area)
{
    const int n = juce::jmin (area.getHeight() / 36, topTracks.size());
    if (n < 1)
        return;
    const int x = area.getX(), w = area.getWidth();
    // Rank, picture and gap take their widths in turn from what is left, so a narrow column
    // starves the text first. With 220 the rank has 18, the picture 28 and the gap 8; the text
    // starts 54 in and keeps 166.
    const int R = juce::jmin (w, 18);
    int rest = w - R;
    const int Cw = juce::jmin (rest, 28);
    rest -= Cw;
    const int G = juce::jmin (rest, 8);
    const int textX = x + R + Cw + G, textW = rest - G;
    // Centres the 28-pixel picture on its column, which matters only when the column has been
    // squeezed below 28.
    const int thumbX = x + R + (Cw - 28) / 2, countX = x + w - 40;
    int top = area.getY(), remaining = area.getHeight();
    for (int i = 0; i < n; ++i)
    {
        const auto& t = topTracks.getReference (i);
        const int H = juce::jmin (remaining, 36);
        g.setColour (C::acidLime);
        g.setFont (F::makeOpts (F::tRegular, 12.0f));
        g.drawText (juce::String (i + 1), juce::Rectangle<int> (x, top + 8, juce::jmax (R, 0), juce::jmax (H - 16, 0)).toFloat(),
                    juce::Justification::centred, true);
        const juce::Rectangle<float> well ((float) thumbX, (float) (top + (H - 28) / 2), 28.0f, 28.0f);
        g.setColour (C::stoneBlack);
        g.fillRoundedRectangle (well, 4.0f);
        if (t.thumbnail.getWidth() >= 1 && t.thumbnail.getHeight() >= 1)
        {
            // Images are drawn with the current colour's opacity, so full white is set to keep the
            // fill colour of the well from having a say.
            g.setColour (juce::Colours::white);
            g.drawImage (t.thumbnail, well, juce::RectanglePlacement::centred);
        }
        const int titleH = juce::jmin (remaining, 16);
        g.setColour (C::stoneText);
        g.setFont (korvo::fonts::forText (F::makeOpts (F::tMedium, 11.0f), t.title));
        g.drawText (t.title, juce::Rectangle<int> (textX, top, textW, titleH).toFloat(), juce::Justification::centredLeft, true);
        g.setColour (C::textSecondary);
        g.setFont (korvo::fonts::forText (F::getCaptionFont (10.0f), t.artist));
        g.drawText (t.artist, juce::Rectangle<int> (textX, top + titleH, textW, H - titleH).toFloat(), juce::Justification::centredLeft, true);
        g.setFont (F::makeOpts (F::tRegular, 11.0f));
        g.drawText (StringUtil::formatCount (t.playCount, " play", " plays"),
                    juce::Rectangle<int> (countX, top, 40, H).toFloat(), juce::Justification::centredRight, true);
        top += H;
        remaining -= H;
    }
}

//==================================================================================================
// The page's figures and recent plays

HistoryPageComponent::RangeSummary HistoryPageComponent::summariseRange (const juce::Array<AggregatedItem>& items,
                                                                          PlaybackHistory* history, MusicLibrary* library,
                                                                          juce::int64 since)
{
    using NamedCount = HistoryAnalyticsPanel::NamedCount;
    // Uses its arguments and none of the page's members, because refreshInBackground calls it on
    // the worker. The result reaches the page through applyRangeSummary.
    RangeSummary summary;
    // Every track of the range, most played first; covers are looked up for the first few only.
    std::vector<int> order ((size_t) items.size());
    // Sorts indexes, not records, so items keeps its order and no item is copied for the sort.
    // Tracks with equal play counts come in no fixed order.
    std::iota (order.begin(), order.end(), 0);
    std::sort (order.begin(), order.end(),
               [&items] (int a, int b) { return items.getReference (a).playCount > items.getReference (b).playCount; });
    summary.topTracks.ensureStorageAllocated (items.size());
    for (const int i : order)
    {
        const auto& item = items.getReference (i);
        summary.topTracks.add ({ item.filePath, item.title, item.artist, item.coverKey, item.playCount, {} });
        // The size is tested after the add, so the 20th track still gets its cover and the 21st
        // does not.
        if (summary.topTracks.size() <= pictured && item.coverKey.isNotEmpty())
            summary.topTracks.getReference (summary.topTracks.size() - 1).thumbnail = CoverManager::getThumbnail (item.filePath, item.coverKey, 1);
    }

    std::unordered_set<juce::String> seenArtists;
    std::unordered_map<int, juce::String> qualityLabels;
    std::unordered_map<juce::String, int> artistIndex, qualityIndex, formatIndex;
    // Sums the counts per name, with index holding each name's position in the list. The lists may
    // be sorted only after the loop: a sort would make these positions point at other names.
    auto addCount = [] (juce::Array<NamedCount>& list, std::unordered_map<juce::String, int>& index, const juce::String& name, int count)
    {
        if (name.isEmpty())
            return;
        auto it = index.find (name);
        if (it == index.end())
        {
            // Must come before the add, while the size is still the position the new entry will
            // get.
            index.emplace (name, list.size());
            list.add ({ name, count });
        }
        else
            list.getReference (it->second).count += count;
    };
    for (const auto& item : items)
    {
        summary.latestPlayedAt = juce::jmax (summary.latestPlayedAt, item.lastPlayed);
        if (item.artist.isNotEmpty())
            seenArtists.insert (item.artist);
        const double average = item.playCount > 0 ? item.listenedSeconds / item.playCount : 0.0;
        // All plays of a track count as completed, or none, judged by their average. Three plays
        // adding up to 540 s average 180: enough for a 200 s track, which needs 160, but not for
        // one of 300 s, which needs 240. Where the length is unknown, more than 60 s will do.
        const bool complete = item.inLibrary && item.file->duration > 0.0 ? average >= 0.8 * item.file->duration : average > 60.0;
        if (complete)
            summary.completedPlays += item.playCount;
        addCount (summary.artists, artistIndex, item.artist, item.playCount);
        juce::String quality;
        if (item.inLibrary)
        {
            // Audio labels depend on two values only: each is made (and translated) once.
            const auto& f = *item.file;
            if (f.isVideo)
                quality = f.getQuality();
            else
            {
                // The lossy bit goes below the quality, so no two pairs share a key: quality 3
                // gives 7 when lossy and 6 when not.
                const int key = f.audioQuality * 2 + (f.isLossyFormat() ? 1 : 0);
                auto known = qualityLabels.find (key);
                if (known == qualityLabels.end())
                    known = qualityLabels.emplace (key, f.getQuality()).first;
                quality = known->second;
            }
            // The label falls back in steps, from the file's own to its bitrate and then to
            // "Unknown", so each item's plays land in some quality row and the list accounts for
            // the whole range.
            if (quality.isEmpty())
                quality = item.file->bitrate;
        }
        if (quality.isEmpty())
            quality = TRANS ("Unknown");
        addCount (summary.qualities, qualityIndex, quality, item.playCount);
        juce::String format = item.inLibrary && item.file->format.isNotEmpty() ? item.file->format : StringUtil::getLowerExtension (item.filePath);
        if (format.isEmpty())
            format = TRANS ("Unknown");
        addCount (summary.formats, formatIndex, format, item.playCount);
        summary.totalPlays += item.playCount;
        summary.totalSeconds += item.listenedSeconds;
    }
    auto byCount = [] (const NamedCount& a, const NamedCount& b)
    {
        // Names are unique within a list, so settling ties by name gives one fixed order and equal
        // rows do not change places between two loads.
        if (a.count != b.count)
            return a.count > b.count;
        return std::strcmp (a.name.toRawUTF8(), b.name.toRawUTF8()) < 0;
    };
    std::sort (summary.artists.begin(), summary.artists.end(), byCount);
    std::sort (summary.qualities.begin(), summary.qualities.end(), byCount);
    std::sort (summary.formats.begin(), summary.formats.end(), byCount);
    summary.itemCount = items.size();
    summary.artistCount = (int) seenArtists.size();

    if (history != nullptr)
    {
        for (const auto& r : history->getRecent())
        {
            // Stopping at the first play older than the range relies on the history giving its
            // newest plays first.
            if (summary.recentEntries.size() >= 10 || r.playedAt < since)
                break;
            bool seen = false;
            // A path is shown once, with its newest play: A, B, A, C gives A, B, C. Scanning the
            // list is enough, as it holds ten entries at most.
            for (const auto& e : summary.recentEntries)
                seen = seen || e.filePath == r.filePath;
            if (seen)
                continue;
            RecentEntry entry { r.filePath, StringUtil::fallbackTitle (r.title, r.filePath), r.artist, {}, r.playedAt, {} };
            MusicFile track;
            if (library != nullptr && library->findFileByPath (r.filePath, track))
            {
                // The library's tags win over those stored with the play, but an empty one does
                // not wipe out what is known.
                if (track.title.isNotEmpty())
                    entry.title = track.title;
                if (track.artist.isNotEmpty())
                    entry.artist = track.artist;
                entry.coverKey = track.coverArtCacheKey;
            }
            if (entry.coverKey.isNotEmpty())
                entry.thumbnail = CoverManager::getThumbnail (entry.filePath, entry.coverKey, 1);
            summary.recentEntries.add (entry);
        }
    }
    return summary;
}

void HistoryPageComponent::rebuildAnalyticsPanels (const juce::Array<AggregatedItem>& items)
{
    // The direct route for refresh: it summarises on the calling thread and applies the result at
    // once.
    applyRangeSummary (summariseRange (items, playbackHistory, musicLibrary, currentFilterStart().toMilliseconds()));
}

void HistoryPageComponent::applyRangeSummary (RangeSummary summary)
{
    using NamedCount = HistoryAnalyticsPanel::NamedCount;
    const auto& noteImage = AssetsManager::getInstance().musicNoteImage;
    // Tracks past the pictured ones keep an invalid image, and paintTopTracks leaves their well
    // empty.
    for (int i = 0; i < juce::jmin (pictured, summary.topTracks.size()); ++i)
        if (auto& t = summary.topTracks.getReference (i); ! t.thumbnail.isValid())
            t.thumbnail = noteImage;

    // The lists arrive sorted, so the first count is the greatest. At least 1 is returned, because
    // paintBarStats divides by it.
    auto maxOf = [] (const juce::Array<NamedCount>& list) { return list.isEmpty() ? 1 : juce::jmax (1, list.getFirst().count); };
    analyticsPanel.topTracks = std::move (summary.topTracks);
    // Each maximum is read before its list is moved away; the other way round it would be taken
    // from a moved-from list.
    analyticsPanel.maxArtistCount = maxOf (summary.artists);
    analyticsPanel.topArtists = std::move (summary.artists);
    analyticsPanel.maxQualityCount = maxOf (summary.qualities);
    analyticsPanel.qualityCounts = std::move (summary.qualities);
    analyticsPanel.maxFormatCount = maxOf (summary.formats);
    analyticsPanel.formatCounts = std::move (summary.formats);
    analyticsPanel.repaint();

    completedPlaysCard.setValue (StringUtil::formatCount (summary.completedPlays, " time", " times"));
    tracksArtistsCard.setValue (juce::String (summary.itemCount) + " / " + juce::String (summary.artistCount));
    // For "All" the history's own total is shown; a narrower range can only use the sum of its
    // items.
    const int playTotal = filterMode == All && playbackHistory != nullptr ? playbackHistory->getTotalPlays() : summary.totalPlays;
    totalPlaysCard.setValue (StringUtil::formatCount (playTotal, " time", " times"));
    totalDurationCard.setValue (StringUtil::formatDurationAbbreviated (summary.totalSeconds));
    tracksCard.setValue (StringUtil::formatCount (summary.itemCount, " track", " tracks"));
    // A time below 1 means that no item of the range had a play, and formatting it would show a
    // date in 1970.
    lastPlayedCard.setValue (summary.latestPlayedAt < 1 ? juce::String ("-") : StringUtil::formatRelativeDate (juce::Time (summary.latestPlayedAt)));
    analyticsGeneratedLabel.setText (TRANS ("Generated ") + StringUtil::formatRelativeDate (now()), juce::dontSendNotification);

    recentEntries = std::move (summary.recentEntries);
    recentCarousel.clearCards();
    // The handlers hold a weak page and their own copy of the path, because recentEntries is
    // replaced with the next range and a reference into it would dangle.
    juce::WeakReference<HistoryPageComponent> weak (this);
    for (int j = 0; j < recentEntries.size(); ++j)
    {
        const auto& e = recentEntries.getReference (j);
        auto* card = new RecentTrackCard();
        card->title = e.title;
        card->subtitle = e.artist;
        card->timeText = StringUtil::formatRelativeDate (juce::Time (e.playedAt));
        // A track with a cover key but no picture gets the shared note image; without a key the
        // image stays invalid and the card draws its own note.
        if (e.coverKey.isNotEmpty())
            card->thumbnail = e.thumbnail.isValid() ? e.thumbnail : noteImage;
        const auto path = e.filePath;
        // The card plays its own track: its index in the carousel is no row of the table.
        card->onClick = [weak, path, j]
        {
            if (auto* page = weak.get(); page != nullptr && page->onPlayRequested)
                page->onPlayRequested (path, j);
        };
        card->onRightClick = [weak, path, j] (const juce::MouseEvent& ev)
        {
            if (auto* page = weak.get(); page != nullptr && page->onContextMenuRequested)
                page->onContextMenuRequested (path, j, ev);
        };
        recentCarousel.addCard (card);
    }
    recentCountLabel.setText (TRANS ("Recent ") + juce::String (recentEntries.size()), juce::dontSendNotification);
}
