/*
 * Checks the playlist cards and the page that holds them, from the generated tile images up to
 * deleting, renaming and choosing covers. The page tests run against a real library database in a
 * temporary folder, filled with generated tracks whose album covers can be told apart by colour. A
 * typical test creates playlists in the library, rebuilds the page, pumps the message loop until
 * the cover batch has ended, and then compares the page's infos with its cards. Menus,
 * confirmations, warnings and the start of cover jobs are reached through replaceable callbacks on
 * the page, so a test can answer or delay them itself.
 */
#include <gtest/gtest.h>

#include "Library/CoverManager.h"
#include "Support/GeneratedTrackLibrary.h"
#include "Support/TestUtil.h"
#include "UI/TrackList/PlaylistsPageComponent.h"
#include "Utils/AssetsManager.h"

using korvotest::runMessageLoopUntil;
using Info = PlaylistsPageComponent::PlaylistInfo;

namespace
{
// The order matters: card i of a fresh page has to carry smartIds[i]. These six take cards 0 to 5,
// which is why the tests find the first user playlist at card 6.
const juce::StringArray smartIds { "favorites", "recently_added", "most_played", "daily_mix", "rediscover", "quick_hits" };

// Colour distance over the three channels.
int distance (juce::Colour a, juce::Colour b)
{
    // The channels are promoted to int before subtracting, so negative differences survive until
    // abs. The result runs from 0 to 765 and ignores alpha.
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

// Tracks of generated album `album` (11 tracks each, one shared cover key).
juce::StringArray albumPaths (int album, int count)
{
    juce::StringArray paths;
    // albumPaths (1, 2) gives tracks 11 and 12. A count above 11 would run on into the next album
    // and bring in a second cover.
    for (int i = 0; i < count; ++i)
        paths.add (korvotest::generatedTrack (album * 11 + i).filePath);
    return paths;
}

// One path per album, for `albums` distinct covers.
juce::StringArray pathsOfAlbums (int firstAlbum, int albums)
{
    juce::StringArray paths;
    // pathsOfAlbums (5, 3) takes tracks 55, 66 and 77, the first of albums 5, 6 and 7.
    for (int a = firstAlbum; a < firstAlbum + albums; ++a)
        paths.add (korvotest::generatedTrack (a * 11).filePath);
    return paths;
}

// Which generated album cover a thumbnail shows, by the colour near its top-left corner; -1 when none.
int albumOfThumbnail (const juce::Image& image, int albums)
{
    if (! image.isValid())
        return -1;
    // The point is a tenth of the way in from both edges, so a thumbnail and a full cover of
    // another size are compared at the same relative place.
    const auto probe = image.getPixelAt (image.getWidth() / 10, image.getHeight() / 10);
    // The starting distance doubles as the cutoff: a cover has to be closer than 40 to count,
    // otherwise the answer stays -1. On a tie the lower album number wins.
    int best = -1, bestDistance = 40;
    for (int a = 0; a < albums; ++a)
    {
        auto cover = korvotest::generatedCover (a);
        const auto d = distance (probe, cover.getPixelAt (cover.getWidth() / 10, cover.getHeight() / 10));
        if (d < bestDistance)
            best = a, bestDistance = d;
    }
    return best;
}

// The music-note tile without loading the assets (which would also switch later tests' language).
struct MusicNoteStandIn
{
    juce::Image previous = AssetsManager::getInstance().musicNoteImage;
    MusicNoteStandIn() { AssetsManager::getInstance().musicNoteImage = generatePlaceholderThumb ("note", 64); }
    ~MusicNoteStandIn() { AssetsManager::getInstance().musicNoteImage = previous; }
};

// A library, a cover manager and a page wired together. Member order is part of the design: the
// page holds raw pointers to lib and covers, and lib has its database inside tmp, so each is
// declared after what it depends on and destroyed before it.
struct PlaylistsRig
{
    MusicNoteStandIn note;
    korvotest::TempDir tmp;
    MusicLibrary lib;
    CoverManager covers;
    std::unique_ptr<PlaylistsPageComponent> page;

    // The default of 110 tracks makes ten full albums, numbers 0 to 9, and so ten distinct covers.
    explicit PlaylistsRig (int tracks = 110, bool withCoverManager = true)
    {
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        EXPECT_TRUE (korvotest::fillGeneratedLibrary (lib, tracks, true));
        page = std::make_unique<PlaylistsPageComponent>();
        page->musicLibrary = &lib;
        page->coverManager = withCoverManager ? &covers : nullptr;
        page->setSize (1440, 900);
    }

    ~PlaylistsRig()
    {
        // The order counts: first the background jobs end, then the page goes, then the message
        // loop runs briefly so that callbacks already posted are handled while lib and covers
        // still exist. The members are destroyed after this body.
        page->waitForCoverJobs (60000);
        page.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }

    // Adds the playlist to the library alone; the page has no card for it until the next rebuild.
    // An empty path list gives a playlist without tracks.
    juce::String playlist (const juce::String& name, const juce::StringArray& paths)
    {
        const auto id = lib.createPlaylist (name, {});
        if (! paths.isEmpty())
            lib.addTracksToPlaylist (id, paths);
        return id;
    }

    void rebuildAndSettle()
    {
        // Playlist tracks are read from library.db, which the library's save thread updates later.
        lib.persistPlaylistsAndFavorites();
        page->rebuildPlaylistInfoAsync();
        // ASSERT_TRUE leaves just this helper when it fails. The calling test goes on, so a
        // timeout here can be followed by further failures there.
        ASSERT_TRUE (runMessageLoopUntil ([this] { return ! page->isLoadingCovers(); }, 60000));
    }

    // Returns a copy, so a test can keep the state from before an action and compare it with the
    // state after. An unknown id records a failure and gives a default Info, and the test
    // continues.
    Info info (const juce::String& id) const
    {
        for (auto& i : page->getInfos())
            if (i.id == id)
                return i;
        ADD_FAILURE() << "no card for " << id;
        return {};
    }
};
} // namespace

//==================================================================================================
// Generated images

TEST (PlaylistCardImages, SameTextSameColoursAndTextsDifferingInTheLastDigitDiffer)
{
    const auto a = generatePlaceholderThumb ("Road Trip 1", 128);
    const auto again = generatePlaceholderThumb ("Road Trip 1", 128);
    const auto b = generatePlaceholderThumb ("Road Trip 2", 128);
    // The points below go up to 126, so the size has to hold before they are read.
    ASSERT_EQ (a.getWidth(), 128);
    // Opposite corners sit at the two ends of the diagonal gradient and clear of the letter, so
    // both end colours have to depend on the text.
    for (auto p : { juce::Point<int> (1, 1), juce::Point<int> (126, 126) })
    {
        EXPECT_EQ (a.getPixelAt (p.x, p.y), again.getPixelAt (p.x, p.y));
        EXPECT_GT (distance (a.getPixelAt (p.x, p.y), b.getPixelAt (p.x, p.y)), 0);
    }
    const auto bg = generateFallbackBackground ("Road Trip", 432, 243);
    EXPECT_EQ (bg.getWidth(), 432);
    EXPECT_EQ (bg.getHeight(), 243);
    EXPECT_EQ (bg.getPixelAt (5, 5), generateFallbackBackground ("Road Trip", 432, 243).getPixelAt (5, 5));
    // The background takes other seeds than the tile of the same text.
    EXPECT_GT (distance (bg.getPixelAt (0, 0), generatePlaceholderThumb ("Road Trip", 128).getPixelAt (0, 0)), 0);
}

TEST (PlaylistCardImages, TileCarriesALetterOnlyWhenTheTextHasOne)
{
    // A diagonal gradient is symmetric about the diagonal; a letter is not.
    auto asymmetry = [] (const juce::Image& image)
    {
        // Each pixel below the diagonal is compared with its mirror image above it, and the
        // largest difference is kept. Every second row and column is enough to hit a letter's
        // strokes.
        int worst = 0;
        for (int y = 0; y < image.getHeight(); y += 2)
            for (int x = 0; x < y; x += 2)
                worst = juce::jmax (worst, distance (image.getPixelAt (x, y), image.getPixelAt (y, x)));
        return worst;
    };
    struct Case { const char* text; bool letter; };
    // Blank text counts as having no letter, and the leading spaces of "  Jazz" must not hide the
    // J.
    for (auto c : { Case { "", false }, Case { "    ", false }, Case { "mix", true }, Case { "  Jazz", true } })
    {
        const auto tile = generatePlaceholderThumb (c.text, 128);
        // The threshold of 30 leaves room for small differences in the drawn gradient, while a
        // letter's strokes stand out far more.
        EXPECT_EQ (asymmetry (tile) > 30, c.letter) << "\"" << c.text << "\"";
    }
}

//==================================================================================================
// Card

TEST (PlaylistCard, MosaicLayoutFollowsTheRealCoverCount)
{
    // real is the number of true covers reported for the list, thumbs the number of images handed
    // over, and drawn the number of tiles expected from them.
    struct Case { bool user; int real; int thumbs; int drawn; bool fourColumns; };
    // User playlists choose the layout by real covers: 3 real covers draw two large tiles, while 5
    // real covers among 8 images switch to four columns and draw all 8. Smart lists report 0 real
    // covers, so there 5 images give four columns and 3 images give two tiles.
    const Case cases[] = {
        { true, 0, 1, 1, false },  // music note only
        { true, 3, 3, 2, false },
        { true, 5, 8, 8, true },
        { false, 0, 5, 5, true },  // smart lists count their thumbnails
        { false, 0, 3, 2, false },
    };
    for (auto c : cases)
    {
        PlaylistsPageComponent::PlaylistCard card;
        card.setSize (432, 243);
        Info info;
        info.isUserPlaylist = c.user;
        info.isSmart = ! c.user;
        info.realCoverCount = c.real;
        for (int i = 0; i < c.thumbs; ++i)
            info.thumbnails.add (generatePlaceholderThumb (juce::String (i), 128));
        card.setInfo (info);
        const auto tiles = card.getMosaicTiles();
        // Fatal on a mismatch, because the checks below index into tiles.
        ASSERT_EQ (tiles.size(), c.drawn) << c.user << " " << c.real << " " << c.thumbs;
        if (c.fourColumns)
        {
            // s = min((432 - 50) / 4, (243 - 96) / 2) = 73; second row 6 px under the first, block 22 px above the bottom.
            EXPECT_EQ (tiles[0], juce::Rectangle<float> (16.0f, 243.0f - 22.0f - 146.0f, 73.0f, 73.0f));
            // Tile 5 is the second one in the second row: x = 16 + 73 + 6 = 95 and y = 75 + 73 + 6
            // = 154.
            if (tiles.size() > 5)
                EXPECT_EQ (tiles[5], juce::Rectangle<float> (16.0f + 79.0f, 243.0f - 22.0f - 146.0f + 79.0f, 73.0f, 73.0f));
            // Five tiles already need a second row, since a row holds four; the last tile then
            // lies lower than the first.
            EXPECT_EQ (tiles.getLast().getY() > tiles[0].getY(), c.drawn > 4);
        }
        else
        {
            // s = min((432 - 38) / 2, 243 - 90) = 153, 16 px from the left and bottom edges.
            EXPECT_EQ (tiles[0], juce::Rectangle<float> (16.0f, 243.0f - 16.0f - 153.0f, 153.0f, 153.0f));
        }
    }
}

TEST (PlaylistCard, CountPillFollowsTheNameOrIsLeftOutWithoutRoom)
{
    // The pill's position is asked for after a change of size and after a change of info, so it
    // has to follow both.
    PlaylistsPageComponent::PlaylistCard card;
    Info info;
    info.name = "Mix";
    info.trackCount = 12;
    card.setInfo (info);

    card.setSize (432, 243);
    const auto shortName = card.getCountPillX();
    EXPECT_GT (shortName, 16);
    EXPECT_LT (shortName, 100);

    info.name = juce::String::repeatedString ("Very long playlist name ", 6);
    card.setInfo (info);
    const auto longName = card.getCountPillX();
    EXPECT_GT (longName, shortName);
    // That is 334 px: a long name is cut to its room, and the pill stops there instead of being
    // pushed off the card.
    EXPECT_LE (longName, 432 - 122 + 24); // never past the name's room

    // At 60 px there is no room for a pill, which is reported as -1 rather than as a position.
    card.setSize (60, 60);
    EXPECT_EQ (card.getCountPillX(), -1);
}

TEST (PlaylistCard, ButtonsFadeInAndTakeClicksOnlyWhileHovered)
{
    // Replaces the animation clock so that fades run without real waiting. The source captures
    // this object, so it has to be uninstalled before the object goes, which the destructor does
    // by passing nullptr. It is declared ahead of the card and so outlives it.
    struct FakeClock
    {
        double now = 1000.0;
        FakeClock() { korvo::anim::Clock::setSourceForTesting ([this] { return now; }); }
        ~FakeClock() { korvo::anim::Clock::setSourceForTesting (nullptr); }
        void advance (double ms) { now += ms; korvo::anim::AnimatorUpdater::updateAllForTesting(); }
    } clock;

    PlaylistsPageComponent::PlaylistCard card;
    card.setSize (432, 243);
    Info info;
    info.id = "p1";
    info.isUserPlaylist = true;
    card.setInfo (info);
    EXPECT_TRUE (card.getMoreButton().isVisible());
    EXPECT_FALSE (card.hasHeartIcon());

    // Starts as true so that the expected false has to come from the button.
    bool intercepts = true, children = true;
    card.getPlayButton().getInterceptsMouseClicks (intercepts, children);
    EXPECT_FALSE (intercepts);
    EXPECT_EQ (card.getPlayButton().getAlpha(), 0.0f);

    card.startHoverAnimation (1.0f);
    // Two updates bring the fake time to 401 ms after the start, by which the fade has to be
    // complete. Progress is then exactly 1, and the buttons take clicks.
    clock.advance (1);
    clock.advance (400);
    EXPECT_FLOAT_EQ (card.getHoverProgress(), 1.0f);
    card.getPlayButton().getInterceptsMouseClicks (intercepts, children);
    EXPECT_TRUE (intercepts);
    card.getMoreButton().getInterceptsMouseClicks (intercepts, children);
    EXPECT_TRUE (intercepts);
    EXPECT_EQ (card.getPlayButton().getAlpha(), 1.0f);

    // The same steps backwards: once faded out, the invisible buttons must let clicks through to
    // the card again.
    card.startHoverAnimation (0.0f);
    clock.advance (1);
    clock.advance (400);
    EXPECT_FLOAT_EQ (card.getHoverProgress(), 0.0f);
    card.getMoreButton().getInterceptsMouseClicks (intercepts, children);
    EXPECT_FALSE (intercepts);

    // The same card is reused with just the id and the user flag changed, so setInfo has to take
    // back the More button and add the heart, not merely set up a new card.
    info.id = "favorites";
    info.isUserPlaylist = false;
    card.setInfo (info);
    EXPECT_FALSE (card.getMoreButton().isVisible());
    EXPECT_TRUE (card.hasHeartIcon());
}

//==================================================================================================
// Page

TEST (PlaylistsPage, SmartListsFirstThenUserPlaylistsInLibraryOrder)
{
    PlaylistsRig rig;
    rig.rebuildAndSettle();
    ASSERT_EQ (rig.page->getNumCards(), 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (rig.page->getCard (i)->getInfo().id, smartIds[i]);
        EXPECT_TRUE (rig.page->getCard (i)->getInfo().isSmart);
    }

    // Created in this order, so the two lists are expected at places 6 and 7. The one without
    // tracks gets a hint as its subtitle instead of the usual text.
    const auto empty = rig.playlist ("Empty", {});
    const auto full = rig.playlist ("Full", albumPaths (0, 4));
    rig.rebuildAndSettle();
    ASSERT_EQ (rig.page->getNumCards(), 8);
    const auto infos = rig.page->getInfos();
    EXPECT_EQ (infos[6].id, empty);
    EXPECT_EQ (infos[6].trackCount, 0);
    EXPECT_EQ (infos[6].subtitle, TRANS ("TapToAddSongs"));
    EXPECT_EQ (infos[7].id, full);
    EXPECT_EQ (infos[7].trackCount, 4);
    EXPECT_EQ (infos[7].subtitle, TRANS ("UserPlaylist"));
    EXPECT_TRUE (infos[7].isUserPlaylist);
    // A smart list shows its sidebar entry's count, not the number of tracks fetched for covers.
    int sidebarCount = -1;
    for (auto& item : rig.lib.getPlaylistItems())
        if (item.id == "recently_added")
            sidebarCount = item.count;
    // The initial -1 makes a missing sidebar entry fail here. The upper bound of 110, the whole
    // library, shows that the count is not simply the number of tracks.
    ASSERT_GT (sidebarCount, 0);
    EXPECT_LT (sidebarCount, 110);
    EXPECT_EQ (infos[1].trackCount, sidebarCount);
}

TEST (PlaylistsPage, GridColumnsAndCardSizesFollowTheViewportWidth)
{
    struct Case { int viewportWidth; int columns; int w; int h; };
    PlaylistsRig rig;
    for (int i = 0; i < 4; ++i)
        rig.playlist ("P" + juce::String (i), {});
    rig.rebuildAndSettle();
    ASSERT_EQ (rig.page->getNumCards(), 10);
    // These widths lie on both sides of a change in columns. The page takes the fewest columns,
    // with 20 px gaps, whose cards are at most 432 px wide: 433 needs two, (433 - 20) / 2 = 206,
    // and 885 needs three, (885 - 40) / 3 = 281. The height is 9/16 of the width, rounded down, so
    // 281 gives 158.
    for (auto c : { Case { 432, 1, 432, 243 }, Case { 433, 2, 206, 115 }, Case { 884, 2, 432, 243 }, Case { 885, 3, 281, 158 } })
    {
        // The page is 32 px wider than its viewport; the next line confirms this before any card
        // is measured.
        rig.page->setSize (c.viewportWidth + 32, 900);
        ASSERT_EQ (rig.page->getViewport().getWidth(), c.viewportWidth);
        const auto first = rig.page->getCard (0)->getBounds();
        EXPECT_EQ (first, juce::Rectangle<int> (0, 8, c.w, c.h)) << c.viewportWidth;
        // The card after the first row starts a new one.
        EXPECT_EQ (rig.page->getCard (c.columns)->getBounds().getTopLeft(), juce::Point<int> (0, 8 + c.h + 20)) << c.viewportWidth;
        // Division rounded up: 10 cards in 3 columns need 4 rows.
        const int rows = (10 + c.columns - 1) / c.columns;
        // The container has 8 px above the first row, 8 px below the last and 20 px between rows.
        // Four rows of 158 px give 8 + 632 + 60 + 8 = 708, the same as 4 * 178 - 4.
        EXPECT_EQ (rig.page->getCardsContainer().getHeight(), rows * (c.h + 20) - 4) << c.viewportWidth;
    }
}

// A user far down a long list of playlists stays where they are when the cards are laid out
// again: before, every layout put the container back at the top of the viewport.
TEST (PlaylistsPage, TheCardsKeepTheirScrollPlaceThroughLayoutsDeletionsAndRebuilds)
{
    PlaylistsRig rig (22);
    juce::StringArray ids;
    for (int i = 0; i < 30; ++i)
        ids.add (rig.playlist ("List " + juce::String (i), {}));
    rig.rebuildAndSettle();
    auto& viewport = rig.page->getViewport();
    const int place = 600;
    // The cards must reach well past the chosen place. If a deletion made the container too short
    // for it, the viewport would clamp the position and the check would fail for that reason
    // alone.
    ASSERT_GT (rig.page->getCardsContainer().getHeight() - viewport.getViewHeight(), place + 300);
    // Answers yes at once, so the deletion is done by the time showDeletePlaylistConfirm returns.
    rig.page->confirmDeletion = [] (const juce::String&, const juce::String&, std::function<void (bool)> answer) { answer (true); };

    // One pixel more in height is enough to trigger a layout. The actions build on each other: the
    // deletion stays in force for the rebuild, which leaves 29 user cards at the end.
    const std::pair<const char*, std::function<void()>> actions[] = {
        { "window resized", [&] { rig.page->setSize (1440, 901); } },
        { "a playlist deleted", [&] { rig.page->showDeletePlaylistConfirm (ids[0], "List 0"); } },
        { "cards rebuilt", [&] { rig.rebuildAndSettle(); } },
    };
    for (auto& [what, action] : actions)
    {
        // Set again before each action, so a jump caused by one cannot affect the next.
        viewport.setViewPosition (0, place);
        ASSERT_EQ (viewport.getViewPositionY(), place);
        action();
        EXPECT_EQ (viewport.getViewPositionY(), place) << what;
    }
    EXPECT_EQ (rig.page->getNumCards(), 6 + 29);
}

TEST (PlaylistsPage, ClicksOpenAndPlayByIdAndSmartCardsHaveNoMenu)
{
    PlaylistsRig rig;
    const auto id = rig.playlist ("Mine", albumPaths (1, 2));
    rig.rebuildAndSettle();
    juce::StringArray opened, played;
    rig.page->onPlaylistClicked = [&] (const juce::String& s) { opened.add (s); };
    rig.page->onPlayPlaylist = [&] (const juce::String& s) { played.add (s); };

    auto* smart = rig.page->getCard (2);
    EXPECT_FALSE (static_cast<bool> (smart->onContextMenu));
    smart->onClick();
    rig.page->getCard (6)->onPlay();
    // Comparing whole lists also catches a callback that fires twice or a click that ends up in
    // the other list.
    EXPECT_EQ (opened, juce::StringArray ("most_played"));
    EXPECT_EQ (played, juce::StringArray (id));
}

TEST (PlaylistsPage, CoversMosaicsAndBackgroundsPerList)
{
    PlaylistsRig rig (110);
    const auto noTracks = rig.playlist ("Nothing", {});
    const auto five = rig.playlist ("Five", pathsOfAlbums (0, 5));
    const auto three = rig.playlist ("Three", pathsOfAlbums (5, 3));
    const auto shared = rig.playlist ("Shared", albumPaths (2, 3)); // three tracks of one album
    const auto own = rig.playlist ("Own", pathsOfAlbums (0, 2));
    // Track 99 belongs to album 9, while the playlist's own tracks come from albums 0 and 1, so
    // the colour shows which source was used.
    rig.lib.setPlaylistCover (own, korvotest::generatedCoverKey (9 * 11));
    rig.rebuildAndSettle();

    const auto empty = rig.info (noTracks);
    ASSERT_EQ (empty.thumbnails.size(), 1);
    // Comparing juce::Image objects tests whether they share the same pixel data, not whether they
    // look alike. The list therefore has to use the very image held by AssetsManager, and it does
    // not count as a real cover.
    EXPECT_TRUE (empty.thumbnails[0] == AssetsManager::getInstance().musicNoteImage);
    EXPECT_EQ (empty.realCoverCount, 0);
    EXPECT_FALSE (empty.coverImage.isValid());
    ASSERT_TRUE (empty.backgroundImage.isValid());
    EXPECT_EQ (empty.backgroundImage.getPixelAt (200, 100), generateFallbackBackground ("Nothing", 432, 243).getPixelAt (200, 100));

    const auto f = rig.info (five);
    const auto t = rig.info (three);
    EXPECT_EQ (t.thumbnails.size(), 3);
    EXPECT_EQ (t.realCoverCount, 3);

    const auto s = rig.info (shared);
    // Three tracks with one cover key give a single thumbnail, not three equal ones.
    ASSERT_EQ (s.thumbnails.size(), 1);
    EXPECT_EQ (albumOfThumbnail (s.thumbnails[0], 10), 2);

    // The playlist's own cover wins over its tracks' covers, for the card and its background.
    const auto o = rig.info (own);
    EXPECT_EQ (albumOfThumbnail (o.coverImage, 10), 9);
    // The expected image comes from the same blur function and the playlist's own cover, so the
    // comparison is about which cover and settings the page used, not about the blur itself.
    const auto expected = CoverManager::getBlurredBackground (own + "|" + korvotest::generatedCoverKey (99) + "|playlist_bg",
                                                              o.coverImage, 432, 243, 0.65f, 16, 1, CoverManager::Simple);
    ASSERT_TRUE (o.backgroundImage.isValid());
    EXPECT_LT (distance (o.backgroundImage.getPixelAt (216, 120), expected.getPixelAt (216, 120)), 4);

    // A smart list gets its covers and never placeholder tiles: 110 tracks are ten albums.
    const auto recent = rig.info ("recently_added");
    // Ten covers are available, but a card takes at most eight. The real cover count stays 0 for a
    // smart list, and its layout goes by the thumbnails.
    EXPECT_EQ (recent.thumbnails.size(), 8);
    EXPECT_EQ (recent.realCoverCount, 0);
    EXPECT_TRUE (recent.backgroundImage.isValid());
}

TEST (PlaylistsPage, WithoutCoverManagerTheBatchStillEndsAndCardsKeepTheirPlaceholder)
{
    // With no cover manager, loading still has to be reported as finished, or rebuildAndSettle
    // would run into its timeout. The cards then lack even the music note.
    PlaylistsRig rig (40, false);
    rig.playlist ("Mine", albumPaths (0, 3));
    rig.rebuildAndSettle();
    for (auto& info : rig.page->getInfos())
    {
        EXPECT_TRUE (info.thumbnails.isEmpty()) << info.id;
        EXPECT_FALSE (info.backgroundImage.isValid()) << info.id;
    }
}

// Results that arrive after the grid changed land on the card of their own playlist, or nowhere.
TEST (PlaylistsPage, LateCoverResultsFindTheirOwnPlaylist)
{
    enum class Change { deleteFirst, deleteFirstThenRebuild };
    for (auto change : { Change::deleteFirst, Change::deleteFirstThenRebuild })
    {
        PlaylistsRig rig (110);
        juce::StringArray ids;
        // Playlist a gets two tracks of album a * 2, so each has one cover of its own and a result
        // on the wrong card shows as a wrong colour.
        for (int a = 0; a < 5; ++a)
            ids.add (rig.playlist ("Album " + juce::String (a), albumPaths (a * 2, 2)));

        // Manual reset: one signal releases every waiting job, and jobs that start later pass
        // straight through.
        juce::WaitableEvent gate (true);
        // Atomic because the cover jobs count themselves in from their own threads while this
        // thread polls.
        std::atomic<int> started { 0 };
        rig.page->coverJobStarting = [&] (const juce::String&) { ++started; gate.wait (60000); };
        rig.page->confirmDeletion = [] (const juce::String&, const juce::String&, std::function<void (bool)> answer) { answer (true); };
        bool changed = false;
        rig.page->onPlaylistsChanged = [&] { changed = true; };

        rig.lib.persistPlaylistsAndFavorites();
        rig.page->rebuildPlaylistInfoAsync();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return started.load() >= 2; }, 60000));
        // Two jobs are held at the gate while the first playlist goes. The remaining cards each
        // move up one place, so a result delivered by its old position would land on a neighbour.
        rig.page->showDeletePlaylistConfirm (ids[0], "Album 0");
        EXPECT_TRUE (changed);
        ASSERT_EQ (rig.page->getNumCards(), 6 + 4);
        EXPECT_EQ (rig.page->getCard (6)->getInfo().id, ids[1]);
        if (change == Change::deleteFirstThenRebuild)
        {
            // The rebuild drops the queued jobs; the two already running finish into the old batch.
            rig.page->rebuildPlaylistInfoAsync();
            EXPECT_TRUE (rig.page->isLoadingCovers());
        }
        gate.signal();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! rig.page->isLoadingCovers(); }, 60000));
        // The jobs use gate and started, which are destroyed before rig, so they have to be over
        // before the scope ends.
        rig.page->waitForCoverJobs (60000);
        // The condition is never true, so this simply pumps messages for 50 ms and gives late
        // results a chance to arrive before the cards are checked.
        runMessageLoopUntil ([] { return false; }, 50);

        for (int p = 1; p < 5; ++p)
        {
            const auto info = rig.info (ids[p]);
            EXPECT_EQ (albumOfThumbnail (info.coverImage, 10), p * 2) << "playlist " << p;
            EXPECT_EQ (info.realCoverCount, 1) << "playlist " << p;
        }
        // The infos and the cards are parallel lists, and the deletion must keep them in step.
        for (int i = 0; i < rig.page->getNumCards(); ++i)
            EXPECT_EQ (rig.page->getCard (i)->getInfo().id, rig.page->getInfos()[i].id);
    }
}

//==================================================================================================
// Actions on a user playlist

// Without a seam, the card's menu is the player's own menu window: four rows, Delete in red,
// 240 wide and as high as its rows, and a chosen row does its action.
TEST (PlaylistsPage, TheCardMenuShowsInThePlayersOwnMenuWindow)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    PlaylistsRig rig;
    const auto id = rig.playlist ("Mix", albumPaths (0, 2));
    rig.rebuildAndSettle();
    juce::StringArray edited;
    rig.page->onEditPlaylist = [&] (const juce::String& chosen) { edited.add (chosen); };

    // presentMenu is left unset here, which is what makes the page open its real menu window.
    rig.page->getCard (6)->onMoreClicked();
    auto* menu = rig.page->getContextMenu();
    ASSERT_NE (menu, nullptr);
    EXPECT_TRUE (menu->isShowing());
    juce::Array<int> ids;
    for (auto& item : menu->items)
        ids.add (item.id);
    // The ids are listed in row order, which is not numeric: the last row has id 2 and is the red
    // one.
    EXPECT_EQ (ids, juce::Array<int> ({ 1, 4, 3, 2 }));
    EXPECT_EQ (menu->items[0].text, TRANS ("Rename"));
    EXPECT_TRUE (menu->items[3].danger);
    EXPECT_FALSE (menu->items[0].danger);
    EXPECT_EQ (menu->getWidth(), 240);
    EXPECT_EQ (menu->getHeight(), 176);

    ASSERT_TRUE (static_cast<bool> (menu->onItemChosen));
    menu->onItemChosen (4);
    EXPECT_EQ (edited, juce::StringArray (id));
    // Closes the window so that it is not left on screen for the tests that follow.
    menu->hide();
}

TEST (PlaylistsPage, MenuOfAUserCardOffersItsFourActionsAndDispatchesTheChoice)
{
    PlaylistsRig rig;
    const auto a = rig.playlist ("Mix", albumPaths (0, 2));
    const auto b = rig.playlist ("Other", albumPaths (1, 2));
    rig.rebuildAndSettle();
    rig.page->setTopLeftPosition (0, 0);

    juce::Point<int> shownAt;
    juce::Array<int> itemIds;
    // Keeps the page's callback, so the test can pick several entries in turn from a menu that was
    // opened once.
    std::function<void (int)> choose;
    rig.page->presentMenu = [&] (juce::Point<int> at, const juce::Array<PlaylistsPageComponent::MenuItem>& items, std::function<void (int)> chosen)
    {
        shownAt = at;
        itemIds.clear();
        for (auto& i : items)
            itemIds.add (i.id);
        choose = chosen;
    };
    juce::StringArray edited;
    rig.page->onEditPlaylist = [&] (const juce::String& id) { edited.add (id); };
    juce::String confirmMessage;
    // Captured by reference below, so one callback first declines and, after the flag is changed,
    // accepts.
    bool confirm = false;
    rig.page->confirmDeletion = [&] (const juce::String&, const juce::String& message, std::function<void (bool)> answer)
    {
        confirmMessage = message;
        answer (confirm);
    };

    auto* card = rig.page->getCard (6);
    ASSERT_TRUE (static_cast<bool> (card->onMoreClicked));
    card->onMoreClicked();
    EXPECT_EQ (itemIds, juce::Array<int> ({ 1, 4, 3, 2 }));
    const auto r = card->getScreenBounds();
    // The menu opens 8 px in from the card's right edge and 24 px below its top, in screen
    // coordinates.
    EXPECT_EQ (shownAt, juce::Point<int> (r.getRight() - 8, r.getY() + 24));

    choose (4);
    EXPECT_EQ (edited, juce::StringArray (a));

    // Delete, cancelled: nothing changes. The message ends with the name in quotes.
    choose (2);
    EXPECT_TRUE (confirmMessage.endsWith ("Mix\"?"));
    EXPECT_EQ (rig.page->getNumCards(), 8);
    EXPECT_EQ (rig.lib.getUserPlaylists().size(), 2);

    // Delete, confirmed: exactly one card and one entry go; the later card takes the place.
    const auto secondPlace = rig.page->getCard (7)->getBounds();
    const auto firstPlace = card->getBounds();
    confirm = true;
    choose (2);
    ASSERT_EQ (rig.page->getNumCards(), 7);
    EXPECT_EQ (rig.page->getInfos().size(), 7);
    EXPECT_EQ (rig.page->getCard (6)->getInfo().id, b);
    EXPECT_EQ (rig.page->getCard (6)->getBounds(), firstPlace);
    // If both places were the same, the check above would prove nothing.
    EXPECT_NE (firstPlace, secondPlace);
    ASSERT_EQ (rig.lib.getUserPlaylists().size(), 1);
    EXPECT_EQ (rig.lib.getUserPlaylists()[0].id, b);
}

TEST (PlaylistsPage, RenameIsTrimmedAndABlankNameIsRefused)
{
    struct Case { const char* typed; bool stored; const char* expected; };
    for (auto c : { Case { "   ", false, "Mix" }, Case { "", false, "Mix" }, Case { "  Night Drive  ", true, "Night Drive" },
                    Case { "Mix 2", true, "Mix 2" } })
    {
        // A new rig for each case, so a name stored by one does not become the starting name of
        // the next.
        PlaylistsRig rig (22);
        const auto id = rig.playlist ("Mix", albumPaths (0, 2));
        rig.rebuildAndSettle();
        int warnings = 0, changes = 0;
        rig.page->showWarning = [&] (const juce::String&, const juce::String&) { ++warnings; };
        rig.page->onPlaylistsChanged = [&] { ++changes; };

        EXPECT_EQ (rig.page->applyRename (id, c.typed), c.stored) << c.typed;
        EXPECT_EQ (rig.lib.getUserPlaylists()[0].name, juce::String (c.expected)) << c.typed;
        // Read without a rebuild: the rename has to reach the card directly.
        EXPECT_EQ (rig.page->getCard (6)->getInfo().name, juce::String (c.expected)) << c.typed;
        EXPECT_EQ (warnings, c.stored ? 0 : 1) << c.typed;
        EXPECT_EQ (changes, c.stored ? 1 : 0) << c.typed;
    }
}

TEST (PlaylistsPage, ChosenCoverIsStoredAndShownOnlyWhenItLoads)
{
    PlaylistsRig rig (110);
    const auto id = rig.playlist ("Mix", albumPaths (0, 2));
    rig.rebuildAndSettle();
    const auto before = rig.info (id);

    // A key without an image is still stored in the library, but the card keeps what it had. The
    // image comparisons below test for the same pixel data, so the old pictures must be kept and
    // not made again.
    rig.page->applyChosenCover (id, "no-such-cover");
    EXPECT_EQ (rig.lib.getUserPlaylists()[0].coverArtCacheKey, "no-such-cover");
    auto after = rig.info (id);
    EXPECT_FALSE (after.hasCustomCover);
    EXPECT_TRUE (after.coverImage == before.coverImage);
    EXPECT_TRUE (after.backgroundImage == before.backgroundImage);

    rig.page->applyChosenCover (id, korvotest::generatedCoverKey (7 * 11));
    EXPECT_EQ (rig.lib.getUserPlaylists()[0].coverArtCacheKey, korvotest::generatedCoverKey (77));
    after = rig.info (id);
    EXPECT_TRUE (after.hasCustomCover);
    EXPECT_EQ (albumOfThumbnail (after.coverImage, 10), 7);
    // The page's info and the card's own copy both have to be updated, and at once, as no messages
    // are pumped in between.
    EXPECT_EQ (albumOfThumbnail (rig.page->getCard (6)->getInfo().coverImage, 10), 7);
    EXPECT_FALSE (after.backgroundImage == before.backgroundImage);
}

TEST (PlaylistsPage, ShowingThePageRetriesTheMissingBackgrounds)
{
    // Built by hand instead of with PlaylistsRig, because this library has to start without covers
    // and under its own root. The page is declared last so that it is destroyed before the library
    // and the cover manager it points to.
    MusicNoteStandIn note;
    korvotest::TempDir tmp;
    MusicLibrary lib;
    CoverManager covers;
    // Paths of their own: thumbnails are cached by path.
    const auto root = "/refresh-" + tmp.get().getFileName() + "/Music";
    ASSERT_TRUE (lib.openDatabase (tmp.file ("library.db")));
    // 44 tracks are four albums; passing false leaves them without covers for now.
    ASSERT_TRUE (korvotest::fillGeneratedLibrary (lib, 44, false, root));
    PlaylistsPageComponent page;
    page.musicLibrary = &lib;
    page.coverManager = &covers;
    page.setSize (1200, 800);
    page.rebuildPlaylistInfoAsync();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! page.isLoadingCovers(); }, 60000));
    ASSERT_FALSE (page.getInfos()[1].backgroundImage.isValid());
    ASSERT_EQ (page.getInfos()[1].thumbnails.size(), 1); // the music note

    // The tracks get their covers; showing the page picks them up without a rebuild.
    ASSERT_TRUE (korvotest::fillGeneratedLibrary (lib, 44, true, root));
    // A new JUCE component starts out hidden, so this is a real change of visibility. It has to
    // start a cover batch at once, which the next line checks before any messages run.
    page.setVisible (true);
    EXPECT_TRUE (page.isLoadingCovers());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! page.isLoadingCovers(); }, 60000));
    const auto recent = page.getInfos()[1];
    EXPECT_TRUE (recent.backgroundImage.isValid());
    // One thumbnail for each of the four albums, in place of the single music note.
    EXPECT_EQ (recent.thumbnails.size(), 4);
    EXPECT_EQ (recent.realCoverCount, 0);
    page.waitForCoverJobs (60000);
}
