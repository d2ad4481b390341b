// The now-playing skin's web view and the native functions the skin calls: playback and queue
// actions, window actions, library search, skin settings, fetch, log and host colour.
#include "UI/NowPlayingPageComponent.h"
#include "Utils/Engine/PlaybackActions.h"
#include "UI/Theme/Theme.h"
#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Platform/AppleMusicBridge.h"
#include "Web/WebViewNativeHelpers.h"
#include "Utils/Engine/PlaybackEngine.h"
#include "Utils/SafeFileIO.h"
#include "Web/PageFetchPolicy.h"
#include "Web/WebViewPageSetup.h"

namespace W = WebViewPageSetup;

namespace
{
using Page = NowPlayingPageComponent;

// Playback natives and how many of the skin's arguments each forwards.
struct PlaybackNative
{
    const char* name;
    // An upper limit, not a requirement: surplus arguments are dropped and a call with fewer
    // passes on what it has.
    int forwardedArgs;
};

// Each name serves twice, as the function the skin calls and as the action name runPlaybackAction
// hands to PlaybackActions::dispatch, so a rename here has to match both sides.
constexpr PlaybackNative playbackNatives[] = {
    { "playPause", 0 },       { "seekTo", 1 },          { "playNext", 0 },        { "playPrevious", 0 },
    { "rewind10", 0 },        { "forward10", 0 },       { "cyclePlaybackMode", 0 }, { "toggleFavorite", 0 },
    { "setVolume", 1 },       { "toggleMute", 0 },      { "playQueueItem", 1 },   { "removeQueueItem", 1 },
    { "moveQueueItem", 2 },   { "clearQueue", 0 },
};

using WindowAction = std::function<void()> Page::*;

// Holds a pointer to the page's callback member, not a copy of the callback, so one installed or
// replaced after setupWebView still takes effect.
struct WindowNative
{
    const char* name;
    WindowAction action;
};

const WindowNative windowNatives[] = {
    { "openSkinSettings", &Page::onOpenSkinSettings }, { "openDsp", &Page::onOpenDsp },
    { "searchLyrics", &Page::onSearchLyrics },         { "shareTrack", &Page::onShareTrack },
    { "openVisualization", &Page::onOpenVisualization }, { "openQueueFlow", &Page::onOpenQueueFlow },
};

// The fallback covers a missing argument only; an empty text that was passed stays empty, and
// other types are converted to text.
juce::String argText (const W::NativeArgs& args, int index, const juce::String& fallback = {})
{
    return index < args.size() ? args[index].toString() : fallback;
}

// The result goes into scripts as an expression: line breaks inside texts are escaped, and those
// the formatter adds fall between tokens.
juce::String toJson (const juce::var& v)
{
    return juce::JSON::toString (v, false);
}
} // namespace

// Builds the complete options first and the browser last, because the natives and the resource
// provider must be in the options when the browser is constructed. Each "with" call returns a new
// options object, so its result has to be assigned back or that registration is lost. Running it
// again replaces the current view.
void NowPlayingPageComponent::setupWebView()
{
    // A new page has no backdrop yet, so the hash of the last one is forgotten; otherwise an
    // unchanged image could pass for already sent.
    lastBackdropHash = 0;
    // The host colour was set by the previous page's skin and must not outlast it; the window is
    // repainted because the colour shows outside this component.
    W::clearNowPlayingHostBackground();
    if (auto* top = getTopLevelComponent())
        top->repaint();

    // Alpha is forced to 255 because the same colour is also given to npSetWebViewOpaque below.
    const auto background = Theme::Colours::backgroundMain.withAlpha ((juce::uint8) 255);
    auto options = W::makeBaseOptions ("WebViewNowPlaying", background);

    W::PageNatives readiness;
    readiness.onReady = [this] { handlePageReady(); };
    options = W::withPageNatives (options, readiness);

    for (const auto& native : playbackNatives)
    {
        const juce::String name (native.name);
        const int forwarded = native.forwardedArgs;
        // The skin's call is answered before the action runs, since the action is only posted
        // here. Its promise therefore says nothing about success; the skin learns the outcome from
        // the state pushed later.
        options = options.withNativeFunction (name, [this, name, forwarded] (const W::NativeArgs& args, W::Completion done)
        {
            juce::Array<juce::var> kept;
            // With one forwarded argument, seekTo (30, 5) keeps just 30; moveQueueItem (3) keeps
            // its single argument although two are allowed.
            for (int i = 0; i < juce::jmin (forwarded, args.size()); ++i)
                kept.add (args[i]);
            // The page may be deleted between posting and running, so the posted call holds a
            // SafePointer and copies of the name and arguments.
            juce::Component::SafePointer<Page> safe (this);
            juce::MessageManager::callAsync ([safe, name, kept]
            {
                if (safe != nullptr)
                    safe->runPlaybackAction (name, kept);
            });
            done (juce::var());
        });
    }

    options = options
        .withNativeFunction ("playAppleMusicEntry", [] (const W::NativeArgs& args, W::Completion done)
        {
            const auto id = argText (args, 0);
            // An empty id starts nothing but is still answered. The bridge's reply is discarded by
            // the empty handler, so the skin is not told whether playback began.
            if (id.isNotEmpty())
                TBMusicKitPlayQueueEntry (id.toRawUTF8(), &AppleMusicBridge::dispatchJson,
                                          AppleMusicBridge::makeReplyContext ([] (const juce::String&) {}));
            done (juce::var());
        })
        .withNativeFunction ("searchLibrary", [this] (const W::NativeArgs& args, W::Completion done)
        {
            // The skin gets the same answer twice: as this call's result and through its
            // __skinOnSearchResults hook.
            done (searchLibrary (argText (args, 0)));
        })
        .withNativeFunction ("getSkinSettings", [this] (const W::NativeArgs&, W::Completion done)
        {
            // The settings travel by the push, not as the call's result, which is empty.
            pushSkinSettings();
            done (juce::var());
        })
        .withNativeFunction ("setSkinSetting", [this] (const W::NativeArgs& args, W::Completion done)
        {
            setSkinSetting (argText (args, 0), argText (args, 1));
            done (juce::var());
        })
        .withNativeFunction ("skinFetchUrl", [this] (const W::NativeArgs& args, W::Completion done)
        {
            const auto url = argText (args, 0);
            // Answered at once, before the fetch starts; the response arrives later through
            // __skinOnFetch.
            done (juce::var());
            skinFetchUrl (url);
        })
        .withNativeFunction ("skinLog", [] (const W::NativeArgs& args, W::Completion done)
        {
            // Resolved at each call, so the tag names the skin chosen now. Level and message come
            // from the page and are escaped before they reach the log; a missing level becomes
            // "info".
            const auto skin = W::resolveNowPlayingSkin();
            juce::Logger::writeToLog ("[Skin " + W::escapeForLog (skin.rootDir.getFileName(), W::pageLogTagMaxBytes) + "] ["
                                      + W::escapeForLog (argText (args, 0, "info"), W::pageLogTagMaxBytes) + "] "
                                      + W::escapeForLog (argText (args, 1)));
            done (juce::var());
        })
        .withNativeFunction ("setHostBackground", [this] (const W::NativeArgs& args, W::Completion done)
        {
            done (juce::var());
            setHostBackground (argText (args, 0));
        });

    // The built-in skin is one of the player's own pages and shares their helper, serving only
    // its own folder (a skin chosen meanwhile comes with the next set-up); a skin the user
    // installed keeps a helper to itself.
    W::DistProviderConfig provider;
    const auto builtInSkin = W::distDirForPage ("nowplaying");
    if (W::resolveNowPlayingSkin().rootDir == builtInSkin)
    {
        provider.dir = builtInSkin;
        options = options.withSharedHelper();
    }
    else
    {
        // Both providers resolve the skin when they are asked instead of capturing today's folder,
        // unlike the fixed folder of the built-in branch.
        provider.dirProvider = [] { return W::resolveNowPlayingSkin().rootDir; };
        provider.entryProvider = [] { return W::resolveNowPlayingSkin().entryFile; };
    }
    provider.allowCover = true;
    options = options.withResourceProvider (W::makeDistProvider (provider));

    // The handler receives a plain Component; the cast to Page holds because the component
    // registered is this page. The same goes for the posted natives below.
    options = W::withPostedNative (options, "playFileByPath", this, [] (juce::Component* c, const W::NativeArgs& args)
    {
        static_cast<Page*> (c)->playFileByPath (args);
    });
    options = W::withPostedNative (options, "showQueueItemMenu", this, [] (juce::Component* c, const W::NativeArgs& args)
    {
        // Expects the queue index, x and y, in that order. The index is passed on unchecked
        // because showQueueItemMenu tests its range.
        if (args.size() < 3)
            return;
        auto* page = static_cast<Page*> (c);
        // Page pixels; anything a page sends is kept to a sane range before it is rounded.
        const auto coordinate = [] (const juce::var& v)
        {
            const auto d = (double) v;
            // Rounding a value outside the int range gives no usable number, hence the limit
            // first: 10.6 becomes 11, 1e12 becomes 100000, and NaN or infinity becomes 0.
            return std::isfinite (d) ? juce::roundToInt (juce::jlimit (-100000.0, 100000.0, d)) : 0;
        };
        const juce::Point<int> local (coordinate (args[1]), coordinate (args[2]));
        page->showQueueItemMenu ((int) args[0], page->localPointToGlobal (local));
    });
    for (const auto& native : windowNatives)
    {
        const auto action = native.action;
        options = W::withPostedNative (options, native.name, this, [action] (juce::Component* c, const W::NativeArgs&)
        {
            // Read through the member pointer at the moment of the call; an action without an
            // installed callback does nothing.
            auto& callback = static_cast<Page*> (c)->*action;
            if (callback)
                callback();
        });
    }
    options = W::withPostedNative (options, "addToQueue", this, [] (juce::Component* c, const W::NativeArgs& args)
    {
        static_cast<Page*> (c)->addToQueue (args, false);
    });
    options = W::withPostedNative (options, "addQueueNext", this, [] (juce::Component* c, const W::NativeArgs& args)
    {
        static_cast<Page*> (c)->addToQueue (args, true);
    });

    juce::Component::SafePointer<Page> safeThis (this);
    // The window is looked up whenever it is asked for, as the page can move to another one; the
    // answer is null once the page is gone.
    options = W::withPageNotify (options, { [safeThis]() -> juce::Component*
                                            {
                                                return safeThis != nullptr ? safeThis->getTopLevelComponent() : nullptr;
                                            },
                                            nullptr });

    // The old view is destroyed before the new one is built. Assigning the new one directly would
    // construct it while the old one still existed.
    webView.reset();
    unavailable.dismiss();
    webView = std::make_unique<korvo::WebBrowserComponent> (options);
    // Without its process the skin is an empty area that answers nothing: say why instead, with
    // a way back; the new page's readiness (or its fallback) pushes the state again.
    unavailable.standFor (
        *webView, "WebPageUnavailable", "NowPlaying",
        [this]
        {
            // With no process there is nothing to wait for, so the ready fallback stops, and
            // clearing pageReady makes pushes drop until a page is ready again. The base class is
            // named because Timer and MultiTimer both declare these functions.
            juce::Timer::stopTimer();
            pageReady = false;
        },
        [this] { juce::Timer::startTimer (readyFallbackMs); });
    addAndMakeVisible (*webView);
    webView->setBounds (getLocalBounds());
    npSetWebViewOpaque (*webView, background);

    const auto skin = W::resolveNowPlayingSkin();
    // What is being loaded is noted before the skin check starts ticking, so that a later check
    // compares against this set-up and not the previous one.
    loadedSkinEntry = skin.entryFile.getFullPathName();
    skinReloadNonce = W::getNowPlayingSkinReloadNonce();
    juce::MultiTimer::startTimer (skinCheckTimerId, 1000);
    webView->goToURL (korvo::WebBrowserComponent::getResourceProviderRoot());
    // Covers a skin that never reports "pageReady": without this timer it would stay without
    // state.
    juce::Timer::startTimer (readyFallbackMs);
}

//==============================================================================
void NowPlayingPageComponent::runPlaybackAction (const juce::String& name, const juce::Array<juce::var>& args)
{
    // The engine is tested here, when the posted action runs, because it may have changed since
    // the skin's call.
    if (engine != nullptr)
        PlaybackActions::dispatch (*engine, name, args, onNothingToPlay); // a refused action changes nothing
}

void NowPlayingPageComponent::playFileByPath (const juce::Array<juce::var>& args)
{
    if (! onPlayTrack || args.isEmpty())
        return;
    const auto path = args[0].toString();
    // The page's own list comes first, so a track shown there plays even when the library is
    // absent or no longer knows its path.
    for (const auto& track : mostPlayed)
        if (track.filePath == path)
        {
            onPlayTrack (track);
            return;
        }
    MusicFile found;
    // A path found in neither place is ignored without telling the skin.
    if (library != nullptr && library->findFileByPath (path, found))
        onPlayTrack (found);
}

// Takes its tracks from the library alone; unlike playFileByPath it does not look in mostPlayed,
// so an unknown path adds nothing.
void NowPlayingPageComponent::addToQueue (const juce::Array<juce::var>& args, bool next)
{
    if (engine == nullptr || library == nullptr || args.isEmpty())
        return;
    MusicFile track;
    if (! library->findFileByPath (args[0].toString(), track))
        return;
    const int current = engine->currentIndex.load();
    // For "next" the position follows the current entry: current 4 gives 5, and no current entry
    // (-1) gives 0. A plain add passes -1 in place of a position.
    engine->addQueueItem (track, next ? (current >= 0 ? current + 1 : 0) : -1);
}

void NowPlayingPageComponent::showQueueItemMenu (int index, juce::Point<int> screenPosition)
{
    // The index comes from the page, whose view of the queue may lag behind the engine's, so one
    // outside the queue opens no menu.
    if (engine == nullptr || ! juce::isPositiveAndBelow (index, engine->playbackFiles.size()))
        return;
    const int count = engine->playbackFiles.size();

    juce::PopupMenu menu;
    menu.addItem (1, juce::translate ("Play"));
    menu.addItem (2, juce::translate ("Play Next"));
    menu.addSeparator();
    menu.addItem (3, juce::translate ("RemoveFromQueue"));
    // The first entry cannot move up nor the last one down; in a queue of one both items are
    // disabled.
    menu.addItem (4, juce::translate ("MoveUp"), index != 0);
    menu.addItem (5, juce::translate ("MoveDown"), index < count - 1);
    menu.addSeparator();
    menu.addItem (6, juce::translate ("OpenFileLocation"));

    juce::Component::SafePointer<Page> safe (this);
    // Returns at once; the choice arrives later, when the page or its engine may be gone, so both
    // are tested again. Dismissing the menu gives 0, which falls to the default case.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ screenPosition.x, screenPosition.y, 1, 1 }),
                        [safe, index] (int result)
                        {
                            if (safe == nullptr || safe->engine == nullptr)
                                return;
                            auto& e = *safe->engine;
                            switch (result)
                            {
                                case 1: e.playFileAtIndex (index); break;
                                // With entry 2 playing, choosing this for entry 5 asks for a move
                                // to position 3.
                                case 2: e.moveQueueItem (index, e.currentIndex.load() + 1); break;
                                case 3: e.removeQueueItem (index); break;
                                case 4: e.moveQueueItem (index, index - 1); break;
                                case 5: e.moveQueueItem (index, index + 1); break;
                                case 6:
                                    // This case reads the queue itself, and the queue may have
                                    // become shorter while the menu was open, so the index is
                                    // checked again before the entry is accessed.
                                    if (juce::isPositiveAndBelow (index, e.playbackFiles.size()))
                                        W::revealFile (juce::File (e.playbackFiles.getReference (index).filePath));
                                    break;
                                default: break;
                            }
                        });
}

//==============================================================================
juce::var NowPlayingPageComponent::searchLibrary (const juce::String& queryText)
{
    const auto query = queryText.trim();
    auto* result = new juce::DynamicObject();
    // The var takes ownership of the object at once; the raw pointer stays usable for filling it
    // as long as the answer lives.
    juce::var answer (result);
    // The trimmed query is sent back so that the skin can tell which search an answer belongs to.
    result->setProperty ("query", query);

    juce::Array<juce::var> entries;
    // An empty query, or no library, still produces an answer with an empty result list, which
    // lets the skin clear old results.
    if (library != nullptr && query.isNotEmpty())
    {
        juce::Array<MusicFile> tracks;
        library->searchTracks (query, 10, tracks);
        for (const auto& t : tracks)
        {
            // Keeps the limit of ten here as well, whatever number of tracks the search delivers.
            if (entries.size() >= 10)
                break;
            auto* e = new juce::DynamicObject();
            e->setProperty ("title", t.title.isNotEmpty() ? t.title : t.fileName);
            e->setProperty ("artist", t.artist);
            e->setProperty ("album", t.album);
            e->setProperty ("filePath", t.filePath);
            e->setProperty ("duration", t.duration);
            e->setProperty ("coverKey", CoverManager::getPreferredCoverKey (t));
            entries.add (juce::var (e));
        }
    }
    // Set after the loop because the property stores a copy of the array; entries added later
    // would not appear in it.
    result->setProperty ("results", entries);

    // The test in front of the call keeps a skin without this hook from raising a script error.
    if (webView != nullptr)
        webView->evaluateJavascript ("window.__skinOnSearchResults && __skinOnSearchResults(" + juce::JSON::toString (answer, false) + ")");
    return answer;
}

void NowPlayingPageComponent::setSkinSetting (const juce::String& key, const juce::String& valueText)
{
    if (key.isEmpty())
        return;
    // Only an object or an array is stored; any other text removes the key.
    juce::var parsed;
    // Leading blanks are removed first so that indented JSON still passes the check on its first
    // character.
    const auto trimmed = valueText.trimStart();
    if (trimmed.startsWithChar ('{') || trimmed.startsWithChar ('['))
    {
        juce::String error;
        if (! korvo::safeio::parseJson (trimmed, parsed, error) || ! (parsed.isObject() || parsed.isArray()))
            parsed = juce::var();
    }
    W::storePageSetting (skinSettingsKey(), key, parsed);
    // Sent back after every store or removal, so the skin sees what was kept and not what it asked
    // for.
    pushSkinSettings();
}

void NowPlayingPageComponent::skinFetchUrl (const juce::String& url)
{
    juce::Component::SafePointer<Page> safe (this);
    PageFetchPolicy::fetch (url, juce::var(), 262144,
                      [safe, url] (bool ok, int status, const juce::String& body, const juce::String& error)
                      {
                          // Whatever thread the answer arrives on, the page is touched on the
                          // message thread only; the SafePointer and the web view are therefore
                          // tested inside the posted call.
                          juce::MessageManager::callAsync ([safe, url, ok, status, body, error]
                          {
                              if (safe == nullptr || safe->webView == nullptr)
                                  return;
                              auto* o = new juce::DynamicObject();
                              o->setProperty ("url", url);
                              // Success needs both the flag and an empty error text. When there is
                              // an error text it takes the body's place, so the skin reads "ok"
                              // before using the body.
                              o->setProperty ("ok", ok && error.isEmpty());
                              o->setProperty ("status", status);
                              o->setProperty ("body", error.isNotEmpty() ? error : body);
                              safe->webView->evaluateJavascript ("window.__skinOnFetch && __skinOnFetch(" + toJson (juce::var (o)) + ")");
                          });
                      },
                      8388608);
}

void NowPlayingPageComponent::setHostBackground (const juce::String& colourText)
{
    const auto colour = W::parseWebColour (colourText);
    // Empty text and a fully transparent colour both mean "no host colour". Any alpha above 0
    // counts as a colour and is stored with that alpha.
    if (colourText.trim().isEmpty() || colour.getAlpha() == 0)
    {
        W::clearNowPlayingHostBackground();
    }
    else
    {
        W::setNowPlayingHostBackground (colour.getARGB());
        W::refreshSidebarInkForHostBackground();
    }
    // Needed after clearing as well as setting, because this page paints nothing itself and the
    // window has to redraw.
    if (auto* top = getTopLevelComponent())
        top->repaint();
}
