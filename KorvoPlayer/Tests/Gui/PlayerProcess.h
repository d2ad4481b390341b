#pragma once

#include "Support/KeptFiles.h"
#include "Support/TestUtil.h"

#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <iostream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvotest
{
// The built player beside this test binary, run in a home of its own.
class PlayerProcess
{
public:
    explicit PlayerProcess (const juce::File& home) : home (home)
    {
        runtime = home.getChildFile ("run");
        runtime.createDirectory();
        ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    }

    static juce::File binary()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("KorvoPlayer");
    }

    // Starts the player with these arguments (and these variables replaced, e.g. DISPLAY), in
    // this working folder when one is given; returns its pid (or -1).
    pid_t start (const juce::StringArray& args, const juce::StringPairArray& replaced = {}, const juce::File& workingFolder = {})
    {
        std::vector<std::string> envStrings;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const juce::String kv (*e);
            if (! kv.startsWith ("HOME=") && ! kv.startsWith ("XDG_")
                && ! replaced.containsKey (kv.upToFirstOccurrenceOf ("=", false, false)))
                envStrings.push_back (kv.toStdString());
        }
        for (const auto& key : replaced.getAllKeys())
            envStrings.push_back ((key + "=" + replaced[key]).toStdString());
        const auto ownValue = [&] (const char* key, const juce::File& value)
        {
            if (! replaced.containsKey (key))
                envStrings.push_back (std::string (key) + "=" + value.getFullPathName().toStdString());
        };
        ownValue ("HOME", home);
        ownValue ("XDG_RUNTIME_DIR", runtime);
        ownValue ("XDG_CONFIG_HOME", home.getChildFile (".config"));
        ownValue ("XDG_DATA_HOME", home.getChildFile (".local/share"));
        ownValue ("XDG_CACHE_HOME", home.getChildFile (".cache"));
        ownValue ("XDG_STATE_HOME", home.getChildFile (".local/state"));

        std::vector<std::string> argStrings { binary().getFullPathName().toStdString() };
        for (const auto& a : args)
            argStrings.push_back (a.toStdString());

        std::vector<char*> argv, envp;
        for (auto& s : argStrings) argv.push_back (s.data());
        argv.push_back (nullptr);
        for (auto& s : envStrings) envp.push_back (s.data());
        envp.push_back (nullptr);

        // The run log is one file per day: lines of earlier runs must not answer waitForLog.
        logAtStart = runLog();

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        if (workingFolder != juce::File())
            posix_spawn_file_actions_addchdir_np (&actions, workingFolder.getFullPathName().toRawUTF8());
        // The player's stderr is its helpers' too (the web helper writes its X errors there).
        const auto errorPath = errorOutput.getFullPathName().toStdString();
        if (errorOutput != juce::File())
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        pid_t pid = -1;
        const bool spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy (&actions);
        return spawned ? pid : -1;
    }

    // Starts the player without arguments and waits (30 s) until its window shows; its pid, or -1
    // when it did not start or show (then it is killed, its run log kept).
    pid_t startShown()
    {
        const pid_t pid = start ({});
        if (pid <= 0)
            return -1;
        if (waitForLog ("[Startup] main window visible, peer=OK", 30000))
            return pid;
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        return -1;
    }

    // Waits for the process to end; its exit status, 128 + the signal that ended it (as a shell
    // reports it), or -1 when it ran out of time.
    static int waitForExit (pid_t pid, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        for (;;)
        {
            int status = 0;
            const auto r = ::waitpid (pid, &status, WNOHANG);
            if (r == pid)
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            if (juce::Time::getMillisecondCounter() > end)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, &status, 0);
                return -1;
            }
            juce::Thread::sleep (20);
        }
    }

    juce::String runLog() const
    {
        juce::String text;
        for (const auto& f : logsFolder().findChildFiles (juce::File::findFiles, false, "KorvoPlayer_*.txt"))
            text << f.loadFileAsString();
        return text;
    }

    // Waits for a line the process of the last start() wrote (not one of an earlier run).
    bool waitForLog (const juce::String& needle, int timeoutMs) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        const int before = countOf (logAtStart, needle);
        while (countOf (runLog(), needle) <= before)
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep (50);
        }
        return true;
    }

    // The page lines of the run log ("[Pages] showing <page>"), oldest first.
    juce::StringArray pageLines() const
    {
        juce::StringArray lines;
        for (const auto& line : juce::StringArray::fromLines (runLog()))
            if (line.contains ("[Pages] showing "))
                lines.add (line.fromFirstOccurrenceOf ("[Pages] showing ", false, false).trim());
        return lines;
    }

    // The web helpers this player process started.
    static std::vector<pid_t> webHelpersOf (pid_t parent) { return childrenNamed (parent, "korvo_web_helpe"); }

    // Live processes whose parent is `parent` and whose command name begins so (the kernel keeps
    // 15 characters of it: "WebKitWebProces", "WebKitNetworkPr").
    static std::vector<pid_t> childrenNamed (pid_t parent, const juce::String& namePrefix)
    {
        std::vector<pid_t> found;
        for (const auto& e : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto pid = e.getFile().getFileName().getIntValue();
            const auto stat = e.getFile().getChildFile ("stat").loadFileAsString();
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
            if (pid > 0 && stat.contains ("(" + namePrefix) && fields.size() > 2 && fields[0] != "Z" && fields[1].getIntValue() == parent)
                found.push_back (pid);
        }
        return found;
    }

    // Running and not yet a zombie.
    static bool isRunning (pid_t pid)
    {
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
    }

    // The player's folders in this home, one per kind of file.
    static juce::File configFolderOf (const juce::File& home) { return home.getChildFile (".config/KorvoPlayer"); }
    static juce::File dataFolderOf (const juce::File& home) { return home.getChildFile (".local/share/KorvoPlayer"); }
    static juce::File cacheFolderOf (const juce::File& home) { return home.getChildFile (".cache/KorvoPlayer"); }
    static juce::File stateFolderOf (const juce::File& home) { return home.getChildFile (".local/state/KorvoPlayer"); }
    juce::File configFolder() const { return configFolderOf (home); }
    juce::File dataFolder() const { return dataFolderOf (home); }
    juce::File stateFolder() const { return stateFolderOf (home); }

    juce::File logsFolder() const { return stateFolder().getChildFile ("Logs"); }
    juce::File settingsFile() const { return configFolder().getChildFile ("KorvoPlayer.settings"); }
    juce::File queueFile() const { return dataFolder().getChildFile ("playQueue.txt"); }

    // A queue file as an earlier run would have left it: these paths, the second one current.
    void writeQueue (const juce::StringArray& paths) const
    {
        juce::StringArray items;
        for (const auto& p : paths)
            items.add ("{\"path\":" + juce::JSON::toString (p) + ",\"cover\":\"\"}");
        queueFile().getParentDirectory().createDirectory();
        queueFile().replaceWithText ("{\"v\":2,\"index\":1,\"items\":[" + items.joinIntoString (",") + "]}");
    }

    // When set, the stderr of the processes started afterwards is appended to this file.
    juce::File errorOutput;

    juce::StringArray queuedPaths() const
    {
        juce::StringArray paths;
        const auto parsed = juce::JSON::parse (queueFile().loadFileAsString());
        if (auto* items = parsed["items"].getArray())
            for (const auto& item : *items)
                paths.add (item["path"].toString());
        return paths;
    }

private:
    static int countOf (const juce::String& text, const juce::String& needle)
    {
        int n = 0;
        for (int i = text.indexOf (needle); i >= 0; i = text.indexOf (i + needle.length(), needle))
            ++n;
        return n;
    }

    juce::File home, runtime;
    juce::String logAtStart;
};

// Ends a started player with SIGTERM when the test ends, then waits for the web helpers it had:
// one that outlives its player is said and killed.
struct PlayerEnder
{
    pid_t pid;
    std::vector<pid_t>& helpers;
    ~PlayerEnder()
    {
        ::kill (pid, SIGTERM);
        if (PlayerProcess::waitForExit (pid, 30000) < 0)
            std::cerr << "the player did not end on SIGTERM and was killed\n";
        for (auto h : helpers)
        {
            const auto until = juce::Time::getMillisecondCounter() + 10000;
            while (PlayerProcess::isRunning (h) && juce::Time::getMillisecondCounter() < until)
                juce::Thread::sleep (20);
            if (PlayerProcess::isRunning (h))
            {
                std::cerr << "the web helper outlived the player and was killed\n";
                ::kill (h, SIGKILL);
            }
        }
    }
};

// The output device profile that opens a JACK server's "system" device, as the player stores it.
inline bool writeJackDeviceProfile (const juce::File& file)
{
    return file.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OutputDeviceProfiles deviceBufferMigrated=\"2048\">"
                                 "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioDeviceRate=\"48000.0\""
                                 " audioDeviceBufferSize=\"512\"/></OutputDeviceProfiles>");
}

// A JACK server of the test's own on the dummy driver: the player then plays in real time
// without a sound card.
class DummyJack
{
public:
    DummyJack() : name ("korvo-test-jack-" + juce::String (::getpid()))
    {
        if (korvotest::runCommand ("command -v jackd >/dev/null 2>&1 && command -v jack_lsp >/dev/null 2>&1") != 0)
            return;
        // setpriv (util-linux) execs jackd with a parent-death signal: a test killed at its
        // time-out takes its server with it.
        std::vector<std::string> args { "setpriv", "--pdeathsig", "KILL", "jackd", "-n", name.toStdString(), "-d", "dummy", "-r", "48000", "-p", "512" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init (&quiet);
        posix_spawn_file_actions_addopen (&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&quiet, 2, "/dev/null", O_WRONLY, 0);
        const bool spawned = posix_spawnp (&pid, "setpriv", &quiet, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy (&quiet);
        if (! spawned)
        {
            pid = -1;
            return;
        }
        const auto end = juce::Time::getMillisecondCounter() + 20000;
        while (juce::Time::getMillisecondCounter() < end && ::waitpid (pid, nullptr, WNOHANG) == 0)
        {
            if (korvotest::runCommand ("JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=" + name + " timeout -k 2 10 jack_lsp >/dev/null 2>&1") == 0)
            {
                ready = true;
                return;
            }
            juce::Thread::sleep (50);
        }
    }
    ~DummyJack()
    {
        if (pid > 0 && ::kill (pid, SIGTERM) == 0 && PlayerProcess::waitForExit (pid, 10000) == -1)
            std::cerr << "jackd did not end on SIGTERM and was killed\n";
    }

    // The server's ports with their connections, as jack_lsp -c lists them. Bounded: a client
    // that the server never answers waits for ever, and the checks that call this ask again.
    juce::String connections() const
    {
        return runShell ("JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=" + name + " timeout -k 2 10 jack_lsp -c 2>&1");
    }

    const juce::String name;
    pid_t pid = -1;
    bool ready = false;
};

// A home whose player opens the JACK server's "system" device and keeps its remote control on a
// free port (other tests' players may hold the default one), with a silent track of `seconds`;
// and the variables that point the player at the server.
struct PlayerHomeOnJack
{
    PlayerHomeOnJack (const DummyJack& jack, const juce::String& trackName, double seconds)
        : player (tmp.get()), track (tmp.file (trackName))
    {
        const auto config = PlayerProcess::configFolderOf (tmp.get());
        writeSilentWav (track, seconds, 48000.0, 1);
        ready = track.existsAsFile() && config.createDirectory() && PlayerProcess::dataFolderOf (tmp.get()).createDirectory()
             && writeJackDeviceProfile (config.getChildFile ("output_device_profiles.xml"))
             && player.settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                       "  <VALUE name=\"httpPort\" val=\"0\"/>\n</PROPERTIES>\n");
        env.set ("JACK_DEFAULT_SERVER", jack.name);
        env.set ("JACK_NO_START_SERVER", "1");
    }

    TempDir tmp;
    PlayerProcess player;
    const juce::File track;
    juce::StringPairArray env;
    bool ready = false;
};

// The port the player's run log says its remote control took; 0 when it has not said yet.
inline int remotePortIn (const juce::String& runLog)
{
    const juce::String said ("[HTTP] Server started on 127.0.0.1:");
    const auto at = runLog.lastIndexOf (said);
    return at < 0 ? 0 : runLog.substring (at + said.length()).getIntValue();
}

// What the player's remote control on `port` says is playing (its "data").
inline juce::var remoteNowPlaying (const juce::String& port)
{
    return juce::JSON::parse (runShell ("curl -s -m 10 http://127.0.0.1:" + port + "/api/v1/player/nowplaying"))["data"];
}

// The JACK server's shared memory a process maps, in kB: every client of the server maps it whole
// (and locks it, when the server runs in real time).
inline long jackServerMemoryMappedKb (pid_t pid)
{
    std::istringstream smaps (readProcFile ("/proc/" + std::to_string (pid) + "/smaps"));
    std::string line;
    bool server = false;
    long mapped = 0;
    while (std::getline (smaps, line))
    {
        // A mapping's line starts with its address range; the lines of its figures do not. The
        // registry of segments stays mapped once a process has been a client.
        if (line.find ('-') < line.find (' '))
            server = line.find ("/dev/shm/jack-") != std::string::npos && line.find ("/dev/shm/jack-shm-registry") == std::string::npos;
        else if (server && line.rfind ("Size:", 0) == 0)
            mapped += std::stol (line.substr (5));
    }
    return mapped;
}

} // namespace korvotest
