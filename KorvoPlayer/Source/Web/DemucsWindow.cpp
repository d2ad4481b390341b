/*
 * Runs the "demucs" page in a window and answers its native calls, and defines window and
 * threading helpers in MusicToolCommon. A track path goes in through show or from the page,
 * splitAudio cuts the track into overlapping WAV chunks in a temporary folder, and the page reads
 * them once they are granted. Audio it sends back goes through the ChunkedFileSaver to a
 * "_novocals.wav" beside the source. Library listing, splitting, cleanup and finishes run on
 * worker threads; their replies return to the message thread and are dropped if the view is gone.
 * The view's destructor therefore waits for workers before it wipes the folder.
 */
#include "Web/DemucsWindow.h"
#include "Platform/WorkArea.h"

#include "Library/MusicLibrary.h"
#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Platform/PlatformUtils.h"
#include "UI/Theme/Theme.h"
#include "Utils/AudioIO/DsdAudioFormat.h"

namespace W = WebViewPageSetup;
using MusicToolCommon::object;

namespace
{

juce::var demucsError (const juce::String& text)
{
    return object ({ { "error", text } });
}

// A missing argument reads as an empty string, so the handlers treat it like an empty path or an
// unknown token.
juce::String demucsArg (const W::NativeArgs& a, int i)
{
    return i < a.size() ? a[i].toString() : juce::String();
}
} // namespace

//==============================================================================
namespace MusicToolCommon
{
// Runs `work` on a new thread and hands its result to `done` on the message thread. `work` must
// not touch the view, which may be destroyed meanwhile; it should hold copies or shared pointers.
// Call this on the message thread, where the view's SafePointer is made and later checked. If the
// view has gone by then, `done` is not called.
void runInBackground (juce::Component* view, std::shared_ptr<std::atomic<int>> pending, W::Completion done,
                      std::function<juce::var()> work)
{
    // Raised before the thread starts, so a waiting destructor cannot miss a task that has not
    // begun yet.
    ++*pending;
    juce::Component::SafePointer<juce::Component> safe (view);
    juce::Thread::launch ([safe, pending, done, work]
    {
        auto reply = work();
        juce::MessageManager::callAsync ([safe, done, reply]
        {
            if (safe != nullptr)
                done (reply);
        });
        // Zero means that the work has ended and its reply is queued, not that `done` has run. The
        // counter is shared, so this is valid even after the view has gone.
        --*pending;
    });
}

// Waits about 5 ms per check and then gives up, so the caller is not held for good by a long task:
// 3000 checks are about 15 seconds.
void waitForTasks (const std::atomic<int>& pending, int checks)
{
    for (int i = 0; i < checks && pending.load() > 0; ++i)
        juce::Thread::sleep (5);
}

// Takes 90% of the primary display's usable area: 1920 x 1080 gives 1728 x 972. The 1200 x 720
// applies only when no display is found.
void sizeToolWindow (juce::DocumentWindow& window)
{
    window.setResizable (true, true);
    window.setResizeLimits (1000, 620, 2560, 1440);
    int w = 1200, h = 720;
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
    {
        w = juce::roundToInt (display->userArea.getWidth() * 0.9);
        h = juce::roundToInt (display->userArea.getHeight() * 0.9);
    }
    window.setSize (w, h);
}

// The window takes ownership of `view`. The content is set before the window gets its size, so
// that the sizing lays the view out; a view that starts its page in resized() depends on that. The
// look-and-feel is not owned and must be detached before it is destroyed.
void setUpToolWindow (juce::DocumentWindow& window, juce::Component* view, juce::LookAndFeel& lookAndFeel)
{
    window.setOpaque (true);
    window.setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (window);
    window.setTitleBarHeight (0);
    window.setContentOwned (view, false);
    sizeToolWindow (window);
    window.setLookAndFeel (&lookAndFeel);
}

// Hands a path to the page in two ways: preselectedPath is there for a page that asks later, and
// the script call reaches one already loaded. An empty path keeps the earlier preselection and
// only brings the window to the front.
void showToolWindow (juce::DocumentWindow& window, const juce::String& path, juce::String& preselectedPath,
                     W::AudioAccess& access, korvo::WebBrowserComponent* browser, const char* pageFunction)
{
    if (path.isNotEmpty())
    {
        preselectedPath = path;
        // Granted before the script runs, because the page may request the audio as soon as it
        // hears of the path.
        access.grant (juce::File (path));
        if (browser != nullptr)
            browser->evaluateJavascript ("window." + juce::String (pageFunction) + " && " + pageFunction + "("
                                         + juce::JSON::toString (juce::var (path)) + ")");
    }
    PlatformUtils::bringToFront (window, true);
}

// Wraps a page reply for the saver's finishes. The returned function only queues the reply and
// returns, so a worker never waits for the message thread, which may itself be blocked in
// shutdownAndWipe waiting for that worker.
ChunkedFileSaver::Done replyOnMessageThread (juce::Component* view, W::Completion done)
{
    juce::Component::SafePointer<juce::Component> safe (view);
    return [safe, done] (juce::var result)
    {
        juce::MessageManager::callAsync ([safe, done, result]
        {
            if (safe != nullptr)
                done (result);
        });
    };
}
} // namespace MusicToolCommon

//==============================================================================
DemucsWindow::DemucsWindow (MusicLibrary& lib)
    : juce::DocumentWindow (TRANS ("Demucs"), Theme::Colours::chatWindowBackground, juce::DocumentWindow::allButtons),
      library (&lib)
{
    webView = new DemucsWebView (&lib);
    MusicToolCommon::setUpToolWindow (*this, webView, lookAndFeel);
}

DemucsWindow::~DemucsWindow()
{
    // Components keep only a pointer to their look-and-feel, so it is let go first. Clearing the
    // content then deletes the view, whose destructor waits for the workers and wipes the
    // temporary folder.
    setLookAndFeel (nullptr);
    clearContentComponent();
}

void DemucsWindow::show (const juce::String& path)
{
    MusicToolCommon::showToolWindow (*this, path, webView->preselectedPath, *webView->audioAccess, webView->browser.get(),
                                     "__demucsSetPreselect");
}

void DemucsWindow::closeButtonPressed()
{
    MusicToolCommon::closeToolWindow (*this);
}

juce::File DemucsWindow::temporaryRoot()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("KorvoPlayerDemucs");
}

// "/m/Song.flac" gives "/m/Song_novocals.wav". Both the page's existence check and the save use
// this, so they speak of the same file.
juce::File DemucsWindow::novocalsTargetFor (const juce::File& source)
{
    return source.getParentDirectory().getChildFile (source.getFileNameWithoutExtension() + "_novocals.wav");
}

// Values outside 5 to 120 fall back to 30 instead of being clamped: 4 gives 30, not 5. Numbers
// sent as text also give 30. The isfinite test is needed for NaN, which passes both comparisons.
double DemucsWindow::chunkSecondsFrom (const juce::var& a)
{
    if (! (a.isInt() || a.isInt64() || a.isDouble()))
        return 30.0;
    const auto s = (double) a;
    return s < 5.0 || s > 120.0 || ! std::isfinite (s) ? 30.0 : s;
}

// Neighbouring chunks share 10 ms, so each starts chunkFrames minus overlap after the last. At
// 44100 Hz and 30 s that is 1323000 - 441 = 1322559 frames; a 3-minute track of 7938000 frames
// gives 7 chunks, the last only 2646 frames long. The step is at least 1, which keeps the division
// valid and the loop in splitReader moving.
DemucsWindow::ChunkPlan DemucsWindow::planChunks (juce::int64 length, double rate, double chunkSeconds)
{
    ChunkPlan p;
    p.chunkFrames = (juce::int64) (chunkSeconds * rate);
    p.overlap = (juce::int64) (rate * 0.01);
    p.step = juce::jmax ((juce::int64) 1, p.chunkFrames - p.overlap);
    p.chunks = length > 0 ? (length + p.step - 1) / p.step : 0;
    return p;
}

// True only for a direct child of tempRoot, compared as text. With root "/t/K", "/t/K/split-1"
// passes, while "/t/K/split-1/a", "/t/K/" and "/t/K/.." do not; the last would name the root's
// parent.
bool DemucsWindow::isChunkFolderOf (const juce::String& path, const juce::File& tempRoot)
{
    if (! juce::File::isAbsolutePath (path))
        return false;
    const auto name = path.fromLastOccurrenceOf ("/", false, false);
    const auto parent = path.upToLastOccurrenceOf ("/", false, false);
    return name.isNotEmpty() && name != "." && name != ".." && parent == tempRoot.getFullPathName();
}

// Writes the reader's audio as numbered 16-bit WAV files into a new folder and replies with their
// paths and the format. Mono stays mono, and sources with more channels are reduced to the first
// two. Unknown or excessive lengths are refused before anything is created on disk.
juce::var DemucsWindow::splitReader (juce::AudioFormatReader& reader, double chunkSeconds, const juce::File& tempRoot)
{
    const double rate = reader.sampleRate > 1000.0 ? reader.sampleRate : 44100.0;
    const int channels = reader.numChannels >= 2 ? 2 : 1;
    const auto length = reader.lengthInSamples;
    const auto plan = planChunks (length, rate, chunkSeconds);
    if (length <= 0 || length >= CoreAudioAudioFormat::unknownLength)
        return demucsError (TRANS ("AudioLengthUnknown"));
    if (plan.chunks > maxChunks)
        return demucsError (TRANS ("AudioTooLong"));

    MusicToolCommon::removeStaleFolders (tempRoot);
    // The random name keeps each split in a folder of its own, so cleaning up one does not touch
    // another's chunks.
    const auto folder = tempRoot.getChildFile ("split-" + juce::String::toHexString ((juce::int64) juce::Random::getSystemRandom().nextInt64()));
    if (! folder.createDirectory())
        return demucsError (TRANS ("TempChunkDirFailed"));
    // Every failure after this point goes through here, so a partial set of chunks is not left
    // behind.
    auto splitError = [&folder] (const juce::String& text)
    {
        folder.deleteRecursively();
        return demucsError (text);
    };

    juce::AudioBuffer<float> buffer (channels, (int) juce::jmin (length, plan.chunkFrames));
    juce::WavAudioFormat wav;
    juce::Array<juce::var> chunks;
    // planChunks has already shown that the count fits maxChunks, so the second condition does not
    // cut a track short.
    for (juce::int64 pos = 0; pos < length && chunks.size() < maxChunks; pos += plan.step)
    {
        const auto n = (int) juce::jmin (plan.chunkFrames, length - pos);
        buffer.clear();
        reader.read (&buffer, 0, n, pos, true, channels > 1);
        const auto file = folder.getChildFile (juce::String::formatted ("chunk-%05d.wav", chunks.size()));
        auto stream = std::make_unique<juce::FileOutputStream> (file, 16384);
        if (stream->failedToOpen())
            return splitError (TRANS ("WriteChunkFailed") + ": " + file.getFullPathName());
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 16, {}, 0));
        if (writer == nullptr)
            return splitError (TRANS ("WavEncoderFailed"));
        // A writer that was created owns the stream, so it is released only after the null check;
        // until then the unique_ptr would free it. `out` is valid only until writer.reset().
        auto* out = stream.release();
        // A full disk: a write that fails, or a short one at a flush that leaves no error on the
        // stream, only a file shorter than what went into it.
        bool written = writer->writeFromAudioSampleBuffer (buffer, 0, n) && writer->flush();
        out->flush();
        written = written && out->getStatus().wasOk();
        // The position is read while the stream still exists, and compared with the file's size
        // after the writer has closed it.
        const auto end = out->getPosition();
        writer.reset();
        if (! written || file.getSize() < end)
            return splitError (TRANS ("WriteChunkFailed") + ": " + file.getFullPathName());
        chunks.add (file.getFullPathName());
    }
    // Because of the overlap, the chunk lengths add up to more than totalSamples: by 6 x 441 =
    // 2646 frames for the 7 chunks of that 3-minute track.
    return object ({ { "dir", folder.getFullPathName() }, { "chunks", chunks }, { "sampleRate", rate }, { "channels", channels },
                     { "totalSamples", (double) length }, { "durationSec", (double) length / rate } });
}

juce::var DemucsWindow::splitAudio (const juce::String& sourcePath, double chunkSeconds, const juce::File& tempRoot)
{
    // A relative path becomes an empty File, which the check below rejects as missing.
    const juce::File source (juce::File::isAbsolutePath (sourcePath) ? sourcePath : juce::String());
    if (sourcePath.isEmpty() || ! source.existsAsFile())
        return demucsError (TRANS ("SourceFileMissing") + ": " + sourcePath);
    juce::AudioFormatManager formats;
    // The manager asks its formats in the order they were registered, so Core Audio gets the first
    // try at a file it handles. The manager owns these objects.
    formats.registerFormat (new CoreAudioAudioFormat(), false);
    formats.registerBasicFormats();
    formats.registerFormat (new DsdAudioFormat(), false);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));
    if (reader == nullptr)
        return demucsError (TRANS ("AudioFormatUnsupported") + ": " + source.getFileExtension());
    return splitReader (*reader, chunkSeconds, tempRoot);
}

//==============================================================================
DemucsWindow::DemucsWebView::DemucsWebView (MusicLibrary* lib, bool start) : library (lib), startPage (start)
{
    setOpaque (true);
    addChildComponent (unavailable);
    if (library != nullptr)
        audioAccess->setFolders (library->getLibraryFolders());
    options = makeOptions();
}

// The order matters: split and listing tasks may still use the temporary folder and the library,
// so they are waited for, up to about 15 seconds, before the saver waits for its finishes and
// deletes the folder.
DemucsWindow::DemucsWebView::~DemucsWebView()
{
    MusicToolCommon::waitForTasks (*pendingTasks, 3000);
    saver.shutdownAndWipe (tempRoot);
    browser.reset();
}

void DemucsWindow::DemucsWebView::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::chatWindowBackground);
}

// The browser is created at the first layout with a real size, not in the constructor. With
// startPage false it is not created here at all.
void DemucsWindow::DemucsWebView::resized()
{
    if (browser == nullptr && startPage && getWidth() >= 1 && getHeight() >= 1)
        setupWebView();
    if (browser != nullptr)
        browser->setBounds (getLocalBounds());
    unavailable.setBounds (getLocalBounds());
}

void DemucsWindow::DemucsWebView::setupWebView()
{
    browser = std::make_unique<korvo::WebBrowserComponent> (options);
    // Without its process the page is an empty area that answers nothing.
    unavailable.standFor (*browser, "WebPageUnavailable", "Demucs");
    addAndMakeVisible (*browser);
    browser->goToURL (korvo::WebBrowserComponent::getResourceProviderRoot());
}

W::Options DemucsWindow::DemucsWebView::makeOptions()
{
    juce::Component::SafePointer<DemucsWebView> safeThis (this);
    auto o = W::makeBaseOptions ("Demucs", Theme::Colours::chatWindowBackground);
    using Handler = std::function<void (DemucsWebView&, const W::NativeArgs&, W::Completion)>;
    // Registers one native function. Each handler gets a live view: if it has gone, the call is
    // answered with an empty value so that the page is not left waiting. withNativeFunction
    // returns new options, hence the assignment back to `o`.
    const auto add = [&o, safeThis] (const char* name, Handler body)
    {
        o = o.withNativeFunction (name, [safeThis, body] (const W::NativeArgs& args, W::Completion done)
        {
            if (safeThis == nullptr)
                return done ({});
            body (*safeThis, args, std::move (done));
        });
    };

    add ("demucsGetLibrary", [] (DemucsWebView& v, const W::NativeArgs&, W::Completion done)
    {
        // The pointer is copied out so that the worker does not reach through the view. A null
        // library gives a reply of the same shape with empty lists.
        auto* lib = v.library;
        MusicToolCommon::runInBackground (&v, v.pendingTasks, done, [lib]
        {
            return lib != nullptr ? MusicToolCommon::librarySnapshotVar (*lib)
                                  : juce::JSON::parse (R"({"folders":[],"tracks":[]})");
        });
    });
    add ("demucsGetPreselected", [] (DemucsWebView& v, const W::NativeArgs&, W::Completion done)
    {
        done (object ({ { "path", v.preselectedPath } }));
    });
    add ("demucsHasNovocals", [] (DemucsWebView&, const W::NativeArgs& a, W::Completion done)
    {
        const auto path = demucsArg (a, 0);
        // A missing or relative path counts as "does not exist" rather than an error.
        const bool exists = ! a.isEmpty() && juce::File::isAbsolutePath (path) && novocalsTargetFor (juce::File (path)).existsAsFile();
        done (object ({ { "exists", exists } }));
    });
    add ("demucsSaveBegin", [] (DemucsWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        const auto path = demucsArg (a, 0);
        const juce::File source (juce::File::isAbsolutePath (path) ? path : juce::String());
        // Only beside an audio track: the instrumental is named after the track it came from.
        if (path.isEmpty() || ! source.existsAsFile() || ! MusicLibrary::isSupportedAudioFile (source.getFileName()))
            return done (demucsError (TRANS ("SourceFileMissing") + ": " + path));
        // The page names the source track, and the output path is derived here.
        done (v.saver.begin (novocalsTargetFor (source), v.tempRoot.getChildFile ("sessions")));
    });
    add ("demucsSaveAppend", [] (DemucsWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        done (v.saver.append (demucsArg (a, 0), demucsArg (a, 1)));
    });
    add ("demucsSaveFinish", [] (DemucsWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        // The default options apply: a save without data fails, and success reports the path.
        v.saver.finishMove (demucsArg (a, 0), {}, MusicToolCommon::replyOnMessageThread (&v, done));
    });
    add ("demucsSaveFinishWav", [] (DemucsWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        // A missing, zero, negative or NaN rate becomes 44100. Channels default to 2 when absent;
        // otherwise values below 2 give 1 and all others 2, so 6 gives 2. These only describe the
        // data in the header and convert nothing.
        const double given = a.size() > 1 ? (double) a[1] : 0.0;
        const double rate = given > 0.0 ? given : 44100.0;
        const int channels = a.size() < 3 ? 2 : ((double) a[2] < 2.0 ? 1 : 2);
        v.saver.finishWav (demucsArg (a, 0), rate, channels, MusicToolCommon::replyOnMessageThread (&v, done));
    });
    add ("demucsSaveAbort", [] (DemucsWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        v.saver.abort (demucsArg (a, 0));
        // The reply is true even when the token was unknown, so aborting twice is no error for the
        // page.
        done (true);
    });
    add ("demucsSplitAudio", [] (DemucsWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        const auto path = demucsArg (a, 0);
        const auto seconds = chunkSecondsFrom (a.size() > 1 ? a[1] : juce::var());
        const auto root = v.tempRoot;
        auto access = v.audioAccess;
        MusicToolCommon::runInBackground (&v, v.pendingTasks, done, [path, seconds, root, access]
        {
            // The grants are made before the reply is queued, so the page can fetch a chunk as
            // soon as it learns its path. An error reply has no "chunks" array, and nothing is
            // granted.
            auto reply = splitAudio (path, seconds, root);
            // The page reads its chunks through "/audio/".
            if (const auto* chunks = reply["chunks"].getArray())
                for (const auto& c : *chunks)
                    access->grant (juce::File (c.toString()));
            return reply;
        });
    });
    add ("demucsCleanupChunks", [] (DemucsWebView& v, const W::NativeArgs& a, W::Completion done)
    {
        const auto path = demucsArg (a, 0);
        // Checked here while the view is at hand; the worker gets just the result. A refused path
        // deletes nothing, yet the page is still answered with true.
        const bool accepted = isChunkFolderOf (path, v.tempRoot);
        MusicToolCommon::runInBackground (&v, v.pendingTasks, done, [path, accepted]
        {
            if (accepted)
                juce::File (path).deleteRecursively();
            return juce::var (true);
        });
    });

    W::DistProviderConfig provider;
    provider.dir = W::distDirForPage ("demucs");
    MusicToolCommon::configureToolPage (provider, audioAccess);
    o = o.withResourceProvider (W::makeDistProvider (provider));

    W::PageNotifyContext notify;
    notify.getTarget = [safeThis]() -> juce::Component*
    {
        // Looked up at each call, since the view has no parent window yet while its constructor
        // builds these options.
        return safeThis != nullptr ? safeThis->findParentComponentOfClass<DemucsWindow>() : nullptr;
    };
    notify.onActivate = [] (juce::Component* target)
    {
        if (auto* w = dynamic_cast<DemucsWindow*> (target))
            w->show ({});
    };
    return W::withPageNotify (o, notify);
}
