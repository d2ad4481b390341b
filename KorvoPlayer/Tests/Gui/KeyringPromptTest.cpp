#include <gtest/gtest.h>
#include "PlayerProcess.h"
#include "Support/PromptingSecretService.h"

#include <algorithm>
#include <atomic>
#include <thread>

using korvotest::PlayerProcess;
using korvotest::TempDir;
using korvotest::PromptingSecretService;

namespace keyringprompttest
{
juce::String procFile (const juce::String& path)
{
    return juce::String (korvotest::readProcFile (path.toStdString()));
}

int freeTcpPort()
{
    juce::StreamingSocket s;
    return s.createListener (0, "127.0.0.1") ? s.getBoundPort() : 0;
}

// One GET on loopback: its status and how long the whole answer took (ms); status 0 when
// nothing answered within 10 s.
std::pair<int, double> timedGet (int port, const juce::String& target)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::StreamingSocket s;
    if (! s.connect ("127.0.0.1", port, 3000))
        return { 0, 0.0 };
    const auto req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String (port) + "\r\nConnection: close\r\n\r\n";
    s.write (req.toRawUTF8(), (int) req.getNumBytesAsUTF8());
    char buf[64] = {};
    if (s.waitUntilReady (true, 10000) <= 0 || s.read (buf, 12, true) < 12)
        return { 0, 0.0 };
    return { juce::String (buf + 9, 3).getIntValue(), juce::Time::getMillisecondCounterHiRes() - start };
}

int post (int port, const juce::String& target, const juce::String& body)
{
    juce::StreamingSocket s;
    if (! s.connect ("127.0.0.1", port, 3000))
        return 0;
    const auto req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String (port) + "\r\nContent-Type: application/json\r\nContent-Length: "
                     + juce::String ((int) body.getNumBytesAsUTF8()) + "\r\nConnection: close\r\n\r\n" + body;
    s.write (req.toRawUTF8(), (int) req.getNumBytesAsUTF8());
    char buf[64] = {};
    if (s.waitUntilReady (true, 10000) <= 0 || s.read (buf, 12, true) < 12)
        return 0;
    return juce::String (buf + 9, 3).getIntValue();
}

juce::MemoryBlock screenBytes (const juce::File& png)
{
    korvotest::runCommand ("import -window root '" + png.getFullPathName() + "' 2>/dev/null");
    juce::MemoryBlock bytes;
    png.loadFileAsData (bytes);
    return bytes;
}
} // namespace keyringprompttest

namespace kp = keyringprompttest;

// A start with LAN access on stores a new LAN token in the keyring, whose password prompt stays
// open. The window and the HTTP API keep answering the whole time (a message-thread round trip
// every 100 ms), the window repaints, no debugger is attached to the player, and SIGTERM ends it
// at once while the prompt is still open.
TEST (KeyringPrompt, AnOpenPromptNeverHoldsTheWindowOrTheApi)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    korvotest::PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());
    PromptingSecretService keyring;
    ASSERT_TRUE (keyring.service->ok);

    TempDir tmp;
    const int port = kp::freeTcpPort();
    ASSERT_GT (port, 0);
    const auto data = PlayerProcess::configFolderOf (tmp.get());
    ASSERT_TRUE (data.createDirectory());
    ASSERT_TRUE (data.getChildFile ("KorvoPlayer.settings")
                     .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                       "  <VALUE name=\"httpEnabled\" val=\"1\"/>\n"
                                       "  <VALUE name=\"httpPort\" val=\"" + juce::String (port) + "\"/>\n"
                                       "  <VALUE name=\"httpLanAccess\" val=\"1\"/>\n"
                                       "  <VALUE name=\"lastVolumeLinear\" val=\"0.3\"/>\n"
                                       "</PROPERTIES>\n"));

    PlayerProcess player (tmp.get());
    juce::StringPairArray env;
    env.set ("KORVO_ONLINE_SERVICES", "off");
    const pid_t pid = player.start ({}, env);
    ASSERT_GT (pid, 0);
    struct Reaper
    {
        pid_t pid;
        ~Reaper() { if (pid > 0) PlayerProcess::waitForExit (pid, 1); }
    } reaper { pid };

    // The store's write reaches the prompt and the prompt stays open.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return keyring.promptCalls.load() > 0; }, 60000)) << player.runLog();
    const auto promptOpened = juce::Time::getMillisecondCounterHiRes();
    // The window is there while the prompt is open: the API answers from the message thread.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return kp::timedGet (port, "/api/v1/player/nowplaying").first == 200; }, 60000))
        << player.runLog();

    std::vector<double> latencies;
    std::atomic<bool> pinging { true };
    std::atomic<int> failures { 0 };
    std::thread pinger ([&]
    {
        auto next = juce::Time::getMillisecondCounterHiRes();
        while (pinging.load())
        {
            const auto [status, ms] = kp::timedGet (port, "/api/v1/player/nowplaying");
            if (status != 200)
                ++failures;
            else
                latencies.push_back (ms);
            next += 100.0;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) (wait * 1000.0)));
        }
    });

    // The window repaints: a volume change from the API shows on the screen.
    const auto shot = tmp.file ("shot.png");
    bool repainted = false;
    const auto before = kp::screenBytes (shot);
    for (int i = 0; i < 50 && ! repainted; ++i)
    {
        kp::post (port, "/api/v1/player/volume", "{\"volume\":" + juce::String (i % 2 == 0 ? 0.9 : 0.1) + "}");
        korvotest::runMessageLoopUntil ([] { return false; }, 200);
        repainted = kp::screenBytes (shot) != before;
    }

    // Thirty seconds of the prompt held open, the fake service answering on this message loop.
    korvotest::runMessageLoopUntil ([&] { return juce::Time::getMillisecondCounterHiRes() - promptOpened > 30000.0; }, 40000);
    pinging = false;
    pinger.join();
    const auto tracer = kp::procFile ("/proc/" + juce::String ((int) pid) + "/status")
                            .fromFirstOccurrenceOf ("TracerPid:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    EXPECT_EQ (keyring.createItemCalls.load(), 1);
    EXPECT_EQ (tracer, "0");
    EXPECT_TRUE (repainted);
    EXPECT_EQ (failures.load(), 0);
    ASSERT_GE (latencies.size(), 200u);
    std::sort (latencies.begin(), latencies.end());
    const auto p99 = latencies[(size_t) ((double) latencies.size() * 0.99)];
    std::cout << "nowplaying round trips while the prompt was open: " << latencies.size() << ", median "
              << latencies[latencies.size() / 2] << " ms, p99 " << p99 << " ms, max " << latencies.back() << " ms\n";
    // A message thread held by the prompt would leave a round trip waiting for all of its 30 s;
    // how fast they are on a quiet machine is the figure printed above, not a check here.
    EXPECT_LT (latencies.back(), 10000.0);

    // Still open: the system's quit ends the player at once, with the prompt unanswered.
    ASSERT_EQ (keyring.dismissCalls.load(), 0);
    const auto termAt = juce::Time::getMillisecondCounterHiRes();
    ASSERT_EQ (::kill (pid, SIGTERM), 0);
    int status = -1;
    korvotest::runMessageLoopUntil ([&]
    {
        int s = 0;
        if (::waitpid (pid, &s, WNOHANG) != pid)
            return false;
        status = WIFEXITED (s) ? WEXITSTATUS (s) : 128 + WTERMSIG (s);
        return true;
    }, 20000);
    if (status == -1)
        ::kill (pid, SIGKILL);
    else
        reaper.pid = -1;
    EXPECT_EQ (status, 0) << player.runLog();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - termAt, 10000.0);
}
