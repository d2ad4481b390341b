#include <gtest/gtest.h>
#include "Support/FileSizeLimit.h"
#include "Support/TestUtil.h"
#include "Utils/FileOnlyLogger.h"

#include <memory>

// A run log whose file cannot be written (a home the player may not write, a full disk) still
// reaches someone: its lines go to standard error, the reason once ahead of them, and the file
// keeps only whole lines. A writable one keeps standard error quiet.
TEST (RunLogFallback, LinesTheFileDoesNotTakeGoToStandardError)
{
    korvotest::TempDir temp;
    const auto blocker = temp.file ("state");
    ASSERT_TRUE (blocker.replaceWithText ("a file where the folder should be"));
    // Longer than what standard error takes meanwhile, which goes to a file under the same limit.
    const auto earlier = juce::String::repeatedString ("[Startup] a line of an earlier run\r\n", 100);
    const struct { const char* name; juce::File file; bool toStderr; bool fullDisk; } cases[] = {
        { "a writable log", temp.file ("logs/run.log"), false, false },
        { "a log that cannot be made", blocker.getChildFile ("Logs/run.log"), true, false },
        // Room for a few bytes more: a line would be cut off in the middle.
        { "a log on a disk that fills", temp.file ("full/run.log"), true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.file.getParentDirectory().createDirectory();
        std::unique_ptr<korvotest::FileSizeLimit> full;
        if (c.fullDisk)
        {
            ASSERT_TRUE (c.file.replaceWithText (earlier, false, false, nullptr));
            full = std::make_unique<korvotest::FileSizeLimit> ((rlim_t) c.file.getSize() + 8);
        }
        testing::internal::CaptureStderr();
        {
            FileOnlyLogger log (c.file, "KorvoPlayer started", 0);
            log.logMessage ("[Startup] first line");
            log.logMessage ("[Startup] second line");
            EXPECT_EQ (log.writesToStandardError(), c.toStderr);
            if (c.fullDisk)
            {
                EXPECT_EQ (c.file.loadFileAsString(), earlier);
                // With room again the lines go to the file.
                full.reset();
                log.logMessage ("[Startup] third line");
                EXPECT_FALSE (log.writesToStandardError());
                EXPECT_EQ (c.file.loadFileAsString(), earlier + "[Startup] third line\r\n");
            }
        }
        const juce::String said (testing::internal::GetCapturedStderr());
        if (c.toStderr)
        {
            EXPECT_TRUE (said.contains ("[Startup] first line\n")) << said;
            EXPECT_TRUE (said.contains ("[Startup] second line\n")) << said;
            EXPECT_TRUE (said.contains ("KorvoPlayer started")) << said;
            EXPECT_EQ (said.indexOf (c.file.getFullPathName()), said.lastIndexOf (c.file.getFullPathName())) << said;
            EXPECT_TRUE (said.contains (c.file.getFullPathName())) << said;
        }
        else
        {
            EXPECT_EQ (said, "");
            EXPECT_TRUE (c.file.loadFileAsString().contains ("[Startup] second line"));
        }
    }
}
