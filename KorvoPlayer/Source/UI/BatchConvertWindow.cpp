/*
 * Converts a ticked list of audio files to WAV, FLAC or OGG Vorbis in one output folder, behind a
 * resizable window. The message thread owns the window state: startConversion checks the choices,
 * copies them and launches a worker thread, which runs convertOne on one file after another. The
 * worker reports back through posted messages that check a SafePointer first, and the last of
 * them, finishRun, makes the controls usable again. Cancelling goes the other way, through the
 * cancelRequested flag, which the worker polls between files and between blocks of samples.
 */
#include "UI/BatchConvertWindow.h"
#include "Platform/WorkArea.h"

#include "Utils/AudioIO/CoreAudioAudioFormat.h"
#include "Platform/FileDialog.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/Controls/TickList.h"
#include "UI/Theme/Theme.h"
#include "Utils/AudioIO/DsdAudioFormat.h"
#include "Utils/SafeFileIO.h"
#include "Utils/StringUtil.h"

namespace
{
// Hands a writer the stream of a temporary file it does not own.
class BorrowedOutputStream : public juce::OutputStream
{
public:
    // A JUCE writer deletes the stream it was given. Here it deletes only this wrapper; the target
    // stays with the caller and has to outlive it.
    explicit BorrowedOutputStream (juce::OutputStream& s) : target (s) {}
    void flush() override { target.flush(); }
    // Seeking has to reach the target too: a WAV writer goes back to the start to complete its
    // header once the length is known.
    bool setPosition (juce::int64 p) override { return target.setPosition (p); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t n) override { return target.write (data, n); }

private:
    juce::OutputStream& target;
};

} // namespace

// The ids must run 1, 2, 3 in table order: the combo box hands the id to convertOne, which indexes
// the table with id - 1 and does not search it. The extension both names the output and selects
// the writer.
const BatchConvertWindow::Format BatchConvertWindow::formats[3] = { { 1, "WAV", ".wav" }, { 2, "FLAC", ".flac" }, { 3, "OGG Vorbis", ".ogg" } };
// The last two values are the bit depth and the quality option index passed to the writer. Medium
// and Low share 16 bits and differ only in the index.
const BatchConvertWindow::Quality BatchConvertWindow::qualities[3] = { { 1, "High", 24, 6 }, { 2, "Medium", 16, 4 }, { 3, "Low", 16, 2 } };

//==============================================================================
void BatchConvertListBoxModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool highlighted)
{
    // A ListBox may ask for rows beyond the last item, so the row is checked before the item is
    // touched.
    if (row < 0 || row >= items.size())
        return;
    const auto& item = items.getReference (row);
    if (highlighted)
        g.fillAll (Theme::Colours::accentPink.withAlpha ((juce::uint8) 0x1F));
    else if (row % 2 == 1)
        g.fillAll (Theme::Colours::backgroundSurface);
    // A progress of exactly 0 draws no bar. In between, the bar covers that share of the row: 0.25
    // in a row 528 px wide fills 132 px. From 1 on, the whole row gets a fainter tint.
    if (item.progress > 0.0f && item.progress < 1.0f)
    {
        g.setColour (Theme::Colours::accentPink.withAlpha ((juce::uint8) 0x2E));
        g.fillRect (0.0f, 0.0f, item.progress * (float) width, (float) height);
    }
    else if (item.progress >= 1.0f)
        g.fillAll (Theme::Colours::accentPink.withAlpha ((juce::uint8) 0x14));
    // The tick shows item.selected, the flag that decides what is converted. It is separate from
    // the list box's own highlighted rows.
    ticklist::paintTick (g, height, item.selected, Theme::Colours::separator.withAlpha ((juce::uint8) 0x80));
    g.setColour (Theme::Colours::textPrimary);
    g.setFont (Theme::Fonts::getBodyFont (12.0f));
    g.drawText (item.displayName, 32, 0, width - 84, height, juce::Justification::centredLeft, true);
    g.setFont (Theme::Fonts::getCaptionFont (10.0f));
    g.setColour (item.progress >= 1.0f ? Theme::Colours::accentPink : Theme::Colours::textSecondary);
    g.drawText (StringUtil::formatPercent (item.progress, 0), width - 54, 0, 44, height, juce::Justification::centredRight, true);
}

// Changes the ticks by way of ticklist::click, which is also given lastClickedRow and reports
// whether there is something to update. On false, neither the repaint nor the callback happens.
void BatchConvertListBoxModel::clickRow (int row, bool shift, bool commandOrCtrl)
{
    if (! ticklist::click (items, row, shift, commandOrCtrl, lastClickedRow, [] (const BatchConvertItem&) { return false; }))
        return;
    if (listBox != nullptr)
        listBox->repaint();
    if (onSelectionChanged)
        onSelectionChanged();
}

void BatchConvertListBoxModel::listBoxItemClicked (int row, const juce::MouseEvent& e)
{
    // On Windows and Linux JUCE's command modifier is Ctrl itself; on macOS they are two keys, and
    // either one counts here.
    clickRow (row, e.mods.isShiftDown(), e.mods.isCommandDown() || e.mods.isCtrlDown());
}

//==============================================================================
void BatchConvertWindow::registerFormats (juce::AudioFormatManager& registry)
{
    // The framework's basic formats without its MP3 reader, which ignores the encoder's delay and
    // padding (an MP3 came out 1,332 frames long at 44.1 kHz, shifted by 1,105): MP3 goes to the
    // system decoder, as it does where the basic formats are the system's own.
    registry.registerFormat (new juce::WavAudioFormat(), false);
    // Order matters: the manager offers a file to the formats in the order of registration, and a
    // search by extension returns the first match. With the system decoder last, JUCE's own
    // formats supply the WAV, FLAC and OGG writers. The manager takes ownership of each format.
    registry.registerFormat (new juce::AiffAudioFormat(), false);
    registry.registerFormat (new juce::FlacAudioFormat(), false);
    registry.registerFormat (new juce::OggVorbisAudioFormat(), false);
    registry.registerFormat (new DsdAudioFormat(), false);
    registry.registerFormat (new CoreAudioAudioFormat(), false);
}

BatchConvertWindow::BatchConvertWindow()
    : juce::DocumentWindow (TRANS ("BatchConvert"), Theme::Colours::backgroundSurface, juce::DocumentWindow::allButtons)
{
    setOpaque (false);
    setUsingNativeTitleBar (false);
    WorkArea::keepInWorkArea (*this);
    setTitleBarHeight (36);
    setLookAndFeel (&lookAndFeel);
    registerFormats (formatManager);

    auto* content = new juce::Component();
    // The content component lets clicks on its empty parts through to the window, while its child
    // controls still receive theirs.
    content->setInterceptsMouseClicks (false, true);
    setContentOwned (content, false);

    auto label = [content] (juce::Label& l, const juce::String& key)
    {
        l.setText (TRANS (key), juce::dontSendNotification);
        l.setFont (Theme::Fonts::getBodyFont (12.0f));
        l.setColour (juce::Label::textColourId, Theme::Colours::textPrimary);
        content->addAndMakeVisible (l);
    };
    label (formatLabel, "OutputFormat");
    label (qualityLabel, "Quality:");
    label (folderLabel, "OutputFolder");

    auto combo = [content] (juce::ComboBox& box)
    {
        box.setColour (juce::ComboBox::backgroundColourId, Theme::Colours::inputBg);
        box.setColour (juce::ComboBox::textColourId, Theme::Colours::textPrimary);
        box.setColour (juce::ComboBox::outlineColourId, Theme::Colours::separator);
        box.setColour (juce::ComboBox::arrowColourId, Theme::Colours::textSecondary);
        content->addAndMakeVisible (box);
    };
    for (const auto& f : formats)
        formatBox.addItem (f.label, f.id);
    for (const auto& q : qualities)
        qualityBox.addItem (TRANS (q.labelKey), q.id);
    formatBox.setSelectedId (1, juce::dontSendNotification);
    qualityBox.setSelectedId (1, juce::dontSendNotification);
    combo (formatBox);
    combo (qualityBox);

    folderEditor.setColour (juce::TextEditor::backgroundColourId, Theme::Colours::inputBg);
    folderEditor.setColour (juce::TextEditor::textColourId, Theme::Colours::textPrimary);
    folderEditor.setColour (juce::TextEditor::outlineColourId, Theme::Colours::separator);
    // Typed text becomes the output folder on Return or on focus loss, not on each key press.
    folderEditor.onReturnKey = [this]
    {
        takeFolderText();
        folderEditor.giveAwayKeyboardFocus();
    };
    folderEditor.onFocusLost = [this] { takeFolderText(); };
    content->addAndMakeVisible (folderEditor);

    auto button = [content] (juce::TextButton& b, const juce::String& key, juce::Colour bg, juce::Colour text)
    {
        b.setButtonText (TRANS (key));
        b.setColour (juce::TextButton::buttonColourId, bg);
        b.setColour (juce::TextButton::buttonOnColourId, bg);
        b.setColour (juce::TextButton::textColourOffId, text);
        b.setColour (juce::TextButton::textColourOnId, text);
        content->addAndMakeVisible (b);
    };
    button (browseButton, "Browse...", Theme::Colours::inputBg, Theme::Colours::textPrimary);
    button (selectAllButton, "SelectAll", Theme::Colours::inputBg, Theme::Colours::textPrimary);
    button (deselectAllButton, "DeselectAll", Theme::Colours::inputBg, Theme::Colours::textPrimary);
    button (convertButton, "Convert", Theme::Colours::accentPink, Theme::Colours::white);
    button (cancelButton, "Cancel", Theme::Colours::inputBg, Theme::Colours::textPrimary);
    cancelButton.setEnabled (false);
    browseButton.onClick = [this] { browseOutputFolder(); };
    convertButton.onClick = [this] { startConversion(); };
    // Only raises the flag. The worker sees it before its next block or file, and the controls
    // come back in finishRun.
    cancelButton.onClick = [this] { cancelRequested->store (true); };
    // Ticks are written straight into the items, past clickRow, so the repaint and the count in
    // the status line have to be triggered here.
    auto setAll = [this] (bool value)
    {
        for (auto& item : listModel.items)
            item.selected = value;
        fileList.repaint();
        if (listModel.onSelectionChanged)
            listModel.onSelectionChanged();
    };
    selectAllButton.onClick = [setAll] { setAll (true); };
    deselectAllButton.onClick = [setAll] { setAll (false); };

    progressBar.setColour (juce::ProgressBar::foregroundColourId, Theme::Colours::accentPink);
    progressBar.setColour (juce::ProgressBar::backgroundColourId, Theme::Colours::inputBg);
    progressBar.setPercentageDisplay (false);
    content->addAndMakeVisible (progressBar);

    statusLabel.setText (TRANS ("Ready"), juce::dontSendNotification);
    statusLabel.setFont (Theme::Fonts::getBodyFont (16.0f));
    statusLabel.setColour (juce::Label::textColourId, Theme::Colours::textValue);
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    content->addAndMakeVisible (statusLabel);

    fileList.setModel (&listModel);
    fileList.setMultipleSelectionEnabled (true);
    fileList.setRowHeight (32);
    fileList.getViewport()->setSingleStepSizes (20, 32);
    fileList.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    content->addAndMakeVisible (fileList);
    listModel.listBox = &fileList;
    // Counts afresh on each change and writes, for example, "3 / 10" followed by the translated
    // word. During a run the text stands until the next "Converting" message.
    listModel.onSelectionChanged = [this]
    {
        int ticked = 0;
        for (const auto& item : listModel.items)
            ticked += item.selected ? 1 : 0;
        statusLabel.setText (juce::String (ticked) + " / " + juce::String (listModel.items.size()) + " " + TRANS ("selected"),
                             juce::dontSendNotification);
    };

    // Takes a translation key, not finished text. The box is asynchronous, so startConversion
    // returns while it is still open.
    showWarning = [] (const juce::String& key)
    {
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("BatchConvert"), TRANS (key));
    };
    notify = [] (const juce::String& title, const juce::String& text)
    {
        NotificationManager::getInstance().showSystemNotification (title, text, NotificationToast::Style::Info, {}, {}, {}, {});
    };

    setResizable (true, true);
    setResizeLimits (480, 420, 1600, 1400);
    setSize (560, 520);
}

// Asks a running worker to stop but does not wait for it; a caller who needs it ended calls
// stopAndWait first. The worker's later messages find their SafePointer empty and do nothing.
BatchConvertWindow::~BatchConvertWindow()
{
    cancelRequested->store (true);
    // The list lets go of its model, and the window of its content and look-and-feel, while the
    // members still exist. The base class destructor runs after the members are gone and must not
    // find a pointer to them.
    fileList.setModel (nullptr);
    clearContentComponent();
    setLookAndFeel (nullptr);
}

void BatchConvertWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();
}

void BatchConvertWindow::paint (juce::Graphics& g)
{
    juce::DocumentWindow::paint (g); // the background colour and the 36 px title bar
    g.setColour (Theme::Colours::backgroundMain.withAlpha ((juce::uint8) 0xA6));
    g.fillRect (getLocalBounds().withTrimmedTop (getTitleBarHeight()));
    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x4C));
    g.drawRect (getLocalBounds(), 1);
    // The status strip is painted by the window itself, beneath the label that resized gives the
    // same bounds. Before a layout has set the area, its height is 0 and it is skipped.
    if (statusArea.getHeight() >= 1)
    {
        g.setColour (juce::Colour (0xFF2A2520));
        g.fillRect (statusArea);
        g.setColour (juce::Colour (0xFF44382A));
        g.fillRect (statusArea.getX(), statusArea.getY(), statusArea.getWidth(), 1);
    }
}

// All rectangles are worked out in window coordinates and converted by toContent at the end,
// because the controls are children of the content component. The base class call comes first
// since it places that component, whose position is the offset.
void BatchConvertWindow::resized()
{
    juce::DocumentWindow::resized();
    const int top = getTitleBarHeight();
    auto area = getLocalBounds().withTrimmedTop (top).reduced (16, 0);
    auto centred = [] (juce::Rectangle<int> row, int h) { return row.withSizeKeepingCentre (row.getWidth(), h); };
    auto* content = getContentComponent();
    // Setting the title bar height in the constructor already triggers a layout, before there is a
    // content component. The fallback covers that case.
    const auto origin = content != nullptr ? content->getPosition() : juce::Point<int> (0, top);
    const auto toContent = [origin] (juce::Rectangle<int> r) { return r - origin; };

    auto row1 = area.withTrimmedTop (10).withHeight (32);
    formatLabel.setBounds (toContent (row1.removeFromLeft (110)));
    row1.removeFromLeft (8);
    formatBox.setBounds (toContent (centred (row1.removeFromLeft (140), 22)));
    row1.removeFromLeft (16);
    qualityLabel.setBounds (toContent (row1.removeFromLeft (60)));
    row1.removeFromLeft (8);
    // At the minimum width of 480 the row has 448 px and 342 are used up by now, so this box gets
    // the remaining 106 instead of 120.
    qualityBox.setBounds (toContent (centred (row1.removeFromLeft (120), 22)));

    auto row2 = area.withTrimmedTop (10 + 32 + 4).withHeight (32);
    folderLabel.setBounds (toContent (row2.removeFromLeft (110)));
    row2.removeFromLeft (8);
    browseButton.setBounds (toContent (centred (row2.removeFromLeft (80), 22)));
    row2.removeFromLeft (8);
    folderEditor.setBounds (toContent (centred (row2, 22)));

    const int listTop = top + 10 + 32 + 4 + 32 + 4;
    // At a height of 520 the list runs from y = 118 to 436, four pixels above the button row. In a
    // very low window its height stops at 0.
    fileList.setBounds (toContent ({ area.getX(), listTop, area.getWidth(), juce::jmax (0, getHeight() - 84 - listTop) }));

    // Convert and Cancel first: in a narrow window the progress bar gives up its width, not them
    // (the row needs 570 px, more than the window's start width).
    auto buttons = juce::Rectangle<int> (area.getX(), getHeight() - 80, area.getWidth(), 32);
    cancelButton.setBounds (toContent (centred (buttons.removeFromRight (80), 22)));
    buttons.removeFromRight (8);
    convertButton.setBounds (toContent (centred (buttons.removeFromRight (80), 22)));
    selectAllButton.setBounds (toContent (centred (buttons.removeFromLeft (90), 22)));
    buttons.removeFromLeft (8);
    deselectAllButton.setBounds (toContent (centred (buttons.removeFromLeft (100), 22)));
    buttons.removeFromLeft (16);
    // At the start width of 560 the area is 528 px; buttons and gaps take 382 and 16 stay free, so
    // the bar gets 130. At the minimum width of 480 it gets 50, and from 570 on its full 140.
    progressBar.setBounds (toContent (centred (buttons.removeFromLeft (juce::jmin (140, juce::jmax (0, buttons.getWidth() - 16))), 22)));

    statusArea = { area.getX(), getHeight() - 44, area.getWidth(), 34 };
    statusLabel.setBounds (toContent (statusArea));
}

void BatchConvertWindow::closeButtonPressed()
{
    // Closing only hides the window and does not touch cancelRequested, so a run goes on. The
    // callback comes last, after this method has finished with its members.
    setVisible (false);
    if (onClose)
        onClose();
}

// Replaces the whole list; every new file starts ticked with no progress. The list box has to be
// told by updateContent, as it does not watch the array.
void BatchConvertWindow::setFiles (const juce::Array<juce::File>& files)
{
    listModel.items.clearQuick();
    for (const auto& f : files)
        listModel.items.add ({ f, f.getFileName(), true, 0.0f });
    fileList.updateContent();
    fileList.repaint();
    if (listModel.onSelectionChanged)
        listModel.onSelectionChanged();
}

// Empty text keeps the folder chosen before. Whether the folder exists is not checked here but in
// startConversion.
void BatchConvertWindow::takeFolderText()
{
    const auto text = folderEditor.getText().trim();
    // getChildFile returns an absolute path as it is and resolves a relative one: "out" becomes a
    // folder below the working directory, while "/music/out" stays "/music/out".
    if (text.isNotEmpty())
        outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

void BatchConvertWindow::browseOutputFolder()
{
    folderChooser = std::make_unique<korvo::platform::FileDialog> (TRANS ("Select Output Folder"), korvo::platform::FileDialog::startFor (outputFolder), "*");
    folderChooser->setOwner (this);
    // The dialog answers later, when the window may be gone, so the callback holds a SafePointer
    // and not this.
    juce::Component::SafePointer<BatchConvertWindow> safe (this);
    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [safe] (const juce::Array<juce::File>& answer)
                                {
                                    if (safe == nullptr)
                                        return;
                                    // An empty answer, as after a cancelled dialog, leaves the old
                                    // folder in place.
                                    const auto chosen = answer.isEmpty() ? juce::File() : answer[0];
                                    if (chosen.getFullPathName().isNotEmpty() && chosen.isDirectory())
                                    {
                                        safe->outputFolder = chosen;
                                        safe->folderEditor.setText (chosen.getFullPathName(), true);
                                    }
                                    // Released last, once the answer has been read. Until then the
                                    // member keeps the dialog alive, since launchAsync returns at
                                    // once.
                                    safe->folderChooser.reset();
                                });
}

// Returns the first name not in use: if "song.wav" and "song (2).wav" exist, the result is "song
// (3).wav". A WAV converted to WAV in its own folder therefore gets a new name beside the source.
// The name is only free at the moment of the check; convertOne deals with one taken afterwards.
juce::File BatchConvertWindow::freeOutputName (const juce::File& folder, const juce::String& baseName, const juce::String& extension)
{
    auto candidate = folder.getChildFile (baseName + extension);
    for (int n = 2; candidate.exists() && n < 100000; ++n)
        candidate = folder.getChildFile (baseName + " (" + juce::String (n) + ")" + extension);
    return candidate;
}

// Runs on the worker thread and touches no window state: everything comes in as arguments, and
// progress leaves through the callback. Returns the written file, or an empty File when the source
// can't be read, no writer is found, writing fails or stop was raised.
juce::File BatchConvertWindow::convertOne (juce::AudioFormatManager& registry, const juce::File& source, const juce::File& folder,
                                          int formatId, int qualityId, const std::atomic<bool>& stop,
                                          const std::function<void (float)>& progress)
{
    std::unique_ptr<juce::AudioFormatReader> reader (registry.createReaderFor (source));
    if (reader == nullptr)
        return {};
    // Ids outside 1 to 3 are pulled into range, so 0, a combo box without a selection, means the
    // first entry.
    const auto* format = &formats[juce::jlimit (1, 3, formatId) - 1];
    const auto* quality = &qualities[juce::jlimit (1, 3, qualityId) - 1];
    auto* writerFormat = registry.findFormatForFileExtension (format->extension);
    if (writerFormat == nullptr)
        return {};

    const auto length = reader->lengthInSamples;
    const int channels = (int) reader->numChannels;
    bool stopped = false;
    // Two tries: a file that took the free name meanwhile only moves the output one number on.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto target = freeOutputName (folder, source.getFileNameWithoutExtension(), format->extension);
        juce::String error;
        const bool ok = korvo::safeio::writeFileAtomicallyStreamed (
            target,
            [&] (juce::OutputStream& out)
            {
                // On success the writer owns the wrapper and deletes it. When createWriterFor
                // returns null, ownership has stayed here, hence the delete below.
                auto* borrowed = new BorrowedOutputStream (out);
                std::unique_ptr<juce::AudioFormatWriter> writer (
                    writerFormat->createWriterFor (borrowed, reader->sampleRate, (unsigned int) channels, quality->bits, {}, quality->optionIndex));
                if (writer == nullptr)
                {
                    delete borrowed;
                    return false;
                }
                juce::AudioBuffer<float> buffer (juce::jmax (1, channels), 4096);
                // Starts at -1 so that the first block is always reported.
                float lastPosted = -1.0f;
                // Works in blocks of 4096 samples, the last one shorter: 10,000 samples give 4096,
                // 4096 and 1808. With a length of 0 the loop is skipped, and with it the division
                // by length.
                for (juce::int64 pos = 0; pos < length;)
                {
                    if (stop.load())
                    {
                        // Remembered outside the callback, so that a cancelled write is not taken
                        // for a name clash and tried again.
                        stopped = true;
                        return false;
                    }
                    const auto n = (int) juce::jmin ((juce::int64) 4096, length - pos);
                    reader->read (&buffer, 0, n, pos, true, true);
                    if (! writer->writeFromAudioSampleBuffer (buffer, 0, n))
                        return false;
                    pos += n;
                    const auto done = (float) ((double) pos / (double) length);
                    // Reports only after more than one percent of new progress, which keeps a long
                    // file to about a hundred messages. The final 1.0 may be left out here;
                    // startConversion sets it once the file is in place.
                    if (progress && done - lastPosted > 0.01f)
                    {
                        progress (done);
                        lastPosted = done;
                    }
                }
                writer.reset(); // completes the stream (headers, last pages) before the rename
                return true;
            },
            error, false);
        if (ok)
            return target;
        // Only an error text beginning with "exists" leads to the second try, which picks a new
        // name and encodes again from sample 0.
        if (stopped || ! error.startsWith ("exists"))
            return {};
    }
    return {};
}

void BatchConvertWindow::startConversion()
{
    // The flag stays set until finishRun has run on the message thread, so two runs can't overlap
    // in one window.
    if (isConverting.load())
        return;
    // The editor reports its focus loss by a posted message, which a quick click comes before.
    takeFolderText();
    for (auto& item : listModel.items)
        item.progress = 0.0f;
    fileList.repaint();

    juce::Array<juce::File> files;
    // Remembers each file's row in the full list: with rows 0 and 3 ticked, the second file
    // reports its progress to row 3.
    juce::Array<int> rows;
    for (int i = 0; i < listModel.items.size(); ++i)
        if (listModel.items.getReference (i).selected)
        {
            files.add (listModel.items.getReference (i).file);
            rows.add (i);
        }
    if (files.isEmpty())
    {
        statusLabel.setText (TRANS ("NoFilesSelected"), juce::dontSendNotification);
        return;
    }
    if (outputFolder == juce::File())
        return showWarning ("SelectOutputFolder");
    if (! outputFolder.isDirectory())
        return showWarning ("OutputFolderNotExist");

    // Set only after all checks have passed; the early returns above leave the window ready for
    // another try. The cancel flag is cleared because an earlier stopAndWait or click may have
    // left it raised.
    isConverting = true;
    cancelRequested->store (false);
    for (auto* c : { (juce::Component*) &convertButton, (juce::Component*) &formatBox, (juce::Component*) &qualityBox,
                     (juce::Component*) &browseButton })
        c->setEnabled (false);
    cancelButton.setEnabled (true);
    statusLabel.setText ({}, juce::dontSendNotification);

    juce::Component::SafePointer<BatchConvertWindow> safe (this);
    // The worker must not read controls, so the choices are copied on the message thread. A later
    // change of folder does not affect the run.
    const auto formatId = formatBox.getSelectedId(), qualityId = qualityBox.getSelectedId();
    const auto folder = outputFolder;
    auto stop = cancelRequested;
    // A manual-reset event: once signalled it stays so, and any number of later waits return at
    // once. Each run gets its own, shared with the worker so that it outlives the window if need
    // be.
    workerEnded = std::make_shared<juce::WaitableEvent> (true);
    juce::Thread::launch ([safe, files, rows, formatId, qualityId, folder, stop, ended = workerEnded]
    {
        // A registry of the worker's own: the window may go while the run goes on.
        juce::AudioFormatManager registry;
        registerFormats (registry);
        const int n = files.size();
        int converted = 0;
        // The way back to the window: f runs on the message thread, where the pointer is tested
        // right before use. Messages arrive in the order posted, so finishRun comes after all
        // progress updates.
        auto post = [safe] (std::function<void (BatchConvertWindow&)> f)
        {
            juce::MessageManager::callAsync ([safe, f]
            {
                if (safe != nullptr)
                    f (*safe);
            });
        };
        auto setRow = [post] (int row, float value)
        {
            post ([row, value] (BatchConvertWindow& w)
            {
                // setFiles may have put in a shorter list since the message was posted, so the row
                // is checked against the current size.
                if (row < w.listModel.items.size())
                {
                    w.listModel.items.getReference (row).progress = value;
                    w.fileList.repaint();
                }
            });
        };
        for (int i = 0; i < n; ++i)
        {
            if (safe == nullptr || stop->load())
                break;
            const auto name = files[i].getFileName();
            post ([name, i, n] (BatchConvertWindow& w)
            {
                w.statusLabel.setText (TRANS ("Converting") + ": " + name, juce::dontSendNotification);
                // Progress counts files, not samples: the second of four starts at 0.25 and ends
                // at 0.5. A failed file posts no end value, but the start of the next one brings
                // the same number.
                w.overallProgress = (double) i / n;
            });
            const int row = rows[i];
            const auto out = convertOne (registry, files[i], folder, formatId, qualityId, *stop, [setRow, row] (float p) { setRow (row, p); });
            if (out == juce::File())
            {
                setRow (row, 0.0f); // unreadable, unwritable or stopped: nothing left behind, not counted
                continue;
            }
            setRow (row, 1.0f);
            post ([i, n] (BatchConvertWindow& w) { w.overallProgress = (double) (i + 1) / n; });
            ++converted;
        }
        // Posted after a cancelled run as well, since this is what unlocks the controls. The event
        // is signalled after the post, as the worker's last step.
        post ([converted] (BatchConvertWindow& w) { w.finishRun (converted); });
        ended->signal();
    });
}

// Raises the cancel flag and blocks up to timeoutMs for the worker; true means it has ended or no
// run was ever started, false that time ran out. The worker only posts messages and never waits
// for the message thread, so calling this from there can't deadlock. finishRun may still be queued
// when it returns.
bool BatchConvertWindow::stopAndWait (int timeoutMs)
{
    if (workerEnded == nullptr)
        return true;
    cancelRequested->store (true);
    return workerEnded->wait (timeoutMs);
}

void BatchConvertWindow::finishRun (int count)
{
    // Read before the flag is cleared below, as the status text depends on it.
    const bool stopped = cancelRequested->load();
    isConverting = false;
    cancelRequested->store (false);
    for (auto* c : { (juce::Component*) &convertButton, (juce::Component*) &formatBox, (juce::Component*) &qualityBox,
                     (juce::Component*) &browseButton })
        c->setEnabled (true);
    cancelButton.setEnabled (false);
    overallProgress = 0.0;
    statusLabel.setText (TRANS (stopped ? "ConversionCancelled" : "ConversionComplete"), juce::dontSendNotification);
    // The translated text serves as the format string, so every translation of FilesConvertedCount
    // has to take exactly one int.
    if (notify)
        notify (TRANS ("ConversionComplete"), juce::String::formatted (TRANS ("FilesConvertedCount"), count));
}
