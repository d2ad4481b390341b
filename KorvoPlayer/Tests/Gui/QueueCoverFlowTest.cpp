#include <gtest/gtest.h>

#include "Audio/StreamServer.h"
#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Support/ReusedAddressImage.h"
#include "Support/TestUtil.h"
#include "UI/Queue/QueueCoverFlowComponent.h"
#include "QueueWallCards.h"

#include <condition_variable>
#include <mutex>

using Flow = QueueCoverFlowComponent;

namespace queueflowtest_detail
{
// The animation clock the popup reads, moved by hand.
struct FakeClock
{
    double now = 5000.0;
    FakeClock() { korvo::anim::Clock::setSourceForTesting ([this] { return now; }); }
    ~FakeClock() { korvo::anim::Clock::setSourceForTesting (nullptr); }
};

// Runs every message posted so far (they are delivered in order, so a marker posted last means
// the ones before it have run).
void flushMessages()
{
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([done] { return *done; }, 20000));
}

MusicFile track (int i)
{
    MusicFile f;
    f.title = "Song " + juce::String (i);
    f.artist = "Artist " + juce::String (i);
    f.album = "Album " + juce::String (i);
    f.filePath = "/queue/test/" + juce::String (i) + ".flac";
    f.fileName = juce::String (i) + ".flac";
    return f;
}

juce::Array<MusicFile> queueOf (int n, int offset = 0)
{
    juce::Array<MusicFile> out;
    for (int i = 0; i < n; ++i)
        out.add (track (i + offset));
    return out;
}

juce::Image solid (juce::Colour c)
{
    juce::Image img (juce::Image::RGB, 8, 8, false);
    img.clear (img.getBounds(), c);
    return img;
}

juce::MouseEvent mouseAt (Flow& flow, juce::Point<float> p, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &flow, &flow, juce::Time(), p, juce::Time(), 1, false);
}

// A popup sized like a window, visible but not on the desktop, with a queue and a clock; the
// camera tick is driven by hand: advance the clock, let the animators run, deliver the steps.
struct Rig
{
    FakeClock clock;
    std::unique_ptr<Flow> flow = std::make_unique<Flow>();

    explicit Rig (int items = 400, int playing = 0)
    {
        flow->setSize (1440, 900);
        flow->setVisible (true);
        flow->setQueueItems (queueOf (items), playing, {});
    }

    void tick (double ms = 16.0)
    {
        clock.now += ms;
        korvo::anim::AnimatorUpdater::updateAllForTesting();
        flushMessages();
    }

    // Ticks until the camera rests (snaps last 420 ms; coasting fades within seconds).
    void settle()
    {
        for (int i = 0; i < 400 && flow->cameraMode != Flow::CameraMode::Idle; ++i)
            tick();
    }

    // Moves the camera onto that item's card and waits until it rests.
    void goTo (int item)
    {
        flow->cameraSnapTo (item);
        settle();
    }

    // The centre of the card of that item nearest to the camera.
    juce::Point<float> centreOf (int item) const
    {
        const auto r = queuelattice::locatePlayingInstance (queuelattice::geometryForItemCount (flow->items.size()),
                                                            flow->items.size(), item, flow->camera).rect;
        return r.getCentre();
    }

    juce::Point<float> toScreen (juce::Point<float> world) const
    {
        return world - flow->camera + juce::Point<float> (flow->getWidth() / 2.0f, flow->getHeight() / 2.0f);
    }

    void drag (juce::Point<float> from, juce::Point<float> to, int steps, double msPerStep)
    {
        flow->mouseDown (mouseAt (*flow, from));
        for (int i = 1; i <= steps; ++i)
        {
            clock.now += msPerStep;
            flow->mouseDrag (mouseAt (*flow, from + (to - from) * ((float) i / (float) steps)));
        }
        flow->mouseUp (mouseAt (*flow, to));
    }
};

// Far from the playing entry's enlarged tile every card sits where its tile's pattern puts it, so
// a camera resting on a card's centre has that card nearest.
bool onCardCentre (const Rig& rig)
{
    const int item = rig.flow->nearestCardToCamera();
    return item >= 0 && rig.flow->camera.getDistanceFrom (rig.centreOf (item)) < 0.01f;
}
} // namespace queueflowtest_detail

using namespace queueflowtest_detail;

TEST (QueueCoverFlow, ItemsReplacedPlaceTheCameraOnThePlayingCard)
{
    struct Case
    {
        int count, current, expected;
    };
    for (const auto& c : { Case { 0, 3, 0 }, Case { 10, -3, 0 }, Case { 10, 99, 9 }, Case { 30, 17, 17 } })
    {
        Flow flow;
        flow.setQueueItems (queueOf (c.count), c.current, { "http://a/1.jpg" });
        EXPECT_EQ (flow.playingIndex, c.expected) << c.count << " " << c.current;
        EXPECT_EQ (flow.items.size(), c.count);
        if (c.count > 0)
        {
            EXPECT_EQ (flow.items[0].remoteCoverUrl, "http://a/1.jpg");
            EXPECT_TRUE (flow.items[c.count - 1].remoteCoverUrl.isEmpty());
            EXPECT_EQ (flow.nearestCardToCamera(), c.expected) << "the camera rests on the playing card";
        }
    }
}

// The playing card is enlarged and the cards of its tile move round it; the wall opens with the
// playing card whole in the middle (its caption and bar on the screen) and the arrows go on from
// it. Before, the camera took the card's place in the tile's plain pattern: the enlarged card ran
// off the screen, another card lay under the camera, and the first arrow went on from that one.
TEST (QueueCoverFlow, TheWallOpensOnThePlayingCardAndTheArrowsGoOnFromIt)
{
    struct Case
    {
        int count, playing;
    };
    for (const auto& c : { Case { 40, 0 }, Case { 12, 5 }, Case { 400, 0 }, Case { 300, 151 }, Case { 30, 29 } })
    {
        Rig rig (c.count, c.playing);
        auto& flow = *rig.flow;
        const auto bounds = flow.getLocalBounds().toFloat();
        EXPECT_EQ (flow.cardAt (bounds.getCentre()), c.playing) << c.count << "/" << c.playing;
        EXPECT_TRUE (bounds.contains (flow.playingRectOnScreen())) << c.count << "/" << c.playing << ": "
                                                                   << flow.playingRectOnScreen().toString();
        const bool last = c.playing == c.count - 1;
        flow.keyPressed (juce::KeyPress (last ? juce::KeyPress::leftKey : juce::KeyPress::rightKey));
        rig.settle();
        EXPECT_EQ (flow.nearestCardToCamera(), last ? c.playing - 1 : c.playing + 1) << c.count << "/" << c.playing;
    }
}

TEST (QueueCoverFlow, KeysAndNotchedWheelStepThroughTheQueueAndClampAtItsEnds)
{
    Rig rig;
    auto& flow = *rig.flow;
    rig.goTo (200);
    struct Step
    {
        std::function<void()> input;
        int expected;
        const char* what;
    };
    const juce::MouseWheelDetails wheelDown { 0.0f, -1.0f, false, false, false };
    const juce::MouseWheelDetails wheelUp { 0.0f, 1.0f, false, false, false };
    const juce::MouseWheelDetails tooSmall { 0.1f, 0.2f, false, false, false };
    const std::vector<Step> steps {
        { [&] { flow.keyPressed (juce::KeyPress (juce::KeyPress::rightKey)); }, 201, "right" },
        { [&] { flow.keyPressed (juce::KeyPress (juce::KeyPress::downKey)); }, 202, "down" },
        { [&] { flow.keyPressed (juce::KeyPress (juce::KeyPress::upKey)); }, 201, "up" },
        { [&] { flow.mouseWheelMove (mouseAt (flow, {}), wheelDown); }, 202, "wheel down goes on" },
        { [&] { flow.mouseWheelMove (mouseAt (flow, {}), wheelUp); }, 201, "wheel up goes back" },
        { [&] { flow.mouseWheelMove (mouseAt (flow, {}), tooSmall); }, 201, "a small delta does nothing" },
        { [&] { flow.keyPressed (juce::KeyPress (juce::KeyPress::leftKey)); }, 200, "left" },
    };
    for (const auto& s : steps)
    {
        s.input();
        rig.settle();
        EXPECT_EQ (flow.nearestCardToCamera(), s.expected) << s.what;
        EXPECT_TRUE (onCardCentre (rig)) << s.what;
    }

    rig.goTo (397);
    for (int i = 0; i < 5; ++i)
    {
        flow.keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
        rig.settle();
    }
    EXPECT_EQ (flow.nearestCardToCamera(), 399) << "the last item stays the last";

    int closes = 0;
    flow.onCloseRequested = [&] { ++closes; };
    EXPECT_FALSE (flow.keyPressed (juce::KeyPress (juce::KeyPress::rightKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_TRUE (flow.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (closes, 1);
}

TEST (QueueCoverFlow, DragFollowsThePointerCoastsAndSnapsToACard)
{
    struct Case
    {
        const char* what;
        int steps;
        double msPerStep;
        bool coasts;
    };
    for (const auto& c : { Case { "quick flick", 6, 16.0, true }, Case { "slow drag", 60, 100.0, false } })
    {
        Rig rig;
        auto& flow = *rig.flow;
        rig.goTo (200);
        const auto start = flow.camera;
        const juce::Point<float> from (700.0f, 450.0f), to (400.0f, 450.0f);
        flow.mouseDown (mouseAt (flow, from));
        EXPECT_EQ (flow.cameraMode, Flow::CameraMode::Dragging);
        for (int i = 1; i <= c.steps; ++i)
        {
            rig.clock.now += c.msPerStep;
            flow.mouseDrag (mouseAt (flow, from + (to - from) * ((float) i / (float) c.steps)));
        }
        EXPECT_NEAR (flow.camera.x - start.x, 300.0f, 0.01f) << c.what << ": the wall follows the pointer";
        flow.mouseUp (mouseAt (flow, to));
        EXPECT_EQ (flow.cameraMode, c.coasts ? Flow::CameraMode::Coasting : Flow::CameraMode::Snapping) << c.what;
        const auto released = flow.camera;
        rig.settle();
        EXPECT_EQ (flow.cameraMode, Flow::CameraMode::Idle) << c.what;
        EXPECT_TRUE (onCardCentre (rig)) << c.what;
        if (c.coasts)
            EXPECT_GT (flow.camera.x, released.x - 1.0f) << c.what << ": it carried on the way it was thrown";
        EXPECT_FALSE (flow.cameraTickRunning) << c.what << ": the tick lets go once all rests";
    }
}

TEST (QueueCoverFlow, PressDuringASnapStopsTheCameraWhereItIs)
{
    Rig rig;
    auto& flow = *rig.flow;
    flow.cameraSnapTo (5);
    for (int i = 0; i < 5; ++i)
        rig.tick();
    const auto midway = flow.camera;
    flow.mouseDown (mouseAt (flow, { 700.0f, 450.0f }));
    for (int i = 0; i < 10; ++i)
        rig.tick();
    EXPECT_EQ (flow.camera, midway);
    EXPECT_EQ (flow.cameraMode, Flow::CameraMode::Dragging);
}

TEST (QueueCoverFlow, SmoothWheelPansAndSnapsOnceTheGestureRests)
{
    Rig rig;
    auto& flow = *rig.flow;
    rig.goTo (200);
    const auto start = flow.camera;
    const juce::MouseWheelDetails smooth { 0.1f, 0.0f, false, true, false };
    for (int i = 0; i < 5; ++i)
    {
        flow.mouseWheelMove (mouseAt (flow, {}), smooth);
        rig.tick (30.0);
    }
    EXPECT_NEAR (flow.camera.x - start.x, -5 * 42.0f, 0.01f);
    EXPECT_EQ (flow.cameraMode, Flow::CameraMode::Coasting);
    rig.tick (100.0);
    EXPECT_EQ (flow.cameraMode, Flow::CameraMode::Coasting) << "130 ms after the last event the gesture is still on";
    rig.tick (40.0);
    EXPECT_EQ (flow.cameraMode, Flow::CameraMode::Snapping);
    rig.settle();
    EXPECT_TRUE (onCardCentre (rig));
}

TEST (QueueCoverFlow, ClicksPlayCardsCloseOnTheBackgroundAndScrubSeeks)
{
    Rig rig;
    auto& flow = *rig.flow;
    rig.goTo (200);
    int played = -1, closes = 0;
    double sought = -1.0;
    flow.onPlayItem = [&] (int i) { played = i; };
    flow.onCloseRequested = [&] { ++closes; };
    flow.onSeek = [&] (double s) { sought = s; };
    flow.getDuration = [] { return 200.0; };
    flow.getPosition = [] { return 10.0; };
    flow.updateNowPlayingState();
    ASSERT_DOUBLE_EQ (flow.durationSeconds, 200.0);

    // A click on another card plays it and the camera goes there.
    const auto target = rig.toScreen (rig.centreOf (203));
    ASSERT_EQ (flow.cardAt (target), 203);
    rig.drag (target, target + juce::Point<float> (5.0f, 0.0f), 1, 16.0);
    EXPECT_EQ (played, 203);
    EXPECT_EQ (flow.playingIndex, 203);
    rig.settle();
    EXPECT_EQ (flow.cardAt ({ flow.getWidth() / 2.0f, flow.getHeight() / 2.0f }), 203) << "the camera went to the card";

    // A press on the bar and a drag to its three quarters seeks there on release.
    const auto r = flow.playingRectOnScreen();
    ASSERT_GE (r.getWidth() - 48.0f, 40.0f);
    const float barX = r.getX() + 24.0f, barW = r.getWidth() - 48.0f, barY = r.getBottom() - 40.0f;
    flow.mouseDown (mouseAt (flow, { barX + barW * 0.1f, barY }));
    EXPECT_TRUE (flow.scrubbing);
    flow.mouseDrag (mouseAt (flow, { barX + barW * 0.75f, barY }));
    flow.mouseDrag (mouseAt (flow, { barX + barW * 2.0f, barY }));
    flow.mouseDrag (mouseAt (flow, { barX + barW * 0.75f, barY }));
    EXPECT_DOUBLE_EQ (sought, -1.0) << "nothing is sought while dragging";
    flow.mouseUp (mouseAt (flow, { barX + barW * 0.75f, barY }));
    EXPECT_NEAR (sought, 150.0, 0.01);
    EXPECT_FALSE (flow.scrubbing);

    // The close button, then a click between the cards.
    flow.mouseDown (mouseAt (flow, { (float) flow.getWidth() - 40.0f, 30.0f }));
    flow.mouseUp (mouseAt (flow, { (float) flow.getWidth() - 40.0f, 30.0f }));
    EXPECT_EQ (closes, 1);
    juce::Point<float> gap;
    bool found = false;
    for (float x = 200.0f; x < 1200.0f && ! found; x += 1.0f)
        if (flow.cardAt ({ x, 120.0f }) < 0)
        {
            gap = { x, 120.0f };
            found = true;
        }
    ASSERT_TRUE (found);
    flow.mouseDown (mouseAt (flow, gap));
    flow.mouseUp (mouseAt (flow, gap));
    EXPECT_EQ (closes, 2);
}

// The tick's animator runs its course after 60 s; motion that goes on past that must still
// reach its end.
TEST (QueueCoverFlow, CameraStillSnapsAfterAMinuteOfMotion)
{
    Rig rig;
    auto& flow = *rig.flow;
    rig.goTo (200);
    for (int i = 0; i < 14; ++i)
    {
        flow.keyPressed (juce::KeyPress (i % 2 == 0 ? juce::KeyPress::rightKey : juce::KeyPress::leftKey));
        rig.tick (5000.0);
    }
    flow.keyPressed (juce::KeyPress (juce::KeyPress::rightKey));
    rig.settle();
    EXPECT_EQ (flow.cameraMode, Flow::CameraMode::Idle);
    EXPECT_TRUE (onCardCentre (rig));
}

TEST (QueueCoverFlow, PollingFollowsThePlayingEntryAndItsLyrics)
{
    korvotest::TempDir dir;
    const auto song = dir.file ("song.flac"), other = dir.file ("other.flac");
    song.replaceWithText ("x");
    other.replaceWithText ("x");
    dir.file ("song.lrc").replaceWithText ("[00:01.00]first line\n[00:05.00]second line\n");
    dir.file ("song.ttml").replaceWithText ("<tt/>");
    dir.file ("other.lrc").createDirectory();
    dir.file ("other.ttml").replaceWithText (
        "<tt xmlns=\"http://www.w3.org/ns/ttml\"><body><div><p begin=\"00:00:02.000\" end=\"00:00:04.000\">from ttml</p></div></body></tt>");

    juce::Array<MusicFile> files;
    for (const auto& f : { song, other })
    {
        MusicFile m;
        m.filePath = f.getFullPathName();
        m.title = f.getFileNameWithoutExtension();
        files.add (m);
    }
    Flow flow;
    flow.setSize (1200, 800);
    flow.setVisible (true);
    flow.setQueueItems (files, 0, {});
    int current = 0;
    double position = 5.2;
    flow.getCurrentIndex = [&] { return current; };
    flow.getPosition = [&] { return position; };
    flow.getDuration = [] { return 100.0; };

    flow.updateNowPlayingState();
    ASSERT_EQ (flow.lyrics.entries.size(), 2) << "the .lrc wins over the .ttml";
    EXPECT_EQ (flow.lyrics.activeIndex, 1) << "half a second ahead";

    current = 1;
    flow.updateNowPlayingState();
    EXPECT_EQ (flow.playingIndex, 1);
    ASSERT_EQ (flow.lyrics.entries.size(), 1) << "a folder named .lrc is passed over";
    EXPECT_EQ (flow.lyrics.entries[0].lines[0], "from ttml");

    current = 7;
    flow.updateNowPlayingState();
    EXPECT_EQ (flow.playingIndex, 1) << "an index outside the queue changes nothing";
    EXPECT_TRUE (flow.lyrics.entries.isEmpty());

    flow.scrubbing = true;
    flow.scrubSeconds = 42.0;
    flow.updateNowPlayingState();
    EXPECT_DOUBLE_EQ (flow.positionSeconds, 42.0) << "while scrubbing the bar shows the dragged position";
}

TEST (QueueCoverFlow, TextHelpers)
{
    struct TimeCase
    {
        double seconds;
        const char* text;
    };
    for (const auto& c : { TimeCase { 0, "0:00" }, TimeCase { 59.4, "0:59" }, TimeCase { 59.5, "1:00" }, TimeCase { 2.5, "0:02" },
                           TimeCase { 3.5, "0:04" }, TimeCase { -3, "0:00" }, TimeCase { 3600, "60:00" }, TimeCase { 5000, "83:20" } })
        EXPECT_EQ (Flow::formatTime (c.seconds), c.text) << c.seconds;

    const juce::Font font (14.0f);
    const auto width = [&] (const juce::String& s) { return font.getStringWidthFloat (s); };
    const juce::String words = "Alpha Beta Gamma Delta";
    const auto fits = Flow::wrapTitleTwoLines (font, words, 1000.0f);
    ASSERT_EQ (fits.size(), 1);

    const auto two = Flow::wrapTitleTwoLines (font, words, width (words) * 0.8f);
    ASSERT_EQ (two.size(), 2);
    EXPECT_EQ (two[0], "Alpha Beta");
    EXPECT_EQ (two[1], "Gamma Delta");

    const juce::String word = "Supercalifragilistic";
    const auto split = Flow::wrapTitleTwoLines (font, word, width (word) * 0.6f);
    ASSERT_EQ (split.size(), 2);
    EXPECT_EQ (split[0] + split[1], word);
    EXPECT_LE (width (split[0]), width (word) * 0.6f + 1.0f);

    const auto tooLong = Flow::wrapTitleTwoLines (font, word, width (word) * 0.3f);
    ASSERT_EQ (tooLong.size(), 2);
    EXPECT_TRUE (tooLong[0].endsWith ("..."));
    EXPECT_TRUE (tooLong[1].isEmpty());

    EXPECT_EQ (Flow::curtailToWidth (font, "W", 1.0f), "W...");
}

TEST (QueueCoverFlow, PaintsNothingHiddenAndTheEmptyQueueText)
{
    Flow flow;
    flow.setSize (600, 400);
    juce::Image image (juce::Image::ARGB, 600, 400, true);
    {
        juce::Graphics g (image);
        flow.paint (g);
    }
    EXPECT_EQ (image.getPixelAt (300, 200).getAlpha(), 0) << "alpha 0 draws nothing";

    flow.popupAlpha = 1.0f;
    flow.setQueueItems ({}, 0, {});
    {
        juce::Graphics g (image);
        flow.paint (g);
    }
    EXPECT_NEAR (image.getPixelAt (10, 390).getAlpha(), 140, 2) << "the dim";
}

//==================================================================================================
// Cover loading

namespace queueflowtest_detail
{
// Counts the lookups the workers make, in order, and can hold them at a given call.
struct LookupProbe
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<juce::String> titles;
    int holdAtCall = -1; // the call (counted from 1) that waits for release()
    bool released = false;
    bool resolve = true;

    Flow::CoverLookup lookup()
    {
        return [this] (const MusicFile& track, const juce::String&, CoverManager*, juce::AudioFormatManager*)
        {
            std::unique_lock<std::mutex> l (lock);
            titles.push_back (track.title);
            const int call = (int) titles.size();
            changed.notify_all();
            changed.wait (l, [&] { return released || holdAtCall < 0 || call < holdAtCall; });
            return resolve ? solid (juce::Colours::red) : juce::Image();
        };
    }

    bool waitForCalls (int n)
    {
        std::unique_lock<std::mutex> l (lock);
        return changed.wait_for (l, std::chrono::seconds (20), [&] { return (int) titles.size() >= n; });
    }

    void release()
    {
        std::lock_guard<std::mutex> l (lock);
        released = true;
        changed.notify_all();
    }

    std::vector<juce::String> snapshot()
    {
        std::lock_guard<std::mutex> l (lock);
        return titles;
    }
};

int resolvedCount (const Flow& flow)
{
    int n = 0;
    for (const auto& item : flow.items)
        n += item.coverResolved ? 1 : 0;
    return n;
}

struct CoverRig
{
    CoverManager covers;
    LookupProbe probe;
    std::unique_ptr<Flow> flow = std::make_unique<Flow>();

    CoverRig()
    {
        flow->setSize (1440, 900);
        flow->lookupCover = probe.lookup();
        flow->coverManager = &covers;
    }

    ~CoverRig()
    {
        probe.release();
        flow.reset(); // joins every worker
    }

    void show (int items, int playing)
    {
        flow->setQueueItems (queueOf (items), playing, {});
        flow->setVisible (true);
        flow->startCoverLoading();
    }

    bool waitUntil (std::function<bool()> predicate, int timeoutMs = 20000)
    {
        return korvotest::runMessageLoopUntil (std::move (predicate), timeoutMs);
    }
};
} // namespace queueflowtest_detail

TEST (QueueCoverLoading, LooksUpTheWindowAroundThePlayingEntryNearestFirst)
{
    struct Case
    {
        int items, playing, first, last;
        bool visibleCards;
    };
    for (const auto& c : { Case { 40, 10, 0, 36, true }, Case { 110, 100, 74, 109, true }, Case { 52, 26, 0, 51, false },
                           Case { 400, 200, 174, 226, true } })
    {
        CoverRig rig;
        rig.show (c.items, c.playing);
        ASSERT_TRUE (rig.waitUntil ([&] { return rig.flow->loaderFinished != nullptr && rig.flow->loaderFinished->load(); }));
        const auto titles = rig.probe.snapshot();
        ASSERT_FALSE (titles.empty());
        EXPECT_EQ (titles[0], "Song " + juce::String (c.playing)) << "the backdrop's entry comes first";

        int lastDistance = 0;
        std::set<int> seen;
        for (size_t i = 1; i < titles.size(); ++i)
        {
            const int index = titles[i].fromFirstOccurrenceOf ("Song ", false, false).getIntValue();
            const int d = std::abs (index - c.playing);
            const bool inWindow = index >= c.first && index <= c.last;
            if (inWindow)
            {
                EXPECT_GE (d, lastDistance) << c.items << ": nearest first, at " << index;
                lastDistance = d;
            }
            else
                EXPECT_TRUE (c.visibleCards) << c.items << ": " << index << " is outside the window";
            seen.insert (index);
        }
        for (int i = c.first; i <= c.last; ++i)
            EXPECT_EQ (seen.count (i), 1u) << c.items << ": item " << i;
        EXPECT_LE ((int) titles.size() - 1, 120) << c.items;
        if (c.visibleCards)
            EXPECT_GT ((int) seen.size(), c.last - c.first + 1) << c.items << ": cards in view join the list";
    }
}

// The wall repeats a short queue, so its last entries lie beside the first on the screen; their
// covers are looked up too. Before, a queue of 27 to 52 entries left every card outside the 26
// around the playing entry on its placeholder, however long the wall was open.
TEST (QueueCoverLoading, EveryCardOnTheScreenOfAShortQueueIsLookedUp)
{
    struct Case
    {
        int items, playing;
    };
    for (const auto& c : { Case { 40, 0 }, Case { 30, 29 }, Case { 46, 0 }, Case { 52, 51 } })
    {
        CoverRig rig;
        rig.show (c.items, c.playing);
        ASSERT_TRUE (rig.waitUntil ([&] { return rig.flow->loaderFinished != nullptr && rig.flow->loaderFinished->load(); }));
        std::set<juce::String> looked;
        for (const auto& t : rig.probe.snapshot())
            looked.insert (t);
        int outsideWindow = 0;
        const juce::Rectangle<float> screen (0.0f, 0.0f, 1440.0f, 900.0f);
        for (const auto& instance : queuelattice::visibleInstances (queuelattice::geometryForItemCount (c.items), c.items,
                                                                    rig.flow->camera, 1440.0f, 900.0f, c.playing))
        {
            const auto r = instance.rect - rig.flow->camera + juce::Point<float> (720.0f, 450.0f);
            if (! screen.intersects (r))
                continue;
            outsideWindow += std::abs (instance.itemIndex - c.playing) > 26 ? 1 : 0;
            EXPECT_EQ (looked.count ("Song " + juce::String (instance.itemIndex)), 1u)
                << c.items << " entries: the card of entry " << instance.itemIndex << " on the screen";
        }
        EXPECT_GT (outsideWindow, 0) << c.items << ": no card of the case lies outside the window";
    }
}

TEST (QueueCoverLoading, ResultsArriveInBatchesOfFive)
{
    // Call 1 is the playing entry; the twelve requests are calls 2 to 13.
    struct Case
    {
        int holdAt, resolved;
    };
    for (const auto& c : { Case { 2, 1 }, Case { 6, 1 }, Case { 7, 5 }, Case { 11, 5 }, Case { 12, 10 }, Case { 13, 10 } })
    {
        CoverRig rig;
        rig.probe.holdAtCall = c.holdAt;
        rig.show (12, 0);
        ASSERT_TRUE (rig.probe.waitForCalls (c.holdAt));
        flushMessages();
        EXPECT_EQ (resolvedCount (*rig.flow), c.resolved) << "held at call " << c.holdAt;
        rig.probe.release();
        ASSERT_TRUE (rig.waitUntil ([&] { return resolvedCount (*rig.flow) == 12; }));
    }

    // Nothing left to find and the backdrop present: a start only stops the previous worker.
    CoverRig rig;
    rig.show (12, 0);
    ASSERT_TRUE (rig.waitUntil ([&] { return resolvedCount (*rig.flow) == 12 && rig.flow->currentBackdrop.isValid()
                                             && rig.flow->playingCoverItem == 0; }));
    const auto calls = rig.probe.snapshot().size();
    rig.flow->startCoverLoading();
    EXPECT_EQ (rig.flow->loaderThread, nullptr);
    flushMessages();
    EXPECT_EQ (rig.probe.snapshot().size(), calls);
}

TEST (QueueCoverLoading, ResultsOfAnEarlierQueueNeverLandOnTheNewOne)
{
    CoverRig rig;
    rig.probe.holdAtCall = 3;
    rig.show (12, 0);
    ASSERT_TRUE (rig.probe.waitForCalls (3));
    rig.flow->setQueueItems (queueOf (12, 100), 0, {});
    rig.probe.resolve = false;
    rig.probe.release();
    ASSERT_TRUE (rig.waitUntil ([&] { return rig.flow->loaderFinished != nullptr && rig.flow->loaderFinished->load(); }));
    flushMessages();
    EXPECT_EQ (resolvedCount (*rig.flow), 0);
}

// Every restart retires the running worker; a retired one must stop at its next request even
// though later starts run.
TEST (QueueCoverLoading, QuickSnapsLeaveAtMostTwoLoaderThreads)
{
    const int before = Flow::getNumRunningLoaderThreads();
    CoverRig rig;
    rig.probe.holdAtCall = 1;
    rig.show (80, 5);
    for (int i = 0; i < 200; ++i)
        rig.flow->applyPlayingIndex (i % 2 == 0 ? 6 : 5);
    ASSERT_TRUE (rig.probe.waitForCalls (1));
    rig.probe.release();
    ASSERT_TRUE (rig.waitUntil ([&] { return rig.flow->loaderFinished != nullptr && rig.flow->loaderFinished->load(); }));
    ASSERT_TRUE (rig.waitUntil ([&] { return Flow::getNumRunningLoaderThreads() - before <= 2; }, 20000));
    // Each retired worker made only the lookup it was in when it was retired; the current one
    // went through its list (at most 120 entries) once.
    EXPECT_LE ((int) rig.probe.snapshot().size(), 201 + 121) << "retired workers went on with their lists";
    rig.flow->stopCoverLoading();
    EXPECT_LE ((int) rig.flow->retiredThreads.size(), 2);
}

TEST (QueueCoverLoading, MissingCoversAreRetriedThenSearchedOnlineWithinTheBudget)
{
    korvotest::TempDir cache;
    CoverProvider::getConfig().cacheDirectory = cache.get().getFullPathName();
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/search", korvotest::jsonRoute (R"({"resultCount":0,"results":[]})"));
    auto provider = std::make_shared<ITunesCoverProvider> ("http://127.0.0.1:" + juce::String (server.getPort()));
    CoverManager::setItunesProvider (provider);

    {
        CoverRig rig;
        rig.probe.resolve = false;
        rig.flow->onlineFetchBudget = 60;
        rig.show (53, 26);
        ASSERT_TRUE (rig.waitUntil ([&] { return rig.flow->coverRetryCount == 4 && rig.flow->onlineFetchBudget < 60; }));
        const auto titles = rig.probe.snapshot();
        const int startsPerItem = (int) std::count (titles.begin(), titles.end(), juce::String ("Song 0"));
        EXPECT_EQ (startsPerItem, 5) << "the first start and four retries";
        EXPECT_EQ (rig.flow->onlineFetchBudget, 60 - 53);

        // Another queue in the same showing: only what is left of the budget goes online.
        rig.flow->setQueueItems (queueOf (53, 500), 26, {});
        ASSERT_TRUE (rig.waitUntil ([&] { return rig.flow->coverRetryCount == 4 && rig.flow->onlineFetchBudget == 0; }));
        int queued = 0;
        for (const auto& item : rig.flow->items)
            queued += item.onlineQueued ? 1 : 0;
        EXPECT_EQ (queued, 7);
        ASSERT_TRUE (rig.waitUntil ([&] { return server.requestCount ("/search") > 0; }));
    }
    CoverManager::shutdownItunesProvider();
    CoverProvider::getConfig().cacheDirectory = {};
}

TEST (QueueCoverLoading, AnOnlineCoverLandsOnlyOnTheCardItWasFetchedFor)
{
    korvotest::TempDir cache;
    CoverProvider::getConfig().cacheDirectory = cache.get().getFullPathName();
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    // Noise, so that the picture is many of the server's 4 KB chunks long: it comes over two
    // seconds, and the queue can be replaced while it is on its way. (A plain picture fits one
    // chunk and arrives at once, so the fetch could start and end between two looks.)
    juce::Image art (juce::Image::RGB, 160, 160, true);
    juce::Random noise (7);
    for (int y = 0; y < art.getHeight(); ++y)
        for (int x = 0; x < art.getWidth(); ++x)
            art.setPixelAt (x, y, juce::Colour ((juce::uint32) noise.nextInt() | 0xff000000u));
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat format;
    format.setQuality (1.0f);
    format.writeImageToStream (art, jpeg);
    korvotest::StreamRoute image;
    image.body = jpeg.getMemoryBlock();
    ASSERT_GT (image.body.getSize(), (size_t) 4 * 4096);
    image.contentType = "image/jpeg";
    image.sendContentLength = true;
    image.bytesPerSecond = (int) image.body.getSize() / 2;
    server.setRoute ("/art/100x100bb.jpg", image);
    server.setRoute ("/search", korvotest::jsonRoute (R"({"resultCount":1,"results":[{"collectionId":1,"artistName":"Artist 0","collectionName":"Album 0","artworkUrl100":")"
                                                      + server.url ("/art/100x100bb.jpg") + R"("}]})"));
    auto provider = std::make_shared<ITunesCoverProvider> ("http://127.0.0.1:" + juce::String (server.getPort()));
    CoverManager::setItunesProvider (provider);

    struct Case
    {
        const char* what;
        bool replaceQueue;
        int track; // a track of its own per case: the cover cache knows the first one's album
    };
    for (const auto& c : { Case { "same queue", false, 10 }, Case { "queue replaced meanwhile", true, 20 } })
    {
        CoverRig rig;
        rig.probe.resolve = false;
        rig.flow->onlineFetchBudget = 60;
        rig.flow->setQueueItems (queueOf (1, c.track), 0, {});
        rig.flow->setVisible (true);
        rig.flow->startCoverLoading();
        ASSERT_TRUE (rig.waitUntil ([&] { return rig.flow->onlineFetchInFlight; })) << c.what;
        // The answer is on its way; its step has not run.
        if (c.replaceQueue)
        {
            // The new card may not go online itself: a cover on it could then only be the old answer.
            rig.flow->onlineFetchBudget = 0;
            rig.flow->setQueueItems (queueOf (1, 700), 0, {});
        }
        ASSERT_TRUE (rig.waitUntil ([&] { return ! rig.flow->onlineFetchInFlight; })) << c.what;
        flushMessages();
        EXPECT_EQ (rig.flow->items[0].coverResolved, ! c.replaceQueue) << c.what;
    }
    CoverManager::shutdownItunesProvider();
    CoverProvider::getConfig().cacheDirectory = {};
}

// Covers from a server: a picture that comes whole lands on its card; one that trickles in (a few
// hundred bytes a second) ends as a silent one does and leaves the placeholder, and closing the
// wall while one is on its way does not wait for it. The trickle held the cover worker for as
// long as the server kept trickling (only a pace below 100 B/s ended it), and closing the wall
// waited for that worker.
TEST (QueueCoverLoading, ARemoteCoverThatTricklesEndsAndClosingDoesNotWaitForIt)
{
    korvotest::StreamServer server;
    ASSERT_TRUE (server.start());
    juce::MemoryOutputStream jpeg;
    juce::JPEGImageFormat().writeImageToStream (solid (juce::Colours::green), jpeg);
    korvotest::StreamRoute whole;
    whole.body = jpeg.getMemoryBlock();
    whole.contentType = "image/jpeg";
    whole.sendContentLength = true;
    server.setRoute ("/whole.jpg", whole);
    auto trickle = whole;
    trickle.sendContentLength = false;
    trickle.extraHeaders.add ("Content-Length: 4000000");
    trickle.repeatBodyTo = 4000000;
    trickle.bytesPerSecond = 300;
    server.setRoute ("/trickle.jpg", trickle);

    const struct
    {
        const char* path;
        bool resolved;
    } cases[] = { { "/whole.jpg", true }, { "/trickle.jpg", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        CoverManager covers;
        Flow flow;
        flow.setSize (1440, 900);
        flow.coverManager = &covers;
        flow.setQueueItems (queueOf (1), 0, { server.url (c.path) });
        flow.setVisible (true);
        flow.startCoverLoading();
        // Two lookups (the backdrop's and the card's), each judged over 10 s; the rest is room
        // for a loaded machine.
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return flow.loaderFinished != nullptr && flow.loaderFinished->load(); }, 90000))
            << "the cover worker is still at work";
        flushMessages();
        EXPECT_EQ (flow.items[0].coverResolved, c.resolved);
        EXPECT_EQ (flow.currentBackdrop.isValid(), c.resolved);
    }

    auto flow = std::make_unique<Flow>();
    CoverManager covers;
    flow->setSize (1440, 900);
    flow->coverManager = &covers;
    flow->setQueueItems (queueOf (1), 0, { server.url ("/trickle.jpg") });
    flow->setVisible (true);
    const auto asked = server.requestCount ("/trickle.jpg");
    flow->startCoverLoading();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return server.requestCount ("/trickle.jpg") > asked; }, 30000));
    const auto closing = juce::Time::getMillisecondCounterHiRes();
    flow.reset();
    // Well inside the 10 s over which the pace is judged.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - closing, 5000.0);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return server.openConnections() == 0; }, 30000));
}

// A card and the backdrop show the picture they have now, also when it was made right after the
// one before it was freed and got its address: their kept pictures hold the picture they came
// from rather than remember an address.
TEST (QueueCoverFlow, ANewPictureAtAFreedOnesAddressIsDrawnAfresh)
{
    using korvotest::ReusedAddressImage;
    Rig rig (3, 0);
    auto& flow = *rig.flow;
    flow.popupAlpha = 1.0f;
    juce::Image frame (juce::Image::ARGB, flow.getWidth(), flow.getHeight(), true);
    auto paint = [&]
    {
        juce::Graphics g (frame);
        g.fillAll (juce::Colours::black);
        flow.paint (g);
        return frame.createCopy();
    };
    auto redAndBlue = [] (juce::Colour c) { return std::make_pair ((int) c.getRed(), (int) c.getBlue()); };

    // The playing card, above the shade over its lower part.
    const auto card = flow.playingRectOnScreen();
    const juce::Point<int> onCard ((int) card.getCentreX(), (int) (card.getY() + 0.2f * card.getHeight()));
    flow.items.getReference (0).thumbnail = ReusedAddressImage::make (16, 16, juce::Colours::red);
    auto [r1, b1] = redAndBlue (paint().getPixelAt (onCard.x, onCard.y));
    EXPECT_GT (r1, b1 + 100);
    flow.items.getReference (0).thumbnail = {};
    flow.items.getReference (0).thumbnail = ReusedAddressImage::make (16, 16, juce::Colours::blue);
    auto [r2, b2] = redAndBlue (paint().getPixelAt (onCard.x, onCard.y));
    EXPECT_GT (b2, r2 + 100);

    // The backdrop, where it shows between the cards, on a new popup (the old one's cards let
    // go of their picture with it).
    rig.flow.reset();
    Flow wall;
    wall.setSize (1440, 900);
    wall.setVisible (true);
    wall.setQueueItems (queueOf (3), 0, {});
    wall.popupAlpha = 1.0f;
    auto paintWall = [&]
    {
        juce::Graphics g (frame);
        g.fillAll (juce::Colours::black);
        wall.paint (g);
        return frame.createCopy();
    };
    const auto plain = paintWall();
    wall.currentBackdrop = ReusedAddressImage::make (16, 16, juce::Colours::red);
    const auto red = paintWall();
    std::vector<juce::Point<int>> between;
    for (int y = 0; y < frame.getHeight(); y += 7)
        for (int x = 0; x < frame.getWidth(); x += 7)
            if (red.getPixelAt (x, y).getRed() > plain.getPixelAt (x, y).getRed() + 40)
                between.push_back ({ x, y });
    ASSERT_GT (between.size(), 20u);
    wall.currentBackdrop = {};
    wall.currentBackdrop = ReusedAddressImage::make (16, 16, juce::Colours::blue);
    const auto blue = paintWall();
    int blueShown = 0;
    for (auto p : between)
        if (blue.getPixelAt (p.x, p.y).getBlue() > blue.getPixelAt (p.x, p.y).getRed() + 20)
            ++blueShown;
    EXPECT_EQ (blueShown, (int) between.size());
}

// Large cards: their whole covers are looked up on a worker, never on the message thread, held
// by no more entries than the cover service keeps whole covers (a wall at scale 2, where nearly
// every card is larger than its thumbnail, panned across many cards), the largest cards on the
// screen first; closing the wall ends the lookups.
TEST (QueueCoverLoading, LargeCardCoversAreBoundedAndLoadedOffTheMessageThread)
{
    constexpr int count = 300;
    CoverManager covers;
    std::atomic<int> largeLookups { 0 }, onMessageThread { 0 };
    Rig rig (count, 150);
    auto& flow = *rig.flow;
    flow.coverManager = &covers;
    flow.lookupCover = [] (const MusicFile&, const juce::String&, CoverManager*, juce::AudioFormatManager*)
    {
        juce::Image thumbnail (juce::Image::RGB, 200, 200, true);
        thumbnail.clear (thumbnail.getBounds(), juce::Colours::red);
        return thumbnail;
    };
    flow.lookupLargeCover = [&] (const MusicFile&, const juce::String&, CoverManager*, juce::AudioFormatManager*)
    {
        ++largeLookups;
        if (juce::MessageManager::existsAndIsCurrentThread())
            ++onMessageThread;
        juce::Image whole (juce::Image::RGB, 1600, 1600, true);
        whole.clear (whole.getBounds(), juce::Colours::blue);
        return whole;
    };
    flow.popupAlpha = 1.0f;
    flow.startCoverLoading();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return flow.loaderFinished != nullptr && flow.loaderFinished->load(); }, 20000));

    const auto held = [&]
    {
        int n = 0;
        for (const auto& item : flow.items)
            n += item.largeCover.isValid() ? 1 : 0;
        return n;
    };
    // Paints until a paint asks for nothing more: each worker done and its answers landed.
    const auto lookupsRest = [&]
    {
        for (int round = 0; round < 100; ++round)
        {
            const int before = largeLookups.load();
            flow.createComponentSnapshot (flow.getLocalBounds(), true, 2.0f);
            flushMessages(); // the request the paint posted
            if (! korvotest::runMessageLoopUntil ([&] { return flow.largeFinished == nullptr || flow.largeFinished->load(); }, 20000))
                return false;
            flushMessages(); // its answers
            if (largeLookups.load() == before)
                return true;
        }
        return false;
    };

    for (const int target : { 150, 170, 190, 210, 240 })
    {
        SCOPED_TRACE (target);
        rig.goTo (target);
        flow.startCoverLoading();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return flow.loaderFinished == nullptr || flow.loaderFinished->load(); }, 20000));
        flushMessages();
        ASSERT_TRUE (lookupsRest());
        EXPECT_GT (held(), 0);
        EXPECT_LE (held(), CoverManager::fullCoverCapacity);
        EXPECT_EQ ((int) flow.largeHolders.size(), held());
        // The largest card wholly on the screen that is not playing has its whole cover.
        int largest = -1;
        float largestArea = 0.0f;
        for (const auto& instance : queuelattice::visibleInstances (queuelattice::geometryForItemCount (count), count, flow.camera,
                                                                    1440.0f, 900.0f, flow.playingIndex))
        {
            const auto r = rig.toScreen (instance.rect.getPosition());
            const juce::Rectangle<float> onScreen (r.x, r.y, instance.rect.getWidth(), instance.rect.getHeight());
            if (instance.itemIndex != flow.playingIndex && flow.getLocalBounds().toFloat().contains (onScreen)
                && onScreen.getWidth() * onScreen.getHeight() > largestArea)
            {
                largestArea = onScreen.getWidth() * onScreen.getHeight();
                largest = instance.itemIndex;
            }
        }
        ASSERT_GE (largest, 0);
        EXPECT_TRUE (flow.items[largest].largeCover.isValid()) << "item " << largest;
    }
    EXPECT_GT (largeLookups.load(), CoverManager::fullCoverCapacity) << "panning brought other cards";
    EXPECT_EQ (onMessageThread.load(), 0);

    // Closing while a lookup is on its way: the worker is let go at once and asks for nothing
    // more once that lookup returns.
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    bool release = false;
    flow.lookupLargeCover = [&] (const MusicFile&, const juce::String&, CoverManager*, juce::AudioFormatManager*)
    {
        std::unique_lock<std::mutex> l (lock);
        ++entered;
        changed.notify_all();
        changed.wait (l, [&] { return release; });
        return juce::Image();
    };
    const int running = Flow::getNumRunningLoaderThreads();
    rig.goTo (20);
    flow.startCoverLoading();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return flow.loaderFinished == nullptr || flow.loaderFinished->load(); }, 20000));
    flushMessages();
    flow.createComponentSnapshot (flow.getLocalBounds(), true, 2.0f);
    flushMessages();
    {
        std::unique_lock<std::mutex> l (lock);
        ASSERT_TRUE (changed.wait_for (l, std::chrono::seconds (20), [&] { return entered > 0; })) << "no large cover asked for";
    }
    flow.hidePopup();
    EXPECT_EQ (flow.largeThread, nullptr) << "the worker was not let go";
    {
        std::lock_guard<std::mutex> l (lock);
        release = true;
        changed.notify_all();
    }
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return Flow::getNumRunningLoaderThreads() <= running; }, 20000));
    std::lock_guard<std::mutex> l (lock);
    EXPECT_EQ (entered, 1) << "the worker went on after the wall closed";
}

// A cover that is not square, found through the cover service, fills a small card as it fills a
// large one: centred, the overflow cropped, its aspect kept. The cover is four upright bands of
// four colours, so each point of the card shows the band a cropped picture puts there; squashed
// into the card, the outer bands would show at the card's edges.
TEST (QueueCoverLoading, ANonSquareCoverFillsASmallCardUndistorted)
{
    const juce::Colour bands[] = { juce::Colours::red, juce::Colour (0, 255, 0), juce::Colours::blue, juce::Colours::yellow };
    juce::Image cover (juce::Image::RGB, 600, 300, true);
    for (int b = 0; b < 4; ++b)
        cover.clear ({ b * 150, 0, 150, 300 }, bands[b]);

    CoverManager covers;
    Flow flow;
    flow.setSize (1440, 900);
    flow.coverManager = &covers;
    // The thumbnail is what is looked at: no whole cover takes its place on a larger card.
    flow.lookupLargeCover = [] (const MusicFile&, const juce::String&, CoverManager*, juce::AudioFormatManager*) { return juce::Image(); };
    constexpr int count = 24;
    juce::Array<MusicFile> queue;
    for (int i = 0; i < count; ++i)
    {
        auto t = track (i);
        t.filePath = "/queue/wide-cover/" + juce::String (i) + ".flac";
        queue.add (t);
    }
    flow.setQueueItems (queue, 0, {});
    flow.setVisible (true);
    flow.popupAlpha = 1.0f;

    // A card of an entry not playing, wholly on the screen.
    const auto [card, item] = korvotest::largestShownCard (flow, [] (int entry, juce::Rectangle<int> r)
                                                           { return entry != 0 && juce::jmax (r.getWidth(), r.getHeight()) <= 400; });
    ASSERT_GE (juce::jmin (card.getWidth(), card.getHeight()), 80) << card.toString();
    CoverManager::getFullCoverCacheStatic().set (queue[item].filePath, cover, CoverManager::fullCoverCapacity);

    flow.startCoverLoading();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return flow.items[item].coverResolved && flow.items[item].thumbnail.isValid(); }, 20000));
    const auto picture = flow.createComponentSnapshot (flow.getLocalBounds(), true, 1.0f);

    const float s = juce::jmax ((float) card.getWidth() / 600.0f, (float) card.getHeight() / 300.0f);
    const float left = ((float) card.getWidth() - 600.0f * s) / 2.0f;
    int checked = 0, differsFromSquashed = 0;
    for (int i = 1; i < 20; ++i)
    {
        const float fx = (float) i / 20.0f;
        const float sourceX = ((float) card.getWidth() * fx - left) / s;
        const float squashedX = 600.0f * fx;
        if (std::fmod (sourceX, 150.0f) < 10.0f || std::fmod (sourceX, 150.0f) > 140.0f)
            continue; // too near a band's edge
        const int band = juce::jlimit (0, 3, (int) (sourceX / 150.0f));
        differsFromSquashed += band != juce::jlimit (0, 3, (int) (squashedX / 150.0f)) ? 1 : 0;
        const auto seen = picture.getPixelAt (card.getX() + juce::roundToInt ((float) card.getWidth() * fx),
                                              card.getY() + card.getHeight() * 35 / 100);
        const auto want = bands[band];
        SCOPED_TRACE (juce::String (fx) + " across the card " + card.toString());
        EXPECT_LT (std::abs (seen.getRed() - want.getRed()) + std::abs (seen.getGreen() - want.getGreen())
                       + std::abs (seen.getBlue() - want.getBlue()), 60)
            << "band " << band << " wanted, seen " << seen.toDisplayString (false);
        ++checked;
    }
    EXPECT_GT (checked, 8);
    EXPECT_GT (differsFromSquashed, 2) << "the card's shape does not tell a cropped cover from a squashed one";
}
