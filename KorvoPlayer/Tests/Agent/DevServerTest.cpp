// Development servers against the stub npm: how each kind of server output becomes an address
// or a failure, installs and their failures, repeated starts, stops during install and while
// running, a stranger on the old port, and shutdown.
#include "Agent/AgentTestSupport.h"
#include "AI/DevServerManager.h"
#include "Platform/ProcessGroup.h"

namespace
{
using agenttest::Recorder;
using agenttest::StubNpm;
using agenttest::writeText;

struct Rig
{
    StubNpm stub;
    korvotest::TempDir dir;
    Recorder rec;
    juce::StringArray opened;
    std::unique_ptr<DevServerManager> manager = std::make_unique<DevServerManager>();

    Rig()
    {
        auto& s = *manager->getShared();
        s.emit = rec.emitter();
        s.reply = rec.replier();
        s.openUrl = [this] (const juce::String& url) { opened.add (url); };
    }
    ~Rig()
    {
        manager->shutdown();
        korvotest::runMessageLoopUntil ([this] { return stub.liveSleeps() == 0 && agenttest::countProcesses ("0." + stub.sleepTag()) == 0; }, 10000);
    }

    // A project whose dependencies are installed and up to date.
    juce::File project (const juce::String& name, const juce::String& devMode)
    {
        const auto p = agenttest::makeProject (dir.get(), name);
        writeText (p.getChildFile (".stub-dev"), devMode);
        p.getChildFile ("node_modules").createDirectory();
        p.getChildFile ("package.json").setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1));
        return p;
    }
    int port (const juce::File& p) const
    {
        const auto& slots = manager->getShared()->slots;
        const auto it = slots.find (p.getFullPathName());
        return it == slots.end() ? 0 : it->second->port;
    }
};

TEST (DevServerOutput, AddressesFromLines)
{
    const std::vector<std::pair<juce::String, juce::String>> cases {
        { "  Local:   http://127.0.0.1:5173/", "http://127.0.0.1:5173/" },
        { "  Local:   http://localhost:5173/", "http://localhost:5173/" },
        { "http://localhost:1/ and http://127.0.0.1:2/", "http://127.0.0.1:2/" },
        { "\x1b[32m>\x1b[39m Local: \x1b[36mhttp://127.0.0.1:\x1b[1m5173\x1b[22m/\x1b[39m", "http://127.0.0.1:5173/" },
        { "at http://127.0.0.1:9/x\tnext", "http://127.0.0.1:9/x" },
        { "Network: use --host to expose", "" },
        { "https://127.0.0.1:5173/", "" },
        { "  Local:   http://localhost:@evil.example/", "" },
        { "  Local:   http://127.0.0.1:5173@evil.example/x", "" },
        { "  Local:   http://127.0.0.1:5173.evil.example/", "" },
        { "  Local:   http://localhost:5173\\@evil.example/", "" },
        { "  Local:   http://localhost:/", "" },
        { "  Local:   http://localhost:5173?q=@x#@y", "http://localhost:5173?q=@x#@y" },
    };
    for (const auto& [line, url] : cases)
        EXPECT_EQ (DevServerManager::findAddressInLine (line), url) << line;
    // With the server's port given, another loopback port is another program's.
    EXPECT_EQ (DevServerManager::findAddressInLine ("http://127.0.0.1:5173/", 5173), "http://127.0.0.1:5173/");
    EXPECT_EQ (DevServerManager::findAddressInLine ("http://127.0.0.1:631/", 5173), "");
}

TEST (DevServer, ServerOutputsBecomeAddressesOrFailures)
{
    Rig rig;
    struct Case
    {
        const char* mode;
        bool runs;
        juce::String expect; // the address ("{port}" stands for the port) or the failure text
    };
    const std::vector<Case> cases {
        { "print127", true, "http://127.0.0.1:{port}/" },
        { "localhost", true, "http://localhost:{port}/" },
        { "both", true, "http://127.0.0.1:{port}/" },
        // Addresses that lead the browser elsewhere are passed by until the server's own.
        { "lure", true, "http://localhost:{port}/" },
        { "silent", true, "http://127.0.0.1:{port}/" },
        { "exit", false, "dev server exited during startup (port conflict or vite error)\nError: Port {port} is already in use\n" },
        { "never", false, "dev server started but port {port} never listened" },
    };
    rig.manager->getShared()->addressWaitMs = 1500;
    rig.manager->getShared()->listenWaitMs = 1500;
    for (const auto& c : cases)
    {
        const auto p = rig.project (c.mode, c.mode);
        rig.rec.events.clear();
        rig.rec.replies.clear();
        rig.manager->start (p, true, juce::String ("rq-") + c.mode);
        const int port = rig.port (p);
        ASSERT_GT (port, 0);
        ASSERT_TRUE (rig.rec.waitForStage (c.runs ? "running" : "failed")) << c.mode;
        ASSERT_TRUE (rig.rec.waitForReplies (1)) << c.mode;
        const auto expected = c.expect.replace ("{port}", juce::String (port));
        const auto& last = rig.rec.events.back();
        EXPECT_EQ (rig.rec.stages().joinIntoString (","), c.runs ? "starting,running" : "starting,failed") << c.mode;
        EXPECT_EQ (last.root, p.getFullPathName());
        const auto& reply = rig.rec.replies.back();
        EXPECT_EQ (reply.id, juce::String ("rq-") + c.mode);
        EXPECT_EQ (reply.ok, c.runs);
        if (c.runs)
        {
            EXPECT_EQ (last.url, expected) << c.mode;
            EXPECT_EQ (reply.data["url"].toString(), expected);
            EXPECT_EQ ((int) reply.data["port"], port);
            EXPECT_TRUE (rig.opened.contains (expected));
        }
        else
        {
            EXPECT_EQ (last.log, expected) << c.mode;
            EXPECT_EQ (reply.data.toString(), expected);
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.manager->getShared()->slots.empty() || rig.port (p) == 0; }, 5000));
        }
    }
    EXPECT_TRUE (juce::File (rig.dir.get().getChildFile ("print127/.korvo/cover-dir.txt")).existsAsFile());
}

TEST (DevServer, InstallsWhenNeededAndReportsInstallFailures)
{
    Rig rig;
    const auto fresh = agenttest::makeProject (rig.dir.get(), "fresh");
    writeText (fresh.getChildFile (".stub-dev"), "print127");
    rig.manager->start (fresh, false, "a");
    ASSERT_TRUE (rig.rec.waitForStage ("running"));
    EXPECT_EQ (rig.rec.stages().joinIntoString (","), "installing,starting,running");
    EXPECT_EQ (rig.stub.countCalls ("install"), 1);
    EXPECT_TRUE (rig.opened.isEmpty());

    // Unchanged since the install: starts without one; a newer package.json installs again.
    const auto kept = rig.project ("kept", "print127");
    rig.manager->start (kept, false, "b");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.rec.events.size() >= 5; }, 60000));
    EXPECT_EQ (rig.stub.countCalls ("install"), 1);
    kept.getChildFile ("package.json").setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::minutes (1));
    rig.manager->stop (kept, {});
    rig.rec.events.clear();
    rig.manager->start (kept, false, "c");
    ASSERT_TRUE (rig.rec.waitForStage ("running"));
    EXPECT_EQ (rig.rec.stages().joinIntoString (","), "installing,starting,running");
    EXPECT_EQ (rig.stub.countCalls ("install"), 2);

    const auto failing = agenttest::makeProject (rig.dir.get(), "failing");
    writeText (failing.getChildFile (".stub-install"), "fail");
    rig.rec.events.clear();
    rig.rec.replies.clear();
    rig.manager->start (failing, false, "d");
    ASSERT_TRUE (rig.rec.waitForStage ("failed"));
    ASSERT_TRUE (rig.rec.waitForReplies (1));
    const auto text = rig.rec.events.back().log;
    EXPECT_TRUE (text.startsWith ("npm install --no-audit --no-fund --loglevel=error --ignore-scripts --fetch-timeout=120000 --fetch-retries=1 failed:\n"))
        << text;
    EXPECT_TRUE (text.contains ("npm ERR! network request failed"));
    EXPECT_FALSE (rig.rec.replies.back().ok);
    EXPECT_EQ (rig.rec.replies.back().data.toString(), text);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.manager->getShared()->slots.count (failing.getFullPathName()) == 0; }, 5000));
}

TEST (DevServer, RepeatedStartsAndStops)
{
    Rig rig;
    const auto p = rig.project ("twice", "print127");
    rig.manager->start (p, true, "1");
    rig.manager->start (p, true, "2");
    ASSERT_FALSE (rig.rec.replies.empty());
    EXPECT_EQ (rig.rec.replies[0].id, "2");
    EXPECT_TRUE ((bool) rig.rec.replies[0].data["starting"]);
    ASSERT_TRUE (rig.rec.waitForReplies (2)) << rig.rec.stages().joinIntoString (",") << " " << rig.stub.calls().joinIntoString ("\n");
    const auto url = rig.rec.replies[1].data["url"].toString();

    rig.manager->start (p, true, "3");
    ASSERT_EQ (rig.rec.replies.size(), 3u);
    EXPECT_EQ (rig.rec.replies[2].data["url"].toString(), url);
    EXPECT_EQ (rig.rec.events.back().stage, "running");
    EXPECT_EQ (rig.opened.size(), 1) << "a repeated start does not open the browser again";
    EXPECT_EQ (rig.stub.countCalls ("run dev"), 1);
    EXPECT_EQ (rig.stub.liveSleeps(), 1);

    rig.manager->stop (p, "4");
    EXPECT_EQ (rig.rec.events.back().stage, "stopped");
    EXPECT_TRUE (rig.rec.replies.back().ok);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.stub.liveSleeps() == 0; }, 5000));

    // A folder without a server still answers.
    const auto none = rig.dir.get().getChildFile ("none");
    rig.manager->stop (none, "5");
    EXPECT_EQ (rig.rec.events.back().root, none.getFullPathName());
    EXPECT_EQ (rig.rec.events.back().stage, "stopped");
    EXPECT_EQ (rig.rec.replies.back().id, "5");
    EXPECT_TRUE ((bool) rig.rec.replies.back().data);
}

TEST (DevServer, StopDuringInstallEndsTheInstallAndStartsNothing)
{
    Rig rig;
    const auto p = agenttest::makeProject (rig.dir.get(), "slow");
    writeText (p.getChildFile (".stub-install"), "hang");
    writeText (p.getChildFile (".stub-dev"), "print127");
    rig.manager->start (p, false, "1");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.stub.liveSleeps() >= 1 && rig.rec.stages().contains ("installing"); }, 30000));
    rig.manager->stop (p, "2");
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.stub.liveSleeps() == 0; }, 5000)) << "the install's group is killed";
    // Give a late worker every chance to report or start something.
    korvotest::runMessageLoopUntil ([] { return false; }, 1500);
    EXPECT_EQ (rig.rec.stages().joinIntoString (","), "installing,stopped");
    EXPECT_EQ (rig.stub.countCalls ("run dev"), 0);
    EXPECT_EQ (rig.rec.replies.size(), 1u);
}

TEST (DevServer, StopLeavesAStrangerOnTheOldPortAlone)
{
    Rig rig;
    const auto p = rig.project ("stranger", "print127");
    rig.manager->start (p, false, "1");
    ASSERT_TRUE (rig.rec.waitForStage ("running"));
    const int port = rig.port (p);

    // The stub printed its address but listens nowhere; another program takes the port.
    const auto script = "require('http').createServer((q,r)=>r.end('mine')).listen(" + juce::String (port) + ",'127.0.0.1');setTimeout(()=>{},1e6+0." + rig.stub.sleepTag() + "1)";
    auto stranger = korvo::platform::ProcessGroup::spawn ({ "node", "-e", script }, korvo::platform::ProcessGroup::Output::discard);
    ASSERT_NE (stranger, nullptr);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([port] { juce::StreamingSocket s; return s.connect ("127.0.0.1", port, 200); }, 20000));

    rig.manager->stop (p, "2");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.stub.liveSleeps() == 0; }, 5000));
    korvotest::runMessageLoopUntil ([&] { return rig.manager->getShared()->killingPorts.empty(); }, 5000);
    EXPECT_TRUE (stranger->isRunning());
    juce::StreamingSocket s;
    EXPECT_TRUE (s.connect ("127.0.0.1", port, 500)) << "the stranger still listens";
    stranger->kill();
}

TEST (DevServer, ShutdownKillsEveryServerAndSilencesTheManager)
{
    Rig rig;
    const auto a = rig.project ("a", "print127");
    const auto b = rig.project ("b", "localhost");
    const auto c = agenttest::makeProject (rig.dir.get(), "c");
    writeText (c.getChildFile (".stub-install"), "hang");
    rig.manager->start (a, false, "1");
    rig.manager->start (b, false, "2");
    rig.manager->start (c, false, "3");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.stub.liveSleeps() >= 3; }, 30000));
    ASSERT_TRUE (rig.rec.waitForReplies (2)); // a and b are running; c is still installing
    const auto eventsBefore = rig.rec.events.size();
    const auto repliesBefore = rig.rec.replies.size();
    rig.manager->shutdown();
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.stub.liveSleeps() == 0; }, 5000));
    korvotest::runMessageLoopUntil ([] { return false; }, 500);
    EXPECT_EQ (rig.rec.events.size(), eventsBefore);
    EXPECT_EQ (rig.rec.replies.size(), repliesBefore);
    rig.manager->start (a, false, "4");
    EXPECT_EQ (rig.rec.replies.size(), repliesBefore);
}
} // namespace
