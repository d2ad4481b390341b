#pragma once

#include "KorvoPch.h"

#include <thread>

namespace korvo::intents::app { class IntentsService; }

class FileOnlyLogger;
class SplashWindow;
class MainComponent;
class MainMenuModel;
namespace WebViewPageSetup
{
class FetchPool;
}

class KorvoPlayerApplication : public juce::JUCEApplication
{
public:
    // The main window: frameless, the main component fills it.
    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        void paint (juce::Graphics& g) override;
        void activeWindowStatusChanged() override;
        juce::BorderSize<int> getContentComponentBorder() override;
        void closeButtonPressed() override;

        MainComponent* getMainComponent() const;

        // Sizes the window to 90 % of the primary display within its limits and centres it.
        void applyStartupSize();

        // What a focus change does to the main component's timers and its children's timers.
        static void applyActivityChange (MainComponent& mc, bool becameActive, bool pauseVisOnFocusLoss);
    };

    KorvoPlayerApplication();
    ~KorvoPlayerApplication() override;

    const juce::String getApplicationName() override { return "KorvoPlayer"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    // One instance per user is kept by the platform channel that main() claims before the
    // application starts; JUCE's own check here is a single lock file for every user of the
    // machine, which would stop a second user's player without a word.
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    static juce::String extractFilePathFromCommandLine (const juce::String& commandLine);
    static juce::String extractTorrentSourceFromCommandLine (const juce::String& commandLine);

    // The URL hand-over: a magnet link goes to the download dialog, anything else to the main
    // component; kept for later while there is no main component.
    void handleUrlHandOver (const juce::String& url);

    // Data folder and run-log rules.
    static juce::File dataFolder();
    static juce::File logFolder();
    static juce::File runLogFileFor (const juce::File& folder, juce::Time now);
    // Deletes the "*.txt" files directly in the folder last modified more than 7 days before `nowMs`.
    static int deleteOldLogs (const juce::File& folder, juce::int64 nowMs);
    static constexpr juce::int64 logMaxAgeMs = 604800000;
    static constexpr juce::int64 runLogMaxBytes = 8388608;

    // Autostart progress lines: at most one every 2 s across all autostart tasks.
    static bool shouldLogAutostartProgress (juce::uint32 nowMs, juce::uint32& lastLineMs);

    // On this platform the named interface font may be missing; this picks the first installed
    // of a few equivalents (empty when none is).
    static juce::String pickDefaultSansSerifName (const juce::StringArray& installedNames);

    MainWindow* getMainWindow() const noexcept { return mainWindow.get(); }
    const juce::StringArray& getPendingFilePaths() const noexcept { return pendingFilePaths; }
    const juce::String& getPendingUrl() const noexcept { return pendingUrl; }

private:
    // Registers the desktop entry and the link handler at start; joined at shut-down.
    std::thread schemeRegistration;
    std::unique_ptr<korvo::intents::app::IntentsService> intentsService;
    void onLibraryLoaded();
    // Closes the splash and shows the main window (once; later calls change nothing). The splash
    // goes for good: a hidden window still wakes the program a hundred times a second.
    void showMainWindow();
    // What the fast exit writes before the process ends without destructors.
    void saveForFastExit();
    void askToBecomeDefaultPlayer();
    void showDefaultPlayerPrompt();
    void handleDockReopen();
    void startAutostartDownload (const juce::String& source);
    void applyWindowAppearance();
    void applyInterfaceFont();
    MainComponent* getMainComponent() const;
    // Plays what a start named: one file as openAndPlayFile does, several queued in their order.
    static void openAndPlayFiles (MainComponent& mc, const juce::StringArray& paths);

    std::unique_ptr<FileOnlyLogger> logger;
    std::unique_ptr<WebViewPageSetup::FetchPool> fetchPool;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<SplashWindow> splashWindow;
    juce::StringArray pendingFilePaths;
    juce::String pendingUrl;
    juce::String pendingTorrentSource;
    juce::String pendingAutostartTorrentSource;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<MainMenuModel> menuModel;
    // The framework's own default look-and-feel, named before the window's own replaces it.
    juce::WeakReference<juce::LookAndFeel> frameworkLookAndFeel;

    JUCE_DECLARE_WEAK_REFERENCEABLE (KorvoPlayerApplication)
};
