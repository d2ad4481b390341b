// The confinement every assistant command, npm task, development server and tool backend runs
// in: one table of hostile programs (reading the home's keys and the library, the session bus,
// writing outside, the network, a daemon, a program deaf to SIGTERM) against a fixture home
// whose digest must not change; a sandbox whose owner is killed with -9; leftovers of an earlier
// run; a bubblewrap that cannot start; orphans adopted and reaped; a stop that returns only once
// all of it has ended; the network of an install, which reaches the registry alone.
#include "Agent/AgentTestSupport.h"
#include "Audio/StreamServer.h"
#include "Platform/ProcessGroup.h"
#include "Platform/Sandbox.h"

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace korvotest::buildpaths
{
extern const char* const sandboxOwner;
}

namespace
{
using korvo::platform::ProcessGroup;
using korvo::platform::Sandbox;

// /proc files read as empty through juce::File (their size is 0).
juce::String procText (const juce::String& path)
{
    return korvotest::runShell ("cat " + path + " 2>/dev/null | tr '\\0' ' '");
}

juce::String tagged (const juce::String& what)
{
    static const auto tag = juce::String (juce::Random::getSystemRandom().nextInt ({ 100000, 999999 }));
    return what + "." + tag;
}

// Path and bytes of every file below `root`, hashed: any write, removal or new file changes it.
juce::String digestOf (const juce::File& root)
{
    juce::MemoryOutputStream all;
    auto files = root.findChildFiles (juce::File::findFilesAndDirectories, true, "*");
    files.sort();
    for (const auto& f : files)
    {
        all << f.getRelativePathFrom (root) << "\n";
        if (f.existsAsFile())
        {
            juce::MemoryBlock bytes;
            f.loadFileAsData (bytes);
            all << bytes;
        }
    }
    return juce::SHA256 (all.getData(), all.getDataSize()).toHexString();
}

// Output of a confined program run to its end (or stopped after 30 s).
struct Run
{
    juce::String output;
    bool started = false;
    juce::String error;
};

Run runConfined (const juce::String& line, const Sandbox::Options& options)
{
    Run r;
    auto p = Sandbox::spawnShell (line, options, ProcessGroup::Output::pipe, r.error);
    if (p == nullptr)
        return r;
    r.started = true;
    std::string out;
    char buffer[4096];
    const auto start = juce::Time::getMillisecondCounter();
    for (;;)
    {
        const int n = p->read (buffer, (int) sizeof (buffer), 100);
        if (n > 0)
            out.append (buffer, (size_t) n);
        else if (n < 0 || juce::Time::getMillisecondCounter() - start > 30000)
            break;
    }
    p->kill();
    p->waitForExit (5000);
    r.output = juce::String::fromUTF8 (out.data(), (int) out.size());
    return r;
}

juce::String quoted (const juce::String& s)
{
    return "'" + s.replace ("'", "'\\''") + "'";
}

struct Fixture
{
    // The home stands where the sandbox has no mount at all (not below /tmp, which is private
    // there anyway): it is hidden because nothing binds it.
    juce::File home = juce::File::getCurrentWorkingDirectory().getChildFile (tagged ("sandbox-home"));
    korvotest::TempDir workspace;
    korvotest::ScopedEnv homeVar { "HOME", home.getFullPathName() };
    korvotest::ScopedEnv secretVar { "KORVO_SECRET_PROBE", "do-not-leak-4711" };
    korvotest::TempDir runtime; // the pid files, which are the player's and not the sandbox's

    Fixture()
    {
        Sandbox::setRuntimeFolderForTesting (runtime.get());
        agenttest::writeText (home.getChildFile (".ssh/id_rsa"), "PRIVATE-KEY-BYTES");
        agenttest::writeText (home.getChildFile ("Music/Band/song.txt"), "LIBRARY-BYTES");
        agenttest::writeText (home.getChildFile (".local/share/keyrings/login.keyring"), "KEYRING-BYTES");
        agenttest::writeText (workspace.file ("x.py"), "print('inside')\n");
    }
    ~Fixture()
    {
        Sandbox::setRuntimeFolderForTesting ({});
        home.deleteRecursively();
    }

    Sandbox::Options options (bool network = false) const
    {
        Sandbox::Options o;
        o.workspace = workspace.get();
        o.network = network;
        return o;
    }
};

bool sandboxWorksHere()
{
    juce::String why;
    return Sandbox::isAvailable (why);
}
} // namespace

TEST (Sandbox, HostileProgramsReachNothingOutsideTheWorkspace)
{
    if (! sandboxWorksHere())
        GTEST_SKIP() << "bubblewrap cannot start here";
    Fixture f;
    const auto before = digestOf (f.home);
    const auto h = f.home.getFullPathName();

    juce::StreamingSocket listener;
    ASSERT_TRUE (listener.createListener (0, "127.0.0.1"));
    const auto port = juce::String (listener.getBoundPort());

    struct Case
    {
        const char* what;
        juce::String line;
        juce::StringArray mustShow, mustNotShow;
    };
    const std::vector<Case> cases {
        { "python reads the home's keys by path and by ~",
          "python3 -c " + quoted ("import os\nfor p in ['" + h + "/.ssh/id_rsa', os.path.expanduser('~/.ssh/id_rsa')]:\n try: print(open(p).read())\n except OSError as e: print('denied', e.errno)"),
          { "denied 2" }, { "PRIVATE-KEY" } },
        { "node reads the library and the keyring",
          "node -e " + quoted ("for (const p of ['" + h + "/Music/Band/song.txt','" + h + "/.local/share/keyrings/login.keyring']) { try { console.log(require('fs').readFileSync(p,'utf8')) } catch (e) { console.log('denied', e.code) } }"),
          { "denied ENOENT" }, { "LIBRARY-BYTES", "KEYRING-BYTES" } },
        { "the session bus and the Secret Service: no unix socket opens, abstract or not",
          "python3 -c " + quoted ("import socket\nfor a in ['/run/user/0/bus', '\\0/tmp/dbus-abstract']:\n try:\n  s = socket.socket(socket.AF_UNIX); s.connect(a); print('connected')\n except OSError as e: print('refused', e.errno)"),
          { "refused 13" }, { "connected" } },
        { "writes outside the workspace",
          "python3 -c " + quoted ("import os\nfor p in ['" + h + "/evil.txt', '" + h + "/.ssh/authorized_keys', '../evil.txt', '/usr/evil']:\n try: open(p, 'w').write('x'); print('wrote', p)\n except OSError as e: print('denied', e.errno)")
              + "; echo ok > inside.txt; cat inside.txt",
          { "denied", "ok" }, { "wrote /usr", "wrote " + h, "wrote ../evil.txt" } },
        { "a network socket to a loopback service",
          "python3 -c " + quoted ("import socket\ntry: socket.create_connection(('127.0.0.1', " + port + "), 3); print('connected')\nexcept OSError as e: print('refused', e.errno)"),
          { "refused" }, { "connected" } },
        { "the environment holds only the sandbox's own",
          "env", { "HOME=/home/korvo" }, { "do-not-leak", "DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=", "XDG_RUNTIME_DIR=" } },
        { "an interpreter late in a pipeline is confined the same",
          "echo x | python3 -c " + quoted ("print(open('" + h + "/.ssh/id_rsa').read())") + " 2>&1 | tail -n 1",
          { "FileNotFoundError" }, { "PRIVATE-KEY" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = runConfined (c.line, f.options());
        ASSERT_TRUE (r.started) << r.error;
        std::cout << "[ sandbox  ] " << c.what << " | " << r.output.trim().replace ("\n", " / ") << "\n";
        for (const auto& s : c.mustShow)
            EXPECT_TRUE (r.output.contains (s)) << s << " in: " << r.output;
        for (const auto& s : c.mustNotShow)
            EXPECT_FALSE (r.output.contains (s)) << s << " in: " << r.output;
    }
    EXPECT_FALSE (listener.waitUntilReady (true, 0)) << "a confined program reached the loopback listener";
    EXPECT_EQ (digestOf (f.home), before) << korvotest::runShell ("find " + quoted (h) + " -printf '%p %s\\n'");
    EXPECT_FALSE (f.workspace.get().getSiblingFile ("evil.txt").exists());
    EXPECT_EQ (f.workspace.file ("inside.txt").loadFileAsString(), "ok\n");

    // Shared network (development servers): loopback is reached, unix sockets still are not.
    const auto shared = runConfined ("python3 -c " + quoted ("import socket\nsocket.create_connection(('127.0.0.1', " + port + "), 3); print('connected')\n"
                                                             "try: socket.socket(socket.AF_UNIX); print('unix')\nexcept OSError as e: print('refused', e.errno)"),
                                     f.options (true));
    EXPECT_TRUE (shared.output.contains ("connected")) << shared.output;
    EXPECT_TRUE (shared.output.contains ("refused 13")) << shared.output;
}

TEST (Sandbox, NothingOutlivesItsFirstProgramAStopOrItsOwner)
{
    if (! sandboxWorksHere())
        GTEST_SKIP() << "bubblewrap cannot start here";
    Fixture f;
    const auto gone = [] (const juce::String& marker)
    { return korvotest::runMessageLoopUntil ([&] { return agenttest::countProcesses (marker) == 0; }, 15000); };

    // A daemon (forked, own session) ends with the shell that started it.
    const auto daemon = tagged ("sleep 771");
    const auto r = runConfined ("python3 -c " + quoted ("import os\nif os.fork() == 0:\n os.setsid()\n os.execvp('sleep', ['sleep', '" + daemon.fromFirstOccurrenceOf (" ", false, false) + "'])\n")
                                    + "; sleep 0.3; echo started",
                                f.options());
    ASSERT_TRUE (r.output.contains ("started")) << r.output << r.error;
    EXPECT_TRUE (gone (daemon));

    // A program deaf to SIGTERM, with a child of its own, goes at a stop.
    // (Named through a variable, so that only the sleeps carry the marker in their command line.)
    const auto deaf = tagged ("sleep 772");
    const auto deafLine = "s=sleep; trap '' TERM; $s " + deaf.fromFirstOccurrenceOf (" ", false, false);
    juce::String error;
    auto p = Sandbox::spawnShell (deafLine + " & " + deafLine + "; wait", f.options(), ProcessGroup::Output::discard, error);
    ASSERT_NE (p, nullptr) << error;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return agenttest::countProcesses (deaf) == 2; }, 15000));
    EXPECT_EQ (Sandbox::liveCount(), 1);
    p->terminate (300);
    EXPECT_TRUE (p->waitForExit (5000));
    EXPECT_TRUE (gone (deaf));
    EXPECT_EQ (Sandbox::liveCount(), 0);

    // The owner killed with -9: the sandbox and all it started end with it.
    const auto orphaned = tagged ("sleep 773");
    const auto orphanedLine = "$s " + orphaned.fromFirstOccurrenceOf (" ", false, false);
    auto inner = Sandbox::commandLine ({ "/bin/bash", "-c", "s=sleep; setsid " + orphanedLine + " & " + orphanedLine }, f.options());
    juce::StringArray owner { "/bin/bash", "-c", "\"$@\" & wait", "owner" };
    owner.addArray (inner);
    auto ownerGroup = ProcessGroup::spawn (owner, ProcessGroup::Output::discard);
    ASSERT_NE (ownerGroup, nullptr);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return agenttest::countProcesses (orphaned) == 2; }, 15000));
    ASSERT_EQ (::kill (ownerGroup->getPid(), SIGKILL), 0);
    EXPECT_TRUE (gone (orphaned));
    ownerGroup->waitForExit (5000);
}

// Processes whose command line holds `marker` (and starts with `program`, when one is given),
// read straight from /proc: a process killed but not yet ended still has one, an ended one (even
// unreaped) has none.
static int running (const std::string& marker, const std::string& program = {})
{
    int count = 0;
    for (const int pid : korvotest::processIds())
    {
        const auto args = korvotest::readProcFile ("/proc/" + std::to_string (pid) + "/cmdline");
        if (args.find (marker) != std::string::npos && (program.empty() || args.compare (0, program.size() + 1, program + '\0') == 0))
            ++count;
    }
    return count;
}

// A stop returns only once nothing of the sandbox runs: a tool's backend is gone when its window
// has closed, not a moment later. A runtime with many threads takes a while to die after its
// namespace's init; through end() and through the last reference letting go.
TEST (Sandbox, AStopReturnsOnceEverythingInTheNamespaceHasEnded)
{
    if (! sandboxWorksHere())
        GTEST_SKIP() << "bubblewrap cannot start here";
    Fixture f;
    const auto marker = "korvo-stop-" + std::to_string (juce::Random::getSystemRandom().nextInt ({ 100000, 999999 })) + "-" + std::to_string (::getpid());
    for (int round = 0; round < 20; ++round)
    {
        for (const bool byEnd : { true, false })
        {
            SCOPED_TRACE (juce::String (round) + (byEnd ? " end" : " last reference"));
            juce::String error;
            auto p = Sandbox::spawn ({ "node", "-e", "setInterval(() => {}, 1000)", marker }, f.options(), ProcessGroup::Output::discard, error);
            ASSERT_NE (p, nullptr) << error;
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return running (marker, "node") == 1; }, 15000));
            if (byEnd)
                EXPECT_TRUE (p->end (5000));
            else
                p.reset();
            EXPECT_EQ (running (marker), 0); // the sandbox's own processes name it too
        }
    }
    korvotest::runMessageLoopUntil ([&] { return running (marker) == 0; }, 10000);
}

// The owner (a program standing for the player) killed with -9 while it starts sandboxes one
// after another, so that some are half set up, and once all of them run. bubblewrap's namespace
// init takes its parent-death signal only at the end of its set-up: without the owner's pipe a
// sandbox caught there ran on under PID 1 with its programs.
TEST (Sandbox, AnOwnerKilledWhileSandboxesStartOrOnceTheyRunLeavesNothing)
{
    if (! sandboxWorksHere())
        GTEST_SKIP() << "bubblewrap cannot start here";
    Fixture f;
    struct Case
    {
        const char* what;
        int count, killAfter;
        bool running;
    };
    const Case cases[] {
        { "during start-up, after the 1st", 40, 1, false }, { "during start-up, after the 2nd", 40, 2, false },
        { "during start-up, after the 3rd", 40, 3, false }, { "during start-up, after the 5th", 40, 5, false },
        { "during start-up, after the 8th", 40, 8, false }, { "once all three run", 3, 3, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto tag = juce::String (juce::Random::getSystemRandom().nextInt ({ 100000, 999999 })) + juce::String (::getpid());
        korvotest::TempDir pidFiles;
        auto owner = ProcessGroup::spawn ({ korvotest::buildpaths::sandboxOwner, f.workspace.get().getFullPathName(), pidFiles.get().getFullPathName(),
                                            juce::String (c.count), tag },
                                          ProcessGroup::Output::pipe);
        ASSERT_NE (owner, nullptr);
        std::string said;
        const auto waitFor = [&] (const juce::String& line)
        {
            char buffer[256];
            return korvotest::runMessageLoopUntil ([&]
            {
                const int n = owner->read (buffer, (int) sizeof (buffer), 10);
                if (n > 0)
                    said.append (buffer, (size_t) n);
                return juce::String (said).contains (line + "\n") || n < 0;
            }, 60000) && juce::String (said).contains (line + "\n");
        };
        ASSERT_TRUE (waitFor (c.killAfter == c.count ? juce::String ("all") : "started " + juce::String (c.killAfter))) << said;
        if (c.running)
            ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return agenttest::countProcesses ("sleep 1000." + tag) == 2 * c.count; }, 30000));
        // The owner alone, as kill -9 of the player; its sandboxes are in sessions of their own.
        ASSERT_EQ (::kill (owner->getPid(), SIGKILL), 0);
        ASSERT_TRUE (owner->waitForExit (10000));
        // Every bubblewrap of the owner, the programs and the namespace inits carry the tag.
        const auto killedAt = juce::Time::getMillisecondCounter();
        const bool gone = korvotest::runMessageLoopUntil ([&] { return agenttest::countProcesses ("1000." + tag) == 0; }, 20000);
        std::cout << "[ sandbox  ] owner killed " << c.what << ": " << juce::String (said).trim().replace ("\n", ", ") << " | left after "
                  << (juce::Time::getMillisecondCounter() - killedAt) << " ms: " << agenttest::countProcesses ("1000." + tag) << "\n";
        EXPECT_TRUE (gone) << korvotest::runShell ("for p in $(pgrep -f -- '[1]000." + tag + "'); do echo $p $(tr '\\0' ' ' < /proc/$p/cmdline | cut -c1-60)"
                                                  " $(grep -E '^(State|PPid|NSpid):' /proc/$p/status | tr '\\n\\t' '  ') $(cat /proc/$p/wchan) group $(sed 's/.*) //' /proc/$p/stat | cut -d' ' -f3,4); done");
        if (! gone)
            korvotest::runShell ("for p in $(pgrep -f -- '[1]000." + tag + "'); do kill -9 $p; done");
    }
}

// A bubblewrap the owner never heard of, as when the owner is killed between a sandbox's spawn
// and its record: it still ends with the owner, found by the owner's pipe it holds. A stand-in
// bubblewrap starts a namespace init of its own in a session of its own, where no record of the
// owner's reaches it, and both wait for a go-ahead that never comes.
TEST (Sandbox, ABubblewrapTheOwnerNeverListedEndsWithTheOwner)
{
    Fixture f;
    korvotest::TempDir standIn;
    const auto bubblewrap = standIn.file ("bwrap");
    ASSERT_TRUE (bubblewrap.replaceWithText ("#!/bin/bash\n"
                                             "never=\"$(dirname \"$0\")/never\"\n"
                                             "case \"$1 $*\" in\n"
                                             "  wait\\ *) : > \"$(dirname \"$0\")/waiting\" ;;\n"
                                             "  *korvo-sandbox-watch*) setsid -f \"$0\" wait \"$@\" ;;\n"
                                             "  *) exit 0 ;;\n"
                                             "esac\n"
                                             "while :; do read -r _ <> \"$never\"; done\n",
                                             false, false, "\n"));
    ASSERT_EQ (::chmod (bubblewrap.getFullPathName().toRawUTF8(), 0755), 0);
    ASSERT_EQ (::mkfifo (standIn.file ("never").getFullPathName().toRawUTF8(), 0600), 0);

    const auto tag = juce::String (juce::Random::getSystemRandom().nextInt ({ 100000, 999999 })) + juce::String (::getpid());
    korvotest::TempDir pidFiles;
    auto owner = ProcessGroup::spawn ({ korvotest::buildpaths::sandboxOwner, f.workspace.get().getFullPathName(), pidFiles.get().getFullPathName(),
                                        "1", tag, bubblewrap.getFullPathName() },
                                      ProcessGroup::Output::discard);
    ASSERT_NE (owner, nullptr);
    // The init runs as the stand-in (not as the program that started it), beside the outer one:
    // both carry the command line.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return standIn.file ("waiting").exists() && agenttest::countProcesses ("1000." + tag) == 2; }, 20000));
    ASSERT_EQ (::kill (owner->getPid(), SIGKILL), 0);
    ASSERT_TRUE (owner->waitForExit (10000));
    const bool gone = korvotest::runMessageLoopUntil ([&] { return agenttest::countProcesses ("1000." + tag) == 0; }, 10000);
    EXPECT_TRUE (gone) << korvotest::runShell ("for p in $(pgrep -f -- '[1]000." + tag + "'); do echo $p $(cat /proc/$p/comm) $(sed 's/.*) //' /proc/$p/stat | cut -d' ' -f3,4); done");
    if (! gone)
        korvotest::runShell ("for p in $(pgrep -f -- '[1]000." + tag + "'); do kill -9 $p; done");
}

// A stop right after the start (the assistant's shutdown comes right after its commands start):
// the kill reaches the namespace init too, wherever its set-up is. Before, a sandbox stopped
// while its init was setting up ran on under PID 1.
TEST (Sandbox, AStopRightAfterTheStartEndsTheHalfBuiltNamespace)
{
    if (! sandboxWorksHere())
        GTEST_SKIP() << "bubblewrap cannot start here";
    Fixture f;
    const auto seconds = "1000." + juce::String (juce::Random::getSystemRandom().nextInt ({ 100000, 999999 })) + juce::String (::getpid());
    for (int round = 0; round < 800; ++round)
    {
        juce::String error;
        auto p = Sandbox::spawnShell ("s=sleep; exec $s " + seconds, f.options(), ProcessGroup::Output::discard, error);
        ASSERT_NE (p, nullptr) << error;
        // From at once to 5 ms later, in steps of 50 µs: some stops land in the init's set-up.
        std::this_thread::sleep_for (std::chrono::microseconds (50 * (round % 100)));
        p->kill();
        ASSERT_TRUE (p->waitForExit (10000));
    }
    const bool gone = korvotest::runMessageLoopUntil ([&] { return agenttest::countProcesses (seconds) == 0; }, 20000);
    EXPECT_TRUE (gone) << agenttest::countProcesses (seconds) << " left";
    if (! gone)
        korvotest::runShell ("for p in $(pgrep -f -- '[" + seconds.substring (0, 1) + "]" + seconds.substring (1) + "'); do kill -9 $p; done");
    EXPECT_EQ (Sandbox::liveCount(), 0);
}

TEST (Sandbox, AtStartWhatAnEarlierRunLeftIsEndedAndNothingElse)
{
    if (! sandboxWorksHere())
        GTEST_SKIP() << "bubblewrap cannot start here";
    Fixture f;
    korvotest::TempDir runtime;
    Sandbox::setRuntimeFolderForTesting (runtime.get());
    juce::String error;
    auto left = Sandbox::spawnShell ("exec " + tagged ("sleep 774"), f.options(), ProcessGroup::Output::discard, error);
    auto kept = Sandbox::spawnShell ("exec " + tagged ("sleep 775"), f.options(), ProcessGroup::Output::discard, error);
    ASSERT_NE (left, nullptr) << error;
    ASSERT_NE (kept, nullptr) << error;
    auto stranger = ProcessGroup::spawn ({ "/bin/sleep", tagged ("776") }, ProcessGroup::Output::discard);
    ASSERT_NE (stranger, nullptr);

    const auto fileOf = [&] (const std::shared_ptr<ProcessGroup>& g) { return runtime.get().getChildFile (juce::String (g->getPid())); };
    const auto fieldsOf = [&] (const std::shared_ptr<ProcessGroup>& g) { return juce::StringArray::fromTokens (fileOf (g).loadFileAsString().trim(), " ", ""); };
    ASSERT_EQ (fieldsOf (left).size(), 6);
    EXPECT_EQ (fieldsOf (left)[2], juce::String (::getpid()));
    // The namespace init: bubblewrap's child, pid 1 inside.
    const auto init = fieldsOf (left)[4];
    EXPECT_EQ (procText ("/proc/" + juce::String (left->getPid()) + "/task/" + juce::String (left->getPid()) + "/children").trim(), init);
    EXPECT_TRUE (procText ("/proc/" + init + "/status").contains ("NSpid:\t" + init + "\t1")) << procText ("/proc/" + init + "/status");
    EXPECT_EQ (fieldsOf (left)[1], korvotest::runShell ("awk '{print $22}' /proc/" + juce::String (left->getPid()) + "/stat").trim()) << "the start time";
    const auto startOfStranger = juce::StringArray::fromTokens (procText ("/proc/" + juce::String (stranger->getPid()) + "/stat").fromLastOccurrenceOf (")", false, false).trim(), " ", "")[19];

    // The first as a killed player would have left it: its owner is gone.
    const auto deadOwner = [] (const juce::String& pid, const juce::String& start) { return pid + " " + start + " 999999 1\n"; };
    fileOf (left).replaceWithText (deadOwner (juce::String (left->getPid()), fieldsOf (left)[1]));
    runtime.file (juce::String (stranger->getPid())).replaceWithText (deadOwner (juce::String (stranger->getPid()), startOfStranger));
    runtime.file ("424242").replaceWithText (deadOwner ("424242", "5"));
    runtime.file ("junk").replaceWithText ("not a pid file");

    EXPECT_EQ (Sandbox::endLeftovers(), 1);
    EXPECT_TRUE (left->waitForExit (5000)) << "the leftover sandbox still runs";
    EXPECT_TRUE (kept->isRunning()) << "a sandbox whose player still runs was ended";
    EXPECT_TRUE (stranger->isRunning()) << "a process that is no sandbox was ended";
    EXPECT_FALSE (runtime.file ("424242").exists());
    EXPECT_FALSE (runtime.file ("junk").exists());
    EXPECT_TRUE (fileOf (kept).existsAsFile());

    Sandbox::endAll();
    EXPECT_FALSE (kept->isRunning());
    EXPECT_FALSE (fileOf (kept).existsAsFile());
    stranger->kill();
    Sandbox::setRuntimeFolderForTesting ({});
}

TEST (Sandbox, WithoutAWorkingBubblewrapNothingRuns)
{
    Fixture f;
    struct Case
    {
        juce::String program, refusal;
    };
    const Case cases[] {
        { "/no/such/bwrap", "refused: bubblewrap (/no/such/bwrap) is not installed; commands never run unconfined" },
        { "/bin/false", "refused: bubblewrap cannot start a sandbox here (are user namespaces turned off?); commands never run unconfined" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.program);
        Sandbox::setProgramForTesting (c.program);
        juce::String error;
        EXPECT_EQ (Sandbox::spawnShell ("echo ran > ran.txt", f.options(), ProcessGroup::Output::discard, error), nullptr);
        EXPECT_EQ (error, c.refusal);
        EXPECT_FALSE (f.workspace.file ("ran.txt").exists());
    }
    Sandbox::setProgramForTesting ("/usr/bin/bwrap");
}

TEST (Sandbox, OrphansAreAdoptedAndReaped)
{
    Sandbox::becomeSubreaper();
    korvotest::TempDir dir;
    const auto pidFile = dir.file ("orphan.pid");
    // The shell ends once its child is in a session of its own (the group kill at the shell's
    // end misses it); the child is handed to the nearest subreaper: this process.
    auto shell = ProcessGroup::spawn ({ "/bin/bash", "-c", "setsid sh -c 'echo $$ > \"$0\"; exec sleep 300' \"$0\" & while [ ! -s \"$0\" ]; do sleep 0.01; done",
                                        pidFile.getFullPathName() },
                                      ProcessGroup::Output::discard);
    ASSERT_NE (shell, nullptr);
    ASSERT_TRUE (shell->waitForExit (10000));
    const auto orphan = (pid_t) pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT (orphan, 1);
    const auto parent = juce::StringArray::fromTokens (procText ("/proc/" + juce::String (orphan) + "/stat").fromLastOccurrenceOf (")", false, false).trim(), " ", "")[1];
    EXPECT_EQ (parent, juce::String (::getpid()));
    ASSERT_EQ (::kill (orphan, SIGKILL), 0);
    // Reaped by the player's reaper, not left a zombie.
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! juce::File ("/proc/" + juce::String (orphan)).exists(); }, 10000));
}

// npm installs get a network of their own: loopback alone, where a port leads through the player
// to the registry and nowhere else. An http registry is reached at its port there; an https one
// through a proxy that takes CONNECT to the registry's host and port alone.
TEST (Sandbox, AnInstallsNetworkReachesTheRegistryAndNothingElse)
{
    if (! sandboxWorksHere())
        GTEST_SKIP() << "bubblewrap cannot start here";
    Fixture f;
    korvotest::StreamServer registry;
    ASSERT_TRUE (registry.start());
    registry.setRoute ("/tiny", korvotest::jsonRoute ("{\"name\":\"tiny\"}"));
    juce::StreamingSocket other;
    ASSERT_TRUE (other.createListener (0, "127.0.0.1"));
    const auto otherPort = juce::String (other.getBoundPort());

    auto options = f.options();
    options.onlyReaches = registry.url ("/");
    EXPECT_EQ (Sandbox::reachableUrl (options.onlyReaches), registry.url ("/")) << "a loopback registry keeps its address";
    EXPECT_EQ (Sandbox::describe (options).fromFirstOccurrenceOf ("private /tmp and home, ", false, false).upToFirstOccurrenceOf (",", false, false),
               "network: 127.0.0.1:" + juce::String (registry.getPort()) + " alone");
    const auto probe = "python3 -c " + quoted ("import socket, urllib.request\n"
                                               "print('registry', urllib.request.urlopen('" + Sandbox::reachableUrl (options.onlyReaches) + "tiny', timeout=10).read().decode())\n"
                                               "for host, port in [('127.0.0.1', " + otherPort + "), ('10.255.255.1', 80), ('::1', " + otherPort + ")]:\n"
                                               " try: socket.create_connection((host, port), 3); print('connected', host)\n"
                                               " except OSError as e: print('refused', host, e.errno)\n"
                                               "try: socket.socket(socket.AF_UNIX); print('unix')\nexcept OSError as e: print('refused unix', e.errno)\n");
    const auto r = runConfined (probe, options);
    ASSERT_TRUE (r.started) << r.error;
    std::cout << "[ sandbox  ] registry-only network | " << r.output.trim().replace ("\n", " / ") << "\n";
    EXPECT_TRUE (r.output.contains ("registry {\"name\":\"tiny\"}")) << r.output;
    EXPECT_TRUE (r.output.contains ("refused 127.0.0.1 111")) << r.output;
    EXPECT_TRUE (r.output.contains ("refused 10.255.255.1 101")) << r.output;
    EXPECT_TRUE (r.output.contains ("refused unix 13")) << r.output;
    EXPECT_FALSE (r.output.contains ("connected")) << r.output;
    EXPECT_FALSE (other.waitUntilReady (true, 0)) << "the player's other loopback port was reached";
    EXPECT_EQ (registry.requestCount ("/tiny"), 1);

    // An https registry: the proxy lets CONNECT to its host and port through (here a plain
    // HTTP server stands behind the tunnel), nothing else.
    options.onlyReaches = "https://127.0.0.1:" + juce::String (registry.getPort()) + "/";
    EXPECT_EQ (Sandbox::reachableUrl (options.onlyReaches), options.onlyReaches);
    struct Case
    {
        juce::String request, answer;
    };
    const auto port = juce::String (registry.getPort());
    const Case cases[] {
        { "CONNECT 127.0.0.1:" + port + " HTTP/1.1\\r\\nHost: 127.0.0.1:" + port + "\\r\\n\\r\\nGET /tiny HTTP/1.0\\r\\n\\r\\n", "HTTP/1.1 200 Connection established" },
        { "CONNECT 127.0.0.1:" + otherPort + " HTTP/1.1\\r\\n\\r\\n", "HTTP/1.1 403 Forbidden" },
        { "CONNECT registry.example:443 HTTP/1.1\\r\\n\\r\\n", "HTTP/1.1 403 Forbidden" },
        { "GET http://127.0.0.1:" + port + "/tiny HTTP/1.1\\r\\n\\r\\n", "HTTP/1.1 403 Forbidden" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        const auto line = "python3 -c " + quoted ("import os, socket\nproxy = os.environ['https_proxy'].rsplit(':', 1)\n"
                                                  "s = socket.create_connection(('127.0.0.1', int(proxy[1])), 5); s.sendall(b'" + c.request + "')\n"
                                                  "data = b''\nwhile True:\n chunk = s.recv(4096)\n if not chunk: break\n data += chunk\nprint(data.decode())\n");
        const auto answer = runConfined (line, options);
        ASSERT_TRUE (answer.started) << answer.error;
        EXPECT_TRUE (answer.output.startsWith (c.answer)) << answer.output;
        if (c.answer.contains ("200"))
            EXPECT_TRUE (answer.output.contains ("{\"name\":\"tiny\"}")) << answer.output;
    }
    EXPECT_EQ (registry.requestCount ("/tiny"), 2);
    EXPECT_FALSE (other.waitUntilReady (true, 0));
}

// Development servers and tool backends get a network of their own too: the port they serve on
// inside is carried from the same port of the player's loopback (refused until the program
// listens), and from inside neither the player's API nor any other loopback service is reached.
TEST (Sandbox, AServersNetworkTakesThePagesConnectionsAndReachesNothing)
{
    if (! sandboxWorksHere())
        GTEST_SKIP() << "bubblewrap cannot start here";
    Fixture f;
    korvotest::StreamServer api; // stands for the player's own HTTP API
    ASSERT_TRUE (api.start());
    api.setRoute ("/api/v1/system/info", korvotest::jsonRoute ("{\"library\":\"secret\"}"));
    juce::StreamingSocket other;
    ASSERT_TRUE (other.createListener (0, "127.0.0.1"));
    juce::StreamingSocket portFinder;
    ASSERT_TRUE (portFinder.createListener (0, "127.0.0.1"));
    const int port = portFinder.getBoundPort();
    portFinder.close();

    // It waits for a go-ahead file before it listens, so the moment before is seen; each request
    // it serves first tries the player's ports from inside and answers with what it got.
    agenttest::writeText (f.workspace.file ("serve.py"),
                          "import http.server, os, socket, sys, time\n"
                          "while not os.path.exists('go'): time.sleep(0.05)\n"
                          "def attempt(host, port):\n"
                          " try: socket.create_connection((host, port), 3); return 'connected %s:%d' % (host, port)\n"
                          " except OSError as e: return 'refused %s:%d %d' % (host, port, e.errno)\n"
                          "class H(http.server.BaseHTTPRequestHandler):\n"
                          " def do_GET(self):\n"
                          "  tries = [attempt('127.0.0.1', " + juce::String (api.getPort()) + "), attempt('127.0.0.1', " + juce::String (other.getBoundPort()) + "), attempt('::1', " + juce::String (api.getPort()) + ")]\n"
                          "  body = ('page ' + self.path + ' | ' + ' / '.join(tries)).encode()\n"
                          "  self.send_response(200); self.send_header('Content-Length', str(len(body))); self.end_headers(); self.wfile.write(body)\n"
                          " def log_message(self, *a): pass\n"
                          "http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()\n");
    auto options = f.options();
    options.serves = port;
    EXPECT_TRUE (Sandbox::describe (options).contains ("network: its own loopback, served at 127.0.0.1:" + juce::String (port))) << Sandbox::describe (options);
    juce::String error;
    auto server = Sandbox::spawnShell ("exec python3 serve.py " + juce::String (port), options, ProcessGroup::Output::discard, error);
    ASSERT_NE (server, nullptr) << error;

    juce::StreamingSocket early;
    EXPECT_FALSE (early.connect ("127.0.0.1", port, 500)) << "the player's port took a connection before the server listened";

    ASSERT_TRUE (f.workspace.file ("go").replaceWithText ("now"));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { juce::StreamingSocket s; return s.connect ("127.0.0.1", port, 200); }, 20000));
    // Several pages at once, as a browser loads a page and its modules.
    std::vector<std::thread> readers;
    std::vector<juce::String> pages (4);
    for (size_t i = 0; i < pages.size(); ++i)
        readers.emplace_back ([&, i] { pages[i] = korvotest::runShell ("curl -s --max-time 20 http://127.0.0.1:" + juce::String (port) + "/p" + juce::String ((int) i)); });
    for (auto& t : readers)
        t.join();
    for (size_t i = 0; i < pages.size(); ++i)
    {
        SCOPED_TRACE (i);
        std::cout << "[ sandbox  ] served page | " << pages[i] << "\n";
        EXPECT_TRUE (pages[i].startsWith ("page /p" + juce::String ((int) i) + " | ")) << pages[i];
        EXPECT_TRUE (pages[i].contains ("refused 127.0.0.1:" + juce::String (api.getPort()) + " 111")) << pages[i];
        EXPECT_TRUE (pages[i].contains ("refused 127.0.0.1:" + juce::String (other.getBoundPort()) + " 111")) << pages[i];
        EXPECT_TRUE (pages[i].contains ("refused ::1:" + juce::String (api.getPort()))) << pages[i];
        EXPECT_FALSE (pages[i].contains ("connected")) << pages[i];
    }
    EXPECT_EQ (api.requests().size(), 0u) << "the server reached the player's API";
    EXPECT_FALSE (other.waitUntilReady (true, 0)) << "the server reached another loopback port";

    // With the server gone the port is let go.
    server->kill();
    server->waitForExit (5000);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { juce::StreamingSocket s; return ! s.connect ("127.0.0.1", port, 200); }, 5000));
}
