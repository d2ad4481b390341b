/*
 * Puts the playback engine on the session bus as an MPRIS player, so media keys and desktop panels
 * can read and steer it. Calls arrive in handleCall, which answers introspection, property and
 * root calls itself and hands transport calls to handlePlayerCall, which drives the engine. In the
 * other direction, playback, track and cover events end in publishChanges, which compares status
 * and metadata with what was last announced and signals only the difference; volume, mode and
 * seeks have signals of their own. initialize() has to succeed before a signal can go out, and
 * setupPlaybackCallbacks() has to run before player commands are accepted. Missing covers are
 * encoded on one worker thread, which posts back to the message thread.
 */
#include "Platform/Bridges/MediaTransportControls.h"
#include "Platform/DockTile.h"
#include "Platform/PlatformUtils.h"
#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/StringUtil.h"

namespace PlatformUtils
{
namespace
{
using korvo::dbus::Value;

constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* tag = "MPRIS";

// Written by hand and read by clients to learn what they may call, so it has to stay in step with
// the code: the methods with handleCall and handlePlayerCall, the properties with allProperties,
// and the three readwrite ones with the writable test under Set.
const char* const introspection = R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg name="xml" type="s" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
    <method name="Set"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/></method>
    <signal name="PropertiesChanged"><arg type="s"/><arg type="a{sv}"/><arg type="as"/></signal>
  </interface>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg name="Offset" type="x" direction="in"/></method>
    <method name="SetPosition"><arg name="TrackId" type="o" direction="in"/><arg name="Position" type="x" direction="in"/></method>
    <method name="OpenUri"><arg name="Uri" type="s" direction="in"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="LoopStatus" type="s" access="readwrite"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Shuffle" type="b" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>
)";

// MPRIS counts time in whole microseconds: 1.5 s becomes 1500000. Rounding keeps a product that
// lands a hair under a whole number from losing a microsecond, as a plain cast would.
juce::int64 toMicroseconds (double seconds) { return (juce::int64) std::llround (seconds * 1.0e6); }

// What PropertiesChanged compares: every metadata entry with its value.
juce::String metadataKey (const Value& metadata)
{
    // Only the text, string list and integer of a value go into the key, which covers the types
    // buildMetadata uses. An entry of another type, such as a double, would need its field added
    // here, or a change in it would go unnoticed. The \x1f between list items keeps the lists
    // "a","b" and "ab" apart.
    juce::String key;
    for (auto& [k, v] : metadata.dict)
        key << k << "=" << v.text << v.strings.joinIntoString ("\x1f") << juce::String (v.integer) << "\n";
    return key;
}

juce::StringArray nonEmpty (const juce::String& s)
{
    // An unknown artist or genre becomes an empty list, not a list holding one empty name.
    return s.isNotEmpty() ? juce::StringArray (s) : juce::StringArray();
}

// Where a track's cover may be stored, most specific first: the provider's cover of its album,
// the track's own key, and for a track no scan keyed (played from outside the library) the key
// a scan would give it.
juce::StringArray coverKeysOf (const MusicFile& f)
{
    // The order matters twice: coverUrlFor takes the first key that has a file, and storeCover
    // writes under the last one. With provider key P and own key K the list is P, K; with no own
    // key it is P and the computed key. Duplicates keep their first place, so when P equals K a
    // single key is left.
    juce::StringArray keys { CoverManager::getPreferredCoverKey (f), f.coverArtCacheKey };
    if (f.coverArtCacheKey.isEmpty())
        keys.add (CoverManager::computeAlbumCacheKey (f.title, f.artist, f.album, f.fileName));
    keys.removeEmptyStrings();
    keys.removeDuplicates (false);
    return keys;
}

// The player's list order wraps at the end (random order too): only repeat-one is "Track".
juce::String loopStatusOf (int mode) { return mode == PlaybackEngine::RepeatOne ? "Track" : "Playlist"; }
} // namespace

SystemMediaTransportControls::SystemMediaTransportControls (PlaybackEngine& e) : engine (e) {}
// The flag has to drop first: a cover job may already have posted a call to the message thread
// that runs after this object is gone, and its copy of the flag is all that call may look at. The
// writer goes next, because its jobs use this object.
SystemMediaTransportControls::~SystemMediaTransportControls()
{
    *alive = false;
    coverWriter.reset(); // waits for a cover being written
    release();
}

bool SystemMediaTransportControls::initialize()
{
    // A second call changes nothing and reports success.
    if (bus != nullptr)
        return true;

    korvo::dbus::Error error;
    // The connection stays local until every step has worked. On a failed step it is dropped and
    // bus stays null, which the rest of the class reads as "not on the bus".
    auto connection = korvo::dbus::Connection::open (korvo::dbus::Connection::Bus::session, error);
    if (connection == nullptr)
    {
        korvo::dbus::logUnavailableOnce (tag, "media keys", "no session bus (" + error.describe() + ")");
        return false;
    }
    // The object is registered before the name is requested, so a client that reacts to the name
    // appearing finds something answering at the path.
    if (! connection->registerObject (objectPath, [this] (const Message& m) { handleCall (m); }, error)
        || ! connection->requestName (busName, error))
    {
        korvo::dbus::logUnavailableOnce (tag, "media keys", error.describe());
        return false;
    }
    connection->onDisconnected = [this]
    {
        korvo::dbus::logLine ("[MPRIS] the session bus went away; media keys are off");
    };
    bus = std::move (connection);
    // Takes the present state as already announced. The first publishChanges then signals only
    // what has changed since this point, and clients that join read the rest through Get or
    // GetAll.
    lastStatus = getPlaybackStatus();
    lastMetadataKey = metadataKey (buildMetadata());
    korvo::dbus::logLine (juce::String ("[MPRIS] ") + busName + " is on the session bus");
    // Docks that read the launcher entry signal show the played part on the program's icon.
    PlatformUtils::setDockTileProgressTarget ([this] (double progress, bool visible)
    {
        if (bus == nullptr)
            return;
        auto signal = Message::signal ("/com/korvoplayer/launcher", "com.canonical.Unity.LauncherEntry", "Update");
        signal.add (Value::ofString ("application://korvoplayer.desktop"))
              .add (Value::ofDict ({ { "progress", Value::ofDouble (progress) }, { "progress-visible", Value::ofBool (visible) } }));
        bus->send (signal);
    });
    return true;
}

// Opens the gate for commands. Until it is set, the player's Can... properties read false, and
// player methods and otherwise valid property writes are answered with Failed.
void SystemMediaTransportControls::setupPlaybackCallbacks() { callbacksReady = true; }

void SystemMediaTransportControls::release()
{
    // The order counts. The timer stops first so that no tick draws the tile again, the tile is
    // cleared while its target and the bus still exist so that the launcher can be told, and the
    // target, which holds this object, is taken off before the bus closes.
    tileTimer.stopTimer();
    PlatformUtils::updateDockTile ({}, 0.0);
    PlatformUtils::setDockTileProgressTarget ({});
    callbacksReady = false;
    bus.reset();
    lastStatus.clear();
    lastMetadataKey.clear();
}

//==================================================================================================
juce::String SystemMediaTransportControls::getPlaybackStatus() const
{
    // A playing engine wins over the stopped flag. The flag only matters when playback is idle
    // with a source still loaded: after a pause that reads "Paused", after a stop "Stopped". With
    // nothing loaded the answer is "Stopped" either way.
    if (engine.isPlaying.load())
        return "Playing";
    const bool hasMedia = engine.isSourceLoaded() || engine.isStreamActive();
    return (hasMedia && ! stopped) ? "Paused" : "Stopped";
}

juce::String SystemMediaTransportControls::getTrackId() const
{
    const bool hasTrack = engine.isSourceLoaded() || engine.isStreamActive();
    if (! hasTrack)
        return noTrack;
    const bool stream = engine.isStreamActive();
    const auto path = ! stream ? engine.currentFile.filePath : engine.radioActive.load() ? engine.radioUrl : engine.fallbackUrl;
    const int index = engine.currentIndex.load();
    // The id lasts as long as the stream state, path and list index stay the same, so repeated
    // reads agree. Any change takes a new serial: if a file at index 3 got serial 7, the same file
    // at index 5 gets 8, and going back to index 3 gives 9, not 7. SetPosition relies on this to
    // tell an outdated request.
    if (! entry || entry->stream != stream || entry->path != path || entry->index != index)
        entry = CurrentEntry { stream, path, index, nextSerial++ };
    // Object paths take only [A-Za-z0-9_].
    return "/org/korvoplayer/track/" + juce::String (entry->serial);
}

double SystemMediaTransportControls::lengthSeconds() const
{
    const double transport = engine.getTransportLengthSeconds();
    // The transport's length comes first, then the duration stored with the track. A result of 0
    // means the length is not known: mpris:length is left out, CanSeek is false and Seek moves
    // nothing.
    return transport > 0.0 ? transport : juce::jmax (0.0, engine.currentFile.duration);
}

Value SystemMediaTransportControls::buildMetadata() const
{
    std::vector<std::pair<juce::String, Value>> m;
    // The track id is present even with nothing loaded; it is then the noTrack id and the only
    // entry.
    const auto id = getTrackId();
    m.emplace_back ("mpris:trackid", Value::ofObjectPath (id));
    if (id == noTrack)
        return Value::ofDict (std::move (m));

    // A stream is described by what the engine knows of it now, without length or cover. Reading
    // on into the file branch would describe currentFile instead of the stream.
    if (engine.isStreamActive())
    {
        const auto stream = engine.makeStreamTrack();
        m.emplace_back ("xesam:title", Value::ofString (stream.title));
        m.emplace_back ("xesam:artist", Value::ofStrings (nonEmpty (stream.artist)));
        m.emplace_back ("xesam:album", Value::ofString (stream.album));
        const auto url = engine.radioActive.load() ? engine.radioUrl : engine.fallbackUrl;
        if (url.isNotEmpty())
            m.emplace_back ("xesam:url", Value::ofString (url));
        return Value::ofDict (std::move (m));
    }

    const auto& f = engine.currentFile;
    if (const double length = lengthSeconds(); length > 0.0)
        m.emplace_back ("mpris:length", Value::ofInt64 (toMicroseconds (length)));
    // A file without a title tag shows its name: /music/01 Intro.flac becomes "01 Intro".
    const auto title = f.title.isNotEmpty() ? f.title : juce::File (f.filePath).getFileNameWithoutExtension();
    if (title.isNotEmpty())
        m.emplace_back ("xesam:title", Value::ofString (title));
    if (f.artist.isNotEmpty())
        m.emplace_back ("xesam:artist", Value::ofStrings (nonEmpty (f.artist)));
    if (f.album.isNotEmpty())
        m.emplace_back ("xesam:album", Value::ofString (f.album));
    if (f.genre.isNotEmpty())
        m.emplace_back ("xesam:genre", Value::ofStrings (nonEmpty (f.genre)));
    if (juce::File::isAbsolutePath (f.filePath))
        m.emplace_back ("xesam:url", Value::ofString (juce::URL (juce::File (f.filePath)).toString (false)));
    if (const auto art = coverUrlFor (f); art.isNotEmpty())
        m.emplace_back ("mpris:artUrl", Value::ofString (art));
    return Value::ofDict (std::move (m));
}

juce::String SystemMediaTransportControls::coverUrlFor (const MusicFile& f) const
{
    // Looked up once per track and cover change: the properties are read often.
    const auto generation = CoverManager::getCoverArtGeneration();
    if (f.filePath == artPath && generation == artGeneration && f.coverArtCacheKey == artKey)
        return artUrl;
    // The lookup's inputs are stored before the search, so a miss is remembered too, as an empty
    // URL, and the disk is not searched on each property read. A new path, key or cover generation
    // starts a new search, and so does clearing artPath, which is how the cover callbacks force
    // one.
    artPath = f.filePath;
    artKey = f.coverArtCacheKey;
    artGeneration = generation;
    artUrl = {};
    for (const auto& key : coverKeysOf (f))
        if (const auto file = CoverProvider::getCachedCoverFile (key); file.existsAsFile())
        {
            artUrl = juce::URL (file).toString (false);
            break;
        }
    return artUrl;
}

void SystemMediaTransportControls::storeCover (const MusicFile& f, const juce::Image& image)
{
    const auto keys = coverKeysOf (f);
    if (keys.isEmpty())
        return;
    // The track's own key, or the scan's: a provider key names only what the provider found.
    const auto key = keys[keys.size() - 1];
    // Made when the first cover needs storing. With a single thread the covers are written one
    // after another, so two jobs do not write under the same key at once.
    if (coverWriter == nullptr)
        coverWriter = std::make_unique<juce::ThreadPool> (1);
    // A large cover takes a while to encode; the message thread does not wait for it.
    coverWriter->addJob ([this, key, image, flag = alive]
    {
        CoverProvider::saveToDiskCache (key, image);
        // The file's presence is what tells whether the save worked. If there is none, no hash is
        // registered for the key and no change is announced.
        if (! CoverProvider::getCachedCoverFile (key).existsAsFile())
            return;
        CoverManager::registerContentHash (CoverManager::computeContentHash (image), key);
        // artPath, bus and the last announced state belong to the message thread, so the worker
        // only posts the rest of the work there.
        juce::MessageManager::callAsync ([this, flag]
        {
            // The flag is tested before bus because bus is a member: once the flag is down, the
            // object may no longer exist to be read.
            if (! *flag || bus == nullptr)
                return;
            // The earlier lookup remembered that there was no cover. Forgetting the path makes
            // buildMetadata search again, the new artUrl changes the metadata key, and
            // publishChanges then sends Metadata to the clients.
            artPath.clear();
            publishChanges();
        });
    });
}

std::optional<Value> SystemMediaTransportControls::getProperty (const juce::String& interface, const juce::String& name) const
{
    // Picks from the full list, so Get and GetAll cannot disagree. An unknown interface gives an
    // empty list and so ends as nullopt as well.
    for (auto& [key, value] : allProperties (interface))
        if (key == name)
            return value;
    return std::nullopt;
}

std::vector<std::pair<juce::String, Value>> SystemMediaTransportControls::allProperties (const juce::String& interface) const
{
    std::vector<std::pair<juce::String, Value>> p;
    if (interface == rootInterface)
    {
        // Follows the same test as the Quit method, which refuses when no quit handler is set.
        p.emplace_back ("CanQuit", Value::ofBool (onQuit != nullptr));
        p.emplace_back ("CanRaise", Value::ofBool (true));
        p.emplace_back ("HasTrackList", Value::ofBool (false));
        p.emplace_back ("Identity", Value::ofString ("KorvoPlayer"));
        p.emplace_back ("DesktopEntry", Value::ofString ("korvoplayer"));
        p.emplace_back ("SupportedUriSchemes", Value::ofStrings ({ "file" }));
        // The desktop entry's list: what the desktop offers the player for is what it says it plays.
        p.emplace_back ("SupportedMimeTypes", Value::ofStrings (PlatformUtils::audioMimeTypes()));
    }
    else if (interface == playerInterface)
    {
        // Next and Previous need a place in a list, so they are off for a stream and while the
        // index is negative.
        const bool hasList = engine.currentIndex.load() >= 0 && ! engine.isStreamActive();
        const bool ready = callbacksReady;
        p.emplace_back ("PlaybackStatus", Value::ofString (getPlaybackStatus()));
        p.emplace_back ("LoopStatus", Value::ofString (loopStatusOf (engine.playbackMode)));
        p.emplace_back ("Rate", Value::ofDouble (1.0));
        p.emplace_back ("Shuffle", Value::ofBool (engine.playbackMode == PlaybackEngine::Random));
        p.emplace_back ("Metadata", buildMetadata());
        p.emplace_back ("Volume", Value::ofDouble ((double) engine.volumeLinear));
        p.emplace_back ("Position", Value::ofInt64 (toMicroseconds (juce::jmax (0.0, engine.getAccuratePlaybackPosition()))));
        p.emplace_back ("MinimumRate", Value::ofDouble (1.0));
        p.emplace_back ("MaximumRate", Value::ofDouble (1.0));
        p.emplace_back ("CanGoNext", Value::ofBool (ready && hasList));
        p.emplace_back ("CanGoPrevious", Value::ofBool (ready && hasList));
        // CanPlay and CanPause share one condition: a loaded file or an active radio. The fallback
        // stream alone does not turn them on.
        p.emplace_back ("CanPlay", Value::ofBool (ready && (engine.isSourceLoaded() || engine.radioActive.load())));
        p.emplace_back ("CanPause", Value::ofBool (ready && (engine.isSourceLoaded() || engine.radioActive.load())));
        p.emplace_back ("CanSeek", Value::ofBool (ready && engine.isSourceLoaded() && lengthSeconds() > 0.0));
        p.emplace_back ("CanControl", Value::ofBool (ready));
    }
    return p;
}

//==================================================================================================
void SystemMediaTransportControls::reply (const Message& call, const Message& answer)
{
    // An answer that comes up while there is no connection is dropped; there is nobody left to
    // send it to.
    if (bus != nullptr)
        bus->send (answer);
    juce::ignoreUnused (call);
}

void SystemMediaTransportControls::handleCall (const Message& call)
{
    const auto iface = call.getInterface();
    const auto member = call.getMember();
    const auto args = call.arguments();
    // A missing argument reads as empty text. A call with too few arguments therefore ends in one
    // of the error replies below instead of reading past the end of args.
    auto argText = [&] (size_t i) { return i < args.size() ? args[i].text : juce::String(); };

    if (iface == "org.freedesktop.DBus.Introspectable" && member == "Introspect")
        return reply (call, call.methodReturn().add (Value::ofString (introspection)));

    if (iface == propertiesInterface)
    {
        if (member == "Get")
        {
            if (auto v = getProperty (argText (0), argText (1)))
                return reply (call, call.methodReturn().addVariant (*v));
            return reply (call, call.errorReply ("org.freedesktop.DBus.Error.UnknownProperty", "no property " + argText (0) + "." + argText (1)));
        }
        if (member == "GetAll")
        {
            // Checked here because allProperties answers an unknown interface with an empty list,
            // which a client would take for an interface without properties.
            if (argText (0) != rootInterface && argText (0) != playerInterface)
                return reply (call, call.errorReply ("org.freedesktop.DBus.Error.UnknownInterface", "no interface " + argText (0)));
            return reply (call, call.methodReturn().add (Value::ofDict (allProperties (argText (0)))));
        }
        if (member == "Set")
        {
            // Each refusal names its reason: a client tells a typo from a read-only property
            // and a wrong value from a player that is not ready yet.
            const auto name = argText (1);
            if (argText (0) != rootInterface && argText (0) != playerInterface)
                return reply (call, call.errorReply ("org.freedesktop.DBus.Error.UnknownInterface", "no interface " + argText (0)));
            if (! getProperty (argText (0), name))
                return reply (call, call.errorReply ("org.freedesktop.DBus.Error.UnknownProperty", "no property " + argText (0) + "." + name));
            const bool writable = argText (0) == playerInterface && (name == "Volume" || name == "LoopStatus" || name == "Shuffle");
            if (! writable)
                return reply (call, call.errorReply ("org.freedesktop.DBus.Error.PropertyReadOnly", name + " cannot be set"));
            // Types must match exactly: a Volume sent as an integer or as text is refused, not
            // converted. The writable test has left only three names, so the last branch of each
            // choice here stands for Shuffle.
            const auto wanted = name == "Volume" ? Value::Type::real : name == "LoopStatus" ? Value::Type::string : Value::Type::boolean;
            if (args.size() < 3 || args[2].type != wanted
                || (name == "LoopStatus" && ! juce::StringArray { "None", "Track", "Playlist" }.contains (args[2].text)))
                return reply (call, call.errorReply ("org.freedesktop.DBus.Error.InvalidArgs",
                                                     name == "Volume"       ? "Volume takes a number (d)"
                                                     : name == "LoopStatus" ? "LoopStatus takes None, Track or Playlist"
                                                                            : "Shuffle takes a boolean"));
            if (! callbacksReady)
                return reply (call, call.errorReply ("org.freedesktop.DBus.Error.Failed", "the player is not ready"));

            if (name == "Volume")
            {
                engine.setVolumeLinear ((float) args[2].real); // clamps and rejects non-finite values
                return reply (call, call.methodReturn());
            }
            const int mode = name == "LoopStatus" ? modeForLoopStatus (args[2].text) : modeForShuffle (args[2].boolean);
            // The answer goes out before the mode changes, so the caller has its reply ahead of
            // any signal the change sets off.
            reply (call, call.methodReturn());
            // If the mode stays the same, the current values are signalled anyway. Setting
            // LoopStatus to "None" in list order maps back to list order, and the signal tells the
            // client that the value is still "Playlist", so its switch does not stay in the wrong
            // position.
            if (mode != engine.playbackMode)
                engine.setPlaybackMode ((PlaybackEngine::PlaybackMode) mode);
            else
                onPlaybackModeChanged (mode); // a value the player cannot take reads back as it is
            return;
        }
    }

    if (iface == rootInterface || (iface.isEmpty() && (member == "Raise" || member == "Quit")))
    {
        if (member == "Raise")
        {
            if (onRaise)
                onRaise();
            return reply (call, call.methodReturn());
        }
        if (member == "Quit")
        {
            if (! onQuit)
                return reply (call, call.errorReply ("org.freedesktop.DBus.Error.NotSupported", "CanQuit is false"));
            // Answered first: the quit may end the process before a later reply could go.
            reply (call, call.methodReturn());
            // The handler is copied into the posted call, so it can run after this method has
            // returned and without touching this object.
            juce::MessageManager::callAsync ([q = onQuit] { q(); });
            return;
        }
    }

    // D-Bus lets a caller leave the interface out. Such a call counts as a player call, except for
    // Raise and Quit, which were taken above. A root call with an unknown member passes by here
    // and ends as UnknownMethod below.
    if (iface == playerInterface || iface.isEmpty())
        return handlePlayerCall (call, member);

    reply (call, call.errorReply ("org.freedesktop.DBus.Error.UnknownMethod", iface + "." + member));
}

void SystemMediaTransportControls::handlePlayerCall (const Message& call, const juce::String& member)
{
    static const juce::StringArray methods { "Next", "Previous", "Pause", "PlayPause", "Stop", "Play", "Seek", "SetPosition", "OpenUri" };
    // The name is checked before readiness, so a misspelt method is reported as unknown even while
    // the player is still starting. Each refusal returns with its own reply and everything else
    // shares the one at the end, which keeps it to one answer per call. A new method needs both an
    // entry in the list and a branch below.
    if (! methods.contains (member))
        return reply (call, call.errorReply ("org.freedesktop.DBus.Error.UnknownMethod", juce::String (playerInterface) + "." + member));
    if (! callbacksReady)
        return reply (call, call.errorReply ("org.freedesktop.DBus.Error.Failed", "the player is not ready"));

    const auto args = call.arguments();
    if (member == "Next") engine.playNextFile();
    else if (member == "Previous") engine.playPreviousFile();
    else if (member == "Pause") engine.pause();
    else if (member == "PlayPause") engine.playPauseToggle();
    else if (member == "Stop") engine.stop();
    else if (member == "Play") engine.play();
    else if (member == "Seek")
    {
        if (args.empty() || args[0].type != Value::Type::int64)
            return reply (call, call.errorReply ("org.freedesktop.DBus.Error.InvalidArgs", "Seek takes an offset (x)"));
        const double length = lengthSeconds();
        if (engine.isSourceLoaded() && length > 0.0)
        {
            // The offset is relative and in microseconds. At 170 s of a 180 s track, 15000000
            // gives 185 s and moves to the next track, while -200000000 gives -30 s and is raised
            // to 0. Without a loaded source or a known length nothing moves, and the call still
            // succeeds.
            const double target = engine.getAccuratePlaybackPosition() + (double) args[0].integer / 1.0e6;
            if (target >= length)
                engine.playNextFile(); // past the end acts as Next
            else
                engine.seekToPosition (juce::jmax (0.0, target));
        }
    }
    else if (member == "SetPosition")
    {
        if (args.size() < 2 || args[0].type != Value::Type::objectPath || args[1].type != Value::Type::int64)
            return reply (call, call.errorReply ("org.freedesktop.DBus.Error.InvalidArgs", "SetPosition takes a track id (o) and a position (x)"));
        // An absolute position: 30000000 is 30 s, and the exact end of the track is still
        // accepted. With nothing loaded, a client sending the noTrack id would match the current
        // id, which is why that id is ruled out separately.
        const double target = (double) args[1].integer / 1.0e6;
        // A stale track id or a position outside the track is ignored.
        if (args[0].text == getTrackId() && getTrackId() != noTrack && target >= 0.0 && target <= lengthSeconds())
            engine.seekToPosition (target);
    }
    else if (member == "OpenUri")
    {
        const auto uri = args.empty() ? juce::String() : args[0].text;
        const juce::URL url (uri);
        if (! uri.startsWithIgnoreCase ("file://") || ! url.isLocalFile())
            return reply (call, call.errorReply ("org.freedesktop.DBus.Error.NotSupported", "only file URIs open here"));
        const auto file = url.getLocalFile();
        // A folder is not a file here, so its URI gets this error too.
        if (! file.existsAsFile())
            return reply (call, call.errorReply ("org.freedesktop.DBus.Error.InvalidArgs", "no such file: " + file.getFullPathName()));
        // A type the player reads: one of its formats takes it, or it is a video (which plays as
        // a silent timeline when no format reads its sound). Any other file would only fail in
        // the window after this call had answered that it opened.
        bool readable = StringUtil::isVideoFile (file.getFullPathName());
        for (int i = 0; i < engine.formatManager.getNumKnownFormats() && ! readable; ++i)
            readable = engine.formatManager.getKnownFormat (i)->canHandleFile (file);
        if (! readable)
            return reply (call, call.errorReply ("org.freedesktop.DBus.Error.NotSupported", "no format of the player reads " + file.getFileName()));
        if (onOpenFile)
            onOpenFile (file.getFullPathName());
    }
    reply (call, call.methodReturn());
}

//==================================================================================================
void SystemMediaTransportControls::emitPropertiesChanged (std::vector<std::pair<juce::String, Value>> changed)
{
    // An empty list sends nothing, so publishChanges can call this without checking whether it
    // found a difference.
    if (bus == nullptr || changed.empty())
        return;
    auto signal = Message::signal (objectPath, propertiesInterface, "PropertiesChanged");
    // The last argument names properties whose new value a client would have to fetch. It is empty
    // because the values travel in the signal itself.
    signal.add (Value::ofString (playerInterface)).add (Value::ofDict (std::move (changed))).add (Value::ofStrings ({}));
    bus->send (signal);
}

void SystemMediaTransportControls::updateTile()
{
    const double length = lengthSeconds();
    const bool hasTrack = engine.currentFile.filePath.isNotEmpty();
    // The played share: 45 s of a 180 s track is 0.25. Without a track or a known length it is 0,
    // which also avoids dividing by zero.
    const double progress = hasTrack && length > 0.0 ? engine.getAccuratePlaybackPosition() / length : 0.0;
    PlatformUtils::updateDockTile (hasTrack ? engine.getCurrentAlbumArt() : juce::Image(), progress);
    if (! tileTimer.tick)
        tileTimer.tick = [this] { updateTile(); };
    // The timer calls this same method each second, so the bar moves between events, and the first
    // tick after playback has ended stops the timer. A timer that is already running is left
    // alone, since starting it again would restart its countdown.
    if (engine.isPlaying.load())
    {
        if (! tileTimer.isTimerRunning())
            tileTimer.startTimer (1000);
    }
    else
    {
        tileTimer.stopTimer();
    }
}

void SystemMediaTransportControls::publishChanges()
{
    // Comes before the bus test because the tile is updated even when there is no session bus.
    updateTile();
    if (bus == nullptr)
        return;
    std::vector<std::pair<juce::String, Value>> changed;
    const auto status = getPlaybackStatus();
    if (status != lastStatus)
    {
        lastStatus = status;
        changed.emplace_back ("PlaybackStatus", Value::ofString (status));
    }
    const auto metadata = buildMetadata();
    const auto key = metadataKey (metadata);
    if (key != lastMetadataKey)
    {
        lastMetadataKey = key;
        changed.emplace_back ("Metadata", metadata);
        // These go along with new metadata because they depend on the same things: a change of
        // list index or stream state gives a new track id and so a new key. Each name has to exist
        // in allProperties, since the result is dereferenced without a check.
        for (auto name : { "CanGoNext", "CanGoPrevious", "CanPlay", "CanPause", "CanSeek" })
            changed.emplace_back (name, *getProperty (playerInterface, name));
    }
    emitPropertiesChanged (std::move (changed));
}

void SystemMediaTransportControls::onPlaybackStarted (const MusicFile&) { stopped = false; publishChanges(); }
void SystemMediaTransportControls::onPlaybackPaused() { stopped = false; publishChanges(); }
void SystemMediaTransportControls::onPlaybackResumed() { stopped = false; publishChanges(); }
void SystemMediaTransportControls::onPlaybackStopped()
{
    // Both fields are set before publishing, because getPlaybackStatus reads the flag and the path
    // lets onCurrentFileChanged recognise the stopped track.
    stopped = true;
    stoppedTrack = engine.currentFile.filePath;
    publishChanges();
}

void SystemMediaTransportControls::onCurrentFileChanged (const MusicFile& file, int)
{
    // A notice about the track that was just stopped, or about no file, leaves the status at
    // "Stopped". After stopping a.flac, a notice for a.flac changes nothing, while one for b.flac
    // clears the flag, and b.flac reads "Paused" once loaded.
    if (file.filePath.isNotEmpty() && file.filePath != stoppedTrack)
        stopped = false;
    publishChanges();
}
void SystemMediaTransportControls::onStreamTitleChanged (const juce::String&, const juce::String&) { publishChanges(); }
void SystemMediaTransportControls::onNetworkStreamFailed (const juce::String&, const juce::String&) { publishChanges(); }
void SystemMediaTransportControls::onAlbumArtLoaded (const juce::Image& image)
{
    artPath.clear(); // a cover found now may have been stored in the cache just before
    const auto& f = engine.currentFile;
    // Only a file's own cover is stored, and only if no key of the track has one on disk yet. A
    // stream is left out because currentFile does not describe it.
    if (bus != nullptr && image.isValid() && ! engine.isStreamActive() && juce::File::isAbsolutePath (f.filePath)
        && coverUrlFor (f).isEmpty())
        storeCover (f, image);
    publishChanges();
}

// The player has three exclusive orders: the list (wrapping), random, repeat one. "None" and
// "Playlist" both mean the list order, which keeps a random order as it is.
int SystemMediaTransportControls::modeForLoopStatus (const juce::String& status) const
{
    if (status == "Track")
        return PlaybackEngine::RepeatOne;
    // Leaves repeat-one for the list order and keeps any other mode: "None" during random play
    // stays random.
    return engine.playbackMode == PlaybackEngine::RepeatOne ? (int) PlaybackEngine::Sequential : engine.playbackMode;
}

int SystemMediaTransportControls::modeForShuffle (bool shuffle) const
{
    if (shuffle)
        return PlaybackEngine::Random;
    // Turning shuffle off only ends random play; repeat-one stays as it is. Turning it on replaces
    // repeat-one, as the modes exclude each other.
    return engine.playbackMode == PlaybackEngine::Random ? (int) PlaybackEngine::Sequential : engine.playbackMode;
}

void SystemMediaTransportControls::onSeeked (double positionSeconds)
{
    if (bus == nullptr)
        return;
    // Clients count the position forward by themselves between reads, so a jump has to be
    // announced. PropertiesChanged does not carry Position here.
    auto signal = Message::signal (objectPath, playerInterface, "Seeked");
    signal.add (Value::ofInt64 (toMicroseconds (juce::jmax (0.0, positionSeconds))));
    bus->send (signal);
}

void SystemMediaTransportControls::onVolumeChanged (float linearVolume)
{
    emitPropertiesChanged ({ { "Volume", Value::ofDouble ((double) linearVolume) } });
}

void SystemMediaTransportControls::onPlaybackModeChanged (int mode)
{
    // One mode decides both properties, so both are sent together: going from repeat-one to random
    // turns LoopStatus from "Track" to "Playlist" and Shuffle to true.
    emitPropertiesChanged ({ { "LoopStatus", Value::ofString (loopStatusOf (mode)) },
                             { "Shuffle", Value::ofBool (mode == PlaybackEngine::Random) } });
}
} // namespace PlatformUtils
