/*
 * Shows the store's web pages in a window and turns their requests into installed folders,
 * settings and callbacks. An item whose recorded folder still has its entry page is applied again
 * at once. Otherwise a thread downloads the zip, unpacks it and copies it into the library, then
 * posts two messages in order: the first records and applies the item, the second answers the
 * page. The registry of installed items is read and written on the message thread. Answers and
 * progress events share one queue, which is emptied when the window or its content is shown and
 * when the window comes to the front.
 */
#include "Web/StoreWindow.h"
#include "Platform/WorkArea.h"
#include "Platform/PlatformUtils.h"

#include "Platform/Trash.h"
#include "Web/SkinImport.h"
#include "UI/Theme/Theme.h"
#include "Utils/HttpClient.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "Web/PluginInstaller.h"
#include "Web/WebViewPageSetup.h"

namespace
{
// May be null, so each caller checks before it reads or writes a setting.
juce::PropertiesFile* storeSettings()
{
    return SharedSettings::getAppProperties().getUserSettings();
}

// The returned var shares ownership of the object by reference count, so nobody deletes it.
// "applied" is left out rather than sent as false.
juce::var okWithPath (const juce::File& folder, bool applied)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", true);
    object->setProperty ("path", folder.getFullPathName());
    if (applied)
        object->setProperty ("applied", true);
    return juce::var (object);
}

// Turns a missing property, or a request that is no object at all, into an empty string, and a
// number such as 5 into "5". A "storeInstall" call without arguments therefore arrives with an
// empty id and ends as "bad item id".
juce::String textOf (const juce::var& object, const char* key)
{
    const auto value = object.getProperty (key, {});
    return value.isVoid() || value.isUndefined() ? juce::String() : value.toString();
}

// The id plus 32 random bits in hex: "abc123" with a draw of -1 gives "abc123_ffffffff". The
// random part keeps the temporary files of two installs of the same item apart.
juce::String randomTag (const juce::String& id)
{
    return id + "_" + juce::String::toHexString ((int) (juce::uint32) juce::Random::getSystemRandom().nextInt());
}
} // namespace

//==================================================================================================
StoreWindow::StoreWindow (Callbacks c)
    : juce::DocumentWindow (TRANS ("VadadEzazu"), Theme::Colours::backgroundMain.withAlpha (1.0f), juce::DocumentWindow::allButtons),
      callbacks (std::move (c))
{
    setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (*this);
    setOpaque (true);
    setBackgroundColour (Theme::Colours::backgroundMain.withAlpha (1.0f));
    // A plain pointer for quick access: setContentOwned below hands the ownership to the window,
    // which also takes on the content's size.
    content = new Content (*this);
    content->setSize (1120, 760);
    setContentOwned (content, true);
    setSize (1120, 760);
    setResizable (true, true);
    setResizeLimits (720, 480, 1920, 1440);
}

StoreWindow::~StoreWindow()
{
    // Deletes the content while the callbacks it reaches through its owner reference still exist.
    // Left to the base class, it would be deleted after the members of this class. The pointer is
    // then cleared because handQueueToPage tests it.
    clearContentComponent();
    content = nullptr;
}

// Prompts have a page of their own, every other category is a filter on the front page: "a&b" ends
// as "/?embed=1&category=a%26b".
juce::String StoreWindow::urlForCategory (const juce::String& category)
{
    const auto base = WebViewPageSetup::storeBaseUrl();
    if (category == "prompts")
        return base + "/prompts?embed=1";
    // Encoded: a category holding "&" or "#" must not rewrite the address.
    return base + "/?embed=1&category=" + juce::URL::addEscapeChars (category, true);
}

void StoreWindow::openCategory (const juce::String& category)
{
    content->showUrl (urlForCategory (category));
    // Centred once with the current size, so a window the user has moved or resized stays as it
    // was left when the next category opens.
    if (! centredOnce)
    {
        centreWithSize (getWidth(), getHeight());
        centredOnce = true;
    }
    PlatformUtils::bringToFront (*this);
}

void StoreWindow::closeButtonPressed()
{
    // Hides the window and keeps the page loaded. Opening the same category again then finds the
    // same address in showUrl and does not reload it.
    setVisible (false);
}

void StoreWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
    handQueueToPage();
}

void StoreWindow::broughtToFront()
{
    juce::DocumentWindow::broughtToFront();
    handQueueToPage();
}

// The content is null until the constructor has made it and again once the destructor has deleted
// it, and the window's visibility may change in between those steps.
void StoreWindow::handQueueToPage()
{
    if (content != nullptr && isShowing())
        content->runQueuedActions();
}

//==================================================================================================
StoreWindow::Content::Content (StoreWindow& o)
    : owner (o), unavailable (Theme::Colours::backgroundMain.withAlpha (1.0f), Theme::Colours::textPrimary)
{
    setOpaque (true);
    addChildComponent (unavailable);
    // The natives hold a weak reference, since the browser may still deliver a call when the
    // content is on its way out. An install passes the completion on because its answer comes
    // later; the other two answer within the call.
    juce::WeakReference<Content> self (this);
    auto options = WebViewPageSetup::makeBaseOptions (WebViewPageSetup::storePageLogName, Theme::Colours::backgroundMain)
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withNativeFunction ("storeInstall", [self] (const juce::Array<juce::var>& args, Completion done)
                       {
                           if (auto* c = self.get())
                               c->handleStoreInstall (args.isEmpty() ? juce::var() : args[0], std::move (done));
                       })
                       .withNativeFunction ("storeUsePrompt", [self] (const juce::Array<juce::var>& args, Completion done)
                       {
                           if (auto* c = self.get())
                               done (c->handleUsePrompt (args.isEmpty() ? juce::var() : args[0]));
                       })
                       .withNativeFunction ("storeGetInstalled", [] (const juce::Array<juce::var>&, Completion done)
                       {
                           auto* object = new juce::DynamicObject();
                           // Pruned, so that the page does not show an item as installed after its
                           // folder was deleted.
                           object->setProperty ("items", loadInstalledRegistry (true));
                           done (juce::var (object));
                       });
    browser = std::make_unique<korvo::WebBrowserComponent> (options);
    // Without its process the page is an empty area that answers nothing.
    unavailable.standFor (*browser, "WebPageUnavailable", "Store");
    addAndMakeVisible (*browser);
}

StoreWindow::Content::~Content()
{
    // Waiting answers hold completions that belong to the browser, so they are dropped while it
    // still exists.
    pendingActions.clear();
    browser.reset();
}

void StoreWindow::Content::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::backgroundMain.withAlpha (1.0f));
}

void StoreWindow::Content::resized()
{
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
    unavailable.setBounds (getLocalBounds());
}

void StoreWindow::Content::showUrl (const juce::String& url)
{
    // Compares with the last address asked for here, not with where links have taken the page
    // since. Asking for the same category again leaves the user on the page they had reached.
    if (url == currentUrl)
        return;
    currentUrl = url;
    if (browser != nullptr)
        browser->goToURL (url);
}

bool StoreWindow::Content::showingNow() const
{
    if (isPageOnScreen)
        return isPageOnScreen();
    return isShowing();
}

void StoreWindow::Content::visibilityChanged()
{
    if (isVisible())
        runQueuedActions();
}

void StoreWindow::Content::runQueuedActions()
{
    while (! pendingActions.empty())
    {
        // Taken off the queue before it runs, so an action that leads back into this method finds
        // the ones after it and not itself again. Front to back keeps progress events ahead of the
        // answer that was queued after them.
        auto action = std::move (pendingActions.front());
        pendingActions.pop_front();
        if (browser != nullptr && showingNow())
            action();
    }
}

// The action may run within this call or much later, when the content's state has changed. It must
// therefore own what it needs and check the weak reference and the browser itself, as the callers'
// lambdas do.
void StoreWindow::Content::emitOrQueue (std::function<void()> action)
{
    if (browser != nullptr && showingNow())
    {
        action();
        return;
    }
    if (pendingActions.size() >= maxQueuedActions)
        return;
    pendingActions.push_back (std::move (action));
}

void StoreWindow::Content::pushProgress (const juce::String& id, const juce::String& phase)
{
    auto* payload = new juce::DynamicObject();
    payload->setProperty ("id", id);
    payload->setProperty ("phase", phase);
    // Built now and captured by the action, so a queued event keeps the phase it was made for.
    juce::var event (payload);
    juce::WeakReference<Content> self (this);
    emitOrQueue ([self, event]
    {
        if (auto* c = self.get())
            if (c->browser != nullptr)
                c->browser->emitEventIfBrowserIsVisible ("__storeProgress", event);
    });
}

juce::var StoreWindow::Content::makeErrorVar (const juce::String& message)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", false);
    object->setProperty ("error", message);
    return juce::var (object);
}

// The id becomes part of a download address, of temporary file names and a key in the registry, so
// it must hold no slash, dot or space. "abc123" passes; "abc12" is too short and "ABC123" has
// capitals.
bool StoreWindow::Content::isValidItemId (const juce::String& id)
{
    return id.length() >= 6 && id.length() <= 16 && id.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789");
}

juce::var StoreWindow::Content::handleUsePrompt (const juce::var& request)
{
    const auto title = textOf (request, "title"), category = textOf (request, "category"), text = textOf (request, "content");
    // The limit counts characters, not bytes. Title and category may be empty; the text may not.
    if (text.isEmpty() || text.length() > maxPromptChars)
        return makeErrorVar ("bad prompt content");
    if (owner.callbacks.onUsePrompt)
        owner.callbacks.onUsePrompt (title, category, text);
    auto* object = new juce::DynamicObject();
    object->setProperty ("ok", true);
    return juce::var (object);
}

// Makes an installed folder the one in use. A category other than these two does nothing here,
// which is why handleStoreInstall settles the category first.
void StoreWindow::Content::applyInstalled (const juce::String& category, const juce::File& folder)
{
    if (category == "npskin")
    {
        if (auto* s = storeSettings())
        {
            s->setValue ("nowPlayingSkinPath", folder.getFullPathName());
            s->saveIfNeeded();
        }
        // Comes after the path is stored, so that a reload set off by the new value finds the new
        // folder.
        WebViewPageSetup::bumpNowPlayingSkinReloadNonce();
    }
    else if (category == "wallpaper")
    {
        if (owner.callbacks.onApplyWallpaper)
            owner.callbacks.onApplyWallpaper (folder);
    }
}

// Message thread. The id is checked before anything else, because the lookups and the job build
// keys, addresses and file names from it without a check of their own.
void StoreWindow::Content::handleStoreInstall (const juce::var& request, Completion completion)
{
    InstallRequest job;
    job.id = textOf (request, "id");
    job.name = textOf (request, "name");
    job.category = textOf (request, "category");
    job.version = textOf (request, "version").trim();

    if (! isValidItemId (job.id))
    {
        if (completion)
            completion (makeErrorVar ("bad item id"));
        return;
    }
    // An unknown category counts as a wallpaper: "theme" is looked up, installed and recorded as
    // "wallpaper".
    if (job.category != "npskin" && job.category != "wallpaper")
        job.category = "wallpaper";

    // The short way for an item already on disk. The folder must exist and still hold its entry
    // page; otherwise the item is downloaded again.
    const auto recorded = lookupRecordedById (job.id, true);
    if (recorded != juce::File())
    {
        const auto entry = findEntry (recorded, job.category);
        if (entry.existsAsFile())
        {
            const auto answer = okWithPath (recorded, true);
            // Applying and reporting happen now, even with the page off the screen. Only the
            // answer may have to wait.
            applyInstalled (job.category, recorded);
            if (owner.callbacks.onInstalled)
                owner.callbacks.onInstalled (job.category);
            juce::WeakReference<Content> self (this);
            emitOrQueue ([self, completion, answer]
            {
                if (auto* c = self.get())
                    if (c->browser != nullptr && completion)
                        completion (answer);
            });
            return;
        }
    }

    // Read here because the job must not touch the registry from its thread. This time the folder
    // may be missing; runInstallJob checks for itself whether it can be replaced.
    job.recordedFolder = lookupRecordedById (job.id, false);
    juce::WeakReference<Content> self (this);
    // The thread works on copies of the request, the completion and the weak reference. It must
    // not call get() and use the content itself, since the message thread could delete the content
    // at the same moment.
    juce::Thread::launch ([self, job, completion]
    {
        juce::String error;
        const auto installed = runInstallJob (job, [self, id = job.id] (const juce::String& phase)
        {
            // Progress is reported on the install thread and has to change threads before it
            // reaches the queue or the browser.
            juce::MessageManager::callAsync ([self, id, phase]
            {
                if (auto* c = self.get())
                    c->pushProgress (id, phase);
            });
        }, error);

        // Posted before the answer below and therefore run before it. When the page hears of
        // success and asks "storeGetInstalled", the item is already in the registry. After a
        // failure nothing is recorded or applied.
        juce::MessageManager::callAsync ([self, job, installed, error]
        {
            auto* c = self.get();
            if (c == nullptr || error.isNotEmpty())
                return;
            // Loaded afresh instead of being carried through the job: an install that finished
            // during this download has added its own entry, and writing back an older copy would
            // lose it.
            auto registry = loadInstalledRegistry (false);
            auto* record = new juce::DynamicObject();
            record->setProperty ("path", installed.getFullPathName());
            record->setProperty ("name", job.name);
            record->setProperty ("category", job.category);
            registry.getDynamicObject()->setProperty (job.id, juce::var (record));
            if (auto* s = storeSettings())
            {
                s->setValue ("storeInstalledJson", juce::JSON::toString (registry, false));
                s->saveIfNeeded();
            }
            c->applyInstalled (job.category, installed);
            if (c->owner.callbacks.onInstalled)
                c->owner.callbacks.onInstalled (job.category);
        });
        juce::MessageManager::callAsync ([self, completion, installed, error]
        {
            auto* c = self.get();
            if (c == nullptr)
                return;
            // runInstallJob sets the error only when it fails, so an empty text means that the
            // folder is in place.
            const auto answer = error.isEmpty() ? okWithPath (installed, false) : makeErrorVar (error);
            c->emitOrQueue ([self, completion, answer]
            {
                if (auto* content = self.get())
                    if (content->browser != nullptr && completion)
                        completion (answer);
            });
        });
    });
}

//==================================================================================================
// Installed registry.

juce::var StoreWindow::Content::loadInstalledRegistry (bool prune)
{
    auto* s = storeSettings();
    const auto text = s != nullptr ? s->getValue ("storeInstalledJson", "{}") : juce::String ("{}");
    juce::var registry;
    juce::String error;
    if (! korvo::safeio::parseJson (text, registry, error) || registry.getDynamicObject() == nullptr)
        registry = juce::var (new juce::DynamicObject());
    if (! prune)
        return registry;

    // Names are collected first and removed afterwards, because removing a property inside the
    // loop would change the set being walked. An entry that is no object has an empty path and
    // goes too.
    juce::StringArray gone;
    for (const auto& property : registry.getDynamicObject()->getProperties())
    {
        const auto path = property.value.isObject() ? textOf (property.value, "path") : juce::String();
        if (! juce::File::isAbsolutePath (path) || ! juce::File (path).isDirectory())
            gone.add (property.name.toString());
    }
    for (const auto& key : gone)
        registry.getDynamicObject()->removeProperty (key);
    // Written back only when something was removed, so a plain query costs no save.
    if (! gone.isEmpty() && s != nullptr)
    {
        s->setValue ("storeInstalledJson", juce::JSON::toString (registry, false));
        s->saveIfNeeded();
    }
    return registry;
}

// An empty file means not recorded, or recorded without an absolute path. With mustExist false the
// folder may be gone, and the caller has to test it.
juce::File StoreWindow::Content::lookupRecordedById (const juce::String& id, bool mustExist)
{
    const auto registry = loadInstalledRegistry (false);
    const auto value = registry.getDynamicObject()->getProperty (id);
    if (! value.isObject())
        return {};
    const auto path = textOf (value, "path");
    // juce::File expects an absolute path; a relative one would depend on the current directory.
    if (! juce::File::isAbsolutePath (path))
        return {};
    const juce::File folder (path);
    if (mustExist && ! folder.isDirectory())
        return {};
    return folder;
}

//==================================================================================================
// The install job and its file helpers.

bool StoreWindow::Content::downloadToFile (const juce::String& url, const juce::File& target, juce::int64 maxBytes, juce::String& error)
{
    // The body is gathered in memory and written in one step at the end, so a transfer that fails
    // leaves no partial file at the target.
    juce::MemoryBlock body;
    bool tooLarge = false;
    HttpClient::Options options;
    options.timeoutMs = 15000;
    // No overall limit (a large package on a slow link takes its time), so a server that
    // trickles a few bytes now and then must end as a silent one does.
    options.minBytesPerSecond = 1024;
    options.maxRedirects = 5;
    options.totalTimeoutMs = 0;
    // One megabyte above the caller's limit, so that the check in the callback decides first:
    // 50331648 for a package becomes 51380224 here.
    options.maxBodyBytes = maxBytes + (1 << 20);
    const auto response = HttpClient::send (url, {}, options, [&] (const char* data, size_t size, juce::int64 announced)
    {
        // An announced size over the limit ends the transfer at the first block, before any of it
        // is kept.
        if (announced > maxBytes)
        {
            tooLarge = true;
            return false;
        }
        const auto room = (size_t) (maxBytes - (juce::int64) body.getSize());
        body.append (data, juce::jmin (room, size));
        return size <= room; // an unannounced body past the cap is cut there
    });

    if (response.statusCode == 0)
    {
        error = "connection failed";
        return false;
    }
    // Asked before the size checks, so an error page is reported by its status, whatever its
    // length.
    if (response.statusCode < 200 || response.statusCode >= 300)
    {
        error = "HTTP " + juce::String (response.statusCode);
        return false;
    }
    if (tooLarge || response.contentLength > maxBytes)
    {
        error = "file too large";
        return false;
    }
    // Catches a connection that ended early: 1000 bytes announced and 600 received is an error.
    // Without an announced length there is nothing to compare with.
    if (response.contentLength > 0 && (juce::int64) body.getSize() < response.contentLength)
    {
        error = "incomplete transfer";
        return false;
    }
    if (body.getSize() == 0)
    {
        error = "empty response";
        return false;
    }
    juce::String writeError;
    return korvo::safeio::writeFileAtomically (target, body, writeError);
}

// Names the page to open, preferring a built "dist/index.html" over one at the top. For a
// wallpaper the returned file need not exist, so callers test existsAsFile().
juce::File StoreWindow::Content::findEntry (const juce::File& folder, const juce::String& category)
{
    if (category == "npskin")
        return WebViewPageSetup::findNowPlayingSkinEntry (folder);
    const auto dist = folder.getChildFile ("dist").getChildFile ("index.html");
    return dist.existsAsFile() ? dist : folder.getChildFile ("index.html");
}

// Empty when the marker is missing, unreadable or not a JSON object. An empty id never equals a
// checked item id, so such a folder is not taken for the item's own.
juce::String StoreWindow::Content::storeMarkerId (const juce::File& folder)
{
    juce::String text, error;
    juce::var parsed;
    if (! korvo::safeio::readText (folder.getChildFile (markerFileName), text, error, 1 << 20)
        || ! korvo::safeio::parseJson (text, parsed, error) || ! parsed.isObject())
        return {};
    return textOf (parsed, "id");
}

void StoreWindow::Content::writeStoreMarker (const juce::File& folder, const juce::String& id, const juce::String& name,
                                             const juce::String& category, const juce::String& version)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", id);
    object->setProperty ("name", name);
    object->setProperty ("category", category);
    if (version.isNotEmpty())
        object->setProperty ("version", version);
    object->setProperty ("installedAt", juce::Time::getCurrentTime().toISO8601 (false));
    // Line ends are first brought down to "\n" and then raised to "\r\n"; in one step, an existing
    // "\r\n" would become "\r\r\n".
    const auto text = juce::JSON::toString (juce::var (object), false).replace ("\r\n", "\n").replace ("\n", "\r\n");
    juce::String error;
    // A failure is logged and the install goes on. Without its marker the folder is not recognised
    // later, so a new download of the item goes into a second folder beside it.
    if (! korvo::safeio::writeFileAtomically (folder.getChildFile (markerFileName), text, error))
        juce::Logger::writeToLog ("[Store] cannot write the marker in " + folder.getFullPathName() + ": " + error);
}

// Blocks for the whole download, so it belongs on a thread other than the message thread. The
// phases are reported in the order download, unpack, install, apply. Each failure leaves through
// fail, which removes the temporary files and sets the error.
juce::File StoreWindow::Content::runInstallJob (const InstallRequest& request, const std::function<void (const juce::String&)>& report,
                                                juce::String& error)
{
    const auto tag = randomTag (request.id);
    const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto package = temp.getChildFile ("korvo_" + tag + ".zip");
    const auto unpacked = temp.getChildFile ("korvo_unzip_" + tag);
    const auto cleanUp = [&]
    {
        package.deleteFile();
        unpacked.deleteRecursively();
    };
    const auto fail = [&] (const juce::String& text)
    {
        cleanUp();
        error = text;
        return juce::File();
    };
    const auto say = [&report] (const char* phase)
    {
        if (report)
            report (phase);
    };

    cleanUp();
    say ("download");
    const auto base = WebViewPageSetup::storeBaseUrl();
    juce::String downloadError;
    if (! downloadToFile (base + "/api/items/" + request.id + "/download", package, maxPackageBytes, downloadError))
        return fail ("download failed: " + downloadError);

    say ("unpack");
    const auto result = PluginInstaller::extractZipSafely (package, unpacked);
    if (result.failed())
        return fail ("bad zip (" + result.getErrorMessage() + ")");
    // An archive without entries can unpack without an error, and is caught here.
    if (! unpacked.isDirectory() || unpacked.getNumberOfChildFiles (juce::File::findFilesAndDirectories) == 0)
        return fail ("bad zip (empty archive)");

    auto contentRoot = unpacked;
    auto entry = findEntry (contentRoot, request.category);
    // Many zips wrap everything in one folder. For "Rain/index.html" the top has no entry page,
    // the single folder "Rain" becomes the content root and the search is repeated there. Loose
    // files beside it do not count; two folders are ambiguous and end in the error below.
    if (! entry.existsAsFile())
    {
        const auto folders = unpacked.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::no);
        if (folders.size() == 1)
        {
            contentRoot = folders.getFirst();
            entry = findEntry (contentRoot, request.category);
        }
    }
    if (! entry.existsAsFile())
        return fail ("package has no index.html");

    say ("install");
    const auto root = request.category == "npskin" ? WebViewPageSetup::nowPlayingSkinsRoot() : WebViewPageSetup::wallpapersRoot();
    const auto made = root.createDirectory();
    if (made.failed())
        return fail ("cannot create library folder: " + made.getErrorMessage());

    // The name comes from the page and becomes a folder name, so it is sanitised first. A nameless
    // item uses its id.
    const auto folderName = WebViewPageSetup::sanitizeNowPlayingSkinName (request.name.isNotEmpty() ? request.name : request.id);
    juce::File target, backup;
    // An existing folder is replaced only when its marker carries this item's id. A folder that
    // the user has since put at the recorded path is left alone, and the item gets a new name
    // instead.
    if (request.recordedFolder != juce::File() && request.recordedFolder.isDirectory()
        && storeMarkerId (request.recordedFolder) == request.id)
    {
        target = request.recordedFolder;
        // The old folder has to leave before the copy, which needs the name free. Where the Trash
        // refuses it, it is renamed beside itself, for example to "Rain-prestore-abc123_ffffffff".
        // The target keeps its path either way.
        if (korvo::platform::Trash::moveToTrash (target).failed())
        {
            backup = target.getSiblingFile (target.getFileName() + "-prestore-" + tag);
            if (! target.moveFileTo (backup))
                return fail ("cannot replace existing folder (unable to back it up): " + target.getFullPathName());
        }
    }
    else
    {
        target = root.getChildFile (folderName);
        // Looks for a free name: "Rain", then "Rain-2", "Rain-3". A link whose destination is gone
        // does not count as existing but still occupies the name, hence the second test.
        for (int n = 2; target.exists() || target.isSymbolicLink(); ++n)
            target = root.getChildFile (folderName + "-" + juce::String (n));
    }

    // The folder appears complete, with its preview and marker, or not at all.
    const auto placed = SkinImport::copyTreeWhole (contentRoot, target, [&] (const juce::File& copy)
    {
        // The cover is fetched into the copy before it takes its final place. Its result is
        // ignored, because a wallpaper without a preview still works.
        if (request.category == "wallpaper")
        {
            juce::String ignored;
            downloadToFile (base + "/cover/" + request.id, copy.getChildFile ("preview.png"), maxPreviewBytes, ignored);
        }
        writeStoreMarker (copy, request.id, request.name, request.category, request.version);
        return true;
    });
    if (! placed)
    {
        if (backup != juce::File())
        {
            backup.moveFileTo (target);
            return fail ("copy into library failed (the previous folder was restored)");
        }
        return fail ("copy into library failed (the previous folder was moved to the Trash)");
    }

    cleanUp();
    // Only announces the phase. The applying itself is done on the message thread, once
    // handleStoreInstall has the returned folder.
    say ("apply");
    return target;
}
