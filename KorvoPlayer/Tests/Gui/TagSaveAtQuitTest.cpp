// A tag edit saved just before the system's quit, which runs no destructor: the player's own fast
// exit lets the write finish its file instead of ending it with the process.
#include "Gui/WindowTestKit.h"
#include "Library/AudioMetadataWriter.h"
#include "Library/MusicLibrary.h"
#include "Support/TestUtil.h"
#include "UI/Shell/MainComponent.h"

#include <gtest/gtest.h>

#include <thread>

namespace tagsaveatquit
{
TEST (TagSaveAtQuit, AnEditSavedJustBeforeTheQuitIsInTheFile)
{
    korvotest::TempDir tmp;
    const auto track = tmp.file ("song.flac");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v quiet -y -f lavfi -i sine=frequency=440:duration=0.5 -metadata title=Before "
                                      + track.getFullPathName().quoted()), 0);
    juce::File previousData;
    auto mc = korvotest::makeWindowOver (tmp.file ("data"), previousData);
    ASSERT_NE (mc, nullptr);

    // A slow disk: the writer has read the file and takes its time before it writes the new one.
    AudioMetadataWriter::setStepHookForTesting ([] (AudioMetadataWriter::Step step)
    {
        if (step == AudioMetadataWriter::Step::afterRead)
            std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    });
    auto tags = std::make_shared<AudioMetadataWriter::EditableTags>();
    tags->title = "Saved Before The Quit";
    mc->getMusicLibrary().writeTagsAsync (track, tags, {});
    mc->prepareForFastExit();

    MusicFile read;
    EXPECT_TRUE (MusicLibrary::readTrackFile (track, read));
    EXPECT_EQ (read.title, "Saved Before The Quit");

    // The write may still be on its way without the wait: it must be over before the hook goes.
    mc->getMusicLibrary().waitForTagWrites (30000);
    AudioMetadataWriter::setStepHookForTesting (nullptr);
    korvotest::closeWindowOver (mc, previousData);
}
} // namespace tagsaveatquit
