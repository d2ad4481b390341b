#pragma once

#include "KorvoPch.h"
#include "UI/Torrent/TorrentRowWidgets.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

// One 76-pixel strip of the downloads list: type tile, name, a text line over a bar, two icon
// buttons, and below the strip the lines of the files when expanded. Message thread only.
class TorrentRowBase : public juce::Component
{
public:
    TorrentRowBase();

    std::function<void (bool)> onExpandToggled;
    bool expanded = false;
    bool hovered = false;
    TypeTile tile;
    RowLabel nameLabel;
    InfoCluster info;
    GhostButton primaryButton;
    GhostButton secondaryButton;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    // Drops a highlight the pointer has left without an exit of its own (see the list's tick).
    void dropStaleHover();
    void paint (juce::Graphics&) override;
    void resized() override;

    virtual void paintDetail (juce::Graphics&) = 0;
    virtual void showRowMenu() = 0;

    // The size column as the file lines draw it.
    const juce::StringArray& fileLineSizes() const noexcept { return lineSizes; }

protected:
    void setInfoText (const juce::String& text);
    // Kept, so that painting resolves no typeface per line.
    juce::Font lineFont { 12.5f };
    juce::StringArray lineSizes; // the size column of the file lines
    void toggleExpanded();
};

// One task of the manager's table, from its own copy of the task's snapshot.
class TorrentTaskCard : public TorrentRowBase
{
public:
    explicit TorrentTaskCard (const TorrentDownloadManager::TaskSnapshot& s);

    TorrentDownloadManager::TaskSnapshot snapshot;

    void refreshFromSnapshot();
    void handleAction (int code);
    void paintDetail (juce::Graphics&) override;
    void showRowMenu() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    // The menu as built for the current snapshot (item texts and whether each is enabled), for
    // tests; showRowMenu shows the same.
    juce::PopupMenu buildMenu();
};

// Asks before a finished record goes with its files (moved to the Trash); files that cannot be
// moved stay with their record, and a box says why.
void confirmRemoveWithFiles (const juce::String& infoHash, const juce::String& name);

// An interrupted task kept in the resume file.
class TorrentSavedRow : public TorrentRowBase
{
public:
    explicit TorrentSavedRow (const TorrentDownloadManager::ResumableTask& r);

    TorrentDownloadManager::ResumableTask record;

    void refreshFromRecord();
    void mouseDown (const juce::MouseEvent&) override;
    void paintDetail (juce::Graphics&) override;
    void showRowMenu() override;
    juce::PopupMenu buildMenu();
    void resume();
    void forget();
};

// A finished download recorded by the manager.
class TorrentFinishedRow : public TorrentRowBase
{
public:
    explicit TorrentFinishedRow (const TorrentDownloadManager::FinishedTask& r);

    TorrentDownloadManager::FinishedTask record;
    const std::vector<juce::File>* files = nullptr; // the list's cache; never owned

private:
    const std::vector<juce::File>* sizedFor = nullptr;
    size_t sizedCount = 0;
    juce::StringArray lineNames;
    std::vector<bool> linePlayable;

public:

    void refreshFromRecord();
    void mouseDown (const juce::MouseEvent&) override;
    void paintDetail (juce::Graphics&) override;
    void showRowMenu() override;
    juce::PopupMenu buildMenu();
};

// Tabs with their counts, and the New and More buttons.
class TorrentTopBar : public juce::Component
{
public:
    TorrentTopBar();

    int activeTab = 0;
    std::function<void (int)> onTabChanged;
    juce::TextButton newButton { "New" };
    juce::TextButton moreButton { "More" };
    juce::Rectangle<int> tabBounds[2];
    int downloadingCount = -1;
    int finishedCount = -1;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void showMoreMenu();
    juce::PopupMenu buildMoreMenu();

    // The speed-limit choices of the More menu, bytes per second (0 = no limit).
private:
    juce::Font tabFont { 16.0f, juce::Font::bold }, countFont { 12.0f, juce::Font::bold };
    juce::String tabTexts[2] { TRANS ("TorrentWinDownloading"), TRANS ("TorrentWinFinished") };

public:
    static constexpr juce::int64 speedLimits[] = { 0, 256000, 512000, 1000000, 4000000, 8000000 };
    static constexpr int concurrencyChoices[] = { 1, 2, 3, 5, 8 };
};

// Every task and record in two tabs, kept current by a 500 ms poll while on screen.
class TorrentDownloadsList : public juce::Component, private juce::Timer
{
public:
    TorrentDownloadsList();
    ~TorrentDownloadsList() override;

    std::function<void (int, int)> onCountsChanged;
    int activeTab = 0;
    bool hasContent = false;
    juce::OwnedArray<TorrentTaskCard> cards;
    juce::OwnedArray<TorrentSavedRow> savedRows;
    std::map<juce::String, bool> savedExpanded;
    std::map<juce::String, bool> finishedExpanded;
    std::map<juce::String, std::vector<juce::File>> finishedFiles;
    juce::StringArray loadedFileKeys;
    juce::OwnedArray<TorrentFinishedRow> finishedRows;
    juce::Label emptyLabel;
    juce::int64 lastResumeRevision = -1;
    juce::StringArray lastActiveHashes; // lower-cased hashes of the table at the last look at the records

    void rebuildContent();
    void refreshLayout();
    void loadFinishedFiles (const juce::String& key, const juce::String& outputPath);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    bool layingOut = false;
    juce::Font headerFont { 13.0f };
    juce::String headerTexts[3] { TRANS ("TorrentHeaderName"), TRANS ("TorrentHeaderStatus"), TRANS ("TorrentHeaderActions") };
};

class TorrentDownloadsWindow : public juce::DocumentWindow
{
public:
    // Shown at once, centred on the display of `anchor` (the main window; the primary display
    // without one).
    explicit TorrentDownloadsWindow (const juce::Component* anchor = nullptr);
    void closeButtonPressed() override;

    TorrentDownloadsList& getList();
    TorrentTopBar& getTopBar();
};

// The holder of the top bar over the scrolled list; the window's content, and the benchmark's.
std::unique_ptr<juce::Component> makeTorrentDownloadsContent();
TorrentDownloadsList* findTorrentDownloadsList (juce::Component& content);
TorrentTopBar* findTorrentTopBar (juce::Component& content);
