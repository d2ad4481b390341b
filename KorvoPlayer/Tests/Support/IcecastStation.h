#pragma once
// A real Icecast server for the radio's tests: the station as the internet serves it (ICY
// metadata, burst on connect, a mount that ends with its source). Its programs end with it.
#include "KorvoPch.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/TestUtil.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvotest
{
// A loopback icecast2 server with one MP3 mount fed in real time by ffmpeg. Titles change as a
// station's playout changes them: through the server's metadata update. Or an Ogg mount (Opus or
// Vorbis) that names its songs as Ogg stations do, in the stream: each song is a new link of a
// chained stream with its own comment header.
class IcecastStation
{
public:
    struct Song
    {
        juce::String artist, title;
    };
    // The Ogg mount's songs: made with ffmpeg, sent in real time by this object as the source
    // client. `codec` is "opus" or "vorbis".
    IcecastStation (const juce::String& codec, std::vector<Song> songs) : oggCodec (codec), oggSongs (std::move (songs))
    {
        mount = "/live.ogg";
        begin();
    }

    // The server, its source client and the client the test reaches them with are installed.
    static bool available()
    {
        return runCommand ("command -v icecast2 > /dev/null && command -v ffmpeg > /dev/null && command -v curl > /dev/null") == 0;
    }

    IcecastStation() { begin(); }

    ~IcecastStation()
    {
        stopOggSource();
        source.reset();
        server.reset();
        dir.deleteRecursively();
    }

    // The Ogg mount moves on to its next song, at its next page.
    void nextSong() { ++songWanted; }

private:
    void begin()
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
            if (waitFor ([this] { return status ("/status-json.xsl") == "200"; }) && (oggSongs.empty() ? startSource() : startOggSource()))
                break;
            std::fprintf (stderr, "icecast station did not come up on port %d (attempt %d):\n%s\n", port, attempt + 1,
                          logs.getChildFile ("error.log").loadFileAsString().getLastCharacters (2000).toRawUTF8());
        }
    }

    // One file per song, each long enough to outlast its test.
    static constexpr int songSeconds = 120;
    bool encodeOggSongs()
    {
        if (songFiles.size() == oggSongs.size())
            return true;
        const bool opus = oggCodec == "opus";
        for (size_t i = 0; i < oggSongs.size(); ++i)
        {
            const auto file = dir.getChildFile ("song" + juce::String ((int) i) + ".ogg");
            juce::StringArray command { "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        juce::String ("sine=f=440:r=") + (opus ? "48000" : "44100") + ":d=" + juce::String (songSeconds),
                                        "-ac", "2", "-c:a", opus ? "libopus" : "libvorbis", "-b:a", "64k",
                                        // A serial of its own per link, as a chained stream needs.
                                        "-serial_offset", juce::String (1000 * (int) (i + 1)),
                                        "-metadata", "title=" + oggSongs[i].title };
            if (oggSongs[i].artist.isNotEmpty())
                command.addArray ({ "-metadata", "artist=" + oggSongs[i].artist });
            command.addArray ({ "-f", "ogg", file.getFullPathName() });
            juce::ChildProcess ffmpeg;
            const bool made = ffmpeg.start (command, 0) && ffmpeg.waitForProcessToFinish (120000);
            if (! made)
                ffmpeg.kill(); // none left running
            if (! made || ffmpeg.getExitCode() != 0 || file.getSize() < 1000)
            {
                std::fprintf (stderr, "ffmpeg could not make %s\n", file.getFullPathName().toRawUTF8());
                return false;
            }
            songFiles.push_back (file);
        }
        return true;
    }

    // The source client on a socket of its own (HTTP PUT), sending the songs' pages in real time.
    bool startOggSource()
    {
        stopOggSource();
        if (! encodeOggSongs())
            return false;
        feeder = std::make_unique<juce::StreamingSocket>();
        if (! feeder->connect ("127.0.0.1", port, 5000))
            return false;
        const auto request = "PUT " + mount + " HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String (port) + "\r\nAuthorization: Basic "
                             + juce::Base64::toBase64 ("source:korvo") + "\r\nContent-Type: application/ogg\r\nIce-Public: 0\r\n\r\n";
        if (! send (request.toRawUTF8(), request.getNumBytesAsUTF8()) || feeder->waitUntilReady (true, 10000) != 1)
            return false;
        char answer[256] = {};
        if (feeder->read (answer, (int) sizeof (answer) - 1, false) <= 0 || ! juce::String (answer).contains (" 200 "))
            return false;
        feeding = true;
        feederThread = std::thread ([this] { feedOgg(); });
        return running = waitFor ([this] { return listed(); });
    }

    // All of it, or false; a server that went away is no signal that ends the test.
    bool send (const void* data, size_t size)
    {
        for (size_t done = 0; done < size;)
        {
            const auto n = ::send (feeder->getRawSocketHandle(), static_cast<const char*> (data) + done, size - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += (size_t) n;
        }
        return true;
    }

    void stopOggSource()
    {
        feeding = false;
        if (feederThread.joinable())
            feederThread.join();
        feeder.reset();
    }

    void feedOgg()
    {
        using Clock = std::chrono::steady_clock;
        for (int song = 0; song < (int) songFiles.size() && feeding; song = std::max (song + 1, songWanted.load()))
        {
            juce::MemoryBlock bytes;
            songFiles[(size_t) song].loadFileAsData (bytes);
            const auto* data = static_cast<const unsigned char*> (bytes.getData());
            const size_t size = bytes.getSize();
            const double bytesPerSecond = (double) size / songSeconds;
            const auto start = Clock::now();
            // Page by page, two seconds ahead of the clock, as a playout sends.
            for (size_t at = 0; at + 27 <= size && feeding && songWanted.load() <= song;)
            {
                size_t length = 27 + data[at + 26];
                for (size_t i = 0; i < data[at + 26] && at + 27 + i < size; ++i)
                    length += data[at + 27 + i];
                length = std::min (length, size - at);
                while (feeding && songWanted.load() <= song
                       && (double) at > (std::chrono::duration<double> (Clock::now() - start).count() + 2.0) * bytesPerSecond)
                    std::this_thread::sleep_for (std::chrono::milliseconds (20));
                if (! feeding || songWanted.load() > song)
                    break;
                if (! send (data + at, length))
                    return;
                at += length;
            }
        }
    }

public:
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
    void dropSource()
    {
        stopOggSource();
        source.reset();
    }

    // charset: the character set the update names, as source clients that name one send it (the
    // server then converts the title to the mount's own).
    bool setTitle (const juce::String& title, const juce::String& charset = {})
    {
        const auto url = "http://127.0.0.1:" + juce::String (port) + "/admin/metadata?mount=" + mount + "&mode=updinfo&song="
                         + juce::URL::addEscapeChars (title, true) + (charset.isNotEmpty() ? "&charset=" + charset : juce::String());
        return runShell ("curl -s -m 5 -u admin:korvo '" + url + "'").contains ("Metadata update successful");
    }

    juce::String url() const { return "http://127.0.0.1:" + juce::String (port) + mount; }
    bool running = false;

private:
    juce::String status (const juce::String& path) const
    {
        return runShell ("curl -s -m 2 -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" + juce::String (port) + path + "'").trim();
    }
    bool listed() const
    {
        return runShell ("curl -s -m 2 'http://127.0.0.1:" + juce::String (port) + "/status-json.xsl'").contains (mount);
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
    juce::String mount { "/live.mp3" };
    juce::String oggCodec;
    std::vector<Song> oggSongs;
    std::vector<juce::File> songFiles;
    std::unique_ptr<juce::StreamingSocket> feeder;
    std::thread feederThread;
    std::atomic<bool> feeding { false };
    std::atomic<int> songWanted { 0 };
};
} // namespace korvotest
