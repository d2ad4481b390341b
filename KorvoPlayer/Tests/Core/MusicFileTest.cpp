/*
 * Checks the MusicFile record as a plain value: the defaults it starts with, the lossy test on its
 * format name, the quality label worked out from its fields, and copying and moving. Each test
 * builds its own records, sets fields directly and reads the result back, so no media file is
 * opened. The larger rule sets sit in tables whose failure messages print the row that broke. One
 * test replaces JUCE's process-wide translation mappings and has to remove them again before it
 * ends.
 */
#include <gtest/gtest.h>
#include "Library/MusicFile.h"

TEST (MusicFile, DefaultRecordIsUnknownAndUnmeasured)
{
    MusicFile f;
    EXPECT_TRUE (f.filePath.isEmpty());
    EXPECT_EQ (f.sampleRate, 0);
    EXPECT_EQ (f.lastPlayed, 0);
    EXPECT_FALSE (f.isVideo);
    // Zero would be a possible reading for loudness and peak, so the unmeasured state uses values
    // far below real ones.
    EXPECT_DOUBLE_EQ (f.integratedLufs, -1000.0);
    EXPECT_DOUBLE_EQ (f.truePeak, -200.0);
    EXPECT_FALSE (f.isLossyFormat());
    EXPECT_TRUE (f.getQuality().isEmpty());
}

TEST (MusicFile, LossyFormatMatchesWholeNameIgnoringCase)
{
    // The whole name has to match, with case ignored and nothing trimmed: "Ogg" is lossy, but "OGG
    // Vorbis" and "MP3 " with its trailing space are not.
    const std::pair<const char*, bool> cases[] = {
        { "mp3", true }, { "MP2", true }, { "aac", true }, { "M4A", true }, { "Ogg", true },
        { "OGA", true }, { "wma", true }, { "Opus", true },
        { "FLAC", false }, { "WAV", false }, { "ALAC", false }, { "", false },
        { "OGG Vorbis", false }, { " MP3", false }, { "MP3 ", false },
    };

    for (auto& [format, lossy] : cases)
    {
        MusicFile f;
        f.format = format;
        EXPECT_EQ (f.isLossyFormat(), lossy) << "format '" << format << "'";
    }
}

TEST (MusicFile, QualityLabelTable)
{
    struct Case
    {
        bool video; bool hdr; bool dolby; int w; int h; int quality; const char* format; const char* label;
    };

    // Audio class 1 depends on the format: lossy "AAC" gives "HQ", "FLAC" gives "High-Res".
    // Classes outside 1 to 4 give an empty label.
    const Case cases[] = {
        // Audio classes
        { false, false, false, 0, 0, 0, "FLAC", "" },
        { false, false, false, 0, 0, 1, "FLAC", "High-Res" },
        { false, false, false, 0, 0, 1, "AAC",  "HQ" },
        { false, false, false, 0, 0, 1, "opus", "HQ" },
        { false, false, false, 0, 0, 2, "WAV",  "Lossless" },
        { false, false, false, 0, 0, 3, "MP3",  "Low-Res" },
        { false, false, false, 0, 0, 4, "MP3",  "HQ" },
        { false, false, false, 0, 0, 5, "FLAC", "" },
        { false, false, false, 0, 0, -1, "FLAC", "" },
        // Video fields are ignored for audio records
        { false, true,  true,  3840, 2160, 2, "FLAC", "Lossless" },
        // Video: brand labels win over size, audio class never consulted
        { true, true,  true,  640, 360, 2, "", "Dolby Vision" },
        { true, false, true,  0, 0, 0, "", "Dolby Vision" },
        { true, true,  false, 7680, 4320, 0, "", "HDR" },
        { true, true,  false, 0, 0, 0, "", "HDR" },
        // Resolution edges
        { true, false, false, 7680, 0, 0, "", "8KUHD" },
        { true, false, false, 0, 4320, 0, "", "8KUHD" },
        { true, false, false, 7679, 4319, 0, "", "4KUHD" },
        { true, false, false, 3840, 1600, 0, "", "4KUHD" },
        { true, false, false, 2560, 0, 0, "", "2KQHD" },
        { true, false, false, 1920, 800, 0, "", "1080pFHD" },
        { true, false, false, 1919, 1079, 0, "", "720pHD" },
        { true, false, false, 0, 720, 0, "", "720pHD" },
        { true, false, false, 854, 0, 0, "", "480pSD" },
        { true, false, false, 853, 479, 2, "FLAC", "" },
    };

    for (auto& c : cases)
    {
        MusicFile f;
        f.isVideo = c.video;
        f.isHdr = c.hdr;
        f.isDolbyVision = c.dolby;
        f.videoWidth = c.w;
        f.videoHeight = c.h;
        f.audioQuality = c.quality;
        f.format = c.format;
        // For video, one side reaching a step is enough: 3840x1600 is "4KUHD" by width, 0x720 is
        // "720pHD" by height, while 7679x4319 misses 8K on both.
        EXPECT_EQ (f.getQuality(), juce::String (c.label))
            << "video " << c.video << " hdr " << c.hdr << " dv " << c.dolby << " " << c.w << "x" << c.h
            << " quality " << c.quality << " format '" << c.format << "'";
    }
}

TEST (MusicFile, LabelsGoThroughTranslationExceptBrandNames)
{
    // JUCE takes ownership of the mappings object; false keeps the lookup case-sensitive.
    juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (
        "language: Test\n\"Lossless\" = \"Verlustfrei\"\n\"HDR\" = \"XX\"\n\"4KUHD\" = \"4K\"\n", false));

    MusicFile audio;
    audio.audioQuality = 2;

    MusicFile video;
    video.isVideo = true;
    video.videoWidth = 3840;

    MusicFile hdr;
    hdr.isVideo = true;
    hdr.isHdr = true;

    // The labels are read while the test mappings are in force, and the mappings go before any
    // check, so later tests see untranslated text.
    const auto audioLabel = audio.getQuality();
    const auto videoLabel = video.getQuality();
    const auto hdrLabel = hdr.getQuality();
    juce::LocalisedStrings::setCurrentMappings (nullptr);

    EXPECT_EQ (audioLabel, "Verlustfrei");
    EXPECT_EQ (videoLabel, "4K");
    // The mappings do hold an entry for "HDR", so getting "HDR" and not "XX" proves that this
    // label skips translation.
    EXPECT_EQ (hdrLabel, "HDR");
}

TEST (MusicFile, CopiesAndMovesAreIndependentValues)
{
    MusicFile a;
    a.filePath = "/music/a.flac";
    a.title = "Song";
    a.playCount = 3;
    a.integratedLufs = -14.0;

    MusicFile copy = a;
    copy.title = "Changed";
    copy.playCount = 4;
    EXPECT_EQ (a.title, "Song");
    EXPECT_EQ (a.playCount, 3);

    // Only the new object is checked, because a moved-from record has no promised content.
    MusicFile moved = std::move (copy);
    EXPECT_EQ (moved.title, "Changed");
    EXPECT_EQ (moved.filePath, "/music/a.flac");
    EXPECT_DOUBLE_EQ (moved.integratedLufs, -14.0);

    // Move assignment onto an existing record is a separate path from the move construction above.
    MusicFile target;
    target = std::move (moved);
    EXPECT_EQ (target.title, "Changed");
    EXPECT_EQ (target.playCount, 4);
}
