#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Support/GeneratedTrackLibrary.h"
#include "Support/TestUtil.h"
#include "UI/Video/VideoPageComponent.h"

namespace videopage_test
{
using korvotest::runMessageLoopUntil;

TEST (VideoPage, GridTextsAndRotation)
{
    struct GridCase { int u, columns, size; };
    const GridCase grids[] = { { 379, 1, 347 }, { 200, 1, 168 }, { 400, 2, 178 }, { 1000, 5, 184 } };
    for (const auto& c : grids)
    {
        const auto g = VideoPageComponent::gridFor (c.u);
        EXPECT_EQ (g.columns, c.columns) << c.u;
        EXPECT_EQ (g.cardSize, c.size) << c.u;
        EXPECT_EQ (g.pitch, c.size + 12) << c.u;
    }

    const std::pair<int, int> sorts[] = { { 1, 0 }, { 2, 2 }, { 4, 3 }, { 5, 4 }, { 12, 11 }, { 13, 12 }, { 14, 13 }, { 15, 14 }, { 3, 0 }, { 99, 0 } };
    for (auto [id, mode] : sorts)
        EXPECT_EQ (VideoPageComponent::sortModeForId (id), mode) << id;

    MusicFile f;
    f.videoWidth = 1920;
    f.videoHeight = 1080;
    f.frameRate = 29.97;
    EXPECT_EQ (VideoCardComponent::resolutionText (f), "1920x1080 30.0fps");
    f.frameRate = 0;
    EXPECT_EQ (VideoCardComponent::resolutionText (f), "1920x1080");
    f.videoHeight = 0;
    EXPECT_EQ (VideoCardComponent::resolutionText (f), "");
    f.duration = 0;
    f.fileSize = 2048;
    EXPECT_EQ (VideoCardComponent::durationText (f, false), "");
    EXPECT_FALSE (VideoCardComponent::durationText (f, true).startsWith (" "));
    f.duration = 65;
    EXPECT_TRUE (VideoCardComponent::durationText (f, true).startsWith (VideoCardComponent::durationText (f, false) + " "));

    // A CPU frame the decoder marks as 270° clockwise (90° counter-clockwise): 4 x 2 becomes 2 x 4,
    // the top-right pixel at the top-left.
    VideoFrame frame;
    frame.width = 4;
    frame.height = 2;
    frame.rotation = 270;
    frame.pixels = std::make_shared<std::vector<juce::uint8>> ((size_t) 4 * 2 * 4, (juce::uint8) 0);
    auto put = [&] (int x, int y, juce::uint8 r) { auto* p = frame.pixels->data() + (y * 4 + x) * 4; p[2] = r; p[3] = 255; };
    put (3, 0, 200); // top-right
    put (0, 1, 100); // bottom-left
    const auto image = VideoCardComponent::frameToImage (frame);
    ASSERT_EQ (image.getWidth(), 2);
    ASSERT_EQ (image.getHeight(), 4);
    EXPECT_NEAR (image.getPixelAt (0, 0).getRed(), 200, 2);
    EXPECT_NEAR (image.getPixelAt (1, 3).getRed(), 100, 2);
    frame.pixelFormat = VideoFrame::pixelFormatRGBAHalf;
    EXPECT_FALSE (VideoCardComponent::frameToImage (frame).isValid());
}

struct VideoLibrary
{
    korvotest::TempDir tmp;
    MusicLibrary lib;
    CoverManager covers;

    explicit VideoLibrary (int count)
    {
        EXPECT_TRUE (lib.openDatabase (tmp.file ("library.db")));
        lib.setLibraryFolders ({ juce::File ("/videos") });
        juce::Array<MusicFile> rows;
        for (int i = 0; i < count; ++i)
        {
            auto t = korvotest::generatedTrack (i, "/videos");
            t.fileName = juce::String::formatted ("clip%04d.mp4", i);
            t.filePath = "/videos/" + t.fileName;
            t.isVideo = true;
            if (i == 7)
                t.album = "Unmistakable";
            if (i == 9)
                t.title = {};
            if (i == 11)
                t.artist = juce::CharPointer_UTF8 ("Die \xc3\x84rzte"); // Die Ärzte
            rows.add (t);
        }
        EXPECT_TRUE (lib.database->upsertTracks (rows));
        lib.rebuildPlaylistItems();
        const auto items = lib.getPlaylistItems();
        for (int i = 0; i < items.size(); ++i)
            if (items.getReference (i).type == PlaylistItemType::AllVideos)
                lib.updateViewPlaylist (i);
    }
};

TEST (VideoPage, CardsSearchLayoutAndClicks)
{
    VideoLibrary rig (600);
    VideoPageComponent page (rig.lib, rig.covers);
    page.setSize (1200, 800);
    page.showPage ("All Videos");
    EXPECT_EQ (page.totalCount, 600);
    EXPECT_EQ (page.cards.size(), 500); // only the first 500 rows
    EXPECT_TRUE (page.viewport.isVisible());
    EXPECT_FALSE (page.emptyState.isVisible());

    struct SearchCase { const char* text; int cards; };
    const SearchCase searches[] = { { "Unmistakable", 1 }, { "   ", 500 }, { "clip0042", 1 }, { "no such thing", 0 },
                                    { "\xc3\xa4rzte", 1 }, { "DIE \xc3\x84RZTE", 1 } }; // ärzte, DIE ÄRZTE: any letter's case
    // Typing: the field's change message is asynchronous, so its handler runs here directly.
    auto type = [&] (const juce::String& text)
    {
        page.searchField.setText (text, false);
        page.searchField.onTextChange();
    };
    for (const auto& s : searches)
    {
        type (juce::CharPointer_UTF8 (s.text));
        EXPECT_EQ (page.cards.size(), s.cards) << s.text;
    }
    type ("clip0009");
    ASSERT_EQ (page.cards.size(), 1);
    EXPECT_TRUE (page.cards[0]->getFile().title.isEmpty()); // painted with its file name
    EXPECT_TRUE (page.viewport.isVisible());                // a search finding nothing is not the empty state
    type ("");

    // The last card of a full row, hovered: wider, still 16 px inside the right edge.
    const auto grid = VideoPageComponent::gridFor (page.viewport.getWidth() - 8);
    auto* last = page.cards[grid.columns - 1];
    last->forceHover = true;
    page.hoveredCard = last;
    page.layoutCards();
    EXPECT_EQ (last->getWidth(), (int) (grid.cardSize * 1.6f));
    EXPECT_EQ (last->getRight(), grid.usableWidth - 16);

    // Primary press plays the row; the right button asks for the menu; a double click is two presses.
    juce::Array<int> played, menus;
    page.onPlayRequested = [&] (int row) { played.add (row); };
    page.onContextMenuRequested = [&] (int row, juce::Point<int>) { menus.add (row); };
    auto press = [&] (VideoCardComponent& c, juce::ModifierKeys mods)
    {
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), {}, mods, 1.0f, 0, 0, 0, 0, &c, &c,
                                  juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false);
        c.mouseDown (e);
    };
    press (*page.cards[3], juce::ModifierKeys::leftButtonModifier);
    press (*page.cards[4], juce::ModifierKeys::rightButtonModifier);
    press (*page.cards[5], juce::ModifierKeys::leftButtonModifier);
    press (*page.cards[5], juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (played, (juce::Array<int> { 3, 5, 5 }));
    EXPECT_EQ (menus, (juce::Array<int> { 4 }));

    // The entrance (on ten cards: each starts 30 ms after the one before): transparent and
    // lowered at first, settled after the animation's time.
    type ("clip004");
    page.showPage ("All Videos");
    ASSERT_EQ (page.cards.size(), 10);
    EXPECT_EQ (page.cards[0]->getAlpha(), 0.0f);
    EXPECT_FALSE (page.cards[9]->getTransform().isIdentity());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! page.animating; }, 20000));
    EXPECT_EQ (page.cards[9]->getAlpha(), 1.0f);
    EXPECT_TRUE (page.cards[9]->getTransform().isIdentity());
}

// Cards without a cached cover ask the page for a frame thumbnail: made off the message thread,
// once per file however often the cards are rebuilt and painted, handed to the card showing the
// file (a rebuild's new card included); a file that gives none keeps the placeholder.
TEST (VideoPage, MissingThumbnailsAreMadeOffTheMessageThreadOncePerFile)
{
    VideoLibrary rig (6);
    VideoPageComponent page (rig.lib, rig.covers);
    std::mutex lock;
    std::map<juce::String, int> calls;
    std::atomic<int> onMessageThread { 0 };
    juce::WaitableEvent release (true);
    page.makeThumbnail = [&] (const juce::String& path, const juce::String&)
    {
        release.wait (20000); // held until the cards have been rebuilt once
        if (juce::MessageManager::existsAndIsCurrentThread())
            ++onMessageThread;
        const std::lock_guard<std::mutex> l (lock);
        ++calls[path];
        // Odd clips are damaged: no picture.
        if (path.fromLastOccurrenceOf ("clip", false, false).getIntValue() % 2 == 1)
            return juce::Image();
        juce::Image image (juce::Image::ARGB, 400, 225, false);
        image.clear (image.getBounds(), juce::Colours::orange);
        return image;
    };
    page.setSize (1200, 800);
    page.showPage ("All Videos");
    ASSERT_EQ (page.cards.size(), 6);
    auto paintAll = [&] { for (auto* c : page.cards) (void) c->createComponentSnapshot (c->getLocalBounds()); };
    paintAll();
    // Rebuilt while the first requests are still waiting: the new cards ask again, the page does not.
    page.rebuildCards();
    paintAll();
    paintAll();
    release.signal();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.getPendingThumbnails() == 0 && page.getThumbnailsMade() == 3; }, 20000));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page.cards[4]->hasThumbnail(); }, 20000));
    EXPECT_EQ (onMessageThread.load(), 0);
    {
        const std::lock_guard<std::mutex> l (lock);
        EXPECT_EQ (calls.size(), 6u);
        for (const auto& [path, n] : calls)
            EXPECT_EQ (n, 1) << path;
    }
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (page.cards[i]->hasThumbnail(), i % 2 == 0) << i;
        // The picture, fitted on black, where the placeholder's grey field was.
        const auto painted = page.cards[i]->createComponentSnapshot (page.cards[i]->getLocalBounds());
        const auto centre = painted.getPixelAt (painted.getWidth() / 2, painted.getHeight() / 3);
        if (i % 2 == 0)
            EXPECT_GT (centre.getRed(), 200) << i;
        else
            EXPECT_LT (centre.getRed(), 150) << i;
    }
    // Painting and rebuilding again asks for nothing more.
    page.rebuildCards();
    paintAll();
    EXPECT_EQ (page.getPendingThumbnails(), 0);
    const std::lock_guard<std::mutex> l (lock);
    EXPECT_EQ (calls.size(), 6u);
}

TEST (VideoPage, EmptyLibraryShowsTheEmptyState)
{
    VideoLibrary rig (0);
    VideoPageComponent page (rig.lib, rig.covers);
    page.setSize (800, 600);
    page.showPage ("All Videos");
    EXPECT_EQ (page.cards.size(), 0);
    EXPECT_TRUE (page.emptyState.isVisible());
    EXPECT_FALSE (page.viewport.isVisible());
}

TEST (VideoPage, AStaleStartNeverInstallsItsDecoder)
{
    korvotest::TempDir tmp;
    const auto clip = tmp.file ("clip.mp4");
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ffmpeg";
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=4 -c:v libx264 "
                                      "-preset ultrafast -pix_fmt yuv420p " + clip.getFullPathName().quoted()), 0);
    MusicFile f;
    f.filePath = clip.getFullPathName();
    f.fileName = "clip.mp4";

    const int closedBefore = VideoCardComponent::getClosersFinished();
    {
        VideoCardComponent card;
        card.setSize (120, 120);
        card.setFile (f);
        card.forceHover = true;
        // Leave and come back before the first start's worker has answered: two starts, two
        // workers; only the second may install its decoder.
        card.startPreview();
        card.stopPreview();
        card.startPreview();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return card.getContinuations() == 2; }, 20000));
        EXPECT_EQ (card.getInstalls(), 1);
        EXPECT_TRUE (card.hasExtractor());
        EXPECT_EQ (card.getPreviewState(), 2);
        EXPECT_EQ (card.getTimerPeriod(), 50);

        // Frames arrive and are drawn, each new time stamp once.
        ASSERT_TRUE (runMessageLoopUntil ([&] { card.tick(); return card.isPreviewShown(); }, 20000));
        const auto painted = card.createComponentSnapshot (card.getLocalBounds());
        EXPECT_TRUE (painted.isValid());

        // A start after the pointer left is void too.
        card.startPreview();
        card.mouseExit (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0, 0, 0, 0, &card, &card,
                                          juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false));
        EXPECT_FALSE (card.hasExtractor());
        ASSERT_TRUE (runMessageLoopUntil ([&] { return card.getContinuations() == 3; }, 20000));
        EXPECT_FALSE (card.hasExtractor());
    }
    // Every decoder (the stale one, the shown one, the void one) closed off the message thread.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return VideoCardComponent::getClosersFinished() >= closedBefore + 3; }, 20000));
    EXPECT_EQ (VideoCardComponent::getClosedOnMessageThread(), 0);
}

// Files a preview cannot use: the card keeps its picture (or placeholder) and gets no decoder,
// and leaving it ends the start; nothing reaches the message thread.
TEST (VideoPage, AFileThatCannotBePreviewedGetsNoDecoder)
{
    if (korvotest::runCommand ("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs ffmpeg";
    korvotest::TempDir tmp;
    const auto good = tmp.file ("good.mp4"), oneSecond = tmp.file ("one.mp4"), damaged = tmp.file ("damaged.mp4");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=3 -c:v libx264 -preset ultrafast "
                                      "-pix_fmt yuv420p " + good.getFullPathName().quoted()), 0);
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v libx264 -preset ultrafast "
                                      "-pix_fmt yuv420p " + oneSecond.getFullPathName().quoted()), 0);
    // The good clip's first bytes (its "ftyp" box) and then noise.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (good.loadFileAsData (bytes));
    juce::MemoryBlock broken (bytes.getData(), 64);
    juce::Random random (42);
    for (int i = 0; i < 100000; ++i)
    {
        const auto noise = (char) random.nextInt (256);
        broken.append (&noise, 1);
    }
    ASSERT_TRUE (damaged.replaceWithData (broken.getData(), broken.getSize()));
    tmp.file ("text.mp4").replaceWithText ("not a video");

    struct Case { const char* what; juce::File file; };
    const Case cases[] = {
        { "text named .mp4", tmp.file ("text.mp4") },
        { "a real header, then noise", damaged },
        { "one second long", oneSecond },
        { "missing", tmp.file ("gone.mp4") },
    };
    for (const auto& c : cases)
    {
        MusicFile f;
        f.filePath = c.file.getFullPathName();
        f.fileName = c.file.getFileName();
        VideoCardComponent card;
        card.setSize (120, 120);
        card.setFile (f);
        card.forceHover = true;
        const int done = VideoCardComponent::getPreviewWorkersDone();
        card.startPreview();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return VideoCardComponent::getPreviewWorkersDone() > done; }, 20000)) << c.what;
        runMessageLoopUntil ([] { return false; }, 50); // anything it had posted is handled by now
        EXPECT_EQ (card.getContinuations(), 0) << c.what;
        EXPECT_FALSE (card.hasExtractor()) << c.what;
        EXPECT_EQ (card.getPreviewState(), 1) << c.what;
        card.tick();
        EXPECT_TRUE (card.createComponentSnapshot (card.getLocalBounds()).isValid()) << c.what;
        card.mouseExit (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 1.0f, 0, 0, 0, 0, &card, &card,
                                          juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 0, false));
        EXPECT_EQ (card.getPreviewState(), 0) << c.what;
    }
}
}
