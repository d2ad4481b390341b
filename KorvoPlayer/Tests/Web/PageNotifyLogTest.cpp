#include "WebTestSupport.h"
#include "UI/Controls/NotificationManager.h"

namespace pagenotifylog
{
namespace W = WebViewPageSetup;

// A page's notification text reaches the run log as one bounded line of its own: a line break in
// it must not start a forged line, and megabytes of it must not push the log's history out. The
// notification itself keeps the page's text.
TEST (PageNotifyLog, PageTextMakesOneBoundedLogLine)
{
    korvotest::CapturingLogger logger;
    juce::Component target;
    const auto options = W::withPageNotify ({}, { [&] { return &target; }, nullptr });

    const auto huge = juce::String::repeatedString ("y", 5 << 20);
    const struct
    {
        juce::String title, message;
    } cases[] = {
        { "Done\n[Audio] forged title", "ok" },
        { "Done", "step 1\r\n[Startup] forged message" },
        { huge, huge },
    };

    const auto before = NotificationManager::getInstance().getRecentMessages().size();
    for (const auto& c : cases)
        EXPECT_TRUE (korvotest::callNative (options, "pageNotify", { c.title, c.message }).answered);
    korvotest::runMessageLoopUntil ([&] { return NotificationManager::getInstance().getRecentMessages().size() >= before + 3; }, 20000);

    const auto history = NotificationManager::getInstance().getRecentMessages();
    ASSERT_GE (history.size(), before + 3);
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ (history[history.size() - 3 + i].title, cases[i].title) << i;
        EXPECT_EQ (history[history.size() - 3 + i].message, cases[i].message) << i;
    }

    int notificationLines = 0;
    for (const auto& line : logger.get())
    {
        if (! line.startsWith ("[Notification] desktop"))
            continue;
        ++notificationLines;
        EXPECT_FALSE (line.containsAnyOf ("\r\n")) << line.substring (0, 200);
        EXPECT_LT (line.getNumBytesAsUTF8(), (size_t) 20000) << line.substring (0, 200);
    }
    EXPECT_EQ (notificationLines, 3);
    EXPECT_TRUE (logger.get().joinIntoString ("\n").contains ("Done\\n[Audio] forged title"));
    EXPECT_TRUE (logger.get().joinIntoString ("\n").contains ("step 1\\r\\n[Startup] forged message"));
}
} // namespace pagenotifylog
