// The radio page's host: station tables, native streams, the page's own fallback stream and the
// playback state the page follows.
#include "UI/WebViewRadioComponent.h"
#include "UI/Controls/PageUnavailableNotice.h"
#include "UI/Theme/Theme.h"
#include "Library/LibraryDatabase.h"
#include "Platform/AppleMusicBridge.h"
#include "Web/WebViewNativeHelpers.h"
#include "Utils/ErrorLogger.h"
#include "Utils/LogLine.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Web/WebViewPageSetup.h"

namespace W = WebViewPageSetup;

namespace radiopage_detail
{
juce::String argText (const W::NativeArgs& args, int index)
{
    return index < args.size() ? args[index].toString() : juce::String();
}

// Ids come as numbers or numeric text from the page; both read as their integer value.
int argInt (const W::NativeArgs& args, int index)
{
    if (index >= args.size())
        return 0;
    const auto& v = args[index];
    return v.isString() ? v.toString().getIntValue() : (int) v;
}

// The page's own texts, translated, as one script the entry page runs before its modules.
juce::String stringsScript()
{
    return W::translatedStringsScript ({
        "Radio", "Nothing playing", "PickAStation", "Stop", "Search", "MyStations", "Favorites", "StationSearchPlaceholder",
        "SearchStationDirectory", "StationName", "StreamAddressPlaceholder", "CategoryOptional", "AddStation", "Cancel",
        "NoOwnStations", "StarAStation", "InternetRadio", "PlayingInThePage", "LiveStream", "StationCannotBePlayed",
        "TryingInThePage", "Connecting", "RemoveFromFavorites", "AddToFavorites", "Play", "Edit", "Delete", "Save",
        "UseHttpAddress", "StationSearchOff", "SearchingStations", "StationDirectoryNoAnswer", "StationDirectoryHttpError",
        "StationDirectoryBadList", "NoStationsFound", "StationIsWebPage", "StationPlaylistNoStream", "StationPlaylistUnavailable",
    });
}
} // namespace radiopage_detail

namespace RP = radiopage_detail;

WebViewRadioComponent::WebViewRadioComponent() : unavailable (Theme::Colours::webRadioBackground, juce::Colours::black)
{
    setOpaque (false);
    addChildComponent (unavailable);
}

WebViewRadioComponent::~WebViewRadioComponent()
{
    if (engine != nullptr)
        engine->removePlaybackListener (this);
    webView.reset();
}

void WebViewRadioComponent::setPlaybackEngine (PlaybackEngine* newEngine)
{
    if (engine != nullptr)
        engine->removePlaybackListener (this);
    engine = newEngine;
    if (engine != nullptr)
        engine->addPlaybackListener (this);
    if (pageReady)
        pushPlaybackState();
}

//==============================================================================
juce::var WebViewRadioComponent::buildPlaybackStateVar() const
{
    auto* o = new juce::DynamicObject();
    juce::var state (o);
    if (engine == nullptr)
    {
        o->setProperty ("isStreaming", false);
        o->setProperty ("url", juce::String());
        o->setProperty ("name", juce::String());
        o->setProperty ("isPlaying", false);
        o->setProperty ("fallback", false);
        o->setProperty ("fallbackUrl", juce::String());
        o->setProperty ("fallbackName", juce::String());
        o->setProperty ("exclusive", false);
        return state;
    }

    auto& e = *engine;
    bool exclusive = false;
    if (auto* device = e.getOpenDevice())
        if (const auto* profile = e.outputProfiles.getProfile (OutputDeviceProfileManager::makeDeviceId (device->getTypeName(), device->getName())))
            exclusive = profile->exclusiveMode;

    const bool streaming = e.radioActive.load();
    const bool fallback = e.pageFallbackActive.load();
    o->setProperty ("isStreaming", streaming);
    // Until its audio comes the stream is only being opened: the page says so instead of "Live".
    o->setProperty ("connected", streaming && e.streamConnected.load());
    o->setProperty ("url", e.radioUrl);
    o->setProperty ("name", e.radioName);
    // The song the station names (its ICY title): the transport bar is hidden on this page.
    o->setProperty ("title", streaming ? e.radioStreamTitle : juce::String());
    o->setProperty ("isPlaying", e.isPlaying.load() || streaming);
    o->setProperty ("fallback", fallback);
    o->setProperty ("fallbackUrl", fallback ? (streaming ? e.radioUrl : e.fallbackUrl) : juce::String());
    o->setProperty ("fallbackName", fallback ? (streaming ? e.radioName : e.fallbackName) : juce::String());
    o->setProperty ("exclusive", exclusive);
    // The page's own player (the fallback) plays at the player's level, silent while muted.
    o->setProperty ("volume", e.isMuted.load() ? 0.0 : (double) e.volumeLinear);
    return state;
}

juce::var WebViewRadioComponent::buildLocalStationsVar() const
{
    juce::Array<juce::var> list;
    if (database != nullptr)
        for (const auto& row : database->getAllNetworkStations())
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("id", row.id);
            o->setProperty ("name", row.name);
            o->setProperty ("url", row.url);
            o->setProperty ("category", row.category);
            o->setProperty ("isUser", true);
            list.add (juce::var (o));
        }
    return juce::var (list);
}

juce::var WebViewRadioComponent::buildFavoriteStationsVar() const
{
    juce::Array<juce::var> list;
    if (database != nullptr)
        for (const auto& row : database->getFavoriteRadioStations())
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("id", row.id);
            o->setProperty ("name", row.name);
            o->setProperty ("url", row.url);
            o->setProperty ("favicon", row.favicon);
            o->setProperty ("countryCode", row.countryCode);
            o->setProperty ("tags", row.tags);
            o->setProperty ("codec", row.codec);
            o->setProperty ("bitrate", row.bitrate);
            list.add (juce::var (o));
        }
    return juce::var (list);
}

//==============================================================================
void WebViewRadioComponent::evaluate (const juce::String& script)
{
    if (pageReady && webView != nullptr)
        webView->evaluateJavascript (script);
}

void WebViewRadioComponent::pushPlaybackState()
{
    evaluate ("updatePlaybackState(" + juce::JSON::toString (buildPlaybackStateVar()) + ")");
}

void WebViewRadioComponent::onPlaybackStarted (const MusicFile&)
{
    // Anything local that starts silences the music service's own player.
    if (engine == nullptr || ! engine->appleMusicMirrorActive.load())
        TBMusicKitPause (&AppleMusicBridge::dispatchJson, AppleMusicBridge::makeReplyContext ([] (const juce::String&) {}));
    pushPlaybackState();
}

void WebViewRadioComponent::onPlaybackStopped()
{
    pushPlaybackState();
}

void WebViewRadioComponent::onVolumeChanged (float)
{
    if (pageReady)
        pushPlaybackState();
}

void WebViewRadioComponent::onMuteStateChanged (bool)
{
    if (pageReady)
        pushPlaybackState();
}

void WebViewRadioComponent::onNetworkStreamFailed (const juce::String& url, const juce::String& name)
{
    onNetworkStreamFailedWithReason (url, name, {});
}

void WebViewRadioComponent::onNetworkStreamFailedWithReason (const juce::String& url, const juce::String& name, const juce::String& reason)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("url", url);
    o->setProperty ("name", name);
    // Why the address leads to no stream (a page, playlists that name none): the page's own
    // player could not do better, so it says why instead of trying. The notice carries the
    // reason of its own stream; the engine's field may already be a later station's.
    if (reason.isNotEmpty())
        o->setProperty ("reason", reason);
    evaluate ("playbackFailed(" + juce::JSON::toString (juce::var (o), true) + ")");
}

void WebViewRadioComponent::onStreamConnected (const juce::String&)
{
    pushPlaybackState();
}

// The engine tells only of changed titles, so this is no push per block.
void WebViewRadioComponent::onStreamTitleChanged (const juce::String&, const juce::String&)
{
    pushPlaybackState();
}

void WebViewRadioComponent::onStopRadioFallbackRequested()
{
    evaluate ("stopRadioFallback()");
}

void WebViewRadioComponent::visibilityChanged()
{
    if (isVisible() && pageReady)
        pushPlaybackState();
}

//==============================================================================
void WebViewRadioComponent::playStation (const juce::Array<juce::var>& args)
{
    if (engine == nullptr || args.isEmpty())
        return;
    const auto url = args[0].toString();
    korvo::logLine ("[TBStream] playStation native url=" + W::escapeForLog (url, 2048));
    engine->playNetworkStream (url, args.size() > 1 ? args[1].toString() : juce::String());
}

void WebViewRadioComponent::stopStation()
{
    if (engine != nullptr)
        engine->stopNetworkStream();
}

void WebViewRadioComponent::radioFallbackStarted (const juce::Array<juce::var>& args)
{
    if (engine == nullptr || args.isEmpty())
        return;
    auto& e = *engine;
    const auto url = args[0].toString();
    const auto name = args.size() > 1 ? args[1].toString() : juce::String();

    e.stopAppleMusicMirror();
    if (e.radioActive.load())
        e.stopNetworkStream();
    if (! e.pageFallbackActive.load() && e.currentFile.filePath.isNotEmpty())
    {
        e.trackBeforeRadio = e.currentFile;
        e.indexBeforeRadio = e.currentIndex.load();
    }
    // An active fallback is ended the engine's way here: the page hears stopRadioFallback() for
    // the stream it replaced after the new one is registered.
    e.unloadAudio();
    e.pageFallbackActive.store (true);
    e.isPlaying.store (true);
    e.fallbackName = name;
    e.fallbackUrl = url;
    e.streamFailed.store (false);
    e.notifyRadioStarted (name);
}

void WebViewRadioComponent::radioFallbackStopped (const juce::Array<juce::var>& args)
{
    if (engine == nullptr)
        return;
    auto& e = *engine;
    const bool failed = ! args.isEmpty() && args[0].toString() == "error";
    e.streamFailed.store (failed);
    if (failed && e.pageFallbackActive.load())
        ErrorLogger::logTagged ("TBStream", "the radio page's player dropped " + e.fallbackUrl + " (" + e.currentStationName() + ")");
    // Only one of the page and the engine ends the fallback: the exchange decides.
    if (! e.pageFallbackActive.exchange (false))
        return;
    e.fallbackName = {};
    e.fallbackUrl = {};
    e.isPlaying.store (false);
    e.notifyPlaybackStopped();
    e.restorePreviousTrackAfterRadio();
}

void WebViewRadioComponent::musicServiceStarted()
{
    if (engine == nullptr)
        return;
    engine->stopRadio();
    engine->stop();
    engine->pollAppleMusicNowPlaying(); // the mirror picks the new item up at once
}

//==============================================================================
korvo::WebBrowserComponent::Options WebViewRadioComponent::makeOptions()
{
    juce::Component::SafePointer<WebViewRadioComponent> safeThis (this);
    // A page shipped with the player: it shares the helper of the player's own pages.
    auto options = W::makeBaseOptions ("WebViewRadio", Theme::Colours::webRadioBackground).withSharedHelper();

    W::PageNatives natives;
    natives.onReady = [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->handlePageReady();
    };
    natives.getBrowser = [safeThis]() -> korvo::WebBrowserComponent*
    {
        return safeThis != nullptr ? safeThis->webView.get() : nullptr;
    };
    natives.onNavigate = [safeThis] (const juce::String& page)
    {
        if (safeThis != nullptr && safeThis->onNavigate)
            safeThis->onNavigate (page);
    };
    options = W::withPageNatives (options, natives);

    const auto withPage = [safeThis] (std::function<juce::var (WebViewRadioComponent&, const W::NativeArgs&)> body)
    {
        return [safeThis, body] (const W::NativeArgs& args, W::Completion done)
        {
            done (safeThis != nullptr ? body (*safeThis, args) : juce::var());
        };
    };

    options = options
        .withNativeFunction ("getPlaybackState", withPage ([] (WebViewRadioComponent& p, const W::NativeArgs&) { return p.buildPlaybackStateVar(); }))
        .withNativeFunction ("getPlatform", [] (const W::NativeArgs&, W::Completion done) { done ("linux"); })
        .withNativeFunction ("getLocalStations", withPage ([] (WebViewRadioComponent& p, const W::NativeArgs&) { return p.buildLocalStationsVar(); }))
        .withNativeFunction ("addLocalStation", withPage ([] (WebViewRadioComponent& p, const W::NativeArgs& args)
        {
            if (p.database != nullptr && args.size() >= 3)
                p.database->addNetworkStation (RP::argText (args, 0), RP::argText (args, 1), RP::argText (args, 2));
            return p.buildLocalStationsVar();
        }))
        .withNativeFunction ("editLocalStation", withPage ([] (WebViewRadioComponent& p, const W::NativeArgs& args)
        {
            if (p.database != nullptr && args.size() >= 4)
                p.database->updateNetworkStation (RP::argInt (args, 0), RP::argText (args, 1), RP::argText (args, 2), RP::argText (args, 3));
            return p.buildLocalStationsVar();
        }))
        .withNativeFunction ("deleteLocalStation", withPage ([] (WebViewRadioComponent& p, const W::NativeArgs& args)
        {
            if (p.database != nullptr && args.size() >= 1)
                p.database->deleteNetworkStation (RP::argInt (args, 0));
            return p.buildLocalStationsVar();
        }))
        .withNativeFunction ("getFavoriteStations", withPage ([] (WebViewRadioComponent& p, const W::NativeArgs&) { return p.buildFavoriteStationsVar(); }))
        .withNativeFunction ("addFavoriteStation", withPage ([] (WebViewRadioComponent& p, const W::NativeArgs& args)
        {
            if (p.database != nullptr && args.size() >= 7)
                p.database->addFavoriteRadioStation (RP::argText (args, 0), RP::argText (args, 1), RP::argText (args, 2), RP::argText (args, 3),
                                                     RP::argText (args, 4), RP::argText (args, 5), RP::argInt (args, 6));
            return p.buildFavoriteStationsVar();
        }))
        .withNativeFunction ("removeFavoriteStation", withPage ([] (WebViewRadioComponent& p, const W::NativeArgs& args)
        {
            if (p.database != nullptr && args.size() >= 1)
                p.database->removeFavoriteRadioStation (RP::argText (args, 0));
            return p.buildFavoriteStationsVar();
        }))
        .withNativeFunction ("isFavoriteStation", [safeThis] (const W::NativeArgs& args, W::Completion done)
        {
            done (safeThis != nullptr && safeThis->database != nullptr && args.size() >= 1
                  && safeThis->database->isFavoriteRadioStation (RP::argText (args, 0)));
        })
        // Where the page searches stations; an empty address turns search off.
        .withNativeFunction ("getRadioDirectory", [safeThis] (const W::NativeArgs&, W::Completion done)
        {
            auto* o = new juce::DynamicObject();
            const auto url = safeThis != nullptr && safeThis->directoryUrl ? safeThis->directoryUrl().trim() : juce::String();
            o->setProperty ("url", url);
            o->setProperty ("enabled", url.isNotEmpty());
            done (juce::var (o));
        });

    W::DistProviderConfig provider;
    provider.dir = W::distDirForPage ("radio");
    provider.htmlTransform = [] (const juce::String& html) { return html.replace ("<!--korvo-strings-->", RP::stringsScript()); };
    options = options.withResourceProvider (W::makeDistProvider (provider));

    options = W::withAppleMusicNatives (options, juce::Component::SafePointer<juce::Component> (this), [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->musicServiceStarted();
    });
    options = W::withPageFetch (options, juce::Component::SafePointer<juce::Component> (this));
    options = W::withArtCache (options, juce::Component::SafePointer<juce::Component> (this));

    options = W::withPostedNative (options, "playStation", this, [] (juce::Component* c, const W::NativeArgs& args)
    {
        static_cast<WebViewRadioComponent*> (c)->playStation (args);
    });
    options = W::withPostedNative (options, "stopStation", this, [] (juce::Component* c, const W::NativeArgs&)
    {
        static_cast<WebViewRadioComponent*> (c)->stopStation();
    });
    options = W::withPostedNative (options, "radioFallbackStarted", this, [] (juce::Component* c, const W::NativeArgs& args)
    {
        static_cast<WebViewRadioComponent*> (c)->radioFallbackStarted (args);
    });
    options = W::withPostedNative (options, "radioFallbackStopped", this, [] (juce::Component* c, const W::NativeArgs& args)
    {
        static_cast<WebViewRadioComponent*> (c)->radioFallbackStopped (args);
    });
    return options;
}

void WebViewRadioComponent::handlePageReady()
{
    pageReady = true;
    pushPlaybackState();
    if (webView != nullptr)
        npSetWebViewOpaque (*webView, Theme::Colours::webRadioBackground);
    if (std::exchange (relayoutWhenReady, false))
        W::nudgeWebViewRealResize (juce::Component::SafePointer<juce::Component> (this),
                                   juce::Component::SafePointer<juce::Component> (webView.get()));
}

void WebViewRadioComponent::setupWebView()
{
    webView = std::make_unique<korvo::WebBrowserComponent> (makeOptions());
    // Without its process the page is an empty white area: say why instead, with a way back.
    unavailable.standFor (*webView, "RadioPageUnavailable", "Radio", {}, [this] { relayoutWhenReady = true; });
    addAndMakeVisible (*webView);
    npSetWebViewOpaque (*webView, Theme::Colours::webRadioBackground);
    webView->goToURL (korvo::WebBrowserComponent::getResourceProviderRoot());
}

void WebViewRadioComponent::resized()
{
    unavailable.setBounds (getLocalBounds());
    if (webView == nullptr)
    {
        if (getWidth() < 1 || getHeight() < 1)
            return;
        setupWebView();
    }
    webView->setBounds (getLocalBounds());
}
