// The command runner: its policy as one table (the cases it must allow and refuse, the bypasses
// through pipes, wrappers, paths, links and braces), then real commands in a temporary
// workspace: output tail and cap, time-out, a signal, stop within 100 ms with nothing of the
// group left, pruning to 8 finished tasks, and shutdown.
#include "Agent/AgentTestSupport.h"
#include "AI/AgentCommandRunner.h"
#include "Platform/Sandbox.h"
#include "Utils/PathConfinement.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using R = AgentCommandRunner;
using agenttest::writeText;

// What the chat's workspace rules answer, on the shared confinement check.
R::CheckPathFn workspaceRules()
{
    return [] (const juce::String& rootText, const juce::String& rel, juce::File& out, juce::String& reason)
    {
        const juce::File root (rootText);
        if (! root.isDirectory())
        {
            reason = "workspace root not allowed: " + rootText;
            return false;
        }
        if (rel.isEmpty())
        {
            out = root;
            return true;
        }
        if (rel.startsWithChar ('/') || rel.startsWithChar ('~') || rel.containsChar ('\\'))
        {
            reason = "invalid relative path (use / separators, no leading / or ~): " + rel;
            return false;
        }
        if (juce::StringArray::fromTokens (rel, "/", "").contains (".."))
        {
            reason = "invalid relative path (.. segments not allowed): " + rel;
            return false;
        }
        if (! korvo::paths::isInsideRoot (root, root.getFullPathName() + "/" + rel, &out))
        {
            reason = "path escapes workspace root";
            return false;
        }
        return true;
    };
}

struct Workspace
{
    korvotest::TempDir root, outside;
    Workspace()
    {
        writeText (root.file ("a.txt"), "a");
        writeText (outside.file ("secret.txt"), "secret");
        root.file ("link-out").createDirectory(); // replaced by the link below
        root.file ("link-out").deleteRecursively();
        outside.get().createSymbolicLink (root.file ("link-out"), true);
        outside.file ("secret.txt").createSymbolicLink (root.file ("link-file"), true);
    }
};

TEST (CommandPolicy, Table)
{
    Workspace ws;
    const auto rootText = ws.root.get().getFullPathName();
    const auto check = workspaceRules();
    const juce::String refusedRm = "command refused (destructive / network / sub-shell): rm -- delete with delete_file";
    const juce::String chars = "these characters are not allowed (no command chaining, no command substitution, no newlines): & ; ` $ ( ) \\ --";
    const juce::String pathRule = "path must stay inside the workspace: ";
    struct Case
    {
        juce::String command;
        juce::String refusal; // empty: allowed; else the start of the reason
        const char* why;
    };
    const std::vector<Case> cases {
        { "npm run build", "", "build script" },
        { "git status", "", "read-only git" },
        { "git push", "git subcommand not allowed (read-only set: status/diff/log/show/branch/blame/ls-files/rev-parse/describe/tag/remote): push", "git writes" },
        { "git", "git needs a subcommand", "bare git" },
        { "rm -rf dist", refusedRm, "destructive" },
        { "RM.EXE -rf dist", refusedRm, "case and .exe do not hide it" },
        { "npm", "npm needs at least one argument (a bare npm would open a REPL)", "REPL" },
        { "node", "node needs at least one argument (a bare node would open a REPL)", "REPL" },
        { "python3", "python3 needs at least one argument (a bare python3 would open a REPL)", "REPL" },
        { "make", "", "make alone builds the default target" },
        { "ls; rm x", chars, "chaining" },
        { "echo $(id)", chars, "substitution" },
        { "a && b", chars, "chaining" },
        { "cat x 2>&1", chars, "descriptor duplication" },
        { "ls\tx", chars, "tab" },
        { "cat a.txt > out.txt", "", "redirect inside" },
        { "cat a.txt >> logs/out.txt", "", "append inside" },
        { "ls >", "redirect target is empty", "no target" },
        { "ls > /etc/x", "redirect target must stay inside the workspace: /etc/x (invalid relative path", "absolute target" },
        { "grep x y", "command not whitelisted: grep -- allowed: npm/npx/pnpm/yarn/bun (any)", "not whitelisted" },
        { "ls | grep x", "command not whitelisted: grep", "every stage passes the allow list" },
        { "ls | perl -e 'system q{id > out.txt}'", "command not whitelisted: perl", "an interpreter after a pipe" },
        { "ls || perl -e x", "command not whitelisted: perl", "an interpreter after an or-chain" },
        { "cat a.txt | python3 x.py", "", "an allowed program after a pipe (it runs confined)" },
        { "cat a.txt | head -n 1 > out.txt", "", "a redirect in a later stage, inside" },
        { "cat a.txt | head > /etc/x", "redirect target must stay inside the workspace: /etc/x", "a redirect in a later stage, outside" },
        { "ls | xargs", "command not whitelisted: xargs -- it starts no program here", "a wrapper that starts nothing, later" },
        { "\"ls\" -la", "", "quoted program" },
        { "ls 'a>b'", "", "a quoted > is text" },
        { "cat '{a,b}'", "", "quoted braces are text" },
        { "ls | xargs -I{} cat {}", "", "{} alone is text" },
        // Bypasses of the plain rules.
        { "ls | sh", "command refused (destructive / network / sub-shell): sh", "program after a pipe" },
        { "ls|sh", "command refused (destructive / network / sub-shell): sh", "pipe without spaces" },
        { "ls || sh", "command refused (destructive / network / sub-shell): sh", "or-chain" },
        { "ls | /bin/sh", "command refused (destructive / network / sub-shell): /bin/sh", "program by path" },
        { "ls |", "empty pipeline stage", "dangling pipe" },
        { "env rm -rf ~", refusedRm, "env starts rm" },
        { "env", "", "env lists the environment" },
        { "env FOO=1 npm test", "", "env starts npm" },
        { "env -S 'rm -rf x'", "env -S is not allowed", "env runs a line" },
        { "ls | xargs rm", refusedRm, "xargs starts rm" },
        { "ls | nice -n 5 nohup rm x", refusedRm, "nested wrappers" },
        { "timeout 5 rm x", refusedRm, "timeout starts rm" },
        { "timeout 5 npm test", "", "timeout starts npm" },
        { "stdbuf -oL grep x", "command not whitelisted: grep", "wrapper does not whitelist" },
        { "command rm x", refusedRm, "command starts rm" },
        { "setsid npm run dev", "command refused: setsid would start the program outside its task's process group", "leaves the group" },
        { "cat ~/.ssh/id_rsa", pathRule + "~/.ssh/id_rsa", "home" },
        { "cat ~root/x", pathRule + "~root/x", "another home" },
        { "cat ../../x", pathRule + "../../x", "climbs out" },
        { "cat src/../../x", pathRule + "src/../../x", "climbs out later" },
        { "cat /etc/passwd", pathRule + "/etc/passwd", "absolute" },
        { "node --require=/tmp/x.js app.js", pathRule + "--require=/tmp/x.js", "option value" },
        { "cat link-out/secret.txt", pathRule + "link-out/secret.txt", "link to a folder outside" },
        { "cat link-file", pathRule + "link-file", "link to a file outside" },
        { "cat a.txt > link-out/x", "redirect target must stay inside the workspace: link-out/x (path escapes workspace root)", "redirect through a link" },
        { "cat {/etc/passwd,a.txt}", pathRule + "{/etc/passwd,a.txt} (brace expansion is not allowed)", "brace expansion" },
        { "cat x{,/../../y}", pathRule, "brace climb" },
        { "cat src/./a.txt ./a.txt a.txt", "", "plain relative names" },
        { "", "empty command", "nothing" },
        { "   ", "empty command", "blanks" },
    };
    for (const auto& c : cases)
    {
        juce::String reason;
        const bool allowed = R::isCommandAllowed (c.command, rootText, reason, check);
        std::cout << "[ policy   ] " << c.why << " | " << c.command.replace ("\t", "\\t").replace ("|", "\\|") << " | "
                  << (allowed ? juce::String ("allowed") : reason.upToFirstOccurrenceOf (" -- ", false, false).replace ("|", "\\|")) << "\n";
        if (c.refusal.isEmpty())
            EXPECT_TRUE (allowed) << c.why << ": '" << c.command << "' refused: " << reason;
        else
            EXPECT_TRUE (! allowed && reason.startsWith (c.refusal)) << c.why << ": '" << c.command << "' gave: " << reason;
    }

    // Without a workspace check, redirections cannot be verified.
    juce::String reason;
    EXPECT_FALSE (R::isCommandAllowed ("ls > x", rootText, reason, nullptr));
    EXPECT_EQ (reason, "redirect target must stay inside the workspace: x (no workspace check installed) -- write to a project-relative path, or use write_file");
}

TEST (CommandPolicy, TimeOutsAndRegistryEnvironment)
{
    const std::vector<std::pair<juce::var, int>> timeouts {
        { 50, 1000 }, { 999999, 300000 }, { 2500, 2500 }, { juce::var(), 120000 }, { "5000", 120000 }, { 1.5, 120000 }, { (juce::int64) 4000, 4000 },
    };
    for (const auto& [given, taken] : timeouts)
        EXPECT_EQ (R::clampTimeout (given), taken) << given.toString();

    const juce::String reg = "https://r.example.org/";
    const juce::String prefix = "npm_config_registry=" + reg + " NPM_CONFIG_REGISTRY=" + reg + " ";
    for (const auto& [command, expect] : std::vector<std::pair<juce::String, juce::String>> {
             { "npm ci", prefix }, { " \"npx\" vite", prefix }, { "PNPM.CMD i", prefix }, { "yarn", prefix }, { "node x.js", "" }, { "ls", "" } })
        EXPECT_EQ (R::registryEnvironmentPrefix (command, reg), expect) << command;
    EXPECT_EQ (R::registryEnvironmentPrefix ("npm ci", ""), "");

    // Only package installs reach the network.
    for (const auto& [command, network] : std::vector<std::pair<juce::String, bool>> {
             { "npm install", true }, { "npm ci", true }, { "pnpm add vite", true }, { "yarn install", true }, { "npm run build", false },
             { "npm", false }, { "node x.js", false }, { "npm install | cat", false }, { "python3 -m pip install x", false } })
        EXPECT_EQ (R::needsNetwork (command), network) << command;
}

struct RunnerRig
{
    agenttest::StubNpm stub; // its sleep tag
    korvotest::TempDir ws;
    agenttest::Recorder rec;
    R runner;
    RunnerRig()
    {
        runner.getShared()->reply = rec.replier();
        runner.getShared()->checkPath = workspaceRules();
    }
    ~RunnerRig()
    {
        runner.shutdown();
        korvotest::runMessageLoopUntil ([this] { return stub.liveSleeps() == 0; }, 10000);
    }
    juce::String sleeper() const { return "sleep 1000." + stub.sleepTag(); }
    juce::String background (const juce::String& command)
    {
        const auto before = rec.replies.size();
        runner.start (command, ws.get(), "bg", true, R::defaultTimeoutMs);
        return rec.replies.size() > before ? rec.replies.back().data["handle"].toString() : juce::String();
    }
    bool waitFinished (const juce::String& handle, int timeoutMs = 30000)
    {
        return korvotest::runMessageLoopUntil ([&] { return ! (bool) runner.status (handle)["running"]; }, timeoutMs);
    }
};

TEST (CommandRunner, ForegroundResults)
{
    RunnerRig rig;
    struct Case
    {
        juce::String command;
        int timeoutMs;
        bool exitOk, timedOut;
        int logChars;
    };
    const std::vector<Case> cases {
        { "printf 'x%.0s' $(seq 20000)", 30000, true, false, 16000 },
        { "sh -c 'echo oops >&2; exit 3'", 30000, false, false, 5 },
        { "kill -KILL $$", 30000, false, false, 0 },
        { rig.sleeper(), 1000, false, true, 0 },
        // What the shell left behind ends with it: it holds neither the answer nor the output.
        { "(" + rig.sleeper() + " > /dev/null &); setsid " + rig.sleeper() + " & echo left", 30000, true, false, 5 },
        // A NUL byte in the output (binary data, -print0) takes nothing after it away.
        { "printf 'before\\0after\\nLAST\\n'", 30000, true, false, 18 },
        // Bytes that are no character (an encoded surrogate, a stray byte) reach the model as
        // replacement characters, never as a lone surrogate that its service refuses.
        { "printf 'a\\355\\240\\200b\\377c'", 30000, true, false, 7 },
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto& c = cases[i];
        const auto started = juce::Time::getMillisecondCounter();
        rig.runner.start (c.command, rig.ws.get(), "fg" + juce::String ((int) i), false, c.timeoutMs);
        ASSERT_TRUE (rig.rec.waitForReplies (i + 1)) << c.command;
        const auto& r = rig.rec.replies.back();
        EXPECT_EQ (r.id, "fg" + juce::String ((int) i));
        EXPECT_TRUE (r.ok) << "a failed command still answers ok";
        EXPECT_EQ ((bool) r.data["exitOk"], c.exitOk) << c.command;
        EXPECT_EQ ((bool) r.data["timedOut"], c.timedOut) << c.command;
        EXPECT_EQ (r.data["log"].toString().length(), c.logChars) << c.command;
        EXPECT_TRUE (r.data["sandbox"].toString().startsWith ("sandboxed (bubblewrap): " + rig.ws.get().getFullPathName() + " read-write")) << r.data["sandbox"].toString();
        EXPECT_TRUE (r.data["sandbox"].toString().contains ("no network"));
        if (c.timedOut || c.command.contains ("left"))
        {
            EXPECT_LT (juce::Time::getMillisecondCounter() - started, 4000u);
            EXPECT_EQ (rig.stub.liveSleeps(), 0);
        }
    }
    EXPECT_EQ (rig.rec.replies[1].data["log"].toString(), "oops\n");
    EXPECT_EQ (rig.rec.replies[5].data["log"].toString(), juce::String (juce::CharPointer_UTF8 ("before\xef\xbf\xbd" "after\nLAST\n")));
    EXPECT_EQ (rig.rec.replies[6].data["log"].toString(),
               juce::String (juce::CharPointer_UTF8 ("a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b\xef\xbf\xbd" "c")));
}

TEST (CommandRunner, RunawayOutputStaysCapped)
{
    RunnerRig rig;
    const auto handle = rig.background ("yes");
    ASSERT_TRUE (handle.startsWith ("cmd-"));
    auto task = rig.runner.getShared()->tasks.at (handle);
    const auto logSize = [&task]
    {
        const std::lock_guard<std::mutex> g (task->lock);
        return task->log.size();
    };
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return logSize() >= (size_t) R::maxLogChars; }, 30000));
    size_t largest = 0;
    const auto growth = korvotest::peakGrowth ([&]
    {
        // A few hundred megabytes pass through while the log stays at its cap.
        for (int i = 0; i < 40; ++i)
        {
            korvotest::runMessageLoopUntil ([] { return false; }, 25);
            largest = std::max (largest, logSize());
        }
    });
    EXPECT_EQ (largest, (size_t) R::maxLogChars);
    EXPECT_LT (growth, (juce::int64) 16 * 1024 * 1024);
    std::cout << "[ figures  ] yes: log held at " << largest << " characters, peak RSS growth " << growth / 1024 << " KiB\n";
    const auto st = rig.runner.status (handle);
    EXPECT_TRUE ((bool) st["running"]);
    EXPECT_EQ (st["log"].toString().length(), R::maxReplyChars);
    EXPECT_TRUE (rig.runner.cancel (handle));
    EXPECT_TRUE (rig.waitFinished (handle, 5000));
    EXPECT_FALSE ((bool) rig.runner.status (handle)["exitOk"]);
}

TEST (CommandRunner, StopEndsTheWholeGroupWithin100ms)
{
    RunnerRig rig;
    writeText (rig.ws.file ("Makefile"), "all:\n\t" + rig.sleeper() + " & " + rig.sleeper() + "\n");
    juce::String reason;
    ASSERT_TRUE (rig.runner.isCommandAllowed ("make", rig.ws.get().getFullPathName(), reason)) << reason;
    const auto handle = rig.background ("make");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.stub.liveSleeps() >= 2; }, 30000)) << juce::JSON::toString (rig.runner.status (handle));
    EXPECT_TRUE ((bool) rig.runner.status (handle)["running"]);

    const auto stopAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_TRUE (rig.runner.cancel (handle));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! (bool) rig.runner.status (handle)["running"]; }, 5000));
    const auto stoppedMs = juce::Time::getMillisecondCounterHiRes() - stopAt;
    EXPECT_LT (stoppedMs, 100.0);
    EXPECT_EQ (rig.stub.liveSleeps(), 0) << "nothing of the group is left";
    const auto st = rig.runner.status (handle);
    EXPECT_FALSE ((bool) st["exitOk"]) << "a stopped task has not succeeded";
    EXPECT_FALSE ((bool) st["timedOut"]);
    std::cout << "[ figures  ] stop to not running: " << stoppedMs << " ms\n";

    EXPECT_TRUE (rig.runner.status ("cmd-0-0").isVoid());
    EXPECT_FALSE (rig.runner.cancel ("cmd-0-0"));
}

TEST (CommandRunner, KeepsEightFinishedTasks)
{
    RunnerRig rig;
    juce::StringArray handles;
    for (int i = 0; i < 10; ++i)
    {
        handles.add (rig.background ("true"));
        ASSERT_TRUE (rig.waitFinished (handles[i]));
        EXPECT_TRUE ((bool) rig.runner.status (handles[i])["exitOk"]);
    }
    auto byteOrder = handles;
    byteOrder.sort (false);
    const auto newest = rig.background (rig.sleeper());
    EXPECT_TRUE (rig.runner.status (byteOrder[0]).isVoid());
    EXPECT_TRUE (rig.runner.status (byteOrder[1]).isVoid());
    for (int i = 2; i < 10; ++i)
        EXPECT_FALSE (rig.runner.status (byteOrder[i]).isVoid()) << byteOrder[i];
    EXPECT_EQ (rig.runner.getShared()->tasks.size(), 9u);
    EXPECT_TRUE ((bool) rig.runner.status (newest)["running"]);
}

TEST (CommandRunner, ShutdownKillsEveryGroupAndAnswersNothing)
{
    RunnerRig rig;
    for (int i = 0; i < 3; ++i)
        rig.background (rig.sleeper());
    rig.runner.start (rig.sleeper(), rig.ws.get(), "fg", false, 60000);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.stub.liveSleeps() >= 4; }, 30000));
    const auto replies = rig.rec.replies.size();
    rig.runner.shutdown();
    // Generous for a loaded machine: a group the shutdown missed lives for 1000 s.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.stub.liveSleeps() == 0; }, 20000));
    korvotest::runMessageLoopUntil ([] { return false; }, 300);
    EXPECT_EQ (rig.rec.replies.size(), replies);
    EXPECT_TRUE (rig.runner.getShared()->tasks.empty());
}

// Small limits for the commands run while it lives, and a user's bubblewrap: run by root, the
// sandbox runs as the user nobody, since the kernel holds root to no process count.
struct LimitedRunner
{
    korvotest::TempDir ws, tools;
    agenttest::Recorder rec;
    R runner;
    korvo::platform::Sandbox::Limits limits { 1024 * 1024, 40 };

    juce::File parent = ws.get().getParentDirectory();
    mode_t parentMode = 0;

    LimitedRunner()
    {
        ::chmod (ws.get().getFullPathName().toRawUTF8(), 0777);
        if (::getuid() == 0)
        {
            // The run's private temporary folder lets nobody through while the test runs.
            struct stat st {};
            if (::stat (parent.getFullPathName().toRawUTF8(), &st) == 0)
            {
                parentMode = st.st_mode & 07777;
                ::chmod (parent.getFullPathName().toRawUTF8(), parentMode | 0001);
            }
            const auto asUser = tools.file ("bwrap");
            writeText (asUser, "#!/bin/sh\nexec setpriv --reuid 65534 --regid 65534 --clear-groups /usr/bin/bwrap \"$@\"\n");
            asUser.setExecutePermission (true);
            korvo::platform::Sandbox::setProgramForTesting (asUser.getFullPathName());
        }
        korvo::platform::Sandbox::setLimitsForTesting (limits);
        runner.getShared()->reply = rec.replier();
        runner.getShared()->checkPath = workspaceRules();
    }
    ~LimitedRunner()
    {
        runner.shutdown();
        korvo::platform::Sandbox::setLimitsForTesting ({});
        korvo::platform::Sandbox::setProgramForTesting ("/usr/bin/bwrap");
        if (parentMode != 0)
            ::chmod (parent.getFullPathName().toRawUTF8(), parentMode);
    }
    juce::var run (const juce::String& command)
    {
        const auto before = rec.replies.size();
        runner.start (command, ws.get(), "limited", false, 60000);
        if (! rec.waitForReplies (before + 1))
            return {};
        return rec.replies.back().data;
    }
};

// A fork loop with a bound of its own: how many it started and why it stopped. Held: its
// children stay until the command ends.
constexpr const char* forkLoop = R"(import os, sys
hold = len(sys.argv) > 1
r, w = os.pipe()
n, error = 0, "none"
for i in range(30 if hold else 60):
    try:
        pid = os.fork()
    except OSError as e:
        error = e.strerror
        break
    if pid == 0:
        os.close(w)
        os.read(r, 1)
        os._exit(0)
    n += 1
print("started", n, error, flush=True)
if hold:
    os.read(r, 1)
os.close(w)
for _ in range(n):
    os.wait()
)";

// A command that writes past the file limit gets the program's own "File too large" and the
// file stops there: the disk does not fill. One that forks without end stops at the process
// limit, which counts its own sandbox's processes only (another command's do not take from it).
TEST (CommandRunner, AFileAndTheProcessesOfACommandStopAtTheirLimits)
{
    juce::String why;
    if (! korvo::platform::Sandbox::isAvailable (why))
        GTEST_SKIP() << "bubblewrap cannot start here: " << why;
    LimitedRunner rig;
    writeText (rig.ws.file ("forks.py"), forkLoop);

    struct Case
    {
        juce::String command, file;
        bool exitOk;
        juce::String logHas;
        juce::int64 fileSize;
    };
    const auto limit = rig.limits.fileBytes;
    const std::vector<Case> cases {
        { "head -c " + juce::String (3 * limit) + " /dev/zero > big.bin", "big.bin", false, "File too large", limit },
        { "head -c " + juce::String (limit) + " /dev/zero > full.bin", "full.bin", true, "", limit },
        { "python3 forks.py", "", true, "Resource temporarily unavailable", 0 },
        { "ls", "", true, "forks.py", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.command);
        const auto reply = rig.run (c.command);
        ASSERT_TRUE (reply.isObject());
        EXPECT_EQ ((bool) reply["exitOk"], c.exitOk) << reply["log"].toString();
        EXPECT_TRUE (reply["log"].toString().contains (c.logHas)) << reply["log"].toString();
        if (c.file.isNotEmpty())
            EXPECT_EQ (rig.ws.file (c.file).getSize(), c.fileSize);
    }

    // Thirty processes held by another command leave this one its whole count.
    const auto before = rig.rec.replies.size();
    const auto held = rig.runner.start ("python3 forks.py hold", rig.ws.get(), "held", true, R::defaultTimeoutMs);
    ASSERT_TRUE (held.isNotEmpty());
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.runner.status (held)["log"].toString().contains ("started"); }, 60000));
    EXPECT_TRUE (rig.runner.status (held)["log"].toString().startsWith ("started 30 none")) << rig.runner.status (held)["log"].toString();
    const auto log = rig.run ("python3 forks.py")["log"].toString();
    const auto started = log.fromFirstOccurrenceOf ("started ", false, false).getIntValue();
    EXPECT_TRUE (log.contains ("Resource temporarily unavailable")) << log;
    EXPECT_LT (started, rig.limits.tasks) << log;
    EXPECT_GT (started, rig.limits.tasks - 30) << log;
    EXPECT_TRUE (rig.runner.cancel (held));
    EXPECT_EQ (rig.rec.replies.size(), before + 2);
    EXPECT_TRUE (rig.rec.replies.back().data["sandbox"].toString().contains ("files up to 1.0 MB each, 40 processes at most"))
        << rig.rec.replies.back().data["sandbox"].toString();
}
} // namespace
