// A station on a real icecast2 server (ffmpeg as its source client, titles set the way
// stations set them, through the server's metadata update) played by the real window: its
// titles reach the transport bar, the HTTP now-playing, the WebSocket push, MPRIS (read with
// playerctl on a bus of the test's own) and OSC feedback, while the now-playing page keeps the
// station in view. Also MPRIS's cover, loop and shuffle, and the window coming forward for a bare
// korvoplayer:// link.
#include <gtest/gtest.h>
#include "Audio/RecordingDevice.h"
#include "Audio/RadioFixtures.h"
#include "Audio/StreamServer.h"
#include "Gui/PlayerProcess.h"
#include "Gui/WindowTestKit.h"
#include "Support/DesktopUnderWindowManager.h"
#include "Support/IcecastStation.h"
#include "Support/PrivateBus.h"
#include "Library/CoverProvider.h"
#include "Library/LibraryDatabase.h"
#include "Platform/Bridges/MediaTransportControls.h"
#include "UI/Controls/NotificationManager.h"
#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include "Remote/OscWire.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/PageManager.h"
#include "UI/Shell/MainMenuModel.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/WebViewRadioComponent.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/SharedSettings.h"
#include "Utils/StreamTitle.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace radiotitles_detail
{
using Clock = std::chrono::steady_clock;
double msSince (Clock::time_point t) { return std::chrono::duration<double, std::milli> (Clock::now() - t).count(); }

// Lines a program prints, each with the time it arrived; the program ends with this object.
class LineReader
{
public:
    explicit LineReader (const juce::StringArray& command)
    {
        started = child.start (command, juce::ChildProcess::wantStdOut);
        if (started)
            thread = std::thread ([this]
            {
                std::string line;
                char c = 0;
                while (child.readProcessOutput (&c, 1) == 1)
                {
                    if (c != '\n')
                    {
                        line += c;
                        continue;
                    }
                    std::lock_guard<std::mutex> l (lock);
                    lines.push_back ({ Clock::now(), juce::String::fromUTF8 (line.data(), (int) line.size()) });
                    line.clear();
                }
            });
    }
    ~LineReader()
    {
        child.kill();
        if (thread.joinable())
            thread.join();
    }
    // The first line from `from` on that equals `text`: its arrival, or nothing.
    std::optional<Clock::time_point> find (const juce::String& text, size_t from = 0) const
    {
        std::lock_guard<std::mutex> l (lock);
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].second == text)
                return lines[i].first;
        return std::nullopt;
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> l (lock);
        return lines.size();
    }
    juce::String all() const
    {
        std::lock_guard<std::mutex> l (lock);
        juce::StringArray out;
        for (auto& [t, s] : lines)
            out.add (s);
        return out.joinIntoString (" | ");
    }
    bool started = false;

private:
    juce::ChildProcess child;
    std::thread thread;
    mutable std::mutex lock;
    std::vector<std::pair<Clock::time_point, juce::String>> lines;
};

// A text-frame WebSocket client on its own thread: every message with its arrival.
class PushClient
{
public:
    PushClient (int port, const std::string& target)
    {
        thread = std::thread ([this, port, target]
        {
            namespace asio = boost::asio;
            namespace ws = boost::beast::websocket;
            try
            {
                asio::ip::tcp::resolver resolver (io);
                asio::connect (socket.next_layer(), resolver.resolve ("127.0.0.1", std::to_string (port)));
                socket.handshake ("127.0.0.1:" + std::to_string (port), target);
                open = true;
                for (;;)
                {
                    boost::beast::flat_buffer buffer;
                    socket.read (buffer);
                    const auto text = boost::beast::buffers_to_string (buffer.data());
                    std::lock_guard<std::mutex> l (lock);
                    messages.push_back ({ Clock::now(), juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size())) });
                }
            }
            catch (...)
            {
            }
        });
    }
    ~PushClient()
    {
        boost::system::error_code ec;
        socket.next_layer().shutdown (boost::asio::ip::tcp::socket::shutdown_both, ec);
        thread.join();
    }
    std::optional<Clock::time_point> find (const std::function<bool (const juce::var&)>& pred) const
    {
        std::lock_guard<std::mutex> l (lock);
        for (auto& [t, v] : messages)
            if (pred (v))
                return t;
        return std::nullopt;
    }
    std::atomic<bool> open { false };

private:
    boost::asio::io_context io;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> socket { io };
    std::thread thread;
    mutable std::mutex lock;
    std::vector<std::pair<Clock::time_point, juce::var>> messages;
};

// The OSC feedback the player sends to a port: every message with its arrival.
class OscListener
{
public:
    explicit OscListener (int port)
    {
        bound = socket.bindToPort (port, "127.0.0.1");
        thread = std::thread ([this]
        {
            std::vector<char> buffer (65536);
            while (! stop)
            {
                if (socket.waitUntilReady (true, 100) <= 0)
                    continue;
                const int n = socket.read (buffer.data(), (int) buffer.size(), false);
                remote::ParsedOscMessage m;
                if (n > 0 && remote::decodeOscPacket (buffer.data(), (size_t) n, m))
                {
                    std::lock_guard<std::mutex> l (lock);
                    messages.push_back ({ Clock::now(), m });
                }
            }
        });
    }
    ~OscListener()
    {
        stop = true;
        thread.join();
    }
    std::optional<Clock::time_point> find (const juce::String& address, const juce::String& text) const
    {
        std::lock_guard<std::mutex> l (lock);
        for (auto& [t, m] : messages)
            if (m.address == address && m.args.size() == 1 && m.args[0].toString() == text)
                return t;
        return std::nullopt;
    }
    bool bound = false;

private:
    juce::DatagramSocket socket;
    std::atomic<bool> stop { false };
    std::thread thread;
    mutable std::mutex lock;
    std::vector<std::pair<Clock::time_point, remote::ParsedOscMessage>> messages;
};

// When the engine heard of a title: registered last, it is told before every face.
struct TitleClock : PlaybackStateListener
{
    void onStreamTitleChanged (const juce::String&, const juce::String& title) override { heard[title] = Clock::now(); }
    std::map<juce::String, Clock::time_point> heard;
};

// playerctl on the test's bus, run while the message loop answers the player's side.
juce::String playerctl (const juce::String& args, int* exitCode = nullptr)
{
    auto result = std::async (std::launch::async, [args]
    {
        int code = 0;
        auto out = korvotest::runShell ("playerctl --player=korvoplayer " + args, &code);
        return std::make_pair (out, code);
    });
    // The player answers playerctl on this thread: the loop runs until playerctl has ended, so a
    // slow answer is a failure with its reason, never a wait in get() that nothing can end.
    const auto ready = [&] { return result.wait_for (std::chrono::seconds (0)) == std::future_status::ready; };
    if (! runMessageLoopUntil (ready, 30000))
    {
        ADD_FAILURE() << "playerctl " << args << " did not end within 30 s";
        while (! ready())
            runMessageLoopUntil (ready, 1000);
    }
    auto [out, code] = result.get();
    if (exitCode != nullptr)
        *exitCode = code;
    return out.trim();
}

// GET on a worker while the message loop runs the route's hop.
juce::var nowPlaying (int port)
{
    auto body = std::async (std::launch::async, [port]
    {
        auto stream = juce::URL ("http://127.0.0.1:" + juce::String (port) + "/api/v1/player/nowplaying")
                          .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress).withConnectionTimeoutMs (5000));
        return stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
    });
    runMessageLoopUntil ([&] { return body.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 15000);
    return juce::JSON::parse (body.get()).getProperty ("data", {});
}

juce::String trackText (const juce::var& data, const char* key) { return data.getProperty ("track", {}).getProperty (key, {}).toString(); }

class RadioWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (bus.isRunning());
        previousData = AppPaths::getDataFolder();
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        httpPort = korvotest::unusedLoopbackTcpPort();
        oscFeedbackPort = korvotest::unusedLoopbackUdpPort();
        auto* s = SharedSettings::getAppProperties().getUserSettings();
        ASSERT_NE (s, nullptr);
        for (auto& [key, value] : std::initializer_list<std::pair<const char*, juce::var>> {
                 { remote::keys::httpPort, httpPort }, { remote::keys::httpEnabled, true }, { remote::keys::httpLanAccess, false },
                 { remote::keys::oscReceiverPort, korvotest::unusedLoopbackUdpPort() }, { remote::keys::oscSenderPort, oscFeedbackPort },
                 { remote::keys::oscControlEnabled, true } })
            s->setValue (key, value);
        s->saveIfNeeded();
        mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        window = std::make_unique<juce::DocumentWindow> ("KorvoPlayer", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar (true);
        window->setContentNonOwned (mc.get(), false);
        window->setBounds (0, 0, 1728, 972);
        mc->mainWindow = window.get();
        window->setVisible (true);
        ASSERT_NE (mc->getPlaybackEngine().httpServer, nullptr);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return mc->getPlaybackEngine().httpServer->isRunning(); }, 10000));
    }

    void TearDown() override
    {
        korvotest::closeVisibleAlerts();
        if (mc != nullptr)
            mc->mainWindow = nullptr;
        window.reset();
        mc.reset();
        NotificationManager::getInstance().shutdown();
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (previousData);
    }

    PlaybackEngine& engine() { return mc->getPlaybackEngine(); }

    // The radio page on show, its page loaded; null when it did not load.
    WebViewRadioComponent* showLoadedRadioPage()
    {
        AssetsManager::getInstance().load(); // the page itself
        auto* pages = mc->getPageManager();
        pages->showPageForView (MainView::Radio);
        auto* radio = dynamic_cast<WebViewRadioComponent*> (pages->getPage (PageManager::Slot::Radio));
        if (radio == nullptr || ! runMessageLoopUntil ([&] { return radio->isPageReady(); }, 90000))
            return nullptr;
        return radio;
    }

    // What a script run in the radio page gives, as text.
    static juce::String evaluate (WebViewRadioComponent& radio, const juce::String& script)
    {
        std::optional<korvo::WebBrowserComponent::EvaluationResult> result;
        radio.getWebView()->evaluateJavascript (script, [&] (korvo::WebBrowserComponent::EvaluationResult r) { result = r; });
        runMessageLoopUntil ([&] { return result.has_value(); }, 60000);
        return result.has_value() && result->getResult() != nullptr ? result->getResult()->toString() : juce::String();
    }

    // A device that pulls the stream at the real rate, as a sound card does.
    void useRealTimeDevice()
    {
        auto& devices = engine().getDeviceManager();
        auto type = std::make_unique<korvotest::RecordingDeviceType> (1.0);
        const auto name = type->getDeviceNames (false)[0];
        devices.addAudioDeviceType (std::move (type));
        devices.setCurrentAudioDeviceType ("Recording", true);
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = name;
        setup.sampleRate = 44100.0;
        devices.setAudioDeviceSetup (setup, true);
        ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
    }

    korvotest::PrivateBus bus; // the session bus of the player and of playerctl
    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<juce::DocumentWindow> window;
    int httpPort = 0, oscFeedbackPort = 0;
};

// Collects log lines while installed.
struct LogLines : juce::Logger
{
    LogLines() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogLines() override { juce::Logger::setCurrentLogger (previous); }
    void logMessage (const juce::String& m) override
    {
        std::lock_guard<std::mutex> l (lock);
        lines.add (m);
    }
    bool has (const juce::String& text) const
    {
        std::lock_guard<std::mutex> l (lock);
        for (auto& line : lines)
            if (line.contains (text))
                return true;
        return false;
    }
    juce::Logger* previous;
    mutable std::mutex lock;
    juce::StringArray lines;
};
// Holds a fake server's answers until open() (at the latest when it goes, or after a minute).
struct AnswerGate
{
    std::promise<void> promise;
    std::shared_future<void> opened = promise.get_future().share();
    bool done = false;

    korvotest::StreamServer::Responder responder() const
    {
        return [f = opened] (const korvotest::StreamServer::Request&) -> std::optional<korvotest::StreamRoute>
        {
            f.wait_for (std::chrono::seconds (60));
            return std::nullopt;
        };
    }
    void open()
    {
        if (! std::exchange (done, true))
            promise.set_value();
    }
    ~AnswerGate() { open(); }
};

// A live mp3 station: the prepared stream sent at 128 kbit/s, as heard, after a short burst,
// and long enough to outlast any test.
korvotest::StreamRoute liveMp3Route (const korvotest::RadioMedia::Stream& mp3)
{
    korvotest::StreamRoute live;
    live.body = mp3.bytes;
    live.contentType = mp3.contentType;
    live.bytesPerSecond = 16000;
    live.burstBytes = 32000;
    live.repeatBodyTo = 8 * 1024 * 1024;
    return live;
}
} // namespace radiotitles_detail

using namespace radiotitles_detail;
using korvotest::IcecastStation;
using Cmd = MenuCommandManager;

TEST (StreamTitle, SplitsArtistAndTitleAsStationsSendThem)
{
    struct Case { const char* icy; const char* artist; const char* title; };
    const Case cases[] = {
        { "Some Band - First Song", "Some Band", "First Song" },
        { "  Some Band  -  First Song  ", "Some Band", "First Song" },
        { "A - B - C", "A", "B - C" },            // the first separator splits
        { "Just A Title", "", "Just A Title" },
        { "Hyphen-ated-Title", "", "Hyphen-ated-Title" },
        { "Band - ", "", "Band" },                // a lone separator is no split
        { " - Title", "", "Title" },
        { "", "", "" },
    };
    for (const auto& c : cases)
    {
        const auto parts = StreamTitleParts::split (juce::String::fromUTF8 (c.icy));
        EXPECT_EQ (parts.artist, juce::String (c.artist)) << c.icy;
        EXPECT_EQ (parts.title, juce::String (c.title)) << c.icy;
    }
}

TEST_F (RadioWindow, StationTitlesReachEveryFaceWithinASecond)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    for (auto* program : { "icecast2", "ffmpeg", "playerctl", "curl" })
        ASSERT_EQ (korvotest::runCommand (juce::String ("command -v ") + program + " > /dev/null"), 0) << program << " missing (scripts/setup.sh)";
    useRealTimeDevice();
    AssetsManager::getInstance().load(); // the transport bar's station picture, as the player shows it

    IcecastStation station;
    ASSERT_TRUE (station.running);
    ASSERT_TRUE (station.setTitle ("Some Band - First Song"));

    OscListener osc (oscFeedbackPort);
    ASSERT_TRUE (osc.bound);
    PushClient push (httpPort, "/api/v1/player/nowplaying/ws");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return push.open.load(); }, 10000));
    LineReader mpris ({ "playerctl", "--player=korvoplayer", "metadata", "--follow", "--format", "{{xesam:title}}|{{xesam:artist}}|{{xesam:album}}" });
    ASSERT_TRUE (mpris.started);

    // What the now-playing page would run in its skin is kept.
    auto* pages = mc->getPageManager();
    pages->showPageForView (MainView::NowPlaying);
    auto* page = dynamic_cast<NowPlayingPageComponent*> (pages->getPage (PageManager::Slot::NowPlaying));
    ASSERT_NE (page, nullptr);
    std::vector<std::pair<Clock::time_point, juce::String>> pageScripts;
    page->scriptSink = [&] (const juce::String& script) { pageScripts.push_back ({ Clock::now(), script }); };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page->isPageReady(); }, 20000));
    // The page's newest full state as "title|artist|album" (progress pushes carry no title).
    auto pageShows = [&]
    {
        const juce::String call ("updateNowPlaying(");
        for (auto it = pageScripts.rbegin(); it != pageScripts.rend(); ++it)
        {
            const auto& script = it->second;
            if (! script.startsWith (call) || ! script.endsWith (")"))
                continue;
            const auto state = juce::JSON::parse (script.substring (call.length(), script.length() - 1));
            if (state.hasProperty ("title"))
                return state["title"].toString() + "|" + state["artist"].toString() + "|" + state["album"].toString();
        }
        return juce::String();
    };
    // The page keeps the station in view while its songs change.
    const auto pageStation = "Korvo Test FM|" + juce::translate ("InternetRadio") + "|";

    TitleClock clock;
    engine().addPlaybackListener (&clock);

    // The radio page's play request, as a click on the station sends it.
    pages->showPageForView (MainView::Radio);
    auto* radio = dynamic_cast<WebViewRadioComponent*> (pages->getPage (PageManager::Slot::Radio));
    ASSERT_NE (radio, nullptr);
    radio->playStation ({ station.url(), "Korvo Test FM" });
    pages->showPageForView (MainView::NowPlaying);

    auto& bar = mc->getBottomBar();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().radioStreamTitle == "Some Band - First Song"; }, 30000))
        << "the stream's first title did not arrive; connected " << engine().streamConnected.load();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.getTitle() == "First Song"; }, 2000));
    EXPECT_EQ (bar.getArtist(), "Some Band");
    EXPECT_TRUE (runMessageLoopUntil ([&] { return pageShows() == pageStation; }, 2000)) << pageShows();

    // Each title: what every face shows, within a second of the engine hearing it.
    struct Step { const char* icy; const char* title; const char* artist; };
    const Step steps[] = {
        { "Other Band - Second Song", "Second Song", "Other Band" },
        { "Just A Title", "Just A Title", "Korvo Test FM" }, // no artist: the station stands in
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.icy);
        const auto mprisFrom = mpris.size();
        const auto asked = Clock::now();
        ASSERT_TRUE (station.setTitle (s.icy));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return clock.heard.count (s.icy) > 0; }, 10000)) << "the server's title never arrived";
        const auto heard = clock.heard[s.icy];

        // The transport bar is told in the same notification.
        EXPECT_EQ (bar.getTitle(), s.title);
        EXPECT_EQ (bar.getArtist(), s.artist);
        const auto barMs = msSince (heard);

        juce::var http;
        std::optional<Clock::time_point> httpAt;
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            http = nowPlaying (httpPort);
            if (trackText (http, "title") == s.title)
                httpAt = Clock::now();
            return httpAt.has_value();
        }, 5000)) << juce::JSON::toString (http);
        EXPECT_EQ (trackText (http, "artist"), juce::String (s.artist));
        EXPECT_EQ (trackText (http, "album"), "Korvo Test FM");
        EXPECT_EQ (trackText (http, "format"), "Radio");
        EXPECT_TRUE ((bool) http.getProperty ("isPlaying", false));
        EXPECT_EQ (http.getProperty ("stream", {}).getProperty ("title", {}).toString(), juce::String (s.icy));
        EXPECT_EQ (http.getProperty ("stream", {}).getProperty ("url", {}).toString(), station.url());

        std::optional<Clock::time_point> pushAt, mprisAt, oscAt;
        runMessageLoopUntil ([&]
        {
            pushAt = push.find ([&] (const juce::var& v) { return trackText (v.getProperty ("data", {}), "title") == s.title
                                                                  && trackText (v.getProperty ("data", {}), "artist") == s.artist; });
            mprisAt = mpris.find (juce::String (s.title) + "|" + s.artist + "|Korvo Test FM", mprisFrom);
            oscAt = osc.find ("/player/title", s.title);
            return pushAt && mprisAt && oscAt;
        }, 5000);
        ASSERT_TRUE (pushAt.has_value()) << "no WebSocket push with the title";
        ASSERT_TRUE (mprisAt.has_value()) << "playerctl saw: " << mpris.all();
        ASSERT_TRUE (oscAt.has_value()) << "no OSC /player/title";
        EXPECT_TRUE (osc.find ("/player/artist", s.artist).has_value());
        EXPECT_EQ (pageShows(), pageStation);

        const auto after = [&] (Clock::time_point t) { return std::chrono::duration<double, std::milli> (t - heard).count(); };
        std::cout << "title '" << s.icy << "': heard " << std::chrono::duration<double, std::milli> (heard - asked).count()
                  << " ms after the server's update; then bar " << barMs << " ms, HTTP " << after (*httpAt) << " ms, WebSocket "
                  << after (*pushAt) << " ms, MPRIS " << after (*mprisAt) << " ms, OSC " << after (*oscAt) << " ms" << std::endl;
        for (auto t : { *httpAt, *pushAt, *mprisAt, *oscAt })
            EXPECT_LT (after (t), 1000.0);
    }
    // The now-playing and radio pages hide the bar; the library's pages show it.
    pages->showPageForView (MainView::AllMusic);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return mc->getBottomBarVisibility() >= 1.0f && bar.isShowing(); }, 5000));
    EXPECT_EQ (bar.getTitle(), "Just A Title");
    korvotest::keepSnapshot (bar, "radio-transport-bar");
    korvotest::keepSnapshot (*mc, "radio-window");

    // The source going away drops the stream: a run-log line says so, with the station.
    LogLines log;
    station.dropSource();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return log.has ("[TBStream] stream dropped: " + station.url() + " (Korvo Test FM)"); }, 60000));
    engine().removePlaybackListener (&clock);
    engine().stopRadio();
}

// An Ogg station on Icecast names its songs in the stream itself (the server sends no ICY
// metadata for Ogg): each song begins a new link of the chained stream, with its title and
// artist in the link's comment header. The window shows them as it shows ICY titles; it showed
// only the station's name for every Opus and Vorbis station.
TEST_F (RadioWindow, OggStationsNameTheirSongsInTheStream)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    ASSERT_TRUE (IcecastStation::available()) << "icecast2, ffmpeg or curl missing (scripts/setup.sh)";
    useRealTimeDevice();
    auto* pages = mc->getPageManager();
    pages->showPageForView (MainView::Radio);
    auto* radio = dynamic_cast<WebViewRadioComponent*> (pages->getPage (PageManager::Slot::Radio));
    ASSERT_NE (radio, nullptr);
    auto& bar = mc->getBottomBar();

    struct Shown { const char* raw; const char* title; const char* artist; };
    const Shown songs[] = {
        { "Some Band - First Song", "First Song", "Some Band" },
        { "Other Band - Second Song", "Second Song", "Other Band" },
        { "Just A Title", "Just A Title", "Korvo Ogg FM" }, // no artist: the station stands in
    };
    for (const char* codec : { "opus", "vorbis" })
    {
        SCOPED_TRACE (codec);
        IcecastStation station (codec, { { "Some Band", "First Song" }, { "Other Band", "Second Song" }, { "", "Just A Title" } });
        ASSERT_TRUE (station.running);
        radio->playStation ({ station.url(), "Korvo Ogg FM" });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().streamConnected.load(); }, 30000));
        for (size_t i = 0; i < std::size (songs); ++i)
        {
            const auto& song = songs[i];
            SCOPED_TRACE (song.raw);
            if (i > 0)
                station.nextSong();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().radioStreamTitle == song.raw; }, 30000))
                << "the engine has '" << engine().radioStreamTitle << "'";
            EXPECT_TRUE (runMessageLoopUntil ([&] { return bar.getTitle() == song.title && bar.getArtist() == song.artist; }, 5000))
                << "the bar shows '" << bar.getTitle() << "' by '" << bar.getArtist() << "'";
            const auto http = nowPlaying (httpPort);
            EXPECT_EQ (trackText (http, "title"), juce::String (song.title));
            EXPECT_EQ (http.getProperty ("stream", {}).getProperty ("title", {}).toString(), juce::String (song.raw));
        }
        engine().stopRadio();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! engine().radioActive.load() && engine().radioStreamTitle.isEmpty(); }, 10000));
    }
}

// The cover the cache holds for the playing track is MPRIS's art, as a file:// URL; a track
// without one has none. LoopStatus and Shuffle are set with playerctl and map onto the player's
// three orders: the list order wraps, so it reads "Playlist".
// A station paused from the menu, then looked at: the now-playing page opened afterwards and the
// Playback menu show it paused, and the menu's command plays it again. The station kept counting
// as playing while its stream stayed open, so the page showed a pause button and the menu
// offered "Pause" for a station that was silent.
TEST_F (RadioWindow, APausedStationShowsPausedOnThePageAndInTheMenu)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    if (! IcecastStation::available())
        GTEST_SKIP() << "icecast2, ffmpeg or curl is not installed (scripts/setup.sh)";
    useRealTimeDevice();
    IcecastStation station;
    ASSERT_TRUE (station.running);

    juce::ApplicationCommandManager commands;
    commands.registerAllCommandsForTarget (mc.get());
    commands.setFirstCommandTarget (mc.get());
    struct Unset
    {
        juce::ApplicationCommandManager& c;
        ~Unset() { c.setFirstCommandTarget (nullptr); }
    } unset { commands };
    MainMenuModel menu (commands, mc->makeMenuModelHost());
    auto firstPlaybackItem = [&]
    {
        const auto playback = menu.getMenuForIndex (2, {});
        for (juce::PopupMenu::MenuItemIterator it (playback); it.next();)
            return it.getItem().text;
        return juce::String();
    };

    auto* pages = mc->getPageManager();
    pages->showPageForView (MainView::Radio);
    auto* radio = dynamic_cast<WebViewRadioComponent*> (pages->getPage (PageManager::Slot::Radio));
    ASSERT_NE (radio, nullptr);
    radio->playStation ({ station.url(), "Korvo Test FM" });
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().streamConnected.load(); }, 30000));

    // The page's newest full state, as its skin receives it.
    pages->showPageForView (MainView::NowPlaying);
    auto* page = dynamic_cast<NowPlayingPageComponent*> (pages->getPage (PageManager::Slot::NowPlaying));
    ASSERT_NE (page, nullptr);
    juce::StringArray pageScripts;
    page->scriptSink = [&] (const juce::String& script) { pageScripts.add (script); };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return page->isPageReady(); }, 20000));
    auto pageShowsPlaying = [&]() -> juce::var
    {
        const juce::String call ("updateNowPlaying(");
        for (int i = pageScripts.size(); --i >= 0;)
        {
            const auto& script = pageScripts[i];
            if (script.startsWith (call) && script.endsWith (")"))
                if (const auto state = juce::JSON::parse (script.substring (call.length(), script.length() - 1)); state.hasProperty ("title"))
                    return state["isPlaying"];
        }
        return {};
    };

    struct Step
    {
        const char* what;
        bool playing;
        const char* menuOffers;
    };
    const Step steps[] = { { "paused", false, "Play" }, { "playing again", true, "Pause" } };
    EXPECT_EQ (firstPlaybackItem(), juce::translate ("Pause"));
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        // Away from the page, as the user goes on with the library while the station plays.
        pages->showPageForView (MainView::AllMusic);
        ASSERT_TRUE (commands.invokeDirectly (Cmd::playPause, false));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().isPlaying.load() == s.playing; }, 5000));
        EXPECT_TRUE (engine().radioActive.load()) << "the station stays";
        EXPECT_EQ (firstPlaybackItem(), juce::translate (s.menuOffers));

        pageScripts.clear();
        pages->showPageForView (MainView::NowPlaying);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ! pageShowsPlaying().isVoid(); }, 5000));
        EXPECT_EQ (pageShowsPlaying(), juce::var (s.playing));
        EXPECT_EQ (page->isPlaying, s.playing);
    }
}

// A station that answers its headers and then sends nothing: the player gives up on it and the
// page tries to play it itself, saying so, with Stop to end the try; the try ends by that Stop or
// as a failure after a while, and either way lets go of its connection. The page's player waited
// on that connection for good, and the page read "Nothing playing" (Stop off) as soon as the
// player had dropped the stream.
TEST_F (RadioWindow, AStationThatStallsEndsOnThePageWithoutAConnectionLeft)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    useRealTimeDevice();
    korvotest::StreamServer station;
    ASSERT_TRUE (station.start());
    korvotest::StreamRoute stalls;
    stalls.body.setSize (4096, true);
    stalls.stallAfterBytes = 0;
    station.setRoute ("/live", stalls);
    engine().networkStreamTimeouts.silenceLimitMs = 2000;
    engine().networkStreamTimeouts.parserOpenWaitMs = 2000;

    auto* radio = showLoadedRadioPage();
    ASSERT_NE (radio, nullptr);
    auto evaluate = [&] (const juce::String& script) { return RadioWindow::evaluate (*radio, script); };
    const juce::String nowState ("document.getElementById('now').dataset.state");

    struct Case
    {
        const char* what;
        bool pressStop;
        const char* endState;
    };
    const Case cases[] = { { "left to itself", false, "failed" }, { "stopped by the user", true, "idle" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        radio->playStation ({ station.url ("/live"), "Mute FM" });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().streamFailed.load() && ! engine().radioActive.load(); }, 30000));
        // The player's drop has reached the page (its scripts run in order); the page's own try goes on.
        EXPECT_EQ (evaluate (nowState), "trying");
        EXPECT_EQ (evaluate ("document.getElementById('nowName').textContent"), "Mute FM");
        EXPECT_EQ (evaluate ("String(document.getElementById('stopBtn').disabled)"), "false");
        ASSERT_TRUE (runMessageLoopUntil ([&] { return station.openConnections() >= 1; }, 30000)) << "the page did not try the station";

        if (c.pressStop)
            evaluate ("document.getElementById('stopBtn').click(); 0");
        EXPECT_TRUE (runMessageLoopUntil ([&] { return evaluate (nowState) == c.endState; }, 60000)) << evaluate (nowState);
        EXPECT_EQ (evaluate ("String(document.getElementById('stopBtn').disabled)"), "true") << "nothing left to stop";
        EXPECT_TRUE (runMessageLoopUntil ([&] { return station.openConnections() == 0; }, 10000))
            << station.openConnections() << " connection(s) still held";
        EXPECT_FALSE (engine().pageFallbackActive.load());
    }
}

// Addresses that lead to no stream (a web page, playlists naming only each other) end on the radio
// page with what is wrong, at once and without the page's own player trying them; a playlist
// that names a stream plays it.
TEST_F (RadioWindow, TheRadioPageSaysWhyAnAddressLeadsToNoStream)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto& media = korvotest::RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    useRealTimeDevice();
    korvotest::StreamServer station;
    ASSERT_TRUE (station.start());
    station.setRoute ("/page", korvotest::answerRoute ("<!doctype html><html><body>Our player</body></html>", "text/html"));
    station.setRoute ("/a.m3u", korvotest::answerRoute (station.url ("/b.pls") + "\n", "audio/x-mpegurl"));
    station.setRoute ("/b.pls", korvotest::answerRoute ("[playlist]\nFile1=" + station.url ("/a.m3u") + "\n", "audio/x-scpls"));
    station.setRoute ("/live", liveMp3Route (*media.find ("mp3")));
    station.setRoute ("/listen.pls", korvotest::answerRoute ("[playlist]\nFile1=" + station.url ("/live") + "\n", "audio/x-scpls"));
    // Long enough that only the address itself can end these tries.
    engine().networkStreamTimeouts.parserOpenWaitMs = 600000;

    auto* radio = showLoadedRadioPage();
    ASSERT_NE (radio, nullptr);
    auto evaluate = [&] (const juce::String& script) { return RadioWindow::evaluate (*radio, script); };
    const juce::String nowState ("document.getElementById('now').dataset.state");
    const juce::String nowDetail ("document.getElementById('nowDetail').textContent");

    struct Case
    {
        const char* path;
        const char* detail;
    };
    const Case cases[] = {
        { "/page", "This address is a web page, not a radio stream" },
        { "/a.m3u", "The station's playlist leads to no stream" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        const auto asked = station.requestCount (c.path);
        const juce::String name ("Nowhere FM " + juce::String (c.path));
        radio->playStation ({ station.url (c.path), name });
        // (The page shows the failure with the station's name; it says "Connecting" until then.)
        EXPECT_TRUE (runMessageLoopUntil ([&]
                                          {
                                              return evaluate (nowState) == "failed" && evaluate (nowDetail) != juce::String (juce::CharPointer_UTF8 ("Connecting\xe2\x80\xa6"))
                                                     && evaluate ("document.getElementById('nowName').textContent") == name;
                                          },
                                          60000))
            << evaluate (nowState) << " " << evaluate (nowDetail);
        EXPECT_EQ (evaluate (nowDetail), juce::String (c.detail));
        // Once the player has given the station up (nothing left to stop) the page still says why.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return evaluate ("String(document.getElementById('stopBtn').disabled)") == "true"; }, 10000));
        EXPECT_FALSE (engine().radioActive.load());
        EXPECT_EQ (evaluate (nowState), "failed");
        EXPECT_EQ (evaluate (nowDetail), juce::String (c.detail));
        EXPECT_EQ (evaluate ("document.getElementById('nowName').textContent"), name);
        EXPECT_EQ (station.requestCount (c.path), asked + 1) << "the page's player tried it too";
        EXPECT_FALSE (engine().pageFallbackActive.load());
    }

    radio->playStation ({ station.url ("/listen.pls"), "Playlist FM" });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return evaluate (nowState) == "playing"; }, 30000)) << evaluate (nowState);
    EXPECT_EQ (evaluate (nowDetail), "Live");
    EXPECT_EQ (engine().radioUrl, station.url ("/listen.pls"));
    radio->stopStation();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return evaluate (nowState) == "idle"; }, 10000)) << evaluate (nowState);
}

// A station is opened before it is heard: the radio page says "Connecting" until the station's
// audio comes, and "Live" from then on. It read "Live" from the first moment, also for a station
// that never sent a byte of audio.
TEST_F (RadioWindow, TheRadioPageSaysConnectingUntilTheStationsAudioComes)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto& media = korvotest::RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    useRealTimeDevice();
    korvotest::StreamServer station;
    ASSERT_TRUE (station.start());
    station.setRoute ("/live", liveMp3Route (*media.find ("mp3")));
    AnswerGate gate; // the station answers once the test lets it
    station.setResponder (gate.responder());

    auto* radio = showLoadedRadioPage();
    ASSERT_NE (radio, nullptr);
    const juce::String nowState ("document.getElementById('now').dataset.state");
    radio->playStation ({ station.url ("/live"), "Late FM" });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return evaluate (*radio, nowState) == "connecting"; }, 10000)) << evaluate (*radio, nowState);
    EXPECT_EQ (evaluate (*radio, "document.getElementById('nowName').textContent"), "Late FM");
    EXPECT_EQ (evaluate (*radio, "String(document.getElementById('stopBtn').disabled)"), "false");
    EXPECT_FALSE (engine().streamConnected.load());

    gate.open();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().streamConnected.load(); }, 30000));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return evaluate (*radio, nowState) == "playing"; }, 10000)) << evaluate (*radio, nowState);
    EXPECT_EQ (evaluate (*radio, "document.getElementById('nowName').textContent"), "Late FM");

    radio->stopStation();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return evaluate (*radio, nowState) == "idle"; }, 10000)) << evaluate (*radio, nowState);
}

// The radio page, where the transport bar is hidden, names the song the station plays under the
// station and follows it as the station's title changes; before, it read "Live" whatever played,
// so on this page the song showed nowhere.
TEST_F (RadioWindow, TheRadioPageNamesTheSongTheStationPlays)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    auto& media = korvotest::RadioMedia::get();
    ASSERT_TRUE (media.prepare ({ "mp3" })) << media.error;
    useRealTimeDevice();
    korvotest::StreamServer station;
    ASSERT_TRUE (station.start());
    auto live = liveMp3Route (*media.find ("mp3"));
    live.metaInt = 8000;
    live.titles = { "Some Band - First Song", "Other Band - Second Song" };
    station.setRoute ("/live", live);

    auto* radio = showLoadedRadioPage();
    ASSERT_NE (radio, nullptr);
    const juce::String nowDetail ("document.getElementById('nowDetail').textContent");
    radio->playStation ({ station.url ("/live"), "Song FM" });
    for (const auto* song : { "Some Band - First Song", "Other Band - Second Song" })
    {
        const auto expected = juce::String (juce::CharPointer_UTF8 ("Live \xc2\xb7 ")) + song;
        EXPECT_TRUE (runMessageLoopUntil ([&] { return evaluate (*radio, nowDetail) == expected; }, 30000))
            << "waiting for " << song << ", the page reads " << evaluate (*radio, nowDetail);
    }
    EXPECT_EQ (evaluate (*radio, "document.getElementById('nowName').textContent"), "Song FM");

    radio->stopStation();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return evaluate (*radio, "document.getElementById('now').dataset.state") == "idle"; }, 10000));
    EXPECT_EQ (evaluate (*radio, nowDetail), "Pick a station to listen");
}

// The station directory answers a search late, when the user has gone on to another page: the
// answer reaches the radio page all the same, and its stations are there when the user is back.
// An answer that came while the page was hidden was dropped, and the page read "Searching…" for
// good.
TEST_F (RadioWindow, ASearchAnsweredWhileAnotherPageShowsIsThereOnReturn)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    korvotest::StreamServer directory;
    ASSERT_TRUE (directory.start());
    auto* o = new juce::DynamicObject();
    o->setProperty ("name", "Late Directory FM");
    o->setProperty ("url_resolved", directory.url ("/s/0"));
    directory.setRoute ("/json/stations/search", korvotest::jsonRoute (juce::JSON::toString (juce::var (juce::Array<juce::var> { juce::var (o) }))));
    AnswerGate gate;
    directory.setResponder (gate.responder());
    SharedSettings::getAppProperties().getUserSettings()->setValue ("radioDirectoryUrl", directory.url (""));

    auto* radio = showLoadedRadioPage();
    ASSERT_NE (radio, nullptr);
    evaluate (*radio, "document.getElementById('searchInput').value = 'jazz'; document.getElementById('searchForm').requestSubmit(); 0");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return directory.requestCount ("/json/stations/search") >= 1; }, 30000));

    auto* pages = mc->getPageManager();
    pages->showPageForView (MainView::AllMusic);
    ASSERT_EQ (pages->getPage (PageManager::Slot::Radio), radio);
    ASSERT_FALSE (radio->isVisible());
    gate.open();
    // The whole answer is out and the page's round trip below lets the player take it in, hidden.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return directory.openConnections() == 0; }, 30000));
    const juce::String rows ("String(document.querySelectorAll('#results .row').length)");
    evaluate (*radio, rows);

    pages->showPageForView (MainView::Radio);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return evaluate (*radio, rows) == "1"; }, 30000)) << "the page got no answer";
    EXPECT_EQ (evaluate (*radio, "document.querySelector('#results .name').textContent"), "Late Directory FM");
    EXPECT_EQ (evaluate (*radio, "String(document.getElementById('searchState').hidden)"), "true");
}

TEST_F (RadioWindow, MprisCoverLoopAndShuffle)
{
    ASSERT_EQ (korvotest::runCommand ("command -v playerctl > /dev/null"), 0) << "playerctl missing (scripts/setup.sh)";
    juce::Image cover (juce::Image::RGB, 64, 48, true);
    cover.clear (cover.getBounds(), juce::Colours::orange);
    CoverProvider::saveToDiskCache ("radiotest_cover", cover);
    const auto coverFile = CoverProvider::getCachedCoverFile ("radiotest_cover");
    ASSERT_TRUE (coverFile.existsAsFile());

    juce::Array<MusicFile> tracks;
    for (auto* name : { "Covered", "Bare" })
    {
        const auto f = tmp.file (juce::String ("music/") + name + ".wav");
        f.getParentDirectory().createDirectory();
        korvotest::writeSilentWav (f, 30.0, 8000.0, 1);
        MusicFile m;
        m.filePath = f.getFullPathName();
        m.fileName = f.getFileName();
        m.title = name;
        m.album = juce::String (name) + " Album";
        m.duration = 30.0;
        if (juce::String (name) == "Covered")
            m.coverArtCacheKey = "radiotest_cover";
        tracks.add (m);
    }
    ASSERT_TRUE (mc->getMusicLibrary().database->upsertTracks (tracks));
    engine().setCurrentPlaybackFiles (tracks);

    struct Art { int track; juce::String url; };
    for (const auto& a : { Art { 0, juce::URL (coverFile).toString (false) }, Art { 1, {} } })
    {
        mc->playFileFromLibrary (tracks[a.track]);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().currentFile.filePath == tracks[a.track].filePath; }, 10000));
        ASSERT_TRUE (runMessageLoopUntil ([&] { return playerctl ("metadata xesam:title") == tracks[a.track].title; }, 10000));
        const auto all = playerctl ("metadata");
        if (a.url.isEmpty())
            EXPECT_FALSE (all.contains ("mpris:artUrl")) << all;
        else
        {
            EXPECT_EQ (playerctl ("metadata mpris:artUrl"), a.url) << all;
            EXPECT_TRUE (juce::URL (a.url).getLocalFile().existsAsFile());
            EXPECT_EQ (juce::ImageFileFormat::loadFrom (juce::URL (a.url).getLocalFile()).getWidth(), 64);
        }
    }

    EXPECT_EQ (engine().playbackMode, (int) PlaybackEngine::Sequential);
    EXPECT_EQ (playerctl ("loop"), "Playlist");
    EXPECT_EQ (playerctl ("shuffle"), "Off");
    struct Step { const char* command; PlaybackEngine::PlaybackMode mode; const char* loop; const char* shuffle; };
    const Step steps[] = {
        { "loop Track", PlaybackEngine::RepeatOne, "Track", "Off" },
        { "shuffle On", PlaybackEngine::Random, "Playlist", "On" },    // the orders exclude each other
        { "loop None", PlaybackEngine::Random, "Playlist", "On" },     // there is no end-stopping order
        { "loop Playlist", PlaybackEngine::Random, "Playlist", "On" },
        { "loop Track", PlaybackEngine::RepeatOne, "Track", "Off" },
        { "loop None", PlaybackEngine::Sequential, "Playlist", "Off" },
        { "shuffle Toggle", PlaybackEngine::Random, "Playlist", "On" },
        { "shuffle Off", PlaybackEngine::Sequential, "Playlist", "Off" },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.command);
        int code = -1;
        const auto out = playerctl (s.command, &code);
        EXPECT_EQ (code, 0) << out;
        EXPECT_EQ (engine().playbackMode, (int) s.mode);
        EXPECT_EQ (playerctl ("loop"), s.loop);
        EXPECT_EQ (playerctl ("shuffle"), s.shuffle);
    }

    // The player's own switch reads back the same way.
    engine().cyclePlaybackMode();
    EXPECT_EQ (playerctl ("shuffle"), "On");
    engine().cyclePlaybackMode();
    EXPECT_EQ (playerctl ("loop"), "Track");

    // A value MPRIS does not define is refused and changes nothing.
    auto client = korvotest::PrivateBus::connect();
    ASSERT_NE (client, nullptr);
    using korvo::dbus::Message;
    using korvo::dbus::Value;
    using Mpris = PlatformUtils::SystemMediaTransportControls;
    for (auto value : { Value::ofString ("Sometimes"), Value::ofBool (true) })
    {
        auto set = Message::methodCall (Mpris::busName, Mpris::objectPath, "org.freedesktop.DBus.Properties", "Set");
        set.add (Value::ofString (Mpris::playerInterface)).add (Value::ofString ("LoopStatus")).addVariant (value);
        const auto [reply, error] = korvotest::PrivateBus::callAndWait (*client, set);
        EXPECT_EQ (error.name, "org.freedesktop.DBus.Error.InvalidArgs");
        EXPECT_EQ (engine().playbackMode, (int) PlaybackEngine::RepeatOne);
    }
}

// The widget's click opens a bare korvoplayer:// link: the minimised window comes back, as it
// does for a second start without arguments. The real player, on an X server of the test's own
// with a window manager that minimises.
TEST (WindowForward, ABareLinkBringsTheMinimisedWindowBack)
{
    if (! korvotest::hasXvfbAndOpenbox() || korvotest::runCommand ("command -v xdotool > /dev/null && command -v xprop > /dev/null") != 0)
        GTEST_FAIL() << "needs Xvfb, openbox, xdotool and xprop (scripts/setup.sh)";
    ASSERT_TRUE (korvotest::PlayerProcess::binary().existsAsFile()) << "build the KorvoPlayer target first";
    korvotest::OwnXServer x;
    ASSERT_TRUE (x.start ("1920x1080x24"));
    korvotest::ChildProgram wm ({ "openbox", "--sm-disable" }, { { "DISPLAY", x.display.toStdString() } });
    // Minimising is asked of the window manager: it must be up before the window is mapped.
    ASSERT_TRUE (korvotest::waitForWindowManager (x.display));
    korvotest::PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());

    TempDir tmp;
    korvotest::PlayerProcess player (tmp.get());
    player.settingsFile().getParentDirectory().createDirectory();
    ASSERT_TRUE (player.settingsFile().replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                                        "  <VALUE name=\"askedSetDefaultPlayer\" val=\"1\"/>\n</PROPERTIES>\n"));
    // A library folder keeps the welcome panel away.
    const auto music = tmp.file ("Music");
    ASSERT_TRUE (music.createDirectory());
    {
        MusicLibrary seed;
        ASSERT_TRUE (seed.openDatabase (player.settingsFile().getSiblingFile ("library.db")));
        seed.database->saveFolders ({ music });
    }
    ASSERT_TRUE (tmp.file (".asoundrc").replaceWithText ("pcm.!default { type null hint { show on description \"Null output\" } }\n"));
    juce::StringPairArray env;
    env.set ("DISPLAY", x.display);
    env.set ("DBUS_SESSION_BUS_ADDRESS", bus.getAddress());
    const auto onDisplay = "DISPLAY=" + x.display + " ";
    const pid_t pid = player.start ({}, env);
    ASSERT_GT (pid, 0);
    juce::String window;
    const bool up = runMessageLoopUntil ([&]
    {
        if (! player.runLog().contains ("[Startup] main window visible, peer=OK"))
            return false;
        // The largest visible window of the player (wider than 300 pixels) is the main one.
        window = korvotest::runShell (onDisplay + "xdotool search --onlyvisible --pid " + juce::String (pid)
                                      + " 2>/dev/null | grep -E '^[0-9]+$' | while read w; do echo \"$(" + onDisplay
                                      + "xdotool getwindowgeometry --shell $w 2>/dev/null | sed -n 's/^WIDTH=//p') $w\"; done"
                                      + " | grep -E '^[0-9]+ [0-9]+$' | sort -n -r | awk '$1 > 300 { print $2; exit }'").trim();
        return window.isNotEmpty();
    }, 30000);
    if (! up)
        ::kill (pid, SIGKILL);
    ASSERT_TRUE (up) << player.runLog();
    ASSERT_TRUE (window.containsOnly ("0123456789")) << window;
    const auto state = [&] { return korvotest::runShell (onDisplay + "xprop -id " + window + " WM_STATE"); };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return state().contains ("Normal"); }, 10000)) << "managed: " << state();

    struct Case { const char* name; juce::StringArray args; };
    for (const auto& c : { Case { "bare link", { "korvoplayer://" } }, Case { "plain second start", {} }, Case { "link with a slash", { "korvoplayer:///" } } })
    {
        SCOPED_TRACE (c.name);
        korvotest::runShell (onDisplay + "xdotool windowminimize " + window);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return state().contains ("Iconic"); }, 10000)) << state();
        const pid_t second = player.start (c.args, env);
        ASSERT_GT (second, 0);
        EXPECT_EQ (korvotest::PlayerProcess::waitForExit (second, 20000), 0);
        const auto handedOver = Clock::now();
        EXPECT_TRUE (runMessageLoopUntil ([&] { return state().contains ("Normal"); }, 10000)) << state() << "\n" << player.runLog();
        std::cout << c.name << ": window " << window << " " << state().trim() << " " << msSince (handedOver)
                  << " ms after the second start ended" << std::endl;
        EXPECT_TRUE (korvotest::runShell (onDisplay + "xdotool search --onlyvisible --pid " + juce::String (pid)).contains (window));
    }

    // A link with a command does what it says and leaves the window where it is.
    korvotest::runShell (onDisplay + "xdotool windowminimize " + window);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return state().contains ("Iconic"); }, 10000));
    const pid_t command = player.start ({ "korvoplayer://pause" }, env);
    EXPECT_EQ (korvotest::PlayerProcess::waitForExit (command, 20000), 0);
    EXPECT_TRUE (player.waitForLog ("[URL] pause", 10000)) << player.runLog();
    EXPECT_TRUE (state().contains ("Iconic")) << state();

    ::kill (pid, SIGTERM);
    EXPECT_EQ (korvotest::PlayerProcess::waitForExit (pid, 20000), 0);
}

// The All Music overview's now-playing card with a station on: made before the station starts
// (it hears the start) and made while it plays (it reads the engine), it names the station's
// song, artist and name under a radio heading with the radio picture, and follows a new title.
// The card read "Nothing playing" for every station, as the station has no file.
TEST_F (RadioWindow, TheAllMusicCardShowsThePlayingStation)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    if (! IcecastStation::available())
        GTEST_SKIP() << "icecast2, ffmpeg or curl is not installed (scripts/setup.sh)";
    useRealTimeDevice();
    AssetsManager::getInstance().load(); // the radio picture
    ASSERT_TRUE (AssetsManager::getInstance().radioOldSchoolImage.isValid());
    IcecastStation station;
    ASSERT_TRUE (station.running);
    ASSERT_TRUE (station.setTitle ("Some Band - First Song"));

    auto* pages = mc->getPageManager();
    auto banner = [&]() -> AllMusicOverviewBanner*
    {
        auto* page = dynamic_cast<AllMusicPageComponent*> (pages->getPage (PageManager::Slot::AllMusic));
        return page != nullptr ? &page->overviewBanner : nullptr;
    };
    ASSERT_EQ (banner(), nullptr) << "the page is made on its first show";
    // First made while the station plays, then there before it starts again.
    for (const bool madeBefore : { false, true })
    {
        SCOPED_TRACE (madeBefore ? "card made before the station" : "card made while it plays");
        if (madeBefore)
        {
            pages->showAllMusicPage (false);
            ASSERT_NE (banner(), nullptr);
        }
        pages->showPageForView (MainView::Radio);
        auto* radio = dynamic_cast<WebViewRadioComponent*> (pages->getPage (PageManager::Slot::Radio));
        ASSERT_NE (radio, nullptr);
        radio->playStation ({ station.url(), "Korvo Test FM" });
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().radioStreamTitle == "Some Band - First Song"; }, 30000));
        pages->showAllMusicPage (false);
        ASSERT_NE (banner(), nullptr);
        auto& card = *banner();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return card.getNowPlayingText().title == "First Song"; }, 5000))
            << card.getNowPlayingText().title;
        const auto text = card.getNowPlayingText();
        EXPECT_EQ (text.artist, "Some Band");
        EXPECT_EQ (text.album, "Korvo Test FM");
        EXPECT_EQ (text.heading, juce::translate ("InternetRadio").toUpperCase());
        EXPECT_TRUE (card.isPlaying());
        EXPECT_TRUE (card.getNowPlayingCover().isValid());
        EXPECT_EQ (card.getNowPlayingCover().getPixelData(), AssetsManager::getInstance().radioOldSchoolImage.getPixelData());

        ASSERT_TRUE (station.setTitle ("Other Band - Second Song"));
        EXPECT_TRUE (runMessageLoopUntil ([&] { return card.getNowPlayingText().title == "Second Song"; }, 10000))
            << card.getNowPlayingText().title;
        EXPECT_EQ (card.getNowPlayingText().artist, "Other Band");
        if (madeBefore)
            korvotest::keepSnapshot (*mc, "radio-all-music-card");

        engine().stopRadio();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! card.isPlaying(); }, 5000));
        ASSERT_TRUE (station.setTitle ("Some Band - First Song"));
    }
}
