/*
 * Hosts the audiogram page in a tool window and gives it native functions for the library, lyrics,
 * covers and saving a video. The window holds an AudiogramWebView, whose constructor prepares the
 * options and whose first non-empty resize creates the browser from them. Calls from the page
 * enter through the handlers in makeOptions(); library and cover reads go to background tasks, the
 * others start directly. A save runs in a fixed order: the dialog records the chosen path in
 * chosenTargets, begin accepts no path outside that set, then chunks are appended until finish or
 * abort.
 */
#include "Web/AudiogramWindow.h"

#include "Library/CoverManager.h"
#include "Library/MusicLibrary.h"
#include "Platform/FileDialog.h"
#include "Platform/PlatformUtils.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Web/DemucsWindow.h"

namespace W = WebViewPageSetup;
using MusicToolCommon::object;

namespace
{
// An argument the page left out reads as empty text, so handlers test for emptiness and not for
// the argument count.
juce::String audiogramArg (const W::NativeArgs& a, int i)
{
    return i < a.size() ? a[i].toString() : juce::String();
}
} // namespace

//==============================================================================
void AudiogramWindow::AudiogramLookAndFeel::drawDocumentWindowTitleBar (juce::DocumentWindow& window, juce::Graphics& g, int w, int h,
                                                                         int, int, const juce::Image*, bool titleOnLeft)
{
    g.setColour (juce::Colour (29, 29, 29));
    g.fillRect (0, 0, w, h);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 20));
    g.fillRect (0, h - 1, w, 1);
    g.setColour (juce::Colour (231, 231, 231));
    g.setFont (Theme::Fonts::makeOpts (Theme::Fonts::dRegular, 14.0f));
    // The wide margin changes sides with titleOnLeft. In a window 800 wide the name spans 48 to
    // 784 when it is set, and 16 to 696 otherwise; longer names end in an ellipsis.
    if (titleOnLeft)
        g.drawText (window.getName(), 48, 0, w - 64, h, juce::Justification::centredLeft, true);
    else
        g.drawText (window.getName(), 16, 0, w - 120, h, juce::Justification::centredLeft, true);
}

// The caller owns the returned button. Types other than maximise and minimise get the close icon.
// Both focus flags are off so that clicking a title bar button does not take keyboard focus from
// the page.
juce::Button* AudiogramWindow::AudiogramLookAndFeel::createDocumentWindowButton (int buttonType)
{
    auto* b = new juce::DrawableButton ("winButton", juce::DrawableButton::ImageFitted);
    b->setWantsKeyboardFocus (false);
    b->setMouseClickGrabsKeyboardFocus (false);
    auto make = [buttonType] (juce::Colour c)
    {
        if (buttonType == juce::DocumentWindow::maximiseButton)
            return SvgIcons::createMaximizeIcon (10.0f, c, 212);
        if (buttonType == juce::DocumentWindow::minimiseButton)
            return SvgIcons::createMinimizeIcon (10.0f, c, 212);
        return SvgIcons::createCloseIcon (10.0f, c, 212);
    };
    auto normal = make (juce::Colour (231, 231, 231));
    auto hover = make (juce::Colours::white);
    // The button keeps its own copies of the images, so both drawables may go when this method
    // returns.
    b->setImages (normal.get(), hover.get());
    return b;
}

//==============================================================================
AudiogramWindow::AudiogramWindow (MusicLibrary& lib)
    : juce::DocumentWindow (TRANS ("Audiogram"), Theme::Colours::chatWindowBackground, juce::DocumentWindow::allButtons)
{
    webView = new AudiogramWebView (&lib);
    MusicToolCommon::setUpToolWindow (*this, webView, lookAndFeel);
}

AudiogramWindow::~AudiogramWindow()
{
    // The look and feel is detached first, because the DocumentWindow base is destroyed after this
    // class's members and must not be left pointing at it.
    setLookAndFeel (nullptr);
    clearContentComponent();
}

void AudiogramWindow::show (const juce::String& path)
{
    // The browser is still null here if the view has not had a non-empty size yet. A page that
    // loads later asks for the path itself, through audiogramGetPreselected.
    MusicToolCommon::showToolWindow (*this, path, webView->preselectedPath, *webView->audioAccess, webView->browser.get(),
                                     "__audiogramOpenFile");
}

void AudiogramWindow::closeButtonPressed()
{
    MusicToolCommon::closeToolWindow (*this);
}

juce::File AudiogramWindow::temporaryRoot()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("KorvoPlayerAudiogram");
}

// For "/m/a/song.flac" this gives "/m/a/song.ttml" when that exists, otherwise "/m/a/song.lrc"
// without checking it, so the caller has to test that the result exists.
juce::File AudiogramWindow::lyricsFileFor (const juce::String& audioPath)
{
    const auto folder = audioPath.upToLastOccurrenceOf ("/", false, false);
    const auto base = juce::File (audioPath).getFileNameWithoutExtension();
    const auto ttml = juce::File (folder + "/" + base + ".ttml");
    return ttml.existsAsFile() ? ttml : juce::File (folder + "/" + base + ".lrc");
}

juce::String AudiogramWindow::coverDataUrl (const juce::String& audioPath)
{
    // Relative paths are turned away before a juce::File is built from them, as that class expects
    // absolute ones. Empty text also stands for a file without a usable cover.
    if (audioPath.isEmpty() || ! juce::File::isAbsolutePath (audioPath))
        return {};
    // A format manager of its own per call lets this run on a worker without sharing one with
    // other threads.
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto image = CoverManager::extractCoverArtFromFile (juce::File (audioPath), formats, false);
    return image.isValid() ? W::encodeBackdropDataUrl (image) : juce::String();
}

//==============================================================================
AudiogramWindow::AudiogramWebView::AudiogramWebView (MusicLibrary* lib, bool start) : library (lib), startPage (start)
{
    setOpaque (true);
    addChildComponent (unavailable);
    if (library != nullptr)
        audioAccess->setFolders (library->getLibraryFolders());
    showSaveDialog = [this] (const juce::String& title, const juce::File& initial, const juce::String& pattern,
                             std::function<void (const juce::File&)> done)
    {
        // The dialog is asynchronous, so the member keeps it alive after this call returns;
        // assigning a new one destroys the one before. Cancelling gives an empty list, passed on
        // as an empty File.
        chooser = std::make_unique<korvo::platform::FileDialog> (title, initial, pattern);
        chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                  | juce::FileBrowserComponent::warnAboutOverwriting,
                              [done] (const juce::Array<juce::File>& chosen) { done (chosen.isEmpty() ? juce::File() : chosen[0]); });
    };
    // Comes after showSaveDialog and the audio folders are set, but no browser exists yet:
    // resized() creates it.
    options = makeOptions();
}

AudiogramWindow::AudiogramWebView::~AudiogramWebView()
{
    // Background tasks come first because the library one works through a plain pointer to the
    // library. The saver is then shut down and its temporary folder wiped before the browser goes.
    MusicToolCommon::waitForTasks (*pendingTasks, 1000);
    saver.shutdownAndWipe (tempRoot);
    browser.reset();
    chooser.reset();
}

void AudiogramWindow::AudiogramWebView::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::chatWindowBackground);
}

void AudiogramWindow::AudiogramWebView::resized()
{
    // The browser is created once, at the first size of at least 1 by 1. With startPage false it
    // is never created here, and the rest of the layout still works.
    if (browser == nullptr && startPage && getWidth() >= 1 && getHeight() >= 1)
        setupWebView();
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
    unavailable.setBounds (getLocalBounds());
}

void AudiogramWindow::AudiogramWebView::setupWebView()
{
    browser = std::make_unique<korvo::WebBrowserComponent> (options);
    // Without its process the page is an empty area that answers nothing.
    unavailable.standFor (*browser, "WebPageUnavailable", "Audiogram");
    addAndMakeVisible (*browser);
    browser->goToURL (korvo::WebBrowserComponent::getResourceProviderRoot());
}

// The dialog is given the extension, so what it confirms is the final name. A name chosen
// without it gets it appended; when that name is taken the dialog asks again for it, instead
// of replacing a file the user never confirmed.
void AudiogramWindow::AudiogramWebView::pickSaveTarget (const juce::String& name, const juce::String& ext,
                                                        const juce::File& folder, W::Completion done)
{
    const auto dotted = ext.isEmpty() ? juce::String() : "." + ext;
    // Name "clip" with extension "mp4" opens the dialog at "clip.mp4", while "Clip.MP4" is kept as
    // it is.
    const auto initialName = dotted.isEmpty() || name.endsWithIgnoreCase (dotted) ? name : name + dotted;
    // Each dialog takes a new number, including one reopened from the callback below, so a late
    // answer from an earlier dialog can be told apart.
    const int generation = ++dialogGeneration;
    juce::Component::SafePointer<AudiogramWebView> safe (this);
    showSaveDialog ("Export video", folder.getChildFile (initialName), ext.isEmpty() ? "*.*" : "*." + ext,
                    [safe, generation, ext, dotted, done] (const juce::File& chosen)
                    {
                        // A later dialog replaced this one: only that one is answered.
                        if (safe == nullptr || generation != safe->dialogGeneration)
                            return;
                        auto path = chosen.getFullPathName();
                        if (path.isEmpty())
                            return done (object ({ { "cancelled", true } }));
                        // With "mp4", a chosen "clip.mov" becomes "clip.mov.mp4". If that exists,
                        // the dialog reopens on that name and folder with the same completion, so
                        // the page's call stays pending until the new dialog is answered.
                        if (dotted.isNotEmpty() && ! chosen.hasFileExtension (dotted))
                        {
                            path += dotted;
                            if (juce::File (path).exists())
                                return safe->pickSaveTarget (juce::File (path).getFileName(), ext, juce::File (path).getParentDirectory(), done);
                        }
                        // audiogramSaveBegin looks the path up here, so it must be stored before
                        // the page receives it.
                        safe->chosenTargets.insert (path);
                        done (object ({ { "cancelled", false }, { "path", path } }));
                    });
}

W::Options AudiogramWindow::AudiogramWebView::makeOptions()
{
    // The handlers are held by the options and the browser, so they reach the view through a
    // SafePointer and not through a captured this.
    juce::Component::SafePointer<AudiogramWebView> safeThis (this);
    auto o = W::makeBaseOptions ("Audiogram", Theme::Colours::chatWindowBackground);
    using Handler = std::function<void (AudiogramWebView&, const W::NativeArgs&, W::Completion)>;
    const auto add = [&o, safeThis] (const char* name, Handler body)
    {
        o = o.withNativeFunction (name, [safeThis, body] (const W::NativeArgs& args, W::Completion done)
        {
            // The call is still completed when the view is gone, so the page's promise does not
            // stay pending.
            if (safeThis == nullptr)
                return done ({});
            body (*safeThis, args, std::move (done));
        });
    };

    add ("audiogramGetPreselected", [] (AudiogramWebView& v, const W::NativeArgs&, W::Completion done)
    {
        done (object ({ { "path", v.preselectedPath } }));
    });
    add ("audiogramGetLibrary", [] (AudiogramWebView& v, const W::NativeArgs&, W::Completion done)
    {
        // The pointer is copied out here so that the worker's lambda does not touch the view,
        // which belongs to the message thread. Without a library the page gets the same shape with
        // empty lists.
        auto* lib = v.library;
        MusicToolCommon::runInBackground (&v, v.pendingTasks, done, [lib]
        {
            return lib != nullptr ? MusicToolCommon::librarySnapshotVar (*lib) : juce::JSON::parse (R"({"folders":[],"tracks":[]})");
        });
    });
    add ("audiogramGetLyrics", [] (AudiogramWebView&, const W::NativeArgs& a, W::Completion done)
    {
        const auto path = audiogramArg (a, 0);
        const auto chosen = lyricsFileFor (path);
        juce::String text, error;
        if (path.isNotEmpty() && chosen.existsAsFile())
            korvo::safeio::readText (chosen, text, error, 4 * 1024 * 1024);
        // Having no lyrics is not an error: the text is then empty, and "file" still names the
        // .lrc that was looked for.
        done (object ({ { "text", text.trim() }, { "file", chosen.getFullPathName() } }));
    });
    add ("audiogramGetCover", [] (AudiogramWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        const auto path = audiogramArg (a, 0);
        MusicToolCommon::runInBackground (&v, v.pendingTasks, done, [path] { return object ({ { "dataUrl", coverDataUrl (path) } }); });
    });
    add ("audiogramPickSaveTarget", [] (AudiogramWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        const auto name = audiogramArg (a, 0), ext = audiogramArg (a, 1).trim();
        const auto hint = audiogramArg (a, 2);
        // A name with a separator is refused because it is joined to the folder below and could
        // otherwise lead to another one.
        if (name.isEmpty() || name.containsAnyOf ("/\\"))
            return done (ChunkedFileSaver::errorVar (TRANS ("InvalidFileName") + ": " + name));
        juce::File folder = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
        // The hint may be a folder or a file: "/m/a/song.flac" opens the dialog in "/m/a" if the
        // file exists. A relative or nonexistent hint leaves the user's music folder.
        if (juce::File::isAbsolutePath (hint))
        {
            const juce::File h (hint);
            if (h.isDirectory())
                folder = h;
            else if (h.existsAsFile())
                folder = h.getParentDirectory();
        }
        v.pickSaveTarget (name, ext, folder, done);
    });
    add ("audiogramSaveBegin", [] (AudiogramWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        const auto path = audiogramArg (a, 0);
        // A relative path becomes an empty File, whose empty file name makes the test below refuse
        // it.
        const juce::File target (juce::File::isAbsolutePath (path) ? path : juce::String());
        // Only a file the user chose in the save dialog.
        if (path.isEmpty() || target.getFileName().isEmpty() || ! target.getParentDirectory().isDirectory()
            || target.isDirectory() || v.chosenTargets.count (target.getFullPathName()) == 0)
            return done (ChunkedFileSaver::errorVar (TRANS ("InvalidSaveTarget") + ": " + path));
        // Old leftovers are cleared before the new session is placed under the same root.
        MusicToolCommon::removeStaleFolders (v.tempRoot);
        done (v.saver.begin (target, v.tempRoot.getChildFile ("sessions")));
    });
    add ("audiogramSaveAppend", [] (AudiogramWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        done (v.saver.append (audiogramArg (a, 0), audiogramArg (a, 1)));
    });
    add ("audiogramSaveFinish", [] (AudiogramWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        // The completion is wrapped so that the page's answer is given on the message thread.
        v.saver.finishMove (audiogramArg (a, 0), {}, MusicToolCommon::replyOnMessageThread (&v, done));
    });
    add ("audiogramSaveAbort", [] (AudiogramWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        // The page gets true whatever id it passed, so aborting needs no error handling there.
        v.saver.abort (audiogramArg (a, 0));
        done (true);
    });

    W::DistProviderConfig provider;
    provider.dir = W::distDirForPage ("audiogram");
    // The provider gets the same audioAccess object that the constructor filled and show() passes
    // on, so page requests and the window work from one set of permissions.
    MusicToolCommon::configureToolPage (provider, audioAccess);
    o = o.withResourceProvider (W::makeDistProvider (provider));

    W::PageNotifyContext notify;
    notify.getTarget = [safeThis]() -> juce::Component*
    {
        // The window is looked up at each call, because the view has no parent yet while its
        // constructor builds these options.
        return safeThis != nullptr ? safeThis->findParentComponentOfClass<AudiogramWindow>() : nullptr;
    };
    notify.onActivate = [] (juce::Component* target)
    {
        if (auto* w = dynamic_cast<AudiogramWindow*> (target))
            w->show ({});
    };
    return W::withPageNotify (o, notify);
}
