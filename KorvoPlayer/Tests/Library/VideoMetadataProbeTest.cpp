/*
 * Makes small clips with ffmpeg in a temporary folder, runs the probe on them and compares what it
 * reports with what ffmpeg was told to write. The probed facts are then merged into a music file's
 * fields, where an overwrite flag decides between old and new values. Thumbnails are checked by
 * their size after fitting and rotation. The clip tests need an ffmpeg with libx264, libx265 and
 * aac that can be run by name.
 */
#include <gtest/gtest.h>

#include "Library/VideoMetadataProbe.h"
#include "Support/TestUtil.h"

namespace
{
// The quotes keep a path with spaces as one argument of the ffmpeg command line.
juce::String q (const juce::File& f) { return f.getFullPathName().quoted(); }

class VideoProbe : public ::testing::Test
{
protected:
    // gtest builds a new fixture object for each test, so the clips of one test are not shared
    // with another.
    korvotest::TempDir dir;

    // The check is EXPECT, since ASSERT cannot be used in a function that returns a value. When
    // ffmpeg fails, the file is still returned and the test goes on, so look for this failure
    // first.
    juce::File make (const juce::String& name, const juce::String& args)
    {
        const auto f = dir.file (name);
        EXPECT_EQ (korvotest::runCommand ("ffmpeg -v error -y " + args + " " + q (f)), 0) << name;
        return f;
    }
};

TEST_F (VideoProbe, ReadsVideoAndAudioFacts)
{
    // The upper-case extension and the spaces around the title are deliberate: the checks below
    // want "mp4" and "A Clip Title", so both must come back normalised.
    const auto clip = make ("Clip.MP4", "-f lavfi -i testsrc=size=320x240:rate=30:duration=2 -f lavfi -i sine=f=440:d=2:r=48000 "
                                        "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest "
                                        "-metadata title=\"  A Clip Title \"");
    const auto md = probeVideoMetadata (clip);
    EXPECT_TRUE (md.hasVideo);
    EXPECT_EQ (md.width, 320);
    EXPECT_EQ (md.height, 240);
    EXPECT_NEAR (md.frameRate, 30.0, 1e-9);
    EXPECT_EQ (md.videoCodec, "H.264");
    EXPECT_GT (md.videoBitrateKbps, 0);
    EXPECT_EQ (md.audioCodec, "AAC");
    EXPECT_EQ (md.sampleRate, 48000);
    EXPECT_EQ (md.channels, 2);
    EXPECT_GT (md.audioBitrateKbps, 0);
    EXPECT_NEAR (md.durationSeconds, 2.0, 0.05);
    EXPECT_EQ (md.fileSize, clip.getSize());
    // The total is worked out from size and duration, and the cast drops the fraction: 100,000
    // bytes over 2 s would give 400 kbps.
    EXPECT_EQ (md.totalBitrateKbps, (int) ((double) md.fileSize * 8.0 / md.durationSeconds / 1000.0));
    EXPECT_EQ (md.container, "mp4");
    EXPECT_EQ (md.title, "A Clip Title");
    EXPECT_FALSE (md.isHDR);
    EXPECT_FALSE (md.isDolbyVision);
}

TEST_F (VideoProbe, HdrTransferMarksHdr)
{
    const auto clip = make ("hlg.mp4", "-f lavfi -i testsrc=size=64x64:rate=10:duration=0.3 -c:v libx265 -preset ultrafast "
                                       "-pix_fmt yuv420p10le -color_primaries bt2020 -color_trc arib-std-b67 -colorspace bt2020nc "
                                       "-x265-params log-level=error");
    const auto md = probeVideoMetadata (clip);
    EXPECT_TRUE (md.hasVideo);
    EXPECT_EQ (md.videoCodec, "HEVC");
    EXPECT_TRUE (md.isHDR);
    EXPECT_FALSE (md.isDolbyVision);
}

// Audio-only MP4 (a cover picture does not count as video) and unreadable files.
TEST_F (VideoProbe, AudioOnlyAndUnreadableFilesHaveNoVideo)
{
    const auto cover = make ("cover.png", "-f lavfi -i color=red:size=32x32 -frames:v 1");
    // The picture is stored as a video stream, and its attached_pic disposition marks it as a
    // cover.
    const auto audio = make ("song.m4a", "-f lavfi -i sine=d=1 -i " + q (cover) + " -map 0 -map 1 -c:a aac -c:v png -disposition:v attached_pic");
    const auto md = probeVideoMetadata (audio);
    EXPECT_FALSE (md.hasVideo);
    EXPECT_EQ (md.audioCodec, "AAC");

    double duration = 0;
    juce::String bitrate, format, title;
    int rate = 0, channels = 0;
    // Even with overwrite on, a result without video changes nothing: the duration and rate stay 0
    // although the probe found AAC audio.
    applyVideoMetadataToMusicFile (md, duration, bitrate, rate, channels, format, title, true);
    EXPECT_EQ (duration, 0.0);
    EXPECT_TRUE (format.isEmpty());
    EXPECT_EQ (rate, 0);

    // Size and container do not depend on decoding, so they are reported for a file that cannot be
    // read as video.
    const auto junk = dir.file ("broken.MKV");
    junk.replaceWithText ("garbage garbage garbage");
    const auto bad = probeVideoMetadata (junk);
    EXPECT_FALSE (bad.hasVideo);
    EXPECT_EQ (bad.fileSize, junk.getSize());
    EXPECT_EQ (bad.container, "mkv");
    EXPECT_EQ (bad.durationSeconds, 0.0);
    EXPECT_TRUE (bad.videoCodec.isEmpty());

    const auto none = probeVideoMetadata (dir.file ("missing.mov"));
    EXPECT_EQ (none.fileSize, 0);
    EXPECT_EQ (none.container, "mov");
}

TEST (VideoMetadataApply, OverwriteOnlyWhenAskedOrUnset)
{
    VideoMetadata md;
    md.hasVideo = true;
    md.durationSeconds = 100.0;
    md.fileSize = 10000000;
    // Agrees with the two values above: 10,000,000 bytes * 8 / 100 s / 1000 = 800.
    md.totalBitrateKbps = 800;
    md.sampleRate = 48000;
    md.channels = 6;
    md.container = "mkv";
    md.title = "Probe Title";

    struct Case
    {
        bool overwrite;
        double duration;
        const char* bitrate;
        int rate;
        const char* format;
        const char* title;
        double wantDuration;
        const char* wantBitrate;
        int wantRate;
        const char* wantFormat;
        const char* wantTitle;
    };
    // Unset fields are filled without the flag, set fields are kept without it, and set fields are
    // replaced with it.
    const Case cases[] = {
        { false, 0.0, "", 0, "", "", 100.0, "800kbps", 48000, "mkv", "Probe Title" },
        { false, 12.0, "5 kbps", 44100, "MKV", "Mine", 12.0, "5 kbps", 44100, "MKV", "Mine" },
        { true, 12.0, "5 kbps", 44100, "MKV", "Mine", 100.0, "800kbps", 48000, "mkv", "Probe Title" },
    };
    for (auto& c : cases)
    {
        double duration = c.duration;
        juce::String bitrate (c.bitrate), format (c.format), title (c.title);
        int rate = c.rate, channels = 2;
        applyVideoMetadataToMusicFile (md, duration, bitrate, rate, channels, format, title, c.overwrite);
        EXPECT_EQ (duration, c.wantDuration);
        EXPECT_EQ (bitrate, c.wantBitrate);
        EXPECT_EQ (rate, c.wantRate);
        // Channels start at 2, which counts as set, so the probe's 6 arrives only in the overwrite
        // row.
        EXPECT_EQ (channels, c.overwrite ? 6 : 2);
        EXPECT_EQ (format, c.wantFormat);
        EXPECT_EQ (title, c.wantTitle);
    }
}

TEST_F (VideoProbe, ThumbnailIsUprightAndFitted)
{
    const auto wide = make ("wide.mp4", "-f lavfi -i testsrc=size=640x360:rate=25:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    // A bound of 0 gives the default of 256: 640 x 360 is scaled by 0.4 to 256 x 144.
    const auto thumb = extractVideoThumbnail (wide, 0);
    ASSERT_TRUE (thumb.isValid());
    EXPECT_EQ (thumb.getWidth(), 256);
    EXPECT_EQ (thumb.getHeight(), 144);
    EXPECT_GT (thumb.getPixelAt (128, 40).getAlpha(), 0);

    const auto plain = make ("plain.mp4", "-f lavfi -i testsrc=size=320x180:rate=25:duration=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
    // The stream is copied, so the pixels stay 320 x 180 and only the rotation tag asks for an
    // upright picture.
    const auto rotated = make ("rot.mp4", "-i " + q (plain) + " -c copy -metadata:s:v:0 rotate=90");
    const auto upright = extractVideoThumbnail (rotated, 256);
    ASSERT_TRUE (upright.isValid());
    EXPECT_EQ (upright.getWidth(), 144); // 180 x 320 upright, fitted into 256
    EXPECT_EQ (upright.getHeight(), 256);

    EXPECT_FALSE (extractVideoThumbnail (dir.file ("missing.mp4"), 256).isValid());
}
} // namespace
