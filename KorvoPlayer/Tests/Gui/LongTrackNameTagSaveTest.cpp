// Tags saved for a track whose file name is near the 255 bytes a name may have, in scripts of
// several bytes a letter.
#include "Gui/WindowTestKit.h"
#include "Library/AudioMetadataWriter.h"
#include "Library/MusicLibrary.h"
#include "Support/TestUtil.h"
#include "UI/Shell/MainComponent.h"

#include <gtest/gtest.h>

namespace longtracknametagsave
{
class LongTrackNameTagSave : public korvotest::LoadedWindowTest
{
};

// The writer's temporary file took the track's whole name and more, so the save failed with
// "cannot write" for such a track however much room the disk had.
TEST_F (LongTrackNameTagSave, TheEditIsInTheFileAndNothingIsLeftBeside)
{
    const struct
    {
        const char* what;
        juce::String name;
    } cases[] = {
        { "250 bytes, two a letter", juce::String::repeatedString (juce::String::fromUTF8 ("\xd0\xb6"), 122) + "a.flac" },
        { "255 bytes, three a letter", juce::String::repeatedString (juce::String::fromUTF8 ("\xe9\x9f\xb3"), 83) + "a.flac" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto folder = tmp.file ("music-" + juce::String ((int) c.name.getNumBytesAsUTF8()));
        ASSERT_TRUE (folder.createDirectory());
        const auto track = folder.getChildFile (c.name);
        ASSERT_GE (c.name.getNumBytesAsUTF8(), 250u);
        ASSERT_EQ (korvotest::runCommand ("ffmpeg -v quiet -y -f lavfi -i sine=frequency=440:duration=0.3 -metadata title=Before "
                                          + track.getFullPathName().quoted()), 0);
        ASSERT_TRUE (track.existsAsFile());

        auto tags = std::make_shared<AudioMetadataWriter::EditableTags>();
        tags->title = "After";
        bool done = false;
        juce::String error = "no answer";
        mc->getMusicLibrary().writeTagsAsync (track, tags, [&] (const juce::String& e, const juce::Image&, const MusicFile&)
        {
            error = e;
            done = true;
        });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return done; }, 30000));
        EXPECT_EQ (error, "");
        MusicFile read;
        ASSERT_TRUE (MusicLibrary::readTrackFile (track, read));
        EXPECT_EQ (read.title, "After");
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles, "*"), 1);
    }
}
} // namespace longtracknametagsave
