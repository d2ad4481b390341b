#include <gtest/gtest.h>
#include "PlayerProcess.h"
#include "Support/PrivateBus.h"
#include "Library/LibraryDatabase.h"

using korvotest::PlayerProcess;
using korvotest::TempDir;

namespace sessionrestarttest
{
// Width and height of the player's largest visible window ("0 0" when it shows none).
juce::Point<int> mainWindowSizeOf (pid_t pid)
{
    const auto line = korvotest::runShell ("for w in $(xdotool search --onlyvisible --pid " + juce::String (pid)
                                           + "); do xdotool getwindowgeometry --shell $w | tr '\\n' ' '; echo; done"
                                             " | sed -n 's/^.*WIDTH=\\([0-9]*\\).*HEIGHT=\\([0-9]*\\).*/\\1 \\2/p' | sort -n -r | head -1").trim();
    return { line.upToFirstOccurrenceOf (" ", false, false).getIntValue(), line.fromFirstOccurrenceOf (" ", false, false).getIntValue() };
}

juce::String settingOf (const PlayerProcess& player, const juce::String& name)
{
    if (auto xml = juce::parseXML (player.settingsFile()))
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            if (value->getStringAttribute ("name") == name)
                return value->getStringAttribute ("val");
    return {};
}
} // namespace sessionrestarttest

namespace sr = sessionrestarttest;

// The window comes back at the size and maximised state the last run ended with, exactly, and
// the system's quit (SIGTERM) writes them back unchanged for the next start.
TEST (SessionRestart, WindowSizeAndMaximisedStateComeBackExactly)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    if (korvotest::runCommand ("command -v xdotool > /dev/null") != 0)
        GTEST_SKIP() << "xdotool missing";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";

    struct Case
    {
        const char* what;
        const char* state;
        bool maximised;
    };
    for (const auto& c : { Case { "normal", "120 80 1400 820", false }, Case { "maximised", "fs 120 80 1400 820", true } })
    {
        SCOPED_TRACE (c.what);
        TempDir tmp;
        PlayerProcess player (tmp.get());
        player.settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE (player.settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                            "  <VALUE name=\"askedSetDefaultPlayer\" val=\"1\"/>\n"
                                                            "  <VALUE name=\"mainWindowState\" val=\"" + juce::String (c.state) + "\"/>\n"
                                                            "</PROPERTIES>\n"));
        for (int run = 0; run < 2; ++run)
        {
            SCOPED_TRACE ("start " + juce::String (run + 1));
            juce::StringPairArray env;
            env.set ("KORVO_ONLINE_SERVICES", "off");
            const pid_t pid = player.start ({}, env);
            ASSERT_GT (pid, 0);
            juce::Point<int> size;
            const bool up = player.waitForLog ("[Startup] main window visible", 60000) && korvotest::runMessageLoopUntil ([&]
            {
                size = sr::mainWindowSizeOf (pid);
                return size.x > 0;
            }, 20000);
            if (! up)
                ::kill (pid, SIGKILL);
            ASSERT_TRUE (up) << player.runLog();
            if (c.maximised)
                EXPECT_TRUE (size.x > 1400 && size.y > 820) << size.toString();
            else
                EXPECT_EQ (size, juce::Point<int> (1400, 820));

            ASSERT_EQ (::kill (pid, SIGTERM), 0);
            ASSERT_EQ (PlayerProcess::waitForExit (pid, 20000), 0) << player.runLog();
            // The place may move by a window manager's frame (JUCE appends "frame l t r b"); the
            // size and the state may not.
            auto saved = juce::StringArray::fromTokens (sr::settingOf (player, "mainWindowState"), " ", {});
            if (const int frame = saved.indexOf ("frame"); frame >= 0)
                saved.removeRange (frame, saved.size() - frame);
            const auto given = juce::StringArray::fromTokens (c.state, " ", {});
            ASSERT_EQ (saved.size(), given.size()) << sr::settingOf (player, "mainWindowState");
            EXPECT_EQ (saved[0], given[0]);
            EXPECT_EQ (saved[saved.size() - 2] + "x" + saved[saved.size() - 1], given[given.size() - 2] + "x" + given[given.size() - 1]);
        }
    }
}

namespace sessionrestarttest
{
// The player of this home, driven from outside as a user and a remote do: its HTTP API and OSC
// port on loopback, the desktop's media-player bus (MPRIS) and the X pointer and keyboard.
struct Driven
{
    PlayerProcess& player;
    pid_t pid = -1;
    int httpPort = 0;

    juce::String http (const char* method, const juce::String& route, const juce::String& body = {}) const
    {
        return korvotest::runShell ("curl -s -m 10 -X " + juce::String (method) + " http://127.0.0.1:" + juce::String (httpPort) + "/api/v1"
                                    + route + (body.isNotEmpty() ? " -d '" + body + "'" : juce::String()));
    }
    juce::var get (const juce::String& route) const { return juce::JSON::parse (http ("GET", route))["data"]; }

    // The player's visible windows as "id x y w h", largest first.
    juce::StringArray windows() const
    {
        juce::StringArray lines;
        lines.addLines (korvotest::runShell ("for w in $(xdotool search --onlyvisible --pid " + juce::String (pid)
                                             + " 2>/dev/null); do eval $(xdotool getwindowgeometry --shell $w); echo \"$((WIDTH*HEIGHT)) $w $X $Y $WIDTH $HEIGHT\"; done"
                                               " | sort -n -r | cut -d' ' -f2-"));
        lines.removeEmptyStrings();
        return lines;
    }
    // The window of that size class: the main window is the largest, the mini player at most 400 wide.
    juce::Array<int> window (bool mini) const
    {
        for (const auto& line : windows())
        {
            juce::Array<int> v;
            for (const auto& t : juce::StringArray::fromTokens (line, " ", {}))
                v.add (t.getIntValue());
            if (v.size() == 5 && (mini ? v[3] <= 400 : v[3] > 400))
                return v;
        }
        return {};
    }

    // No click first: the window hands its focus to the player's shortcuts as soon as it has it.
    void key (const char* keys) const
    {
        if (const auto w = window (false); ! w.isEmpty())
        {
            korvotest::runCommand ("timeout 10 xdotool windowfocus --sync " + juce::String (w[0]) + " key " + keys);
        }
    }
    void clickInMain (int x, int y) const
    {
        if (const auto w = window (false); ! w.isEmpty())
            korvotest::runCommand ("xdotool mousemove " + juce::String (w[1] + x) + " " + juce::String (w[2] + y) + " click 1");
    }
    void osc (const char* address, int port) const
    {
        // An OSC message without arguments: the address and the type tag ",", each padded to 4.
        juce::MemoryBlock packet;
        const auto pad = [&packet] (const juce::String& s)
        {
            packet.append (s.toRawUTF8(), s.getNumBytesAsUTF8());
            const char zeros[4] {};
            packet.append (zeros, 4 - (s.getNumBytesAsUTF8() % 4));
        };
        pad (address);
        pad (",");
        juce::DatagramSocket socket;
        socket.write ("127.0.0.1", port, packet.getData(), (int) packet.getSize());
    }
};

// What each setting is and came back as, one row a setting.
struct Row
{
    juce::String name, set, back;
    bool ok = false;
};

} // namespace sessionrestarttest

class SessionRestartEverything : public ::testing::TestWithParam<bool>
{
};

// Everything a user leaves the player with comes back at the next start, after a user's quit
// (the desktop's media-player Quit) and after the system's (SIGTERM): window size and maximised
// state, page, volume, queue, position, mini-player place and expanded state. With "Resume last
// playback" off the queue and its track still come back, at the start of the track.
TEST_P (SessionRestartEverything, AfterAQuitAndASigterm)
{
    const bool resume = GetParam();
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    for (auto* tool : { "xdotool", "curl", "ffmpeg", "dbus-send", "dbus-daemon" })
        ASSERT_EQ (korvotest::runCommand (juce::String ("command -v ") + tool + " > /dev/null"), 0) << tool << " missing (scripts/setup.sh)";
    ASSERT_TRUE (PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    korvotest::DummyJack jack;
    if (! jack.ready)
        GTEST_SKIP() << "needs jackd and jack_lsp (package jackd2)";
    korvotest::PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());

    TempDir tmp;
    PlayerProcess player (tmp.get());
    const auto music = tmp.file ("Music");
    music.createDirectory();
    juce::StringArray paths;
    for (auto* name : { "one", "two", "three" })
    {
        const auto f = music.getChildFile (juce::String (name) + ".flac");
        ASSERT_EQ (korvotest::runCommand ("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=90 -metadata title='Song " + juce::String (name)
                                          + "' '" + f.getFullPathName() + "'"), 0);
        paths.add (f.getFullPathName());
    }
    paths.sort (false);
    player.settingsFile().getParentDirectory().createDirectory();
    const int oscPort = korvotest::unusedLoopbackUdpPort();
    ASSERT_TRUE (player.settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                        "  <VALUE name=\"askedSetDefaultPlayer\" val=\"1\"/>\n"
                                                        "  <VALUE name=\"minimizeToTray\" val=\"0\"/>\n"
                                                        "  <VALUE name=\"httpPort\" val=\"0\"/>\n"
                                                        "  <VALUE name=\"oscReceiverPort\" val=\"" + juce::String (oscPort) + "\"/>\n"
                                                        "  <VALUE name=\"oscSenderPort\" val=\"" + juce::String (korvotest::unusedLoopbackUdpPort()) + "\"/>\n"
                                                        "</PROPERTIES>\n"));
    {
        LibraryDatabase db;
        ASSERT_TRUE (db.open (player.dataFolder().getChildFile ("library.db")));
        db.saveFolders ({ music });
    }

    juce::StringPairArray env;
    env.set ("JACK_DEFAULT_SERVER", jack.name);
    env.set ("JACK_NO_START_SERVER", "1");
    env.set ("KORVO_ONLINE_SERVICES", "off");
    sr::Driven p { player };
    const auto startPlayer = [&] (const char* page)
    {
        p.pid = player.start ({}, env);
        const bool up = p.pid > 0 && player.waitForLog ("[Startup] main window visible", 60000)
                        && player.waitForLog (juce::String ("[Pages] showing ") + page, 20000);
        const auto log = player.runLog();
        p.httpPort = korvotest::remotePortIn (log);
        const bool windowUp = up && korvotest::runMessageLoopUntil ([&] { return ! p.window (false).isEmpty(); }, 20000);
        if (! windowUp && p.pid > 0)
            ::kill (p.pid, SIGKILL);
        return windowUp && p.httpPort > 0;
    };
    // Mini player: opened with its shortcut; its place and whether it is expanded.
    const auto openMini = [&]
    {
        p.key ("ctrl+shift+m");
        juce::Array<int> w;
        korvotest::runMessageLoopUntil ([&] { w = p.window (true); return ! w.isEmpty(); }, 10000);
        return w;
    };
    const auto miniText = [] (const juce::Array<int>& w)
    {
        return w.isEmpty() ? juce::String ("not shown")
                           : juce::String (w[1]) + "," + juce::String (w[2]) + (w[3] >= 360 ? " expanded" : " compact");
    };
    const auto setMini = [&] (int x, int y, bool expanded) -> juce::String
    {
        auto w = openMini();
        if (w.isEmpty())
            return "not shown";
        korvotest::runCommand ("timeout 10 xdotool windowmove --sync " + juce::String (w[0]) + " " + juce::String (x) + " " + juce::String (y));
        if ((w[3] >= 360) != expanded)
        {
            // The expand chevron sits 58 px from the compact window's right edge, 10 px down.
            korvotest::runCommand ("xdotool mousemove " + juce::String (x + w[3] - 48) + " " + juce::String (y + 20) + " click 1");
            korvotest::runMessageLoopUntil ([&] { w = p.window (true); return ! w.isEmpty() && (w[3] >= 360) == expanded; }, 5000);
        }
        korvotest::runMessageLoopUntil ([&] { w = p.window (true); return ! w.isEmpty() && w[1] == x && w[2] == y; }, 5000);
        return miniText (w);
    };
    const auto positionText = [] (double s) { return juce::String (s, 1) + " s"; };

    struct State
    {
        juce::String size, page, volume, queue, position, mini;
    };
    // Reads everything back from the running player (the mini player last: it hides the window).
    const auto readBack = [&] (bool maximised)
    {
        State s;
        const auto w = p.window (false);
        s.size = w.isEmpty() ? "none" : (maximised ? (w[3] > 1400 && w[4] > 820 ? "maximised" : "not maximised")
                                                   : juce::String (w[3]) + "x" + juce::String (w[4]));
        // The last track comes back after the window shows (and, resumed, seeks to where it
        // waited): a slow start may answer before that. Without a resume the position stays 0.
        auto now = p.get ("/player/nowplaying");
        korvotest::runMessageLoopUntil ([&]
        {
            now = p.get ("/player/nowplaying");
            return now["track"].isObject() && (double) now["position"] > 0.0;
        }, 5000);
        s.volume = juce::String ((double) now["volume"], 2);
        s.position = positionText ((double) now["position"]) + (now["track"].isObject() ? " of " + now["track"]["title"].toString() : " (no track)");
        const auto queue = p.get ("/player/queue");
        juce::StringArray names;
        if (auto* tracks = queue["tracks"].getArray())
            for (const auto& t : *tracks)
                names.add (juce::File (t["filePath"].toString()).getFileNameWithoutExtension());
        s.queue = names.joinIntoString (" ") + " @" + queue["currentIndex"].toString();
        s.mini = miniText (openMini());
        return s;
    };

    std::vector<sr::Row> rows;
    const auto compare = [&] (const State& set, const State& expected, const State& back, int column)
    {
        const std::pair<const char*, juce::String State::*> fields[] = {
            { "window", &State::size }, { "page", &State::page }, { "volume", &State::volume },
            { "queue", &State::queue }, { "position", &State::position }, { "mini player", &State::mini } };
        int i = 0;
        for (const auto& [name, member] : fields)
        {
            if ((int) rows.size() <= i)
                rows.push_back ({ name });
            auto& row = rows[(size_t) i++];
            row.set += (column == 0 ? "" : " | ") + set.*member;
            row.back += (column == 0 ? "" : " | ") + back.*member;
            EXPECT_EQ (back.*member, expected.*member) << name << (column == 0 ? " after the quit" : " after SIGTERM");
        }
    };

    // First run: a queue started by a remote, paused at a place, at a volume; a window size, a
    // page, the mini player moved and expanded. Then the desktop's Quit.
    ASSERT_TRUE (startPlayer ("Favorites")) << player.runLog();
    p.http ("PUT", "/system/settings", juce::String ("{\"resumeLastPlayback\": ") + (resume ? "true" : "false") + "}");
    juce::StringArray ids;
    korvotest::runMessageLoopUntil ([&]
    {
        ids.clear();
        const auto tracks = p.get ("/library/tracks");
        if (auto* list = tracks.getArray())
            for (const auto& path : paths)
                for (const auto& t : *list)
                    if (t["filePath"].toString() == path)
                        ids.add ("\"" + t["id"].toString() + "\"");
        return ids.size() == 3;
    }, 20000);
    ASSERT_EQ (ids.size(), 3) << p.http ("GET", "/library/tracks");
    p.http ("POST", "/player/playTracks", "{\"trackIds\": [" + ids.joinIntoString (",") + "], \"startIndex\": 1}");
    ASSERT_TRUE (player.waitForLog ("[Playback] playing " + paths[1], 20000)) << player.runLog();
    p.http ("POST", "/player/pause");
    p.http ("POST", "/player/seek", "{\"position\": 23.5}");
    p.http ("POST", "/player/volume", "{\"volume\": 0.37}");
    const auto mainId = p.window (false)[0];
    korvotest::runCommand ("timeout 10 xdotool windowsize --sync " + juce::String (mainId) + " 1400 820");
    p.clickInMain (100, 288); // the sidebar's History
    ASSERT_TRUE (player.waitForLog ("[Pages] showing History", 10000)) << player.runLog();
    State set1 { "1400x820", "History", "0.37", "one three two @1", positionText (23.5) + " of Song three", {} };
    set1.mini = setMini (300, 200, true);
    korvotest::runShell ("dbus-send --session --type=method_call --dest=org.mpris.MediaPlayer2.korvoplayer /org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit");
    ASSERT_EQ (PlayerProcess::waitForExit (p.pid, 20000), 0) << player.runLog();

    // Second run: everything as it was; then maximised, another page, place, volume and mini
    // player; then SIGTERM.
    ASSERT_TRUE (startPlayer ("History")) << player.runLog();
    set1.page = "History";
    auto expected1 = set1;
    if (! resume)
        expected1.position = positionText (0.0) + " of Song three";
    auto back1 = readBack (false);
    back1.page = "History"; // the start waited for it
    compare (set1, expected1, back1, 0);
    if (const auto mini = p.window (true); ! mini.isEmpty()) // its close button: the window again
        korvotest::runCommand ("xdotool mousemove " + juce::String (mini[1] + mini[3] - 25) + " " + juce::String (mini[2] + 20) + " click 1");
    korvotest::runMessageLoopUntil ([&] { return p.window (true).isEmpty() && ! p.window (false).isEmpty(); }, 10000);
    p.osc ("/player/maximize", oscPort);
    korvotest::runMessageLoopUntil ([&] { const auto w = p.window (false); return ! w.isEmpty() && w[3] > 1400; }, 10000);
    p.clickInMain (100, 167); // the sidebar's All Music
    ASSERT_TRUE (player.waitForLog ("[Pages] showing All Music", 10000)) << player.runLog();
    p.http ("POST", "/player/next");
    ASSERT_TRUE (player.waitForLog ("[Playback] playing " + paths[2], 20000)) << player.runLog();
    p.http ("POST", "/player/pause");
    p.http ("POST", "/player/seek", "{\"position\": 41.0}");
    p.http ("POST", "/player/volume", "{\"volume\": 0.61}");
    State set2 { "maximised", "All Music", "0.61", "one three two @2", positionText (41.0) + " of Song two", {} };
    set2.mini = setMini (520, 330, false);
    ASSERT_EQ (::kill (p.pid, SIGTERM), 0);
    ASSERT_EQ (PlayerProcess::waitForExit (p.pid, 20000), 0) << player.runLog();

    ASSERT_TRUE (startPlayer ("All Music")) << player.runLog();
    auto expected2 = set2;
    if (! resume)
        expected2.position = positionText (0.0) + " of Song two";
    auto back2 = readBack (true);
    back2.page = "All Music";
    compare (set2, expected2, back2, 1);
    ASSERT_EQ (::kill (p.pid, SIGTERM), 0);
    EXPECT_EQ (PlayerProcess::waitForExit (p.pid, 20000), 0);

    std::cout << "\nResume last playback " << (resume ? "on" : "off") << " (set | came back)\n";
    std::cout << juce::String ("setting").paddedRight (' ', 12) << juce::String ("set: quit | SIGTERM").paddedRight (' ', 58)
              << "came back: after the quit | after SIGTERM\n";
    for (const auto& r : rows)
        std::cout << r.name.paddedRight (' ', 12) << r.set.paddedRight (' ', 58) << r.back << "\n";
}

INSTANTIATE_TEST_SUITE_P (ResumeLastPlayback, SessionRestartEverything, ::testing::Values (true, false),
                          [] (const auto& info) { return info.param ? std::string ("On") : std::string ("Off"); });
