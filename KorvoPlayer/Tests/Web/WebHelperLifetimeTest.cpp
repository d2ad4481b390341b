#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "Platform/WebHelperProcess.h"

// What must outlast the helpers (a test's own X server) waits until each has ended and been
// reaped. `cat` stands in for the helper: like it, it leaves when its stdin closes.
TEST (WebHelperLifetime, WaitingForEveryHelperEndsOnlyOnceTheLastHasGone)
{
    const juce::File cat ("/bin/cat");
    ASSERT_TRUE (cat.existsAsFile());
    ASSERT_TRUE (WebHelperProcess::waitUntilAllHaveEnded (std::chrono::seconds (10))) << "a helper of an earlier test is still there";

    auto first = std::make_unique<WebHelperProcess> ([] (WebHelperProcess::Frame&&) {}, [] (const juce::String&) {});
    auto second = std::make_unique<WebHelperProcess> ([] (WebHelperProcess::Frame&&) {}, [] (const juce::String&) {});
    juce::String error;
    ASSERT_TRUE (first->start (cat, error)) << error;
    ASSERT_TRUE (second->start (cat, error)) << error;
    EXPECT_FALSE (WebHelperProcess::waitUntilAllHaveEnded (std::chrono::milliseconds (100)));

    const pid_t secondPid = second->getProcessId();
    first.reset();
    EXPECT_FALSE (WebHelperProcess::waitUntilAllHaveEnded (std::chrono::milliseconds (100))) << "one is still running";
    EXPECT_EQ (::kill (secondPid, 0), 0);

    second.reset();
    EXPECT_TRUE (WebHelperProcess::waitUntilAllHaveEnded (std::chrono::seconds (10)));
    // Reaped, not only ended: no zombie is left under the test.
    EXPECT_NE (::kill (secondPid, 0), 0);
}
