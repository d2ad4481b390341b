/*
 * Turns decoded OSC messages into actions on the playback engine. runOscCommand looks the address
 * up in the player table first and runs a match at once; otherwise the first matching extended row
 * builds a job that carries its arguments by value and is posted to the message queue. oscMergeKey
 * reads the same addresses while a message is still waiting to be queued, so its tests have to
 * follow the order of both tables. Replies leave through the engine's oscManager and are skipped
 * when there is none. The reference text is generated from these tables too, so a changed row
 * changes its documentation.
 */
#include "Remote/OscManager.h"
#include "Remote/ApiReference.h"
#include "Remote/HttpApiContext.h"
#include "Remote/RouteHelpers.h"
#include "Library/MusicLibrary.h"
#include "Utils/LogLine.h"
#include "UI/Controls/NotificationManager.h"
#include "Utils/Engine/PlaybackEngine.h"

#include <charconv>

namespace remote
{
namespace
{
// A paused station keeps its stream open but is not playing (see the HTTP routes).
bool isPlaying (const PlaybackEngine& e) { return e.isPlaying.load(); }

// An int, a float or a number written as text (some controllers send every value as a string);
// a text that is not wholly a number is no value.
bool number (const juce::var& v, double& out)
{
    if (v.isString())
    {
        // std::from_chars skips no white space, so " 0.5 " has to be trimmed before it can be
        // read.
        const auto text = v.toString().trim().toStdString();
        // std::from_chars takes a leading minus but no plus, so one plus is stepped over: "+0.5"
        // is read from the 0 on. A lone "+" stays as it is and fails to parse.
        const char* first = text.data() + (text.size() > 1 && text[0] == '+' ? 1 : 0);
        const char* end = text.data() + text.size();
        const auto [stop, error] = std::from_chars (first, end, out);
        // The comparison with the end refuses text with a tail, such as "0.5x". The finite test is
        // needed as well, because from_chars reads "inf" and "nan" without an error.
        return ! text.empty() && error == std::errc() && stop == end && std::isfinite (out);
    }
    // A boolean var is none of these three types, so an argument sent as true or false is not a
    // number here.
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return false;
    out = (double) v;
    return std::isfinite (out);
}

// A missing argument is handled like an unreadable one, so callers need no separate count check.
// The index must not be negative.
bool number (const ParsedOscMessage& m, int i, double& out)
{
    return i < m.args.size() && number (m.args.getReference (i), out);
}

using Command = void (*) (PlaybackEngine&, OscManager&, const ParsedOscMessage&);

// One fixed address and its command. The play and pause rows share a single toggle of the engine,
// so each checks the playing state first; a repeated play would otherwise pause.
struct Row
{
    const char* address;
    // A plain function pointer: the lambdas in the table can capture nothing and get all they use
    // as parameters.
    Command run;
    // A later command of this address replaces an earlier one that has not run yet, when it
    // carries what the command needs.
    bool (*setsValue) (const ParsedOscMessage&) = nullptr;
};

// Keeps a message without a readable value from merging. If it merged, a seek carrying "abc" would
// push a good seek out of the queue and then do nothing itself.
bool anyNumber (const ParsedOscMessage& m)
{
    double v;
    return number (m, 0, v);
}

// The same test as in the mode command, so that a message which command would ignore cannot
// replace a valid one. The fraction is cut off: 2.9 counts as 2, and 3 is refused.
bool playOrder (const ParsedOscMessage& m)
{
    double v;
    return number (m, 0, v) && (int) v >= 0 && (int) v <= 2;
}

// The player address table: exact addresses, case-sensitive.
const Row playerTable[] = {
    { "/player/play", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { if (! isPlaying (e)) e.playPauseToggle(); } },
    { "/player/pause", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { if (isPlaying (e)) e.playPauseToggle(); } },
    { "/player/next", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { e.stopRadio(); e.playNextFile(); } },
    { "/player/previous", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { e.stopRadio(); e.playPreviousFile(); } },
    { "/player/stop", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { e.stop(); } },
    { "/player/seek", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage& m)
      {
          double v;
          if (! number (m, 0, v))
              return;
          // A length of 0 gives no upper bound to clamp to, so the position is passed on
          // unchanged. With a length of 200 s, a request for 250 becomes 200 and one for -3
          // becomes 0.
          auto length = e.getTransportLengthSeconds();
          e.seekToPosition (length > 0 ? juce::jlimit (0.0, length, v) : v);
      }, anyNumber },
    { "/player/volume", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage& m)
      {
          double v;
          // Out-of-range values are pulled to the nearest end, not ignored: 1.7 sets full volume
          // and -1 sets silence.
          if (number (m, 0, v))
              e.setVolumeLinear ((float) juce::jlimit (0.0, 1.0, v));
      }, anyNumber },
    { "/player/rewind", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { e.rewind10Seconds(); } },
    { "/player/forward", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { e.forward10Seconds(); } },
    { "/player/mute", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { e.toggleMute(); } },
    { "/player/mode", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage& m)
      {
          double v;
          // The range is tested before the cast to the enum, which would accept any integer.
          if (number (m, 0, v) && (int) v >= 0 && (int) v <= 2)
              e.setPlaybackMode ((PlaybackEngine::PlaybackMode) (int) v);
      }, playOrder },
    { "/player/mode/cycle", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { e.cyclePlaybackMode(); } },
    { "/player/playIndex", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage& m)
      {
          double v;
          // Leaves before stopRadio, so a message without a readable index does not interrupt a
          // running station.
          if (! number (m, 0, v))
              return;
          e.stopRadio();
          const int index = (int) v;
          // The index is checked against the queue as it is when the command runs, which may
          // differ from the one the sender saw. With 10 files, 0 to 9 are accepted.
          if (index >= 0 && index < e.playbackFiles.size() && e.playRequestCallback)
              e.playRequestCallback (e.playbackFiles[index], index);
      } },
    { "/player/maximize", [] (PlaybackEngine&, OscManager& o, const ParsedOscMessage&) { if (o.onMaximize) o.onMaximize(); } },
    { "/player/minimize", [] (PlaybackEngine&, OscManager& o, const ParsedOscMessage&) { if (o.onMinimize) o.onMinimize(); } },
    { "/player/visualization/enter", [] (PlaybackEngine&, OscManager& o, const ParsedOscMessage&) { if (o.onVisualizationEnter) o.onVisualizationEnter(); } },
    { "/player/visualization/exit", [] (PlaybackEngine&, OscManager& o, const ParsedOscMessage&) { if (o.onVisualizationExit) o.onVisualizationExit(); } },
    { "/player/visualization/next", [] (PlaybackEngine&, OscManager& o, const ParsedOscMessage&) { if (o.onVisualizationNext) o.onVisualizationNext(); } },
};

} // namespace

// The flag describes the address, not a single message: a row marked here still runs separately
// when its argument fails the row's own test in oscMergeKey.
std::vector<OscAddressRow> playerOscAddresses()
{
    std::vector<OscAddressRow> rows;
    for (const auto& row : playerTable)
        rows.push_back ({ row.address, row.setsValue != nullptr });
    return rows;
}

namespace
{

//==================================================================================================
// Argument readings of the extended addresses: lenient, like a controller sends them.
juce::String argText (const ParsedOscMessage& m, int i)
{
    // A missing and a void argument both become empty text. toggleFavourite relies on this to tell
    // "the playing track" from a given id.
    if (i >= m.args.size())
        return {};
    auto& v = m.args.getReference (i);
    if (v.isVoid())
        return {};
    // A double is formatted by juce::String itself and not by the var's own conversion.
    if (v.isDouble())
        return juce::String ((double) v);
    return v.toString();
}

// Always yields a number: a missing argument or an unsupported type reads as 0. That is why an
// absent shuffle argument means no shuffle.
int argInt (const ParsedOscMessage& m, int i)
{
    if (i >= m.args.size())
        return 0;
    auto& v = m.args.getReference (i);
    if (v.isInt() || v.isInt64() || v.isBool())
        return (int) v;
    if (v.isDouble())
    {
        const double d = v;
        // Clamped before the cast, since converting a double outside the int range is undefined.
        // 2.9 gives 2, -2.9 gives -2, 1e12 gives INT_MAX, and NaN or infinity gives 0.
        return std::isfinite (d) ? (int) juce::jlimit ((double) INT_MIN, (double) INT_MAX, std::trunc (d)) : 0;
    }
    if (v.isString())
        return leadingInt (v.toString());
    return 0;
}

using Job = std::function<void (PlaybackEngine&)>;

void sendReply (PlaybackEngine& e, const juce::String& address, const juce::Array<juce::var>& args)
{
    if (e.oscManager != nullptr)
        e.oscManager->send (address, args);
}

// An id is the 64-bit hash of a file path and cannot be turned back into one, so the candidates
// are hashed and compared. The play queue is searched first, as it is already in memory; the
// library view follows page by page. An empty result means no match.
juce::String findPathById (PlaybackEngine& e, const juce::String& id)
{
    juce::uint64 h = 0;
    if (! parseId (id, h))
        return {};
    // The hash is signed and the parsed id unsigned; the cast makes both sides the same type, so
    // ids with the top bit set compare correctly.
    for (auto& f : e.playbackFiles)
        if ((juce::uint64) f.filePath.hash() == h)
            return f.filePath;
    auto* lib = e.musicLibrary;
    if (lib == nullptr)
        return {};
    const int total = lib->getViewPlaylistTotalCount();
    // Reads pages of 500 so that a large view is never held as a whole. A total of 1200 gives
    // offsets 0, 500 and 1000, and the search ends at the first match.
    for (int offset = 0; offset < total; offset += 500)
    {
        juce::Array<MusicFile> page;
        lib->loadViewPlaylistRange (offset, 500, page);
        for (auto& f : page)
            if ((juce::uint64) f.filePath.hash() == h)
                return f.filePath;
    }
    return {};
}

void toggleFavourite (PlaybackEngine& e, const juce::String& idText)
{
    // The reply echoes a given id exactly as the sender wrote it, so the sender can match it to
    // its request. Without one, the id is derived from the playing track's path.
    juce::String path, replyId;
    if (idText.isNotEmpty())
    {
        path = findPathById (e, idText);
        replyId = idText;
    }
    else
    {
        path = e.currentFile.filePath;
        replyId = path.isNotEmpty() ? trackId (path) : juce::String();
    }
    // Covers an id that matched nothing as well as a request for the playing track when there is
    // none; neither gets a reply.
    if (path.isEmpty() || e.musicLibrary == nullptr)
        return;
    e.musicLibrary->toggleFavorite (path);
    // The state is read back from the library and not assumed to be the opposite of before, so
    // listeners and the reply carry what the library reports.
    const bool state = e.musicLibrary->isFavorite (path);
    e.notifyFavoriteStateChanged (path, state);
    if (replyId.isNotEmpty())
        sendReply (e, "/player/favorite", { replyId, state ? 1 : 0 });
}

// Plays a track by its id and makes the whole list it was found in the queue, so that next and
// previous move on through that list.
void playTrackFromLibrary (PlaybackEngine& e, const juce::String& idText)
{
    if (e.musicLibrary == nullptr)
        return;
    e.stopRadio();
    juce::uint64 h = 0;
    if (! parseId (idText, h))
        return;
    // Returns whether the list holds the track, which decides if the next list is fetched at all.
    // Nothing is changed when it does not.
    auto playFrom = [&e, h] (const juce::Array<MusicFile>& list)
    {
        for (int i = 0; i < list.size(); ++i)
            if ((juce::uint64) list.getReference (i).filePath.hash() == h)
            {
                // Not the sidebar's view: the saved queue keeps this list's items.
                e.playbackSourceKind = 1;
                // The queue must be set before the callback, which gets an entry of the engine's
                // own queue and its index. The size is checked again because the index was found
                // in the list, not in that queue.
                e.setCurrentPlaybackFiles (list);
                if (i < e.playbackFiles.size() && e.playRequestCallback)
                    e.playRequestCallback (e.playbackFiles[i], i);
                // A found track counts as handled even when no callback is set, so the videos are
                // not searched after it.
                return true;
            }
        return false;
    };
    // Videos are fetched only when no music track has the id.
    if (! playFrom (e.musicLibrary->getAllMusicTracks (0, 100000)))
        playFrom (e.musicLibrary->getVideoTracks (0, 100000));
}

// Selects the library query used by playList; everything after the query is common to the three
// kinds.
enum class ListKind { album, artist, playlist };

void playList (PlaybackEngine& e, ListKind kind, const juce::String& id, bool shuffle)
{
    auto* lib = e.musicLibrary;
    if (lib == nullptr)
        return;
    // Stays empty when the id is unknown or the list has no tracks, so one check further down
    // covers every kind.
    juce::Array<MusicFile> list;
    if (kind == ListKind::album)
    {
        AlbumSummary a;
        // The id is resolved to title and artist first, because the track query needs both: two
        // artists may have albums of the same title.
        if (findAlbumById (*lib, id, a))
            list = lib->getTracksByAlbum (a.name, a.artist, TrackSortMode::Default, 100000);
    }
    else if (kind == ListKind::artist)
    {
        // Artists are matched by recomputing the id from each name, and the loop stops at the
        // first match.
        for (auto& a : lib->getArtists())
            if (artistId (a.name) == id)
            {
                list = lib->getTracksByArtist (a.name, TrackSortMode::Default, 100000);
                break;
            }
    }
    else
        list = lib->getPlaylistTracks (id, TrackSortMode::Default);
    // Nothing has been touched up to here, so an unknown id leaves the queue, the play mode and a
    // running station as they were.
    if (list.isEmpty())
        return;

    e.playbackSourceKind = 1; // a list of its own, kept as items by the saved queue
    e.setCurrentPlaybackFiles (list);
    e.stopRadio();
    int start = 0;
    if (shuffle)
    {
        // Written directly: a shuffled start does not announce a play-order change.
        e.playbackMode = PlaybackEngine::Random;
        // nextInt needs a positive bound, which the empty check above guarantees. For 12 tracks it
        // gives 0 to 11.
        start = juce::Random::getSystemRandom().nextInt (list.size());
    }
    if (start < e.playbackFiles.size() && e.playRequestCallback)
        e.playRequestCallback (e.playbackFiles[start], start);
}

// Answers a status request with one message per value, so a controller that has just connected can
// fill its display without waiting for changes.
void reportStatus (PlaybackEngine& e)
{
    if (e.oscManager == nullptr)
        return;
    auto& osc = *e.oscManager;
    // The transport converts between device and source rates itself; its seconds stay right
    // when the device runs at another rate than the track.
    const auto& transport = e.transportSource;
    // There is no separate word for paused: a paused track and a paused station are both reported
    // as "stopped".
    osc.send ("/player/state", juce::String (isPlaying (e) ? "playing" : "stopped"));
    osc.send ("/player/volume", e.volumeLinear);
    osc.send ("/player/mute", e.isMuted.load() ? 1 : 0);
    osc.send ("/player/mode", e.playbackMode);
    osc.send ("/player/position", (float) transport.getCurrentPosition());
    // While the mirror flag is set the length is taken from the current file's data; otherwise the
    // transport supplies it.
    osc.send ("/player/duration", (float) (e.appleMusicMirrorActive.load() ? e.currentFile.duration : transport.getLengthInSeconds()));
    // Without a current track the three text messages are left out, not sent empty.
    if (e.currentIndex.load() >= 0)
    {
        osc.send ("/player/title", e.currentFile.title);
        osc.send ("/player/artist", e.currentFile.artist);
        osc.send ("/player/album", e.currentFile.album);
    }
}

using routes::listedEffectName;

// The effect of a parameter, preset or reset address: its id or listed name, as written.
const DspParameterBridge::EffectEntry* findEffect (const DspParameterBridge& bridge, const juce::String& effect)
{
    return routes::findEffect (bridge, effect, false);
}

// The effects the engine's switches leave out (air, monitoring, lo-fi), in the bridge's order.
std::vector<const DspParameterBridge::EffectEntry*> effectsWithoutASwitch (PlaybackEngine& e)
{
    // The display names the toggles report. An entry counts as switched when its name equals one
    // of them in any letter case.
    juce::StringArray switched;
    e.forEachEffectToggle ([&] (const char* display, int, std::function<bool()>, std::function<void (bool)>) { switched.add (display); });
    std::vector<const DspParameterBridge::EffectEntry*> rest;
    // Ids without an entry in the bridge are skipped. The pointers returned belong to the bridge,
    // so the result is meant for immediate use.
    for (auto& id : e.parameterBridge.effectOrder)
        if (auto* entry = e.parameterBridge.find (id); entry != nullptr && ! switched.contains (entry->name, true))
            rest.push_back (entry);
    return rest;
}

// A sender's text in a log line, cut short: a stream of long addresses must not fill the disk.
juce::String shown (const juce::String& text)
{
    constexpr int most = 120;
    // A text of 300 characters is logged as its first 120, followed by "... (300 characters)".
    return text.length() <= most ? text : text.substring (0, most) + "... (" + juce::String (text.length()) + " characters)";
}

juce::String unknownEffect (const juce::String& effect)
{
    return "unknown effect \"" + shown (effect) + "\" (/dsp/list names them)";
}

// "/dsp/<id>/param/<name>": the value is checked against the effect's schema like the HTTP
// routes do; anything else is logged and ignored.
void setDspParameter (PlaybackEngine& e, const juce::String& address, const juce::String& effect,
                      const juce::String& parameter, const juce::var& value)
{
    // Takes the variables by reference, which holds because it is called only inside this
    // function.
    auto refuse = [&] (const juce::String& why) { korvo::logLine ("[OSC] " + shown (address) + " ignored: " + why); };
    auto* entry = findEffect (e.parameterBridge, effect);
    double v = 0.0;
    // Read before the effect is checked, but an unknown effect is reported first when both are
    // wrong.
    const bool isNumber = number (value, v);
    if (entry == nullptr)
        refuse (unknownEffect (effect));
    else if (! isNumber)
        refuse ("the value is not a finite number");
    else
    {
        bool known = false;
        // An effect without a describe function yields an empty list, so each of its parameters is
        // refused as unknown. A parameter of another type than these four is refused in the same
        // way.
        for (auto& d : entry->describe ? entry->describe() : std::vector<DspParamDescriptor>())
            if (d.id == parameter && (d.type == "float" || d.type == "int" || d.type == "enum" || d.type == "bool"))
            {
                // Narrowed to single precision first, so that 0.1 sent as text or as a double
                // gives the same value as a 32-bit float argument, about 0.10000000149.
                const double c = d.clampValue ((double) (float) v);
                // The stored var has to match the declared type. A clamped 0.7 stays 0.7 for a
                // float, becomes true for a bool (0.5 and above) and 0 for an int or enum, where
                // the fraction is cut off.
                e.parameterBridge.setSingleParam (entry->id, d.id, d.type == "float" ? juce::var (c)
                                                                  : d.type == "bool" ? juce::var (c >= 0.5)
                                                                                     : juce::var ((int) c));
                known = true;
                break;
            }
        if (! known)
            refuse ("unknown or non-numeric parameter");
    }
    // Sent after a refusal as well, not only after a change.
    e.notifyDspStateChanged();
}

void applyDspPreset (PlaybackEngine& e, const juce::String& address, const juce::String& effect, int index)
{
    auto* entry = findEffect (e.parameterBridge, effect);
    // The count is 0 for an unknown effect and for one that lacks either preset function, so the
    // range test below refuses every index. With three presets, 0 to 2 are accepted.
    const int count = entry != nullptr && entry->getPresetNames && entry->applyPreset ? entry->getPresetNames().size() : 0;
    if (entry == nullptr)
        korvo::logLine ("[OSC] " + shown (address) + " ignored: " + unknownEffect (effect));
    else if (index < 0 || index >= count)
        korvo::logLine ("[OSC] " + shown (address) + " ignored: no such preset");
    else
        e.parameterBridge.setEffectPreset (entry->id, index);
    e.notifyDspStateChanged();
}

void downloadLyrics (PlaybackEngine& e)
{
    if (e.currentFile.filePath.isEmpty())
        return;
    // The callback captures nothing, so it does not depend on the engine when the search ends. The
    // file passed is the one current at the time of the request.
    e.searchAndDownloadLyrics (e.currentFile, [] (bool ok, const juce::String& text)
    {
        NotificationManager::getInstance().showSystemNotification (
            juce::translate (ok ? "Lyrics Downloaded" : "LyricsDownloadFailed"), text,
            ok ? NotificationToast::Style::Success : NotificationToast::Style::Error, nullptr, {}, {}, {});
    });
}

// The extended addresses, tested in this order; the first row whose address matches decides. A
// job is made only when the message carries enough arguments. `address` is the row as the
// reference lists it, with <placeholders> where the address carries a name.
struct ExtendedRow
{
    // Used for the reference only; the function in `matches` decides which messages the row takes.
    const char* address;
    const char* arguments;
    bool (*matches) (const juce::String& address);
    int needs; // arguments a job needs
    // Reads the arguments when the command is handed over and returns a job that owns copies,
    // because the message may be gone by the time the job runs.
    Job (*make) (const ParsedOscMessage& m);
};

// Only a second argument that reads as 1 shuffles; a missing one reads as 0.
bool shuffleArg (const ParsedOscMessage& m) { return argInt (m, 1) == 1; }
// Cuts off "/dsp/", five characters: "/dsp/reverb/preset" becomes "reverb/preset". Callers must
// have checked the prefix.
juce::String dspRest (const juce::String& a) { return a.substring (5); }

// A macro, because the text has to be written inside each lambda: one that captured it could not
// convert to the plain function pointer of the row.
#define KORVO_OSC_EXACT(text) [] (const juce::String& a) { return a == text; }

// The order of the rows matters. "/dsp/plugin/bypass" must stand before the general bypass row,
// whose pattern also fits it and would take "plugin" for an effect's name.
const ExtendedRow extendedTable[] = {
    { "/player/toggleFavorite", "track id (optional: the playing track)", KORVO_OSC_EXACT ("/player/toggleFavorite"), 0,
      [] (const ParsedOscMessage& m) -> Job { return [id = argText (m, 0)] (PlaybackEngine& e) { toggleFavourite (e, id); }; } },
    { "/player/playTrack", "track id", KORVO_OSC_EXACT ("/player/playTrack"), 1,
      [] (const ParsedOscMessage& m) -> Job { return [id = argText (m, 0)] (PlaybackEngine& e) { playTrackFromLibrary (e, id); }; } },
    { "/player/playAlbum", "album id, shuffle (1) optional", KORVO_OSC_EXACT ("/player/playAlbum"), 1,
      [] (const ParsedOscMessage& m) -> Job { return [id = argText (m, 0), s = shuffleArg (m)] (PlaybackEngine& e) { playList (e, ListKind::album, id, s); }; } },
    { "/player/playArtist", "artist id, shuffle (1) optional", KORVO_OSC_EXACT ("/player/playArtist"), 1,
      [] (const ParsedOscMessage& m) -> Job { return [id = argText (m, 0), s = shuffleArg (m)] (PlaybackEngine& e) { playList (e, ListKind::artist, id, s); }; } },
    { "/player/playPlaylist", "playlist id, shuffle (1) optional", KORVO_OSC_EXACT ("/player/playPlaylist"), 1,
      [] (const ParsedOscMessage& m) -> Job { return [id = argText (m, 0), s = shuffleArg (m)] (PlaybackEngine& e) { playList (e, ListKind::playlist, id, s); }; } },
    { "/player/status", "none (answers with the status messages)", KORVO_OSC_EXACT ("/player/status"), 0,
      [] (const ParsedOscMessage&) -> Job { return reportStatus; } },
    { "/spectrum", "none (answers `/spectrum/data` with 128 levels)", KORVO_OSC_EXACT ("/spectrum"), 0,
      [] (const ParsedOscMessage&) -> Job
      {
          return [] (PlaybackEngine& e)
          {
              e.fftAnalyzer.noteRemoteRead();
              // All 128 levels travel as the arguments of a single message, so a controller never
              // sees a half-updated spectrum.
              juce::Array<juce::var> bins;
              for (int i = 0; i < 128; ++i)
                  bins.add ((double) e.fftAnalyzer.getDisplay (i));
              sendReply (e, "/spectrum/data", bins);
          };
      } },
    { "/dsp/plugin/bypass", "plugin slot, bypass (1) or on (0)", KORVO_OSC_EXACT ("/dsp/plugin/bypass"), 2,
      [] (const ParsedOscMessage& m) -> Job
      {
          return [index = argInt (m, 0), bypass = argInt (m, 1)] (PlaybackEngine& e)
          {
              auto& plugins = e.pluginManager.plugins;
              // The slot is checked when the job runs, as the plug-in list may have changed since
              // the message arrived. An empty slot is passed over.
              if (index >= 0 && index < (int) plugins.size() && plugins[(size_t) index] != nullptr)
                  plugins[(size_t) index]->enabled.store (bypass == 0);
              e.notifyDspStateChanged();
          };
      } },
    { "/dsp/<effect>/bypass", "bypass (1) or on (0); the effect's name with _ for spaces",
      [] (const juce::String& a) { return a.startsWith ("/dsp/") && a.endsWith ("/bypass"); }, 1,
      [] (const ParsedOscMessage& m) -> Job
      {
          const auto& a = m.address;
          // Cuts 5 characters for "/dsp/" and 7 for "/bypass": "/dsp/reverb/bypass" has 18, so
          // positions 5 to 10 remain, "reverb".
          return [effect = a.substring (5, a.length() - 7), bypass = argInt (m, 0)] (PlaybackEngine& e)
          {
              // The engine's switches by name, in any letter case; an effect without one (air,
              // monitoring, lo-fi) by its id or listed name.
              const auto name = effect.replaceCharacter ('_', ' ');
              // The toggles are visited through a callback, so a match can only be remembered
              // here; it decides whether the second lookup is needed.
              bool switched = false;
              e.forEachEffectToggle ([&] (const char* display, int, std::function<bool()>, std::function<void (bool)> setEnabled)
              {
                  if (name.equalsIgnoreCase (display))
                  {
                      setEnabled (bypass == 0);
                      switched = true;
                  }
              });
              if (! switched)
                  if (auto* entry = routes::findEffect (e.parameterBridge, effect, true); entry != nullptr && entry->setEnabled)
                      entry->setEnabled (bypass == 0);
              e.notifyDspStateChanged();
          };
      } },
    { "/dsp/list", "none (answers `/dsp/<effect>/bypass` for every effect)", KORVO_OSC_EXACT ("/dsp/list"), 0,
      [] (const ParsedOscMessage&) -> Job
      {
          return [] (PlaybackEngine& e)
          {
              if (e.oscManager == nullptr)
                  return;
              // Each line of the answer is itself a valid command: the address takes a bypass
              // value, and the number sent is the current one, 1 for bypassed and 0 for on.
              e.forEachEffectToggle ([&] (const char* display, int, std::function<bool()> isEnabled, std::function<void (bool)>)
              {
                  e.oscManager->send ("/dsp/" + listedEffectName (display) + "/bypass", isEnabled() ? 0 : 1);
              });
              // These effects have no toggle to visit and are added from the bridge. One that
              // cannot tell its state is reported as bypassed.
              for (auto* entry : effectsWithoutASwitch (e))
                  e.oscManager->send ("/dsp/" + listedEffectName (entry->name) + "/bypass", entry->isEnabled && entry->isEnabled() ? 0 : 1);
          };
      } },
    { "/dsp/<effect>/param/<parameter>", "the value, a number",
      [] (const juce::String& a) { return a.startsWith ("/dsp/") && dspRest (a).contains ("/param/"); }, 1,
      [] (const ParsedOscMessage& m) -> Job
      {
          const auto& a = m.address;
          const auto rest = dspRest (a);
          // "/dsp/reverb/param/mix" gives effect "reverb" and parameter "mix"; the split is at the
          // first "/param/". Capturing `a` copies the string, so the job keeps no reference into
          // the message.
          return [a, effect = rest.upToFirstOccurrenceOf ("/param/", false, false), parameter = rest.fromFirstOccurrenceOf ("/param/", false, false),
                  value = m.args.isEmpty() ? juce::var() : m.args[0]] (PlaybackEngine& e) { setDspParameter (e, a, effect, parameter, value); };
      } },
    { "/dsp/<effect>/preset", "preset index", [] (const juce::String& a) { return a.startsWith ("/dsp/") && a.endsWith ("/preset"); }, 1,
      [] (const ParsedOscMessage& m) -> Job
      {
          const auto& a = m.address;
          // The 7 characters dropped are "/preset", which turns "reverb/preset" into "reverb".
          return [a, effect = dspRest (a).dropLastCharacters (7), index = argInt (m, 0)] (PlaybackEngine& e) { applyDspPreset (e, a, effect, index); };
      } },
    { "/dsp/<effect>/reset", "none", [] (const juce::String& a) { return a.startsWith ("/dsp/") && a.endsWith ("/reset"); }, 0,
      [] (const ParsedOscMessage& m) -> Job
      {
          // The 6 characters dropped are "/reset", which turns "reverb/reset" into "reverb".
          return [a = m.address, effect = dspRest (m.address).dropLastCharacters (6)] (PlaybackEngine& e)
          {
              if (auto* entry = findEffect (e.parameterBridge, effect))
                  e.parameterBridge.resetEffect (entry->id);
              else
                  korvo::logLine ("[OSC] " + shown (a) + " ignored: " + unknownEffect (effect));
              e.notifyDspStateChanged();
          };
      } },
    { "/player/lyrics/download", "none (downloads the playing track's lyrics)", KORVO_OSC_EXACT ("/player/lyrics/download"), 0,
      [] (const ParsedOscMessage&) -> Job { return downloadLyrics; } },
    { "/playlist/create", "name", KORVO_OSC_EXACT ("/playlist/create"), 1,
      [] (const ParsedOscMessage& m) -> Job
      {
          return [name = argText (m, 0)] (PlaybackEngine& e)
          {
              // A nameless playlist cannot be told apart in any list: not created.
              if (e.musicLibrary != nullptr && name.trim().isNotEmpty() && e.musicLibrary->createPlaylist (name.trim(), {}).isEmpty())
                  korvo::logLine ("[OSC] /playlist/create failed: the library could not store it");
          };
      } },
    { "/playlist/delete", "playlist id", KORVO_OSC_EXACT ("/playlist/delete"), 1,
      [] (const ParsedOscMessage& m) -> Job
      {
          // The id goes to the library as sent; a false result is only logged, and the sender gets
          // no answer.
          return [id = argText (m, 0)] (PlaybackEngine& e)
          {
              if (e.musicLibrary != nullptr && ! e.musicLibrary->deletePlaylist (id))
                  korvo::logLine ("[OSC] /playlist/delete failed: the library could not store it");
          };
      } },
    { "/playlist/addTrack", "playlist id, file path", KORVO_OSC_EXACT ("/playlist/addTrack"), 2,
      [] (const ParsedOscMessage& m) -> Job
      {
          return [id = argText (m, 0), path = argText (m, 1)] (PlaybackEngine& e)
          {
              // Only a track of the library: any other path would sit in the playlist unseen.
              MusicFile track;
              // Only the fact that the path was found matters; the track data filled in is not
              // used further.
              if (e.musicLibrary != nullptr && e.musicLibrary->findFileByPath (path, track))
              {
                  if (! e.musicLibrary->addTrackToPlaylist (id, path))
                      korvo::logLine ("[OSC] /playlist/addTrack failed: the library could not store it");
              }
              else if (e.musicLibrary != nullptr)
                  korvo::logLine ("[OSC] /playlist/addTrack ignored: not a track of the library: " + shown (path));
          };
      } },
    { "/playlist/removeTrack", "playlist id, file path", KORVO_OSC_EXACT ("/playlist/removeTrack"), 2,
      [] (const ParsedOscMessage& m) -> Job
      {
          return [id = argText (m, 0), path = argText (m, 1)] (PlaybackEngine& e)
          {
              // Unlike adding, this does not ask whether the path is still in the library, so an
              // entry whose file has left it can be taken out too.
              if (e.musicLibrary != nullptr && ! e.musicLibrary->removeTrackFromPlaylistByPath (id, path))
                  korvo::logLine ("[OSC] /playlist/removeTrack failed: the library could not store it");
          };
      } },
};

#undef KORVO_OSC_EXACT

Job extendedJob (const ParsedOscMessage& m)
{
    // A row that matches with too few arguments ends the search with an empty job. So
    // "/dsp/plugin/bypass" with one argument does nothing and does not fall through to the effect
    // row.
    for (const auto& row : extendedTable)
        if (row.matches (m.address))
            return m.args.size() >= row.needs ? row.make (m) : Job();
    return {};
}
} // namespace

// Lists the addresses in the order they are tested, with their placeholders, so the entries are
// not all literal addresses.
std::vector<juce::String> furtherOscAddresses()
{
    std::vector<juce::String> rows;
    for (const auto& row : extendedTable)
        rows.push_back (row.address);
    return rows;
}

// Messages with the same non-empty key replace one another while queued; an empty key means the
// message always runs. This is called on the receiving thread, so it may read only the message and
// the constant tables, never the engine. For plug-ins the slot is part of the key:
// "/dsp/plugin/bypass 1" and "/dsp/plugin/bypass 2" do not replace each other.
juce::String oscMergeKey (const ParsedOscMessage& m)
{
    const auto& a = m.address;
    for (auto& row : playerTable)
        if (a == row.address)
            return row.setsValue != nullptr && row.setsValue (m) ? a : juce::String();
    // Of the extended addresses only effect settings can merge. Track starts, playlist edits and
    // queries have to run each time they are sent.
    if (! a.startsWith ("/dsp/"))
        return {};
    // In the order extendedJob tells them apart. The plug-in switch names its slot in the
    // first argument; the effect switches and parameters carry the value first.
    if (a == "/dsp/plugin/bypass")
        return m.args.size() >= 2 ? a + " " + juce::String (argInt (m, 0)) : juce::String();
    // Tested before "/param/", as in the table. One argument of any type is enough, because argInt
    // can read each as a value.
    if (a.endsWith ("/bypass"))
        return m.args.size() >= 1 ? a : juce::String();
    // An unreadable value gets no key, so it cannot displace a valid one that is still waiting.
    if (a.contains ("/param/"))
        return anyNumber (m) ? a : juce::String();
    // Presets, resets and the effect list end up here and run one by one.
    return {};
}

// Takes a message whose turn has come. An address that neither table knows is ignored without a
// log line.
void runOscCommand (PlaybackEngine& e, OscManager& osc, const ParsedOscMessage& m)
{
    for (auto& row : playerTable)
        if (m.address == row.address)
            return row.run (e, osc, m);

    // Extended jobs run one message-queue turn later, in order with the rest of the posted
    // work, and never after the engine has shut down.
    if (auto job = extendedJob (m))
    {
        // The closure holds a bare pointer next to the flag, so the flag has to be tested before
        // the pointer is used.
        auto* engine = &e;
        auto flag = e.alive;
        juce::MessageManager::callAsync ([engine, flag, job = std::move (job)]
        {
            if (flag->load())
                job (*engine);
        });
    }
}

// Builds the Markdown reference. The caller supplies the rows of the first table, while the second
// is read from extendedTable, so its order shows which address is tested first.
juce::String oscReference (const std::vector<OscAddressRow>& rows)
{
    juce::String md;
    md << generatedDocNote << "# OSC addresses\n\n"
       << "The player takes these on its OSC port (`oscReceiverPort`, 9000 by default; UDP, or TCP when "
          "`oscProtocol` says so). Addresses are exact and case-sensitive. Where a row says *latest wins*, a "
          "message that arrives before the previous one of that address has run replaces it.\n\n"
       << "| Address | Queued |\n|---|---|\n";
    for (const auto& row : rows)
        md << "| `" << row.address << "` | " << (row.coalesced ? "latest wins" : "each runs") << " |\n";
    md << "\n## Further addresses\n\n"
          "Each runs one message-queue turn after it arrives, in order with the player's other work; a message "
          "with fewer arguments than a row takes does nothing. The first row whose address matches decides.\n\n"
          "`<effect>` is an effect's id, as `GET /api/v1/dsp/schema` lists them (`reverb`, `ms_phase`, `ambi_spatial`, "
          "...), or the name `/dsp/list` gives it (`m/s_phase`, `ambisonic_spatial`, `lo-fi`, ...), in lower case as "
          "written there; `/dsp/<effect>/bypass` also takes the name the DSP window shows, in any letter case, with "
          "`_` for spaces (`Speaker_Sim`).\n\n"
          "| Address | Arguments |\n|---|---|\n";
    for (const auto& row : extendedTable)
        md << "| `" << row.address << "` | " << row.arguments << " |\n";
    return md;
}
} // namespace remote
