// The next track of the list that plays is opened ahead near the end of the current one, for a
// join without a gap. An edit in that window (the next track removed, the list sorted, another
// track put next, the next track's file deleted, repeat-one chosen) decides what plays after
// the join, as heard at the device.
#include <gtest/gtest.h>

#include "Gui/RecordingOutput.h"
#include "Gui/WindowTestKit.h"
#include "UI/BottomBarContainer.h"
#include "UI/ContextMenuManager.h"
#include "UI/Shell/SystemShellManager.h"

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace gaplessedits
{
constexpr double rate = 44100.0;
constexpr int trackFrames = (int) (8.0 * rate);

// A 16-bit WAV whose samples tell the track and the frame they are: left the frame modulo 8192
// plus one, right the track times 64 plus the frame's 8192s plus one, in steps of 1/32768 (the
// output stage with every effect off leaves such small values as they are).
void writeTaggedWav (const juce::File& f, int track)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), rate, 2, 16, {}, 0));
    std::vector<int> left ((size_t) trackFrames), right ((size_t) trackFrames);
    for (int i = 0; i < trackFrames; ++i)
    {
        left[(size_t) i] = ((i % 8192) + 1) << 16;
        right[(size_t) i] = (track * 64 + i / 8192 + 1) << 16;
    }
    const int* channels[] = { left.data(), right.data(), nullptr };
    writer->write (channels, trackFrames);
}

struct Heard
{
    int track = -1, frame = -1; // -1: silence
};

Heard decode (float left, float right)
{
    const int lo = juce::roundToInt (left * 32768.0f) - 1, hi = juce::roundToInt (right * 32768.0f) - 1;
    if (lo < 0 || hi < 0)
        return {};
    return { hi / 64, (hi % 64) * 8192 + lo };
}

juce::String trackName (int track) { return "t0" + juce::String (track); }

class GaplessNextAfterEdits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! korvotest::hasDisplay())
            GTEST_SKIP() << "needs a display";
        folder = tmp.file ("music/Tones");
        folder.createDirectory();
        for (int t = 0; t < 5; ++t)
            writeTaggedWav (track (t), t);
        ASSERT_TRUE (korvotest::openWindowWithFolder (win, tmp.file ("data"), { 1400, 900 }, folder));
        mc = win->mc.get();

        // A device that records every block, at the pace of real time.
        auto& engine = mc->getPlaybackEngine();
        recording = korvotest::playIntoRecorder (*mc, rate, 1.0, &device);
        ASSERT_NE (recording, nullptr);
        ASSERT_NE (device, nullptr);
        engine.forEachEffectToggle ([] (const char*, int, std::function<bool()>, std::function<void (bool)> setEnabled) { setEnabled (false); });
        engine.loudnessNormalizationEnabled.store (false);
    }

    void TearDown() override
    {
        if (device != nullptr)
            device->holdCallbacks.store (false);
        if (mc != nullptr)
            mc->getPlaybackEngine().stop();
        win.reset();
    }

    juce::File track (int t) const { return folder.getChildFile (trackName (t) + ".wav"); }

    MusicFile record (int t) const
    {
        MusicFile f;
        mc->getMusicLibrary().findFileByPath (track (t).getFullPathName(), f);
        return f;
    }

    juce::String playing() const { return juce::File (mc->getPlaybackEngine().currentFile.filePath).getFileNameWithoutExtension(); }

    juce::String makePlaylist (const juce::String& name, std::initializer_list<int> tracks)
    {
        juce::StringArray paths;
        for (int t : tracks)
            paths.add (track (t).getFullPathName());
        return korvotest::createPlaylistOf (*mc, name, paths);
    }

    // A new list t00 t01 t02 t03 played from t00, at `seconds` into it (its last ones), t01 opened
    // ahead and queued behind it; then the device holds. The recording's length at the hold.
    size_t playFirstTrackToItsEnd (int made, double seconds, TrackListPageComponent*& page)
    {
        auto& engine = mc->getPlaybackEngine();
        page = nullptr;
        const auto id = makePlaylist ("Tones " + juce::String (made), { 0, 1, 2, 3 });
        auto* shown = korvotest::openPlaylistFromCard (*mc, id);
        if (shown == nullptr || ! runMessageLoopUntil ([&] { return shown->getNumRows() == 4 && ! shown->isSortRunning(); }, 10000))
            return 0;
        shown->playSelectedFile (0);
        if (! runMessageLoopUntil ([&] { return playing() == "t00" && engine.transportSource.isPlaying(); }, 10000))
            return 0;
        engine.seekToPosition (seconds);
        if (! runMessageLoopUntil ([&]
            {
                return ! engine.resampledSource->isSeekPending() && engine.nextFileSource != nullptr
                       && engine.nextFilePath == track (1).getFullPathName();
            }, 10000))
            return 0;
        device->holdCallbacks.store (true);
        page = shown;
        std::lock_guard<std::mutex> l (recording->lock);
        return recording->left.size();
    }

    size_t recorded() const
    {
        std::lock_guard<std::mutex> l (recording->lock);
        return recording->left.size();
    }

    // What the device got from `from` on: the rest of t00 to its last frame, then track `after`
    // from its first frame for up to a second, and never a frame of t01. Silence between t00's
    // last frame and the next track counts only when `gapless` and the joined source never
    // starved. Clears the recording.
    void checkWhatFollowed (size_t from, int after, bool gapless, int underruns)
    {
        std::lock_guard<std::mutex> l (recording->lock);
        const auto& L = recording->left;
        const auto& R = recording->right;
        int lastOfFirst = -1, silentBetween = 0, heardWrong = 0;
        size_t i = from;
        for (; i < L.size(); ++i)
        {
            const auto h = decode (L[i], R[i]);
            if (h.track == 0 && (h.frame == lastOfFirst + 1 || lastOfFirst < 0))
            {
                // Silence followed by more of t00 is t00 itself held back (its read-ahead short on
                // a loaded machine), not a gap at the join.
                lastOfFirst = h.frame;
                silentBetween = 0;
            }
            else if (h.track < 0)
                silentBetween += lastOfFirst >= 0 ? 1 : 0;
            else
                break;
        }
        EXPECT_EQ (lastOfFirst, trackFrames - 1) << "t00 did not play to its end";
        int expectedFrame = 0;
        for (const size_t joinAt = i; i < L.size() && i < joinAt + (size_t) rate; ++i)
        {
            const auto h = decode (L[i], R[i]);
            if (h.track < 0)
                continue;
            if ((h.track != after || h.frame != expectedFrame) && heardWrong++ == 0)
                ADD_FAILURE() << "after t00: " << trackName (after) << " frame " << expectedFrame << " expected, " << trackName (h.track)
                              << " frame " << h.frame << " heard";
            ++expectedFrame;
        }
        EXPECT_EQ (heardWrong, 0);
        EXPECT_GT (expectedFrame, 0) << "nothing heard after t00";
        for (size_t k = from; k < L.size(); ++k)
            if (decode (L[k], R[k]).track == 1)
            {
                ADD_FAILURE() << "t01 was heard";
                break;
            }
        if (gapless && underruns == 0)
            EXPECT_EQ (silentBetween, 0) << "silence between t00 and " << trackName (after);
        recording->left.clear();
        recording->right.clear();
    }

    // The edits a user makes in those seconds, and the track each makes next.
    struct Edit
    {
        const char* what;
        std::function<void (TrackListPageComponent&)> make;
        int after;
        bool gapless; // joined without a stop when there is time to open the track
        bool needsTheLoop; // the edit lands only through the window's message loop
    };
    std::vector<Edit> edits()
    {
        auto& menu = mc->getContextMenuManager()->callbacks;
        auto& modeButton = mc->getBottomBar().modeButton;
        return {
            { "the next track removed from the list", [&menu, this] (TrackListPageComponent&) { menu.onRemoveFromPlaylist (record (1), 1); }, 2,
              true, false },
            { "the list sorted by title Z-A",
              [] (TrackListPageComponent& page) { page.getSortBox().setSelectedId (5, juce::sendNotificationSync); }, 3, true, true },
            { "another track put next", [&menu, this] (TrackListPageComponent&) { menu.onPlayNext (record (4)); }, 4, true, false },
            { "repeat one chosen", [&modeButton] (TrackListPageComponent&)
              {
                  // What its clicks run (a click reaches it through the loop).
                  modeButton.onClick(); // shuffle
                  modeButton.onClick(); // repeat one
              },
              0, false, false },
            // Last: the file is gone for the edits after it. The box's answer and the deletion
            // run in the loop; the rescan that drops the track from the list comes after.
            { "the next track's file deleted", [&menu, this] (TrackListPageComponent&)
              {
                  menu.onDeleteTrack (record (1), 1);
                  ASSERT_TRUE (runMessageLoopUntil ([] { return korvotest::findVisibleAlert() != nullptr; }, 5000));
                  korvotest::findVisibleAlert()->exitModalState (1);
                  // One turn of the loop at a time: the answer, not the rescan it starts.
                  const auto end = juce::Time::getMillisecondCounter() + 5000;
                  while (track (1).exists() && juce::Time::getMillisecondCounter() < end)
                      juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
                  ASSERT_FALSE (track (1).exists());
              },
              2, true, false },
        };
    }

    TempDir tmp;
    std::unique_ptr<korvotest::PlainMainWindow> win;
    MainComponent* mc = nullptr;
    juce::File folder;
    std::shared_ptr<korvotest::Recording> recording;
    korvotest::RecordingDevice* device = nullptr;
};
} // namespace gaplessedits

using gaplessedits::GaplessNextAfterEdits;

// The list t00 t01 t02 t03 plays from t00; in its last seconds t01 has been opened ahead. The
// device holds while the user edits, and the window runs on, so the player has the time it
// needs; then t00 plays out. The device gets after t00's last frame the track the edit made
// next, from its first frame, and no frame of t01; a next track of the list follows with nothing
// between.
TEST_F (GaplessNextAfterEdits, TheTrackAfterTheJoinIsTheOneTheEditMadeNext)
{
    auto& engine = mc->getPlaybackEngine();
    int made = 0;
    for (const auto& edit : edits())
    {
        SCOPED_TRACE (edit.what);
        engine.setPlaybackMode (PlaybackEngine::Sequential);
        TrackListPageComponent* page = nullptr;
        const size_t from = playFirstTrackToItsEnd (++made, 5.0, page);
        ASSERT_NE (page, nullptr);
        edit.make (*page);
        if (HasFatalFailure())
            return;
        // The window's ticks and the work they start run while nothing plays on.
        const auto wanted = track (edit.after).getFullPathName();
        runMessageLoopUntil ([&]
        {
            return edit.gapless ? engine.nextFilePath == wanted && engine.nextFileSource != nullptr : engine.nextFileSource == nullptr;
        }, 10000);
        device->holdCallbacks.store (false);

        bool stopped = false;
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            if (engine.currentFile.filePath == track (0).getFullPathName())
                stopped = stopped || ! engine.transportSource.isPlaying();
            return (playing() != "t00" || edit.after == 0) && engine.transportSource.isPlaying()
                   && recorded() > from + (size_t) (4.5 * gaplessedits::rate);
        }, 30000)) << playing();
        const int underruns = engine.fileSource != nullptr ? engine.fileSource->getUnderrunCount() : 0;
        device->holdCallbacks.store (true);
        EXPECT_EQ (playing(), gaplessedits::trackName (edit.after));
        if (edit.gapless)
            EXPECT_FALSE (stopped) << "the transport stood still at the join";
        checkWhatFollowed (from, edit.after, edit.gapless, underruns);
        device->holdCallbacks.store (false);
    }
}

// The same edits in t00's last second, its join then coming before the window's next turn: the
// device plays across the join while the message loop waits. The edit alone decides what
// follows: a track it took out of turn (or whose file it deleted) is not heard even for a
// moment. The track opened ahead stayed queued until the window's next tick noticed the
// change, and a deleted file until the rescan had dropped it from the list.
TEST_F (GaplessNextAfterEdits, AnEditJustBeforeTheJoinCountsBeforeTheWindowsNextTick)
{
    auto& engine = mc->getPlaybackEngine();
    int made = 0;
    for (const auto& edit : edits())
    {
        if (edit.needsTheLoop)
            continue;
        SCOPED_TRACE (edit.what);
        engine.setPlaybackMode (PlaybackEngine::Sequential);
        TrackListPageComponent* page = nullptr;
        const size_t from = playFirstTrackToItsEnd (++made, 7.0, page);
        ASSERT_NE (page, nullptr);
        edit.make (*page);
        if (HasFatalFailure())
            return;

        // Across the join with the message thread held here (the device's pulls are the events).
        device->holdCallbacks.store (false);
        const auto across = from + (size_t) (1.3 * gaplessedits::rate);
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (recorded() < across && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (1);
        ASSERT_GE (recorded(), across);

        // Then the window's turns: the change it makes, and a second of what follows.
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            return playing() != "t00" || edit.after == 0;
        }, 30000)) << playing();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return engine.transportSource.isPlaying() && recorded() > across + (size_t) gaplessedits::rate; }, 30000))
            << "nothing played after the join";
        device->holdCallbacks.store (true);
        EXPECT_EQ (playing(), gaplessedits::trackName (edit.after));
        checkWhatFollowed (from, edit.after, false, 0);
        device->holdCallbacks.store (false);
    }
}
