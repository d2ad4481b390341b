/*
 * Drives a player engine with OSC commands over real loopback sockets and checks both the replies
 * and the engine's state afterwards. A command goes from the controller's sender to the player's
 * receiver, through onMessage to runOscCommand, whose jobs run on the message loop that the tests
 * pump while they wait. Replies travel back to a second port, where a reader thread stores them
 * under a lock. The large table of commands runs over UDP and again over TCP, and its cases share
 * one engine, so their order matters. Further tests cover number parsing, a stopped engine,
 * reconnecting during playback and the length of log lines.
 */
#include "RemoteRig.h"
#include "Remote/EngineRemote.h"
#include "Remote/OscManager.h"
#include "Utils/SharedSettings.h"
#include "Support/FileSizeLimit.h"

#include <gtest/gtest.h>
#include <thread>

using namespace remote;

namespace
{
// A controller on 127.0.0.1: sends commands to the player's receiver and collects every reply
// the player sends to the controller's own port.
class Controller
{
public:
    // Binds the reply port first and starts the reader last, in the body, when all members exist,
    // because readLoop uses the sockets, the flag and the lock straight away. Port 0 lets the
    // system choose a free port, so the real number has to be asked for after binding. A failed
    // bind shows in ok, which the tests assert before they send anything.
    explicit Controller (OscManager::Protocol p) : protocol (p)
    {
        if (p == OscManager::Protocol::UDP)
        {
            udp = std::make_unique<juce::DatagramSocket> (false);
            ok = udp->bindToPort (0, "127.0.0.1");
            replyPort = udp->getBoundPort();
        }
        else
        {
            listener = std::make_unique<juce::StreamingSocket>();
            ok = listener->createListener (0, "127.0.0.1");
            replyPort = listener->getBoundPort();
        }
        reader = std::thread ([this] { readLoop(); });
    }

    // Joining here keeps the thread from outliving the sockets and the vector it uses. The waits
    // in readLoop last at most 100 ms, so the flag is noticed soon.
    ~Controller()
    {
        stopping = true;
        reader.join();
    }

    // Must succeed before send() is used: over TCP the tcp socket does not exist until here. For
    // UDP this only fixes the target, while TCP really connects and gives up after 5000 ms.
    // Replies do not come back on this connection but on the one the player opens to replyPort.
    bool connectTo (int playerPort)
    {
        if (protocol == OscManager::Protocol::UDP)
            return udpSender.connect ("127.0.0.1", playerPort);
        tcp = std::make_unique<juce::StreamingSocket>();
        return tcp->connect ("127.0.0.1", playerPort, 5000);
    }

    // The TCP branch writes the encoded bytes itself, since juce::OSCSender sends datagrams only.
    void send (const juce::String& address, const juce::Array<juce::var>& args)
    {
        if (protocol == OscManager::Protocol::TCP)
        {
            auto bytes = encodeOscMessage (address, args);
            tcp->write (bytes.getData(), (int) bytes.getSize());
            return;
        }
        udpSender.send (makeOscMessage (address, args));
    }

    // Returns a copy made under the lock, so a caller can walk it while the reader thread goes on
    // adding messages.
    std::vector<ParsedOscMessage> replies() const
    {
        std::lock_guard<std::mutex> l (lock);
        return received;
    }

    // Forgets only what has arrived so far; a reply still on its way is stored afterwards. Callers
    // therefore need to know that earlier commands are finished before they clear.
    void clear()
    {
        std::lock_guard<std::mutex> l (lock);
        received.clear();
    }

    bool ok = false;
    int replyPort = 0;

private:
    // Called on the reader thread. The batch is taken by value so its messages can be moved into
    // the shared list, in the order they were decoded.
    void keep (std::vector<ParsedOscMessage> ms)
    {
        std::lock_guard<std::mutex> l (lock);
        for (auto& m : ms)
            received.push_back (std::move (m));
    }

    // Polls until stopping is set. UDP reads one datagram per pass; TCP first accepts the player's
    // connection and then reads from it, holding one peer at a time.
    void readLoop()
    {
        // 65536 bytes exceed the largest possible UDP payload, so a datagram is never cut off by
        // the buffer.
        std::vector<char> buffer (65536);
        std::unique_ptr<juce::StreamingSocket> peer;
        // Lives across passes because TCP keeps no message borders: one read may end in the middle
        // of a message, and the next feed() has to continue it.
        OscStreamDecoder stream;
        while (! stopping)
        {
            if (udp != nullptr)
            {
                // Zero is a timeout and a negative value an error; both go back to the loop
                // condition, where stopping is tested.
                if (udp->waitUntilReady (true, 100) <= 0)
                    continue;
                auto n = udp->read (buffer.data(), (int) buffer.size(), false);
                if (n <= 0)
                    continue;
                OscStreamDecoder one; // a datagram is one whole message
                auto ms = one.feed (buffer.data(), (size_t) n);
                // No more bytes will follow for this decoder, so whatever feed() held back is
                // fetched now and placed after the messages it returned.
                auto rest = one.flush();
                ms.insert (ms.end(), rest.begin(), rest.end());
                keep (std::move (ms));
                continue;
            }
            if (peer == nullptr)
            {
                // waitForNextConnection() blocks, so it is called only once a connection is
                // waiting; otherwise the destructor's join could hang.
                if (listener->waitUntilReady (true, 100) > 0)
                    peer.reset (listener->waitForNextConnection());
                continue;
            }
            if (peer->waitUntilReady (true, 100) <= 0)
                continue;
            auto n = peer->read (buffer.data(), (int) buffer.size(), false);
            // A socket that is ready but yields no bytes has been closed or has failed. Dropping
            // the peer sends the next pass back to accepting, so the player can connect again.
            if (n <= 0)
            {
                peer.reset();
                continue;
            }
            keep (stream.feed (buffer.data(), (size_t) n));
        }
    }

    OscManager::Protocol protocol;
    std::unique_ptr<juce::DatagramSocket> udp;
    std::unique_ptr<juce::StreamingSocket> listener, tcp;
    juce::OSCSender udpSender;
    std::thread reader;
    // Atomic because the destructor sets it on one thread while the reader tests it on another.
    std::atomic<bool> stopping { false };
    // Guards received, and nothing else. It is mutable so that the const replies() can take it.
    mutable std::mutex lock;
    std::vector<ParsedOscMessage> received;
};

// Counts instead of setting flags, so a case can save the number beforehand and tell a new
// announcement from an earlier one.
struct EngineEvents : PlaybackStateListener
{
    void onDspStateChanged() override { ++dspChanges; }
    void onPlaybackModeChanged (int) override { ++modeChanges; }
    int dspChanges = 0, modeChanges = 0;
};


// A player with its OSC link on loopback ports and a controller at the other end.
struct OscRemote
{
    // The controller is built in the initialiser list because the player's sender needs its
    // replyPort. A failure at any step leaves ok false, and the tests stop there.
    explicit OscRemote (OscManager::Protocol p) : controller (p)
    {
        auto& e = engine();
        e.remoteServices = remote::makeEngineRemoteServices();
        e.oscManager.reset (new OscManager());
        auto* osc = e.oscManager.get();
        // Set before the receiver is connected, so the first message already finds its handler.
        // The raw osc pointer is held by a callback that belongs to the same manager.
        osc->onMessage = [&e, osc] (const ParsedOscMessage& m) { runOscCommand (e, *osc, m); };
        // The && chain also fixes the order: boundReceiverPort() is asked only after
        // connectReceiver() with port 0 has been given a real port.
        ok = controller.ok && osc->connectReceiver (0, p) && osc->connectSender ("127.0.0.1", controller.replyPort, p)
             && controller.connectTo (osc->boundReceiverPort());
        e.addPlaybackListener (&events);
    }

    // The listener is taken off while events still exists, and the remote link is shut down before
    // the plug-ins go, so no command can reach a plug-in during removal. Removing index 0 until
    // the list is empty works for any number of plug-ins, none included.
    ~OscRemote()
    {
        engine().removePlaybackListener (&events);
        engine().shutdownRemoteControl();
        while (! engine().pluginManager.plugins.empty())
            engine().pluginManager.removePlugin (0);
    }

    PlaybackEngine& engine() { return rig.rig.engine; }

    // Sends one command, then "/spectrum" as a marker: the jobs run in order, so once the
    // marker's reply is in, the command has run. Returns the replies to the command alone.
    juce::String exchange (const juce::String& address, const juce::Array<juce::var>& args)
    {
        // Without this, a marker reply left from the previous exchange would end the wait too
        // early.
        controller.clear();
        controller.send (address, args);
        controller.send ("/spectrum", {});
        std::vector<ParsedOscMessage> before;
        const bool marked = korvotest::runMessageLoopUntil ([&]
        {
            auto all = controller.replies();
            // The marker is the first "/spectrum/data", except when the command is "/spectrum"
            // itself: then index 0 holds the command's own reply and the marker must come later.
            // With two such replies, index 0 is passed over, index 1 ends the search and one
            // message is returned. For a command without replies the marker sits at index 0 and
            // the result is empty.
            for (size_t i = 0; i < all.size(); ++i)
                if (all[i].address == "/spectrum/data" && (address != "/spectrum" || i > 0))
                    return before.assign (all.begin(), all.begin() + (long) i), true;
            return false;
        }, 20000);
        // A timeout gives a text that matches no expected reply, so it cannot be taken for a
        // command that rightly stayed silent.
        return marked ? remotetest::oscSummary (before) : juce::String ("(no marker reply)");
    }

    // Declared first, so it is destroyed last: the engine outlives the controller and the
    // listener.
    remotetest::RemoteRig rig { false };
    Controller controller;
    EngineEvents events;
    bool ok = false;
};

// Gives bare file names, not paths, and keeps the order of the list, so callers can check the play
// order as well as the contents.
juce::StringArray pathsOf (const juce::Array<MusicFile>& files)
{
    juce::StringArray out;
    for (auto& f : files)
        out.add (juce::File (f.filePath).getFileName());
    return out;
}

// The listed file names in name order (the library lists a playlist in its own order).
juce::String sortedNames (const juce::Array<MusicFile>& files)
{
    auto names = pathsOf (files);
    names.sort (false);
    return names.joinIntoString (",");
}

// Passes the enabled state, the opposite of a bypass flag: true here makes bypassStates() print
// "0".
void setAllEffectSwitches (PlaybackEngine& e, bool enabled)
{
    e.forEachEffectToggle ([enabled] (const char*, int, std::function<bool()>, std::function<void (bool)> set) { set (enabled); });
}

// One character per switch in the engine's table order, "0" for enabled and "1" for bypassed, so a
// single comparison shows whether any of these switches moved.
juce::String bypassStates (PlaybackEngine& e)
{
    juce::String s;
    e.forEachEffectToggle ([&s] (const char*, int, std::function<bool()> isEnabled, std::function<void (bool)>) { s << (isEnabled() ? "0" : "1"); });
    return s;
}

// Reads the ratio back through the parameter bridge, so it shows what the effect reports and not
// what was sent. The bridge is searched by id.
double compressorRatio (PlaybackEngine& e)
{
    return e.parameterBridge.find ("compressor")->getState()["single_ratio"];
}

// The playlist's paths as stored, sorted: also those that show in no track list.
juce::String storedPaths (MusicLibrary& lib, const juce::String& id)
{
    for (auto& p : lib.getUserPlaylists())
        if (p.id == id)
        {
            // Sorts a copy, which leaves the playlist's own order alone.
            auto paths = p.tracks;
            paths.sort (false);
            return paths.joinIntoString ("|");
        }
    // Keeps a missing playlist apart from one that exists but is empty, which gives an empty text.
    return "(no playlist)";
}

// The effect is named by its bridge id, which can differ from the name in "/dsp/list":
// "ambi_spatial" here is "ambisonic_spatial" there. The result of find() is used unchecked, so the
// id must exist.
double stateValue (PlaybackEngine& e, const char* effect, const char* key)
{
    return e.parameterBridge.find (effect)->getState()[key];
}
} // namespace

// Carries just the protocol as its parameter. The tests build their own OscRemote, so the UDP and
// TCP runs share no player.
class OscAddresses : public ::testing::TestWithParam<OscManager::Protocol>
{
};

// Works through one table on one player. Many cases start from what the previous ones left behind,
// so moving, adding or removing one can change what later ones must expect.
TEST_P (OscAddresses, EveryExtendedAddressDoesItsJobAndReplies)
{
    OscRemote r (GetParam());
    ASSERT_TRUE (r.ok);
    auto& e = r.engine();
    auto& lib = *r.rig.library;
    auto& rig = r.rig;
    const auto albumX = albumId ("Artist One", "Album X");
    // Starts with b.wav and c.wav, which tells playing the playlist apart from playing Album X,
    // made of a.wav and b.wav.
    const auto playlist = lib.createPlaylist ("Road", {});
    lib.addTrackToPlaylist (playlist, rig.files[1].getFullPathName());
    lib.addTrackToPlaylist (playlist, rig.files[2].getFullPathName());
    // Becomes plug-in 0, which pluginEnabled and the plug-in cases index directly.
    ASSERT_TRUE (remotetest::addTestPlugin (e));
    auto pluginEnabled = [&e] { return e.pluginManager.plugins[0]->enabled.load(); };
    const auto effectsBefore = [&e] { return bypassStates (e); };
    juce::String savedStates;
    // Filled by a case's before step and compared in its check. The lambdas hold them by
    // reference, so they must outlive the table.
    int dspBefore = 0, modeBefore = 0;
    // Only a path at this point; the case that needs the file writes it just before sending its
    // command.
    const auto outside = rig.dir.file ("not-in-library.wav");

    // One command with its preparation, its expected replies and the state it must leave. Steps
    // and replies are functions, so they see the engine as it is when the case runs, not when the
    // table is built.
    struct Case
    {
        const char* what;
        std::function<void()> before;
        juce::String address;
        // The type of a value matters as well as its amount: 1 is sent as an int and 1.0 as a
        // float.
        juce::Array<juce::var> args;
        std::function<juce::String()> replies;
        std::function<void()> check;
    };
    // An empty text is a real expectation: it means that nothing arrived ahead of the marker.
    auto none = [] { return juce::String(); };
    auto nothing = [] {};
    // The engine's switches in their order, then the effects it has no switch for.
    const juce::String allEffects = "equalizer|reverb|speaker_sim|tube_sat|transient|muses02|m/s_phase|psycho_eq|crossover|dsee|time_domain|dual_delay|compressor|ambisonic_spatial|environment|zaviv_dsp|air|monitoring|lo-fi";

    // Some values build up over several cases. The playlist goes from b, c to a, b, c when a.wav
    // is added, then to a, c when b.wav is removed, which is what the last storage check expects.
    // The compressor ratio stays at 6.0 through a message without a value and a reset with the
    // wrong case, until the exact id resets it. Numbers may shift too: lo-fi preset 3 is stored as
    // mode 2. For plug-ins the arguments are the index and then the bypass state, so 0, 1 switches
    // plug-in 0 off.
    const std::vector<Case> cases {
        { "status with nothing current: six messages", nothing, "/player/status", {},
          [] { return juce::String ("/player/state 'stopped'|/player/volume 1.00|/player/mute 0|/player/mode 0|/player/position *|/player/duration 0.00"); }, nothing },
        { "album id in upper case matches nothing", nothing, "/player/playAlbum", { albumX.toUpperCase() }, none,
          [&] { EXPECT_TRUE (e.playbackFiles.isEmpty()); EXPECT_TRUE (rig.rig.requests.isEmpty()); } },
        { "album plays from its first track", nothing, "/player/playAlbum", { albumX }, none,
          [&] {
              // The album replaces the whole queue, and the index requested refers to that new
              // queue.
              EXPECT_EQ (pathsOf (e.playbackFiles).joinIntoString (","), "a.wav,b.wav");
              EXPECT_EQ (rig.rig.requests.getLast(), 0);
              EXPECT_EQ (e.currentFile.filePath, rig.files[0].getFullPathName());
          } },
        { "album shuffled (1.0 counts as 1): random order, not announced", [&] { e.playbackMode = 0; modeBefore = r.events.modeChanges; },
          "/player/playAlbum", { albumX, 1.0 }, none,
          [&] {
              // The command turns the play order to Random without a mode change event. The album
              // has two tracks, so the first pick can be index 0 or 1 and both are accepted.
              EXPECT_EQ (e.playbackMode, (int) PlaybackEngine::Random);
              EXPECT_EQ (r.events.modeChanges, modeBefore);
              EXPECT_TRUE (rig.rig.requests.getLast() == 0 || rig.rig.requests.getLast() == 1);
          } },
        { "album with 2 starts at 0 and keeps the order", [&] { e.playbackMode = 0; }, "/player/playAlbum", { albumX, 2 }, none,
          [&] { EXPECT_EQ (e.playbackMode, 0); EXPECT_EQ (rig.rig.requests.getLast(), 0); } },
        { "artist", nothing, "/player/playArtist", { artistId ("Artist Two") }, none,
          [&] { EXPECT_EQ (pathsOf (e.playbackFiles).joinIntoString (","), "c.wav"); } },
        { "artist id in upper case matches nothing", [&] { rig.rig.requests.clear(); }, "/player/playArtist", { artistId ("Artist One").toUpperCase() }, none,
          [&] { EXPECT_EQ (pathsOf (e.playbackFiles).joinIntoString (","), "c.wav"); EXPECT_TRUE (rig.rig.requests.isEmpty()); } },
        { "playlist", nothing, "/player/playPlaylist", { playlist }, none,
          [&] {
              EXPECT_EQ (pathsOf (e.playbackFiles).joinIntoString (","), "b.wav,c.wav");
              EXPECT_EQ (e.currentFile.filePath, rig.files[1].getFullPathName());
          } },
        { "status of the current track: nine messages", [&] { e.pause(); }, "/player/status", {},
          [] { return juce::String ("/player/state 'stopped'|/player/volume 1.00|/player/mute 0|/player/mode 0|/player/position *|/player/duration 4.00|/player/title 'Song B'|/player/artist 'Artist One'|/player/album 'Album X'"); },
          nothing },
        { "status while playing", [&] { e.play(); }, "/player/status", {},
          [] { return juce::String ("/player/state 'playing'|/player/volume 1.00|/player/mute 0|/player/mode 0|/player/position *|/player/duration 4.00|/player/title 'Song B'|/player/artist 'Artist One'|/player/album 'Album X'"); },
          [&] { e.pause(); } },
        { "track plays within the whole library", nothing, "/player/playTrack", { rig.idOf (2) }, none,
          [&] {
              // The queue becomes the whole library instead of the single track, so c.wav is
              // requested at index 2. The next case relies on these three files and on this
              // current track.
              EXPECT_EQ (pathsOf (e.playbackFiles).joinIntoString (","), "a.wav,b.wav,c.wav");
              EXPECT_EQ (rig.rig.requests.getLast(), 2);
              EXPECT_EQ (e.currentFile.filePath, rig.files[2].getFullPathName());
              e.pause();
          } },
        { "track id that matches nothing", nothing, "/player/playTrack", { "feedbeef" }, none,
          [&] { EXPECT_EQ (e.playbackFiles.size(), 3); EXPECT_EQ (e.currentFile.filePath, rig.files[2].getFullPathName()); } },
        { "favourite by an upper-case id: replied as given", nothing, "/player/toggleFavorite", { rig.idOf (0).toUpperCase() },
          [&] { return "/player/favorite '" + rig.idOf (0).toUpperCase() + "' 1"; },
          [&] { EXPECT_TRUE (lib.isFavorite (rig.files[0].getFullPathName())); } },
        { "favourite of the current track: lower-case id", nothing, "/player/toggleFavorite", {},
          [&] { return "/player/favorite '" + rig.idOf (2) + "' 1"; }, nothing },
        { "favourite toggled back", nothing, "/player/toggleFavorite", { rig.idOf (2) },
          [&] { return "/player/favorite '" + rig.idOf (2) + "' 0"; }, [&] { EXPECT_FALSE (lib.isFavorite (rig.files[2].getFullPathName())); } },
        { "favourite of an unknown id: nothing", nothing, "/player/toggleFavorite", { "123abc" }, none, nothing },
        { "spectrum: 128 float32", nothing, "/spectrum", {}, [] { return juce::String ("/spectrum/data 128 args, 128 floats"); }, nothing },
        { "effect list in table order", [&] {
              // Puts the effects in a mixed state, so a reply with another effect's flag would
              // show. air, monitoring and lo-fi are set on the effects themselves.
              setAllEffectSwitches (e, true);
              e.reverb.bypassed = true;
              e.compressor.bypassed = true;
              e.air.bypassed = false;
              e.monitoring.bypassed = true;
              e.loFi.bypassed = true;
          },
          "/dsp/list", {},
          [&] {
              // Builds the replies in list order, with 1 for the four effects bypassed above:
              // "reverb" gives "/dsp/reverb/bypass 1" and "equalizer" gives "/dsp/equalizer/bypass
              // 0".
              juce::StringArray out;
              for (auto& name : juce::StringArray::fromTokens (allEffects, "|", ""))
                  out.add ("/dsp/" + name + "/bypass " + (name == "reverb" || name == "compressor" || name == "monitoring" || name == "lo-fi" ? "1" : "0"));
              return out.joinIntoString ("|");
          },
          nothing },
        // Every name the list gives is taken by the other addresses of that effect.
        { "an effect without an engine switch bypassed by its listed name", nothing, "/dsp/air/bypass", { 1 }, none,
          [&] { EXPECT_TRUE (e.air.bypassed.load()); } },
        { "lo-fi enabled by its window name in another case", nothing, "/dsp/Lo-Fi/bypass", { 0 }, none,
          [&] { EXPECT_FALSE (e.loFi.bypassed.load()); } },
        { "lo-fi bypassed by its id", nothing, "/dsp/lofi/bypass", { 1 }, none, [&] { EXPECT_TRUE (e.loFi.bypassed.load()); } },
        { "parameter by the listed name of an effect whose id differs", nothing, "/dsp/ambisonic_spatial/param/azimuth", { 45.0 }, none,
          [&] { EXPECT_DOUBLE_EQ (stateValue (e, "ambi_spatial", "azimuth"), 45.0); } },
        { "parameter by a listed name with a slash", nothing, "/dsp/m/s_phase/param/rotation", { 0.25 }, none,
          [&] { EXPECT_NEAR (stateValue (e, "ms_phase", "rotation"), 0.25, 1e-6); } },
        { "reset by the listed name", nothing, "/dsp/ambisonic_spatial/reset", {}, none,
          [&] { EXPECT_DOUBLE_EQ (stateValue (e, "ambi_spatial", "azimuth"), 0.0); } },
        { "preset by the listed name", nothing, "/dsp/lo-fi/preset", { 3 }, none,
          [&] { EXPECT_EQ ((int) stateValue (e, "lofi", "mode"), 2); } },
        { "Speaker_Sim bypassed by its display name", [&] { dspBefore = r.events.dspChanges; }, "/dsp/Speaker_Sim/bypass", { 1 }, none,
          [&] { EXPECT_TRUE (e.speakerSimulation.bypassed.load()); EXPECT_GT (r.events.dspChanges, dspBefore); } },
        { "m/s_phase enabled", [&] { e.midSidePhaseRotation.bypassed = true; }, "/dsp/m/s_phase/bypass", { 0 }, none,
          [&] { EXPECT_FALSE (e.midSidePhaseRotation.bypassed.load()); } },
        { "unknown effect switch: nothing changes, still announced", [&] { savedStates = effectsBefore(); dspBefore = r.events.dspChanges; },
          "/dsp/nothing/bypass", { 1 }, none,
          [&] { EXPECT_EQ (bypassStates (e), savedStates); EXPECT_GT (r.events.dspChanges, dspBefore); } },
        { "plug-in 0 bypassed", nothing, "/dsp/plugin/bypass", { 0, 1 }, none, [&] { EXPECT_FALSE (pluginEnabled()); } },
        { "plug-in 0 enabled", nothing, "/dsp/plugin/bypass", { 0, 0 }, none, [&] { EXPECT_TRUE (pluginEnabled()); } },
        { "plug-in switch with one argument: nothing", [&] { dspBefore = r.events.dspChanges; }, "/dsp/plugin/bypass", { 0 }, none,
          [&] { EXPECT_TRUE (pluginEnabled()); EXPECT_EQ (r.events.dspChanges, dspBefore); } },
        { "plug-in index out of range: nothing changes, still announced", [&] { dspBefore = r.events.dspChanges; }, "/dsp/plugin/bypass", { 5, 1 }, none,
          [&] { EXPECT_TRUE (pluginEnabled()); EXPECT_GT (r.events.dspChanges, dspBefore); } },
        { "parameter through the bridge", nothing, "/dsp/compressor/param/single_ratio", { 6.0 }, none,
          [&] { EXPECT_DOUBLE_EQ (compressorRatio (e), 6.0); } },
        { "parameter without a value: nothing", [&] { dspBefore = r.events.dspChanges; }, "/dsp/compressor/param/single_ratio", {}, none,
          [&] { EXPECT_DOUBLE_EQ (compressorRatio (e), 6.0); EXPECT_EQ (r.events.dspChanges, dspBefore); } },
        { "reset by a differently cased id matches no effect", nothing, "/dsp/Compressor/reset", {}, none,
          [&] { EXPECT_DOUBLE_EQ (compressorRatio (e), 6.0); } },
        { "reset", nothing, "/dsp/compressor/reset", {}, none, [&] { EXPECT_NE (compressorRatio (e), 6.0); } },
        { "add a track to a playlist", nothing, "/playlist/addTrack", { playlist, rig.files[0].getFullPathName() }, none,
          [&] { EXPECT_EQ (sortedNames (lib.getPlaylistTracks (playlist, TrackSortMode::Default)), "a.wav,b.wav,c.wav"); } },
        { "add with one argument: nothing", nothing, "/playlist/addTrack", { playlist }, none,
          [&] { EXPECT_EQ (lib.getPlaylistTracks (playlist, TrackSortMode::Default).size(), 3); } },
        { "remove a track from a playlist", nothing, "/playlist/removeTrack", { playlist, rig.files[1].getFullPathName() }, none,
          [&] { EXPECT_EQ (sortedNames (lib.getPlaylistTracks (playlist, TrackSortMode::Default)), "a.wav,c.wav"); } },
        { "add a file the library does not know: nothing stored", [&] { korvotest::writePositionWav (outside, 4410, 44100.0); },
          "/playlist/addTrack", { playlist, outside.getFullPathName() }, none,
          [&] { EXPECT_EQ (storedPaths (lib, playlist), rig.files[0].getFullPathName() + "|" + rig.files[2].getFullPathName()); } },
        { "unknown address: nothing", nothing, "/player/whatever", { 1 }, none, nothing },
    };
    for (auto& c : cases)
    {
        // Adds the case's description to failures reported inside this pass, as they would
        // otherwise all point to the same lines.
        SCOPED_TRACE (c.what);
        c.before();
        EXPECT_EQ (r.exchange (c.address, c.args), c.replies());
        // Can look at the engine at once, because exchange() returns after the marker's reply and
        // the command ran before the marker. A mismatch does not end the loop, so one broken case
        // may be followed by others that depend on it.
        c.check();
    }
}

// The player's own addresses read a number however it is sent: an int, a float or a text.
TEST_P (OscAddresses, PlayerAddressesTakeANumberSentAsIntFloatOrText)
{
    OscRemote r (GetParam());
    ASSERT_TRUE (r.ok);
    auto& e = r.engine();
    struct Case { const char* what; juce::String address; juce::var value; float volume; int mode; };
    // Each row states volume and mode after its message, so a value that is kept equals the one in
    // the row above. The two treat the range differently: volume "7" is limited to 1.0, while mode
    // "3" is ignored and leaves 1. A fraction in a mode is cut off, not rounded: "1.9" gives 1.
    const Case cases[] = {
        { "volume as a float", "/player/volume", 0.5, 0.5f, 0 },
        { "volume as text", "/player/volume", "0.25", 0.25f, 0 },
        { "volume as text with blanks and a sign", "/player/volume", " +0.75 ", 0.75f, 0 },
        { "volume as text above the range", "/player/volume", "7", 1.0f, 0 },
        { "volume as text that is not a number: kept", "/player/volume", "loud", 1.0f, 0 },
        { "volume as text with a number and more: kept", "/player/volume", "0.1x", 1.0f, 0 },
        { "volume as an empty text: kept", "/player/volume", "", 1.0f, 0 },
        { "volume as text naming no finite number: kept", "/player/volume", "nan", 1.0f, 0 },
        { "play order as text", "/player/mode", "2", 1.0f, 2 },
        { "play order as text with a fraction", "/player/mode", "1.9", 1.0f, 1 },
        { "play order as text out of range: kept", "/player/mode", "3", 1.0f, 1 },
        { "play order as an int", "/player/mode", 0, 1.0f, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Just makes sure the command has run; replies to it, if there are any, are not compared
        // here.
        EXPECT_NE (r.exchange (c.address, { c.value }), "(no marker reply)");
        EXPECT_FLOAT_EQ (e.volumeLinear, c.volume);
        EXPECT_EQ (e.playbackMode, c.mode);
    }
}

// Runs the TEST_P bodies once per protocol. The names end in Udp or Tcp because GoogleTest allows
// no punctuation such as spaces or dashes in them.
INSTANTIATE_TEST_SUITE_P (OverUdpAndTcp, OscAddresses, ::testing::Values (OscManager::Protocol::UDP, OscManager::Protocol::TCP),
                          [] (const auto& info) { return std::string (info.param == OscManager::Protocol::UDP ? "Udp" : "Tcp"); });

TEST (OscAddressesAfterShutdown, AJobPostedBeforeTheEngineStopsDoesNothing)
{
    remotetest::RemoteRig rig { false };
    auto& e = rig.rig.engine;
    OscManager osc;
    // Calls the command handler directly, without a socket. The job it posts has to wait, as the
    // message loop does not run until further down, so the engine can be marked as stopped in
    // between.
    runOscCommand (e, osc, { "/player/playAlbum", { albumId ("Artist One", "Album X") } });
    e.alive->store (false); // what shutdown does first
    bool drained = false;
    // Queued behind the command's job, so once drained is true that job has had its turn and the
    // empty queue below means it did nothing.
    juce::MessageManager::callAsync ([&] { drained = true; });
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return drained; }, 20000));
    EXPECT_TRUE (e.playbackFiles.isEmpty());
    // Put back before the rig takes the engine down.
    e.alive->store (true);
}

// The OSC settings applied while a track plays reopen the link; the controller then hears the
// playing track at once, as a start. Before, it heard nothing of it until the next track began.
TEST (OscReconnect, AReconnectWhilePlayingAnnouncesThePlayingTrack)
{
    remotetest::RemoteRig rig { false };
    auto& e = rig.rig.engine;
    e.remoteServices = remote::makeEngineRemoteServices();
    Controller controller (OscManager::Protocol::UDP);
    ASSERT_TRUE (controller.ok);
    auto* settings = SharedSettings::getAppProperties().getUserSettings();
    ASSERT_NE (settings, nullptr);
    // These go into the shared user settings, not into the engine, which is why they are removed
    // again at the end. They must be in place before setupOscManager(), which is given no
    // arguments.
    settings->setValue (keys::oscControlEnabled, true);
    settings->setValue (keys::oscReceiverPort, korvotest::unusedLoopbackUdpPort());
    settings->setValue (keys::oscSenderHost, "127.0.0.1");
    settings->setValue (keys::oscSenderPort, controller.replyPort);
    settings->setValue (keys::oscProtocol, 0);
    e.setupOscManager();

    e.playbackFiles = rig.library->getAllMusicTracks (0, 100);
    // Index 1 is used next, so a shorter list has to stop the test here.
    ASSERT_GE (e.playbackFiles.size(), 2);
    // A copy, so the later comparison does not depend on the engine's queue.
    const auto playing = e.playbackFiles[1];
    e.playRequestCallback (playing, 1);
    // The eleven messages of a start, from the first "/player/started" received.
    std::vector<ParsedOscMessage> announced;
    auto startHeard = [&]
    {
        auto all = controller.replies();
        auto start = std::find_if (all.begin(), all.end(), [] (const ParsedOscMessage& m) { return m.address == "/player/started"; });
        // If no start was found, the distance is 0 and the wait goes on. The same happens while
        // only some of the eleven messages are in.
        if (std::distance (start, all.end()) < 11)
            return false;
        // Besides answering yes or no, the check saves the messages for the assertions further
        // down, so both waits share it.
        announced.assign (start, start + 11);
        return true;
    };
    // The start's own announcement is in, so what follows comes from the reconnect.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return e.isPlaying.load() && startHeard(); }, 20000));
    // Lets work already queued finish, so that little of the first start can turn up after the
    // clearing below.
    remotetest::drainMessageThread();

    controller.clear();
    announced.clear();
    e.reconnectOscManager();
    // The result is not checked here: after a timeout announced is still empty, and the size
    // assertion then fails with a summary of what did arrive.
    korvotest::runMessageLoopUntil (startHeard, 20000);
    ASSERT_EQ (announced.size(), 11u) << remotetest::oscSummary (controller.replies());
    EXPECT_EQ (announced[0].args[0].toString(), playing.filePath);
    // Positions 1 to 3 describe the track; position 0 was the start with its file path, and
    // position 10, the last, is the duration.
    EXPECT_EQ (remotetest::oscSummary ({ announced.begin() + 1, announced.begin() + 4 }),
               "/player/title '" + playing.title + "'|/player/artist '" + playing.artist + "'|/player/album '" + playing.album + "'");
    EXPECT_EQ (announced[10].address, "/player/duration");
    // Closes the link before its settings are removed.
    e.shutdownRemoteControl();
    for (auto* key : { keys::oscControlEnabled, keys::oscReceiverPort, keys::oscSenderHost, keys::oscSenderPort, keys::oscProtocol })
        settings->removeValue (key);
}

// What a controller sent is named in the log cut short: a stream of long addresses or paths
// cannot fill the disk with log lines twice their size.
TEST (OscLogLines, ASendersLongTextIsCutShortInTheLog)
{
    OscRemote remote (OscManager::Protocol::UDP);
    ASSERT_TRUE (remote.ok);
    // Far above the 600 characters allowed for a line below, so a line holding the full text must
    // fail.
    const auto longName = juce::String::repeatedString ("a", 5000);
    struct Case { const char* what; juce::String address; juce::Array<juce::var> args; };
    const std::vector<Case> cases {
        { "a parameter of an unknown effect", "/dsp/" + longName + "/param/b", { juce::var (1.0) } },
        { "a preset of an unknown effect", "/dsp/" + longName + "/preset", { juce::var (1) } },
        { "a reset of an unknown effect", "/dsp/" + longName + "/reset", {} },
        { "a file that is no track of the library", "/playlist/addTrack", { juce::var ("1"), juce::var ("/" + longName + ".flac") } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Created anew for each case, so the count at the end concerns this command alone.
        korvotest::MemoryLog log;
        // Returns after the command has run, so its log line is written before the log is read.
        remote.exchange (c.address, c.args);
        const auto lines = juce::StringArray::fromLines (log.take());
        int logged = 0;
        for (auto& line : lines)
            if (line.contains ("[OSC]"))
            {
                ++logged;
                EXPECT_LT (line.length(), 600) << line.substring (0, 200);
                // The line must still show the start of the sender's text; dropping the text
                // altogether would not do.
                EXPECT_TRUE (line.contains ("aaaa")) << line.substring (0, 200);
            }
        // Without this count, a command that logged nothing would pass, as the checks in the loop
        // would never run.
        EXPECT_EQ (logged, 1);
    }
}
