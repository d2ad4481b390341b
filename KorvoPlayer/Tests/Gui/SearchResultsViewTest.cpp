/*
 * Checks the search popup from its scoring and layout arithmetic up to its painted pixels, with
 * made-up results in place of a library. Data enters through setters such as setResults and
 * setRecentSearches. No message loop is run here, so the tests that paint results put the entrance
 * animation at its end by hand. Painting fills hitRegions, and a click handed straight to
 * mouseDown acts on what that paint left; hence the order of setting data, finishing the entrance,
 * painting and clicking. The text field and the overlay are driven directly in the same way.
 */
#include <gtest/gtest.h>

#include "Compat/Animation.h"
#include "FrameCompare.h"
#include "Support/TestUtil.h"
#include "UI/Search/SearchResultsComponent.h"
#include "UI/Search/SearchResultsWindow.h"
#include "UI/TrackList/SearchTextEditor.h"

using View = SearchResultsComponent;
using Content = SearchResultsComponent::Content;

namespace searchviewtest_detail
{
// The path is derived from the title, so a callback that reports a path also tells which track was
// meant: "r1" gives "/music/r1.flac". Titles within one list should therefore differ.
View::TrackResult srTrack (const juce::String& title, const juce::String& artist = {}, const juce::String& album = {})
{
    View::TrackResult t;
    t.title = title;
    t.artist = artist;
    t.album = album;
    t.filePath = "/music/" + title + ".flac";
    t.duration = 200.0;
    return t;
}

View::ArtistResult srArtist (const juce::String& name, int count = 12)
{
    View::ArtistResult a;
    a.name = name;
    a.trackCount = count;
    return a;
}

View::AlbumResult srAlbum (const juce::String& name, const juce::String& by = "Someone")
{
    View::AlbumResult a;
    a.name = name;
    a.artist = by;
    return a;
}

// Builds a single, undragged click at p in c's own coordinates, for handing straight to a mouse
// handler. The desktop's search for the component under the mouse is bypassed, and the modifiers
// are empty, so no button counts as held.
juce::MouseEvent clickAt (juce::Component& c, juce::Point<int> p)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    return juce::MouseEvent (source, p.toFloat(), {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(),
                             p.toFloat(), juce::Time::getCurrentTime(), 1, false);
}

// Paints c with its children. The size is raised to at least 1 because an image without area is
// invalid, and the true makes c's own alpha be ignored, so a component still faded out is drawn at
// full strength.
void paintOnce (juce::Component& c)
{
    juce::Image img (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (img);
    c.paintEntireComponent (g, true);
}
} // namespace searchviewtest_detail

using namespace searchviewtest_detail;

// The expected scores follow a pattern once spaces and case are dropped. Equal texts give 100. A
// prefix gives 80 less half a point for each letter left over: "bea" in "beatles" leaves 4, so 78.
// A match further in gives 60 less half its index: "tles" in "thebeatles" is at 6, so 57. No match
// gives 10. Emptiness is judged before spaces are dropped: "" scores 0, but three spaces count as
// a prefix of "abc", 80 - 1.5 = 78.5.
TEST (SearchResultsView, MatchScores)
{
    struct Case { const char* query; const char* candidate; double score; };
    const Case cases[] = {
        { "", "Beat", 0.0 },          { "Beat", "", 0.0 },           { "Beat", "beat", 100.0 },
        { "be at", "Beat", 100.0 },   { "bea", "Beatles", 78.0 },    { "tles", "The Beatles", 57.0 },
        { "dc", "AC/DC", 58.5 },      { "xyz", "Beatles", 10.0 },    { "   ", "abc", 78.5 },
        { "x", "   ", 10.0 },
        // Letters beyond ASCII in either case: ÄRZTE / ärzte, ärzte / Die Ärzte, izmir / İzmir.
        { "\xc3\x84RZTE", "\xc3\xa4rzte", 100.0 }, { "\xc3\xa4rzte", "Die \xc3\x84rzte", 58.5 },
        { "izmir", "\xc4\xb0zmir", 100.0 },
    };
    // The table holds UTF-8 bytes, and a juce::String made from a plain char pointer expects
    // ASCII, so both texts are wrapped in CharPointer_UTF8.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (Content::scoreMatch (juce::CharPointer_UTF8 (c.query), juce::CharPointer_UTF8 (c.candidate)), c.score)
            << c.query << " / " << c.candidate;

    // A match first found at index 120 scores 0, deeper ones below the no-match score.
    const auto deep = juce::String::repeatedString ("a", 120) + "zq";
    // 60 - 120 / 2 is 0, and one letter more in front gives -0.5: the score is not held at zero.
    // From index 101 on, a real match ranks below a text that does not match at all.
    EXPECT_DOUBLE_EQ (Content::scoreMatch ("zq", deep), 0.0);
    EXPECT_LT (Content::scoreMatch ("zq", "b" + deep), 0.0);
}

TEST (SearchResultsView, BestMatchRanksTheFirstOfEachKindAndKeepsTiesInOrder)
{
    View view;
    auto& c = view.content;
    c.artists.add (srArtist ("The Beatles", 12));
    c.albums.add (srAlbum ("Beatles For Sale", "The Beatles"));
    c.tracks.add (srTrack ("Zebra", "X", "Y"));
    // This title equals the query used below and would score 100, yet the track item expected is
    // "Zebra" with 10: just the first entry of each list is considered.
    c.tracks.add (srTrack ("tles"));

    c.query = "tles";
    auto items = c.buildBestMatchItems();
    ASSERT_EQ (items.size(), 3);
    // artist 57, album "beatlesforsale" contains "tles" at 3: 58.5, track "zebra": 10.
    EXPECT_EQ (items[0].kind, View::Album);
    EXPECT_EQ (items[1].kind, View::Artist);
    EXPECT_EQ (items[2].kind, View::Track);
    // The expected text is put together with TRANS, as the words depend on the language in use,
    // and the middle dot needs fromUTF8 because it is not ASCII.
    EXPECT_EQ (items[1].subtitle, TRANS ("Artist") + juce::String::fromUTF8 (" \xc2\xb7 12 ") + TRANS ("tracks"));
    EXPECT_EQ (items[2].subtitle, TRANS ("Track") + juce::String::fromUTF8 (" \xc2\xb7 X - Y"));

    // Empty query: all 0, order artist, album, track.
    c.query = {};
    items = c.buildBestMatchItems();
    EXPECT_EQ (items[0].kind, View::Artist);
    EXPECT_EQ (items[1].kind, View::Album);
    EXPECT_EQ (items[2].kind, View::Track);

    // Ties (57, 57, 10) never swap.
    c.albums.set (0, srAlbum ("The Beatles"));
    // The renamed album now has "tles" at index 6, just as the artist has, so both score 57 and
    // the artist must stay in front.
    c.query = "tles";
    items = c.buildBestMatchItems();
    EXPECT_EQ (items[0].kind, View::Artist);
    EXPECT_EQ (items[1].kind, View::Album);

    // Only tracks: one item.
    c.artists.clear();
    c.albums.clear();
    EXPECT_EQ (c.buildBestMatchItems().size(), 1);
}

TEST (SearchResultsView, LayoutRules)
{
    struct BlockCase { int wanted, tracks, cardHeight, cardCount, height; };
    const BlockCase blocks[] = {
        { 3, 10, 196, 3, 680 }, // rows 620: three cards 196 high beside ten rows
        { 3, 3, 186, 1, 246 },  // rows 186: only one card fits
        { 2, 0, 200, 2, 476 },  // no tracks: cards 200 high
        { 0, 4, 0, 0, 308 },
    };
    // The expected heights fit 62 for a track row, 16 between cards and 60 on top of the taller
    // column. Ten rows make 620, three cards share (620 - 2 * 16) / 3 = 196, and the block is 680.
    // Without tracks, two cards of 200 and one gap make 416, so 476.
    for (const auto& b : blocks)
    {
        const auto r = View::bestMatchBlock (b.wanted, b.tracks);
        EXPECT_EQ (r.cardHeight, b.cardHeight) << b.wanted << "/" << b.tracks;
        EXPECT_EQ (r.cardCount, b.cardCount) << b.wanted << "/" << b.tracks;
        EXPECT_EQ (r.height, b.height) << b.wanted << "/" << b.tracks;
    }

    // A width of 700 has room for four columns, as the twenty items show, but three items get two
    // columns and so two rows. At least one column remains even in a width of 10.
    const auto grid = View::gridFor (3, 700);
    EXPECT_EQ (grid.columns, 2);
    EXPECT_EQ (grid.rows, 2);
    EXPECT_EQ (View::gridFor (20, 700).columns, 4);
    EXPECT_EQ (View::gridFor (1, 10).columns, 1);

    struct StaggerCase { int items, sections, ms; };
    // Items add 30 ms each to a base of 270, so ten take 570. With no items the sections count:
    // 150 each on a base of 250, so three take 700. With neither, the time is that of one section,
    // 400.
    for (auto s : { StaggerCase { 1, 0, 300 }, { 10, 0, 570 }, { 5, 0, 420 }, { 0, 3, 700 }, { 0, 2, 550 }, { 0, 1, 400 }, { 0, 0, 400 } })
        EXPECT_EQ (View::staggerDurationMs (s.items, s.sections), s.ms) << s.items << "/" << s.sections;

    View view;
    view.staggerProgress = 0.5f;
    view.content.staggerSectionCount = 3;
    // Half way through, section 1 is a quarter into its own fade, and the cubic ease-out makes
    // that 1 - 0.75³, about 0.58. Section 2 has not begun. With a section count of 0 there is no
    // stagger and the alpha is 1 whatever the progress.
    EXPECT_NEAR (view.content.getSectionStaggerAlpha (1), 1.0f - 0.75f * 0.75f * 0.75f, 1e-5f);
    EXPECT_EQ (view.content.getSectionStaggerAlpha (2), 0.0f);
    view.content.staggerSectionCount = 0;
    EXPECT_EQ (view.content.getSectionStaggerAlpha (2), 1.0f);

    // Chip width is capped between 56 and 200.
    EXPECT_EQ (view.content.estimateChipWidth (""), 56);
    EXPECT_EQ (view.content.estimateChipWidth (juce::String::repeatedString ("W", 80)), 200);
}

TEST (SearchResultsView, StatesAndDetailLists)
{
    View view;
    view.setSize (1000, 700);
    view.setSuggestions ({ { "Amber", View::Artist } }, "am");
    EXPECT_EQ (view.viewMode, View::Suggestions);
    EXPECT_EQ (view.getContentHeight(), 64);

    // A detail list opened after suggestions (which empty the results) goes back to NoResults.
    view.showDetailFromTracks ({}, "Nobody");
    EXPECT_TRUE (view.detailMode);
    view.goBackToResults();
    EXPECT_EQ (view.viewMode, View::NoResults);

    view.setResults ("b", { srArtist ("B1"), srArtist ("B2") }, { srAlbum ("Ab") }, { srTrack ("t1"), srTrack ("t2") });
    EXPECT_EQ (view.viewMode, View::Results);
    ASSERT_EQ (view.filterTabs.size(), 4);
    // Tab 0 counts the three kinds together, 2 artists + 1 album + 2 tracks = 5, and tab 3 the
    // tracks alone.
    EXPECT_EQ (view.filterTabs[0].count, 5);
    EXPECT_EQ (view.filterTabs[3].count, 2);
    view.activeFilter = View::Albums;
    view.showDetailFromTracks ({}, "x");
    view.goBackToResults();
    EXPECT_EQ (view.activeFilter, View::All) << "back resets the filter";
    // The found tracks outlive the detail list shown over them, even an empty one, so going back
    // needs no new search.
    EXPECT_EQ (view.tracks.size(), 2);

    view.setResults ("q", {}, {}, {});
    EXPECT_EQ (view.viewMode, View::NoResults);

    // The loading phase wraps within [0, 2].
    view.showLoading();
    view.loadingPhase = 1.99f;
    // One step adds 0.03: 1.99 becomes 2.02 and wraps to 0.02. The remainder is carried over
    // instead of starting again at 0, which keeps the motion even.
    view.advanceLoadingPhase();
    EXPECT_NEAR (view.loadingPhase, 0.02f, 1e-4f);

    // A second stagger does not end early when the first one's time is up.
    view.startStaggerAnimation (10, 0);
    view.startStaggerAnimation (1, 0);
    EXPECT_EQ (view.staggerProgress, 0.0f);
}

TEST (SearchResultsView, ClicksActOnTheRegionsTheLastPaintLeft)
{
    View view;
    view.setSize (1000, 700);
    juce::StringArray log;
    view.onRecentSearchSelected = [&log] (const juce::String& q) { log.add ("run " + q); };
    view.onRemoveRecentSearch = [&log] (const juce::String& q) { log.add ("remove " + q); };
    view.onClearRecentSearches = [&log] { log.add ("clear"); };
    view.onTrackSelected = [&log] (juce::String p) { log.add ("play " + p); };
    view.setRecentSearches ({ "first", "second" }, { srTrack ("r0"), srTrack ("r1") });
    // Rows become clickable once their entrance has run. Nothing advances it here, so it is set to
    // its end before the paint that registers the regions.
    view.staggerProgress = 1.0f;
    paintOnce (view.content);

    // Reads what the last paint registered and does not paint itself. The bounds are returned by
    // value, so they stay usable when a later paint rebuilds the list; an empty rectangle means
    // there is no such region.
    auto regionOf = [&view] (int kind, int index)
    {
        for (const auto& r : view.content.hitRegions)
            if (r.kind == kind && r.index == index)
                return r.bounds;
        return juce::Rectangle<int>();
    };
    // The remove mark lies inside the chip: the remove region comes first and wins.
    const auto removeMark = regionOf (Content::RemoveRecent, 1);
    ASSERT_FALSE (removeMark.isEmpty());
    view.content.mouseDown (clickAt (view.content, removeMark.getCentre()));
    // Five pixels in from the chip's corner, not its centre, to stay on the chip itself and away
    // from its remove mark.
    view.content.mouseDown (clickAt (view.content, regionOf (Content::RecentChip, 0).getPosition() + juce::Point<int> (5, 5)));
    view.content.mouseDown (clickAt (view.content, regionOf (Content::ClearAll, -1).getCentre()));
    view.content.mouseDown (clickAt (view.content, regionOf (Content::TrackRow, 1).getCentre()));
    // The view reports clicks and leaves the lists to its owner. These callbacks just log, so
    // nothing is removed in between and one paint serves all four clicks.
    EXPECT_EQ (log, juce::StringArray ({ "remove second", "run first", "clear", "play /music/r1.flac" }));

    // A row whose index is gone from the list does nothing.
    const auto row1 = regionOf (Content::TrackRow, 1);
    // The list shrinks without a repaint, so the region of row 1 is still there while index 1 is
    // past the end. The index must be checked at the click, not when painting.
    view.content.recentlyPlayed.removeLast();
    view.content.mouseDown (clickAt (view.content, row1.getCentre()));
    EXPECT_EQ (log.size(), 4);

    // Results: a tab switches the filter, replays the entrance and lays out grids.
    juce::Array<View::ArtistResult> artists { srArtist ("A1"), srArtist ("A2"), srArtist ("A3") };
    view.setResults ("a", artists, {}, { srTrack ("t") });
    view.staggerProgress = 1.0f;
    paintOnce (view.content);
    EXPECT_TRUE (view.content.artistsStripShown);
    view.content.mouseDown (clickAt (view.content, regionOf (Content::Tab, 1).getCentre()));
    EXPECT_EQ (view.activeFilter, View::Artists);
    EXPECT_FALSE (view.content.artistsStripShown);
    EXPECT_EQ (view.content.artistCellBounds.size(), 3);
    // No animation step has run since the click, so the entrance is seen at its very start: fully
    // transparent and shifted by 12.
    EXPECT_EQ (view.content.entranceAlpha, 0.0f);
    EXPECT_EQ (view.content.entranceOffsetY, 12.0f);
}

TEST (SearchResultsView, CardStripsMapClicksToCardsAndWheelSideways)
{
    View view;
    view.setSize (800, 700);
    juce::Array<View::AlbumResult> albums;
    for (int i = 0; i < 12; ++i)
        albums.add (srAlbum ("Album " + juce::String (i)));
    view.setResults ("al", {}, albums, {});
    ASSERT_TRUE (view.content.albumsStripShown);
    auto& strip = view.content.albumsStrip;
    EXPECT_EQ (strip.cardWidth, 92);

    // No library: the click reaches the card but opens nothing; the gap and the text band's end do nothing.
    strip.mouseDown (clickAt (strip, { 16 + 92 + 5, 10 })); // in the gap
    // x = 20 lies within the first card, which spans 16 to 108; y is below its image, at the end
    // of the text. The click before was at x = 113, five past the card's right edge.
    strip.mouseDown (clickAt (strip, { 20, strip.imageSize + 36 }));
    EXPECT_FALSE (view.detailMode);

    auto& vp = view.content.albumsViewport;
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 1.0f;
    vp.mouseWheelMove (clickAt (vp, { 10, 10 }), wheel);
    EXPECT_EQ (vp.getViewPositionX(), 0) << "at the left end a positive delta stays";
    wheel.deltaY = -2.0f;
    vp.mouseWheelMove (clickAt (vp, { 10, 10 }), wheel);
    // A vertical wheel turn is used sideways, 80 pixels for each unit of delta, so -2 moves the
    // strip 160 to the right. Twelve cards of 92 are wider than the view, so there is room for it.
    EXPECT_EQ (vp.getViewPositionX(), 160);
    EXPECT_EQ (view.viewport.getViewPositionY(), 0) << "the outer list does not move";
}

TEST (SearchResultsView, PopupOverlayLetsClicksOnTheFieldThrough)
{
    juce::Component parent;
    parent.setBounds (0, 0, 800, 600);
    SearchTextEditor field;
    parent.addAndMakeVisible (field);
    field.setBounds (100, 10, 200, 30);
    SearchResultsWindow window;
    window.searchField = &field;
    int dismissed = 0;
    window.onDismiss = [&dismissed] { ++dismissed; };
    window.setBounds (100, 40, 600, 300);
    window.showPopup (parent);
    auto* overlay = window.overlay.get();
    ASSERT_NE (overlay, nullptr);
    // The field covers x 100 to 299 and y 10 to 39 in the parent, whose coordinates the overlay
    // shares. A false hitTest lets the click fall through to the field beneath. The four points
    // are the field's first and last pixels and the ones just right of and just below the last.
    EXPECT_FALSE (overlay->hitTest (100, 10));
    EXPECT_FALSE (overlay->hitTest (299, 39));
    EXPECT_TRUE (overlay->hitTest (300, 39));
    EXPECT_TRUE (overlay->hitTest (299, 40));
    window.showPopup (parent);
    EXPECT_EQ (window.overlay.get(), overlay) << "one overlay";
    // JUCE draws the last child on top, so being last is what keeps the overlay in front of its
    // siblings.
    EXPECT_EQ (parent.getChildren().getLast(), overlay);
    overlay->mouseDown (clickAt (*overlay, { 500, 500 }));
    EXPECT_EQ (dismissed, 1);

    // Hiding keeps the overlay object, it just becomes invisible. That is why the raw pointer
    // taken above may still be used below.
    window.hidePopup();
    EXPECT_FALSE (window.isVisible());
    EXPECT_FALSE (overlay->isVisible());
    // The parent grows while the popup is hidden, so showPopup has to fit the overlay to the
    // parent again; at its old size it would leave a strip where a click does not dismiss.
    parent.setSize (900, 700);
    window.showPopup (parent);
    EXPECT_EQ (overlay->getBounds(), parent.getLocalBounds());
    // Without a callback the overlay's click hides window and overlay itself, so a popup that has
    // no owner listening can still be closed.
    window.onDismiss = nullptr;
    overlay->mouseDown (clickAt (*overlay, { 500, 500 }));
    EXPECT_FALSE (window.isVisible());
    EXPECT_FALSE (overlay->isVisible());
}

TEST (SearchTextEditorLook, NavigationKeysBadgeAndGlow)
{
    struct KeyCase { juce::KeyPress key; bool handedOn; };
    const KeyCase keys[] = {
        { juce::KeyPress (juce::KeyPress::downKey), true },
        { juce::KeyPress (juce::KeyPress::upKey, juce::ModifierKeys::shiftModifier, 0), true },
        { juce::KeyPress (juce::KeyPress::escapeKey, juce::ModifierKeys::ctrlModifier, 0), true },
        { juce::KeyPress (juce::KeyPress::returnKey), true },
        { juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::altModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::ctrlModifier, 0), false },
        { juce::KeyPress ('a', {}, 'a'), false },
    };
    SearchTextEditor field;
    field.setSize (240, 28);
    bool popupOpen = true;
    field.passNavigationKeys = [&popupOpen] { return popupOpen; };
    for (const auto& k : keys)
    {
        // When keyPressed returns false, JUCE offers the key to the parent components, and so the
        // popup can be steered while the caret stays in the field. Arrows and Escape go on even
        // with a modifier, Return just when pressed alone.
        const bool handled = field.keyPressed (k.key);
        if (k.handedOn)
            EXPECT_FALSE (handled) << k.key.getTextDescription();
    }

    // The badge keeps its right edge 32 inside the field, growing to the left.
    for (const juce::String hint : { "Ctrl K", "A very long shortcut hint indeed" })
        EXPECT_EQ (SearchTextEditor::badgeBounds (hint, 240, 28).getRight(), 240 - 32) << hint;
    EXPECT_EQ (SearchTextEditor::badgeBounds ("Ctrl K", 240, 28).getY(), 5);

    // The blur keeps a flat image flat (its weights sum to 1, edges repeat) and spreads a dot.
    juce::Image flat (juce::Image::ARGB, 30, 20, true);
    // A half-transparent colour puts alpha and colour channels to the test together. Two opposite
    // corners are read because there the blur reaches beyond the image: without repeated edges
    // they would come out fainter.
    flat.clear (flat.getBounds(), juce::Colour (0x80402010));
    const auto blurredFlat = SearchTextEditor::blurGlow (flat);
    EXPECT_EQ (blurredFlat.getPixelAt (0, 0).getARGB(), flat.getPixelAt (0, 0).getARGB());
    EXPECT_EQ (blurredFlat.getPixelAt (29, 19).getARGB(), flat.getPixelAt (29, 19).getARGB());
    // The dot has 20 pixels on either side, so the edges play no part. Five pixels away it must
    // still show, eleven away it must not.
    juce::Image dot (juce::Image::ARGB, 41, 41, true);
    dot.setPixelAt (20, 20, juce::Colours::white);
    const auto spread = SearchTextEditor::blurGlow (dot);
    EXPECT_GT (spread.getPixelAt (25, 20).getAlpha(), 0);
    EXPECT_EQ (spread.getPixelAt (31, 20).getAlpha(), 0) << "ten pixels reach";
}

// An empty, unfocused field shows its placeholder and the shortcut badge side by side, and the
// placeholder is never drawn under the badge: in a field too narrow for both, the badge gives way.
TEST (SearchTextEditorLook, PlaceholderAndShortcutBadgeNeverOverlap)
{
    for (const int width : { 150, 200, 420 })
    {
        SearchTextEditor field;
        field.setSize (width, 28);
        field.setFieldColours (juce::Colours::black, juce::Colours::white, juce::Colours::transparentBlack, juce::Colours::transparentBlack);
        field.setPlaceholder ("Search title, artist, album", juce::Colour (0xffff0000));
        field.setShortcutHint ("Ctrl K");
        const auto shot = field.createComponentSnapshot (field.getLocalBounds(), true, 1.0f);
        const auto badge = SearchTextEditor::badgeBounds ("Ctrl K", width, 28);
        // Works out the expected outcome from the text's real width, since that depends on the
        // font at hand: text, left indent and 6 more must end at or before the badge's left edge.
        const bool bothFit = field.getFont().getStringWidthFloat ("Search title, artist, album") + field.getLeftIndent() + 6 <= badge.getX();
        int redBeside = 0, redUnder = 0, badgeFill = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
            {
                const auto c = shot.getPixelAt (x, y);
                // The placeholder is pure red, so a lead of 60 over green and blue finds its
                // softened edge pixels too and leaves out the greys of the badge. The left edge of
                // the badge decides which counter a red pixel goes to.
                if (c.getRed() > c.getGreen() + 60 && c.getRed() > c.getBlue() + 60)
                    ++(x >= badge.getX() ? redUnder : redBeside);
                else if (badge.contains (x, y) && c.getBrightness() < 0.5f)
                    ++badgeFill; // the hint's dark grey text on the light field
            }
        EXPECT_GT (redBeside, 20) << width;
        if (bothFit)
        {
            EXPECT_EQ (redUnder, 0) << width;
            EXPECT_GT (badgeFill, 0) << width;
        }
        else
            EXPECT_EQ (badgeFill, 0) << width << ": no badge under a placeholder it would cover";
    }
}

// The focused field repaints on every key and caret blink: its glow is blurred once per field
// size, and the kept glow paints what a fresh one would at that size.
TEST (SearchTextEditorLook, FocusedGlowIsBlurredOncePerFieldSize)
{
    // Keyboard focus needs a window on a real display. Where DISPLAY is not set the test is
    // skipped, not failed.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (keyboard focus)";
    const auto samePixels = [] (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    };
    juce::Component host;
    host.setSize (420, 120);
    // The first field starts at a width of 340 and is later narrowed to 240. The second has 240
    // from the start, so its first glow is the reference for the one rebuilt after resizing.
    SearchTextEditor field, fresh;
    host.addAndMakeVisible (field);
    host.addAndMakeVisible (fresh);
    field.setBounds (10, 10, 340, 32);
    fresh.setBounds (10, 60, 240, 32);
    // A component can take the focus once it is showing in a desktop window, so this and
    // setVisible come before grabKeyboardFocus.
    host.addToDesktop (0);
    host.setVisible (true);
    field.grabKeyboardFocus();
    ASSERT_TRUE (field.hasKeyboardFocus (true));

    const auto first = field.createComponentSnapshot (field.getLocalBounds(), false);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (samePixels (field.createComponentSnapshot (field.getLocalBounds(), false), first));
    // Six paints so far, the first and five repeats, from one blur.
    EXPECT_EQ (field.getGlowBuildCount(), 1);

    field.setSize (240, 32);
    const auto narrow = field.createComponentSnapshot (field.getLocalBounds(), false);
    EXPECT_EQ (field.getGlowBuildCount(), 2);
    // Cutting both pictures to the same 240 by 32 leaves their content to compare. If the glow of
    // the wide field had been kept, the left parts could match.
    EXPECT_FALSE (samePixels (narrow.getClippedImage ({ 0, 0, 240, 32 }), first.getClippedImage ({ 0, 0, 240, 32 })));
    fresh.grabKeyboardFocus();
    EXPECT_TRUE (samePixels (fresh.createComponentSnapshot (fresh.getLocalBounds(), false), narrow));
    host.removeFromDesktop();
}

TEST (SearchResultsView, CoversAreShapedOnceAtThePaintedPixelSize)
{
    View view;
    view.setSize (1000, 700);
    // A wide cover: red sides, a green middle square. Filling a square crops the sides.
    juce::Image cover (juce::Image::RGB, 300, 100, true);
    {
        juce::Graphics g (cover);
        g.fillAll (juce::Colours::red);
        g.setColour (juce::Colours::lime);
        g.fillRect (100, 0, 100, 100);
    }
    // The limits leave room for rounding when the cover is scaled, while the alpha test rejects
    // pixels that the shape has cut away.
    auto isGreen = [] (juce::Colour c) { return c.getAlpha() > 250 && c.getGreen() > 200 && c.getRed() < 40; };

    const auto rounded = view.shapedCover (cover, 52, View::CoverShape::Rounded, 8.0f);
    ASSERT_TRUE (rounded.isValid());
    EXPECT_EQ (rounded.getWidth(), 52);
    EXPECT_TRUE (isGreen (rounded.getPixelAt (26, 26)));
    // Cropped, pixel 3 of 52 comes from about column 106 of the cover, inside the green square.
    // Squeezed in, it would come from about column 17, which is red.
    EXPECT_TRUE (isGreen (rounded.getPixelAt (3, 26))) << "the sides are cropped, not squeezed in";
    EXPECT_TRUE (isGreen (rounded.getPixelAt (26, 0)));
    EXPECT_EQ (rounded.getPixelAt (0, 0).getAlpha(), 0) << "the rounded corner is cut";
    const auto circle = view.shapedCover (cover, 52, View::CoverShape::Circle, 0.0f);
    // This point tells the two shapes apart. It is about 27.6 from the centre and so outside a
    // circle of radius 26, but a corner rounded by 8 would still contain it.
    EXPECT_EQ (circle.getPixelAt (6, 6).getAlpha(), 0);
    EXPECT_TRUE (isGreen (circle.getPixelAt (26, 2)));

    // Made once: the same pixels come back and nothing new is kept.
    EXPECT_EQ (view.getNumShapedCovers(), 2);
    // Copies of a juce::Image share their pixel data, so equal pointers show that the kept cover
    // came back and was not drawn anew.
    EXPECT_EQ (view.shapedCover (cover, 52, View::CoverShape::Rounded, 8.0f).getPixelData(), rounded.getPixelData());
    EXPECT_EQ (view.getNumShapedCovers(), 2);

    // On a display at twice the scale the cover is shaped at twice the pixels, not enlarged.
    juce::Image frame (juce::Image::ARGB, 120, 120, true);
    {
        juce::Graphics g (frame);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        view.drawShapedCover (g, cover, 4, 4, 52, View::CoverShape::Rounded, 8);
    }
    // The third entry is the same cover and shape at 104 pixels instead of 52. Drawn at 4, it
    // covers 8 to 112 of the frame, so (60, 9) lies just inside its top edge and (9, 9) in the cut
    // corner.
    EXPECT_EQ (view.getNumShapedCovers(), 3);
    EXPECT_TRUE (isGreen (frame.getPixelAt (60, 60)));
    EXPECT_TRUE (isGreen (frame.getPixelAt (60, 9)));
    EXPECT_EQ (frame.getPixelAt (9, 9).getAlpha(), 0);

    // A track row paints its cover.
    auto track = srTrack ("covered");
    track.cover = cover;
    view.setResults ("c", {}, {}, { track });
    // The three values stand for a finished entrance. Otherwise the row could be painted faded or
    // shifted, and the pixel read below would not be the cover's plain green.
    view.staggerProgress = 1.0f;
    view.content.entranceAlpha = 1.0f;
    view.content.entranceOffsetY = 0.0f;
    juce::Image page (juce::Image::ARGB, view.content.getWidth(), juce::jmax (1, view.content.getHeight()), true);
    {
        juce::Graphics g (page);
        view.content.paintEntireComponent (g, true);
    }
    juce::Rectangle<int> row;
    for (const auto& r : view.content.hitRegions)
        if (r.kind == Content::TrackRow && r.index == 0)
            row = r.bounds;
    ASSERT_FALSE (row.isEmpty());
    // 31 is half of a row's height of 62, and 82 from its left edge falls on the cover.
    EXPECT_TRUE (isGreen (page.getPixelAt (row.getX() + 82, row.getY() + 31)));
}

namespace searchviewtest_detail
{
// The same seed gives the same picture, so two popups built separately can be compared pixel by
// pixel. The random colours are made opaque because their alpha would be random too.
juce::Image coverImage (int seed)
{
    juce::Random r (seed);
    juce::Image image (juce::Image::RGB, 120, 120, false);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (r.nextInt()).withAlpha (1.0f));
    g.setColour (juce::Colour (r.nextInt()).withAlpha (1.0f));
    g.fillEllipse (20.0f, 30.0f, 70.0f, 60.0f);
    return image;
}

// The popup window with results that fill more than its height, as the controller shows them.
struct PopupWithResults
{
    SearchResultsWindow window;
    // Refers into the window, so the window has to be declared before it.
    View& view = window.results;

    PopupWithResults()
    {
        window.setSize (1000, 700);
        juce::Array<View::TrackResult> tracks;
        for (int i = 0; i < 14; ++i)
        {
            auto t = srTrack ("Harbor song " + juce::String (i), "Ensemble " + juce::String (i % 3), "Sessions");
            // The seeds start at 0, 100 and 200 for tracks, albums and artists, so no two entries
            // are given the same one.
            t.cover = coverImage (i);
            tracks.add (t);
        }
        juce::Array<View::AlbumResult> albums;
        for (int i = 0; i < 9; ++i)
        {
            auto a = srAlbum ("Harbor album " + juce::String (i));
            a.cover = coverImage (100 + i);
            albums.add (a);
        }
        juce::Array<View::ArtistResult> artists;
        for (int i = 0; i < 7; ++i)
        {
            auto a = srArtist ("Harbor band " + juce::String (i));
            a.cover = coverImage (200 + i);
            artists.add (a);
        }
        show (artists, albums, tracks);
    }

    void show (const juce::Array<View::ArtistResult>& ar, const juce::Array<View::AlbumResult>& al,
               const juce::Array<View::TrackResult>& tr)
    {
        // New results begin a new entrance, so settling has to come after them.
        view.setResults ("harbor", ar, al, tr);
        settle();
    }

    // What the end of the fade-in leaves: the sections at full strength, the canvas repainted.
    void settle()
    {
        view.staggerProgress = 1.0f;
        view.content.setAlpha (1.0f);
        // Assigning staggerProgress notifies nobody. The repaint is what makes a kept picture of
        // the canvas out of date; without it the next frame could still show the old state.
        view.content.repaint();
    }

    juce::Image frame()
    {
        juce::Image image (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
        juce::Graphics g (image);
        // The true ignores the alpha of the window alone. That of its children still counts, so a
        // half-faded canvas appears faded in the picture.
        window.paintEntireComponent (g, true);
        return image;
    }
};
} // namespace searchviewtest_detail

TEST (SearchResultsView, ScrolledFramesEqualTheCanvasPaintedStraight)
{
    PopupWithResults kept, straight;
    // Without its cached image this popup draws its canvas directly, which makes it the reference
    // for the one that keeps its picture.
    straight.view.content.setCachedComponentImage (nullptr);
    auto maxY = [] (PopupWithResults& p) { return juce::jmax (0, p.view.content.getHeight() - p.view.viewport.getViewHeight()); };
    // More than 300 to scroll makes the step to 150 a place in the middle, with content cut off
    // both above and below.
    ASSERT_GT (maxY (kept), 300) << "the results must scroll";

    struct Step
    {
        const char* what;
        std::function<void (PopupWithResults&)> apply;
    };
    // The steps build on one another, as both popups keep their state: going back to the results,
    // for one, needs the artist's list opened just before. A new step must leave what the next one
    // expects.
    const Step steps[] = {
        { "first frame", [] (PopupWithResults&) {} },
        { "scrolled", [] (PopupWithResults& p) { p.view.viewport.setViewPosition (0, 150); } },
        { "to the end", [maxY] (PopupWithResults& p) { p.view.viewport.setViewPosition (0, maxY (p)); } },
        { "back to the top", [] (PopupWithResults& p) { p.view.viewport.setViewPosition (0, 0); } },
        { "a row selected by key", [] (PopupWithResults& p)
          {
              p.view.selectedIndex = 3;
              p.view.content.repaint();
          } },
        { "a card strip scrolled", [] (PopupWithResults& p)
          {
              // No repaint is asked for here: scrolling a strip nested in the canvas has to
              // refresh the kept picture by itself.
              p.view.content.albumsViewport.setViewPosition (90, 0);
              p.view.content.artistsViewport.setViewPosition (40, 0);
          } },
        { "the tracks tab", [] (PopupWithResults& p)
          {
              p.view.activeFilter = View::Tracks;
              // The filter is a plain field, so a change of it moves nothing. The layout must be
              // redone for the tab's own contents before the canvas is painted again.
              p.view.content.resized();
              p.view.content.repaint();
          } },
        { "an artist's list", [] (PopupWithResults& p)
          {
              juce::Array<MusicFile> files;
              for (int i = 0; i < 30; ++i)
              {
                  MusicFile f;
                  f.title = "Listed " + juce::String (i);
                  f.artist = "Harbor band 2";
                  f.filePath = "/music/listed" + juce::String (i) + ".flac";
                  f.duration = 180.0 + i;
                  files.add (f);
              }
              p.view.showDetailFromTracks (files, "Harbor band 2");
              // Thirty rows of 62 make 1860, well over the popup's 700, so 420 can be reached. The
              // kept picture must follow a new list and a new position at once.
              p.view.viewport.setViewPosition (0, 420);
          } },
        { "back to the results", [] (PopupWithResults& p) { p.view.goBackToResults(); } },
        { "new results", [] (PopupWithResults& p)
          {
              // Far less than before and no albums at all: nothing of the earlier canvas may be
              // left in the kept picture.
              p.show ({ srArtist ("Other") }, {}, { srTrack ("One"), srTrack ("Two") });
          } },
        { "suggestions", [] (PopupWithResults& p)
          {
              juce::Array<View::SuggestionResult> list;
              list.add ({ "Amber", View::Artist });
              list.add ({ "Amber Road", View::Album });
              list.add ({ "Ambient", View::Track });
              p.view.setSuggestions (list, "am");
              p.settle();
          } },
        { "a suggestion under the mouse", [] (PopupWithResults& p)
          {
              p.view.content.mouseMove (clickAt (p.view.content, { 300, 50 }));
          } },
        { "fading", [] (PopupWithResults& p) { p.view.content.setAlpha (0.4f); } },
    };
    for (const auto& step : steps)
    {
        step.apply (kept);
        step.apply (straight);
        // A few pixels are allowed to differ, since blending a kept picture may round otherwise
        // than drawing straight. A failure names its step and lets the later ones run.
        EXPECT_LE (korvotest::countDifferingPixels (kept.frame(), straight.frame(), 4), 8) << step.what;
    }
}

TEST (SearchResultsView, PopupPanelPaintsThePixelsOfItsWholePicture)
{
    for (const bool translucent : { false, true })
    {
        SearchResultsWindow window;
        window.translucent = translucent;
        window.setSize (640, 420);
        // The panel as it is drawn whole.
        juce::Image whole (juce::Image::ARGB, 640, 420, true);
        {
            juce::Graphics g (whole);
            window.paint (g);
            // The first paint also fills panelCache, which holds the panel in one piece. It is
            // drawn below as the reference, so it has to exist by now.
            ASSERT_TRUE (window.panelCache.isValid());
        }
        juce::Image expected (juce::Image::ARGB, 640, 420, true);
        {
            juce::Graphics g (expected);
            g.drawImageAt (window.panelCache, 0, 0);
        }
        EXPECT_EQ (korvotest::countDifferingPixels (whole, expected, 0), 0) << translucent;

        // Through a clip that cuts a corner and the middle, as a repaint of part of it does.
        juce::Image part (juce::Image::ARGB, 640, 420, true), partExpected (juce::Image::ARGB, 640, 420, true);
        for (auto* image : { &part, &partExpected })
        {
            juce::Graphics g (*image);
            // Both images get the same clip. It starts at (3, 5), cutting the top left corner, and
            // ends at (403, 305), in the middle of the panel.
            g.reduceClipRegion ({ 3, 5, 400, 300 });
            if (image == &part)
                window.paint (g);
            else
                g.drawImageAt (window.panelCache, 0, 0);
        }
        EXPECT_EQ (korvotest::countDifferingPixels (part, partExpected, 0), 0) << translucent;
        // Two blank images would be equal as well. A difference between the centre and the corner
        // shows that a panel was really painted.
        EXPECT_NE (whole.getPixelAt (320, 210), whole.getPixelAt (0, 0)) << "the inside and the corner differ";
    }
}
