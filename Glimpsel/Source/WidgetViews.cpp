/*
 * Lays out and paints a now-playing widget in two steps. layoutFace picks a face with chooseFace
 * and fills a FaceLayout with items that carry bounds, colours, texts and intents; paintFace then
 * draws those items in list order over a plain fill or the blurred cover. The layout functions
 * share Builder and measure wrapping titles with the same fontFor that paintText draws with, so
 * measured and drawn text agree. FaceLayout::buttonAt looks up presses in the same items.
 * Typefaces, parsed icons and the backdrop are kept between paints.
 */
#include "WidgetViews.h"

#include "Compat/FontCompat.h"
#include "UI/Theme/SvgIconTexts.h"
#include "Utils/ImageUtil.h"

#include <map>

#include <cmath>

namespace glimpsel
{
using TrackInfo = NowPlayingEntry::TrackInfo;
using R = juce::Rectangle<float>;

// Both fontFor and lineHeight start from these sizes, so a change here moves the glyphs and the
// rows that hold them together. A value outside the enum gets 13.
float pointSize (TextStyle s)
{
    switch (s)
    {
        case TextStyle::title3: return 20;
        case TextStyle::headline: return 17;
        case TextStyle::subheadline: return 15;
        case TextStyle::body: return 17;
        case TextStyle::callout: return 16;
        case TextStyle::footnote: return 13;
        case TextStyle::caption: return 12;
        case TextStyle::caption2: return 11;
    }
    return 13;
}

namespace
{
// Inter from the system's font package, drawing the scripts it lacks (Arabic, Thai, CJK and the
// like) with the system's faces for them, as the player's labels do: the plain face draws each
// of those letters as the same empty box. None without the package.
juce::Typeface::Ptr loadInter (const char* fileName)
{
    constexpr juce::int64 maxFontBytes = 64 * 1024 * 1024;
    const auto file = juce::File ("/usr/share/fonts/opentype/inter").getChildFile (fileName);
    if (! file.existsAsFile() || file.getSize() > maxFontBytes)
        return nullptr;
    // The reader captures the file by value, so it stays usable after this function has returned.
    return korvo::fonts::createWithScriptFallbacks (file, [file]
    {
        juce::MemoryBlock data;
        // The size is tested again at the moment of reading, since the file can have changed after
        // the first test. An empty block stands for failure.
        if (file.getSize() > maxFontBytes || ! file.loadFileAsData (data))
            data.reset();
        return data;
    });
}

juce::Typeface::Ptr interWithFallbacks (bool semibold)
{
    // Both weights are loaded on the first call and kept for the life of the process. A null
    // result is kept too, so a font package installed while the program runs is first noticed at
    // the next start.
    static const juce::Typeface::Ptr regular = loadInter ("Inter-Regular.otf");
    static const juce::Typeface::Ptr heavy = loadInter ("Inter-SemiBold.otf");
    return semibold ? heavy : regular;
}
} // namespace

// Tries its sources in order: the Inter file with script fallbacks, a face chosen for the
// characters of the text, Inter by name, then the default sans. Code that measures a text must
// pass the same text as the code that draws it, because the face, and with it the width, can
// depend on it.
juce::Font fontFor (TextStyle s, bool semibold, const juce::String& text)
{
    // A JUCE font's height is ascent plus descent; a point size is a little less than that.
    const float height = pointSize (s) * 1.18f;
    // Headline is heavy whatever the caller passes. layoutImmersiveBottom relies on this: it
    // passes false for the medium face's headline title, which still comes out semibold.
    const bool heavy = semibold || s == TextStyle::headline;
    // The weight lies in the chosen font file, so no bold flag is set here, unlike in the last
    // fallback.
    if (auto face = interWithFallbacks (heavy))
        return juce::Font (face).withHeight (height);
    // The inner call leaves the text out, so it passes over this branch and returns the plain font
    // that forText starts from.
    if (text.isNotEmpty())
        return korvo::fonts::forText (fontFor (s, semibold), text);
    // The player's face (Inter, from the system's font packages); without it the default sans.
    static const bool haveInter = juce::Font::findAllTypefaceNames().contains ("Inter");
    if (haveInter)
        return juce::Font ("Inter", heavy ? "Semi Bold" : "Regular", height);
    juce::Font f (height);
    f.setBold (heavy);
    return f;
}

float lineHeight (TextStyle s)
{
    // Rounded up so that rows have whole heights: caption is 12 * 1.2 = 14.4 and gives 15,
    // headline is 17 * 1.2 = 20.4 and gives 21.
    return std::ceil (pointSize (s) * 1.2f);
}

Palette Palette::light()
{
    // The values fill the members by position, so dark() must list its colours in the same order.
    // The first three have an alpha below 0xff and blend with what is painted beneath them; the
    // last three are opaque.
    return { juce::Colour (0xd9000000), juce::Colour (0x8c3c3c43), juce::Colour (0x593c3c43), juce::Colour (0xff007aff),
             juce::Colour (0xffff3b30), juce::Colour (0xfff2f2f5) };
}

Palette Palette::dark()
{
    return { juce::Colour (0xe6ffffff), juce::Colour (0x99ebebf5), juce::Colour (0x4debebf5), juce::Colour (0xff0a84ff),
             juce::Colour (0xffff453a), juce::Colour (0xff2a2a2d) };
}

juce::String symbolName (Symbol s)
{
    // Drawing does not go through these names: drawSymbol works from the enum value and
    // themeIconName. A value outside the enum gives an empty string.
    switch (s)
    {
        case Symbol::musicNoteHouse: return "music.note.house";
        case Symbol::musicNote: return "music.note";
        case Symbol::play: return "play.fill";
        case Symbol::pause: return "pause.fill";
        case Symbol::goBackward15: return "gobackward.15";
        case Symbol::backward: return "backward.fill";
        case Symbol::forward: return "forward.fill";
        case Symbol::goForward15: return "goforward.15";
        case Symbol::heart: return "heart";
        case Symbol::heartFill: return "heart.fill";
        case Symbol::speakerWave2Fill: return "speaker.wave.2.fill";
        case Symbol::speakerSlashFill: return "speaker.slash.fill";
    }
    return {};
}

namespace
{
juce::Path triangle (float x0, float y0, float x1, float ym, float y1)
{
    juce::Path p;
    // The upright side stands at x0 from y0 to y1 and the tip is at (x1, ym), so the triangle
    // points right when x1 is greater than x0.
    p.addTriangle (x0, y0, x1, ym, x0, y1);
    return p;
}

juce::Path heartPath (R b)
{
    juce::Path p;
    const float w = b.getWidth(), h = b.getHeight(), x = b.getX(), y = b.getY();
    // Starts at the bottom tip, runs up the left side to the notch and comes back down the right.
    // The control points at -0.05 and 1.05 lie outside the box, but they only pull the curve: its
    // sides stay about an eighth of the width inside.
    p.startNewSubPath (x + w * 0.5f, y + h * 0.92f);
    p.cubicTo (x - w * 0.05f, y + h * 0.5f, x + w * 0.05f, y + h * 0.05f, x + w * 0.5f, y + h * 0.25f);
    p.cubicTo (x + w * 0.95f, y + h * 0.05f, x + w * 1.05f, y + h * 0.5f, x + w * 0.5f, y + h * 0.92f);
    p.closeSubPath();
    return p;
}

juce::Path notePath (R b)
{
    juce::Path p;
    const float w = b.getWidth(), h = b.getHeight(), x = b.getX(), y = b.getY();
    p.addEllipse (x + w * 0.12f, y + h * 0.62f, w * 0.38f, h * 0.3f);
    // The stem overlaps both the head and the flag, so the three parts fill as one connected
    // shape.
    p.addRectangle (x + w * 0.42f, y + h * 0.1f, w * 0.09f, h * 0.68f);
    juce::Path flag;
    flag.startNewSubPath (x + w * 0.46f, y + h * 0.1f);
    flag.quadraticTo (x + w * 0.62f, y + h * 0.28f, x + w * 0.86f, y + h * 0.34f);
    flag.lineTo (x + w * 0.86f, y + h * 0.48f);
    flag.quadraticTo (x + w * 0.62f, y + h * 0.42f, x + w * 0.46f, y + h * 0.3f);
    flag.closeSubPath();
    p.addPath (flag);
    return p;
}

juce::Path speakerPath (R b)
{
    juce::Path p;
    const float w = b.getWidth(), h = b.getHeight(), x = b.getX(), y = b.getY();
    // The outline ends at 0.46 of the width, which leaves the right side free for the sound waves
    // that drawSymbol adds.
    p.startNewSubPath (x, y + h * 0.36f);
    p.lineTo (x + w * 0.2f, y + h * 0.36f);
    p.lineTo (x + w * 0.46f, y + h * 0.12f);
    p.lineTo (x + w * 0.46f, y + h * 0.88f);
    p.lineTo (x + w * 0.2f, y + h * 0.64f);
    p.lineTo (x, y + h * 0.64f);
    p.closeSubPath();
    return p;
}

void drawCircularArrow (juce::Graphics& g, R b, bool forward, juce::Colour c)
{
    // The line is at least 1.2 thick so that it stays visible in small boxes. Insetting the ring
    // by a whole stroke keeps its outer edge, half a stroke beyond the path, inside the box.
    const float stroke = juce::jmax (1.2f, b.getWidth() * 0.09f);
    const auto r = b.reduced (stroke);
    juce::Path arc;
    const float pi = juce::MathConstants<float>::pi;
    // Open at the top, the arrow head at the gap's end.
    const float from = forward ? 0.15f * pi : -0.15f * pi, to = forward ? 2.0f * pi - 0.25f : -2.0f * pi + 0.25f;
    // JUCE measures these angles in radians, clockwise from the top. Forward runs from 0.15 pi to
    // 0.25 short of a full turn; backward uses the same angles negated, which mirrors the ring.
    arc.addCentredArc (r.getCentreX(), r.getCentreY(), r.getWidth() / 2, r.getHeight() / 2, 0, from, to, true);
    g.setColour (c);
    g.strokePath (arc, juce::PathStrokeType (stroke));
    const float hx = r.getCentreX() + (forward ? 1 : -1) * r.getWidth() * 0.08f, hy = r.getY();
    const float s = r.getWidth() * 0.28f;
    juce::Path head;
    // The tip lies s to the right of the base for forward and s to the left for backward, and hx
    // is shifted off the centre to the same side.
    head.addTriangle (hx + (forward ? s : -s), hy, hx, hy - s * 0.8f, hx, hy + s * 0.8f);
    g.fillPath (head);
    g.setFont (juce::Font (r.getHeight() * 0.5f, juce::Font::bold));
    g.drawText ("15", r.translated (0, r.getHeight() * 0.04f), juce::Justification::centred, false);
}
} // namespace

const char* themeIconName (Symbol s)
{
    // Null sends drawSymbol to its own shapes. That applies to the outline heart, the crossed-out
    // speaker, both 15 second arrows and the house, so the favourite and mute buttons can change
    // between a theme icon and a drawn shape when toggled.
    switch (s)
    {
        case Symbol::play: return "Play";
        case Symbol::pause: return "Pause";
        case Symbol::backward: return "Rewind";
        case Symbol::forward: return "Forward";
        case Symbol::heartFill: return "Heart";
        case Symbol::speakerWave2Fill: return "Volume";
        case Symbol::musicNote: return "MusicNote";
        default: return nullptr;
    }
}

namespace
{
// One parsed and recoloured icon per symbol and colour: a face paints the same few every second.
struct ThemeIcon
{
    // Null marks a symbol and colour that were tried and gave no usable icon.
    std::unique_ptr<juce::Drawable> drawable;
    float viewSize = 0; // the icon's square view box, its own margins included
};

const ThemeIcon* themeIcon (Symbol s, juce::Colour c)
{
    // The colour belongs to the key because it is worked into the drawable itself. Entries are
    // never removed and a std::map leaves its elements in place, so a returned pointer stays valid
    // while other icons are added.
    static std::map<std::pair<int, juce::uint32>, ThemeIcon> made;
    const auto key = std::make_pair ((int) s, c.getARGB());
    if (const auto it = made.find (key); it != made.end())
        return it->second.drawable != nullptr ? &it->second : nullptr;
    // The entry is made before anything is parsed. A symbol without an icon thus leaves a null
    // drawable behind, and the lookup above answers the next paint without another attempt.
    auto& icon = made[key];
    if (const auto* name = themeIconName (s))
        if (const auto xml = juce::parseXML (juce::String::fromUTF8 (SvgIcons::findSvgText (name))))
        {
            // A view box of "0 0 24 24" splits into four tokens, and the third, 24, is the size.
            // Any other count, or a size that is not positive, leaves the drawable null, so
            // drawSymbol never divides by a zero viewSize.
            const auto box = juce::StringArray::fromTokens (xml->getStringAttribute ("viewBox"), " ", {});
            icon.viewSize = box.size() == 4 ? box[2].getFloatValue() : 0.0f;
            if (icon.viewSize > 0)
                icon.drawable = juce::Drawable::createFromSVG (*xml);
        }
    if (icon.drawable == nullptr)
        return nullptr;
    // Black is the one colour exchanged; parts of an icon in other colours keep them.
    icon.drawable->replaceColour (juce::Colours::black, c);
    return &icon;
}
} // namespace

void drawSymbol (juce::Graphics& g, Symbol s, R box, juce::Colour c)
{
    // Drawn on its own grid, as the player draws it, so its margins match the player's.
    if (const auto* icon = themeIcon (s, c))
    {
        // Fits the square view box to the shorter side and centres it: with a view size of 24 in a
        // box of 30 by 40 the scale is 1.25 and the icon covers 30 by 30.
        const float scale = std::min (box.getWidth(), box.getHeight()) / icon->viewSize;
        icon->drawable->draw (g, 1.0f, juce::AffineTransform::scale (scale).translated (box.getCentreX() - icon->viewSize * scale / 2,
                                                                                          box.getCentreY() - icon->viewSize * scale / 2));
        return;
    }
    // The inset comes from the width on both axes, 2 on each side for a box 25 wide. The shapes
    // below are fractions of what remains.
    const auto b = box.reduced (box.getWidth() * 0.08f);
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();
    g.setColour (c);
    // These shapes serve the symbols without a theme icon and also those whose icon could not be
    // found or parsed.
    switch (s)
    {
        case Symbol::play:
            g.fillPath (triangle (x + w * 0.18f, y + h * 0.08f, x + w * 0.9f, y + h * 0.5f, y + h * 0.92f));
            return;
        case Symbol::pause:
            // The bars leave 0.16 of the width free on either side and 0.2 between them, so the
            // pair is centred.
            g.fillRoundedRectangle (x + w * 0.16f, y + h * 0.08f, w * 0.24f, h * 0.84f, w * 0.05f);
            g.fillRoundedRectangle (x + w * 0.6f, y + h * 0.08f, w * 0.24f, h * 0.84f, w * 0.05f);
            return;
        case Symbol::forward:
            g.fillPath (triangle (x + w * 0.02f, y + h * 0.2f, x + w * 0.5f, y + h * 0.5f, y + h * 0.8f));
            g.fillPath (triangle (x + w * 0.5f, y + h * 0.2f, x + w * 0.98f, y + h * 0.5f, y + h * 0.8f));
            return;
        case Symbol::backward:
        {
            // Builds the same two triangles as the forward case and mirrors them about the box's
            // centre. A change to the triangles has to be made in both cases, or the two buttons
            // stop matching.
            const auto flip = juce::AffineTransform::scale (-1.0f, 1.0f, b.getCentreX(), b.getCentreY());
            auto p = triangle (x + w * 0.02f, y + h * 0.2f, x + w * 0.5f, y + h * 0.5f, y + h * 0.8f);
            p.addPath (triangle (x + w * 0.5f, y + h * 0.2f, x + w * 0.98f, y + h * 0.5f, y + h * 0.8f));
            g.fillPath (p, flip);
            return;
        }
        case Symbol::goBackward15: drawCircularArrow (g, b, false, c); return;
        case Symbol::goForward15: drawCircularArrow (g, b, true, c); return;
        case Symbol::heart:
            // Inset further than the filled heart because half of the stroke lies outside the
            // path.
            g.strokePath (heartPath (b.reduced (w * 0.06f)), juce::PathStrokeType (juce::jmax (1.2f, w * 0.09f)));
            return;
        case Symbol::heartFill: g.fillPath (heartPath (b)); return;
        case Symbol::speakerWave2Fill:
        {
            g.fillPath (speakerPath (b));
            const juce::PathStrokeType st (juce::jmax (1.2f, w * 0.08f), juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
            // Angles from a quarter to three quarters of pi, clockwise from the top, face right.
            // Both arcs are centred in the box and reach 0.7 and 0.86 of its width.
            for (float r : { 0.2f, 0.36f })
            {
                juce::Path arc;
                arc.addCentredArc (x + w * 0.5f, y + h * 0.5f, w * r, h * r, 0, 0.25f * 3.1416f, 0.75f * 3.1416f, true);
                g.strokePath (arc, st);
            }
            return;
        }
        case Symbol::speakerSlashFill:
        {
            g.fillPath (speakerPath (b));
            g.drawLine (x + w * 0.06f, y + h * 0.06f, x + w * 0.94f, y + h * 0.94f, juce::jmax (1.4f, w * 0.09f));
            return;
        }
        case Symbol::musicNote: g.fillPath (notePath (b)); return;
        case Symbol::musicNoteHouse:
        {
            juce::Path house;
            house.startNewSubPath (x + w * 0.5f, y + h * 0.04f);
            house.lineTo (x + w * 0.96f, y + h * 0.44f);
            house.lineTo (x + w * 0.84f, y + h * 0.44f);
            house.lineTo (x + w * 0.84f, y + h * 0.96f);
            house.lineTo (x + w * 0.16f, y + h * 0.96f);
            house.lineTo (x + w * 0.16f, y + h * 0.44f);
            house.lineTo (x + w * 0.04f, y + h * 0.44f);
            house.closeSubPath();
            g.strokePath (house, juce::PathStrokeType (juce::jmax (1.2f, w * 0.06f), juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
            g.fillPath (notePath (R (x + w * 0.3f, y + h * 0.4f, w * 0.42f, h * 0.5f)));
            return;
        }
    }
}

juce::String formatPlaybackTime (double seconds)
{
    // NaN, infinities and huge values have to go before the cast below, since converting a double
    // that does not fit the integer type is undefined.
    if (! std::isfinite (seconds) || std::abs (seconds) > 1.0e12)
        return "0:00";
    auto total = (long long) std::round (seconds); // halves away from zero
    // Negative times show as 0:00, be it -0.2, which rounds to zero, or -30, which is raised to it
    // here.
    if (total < 0)
        total = 0;
    // 3725 seconds give h = 1, m = 62 % 60 = 2 and s = 5, shown as 1:02:05. 59.6 has already been
    // rounded to 60 and shows as 1:00.
    const auto h = total / 3600, m = (total / 60) % 60, s = total % 60;
    if (total < 3600)
        return juce::String::formatted ("%d:%02d", (int) (total / 60), (int) s);
    return juce::String::formatted ("%lld:%02d:%02d", h, (int) m, (int) s);
}

LyricRows lyricRows (const TrackInfo& info, Date now)
{
    LyricRows rows;
    // An index that came with the track wins over the one worked out from the time.
    const auto current = info.lyricCurrentIndex ? info.lyricCurrentIndex : info.lyricIndex (now);
    const int centre = current.value_or (0);
    // Takes the centre row and one neighbour on each side, cut off at the ends: of ten lines,
    // index 0 gives rows 0 and 1, and index 9 gives rows 8 and 9. Without a current line the
    // centre is 0, so the first two lines show with no highlight.
    for (int i = centre - 1; i <= centre + 1; ++i)
        if (i >= 0 && i < (int) info.lyrics.size())
            rows.indices.push_back (i);
    // Tested apart from the rows, because an index just past the end can still bring in a
    // neighbour: index 10 of ten lines shows row 9 and highlights nothing.
    if (current && *current >= 0 && *current < (int) info.lyrics.size())
        rows.highlighted = current;
    return rows;
}

Face chooseFace (const NowPlayingEntry& e, WidgetFamily family)
{
    // A track entry without info counts as not running. The layouts for a playing track
    // dereference Builder::info without a null check, so this test has to stay ahead of the family
    // switch.
    if (e.content.kind == NowPlayingEntry::Content::Kind::appNotRunning || (e.content.kind == NowPlayingEntry::Content::Kind::track && ! e.content.info))
        return Face::notRunning;
    if (e.content.kind == NowPlayingEntry::Content::Kind::noTrack)
        return Face::nothingPlaying;
    const bool imm = e.immersiveStyle;
    switch (family)
    {
        case WidgetFamily::systemSmall: return imm ? Face::immersiveSmall : Face::small;
        case WidgetFamily::systemMedium: return imm ? Face::immersiveMedium : Face::medium;
        // Large leaves the switch for the return below, which also serves a value outside the
        // enum.
        case WidgetFamily::systemLarge: break;
    }
    return imm ? Face::immersiveLarge : Face::large;
}

bool isImmersive (Face f)
{
    return f == Face::immersiveSmall || f == Face::immersiveMedium || f == Face::immersiveLarge;
}

const FaceItem* FaceLayout::find (const juce::String& id) const
{
    // The result points into items and holds until that list changes. Button ids contain the
    // current label, so the play button is "button:Pause" while a track plays.
    for (const auto& i : items)
        if (i.id == id)
            return &i;
    return nullptr;
}

const FaceItem* FaceLayout::buttonAt (juce::Point<float> p) const
{
    // The whole bounds react, not just the glyph in them, and where buttons overlap the first one
    // added wins.
    for (const auto& i : items)
        if (i.type == FaceItem::Type::button && i.bounds.contains (p))
            return &i;
    return nullptr;
}

juce::Rectangle<int> familySize (WidgetFamily f)
{
    switch (f)
    {
        case WidgetFamily::systemSmall: return { 170, 170 };
        case WidgetFamily::systemMedium: return { 364, 170 };
        case WidgetFamily::systemLarge: return { 364, 382 };
    }
    return { 364, 170 };
}

namespace
{
constexpr float barHeight = 4.0f;
constexpr float defaultSpacing = 8.0f;
const juce::Colour white = juce::Colours::white;

// The square that a glyph of this size is drawn in, rounded up: 15 gives 18.75 and so 19. Layout
// and paintFace both use it, so an unplated button's bounds fit its glyph exactly.
float glyphBox (float size) { return std::ceil (size * 1.25f); }

// Appends items to a layout it does not own, so it must not outlive the layout, the palette or the
// entry that info points into. info is null when the entry has no track; progressBar,
// timeAndProgress, transport, quickActions and lyrics read it unchecked.
struct Builder
{
    FaceLayout& L;
    const Palette& p;
    const TrackInfo* info;
    Date now;

    FaceItem& add (FaceItem::Type t, const juce::String& id, R b)
    {
        FaceItem i;
        i.type = t;
        i.id = id;
        i.bounds = b;
        L.items.push_back (i);
        // This reference lasts until the next add, which may move the vector's storage. Callers
        // therefore set extra fields such as plate or shadow before they add another item.
        return L.items.back();
    }

    FaceItem& text (const juce::String& id, const juce::String& s, TextStyle st, bool semibold, juce::Colour c, R b,
                    int maxLines = 1, juce::Justification j = juce::Justification::centredLeft)
    {
        auto& i = add (FaceItem::Type::text, id, b);
        i.text = s;
        i.style = st;
        i.semibold = semibold;
        i.colour = c;
        i.maxLines = maxLines;
        i.justification = j;
        return i;
    }

    // Lines a text takes at a width, at most maxLines.
    static int linesFor (const juce::String& s, TextStyle st, bool semibold, float width, int maxLines)
    {
        if (maxLines <= 1 || width <= 0)
            return 1;
        // An estimate from the text's width on a single line: 300 in a column of 212 is 1.42 and
        // rounds up to 2. Empty text measures 0, and the lower limit still gives it one line.
        const auto w = fontFor (st, semibold, s).getStringWidthFloat (s);
        return juce::jlimit (1, maxLines, (int) std::ceil (w / width));
    }

    FaceItem& button (const juce::String& label, Symbol sym, float size, juce::Colour c, R b, Intent intent)
    {
        auto& i = add (FaceItem::Type::button, "button:" + label, b);
        i.text = label;
        i.symbol = sym;
        i.glyphSize = size;
        i.colour = c;
        i.intent = intent;
        return i;
    }

    void artwork (R b)
    {
        auto& i = add (FaceItem::Type::artwork, "artwork", b);
        i.text = "Album artwork";
        // Radius and placeholder glyph follow the cover's width: a cover of 56 gets a radius of
        // 6.72 and a glyph size of 19.6.
        i.plateRadius = b.getWidth() * 0.12f;
        i.glyphSize = b.getWidth() * 0.35f;
        i.colour = p.secondary;
    }

    void progressBar (R b, juce::Colour tint)
    {
        // The negated comparison also turns away NaN, which a plain test for <= 0 would let
        // through.
        if (! (info->duration > 0))
            return;
        auto& i = add (FaceItem::Type::progress, "progress", b);
        i.colour = tint;
        i.trackColour = tint.withMultipliedAlpha (0.25f);
        if (info->isPlaying)
        {
            // While playing, the fraction comes from the clock, so the bar advances between
            // layouts of the same entry. The limits hold it at full once now has passed the end.
            const auto r = info->progressRange();
            i.progress = juce::jlimit (0.0, 1.0, (now - r.start) / (r.end - r.start));
        }
        else
        {
            // While paused the stored position counts and now plays no part: 60 of 240 seconds
            // gives 0.25. A position beyond the end is first brought down to the duration.
            const double total = info->duration <= 1.0 ? 1.0 : info->duration;
            i.progress = juce::jlimit (0.0, 1.0, std::min (info->position, info->duration) / total);
        }
    }

    static float timeAndProgressHeight (const TrackInfo& info)
    {
        // 4 + 2 + 14 = 20 with a duration and 14 without. The layouts reserve room with this sum,
        // so it has to match what timeAndProgress takes up.
        return (info.duration > 0 ? barHeight + 2 : 0) + lineHeight (TextStyle::caption2);
    }

    // The bar over the elapsed and total times.
    void timeAndProgress (R b, juce::Colour tint, juce::Colour label)
    {
        if (info->duration > 0)
        {
            // removeFromTop also shrinks b: the bar takes the top 4, the next call drops a gap of
            // 2, and the time texts get what is left.
            progressBar (b.removeFromTop (barHeight), tint);
            b.removeFromTop (2);
        }
        double elapsed = info->position;
        if (info->isPlaying)
        {
            const auto r = info->elapsedTextRange();
            // Limited to the length of the range, so the elapsed time stops at the end of the
            // track even if the entry has not been replaced yet.
            elapsed = juce::jlimit (0.0, r.end - r.start, now - r.start);
        }
        // Both times get the same rectangle and are kept apart by justification alone, one at the
        // left edge and one at the right.
        text ("elapsed", formatPlaybackTime (elapsed), TextStyle::caption2, false, label, b);
        if (info->duration > 0)
            text ("duration", formatPlaybackTime (info->duration), TextStyle::caption2, false, label, b, 1, juce::Justification::centredRight);
    }

    static float transportWidth (float size) { return 5 * glyphBox (size) + 4 * size * 0.7f; }
    static float quickWidth (float size) { return 2 * glyphBox (size) + size * 1.2f; }

    void transport (float x, float centreY, float size, juce::Colour c)
    {
        const float box = glyphBox (size), gap = size * 0.7f;
        const bool playing = info->isPlaying;
        // Table order is screen order, left to right. At size 15 each box is 19 wide and the gap
        // 10.5, so the buttons start 29.5 apart.
        const struct { const char* label; Symbol sym; Intent intent; } buttons[] = {
            { "Back 15 seconds", Symbol::goBackward15, Intent::seek (-15) },
            { "Previous track", Symbol::backward, { Intent::Kind::previousTrack } },
            { playing ? "Pause" : "Play", playing ? Symbol::pause : Symbol::play, { Intent::Kind::playPause } },
            { "Next track", Symbol::forward, { Intent::Kind::nextTrack } },
            { "Forward 15 seconds", Symbol::goForward15, Intent::seek (15) },
        };
        for (const auto& b : buttons)
        {
            button (b.label, b.sym, size, c, R (x, centreY - box / 2, box, box), b.intent);
            x += box + gap;
        }
    }

    void quickActions (float right, float centreY, float size, juce::Colour c)
    {
        const float box = glyphBox (size);
        // Works back from the right edge. At size 14 the boxes are 18 and the gap is 16.8, 52.8 in
        // all, so the second button starts 18 before the edge and ends on it. quickWidth has to
        // follow any change to the spacing here.
        float x = right - quickWidth (size);
        const bool fav = info->isFavorite, muted = info->isMuted;
        button (fav ? "Remove favorite" : "Add favorite", fav ? Symbol::heartFill : Symbol::heart, size, fav ? p.red : c,
                R (x, centreY - box / 2, box, box), { Intent::Kind::toggleFavorite });
        x += box + size * 1.2f;
        button (muted ? "Unmute" : "Mute", muted ? Symbol::speakerSlashFill : Symbol::speakerWave2Fill, size, c,
                R (x, centreY - box / 2, box, box), { Intent::Kind::toggleMute });
    }

    void controlRow (R row, float transportSize, float quickSize, juce::Colour c)
    {
        transport (row.getX(), row.getCentreY(), transportSize, c);
        quickActions (row.getRight(), row.getCentreY(), quickSize, c);
    }

    static float controlRowHeight (float t, float q) { return std::max (glyphBox (t), glyphBox (q)); }

    static float lyricsHeight (const LyricRows& rows, float gap, float padding)
    {
        float h = padding * 2;
        // Three rows with one highlighted, a gap of 3 and a padding of 2 take 15 + 20 + 15 + 6 + 4
        // = 60. Two plain rows would take 37 and are raised to 56. With nothing highlighted the
        // empty optional equals no index, so each row counts as a caption.
        for (size_t k = 0; k < rows.indices.size(); ++k)
            h += (rows.highlighted == rows.indices[k] ? lineHeight (TextStyle::callout) : lineHeight (TextStyle::caption)) + (k > 0 ? gap : 0);
        return std::max (56.0f, h);
    }

    // The rows centred in a block of at least 56 points.
    void lyrics (R block, const LyricRows& rows, float gap, bool immersive)
    {
        float contentH = 0;
        // The same sum as in lyricsHeight, without the padding and the minimum. The two have to
        // change together, or the rows no longer fit the block reserved for them.
        for (size_t k = 0; k < rows.indices.size(); ++k)
            contentH += (rows.highlighted == rows.indices[k] ? lineHeight (TextStyle::callout) : lineHeight (TextStyle::caption)) + (k > 0 ? gap : 0);
        float y = block.getCentreY() - contentH / 2;
        for (auto index : rows.indices)
        {
            const bool hi = rows.highlighted == index;
            const auto st = hi ? TextStyle::callout : TextStyle::caption;
            const auto colour = immersive ? (hi ? white : white.withAlpha (0.65f)) : (hi ? p.accent : p.secondary);
            auto& t = text ("lyric" + juce::String (index), info->lyrics[(size_t) index].text, st, hi, colour,
                            R (block.getX(), y, block.getWidth(), lineHeight (st)), 1, juce::Justification::centred);
            if (immersive)
                t.shadow = juce::Colours::black.withAlpha (0.3f);
            y += lineHeight (st) + gap;
        }
    }
};

juce::String artistText (const TrackInfo& i)
{
    return i.artist.isEmpty() ? juce::String ("Unknown Artist") : i.artist;
}

void layoutNotRunning (Builder& b, R content, bool isAppRunning)
{
    const auto& p = b.p;
    const float sym = glyphBox (28);
    const float textW = content.getWidth();
    const auto msg = isAppRunning ? juce::String ("Nothing playing") : juce::String ("KorvoPlayer is not running");
    const int lines = Builder::linesFor (msg, TextStyle::caption, false, textW, 2);
    const float msgH = lines * lineHeight (TextStyle::caption);
    // Has to add up the same steps that y takes below. With a one-line message that is 35 + 8 + 15
    // = 58 while the app runs, and 8 + 14 more for the hint, 80 in all, when it does not.
    float total = sym + 8 + msgH + (isAppRunning ? 0 : 8 + lineHeight (TextStyle::caption2));
    float y = content.getCentreY() - total / 2;
    auto& s = b.add (FaceItem::Type::symbol, "symbol", R (content.getCentreX() - sym / 2, y, sym, sym));
    s.symbol = Symbol::musicNoteHouse;
    s.colour = p.secondary;
    s.glyphSize = 28;
    y += sym + 8;
    b.text ("message", msg, TextStyle::caption, false, p.secondary, R (content.getX(), y, textW, msgH), 2, juce::Justification::centred);
    y += msgH + 8;
    if (! isAppRunning)
        b.text ("hint", "Tap to open", TextStyle::caption2, false, p.tertiary, R (content.getX(), y, textW, lineHeight (TextStyle::caption2)), 1,
                juce::Justification::centred);
}

void layoutSmall (Builder& b, R content)
{
    const auto& info = *b.info;
    // The cover and the texts run down from the top, while the progress bar is placed from the
    // bottom edge and does not move with them.
    auto P = content.reduced (2);
    float y = P.getY();
    b.artwork (R (P.getX(), y, 56, 56));
    const bool playing = info.isPlaying;
    auto& btn = b.button (playing ? "Pause" : "Play", playing ? Symbol::pause : Symbol::play, 18, b.p.primary,
                          R (P.getRight() - 40, y, 40, 40), { Intent::Kind::playPause });
    // btn is the reference from button(), so the plate has to be set before text() adds the next
    // item.
    btn.plate = b.p.secondary.withMultipliedAlpha (0.15f);
    btn.plateRadius = 10;
    y += 56 + 5;
    b.text ("title", info.title, TextStyle::caption, true, b.p.primary, R (P.getX(), y, P.getWidth(), lineHeight (TextStyle::caption)));
    y += lineHeight (TextStyle::caption) + 1;
    b.text ("artist", artistText (info), TextStyle::caption2, false, b.p.secondary, R (P.getX(), y, P.getWidth(), lineHeight (TextStyle::caption2)));
    b.progressBar (R (P.getX(), P.getBottom() - barHeight, P.getWidth(), barHeight), b.p.accent);
}

// Title, artist and album beside the cover, the column centred on it.
void textColumn (Builder& b, R column, TextStyle titleStyle, bool titleBold, int titleLines, TextStyle artistStyle, TextStyle albumStyle, float gap)
{
    const auto& info = *b.info;
    // The height is summed first so that the column can be centred, with the same album test as
    // the placing below. On the medium face 21 + 2 + 18 + 2 + 15 = 58 leaves 9 above and below in
    // a column of 76; without an album 41 leaves 17.5.
    const int lines = Builder::linesFor (info.title, titleStyle, titleBold, column.getWidth(), titleLines);
    float h = lines * lineHeight (titleStyle) + gap + lineHeight (artistStyle);
    if (info.album.isNotEmpty())
        h += gap + lineHeight (albumStyle);
    float y = column.getCentreY() - h / 2;
    b.text ("title", info.title, titleStyle, titleBold, b.p.primary, R (column.getX(), y, column.getWidth(), lines * lineHeight (titleStyle)), lines);
    y += lines * lineHeight (titleStyle) + gap;
    b.text ("artist", artistText (info), artistStyle, false, b.p.secondary, R (column.getX(), y, column.getWidth(), lineHeight (artistStyle)));
    y += lineHeight (artistStyle) + gap;
    if (info.album.isNotEmpty())
        b.text ("album", info.album, albumStyle, false, b.p.tertiary, R (column.getX(), y, column.getWidth(), lineHeight (albumStyle)));
}

void layoutMedium (Builder& b, R content)
{
    const auto& info = *b.info;
    auto P = content.reduced (2);
    b.artwork (R (P.getX(), P.getY(), 76, 76));
    // 86 is the cover's 76 plus the gap of 10; the three numbers have to change together.
    textColumn (b, R (P.getX() + 76 + 10, P.getY(), P.getWidth() - 86, 76), TextStyle::headline, true, 1, TextStyle::subheadline, TextStyle::caption, 2);
    const float rowH = Builder::controlRowHeight (15, 14);
    // Builds upwards from the bottom edge: the controls, a gap of 6, then the times. Without a
    // duration that block is 14 high instead of 20, and it still ends 6 above the controls.
    const R row (P.getX(), P.getBottom() - rowH, P.getWidth(), rowH);
    const float tapH = Builder::timeAndProgressHeight (info);
    b.timeAndProgress (R (P.getX(), row.getY() - 6 - tapH, P.getWidth(), tapH), b.p.accent, b.p.secondary);
    b.controlRow (row, 15, 14, b.p.primary);
}

void layoutLarge (Builder& b, R content, Date now)
{
    const auto& info = *b.info;
    const auto P = content;
    b.artwork (R (P.getX(), P.getY(), 128, 128));
    // The column's spacers keep the platform's minimum above and below the texts.
    textColumn (b, R (P.getX() + 128 + 12, P.getY() + defaultSpacing, P.getWidth() - 140, 128 - 2 * defaultSpacing),
                TextStyle::title3, true, 2, TextStyle::body, TextStyle::callout, 3);
    // Times and lyrics run down from the cover, while the controls are fixed to the bottom edge. A
    // track without lyrics therefore leaves the space between them empty and moves nothing.
    float y = P.getY() + 128 + 10;
    const float tapH = Builder::timeAndProgressHeight (info);
    b.timeAndProgress (R (P.getX(), y, P.getWidth(), tapH), b.p.accent, b.p.secondary);
    y += tapH + 10;
    if (! info.lyrics.empty())
    {
        const auto rows = lyricRows (info, now);
        // The height must come from the same rows and gap that lyrics() receives, or the block and
        // its contents disagree.
        const float h = Builder::lyricsHeight (rows, 3, 2);
        b.lyrics (R (P.getX(), y, P.getWidth(), h), rows, 3, false);
    }
    const float rowH = Builder::controlRowHeight (20, 15);
    b.controlRow (R (P.getX(), P.getBottom() - rowH, P.getWidth(), rowH), 20, 15, b.p.primary);
}

FaceItem& immersiveText (Builder& b, const juce::String& id, const juce::String& s, TextStyle st, bool semibold, bool title, R r, int lines = 1)
{
    // Titles are full white with a shadow of 0.35, other texts white at 0.75 with a shadow of 0.3.
    // These fixed colours ignore the palette because the text lies on the darkened cover.
    auto& t = b.text (id, s, st, semibold, title ? white : white.withAlpha (0.75f), r, lines);
    t.shadow = juce::Colours::black.withAlpha (title ? 0.35f : 0.3f);
    return t;
}

void layoutImmersiveSmall (Builder& b, R content)
{
    const auto& info = *b.info;
    auto P = content.reduced (2);
    const bool playing = info.isPlaying;
    auto& btn = b.button (playing ? "Pause" : "Play", playing ? Symbol::pause : Symbol::play, 16, white,
                          R (P.getRight() - 34, P.getY(), 34, 34), { Intent::Kind::playPause });
    // No artwork item is added on this face: paintFace draws the cover as the backdrop, and the
    // translucent plate lets it show through behind the button.
    btn.plate = white.withAlpha (0.22f);
    btn.plateRadius = 9;
    float y = P.getY() + 34;
    immersiveText (b, "title", info.title, TextStyle::caption, true, true, R (P.getX(), y, P.getWidth(), lineHeight (TextStyle::caption)));
    y += lineHeight (TextStyle::caption);
    immersiveText (b, "artist", artistText (info), TextStyle::caption2, false, false, R (P.getX(), y, P.getWidth(), lineHeight (TextStyle::caption2)));
    y += lineHeight (TextStyle::caption2) + 4;
    b.progressBar (R (P.getX(), y, P.getWidth(), barHeight), white);
}

// The immersive medium and large faces stack their texts and controls up from the bottom edge.
void layoutImmersiveBottom (Builder& b, R P, bool large, Date now)
{
    // bottom is the lowest edge still free: an item's height comes off and the item goes there, so
    // the order of the steps is the order on screen from the bottom up. On the medium face with a
    // duration and an album the steps are 19 + 4, 20 + 5, 14, 16 and 21, which puts the title's
    // top 99 above the edge.
    const auto& info = *b.info;
    const float tSize = large ? 20.0f : 15.0f, qSize = large ? 15.0f : 13.0f;
    const auto titleStyle = large ? TextStyle::title3 : TextStyle::headline;
    const auto artistStyle = large ? TextStyle::subheadline : TextStyle::footnote;
    const auto albumStyle = large ? TextStyle::caption : TextStyle::caption2;
    float bottom = P.getBottom();
    const float rowH = Builder::controlRowHeight (tSize, qSize);
    b.controlRow (R (P.getX(), bottom - rowH, P.getWidth(), rowH), tSize, qSize, white);
    bottom -= rowH + (large ? 6 : 4);
    // The medium face leaves the lyrics out. On the large one they push the times and all the
    // texts above them upwards.
    if (large && ! info.lyrics.empty())
    {
        const auto rows = lyricRows (info, now);
        const float h = Builder::lyricsHeight (rows, 2, 0);
        b.lyrics (R (P.getX(), bottom - h, P.getWidth(), h), rows, 2, true);
        bottom -= h + 5;
    }
    const float tapH = Builder::timeAndProgressHeight (info);
    b.timeAndProgress (R (P.getX(), bottom - tapH, P.getWidth(), tapH), white, white.withAlpha (0.75f));
    bottom -= tapH + (large ? 7 : 5);
    if (info.album.isNotEmpty())
    {
        bottom -= lineHeight (albumStyle);
        b.text ("album", info.album, albumStyle, false, white.withAlpha (0.6f), R (P.getX(), bottom, P.getWidth(), lineHeight (albumStyle)));
    }
    bottom -= lineHeight (artistStyle);
    immersiveText (b, "artist", artistText (info), artistStyle, false, false, R (P.getX(), bottom, P.getWidth(), lineHeight (artistStyle)));
    // The title comes last because it is the text that may wrap: on the large face a second line
    // grows upwards and moves nothing else.
    const int lines = Builder::linesFor (info.title, titleStyle, large, P.getWidth(), large ? 2 : 1);
    bottom -= lines * lineHeight (titleStyle);
    immersiveText (b, "title", info.title, titleStyle, large, true, R (P.getX(), bottom, P.getWidth(), lines * lineHeight (titleStyle)), lines);
}
} // namespace

FaceLayout layoutFace (const NowPlayingEntry& entry, WidgetFamily family, R size, const Palette& palette, Date now)
{
    FaceLayout L;
    L.face = chooseFace (entry, family);
    L.bounds = size;
    const auto content = size.reduced (contentMargin);
    // The pointer leads into entry, which outlives b. When it is null chooseFace has picked a face
    // that goes to layoutNotRunning, which does not read it.
    Builder b { L, palette, entry.content.info ? &*entry.content.info : nullptr, now };
    switch (L.face)
    {
        case Face::notRunning: layoutNotRunning (b, content, false); break;
        case Face::nothingPlaying: layoutNotRunning (b, content, true); break;
        case Face::small: layoutSmall (b, content); break;
        case Face::medium: layoutMedium (b, content); break;
        case Face::large: layoutLarge (b, content, now); break;
        case Face::immersiveSmall: layoutImmersiveSmall (b, content); break;
        // Inset by 2 here, as the small and medium layouts do for themselves; both large faces use
        // the content area as it is.
        case Face::immersiveMedium: layoutImmersiveBottom (b, content.reduced (2), false, now); break;
        case Face::immersiveLarge: layoutImmersiveBottom (b, content, true, now); break;
    }
    return L;
}

const juce::Image& ImmersiveBackdrop::imageFor (const juce::Image& artwork, juce::Rectangle<int> size)
{
    // Comparing juce::Image objects asks whether they share the same pixel data, not whether the
    // pictures look alike, so an equal cover loaded again is blurred again. Holding source keeps
    // that data alive for the comparison. The returned reference is to a member that the next call
    // with another cover or size replaces.
    if (artwork == source && size == madeFor && blurred.isValid())
        return blurred;
    source = artwork;
    madeFor = size;
    // At least one pixel each way, so that an empty size still gives a valid image.
    const int w = std::max (1, size.getWidth()), h = std::max (1, size.getHeight());
    const juce::Rectangle<float> area (0, 0, (float) w, (float) h);
    juce::Image layers (juce::Image::RGB, w, h, false);
    {
        juce::Graphics g (layers);
        if (artwork.isValid())
        {
            // Fill the widget keeping the aspect, enlarge by 1.08 about the centre, then blur.
            juce::Image filled (juce::Image::ARGB, w, h, true);
            {
                juce::Graphics fg (filled);
                fg.setImageResamplingQuality (juce::Graphics::mediumResamplingQuality);
                // The larger ratio makes the cover fill both sides. For 600 by 600 on 364 by 170
                // it is 0.6067, times 1.08 is 0.6552, so the cover is drawn 393 square at about
                // (-14.6, -111.6) and the overhang is cut off.
                const float scale = std::max (w / (float) artwork.getWidth(), h / (float) artwork.getHeight()) * 1.08f;
                const float dw = artwork.getWidth() * scale, dh = artwork.getHeight() * scale;
                fg.drawImageTransformed (artwork, juce::AffineTransform::scale (scale).translated ((w - dw) / 2, (h - dh) / 2));
            }
            // Three box passes of 27 pixels: a Gaussian of standard deviation about 14.
            g.drawImageAt (ImageUtil::blurImage (filled, 13, 3), 0, 0);
        }
        else
        {
            g.setGradientFill (juce::ColourGradient::vertical (juce::Colour::greyLevel (0.25f), 0, juce::Colour::greyLevel (0.1f), (float) h));
            g.fillRect (area);
        }
        // The dark overlay where the texts sit; both layers stay as they are for every frame.
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colours::black.withAlpha (0.05f), 0, juce::Colours::black.withAlpha (0.65f), (float) h));
        g.fillRect (area);
    }
    // Stored after the block above has closed, so the Graphics object has finished with the image.
    // juce::Image shares its pixels, so nothing is copied here.
    blurred = layers;
    return blurred;
}

namespace
{
void paintText (juce::Graphics& g, const FaceItem& t)
{
    // Passes the item's own text, as linesFor does, so the face drawn is the face that was
    // measured.
    g.setFont (fontFor (t.style, t.semibold, t.text));
    const auto draw = [&] (R r)
    {
        // A single line that is too long ends in an ellipsis. Several lines are wrapped within
        // whole pixels, and the scale of 1.0 keeps the letters from being squeezed.
        if (t.maxLines <= 1)
            g.drawText (t.text, r, t.justification, true);
        else
            g.drawFittedText (t.text, r.toNearestInt(), t.justification, t.maxLines, 1.0f);
    };
    if (t.shadow)
    {
        // The shadow goes first, one unit lower, so that the text itself covers it.
        g.setColour (*t.shadow);
        draw (t.bounds.translated (0, 1));
    }
    g.setColour (t.colour);
    draw (t.bounds);
}
} // namespace

void paintFace (juce::Graphics& g, const FaceLayout& L, const NowPlayingEntry& entry, const Palette& palette, ImmersiveBackdrop& backdrop)
{
    const auto& info = entry.content.info;
    const auto area = L.bounds;
    if (isImmersive (L.face))
    {
        // A track without a cover hands over an invalid image, for which imageFor paints a grey
        // gradient.
        g.drawImageAt (backdrop.imageFor (info ? info->artwork : juce::Image(), area.toNearestInt()), (int) area.getX(), (int) area.getY());
    }
    else
    {
        g.setColour (palette.fill);
        g.fillRect (area);
    }

    // List order is paint order, so a later item covers an earlier one. Item colours were fixed by
    // layoutFace and this palette serves just the background and the empty cover, so it should be
    // the palette the layout was made with.
    for (const auto& item : L.items)
    {
        switch (item.type)
        {
            case FaceItem::Type::text: paintText (g, item); break;
            case FaceItem::Type::symbol: drawSymbol (g, item.symbol, item.bounds, item.colour); break;
            case FaceItem::Type::artwork:
            {
                juce::Path clip;
                clip.addRoundedRectangle (item.bounds, item.plateRadius);
                // Has to come before the clip is reduced: its destructor at the end of this case
                // gives the items that follow their full area back.
                juce::Graphics::ScopedSaveState save (g);
                g.reduceClipRegion (clip);
                // fillDestination enlarges the picture until it covers the bounds and keeps its
                // proportions; what sticks out of a cover that is not square is cropped.
                if (info && info->artwork.isValid())
                    g.drawImage (info->artwork, item.bounds, juce::RectanglePlacement::fillDestination | juce::RectanglePlacement::centred);
                else
                {
                    g.setColour (palette.secondary.withMultipliedAlpha (0.2f));
                    g.fillRect (item.bounds);
                    const float s = item.glyphSize * 1.25f;
                    drawSymbol (g, Symbol::musicNote, item.bounds.withSizeKeepingCentre (s, s), palette.secondary);
                }
                break;
            }
            case FaceItem::Type::progress:
            {
                const float r = item.bounds.getHeight() / 2;
                g.setColour (item.trackColour);
                g.fillRoundedRectangle (item.bounds, r);
                g.setColour (item.colour);
                // The filled part shares the track's left edge and radius: a progress of 0.25 on a
                // bar 320 wide fills 80.
                g.fillRoundedRectangle (item.bounds.withWidth ((float) (item.bounds.getWidth() * item.progress)), r);
                break;
            }
            case FaceItem::Type::button:
            {
                if (item.plate)
                {
                    g.setColour (*item.plate);
                    g.fillRoundedRectangle (item.bounds, item.plateRadius);
                }
                // The glyph keeps its own box in the middle of the bounds, which may be larger: on
                // the small face size 18 gives 23 within a plate of 40.
                const float s = glyphBox (item.glyphSize);
                drawSymbol (g, item.symbol, item.bounds.withSizeKeepingCentre (s, s), item.colour);
                break;
            }
        }
    }
}
} // namespace glimpsel
