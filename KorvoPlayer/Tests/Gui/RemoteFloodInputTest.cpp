// The real player's window under a flood of remote-control requests: every request's work runs
// on the message thread, and while clients kept it fed, a key or a click in the window waited
// until the flood ended.
#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/KeptFiles.h"
#include "Library/LibraryDatabase.h"
#include "PlayerProcess.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using korvotest::PlayerProcess;
using korvotest::TempDir;

namespace remotefloodtest
{
using korvotest::mainWindowOf;
using korvotest::onDisplay;

// One keep-alive HTTP/1.1 connection, as a remote-control client holds it: a request, its whole
// answer, the next request. Opens again when the server said it closes.
class KeepAliveClient
{
public:
    explicit KeepAliveClient (int p) : port (p) {}
    ~KeepAliveClient() { drop(); }

    struct Answer
    {
        int status = -1; // -1: no whole answer came
        std::string body;
    };

    Answer send (const std::string& method, const std::string& target, const std::string& body = {})
    {
        Answer a;
        if (fd < 0 && ! open())
            return a;
        std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n";
        if (! body.empty() || method == "POST")
            head += "Content-Type: application/json\r\nContent-Length: " + std::to_string (body.size()) + "\r\n";
        const auto wire = head + "\r\n" + body;
        for (size_t sent = 0; sent < wire.size();)
        {
            const auto n = ::send (fd, wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return drop(), a;
            sent += (size_t) n;
        }
        size_t headEnd = std::string::npos;
        while ((headEnd = pending.find ("\r\n\r\n")) == std::string::npos)
            if (! receive())
                return drop(), a;
        const auto headers = juce::String (pending.substr (0, headEnd)).toLowerCase();
        const auto length = (size_t) headers.fromFirstOccurrenceOf ("\ncontent-length:", false, false).trim().getLargeIntValue();
        while (pending.size() < headEnd + 4 + length)
            if (! receive())
                return drop(), a;
        a.status = juce::String (pending.substr (9, 3)).getIntValue();
        a.body = pending.substr (headEnd + 4, length);
        pending.erase (0, headEnd + 4 + length);
        if (headers.contains ("\nconnection: close"))
            drop();
        return a;
    }

private:
    bool open()
    {
        fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // Far beyond any answer's time: a server that never answers ends the wait, not the test.
        timeval limit { 20, 0 };
        ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
        ::setsockopt (fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof (limit));
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons ((uint16_t) port);
        to.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        if (::connect (fd, reinterpret_cast<sockaddr*> (&to), sizeof (to)) != 0)
            return drop(), false;
        return true;
    }
    bool receive()
    {
        char buffer[16384];
        const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
        if (n <= 0)
            return false;
        pending.append (buffer, (size_t) n);
        return true;
    }
    void drop()
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
        pending.clear();
    }

    int port;
    int fd = -1;
    std::string pending;
};
} // namespace remotefloodtest

namespace rf = remotefloodtest;

// While clients keep the server busy (each sends its next request as soon as it has its answer,
// asking for what is playing and adding tracks to the queue), Ctrl+, in the main window shows the
// settings window before the clients stop; each request still gets its own right answer and
// every track added is in the queue.
TEST (RemoteFlood, AKeyInTheWindowTakesEffectWhileRequestsKeepComing)
{
    if (! korvotest::hasXvfbAndOpenbox() || korvotest::runCommand ("command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "needs Xvfb, openbox and xdotool";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    korvotest::OwnXServer x;
    ASSERT_TRUE (x.start ("1600x900x24"));
    korvotest::ChildProgram wm ({ "openbox", "--sm-disable" }, { { "DISPLAY", x.display.toStdString() } });
    ASSERT_TRUE (korvotest::waitForWindowManager (x.display));

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto music = tmp.file ("Music");
    ASSERT_TRUE (music.createDirectory());
    const int songs = 5;
    for (int i = 0; i < songs; ++i)
        korvotest::writeSilentWav (music.getChildFile ("song" + juce::String (i) + ".wav"), 20.0);
    ASSERT_TRUE (player.dataFolder().createDirectory());
    {
        LibraryDatabase db;
        ASSERT_TRUE (db.open (player.dataFolder().getChildFile ("library.db")));
        db.saveFolders ({ music });
    }
    player.settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (player.settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                        "  <VALUE name=\"askedSetDefaultPlayer\" val=\"1\"/>\n"
                                                        "  <VALUE name=\"httpEnabled\" val=\"1\"/>\n"
                                                        "  <VALUE name=\"httpPort\" val=\"0\"/>\n</PROPERTIES>\n"));
    ASSERT_TRUE (tmp.file (".asoundrc").replaceWithText ("pcm.!default { type null hint { show on description \"Null output\" } }\n"));
    juce::StringPairArray env;
    env.set ("DISPLAY", x.display);
    env.set ("KORVO_ONLINE_SERVICES", "off");
    const pid_t pid = player.start ({}, env);
    ASSERT_GT (pid, 0);
    std::vector<pid_t> helpers;
    korvotest::PlayerEnder ender { pid, helpers };

    ASSERT_TRUE (player.waitForLog ("[HTTP] Server started on 127.0.0.1:", 60000)) << player.runLog();
    const auto log = player.runLog();
    const int port = korvotest::remotePortIn (log);
    ASSERT_GT (port, 0);
    juce::String window;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return (window = rf::mainWindowOf (x.display, pid)).isNotEmpty(); }, 30000))
        << "no window shown";
    helpers = PlayerProcess::webHelpersOf (pid);

    rf::KeepAliveClient probe (port);
    juce::StringArray ids;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        const auto tracks = juce::JSON::parse (juce::String (probe.send ("GET", "/api/v1/library/tracks").body))["data"];
        ids.clear();
        for (int i = 0; i < tracks.size(); ++i)
            ids.add (tracks[i]["id"].toString());
        return ids.size() == songs;
    }, 60000)) << "the library holds " << ids.size() << " tracks";
    const auto queued = [port]
    {
        // On a connection of its own: the server closes one that waited idle meanwhile.
        const auto answer = rf::KeepAliveClient (port).send ("GET", "/api/v1/player/queue?limit=1");
        return answer.status == 200 ? (int) juce::JSON::parse (juce::String (answer.body))["pagination"]["total"] : -1;
    };
    const int queuedBefore = queued();
    ASSERT_GE (queuedBefore, 0);
    juce::StringArray quoted;
    for (const auto& id : ids)
        quoted.add (juce::JSON::toString (id));
    const auto addBody = ("{\"trackIds\":[" + quoted.joinIntoString (",") + "]}").toStdString();

    // The key goes to the window that holds the focus.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        // Found again each time: a window shown early in the start may go again.
        window = rf::mainWindowOf (x.display, pid);
        rf::onDisplay (x.display, "timeout 10 xdotool windowactivate --sync " + window);
        return rf::onDisplay (x.display, "xdotool getwindowfocus 2>/dev/null") == window;
    }, 30000)) << "the main window did not get the focus: " << rf::onDisplay (x.display, "xdotool getwindowfocus 2>&1") << " instead of " << window
               << "; shown: " << rf::onDisplay (x.display, "sh -c 'for w in $(xdotool search --onlyvisible --pid " + juce::String (pid) + "); do echo $w $(xdotool getwindowname $w) $(xdotool getwindowgeometry $w); done'");
    const auto settingsShown = [&]
    {
        // A window that goes while it is looked at makes xdotool say so instead.
        const auto found = rf::onDisplay (x.display, "xdotool search --all --onlyvisible --pid " + juce::String (pid)
                                                     + " --name '^Settings$' 2>/dev/null | head -n 1");
        return found.isNotEmpty() && found.containsOnly ("0123456789");
    };
    ASSERT_FALSE (settingsShown());

    std::atomic<bool> stop { false }, anyWrong { false };
    std::atomic<int> answered { 0 }, added { 0 }, endedByThemselves { 0 };
    std::mutex wrongLock;
    juce::StringArray wrong;
    std::vector<std::thread> clients;
    for (int c = 0; c < 12; ++c)
        clients.emplace_back ([&, c]
        {
            rf::KeepAliveClient client (port);
            // Each client stops by itself long after any key took effect on a loop that is not held.
            const auto end = juce::Time::getMillisecondCounter() + 30000;
            for (int n = 0; ! stop && juce::Time::getMillisecondCounter() < end; ++n)
            {
                const bool add = (n + c) % 2 == 0;
                const auto a = add ? client.send ("POST", "/api/v1/player/queue/add", addBody) : client.send ("GET", "/api/v1/player/nowplaying");
                const auto json = juce::JSON::parse (juce::String::fromUTF8 (a.body.data(), (int) a.body.size()));
                // An add is acknowledged with empty data; what is playing always says whether it plays.
                auto* data = json["data"].getDynamicObject();
                const bool right = a.status == 200 && json["status"].toString() == "ok" && data != nullptr
                                   && (add ? data->getProperties().isEmpty() : data->hasProperty ("isPlaying"));
                if (! right)
                {
                    const std::lock_guard<std::mutex> hold (wrongLock);
                    wrong.add ((add ? "queue/add: " : "nowplaying: ") + juce::String (a.status) + " " + juce::String (a.body).substring (0, 200));
                    anyWrong = true;
                    return;
                }
                ++answered;
                if (add)
                    ++added;
            }
            if (! stop)
                ++endedByThemselves;
        });
    // The clients are under way before the key.
    const bool flooding = korvotest::runMessageLoopUntil ([&] { return answered >= 300 || anyWrong; }, 30000);
    rf::onDisplay (x.display, "xdotool key --clearmodifiers ctrl+comma");
    bool shown = false;
    int endedWhenShown = -1;
    if (flooding)
        korvotest::runMessageLoopUntil ([&]
        {
            if (settingsShown())
            {
                shown = true;
                endedWhenShown = endedByThemselves;
            }
            return shown || anyWrong;
        }, 60000);
    stop = true;
    for (auto& t : clients)
        t.join();

    EXPECT_TRUE (flooding) << "the clients were not answered: " << answered.load() << " answers";
    EXPECT_TRUE (wrong.isEmpty()) << wrong.joinIntoString ("\n");
    EXPECT_TRUE (shown) << "Ctrl+, showed no settings window";
    // Once the clients stopped by themselves the key took effect at last: too late.
    EXPECT_EQ (endedWhenShown, 0) << "Ctrl+, showed the settings window only once the requests stopped ("
                                  << answered.load() << " answered)";
    // Every track each answered add named is in the queue, once.
    EXPECT_EQ (queued(), queuedBefore + added.load() * songs);
}
