/*
 * Drives the bottom bar with synthetic mouse events, button clicks and direct listener calls, and
 * checks what reaches the engine and what the bar shows. Each test builds a BarRig, which joins a
 * bar to an engine whose output is recorded, so the seek test can tell from the recorded samples
 * which frame of a track was heard. Engine changes come back to the bar as listener calls, and
 * clicks and loudness results pass through the message loop, so those tests pump it before they
 * compare. The layout tests set texts and sizes by hand and compare the bounds.
 */
#include <gtest/gtest.h>

#include "Audio/EngineRig.h"
#include "UI/BottomBarContainer.h"
#include "UI/Theme/Theme.h"
#include "Utils/Engine/PlaybackEngine.h"

using namespace korvotest;

namespace transportbartest
{
// The press position and the current position are the same point in each event, so a drag distance
// taken from one reads zero. dragged only sets the flag that the mouse has moved since the press.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> p, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), juce::ModifierKeys::leftButtonModifier,
                             1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p.toFloat(), now, 1, dragged);
}

// A bar on an engine with a recording device, the way the main window wires it.
struct BarRig
{
    BarRig()
    {
        bar.setEngine (&rig.engine);
        rig.engine.addPlaybackListener (&bar);
        bar.setSize (1728, 74);
    }
    // Members are destroyed after this body has run, so the bar is still alive when the engine
    // lets go of it.
    ~BarRig() { rig.engine.removePlaybackListener (&bar); }

    // Writes n tracks named t0.wav, t1.wav and so on, makes them the engine's playback list and
    // returns them in the same order, so files[i] belongs to index i.
    juce::Array<MusicFile> queue (int n, double seconds)
    {
        juce::Array<MusicFile> files;
        for (int i = 0; i < n; ++i)
        {
            auto m = positionTrack (dir.file ("t" + juce::String (i) + ".wav"), seconds, 48000.0);
            m.integratedLufs = -12.0; // measured: the worker stays idle
            files.add (m);
        }
        rig.engine.setCurrentPlaybackFiles (files);
        return files;
    }

    // Destroyed in reverse order: the bar first, then the engine it points to, and last the
    // directory with the files the engine was playing.
    TempDir dir;
    EngineRig rig;
    BottomBarContainer bar;
};

TEST (TransportBar, SeekReleaseLandsWithinOneBlock)
{
    BarRig r;
    const auto files = r.queue (1, 40.0);
    ASSERT_TRUE (r.rig.engine.playMusicFile (files[0], 0, nullptr));
    const double length = r.rig.engine.getTransportLengthSeconds();
    ASSERT_NEAR (length, 40.0, 0.001);

    auto& seek = r.bar.seekBar;
    for (double target : { 0.25, 0.5, 0.75 })
    {
        r.rig.engine.pause();
        const auto l = seek.getLayout (false);
        const int x = juce::roundToInt (l.left + l.trackLength * target);
        const int y = seek.getHeight() / 2;
        // The press lands 30 pixels left of the target, so it is the drag that has to bring the
        // bar there.
        seek.mouseDown (mouseAt (seek, { x - 30, y }));
        seek.mouseDrag (mouseAt (seek, { x, y }, true));
        // While dragging, progress from the engine moves the labels but not the bar.
        r.bar.onPlaybackProgress (1.0, 40.0);
        EXPECT_EQ (r.bar.currentTimeLabel.getText(), "0:01");
        seek.mouseUp (mouseAt (seek, { x, y }, true));
        // The mouse works in whole pixels, so the frame to expect comes from the fraction the bar
        // reports and not from target. A fraction of exactly 0.5 in a 40 second track gives 0.5 *
        // 40 * 48000 = frame 960000.
        const double fraction = seek.getProgress();
        EXPECT_NEAR (fraction, target, 1.0 / l.trackLength);

        const int expected = (int) (fraction * length * 48000.0);
        r.rig.recording->clear();
        r.rig.engine.play();
        // The result is not checked here: on a timeout landedAt stays -1 and the expectations
        // below report it with the frames involved. The lock is taken anew for each poll, so
        // recording can go on in between.
        runMessageLoopUntil ([&] {
            std::lock_guard<std::mutex> g (r.rig.recording->lock);
            for (size_t i = 0; i < r.rig.recording->left.size(); ++i)
                if (std::abs (positionOf (r.rig.recording->left[i], r.rig.recording->right[i]) - expected) <= 512)
                    return true;
            return false; }, 10000);
        // The first frame heard after the release, and where the target was reached.
        int first = -1, landedAt = -1, stale = 0;
        {
            std::lock_guard<std::mutex> g (r.rig.recording->lock);
            for (size_t i = 0; i < r.rig.recording->left.size() && landedAt < 0; ++i)
            {
                const int p = positionOf (r.rig.recording->left[i], r.rig.recording->right[i]);
                // A frame with a negative position cannot be placed in the track, so it counts
                // neither as first nor as stale.
                if (p < 0)
                    continue;
                if (first < 0)
                    first = p;
                // 512 frames at 48 kHz last about 10.7 ms.
                if (std::abs (p - expected) <= 512)
                    landedAt = p;
                else
                    ++stale;
            }
        }
        // A few frames of the pause's fade may come first; old material must not play on.
        EXPECT_GE (landedAt, 0) << "released at " << target << ": never reached frame " << expected << ", first heard " << first;
        EXPECT_LE (std::abs (landedAt - expected), 512) << "released at " << target;
        EXPECT_LE (stale, 512) << "released at " << target << ": " << stale << " frames of the old position played first";
    }
}

TEST (TransportBar, VolumeDragNextAndModeReachTheEngine)
{
    BarRig r;
    const auto files = r.queue (3, 5.0);
    ASSERT_TRUE (r.rig.engine.playMusicFile (files[0], 0, nullptr));

    auto& v = r.bar.volumeSlider;
    ASSERT_TRUE (v.isVisible());
    const int y = v.getHeight() / 2;
    v.mouseDown (mouseAt (v, { v.getWidth() - 2, y }));
    // With a slider 100 pixels wide, the drag runs from x = 98 down to 26 in steps of 4, and the
    // release comes at 25.
    for (int x = v.getWidth() - 2; x >= v.getWidth() / 4; x -= 4)
        v.mouseDrag (mouseAt (v, { x, y }, true));
    v.mouseUp (mouseAt (v, { v.getWidth() / 4, y }, true));
    EXPECT_LT (r.rig.engine.volumeLinear, 0.5f);
    EXPECT_FLOAT_EQ (r.rig.engine.volumeLinear, (float) v.getValue());

    // An engine-side change moves the slider unless the user holds it.
    r.bar.onVolumeChanged (0.8f);
    // 0.8f widened to double is about 0.80000001, too far from 0.8 for this comparison, so the
    // slider has to round the value for it to hold.
    EXPECT_DOUBLE_EQ (v.getValue(), 0.8);

    // triggerClick posts a message instead of running the click at once, so its effect shows only
    // after the message loop has run.
    r.bar.nextButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.rig.engine.currentIndex.load() == 1; }, 5000));
    EXPECT_EQ (r.rig.engine.currentFile.filePath, files[1].filePath);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.bar.getTitle() == files[1].title; }, 5000));

    r.bar.modeButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.rig.engine.playbackMode == PlaybackEngine::Random; }, 5000));

    r.bar.playButton.triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! r.rig.engine.isPlaying.load() && ! r.bar.playButton.isPlaying(); }, 5000));
}

TEST (TransportBar, LayoutAcrossWidths)
{
    BarRig r;
    r.bar.setFormatInfo ("FLAC", "1411 kbps", "Lossless", "44.1 kHz");
    r.bar.setLyricStatus ("No lyrics", Theme::Colours::textSecondary);
    r.bar.loudnessBadge.setText ("-14.0 LUFS");
    // The first case has the size the bar already has, and setSize calls resized only on a change,
    // so this call makes the layout take up the texts just set.
    r.bar.resized();
    struct Case { int width; bool formats; bool volume; };
    const Case cases[] = { { 1728, true, true }, { 1400, true, true }, { 1100, false, true }, { 900, false, false }, { 700, false, false } };
    for (auto& c : cases)
    {
        r.bar.setSize (c.width, 74);
        const int W = c.width;
        EXPECT_EQ (r.bar.infoButton.getBounds(), juce::Rectangle<int> (16, 4, 344, 66)) << W;
        EXPECT_EQ (r.bar.rightButtonGroup.getBounds(), juce::Rectangle<int> (W - 220, 5, 192, 64)) << W;
        EXPECT_EQ (r.bar.codecBadge.isVisible(), c.formats) << W;
        EXPECT_TRUE (r.bar.loudnessBadge.isVisible()) << W;
        // The badges sit in a row from the pill's place; without room the loudness badge takes it.
        int lastRight = -1;
        // Listed from left to right, so the last visible one gives the edge that the loudness
        // badge follows after a gap of 12. With none visible the value stays -1 and the badge
        // belongs at 368.
        for (auto* badge : { &r.bar.lyricStatusPill, &r.bar.codecBadge, &r.bar.bitrateBadge, &r.bar.qualityBadge, &r.bar.sampleRateBadge })
            if (badge->isVisible())
                lastRight = badge->getRight();
        EXPECT_EQ (r.bar.loudnessBadge.getX(), lastRight >= 0 ? lastRight + 12 : 368) << W;
        // The transport cluster never overlaps the badges and is at least centred.
        const int x0 = r.bar.rewindButton.getX();
        // At a width of 1728 the bound is (1728 - 626) / 2 + 102 = 653; the buttons may start
        // further right but not further left.
        EXPECT_GE (x0, (W - 626) / 2 + 102) << W;
        EXPECT_LE (r.bar.loudnessBadge.getRight() + 20, x0) << W;
        EXPECT_EQ (r.bar.playButton.getBounds(), juce::Rectangle<int> (x0 + 72, 9, 48, 48)) << W;
        EXPECT_EQ (r.bar.queueButton.getX(), x0 + 276) << W;
        EXPECT_EQ (r.bar.volumeSlider.isVisible(), c.volume) << W;
        if (c.volume)
        {
            EXPECT_LE (r.bar.volumeSlider.getWidth(), 100) << W;
            EXPECT_GE (r.bar.volumeSlider.getX(), r.bar.queueButton.getRight() + 12) << W;
            EXPECT_LE (r.bar.volumeSlider.getRight(), W - 220) << W;
        }
        // At a width of 1728, A is 1140, the total time starts at 360 + 1140 - 88 = 1412, and the
        // seek bar runs from 408 for 1004 pixels and ends at the same place. At 700 the floor of
        // 152 applies and keeps the seek bar 16 pixels wide.
        const int A = std::max (W - 220 - 368, 116);
        EXPECT_EQ (r.bar.currentTimeLabel.getBounds(), juce::Rectangle<int> (368, 54, 36, 16)) << W;
        EXPECT_EQ (r.bar.totalTimeLabel.getBounds(), juce::Rectangle<int> (360 + A - 88, 54, 40, 16)) << W;
        EXPECT_EQ (r.bar.seekBar.getBounds(), juce::Rectangle<int> (408, 54, std::max (W - 220 - 368, 152) - 136, 16)) << W;
    }
}

// The buttons stay where they are whatever the track's badges say (a second click on Next
// landed on "forward 10 s" after the badges of the next track moved the row), and the badges
// shown never reach under them.
TEST (TransportBar, ButtonsKeepTheirPlacesAcrossTracksOfOtherFormats)
{
    BarRig r;
    struct Track { const char* name; const char* codec; const char* bitrate; const char* quality; const char* rate; const char* pill; const char* loudness; };
    const Track tracks[] = {
        { "Ogg", "OGG", "160 kbps", "Lossy", "48 kHz", "NoLyric", "-9.1 LUFS" },
        { "FLAC", "FLAC", "1411 kbps", "Lossless", "44.1 kHz", "Lyrics found", "-13.2 LUFS" },
        { "long texts", "WAVPACK", "12345 kbps", "Hi-Res Lossless", "352.8 kHz", "Searching lyrics online", "Analyzing" },
        { "nothing", "", "", "", "", "", "" },
    };
    for (const int W : { 1728, 1400, 1100, 900 })
    {
        r.bar.setSize (W, 74);
        std::vector<juce::Rectangle<int>> first;
        for (const auto& t : tracks)
        {
            r.bar.setFormatInfo (t.codec, t.bitrate, t.quality, t.rate);
            r.bar.setLyricStatus (t.pill, Theme::Colours::textSecondary);
            r.bar.loudnessBadge.setText (t.loudness);
            r.bar.resized();
            const auto step = juce::String (W) + " px, " + t.name;
            // A hidden control is stored as an empty rectangle, so appearing or vanishing between
            // tracks counts as a move too.
            std::vector<juce::Rectangle<int>> buttons;
            // The list type is spelled out because the controls have different classes, from which
            // auto could not deduce one pointer type.
            for (auto* b : std::initializer_list<juce::Component*> { &r.bar.rewindButton, &r.bar.prevButton, &r.bar.playButton, &r.bar.nextButton,
                                                                     &r.bar.forwardButton, &r.bar.modeButton, &r.bar.heartButton,
                                                                     &r.bar.queueButton, &r.bar.volumeSlider })
                buttons.push_back (b->isVisible() ? b->getBounds() : juce::Rectangle<int>());
            // The first track at each width sets the places that the other tracks are compared
            // with.
            if (first.empty())
                first = buttons;
            EXPECT_TRUE (buttons == first) << step << ": the buttons moved";

            // 360 is the right edge of the info button, which starts at 16 and is 344 wide.
            int lastRight = 360;
            for (auto* badge : { &r.bar.lyricStatusPill, &r.bar.codecBadge, &r.bar.bitrateBadge, &r.bar.qualityBadge, &r.bar.sampleRateBadge,
                                 &r.bar.loudnessBadge })
                if (badge->isVisible())
                {
                    EXPECT_GT (badge->getX(), lastRight) << step << ": " << badge->getText() << " overlaps the badge before it";
                    EXPECT_LE (badge->getRight() + 20, r.bar.rewindButton.getX()) << step << ": " << badge->getText() << " reaches the buttons";
                    lastRight = badge->getRight();
                }
            // Nothing loaded: no empty pills.
            if (juce::String (t.codec).isEmpty())
                for (auto* badge : { &r.bar.lyricStatusPill, &r.bar.codecBadge, &r.bar.sampleRateBadge, &r.bar.loudnessBadge })
                    EXPECT_FALSE (badge->isVisible()) << step;
        }
    }
    // At the test screen's width the usual badges of both tracks are all shown.
    r.bar.setSize (1728, 74);
    for (const auto& t : { tracks[0], tracks[1] })
    {
        r.bar.setFormatInfo (t.codec, t.bitrate, t.quality, t.rate);
        r.bar.setLyricStatus (t.pill, Theme::Colours::textSecondary);
        r.bar.loudnessBadge.setText (t.loudness);
        r.bar.resized();
        for (auto* badge : { &r.bar.lyricStatusPill, &r.bar.codecBadge, &r.bar.bitrateBadge, &r.bar.qualityBadge, &r.bar.sampleRateBadge,
                             &r.bar.loudnessBadge })
            EXPECT_TRUE (badge->isVisible()) << t.name << ": " << badge->getText();
    }
}

TEST (TransportBar, TrackBadgesLoudnessAndFavourite)
{
    BarRig r;
    // badge is nullptr where the loudness badge stays hidden and its text is not compared.
    struct Case { const char* name; MusicFile file; const char* codec; const char* pill; juce::Colour pillColour; bool loudness; const char* badge; };
    // Fills in metadata only, so the badges have to come from these fields and not from reading a
    // file.
    auto make = [] (const char* format, bool video, int w, int h, bool hdr, double lufs)
    {
        MusicFile m;
        m.filePath = "/nonexistent/x." + juce::String (format).toLowerCase();
        m.title = "T";
        m.format = format;
        m.sampleRate = 44100;
        m.isVideo = video;
        m.videoWidth = w;
        m.videoHeight = h;
        m.isHdr = hdr;
        m.integratedLufs = lufs;
        m.truePeak = -1.5;
        return m;
    };
    // The badge keeps one decimal, so -13.24 reads "-13.2 LUFS", and an empty format reads
    // "Unknown". For a video the pill describes the picture: 3840 x 2160 gives "4KUHD", the HDR
    // flag gives "HDR" at 1920 x 1080, and 640 x 360 without the flag gives "SDR".
    const Case cases[] = {
        { "measured audio", make ("flac", false, 0, 0, false, -13.24), "FLAC", "NoLyric", Theme::Colours::textSecondary, true, "-13.2 LUFS" },
        { "no format", make ("", false, 0, 0, false, -9.0), "Unknown", "NoLyric", Theme::Colours::textSecondary, true, "-9.0 LUFS" },
        { "4K SDR video", make ("mp4", true, 3840, 2160, false, -1000.0), "MP4", "4KUHD", Theme::Colours::videoQuality4K, false, nullptr },
        { "HDR video", make ("mkv", true, 1920, 1080, true, -1000.0), "MKV", "HDR", Theme::Colours::videoQualityHDR, false, nullptr },
        { "small video", make ("avi", true, 640, 360, false, -1000.0), "AVI", "SDR", Theme::Colours::textSecondary, false, nullptr },
    };
    for (auto& c : cases)
    {
        r.bar.onCurrentFileChanged (c.file, 0);
        EXPECT_EQ (r.bar.codecBadge.getText(), c.codec) << c.name;
        EXPECT_EQ (r.bar.sampleRateBadge.getText(), "44.1 kHz") << c.name;
        EXPECT_EQ (r.bar.lyricStatusPill.getText(), c.pill) << c.name;
        EXPECT_EQ (r.bar.loudnessBadge.isVisible(), c.loudness) << c.name;
        if (c.badge != nullptr)
        {
            EXPECT_EQ (r.bar.loudnessBadge.getText(), c.badge) << c.name;
            EXPECT_TRUE (r.bar.loudnessResult.valid) << c.name;
        }
    }

    // Favourite changes count only for the engine's current track.
    r.rig.engine.currentFile.filePath = "/a.wav";
    r.bar.onFavoriteStateChanged ("/b.wav", true);
    EXPECT_FALSE (r.bar.heartButton.isFavorite());
    r.bar.onFavoriteStateChanged ("/a.wav", true);
    EXPECT_TRUE (r.bar.heartButton.isFavorite());
    // A progress call without a length changes nothing.
    r.bar.currentTimeLabel.setText ("9:99", juce::dontSendNotification);
    // The label holds a text that is no valid time, so a write to it would show.
    r.bar.onPlaybackProgress (3.0, 0.0);
    EXPECT_EQ (r.bar.currentTimeLabel.getText(), "9:99");
}

TEST (TransportBar, UnmeasuredTrackIsMeasuredAndOnlyTheCurrentResultCounts)
{
    BarRig r;
    juce::StringArray stored;
    r.bar.onLoudnessAnalyzed = [&] (const juce::String& path, double lufs, double)
    {
        stored.add (path);
        // The callback gets a finer value than the badge shows: -6.28 here becomes "-6.3 LUFS"
        // there.
        EXPECT_EQ (juce::String (lufs, 2), "-6.28");
    };
    // 997 Hz at half scale on both channels.
    auto f = r.dir.file ("tone.wav");
    {
        // The scope ends the writer before the file is read. Its destructor completes the WAV
        // header and, since the writer owns the stream, closes the file.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (f), 48000.0, 2, 24, {}, 0));
        juce::AudioBuffer<float> b (2, 48000 * 5);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * i / 48000.0));
        b.copyFrom (1, 0, b, 0, 0, b.getNumSamples());
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }
    auto track = trackFor (f);
    r.bar.onCurrentFileChanged (track, 0);
    // Checked before the message loop runs, so the bar has to show the pending state within the
    // call itself.
    EXPECT_EQ (r.bar.loudnessBadge.getText(), "Analyzing");
    EXPECT_FALSE (r.bar.loudnessResult.valid);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.bar.loudnessResult.valid; }, 20000));
    EXPECT_EQ (r.bar.loudnessBadge.getText(), "-6.3 LUFS");
    EXPECT_EQ (stored, juce::StringArray ({ f.getFullPathName() }));

    // A result for a track that is no longer current changes nothing.
    r.bar.loudnessMeasured ("/elsewhere.wav", { true, -20.0, -3.0 });
    EXPECT_EQ (r.bar.loudnessBadge.getText(), "-6.3 LUFS");
    EXPECT_EQ (stored.size(), 1);

    // A file that cannot be measured reads "LufsNA" and is not stored.
    auto bad = r.dir.file ("bad.wav");
    bad.replaceWithText ("not audio");
    r.bar.onCurrentFileChanged (trackFor (bad), 0);
    // The failure also arrives through the message loop, and it changes the badge without calling
    // onLoudnessAnalyzed.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.bar.loudnessBadge.getText() == "LufsNA"; }, 20000));
    EXPECT_EQ (stored.size(), 1);
}
} // namespace transportbartest
