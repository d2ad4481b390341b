// Painting of the queue wall: backdrop, cards eased towards their lattice places, the playing
// card's caption, lyric line and seek bar, and the top chrome. Each card's picture (cover, shade
// and title) is kept at its drawn size, and the backdrop as one image, so that a panning frame
// is mostly copies of images that are already made.

#include "UI/Queue/QueueCoverFlowComponent.h"

#include "Compat/FontCompat.h"
#include "UI/Controls/PictureGraphics.h"
#include "UI/Theme/Theme.h"

namespace queuepaint_detail
{
// Replaces the colour's own alpha rather than multiplying it. The clamp keeps products with the
// popup's alpha within what withAlpha accepts.
juce::Colour at (juce::Colour c, float a)
{
    return c.withAlpha (juce::jlimit (0.0f, 1.0f, a));
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    return korvo::fonts::glyphBoundsWidth (font, text);
}

// Falls back from the tag to the path and then to the bare file name, so "/music/01 Intro.flac"
// gives "01 Intro". The unchecked constructor is needed because the file name alone is no absolute
// path.
juce::String titleOf (const MusicFile& file)
{
    return file.title.isNotEmpty() ? file.title : juce::File::createFileWithoutCheckingPath (file.filePath.isNotEmpty() ? file.filePath : file.fileName)
                                                      .getFileNameWithoutExtension();
}

// The host's picture as it shows through the popup: sharp while the popup is fully faded out,
// then the blurred one over it as the popup fades in.
void drawHost (juce::Graphics& g, const DisplaySnapshot& sharp, const DisplaySnapshot& blurred, float alpha)
{
    // Drawn at full strength even while the blurred picture covers it, so the fade blends from
    // sharp to blurred and does not dim in between.
    sharp.draw (g);
    if (! blurred.isValid() || alpha <= 0.0f)
        return;
    juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (juce::jmin (alpha, 1.0f));
    g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
    blurred.draw (g);
}
} // namespace queuepaint_detail

using namespace queuepaint_detail;

// Rounds to the nearest second and has no hours: 59.6 gives 1:00, 125 gives 2:05, 3725 gives
// 62:05, and a negative time 0:00.
juce::String QueueCoverFlowComponent::formatTime (double seconds)
{
    const int s = juce::roundToInt (juce::jmax (seconds, 0.0));
    return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
}

// Takes characters off the end until the rest fits together with its dots. At least one character
// stays, so at a very small width the result can still be wider than maxWidth.
juce::String QueueCoverFlowComponent::curtailToWidth (const juce::Font& font, const juce::String& text, float maxWidth)
{
    if (textWidth (font, text) <= maxWidth)
        return text;
    auto s = text;
    while (s.length() >= 2 && textWidth (font, s + "...") > maxWidth)
        s = s.dropLastCharacters (1);
    return s + "...";
}

// Gives one line when the text fits, otherwise two strings of which the second may be empty. It
// prefers the space nearest the middle, then a cut inside a word, then a single shortened line.
juce::StringArray QueueCoverFlowComponent::wrapTitleTwoLines (const juce::Font& font, const juce::String& text, float maxWidth)
{
    const float full = textWidth (font, text);
    if (full <= maxWidth)
        return { text };

    const int length = text.length();
    double best = 1e9;
    int n = -1;
    for (int i = 1; i < length; ++i)
    {
        // i stands just after a space. With ten units per character, "Blue in Green" is 130 wide
        // and its half 65: "Blue" is 25 away from that and "Blue in" only 5, so at a limit of 100
        // the lines are "Blue in" and "Green".
        if (text[i - 1] != ' ')
            continue;
        const auto prefix = text.substring (0, i - 1);
        const float w = textWidth (font, prefix);
        // Later prefixes are wider still. If even the first word is too wide, n stays -1 and the
        // cut inside a word is tried.
        if (w > maxWidth)
            break;
        const double d = std::abs (w - full / 2);
        if (d < best)
        {
            best = d;
            n = i;
        }
    }
    // The first line fits by the way it was chosen; only the second may need shortening.
    if (n > 0)
        return { text.substring (0, n - 1).trimEnd(), curtailToWidth (font, text.substring (n).trimStart(), maxWidth) };

    // The last cut at which both halves fit wins, which fills the first line as far as possible.
    // None exists when the text is wider than two lines together.
    int cut = -1;
    for (int i = 1; i < length; ++i)
        if (textWidth (font, text.substring (0, i)) <= maxWidth && textWidth (font, text.substring (i)) <= maxWidth)
            cut = i;
    if (cut > 0)
        return { text.substring (0, cut), text.substring (cut) };
    return { curtailToWidth (font, text, maxWidth), juce::String() };
}

// Composes all layers into one picture and copies that until something in the key changes. Panning
// changes nothing in it, while a fade of popup or backdrop rebuilds it in each frame. The key
// holds neither the host pictures nor translucentWindow, so changing one of those alone requires
// dropping backgroundCache.
void QueueCoverFlowComponent::paintBackground (juce::Graphics& g)
{
    const float a = popupAlpha;
    const int w = getWidth(), h = getHeight();
    // Kept at the pixels it is drawn on: at a desktop scale a picture in units would be upscaled.
    const float physical = g.getInternalContext().getPhysicalPixelScaleFactor();
    const float pixels = physical > 0.0f ? physical : 1.0f;
    BackgroundKey key;
    key.width = w;
    key.height = h;
    key.alpha = a;
    key.fade = backdropFade;
    key.pixelsPerUnit = pixels;
    key.previous = previousBackdrop;
    key.current = currentBackdrop;

    if (! (key == backgroundKey) || ! backgroundCache.isValid())
    {
        // A see-through window needs alpha and a cleared start; an opaque one does without. At
        // least one pixel a side is kept because the scales below divide by these sizes.
        backgroundCache = juce::Image (translucentWindow ? juce::Image::ARGB : juce::Image::RGB,
                                       juce::jmax (juce::roundToInt ((float) w * pixels), 1),
                                       juce::jmax (juce::roundToInt ((float) h * pixels), 1), true);
        juce::Graphics bg (backgroundCache);
        // The scale comes from the rounded pixel size, not from the display factor, so the layers
        // reach the edge exactly: 333 units at 1.25 make 416 pixels, hence 416 / 333.
        bg.addTransform (juce::AffineTransform::scale ((float) backgroundCache.getWidth() / (float) juce::jmax (w, 1),
                                                       (float) backgroundCache.getHeight() / (float) juce::jmax (h, 1)));
        // A see-through window gets no base layer, since what lies behind it shows by itself.
        if (! translucentWindow)
        {
            if (hostSnapshot.isValid())
                drawHost (bg, hostSnapshot, hostBlurred, a);
            else
                bg.fillAll (Theme::Colours::backgroundSurface);
        }
        bg.fillAll (at (Theme::Colours::black, 0.55f * a));

        const auto drawBackdrop = [&] (const juce::Image& image, float opacity)
        {
            if (! image.isValid())
                return;
            juce::Graphics::ScopedSaveState state (bg);
            bg.setOpacity (opacity);
            drawImageFilling (bg, image, { (float) w, (float) h });
        };
        // Cross-fade of the two backdrops. A layer at or below 0.002 would change a channel by
        // about half a step of 255 at most, so it is left out; at rest only the current one is
        // drawn.
        if (1.0f - backdropFade > 0.002f)
            drawBackdrop (previousBackdrop, (1.0f - backdropFade) * a);
        if (backdropFade > 0.002f)
            drawBackdrop (currentBackdrop, backdropFade * a);

        bg.fillAll (at (Theme::Colours::black, 0.3f * a));
        // Darkens the top and bottom edges, where chrome and cards meet the window border, and
        // leaves the middle clear.
        juce::ColourGradient gradient (at (Theme::Colours::black, 0.22f * a), 0.0f, 0.0f,
                                       at (Theme::Colours::black, 0.22f * a), 0.0f, (float) h, false);
        gradient.addColour (0.5, Theme::Colours::transparent);
        bg.setGradientFill (gradient);
        bg.fillAll();
        backgroundKey = key;
    }
    // Scales the pixels back to units, which on the display they were made for comes out at one to
    // one.
    g.drawImageTransformed (backgroundCache, juce::AffineTransform::scale ((float) juce::jmax (w, 1) / (float) backgroundCache.getWidth(),
                                                                           (float) juce::jmax (h, 1) / (float) backgroundCache.getHeight()));
}

// The order matters: rects are eased first, then cards are drawn from far to near with the playing
// one last, then its caption and bar, then the chrome. Drawing the cards fills largeWants, which
// is why the request for large covers stands at the end.
void QueueCoverFlowComponent::paint (juce::Graphics& g)
{
    const float a = popupAlpha;
    if (a <= 0.0f)
    {
        // An opaque window still has to show something: what lies under it.
        if (! translucentWindow && isOnDesktop())
        {
            if (hostSnapshot.isValid())
                hostSnapshot.draw (g);
            else
                g.fillAll (Theme::Colours::backgroundSurface);
        }
        return;
    }

    if (items.isEmpty())
    {
        if (! translucentWindow && hostSnapshot.isValid())
            drawHost (g, hostSnapshot, hostBlurred, a);
        g.fillAll (at (Theme::Colours::black, 0.55f * a));
        g.setColour (at (Theme::Colours::textPrimary, a));
        g.setFont (Theme::Fonts::getBodyFont (16.0f));
        g.drawText (juce::translate ("QueueIsEmpty"), getLocalBounds(), juce::Justification::centred, true);
        drawTopChrome (g);
        return;
    }

    paintBackground (g);
    // Gathered afresh by drawInstance in each paint, so cards that left the view drop out of the
    // next request.
    largeWants.clear();

    const int count = items.size();
    const auto instances = queuelattice::visibleInstances (geometry(), count, camera, (float) getWidth(),
                                                           (float) getHeight(), playingIndex);

    const auto now = nowMs();
    const float dt = (float) (juce::uint32) (now - lastPaintMs) / 1000.0f;
    lastPaintMs = now;
    // The share of the remaining way covered in this frame, independent of the frame rate: 16 ms
    // give about 0.12. The cap at 50 ms limits it to about 0.32, so a pause does not make cards
    // jump; the constant is about what the formula gives for 1 ms.
    const float k = dt < 0.001f ? 0.007662773f : 1.0f - std::exp (-juce::jmin (dt, 0.05f) / 0.13f);

    // Points into instances, which therefore has to stay unchanged until the last card is drawn.
    struct Draw
    {
        const LatticeInstance* instance;
        juce::Rectangle<float> displayRect;
        float distanceSq;
    };
    std::vector<Draw> draws;
    draws.reserve ((size_t) instances.size());
    std::vector<juce::String> keys;
    keys.reserve ((size_t) instances.size());
    bool animating = false;
    for (const auto& instance : instances)
    {
        // Keyed by instance and not by entry, because the repeating wall can show the same entry
        // at several places, each with its own motion.
        auto key = queuelattice::instanceKey (instance);
        const auto target = instance.rect;
        auto it = displayRects.find (key);
        // A card seen for the first time starts at its place and does not slide in from elsewhere.
        if (it == displayRects.end())
        {
            it = displayRects.emplace (key, target).first;
            animating = true;
        }
        else
        {
            auto& r = it->second;
            // Within half a unit on all four values the rect snaps to its target; easing alone
            // would approach it without end and the animation would not stop.
            if (std::abs (r.getX() - target.getX()) > 0.5f || std::abs (r.getY() - target.getY()) > 0.5f
                || std::abs (r.getWidth() - target.getWidth()) > 0.5f || std::abs (r.getHeight() - target.getHeight()) > 0.5f)
            {
                r = { r.getX() + (target.getX() - r.getX()) * k, r.getY() + (target.getY() - r.getY()) * k,
                      r.getWidth() + (target.getWidth() - r.getWidth()) * k, r.getHeight() + (target.getHeight() - r.getHeight()) * k };
                animating = true;
            }
            else
                r = target;
        }
        const auto r = it->second;
        // Measured from the camera in lattice coordinates. Only the order is needed, so the square
        // root is spared.
        const float cx = r.getX() + r.getWidth() / 2 - camera.x, cy = r.getY() + r.getHeight() / 2 - camera.y;
        draws.push_back ({ &instance, r, cx * cx + cy * cy });
        keys.push_back (std::move (key));
    }

    // Forgets the rects of cards not visible in this frame once many have gathered. Such a card
    // begins at its place again when it returns. The keys are sorted for the binary search.
    if (displayRects.size() > 800)
    {
        std::sort (keys.begin(), keys.end());
        for (auto it = displayRects.begin(); it != displayRects.end();)
        {
            if (std::binary_search (keys.begin(), keys.end(), it->first))
                ++it;
            else
                it = displayRects.erase (it);
        }
    }

    rectsAnimating = animating;
    if (animating)
        startCameraTick();

    // Farthest first, so that nearer cards lie on top. The stable sort keeps cards at equal
    // distance in the same order from frame to frame, without which overlaps could flicker.
    std::stable_sort (draws.begin(), draws.end(), [] (const Draw& x, const Draw& y) { return x.distanceSq > y.distanceSq; });
    // Puts the camera's point at the centre of the component: at a width of 1000 and camera x 300,
    // lattice x 300 is drawn at 500.
    const juce::Point<float> offset (getWidth() / 2.0f - camera.x, getHeight() / 2.0f - camera.y);
    // Two passes, so that the playing card and its frame lie above its neighbours wherever the
    // camera stands.
    for (const auto& d : draws)
        if (d.instance->itemIndex != playingIndex)
            drawInstance (g, *d.instance, d.displayRect + offset, false);
    for (const auto& d : draws)
        if (d.instance->itemIndex == playingIndex)
            drawInstance (g, *d.instance, d.displayRect + offset, true);

    if (juce::isPositiveAndBelow (playingIndex, count))
        drawCaption (g);
    if (getDuration && getPosition)
        drawBottomBar (g);
    drawTopChrome (g);
    trimCardCache();

    // Posted rather than called, so that no thread is started and no entry changed in the middle
    // of a paint. The flag allows one pending request however many paints follow.
    if (! largeWants.empty() && ! largeRequestPosted)
    {
        largeRequestPosted = true;
        juce::WeakReference<QueueCoverFlowComponent> weak (this);
        juce::MessageManager::callAsync ([weak]
        {
            if (auto* self = weak.get())
                self->requestLargeCovers();
        });
    }
}

// Collects one want per entry: several cards of the same entry add up their visible areas and keep
// the largest size. The sum orders the requests and also decides between equally old covers in
// receiveLargeCover.
void QueueCoverFlowComponent::noteLargeWant (int itemIndex, juce::Rectangle<float> target, juce::Rectangle<float> onScreen,
                                             bool isPlaying, float pixelsPerUnit)
{
    auto& item = items.getReference (itemIndex);
    // Only a card with its own cover; an artwork address already gave the card its whole download.
    if (! item.coverResolved || ! item.thumbnail.isValid() || item.remoteCoverUrl.isNotEmpty())
        return;
    // This card is already painted from the whole cover, which outranks any large one.
    if (isPlaying && itemIndex == playingCoverItem && playingCover.isValid())
        return;
    // The card's pixels when it rests (the shown size eases towards it).
    const int w = juce::roundToInt (target.getWidth() * pixelsPerUnit);
    const int h = juce::roundToInt (target.getHeight() * pixelsPerUnit);
    // Any enlargement of the thumbnail softens it; a pixel of rounding does not count.
    const double enlarged = juce::jmax ((double) w / item.thumbnail.getWidth(), (double) h / item.thumbnail.getHeight());
    // With a thumbnail of 300 pixels a card of 302 gives 1.007 and is left alone, while 310 gives
    // 1.033 and asks for a larger cover.
    if (enlarged <= 1.01)
        return;
    // Clipped to the component, so a big card that is mostly outside ranks behind a smaller one in
    // full view.
    const auto visible = onScreen.getIntersection (getLocalBounds().toFloat());
    const auto area = (juce::int64) (visible.getWidth() * visible.getHeight() * pixelsPerUnit * pixelsPerUnit);
    auto it = std::find_if (largeWants.begin(), largeWants.end(), [itemIndex] (const LargeWant& x) { return x.item == itemIndex; });
    if (it == largeWants.end())
        it = largeWants.insert (largeWants.end(), LargeWant { itemIndex, w, h, 0 });
    it->width = juce::jmax (it->width, w);
    it->height = juce::jmax (it->height, h);
    it->area += area;
    item.largeArea = it->area;
}

// Returns the finished card, drawn once for each size and state and then reused. The source is
// compared as well as the key, so a cover that arrives later causes a redraw at the same size.
juce::Image QueueCoverFlowComponent::cardPicture (int itemIndex, int w, int h, bool isPlaying, float pixelsPerUnit)
{
    auto& item = items.getReference (itemIndex);
    const bool useFull = isPlaying && itemIndex == playingCoverItem && playingCover.isValid();
    const bool useLarge = ! useFull && item.largeCover.isValid();
    const auto& source = useFull ? playingCover : useLarge ? item.largeCover : item.thumbnail;
    // Marked even when the finished card is reused, or a cover on screen could be released as the
    // one drawn longest ago.
    if (useLarge)
        item.largeUsed = paintCounter;
    // Entries before the playing one are shaded as already played.
    const bool played = ! isPlaying && itemIndex < playingIndex;
    const int pw = juce::jmax (1, juce::roundToInt ((float) w * pixelsPerUnit));
    const int ph = juce::jmax (1, juce::roundToInt ((float) h * pixelsPerUnit));
    // The state is part of the key because shade and title are painted into the picture: 2 for the
    // playing card, 1 for a played one, 0 for one to come.
    const CardKey key { itemIndex, w, h, (isPlaying ? 2 : 0) | (played ? 1 : 0), pw, ph };

    // Creates an empty entry when there is none; its invalid picture then leads on to the drawing
    // below.
    auto& entry = cardCache[key];
    entry.lastUsed = paintCounter;
    // juce::Image compares by shared pixel data and not by content, so this test costs nothing
    // even for large covers.
    if (entry.picture.isValid() && entry.source == source)
        return entry.picture;

    entry.source = source;
    // Opaque: copied, not blended, onto the frame.
    entry.picture = juce::Image (juce::Image::RGB, pw, ph, false);
    juce::Graphics g (entry.picture);
    // Text and shades are laid out in units and drawn at display pixels, so they stay sharp on a
    // scaled display.
    if (pw != w || ph != h)
        g.addTransform (juce::AffineTransform::scale ((float) pw / (float) w, (float) ph / (float) h));
    const juce::Rectangle<float> r (0.0f, 0.0f, (float) w, (float) h);
    // The image was created without clearing, and a cover may have transparent parts, so it needs
    // a ground first.
    g.fillAll (Theme::Colours::black);

    if (source.isValid())
    {
        g.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
        drawImageFilling (g, source, r);
    }
    else
    {
        // Without any picture the card shows a faint gradient and the first letter of its title.
        g.setGradientFill (juce::ColourGradient (at (Theme::Colours::overlayWhite08, 0.1f), 0.0f, 0.0f,
                                                 at (Theme::Colours::overlayWhite10, 0.12f), 0.0f, r.getBottom(), false));
        g.fillRect (r);
        const auto title = titleOf (item.file);
        const float size = juce::jmin (r.getWidth(), r.getHeight()) * 0.22f;
        g.setColour (at (Theme::Colours::white, 0.3f));
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, size > 0.0f ? size : 13.0f));
        g.drawText (title.substring (0, 1).toUpperCase(), r, juce::Justification::centred, false);
    }

    // The playing card takes no title here; drawCaption writes it over the card, and this shade
    // over the lower part keeps it readable.
    if (isPlaying)
    {
        g.setGradientFill (juce::ColourGradient (Theme::Colours::transparent, 0.0f, r.getHeight() * 0.42f,
                                                 at (Theme::Colours::black, 0.58f), 0.0f, r.getBottom(), false));
        g.fillRect (r);
        return entry.picture;
    }

    if (played)
    {
        g.setColour (at (Theme::Colours::black, 0.28f));
        g.fillRect (r);
    }

    const auto title = titleOf (item.file);
    // Below this size a title would cover the picture without being readable.
    if (r.getWidth() >= 56.0f && r.getHeight() >= 48.0f && title.isNotEmpty())
    {
        // 8.5 percent of the width within limits: a card 160 wide gets 13.6, one under about 130
        // gets 11, one from 200 up gets 17.
        const float size = juce::jlimit (11.0f, 17.0f, r.getWidth() * 0.085f);
        const auto font = Theme::Fonts::getBodyFont (size);
        const float pad = juce::jmax (r.getWidth() * 0.06f, 6.0f);
        const float tw = r.getWidth() - 2 * pad;
        // Wrapping measures the text many times, so the lines are kept with the entry and made
        // again only when the width moves by more than half a unit or the whole-number font size
        // changes.
        if (std::abs (item.wrapWidth - tw) > 0.5f || item.wrapFontSize != (int) size)
        {
            item.wrapWidth = tw;
            item.wrapFontSize = (int) size;
            item.titleLines = wrapTitleTwoLines (font, title, tw);
        }
        juce::StringArray lines;
        for (const auto& line : item.titleLines)
            if (line.isNotEmpty())
                lines.add (line);
        const int n = lines.size();
        const float bottomPad = juce::jmax (r.getHeight() * 0.05f, 4.0f);
        const float lineHeight = size * 1.28f;
        // The shade grows with the number of lines. On a card of 200 x 200 with two lines, size 17
        // gives a line height of 21.76 and a padding of 10, so it starts at 200 - 43.52 - 17 =
        // 139.48.
        const float gradientTop = r.getBottom() - lineHeight * (float) n - 1.7f * bottomPad;
        g.setGradientFill (juce::ColourGradient (Theme::Colours::transparent, 0.0f, gradientTop,
                                                 at (Theme::Colours::black, 0.66f), 0.0f, r.getBottom(), false));
        g.fillRect (juce::Rectangle<float> (r.getX(), gradientTop, r.getWidth(), juce::jmax (r.getBottom() - gradientTop, 0.0f)));
        g.setFont (font);
        for (int j = 0; j < n; ++j)
        {
            // Counted up from the bottom, so a single line sits at the lower edge; in the same
            // example the two lines start at 146.48 and 168.24.
            const float y = r.getBottom() - bottomPad - (float) (n - j) * lineHeight;
            g.setColour (at (Theme::Colours::black, 0.4f));
            g.drawText (lines[j], juce::Rectangle<float> (r.getX() + pad, y + 1.2f, tw, lineHeight), juce::Justification::centredLeft, true);
            g.setColour (at (Theme::Colours::white, 0.92f));
            g.drawText (lines[j], juce::Rectangle<float> (r.getX() + pad, y, tw, lineHeight), juce::Justification::centredLeft, true);
        }
    }
    return entry.picture;
}

// Advances the paint number that cards and large covers are stamped with, so it has to run once
// per paint, after the cards. Beyond 500 pictures it drops those used neither in this paint nor in
// the one before: stamps 9 and 10 stay when the number becomes 11, stamp 8 goes. If more are in
// use, more stay.
void QueueCoverFlowComponent::trimCardCache()
{
    ++paintCounter;
    if (cardCache.size() <= 500)
        return;
    for (auto it = cardCache.begin(); it != cardCache.end();)
    {
        if (it->second.lastUsed + 2 < paintCounter)
            it = cardCache.erase (it);
        else
            ++it;
    }
}

// Takes the eased rect on screen for drawing, while instance.rect is the place where the card
// comes to rest.
void QueueCoverFlowComponent::drawInstance (juce::Graphics& g, const LatticeInstance& instance, juce::Rectangle<float> r,
                                            bool isPlaying)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    if (r.getWidth() < 2.0f || r.getRight() < -2.0f || r.getX() > w + 2.0f || r.getBottom() < -2.0f || r.getY() > h + 2.0f
        || ! juce::isPositiveAndBelow (instance.itemIndex, items.size()))
        return;

    // Rounded to whole units so that the picture can be copied without resampling. While a card
    // changes size, each whole size it passes gets its own cached picture.
    const juce::Rectangle<int> pixels (juce::roundToInt (r.getX()), juce::roundToInt (r.getY()),
                                       juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight()));
    if (pixels.isEmpty())
        return;
    const float physical = g.getInternalContext().getPhysicalPixelScaleFactor();
    const float pixelsPerUnit = physical > 0.0f ? physical : 1.0f;
    const auto picture = cardPicture (instance.itemIndex, pixels.getWidth(), pixels.getHeight(), isPlaying, pixelsPerUnit);
    // Asks by the resting size, so a card that is still growing requests its final cover once and
    // not one for each step.
    noteLargeWant (instance.itemIndex, instance.rect, r, isPlaying, pixelsPerUnit);
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setOpacity (popupAlpha);
        // At a display factor of 1 the sizes match and the picture is copied. At a factor of 2 it
        // has twice the pixels and is scaled back into units.
        if (picture.getWidth() == pixels.getWidth() && picture.getHeight() == pixels.getHeight())
            g.drawImageAt (picture, pixels.getX(), pixels.getY());
        else
            g.drawImageTransformed (picture, juce::AffineTransform::scale ((float) pixels.getWidth() / (float) picture.getWidth(),
                                                                           (float) pixels.getHeight() / (float) picture.getHeight())
                                                 .translated ((float) pixels.getX(), (float) pixels.getY()));
    }
    if (isPlaying)
    {
        // The frame lies two units outside the card, and drawRect draws inward, so its three units
        // of thickness cover one unit of the card's edge and leave no gap.
        g.setColour (at (Theme::Colours::white, 0.95f * popupAlpha));
        g.drawRect (juce::Rectangle<float> (r.getX() - 2.0f, r.getY() - 2.0f, juce::jmax (r.getWidth() + 4.0f, 0.0f),
                                            juce::jmax (r.getHeight() + 4.0f, 0.0f)),
                    3.0f);
    }
}

// Stacks title and artist upwards from the bottom of the playing card, above whatever
// drawBottomBar puts there. The caller has checked that playingIndex is in range.
void QueueCoverFlowComponent::drawCaption (juce::Graphics& g)
{
    const auto r = playingRectOnScreen();
    if (r.getWidth() <= 0 || r.getHeight() <= 0)
        return;
    const float a = popupAlpha;
    const bool hasLyric = ! lyrics.entries.isEmpty() && lyrics.activeIndex >= 0;
    // The same condition and the same t as in drawBottomBar; if one is changed without the other,
    // the caption overlaps the bar or leaves a hole.
    const bool barFits = r.getWidth() - 48.0f >= 40.0f;
    const float t = r.getBottom() - 50.0f;
    // With the card's bottom at 600, t is 550 and a lyric line lifts the base to 496: title from
    // 425 to 459, artist from 462 to 482, lyric from 496. Without room for a bar the base is 572.
    const float baseY = barFits ? (hasLyric ? t - 54.0f : t) : r.getBottom() - 28.0f;

    const auto& file = items.getReference (playingIndex).file;
    const auto title = titleOf (file);
    const auto artist = file.artist.isNotEmpty() ? file.artist : juce::translate ("Unknown Artist");
    // At least 200 wide, so on a narrow card the caption reaches evenly beyond both sides.
    const float tw = juce::jmax (r.getWidth() - 48.0f, 200.0f);
    const float x = r.getCentreX() - tw / 2;

    auto titleFont = Theme::Fonts::makeOpts (Theme::Fonts::tBold, 24.0f);
    titleFont.setExtraKerningFactor (-0.01f);
    g.setFont (titleFont);
    const float y = baseY - 71.0f;
    g.setColour (at (Theme::Colours::black, 0.4f * a));
    g.drawText (title, juce::Rectangle<float> (x, y + 2.0f, tw, 34.0f), juce::Justification::centred, true);
    g.setColour (at (Theme::Colours::white, a));
    g.drawText (title, juce::Rectangle<float> (x, y, tw, 34.0f), juce::Justification::centred, true);

    g.setFont (Theme::Fonts::getBodyFont (15.0f));
    g.setColour (at (Theme::Colours::white, 0.6f * a));
    g.drawText (artist, juce::Rectangle<float> (x, baseY - 34.0f, tw, 20.0f), juce::Justification::centred, true);
}

// Draws lyric line, seek bar and times inside the playing card, and nothing at all when the card
// is narrower than 88 units.
void QueueCoverFlowComponent::drawBottomBar (juce::Graphics& g)
{
    const auto r = playingRectOnScreen();
    if (! (r.getWidth() > 0 && r.getHeight() > 0 && r.getWidth() - 48.0f >= 40.0f))
        return;
    const float a = popupAlpha;
    const float barX = r.getX() + 24.0f, barWidth = r.getWidth() - 48.0f, t = r.getBottom() - 50.0f;

    if (! lyrics.entries.isEmpty() && juce::isPositiveAndBelow (lyrics.activeIndex, lyrics.entries.size()))
    {
        const auto line = lyrics.entries.getReference (lyrics.activeIndex).lines.joinIntoString (" ");
        if (line.isNotEmpty())
        {
            const float w = juce::jmax (r.getWidth() - 30.0f, 40.0f);
            const juce::Rectangle<float> row (r.getCentreX() - w / 2, t - 54.0f, w, 24.0f);
            g.setFont (Theme::Fonts::getBodyFont (17.0f));
            g.setColour (at (Theme::Colours::black, 0.4f * a));
            g.drawText (line, row.translated (0.0f, 1.5f), juce::Justification::centred, true);
            g.setColour (at (Theme::Colours::white, 0.85f * a));
            g.drawText (line, row, juce::Justification::centred, true);
        }
    }

    // Comes after the lyric, so a track of unknown length still shows its line and only the bar is
    // left out, which also keeps the division below from zero.
    if (durationSeconds <= 0.5)
        return;
    // During a drag, fill, knob and left-hand time follow the dragged position instead of
    // playback.
    const double pos = scrubbing ? scrubSeconds : positionSeconds;
    // Clamped, so a position past the end does not run out of the bar. At 75 of 300 seconds this
    // is 0.25, which fills 100 of a bar 400 wide.
    const float f = (float) juce::jlimit (0.0, 1.0, pos / durationSeconds);
    g.setColour (at (Theme::Colours::white, 0.25f * a));
    g.fillRoundedRectangle (barX, t + 9.0f, barWidth, 4.0f, 2.0f);
    if (f > 0.002f)
    {
        g.setColour (at (Theme::Colours::white, 0.95f * a));
        g.fillRoundedRectangle (barX, t + 9.0f, juce::jmax (barWidth * f, 0.0f), 4.0f, 2.0f);
    }
    if (scrubbing)
    {
        g.setColour (at (Theme::Colours::white, a));
        // Centred on the bar: the knob spans t + 5 to t + 17 and the bar t + 9 to t + 13, both
        // with their middle at t + 11.
        g.fillEllipse (barX + barWidth * f - 6.0f, t + 5.0f, 12.0f, 12.0f);
    }
    g.setFont (Theme::Fonts::getBodyFont (12.0f));
    g.setColour (at (Theme::Colours::white, 0.6f * a));
    g.drawText (formatTime (pos), juce::Rectangle<float> (barX, t + 16.0f, 56.0f, 16.0f), juce::Justification::centredLeft, false);
    g.drawText (formatTime (durationSeconds), juce::Rectangle<float> (barX + barWidth - 56.0f, t + 16.0f, 56.0f, 16.0f),
                juce::Justification::centredRight, false);
}

// Also used for the empty queue, where the counter is left out.
void QueueCoverFlowComponent::drawTopChrome (juce::Graphics& g)
{
    const float a = popupAlpha;
    g.setFont (Theme::Fonts::getBodyFont (13.0f));
    g.setColour (at (Theme::Colours::white, 0.45f * a));
    g.drawText (juce::translate ("PlaybackQueue"), juce::Rectangle<float> (24.0f, 18.0f, 300.0f, 18.0f), juce::Justification::centredLeft, true);
    if (! items.isEmpty())
    {
        g.setColour (at (Theme::Colours::white, 0.7f * a));
        // Counted from one for the reader; without a playing entry it shows 0, such as "0 / 12".
        g.drawText (juce::String (playingIndex >= 0 ? playingIndex + 1 : 0) + " / " + juce::String (items.size()),
                    juce::Rectangle<float> (24.0f, 36.0f, 300.0f, 18.0f), juce::Justification::centredLeft, true);
    }
    // A circle of 34 placed here leaves 24 units to the right edge, the same margin as the text
    // has on the left.
    const float m = (float) getWidth() - 58.0f;
    g.setColour (at (Theme::Colours::white, 0.1f * a));
    g.fillEllipse (m, 18.0f, 34.0f, 34.0f);
    g.setColour (at (Theme::Colours::white, 0.75f * a));
    // The two strokes cross at the circle's centre, 17 units in from its left and top, and reach
    // 6.12 units to each side.
    g.drawLine (m + 10.88f, 28.88f, m + 23.12f, 41.12f, 1.6f);
    g.drawLine (m + 23.12f, 28.88f, m + 10.88f, 41.12f, 1.6f);
}
