#pragma once

#include "KorvoPch.h"
#include "Compat/WebBrowserComponent.h"
#include "UI/Controls/PageUnavailableNotice.h"

#include <deque>

// The content store's pages in a window of their own, and the three natives through which they
// act here: "storeInstall" (a now-playing skin or a web wallpaper), "storeUsePrompt" (hands a
// prompt to the assistant) and "storeGetInstalled". Installed items are recorded in the setting
// "storeInstalledJson" ({id: {path, name, category}}). Answers and "__storeProgress" events reach
// the page only while it is on screen; until then they wait in a queue of at most 64.
//
// Message thread, except the install job, which runs on a thread of its own, works on copies
// and reaches the content only through a weak reference posted back to the message thread.
class StoreWindow : public juce::DocumentWindow
{
public:
    struct Callbacks
    {
        std::function<void (const juce::File& folder)> onApplyWallpaper;
        std::function<void (const juce::String& category)> onInstalled;
        std::function<void (const juce::String& title, const juce::String& category, const juce::String& content)> onUsePrompt;
    };

    class Content : public juce::Component
    {
    public:
        explicit Content (StoreWindow& owner);
        ~Content() override;

        void visibilityChanged() override;
        void paint (juce::Graphics&) override;
        // Runs what waited for the page while it was off the screen.
        void runQueuedActions();
        void resized() override;

        // Loads the address unless it is the one loaded last.
        void showUrl (const juce::String& url);
        const juce::String& getCurrentUrl() const noexcept { return currentUrl; }
        korvo::WebBrowserComponent* getBrowser() const noexcept { return browser.get(); }
        // What shows in place of the page when its process ended; empty while the page can show.
        juce::String getUnavailableText() const { return unavailable.getText(); }
        juce::Button& getTryAgainButton() noexcept { return unavailable.getTryAgainButton(); }

        using Completion = korvo::WebBrowserComponent::NativeFunctionCompletion;
        void handleStoreInstall (const juce::var& request, Completion completion);
        juce::var handleUsePrompt (const juce::var& request);
        void applyInstalled (const juce::String& category, const juce::File& folder);
        void emitOrQueue (std::function<void()> action);
        void pushProgress (const juce::String& id, const juce::String& phase);
        size_t queuedActionCount() const noexcept { return pendingActions.size(); }
        // Whether answers go to the page now; tests replace it.
        std::function<bool()> isPageOnScreen;

        static juce::var loadInstalledRegistry (bool prune);
        static juce::File lookupRecordedById (const juce::String& id, bool mustExist);
        static juce::var makeErrorVar (const juce::String& message);
        static bool isValidItemId (const juce::String& id);

        // The install job's file helpers.
        static bool downloadToFile (const juce::String& url, const juce::File& target, juce::int64 maxBytes, juce::String& error);
        static juce::File findEntry (const juce::File& folder, const juce::String& category);
        static juce::String storeMarkerId (const juce::File& folder);
        static void writeStoreMarker (const juce::File& folder, const juce::String& id, const juce::String& name,
                                      const juce::String& category, const juce::String& version);

        struct InstallRequest
        {
            juce::String id, name, category, version;
            juce::File recordedFolder;
        };
        // The job on the calling thread: the installed folder, or an empty file with the error.
        static juce::File runInstallJob (const InstallRequest& request, const std::function<void (const juce::String& phase)>& report,
                                         juce::String& error);

        // The marker in every installed folder; the assistant's projects keep theirs under the same name.
        static constexpr const char* markerFileName = "korvo-store.json";
        static constexpr juce::int64 maxPackageBytes = 50331648;
        static constexpr juce::int64 maxPreviewBytes = 8388608;
        static constexpr int maxPromptChars = 262144;
        static constexpr size_t maxQueuedActions = 64;

    private:
        bool showingNow() const;

        juce::String currentUrl;
        StoreWindow& owner;
        std::unique_ptr<korvo::WebBrowserComponent> browser;
        PageUnavailableNotice::View unavailable;
        std::deque<std::function<void()>> pendingActions;

        JUCE_DECLARE_WEAK_REFERENCEABLE (Content)
        JUCE_DECLARE_NON_COPYABLE (Content)
    };

    explicit StoreWindow (Callbacks callbacks = {});
    ~StoreWindow() override;

    Callbacks callbacks;
    Content* getContent() const noexcept { return content; }

    // The address of a category's store page.
    static juce::String urlForCategory (const juce::String& category);
    // Points the page at the category and shows the window (centred on its first showing).
    void openCategory (const juce::String& category);

    void closeButtonPressed() override;
    // Shown again, or mapped again after the task bar (X tells a restored window only that it
    // came to the front): the content itself stays visible, so the window hands its queue to the
    // page.
    void visibilityChanged() override;
    void broughtToFront() override;

private:
    void handQueueToPage();
    Content* content = nullptr;
    bool centredOnce = false;

    JUCE_DECLARE_NON_COPYABLE (StoreWindow)
};
