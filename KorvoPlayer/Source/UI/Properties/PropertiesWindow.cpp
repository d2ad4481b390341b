/*
 * Lays out the properties window for either one track or one folder as a single scrolled column of
 * hand-placed components. buildContent deletes the whole column and makes it anew from trackData
 * or folderData and the editing flags, so raw pointers and references to its children last only
 * until the next call. A change of the window's width triggers such a rebuild, because positions
 * are computed from the width. While editing, text typed so far passes through editBuffer into the
 * new editors. fieldEditors and headerEditors find the editors by tag key, and previousValues
 * supplies the old values shown beside them.
 */
#include "PropertiesWindow.h"
#include "Platform/WorkArea.h"

#include "Library/CoverManager.h"
#include "Library/CoverProvider.h"
#include "Library/MusicLibrary.h"
#include "Platform/FileManagerReveal.h"
#include "PropertiesWindowParts.h"
#include "TagLookup.h"
#include "UI/Controls/Buttons.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/ErrorLogger.h"
#include "Utils/StringUtil.h"

using namespace PropertiesParts;

namespace
{
const juce::Colour amber (0xFFE8A635);
const juce::Colour cardWhite (0xB8FFFFFF);

// Adapts an icon function with three arguments to the two an IconFactory is called with, fixing
// the last at 255. Only the function pointer is captured, so the result may be copied and kept
// freely.
IconFactory icon (std::unique_ptr<juce::Drawable> (*make) (float, juce::Colour, juce::uint8))
{
    return [make] (float size, juce::Colour colour) { return make (size, colour, 255); };
}

// Colour set A: the primary action; set B: the others.
void colourSetA (juce::Button& b)
{
    b.setColour (juce::TextButton::buttonColourId, amber);
    b.setColour (juce::TextButton::buttonOnColourId, amber);
    b.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

void colourSetB (juce::Button& b)
{
    b.setColour (juce::TextButton::buttonColourId, cardWhite);
    b.setColour (juce::TextButton::buttonOnColourId, amber);
    b.setColour (juce::TextButton::textColourOffId, Theme::Colours::dialogTextPrimary);
    b.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
}

// For display only: the editors get the raw value instead, so the dash of an empty tag never turns
// up as text in a field that can be saved.
juce::String orDash (const juce::String& s)
{
    return s.isEmpty() ? juce::String ("-") : s;
}
} // namespace

// The first string is the tag key, the second the label. The keys are the same ones
// buildTrackPresentation gives to addTagRowInCard, so a key added or renamed here has to change
// there too, or getFieldEditor will not find its editor. The list is a function-local static, so
// the returned reference stays valid after the call.
const std::vector<std::pair<const char*, const char*>>& PropertiesWindow::editableFields()
{
    static const std::vector<std::pair<const char*, const char*>> fields = {
        { "title", "Title" },          { "artist", "Artist" },       { "album", "Album" },        { "genre", "Genre" },
        { "year", "Year" },            { "trackNumber", "Track" },   { "discNumber", "Disc" },    { "composer", "Composer" },
        { "conductor", "Conductor" },  { "lyricist", "Lyricist" },   { "remixer", "Remixer" },    { "subtitle", "Subtitle" },
        { "copyright", "Copyright" },  { "publisher", "Publisher" }, { "bpm", "BPM" },            { "musicalKey", "Key" },
        { "mood", "Mood" },            { "grouping", "Grouping" },   { "isrc", "ISRC" },          { "language", "Language" },
    };
    return fields;
}

// Takes the values field by field, so the window works on a snapshot of the track as it was at
// this call. The cover is handed in separately because the track itself supplies only a cache key
// for it. Two names differ between the sides: mediaType becomes media and coverArtCacheKey becomes
// coverKey.
PropertiesWindow::MusicFileData PropertiesWindow::MusicFileData::fromTrack (const MusicFile& t, const juce::Image& cover,
                                                                            MusicLibrary* library)
{
    MusicFileData d;
    d.title = t.title; d.artist = t.artist; d.album = t.album; d.subtitle = t.subtitle; d.composer = t.composer;
    d.conductor = t.conductor; d.genre = t.genre; d.year = t.year; d.trackNumber = t.trackNumber; d.discNumber = t.discNumber;
    d.format = t.format; d.bitrate = t.bitrate; d.sampleRate = t.sampleRate; d.numChannels = t.numChannels;
    d.copyright = t.copyright; d.bpm = t.bpm; d.musicalKey = t.musicalKey; d.mood = t.mood; d.media = t.mediaType;
    d.publisher = t.publisher; d.lyricist = t.lyricist; d.remixer = t.remixer; d.grouping = t.grouping; d.isrc = t.isrc;
    d.language = t.language; d.work = t.work; d.setSubtitle = t.setSubtitle; d.releaseDate = t.releaseDate;
    d.encodedBy = t.encodedBy; d.catalogNumber = t.catalogNumber; d.barcode = t.barcode; d.filePath = t.filePath;
    d.coverKey = t.coverArtCacheKey; d.duration = t.duration; d.coverImage = cover; d.videoWidth = t.videoWidth;
    d.videoHeight = t.videoHeight; d.frameRate = t.frameRate; d.library = library;
    return d;
}

// Gathers totals and bucket counts in one pass over the tracks given, then counts the direct
// subfolders on disk, which blocks the calling thread while the folder is read. The song count
// comes from the array, not from the disk. With no tracks the format list is empty, while the
// duration and size lists still have their five entries, each zero.
PropertiesWindow::FolderData PropertiesWindow::FolderData::fromTracks (const juce::String& folderPath, const juce::Array<MusicFile>& tracks)
{
    FolderData d;
    d.folderPath = folderPath;
    d.isFolder = true;
    d.songCount = tracks.size();
    std::map<juce::String, int> formats;
    const char* durationNames[] = { "0-3 min", "3-5 min", "5-10 min", "10-30 min", "30+ min" };
    const char* sizeNames[] = { "0-5 MB", "5-10 MB", "10-50 MB", "50-100 MB", "100+ MB" };
    int durations[5] {}, sizes[5] {};
    for (auto& t : tracks)
    {
        d.totalDuration += t.duration;
        d.totalSize += t.fileSize;
        // Upper case merges spellings, so "mp3" and "Mp3" are counted together as "MP3".
        formats[t.format.isEmpty() ? juce::String ("Unknown") : t.format.toUpperCase()]++;
        const double s = t.duration;
        // A NaN fails each of the comparisons and would otherwise land in the last bucket. Upper
        // bounds are exclusive: 179.9 s counts as "0-3 min", exactly 180 s as "3-5 min".
        if (std::isfinite (s))
            durations[s < 180 ? 0 : s < 300 ? 1 : s < 600 ? 2 : s < 1800 ? 3 : 4]++;
        // The largest size is the bound of the last bucket: such a size (an unknown one) counts in none.
        const juce::int64 mib = 1024 * 1024, b = t.fileSize;
        // The labels say MB but the bounds are multiples of 1024 * 1024, again exclusive at the
        // top: a file of 5,242,880 bytes counts as "5-10 MB", one byte less as "0-5 MB".
        if (b < std::numeric_limits<juce::int64>::max())
            sizes[b < 5 * mib ? 0 : b < 10 * mib ? 1 : b < 50 * mib ? 2 : b < 100 * mib ? 3 : 4]++;
    }
    for (auto& [name, count] : formats)
        d.formatDistribution.push_back ({ name, count });
    // The map delivered the formats in name order and a stable sort keeps that order among equal
    // counts: FLAC 3, MP3 7, WAV 3 becomes MP3, FLAC, WAV.
    std::stable_sort (d.formatDistribution.begin(), d.formatDistribution.end(),
                      [] (const FolderDistributionItem& a, const FolderDistributionItem& b) { return a.count > b.count; });
    // Unlike the formats, these buckets keep their natural order and stay in the list when empty,
    // so both charts have five rows for any folder.
    for (int i = 0; i < 5; ++i)
    {
        d.durationDistribution.push_back ({ durationNames[i], durations[i] });
        d.sizeDistribution.push_back ({ sizeNames[i], sizes[i] });
    }
    // Hidden subfolders count too.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (folderPath), false, "*", juce::File::findDirectories))
    {
        juce::ignoreUnused (entry);
        ++d.subfolderCount;
    }
    return d;
}

//==================================================================================================
PropertiesWindow::PropertiesWindow (const MusicFileData& data)
    : juce::DocumentWindow (data.title + " - " + TRANS ("Properties"), Theme::Colours::dialogBackground, juce::DocumentWindow::closeButton),
      trackData (data)
{
    // Has to be known before init, which builds the content: buildTrackPresentation leaves out the
    // bar with the edit and save buttons when this is false. It is asked once here for the path
    // the window was opened with.
    isEditable = AudioMetadataWriter::isEditable (juce::File (trackData.filePath));
    init (data.title + " - " + TRANS ("Properties"), 600, 720, 450, 400);
}

// folderData.isFolder, which fromTracks sets, is what makes buildContent choose the folder layout;
// the constructor does not set it itself. Folder windows never ask whether a file is editable.
PropertiesWindow::PropertiesWindow (const FolderData& data)
    : juce::DocumentWindow (juce::File (data.folderPath).getFileName() + " - " + TRANS ("Properties"), Theme::Colours::dialogBackground,
                            juce::DocumentWindow::closeButton),
      folderData (data)
{
    init (juce::File (data.folderPath).getFileName() + " - " + TRANS ("Properties"), 560, 580, 480, 400);
}

// Shared by both constructors and called once the data member is filled. The order matters: the
// viewport and content must exist and the window must have its width before buildContent runs, as
// the layout is calculated from getWidth().
void PropertiesWindow::init (const juce::String& windowTitle, int width, int height, int minW, int minH)
{
    setName (windowTitle);
    setOpaque (false);
    setBackgroundColour (Theme::Colours::dialogBackground);

    // The online lookups and the file dialog are reached through function members, so the code
    // that uses them does not depend on where the answer comes from. metadataManager is read when
    // the lookup is called, not at this point.
    releaseLookup = [this] (const juce::String& artist, const juce::String& release, MetadataAggregateManager::Callback cb)
    { metadataManager->findBestRelease (artist, release, std::move (cb)); };
    coverSearch = [] (const juce::String& album, const juce::String& artist, std::function<void (const juce::Image&)> done)
    {
        auto provider = CoverManager::getItunesProvider();
        if (provider == nullptr)
            return;
        // Two steps: the high-resolution search first, and the plain album search if that yields
        // no valid image. The provider is asked for again in the callback, as it may be gone by
        // the time the first answer arrives. The window is not captured here, so whatever `done`
        // refers to must be looked after by `done` itself.
        provider->searchHighResCover (album, artist, [album, artist, done] (const juce::Image& image)
        {
            if (image.isValid())
                return done (image);
            if (auto p = CoverManager::getItunesProvider())
                p->searchAlbumCover (album, artist, done);
        });
    };
    pickCoverFile = [this] (std::function<void (const juce::File&)> done)
    {
        // launchAsync returns at once, so the dialog has to live in a member until the user has
        // answered. A further pick replaces the previous dialog object.
        coverChooser = std::make_unique<korvo::platform::FileDialog> (TRANS ("ReplaceCover"),
                                                                      juce::File::getSpecialLocation (juce::File::userPicturesDirectory),
                                                                      "*.jpg;*.jpeg;*.png");
        // juce::Array gives a default object for an index out of range, so if the result is empty,
        // `done` receives an empty juce::File and has to cope with it.
        coverChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                   [done] (const juce::Array<juce::File>& chosen) { done (chosen[0]); });
    };

    content = std::make_unique<ContentComponent>();
    content->setOpaque (false);
    viewport = std::make_unique<juce::Viewport>();
    viewport->setScrollBarsShown (true, false);
    // Passing false keeps ownership with the window's unique_ptr, just as setContentNonOwned does
    // for the viewport below. Neither parent deletes its child, which is why the destructor takes
    // them apart by hand.
    viewport->setViewedComponent (content.get(), false);
    viewport->setScrollOnDragMode (juce::Viewport::ScrollOnDragMode::all);
    setContentNonOwned (viewport.get(), false);
    setBounds (getX(), getY(), width, height);
    buildContent();
    // Records the width this layout was made for, so that resized() does not rebuild when a later
    // call brings the same width.
    lastBuiltWidth = getWidth();
    setResizable (true, false);
    setResizeLimits (minW, minH, 900, 900);
    setUsingNativeTitleBar (false);
    WorkArea::keepInWorkArea (*this);
    setTitleBarHeight (36);
    setLookAndFeel (&lookAndFeel);
}

// Takes the tree apart from the inside out: children are detached and their raw pointers dropped
// before ownedChildren deletes them. The window then lets go of the viewport and the viewport of
// the content, so neither is left pointing at a deleted component when the two unique_ptrs are
// reset.
PropertiesWindow::~PropertiesWindow()
{
    setVisible (false);
    // The look-and-feel is a member and is set by plain pointer, so it must be unset before
    // members are destroyed.
    setLookAndFeel (nullptr);
    content->removeAllChildren();
    fieldEditors.clear();
    headerEditors.clear();
    ownedChildren.clear();
    clearContentComponent();
    viewport->setViewedComponent (nullptr, false);
    content.reset();
    viewport.reset();
}

// Sets 600 x 580 for tracks and folders alike, in place of the size init chose. A folder window
// built at 560 therefore changes width here and lays out its content again through resized().
// Without a primary display the centre of a 1280 x 800 area is used.
void PropertiesWindow::show()
{
    auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr
                    ? juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea.reduced (60)
                    : juce::Rectangle<int> (0, 0, 1280, 800);
    setBounds (juce::Rectangle<int> (600, 580).withCentre (area.getCentre()));
    // setBounds does not call resized() when the size stays the same, as on a second show; this
    // call makes sure the layout is applied in that case too.
    resized();
    setVisible (true);
    toFront (true);
}

void PropertiesWindow::paint (juce::Graphics& g)
{
    juce::DocumentWindow::paint (g);
    g.setColour (Theme::Colours::dialogBorder);
    g.drawRect (getLocalBounds(), 1);
}

// Only a new width rebuilds the content. A new height leaves the children where they are and just
// changes how much of the column the viewport shows. Sizes outside 100 to 4096, or a call while
// there is no viewport, leave the content untouched.
void PropertiesWindow::resized()
{
    juce::DocumentWindow::resized();
    const int w = getWidth(), h = getHeight();
    if (w < 100 || w > 4096 || h < 100 || h > 4096 || viewport == nullptr)
        return;
    if (w != lastBuiltWidth)
    {
        lastBuiltWidth = w;
        buildContent();
    }
    content->setSize (w, content->getHeight());
}

void PropertiesWindow::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A wheel event that belongs to the window's own area, such as the title bar, is converted to
    // the viewport's coordinates so that it scrolls the content as well.
    if (viewport != nullptr && e.eventComponent != viewport.get() && ! viewport->isParentOf (e.eventComponent))
        viewport->mouseWheelMove (e.getEventRelativeTo (viewport.get()), wheel);
    else
        juce::DocumentWindow::mouseWheelMove (e, wheel);
}

// The window neither hides nor deletes itself here; that is up to whoever set onClose. With no
// callback set the button has no effect.
void PropertiesWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}

//==================================================================================================
template <typename T, typename... Args>
T& PropertiesWindow::make (Args&&... args)
{
    // ownedChildren holds the ownership, while content only links the component as a child. Later
    // children lie in front of earlier ones, so backgrounds must be made before what goes on them.
    // The returned reference dies with the next buildContent.
    auto* c = new T (std::forward<Args> (args)...);
    ownedChildren.add (c);
    content->addAndMakeVisible (c);
    return *c;
}

// Returns the first match in order of creation, or null. Names of rows and section headers contain
// the translated label, for instance "value:" followed by the label, so a search for them depends
// on the language in use.
juce::Component* PropertiesWindow::findChild (const juce::String& name) const
{
    for (auto* c : ownedChildren)
        if (c->getName() == name)
            return c;
    return nullptr;
}

void PropertiesWindow::buildContent()
{
    ++builds;
    // The typed text has to be read before the editors are deleted below. It is kept only if
    // isEditing is still set at this point: clear that flag before a rebuild and the typed text is
    // dropped, leaving the values of trackData to show.
    editBuffer.clear();
    if (isEditing)
        for (auto& [key, editor] : fieldEditors)
            editBuffer[key] = editor->getText();

    // Detach first, then forget the raw pointers, then delete, so that neither content nor the
    // maps refer to a deleted component at any moment.
    content->removeAllChildren();
    fieldEditors.clear();
    headerEditors.clear();
    ownedChildren.clear();
    // These point into the children just deleted. The edit layout sets them again; in the view and
    // folder layouts they stay null, so code that uses them has to check first.
    statusLabel = nullptr;
    saveButton = cancelButton = fetchCoverButton = fetchTagsButton = nullptr;

    const int W = getWidth() > 0 ? getWidth() : 500;
    if (folderData.isFolder)
        buildFolderPresentation (W);
    else
        buildTrackPresentation (W);
    // The presentation methods have set the height from the rows they placed; this call keeps it.
    content->setSize (W, content->getHeight());
}

// y is a running position: the caller passes the top of the header and gets back the first free
// line below it.
void PropertiesWindow::addSectionHeader (int& y, int width, const juce::String& title)
{
    auto& l = make<juce::Label> (title, title);
    l.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 18.0f));
    l.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    l.setBounds (16, y, width - 32, 26);
    y += 26;
}

// `a` is the window width less 32, which is the width of the card. At a window width of 600 it is
// 568: the label takes 28 to 118 and the value 126 to 572. With a copy button the value stops at
// 544 and the button fills 544 to 572. y moves on by one row of 28.
void PropertiesWindow::addInfoRowInCard (int& y, int a, const juce::String& label, const juce::String& value, bool copyable)
{
    auto& l = make<juce::Label> ("label:" + label, label);
    l.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 14.0f));
    l.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    l.setJustificationType (juce::Justification::centredRight);
    l.setBounds (28, y, 90, 28);
    auto& v = make<juce::Label> ("value:" + label, value);
    v.setFont (Theme::Fonts::getBodyFont (14.0f));
    v.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    v.setJustificationType (juce::Justification::centredLeft);
    v.setBounds (126, y, copyable ? a - 150 : a - 122, 28);
    if (copyable)
        make<CopyButton> (value, 14.0f).setBounds (a - 24, y, 28, 28);
    y += 28;
}

// Shows a plain row in view mode and an editor in edit mode. Both take 28 px, so the fixed card
// heights fit either mode. `copyable` matters only in view mode.
void PropertiesWindow::addTagRowInCard (int& y, int a, const juce::String& label, const juce::String& key, const juce::String& value,
                                        bool copyable)
{
    if (! isEditing)
    {
        addInfoRowInCard (y, a, label, orDash (value), copyable);
        return;
    }
    auto& l = make<juce::Label> ("label:" + label, label);
    l.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 14.0f));
    l.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    l.setJustificationType (juce::Justification::centredRight);
    l.setBounds (28, y, 90, 28);

    auto it = previousValues.find (key);
    // Width of the old-value chip: 45 percent of the field, at most 170, and 0 when there is no
    // old value to show. With a = 568 the field is 446 wide and 45 percent is 200, so the chip
    // gets 170; the editor then spans 126 to 394 and the chip 402 to 572, 8 px apart.
    const int d = it != previousValues.end() && it->second.isNotEmpty() ? juce::jmin (((a - 122) * 45) / 100, 170) : 0;
    auto& editor = createFieldEditor (key, value);
    editor.setBounds (126, y + 2, d > 0 ? a - 122 - d - 8 : a - 122, 24);
    if (d > 0)
        attachOldValueChip (editor, key, a - d + 4, y + 3, d, 22);
    y += 28;
}

// Compared exactly with the stored value in createFieldEditor, so these texts must not be
// translated and must match what the library stores letter for letter.
juce::String PropertiesWindow::placeholderFor (const juce::String& key)
{
    return key == "artist" ? juce::String ("Unknown Artist") : key == "album" ? juce::String ("Unknown Album") : juce::String();
}

juce::TextEditor& PropertiesWindow::createFieldEditor (const juce::String& key, const juce::String& value)
{
    auto& e = make<juce::TextEditor> (key);
    e.setMultiLine (false);
    auto buffered = editBuffer.find (key);
    // Text typed before a rebuild wins over the stored value, even when it is empty, so a field
    // the user cleared stays cleared. The false suppresses the change message.
    e.setText (buffered != editBuffer.end() ? buffered->second : value, false);
    // The library's stand-in for a missing artist or album is no tag: it shows as a hint and a
    // save of another field does not write it into the file.
    // The hint stays across rebuilds (a chosen cover, a lookup, a width change), which carry the
    // typed text over.
    if (value.isNotEmpty() && value == placeholderFor (key))
    {
        // Clearing is limited to the first build: with "Unknown Artist" stored and "Trio" typed, a
        // rebuild must keep "Trio".
        if (buffered == editBuffer.end())
            e.setText ({}, false);
        e.setTextToShowWhenEmpty (value, Theme::Colours::dialogTextSecondary);
    }
    e.setFont (Theme::Fonts::getBodyFont (14.0f));
    e.setColour (juce::TextEditor::backgroundColourId, Theme::Colours::dialogInputBg);
    e.setColour (juce::TextEditor::textColourId, Theme::Colours::dialogTextPrimary);
    e.setColour (juce::TextEditor::outlineColourId, Theme::Colours::dialogBorder);
    e.setColour (juce::TextEditor::focusedOutlineColourId, amber);
    e.setColour (juce::TextEditor::highlightColourId, juce::Colour (0x66E8A635));
    e.setColour (juce::TextEditor::highlightedTextColourId, Theme::Colours::dialogTextPrimary);
    e.setColour (juce::TextEditor::shadowColourId, juce::Colours::transparentBlack);
    // Text already inserted keeps the colour it was inserted with, so setting the colour id alone
    // would not reach the text set above.
    e.applyColourToAllText (Theme::Colours::dialogTextPrimary, true);
    e.setJustification (juce::Justification::centredLeft);
    e.setIndents (6, 5);
    // Escape and Return go on to the components above the editor instead of ending here.
    e.setEscapeAndReturnKeysConsumed (false);
    // A value longer than the field shows its start, as the view does; setText leaves the caret,
    // and with it the scroll, at the end.
    e.setCaretPosition (0);
    // The last editor made for a key wins. For title and artist the header editor is made first
    // and the card's editor then replaces it here, which the mirroring in buildTrackPresentation
    // relies on.
    fieldEditors[key] = &e;
    return e;
}

void PropertiesWindow::attachOldValueChip (juce::TextEditor& editor, const juce::String& key, int x, int y, int w, int h)
{
    auto it = previousValues.find (key);
    if (it == previousValues.end() || w <= 8 || it->second.isEmpty())
        return;
    auto& chip = make<MetadataOldValueChip> (it->second, &editor);
    chip.setBounds (x, y, w, h);
    // The header's title and artist mirror their card editors; a restore in either shows in both
    // and is what a save writes.
    chip.onRestored = [this, key, source = &editor]
    {
        // The source editor is skipped because it already holds the restored text. Keys without a
        // header editor yield null for the first entry. Capturing the editor by pointer works
        // because chip and editor belong to the same build and are deleted together.
        for (auto* twin : { getHeaderEditor (key), getFieldEditor (key) })
            if (twin != nullptr && twin != source)
                twin->setText (source->getText(), false);
    };
}

// An editor that has been cleared returns an empty string, not the fallback; the fallback serves
// keys that have no editor, as in view mode.
juce::String PropertiesWindow::getFieldValue (const juce::String& key, const juce::String& fallback) const
{
    auto it = fieldEditors.find (key);
    return it != fieldEditors.end() ? it->second->getText() : fallback;
}

juce::TextEditor* PropertiesWindow::getFieldEditor (const juce::String& key) const
{
    auto it = fieldEditors.find (key);
    return it != fieldEditors.end() ? it->second : nullptr;
}

juce::TextEditor* PropertiesWindow::getHeaderEditor (const juce::String& key) const
{
    auto it = headerEditors.find (key);
    return it != headerEditors.end() ? it->second : nullptr;
}

juce::String PropertiesWindow::getStatusText() const
{
    return statusLabel != nullptr ? statusLabel->getText() : juce::String();
}

juce::Colour PropertiesWindow::getStatusColour() const
{
    return statusLabel != nullptr ? statusLabel->findColour (juce::Label::textColourId) : juce::Colour();
}

// Does nothing where there is no status label, as in view mode. A rebuild makes a new label with
// its own initial text, so a message meant to stay visible must be set after buildContent, not
// before it.
void PropertiesWindow::setStatus (const juce::String& text, juce::Colour colour)
{
    if (statusLabel == nullptr)
        return;
    statusLabel->setColour (juce::Label::textColourId, colour);
    statusLabel->setText (text, juce::dontSendNotification);
    // The label between the buttons holds two short lines; a longer message (a save error with
    // its cause) is cut there, and its tip shows the whole of it.
    statusLabel->setTooltip (text);
}

//==================================================================================================
void PropertiesWindow::addCoverAndTitleRow (int W, int H, int C)
{
    // H is the card's height and C the side of the cover: 80 and 56 in view mode, 120 and 96 in
    // edit mode. The cover sizes are written out again below and have to change along with C,
    // since the texts start at C + 40, which is 12 px to the right of the cover.
    make<Card>().setBounds (16, 16, W - 32, H);
    if (! isEditing)
    {
        auto& cover = make<CoverComponent>();
        cover.image = trackData.coverImage;
        cover.setBounds (28, (H - 56) / 2 + 16, 56, 56);
        auto& title = make<juce::Label> ("headerTitle", trackData.title);
        title.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 18.0f));
        title.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
        title.setBounds (C + 40, 26, W - C - 68, 22);
        auto& artist = make<juce::Label> ("headerArtist", trackData.artist);
        artist.setFont (Theme::Fonts::getBodyFont (14.0f));
        artist.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
        artist.setBounds (C + 40, 48, W - C - 68, 18);
        return;
    }

    auto& cover = make<EditableCoverComponent>();
    cover.setName ("editableCover");
    // A picture chosen but not yet saved is shown in place of the track's own, so it is not lost
    // from view when a rebuild makes a new cover component.
    cover.image = coverChanged && pendingCoverImage.isValid() ? pendingCoverImage : trackData.coverImage;
    cover.onClick = [this] { chooseCoverImage(); };
    cover.setBounds (28, (H - 96) / 2 + 16, 96, 96);

    // The header's title and artist editors mirror the Media info card's editors of the same
    // keys (which hold the registered values), so text typed in either place is kept and saved.
    const std::pair<const char*, int> headerFields[] = { { "title", 34 }, { "artist", 78 } };
    for (auto& [key, y] : headerFields)
    {
        auto& e = createFieldEditor (key, key == juce::String ("title") ? trackData.title : trackData.artist);
        // createFieldEditor named this editor by its bare key; the new name leaves "title" and
        // "artist" to the card editors when findChild searches.
        e.setName (juce::String ("header:") + key);
        headerEditors[key] = &e;
        auto prev = previousValues.find (key);
        const bool chip = prev != previousValues.end() && prev->second.isNotEmpty();
        // At W = 600 the editor starts at 136 and ends at 488, 10 px before the cover button at
        // 498. With a chip it ends at 330 and the chip takes 338 to 488.
        e.setBounds (C + 40, y, chip ? W - 406 : W - 248, 30);
        if (chip)
            attachOldValueChip (e, key, W - 262, y + 3, 150, 24);
    }

    auto& fetch = make<juce::DrawableButton> (TRANS ("FetchITunesCover"), juce::DrawableButton::ImageOnButtonBackground);
    fetch.setTooltip (TRANS ("FetchITunesCover"));
    fetch.setColour (juce::DrawableButton::backgroundColourId, cardWhite);
    fetch.setColour (juce::DrawableButton::backgroundOnColourId, cardWhite);
    fetch.setColour (juce::DrawableButton::textColourId, Theme::Colours::dialogTextPrimary);
    // The button makes its own copy of the drawable, so the local one may be deleted at the end of
    // this statement.
    if (auto img = SvgIcons::createITunesCoverIcon (44.0f, Theme::Colours::dialogTextPrimary))
        fetch.setImages (img.get());
    fetch.setBounds (W - 102, 34, 74, 74);
    // The state comes from the flags rather than from the old button, because a rebuild in the
    // middle of a fetch or save would otherwise bring up an enabled button. The buttons of the
    // action bar follow the same rule.
    fetch.setEnabled (! isFetchingCover && ! isSaving);
    fetch.onClick = [this] { fetchOnlineCover(); };
    fetchCoverButton = &fetch;
}

void PropertiesWindow::addTagsActionBar (int W, int y)
{
    if (! isEditing)
    {
        auto& edit = make<IconButton> (TRANS ("EditTags"), icon (&SvgIcons::createEditIcon), 16.0f);
        edit.setName ("EditTags");
        colourSetA (edit);
        edit.setBounds (W - 148, y, 132, 32);
        edit.onClick = [this] { startEditing(); };
        return;
    }
    auto& fetch = make<IconButton> (TRANS ("FetchOnlineTags"), icon (&SvgIcons::createSearchIcon), 16.0f);
    fetch.setName ("FetchOnlineTags");
    colourSetB (fetch);
    fetch.setBounds (16, y, 132, 32);
    fetch.setEnabled (! isFetchingTags && ! isSaving);
    fetch.setTooltip (TRANS ("FetchOnlineTagsHint"));
    fetch.onClick = [this] { fetchOnlineTags(); };
    fetchTagsButton = &fetch;

    // A rebuild during a save restores the saving text from isSaving; any other message is gone
    // with the old label.
    auto& status = make<juce::Label> ("status", isSaving ? TRANS ("SavingTags") : juce::String());
    status.setFont (Theme::Fonts::getBodyFont (12.0f));
    status.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    status.setJustificationType (juce::Justification::centredLeft);
    // The label ends 24 px before Cancel: at W = 600 it spans 160 to 288, Cancel 312 to 444 and
    // Save 452 to 584.
    status.setBounds (160, y, W - 472, 32);
    statusLabel = &status;

    auto& cancel = make<IconButton> (TRANS ("Cancel"), icon (&SvgIcons::createCloseIcon), 16.0f);
    cancel.setName ("Cancel");
    colourSetB (cancel);
    cancel.setBounds (W - 288, y, 132, 32);
    cancel.setEnabled (! isSaving);
    cancel.onClick = [this] { cancelEditing(); };
    cancelButton = &cancel;

    auto& save = make<IconButton> (TRANS ("SaveChanges"), icon (&SvgIcons::createSaveIcon), 16.0f);
    save.setName ("SaveChanges");
    colourSetA (save);
    save.setBounds (W - 148, y, 132, 32);
    save.setEnabled (! isSaving);
    save.onClick = [this] { saveTags(); };
    saveButton = &save;
}

int PropertiesWindow::addLocationSection (int W, int y)
{
    addSectionHeader (y, W, TRANS ("Location"));
    juce::AttributedString text;
    text.append (trackData.filePath, Theme::Fonts::getBodyFont (14.0f), Theme::Colours::dialogTextPrimary);
    text.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    // Measures the wrapped path at the width the label below gets, so that the card grows with
    // long paths. Both widths must be changed together. The minimum of 32 is the height of the
    // reveal button.
    layout.createLayoutWithBalancedLineLengths (text, (float) (W - 236));
    int h = (int) layout.getHeight();
    if (h <= 32)
        h = 32;
    make<Card>().setBounds (16, y, W - 32, h + 24);
    auto& path = make<juce::Label> ("path", trackData.filePath);
    path.setFont (Theme::Fonts::getBodyFont (14.0f));
    path.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    path.setJustificationType (juce::Justification::centredLeft);
    path.setBounds (32, y, W - 236, h + 24);
    auto& reveal = make<IconButton> (TRANS ("RevealInExplorer"), icon (&SvgIcons::createFolderIcon), 16.0f);
    colourSetB (reveal);
    // Centres the 32 px button in a card of h + 24: half the remaining space is (h - 8) / 2, which
    // is 12 for the smallest card of 56.
    reveal.setBounds (W - 180, y + (h - 8) / 2, 148, 32);
    // The file is captured by value and its existence tested on each click, since it can be moved
    // or deleted while the window is open.
    reveal.onClick = [file = juce::File (trackData.filePath)]
    {
        if (file.existsAsFile())
            FileManagerReveal::reveal (file);
    };
    return y + h + 36;
}

// Places everything from top to bottom, each part starting where the previous one ended. In edit
// mode the header card spans 16 to 136, the action bar 144 to 176, and the location section begins
// at 184. A file that is not editable has no bar, and the location moves up into its place.
void PropertiesWindow::buildTrackPresentation (int W)
{
    const int H = isEditing ? 120 : 80, C = isEditing ? 96 : 56;
    const int a = W - 32;
    addCoverAndTitleRow (W, H, C);
    int y = H + 24;
    if (isEditable)
    {
        addTagsActionBar (W, y);
        y = H + 64;
    }
    y = addLocationSection (W, y);

    auto card = [&] (const char* header, int height, std::function<void (int&)> rows)
    {
        // Nothing compares `height` with the rows, which need 12 px at the top and 28 each: the
        // four of "Audio" reach 124 of its 140. Adding a row may therefore mean raising the
        // height. rowY is separate from y so that the next card follows the given height. The
        // returned value is the card's top, below its header.
        addSectionHeader (y, W, TRANS (header));
        make<Card>().setBounds (16, y, W - 32, height);
        int rowY = y + 12;
        rows (rowY);
        const int cardY = y;
        y = y + height + 12;
        return cardY;
    };
    auto& d = trackData;
    card ("MediaInfo", 120, [&] (int& r)
    {
        addTagRowInCard (r, a, TRANS ("Title"), "title", d.title, true);
        addTagRowInCard (r, a, TRANS ("Artist"), "artist", d.artist, true);
        addTagRowInCard (r, a, TRANS ("Album"), "album", d.album, false);
    });
    card ("Audio", 140, [&] (int& r)
    {
        addInfoRowInCard (r, a, TRANS ("Format"), orDash (d.format), false);
        addInfoRowInCard (r, a, TRANS ("Bitrate"), orDash (d.bitrate), false);
        addInfoRowInCard (r, a, TRANS ("SampleRate"), d.sampleRate < 1 ? "-" : StringUtil::formatFrequency (d.sampleRate), false);
        addInfoRowInCard (r, a, TRANS ("Channels"), d.numChannels < 1 ? "-" : juce::String (d.numChannels), false);
    });
    // Without a picture width the card is left out, and the cards after it move up because they
    // share y.
    if (d.videoWidth > 0)
        card ("Video", 100, [&] (int& r)
        {
            addInfoRowInCard (r, a, TRANS ("Resolution"), juce::String (d.videoWidth) + " x " + juce::String (d.videoHeight), false);
            addInfoRowInCard (r, a, TRANS ("FrameRate"), d.frameRate > 0.0 ? juce::String (d.frameRate, 2) + " fps" : juce::String ("-"), false);
        });
    card ("Details", 460, [&] (int& r)
    {
        addTagRowInCard (r, a, TRANS ("Subtitle"), "subtitle", d.subtitle, false);
        addTagRowInCard (r, a, TRANS ("Composer"), "composer", d.composer, false);
        addTagRowInCard (r, a, TRANS ("Conductor"), "conductor", d.conductor, false);
        addTagRowInCard (r, a, TRANS ("Lyricist"), "lyricist", d.lyricist, false);
        addTagRowInCard (r, a, TRANS ("Remixer"), "remixer", d.remixer, false);
        addTagRowInCard (r, a, TRANS ("Genre"), "genre", d.genre, false);
        addTagRowInCard (r, a, TRANS ("Year"), "year", d.year, false);
        addInfoRowInCard (r, a, TRANS ("ReleaseDate"), orDash (d.releaseDate), false);
        addTagRowInCard (r, a, TRANS ("Disc"), "discNumber", d.discNumber, false);
        addTagRowInCard (r, a, TRANS ("Track"), "trackNumber", d.trackNumber, false);
        addTagRowInCard (r, a, TRANS ("ISRC"), "isrc", d.isrc, false);
        addInfoRowInCard (r, a, TRANS ("Duration"), StringUtil::formatDuration (d.duration), false);
        addTagRowInCard (r, a, TRANS ("Copyright"), "copyright", d.copyright, false);
    });
    const int advancedY = card ("Advanced", 420, [&] (int& r)
    {
        addTagRowInCard (r, a, TRANS ("BPM"), "bpm", d.bpm, false);
        addTagRowInCard (r, a, TRANS ("Key"), "musicalKey", d.musicalKey, false);
        addTagRowInCard (r, a, TRANS ("Mood"), "mood", d.mood, false);
        addInfoRowInCard (r, a, TRANS ("Media"), orDash (d.media), false);
        addTagRowInCard (r, a, TRANS ("Publisher"), "publisher", d.publisher, false);
        addTagRowInCard (r, a, TRANS ("Grouping"), "grouping", d.grouping, false);
        addTagRowInCard (r, a, TRANS ("Language"), "language", d.language, false);
        addInfoRowInCard (r, a, TRANS ("Work"), orDash (d.work), false);
        addInfoRowInCard (r, a, TRANS ("SetSubtitle"), orDash (d.setSubtitle), false);
        addInfoRowInCard (r, a, TRANS ("EncodedBy"), orDash (d.encodedBy), false);
        addInfoRowInCard (r, a, TRANS ("Catalog #"), orDash (d.catalogNumber), false);
        addInfoRowInCard (r, a, TRANS ("Barcode"), orDash (d.barcode), false);
    });

    // Mirror each header editor and its card twin both ways.
    for (auto& [key, header] : headerEditors)
        if (auto* cardEditor = getFieldEditor (key); cardEditor != nullptr && cardEditor != header)
        {
            // setText with false sends no change message, so the two editors do not keep
            // triggering each other. This has to run after the cards are built, when
            // getFieldEditor returns the card's editor. Both pointers belong to the same build as
            // the callbacks that hold them.
            header->onTextChange = [header, cardEditor] { cardEditor->setText (header->getText(), false); };
            cardEditor->onTextChange = [header, cardEditor] { header->setText (cardEditor->getText(), false); };
        }

    // The last card is 420 high and 16 px stay free below it. A change to that card's height must
    // be carried into this sum.
    content->setSize (W, advancedY + 436);
}

void PropertiesWindow::buildFolderPresentation (int W)
{
    auto& path = make<juce::Label> ("folderPath", folderData.folderPath);
    path.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tBold, 12.0f));
    path.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    path.setBounds (24, 16, W - 48, 16);

    // The 78 covers two margins of 24 and three gaps of 10. What the division by four leaves over
    // goes to the gaps: at W = 601 the cards are 130 wide and the gaps 11, so the last card ends
    // at 577, exactly 24 px from the edge.
    const int cardW = (W - 78) / 4;
    const int gap = cardW > 0 ? ((W - 48) - 4 * cardW) / 3 : 0;
    struct Stat { juce::String value; const char* label; juce::Colour accent; };
    const Stat stats[] = { { juce::String (folderData.songCount), "Songs", juce::Colour (0xFF6366F1) },
                           { StringUtil::formatDuration (folderData.totalDuration), "Duration", Theme::Colours::dspFaderMeterMid },
                           { StringUtil::formatFileSize (folderData.totalSize), "Size", juce::Colour (0xFFF59E0B) },
                           { juce::String (folderData.subfolderCount), "Subfolders", Theme::Colours::statusGreen } };
    for (int i = 0; i < 4; ++i)
    {
        auto& c = make<FolderStatCard> (stats[i].value, TRANS (stats[i].label), stats[i].accent);
        // Named by the untranslated label, so findChild finds a card in any language.
        c.setName (stats[i].label);
        c.setBounds (24 + i * (cardW + gap), 42, cardW, 68);
    }
    const int y1 = addFolderDistSection (134, W, TRANS ("FormatDistribution"), folderData.formatDistribution, true);
    const int y2 = addFolderDistSection (y1 + 20, W, TRANS ("DurationDistribution"), folderData.durationDistribution, false);
    const int y3 = addFolderDistSection (y2 + 20, W, TRANS ("SizeDistribution"), folderData.sizeDistribution, false);
    content->setSize (W, y3 + 24);
}

// Returns the first free line below the section. The title with its gap takes 26 px, the bars 28
// each plus 4, and 4 more follow, so five items move y on by 174. An empty list, as the formats of
// a folder without tracks, leaves just the title and returns after 26.
int PropertiesWindow::addFolderDistSection (int y, int W, const juce::String& title, const std::vector<FolderDistributionItem>& items,
                                            bool showPercent)
{
    auto& l = make<juce::Label> (title, title);
    l.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 13.0f));
    l.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    l.setBounds (24, y, W - 48, 20);
    if (items.empty())
        return y + 26;
    const int n = (int) items.size();
    auto& bar = make<FolderDistributionBar> (items, showPercent);
    bar.setName ("bar:" + title);
    bar.setBounds (24, y + 26, W - 48, 28 * n + 4);
    return y + 28 * n + 34;
}
