#include "UI/WebWallpaperPusher.h"

#include "UI/WebWallpaperComponent.h"
#include "Web/WallpaperProtocol.h"

namespace WebWallpaperPusher
{
namespace wp = WallpaperProtocol;

void pushToEntry (WebWallpaperComponent* view, PushState* state, const PushSnapshot& snapshot, std::atomic<long long>& pushCounter)
{
    pushToEntry (juce::WeakReference<WebWallpaperComponent> (view), state, snapshot, pushCounter);
}

void pushToEntry (const juce::WeakReference<WebWallpaperComponent>& weak, PushState* state, const PushSnapshot& snapshot,
                  std::atomic<long long>& pushCounter)
{
    ++pushCounter;
    if (weak.wasObjectDeleted() || state == nullptr || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    // The state belongs to the window's entry, which lives at least as long as its view.
    juce::MessageManager::callAsync ([weak, state, copy = snapshot]
    {
        if (auto* v = weak.get())
            deliver (*v, *state, copy);
    });
}

void deliver (WebWallpaperComponent& view, PushState& state, const PushSnapshot& s)
{
    if (! view.canEvaluate() || view.loadFailed)
        return;
    const bool ready = view.pageLoaded.load();
    const int loads = view.loadsFinished.load();
    // A new page has none of the texts, also when it loaded again between two passes.
    if (ready && (! state.lastPageReady || loads != state.lastLoads))
        state = PushState();
    state.lastPageReady = ready;
    state.lastLoads = loads;

    // Everything of one delivery goes to the page in one evaluation.
    juce::StringArray batch;
    auto run = [&batch] (const juce::String& script) { batch.add (script); };
    struct Flush
    {
        WebWallpaperComponent& v;
        juce::StringArray& b;
        ~Flush() { v.evaluateAll (b); }
    } flush { view, batch };

    if (s.audioScript.isNotEmpty())
        run (s.audioScript);
    if (s.sysStatsScript.isNotEmpty() && s.sysStatsScript != state.lastSysStats)
    {
        run (s.sysStatsScript);
        state.lastSysStats = s.sysStatsScript;
    }
    for (int slot = 1; slot <= 8; ++slot)
        view.setQueueCoverFile (slot, s.queueCoverFiles[slot - 1]);
    if (s.queueJson.isNotEmpty() && s.queueJson != state.lastQueue)
    {
        run (wp::callGlobal ("__jucePushQueue", "'" + wp::singleQuotedBody (s.queueJson) + "'"));
        state.lastQueue = s.queueJson;
    }
    if (s.playerStateJson.isNotEmpty() && s.playerStateJson != state.lastPlayerState)
    {
        run (wp::callGlobal ("__jucePushPlayerState", "'" + wp::singleQuotedBody (s.playerStateJson) + "'"));
        state.lastPlayerState = s.playerStateJson;
    }
    if (s.safeAreaScript.isNotEmpty() && s.safeAreaScript != state.lastSafeArea)
    {
        run (s.safeAreaScript);
        state.lastSafeArea = s.safeAreaScript;
    }
    run (wp::trackScript (s.title, s.artist, s.isPlaying, s.position, s.duration, s.radioState, s.trackMetaJson));
    run (wp::coloursScript (s.colour1, s.colour2));
    if (s.coverSource)
    {
        const auto cover = s.coverSource();
        view.setCoverFile (cover);
        const auto url = cover.existsAsFile()
                             ? wp::versionedUrl (korvo::WebBrowserComponent::getResourceProviderRoot(), "wallpaper_cover", cover, false)
                             : juce::String();
        run (wp::callGlobal ("__jucePushCover", "\"" + url + "\""));
    }
    run (wp::positionScript (s.position));

    if (! ready)
        return;
    if (s.forceLyrics || ! state.lyricsSent || s.lyricsText != state.lastLyrics)
    {
        run (wp::lyricsScript (s.lyricsText));
        state.lastLyrics = s.lyricsText;
        state.lyricsSent = true;
    }
    if (s.forceLyricsStyle || ! state.lyricsStyleSent || s.lyricsStyle != state.lastLyricsStyle)
    {
        run (wp::callGlobal ("__jucePushLyricsStyle", "\"" + wp::jsStringEscape (s.lyricsStyle) + "\""));
        state.lastLyricsStyle = s.lyricsStyle;
        state.lyricsStyleSent = true;
    }
    if (s.forceLyricsColors || ! state.lyricsColorsSent || s.lyricsBaseColor != state.lastLyricsBaseColor
        || s.lyricsHighlightColor != state.lastLyricsHighlightColor)
    {
        run (wp::lyricsColoursScript (s.lyricsBaseColor, s.lyricsHighlightColor));
        state.lastLyricsBaseColor = s.lyricsBaseColor;
        state.lastLyricsHighlightColor = s.lyricsHighlightColor;
        state.lyricsColorsSent = true;
    }
    if (s.lyricsConfig.isNotEmpty() && (s.forceLyricsConfig || ! state.lyricsConfigSent || s.lyricsConfig != state.lastLyricsConfig))
    {
        run (wp::callGlobal ("__jucePushLyricsConfig", "\"" + wp::jsStringEscape (s.lyricsConfig) + "\""));
        state.lastLyricsConfig = s.lyricsConfig;
        state.lyricsConfigSent = true;
    }
    if (s.settingsJson.isNotEmpty() && (s.forceSettings || ! state.settingsSent || s.settingsJson != state.lastSettings))
    {
        run (wp::callGlobal ("__jucePushSettings", "\"" + wp::jsStringEscape (s.settingsJson) + "\""));
        state.lastSettings = s.settingsJson;
        state.settingsSent = true;
    }
}
} // namespace WebWallpaperPusher
