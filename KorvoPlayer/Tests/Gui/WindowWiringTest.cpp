// Controls of the real window whose callbacks the window and its managers install: the menus'
// lyrics search, the OSC window requests, the remote output switch, the now-playing, home and
// radio pages, the tools popup's help and the remote-control popup's code.
#include <gtest/gtest.h>
#include "Audio/RecordingDevice.h"
#include "Gui/WindowTestKit.h"
#include "Platform/DockTile.h"
#include "Platform/WindowIcon.h"
#include "UI/Controls/NotificationManager.h"
#include "Remote/HttpServer.h"
#include "Remote/OscManager.h"
#include "Remote/RemoteAccess.h"
#include "UI/ContextMenuManager.h"
#include "UI/DialogManager.h"
#include "UI/Shell/ImportManager.h"
#include "UI/DspWindow/EqualizerControl.h"
#include "UI/DspWindow/DSPPanel.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/NowPlayingPageComponent.h"
#include "UI/PageManager.h"
#include "UI/Queue/QueueCoverFlowComponent.h"
#include "UI/RemoteControlPopup.h"
#include "UI/Settings/HelpBrowserWindow.h"
#include "UI/Shell/ToolsManager.h"
#include "UI/SidebarManager.h"
#include "UI/SidebarFolderTree.h"
#include "UI/Shell/SystemShellManager.h"
#include "UI/TrackList/PlaylistPanelManager.h"
#include "Library/LibraryDatabase.h"
#include "UI/TrackList/CustomPlaylistTable.h"
#include "UI/TrackList/FavoritesComponent.h"
#include "UI/Shell/VisualizationManager.h"
#include "UI/WebViewHomeComponent.h"
#include "UI/WebViewRadioComponent.h"
#include "AI/AIRecommendationEngine.h"
#include "Utils/AppPaths.h"
#include "Utils/Engine/OutputDeviceProfileManager.h"
#include "Utils/SharedSettings.h"

#include <future>

using korvotest::runMessageLoopUntil;
using korvotest::TempDir;

namespace
{

// Status line code of a POST with a JSON body to 127.0.0.1:port (0 when nothing answers). The
// message loop runs meanwhile: the route is answered on it.
int postStatus (int port, const juce::String& target, const juce::String& json)
{
    // The request runs on a worker thread because its socket calls block. Made on the message
    // thread, they would hold up the very loop that answers the route, and the wait would end in a
    // timeout. The lambda captures by value, so it shares nothing with the caller.
    auto reply = std::async (std::launch::async, [port, target, json]
    {
        juce::StreamingSocket s;
        if (! s.connect ("127.0.0.1", port, 3000))
            return 0;
        // Content-Length counts UTF-8 bytes, not characters: a title with one "é" is a byte longer
        // than its character count, and a length taken from the characters would cut off the
        // closing brace.
        const auto req = "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String (port)
                         + "\r\nContent-Type: application/json\r\nContent-Length: " + juce::String ((int) json.getNumBytesAsUTF8())
                         + "\r\nConnection: close\r\n\r\n" + json;
        s.write (req.toRawUTF8(), (int) req.getNumBytesAsUTF8());
        char buf[64] = {};
        // Twelve bytes are just enough for "HTTP/1.1 200". The blocking read gathers all of them
        // even if they arrive in pieces, and a connection that ends sooner counts as no answer.
        if (s.waitUntilReady (true, 20000) <= 0 || s.read (buf, 12, true) < 12)
            return 0;
        // "HTTP/1.1 " takes nine characters, so the three digits start at offset 9; "HTTP/1.1 404"
        // gives 404. Text that is no number there gives 0, the same as no answer.
        return juce::String (buf + 9, 3).getIntValue();
    });
    // The 30 s here exceed the worker's 3 s for connecting plus 20 s for waiting on the answer, so
    // a silent server ends the worker before the loop stops. The order matters: get() blocks, and
    // with the loop stopped by then the route could no longer be answered.
    runMessageLoopUntil ([&] { return reply.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 30000);
    return reply.get();
}

// The "data" of a GET to 127.0.0.1:port (void when nothing answers or the answer is not JSON).
juce::var getData (int port, const juce::String& target)
{
    // Same division of work as in postStatus: blocking socket calls on a worker, the message loop
    // on the calling thread. An empty string stands for a failed connection and ends up as a void
    // result.
    auto reply = std::async (std::launch::async, [port, target]
    {
        juce::StreamingSocket s;
        if (! s.connect ("127.0.0.1", port, 3000))
            return juce::String();
        // "Connection: close" is what ends the reading loop below: the end of the answer is
        // recognised by the server closing, as Content-Length is not evaluated. On a connection
        // kept open the loop would sit out its 20 s wait after the last byte.
        const auto req = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + juce::String (port) + "\r\nConnection: close\r\n\r\n";
        s.write (req.toRawUTF8(), (int) req.getNumBytesAsUTF8());
        juce::MemoryOutputStream got;
        char buf[4096];
        // Stops at the server's close, after 20 s of silence or once 1 MiB has come in. The size
        // is checked before a read, so the buffer can pass the limit by less than one 4096-byte
        // block.
        while (got.getDataSize() < (1 << 20) && s.waitUntilReady (true, 20000) > 0)
        {
            // The non-blocking form takes whatever has arrived, up to the buffer's size. A
            // blocking read would wait for 4096 bytes that a short answer never fills.
            const int n = s.read (buf, (int) sizeof (buf), false);
            if (n <= 0)
                break;
            got.write (buf, (size_t) n);
        }
        return got.toString();
    });
    runMessageLoopUntil ([&] { return reply.wait_for (std::chrono::seconds (0)) == std::future_status::ready; }, 30000);
    const auto text = reply.get();
    // The body starts after the first blank line. Without one the text is empty, parses to a void
    // value, and getProperty then hands back its default, so callers can test isVoid() without
    // caring which step failed.
    return juce::JSON::parse (text.fromFirstOccurrenceOf ("\r\n\r\n", false, false)).getProperty ("data", {});
}

// One OSC message without arguments, as a controller sends it over UDP.
void sendOsc (int port, const juce::String& address)
{
    juce::MemoryOutputStream packet;
    // OSC strings end with at least one zero and fill up to a multiple of four bytes. The count
    // therefore runs from 1 to 4, never 0: "/player/stop" has 12 bytes and gets four zeros, ","
    // has one byte and gets three.
    auto padded = [&packet] (const juce::String& text)
    {
        packet.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
        for (auto n = 4 - (text.getNumBytesAsUTF8() % 4); n > 0; --n)
            packet.writeByte (0);
    };
    padded (address);
    // The type tag string of a message without arguments is a lone comma. With it
    // "/player/maximize" makes a packet of 20 + 4 = 24 bytes.
    padded (",");
    juce::DatagramSocket socket;
    // UDP brings no reply and write's result is not looked at, so a caller learns of the message's
    // arrival only by polling for its effect.
    socket.write ("127.0.0.1", port, packet.getData(), (int) packet.getDataSize());
}

// Output devices the switch can choose between; each records what it plays.
class TwoOutputs : public juce::AudioIODeviceType
{
public:
    // The type name becomes part of the device ids the tests build, so a test picks the name under
    // which its devices have to be found.
    explicit TwoOutputs (const juce::String& name = "Wired") : juce::AudioIODeviceType (name) {}
    // Nothing to scan: the names are fixed, and getDeviceNames gives the same two before and
    // after.
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool input) const override { return input ? juce::StringArray() : juce::StringArray { "Desk", "Phones" }; }
    int getDefaultDeviceIndex (bool input) const override { return input ? -1 : 0; }
    // Devices are matched by name, not by pointer, so any device called "Phones" has index 1.
    // Null, and every question about inputs, gives -1.
    int getIndexOfDevice (juce::AudioIODevice* d, bool input) const override { return input || d == nullptr ? -1 : getDeviceNames (false).indexOf (d->getName()); }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    // The caller owns the returned device, as JUCE's device types require. A name outside the list
    // gives null, so opening it fails instead of falling back to another output.
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override
    {
        return getDeviceNames (false).contains (output) ? new korvotest::RecordingDevice (output, recording, 0.0) : nullptr;
    }
    // Handed to every device created here. As a shared pointer it stays valid for a device that
    // outlives this type object, and it carries on when one device replaces another.
    std::shared_ptr<korvotest::Recording> recording = std::make_shared<korvotest::Recording>();
};

// Gives each test a whole main component of its own, with a temporary data folder and unused
// loopback ports, and puts the process-wide settings and data folder back afterwards. Tests drive
// it through the callbacks, over HTTP or over OSC, and run the message loop until the effect
// shows.
class WindowWiring : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Remembered before the override, since TearDown needs it to restore the folder. The
        // settings are shut down before the folder changes, so the values written below go to
        // settings opened after the switch.
        previousData = AppPaths::getDataFolder();
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        // Unused ports let the servers start beside another running instance, and the requests of
        // a test reach its own window and no other.
        httpPort = korvotest::unusedLoopbackTcpPort();
        oscPort = korvotest::unusedLoopbackUdpPort();
        // Written before the main component exists, so that it is built with these ports and
        // switches. LAN access starts off; the popup test turns it on for itself.
        setSettings ({ { remote::keys::httpPort, httpPort }, { remote::keys::oscReceiverPort, oscPort },
                       { remote::keys::oscSenderPort, korvotest::unusedLoopbackUdpPort() }, { remote::keys::httpEnabled, true },
                       { remote::keys::oscControlEnabled, true }, { remote::keys::httpLanAccess, false },
                       // Nothing listens there: a lyrics search ends at once with a failure.
                       { "lyricsServiceUrl", "http://127.0.0.1:9" } });
        mc = korvotest::makeLoadedMainComponent();
        // A failure here skips the test body, yet TearDown still runs; its reset() of an empty
        // pointer does nothing.
        ASSERT_NE (mc, nullptr);
        // Without a size the children have no bounds to lay themselves out in, and the snapshots
        // some tests measure would be empty.
        mc->setSize (1728, 972);
    }

    void TearDown() override
    {
        // Teardown runs from the inside out: open alerts first, then the component tree while its
        // settings and data folder are still in place, then the notifications and settings, and
        // last the folder override. Restoring the folder earlier would let late writes of the
        // window land in the previous data folder.
        korvotest::closeVisibleAlerts();
        mc.reset();
        NotificationManager::getInstance().shutdown();
        SharedSettings::shutdown();
        AppPaths::setDataFolderOverride (previousData);
    }

    // Also called in the middle of a test to change a setting of the running window. A failed
    // ASSERT leaves this function only, so the calling test goes on without the values.
    static void setSettings (std::initializer_list<std::pair<const char*, juce::var>> values)
    {
        auto* s = SharedSettings::getAppProperties().getUserSettings();
        ASSERT_NE (s, nullptr);
        for (auto& [key, value] : values)
            s->setValue (key, value);
        // Writes to disk at once instead of leaving the values to a delayed save.
        s->saveIfNeeded();
    }

    // The entries added after an earlier size of the history. The start is clamped: with from = 5
    // and three entries left, it is 3 and the result is empty instead of an iterator past the end.
    std::vector<NotificationManager::HistoryEntry> messagesSince (size_t from) const
    {
        auto all = NotificationManager::getInstance().getRecentMessages();
        return { all.begin() + (std::ptrdiff_t) std::min (from, all.size()), all.end() };
    }

    // A title has to match in full, a message may go on after the text, for instance with a
    // track's name or a reason. The text must not be empty: every message starts with an empty
    // string, so one entry would be enough for a match.
    static bool said (const std::vector<NotificationManager::HistoryEntry>& messages, const juce::String& text)
    {
        for (const auto& m : messages)
            if (m.title == text || m.message == text || m.message.startsWith (text))
                return true;
        return false;
    }

    // The reference is good only while mc lives, so nothing may keep it past TearDown.
    PlaybackEngine& engine() { return mc->getPlaybackEngine(); }

    // Declared before mc and so destroyed after it: if TearDown left the component alive, the
    // folder would still outlast it.
    TempDir tmp;
    juce::File previousData;
    std::unique_ptr<MainComponent> mc;
    int httpPort = 0, oscPort = 0;
};
} // namespace

// Both ways into the search have to reach a real implementation. A callback left unwired would
// show itself by the "FeatureNotAvailable" message, which is why that text is looked for both
// right after the call and once the search has ended.
TEST_F (WindowWiring, LyricsSearchOfTheMenusRunsBehindAProgressNotification)
{
    const auto tracks = korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("lib"), { "Song" }, 1.0);
    // Set directly, without playing: the menu command is given no track, whereas the context menu
    // callback gets one as its argument.
    engine().currentFile = tracks[0];

    struct Case
    {
        const char* what;
        std::function<void()> ask;
    };
    const Case cases[] = {
        { "DownloadLyrics command", [&] { mc->getMenuCommandManager()->perform (MenuCommandManager::downloadLyrics); } },
        { "track menu", [&] { mc->getContextMenuManager()->callbacks.onSearchLyrics (tracks[0]); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Taken before the request, so the second case does not mistake the first one's failure
        // message for its own.
        const auto from = NotificationManager::getInstance().getRecentMessages().size();
        c.ask();
        EXPECT_FALSE (said (messagesSince (from), TRANS ("FeatureNotAvailable")));
        // The search ends (nothing answers) and the progress notification turns into one that
        // says how it went.
        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            // Either outcome ends the wait, as the wiring is tested here and not the search
            // result. The texts go through TRANS as the window's do, which keeps the comparison
            // independent of the language.
            const auto now = messagesSince (from);
            return said (now, TRANS ("LyricsDownloadFailed")) || said (now, TRANS ("Lyrics Downloaded"));
        }, 20000));
        EXPECT_FALSE (said (messagesSince (from), TRANS ("FeatureNotAvailable")));
    }
}

// The message arrives over a real socket and has to go all the way to the DocumentWindow the
// component holds as mainWindow. The test supplies that window, because the fixture builds the
// component without one.
TEST_F (WindowWiring, OscMaximiseSwitchesTheWindowsFullScreen)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    auto* osc = engine().oscManager.get();
    ASSERT_NE (osc, nullptr);
    // Receiving starts some time after the window is built; until then there is no port to send
    // to, and a datagram sent early would be lost without any error.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return osc->boundReceiverPort() > 0; }, 10000));

    juce::DocumentWindow window ("main", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (false);
    window.setTitleBarHeight (0);
    // Non-owned, since the fixture's unique_ptr keeps the component. An owning window would delete
    // it a second time.
    window.setContentNonOwned (mc.get(), false);
    window.setBounds (40, 40, 1000, 620);
    window.setVisible (true);
    // A plain pointer to a local object, which is why it is set back to null before the window
    // goes out of scope.
    mc->mainWindow = &window;
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.getPeer() != nullptr && window.isShowing(); }, 10000));

    struct Case
    {
        const char* address;
        std::function<bool()> done;
    };
    // The same address twice, since the message toggles: the first row goes to full screen and the
    // second comes back. The rows depend on their order.
    const Case cases[] = {
        { "/player/maximize", [&] { return window.isFullScreen(); } },
        { "/player/maximize", [&] { return ! window.isFullScreen(); } },
    };
    for (const auto& c : cases)
    {
        // The next message goes out once the previous one has had its effect. Sent back to back,
        // the two toggles could cancel out before either state was seen.
        sendOsc (osc->boundReceiverPort(), c.address);
        EXPECT_TRUE (runMessageLoopUntil (c.done, 10000)) << c.address;
    }

    // The pointer and the content are detached before the local window is destroyed; the component
    // lives on until TearDown and must not refer to a window that is gone.
    mc->mainWindow = nullptr;
    window.clearContentComponent();
}

// Covers the request by name, by id, with an id that matches nothing and with no id at all. The
// two refusals must leave the open device and its rate as they were.
TEST_F (WindowWiring, RemoteOutputChoiceOpensTheNamedDeviceOrSaysItIsNotThere)
{
    ASSERT_NE (engine().httpServer, nullptr);
    auto& devices = engine().getDeviceManager();
    // Two devices of one type, the first of them open.
    devices.addAudioDeviceType (std::make_unique<TwoOutputs>());
    // The type is chosen before the setup is applied, because the name "Desk" is looked up among
    // the devices of the current type.
    devices.setCurrentAudioDeviceType ("Wired", true);
    juce::AudioDeviceManager::AudioDeviceSetup first;
    first.outputDeviceName = "Desk";
    first.sampleRate = 44100.0;
    devices.setAudioDeviceSetup (first, true);
    // Asks the manager afresh each time, since a switch may replace the device object, and gives
    // an empty name while none is open.
    auto openName = [&] { auto* d = devices.getCurrentAudioDevice(); return d != nullptr ? d->getName() : juce::String(); };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return openName() == "Desk"; }, 10000)) << devices.getCurrentAudioDeviceType() << " / " << openName();

    struct Case
    {
        const char* what;
        juce::String body;
        int status;
        const char* device;
        double rate; // 0: unchanged
    };
    // The requested rates are deliberately odd ones, so the nearest usable rate has to be found:
    // 47000 is 1000 away from 48000 but 2900 from 44100, and 44000 is 100 away from 44100.
    // Starting at 44100, the first row moves the rate up and the second brings it back, so both
    // changes can be seen.
    const Case cases[] = {
        { "by name, with a rate", R"({"deviceId":"Desk","sampleRate":47000})", 200, "Desk", 48000.0 },
        { "by id, with a rate", R"({"deviceId":")" + OutputDeviceProfileManager::makeDeviceId ("Wired", "Desk") + R"(","sampleRate":44000})", 200, "Desk", 44100.0 },
        { "unknown device", R"({"deviceId":"Wired|Nowhere"})", 404, "Desk", 0.0 },
        { "no id", R"({"sampleRate":44100})", 400, "Desk", 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto* before = devices.getCurrentAudioDevice();
        // Copied as a number before the request: the switch may delete the device that before
        // points to, so afterwards the rate is read from a freshly fetched device.
        const auto beforeRate = before != nullptr ? before->getCurrentSampleRate() : 0.0;
        EXPECT_EQ (postStatus (httpPort, "/api/v1/system/output", c.body), c.status);
        EXPECT_EQ (openName(), c.device);
        if (auto* now = devices.getCurrentAudioDevice())
            EXPECT_EQ (now->getCurrentSampleRate(), c.rate > 0.0 ? c.rate : beforeRate);
    }
}

// The page itself knows neither the queue flow nor the visualisation; it calls two callbacks that
// have to be installed from outside. The test calls them as the skin would and looks for the
// result in the visualisation manager.
TEST_F (WindowWiring, NowPlayingSkinOpensTheVisualisationAndTheQueueFlow)
{
    auto* page = dynamic_cast<NowPlayingPageComponent*> (mc->getPageManager()->getPage (PageManager::Slot::NowPlaying));
    ASSERT_NE (page, nullptr);
    korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("lib"), { "a", "b" }, 2.0);
    // Checked first, because calling an empty std::function throws and would end the test with an
    // exception instead of a clear failure.
    ASSERT_TRUE (page->onOpenQueueFlow && page->onOpenVisualization);

    auto* vis = mc->getVisualizationManager();
    ASSERT_NE (vis, nullptr);
    // The null check comes first, as the manager may not have made the flow component yet.
    auto flowShown = [&] { return vis->getQueueCoverFlow() != nullptr && vis->getQueueCoverFlow()->isVisible(); };
    page->onOpenQueueFlow();
    EXPECT_TRUE (flowShown());

    page->onOpenVisualization();
    EXPECT_TRUE (mc->isVisualizationActive());
    // The second call tells "open" from "toggle": a toggling callback would have closed the
    // visualisation here.
    page->onOpenVisualization(); // already open: it stays
    EXPECT_TRUE (mc->isVisualizationActive());
    vis->exitVisualizationMode();
}

// Without a compositor the queue wall's window is opaque and paints the player's picture under
// it, frosted as glass: the player's logo and title are not seen beside the wall's own title.
// Measured on the wall's backdrop (what shows between its cards) against the window itself:
// neighbouring pixels differ much less than a dim alone leaves them.
TEST_F (WindowWiring, TheQueueWallFrostsThePlayerUnderIt)
{
    juce::StringArray names;
    for (int i = 0; i < 12; ++i)
        names.add ("t" + juce::String (i));
    // Tracks of 30 s keep the first one playing for as long as the pictures are taken.
    const auto tracks = korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("lib"), names, 30.0);
    juce::String ids;
    for (const auto& t : tracks)
        ids << (ids.isEmpty() ? "" : ",") << "\"" << remote::trackId (t.filePath) << "\"";
    ASSERT_EQ (postStatus (httpPort, "/api/v1/player/playTracks", "{\"trackIds\":[" + ids + "],\"startIndex\":0}"), 200);
    // The answer to the request is not taken as proof that the queue is in place; the wall is
    // opened after all twelve entries are there.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().playbackFiles.size() == 12; }, 10000));

    // Brightness differences of neighbouring pixels, on average, over the top left of a picture
    // of the window's size (its logo and title).
    const auto detail = [] (const juce::Image& picture, float pixelsPerUnit)
    {
        // At scale 1 this is the rectangle from x = 8 to 308 and y = 0 to 60. The scale factor
        // lets the same part be measured in a picture of another resolution.
        const juce::Rectangle<int> area (juce::roundToInt (8 * pixelsPerUnit), 0, juce::roundToInt (300 * pixelsPerUnit),
                                         juce::roundToInt (60 * pixelsPerUnit));
        double sum = 0.0;
        int n = 0;
        // The last row and column are left out, since each pixel is compared with its right and
        // its lower neighbour. At scale 1 that leaves 299 x 59 = 17641 pixels.
        for (int y = area.getY(); y < area.getBottom() - 1; ++y)
            for (int x = area.getX(); x < area.getRight() - 1; ++x)
            {
                const float b = picture.getPixelAt (x, y).getBrightness();
                sum += std::abs (b - picture.getPixelAt (x + 1, y).getBrightness()) + std::abs (b - picture.getPixelAt (x, y + 1).getBrightness());
                ++n;
            }
        // Expressed in steps of 8-bit brightness: a ramp rising by one step per pixel to the right
        // gives 1.0, and an even area gives 0. jmax keeps an empty area from dividing by zero.
        return 255.0 * sum / juce::jmax (n, 1);
    };
    // Measured before the wall opens, as the reference for the backdrop. The assertion below
    // matters because the final check is relative: on a blank corner it would compare noise with
    // noise.
    const double window = detail (mc->createComponentSnapshot (mc->getLocalBounds(), true, 1.0f), 1.0f);
    ASSERT_GT (window, 2.0) << "the window's top left shows nothing to frost";

    auto* vis = mc->getVisualizationManager();
    ASSERT_NE (vis, nullptr);
    vis->toggleQueueCoverFlow();
    auto* wall = vis->getQueueCoverFlow();
    ASSERT_TRUE (wall != nullptr && wall->isVisible());
    // Asked after the wall is shown. With a compositor there is no painted copy of the player to
    // measure, so the rest does not apply.
    if (! wall->paintsHostPicture())
        GTEST_SKIP() << "a compositor shows what lies under the wall itself";
    // The wall fades in; measuring it half way would mix the fade into the result.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return wall->popupAlpha >= 1.0f; }, 10000));
    // The returned image is dropped on purpose. The call makes the wall paint at its present size
    // before its backdrop picture is fetched.
    wall->createComponentSnapshot (wall->getLocalBounds(), true, 1.0f);
    const auto& backdropPicture = wall->getBackdropPicture();
    ASSERT_TRUE (backdropPicture.isValid());
    // Equal widths mean that the scale of 1 picks out the same corner in both pictures; otherwise
    // the two figures could not be compared.
    ASSERT_EQ (backdropPicture.getWidth(), mc->getWidth());
    const double backdrop = detail (backdropPicture, 1.0f);
    // A dim multiplies all differences by one factor, so a dim to 30 % leaves 30 % of the detail.
    // Less than 6 % takes a blur: with 5.0 measured in the window, the backdrop has to stay under
    // 0.3.
    EXPECT_LT (backdrop, window * 0.06) << "the window's own detail " << window;
    vis->toggleQueueCoverFlow();
}

// A remote that edits, replaces or clears the queue while the wall shows it: the wall shows the queue
// that plays, its playing card the entry that plays.
TEST_F (WindowWiring, TheQueueWallFollowsRemoteChangesOfTheQueue)
{
    const auto tracks = korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("lib"), { "a", "b", "c", "d" }, 30.0);
    // Returns the id already in JSON quotes, ready to be joined into the bodies below.
    auto id = [&] (int i) { return "\"" + remote::trackId (tracks[i].filePath) + "\""; };
    auto* vis = mc->getVisualizationManager();
    ASSERT_NE (vis, nullptr);
    auto& engine = mc->getPlaybackEngine();
    // Starting at index 2 puts two entries before the playing one, so the first edit shifts its
    // index and a wall that kept the old number would mark the wrong card.
    ASSERT_EQ (postStatus (httpPort, "/api/v1/player/playTracks", "{\"trackIds\":[" + id (0) + "," + id (1) + "," + id (2) + "],\"startIndex\":2}"), 200);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.currentIndex.load() == 2; }, 10000));
    vis->toggleQueueCoverFlow();
    auto* wall = vis->getQueueCoverFlow();
    ASSERT_TRUE (wall != nullptr && wall->isVisible());

    auto shown = [wall]
    {
        juce::StringArray titles;
        for (auto& item : wall->items)
            titles.add (item.file.title);
        return titles.joinIntoString (" ");
    };
    // An index outside the list, as when nothing plays, gives an empty title, which is what the
    // row for the cleared queue expects.
    auto playingCard = [wall] { return juce::isPositiveAndBelow (wall->playingIndex, wall->items.size()) ? wall->items[wall->playingIndex].file.title : juce::String(); };
    EXPECT_EQ (shown(), "a b c");

    struct Case { const char* what; const char* route; juce::String body; juce::String queue, playing; };
    // Each row starts from the queue the previous one left, so the order is fixed. The playing
    // index goes 2, then 1 after the removal, 2 after the insertion at the front and 0 after the
    // move, while the playing title stays "c" throughout. The new list then starts at its second
    // entry, "a".
    const Case cases[] = {
        { "an entry before the playing one removed", "/api/v1/player/queue/remove", "{\"index\":0}", "b c", "c" },
        { "a track added at the front", "/api/v1/player/queue/add", "{\"trackId\":" + id (3) + ",\"position\":0}", "d b c", "c" },
        { "the playing entry moved to the front", "/api/v1/player/queue/move", "{\"from\":2,\"to\":0}", "c d b", "c" },
        { "a new list played", "/api/v1/player/playTracks", "{\"trackIds\":[" + id (1) + "," + id (0) + "],\"startIndex\":1}", "b a", "a" },
        { "the queue cleared", "/api/v1/player/queue/clear", "{}", "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (postStatus (httpPort, c.route, c.body), 200);
        // List and playing card are waited for together, because they may be updated by separate
        // messages; a check of one right after the other could catch the wall between the two.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return shown() == c.queue && playingCard() == c.playing; }, 10000))
            << shown() << " / " << playingCard();
        EXPECT_TRUE (wall->isVisible());
    }

    // Cleared while the wall is closed: opened again, it shows the empty queue, not the last one.
    ASSERT_EQ (postStatus (httpPort, "/api/v1/player/playTracks", "{\"trackIds\":[" + id (0) + "," + id (1) + "],\"startIndex\":0}"), 200);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return shown() == "a b"; }, 10000)) << shown();
    vis->toggleQueueCoverFlow();
    // Closing is waited for as well, so that the clear below really reaches a hidden wall.
    ASSERT_TRUE (runMessageLoopUntil ([wall] { return ! wall->isVisible(); }, 10000));
    EXPECT_EQ (postStatus (httpPort, "/api/v1/player/queue/clear", "{}"), 200);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return engine.playbackFiles.isEmpty(); }, 10000));
    vis->toggleQueueCoverFlow();
    // The pointer from before is used again: closing hides the wall and does not delete it. That
    // is also why an old list could survive in it.
    EXPECT_TRUE (wall->isVisible());
    EXPECT_TRUE (shown().isEmpty()) << shown();
    vis->toggleQueueCoverFlow();
}

// Once the queue is gone, nothing names a track that Play cannot start: the bar and the remotes'
// now-playing show nothing, whether the queue was cleared or its last entry removed, and Play
// stays a no-op there.
TEST_F (WindowWiring, AnEmptiedQueueLeavesNoTrackNamedThatPlayCannotStart)
{
    const auto tracks = korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("lib"), { "a", "b" }, 30.0);
    auto& bar = mc->getBottomBar();

    struct Case
    {
        const char* what;
        const char* ids; // indices into tracks
        bool paused;
        std::function<void()> empty;
    };
    // The rows cover clearing and removing, playing and paused, remote and local. The digits pick
    // the tracks: "01" queues a and b, while "1" queues b alone, so removing index 0 leaves
    // nothing.
    const Case cases[] = {
        { "HTTP queue clear while playing", "01", false, [&] { EXPECT_EQ (postStatus (httpPort, "/api/v1/player/queue/clear", "{}"), 200); } },
        { "HTTP queue clear while paused", "01", true, [&] { EXPECT_EQ (postStatus (httpPort, "/api/v1/player/queue/clear", "{}"), 200); } },
        { "the window's ClearQueue command", "01", false, [&] { mc->getMenuCommandManager()->perform (MenuCommandManager::clearQueue); } },
        { "HTTP remove of the only entry while playing", "0", false, [&] { EXPECT_EQ (postStatus (httpPort, "/api/v1/player/queue/remove", "{\"index\":0}"), 200); } },
        { "HTTP remove of the only entry while paused", "1", true, [&] { EXPECT_EQ (postStatus (httpPort, "/api/v1/player/queue/remove", "{\"index\":0}"), 200); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::StringArray ids;
        // One character is one index, '1' - '0' = 1, so this notation reaches no further than ten
        // tracks.
        for (auto* i = c.ids; *i != 0; ++i)
            ids.add ("\"" + remote::trackId (tracks[*i - '0'].filePath) + "\"");
        const auto first = tracks[c.ids[0] - '0'].title;
        ASSERT_EQ (postStatus (httpPort, "/api/v1/player/playTracks", "{\"trackIds\":[" + ids.joinIntoString (",") + "],\"startIndex\":0}"), 200);
        // Engine and bar are both waited for, as the bar learns of a new track through a later
        // message. Emptying the queue before that message ran would let the title turn up late and
        // blur the result.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().isPlaying.load() && bar.getTitle() == first; }, 10000)) << bar.getTitle();
        if (c.paused)
        {
            engine().pause();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! bar.playButton.isPlaying(); }, 10000));
        }
        // Shows that the remote's answer does name the track beforehand; without this the void
        // value further down would prove nothing.
        EXPECT_EQ (getData (httpPort, "/api/v1/player/nowplaying")["track"]["title"].toString(), first);

        c.empty();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().playbackFiles.isEmpty(); }, 10000));
        // The queue is empty in the engine before the bar has heard of it. Running the posted
        // messages delivers that news, and the checks after it see the final state.
        ASSERT_TRUE (korvotest::runPostedMessages());
        EXPECT_EQ (bar.getTitle(), "");
        EXPECT_EQ (bar.totalTimeLabel.getText(), "0:00");
        EXPECT_TRUE (getData (httpPort, "/api/v1/player/nowplaying")["track"].isVoid());

        // Play over the API answers and starts nothing, and still nothing is named.
        EXPECT_EQ (postStatus (httpPort, "/api/v1/player/play", "{}"), 200);
        ASSERT_TRUE (korvotest::runPostedMessages());
        EXPECT_FALSE (engine().isPlaying.load());
        EXPECT_FALSE (bar.playButton.isPlaying());
        EXPECT_EQ (bar.getTitle(), "");
        // Fetched once, so the missing track and the stopped state come from the same answer.
        const auto now = getData (httpPort, "/api/v1/player/nowplaying");
        EXPECT_TRUE (now["track"].isVoid());
        EXPECT_FALSE ((bool) now["isPlaying"]);
    }
}

// A stop rewinds the track: the transport bar then shows 0:00 and its seek bar at the start,
// whether the stop came from the window or from a remote, playing or paused; the track stays
// loaded and keeps its length.
TEST_F (WindowWiring, TheTransportBarShowsTheStartAfterEveryStop)
{
    const auto tracks = korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("lib"), { "a", "b" }, 30.0);
    // A complete JSON array, used by every row: each one loads and starts the list anew and so
    // does not depend on how the previous row ended.
    const auto ids = "[\"" + remote::trackId (tracks[0].filePath) + "\",\"" + remote::trackId (tracks[1].filePath) + "\"]";
    auto* osc = engine().oscManager.get();
    ASSERT_NE (osc, nullptr);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return osc->boundReceiverPort() > 0; }, 10000));
    auto& bar = mc->getBottomBar();

    struct Case
    {
        const char* what;
        bool paused;
        std::function<void()> stop;
    };
    // Remote stops are tried both playing and paused. The paused rows matter because the engine is
    // already not playing there, so a bar that reacted to a change of the playing state alone
    // would keep its old position.
    const Case cases[] = {
        { "HTTP stop while playing", false, [&] { EXPECT_EQ (postStatus (httpPort, "/api/v1/player/stop", "{}"), 200); } },
        { "HTTP stop while paused", true, [&] { EXPECT_EQ (postStatus (httpPort, "/api/v1/player/stop", "{}"), 200); } },
        { "OSC stop while playing", false, [&] { sendOsc (osc->boundReceiverPort(), "/player/stop"); } },
        { "OSC stop while paused", true, [&] { sendOsc (osc->boundReceiverPort(), "/player/stop"); } },
        { "the window's Stop command", true, [&] { mc->getMenuCommandManager()->perform (MenuCommandManager::stop); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_EQ (postStatus (httpPort, "/api/v1/player/playTracks", "{\"trackIds\":" + ids + ",\"startIndex\":0}"), 200);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().isPlaying.load() && bar.playButton.isPlaying(); }, 10000));
        if (c.paused)
        {
            engine().pause();
            ASSERT_TRUE (runMessageLoopUntil ([&] { return ! bar.playButton.isPlaying(); }, 10000));
        }
        // 12 s of 30 s is 0.4 on the seek bar and "0:12" on the label, well away from the start
        // that the stop has to restore.
        engine().seekToPosition (12.0);
        ASSERT_TRUE (runMessageLoopUntil ([&] { return bar.currentTimeLabel.getText() == "0:12"; }, 10000))
            << bar.currentTimeLabel.getText();
        // The tolerance of 0.01 is 0.3 s of the 30 s track, which leaves room for playback moving
        // on in the rows that are not paused.
        ASSERT_NEAR (bar.seekBar.getProgress(), 0.4, 0.01);

        c.stop();
        // The stop has run once the track is back at its start (an OSC message comes later);
        // its news to the listeners is posted by then.
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! engine().isPlaying.load() && engine().transportSource.getCurrentPosition() == 0.0; }, 10000));
        // Needed between the engine's stop and the checks: the bar changes when the posted news
        // runs, not when the position is reset.
        ASSERT_TRUE (korvotest::runPostedMessages());
        EXPECT_FALSE (bar.playButton.isPlaying());
        EXPECT_EQ (bar.currentTimeLabel.getText(), "0:00");
        EXPECT_EQ (bar.seekBar.getProgress(), 0.0);
        // The length and title show that the stop did not unload the track, which would also have
        // put the position at 0:00.
        EXPECT_EQ (bar.totalTimeLabel.getText(), "0:30");
        EXPECT_EQ (bar.getTitle(), "a");
    }
}

// Two halves: the local lists exist because the page was given its engine, and a model that cannot
// be reached turns the "analysing" summary into a lasting message instead of an endless wait.
TEST_F (WindowWiring, HomeHasTheRecommendationsAndSaysWhenNoProfileCanCome)
{
    auto* home = dynamic_cast<WebViewHomeComponent*> (mc->getPageManager()->getPage (PageManager::Slot::Home));
    ASSERT_NE (home, nullptr);
    korvotest::addSilentTracks (mc->getMusicLibrary(), tmp.file ("lib"), { "a", "b", "c" }, 2.0);
    ASSERT_NE (home->recommendationEngine, nullptr) << "the page built before the engine was never given it";

    // Local picks are lists (with titles), not the "not available" nulls of a page without engine.
    const auto local = home->buildLocalRecommendationsJson ({});
    for (auto key : { "hot", "discovery", "gems", "mood", "fresh" })
        EXPECT_TRUE (local.getProperty (key, {}).isObject()) << key;

    // While the model may still answer it analyses; once it failed the chip is gone and the
    // summary says what to set up.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! home->recommendationEngine->requestInProgress.load(); }, 30000));
    juce::StringArray scripts;
    // Collects the scripts meant for the web page. The lambda refers to a local array, so the sink
    // is taken out again before the test returns.
    home->scriptSink = [&scripts] (const juce::String& s) { scripts.add (s); };
    // Points the engine at a local port where nothing listens, so the request fails without
    // leaving the machine and whatever model settings exist are not used.
    home->recommendationEngine->configSource = []
    {
        AIRecommendationEngine::ApiConfig c;
        c.apiUrl = "http://127.0.0.1:9/v1";
        c.model = "none";
        return c;
    };
    home->loadAiData (WebViewHomeComponent::AiRefreshMode::Regenerate, {});
    // Read before the message loop runs again, while the request still counts as open.
    EXPECT_EQ (home->buildUserProfileJson().getProperty ("summary", {}).toString(), TRANS ("AnalyzingListeningHabits"));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return home->aiProfileFailed; }, 30000));
    const auto profile = home->buildUserProfileJson();
    EXPECT_EQ (profile.getProperty ("summary", {}).toString(), TRANS ("ListeningProfileNeedsModel"));
    // The array has to be there even though it is empty. The assertion also guards the next line,
    // as getArray() gives null for anything else.
    ASSERT_TRUE (profile.getProperty ("tags", {}).isArray());
    EXPECT_EQ (profile.getProperty ("tags", {}).getArray()->size(), 0);
    EXPECT_TRUE (scripts.joinIntoString ("\n").contains (TRANS ("ListeningProfileNeedsModel"))) << "the page was told";
    home->scriptSink = nullptr;
    home->recommendationEngine->configSource = nullptr;
}

TEST_F (WindowWiring, RemotePopupShowsACodeOnlyWithLanAccess)
{
    // A machine that has nothing but its loopback address cannot be reached from a phone, so no
    // code is expected there even with LAN access on. This keeps the test valid without a network.
    const bool reachable = remote::getLocalIpAddress() != "127.0.0.1";
    auto* dialogs = mc->getDialogManager();
    // Off, on, off again: the last round checks that a code shown once disappears when access is
    // withdrawn.
    for (const bool lan : { false, true, false })
    {
        SCOPED_TRACE (lan ? "LAN access on" : "LAN access off");
        setSettings ({ { remote::keys::httpLanAccess, lan } });
        dialogs->handleRemoteControlClicked();
        auto* popup = dialogs->getRemoteControlPopup();
        ASSERT_NE (popup, nullptr);
        ASSERT_TRUE (popup->isVisible());
        // With LAN access the code follows once the token is read from the keyring.
        if (lan && reachable)
            runMessageLoopUntil ([&] { return popup->qrView.isVisible(); }, 10000);
        EXPECT_EQ (popup->qrView.isVisible(), lan && reachable);
        EXPECT_EQ (popup->qrView.getImage().isValid(), lan && reachable);
        // The token is part of the address under the same condition as the code. It is read after
        // the wait, when it has been fetched.
        EXPECT_EQ (popup->getWebRemoteAddress().endsWith ("/#token=" + remote::HttpServer::knownLanToken()), lan && reachable)
            << popup->getWebRemoteAddress();
        // Depends on the setting alone, unlike the code: with LAN access on but no network address
        // the label must not claim that access is off.
        EXPECT_EQ (popup->lanAccessLabel.getText() == TRANS ("LanAccessOff"), ! lan);
        // The click handler toggles, so the popup has to be closed here; otherwise the next
        // round's call would close it instead of opening it with the new setting.
        dialogs->handleRemoteControlClicked(); // closes it
    }
}

// The page reports its playback state with a volume of its own player. That value has to follow
// the engine through a change, a starting fallback stream and muting.
TEST_F (WindowWiring, TheRadioPagesOwnPlayerFollowsThePlayersVolume)
{
    auto* pages = mc->getPageManager();
    // The page may not exist until its view is first shown, so it is created here when it is
    // missing.
    if (pages->getPage (PageManager::Slot::Radio) == nullptr)
        pages->showPageForView (MainView::Radio);
    auto* radio = dynamic_cast<WebViewRadioComponent*> (pages->getPage (PageManager::Slot::Radio));
    ASSERT_NE (radio, nullptr);
    ASSERT_EQ (radio->getPlaybackEngine(), &engine());

    // The default of -1 cannot be mistaken for a real level: a missing property fails the check
    // for 0.0 while muted as well as the one for 0.54.
    auto volume = [&] { return (double) radio->buildPlaybackStateVar().getProperty ("volume", -1.0); };
    // The level is stored as a float, and 0.54 has no exact float value; the tolerance of 1e-6
    // covers that rounding.
    engine().setVolumeLinear (0.54f);
    EXPECT_NEAR (volume(), 0.54, 1e-6);
    // A fallback stream starting leaves the level where it was.
    radio->radioFallbackStarted ({ "http://127.0.0.1:9/live", "Test FM" });
    EXPECT_NEAR (engine().volumeLinear, 0.54, 1e-6);
    EXPECT_NEAR (volume(), 0.54, 1e-6);
    engine().toggleMute();
    // Muting reports exactly 0 while the level itself is kept, so the second toggle brings 0.54
    // back without anyone setting it again.
    EXPECT_EQ (volume(), 0.0);
    engine().toggleMute();
    EXPECT_NEAR (volume(), 0.54, 1e-6);
    radio->radioFallbackStopped ({});
}

// The help button must open the window at the disclaimer topic, must not close the popup it sits
// in and must not report the function as unavailable.
TEST_F (WindowWiring, ToolsPopupHelpOpensTheDisclaimerAndLeavesThePopupOpen)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    auto* tools = mc->getToolsManager();
    std::vector<juce::String> unavailable;
    // Catches the report in a local vector instead of showing it. The lambda refers to that
    // vector, so it is removed at the end of the test.
    tools->reportUnavailable = [&] (const juce::String& key) { unavailable.push_back (key); };
    tools->handleToolsClicked();
    auto* popup = tools->getToolsPopup();
    ASSERT_NE (popup, nullptr);
    ASSERT_NE (popup->helpButton, nullptr);

    // triggerClick posts the click as a message, so nothing has happened when it returns; the loop
    // has to run before the window can appear.
    popup->helpButton->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return tools->getToolsHelpWindow() != nullptr && tools->getToolsHelpWindow()->isVisible(); }, 5000));
    auto* help = tools->getToolsHelpWindow();
    EXPECT_EQ (help->getPage()->getTopic(), HelpTopic::Disclaimer);
    EXPECT_TRUE (popup->isVisible());
    EXPECT_TRUE (unavailable.empty());

    // Closed and asked for again: the same window comes back.
    help->closeButtonPressed();
    EXPECT_FALSE (help->isVisible());
    popup->helpButton->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return help->isVisible(); }, 5000));
    // The pointer comparison holds because closing hides the window. A window made anew each time
    // would leave help dangling.
    EXPECT_EQ (tools->getToolsHelpWindow(), help);
    tools->reportUnavailable = nullptr;
}

// Starts with a and b as favourites, deletes one and imports c, so both lists of two differ in
// content and the count alone does not decide.
TEST_F (WindowWiring, FavouritesDeleteKeyRemovesAndImportAddsTheListedFiles)
{
    auto& library = mc->getMusicLibrary();
    const auto tracks = korvotest::addSilentTracks (library, tmp.file ("lib"), { "a", "b", "c" }, 1.0);
    library.addFavorite (tracks[0].filePath);
    library.addFavorite (tracks[1].filePath);
    mc->getPageManager()->showFavoritesPage (false, false);
    auto* page = dynamic_cast<FavoritesComponent*> (mc->getPageManager()->getPage (PageManager::Slot::Favorites));
    ASSERT_NE (page, nullptr);
    page->refreshContent();
    ASSERT_EQ (page->getTracks().size(), 2);

    // Delete on the selected row removes that favourite.
    page->getTable().selectRow (0);
    // The path is read before the key press, while the row still exists. It goes through
    // trackIndexForRow because a table row need not have the same number as the track in the list.
    const auto removed = page->getTracks()[page->trackIndexForRow (0)].filePath;
    EXPECT_TRUE (page->getTable().keyPressed (juce::KeyPress (juce::KeyPress::deleteKey)));
    EXPECT_FALSE (library.isFavorite (removed));
    EXPECT_EQ (page->getTracks().size(), 1);

    // Import: comments, blank lines, missing files and folders are passed over; paths are trimmed.
    const auto list = tmp.file ("list.m3u");
    // One usable line among five others: a header, a blank line, a missing file, a folder and the
    // removed favourite behind a "#". Of these c alone may be added, giving 1 + 1 = 2, and the
    // commented path must not bring the removed one back.
    list.replaceWithText ("#EXTM3U\n\n   " + tracks[2].filePath + "  \n/not/there.wav\n" + tmp.file ("lib").getFullPathName() + "\n#" + removed + "\n");
    // Stands in for the file dialog and answers at once, so the import is finished when
    // onImportClicked returns and no message loop is needed.
    page->chooseImportFile = [list] (std::function<void (const juce::File&)> chosen) { chosen (list); };
    ASSERT_TRUE (page->onImportClicked);
    page->onImportClicked();
    EXPECT_TRUE (library.isFavorite (tracks[2].filePath));
    EXPECT_FALSE (library.isFavorite (removed));
    EXPECT_EQ (page->getTracks().size(), 2);

    // Nothing chosen: nothing changes.
    page->chooseImportFile = [] (std::function<void (const juce::File&)> chosen) { chosen ({}); };
    page->onImportClicked();
    EXPECT_EQ (library.getFavoriteTracks (100, 0).size(), 2);
}

TEST_F (WindowWiring, DraggingALibraryFolderReordersTheFoldersAndKeepsTheShownOne)
{
    auto& library = mc->getMusicLibrary();
    const auto first = tmp.file ("First"), second = tmp.file ("Second");
    korvotest::addSilentTracks (library, first, { "a" }, 1.0);
    korvotest::addSilentTracks (library, second, { "b" }, 1.0);
    // The order counts: the folders go into the library and its database, the playlist items are
    // built from them, and the sidebar model is built from those items. Rebuilding the sidebar
    // first would leave it without the two rows.
    library.setLibraryFolders ({ first, second });
    library.database->saveFolders ({ first, second });
    library.rebuildPlaylistItems();
    auto& sidebar = *mc->getSidebarManager();
    sidebar.rebuildSidebarModelFromLibrary();

    auto& tree = sidebar.getFolderList();
    // Goes from a row to its playlist item and compares the item's id, which is the folder's path.
    // Rows whose index points to no item are passed over. It is evaluated anew at each use, since
    // a reorder moves the rows; -1 means not found.
    auto rowOf = [&] (const juce::File& folder)
    {
        const auto items = library.getPlaylistItems();
        const auto& rows = tree.getModel().rows;
        for (size_t r = 0; r < rows.size(); ++r)
            if (juce::isPositiveAndBelow (rows[r].playlistIndex, items.size()) && items[rows[r].playlistIndex].id == folder.getFullPathName())
                return (int) r;
        return -1;
    };
    ASSERT_GE (rowOf (first), 0);
    ASSERT_GE (rowOf (second), 0);
    sidebar.setCurrentPlaylistIndex (tree.getModel().rows[(size_t) rowOf (first)].playlistIndex);

    ASSERT_TRUE (tree.getListBox().onReorder);
    // With First above Second, dropping the lower row on the upper one turns [First, Second] into
    // [Second, First].
    tree.getListBox().onReorder (rowOf (second), rowOf (first)); // what a finished drag calls
    EXPECT_EQ (library.getLibraryFolders(), (juce::Array<juce::File> { second, first }));
    EXPECT_LT (rowOf (second), rowOf (first));
    // Compared by path, because the index of the shown folder changes with the move. A sidebar
    // that kept the number alone would now show Second.
    EXPECT_EQ (sidebar.getCurrentFolderPath(), first.getFullPathName()) << "the folder shown stays the current one";

    // A row onto itself, or outside the list, changes nothing.
    for (const auto& [from, to] : { std::pair { rowOf (first), rowOf (first) }, std::pair { -1, rowOf (first) }, std::pair { rowOf (first), 999 } })
    {
        tree.getListBox().onReorder (from, to);
        EXPECT_EQ (library.getLibraryFolders(), (juce::Array<juce::File> { second, first })) << from << " -> " << to;
    }
}

TEST_F (WindowWiring, DeviceSwitchShowsTheNewProfileInTheDspWindow)
{
    auto& devices = engine().getDeviceManager();
    // Named as the devices it opens name their type, so that the handler finds them listed.
    devices.addAudioDeviceType (std::make_unique<TwoOutputs> ("Recording"));
    devices.setCurrentAudioDeviceType ("Recording", true);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.outputDeviceName = "Desk";
    setup.sampleRate = 44100.0;
    devices.setAudioDeviceSetup (setup, true);
    auto& handler = mc->getShellManager()->outputDevices;
    auto* opened = devices.getCurrentAudioDevice();
    ASSERT_NE (opened, nullptr);
    // Built from the type name the opened device reports, as the handler's id has to be equal to
    // it character by character.
    const auto desk = OutputDeviceProfileManager::makeDeviceId (opened->getTypeName(), "Desk");
    const auto phones = OutputDeviceProfileManager::makeDeviceId (opened->getTypeName(), "Phones");
    // The handler takes note of the new device later than the manager opens it. The profile below
    // is captured after that, so that taking over the desk does not interfere with it.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return handler.currentOutputDeviceId == desk; }, 10000)) << handler.currentOutputDeviceId;

    // The headphones keep the equaliser on, the desk speakers off; the desk plays now.
    auto& eq = engine().equalizer;
    ASSERT_NE (engine().effectBank, nullptr);
    // captureDsp stores the state the effects have at that moment, so the switch is set before it
    // and set back after it. The phones' profile then says "on", while the running equaliser is
    // off for the desk.
    eq.bypassed = false;
    engine().outputProfiles.captureDsp (phones, *engine().effectBank);
    eq.bypassed = true;
    auto* panel = korvotest::openDspWindow (*mc);
    ASSERT_NE (panel, nullptr);
    auto* eqControl = panel->getEqualizerControl();
    ASSERT_NE (eqControl, nullptr);
    // Looks the row up by its id, so the order of the sidebar does not matter; a missing row
    // counts as not lit.
    auto eqRowLit = [&]
    {
        for (auto* row : panel->getSidebar().items)
            if (row->itemId == 0)
                return row->active;
        return false;
    };
    // The starting state has to be the opposite of the expected one in all three places, otherwise
    // the checks after the switch could pass with nothing updated.
    ASSERT_FALSE (eqControl->powerSwitch.isOn());
    ASSERT_FALSE (eqRowLit());
    ASSERT_EQ (panel->getSidebar().deviceSelector.getText(), "Desk");

    // Another device opens (as a switch in the system would): its profile comes back and the
    // window shows it, switch, sidebar dot and device box alike.
    setup.outputDeviceName = "Phones";
    devices.setAudioDeviceSetup (setup, true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return handler.currentOutputDeviceId == phones; }, 10000)) << handler.currentOutputDeviceId;
    EXPECT_FALSE (eq.bypassed.load());
    EXPECT_TRUE (eqControl->powerSwitch.isOn());
    EXPECT_TRUE (eqRowLit());
    EXPECT_EQ (panel->getSidebar().deviceSelector.getText(), "Phones");
}

// Playing from the list selects the played row in its table, while a list brought along by some
// other page leaves the table alone, even though it holds the same files here.
TEST_F (WindowWiring, PlayingARowOfTheListSelectsItThereAndOtherPlaysDoNot)
{
    auto& library = mc->getMusicLibrary();
    const auto folder = tmp.file ("Album");
    folder.createDirectory();
    for (auto* name : { "one", "two", "three", "four" })
        korvotest::writeSilentWav (folder.getChildFile (juce::String (name) + ".wav"), 1.0, 8000.0, 1);
    // Added as a user adds a folder: through the window's import.
    mc->getImportManager()->loadFolder (folder);
    // The import runs in the background: the overlay has to be gone and the folder listed before
    // it can be chosen in the sidebar.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! mc->getImportManager()->isOverlayShown() && library.getLibraryFolders().size() == 1; }, 60000));
    ASSERT_TRUE (korvotest::chooseFolderInSidebar (*mc, folder));
    auto* panel = mc->getPlaylistPanelManager()->getCurrentPanel();
    ASSERT_NE (panel, nullptr);
    std::shared_ptr<const juce::Array<MusicFile>> files;
    // files is assigned inside the condition, so the list that passed the test is the one kept.
    // The shared pointer holds it even if the library puts a new one in its place.
    ASSERT_TRUE (runMessageLoopUntil ([&] { files = library.getViewPlaylistFiles(); return files != nullptr && files->size() == 4; }, 10000))
        << (files != nullptr ? files->size() : -1);
    auto& table = panel->page.getTable();

    struct Case
    {
        const char* what;
        int row;
        bool selects;
        std::function<void()> play;
    };
    // A copy, so the expected paths stay the same whatever playing does to the library's view.
    const auto list = *files;
    // The rows 2, 1 and 3 all differ, so every wait for currentFile sees a real change and cannot
    // be satisfied by the track of the previous case.
    const Case cases[] = {
        { "a row of the list (Return, the track menu)", 2, true, [&] { mc->playSelectedFile (2); } },
        { "another row of the list", 1, true, [&] { mc->playSelectedFile (1); } },
        { "a list handed over by a page", 3, false, [&] { mc->playFileAtIndex (list, 3); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Clears the previous case's selection, which would otherwise be counted in the next one.
        table.deselectAllRows();
        c.play();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return engine().currentFile.filePath == list[c.row].filePath; }, 10000))
            << engine().currentFile.filePath;
        const int selected = table.getSelectedRow();
        // Without a selection there is no row to look up, so this case ends here.
        if (! c.selects)
        {
            EXPECT_EQ (table.getNumSelectedRows(), 0);
            continue;
        }
        EXPECT_EQ (table.getNumSelectedRows(), 1);
        // Compared by path and not by row number: the table may sort its rows differently from the
        // list the index refers to.
        const auto* shown = panel->page.getCachedRowData (selected);
        ASSERT_NE (shown, nullptr);
        EXPECT_EQ (shown->filePath, list[c.row].filePath);
    }
}

// What the window's icon must hold: the composed tile, not premultiplied, row by row.
static std::vector<juce::uint32> iconProperty (const juce::Image& tile)
{
    // Width and height come first, then the pixels, so pixel (x, y) is at 2 + y * width + x.
    // getPixelAt returns plain colour values: half-transparent red is 0x80ff0000 and not the
    // premultiplied 0x80800000.
    std::vector<juce::uint32> v { (juce::uint32) tile.getWidth(), (juce::uint32) tile.getHeight() };
    for (int y = 0; y < tile.getHeight(); ++y)
        for (int x = 0; x < tile.getWidth(); ++x)
            v.push_back (tile.getPixelAt (x, y).getARGB());
    return v;
}

// The icon is read back from the native window and compared value by value with a tile composed
// from the same cover and progress, so both the picture and its byte layout are checked.
TEST_F (WindowWiring, TheWindowsIconShowsTheCoverAndThePlayedPart)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    juce::DocumentWindow window ("main", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (false);
    window.setContentNonOwned (mc.get(), false);
    window.setBounds (40, 40, 1000, 620);
    window.setVisible (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.getPeer() != nullptr && window.isShowing(); }, 10000));
    // The native handle comes as a pointer although it is a number; it is narrowed by way of an
    // integer of pointer size.
    const auto handle = (unsigned long) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();

    juce::Image cover (juce::Image::ARGB, 300, 300, true);
    cover.clear (cover.getBounds(), juce::Colours::red);
    // The tile's state belongs to the process, not to the window, so it is reset before the first
    // update and again at the end, and no test inherits the cover of another.
    PlatformUtils::resetDockTileForTesting();
    struct Case
    {
        juce::Image art;
        double progress;
    };
    // Playing half way, then released: the program's own icon in the square, no ring.
    for (const auto& c : { Case { cover, 0.5 }, Case { {}, 0.0 } })
    {
        const auto expected = iconProperty (PlatformUtils::composeDockIconImage (c.art, c.progress));
        PlatformUtils::updateDockTile (c.art, c.progress);
        EXPECT_TRUE (runMessageLoopUntil ([&] { return PlatformUtils::readWindowIconProperty (handle) == expected; }, 5000))
            << "progress " << c.progress << ": the window's icon holds " << PlatformUtils::readWindowIconProperty (handle).size()
            << " values, the tile " << expected.size();
    }
    const auto released = PlatformUtils::readWindowIconProperty (handle);
    // A tile of 128 x 128 pixels plus the two size values makes 16386 entries. The assertion also
    // protects the index used on the next line.
    ASSERT_EQ (released.size(), 2u + 128u * 128u);
    // 2 + 64 * 128 + 64 = 8258 is the pixel (64, 64) in the middle of the tile, which the plain
    // red cover would make opaque red.
    EXPECT_NE (released[2 + 64 * 128 + 64], 0xffff0000u) << "the cover stayed after the track was released";
    PlatformUtils::resetDockTileForTesting();
    window.clearContentComponent();
}
