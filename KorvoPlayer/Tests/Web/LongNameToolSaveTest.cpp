// A tool's save to a file whose name comes near the file system's 255 bytes, cut off by a quit
// that runs no destructor: the half-made copy beside the target is found and deleted, and the
// old file stays whole.
#include "Support/LongFileNames.h"
#include "Support/TestUtil.h"
#include "Web/ChunkedFileSaver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

TEST (LongNameToolSave, AFastExitDuringTheSaveRemovesItsCopyAndKeepsTheOldFile)
{
    for (const bool multiByte : { false, true })
        for (const int bytes : { 200, 235, 250, 255 })
        {
            SCOPED_TRACE (juce::String (bytes) + (multiByte ? " bytes, multi-byte" : " bytes, ASCII"));
            korvotest::TempDir dir;
            const auto folder = dir.file ("out");
            ASSERT_TRUE (folder.createDirectory());
            const auto target = folder.getChildFile (korvotest::fileNameOfBytes (bytes, multiByte, ".wav"));
            ASSERT_TRUE (target.create().wasOk());
            ASSERT_TRUE (target.appendText ("old"));

            ChunkedFileSaver saver;
            std::atomic<bool> renaming { false }, release { false };
            std::atomic<int> calls { 0 };
            // The spill is on another file system: the copy is made beside the target, and the
            // quit comes while it waits to take the target's place.
            saver.renameFn = [&] (const char* from, const char* to)
            {
                if (calls++ == 0)
                {
                    errno = EXDEV;
                    return -1;
                }
                renaming = true;
                while (! release.load())
                    juce::Thread::sleep (1);
                return ::rename (from, to);
            };
            const auto root = dir.file ("root");
            const auto token = saver.begin (target, root.getChildFile ("sessions"))["token"].toString();
            ASSERT_TRUE ((bool) saver.append (token, juce::Base64::toBase64 ("new"))["ok"]);
            auto answer = std::make_shared<std::atomic<int>> (0); // 1 saved, 2 failed
            saver.finishMove (token, {}, [answer] (juce::var v) { *answer = (bool) v["ok"] ? 1 : 2; });

            const bool reachedRename = korvotest::runMessageLoopUntil ([&] { return renaming.load() || answer->load() != 0; }, 20000);
            EXPECT_TRUE (reachedRename && renaming.load()) << "the copy was not made";
            saver.wipeForFastExit (root, 0);
            EXPECT_EQ (juce::StringArray (target.getFileName()), korvotest::fileNamesIn (folder)) << "the copy is left beside it";
            release = true;
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return answer->load() != 0; }, 20000));
            EXPECT_EQ ("old", target.loadFileAsString());
        }
}
