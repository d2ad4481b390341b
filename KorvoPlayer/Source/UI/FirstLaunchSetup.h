#pragma once

#include "KorvoPch.h"
#include "Platform/FileDialog.h"
#include "UI/ImportProgressOverlay.h"
#include "Utils/DelayedCall.h"

class MusicLibrary;
class SidebarManager;

// The welcome panel offered while the library has no music folder: the user collects folders
// (chooser or drops) and presses Get Started. Message thread only.
class FirstLaunchSetupWindow : public juce::Component,
                               public juce::ListBoxModel,
                               public juce::FileDragAndDropTarget
{
public:
    using IconFactory = std::function<std::unique_ptr<juce::Drawable> (float size, juce::Colour colour)>;

    class IconButton : public juce::Button
    {
    public:
        explicit IconButton (const juce::String& name);
        IconFactory iconFactory;
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    class OutlinedIconButton : public juce::Button
    {
    public:
        explicit OutlinedIconButton (const juce::String& text);
        juce::String labelText;
        IconFactory iconFactory;
        void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    };

    explicit FirstLaunchSetupWindow (std::function<void (const juce::Array<juce::File>&)> onComplete);
    ~FirstLaunchSetupWindow() override;

    std::function<void()> onClose;
    std::function<void (const juce::Array<juce::File>&)> onComplete;

    // Opens the folder chooser; tests replace it with a function that answers at once.
    std::function<void (std::function<void (const juce::File&)>)> chooseFolder;
    void addFolder();
    void addFolders (const juce::Array<juce::File>& folders);
    const juce::Array<juce::File>& getSelectedFolders() const noexcept { return selectedFolders; }

    juce::Rectangle<int> getPanelBounds() const noexcept { return panelBounds; }
    juce::TextButton& getStartButton() noexcept { return startButton; }
    juce::Label& getEmptyLabel() noexcept { return emptyLabel; }
    juce::Label& getIntroLabel() noexcept { return introLabel; }
    juce::ListBox& getFolderList() noexcept { return folderList; }
    // Wraps text at spaces so that no line is wider than maxWidth in `font` (a word wider than
    // that keeps a line of its own).
    static juce::String wrapText (const juce::String& text, const juce::Font& font, float maxWidth);

    int getNumRows() override { return selectedFolders.size(); }
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool) override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void dismiss();
    void updateStartButton();

    juce::Array<juce::File> selectedFolders;
    juce::Rectangle<int> panelBounds;
    juce::ImageComponent logo;
    juce::Label titleLabel, introLabel, captionLabel, emptyLabel;
    juce::ListBox folderList;
    IconButton closeButton;
    std::unique_ptr<OutlinedIconButton> addButton;
    juce::TextButton startButton;
    std::unique_ptr<korvo::platform::FileDialog> chooser;

    JUCE_DECLARE_WEAK_REFERENCEABLE (FirstLaunchSetupWindow)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirstLaunchSetupWindow)
};

// Shows the welcome panel over the main window and, when the user starts, adds the folders to
// the library and scans them one after another under the import overlay. Message thread only;
// every posted step holds a weak reference and stops once this controller is gone.
class FirstLaunchSetup : private juce::ComponentListener
{
public:
    struct Host
    {
        juce::Component& owner;  // the main window's content
        MusicLibrary& library;
        SidebarManager& sidebar;
        juce::AudioFormatManager& formatManager;
        // The library count after the import: shown as a system notification.
        std::function<void (const juce::String& title, const juce::String& message)> notify;
        // Top of the area the panel covers (the title bar's bottom edge).
        std::function<int()> topInset;
    };

    explicit FirstLaunchSetup (Host host);
    ~FirstLaunchSetup() override;

    // Creates the panel and shows it 150 ms later; an open one is brought to the front instead.
    void show();
    void complete (const juce::Array<juce::File>& folders);
    // Runs `then` once the welcome panel and the progress of the import it started are both gone
    // (at once when neither is up): a question asked at the first start waits so that it covers
    // neither.
    void afterPanelCloses (std::function<void()> then);

    FirstLaunchSetupWindow* getWindow() const noexcept { return window.get(); }
    ImportProgressOverlay* getOverlay() const noexcept { return overlay.get(); }
    bool isImporting() const noexcept { return importing; }
    // Tracks the scans of the last import reported, whether or not the overlay was still shown.
    int getScannedCount() const noexcept { return scannedCount; }

private:
    void releaseWindow();
    void scanStep (juce::Array<juce::File> folders, int index);
    void closeOverlay();
    // The overlay covers the whole window as it is resized or maximised during the import.
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override;

    Host host;
    std::unique_ptr<FirstLaunchSetupWindow> window;
    std::vector<std::function<void()>> waitingForPanel;
    void runWaiting();
    std::unique_ptr<ImportProgressOverlay> overlay;
    bool importing = false;
    int scannedCount = 0;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    // The panel's delayed appearance; dropped with the set-up.
    DelayedCall showPanel;
};
