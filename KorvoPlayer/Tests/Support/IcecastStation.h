#pragma once
// A real Icecast server on a free loopback port, fed by ffmpeg with sine tones: the radio as a
// station on the internet serves it (ICY metadata, burst on connect, a mount that goes away when
// its source does). Every process it starts is ended, and waited for, when it goes.
#include "KorvoPch.h"
#include "Support/TestUtil.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace korvotest
{
class IcecastStation
{
public:
    static constexpr const char* server = "/usr/bin/icecast2";
    static constexpr const char* encoder = "/usr/bin/ffmpeg";

    // Both programs are there (a test skips otherwise).
    static bool available() { return ::access (server, X_OK) == 0 && ::access (encoder, X_OK) == 0; }

    IcecastStation() = default;
    ~IcecastStation()
    {
        for (auto& [mount, pid] : sources)
            end (pid);
        end (serverPid);
        if (logs != juce::File())
            logs.deleteRecursively();
    }

    // Starts the server; false (see error) when it does not answer within the time given.
    bool start (int timeoutMs = 20000)
    {
        juce::StreamingSocket probe;
        if (! probe.createListener (0, "127.0.0.1"))
            return fail ("no free port");
        port = probe.getBoundPort();
        probe.close();

        // The server refuses to run as root and drops to another user, who must reach and write
        // its logs: a folder of their own, outside the test's private one.
        char logTemplate[] = "/tmp/korvo-icecast-XXXXXX";
        if (::mkdtemp (logTemplate) == nullptr)
            return fail ("no log folder");
        logs = juce::File (logTemplate);
        ::chmod (logTemplate, 0777);
        const juce::String owner = ::geteuid() == 0 ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "";
        const auto config = dir.file ("icecast.xml");
        config.replaceWithText (
            "<icecast><location>test</location><admin>test@localhost</admin>"
            "<limits><clients>20</clients><sources>8</sources><queue-size>524288</queue-size><client-timeout>30</client-timeout>"
            "<header-timeout>15</header-timeout><source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>"
            "<burst-size>65535</burst-size></limits>"
            "<authentication><source-password>" + sourcePassword + "</source-password><relay-password>relay</relay-password>"
            "<admin-user>admin</admin-user><admin-password>" + adminPassword + "</admin-password></authentication>"
            "<hostname>127.0.0.1</hostname><listen-socket><port>" + juce::String (port) + "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
            "<paths><basedir>/usr/share/icecast2</basedir><logdir>" + logs.getFullPathName() + "</logdir>"
            "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
            "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel></logging>"
            "<security><chroot>0</chroot>" + owner + "</security></icecast>");
        serverPid = spawn ({ server, "-c", config.getFullPathName().toStdString() }, "server.txt");
        if (serverPid <= 0)
            return fail ("could not start icecast2");
        if (! waitFor ([this] { return exited (serverPid) || fetch ("/status-json.xsl").contains ("icestats"); }, timeoutMs) || serverPid <= 0)
            return fail ("icecast2 did not answer: " + dir.file ("server.txt").loadFileAsString());
        return true;
    }

    // Feeds `mount` (e.g. "live.mp3") with a stereo sine at `hz`, MP3 at 44.1 kHz; true once the
    // server lists the mount.
    bool startSource (const juce::String& mount, double hz, int timeoutMs = 20000)
    {
        stopSource (mount);
        const auto url = "icecast://source:" + sourcePassword + "@127.0.0.1:" + juce::String (port) + "/" + mount;
        const auto pid = spawn ({ encoder, "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                  ("sine=frequency=" + juce::String (hz) + ":sample_rate=44100").toStdString(), "-ac", "2",
                                  "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", "-content_type", "audio/mpeg",
                                  "-ice_name", "Test station", url.toStdString() },
                                ("source-" + mount + ".txt").toStdString());
        if (pid <= 0)
            return fail ("could not start ffmpeg");
        sources[mount] = pid;
        if (! waitFor ([this, mount] { return exited (sources[mount]) || fetch ("/status-json.xsl").contains ("/" + mount + "\""); }, timeoutMs)
            || sources[mount] <= 0)
            return fail ("the mount " + mount + " did not come up: " + dir.file ("source-" + mount + ".txt").loadFileAsString());
        return true;
    }

    void stopSource (const juce::String& mount)
    {
        if (auto it = sources.find (mount); it != sources.end())
        {
            end (it->second);
            sources.erase (it);
        }
    }

    // Sets the mount's ICY title through the server's admin page, as a source client does.
    bool setTitle (const juce::String& mount, const juce::String& title)
    {
        const auto answer = fetch ("/admin/metadata?mount=/" + mount + "&mode=updinfo&song=" + juce::URL::addEscapeChars (title, true),
                                   "admin:" + adminPassword);
        return answer.contains ("Metadata update successful");
    }

    juce::String url (const juce::String& mount) const { return "http://127.0.0.1:" + juce::String (port) + "/" + mount; }

    juce::String error;
    int port = 0;

private:
    bool fail (const juce::String& why)
    {
        error << why << "; ";
        return false;
    }

    static bool waitFor (std::function<bool()> done, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep (50);
        }
        return true;
    }

    // A short GET on the server (never a listener's endless stream).
    juce::String fetch (const juce::String& path, const juce::String& credentials = {}) const
    {
        const auto headers = credentials.isNotEmpty() ? "Authorization: Basic " + juce::Base64::toBase64 (credentials) : juce::String();
        auto in = juce::URL ("http://127.0.0.1:" + juce::String (port) + path)
                      .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                              .withConnectionTimeoutMs (2000)
                                              .withExtraHeaders (headers));
        return in != nullptr ? in->readEntireStreamAsString() : juce::String();
    }

    // posix_spawn: nothing runs in the child between fork and exec (the test has threads).
    pid_t spawn (const std::vector<std::string>& args, const std::string& logName)
    {
        const auto log = dir.file (logName).getFullPathName().toStdString();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup (&attributes, 0);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        pid_t pid = 0;
        const int failed = ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy (&attributes);
        posix_spawn_file_actions_destroy (&actions);
        return failed == 0 ? pid : 0;
    }

    // Reaps a child that has ended (pid becomes 0).
    static bool exited (pid_t& pid)
    {
        if (pid > 0 && ::waitpid (pid, nullptr, WNOHANG) == pid)
            pid = 0;
        return pid <= 0;
    }

    static void end (pid_t& pid)
    {
        if (pid <= 0)
            return;
        ::kill (-pid, SIGTERM);
        ::kill (pid, SIGTERM);
        for (int i = 0; i < 100; ++i)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                pid = 0;
                return;
            }
            juce::Thread::sleep (20);
        }
        ::kill (-pid, SIGKILL);
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = 0;
    }

    TempDir dir;
    juce::File logs;
    const juce::String sourcePassword = "source-secret", adminPassword = "admin-secret";
    pid_t serverPid = 0;
    std::map<juce::String, pid_t> sources;
};
} // namespace korvotest
