#pragma once
// A real Icecast server for the radio's tests: the station as the internet serves it (ICY
// metadata, burst on connect, a mount that ends with its source). Its programs end with it.
#include "KorvoPch.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/TestUtil.h"

#include <sys/stat.h>

namespace korvotest
{
// A loopback icecast2 server with one MP3 mount fed in real time by ffmpeg. Titles change as a
// station's playout changes them: through the server's metadata update.
class IcecastStation
{
public:
    // The server, its source client and the client the test reaches them with are installed.
    static bool available()
    {
        return runCommand ("command -v icecast2 > /dev/null && command -v ffmpeg > /dev/null && command -v curl > /dev/null") == 0;
    }

    IcecastStation()
    {
        // icecast2 started as root drops to its own user, which must reach the folder: not
        // below this process's own temp folder, which only root may enter.
        const char* shared = std::getenv ("KORVO_TESTS_SHARED_TMPDIR");
        // A name of its own made atomically: tests running side by side each get theirs.
        auto name = juce::File (shared != nullptr && *shared != 0 ? shared : "/tmp").getChildFile ("korvo-icecast-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (name.data()) == nullptr)
            return;
        dir = juce::File (name);
        ::chmod (dir.getFullPathName().toRawUTF8(), 0755);
        const auto logs = dir.getChildFile ("log");
        logs.createDirectory();
        runCommand ("chown icecast2 '" + logs.getFullPathName() + "'");
        // A port another program took between its choice and the server's bind, or a start that
        // did not come up on a loaded machine, is tried again on a new port.
        for (int attempt = 0; attempt < 3 && ! running; ++attempt)
        {
            source.reset();
            server.reset();
            port = unusedLoopbackTcpPort();
            const auto config = dir.getChildFile ("icecast.xml");
            config.replaceWithText (
                "<icecast><limits><clients>10</clients><sources>2</sources><burst-size>65536</burst-size></limits>"
                "<authentication><source-password>korvo</source-password><admin-user>admin</admin-user>"
                "<admin-password>korvo</admin-password></authentication><hostname>127.0.0.1</hostname>"
                "<listen-socket><port>" + juce::String (port) + "</port><bind-address>127.0.0.1</bind-address></listen-socket>"
                "<paths><basedir>/usr/share/icecast2</basedir><logdir>" + logs.getFullPathName() + "</logdir>"
                "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>"
                "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>"
                "<security><chroot>0</chroot><changeowner><user>icecast2</user><group>icecast</group></changeowner></security>"
                "</icecast>");
            server = std::make_unique<ChildProgram> (std::vector<std::string> { "icecast2", "-c", config.getFullPathName().toStdString() });
            if (waitFor ([this] { return status ("/status-json.xsl") == "200"; }) && startSource())
                break;
            std::fprintf (stderr, "icecast station did not come up on port %d (attempt %d):\n%s\n", port, attempt + 1,
                          logs.getChildFile ("error.log").loadFileAsString().getLastCharacters (2000).toRawUTF8());
        }
    }

    ~IcecastStation()
    {
        source.reset();
        server.reset();
        dir.deleteRecursively();
    }

    // The source client: a tone as 320 kb/s MP3, so that a metadata block (every 16000 bytes)
    // goes out about every 0.4 s.
    bool startSource()
    {
        source = std::make_unique<ChildProgram> (std::vector<std::string> {
            "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", "sine=f=440:r=44100", "-ac", "2",
            "-c:a", "libmp3lame", "-b:a", "320k", "-content_type", "audio/mpeg", "-f", "mp3",
            ("icecast://source:korvo@127.0.0.1:" + juce::String (port) + "/live.mp3").toStdString() }, std::vector<std::pair<std::string, std::string>> {}, -1, false);
        return running = waitFor ([this] { return listed(); });
    }

    // Ends the source client: the server ends the mount and its listeners' transfers.
    void dropSource() { source.reset(); }

    bool setTitle (const juce::String& title)
    {
        const auto url = "http://127.0.0.1:" + juce::String (port) + "/admin/metadata?mount=/live.mp3&mode=updinfo&song="
                         + juce::URL::addEscapeChars (title, true);
        return runShell ("curl -s -m 5 -u admin:korvo '" + url + "'").contains ("Metadata update successful");
    }

    juce::String url() const { return "http://127.0.0.1:" + juce::String (port) + "/live.mp3"; }
    bool running = false;

private:
    juce::String status (const juce::String& path) const
    {
        return runShell ("curl -s -m 2 -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" + juce::String (port) + path + "'").trim();
    }
    bool listed() const
    {
        return runShell ("curl -s -m 2 'http://127.0.0.1:" + juce::String (port) + "/status-json.xsl'").contains ("/live.mp3");
    }
    static bool waitFor (const std::function<bool()>& done)
    {
        // Started programs answer within a second or two; a loaded machine gets longer.
        for (int i = 0; i < 300; ++i)
        {
            if (done())
                return true;
            juce::Thread::sleep (100);
        }
        return false;
    }

    juce::File dir;
    int port = 0;
    std::unique_ptr<ChildProgram> server, source;
};
} // namespace korvotest
