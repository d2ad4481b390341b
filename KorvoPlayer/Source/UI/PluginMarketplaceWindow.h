#pragma once

#include "KorvoPch.h"
#include "UI/Controls/HoverTooltips.h"
#include "UI/Theme/DspLookAndFeel.h"
#include "Web/PluginInstaller.h"

namespace korvo::platform
{
class FileDialog;
}

// Two segments ("All", "Installed") in a rounded pill; a press selects by position.
class MarketplaceSegmentedTabs : public juce::Component
{
public:
    explicit MarketplaceSegmentedTabs (juce::StringArray labels);

    std::function<void (int)> onChange;
    int getSelected() const noexcept { return selected; }
    // Selects without calling onChange.
    void setSelected (int index);
    const juce::StringArray& getLabels() const noexcept { return labels; }
    // The width the labels need.
    int preferredWidth() const;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    juce::StringArray labels;
    int selected = 0;
};

// The version pill of both row kinds; nothing is drawn when it would pass the area's right edge.
void drawVersionPill (juce::Graphics& g, const juce::Rectangle<float>& area, float offset, const juce::String& text);

// The web tools' marketplace: browse the registry, install, update, install from a zip, open and
// remove installed tools. All file and network work goes through PluginInstaller; its answers
// arrive on the message thread and find the content through a safe pointer. One install at a
// time. Message thread only.
class PluginMarketplaceWindow : public juce::DocumentWindow
{
public:
    class Content : public juce::Component
    {
    public:
        Content();
        ~Content() override;

        std::function<void (const juce::String& toolId)> onOpenTool;

        void loadRegistry();
        void rebuildView();
        void startLocalInstall (const juce::File& zip);

        class PluginRow;
        class InstalledRow;
        void installRequested (PluginRow* row);

        void paint (juce::Graphics&) override;
        void resized() override;

        // For tests and the rows.
        bool isInstalledTabShowing() const noexcept { return showingInstalled; }
        // An install runs, started from this window or from one closed meanwhile.
        bool isBusy() const noexcept;
        bool isFetching() const noexcept { return fetching; }
        // The status line as drawn: one line, cut with an ellipsis to the room before the copy
        // button. The whole text is the label's tooltip (when it differs) and what Copy copies.
        juce::String getStatusText() const { return statusLabel.getText(); }
        juce::Label& getStatusLabel() noexcept { return statusLabel; }
        juce::Colour getStatusColour() const { return statusLabel.findColour (juce::Label::textColourId); }
        const juce::OwnedArray<PluginRow>& getPluginRows() const noexcept { return pluginRows; }
        const juce::OwnedArray<InstalledRow>& getInstalledRows() const noexcept { return installedRows; }
        MarketplaceSegmentedTabs& getTabs() noexcept { return tabs; }
        juce::TextButton& getCopyButton() noexcept { return copyButton; }
        juce::Label* getPlaceholder() const noexcept { return placeholder.get(); }
        int getRebuildCount() const noexcept { return rebuilds; }
        // The removal, as its confirmation's OK runs it.
        void uninstallConfirmed (const juce::String& id);
        // Replaces the uninstall confirmation (tests): answers with OK or not.
        std::function<void (const juce::String& message, std::function<void (bool)>)> confirmUninstall;

    private:
        void setStatus (const juce::String& text, juce::Colour colour, bool registryCount = false);
        void showStatus();
        juce::String shownStatus() const;
        void showInstalledTab();
        void askToUninstall (const PluginInstaller::InstalledEntry& entry, juce::Component& anchor);
        PluginRow* findRow (const juce::String& id) const;

        juce::Label titleLabel;
        MarketplaceSegmentedTabs tabs;
        juce::TextButton refreshButton, localButton, copyButton;
        juce::Label statusLabel;
        std::unique_ptr<juce::Label> placeholder;
        std::unique_ptr<korvo::platform::FileDialog> chooser;
        juce::Viewport viewport;
        juce::Component list;
        juce::OwnedArray<PluginRow> pluginRows;
        juce::OwnedArray<InstalledRow> installedRows;
        std::vector<PluginInstaller::RegistryEntry> registry;
        juce::String status;
        juce::Colour statusColour;
        bool statusIsRegistryCount = false;
        bool showingInstalled = false, fetching = false;
        int rebuilds = 0;
        HoverTooltips tooltips { *this, 700 };

        JUCE_DECLARE_NON_COPYABLE (Content)
    };

    PluginMarketplaceWindow();
    ~PluginMarketplaceWindow() override;

    std::function<void()> onClosed;
    Content& getContent() noexcept { return *content; }

    void closeButtonPressed() override;

    // The opener the tools side calls: creates the window in `holder` once (its close destroys
    // it), sets the open callback, centres and shows it and loads the registry.
    static void open (std::unique_ptr<PluginMarketplaceWindow>& holder, std::function<void (const juce::String& toolId)> openTool);

private:
    LightDialogLookAndFeel lookAndFeel;
    Content* content = nullptr;

    JUCE_DECLARE_NON_COPYABLE (PluginMarketplaceWindow)
};

class PluginMarketplaceWindow::Content::PluginRow : public juce::Component
{
public:
    enum class State
    {
        notInstalled,
        upToDate,
        updateAvailable,
        installedNewer
    };

    PluginRow (const PluginInstaller::RegistryEntry& entry, Content& owner);

    void updateButton();
    void setInstalling (bool installing, double fraction);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

    PluginInstaller::RegistryEntry entry;
    double progress = 0.0;
    juce::ProgressBar progressBar { progress };
    juce::TextButton actionButton;
    juce::String installedVersion;
    State state = State::notInstalled;
    bool installing = false;

private:
    Content& owner;
};

class PluginMarketplaceWindow::Content::InstalledRow : public juce::Component
{
public:
    InstalledRow (const PluginInstaller::InstalledEntry& entry, Content& owner);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

    PluginInstaller::InstalledEntry entry;
    juce::TextButton openButton, uninstallButton;

private:
    Content& owner;
};
