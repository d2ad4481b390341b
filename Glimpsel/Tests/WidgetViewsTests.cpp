/*
 * Checks the widget from its texts down to its pixels: the time format and the choice of lyric
 * lines, the face picked for an entry, the rectangles laid out for it and the image painted from
 * them. The layout tests build an entry with trackEntry or stateEntry, pass it through lay at a
 * fixed moment, and look up items by string id. The painting tests send the same kind of entry
 * through paintOf, where one layout unit is one pixel, so an item's bounds also say where to look
 * in the image. Glyph tests paint two faces that differ in one text and compare them inside that
 * text's bounds.
 */
#include "UI/Theme/SvgIconTexts.h"
#include "WidgetViews.h"

#include <gtest/gtest.h>

using namespace glimpsel;
using R = juce::Rectangle<float>;

namespace
{
// A fixed clock in seconds. Entries are stamped with it and drawn at it, so elapsed times do not
// depend on when the tests run, and now + 61 means a minute and a second later.
constexpr Date now = 1000.0;

// Position 30 of 240 s, taken at now, is the base of the figures expected further down: 0:30, 4:00
// and 30/240. With album false the text is empty, which has to remove the album item from the
// layout rather than leave a blank row.
NowPlayingEntry trackEntry (bool immersive, bool album, int lyricLines, bool playing = false)
{
    NowPlayingEntry e;
    e.date = now;
    e.immersiveStyle = immersive;
    e.content.kind = NowPlayingEntry::Content::Kind::track;
    NowPlayingEntry::TrackInfo i;
    i.trackId = "t1";
    i.title = "Song";
    i.artist = "Band";
    i.album = album ? "Record" : "";
    i.isPlaying = playing;
    i.position = 30;
    i.duration = 240;
    i.positionDate = now;
    for (int k = 0; k < lyricLines; ++k)
        i.lyrics.push_back ({ 10.0 * k, "line " + juce::String (k) });
    // Index 2 is a real line only from three lyrics up; the callers pass 0 or 5. With 5 lines the
    // rows around it are 1, 2 and 3, which the layout table looks up as lyric1 to lyric3.
    if (lyricLines > 0)
        i.lyricCurrentIndex = 2;
    e.content.info = i;
    return e;
}

// For the kinds that carry no track. Only the date and the kind are set, so a test that needs the
// immersive style has to set it on the result.
NowPlayingEntry stateEntry (NowPlayingEntry::Content::Kind k)
{
    NowPlayingEntry e;
    e.date = now;
    e.content.kind = k;
    return e;
}

// Draws at now, in the light palette and at the family's full size. A test that needs a later
// moment or the dark palette has to call layoutFace itself.
FaceLayout lay (const NowPlayingEntry& e, WidgetFamily f)
{
    return layoutFace (e, f, familySize (f).toFloat(), Palette::light(), now);
}
} // namespace

TEST (WidgetViews, PlaybackTimes)
{
    // Seconds are rounded to the nearest whole number before they are split, so 59.4 stays 0:59
    // while 59.5 carries into 1:00 and 3599.5 into 1:00:00. The hour appears only once it is
    // reached, and the minutes then take two digits. Negative, non-finite and huge values must
    // give 0:00, as they have no usable count of seconds.
    const std::pair<double, const char*> cases[] = {
        { 0, "0:00" }, { 59.4, "0:59" }, { 59.5, "1:00" }, { 65, "1:05" }, { 600, "10:00" }, { 3599.4, "59:59" },
        { 3599.5, "1:00:00" }, { 3725, "1:02:05" }, { 36000, "10:00:00" }, { -3, "0:00" }, { -0.4, "0:00" },
        { std::numeric_limits<double>::quiet_NaN(), "0:00" }, { std::numeric_limits<double>::infinity(), "0:00" }, { 1.0e300, "0:00" },
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (formatPlaybackTime (seconds), text) << seconds;
}

TEST (WidgetViews, LyricRowsAroundTheCurrentLine)
{
    struct Case
    {
        int lines;
        std::optional<int> current;
        std::vector<int> shown;
        std::optional<int> highlighted;
    };
    const Case cases[] = {
        { 10, 0, { 0, 1 }, 0 },       { 10, 9, { 8, 9 }, 9 },  { 10, 4, { 3, 4, 5 }, 4 }, { 10, 10, { 9 }, std::nullopt },
        { 5, 2, { 1, 2, 3 }, 2 },     { 5, 4, { 3, 4 }, 4 },   { 1, 0, { 0 }, 0 },
        { 10, std::nullopt, { 0, 1 }, std::nullopt }, // no index and nothing sounding yet
    };
    for (const auto& c : cases)
    {
        // The first line starts at 5 s and the position is 0, so no line sounds yet and a
        // highlight can come only from the index.
        NowPlayingEntry::TrackInfo i;
        i.position = 0;
        for (int k = 0; k < c.lines; ++k)
            i.lyrics.push_back ({ 5.0 + k, "l" });
        i.lyricCurrentIndex = c.current;
        const auto rows = lyricRows (i, now);
        EXPECT_EQ (rows.indices, c.shown) << c.lines << " " << c.current.value_or (-1);
        EXPECT_EQ (rows.highlighted, c.highlighted) << c.lines << " " << c.current.value_or (-1);
    }
    // Without an index the line sounding at the moment of drawing counts.
    NowPlayingEntry::TrackInfo i;
    i.isPlaying = true;
    i.positionDate = now;
    for (int k = 0; k < 6; ++k)
        i.lyrics.push_back ({ 10.0 * k, "l" });
    EXPECT_EQ (lyricRows (i, now + 29.6).highlighted, 3);
    EXPECT_EQ (lyricRows (i, now + 29.4).highlighted, 2);
}

TEST (WidgetViews, EachEntryGetsItsFace)
{
    using K = NowPlayingEntry::Content::Kind;
    using F = WidgetFamily;
    struct Case
    {
        K kind;
        bool immersive;
        F family;
        Face face;
    };
    // The kind comes before style and size: the rows for a player that is not running or has no
    // track expect the same face whatever the immersive flag or family. Style and family choose
    // only among the six track faces.
    const Case cases[] = {
        { K::appNotRunning, false, F::systemSmall, Face::notRunning }, { K::appNotRunning, true, F::systemLarge, Face::notRunning },
        { K::noTrack, true, F::systemMedium, Face::nothingPlaying },    { K::track, true, F::systemSmall, Face::immersiveSmall },
        { K::track, true, F::systemMedium, Face::immersiveMedium },     { K::track, true, F::systemLarge, Face::immersiveLarge },
        { K::track, false, F::systemSmall, Face::small },               { K::track, false, F::systemMedium, Face::medium },
        { K::track, false, F::systemLarge, Face::large },
    };
    for (const auto& c : cases)
    {
        auto e = c.kind == K::track ? trackEntry (c.immersive, true, 0) : stateEntry (c.kind);
        // stateEntry takes no style, so the flag is set here; without this the immersive rows for
        // the two state kinds would not test what they list.
        e.immersiveStyle = c.immersive;
        EXPECT_EQ (chooseFace (e, c.family), c.face) << (int) c.kind << c.immersive << (int) c.family;
    }
}

TEST (WidgetViews, NotRunningAndNothingPlaying)
{
    const auto off = lay (stateEntry (NowPlayingEntry::Content::Kind::appNotRunning), WidgetFamily::systemMedium);
    // The assertion ends the test when the item is missing, before the next line dereferences the
    // pointer.
    ASSERT_NE (off.find ("message"), nullptr);
    EXPECT_EQ (off.find ("message")->text, "KorvoPlayer is not running");
    ASSERT_NE (off.find ("hint"), nullptr);
    EXPECT_EQ (off.find ("hint")->text, "Tap to open");
    EXPECT_EQ (off.find ("symbol")->symbol, Symbol::musicNoteHouse);
    const auto idle = lay (stateEntry (NowPlayingEntry::Content::Kind::noTrack), WidgetFamily::systemSmall);
    EXPECT_EQ (idle.find ("message")->text, "Nothing playing");
    EXPECT_EQ (idle.find ("hint"), nullptr);
    // The group is centred in the widget.
    const auto s = idle.find ("symbol")->bounds, m = idle.find ("message")->bounds;
    // The small widget is 170 by 170, so its centre is at 85. Vertically the span from the
    // symbol's top to the message's bottom is centred, not either item alone.
    EXPECT_NEAR (s.getCentreX(), 85, 0.5);
    EXPECT_NEAR ((s.getY() + m.getBottom()) / 2, 85, 0.5);
    EXPECT_EQ (idle.buttonAt ({ 85, 85 }), nullptr);
}

// Rectangles that bind, for each family and style, with and without album and lyrics.
TEST (WidgetViews, LayoutTable)
{
    struct Case
    {
        WidgetFamily family;
        bool immersive, album;
        int lyrics;
        std::vector<std::pair<const char*, R>> expected; // id → rectangle
        std::vector<const char*> absent;
    };
    const auto S = WidgetFamily::systemSmall;
    const auto M = WidgetFamily::systemMedium;
    const auto L = WidgetFamily::systemLarge;
    // On the medium standard face the texts are centred beside the artwork, whose middle is at 18
    // + 38 = 56. Title to album runs from 27 to 85, again with its middle at 56; without the album
    // the block is 41 high and starts at 35.5. The immersive large face instead stacks the texts
    // upwards from the bar, 7 above it: the artist ends at 247 for a bar at 254, the album at 308
    // for a bar at 315.
    const Case cases[] = {
        { S, false, true, 0, { { "artwork", { 18, 18, 56, 56 } }, { "button:Play", { 112, 18, 40, 40 } }, { "title", { 18, 79, 134, 15 } },
                               { "artist", { 18, 95, 134, 14 } }, { "progress", { 18, 148, 134, 4 } } }, { "album", "elapsed" } },
        { M, false, true, 0, { { "artwork", { 18, 18, 76, 76 } }, { "title", { 104, 27, 242, 21 } }, { "artist", { 104, 50, 242, 18 } },
                               { "album", { 104, 70, 242, 15 } }, { "progress", { 18, 107, 328, 4 } }, { "elapsed", { 18, 113, 328, 14 } },
                               { "button:Back 15 seconds", { 18, 133, 19, 19 } }, { "button:Mute", { 328, 133.5f, 18, 18 } } }, {} },
        { M, false, false, 0, { { "title", { 104, 35.5f, 242, 21 } }, { "artist", { 104, 58.5f, 242, 18 } } }, { "album" } },
        { L, false, true, 5, { { "artwork", { 16, 16, 128, 128 } }, { "title", { 156, 44.5f, 192, 24 } }, { "progress", { 16, 154, 332, 4 } },
                               { "lyric1", { 16, 186, 332, 15 } }, { "lyric2", { 16, 204, 332, 20 } }, { "lyric3", { 16, 227, 332, 15 } },
                               { "button:Back 15 seconds", { 16, 341, 25, 25 } }, { "button:Unmute", { 0, 0, 0, 0 } } }, {} },
        { L, false, false, 0, { { "title", { 156, 56, 192, 24 } }, { "button:Play", { 94, 341, 25, 25 } } }, { "album", "lyric0" } },
        { S, true, true, 0, { { "button:Play", { 118, 18, 34, 34 } }, { "title", { 18, 52, 134, 15 } }, { "artist", { 18, 67, 134, 14 } },
                              { "progress", { 18, 85, 134, 4 } } }, { "artwork", "album" } },
        { M, true, true, 0, { { "title", { 18, 53, 328, 21 } }, { "artist", { 18, 74, 328, 16 } }, { "album", { 18, 90, 328, 14 } },
                              { "progress", { 18, 109, 328, 4 } }, { "button:Back 15 seconds", { 18, 133, 19, 19 } } }, { "artwork" } },
        { L, true, false, 5, { { "title", { 16, 205, 332, 24 } }, { "artist", { 16, 229, 332, 18 } }, { "progress", { 16, 254, 332, 4 } },
                               { "lyric2", { 16, 297, 332, 20 } }, { "button:Forward 15 seconds", { 172, 341, 25, 25 } } }, { "album", "artwork" } },
        { L, true, true, 0, { { "album", { 16, 293, 332, 15 } }, { "progress", { 16, 315, 332, 4 } } }, { "lyric0" } },
    };
    for (const auto& c : cases)
    {
        auto e = trackEntry (c.immersive, c.album, c.lyrics);
        // Muting is tied to the rows with lyrics, so the speaker button is called button:Unmute
        // there and button:Mute in the others. The table relies on this for the row that expects
        // Unmute with an empty rectangle.
        if (c.lyrics > 0)
            e.content.info->isMuted = true;
        const auto layout = lay (e, c.family);
        const auto name = juce::String ((int) c.family) + (c.immersive ? " immersive" : " standard") + (c.album ? " album" : "") + " lyrics " + juce::String (c.lyrics);
        for (const auto& [id, rect] : c.expected)
        {
            const auto* item = layout.find (id);
            ASSERT_NE (item, nullptr) << name << " " << id;
            if (rect.isEmpty())
                continue; // present is what counts
            EXPECT_EQ (item->bounds, rect) << name << " " << id << ": " << item->bounds.toString();
        }
        for (const auto* id : c.absent)
            EXPECT_EQ (layout.find (id), nullptr) << name << " " << id;

        // Everything inside the content margins; no two texts or buttons overlap.
        const auto inner = familySize (c.family).toFloat().reduced (contentMargin);
        for (size_t a = 0; a < layout.items.size(); ++a)
        {
            const auto& A = layout.items[a];
            EXPECT_TRUE (inner.contains (A.bounds)) << name << " " << A.id << " " << A.bounds.toString();
            // Starting after a compares each pair once and keeps an item from being compared with
            // itself.
            for (size_t b = a + 1; b < layout.items.size(); ++b)
            {
                const auto& B = layout.items[b];
                // The elapsed time's bounds span the whole content width, 328 on the medium face,
                // so they meet those of the duration although the texts stand at opposite ends.
                // The exemption depends on item order: A, the earlier of the pair, has to be one
                // of the two times.
                if (A.type == FaceItem::Type::text && B.type == FaceItem::Type::text && (A.id == "elapsed" || A.id == "duration"))
                    continue; // the two times share their row, left and right
                EXPECT_FALSE (A.bounds.intersects (B.bounds)) << name << " " << A.id << " and " << B.id;
            }
        }
    }
}

TEST (WidgetViews, ProgressTimesAndButtonsFollowTheInfo)
{
    auto e = trackEntry (false, true, 0);
    auto layout = lay (e, WidgetFamily::systemMedium);
    EXPECT_DOUBLE_EQ (layout.find ("progress")->progress, 30.0 / 240.0);
    EXPECT_EQ (layout.find ("elapsed")->text, "0:30");
    EXPECT_EQ (layout.find ("duration")->text, "4:00");

    e.content.info->position = 300; // beyond the end: a full bar
    EXPECT_DOUBLE_EQ (lay (e, WidgetFamily::systemMedium).find ("progress")->progress, 1.0);
    // Dividing by the real duration would give 0.25 / 0.5 = 0.5. The expected 0.25 shows that a
    // duration under a second is raised to 1 before the division.
    e.content.info->duration = 0.5; // the total is 1 s
    e.content.info->position = 0.25;
    EXPECT_DOUBLE_EQ (lay (e, WidgetFamily::systemMedium).find ("progress")->progress, 0.25);
    e.content.info->duration = 0; // no bar and no total
    layout = lay (e, WidgetFamily::systemMedium);
    EXPECT_EQ (layout.find ("progress"), nullptr);
    EXPECT_EQ (layout.find ("duration"), nullptr);
    // The elapsed time needs no total, so it stays when the bar and the duration go.
    EXPECT_NE (layout.find ("elapsed"), nullptr);

    // Playing: the bar and the count move with the clock, from the entry's position.
    auto p = trackEntry (false, true, 0, true);
    // The position was 30 at now, so 61 s later it is 91, shown as 1:31 and 91/240 of the bar. The
    // entry itself does not change in between; the layout derives the position from the moment of
    // drawing.
    const auto later = layoutFace (p, WidgetFamily::systemMedium, familySize (WidgetFamily::systemMedium).toFloat(), Palette::light(), now + 61);
    EXPECT_EQ (later.find ("elapsed")->text, "1:31");
    EXPECT_DOUBLE_EQ (later.find ("progress")->progress, 91.0 / 240.0);
    // A button's id carries the action a tap would perform, not the present state: a playing track
    // has button:Pause and a favourite has button:Remove favorite. Changing a label therefore
    // changes the id these lookups use.
    EXPECT_NE (later.find ("button:Pause"), nullptr);
    EXPECT_EQ (later.find ("button:Pause")->intent.kind, Intent::Kind::playPause);
    EXPECT_EQ (later.find ("button:Back 15 seconds")->intent.offsetSeconds, -15);
    EXPECT_EQ (later.find ("button:Forward 15 seconds")->intent.offsetSeconds, 15);

    // Favourite and muted: the red filled heart and the crossed-out speaker.
    p.content.info->isFavorite = true;
    p.content.info->isMuted = true;
    layout = lay (p, WidgetFamily::systemLarge);
    const auto* heart = layout.find ("button:Remove favorite");
    ASSERT_NE (heart, nullptr);
    EXPECT_EQ (heart->symbol, Symbol::heartFill);
    EXPECT_EQ (heart->colour, Palette::light().red);
    ASSERT_NE (layout.find ("button:Unmute"), nullptr);
    EXPECT_EQ (layout.find ("button:Unmute")->symbol, Symbol::speakerSlashFill);
    EXPECT_EQ (layout.find ("button:Unmute")->intent.kind, Intent::Kind::toggleMute);

    // Empty artist, long title.
    p.content.info->artist = "";
    p.content.info->title = "A very long title that cannot possibly fit on one line of the widget";
    for (auto f : { WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge })
        EXPECT_EQ (lay (p, f).find ("artist")->text, "Unknown Artist");
    // The title is too long for one line, so maxLines shows the limit each face sets: 2 on the
    // large face in both styles, 1 on the medium one.
    EXPECT_EQ (lay (p, WidgetFamily::systemLarge).find ("title")->maxLines, 2);
    EXPECT_EQ (lay (p, WidgetFamily::systemMedium).find ("title")->maxLines, 1);
    p.immersiveStyle = true;
    EXPECT_EQ (lay (p, WidgetFamily::systemLarge).find ("title")->maxLines, 2);
    EXPECT_EQ (lay (p, WidgetFamily::systemSmall).find ("artist")->text, "Unknown Artist");
}

namespace
{
// The image starts out transparent and is painted at scale 1, 364 by 170 for the medium family.
// The backdrop belongs to the caller, so what it has blurred can be used again by the next
// painting.
juce::Image paintOf (const NowPlayingEntry& e, WidgetFamily f, ImmersiveBackdrop& backdrop)
{
    const auto size = familySize (f);
    juce::Image img (juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
    juce::Graphics g (img);
    paintFace (g, layoutFace (e, f, size.toFloat(), Palette::light(), now), e, Palette::light(), backdrop);
    return img;
}
} // namespace

TEST (WidgetViews, PaintedFaces)
{
    ImmersiveBackdrop backdrop;
    // Immersive without artwork: the grey gradient under the dark overlay, darker towards the bottom.
    auto e = trackEntry (true, true, 0);
    auto img = paintOf (e, WidgetFamily::systemMedium, backdrop);
    // Both points lie outside the content margins, in rows 2 and 167 of 170, so no text or button
    // covers the background. Red close to blue means grey, and the expected brightness at the top
    // is 0.25 * 0.95 = 0.2375, give or take 0.03.
    const auto top = img.getPixelAt (180, 2), bottom = img.getPixelAt (180, 167);
    EXPECT_NEAR (top.getRed(), top.getBlue(), 1);
    EXPECT_GT (top.getBrightness(), bottom.getBrightness());
    EXPECT_NEAR (top.getBrightness(), 0.25f * 0.95f, 0.03f);

    // A wide cover fills the whole immersive widget (never letterboxed), blurred.
    juce::Image cover (juce::Image::ARGB, 256, 128, true);
    {
        // The inner scope ends the Graphics before the image is handed on as artwork.
        juce::Graphics g (cover);
        g.fillAll (juce::Colours::red);
        g.setColour (juce::Colours::blue);
        g.fillRect (128, 0, 128, 128);
    }
    e.content.info->artwork = cover;
    // Filling 364 by 382 scales the 256 by 128 cover by its height, about 2.98 times, to some 764
    // wide; the middle 364 remain, with the red and blue seam at x 182. Fitted by width it would
    // be only 182 high and leave row 3 uncovered, which the corner checks would catch.
    img = paintOf (e, WidgetFamily::systemLarge, backdrop);
    EXPECT_GT (img.getPixelAt (3, 3).getRed(), 150);
    EXPECT_GT (img.getPixelAt (360, 3).getBlue(), 150);
    const auto mid = img.getPixelAt (182, 3); // the seam is blurred
    EXPECT_GT (mid.getRed(), 40);
    EXPECT_GT (mid.getBlue(), 40);
    // The addresses are compared, not the pixels, because a second blur of the same cover would
    // give equal pixels too.
    const juce::Image* made = &backdrop.imageFor (cover, { 364, 382 });
    EXPECT_EQ (made, &backdrop.imageFor (cover, { 364, 382 })); // blurred once per artwork

    // Standard face: the cover inside its rounded square, the placeholder tile without one.
    auto s = trackEntry (false, true, 0);
    s.content.info->artwork = cover;
    img = paintOf (s, WidgetFamily::systemLarge, backdrop);
    EXPECT_GT (img.getPixelAt (30, 80).getRed(), 200);   // the cover's left half
    EXPECT_EQ (img.getPixelAt (16, 16), Palette::light().fill); // clipped corner
    s.content.info->artwork = {};
    img = paintOf (s, WidgetFamily::systemLarge, backdrop);
    EXPECT_NE (img.getPixelAt (20, 80), Palette::light().fill); // the tile
    // The dark palette: light texts on the dark fill.
    const auto dark = Palette::dark();
    const auto layout = layoutFace (s, WidgetFamily::systemMedium, familySize (WidgetFamily::systemMedium).toFloat(), dark, now);
    EXPECT_EQ (layout.find ("title")->colour, dark.primary);
    EXPECT_GT (dark.primary.getBrightness(), 0.9f);
    juce::Image d (juce::Image::ARGB, 364, 170, true);
    {
        juce::Graphics g (d);
        paintFace (g, layout, s, dark, backdrop);
    }
    // The buttons on the medium face end at 133 + 19 = 152, so row 160 shows the bare background.
    EXPECT_EQ (d.getPixelAt (200, 160), dark.fill);
}

// Every symbol draws inside its box; those the player's theme has come from its icons.
TEST (WidgetViews, SymbolsDrawInTheirBoxThemeIconsWhereThereAreSome)
{
    // The list is kept by hand, so a new symbol is tested only once it is added here.
    const Symbol all[] = { Symbol::musicNoteHouse, Symbol::musicNote, Symbol::play, Symbol::pause, Symbol::goBackward15, Symbol::backward,
                           Symbol::forward, Symbol::goForward15, Symbol::heart, Symbol::heartFill, Symbol::speakerWave2Fill, Symbol::speakerSlashFill };
    int themed = 0;
    for (auto s : all)
    {
        // A null name means the symbol does not come from the player's icons; it still has to pass
        // the ink checks below.
        if (const auto* name = themeIconName (s))
        {
            ++themed;
            EXPECT_STRNE (SvgIcons::findSvgText (name), "") << name << " is gone from the player's icons";
        }
        juce::Image img (juce::Image::ARGB, 60, 60, true);
        {
            juce::Graphics g (img);
            drawSymbol (g, s, { 10, 10, 40, 40 }, juce::Colours::red);
        }
        // Only pixels more than half opaque count, so faint smoothing at the edges does not fail
        // the test. The box holds 1600 pixels and more than 100 must be inked, which rules out an
        // empty drawing.
        int inside = 0, outside = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 60; ++x)
                if (img.getPixelAt (x, y).getAlpha() > 128)
                    (juce::Rectangle<int> (10, 10, 40, 40).contains (x, y) ? inside : outside) += 1;
        EXPECT_GT (inside, 100) << symbolName (s);
        EXPECT_EQ (outside, 0) << symbolName (s);
    }
    // Update this count when a symbol gains or loses its theme icon.
    EXPECT_EQ (themed, 7);
}

namespace
{
// Pixels of the painted face that differ inside one item's bounds.
int pixelsDifferingIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<float> bounds)
{
    // Bounds may be fractional, such as 35.5, so they are widened to whole pixels and then cut to
    // the image. The cut uses a alone, so b must have the same size. Colours are compared exactly
    // and the slightest change counts, which is why callers ask for more than 20 pixels.
    const auto r = bounds.getSmallestIntegerContainer().getIntersection (a.getBounds());
    int differing = 0;
    for (int y = r.getY(); y < r.getBottom(); ++y)
        for (int x = r.getX(); x < r.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++differing;
    return differing;
}
} // namespace

// Chinese, Japanese and Korean texts draw their own glyphs, not the box a face draws for every
// character it lacks: the same text with those characters swapped for ones no face has must look
// different.
// Scripts Inter lacks (CJK, Arabic, Thai, Hebrew) draw their letters, not the empty box Inter
// draws for each of them.
TEST (WidgetViews, ScriptsInterLacksDrawTheirGlyphsNotEmptyBoxes)
{
    // The literals below hold raw UTF-8 bytes. A hex escape swallows every hex digit that follows
    // it, so the literal is split before the c of "code", which would otherwise join the escape.
    const auto utf8 = [] (const char* s) { return juce::String (juce::CharPointer_UTF8 (s)); };
    // U+FFFF is a Unicode noncharacter, so it draws as the box for a missing glyph.
    const auto box = juce::String::charToString (0xFFFF);
    const struct
    {
        const char* field;
        // boxed has one box for each character replaced, three for three ideographs and five for
        // five Arabic letters, and keeps the Latin part unchanged. The two texts therefore differ
        // only in the characters under test.
        juce::String text, boxed;
    } cases[] = {
        { "title", utf8 ("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"), box + box + box },
        { "artist", utf8 ("\xc3\x9cn\xc3\xaf" "code \xc3\x84rtist \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"),
          utf8 ("\xc3\x9cn\xc3\xaf" "code \xc3\x84rtist ") + box + box + box },
        { "album", utf8 ("\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4"), box + box + box },
        // بيروت, and a Latin title with an Arabic word at its end
        { "artist", utf8 ("\xd8\xa8\xd9\x8a\xd8\xb1\xd9\x88\xd8\xaa"), box + box + box + box + box },
        { "title", utf8 ("Live in \xd8\xa8\xd9\x8a\xd8\xb1\xd9\x88\xd8\xaa"), "Live in " + box + box + box + box + box },
        // ไทย
        { "album", utf8 ("\xe0\xb9\x84\xe0\xb8\x97\xe0\xb8\xa2"), box + box + box },
        // שלום
        { "title", utf8 ("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"), box + box + box + box },
    };
    ImmersiveBackdrop backdrop;
    for (const auto& c : cases)
        for (auto family : { WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge })
            for (bool immersive : { false, true })
            {
                const auto withText = [&] (const juce::String& s)
                {
                    auto e = trackEntry (immersive, true, 0);
                    // The conditional below yields a reference to the chosen field, so the
                    // assignment writes into e and not into a copy.
                    auto& info = *e.content.info;
                    (juce::String (c.field) == "title" ? info.title : juce::String (c.field) == "artist" ? info.artist : info.album) = s;
                    return e;
                };
                const auto real = withText (c.text), boxed = withText (c.boxed);
                const auto layout = lay (real, family);
                const auto* item = layout.find (c.field);
                const auto trace = juce::String (c.field) + " " + familySize (family).toString() + (immersive ? " immersive" : "");
                if (item == nullptr)
                {
                    // Only the small faces leave the album out.
                    EXPECT_TRUE (juce::String (c.field) == "album" && family == WidgetFamily::systemSmall) << trace;
                    continue;
                }
                // Without a fallback font both images would show the same boxes and hardly a pixel
                // would differ. The bounds come from the real text's layout and serve for both
                // images.
                EXPECT_GT (pixelsDifferingIn (paintOf (real, family, backdrop), paintOf (boxed, family, backdrop), item->bounds), 20) << trace;
            }
}

// The large face's title takes the lines the glyphs it draws need: a short CJK title keeps to
// one line and leaves the second line's band empty, a long one is drawn on both.
TEST (WidgetViews, CjkTitleWrapsByTheGlyphsItDraws)
{
    ImmersiveBackdrop backdrop;
    // The title column of the large face is 192 wide beside the artwork: 5 ideographs fit on one
    // line, 20 do not.
    for (const int count : { 5, 20 })
    {
        auto e = trackEntry (false, true, 0);
        juce::String title;
        for (int k = 0; k < count; ++k)
            title << juce::String::charToString ((juce::juce_wchar) (0x65E5 + k)); // 日 and those after it
        e.content.info->title = title;
        const auto layout = lay (e, WidgetFamily::systemLarge);
        const auto* item = layout.find ("title");
        ASSERT_NE (item, nullptr);
        const bool wraps = count > 5;
        EXPECT_EQ (item->maxLines, wraps ? 2 : 1) << count;
        const float line = lineHeight (TextStyle::title3);
        EXPECT_FLOAT_EQ (item->bounds.getHeight(), (wraps ? 2 : 1) * line) << count;

        // Against the same face without a title: ink in the title's first line, and in its
        // second when it wraps.
        auto withoutTitle = e;
        withoutTitle.content.info->title = "";
        // The band one line below the title's top. It is compared only for the title that wraps,
        // since the bounds of a single-line title end where this band begins.
        const auto secondLine = R (item->bounds.getX(), item->bounds.getY() + line, item->bounds.getWidth(), line);
        const auto drawn = paintOf (e, WidgetFamily::systemLarge, backdrop);
        const auto plain = paintOf (withoutTitle, WidgetFamily::systemLarge, backdrop);
        if (wraps)
            EXPECT_GT (pixelsDifferingIn (drawn, plain, secondLine), 20) << count;
        // The first line holds glyphs in both cases.
        EXPECT_GT (pixelsDifferingIn (drawn, plain, item->bounds.withHeight (line)), 20) << count;
    }
}
