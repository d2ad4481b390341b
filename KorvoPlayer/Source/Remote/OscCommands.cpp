#include "Remote/OscManager.h"
#include "Remote/HttpApiContext.h"
#include "Library/MusicLibrary.h"
#include "Utils/LogLine.h"
#include "Utils/PlaybackEngine.h"

namespace remote
{
namespace
{
bool isPlaying (const PlaybackEngine& e) { return e.isPlaying.load() || e.radioActive.load(); }

bool number (const ParsedOscMessage& m, int i, double& out)
{
    if (i >= m.args.size())
        return false;
    auto& v = m.args.getReference (i);
    if (! (v.isInt() || v.isInt64() || v.isDouble()))
        return false;
    out = (double) v;
    return std::isfinite (out);
}

bool text (const ParsedOscMessage& m, int i, juce::String& out)
{
    if (i >= m.args.size() || ! m.args.getReference (i).isString())
        return false;
    out = m.args.getReference (i).toString();
    return true;
}

using Command = void (*) (PlaybackEngine&, OscManager&, const ParsedOscMessage&);

struct Row
{
    const char* address;
    Command run;
};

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
          auto length = e.getTransportLengthSeconds();
          e.seekToPosition (length > 0 ? juce::jlimit (0.0, length, v) : v);
      } },
    { "/player/volume", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage& m)
      {
          double v;
          if (number (m, 0, v))
              e.setVolumeLinear ((float) juce::jlimit (0.0, 1.0, v));
      } },
    { "/player/rewind", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { e.rewind10Seconds(); } },
    { "/player/forward", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { e.forward10Seconds(); } },
    { "/player/mute", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { e.toggleMute(); } },
    { "/player/mode", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage& m)
      {
          double v;
          if (number (m, 0, v) && (int) v >= 0 && (int) v <= 2)
              e.setPlaybackMode ((PlaybackEngine::PlaybackMode) (int) v);
      } },
    { "/player/mode/cycle", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage&) { e.cyclePlaybackMode(); } },
    { "/player/playIndex", [] (PlaybackEngine& e, OscManager&, const ParsedOscMessage& m)
      {
          double v;
          if (! number (m, 0, v))
              return;
          e.stopRadio();
          const int index = (int) v;
          if (index >= 0 && index < e.playbackFiles.size() && e.playRequestCallback)
              e.playRequestCallback (e.playbackFiles[index], index);
      } },
    { "/player/maximize", [] (PlaybackEngine&, OscManager& o, const ParsedOscMessage&) { if (o.onMaximize) o.onMaximize(); } },
    { "/player/minimize", [] (PlaybackEngine&, OscManager& o, const ParsedOscMessage&) { if (o.onMinimize) o.onMinimize(); } },
    { "/player/visualization/enter", [] (PlaybackEngine&, OscManager& o, const ParsedOscMessage&) { if (o.onVisualizationEnter) o.onVisualizationEnter(); } },
    { "/player/visualization/exit", [] (PlaybackEngine&, OscManager& o, const ParsedOscMessage&) { if (o.onVisualizationExit) o.onVisualizationExit(); } },
    { "/player/visualization/next", [] (PlaybackEngine&, OscManager& o, const ParsedOscMessage&) { if (o.onVisualizationNext) o.onVisualizationNext(); } },
};

HttpApiContext contextOf (PlaybackEngine& e)
{
    HttpApiContext c;
    c.engine = &e;
    c.library = e.musicLibrary;
    return c;
}

// "/dsp/<id>/param/<name>", "/dsp/<id>/preset", "/dsp/<id>/reset", "/dsp/<id>/bypass".
// Values are checked against the effect's schema like the HTTP routes do.
bool runDsp (PlaybackEngine& e, const ParsedOscMessage& m)
{
    auto parts = juce::StringArray::fromTokens (m.address.fromFirstOccurrenceOf ("/dsp/", false, false), "/", "");
    if (! m.address.startsWith ("/dsp/") || parts.isEmpty())
        return false;
    auto& bridge = e.parameterBridge;
    auto* entry = bridge.find (parts[0]);
    auto refuse = [&] (const juce::String& why) { korvo::logLine ("[OSC] " + m.address + " ignored: " + why); return true; };
    if (entry == nullptr)
        return refuse ("unknown effect");
    double v = 0;
    if (parts.size() == 3 && parts[1] == "param")
    {
        if (! number (m, 0, v))
            return refuse ("the value is not a finite number");
        auto schema = entry->describe ? entry->describe() : std::vector<DspParamDescriptor>();
        for (auto& d : schema)
            if (d.id == parts[2] && (d.type == "float" || d.type == "int" || d.type == "enum" || d.type == "bool"))
            {
                auto c = d.clampValue (v);
                bridge.setSingleParam (entry->id, d.id, d.type == "float" ? juce::var (c) : d.type == "bool" ? juce::var (c >= 0.5) : juce::var ((int) c));
                e.notifyDspStateChanged();
                return true;
            }
        return refuse ("unknown or non-numeric parameter");
    }
    if (parts.size() == 2 && parts[1] == "preset")
    {
        const int count = entry->getPresetNames && entry->applyPreset ? entry->getPresetNames().size() : 0;
        if (! number (m, 0, v) || (int) v < 0 || (int) v >= count)
            return refuse ("no such preset");
        bridge.setEffectPreset (entry->id, (int) v);
        e.notifyDspStateChanged();
        return true;
    }
    if (parts.size() == 2 && parts[1] == "reset")
    {
        bridge.resetEffect (entry->id);
        e.notifyDspStateChanged();
        return true;
    }
    if (parts.size() == 2 && parts[1] == "bypass" && entry->setEnabled)
    {
        if (! number (m, 0, v))
            return refuse ("bypass wants 0 or 1");
        entry->setEnabled ((int) v == 0);
        e.notifyDspStateChanged();
        return true;
    }
    return false;
}
} // namespace

void runOscCommand (PlaybackEngine& e, OscManager& osc, const ParsedOscMessage& m)
{
    for (auto& row : playerTable)
        if (m.address == row.address)
            return row.run (e, osc, m);

    auto ctx = contextOf (e);
    juce::String id;
    if (m.address == "/player/toggleFavorite")
    {
        if (e.musicLibrary == nullptr)
            return;
        auto path = text (m, 0, id) && id.isNotEmpty() ? ctx.idToPath (id) : e.currentFile.filePath;
        if (path.isEmpty())
            return;
        e.musicLibrary->toggleFavorite (path);
        e.notifyFavoriteStateChanged (path, e.musicLibrary->isFavorite (path));
        return;
    }
    if (m.address == "/player/playTrack")
    {
        if (! text (m, 0, id))
            return;
        auto path = ctx.idToPath (id);
        MusicFile f;
        if (path.isEmpty() || e.musicLibrary == nullptr || ! e.musicLibrary->findFileByPath (path, f))
            return;
        playWithShuffle (e, { f }, false, 0);
        return;
    }
    if (m.address == "/playlist/create")
    {
        if (e.musicLibrary != nullptr && text (m, 0, id) && id.trim().isNotEmpty())
            e.musicLibrary->createPlaylist (id.trim(), {});
        return;
    }
    if (m.address == "/playlist/delete")
    {
        if (e.musicLibrary != nullptr && text (m, 0, id))
            e.musicLibrary->deletePlaylist (id);
        return;
    }
    if (m.address == "/spectrum")
    {
        juce::Array<juce::var> bins;
        for (int i = 0; i < 128; ++i)
            bins.add ((double) e.fftAnalyzer.getDisplay (i * FFTAnalyzer::numBins / 128));
        osc.send ("/spectrum/data", bins);
        return;
    }
    runDsp (e, m);
}
} // namespace remote
