#include "Remote/RouteHelpers.h"
#include "Remote/Broadcasters.h"
#include "Remote/OscManager.h"
#include "Remote/RemoteAccess.h"
#include "Utils/Engine/OutputDeviceProfileManager.h"
#include "Utils/SharedSettings.h"

namespace remote
{
using namespace routes;

void registerSystemRoutes (RouteTable& t, const HttpApiContext& ctx)
{
    t.add ("GET", "/", [] (HttpRequest&, HttpResponse& rs)
    {
        auto o = object();
        set (o, "name", "KorvoPlayer Remote API");
        set (o, "version", "1.0.0");
        set (o, "apiRoot", "/api/v1");
        set (o, "domains", juce::Array<juce::var> { "system", "library", "player", "playlists", "artwork", "stream", "dsp" });
        rs.setJson (200, ok (o));
    });
    t.add ("GET", "/api/v1/system/info", [ctx] (HttpRequest&, HttpResponse& rs)
    {
        handleOnMessageThread (rs, [ctx]
        {
            auto o = object();
            set (o, "name", "KorvoPlayer Core");
            set (o, "version", "2.1.0");
            set (o, "platform", "linux");
            // The port the OSC link listens on now: it moves when the OSC settings are applied.
            set (o, "oscPort", remote::OscManager::portForClients (ctx.engine != nullptr ? ctx.engine->oscManager.get() : nullptr));
            set (o, "httpPort", ctx.httpPort);
            set (o, "features", juce::Array<juce::var> { "dsp", "remote" });
            // Clients test these by name before they use the routes behind them.
            auto capabilities = object();
            for (auto* name : { "outputs", "scanTrigger", "scanPush", "aiLocal", "fft", "serverSettings" })
                set (capabilities, name, true);
            set (o, "capabilities", capabilities);
            juce::Array<juce::var> folders;
            if (ctx.library != nullptr)
                for (auto& f : ctx.library->getLibraryFolders())
                {
                    auto folder = object();
                    set (folder, "path", f.getFullPathName());
                    set (folder, "name", f.getFileName());
                    folders.add (folder);
                }
            set (o, "libraries", folders);
            return ok (o);
        });
    });
    t.add ("GET", "/api/v1/system/ping", [] (HttpRequest&, HttpResponse& rs)
    {
        auto o = object();
        // Milliseconds since the computer started, as the 32-bit counter reads them.
        set (o, "time", (juce::int64) juce::Time::getMillisecondCounter());
        rs.setJson (200, ok (o));
    });
    t.add ("GET", "/api/v1/system/scan", [ctx] (HttpRequest&, HttpResponse& rs)
    {
        handleOnMessageThread (rs, [ctx]
        {
            if (ctx.library == nullptr)
            {
                // Without a library nothing scans: the state still answers, idle and empty.
                auto idle = object();
                set (idle, "scanning", false);
                set (idle, "scanCompleted", 0);
                set (idle, "scanTotal", 0);
                return ok (idle);
            }
            // The route names its figures apart from the scan socket's short texts.
            const auto pushed = juce::JSON::parse (ScanProgressBroadcaster::scanStateJson (ctx.library));
            const auto stats = ctx.library->getStats();
            auto o = juce::var (new juce::DynamicObject());
            set (o, "totalTracks", stats.trackCount);
            set (o, "totalAlbums", stats.albumCount);
            set (o, "totalArtists", stats.artistCount);
            set (o, "scanning", pushed["scanning"]);
            set (o, "scanCompleted", pushed["completed"]);
            set (o, "scanTotal", pushed["total"]);
            return ok (o);
        });
    });
    t.add ("POST", "/api/v1/system/scan/trigger", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        bool force = false;
        if (! readBody (rq, rs, body))
            return;
        if (readBool (body, "force", force) == Member::wrongType)
            return (void) badMember (rs, "force", "true or false");
        handleOnMessageThread (rs, [ctx, force]
        {
            if (ctx.library == nullptr || ctx.formatManager == nullptr)
                return fail (503, "Library not available");
            if (ctx.library->isScanningNow() || ScanProgressBroadcaster::remoteScanQueued.load())
                return fail (409, "Scan already in progress");
            // The library's own rescan counts as running before its thread starts, so a quit
            // right after this waits for it instead of freeing the library under it. The flag
            // drops when the scan's completion goes, run or dropped with the library.
            struct QueuedUntilDone
            {
                ~QueuedUntilDone() { ScanProgressBroadcaster::remoteScanQueued = false; }
            };
            ScanProgressBroadcaster::remoteScanQueued = true;
            ctx.library->startRescan (force, [queued = std::make_shared<QueuedUntilDone>()] {});
            auto o = object();
            set (o, "queued", true);
            return ok (o);
        });
    });
    t.add ("GET", "/api/v1/system/settings", [ctx] (HttpRequest&, HttpResponse& rs)
    {
        handleOnMessageThread (rs, [ctx]
        {
            auto* settings = SharedSettings::getAppProperties().getUserSettings();
            auto o = object();
            // What is stored, false when missing: the window's switches read the same keys.
            set (o, "loudnessNormalizationEnabled", settings != nullptr && settings->getBoolValue ("loudnessNormalizationEnabled", false));
            set (o, "resumeLastPlayback", settings != nullptr && settings->getBoolValue (SettingsKeys::resumeLastPlayback, false));
            return ok (o);
        });
    });
    t.add ("PUT", "/api/v1/system/settings", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        bool loudness = false, resume = false;
        if (! readBody (rq, rs, body))
            return;
        // A key that is not a JSON boolean is left out, the others still apply.
        auto l = readBool (body, "loudnessNormalizationEnabled", loudness);
        auto r = readBool (body, "resumeLastPlayback", resume);
        if (l != Member::ok && r != Member::ok)
            return rs.setJson (400, fail (400, "No known setting keys found"));
        handleOnMessageThread (rs, [ctx, l, r, loudness, resume]
        {
            auto applied = object();
            if (l == Member::ok)
            {
                // The playing track's gain follows at once, as the settings window's switch does.
                if (ctx.engine != nullptr)
                {
                    ctx.engine->loudnessNormalizationEnabled = loudness;
                    ctx.engine->applyLoudnessNormalization (&ctx.engine->currentFile);
                }
                SharedSettings::save ("loudnessNormalizationEnabled", loudness);
                set (applied, "loudnessNormalizationEnabled", loudness);
            }
            if (r == Member::ok)
            {
                SharedSettings::save (SettingsKeys::resumeLastPlayback, resume);
                set (applied, "resumeLastPlayback", resume);
            }
            return ok (applied);
        });
    });
    t.add ("GET", "/api/v1/system/outputs", [ctx] (HttpRequest&, HttpResponse& rs)
    {
        handleOnMessageThread (rs, [ctx]
        {
            if (ctx.engine == nullptr)
                return fail (503, "Playback engine not available");
            auto& dm = ctx.engine->getDeviceManager();
            auto* current = dm.getCurrentAudioDevice();
            // Ids name the type too: the same device name can be heard through two types.
            const auto currentId = current != nullptr ? OutputDeviceProfileManager::makeDeviceId (current->getTypeName(), current->getName())
                                                      : juce::String();
            auto now = object();
            if (current != nullptr)
            {
                set (now, "deviceId", currentId);
                set (now, "name", current->getName());
                set (now, "typeName", current->getTypeName());
                set (now, "sampleRate", current->getCurrentSampleRate());
                juce::Array<juce::var> rates;
                for (auto r : current->getAvailableSampleRates())
                    rates.add (r);
                set (now, "availableSampleRates", rates);
            }
            juce::Array<juce::var> out;
            juce::StringArray listed;
            for (auto* type : dm.getAvailableDeviceTypes())
            {
                type->scanForDevices();
                for (auto& name : type->getDeviceNames (false))
                {
                    // The exclusive type shows the shared type's devices again: one entry each.
                    const auto deviceId = OutputDeviceProfileManager::makeDeviceId (type->getTypeName(), name);
                    if (listed.contains (deviceId))
                        continue;
                    listed.add (deviceId);
                    auto o = object();
                    set (o, "deviceId", deviceId);
                    set (o, "typeName", type->getTypeName());
                    set (o, "name", name);
                    set (o, "isCurrent", deviceId == currentId);
                    out.add (o);
                }
            }
            auto data = object();
            set (data, "current", now);
            set (data, "outputs", out);
            return ok (data);
        });
    });
    t.add ("POST", "/api/v1/system/output", [ctx] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        juce::String device;
        double rate = 0;
        if (! readBody (rq, rs, body))
            return;
        if (readText (body, "deviceId", device) != Member::ok || device.isEmpty())
            return rs.setJson (400, fail (400, "Missing 'deviceId'"));
        if (readNumber (body, "sampleRate", rate) == Member::wrongType || rate < 0)
            return (void) badMember (rs, "sampleRate", "a positive number");
        handleOnMessageThread (rs, [ctx, device, rate]
        {
            if (ctx.outputSwitch == nullptr || ! *ctx.outputSwitch)
                return fail (501, "Output switching not available on this server");
            if (! (*ctx.outputSwitch) (device, rate))
                return fail (404, "Output device not found: " + device);
            return ack();
        });
    });
    t.addWebSocket ("/api/v1/system/scan/ws", [ctx] (HttpRequest&, WebSocketPeer& peer)
    {
        if (ctx.scanProgress == nullptr)
            return peer.close (1000);
        auto* b = ctx.scanProgress;
        b->serve (peer);
    });
}
} // namespace remote
