/*
 * Checks what the wallpaper bridge tells a page about the player and what a page can ask of it.
 * The first three tests call static functions of WallpaperBridgeManager, which turn a queue, a
 * track, the player's state or a cover image into JSON text or colours. The last one goes the
 * other way: it wires engine, manager and bridge together, calls a page's native function directly
 * and watches which play requests the engine makes.
 */
#include "Compat/WebBrowserComponent.h"
#include "Support/TestUtil.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/PlaybackBus.h"
#include "UI/WallpaperBridgeManager.h"
#include "UI/WebWallpaperComponent.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Names count from 1 while positions count from 0: the entry at index 2 is `Title 3`.
juce::Array<MusicFile> queueOf (int count)
{
    juce::Array<MusicFile> q;
    for (int i = 0; i < count; ++i)
    {
        MusicFile f;
        f.filePath = "/music/t" + juce::String (i + 1) + ".flac";
        f.fileName = "t" + juce::String (i + 1) + ".flac";
        f.title = "Title " + juce::String (i + 1);
        f.artist = "Artist";
        q.add (f);
    }
    return q;
}

// Returns the entry numbers and sets index to the current entry's place among them. Text that does
// not parse gives an empty list and leaves index untouched, which is why the caller presets -1.
juce::Array<int> numbersOf (const juce::String& json, int& index)
{
    juce::var v;
    juce::Array<int> n;
    if (! juce::JSON::parse (json, v).wasOk())
        return n;
    index = (int) v["i"];
    for (const auto& e : *v["q"].getArray())
        n.add ((int) e["n"]);
    return n;
}

juce::Array<int> range (int from, int to)
{
    juce::Array<int> r;
    for (int i = from; i <= to; ++i)
        r.add (i);
    return r;
}
} // namespace

TEST (WallpaperBridge, QueueWindowAroundTheCurrentEntry)
{
    struct Case
    {
        int count, current;
        int index;
        juce::Array<int> numbers;
    };
    // At most nine entries are sent, and near the end the window moves back to stay full. With 20
    // entries and index 18 current it starts at index 11, so the numbers are 12 to 20 and the
    // current one sits at 18 - 11 = 7.
    const Case cases[] = {
        { 3, 0, 0, range (1, 3) },   { 20, 18, 7, range (12, 20) }, { 20, 2, 2, range (1, 9) },
        { 12, 4, 4, range (1, 9) },  { 12, 10, 7, range (4, 12) },  { 12, 11, 8, range (4, 12) },
    };
    juce::File slots[8];
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.count) + " / " + juce::String (c.current));
        int index = -1;
        EXPECT_EQ (numbersOf (WallpaperBridgeManager::queueJson (queueOf (c.count), c.current, {}, slots), index), c.numbers);
        EXPECT_EQ (index, c.index);
    }
    // Without a valid current entry, as in an empty queue, at -1 or one past the end, the result
    // is empty text rather than JSON with an empty list.
    for (const auto& [count, current] : { std::pair { 0, 0 }, { 5, -1 }, { 5, 5 } })
        EXPECT_TRUE (WallpaperBridgeManager::queueJson (queueOf (count), current, {}, slots).isEmpty()) << count << " " << current;
}

TEST (WallpaperBridge, QueueCoversTakeSlotsInWindowOrderAndTitlesAreEscaped)
{
    korvotest::TempDir tmp;
    const auto covers = tmp.file ("covers");
    covers.createDirectory();
    auto q = queueOf (12);
    // Entries 1, 3 and 6 have cached covers, 2 has a key without a file; 5 is the current one.
    for (int i : { 0, 2, 4, 5 })
    {
        q.getReference (i).coverArtCacheKey = "k" + juce::String (i);
        covers.getChildFile ("k" + juce::String (i) + ".jpg").replaceWithText ("cover " + juce::String (i));
    }
    q.getReference (1).coverArtCacheKey = "missing";
    q.getReference (3).title = {};
    q.getReference (6).title = "Say \"hi\"";
    // Eight slots are enough for a window of nine, because the current entry takes none.
    juce::File slots[8];
    const auto json = WallpaperBridgeManager::queueJson (q, 4, covers, slots);
    juce::var v;
    ASSERT_TRUE (juce::JSON::parse (json, v).wasOk()) << json;
    // With index 4 of 12 current the window starts at the first entry, so positions here equal
    // positions in q.
    const auto& entries = *v["q"].getArray();
    const auto root = korvo::WebBrowserComponent::getResourceProviderRoot();
    EXPECT_TRUE (entries[0]["cv"].toString().startsWith (root + "wallpaper_cover1?v="));
    EXPECT_EQ (entries[1]["cv"].toString(), "") << "a key without a cached file takes no slot";
    EXPECT_TRUE (entries[2]["cv"].toString().startsWith (root + "wallpaper_cover2?v="));
    EXPECT_EQ (entries[4]["cv"].toString(), "") << "the current entry's cover comes on its own";
    EXPECT_TRUE (entries[5]["cv"].toString().endsWith ("_7")) << "the size of \"cover 5\"";
    EXPECT_EQ (entries[3]["t"].toString(), "t4.flac");
    EXPECT_EQ (entries[6]["t"].toString(), "Say \"hi\"");
    EXPECT_TRUE (json.contains ("\"t\":\"Say \\\"hi\\\"\""));
    // The escaped title does not trip this search: its space is followed by a backslash, not by a
    // quote.
    EXPECT_FALSE (json.contains (" \"")) << "no spaces between members";
    // The address counts from 1 and the array from 0, so `wallpaper_cover1` is slots[0]. Entries
    // skipped for a missing file or for being current leave no gap.
    EXPECT_EQ (slots[0], covers.getChildFile ("k0.jpg"));
    EXPECT_EQ (slots[1], covers.getChildFile ("k2.jpg"));
    EXPECT_EQ (slots[2], covers.getChildFile ("k5.jpg"));
    EXPECT_EQ (slots[3], juce::File());
}

TEST (WallpaperBridge, TrackMetaPlayerStateAndColours)
{
    MusicFile f;
    f.album = "Blue \"B\"";
    f.genre = "Jazz";
    f.format = "FLAC";
    f.sampleRate = 96000;
    f.numChannels = 2;
    f.fileSize = 12345;
    f.integratedLufs = -14.26;
    f.truePeak = -1.04;
    // The result is a run of members without outer braces, hence the braces added before parsing
    // below. Levels are rounded to one decimal: -14.26 becomes -14.3 and -1.04 becomes -1.0.
    const auto meta = WallpaperBridgeManager::trackMetaJson (&f);
    EXPECT_TRUE (meta.startsWith ("\"album\":\"Blue \\\"B\\\"\",\"meta\":{\"genre\":\"Jazz\"")) << meta;
    EXPECT_TRUE (meta.contains (",\"sampleRate\":96000,\"numChannels\":2,\"quality\":\"")) << meta;
    EXPECT_TRUE (meta.endsWith (",\"fileSize\":12345,\"lufs\":-14.3,\"truePeak\":-1.0}")) << meta;
    juce::var parsed;
    EXPECT_TRUE (juce::JSON::parse ("{" + meta + "}", parsed).wasOk());
    f.format = "Radio";
    EXPECT_TRUE (WallpaperBridgeManager::trackMetaJson (&f).isEmpty());
    EXPECT_TRUE (WallpaperBridgeManager::trackMetaJson (nullptr).isEmpty());

    // The whole text is compared, so member order and the three decimals of the volume count.
    // Modes 0, 1 and 2 are sequential, random and repeatOne; an unknown one such as 7 falls back
    // to sequential.
    EXPECT_EQ (WallpaperBridgeManager::playerStateJson (0.8f, false, 0, true, false, false),
               "{\"volume\":0.800,\"muted\":false,\"mode\":\"sequential\",\"favorite\":true,\"loudness\":false,\"exclusive\":false}");
    EXPECT_TRUE (WallpaperBridgeManager::playerStateJson (1, true, 2, false, true, true).contains ("\"mode\":\"repeatOne\""));
    EXPECT_TRUE (WallpaperBridgeManager::playerStateJson (1, true, 1, false, true, true).contains ("\"mode\":\"random\""));
    EXPECT_TRUE (WallpaperBridgeManager::playerStateJson (1, true, 7, false, true, true).contains ("\"mode\":\"sequential\""));

    // A 1 x 1 cover still samples its 64 x 64 copy; the quarter and the middle of a split one.
    juce::Image dot (juce::Image::RGB, 1, 1, true);
    dot.setPixelAt (0, 0, juce::Colour (10, 200, 30));
    const auto [a, b] = WallpaperBridgeManager::accentColours (dot);
    EXPECT_EQ (a, juce::Colour (10, 200, 30));
    EXPECT_EQ (b, juce::Colour (10, 200, 30));
    juce::Image split (juce::Image::RGB, 128, 128, true);
    juce::Graphics g (split);
    g.fillAll (juce::Colours::red);
    g.setColour (juce::Colours::blue);
    // Scaled from 128 to 64 pixels, the blue square starts at 24. The quarter point, 16, is
    // therefore still red, and the middle, 32, is blue.
    g.fillRect (48, 48, 80, 80);
    const auto [q1, q2] = WallpaperBridgeManager::accentColours (split);
    EXPECT_EQ (q1, juce::Colours::red);
    EXPECT_EQ (q2, juce::Colours::blue);
}

// A wallpaper page's transport natives reach the engine through the bridge: the window's view
// gets the manager's hooks, the bridge points them at the engine.
TEST (WallpaperBridge, PageNativesDriveTheEngine)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    korvotest::TempDir tmp;
    const auto page = tmp.file ("page/index.html");
    page.create();
    page.replaceWithText ("<!doctype html><title>natives</title>");

    PlaybackEngine engine;
    engine.playbackFiles = queueOf (5);
    std::vector<std::pair<juce::String, int>> requests;
    engine.playRequestCallback = [&] (const MusicFile& f, int index) { requests.emplace_back (f.title, index); };
    PlaybackBus bus;
    DesktopWallpaperManager manager;
    const auto displays = korvotest::displaysSideBySide (1, 320, 200);
    manager.displaySource = [&] { return displays; };
    manager.assetRootOverride = tmp.file ("assets");
    manager.viewSetUp = [] (WebWallpaperComponent& c) { c.scriptSink = [] (const juce::String&) {}; };
    manager.statusQuery = [] { return WallpaperPauseState::Status {}; };
    manager.setWebWallpaperUrl (juce::URL (page).toString (false));
    // Declared after the engine, manager and bus it is given, so it is destroyed before them.
    WallpaperBridgeManager bridge (engine, manager, bus);
    manager.setEnabled (true);
    ASSERT_EQ (manager.getEntries().size(), 1);
    const auto options = manager.getEntries()[0]->component->makeOptions();

    // The second value is the total of requests so far. Index 2 makes the first, 7 lies outside
    // the five entries and adds none, and 4.6 is cut to 4; rounded to 5 it would also be outside.
    for (const auto& [arguments, expected] : { std::pair { juce::Array<juce::var> { 2 }, 1 }, { juce::Array<juce::var> { 7 }, 1 },
                                               { juce::Array<juce::var> { 4.6 }, 2 } })
    {
        korvotest::callNative (options, "playQueueIndex", arguments);
        korvotest::runMessageLoopUntil ([&] { return (int) requests.size() >= expected; }, 2000);
        // For 7 the wait can end at once, but a late request would still break the total of two
        // checked after the loop.
        EXPECT_EQ ((int) requests.size(), expected) << arguments[0].toString();
    }
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0], std::make_pair (juce::String ("Title 3"), 2));
    EXPECT_EQ (requests[1], std::make_pair (juce::String ("Title 5"), 4));
    manager.setEnabled (false);
}
