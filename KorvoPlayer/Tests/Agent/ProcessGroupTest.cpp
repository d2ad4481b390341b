// Long-running programs in groups of their own: the status waitpid gives (a signal is never
// exit code 0), leftovers killed when the program ends, and the player-wide kill.
#include "Agent/AgentTestSupport.h"
#include "Platform/ProcessGroup.h"

namespace
{
using korvo::platform::ProcessGroup;

TEST (ProcessGroup, StatusLeftoversAndKillAll)
{
    agenttest::StubNpm stub; // its sleep tag
    const auto sleeper = "sleep 1000." + stub.sleepTag();
    struct Case
    {
        juce::String script;
        bool signalled;
        int code;
    };
    for (const auto& c : std::vector<Case> { { "exit 0", false, 0 }, { "exit 7", false, 7 }, { "kill -TERM $$", true, SIGTERM }, { "kill -KILL $$", true, SIGKILL } })
    {
        auto p = ProcessGroup::spawn ({ "/bin/sh", "-c", c.script }, ProcessGroup::Output::discard);
        ASSERT_NE (p, nullptr);
        ASSERT_TRUE (p->waitForExit (10000));
        const auto st = p->status();
        EXPECT_EQ (st.signalled, c.signalled) << c.script;
        EXPECT_EQ (c.signalled ? st.signal : st.exitCode, c.code) << c.script;
        EXPECT_EQ (st.succeeded(), c.script == "exit 0");
    }

    // The program ends; what it left in its group goes with it.
    auto p = ProcessGroup::spawn ({ "/bin/sh", "-c", sleeper + " & echo started" }, ProcessGroup::Output::pipe);
    ASSERT_NE (p, nullptr);
    char buffer[64];
    EXPECT_GT (p->read (buffer, sizeof (buffer), 10000), 0);
    EXPECT_TRUE (p->waitForExit (10000));
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return stub.liveSleeps() == 0; }, 5000));
    EXPECT_EQ (p->read (buffer, sizeof (buffer), 1000), -1);

    std::vector<std::shared_ptr<ProcessGroup>> groups;
    for (int i = 0; i < 3; ++i)
        groups.push_back (ProcessGroup::spawn ({ "/bin/sh", "-c", sleeper + " & " + sleeper }, ProcessGroup::Output::discard));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return stub.liveSleeps() >= 6; }, 10000));
    EXPECT_GE (korvo::platform::liveProcessGroupCount(), 3);
    korvo::platform::killAllProcessGroups();
    for (auto& g : groups)
    {
        ASSERT_TRUE (g->waitForExit (5000));
        EXPECT_EQ (g->status().signal, SIGKILL);
    }
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return stub.liveSleeps() == 0; }, 5000));

    juce::String error;
    EXPECT_EQ (ProcessGroup::spawn ({ "/no/such/program" }, ProcessGroup::Output::discard, &error), nullptr);
    EXPECT_TRUE (error.startsWith ("cannot start /no/such/program")) << error;
}
} // namespace
