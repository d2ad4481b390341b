/*
 * Drives the player's MPRIS service over D-Bus as a desktop's media keys would, and checks both
 * directions. Method calls from a client connection must move the engine, and changes in the
 * engine must come back as signals and property values. One engine, one service and one client
 * live through the whole test, so each part starts from the state the one before left: playing,
 * paused, moved, on the second track, then on a new list. Since signals arrive through the message
 * loop, the checks on them run that loop until the signal is there or a time limit passes.
 */
#include <gtest/gtest.h>
#include "EngineRig.h"
#include "Support/PrivateBus.h"
#include "Platform/Bridges/MediaTransportControls.h"

using korvo::dbus::Message;
using korvo::dbus::Value;
using korvotest::PrivateBus;
using korvotest::runMessageLoopUntil;

namespace
{
// Taken from the service's own constants, so client and service cannot drift apart.
constexpr const char* mprisName = PlatformUtils::SystemMediaTransportControls::busName;
constexpr const char* mprisPath = PlatformUtils::SystemMediaTransportControls::objectPath;
constexpr const char* playerIface = PlatformUtils::SystemMediaTransportControls::playerInterface;

// Sends one call to the player interface and waits for the answer. The reply's content is dropped
// and its error returned; an error that is not set means the call was accepted, not that it had
// any effect.
korvo::dbus::Error callPlayer (korvo::dbus::Connection& c, const juce::String& member, std::vector<Value> args = {})
{
    auto call = Message::methodCall (mprisName, mprisPath, playerIface, member);
    for (auto& a : args)
        call.add (a);
    return PrivateBus::callAndWait (c, call).second;
}

} // namespace

TEST (MediaKeys, MprisFollowsAndDrivesTheEngine)
{
    // Declared first and so destroyed last, after the service and the client that are connected to
    // it.
    PrivateBus bus;
    ASSERT_TRUE (bus.isRunning());

    korvotest::TempDir dir;
    juce::Array<MusicFile> list;
    for (auto name : { "first", "second" })
    {
        const auto f = dir.file (juce::String (name) + ".wav");
        // 441000 frames at 44100 Hz: 10 s, which shows up below as an mpris:length of 10000000
        // microseconds.
        korvotest::writePositionWav (f, 44100 * 10, 44100.0);
        auto m = korvotest::trackFor (f);
        m.artist = "Artist " + juce::String (name);
        m.album = "Album";
        list.add (m);
    }

    korvotest::EngineRig rig (1.0); // real time: the track is still playing when the bus asks
    PlatformUtils::SystemMediaTransportControls mpris (rig.engine);
    ASSERT_TRUE (mpris.initialize());
    mpris.setupPlaybackCallbacks();
    // Lets the service hear of engine changes. The engine outlives it here, so the listener has to
    // be removed again before the service goes.
    rig.engine.addPlaybackListener (&mpris);

    auto client = PrivateBus::connect();
    ASSERT_NE (client, nullptr);
    juce::StringArray statusChanges, trackChanges;
    std::vector<juce::int64> seeks;
    korvo::dbus::Error error;
    // Subscribed before anything plays, as a signal sent earlier would be lost to this client and
    // the first "Playing" never seen.
    ASSERT_TRUE (client->subscribe ({}, mprisPath, "org.freedesktop.DBus.Properties", "PropertiesChanged", [&] (const Message& m)
    {
        const auto args = m.arguments();
        // The signal is shared by all interfaces at this path and names the one concerned in its
        // first argument; others are skipped.
        if (args.size() < 2 || args[0].text != playerIface)
            return;
        // The signal need not carry every property, so either of these may be absent.
        if (auto* s = args[1].find ("PlaybackStatus"))
            statusChanges.add (s->text);
        if (auto* md = args[1].find ("Metadata"))
            if (auto* id = md->find ("mpris:trackid"))
                trackChanges.add (id->text);
    }, error));
    ASSERT_TRUE (client->subscribe ({}, mprisPath, playerIface, "Seeked", [&] (const Message& m)
    {
        const auto args = m.arguments();
        // The new position in microseconds.
        if (! args.empty())
            seeks.push_back (args[0].integer);
    }, error));

    rig.engine.setCurrentPlaybackFiles (list);
    ASSERT_TRUE (rig.engine.playMusicFile (list[0], 0, nullptr));
    auto get = [&] (const juce::String& name) { return PrivateBus::getProperty (*client, mprisName, mprisPath, playerIface, name); };
    // A position above 0 shows that sound is really being played, not just that the track was
    // accepted.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return get ("Position").integer > 0; }, 10000));

    EXPECT_EQ (get ("PlaybackStatus").text, "Playing");
    EXPECT_TRUE (statusChanges.contains ("Playing"));
    const auto metadata = get ("Metadata");
    // Integers are turned into text for the comparison, so one table can hold both kinds.
    struct { const char* key; juce::String expected; } metadataCases[] = {
        { "mpris:trackid", "/org/korvoplayer/track/0" },
        { "xesam:title", "first" },
        { "xesam:album", "Album" },
        { "mpris:length", "10000000" },
        { "xesam:url", juce::URL (juce::File (list[0].filePath)).toString (false) },
    };
    for (auto& c : metadataCases)
    {
        const auto* v = metadata.find (c.key);
        // Has to be an ASSERT: the next line follows the pointer.
        ASSERT_NE (v, nullptr) << c.key;
        EXPECT_EQ (v->type == Value::Type::int64 ? juce::String (v->integer) : v->text, c.expected) << c.key;
    }
    ASSERT_NE (metadata.find ("xesam:artist"), nullptr);
    // The artist is a list of strings in MPRIS, so it does not fit the table above.
    EXPECT_EQ (metadata.find ("xesam:artist")->strings, juce::StringArray ("Artist first"));

    // The position follows playback.
    const auto p1 = get ("Position").integer;
    EXPECT_TRUE (runMessageLoopUntil ([&] { return get ("Position").integer > p1; }, 10000));

    // PlayPause pauses the engine and says so; the position then stays while the device runs on.
    EXPECT_FALSE (callPlayer (*client, "PlayPause").isSet());
    // Waits for the announcement, not for the state, since a client that never asks learns of the
    // pause from the signal alone.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return statusChanges.contains ("Paused"); }, 10000));
    EXPECT_FALSE (rig.engine.isPlaying.load());
    EXPECT_EQ (get ("PlaybackStatus").text, "Paused");
    const auto pausedAt = get ("Position").integer;
    const auto framesAtPause = rig.recording->framesDelivered.load();
    // More than 2048 frames delivered after the pause show that the device still runs, so an
    // unchanged position is one that is held and not that of a stalled output.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return rig.recording->framesDelivered.load() > framesAtPause + 4 * 512; }, 10000));
    EXPECT_EQ (get ("Position").integer, pausedAt);

    // SetPosition moves within the current track and announces it; a stale track id is ignored.
    EXPECT_FALSE (callPlayer (*client, "SetPosition", { Value::ofObjectPath ("/org/korvoplayer/track/0"), Value::ofInt64 (5000000) }).isSet());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! seeks.empty(); }, 10000));
    EXPECT_EQ (seeks.front(), 5000000);
    // 5 s, give or take 10 ms. The player is paused, so the position does not move on between the
    // call and this question.
    EXPECT_NEAR ((double) get ("Position").integer, 5.0e6, 1.0e4);
    // Both of these are ignored without an error: the first names another track, the second asks
    // for 60 s in a track of 10 s. The position afterwards is what proves it.
    EXPECT_FALSE (callPlayer (*client, "SetPosition", { Value::ofObjectPath ("/org/korvoplayer/track/7"), Value::ofInt64 (1000000) }).isSet());
    EXPECT_FALSE (callPlayer (*client, "SetPosition", { Value::ofObjectPath ("/org/korvoplayer/track/0"), Value::ofInt64 (60000000) }).isSet());
    EXPECT_NEAR ((double) get ("Position").integer, 5.0e6, 1.0e4);

    // Next moves to the second track: the metadata change is announced.
    EXPECT_FALSE (callPlayer (*client, "Next").isSet());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return trackChanges.contains ("/org/korvoplayer/track/1"); }, 10000));
    EXPECT_EQ (rig.engine.currentIndex.load(), 1);
    EXPECT_EQ (get ("Metadata").find ("xesam:title")->text, "second");

    // A new list whose track plays at the same place: the id sent for the track before names no
    // track now, so a client still holding it moves nothing.
    const auto earlierId = get ("Metadata").find ("mpris:trackid")->text;
    juce::Array<MusicFile> replacement;
    for (auto name : { "third", "fourth" })
    {
        const auto f = dir.file (juce::String (name) + ".wav");
        korvotest::writePositionWav (f, 44100 * 10, 44100.0);
        replacement.add (korvotest::trackFor (f));
    }
    rig.engine.setCurrentPlaybackFiles (replacement);
    // Index 1 again, as before the change of list. An id built from the index alone would be the
    // same for both tracks, and the old one would still work.
    ASSERT_TRUE (rig.engine.playMusicFile (replacement[1], 1, nullptr));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return get ("Metadata").find ("xesam:title")->text == "fourth"; }, 10000));
    const auto currentId = get ("Metadata").find ("mpris:trackid")->text;
    EXPECT_TRUE (currentId.startsWith ("/org/korvoplayer/track/")) << currentId;
    // From here on the list must hold just the seeks of the new track.
    seeks.clear();
    // In turn: the id from the old list, an id that is not the current one, and the right id with
    // a position past the end.
    struct { juce::String trackId; juce::int64 position; } ignoredMoves[] = {
        { earlierId, 1000000 },
        { "/org/korvoplayer/track/7", 1000000 },
        { currentId, 60000000 },
    };
    for (auto& m : ignoredMoves)
        EXPECT_FALSE (callPlayer (*client, "SetPosition", { Value::ofObjectPath (m.trackId), Value::ofInt64 (m.position) }).isSet()) << m.trackId;
    EXPECT_FALSE (callPlayer (*client, "SetPosition", { Value::ofObjectPath (currentId), Value::ofInt64 (3000000) }).isSet());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! seeks.empty(); }, 10000));
    // Comparing the whole list also tests the ignored moves: each was answered before the valid
    // one was sent, so a seek caused by one of them would stand in front of 3000000.
    EXPECT_EQ (seeks, std::vector<juce::int64> { 3000000 });

    // Requests the player cannot honour answer an error and change nothing.
    const auto notes = dir.file ("notes.txt"); // a file, but of no type the player reads
    ASSERT_TRUE (notes.replaceWithText ("not audio"));
    juce::StringArray opened;
    // Records what would be opened; it has to stay empty through the refused calls.
    mpris.onOpenFile = [&] (const juce::String& path) { opened.add (path); };
    // In turn: a string where an object path belongs, a missing argument, a web address, a file
    // that does not exist, a file of the wrong type, and a method the player lacks. A missing file
    // is an invalid argument, while one that exists but cannot be played is not supported.
    struct { const char* member; std::vector<Value> args; const char* error; } refused[] = {
        { "SetPosition", { Value::ofString ("x"), Value::ofInt64 (1) }, "org.freedesktop.DBus.Error.InvalidArgs" },
        { "Seek", {}, "org.freedesktop.DBus.Error.InvalidArgs" },
        { "OpenUri", { Value::ofString ("http://127.0.0.1/a.mp3") }, "org.freedesktop.DBus.Error.NotSupported" },
        { "OpenUri", { Value::ofString ("file:///nonexistent/a.wav") }, "org.freedesktop.DBus.Error.InvalidArgs" },
        { "OpenUri", { Value::ofString (juce::URL (notes).toString (false)) }, "org.freedesktop.DBus.Error.NotSupported" },
        { "Eject", {}, "org.freedesktop.DBus.Error.UnknownMethod" },
    };
    for (auto& r : refused)
        EXPECT_EQ (callPlayer (*client, r.member, r.args).name, r.error) << r.member;
    EXPECT_TRUE (opened.isEmpty()) << opened.joinIntoString (", ");

    // A refused Set says why (a wrong value, a read-only or unknown name) and changes nothing.
    const float volumeBefore = rig.engine.volumeLinear;
    const int modeBefore = rig.engine.playbackMode;
    // Types are checked and not converted: Volume takes a double, so an int32 of 0 is refused
    // rather than muting the player. A known name that can't be set and an unknown name give
    // different errors, and so does an unknown interface.
    struct { const char* iface; const char* name; Value value; const char* error; } refusedSets[] = {
        { playerIface, "Volume", Value::ofString ("loud"), "org.freedesktop.DBus.Error.InvalidArgs" },
        { playerIface, "Volume", Value::ofInt32 (0), "org.freedesktop.DBus.Error.InvalidArgs" },
        { playerIface, "Shuffle", Value::ofString ("On"), "org.freedesktop.DBus.Error.InvalidArgs" },
        { playerIface, "Rate", Value::ofDouble (2.0), "org.freedesktop.DBus.Error.PropertyReadOnly" },
        { PlatformUtils::SystemMediaTransportControls::rootInterface, "Identity", Value::ofString ("x"), "org.freedesktop.DBus.Error.PropertyReadOnly" },
        { playerIface, "Colour", Value::ofString ("red"), "org.freedesktop.DBus.Error.UnknownProperty" },
        { "org.mpris.MediaPlayer2.Playlists", "ActivePlaylist", Value::ofString ("x"), "org.freedesktop.DBus.Error.UnknownInterface" },
    };
    for (auto& r : refusedSets)
    {
        auto set = Message::methodCall (mprisName, mprisPath, "org.freedesktop.DBus.Properties", "Set");
        // The Set call takes the interface, the property name and then the value wrapped in a
        // variant, in this order.
        set.add (Value::ofString (r.iface)).add (Value::ofString (r.name)).addVariant (r.value);
        EXPECT_EQ (PrivateBus::callAndWait (*client, set).second.name, juce::String (r.error)) << r.iface << "." << r.name;
    }
    EXPECT_EQ (rig.engine.volumeLinear, volumeBefore);
    EXPECT_EQ (rig.engine.playbackMode, modeBefore);

    korvo::dbus::Error getError;
    // Reading an unknown property has to fail as setting it does; the error comes back through the
    // last argument.
    PrivateBus::getProperty (*client, mprisName, mprisPath, playerIface, "Colour", &getError);
    EXPECT_EQ (getError.name, "org.freedesktop.DBus.Error.UnknownProperty");
    // None of the refused requests has changed the track.
    EXPECT_EQ (rig.engine.currentIndex.load(), 1);

    // The name belongs to one player at a time.
    PlatformUtils::SystemMediaTransportControls second (rig.engine);
    // The first service still holds the bus name, so a second one cannot start beside it.
    EXPECT_FALSE (second.initialize());

    // Done before the release, so the engine no longer reports to a service that has left the bus.
    rig.engine.removePlaybackListener (&mpris);
    mpris.release();
    // Asked through the client's own connection, which is still open: the name must be free for
    // another player.
    EXPECT_FALSE (client->nameHasOwner (mprisName));
}

