#include "UI/WebWallpaperComponent.h"

#include "Utils/AssetsManager.h"
#include "Utils/ErrorLogger.h"
#include "Utils/PathConfinement.h"
#include "Web/WallpaperProtocol.h"
#include "Web/WebViewPageSetup.h"

BridgeWebView::BridgeWebView (const Options& options) : korvo::WebBrowserComponent (options)
{
    onPageLoaded = [this] (const juce::String&) { if (onPageFinished) onPageFinished(); };
    onPageLoadFailed = [this] (const juce::String& e) { if (onNetworkError) onNetworkError (e); };
}

BridgeWebView::~BridgeWebView() = default;

namespace
{
// Served in pieces (ranges when the page asks), never read whole: a video may be gigabytes.
std::optional<korvo::WebBrowserComponent::Resource> streamedFile (const juce::File& file)
{
    if (file == juce::File() || ! file.existsAsFile())
        return std::nullopt;
    korvo::WebBrowserComponent::Resource r;
    r.file = file;
    r.mimeType = WebViewAssets::mimeTypeForExtension (file.getFileExtension().toLowerCase().trimCharactersAtStart ("."));
    return r;
}

std::optional<korvo::WebBrowserComponent::Resource> fileInside (const juce::File& root, const juce::String& relative)
{
    juce::File resolved;
    if (! root.isDirectory() || ! korvo::paths::isInsideRoot (root, root.getFullPathName() + "/" + relative, &resolved))
        return std::nullopt;
    if (! resolved.existsAsFile())
        return std::nullopt;
    return WebViewAssets::loadFileResource (resolved);
}
} // namespace

WebWallpaperComponent::WebWallpaperComponent()
{
    setOpaque (true);
}

WebWallpaperComponent::~WebWallpaperComponent()
{
    alive = false;
    stopTimer();
    masterReference.clear();
}

void WebWallpaperComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

void WebWallpaperComponent::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

juce::File WebWallpaperComponent::assetRoot() const
{
    return assetRootOverride != juce::File() ? assetRootOverride : AssetsManager::getInstance().getAssetsRoot();
}

juce::File WebWallpaperComponent::pageRootFor (const juce::File& root, const juce::String& name)
{
    const auto own = root.getChildFile ("wallpaper").getChildFile ("webpages").getChildFile (name);
    if (own.isDirectory())
        return own;
    return root.getChildFile ("webview").getChildFile ("dist").getChildFile (name);
}

juce::File WebWallpaperComponent::sharedLyricsFolderFor (const juce::File& root)
{
    return root.getChildFile ("wallpaper").getChildFile ("webpages").getChildFile ("shared-lyrics");
}

void WebWallpaperComponent::setCoverFile (const juce::File& f)
{
    const juce::ScopedLock sl (coverLock);
    coverFile = f;
}

void WebWallpaperComponent::setQueueCoverFile (int slot, const juce::File& f)
{
    if (slot < 1 || slot > 8)
        return;
    const juce::ScopedLock sl (queueCoverLock);
    queueCoverFiles[slot - 1] = f;
}

void WebWallpaperComponent::setMediaFile (const juce::File& f)
{
    const juce::ScopedLock sl (mediaLock);
    mediaFile = f;
}

std::optional<korvo::WebBrowserComponent::Resource> WebWallpaperComponent::serveResource (const juce::String& path)
{
    if (! alive)
        return std::nullopt;
    const auto rootDir = assetRoot();
    const auto local = juce::File::isAbsolutePath (localPageFolder) ? juce::File (localPageFolder) : juce::File();
    const auto root = local.isDirectory() ? local : pageRootFor (rootDir, pageName);
    const auto shared = sharedLyricsFolderFor (rootDir);

    using Kind = WallpaperProtocol::ResourceRequest::Kind;
    const auto request = WallpaperProtocol::classifyRequest (path, [&] (const juce::String& rest)
    {
        juce::File resolved;
        return shared.isDirectory() && korvo::paths::isInsideRoot (shared, shared.getFullPathName() + "/" + rest, &resolved)
               && resolved.existsAsFile();
    });

    switch (request.kind)
    {
        case Kind::index:    return fileInside (root, "index.html");
        case Kind::shared:   return fileInside (shared, request.relativePath);
        case Kind::pageFile: return fileInside (root, request.relativePath);
        case Kind::cover:
        {
            const juce::ScopedLock sl (coverLock);
            return streamedFile (coverFile);
        }
        case Kind::queueCover:
        {
            const juce::ScopedLock sl (queueCoverLock);
            return streamedFile (queueCoverFiles[request.slot - 1]);
        }
        case Kind::media:
        {
            const juce::ScopedLock sl (mediaLock);
            return streamedFile (mediaFile);
        }
        case Kind::none: break;
    }
    return std::nullopt;
}

korvo::WebBrowserComponent::Options WebWallpaperComponent::makeOptions()
{
    // The window sits below every other: their popups never cover it.
    auto options = korvo::WebBrowserComponent::Options().withOnlyOwnWindowCovers();
    if (! WallpaperProtocol::isLocalPageUrl (url))
    {
        // A web page: shown, but with no natives, no resources and no fetch through us.
        if (const auto origin = korvo::WebBrowserComponent::originOf (url); origin.isNotEmpty())
            options = options.withAllowedRemoteOrigin (origin);
        return options;
    }

    juce::WeakReference<WebWallpaperComponent> weak (this);
    auto later = [weak] (auto member)
    {
        return [weak, member] (const korvo::WebBrowserComponent::NativeFunctionArgs&,
                               korvo::WebBrowserComponent::NativeFunctionCompletion done)
        {
            done (juce::var());
            juce::MessageManager::callAsync ([weak, member]
            {
                if (auto* self = weak.get(); self != nullptr && (self->*member))
                    (self->*member)();
            });
        };
    };

    options = options.withNativeIntegrationEnabled()
                  .withNativeFunction ("pageReady", [weak] (const auto& args, auto done)
                  {
                      done (juce::var());
                      auto* self = weak.get();
                      if (self == nullptr)
                          return;
                      self->pageLoaded = true;
                      if (const auto text = WallpaperProtocol::viewportMismatch (args))
                          ErrorLogger::logTagged ("KorvoPlayer.Wallpaper", *text);
                  })
                  .withNativeFunction ("playPause", later (&WebWallpaperComponent::onPlayPause))
                  .withNativeFunction ("nextTrack", later (&WebWallpaperComponent::onNextTrack))
                  .withNativeFunction ("prevTrack", later (&WebWallpaperComponent::onPrevTrack))
                  .withNativeFunction ("playQueueIndex", [weak] (const auto& args, auto done)
                  {
                      done (juce::var());
                      const int index = WallpaperProtocol::queueIndexArgument (args);
                      juce::MessageManager::callAsync ([weak, index]
                      {
                          if (auto* self = weak.get(); self != nullptr && self->onPlayQueueIndex)
                              self->onPlayQueueIndex (index);
                      });
                  })
                  .withNativeFunction ("wallpaperProperties", [weak, view = viewsMade] (const auto& args, auto done)
                  {
                      done (juce::var());
                      if (args.isEmpty())
                          return;
                      const auto schema = args[0].toString();
                      juce::MessageManager::callAsync ([weak, schema, view]
                      {
                          if (auto* self = weak.get(); self != nullptr && self->viewsMade == view && self->onWallpaperProperties)
                              self->onWallpaperProperties (schema);
                      });
                  })
                  .withResourceProvider ([weak] (const juce::String& path) -> std::optional<korvo::WebBrowserComponent::Resource>
                  {
                      // The provider is called on the message thread by this host; the weak
                      // reference is only read there.
                      if (auto* self = weak.get())
                          return self->serveResource (path);
                      return std::nullopt;
                  });
    options = WebViewPageSetup::withPageNotify (options, {});
    options = WebViewPageSetup::withPageFetch (options, juce::Component::SafePointer<juce::Component> (this));
    return options;
}

void WebWallpaperComponent::setupWebView()
{
    if (setupDone)
        return;
    juce::WeakReference<WebWallpaperComponent> weak (this);
    ++viewsMade;
    webView = std::make_unique<BridgeWebView> (makeOptions());
    webView->onPageFinished = [weak] { if (auto* s = weak.get()) s->handlePageFinished(); };
    webView->onNetworkError = [weak] (const juce::String& e) { if (auto* s = weak.get()) s->handleNetworkError (e); };
    webView->onPageProcessEnded = [weak] (const juce::String& e) { if (auto* s = weak.get()) s->handlePageProcessEnded (e); };
    addAndMakeVisible (*webView);
    webView->setBounds (getLocalBounds());
    if (url.isEmpty())
        url = korvo::WebBrowserComponent::getResourceProviderRoot();
    webView->goToURL (url);
    setupDone = true;
}

void WebWallpaperComponent::evaluate (const juce::String& script)
{
    if (scriptSink)
        scriptSink (script);
    else if (webView != nullptr)
        webView->evaluateJavascript (script);
}

void WebWallpaperComponent::evaluateAll (const juce::StringArray& scripts)
{
    if (scriptSink)
    {
        for (const auto& s : scripts)
            scriptSink (s);
        return;
    }
    if (webView == nullptr || scripts.isEmpty())
        return;
    juce::String joined;
    for (const auto& s : scripts)
        joined << "try{" << s << "}catch(e){}\n";
    webView->evaluateJavascript (joined);
}

namespace
{
bool canTakeInput (const WebWallpaperComponent& c)
{
    return c.canEvaluate() && c.alive.load() && c.pageLoaded.load();
}
} // namespace

void WebWallpaperComponent::forwardMouseMove (int x, int y)
{
    if (canTakeInput (*this))
        evaluate (WallpaperProtocol::pointerMoveScript (x - getScreenX(), y - getScreenY(), x, y));
}

void WebWallpaperComponent::forwardMouseButton (int x, int y, bool down, bool right)
{
    if (canTakeInput (*this))
        evaluate (WallpaperProtocol::pointerButtonScript (x - getScreenX(), y - getScreenY(), x, y, down, right));
}

void WebWallpaperComponent::forwardMouseWheel (int x, int y, double linesX, double linesY)
{
    if (canTakeInput (*this))
        evaluate (WallpaperProtocol::wheelScript (x - getScreenX(), y - getScreenY(), linesX, linesY));
}

void WebWallpaperComponent::forwardKeyboard (int keyCode, bool down)
{
    // A web address is someone else's page: what is typed on the desktop is not for it.
    if (canTakeInput (*this) && WallpaperProtocol::isLocalPageUrl (url))
        evaluate (WallpaperProtocol::keyScript (keyCode, down));
}

void* WebWallpaperComponent::getNativeWindowHandle() const
{
    if (auto* top = getTopLevelComponent(); top != nullptr)
        if (auto* peer = top->getPeer())
            return peer->getNativeHandle();
    return nullptr;
}

void WebWallpaperComponent::handlePageFinished()
{
    pageLoaded = true;
    loadFailed = false;
    reloadAttempts = 0;
    mediaPushRequested = true;
    ++loadsFinished;
    if (webView != nullptr)
        webView->evaluateJavascript (contextMenuBlocker);
}

void WebWallpaperComponent::handlePageProcessEnded (const juce::String& reason)
{
    if (processEnds.fetch_add (1) >= maxReloads)
    {
        ErrorLogger::logTagged ("KorvoPlayer.Wallpaper", "page process ended again, not reloading: " + reason);
        pageLoaded = false;
        loadFailed = true;
        return;
    }
    ErrorLogger::logTagged ("KorvoPlayer.Wallpaper", "page process ended, reloading: " + reason);
    handleNetworkError (reason);
}

void WebWallpaperComponent::handleNetworkError (const juce::String&)
{
    pageLoaded = false;
    loadFailed = true;
    if (reloadAttempts.fetch_add (1) >= maxReloads)
        return;
    juce::WeakReference<WebWallpaperComponent> weak (this);
    juce::Timer::callAfterDelay (reloadDelayMs, [weak]
    {
        auto* self = weak.get();
        if (self == nullptr || ! self->alive)
            return;
        if (self->reloadHook)
            self->reloadHook();
        else if (self->webView != nullptr)
            self->webView->reload();
    });
}
