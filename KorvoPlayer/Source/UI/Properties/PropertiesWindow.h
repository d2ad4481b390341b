#pragma once

#include "KorvoPch.h"
#include "UI/Controls/HoverTooltips.h"
#include "Platform/FileDialog.h"

#include "Library/AudioMetadataWriter.h"
#include "Library/MusicFile.h"
#include "Online/MetadataAggregateManager.h"
#include "UI/Theme/DspLookAndFeel.h"

#include <map>

class MusicLibrary;

// The window with everything known about one track (location, media information, tags), with an
// editor for twenty tags and the cover (online lookups, saving into the file), or the statistics
// of one library folder. Message thread; a save writes the file on a thread of its own.
class PropertiesWindow : public juce::DocumentWindow
{
public:
    struct MusicFileData
    {
        juce::String title, artist, album, subtitle, composer, conductor, genre, year, trackNumber, discNumber, format, bitrate;
        int sampleRate = 0, numChannels = 0;
        juce::String copyright, bpm, musicalKey, mood, media, publisher, lyricist, remixer, grouping, isrc, language, work,
            setSubtitle, releaseDate, encodedBy, catalogNumber, barcode, filePath, coverKey;
        double duration = 0.0;
        juce::Image coverImage;
        int videoWidth = 0, videoHeight = 0;
        double frameRate = 0.0;
        MusicLibrary* library = nullptr;

        static MusicFileData fromTrack (const MusicFile&, const juce::Image& cover, MusicLibrary* library);
    };

    struct FolderDistributionItem
    {
        juce::String name;
        int count = 0;
    };

    struct FolderData
    {
        juce::String folderPath;
        int songCount = 0;
        double totalDuration = 0.0;
        juce::int64 totalSize = 0;
        int subfolderCount = 0;
        std::vector<FolderDistributionItem> formatDistribution, durationDistribution, sizeDistribution;
        bool isFolder = false;

        // Statistics of the tracks directly in a folder, with its number of direct subfolders.
        static FolderData fromTracks (const juce::String& folderPath, const juce::Array<MusicFile>& tracks);
    };

    explicit PropertiesWindow (const MusicFileData& data);
    explicit PropertiesWindow (const FolderData& data);
    ~PropertiesWindow() override;

    void show();

    std::function<void()> onClose;
    // Called when a save's result has reached the window (empty text: saved).
    std::function<void (const juce::String& error)> onSaveFinished;
    // Called after a successful save with the file's record as read back from it, also when the
    // window was closed meanwhile.
    std::function<void (const MusicFile& reread)> onFileRewritten;

    // Seams for the outside services (tests install fakes; the defaults are the real ones).
    std::function<void (const juce::String& artist, const juce::String& release, MetadataAggregateManager::Callback)> releaseLookup;
    std::function<void (const juce::String& album, const juce::String& artist, std::function<void (const juce::Image&)>)> coverSearch;
    std::function<void (std::function<void (const juce::File&)>)> pickCoverFile;

    // Actions
    void startEditing();
    void cancelEditing();
    void fetchOnlineTags();
    void fetchOnlineCover();
    void chooseCoverImage();
    void saveTags();

    juce::String getFieldValue (const juce::String& key, const juce::String& fallback) const;
    juce::TextEditor* getFieldEditor (const juce::String& key) const;
    juce::TextEditor* getHeaderEditor (const juce::String& key) const;
    juce::String getStatusText() const;
    juce::Colour getStatusColour() const;
    juce::Component& getContent() { return *content; }
    juce::Component* findChild (const juce::String& name) const;
    const std::map<juce::String, juce::String>& getPreviousValues() const noexcept { return previousValues; }
    const MusicFileData& getTrackData() const noexcept { return trackData; }
    bool isEditingNow() const noexcept { return isEditing; }
    bool isSavingNow() const noexcept { return isSaving; }
    bool isTrackEditable() const noexcept { return isEditable; }
    bool hasPendingCover() const noexcept { return coverChanged; }
    const juce::String& getPendingCoverMimeType() const noexcept { return pendingCoverMimeType; }
    int getNumBuilds() const noexcept { return builds; }

    void buildContent();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void closeButtonPressed() override;

    // The twenty editable fields: key, row label key.
    static const std::vector<std::pair<const char*, const char*>>& editableFields();

private:
    void init (const juce::String& windowTitle, int width, int height, int minW, int minH);
    template <typename T, typename... Args>
    T& make (Args&&... args);
    void addSectionHeader (int& y, int width, const juce::String& title);
    void addInfoRowInCard (int& y, int a, const juce::String& label, const juce::String& value, bool copyable);
    void addTagRowInCard (int& y, int a, const juce::String& label, const juce::String& key, const juce::String& value, bool copyable);
    int addFolderDistSection (int y, int width, const juce::String& title, const std::vector<FolderDistributionItem>& items, bool showPercent);
    juce::TextEditor& createFieldEditor (const juce::String& key, const juce::String& value);
    // What the library shows for this field when the file has no such tag (empty: none).
    static juce::String placeholderFor (const juce::String& key);
    void attachOldValueChip (juce::TextEditor& editor, const juce::String& key, int x, int y, int w, int h);
    void addCoverAndTitleRow (int W, int H, int C);
    void addTagsActionBar (int W, int y);
    int addLocationSection (int W, int y);
    void buildTrackPresentation (int W);
    void buildFolderPresentation (int W);
    void setStatus (const juce::String& text, juce::Colour colour);
    void applyRelease (const UnifiedReleaseInfo& release);
    void acceptCover (const juce::Image& image);
    void finishSave (const AudioMetadataWriter::EditableTags& tags, const juce::Image& writtenCover, const juce::String& error,
                     const MusicFile& reread);
    juce::String fallbackFor (const juce::String& key) const;
    juce::String* trackField (const juce::String& key);

    MusicFileData trackData;
    FolderData folderData;
    int lastBuiltWidth = 0;
    bool isEditable = false, isEditing = false, isSaving = false, isFetchingCover = false, isFetchingTags = false,
         coverChanged = false;
    juce::MemoryBlock pendingCoverData;
    juce::Image pendingCoverImage;
    juce::String pendingCoverMimeType;
    int pendingCoverWidth = 0, pendingCoverHeight = 0;
    std::map<juce::String, juce::TextEditor*> fieldEditors, headerEditors;
    std::map<juce::String, juce::String> editBuffer, previousValues;
    juce::Label* statusLabel = nullptr;
    juce::Button *saveButton = nullptr, *cancelButton = nullptr, *fetchCoverButton = nullptr, *fetchTagsButton = nullptr;
    std::unique_ptr<korvo::platform::FileDialog> coverChooser;
    juce::SharedResourcePointer<MetadataAggregateManager> metadataManager;
    LightDialogLookAndFeel lookAndFeel;
    HoverTooltips tooltips { *this, 700 };
    std::unique_ptr<juce::Viewport> viewport;
    std::unique_ptr<juce::Component> content;
    juce::OwnedArray<juce::Component> ownedChildren;
    int builds = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PropertiesWindow)
};
