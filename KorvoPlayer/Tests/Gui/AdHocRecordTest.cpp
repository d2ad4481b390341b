// A file played from outside the library (command line, dropped file) is shown with its own
// tags, not only its file name.
#include <gtest/gtest.h>
#include "Support/KeptFiles.h"
#include "Support/TestUtil.h"
#include "UI/Shell/MainComponent.h"

// Runs three files through makeAdHocRecord: one with tags, one without, and one that is not audio.
TEST (AdHocRecord, TagsOfTheFileFillTheRecord)
{
    korvotest::TempDir temp;
    juce::AudioFormatManager formats;
    // Without registered formats the manager could not open even the good files, and the tags
    // would not be read.
    formats.registerBasicFormats();

    juce::StringPairArray tags;
    tags.set (juce::WavAudioFormat::riffInfoTitle, "Night Drive");
    tags.set (juce::WavAudioFormat::riffInfoArtist, "Mira Vale");
    // In a WAV file's INFO tags the product name is the field that holds the album.
    tags.set (juce::WavAudioFormat::riffInfoProductName, "Coastline");
    korvotest::writeSilentWav (temp.file ("track01.wav"), 0.1, 44100.0, 2, tags);
    korvotest::writeSilentWav (temp.file ("untagged.wav"), 0.1);
    temp.file ("notaudio.wav").replaceWithText ("this is not a wave file");

    struct Case { const char* file; const char* title; const char* artist; const char* album; };
    // A readable file without tags gets the library's words for a missing artist and album, while
    // an unreadable one leaves both empty. In both cases the title is the file name without its
    // extension, so untagged.wav becomes untagged.
    const Case cases[] = {
        { "track01.wav", "Night Drive", "Mira Vale", "Coastline" },
        { "untagged.wav", "untagged", "Unknown Artist", "Unknown Album" }, // the library's words for missing tags
        { "notaudio.wav", "notaudio", "", "" },
    };
    for (const auto& c : cases)
    {
        const auto path = temp.file (c.file).getFullPathName();
        const auto record = MainComponent::makeAdHocRecord (path, formats);
        EXPECT_EQ (record.filePath, path);
        EXPECT_EQ (record.fileName, juce::String (c.file));
        // The file name is added to the message because the same checks run for each case.
        EXPECT_EQ (record.title, juce::String (c.title)) << c.file;
        EXPECT_EQ (record.artist, juce::String (c.artist)) << c.file;
        EXPECT_EQ (record.album, juce::String (c.album)) << c.file;
    }
}
