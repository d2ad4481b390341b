/*
 * Shows lyrics in one of two ways: unsynced text in a scrolling list box, synced text as a column
 * of spring-driven lines centred on the lit entry. A new time, set from outside or read from the
 * clock by the timer, goes through updateLitIndex and causes a repaint; paint refills layoutCache
 * when it no longer matches, moves the springs one step and starts the timer while something is
 * still gliding. The timer stops itself once nothing needs frames. Whoever changes the lyrics must
 * call resetAnimationState, because the caches do not compare the text.
 */
#include "UI/LyricsView.h"
#include "UI/Theme/Theme.h"

namespace
{
// Entries laid out and measured on each side of the lit one: at most 17 entries per layout,
// however long the song is.
constexpr int maxNeighbours = 8;

float lineFactor (int distance)
{
    // The lit line is drawn at 1.22 times the base size, its neighbours at 0.94, 0.88, 0.82 and
    // 0.76; from distance 5 on the floor of 0.72 holds.
    return distance == 0 ? 1.22f : juce::jmax (1.0f - 0.06f * (float) distance, 0.72f);
}

juce::Font lineFont (int distance, float height)
{
    return Theme::Fonts::makeOpts (distance == 0 ? Theme::Fonts::tBold : Theme::Fonts::tRegular, height);
}

// alpha runs from 0 to 255 here, not from 0 to 1, so callers multiply an opacity by 255 or by a
// colour's own alpha first.
juce::Colour withAlphaOf (juce::Colour c, float alpha)
{
    return c.withAlpha ((juce::uint8) juce::jlimit (0, 255, juce::roundToInt (alpha)));
}

// Far more than a column shows even at the smallest size, where such a line is cut with an
// ellipsis anyway. A damaged file's endless line was laid out whole on every frame and held the
// message thread for as long as the line was long.
constexpr int maxShownChars = 2048;

juce::String shownPart (const juce::String& text)
{
    return text.substring (0, maxShownChars); // a shorter text comes back itself, not copied
}

juce::int64 springKey (int entry, int line) { return (juce::int64) entry * 64 + line; }
juce::int64 wordKey (int entry, int line, int word) { return (juce::int64) entry * 1048576 + (juce::int64) line * 4096 + word; }
} // namespace

//==================================================================================================
void PlainLyricsListBoxModel::paintListBoxItem (int row, juce::Graphics& g, int width, int, bool)
{
    // A list box may ask for a row past the end of the model, so the index is checked before it is
    // used.
    if (row < 0 || row >= lines.size())
        return;
    const auto& text = lines[row];
    float height = fontSize + 4.0f;
    if (height <= 0.0f)
        height = 14.5f;
    auto font = Theme::Fonts::makeOpts (Theme::Fonts::tRegular, height);
    const float maxWidth = 0.92f * (float) width;
    // Steps down one pixel at a time until the text fits 92% of the width or the height reaches
    // 12; what is still too wide then is cut by drawText. A font size of 16 starts at 20 and takes
    // at most 8 steps.
    while (height > 12.0f && font.getStringWidthFloat (text) > maxWidth)
    {
        height -= 1.0f;
        font = Theme::Fonts::makeOpts (Theme::Fonts::tRegular, height);
    }
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> (0.04f * (float) width, 0.0f, maxWidth, (float) rowHeight), juce::Justification::centred, true);
}

//==================================================================================================
LyricsComponent::LyricsComponent()
{
    setOpaque (false);
    plainList.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    plainList.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    plainList.setOutlineThickness (0);
    plainList.setRowHeight (juce::jmax (1, (int) plainLineHeight));
    if (auto* vp = plainList.getViewport())
    {
        vp->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
        // The list covers the whole view and would keep the mouse to itself. Listening to its
        // viewport and nested children brings clicks on rows to this component's handlers too,
        // with coordinates relative to the child that was hit.
        vp->addMouseListener (this, true);
    }
    addChildComponent (plainList);
}

LyricsComponent::~LyricsComponent()
{
    stopTimer();
    if (auto* vp = plainList.getViewport())
        vp->removeMouseListener (this);
}

void LyricsComponent::setLyricsData (LyricsData* data)
{
    // The data belongs to its owner (usually the engine, whose own callback sits in its listener
    // list): the view neither adds to nor empties that list; it works out its lit entry itself.
    lyricsData = data;
    // The new lit index is taken over silently: onLitEntryChanged is called from setCurrentTime
    // alone.
    resetAnimationState();
    updateLitIndex();
    updatePlainLyricsVisibility();
    repaint();
}

void LyricsComponent::resetAnimationState()
{
    // layoutMatches compares indices, counts and sizes but no text, so another song with the same
    // number of entries and the same lit index would otherwise be drawn with the old lines.
    layoutCache.valid = false;
    // Lyrics reloaded into the same object keep its address: the fitted size must go too.
    fittedFontCache = {};
    springs.clear();
    wordStates.clear();
    // Zero makes the next frame's time step 0, so the pause since the last frame does not move the
    // springs.
    lastFrameTime = 0.0;
    emphasisEntry = -1;
}

void LyricsComponent::updatePlainLyricsVisibility()
{
    // With no data the list is left as it is here; paint hides it.
    if (lyricsData == nullptr)
        return;
    if (lyricsData->entries.isEmpty())
    {
        plainList.setVisible (false);
        return;
    }
    const bool plain = ! lyricsData->synced;
    plainList.setVisible (plain);
    if (plain)
    {
        // Entries are flattened into rows, so an entry of two lines takes two rows and a row
        // number is not an entry index. For synced lyrics the rows are not refilled, only hidden.
        plainModel.lines.clearQuick();
        for (const auto& entry : lyricsData->entries)
            for (const auto& line : entry.lines)
                plainModel.lines.add (shownPart (line));
        plainList.updateContent();
        plainList.repaint();
    }
}

bool LyricsComponent::hasSyncedLines() const
{
    return lyricsData != nullptr && lyricsData->synced && ! lyricsData->entries.isEmpty();
}

// Returns true only when the index has changed, which lets callers repaint on changes alone; -1
// means that no entry is lit.
bool LyricsComponent::updateLitIndex()
{
    const int index = hasSyncedLines() ? lyricsData->indexAt (currentTimeSeconds, leadSeconds) : -1;
    if (index == litIndex)
        return false;
    litIndex = index;
    return true;
}

void LyricsComponent::setCurrentTime (double seconds)
{
    currentTimeSeconds = seconds;
    // Ticks within the same entry cost no repaint here. The running fill of timed words is
    // repainted by timerCallback instead.
    if (updateLitIndex())
    {
        repaint();
        if (onLitEntryChanged)
            onLitEntryChanged (litIndex);
    }
}

void LyricsComponent::setLeadSeconds (double seconds)
{
    leadSeconds = seconds;
    // Running the same time again makes the new lead take effect at once, even while playback is
    // paused.
    setCurrentTime (currentTimeSeconds);
}

//==================================================================================================
void LyricsComponent::setPlainFontSize (float size)
{
    plainFontSize = size;
    plainModel.fontSize = size;
    resetAnimationState();
    repaint();
}

void LyricsComponent::setPlainLineHeight (float height)
{
    plainLineHeight = height;
    plainModel.rowHeight = (int) height;
    // The list needs a height of at least 1, while the model keeps the plain truncated value.
    plainList.setRowHeight (juce::jmax (1, (int) height));
    plainList.updateContent();
    repaint();
}

void LyricsComponent::setSyncedFontScale (float scale)
{
    syncedFontScale = scale;
    // The layout check tolerates a base size that is off by less than half a pixel, so a small
    // change of scale needs the reset to show.
    resetAnimationState();
    repaint();
}

void LyricsComponent::setInactiveOpacity (float opacity)
{
    inactiveOpacity = opacity;
    repaint();
}

void LyricsComponent::setColours (juce::Colour active, juce::Colour inactive, juce::Colour plain)
{
    activeColour = active;
    inactiveColour = inactive;
    plainColour = plain;
    plainModel.colour = plain;
    repaint();
}

void LyricsComponent::setTopLimitY (int y)
{
    // The limit is in the parent's coordinates; the painting and hit testing code subtracts getY()
    // to bring it into this component.
    topLimitY = y;
    repaint();
}

//==================================================================================================
float LyricsComponent::getFittedBaseFontSize (float width) const
{
    // A width of 960 gives 40, widths below 384 give 16 and those above 1296 give 54. The scale is
    // applied after the clamp and may leave that range.
    float size = juce::jlimit (16.0f, 54.0f, width / 24.0f) * syncedFontScale;
    if (lyricsData == nullptr || lyricsData->entries.isEmpty() || litIndex < 0)
        return size;

    const auto& c = fittedFontCache;
    if (c.data == lyricsData && c.activeIndex == litIndex && std::abs (c.width - width) <= 0.5f
        && std::abs (c.scale - syncedFontScale) <= 0.001f && c.size > 0.0f)
        return c.size;

    const float maxWidth = juce::jmax (0.88f * width, 1.0f);
    const int n = lyricsData->entries.size();
    // All lines share one base size. Each call shrinks the same variable and never raises it, so
    // after the last entry it suits the widest line at that line's own factor. The height is
    // worked out anew on each step because it depends on the shrinking size; at 12 the search
    // gives up and the drawing cuts the line.
    auto fitEntry = [&] (int index, int d)
    {
        if (index < 0 || index >= n)
            return;
        for (const auto& full : lyricsData->entries.getReference (index).lines)
        {
            const auto line = shownPart (full);
            auto lineHeight = [&] { const float h = lineFactor (d) * size; return h > 0.0f ? h : 14.5f; };
            while (size > 12.0f && lineFont (d, lineHeight()).getStringWidthFloat (line) > maxWidth)
                size -= 1.0f;
        }
    };
    fitEntry (litIndex, 0);
    for (int d = 1; d <= maxNeighbours; ++d)
    {
        fitEntry (litIndex - d, d);
        fitEntry (litIndex + d, d);
    }

    // Measuring up to 17 entries is too much for every frame, so the result is kept until the lit
    // entry, width, scale or data object changes.
    fittedFontCache = { size, lyricsData, litIndex, width, syncedFontScale };
    return size;
}

bool LyricsComponent::layoutMatches (float width, float base) const
{
    const auto& c = layoutCache;
    const int n = lyricsData != nullptr ? lyricsData->entries.size() : 0;
    // The drag offset belongs to the key because the stored centres include it. The lit index is
    // clamped just as it was when the layout was stored.
    return c.valid && c.activeIndex == juce::jmin (litIndex, n - 1) && c.entryCount == n && std::abs (c.width - width) < 0.5f
           && std::abs (c.dragOffset - dragOffset) < 0.5f && std::abs (c.baseFontSize - base) < 0.5f;
}

float LyricsComponent::slotFor (int distance) const
{
    // Four heights are stored; distances of 3 and more share the last one.
    return layoutCache.slotHeights[juce::jlimit (0, 3, distance)];
}

void LyricsComponent::getSyncedLyricsLayout (juce::Rectangle<float> area, float centreY, std::vector<DisplayLine>& lines,
                                             std::vector<float>& centres)
{
    // Both lists stay empty when there is nothing to lay out, so callers have to cope with zero
    // lines.
    lines.clear();
    centres.clear();
    if (lyricsData == nullptr || lyricsData->entries.isEmpty() || litIndex < 0)
        return;

    const int n = lyricsData->entries.size();
    const int active = juce::jmin (litIndex, n - 1);
    const float width = area.getWidth();
    const float base = getFittedBaseFontSize (width);
    auto& c = layoutCache;
    if (layoutMatches (width, base))
    {
        lines = c.lines;
        centres = c.centres;
        return;
    }

    auto addEntry = [&] (int index, int distance, bool past)
    {
        const auto& entry = lyricsData->entries.getReference (index);
        for (int i = 0; i < entry.lines.size(); ++i)
            lines.push_back ({ shownPart (entry.lines[i]), distance, index, i, past });
    };
    // Lines must be added in the order past, lit, coming: the sum of the heights before the lit
    // block relies on it. With active = 3 this starts at entry 0, with 20 at entry 12.
    for (int i = active - juce::jmin (active, maxNeighbours); i < active; ++i)
        addEntry (i, active - i, true);
    // With no line in the lit entry there is no block to centre on, and the gap count below would
    // become -1.
    if (lyricsData->entries.getReference (active).lines.isEmpty())
    {
        lines.clear();
        return;
    }
    addEntry (active, 0, false);
    for (int i = active + 1; i < n && i <= active + maxNeighbours; ++i)
        addEntry (i, i - active, false);

    // With base = 20 a slot is 44 and a gap 14, so lines lie 58 apart. Two past lines and one lit
    // line give before = 116 and blockCentre = 138; the column starts at centreY - 138, which puts
    // the middle of the lit slot on centreY.
    const float slot = 2.2f * base;
    const float gap = 0.7f * base;
    float before = 0.0f;
    int activeLines = 0;
    for (const auto& l : lines)
    {
        if (l.distance == 0)
            ++activeLines;
        else if (activeLines == 0)
            before += slot + gap;
    }
    const float activeBlock = (float) activeLines * slot + (float) (activeLines - 1) * gap;
    const float blockCentre = before + activeBlock / 2.0f;

    float y = centreY - blockCentre;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        centres.push_back (y + slot / 2.0f);
        y += slot + gap;
    }

    c.valid = true;
    c.activeIndex = active;
    c.entryCount = n;
    c.width = width;
    c.dragOffset = dragOffset;
    c.baseFontSize = base;
    c.lines = lines;
    c.centres = centres;
    c.activeBlockCentre = blockCentre;
    for (auto& s : c.slotHeights)
        s = slot;
    c.gap = gap;
}

//==================================================================================================
void LyricsComponent::paint (juce::Graphics& g)
{
    if (lyricsData == nullptr || lyricsData->entries.isEmpty())
    {
        if (plainList.isVisible())
            plainList.setVisible (false);
        return;
    }
    if (! lyricsData->synced)
    {
        // The list paints its own rows as a child, so nothing more is drawn for unsynced lyrics.
        if (! plainList.isVisible())
            plainList.setVisible (true);
        return;
    }
    if (plainList.isVisible())
        plainList.setVisible (false);
    if (litIndex < 0)
        return;

    const auto area = getLocalBounds().toFloat();
    const float w = area.getWidth(), h = area.getHeight();
    // The column is centred in the part below the limit: with a height of 600 and top = 100,
    // focusY is 350.
    const float top = (float) (topLimitY - getY());
    const float focusY = top + (h - top) / 2.0f;
    const float base = getFittedBaseFontSize (w);
    if (! layoutMatches (w, base))
    {
        // The call is made for the cache it fills; the two local lists are dropped and the drawing
        // reads layoutCache.
        std::vector<DisplayLine> lines;
        std::vector<float> centres;
        getSyncedLyricsLayout (area, focusY + dragOffset, lines, centres);
    }
    paintSyncedLyrics (g, area, base);
}

void LyricsComponent::paintSyncedLyrics (juce::Graphics& g, juce::Rectangle<float> area, float base)
{
    const auto& layout = layoutCache;
    if (! layout.valid || layout.lines.empty() || lyricsData == nullptr)
        return;

    const float w = area.getWidth(), h = area.getHeight();
    const float top = (float) (topLimitY - getY());
    const float focusY = top + (h - top) / 2.0f;

    const double now = juce::Time::getMillisecondCounterHiRes();
    // The step is capped at 50 ms because the springs are integrated explicitly: after a stall a
    // step of 100 ms would already make these constants swing wider with every frame instead of
    // settling.
    const float dt = lastFrameTime <= 0.0 ? 0.0f : (float) juce::jlimit (0.0, 0.05, (now - lastFrameTime) / 1000.0);
    lastFrameTime = now;
    animating = false;
    // Springs of entries long gone pile up as the song moves on. Dropping them all keeps the map
    // bounded, at the price of the visible lines fading in anew.
    if (springs.size() > 512)
        springs.clear();

    // The line nearest the focus matters only during a drag, when it takes full opacity in place
    // of the lit one.
    int focusIndex = 0;
    for (size_t i = 1; i < layout.centres.size(); ++i)
        if (std::abs (layout.centres[i] - focusY) < std::abs (layout.centres[(size_t) focusIndex] - focusY))
            focusIndex = (int) i;

    // Height of the fade zones at the top and bottom edges: 66 pixels for a view 600 high.
    const float z = juce::jmax (0.11f * h, 12.0f);
    const float m = 0.06f * w;
    const float tw = w - 2.0f * m;
    const float centreX = m + tw / 2.0f;

    // Rebuilds the resting place of each line from the block centre; the springs then pull the
    // drawn position towards this y.
    float y = focusY + dragOffset - layout.activeBlockCentre;
    for (size_t i = 0; i < layout.lines.size(); ++i)
    {
        const auto& line = layout.lines[i];
        const int d = line.distance;
        const float slot = slotFor (d);

        // Past lines aim at 0.35, 0.35, 0.25, 0.15 and then 0.1; coming ones at 0.28, 0.27, 0.22
        // and so on down to 0.06. While dragging, a lit line away from the focus falls into the
        // last branch and gets 0.28.
        float target;
        if ((d == 0 && dragOffset == 0.0f) || ((int) i == focusIndex && dragOffset != 0.0f))
            target = 1.0f;
        else if (line.isPast)
            target = juce::jlimit (0.1f, 0.35f, 0.55f - 0.1f * (float) d);
        else
            target = juce::jlimit (0.06f, 0.28f, 0.32f - 0.05f * (float) (d - 1));

        // The key names the line, not its place in the column, so when the next entry lights up
        // the same spring goes on from where the line was drawn and glides.
        auto& spring = springs[springKey (line.entryIndex, line.lineIndex)];
        if (! spring.initialised)
        {
            spring = { y, 0.0f, 0.0f, 0.0f, true };
            // A new line starts transparent; it has to fade in, so the frames must go on.
            animating = animating || target > 0.0f;
        }
        else if (dt > 0.0f)
        {
            // The velocity is updated before the position, which keeps the step stable at this
            // cap. Damping of 18 lies just below the critical 20 for a stiffness of 100, so lines
            // settle quickly with hardly any overshoot.
            spring.velocity += dt * (-100.0f * (spring.position - y) - 18.0f * spring.velocity);
            spring.position += dt * spring.velocity;
            spring.opacityVelocity += dt * (-100.0f * (spring.opacity - target) - 18.0f * spring.opacityVelocity);
            spring.opacity += dt * spring.opacityVelocity;
            // Both position and opacity have to be close to the target and nearly still; otherwise
            // another frame is asked for.
            if (! (std::abs (spring.velocity) <= 1.0f && std::abs (spring.position - y) <= 0.1f
                   && std::abs (spring.opacityVelocity) <= 0.02f && std::abs (spring.opacity - target) <= 0.005f))
                animating = true;
        }

        const float pos = spring.position;
        float alpha = juce::jlimit (0.0f, 1.0f, spring.opacity);
        // A line whose top is at 33 in a zone of 66 keeps half its opacity; at the edge it is
        // gone.
        if (pos < z)
            alpha *= juce::jlimit (0.0f, 1.0f, pos / z);
        if (pos + slot > h - z)
            alpha *= juce::jlimit (0.0f, 1.0f, (h - pos - slot) / z);

        if (alpha >= 0.01f)
        {
            const float fontSize = d == 0 ? juce::jmax (1.22f * base, 10.0f) : juce::jmax (base * lineFactor (d), 10.0f);
            const auto font = lineFont (d, fontSize);
            const float textH = font.getAscent();
            const float textTop = pos + (slot - textH) / 2.0f;
            g.setFont (font);

            if (d != 0)
            {
                g.setColour (withAlphaOf (inactiveColour, 255.0f * alpha));
                g.drawText (line.text, juce::Rectangle<float> (m, textTop, tw, textH), juce::Justification::centred, true);
            }
            else
            {
                // A line too long for the column is cut with an ellipsis; the glow stays behind
                // what is drawn instead of running off the right edge.
                const float textWidth = juce::jmin (font.getStringWidthFloat (line.text), tw);
                // The blurred glow is costly to make, so it is rebuilt only when the font size
                // moves by more than half a pixel.
                if (glowShadow == nullptr || std::abs (fontSize - glowFontSize) > 0.5f)
                {
                    glowShadow = std::make_unique<CachedShadow> (activeColour.withAlpha ((juce::uint8) 0x8C), (int) fontSize,
                                                                 juce::Point<int>(), 2);
                    glowFontSize = fontSize;
                }
                // The glow's shape is kept at the origin and moved by the context, so a line that
                // glides into place reuses the blurred image.
                const juce::Rectangle<float> glow (m + juce::jmax ((tw - textWidth) / 2.0f, 0.0f) - 12.0f, textTop - 4.0f,
                                                   textWidth + 24.0f, textH + 8.0f);
                juce::Path shape;
                shape.addRoundedRectangle (glow.withPosition (0.0f, 0.0f), 12.0f);
                {
                    juce::Graphics::ScopedSaveState state (g);
                    g.addTransform (juce::AffineTransform::translation (glow.getX(), glow.getY()));
                    glowShadow->render (g, shape);
                }

                const auto& entry = lyricsData->entries.getReference (line.entryIndex);
                // An entry may hold fewer word lists than lines, so the index is checked before
                // the list is read.
                const bool hasWords = line.lineIndex < entry.words.size() && ! entry.words.getReference (line.lineIndex).isEmpty();
                const auto lit = withAlphaOf (activeColour, alpha * (float) activeColour.getAlpha());
                if (! hasWords)
                {
                    g.setColour (lit);
                    g.drawText (line.text, juce::Rectangle<float> (m, textTop, tw, textH), juce::Justification::centred, true);
                }
                else
                {
                    // Word scales are kept for one entry at a time; a new lit entry starts with
                    // fresh states.
                    if (line.entryIndex != emphasisEntry)
                    {
                        wordStates.clear();
                        emphasisEntry = line.entryIndex;
                    }
                    // Words are judged 0.1 s ahead of the playback time; leadSeconds plays no part
                    // here.
                    const double t = currentTimeSeconds + 0.1;
                    const auto& words = entry.words.getReference (line.lineIndex);
                    std::vector<float> scales, widths;
                    float total = 0.0f;
                    for (int wi = 0; wi < words.size(); ++wi)
                    {
                        const auto& word = words.getReference (wi);
                        // A word stays raised for its duration plus 0.05 s, and for no less than
                        // 0.25 s: one of 0.1 s is held for 0.25, one of 0.6 s for 0.65.
                        const bool on = word.start <= t && t < word.start + juce::jmax (word.duration + 0.05, 0.25);
                        const float targetScale = on ? 1.14f : 1.0f;
                        auto& state = wordStates[wordKey (line.entryIndex, line.lineIndex, wi)];
                        if (dt > 0.0f)
                        {
                            state.velocity += dt * (-14.0f * (state.scale - targetScale) - 7.0f * state.velocity);
                            state.scale += dt * state.velocity;
                        }
                        const float s = juce::jlimit (1.0f, 1.2f, state.scale);
                        const float ww = font.getStringWidthFloat (word.text);
                        scales.push_back (s);
                        widths.push_back (ww);
                        // The scaled widths are summed before anything is drawn, since the start
                        // of the centred line depends on all of them. A growing word pushes its
                        // neighbours apart instead of covering them.
                        total += s * ww;
                    }

                    // At a font size of 34 a word at full scale 1.14 is lifted by 2 pixels before
                    // scaling; smaller scales lift in proportion.
                    const float liftUnit = 2.0f * fontSize / 34.0f;
                    float x = centreX - total / 2.0f;
                    const float unsung = 0.4f * alpha;
                    const int unsungAlpha = unsung >= 1.0f ? 255 : (unsung <= 0.0f ? 0 : juce::roundToInt (255.0f * unsung));
                    const int rowTop = (int) (textTop - 4.0f), rowH = (int) (textH + 8.0f);
                    for (int wi = 0; wi < words.size(); ++wi)
                    {
                        const auto& word = words.getReference (wi);
                        const float s = scales[(size_t) wi], ww = widths[(size_t) wi], slotW = s * ww;
                        const float wordX = x + (slotW - ww) / 2.0f;
                        // A word starting at 10.0 s and lasting 0.5 s is 0.4 filled at t = 10.2. A
                        // word without duration jumps from 0 to 1 at its start, which also avoids
                        // dividing by zero.
                        float fill = 0.0f;
                        if (t >= word.start + juce::jmax (word.duration, 0.0))
                            fill = 1.0f;
                        else if (word.start <= t && word.duration > 0.0)
                            fill = (float) juce::jlimit (0.0, 1.0, (t - word.start) / juce::jmax (word.duration, 0.01));
                        const int left = (int) std::floor (x), right = (int) std::ceil (x + slotW);
                        // The split is a whole pixel, so the sung and unsung parts share one edge
                        // without overlap or gap: a slot from 100 to 150 at 0.4 splits at 120.
                        const int sungW = juce::roundToInt (fill * (float) (right - left));
                        const auto transform = s > 1.005f
                                                   ? juce::AffineTransform::translation (0.0f, -liftUnit * (s - 1.0f) / 0.14f)
                                                         .scaled (s, s, wordX + ww / 2.0f, textTop + textH / 2.0f)
                                                   : juce::AffineTransform();
                        const juce::Rectangle<float> box (wordX, textTop, ww + 2.0f, textH);
                        auto drawPart = [&] (int clipX, int clipW, juce::Colour colour)
                        {
                            juce::Graphics::ScopedSaveState state (g);
                            // The clip is set before the transform, in the line's own coordinates,
                            // so the fill edge stays where it was computed while the word is
                            // scaled.
                            g.reduceClipRegion (clipX, rowTop, clipW, rowH);
                            g.addTransform (transform);
                            g.setColour (colour);
                            g.drawText (word.text, box, juce::Justification::centredLeft, true);
                        };
                        if (fill > 0.0f)
                            drawPart (left, sungW, lit);
                        if (fill < 1.0f)
                            drawPart (left + sungW, right - left - sungW, activeColour.withAlpha ((juce::uint8) unsungAlpha));
                        x += slotW;
                    }
                }
            }
        }

        // y advances even for a line too faint to draw; otherwise the lines after it would move
        // up.
        y += slot;
        if (i + 1 < layout.lines.size())
            y += layout.gap;
    }

    // A seek, a drag or new lyrics while paused: no clock ticks, so the frames that carry the
    // lines to their places are asked for here.
    if (animating && ! isTimerRunning())
        startTimer (33);
}

void LyricsComponent::resized()
{
    plainList.setBounds (getLocalBounds());
}

//==================================================================================================
void LyricsComponent::timerCallback()
{
    if (playbackClock)
        setCurrentTime (playbackClock());

    // Frames go on while the clock runs, springs move or a drag is held. Hidden views and unsynced
    // lyrics fall through to the stop.
    if (isVisible() && hasSyncedLines() && (clockRunning || animating || dragOffset != 0.0f))
    {
        // Without word timings a steady line needs no repaint, only a change of the lit entry
        // does; with them each tick moves the fill.
        if ((clockRunning && lyricsData->hasWordTimings()) || litIndex != lastTimerActiveIndex || animating || dragOffset != 0.0f)
            repaint();
        lastTimerActiveIndex = litIndex;
        return;
    }
    stopTimer();
}

void LyricsComponent::onPlaybackStarted (const MusicFile&)
{
    isPlaying = true;
    clockRunning = true;
    startTimer (33);
}

void LyricsComponent::onPlaybackResumed()
{
    // isPlaying stays true through a pause, so a resume counts only after a start that was not
    // followed by a stop.
    if (! isPlaying)
        return;
    clockRunning = true;
    startTimer (33);
}

// Lines still gliding finish their move; the timer stops itself once they are in place.
void LyricsComponent::onPlaybackPaused() { clockRunning = false; }

void LyricsComponent::onPlaybackStopped()
{
    isPlaying = false;
    clockRunning = false;
    stopTimer();
}

void LyricsComponent::onLyricsLoaded (const juce::File&, bool)
{
    // New lyrics in the same object: nothing cached for the old ones may be drawn again.
    resetAnimationState();
    updateLitIndex();
    updatePlainLyricsVisibility();
    // The timer stops itself on a tick that finds no synced lines, so lyrics arriving during
    // playback have to start it again.
    if (isPlaying && ! isTimerRunning())
        startTimer (33);
    repaint();
}

void LyricsComponent::onLyricsCleared()
{
    if (lyricsData == nullptr)
        return;
    // The engine has emptied its lyrics before telling; clearing them here again could wipe
    // lyrics it has loaded since this message was posted.
    resetAnimationState();
    updateLitIndex();
    updatePlainLyricsVisibility();
    repaint();
}

//==================================================================================================
bool LyricsComponent::hitTest (int x, int y)
{
    if (x < 0 || y < 0 || x >= getWidth() || y >= getHeight())
        return false;
    if (isVisible() && hasSyncedLines())
    {
        // Synced lyrics take the mouse only in a middle band; elsewhere it goes to what lies
        // behind. With topLimitY = 100, getY() = 0 and a height of 600 the band runs from 120 to
        // 460.
        const int limit = topLimitY > 0 ? topLimitY - getY() + 20 : 60;
        return y >= limit && y <= getHeight() - 140;
    }
    return true;
}

void LyricsComponent::mouseDown (const juce::MouseEvent& event)
{
    // The event may come from a child of the list, so it is converted before its position is used.
    const auto e = event.getEventRelativeTo (this);
    if (e.mods.isPopupMenu())
    {
        if (onContextMenuRequested)
            onContextMenuRequested (e);
        return;
    }
    mouseDownPosition = e.getPosition();
    dragging = false;
    dragOffset = 0.0f;
}

void LyricsComponent::mouseDrag (const juce::MouseEvent& event)
{
    const auto e = event.getEventRelativeTo (this);
    if (e.mods.isPopupMenu())
        return;
    // The distance is truncated, so a drag begins at 4 pixels; once begun it stays one, even if
    // the pointer returns.
    if ((int) e.getPosition().getDistanceFrom (mouseDownPosition) > 3)
        dragging = true;
    if (! dragging)
        return;
    // Unsynced text is scrolled by the list itself, but dragging is still set so that the release
    // does not count as a click.
    if (hasSyncedLines())
    {
        dragOffset = (float) (e.y - mouseDownPosition.y);
        repaint();
    }
}

void LyricsComponent::mouseUp (const juce::MouseEvent& event)
{
    const auto e = event.getEventRelativeTo (this);
    if (e.mods.isPopupMenu())
        return;
    if (! dragging)
    {
        if (onLyricsClicked)
            onLyricsClicked();
        return;
    }

    // Negative means no seek; 0 is a valid time, that of an entry at the very start.
    double seekTime = -1.0;
    if (hasSyncedLines())
    {
        const float h = (float) getHeight();
        std::vector<DisplayLine> lines;
        std::vector<float> centres;
        getSyncedLyricsLayout (getLocalBounds().toFloat(), h / 2.0f + (float) (e.y - mouseDownPosition.y), lines, centres);
        int nearest = -1;
        for (size_t i = 0; i < centres.size(); ++i)
            if (nearest < 0 || std::abs (centres[i] - h / 2.0f) < std::abs (centres[(size_t) nearest] - h / 2.0f))
                nearest = (int) i;
        if (nearest >= 0)
        {
            // A line leads back to its entry, so each line of a two-line entry seeks to the same
            // time.
            const int entry = lines[(size_t) nearest].entryIndex;
            if (entry >= 0 && entry < lyricsData->entries.size())
                seekTime = lyricsData->entries.getReference (entry).time;
        }
    }
    // The drag is over before the seek is requested, so a handler that sets the time at once finds
    // the view back at rest.
    dragging = false;
    dragOffset = 0.0f;
    repaint();
    if (seekTime >= 0.0 && onSeekRequested)
        onSeekRequested (seekTime);
}
