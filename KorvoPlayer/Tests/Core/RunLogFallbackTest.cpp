#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "Utils/FileOnlyLogger.h"

// A run log whose file cannot be written (a home the player may not write) still reaches
// someone: its lines go to standard error, the reason once ahead of them. A writable one keeps
// standard error quiet.
TEST (RunLogFallback, LinesTheFileDoesNotTakeGoToStandardError)
{
    korvotest::TempDir temp;
    const auto blocker = temp.file ("state");
    ASSERT_TRUE (blocker.replaceWithText ("a file where the folder should be"));
    const struct { const char* name; juce::File file; bool toStderr; } cases[] = {
        { "a writable log", temp.file ("logs/run.log"), false },
        { "a log that cannot be made", blocker.getChildFile ("Logs/run.log"), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.file.getParentDirectory().createDirectory();
        testing::internal::CaptureStderr();
        {
            FileOnlyLogger log (c.file, "KorvoPlayer started", 0);
            log.logMessage ("[Startup] first line");
            log.logMessage ("[Startup] second line");
            EXPECT_EQ (log.writesToStandardError(), c.toStderr);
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
