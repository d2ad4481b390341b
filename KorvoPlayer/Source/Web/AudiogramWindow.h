#pragma once

#include "KorvoPch.h"
#include "UI/Controls/PageUnavailableNotice.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "UI/Theme/Theme.h"
#include "Web/ChunkedFileSaver.h"
#include "Web/WebViewPageSetup.h"

#include <atomic>
#include <memory>
#include <set>

class MusicLibrary;
namespace korvo::platform { class FileDialog; }

// The audiogram tool: the page "audiogram" composes and records a clip of a track with its
// lyrics and cover (WebKit's MediaRecorder, WebM); the native side lists the library, reads
// lyrics files and covers, asks where the clip goes and saves it there in chunks.
class AudiogramWindow : public juce::DocumentWindow
{
public:
    class AudiogramLookAndFeel : public LightDialogLookAndFeel
    {
    public:
        void drawDocumentWindowTitleBar (juce::DocumentWindow&, juce::Graphics&, int w, int h, int titleSpaceX, int titleSpaceW,
                                         const juce::Image* icon, bool drawTitleTextOnLeft) override;
        juce::Button* createDocumentWindowButton (int buttonType) override;
    };
    class AudiogramWebView;

    explicit AudiogramWindow (MusicLibrary& library);
    ~AudiogramWindow() override;

    void show (const juce::String& pathToPreselect);
    void closeButtonPressed() override;

    std::function<void()> onClose;
    AudiogramLookAndFeel lookAndFeel;
    AudiogramWebView* webView = nullptr;

    static juce::File temporaryRoot();
    // The lyrics file looked at for a track: its ".ttml" when that is a file, else its ".lrc".
    static juce::File lyricsFileFor (const juce::String& audioPath);
    // The cover as the page gets it: a PNG data URL (at most 1280 px on the longer side), or empty.
    static juce::String coverDataUrl (const juce::String& audioPath);
};

class AudiogramWindow::AudiogramWebView : public juce::Component
{
public:
    AudiogramWebView (MusicLibrary* library, bool startPage = true);
    ~AudiogramWebView() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void setupWebView();

    const WebViewPageSetup::Options& getOptions() const noexcept { return options; }

    // How the save dialog is shown: title, start file, pattern, and the answer (empty when
    // cancelled). Replaceable (tests); the default is the desktop's save dialog.
    using SaveDialog = std::function<void (const juce::String& title, const juce::File& initial, const juce::String& pattern,
                                           std::function<void (const juce::File&)> done)>;
    SaveDialog showSaveDialog;

    MusicLibrary* library = nullptr;
    juce::String preselectedPath;
    std::unique_ptr<korvo::WebBrowserComponent> browser;
    // Stands for the page while its process is gone.
    PageUnavailableNotice::View unavailable { Theme::Colours::chatWindowBackground, Theme::Colours::dialogTextPrimary };
    ChunkedFileSaver saver;
    std::unique_ptr<korvo::platform::FileDialog> chooser;
    std::shared_ptr<std::atomic<int>> pendingTasks = std::make_shared<std::atomic<int>> (0);
    std::shared_ptr<WebViewPageSetup::AudioAccess> audioAccess = std::make_shared<WebViewPageSetup::AudioAccess>();
    juce::File tempRoot = AudiogramWindow::temporaryRoot();
    // Files the user chose in the save dialog: the only targets a save may begin on.
    std::set<juce::String> chosenTargets;

private:
    WebViewPageSetup::Options makeOptions();
    void pickSaveTarget (const juce::String& name, const juce::String& ext, const juce::File& folder,
                         WebViewPageSetup::Completion done);
    WebViewPageSetup::Options options;
    bool startPage = true;
    int dialogGeneration = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (AudiogramWebView)
};
