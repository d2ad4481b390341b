// What a quit's wait for the tag writes covers: the whole of each write's thread.

#include "Library/AudioMetadataWriter.h"
#include "Library/MusicLibrary.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

namespace tagwritewait
{
// Once the wait is over the writer has read the file back and its answer is on its way to the
// window: nothing of the write still runs while the player goes on to end. Before, the wait
// ended as soon as the file was replaced, while the thread still read it back with the shared
// formats and had yet to post its answer. A long MP3 without a length header takes a while to
// read back; several rounds, as one may find the thread done by luck.
TEST (TagWriteWait, TheWaitEndsAfterTheWriterHasAnswered)
{
    korvotest::TempDir tmp;
    const auto original = tmp.file ("long.mp3");
    ASSERT_EQ (korvotest::runCommand ("ffmpeg -v quiet -y -f lavfi -i sine=frequency=440:duration=600 -c:a libmp3lame -b:a 128k -write_xing 0 "
                                      + original.getFullPathName().quoted()), 0);
    MusicLibrary library;
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE (round);
        const auto track = tmp.file ("track" + juce::String (round) + ".mp3");
        ASSERT_TRUE (original.copyFileTo (track));
        auto tags = std::make_shared<AudioMetadataWriter::EditableTags>();
        tags->title = "Saved " + juce::String (round);
        // What reaches the message thread, in the order it was posted: the writer's answer,
        // and a mark posted once the wait is over.
        auto order = std::make_shared<juce::StringArray>();
        auto error = std::make_shared<juce::String>();
        auto rereadTitle = std::make_shared<juce::String>();
        library.writeTagsAsync (track, tags, [order, error, rereadTitle] (const juce::String& e, const juce::Image&, const MusicFile& reread)
        {
            order->add ("answer");
            *error = e;
            *rereadTitle = reread.title;
        });
        ASSERT_TRUE (library.waitForTagWrites (60000));
        juce::MessageManager::callAsync ([order] { order->add ("wait over"); });
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([order] { return order->size() == 2; }, 60000)) << order->joinIntoString (", ");
        EXPECT_EQ (order->joinIntoString (", "), "answer, wait over");
        EXPECT_EQ (*error, "");
        EXPECT_EQ (*rereadTitle, tags->title);
    }
}
} // namespace tagwritewait
