/*
 * Draws the search field by hand on top of the framework's text editor, which keeps the text,
 * caret and selection, and draws section headings with a glyph-shaped shadow. The field's paint
 * goes from fill to outline or focus glow to badge, while the placeholder comes later, in
 * paintOverChildren. Both ask showsBadge whether there is a badge and badgeBounds where it lies,
 * so the two passes agree. The blurred glow is kept between paints and made again when the field's
 * size changes. Clicks and keys pass through the overrides first, which fix the order of focus and
 * caret moves and may leave navigation keys to the parent.
 */
#include "SearchTextEditor.h"

#include "UI/Theme/Theme.h"

SearchTextEditor::SearchTextEditor()
{
    setMultiLine (false);
    setReturnKeyStartsNewLine (false);
    setScrollbarsShown (false);
    setPopupMenuEnabled (true);
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::CaretComponent::caretColourId, Theme::Colours::black);
    // The look is a member of this object, set on this instance alone, so the destructor has to
    // detach it again.
    setLookAndFeel (&searchLookAndFeel);
    // mouseDown takes the focus itself, then places the caret.
    setMouseClickGrabsKeyboardFocus (false);
}

SearchTextEditor::~SearchTextEditor()
{
    // Members are destroyed before the base class, so without this the base editor would still
    // refer to a look that no longer exists.
    setLookAndFeel (nullptr);
}

void SearchTextEditor::setFieldColours (juce::Colour text, juce::Colour background, juce::Colour outline,
                                        juce::Colour focusedOutline)
{
    setColour (juce::TextEditor::textColourId, text);
    setColour (juce::TextEditor::backgroundColourId, background);
    setColour (juce::TextEditor::outlineColourId, outline);
    setColour (juce::TextEditor::focusedOutlineColourId, focusedOutline);
    // Setting the text colour alone affects only text inserted later; this recolours what is
    // already in the field.
    applyColourToAllText (text, true);
}

void SearchTextEditor::setPlaceholder (const juce::String& text, juce::Colour colour)
{
    // Kept as well as handed to the base class, because paintOverChildren draws the placeholder
    // itself when the badge is showing.
    placeholderColour = colour;
    setTextToShowWhenEmpty (text, colour);
    // The framework keeps the new hint without drawing it: a box already on screen showed the old one.
    repaint();
}

bool SearchTextEditor::showsBadge() const
{
    if (shortcutHint.isEmpty() || hasKeyboardFocus (false) || getTotalNumChars() != 0)
        return false;
    // The placeholder matters more than the hint: in a field too narrow for both, the badge gives way.
    const auto placeholder = getTextToShowWhenEmpty();
    // Six pixels must stay free between placeholder and badge. With a left indent of 4 and a badge
    // starting at 218, a placeholder 150 wide ends at 160 and the badge shows; one 230 wide would
    // need 240, so the badge is dropped. An empty placeholder skips the test.
    const auto badge = badgeBounds (shortcutHint, getWidth(), getHeight());
    return placeholder.isEmpty() || getLeftIndent() + getFont().getStringWidthFloat (placeholder) + 6.0f <= (float) badge.getX();
}

void SearchTextEditor::paintOverChildren (juce::Graphics& g)
{
    // Without a badge or a placeholder the base class does its usual drawing; otherwise the code
    // below replaces it, so the placeholder is not drawn twice.
    if (! showsBadge() || getTextToShowWhenEmpty().isEmpty())
        return juce::TextEditor::paintOverChildren (g);
    // Beside the badge the placeholder ends before it instead of running underneath.
    const auto badge = badgeBounds (shortcutHint, getWidth(), getHeight());
    g.setColour (placeholderColour);
    g.setFont (getFont());
    g.drawText (getTextToShowWhenEmpty(), juce::Rectangle<int> (getLeftIndent(), getTopIndent(), badge.getX() - getLeftIndent(), getHeight() - getTopIndent()),
                getJustificationType(), true);
}

void SearchTextEditor::setShortcutHint (const juce::String& hint)
{
    if (hint == shortcutHint)
        return;
    shortcutHint = hint;
    repaint();
}

void SearchTextEditor::mouseDown (const juce::MouseEvent& e)
{
    // Order matters: taking the focus runs focusGained, which sends the caret to the end, and the
    // base call then puts it where the user clicked. The other way round, the first click would
    // lose its position.
    grabKeyboardFocus();
    juce::TextEditor::mouseDown (e);
}

bool SearchTextEditor::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plainReturn = key.isKeyCode (juce::KeyPress::returnKey)
                             && ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
    // isKeyCode ignores modifiers, so Shift+Up counts as Up here, while Return counts only with no
    // modifier held.
    const bool handedOn = key.isKeyCode (juce::KeyPress::upKey) || key.isKeyCode (juce::KeyPress::downKey)
                          || key.isKeyCode (juce::KeyPress::escapeKey) || plainReturn;
    // The hook is asked at each such press, so the owner can switch the behaviour at any moment.
    // Returning false marks the key as unused, which lets it travel on to the parent; with no hook
    // set the editor handles it.
    if (handedOn && passNavigationKeys && passNavigationKeys())
        return false;
    return juce::TextEditor::keyPressed (key);
}

void SearchTextEditor::focusGained (FocusChangeType cause)
{
    juce::TextEditor::focusGained (cause);
    // The caret moves after the base class has handled the focus and before the owner's hook runs,
    // so whatever the hook does to the text or caret stays.
    moveCaretToEnd();
    if (onFocusGained)
        onFocusGained();
}

void SearchTextEditor::focusLost (FocusChangeType cause)
{
    juce::TextEditor::focusLost (cause);
}

juce::Image SearchTextEditor::blurGlow (const juce::Image& source)
{
    if (! source.isValid())
        return {};
    const int w = source.getWidth(), h = source.getHeight();
    constexpr int radius = 10;
    float kernel[2 * radius + 1];
    // The weights add up to 1 (11 + 2 * (10 + 9 + ... + 1) = 121), so an evenly coloured area
    // keeps its value. The centre weighs 11/121 and each end 1/121.
    for (int k = -radius; k <= radius; ++k)
        kernel[k + radius] = (float) (11 - std::abs (k)) / 121.0f;

    // Premultiplied ARGB in floats: one pass along rows into `mid`, one along columns into the copy.
    const auto argb = source.getFormat() == juce::Image::ARGB ? source : source.convertedToFormat (juce::Image::ARGB);
    const juce::Image::BitmapData in (argb, juce::Image::BitmapData::readOnly);
    // Splitting the blur into two passes costs 21 + 21 samples per pixel instead of 21 * 21.
    // Floats hold the result in between, so rounding happens once, at the end.
    std::vector<float> src ((size_t) (w * h * 4)), mid ((size_t) (w * h * 4));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto c = *reinterpret_cast<const juce::PixelARGB*> (in.getPixelPointer (x, y));
            auto* p = &src[(size_t) ((y * w + x) * 4)];
            p[0] = c.getAlpha(); p[1] = c.getRed(); p[2] = c.getGreen(); p[3] = c.getBlue();
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            float acc[4] {};
            for (int k = -radius; k <= radius; ++k)
            {
                // Clamping repeats the border pixel: at x = 0 the eleven taps from -10 to 0 all
                // read column 0, which together weigh 66/121.
                const int sx = juce::jlimit (0, w - 1, x + k);
                const auto* p = &src[(size_t) ((y * w + sx) * 4)];
                for (int c = 0; c < 4; ++c)
                    acc[c] += kernel[k + radius] * p[c];
            }
            std::copy (acc, acc + 4, &mid[(size_t) ((y * w + x) * 4)]);
        }
    juce::Image out (juce::Image::ARGB, w, h, true);
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            float acc[4] {};
            for (int k = -radius; k <= radius; ++k)
            {
                const int sy = juce::jlimit (0, h - 1, y + k);
                const auto* p = &mid[(size_t) ((sy * w + x) * 4)];
                for (int c = 0; c < 4; ++c)
                    acc[c] += kernel[k + radius] * p[c];
            }
            // All four channels get the same weights and rounding, so no colour value ends up
            // above its alpha, as premultiplied pixels require.
            auto byte = [] (float v) { return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (v)); };
            reinterpret_cast<juce::PixelARGB*> (dst.getPixelPointer (x, y))->setARGB (byte (acc[0]), byte (acc[1]), byte (acc[2]), byte (acc[3]));
        }
    return out;
}

juce::Rectangle<int> SearchTextEditor::badgeBounds (const juce::String& hint, int fieldWidth, int fieldHeight)
{
    juce::GlyphArrangement ga;
    ga.addLineOfText (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 11.0f), hint, 0.0f, 0.0f);
    const int tw = juce::roundToInt (ga.getBoundingBox (0, -1, true).getWidth());
    // Eight pixels of padding on each side of the text, with 32 pixels left free to the right of
    // the badge. A text 34 wide in a 300 x 36 field gives a badge 50 wide at x = 218, y = 9.
    const int bw = tw + 16;
    return { (fieldWidth - 32) - bw, fieldHeight / 2 - 9, bw, 18 };
}

void SearchTextEditor::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight(), r = h / 2.0f;

    const auto background = findColour (juce::TextEditor::backgroundColourId);
    if (background.getAlpha() != 0)
    {
        g.setColour (background);
        g.fillRoundedRectangle (0.0f, 0.0f, w, h, r);
    }

    const bool focused = hasKeyboardFocus (true);
    if (! focused)
    {
        const auto outline = findColour (juce::TextEditor::outlineColourId);
        if (outline.getARGB() != 0)
        {
            g.setColour (outline);
            // Half a pixel of inset centres the 1-pixel stroke on the outermost pixels, so it is
            // neither cut off nor smeared over two rows.
            g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), r, 1.0f);
        }
    }
    else
    {
        // For a 300 x 36 field r is 18, so the line runs from x = 13 to 287 at y = 33, clear of
        // the strongly curved ends.
        const float x1 = r / 2.0f + 4.0f, x2 = w - r / 2.0f - 4.0f, y = h - 3.0f;
        // Glow and line share these colour stops. The glow replaces their alpha; the line passes
        // false and keeps the theme's own, so its alpha argument has no effect.
        auto gradient = [x1, x2, y] (juce::uint8 alpha, bool replaceAlpha)
        {
            auto c = [alpha, replaceAlpha] (juce::Colour colour) { return replaceAlpha ? colour.withAlpha (alpha) : colour; };
            juce::ColourGradient grad (c (Theme::Colours::accent), x1, y, c (Theme::Colours::accentOrange), x2, y, false);
            grad.addColour (0.33, c (Theme::Colours::accentPurple));
            grad.addColour (0.66, c (Theme::Colours::accentPink));
            return grad;
        };
        juce::Graphics::ScopedSaveState save (g);
        const int X1 = juce::roundToInt (x1), Y = juce::roundToInt (y);
        // The image has a 12-pixel margin on every side, enough for the blur's reach of 10, so the
        // glow fades out before the image ends.
        const int iw = juce::jmax (0, juce::roundToInt (x2 - x1) + 24), ih = 10 + 24;
        // A field too narrow for its rounded ends gets no glow: at height 36 that is a width of 26
        // or less.
        if (iw > 0 && x2 > x1)
        {
            if (glowSize != juce::Point<int> (getWidth(), getHeight()) || ! glowImage.isValid())
            {
                juce::Image glow (juce::Image::ARGB, iw, ih, true);
                {
                    // The inner scope ends this drawing before blurGlow reads the pixels.
                    juce::Graphics gi (glow);
                    // The shape moves into the image; the gradient keeps the field's coordinates.
                    juce::Path shape;
                    shape.addRoundedRectangle (x1, y, x2 - x1, 10.0f, 5.0f);
                    // The same rounded X1 and Y place the image later, so it lands on whole pixels
                    // and the fraction survives inside it: x1 = 13.25 is drawn at 12.25 in the
                    // image, which then goes to x = 1.
                    shape.applyTransform (juce::AffineTransform::translation ((float) (12 - X1), (float) (12 - Y)));
                    gi.setGradientFill (gradient (0xE6, true));
                    gi.fillPath (shape);
                }
                glowImage = blurGlow (glow);
                glowSize = { getWidth(), getHeight() };
                ++glowBuilds;
            }
            g.setOpacity (0.75f);
            g.drawImageAt (glowImage, X1 - 12, Y - 12);
            g.setOpacity (1.0f);
        }
        g.setGradientFill (gradient (0, false));
        // Two pixels high and centred on y, drawn after the glow so that it stays crisp on top.
        g.fillRoundedRectangle (x1, y - 1.0f, juce::jmax (0.0f, x2 - x1), 2.0f, 1.0f);
    }

    if (showsBadge())
    {
        const auto badge = badgeBounds (shortcutHint, getWidth(), getHeight()).toFloat();
        g.setColour (Theme::Colours::scrimBlack10);
        g.fillRoundedRectangle (badge, 9.0f);
        g.setColour (Theme::Colours::scrimBlack20);
        g.drawRoundedRectangle (badge.getX() + 0.5f, badge.getY() + 0.5f, juce::jmax (badge.getWidth() - 1.0f, 0.0f), 17.0f, 9.0f, 1.0f);
        g.setColour (Theme::Colours::placeholderGray);
        // Must remain the font badgeBounds measures with, or the text no longer fits the padding.
        g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 11.0f));
        g.drawText (shortcutHint, badge, juce::Justification::centred, true);
    }
}

AllMusicSectionHeader::AllMusicSectionHeader()
    : titleFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 16.0f)),
      subtitleFont (Theme::Fonts::getCaptionFont (12.0f)),
      titleShadow (Theme::Colours::black.withAlpha ((juce::uint8) 0x80), 4, { 0, 2 }, 0)
{
}

void AllMusicSectionHeader::setTitle (const juce::String& newTitle, const juce::String& newSubtitle)
{
    if (title == newTitle && subtitle == newSubtitle)
        return;
    title = newTitle;
    subtitle = newSubtitle;
    repaint();
}

void AllMusicSectionHeader::setHeaderFontSize (float size)
{
    titleFont = Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, size > 0.0f ? size : 13.0f);
    repaint();
}

void AllMusicSectionHeader::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds();
    if (title.isNotEmpty())
    {
        juce::GlyphArrangement glyphs;
        // One line and no horizontal squeezing, to match the drawText call below; otherwise the
        // shadow would drift away from the letters.
        glyphs.addFittedText (titleFont, title, 0.0f, 0.0f, (float) area.getWidth(), (float) area.getHeight(),
                              juce::Justification::centredLeft, 1, 1.0f);
        juce::Path outline;
        glyphs.createPath (outline);
        titleShadow.render (g, outline);

        g.setColour (Theme::Colours::white);
        g.setFont (titleFont);
        g.drawText (title, area, juce::Justification::centredLeft, true);
    }
    if (subtitle.isNotEmpty())
    {
        // Lighter than the usual secondary grey: the heading sits on the page's wallpaper, where
        // that grey is too faint to read (under 3.5:1 on the default one).
        g.setColour (Theme::Colours::textPrimary);
        g.setFont (subtitleFont);
        // The subtitle gets the last 80 pixels, or the whole width of a narrower header; longer
        // text is cut with an ellipsis.
        g.drawText (subtitle, area.withTrimmedLeft (juce::jmax (0, area.getWidth() - 80)), juce::Justification::centredRight, true);
    }
}
