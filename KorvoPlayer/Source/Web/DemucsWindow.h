#pragma once

#include "KorvoPch.h"
#include "UI/Controls/PageUnavailableNotice.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/Theme/Theme.h"
#include "Platform/PlatformUtils.h"
#include "Web/ChunkedFileSaver.h"
#include "Web/WebViewPageSetup.h"

#include <atomic>
#include <memory>

class MusicLibrary;

// The vocal separation tool: the page "demucs" does the separation itself (centre-channel
// removal in plain JavaScript on this platform; no learned model ships here), the native side
// lists the library, splits a track into overlapping 16-bit WAV chunks the page reads through
// "/audio/", and saves the instrumental beside the source as "<name>_novocals.wav".
class DemucsWindow : public juce::DocumentWindow
{
public:
    class DemucsWebView;

    explicit DemucsWindow (MusicLibrary& library);
    ~DemucsWindow() override;

    void show (const juce::String& pathToPreselect);
    void closeButtonPressed() override;

    std::function<void()> onClose;
    LightDialogLookAndFeel lookAndFeel;
    MusicLibrary* library = nullptr;
    DemucsWebView* webView = nullptr;

    // The split's arithmetic: chunks of chunkFrames overlapping by 10 ms.
    struct ChunkPlan
    {
        juce::int64 chunkFrames = 0, overlap = 0, step = 1, chunks = 0;
    };
    static constexpr int maxChunks = 4000;
    static ChunkPlan planChunks (juce::int64 length, double rate, double chunkSeconds);
    // A second argument below 5, above 120 or not a number gives 30.
    static double chunkSecondsFrom (const juce::var& argument);
    // Splits what the reader gives into chunk files in a new folder of `tempRoot` and returns
    // the page's reply ({"dir", "chunks", "sampleRate", "channels", "totalSamples",
    // "durationSec"} or {"error"}).
    static juce::var splitReader (juce::AudioFormatReader& reader, double chunkSeconds, const juce::File& tempRoot);
    // The whole native: opens the source with the task's own formats first.
    static juce::var splitAudio (const juce::String& sourcePath, double chunkSeconds, const juce::File& tempRoot);
    // True when `path` names an entry directly inside `tempRoot` (a plain name).
    static bool isChunkFolderOf (const juce::String& path, const juce::File& tempRoot);

    static juce::File novocalsTargetFor (const juce::File& source);
    static juce::File temporaryRoot();
};

class DemucsWindow::DemucsWebView : public juce::Component
{
public:
    // `startPage` false keeps the page from loading (tests call the natives directly).
    DemucsWebView (MusicLibrary* library, bool startPage = true);
    ~DemucsWebView() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void setupWebView();

    const WebViewPageSetup::Options& getOptions() const noexcept { return options; }
    korvo::WebBrowserComponent* getBrowser() const noexcept { return browser.get(); }

    juce::String preselectedPath;
    MusicLibrary* library = nullptr;
    std::unique_ptr<korvo::WebBrowserComponent> browser;
    // Stands for the page while its process is gone.
    PageUnavailableNotice::View unavailable { Theme::Colours::chatWindowBackground, Theme::Colours::dialogTextPrimary };
    ChunkedFileSaver saver;
    std::shared_ptr<std::atomic<int>> pendingTasks = std::make_shared<std::atomic<int>> (0);
    std::shared_ptr<WebViewPageSetup::AudioAccess> audioAccess = std::make_shared<WebViewPageSetup::AudioAccess>();
    // Where chunk folders and save sessions go (the system's temporary folder by default).
    juce::File tempRoot = DemucsWindow::temporaryRoot();

private:
    WebViewPageSetup::Options makeOptions();
    WebViewPageSetup::Options options;
    bool startPage = true;

    JUCE_DECLARE_WEAK_REFERENCEABLE (DemucsWebView)
};

namespace MusicToolCommon
{
// A native whose reply comes from a worker: counts it in `pending`, runs `work` there and
// completes the page's call on the message thread while `view` exists.
void runInBackground (juce::Component* view, std::shared_ptr<std::atomic<int>> pending,
                      WebViewPageSetup::Completion done, std::function<juce::var()> work);
// Waits (sleeping 5 ms) while tasks run, at most `checks` times.
void waitForTasks (const std::atomic<int>& pending, int checks);
// Sizes a tool window like the main window's 90 % of the primary display (1200 × 720 without
// one) with the tool windows' limits.
void sizeToolWindow (juce::DocumentWindow& window);
// The set-up the vocal separation and audiogram windows share: opaque, the native title bar,
// `view` as owned content, the tool windows' size and limits, the window's own look-and-feel.
void setUpToolWindow (juce::DocumentWindow& window, juce::Component* view, juce::LookAndFeel& lookAndFeel);
// show() of those windows: a non-empty path becomes the preselected track (the page may play it,
// a running page hears of it through `pageFunction`); then the window is centred and fronted.
void showToolWindow (juce::DocumentWindow& window, const juce::String& path, juce::String& preselectedPath,
                     WebViewPageSetup::AudioAccess& access, korvo::WebBrowserComponent* browser, const char* pageFunction);
// The close button: out of full screen, hidden, then the window's onClose.
template <typename Window>
void closeToolWindow (Window& window)
{
    juce::Component::SafePointer<Window> safe (&window);
    PlatformUtils::hideAfterFullScreenExit (&window, [safe]
    {
        if (safe != nullptr)
            safe->setVisible (false);
        if (safe != nullptr && safe->onClose)
            safe->onClose();
    });
}
// A finish's answer handed to the page on the message thread while `view` exists.
ChunkedFileSaver::Done replyOnMessageThread (juce::Component* view, WebViewPageSetup::Completion done);
} // namespace MusicToolCommon
