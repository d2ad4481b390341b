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

// A stop asks first: a shell cut off inside a profile script must get to run its exit trap,
// or the lock that script took stays for every later shell. A program deaf to the request
// still ends once the grace is over.
TEST (ProcessGroup, TerminateRunsExitTrapsThenKills)
{
    agenttest::StubNpm stub;
    const auto sleeper = "sleep 1000." + stub.sleepTag();
    korvotest::TempDir dir;
    const auto lock = dir.file ("rehash.lock");
    const auto script = "trap 'rm -f \"$0\"' EXIT; : > \"$0\"; " + sleeper;
    auto polite = ProcessGroup::spawn ({ "/bin/bash", "-c", script, lock.getFullPathName() }, ProcessGroup::Output::discard);
    ASSERT_NE (polite, nullptr);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return lock.existsAsFile() && stub.liveSleeps() >= 1; }, 10000));
    polite->terminate (5000);
    ASSERT_TRUE (polite->waitForExit (1000));
    EXPECT_EQ (polite->status().signal, SIGTERM);
    EXPECT_FALSE (lock.existsAsFile());

    auto deaf = ProcessGroup::spawn ({ "/bin/bash", "-c", "trap '' TERM; : > \"$0\"; while :; do " + sleeper + " || :; done", lock.getFullPathName() },
                                     ProcessGroup::Output::discard);
    ASSERT_NE (deaf, nullptr);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return lock.existsAsFile() && stub.liveSleeps() >= 1; }, 10000));
    deaf->terminate (300);
    ASSERT_TRUE (deaf->waitForExit (5000));
    EXPECT_EQ (deaf->status().signal, SIGKILL);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return stub.liveSleeps() == 0; }, 5000));
}
} // namespace
