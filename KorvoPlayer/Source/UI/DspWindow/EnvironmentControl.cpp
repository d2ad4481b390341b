/*
 * Drives the panel where the user picks, imports, previews and deletes ambience sounds and sets
 * two gains. The processor's parameters are the state that counts: edits read them, change a field
 * and write them back, and updateFromProcessor shows them again. Choosing a sound raises
 * loadPending, which drops when the processor answers through onLoadFinished. Imports copy files
 * on a worker thread and come back to the message thread in importFinished, one batch after
 * another. A preview is a chain of reader, transport and player hung on the device manager, taken
 * down by stopPreview.
 */
#include "UI/DspWindow/EnvironmentControl.h"
#include "UI/DspWindow/DSPUndo.h"
#include "UI/DspWindow/EffectTabKit.h"
#include "UI/DspWindow/PanelFaders.h"
#include "UI/Theme/Theme.h"
#include "Utils/DroppedPaths.h"
#include "Utils/LogLine.h"
#include "Utils/SafeFileIO.h"

#include <mutex>

namespace
{
// Copies `files` into the user folder under free names and returns the names of those that open
// as sounds. Any thread; one import at a time, since each picks its names from the folder's
// contents.
juce::StringArray copyIntoUserFolder (const juce::Array<juce::File>& files)
{
    // Kept for the life of the process: a copy may still run while the program ends.
    static auto* oneAtATime = new std::mutex();
    const std::lock_guard<std::mutex> hold (*oneAtATime);
    juce::StringArray imported;
    const auto dir = EnvironmentProcessor::getUserEnvironmentDir();
    for (const auto& file : files)
    {
        if (! file.existsAsFile())
            continue;
        // The folder is made on demand, so it need not exist before the first import; when it
        // cannot be made, this file is skipped and the next one tries again.
        if (! dir.isDirectory() && ! dir.createDirectory().wasOk())
            continue;
        auto own = file.getFileName();
        // A dot file would be hidden and never listed: its leading dots go.
        if (own.startsWithChar ('.'))
            own = own.trimCharactersAtStart (".");
        if (! EnvironmentProcessor::isBareName (own))
            continue;
        const int dot = own.lastIndexOfChar ('.');
        const auto base = dot > 0 ? own.substring (0, dot) : own;
        const auto extension = dot > 0 ? own.substring (dot) : juce::String();
        const auto taken = EnvironmentProcessor::scanAvailableFiles();
        auto name = own;
        // With "rain.wav" and "rain (1).wav" taken, n reaches 2 and the copy becomes "rain
        // (2).wav". The list holds built-in names too, and the check on disk catches entries the
        // scan does not return.
        for (int n = 1; taken.contains (name) || dir.getChildFile (name).exists(); ++n)
            name = base + " (" + juce::String (n) + ")" + extension;
        const auto target = dir.getChildFile (name);
        // A copy cut short by a full disk would still open, with its header's full length.
        if (juce::String error; ! korvo::safeio::copyFile (file, target, error))
        {
            korvo::logLine ("[DSP] Sound not imported: " + error);
            continue;
        }
        std::unique_ptr<juce::AudioFormatReader> reader (EnvironmentProcessor::getSharedFormatManager().createReaderFor (target));
        if (reader == nullptr || reader->lengthInSamples <= 0)
        {
            // The reader holds the file open, and Windows refuses to delete an open file, so it is
            // closed first.
            reader.reset();
            target.deleteFile();
            continue;
        }
        imported.add (name);
    }
    return imported;
}
} // namespace

// The processor may be null, so each use of it in this class is guarded. The device manager is
// kept as a bare pointer and must outlive the panel, whose destructor may still call it.
EnvironmentControl::EnvironmentControl (EnvironmentProcessor* p, juce::AudioDeviceManager& dm)
    : processor (p), deviceManager (&dm),
      resetButton ("Reset", effecttab::resetIcon),
      card (TRANS ("Mix"))
{
    titleLabel.setText (TRANS ("Environment"), juce::dontSendNotification);
    onPowerChanged = [this] (bool on)
    {
        if (processor != nullptr)
            processor->bypassed.store (! on);
    };

    addResetButton (resetButton);
    const std::pair<juce::TextButton*, const char*> buttons[] = {
        { &refreshButton, "Refresh" }, { &importButton, "Import" }, { &previewButton, "Preview" }, { &deleteButton, "Delete" } };
    for (auto& [b, key] : buttons)
    {
        b->setButtonText (TRANS (key));
        b->setColour (juce::TextButton::buttonColourId, Theme::Colours::inputBg);
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xFFE8A635u));
        addAndMakeVisible (b);
    }
    refreshButton.onClick = [this] { rebuildFileList(); };
    importButton.onClick = [this] { importSound(); };
    previewButton.onClick = [this] { togglePreview(); };
    deleteButton.onClick = [this] { deleteSelectedSound(); };

    effecttab::styleComboLabel (soundLabel, TRANS ("Sound"));
    addAndMakeVisible (soundLabel);

    soundBox.setTextWhenNothingSelected (TRANS ("SelectSound"));
    soundBox.onChange = [this]
    {
        if (processor != nullptr)
            applyFileName (getSelectedName());
    };
    addAndMakeVisible (soundBox);

    if (processor != nullptr)
    {
        // The processor posts its answer to the message thread; it may arrive after this panel
        // is gone, so the callback holds a safe pointer and never `this`.
        juce::Component::SafePointer<EnvironmentControl> safe (this);
        processor->onLoadFinished = [safe] (bool ok, juce::String name)
        {
            if (auto* c = safe.getComponent())
                c->loadFinished (ok, name);
        };
    }

    addAndMakeVisible (card);
    setupFaderWithUndoScope (inputFader, TRANS ("Input"), 0.0, 1.0, 0.01, 0.6, FaderType::Percentage, FaderStyle::Meter);
    setupFaderWithUndoScope (gainFader, TRANS ("Gain"), 0.0, 1.0, 0.01, 0.6, FaderType::Percentage, FaderStyle::Meter);

    rebuildFileList();
    updateFromProcessor();
    // A processor with no sound chosen gets the first in the list, a built-in one if there is any.
    // It is set directly, without the loading state that applyFileName would show.
    if (processor != nullptr && processor->getParameters().fileName.isEmpty() && ! soundList.isEmpty())
    {
        auto q = processor->getParameters();
        q.fileName = soundList[0];
        processor->setParameters (q);
        selectName (q.fileName);
        updateDeleteButtonState();
    }
}

EnvironmentControl::~EnvironmentControl()
{
    // The device manager holds a bare pointer to previewPlayer, so the callback must be removed
    // before the members are destroyed.
    stopPreview();
    chooser.reset();
}

juce::String EnvironmentControl::displayNameFor (const juce::String& fileName)
{
    // "rain.wav" gives "rain", while ".wav" stays whole because its dot is at 0. "rain.wav" and
    // "rain.ogg" read the same in the box, so entries are told apart by id and not by text.
    const int dot = fileName.lastIndexOfChar ('.');
    return dot > 0 ? fileName.substring (0, dot) : fileName;
}

juce::File EnvironmentControl::userFileFor (const juce::String& name)
{
    // Names come from the state file and the bridge too: only a bare name of a file directly in
    // the user folder, never a path that leaves it.
    if (! EnvironmentProcessor::isBareName (name) || juce::File::isAbsolutePath (name))
        return {};
    const auto dir = EnvironmentProcessor::getUserEnvironmentDir();
    const auto f = dir.getChildFile (name);
    // A symbolic link is refused because its target may lie outside the folder. The empty File
    // returned here means none; the delete button and the deletion both test for it.
    if (f.getParentDirectory() != dir || ! f.existsAsFile() || f.isSymbolicLink())
        return {};
    return f;
}

// Shows a name without firing onChange. Ids are list positions plus one, because ComboBox keeps 0
// for no selection. A name missing from the list is shown as plain text.
void EnvironmentControl::selectName (const juce::String& name)
{
    if (name.isEmpty())
    {
        soundBox.setSelectedId (0, juce::dontSendNotification);
        return;
    }
    const int i = soundList.indexOf (name);
    if (i >= 0)
        soundBox.setSelectedId (i + 1, juce::dontSendNotification);
    else
        soundBox.setText (name, juce::dontSendNotification);
}

// Ids map back to full file names, since the item texts have lost their extension. With id 0 the
// text is the one selectName put there, or empty when nothing is chosen.
juce::String EnvironmentControl::getSelectedName() const
{
    const int id = soundBox.getSelectedId();
    if (id >= 1 && id <= soundList.size())
        return soundList[id - 1];
    return soundBox.getText();
}

void EnvironmentControl::rebuildFileList()
{
    soundBox.clear (juce::dontSendNotification);
    juce::StringArray builtIn, user;
    for (const auto& n : EnvironmentProcessor::scanAvailableFiles())
        (EnvironmentProcessor::isUserFile (n) ? user : builtIn).add (n);
    // Built-in sounds come first, and the ids run on through the imported ones. With 3 built-in
    // and 2 imported sounds the heading goes in before index 3, and the ids are 1 to 3 and 4 to 5.
    // If either group is empty there is no heading.
    soundList = builtIn;
    soundList.addArray (user);
    for (int i = 0; i < soundList.size(); ++i)
    {
        if (i == builtIn.size() && ! builtIn.isEmpty() && ! user.isEmpty())
            soundBox.addSectionHeading (TRANS ("Imported"));
        const auto text = displayNameFor (soundList[i]);
        if (text.isNotEmpty())
            soundBox.addItem (text, i + 1);
    }
    if (processor != nullptr)
        selectName (processor->getParameters().fileName);
    updateDeleteButtonState();
}

void EnvironmentControl::updateFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto q = processor->getParameters();
    effecttab::showValue (inputFader, q.inputGain);
    effecttab::showValue (gainFader, q.gain);
    selectName (q.fileName);
    const bool on = ! processor->bypassed.load();
    effecttab::showSwitch (powerSwitch, on);
    updateDeleteButtonState();
}

void EnvironmentControl::updateDeleteButtonState()
{
    deleteButton.setEnabled (userFileFor (getSelectedName()) != juce::File());
}

void EnvironmentControl::loadFinished (bool ok, const juce::String& name)
{
    loadPending = false;
    // An empty name means that no sound was asked for, so a negative answer to it is not shown as
    // a failure.
    lastLoadFailed = ! ok && name.isNotEmpty();
    showLoadState();
    updateDeleteButtonState();
}

void EnvironmentControl::startLoading()
{
    loadPending = true;
    showLoadState();
}

void EnvironmentControl::showLoadState()
{
    // Either flag alone keeps the box off, so an import that ends while its sound still loads does
    // not free it early. Being busy hides an earlier failure, which shows again if no load has
    // replaced it by then.
    const bool busy = loadPending || importing;
    soundBox.setEnabled (! busy);
    soundLabel.setText (busy             ? TRANS ("Loading...")
                        : lastLoadFailed ? TRANS ("Sound") + juce::String::fromUTF8 (" \xe2\x80\x94 ") + TRANS ("LoadFailed")
                                         : TRANS ("Sound"),
                        juce::dontSendNotification);
}

void EnvironmentControl::applyFileName (const juce::String& name)
{
    if (isPreviewing())
        stopPreview();
    if (processor == nullptr)
        return;
    auto q = processor->getParameters();
    // loadFinished is what clears loadPending, so the flag goes up only for a change of name, and
    // before setParameters, ahead of the answer.
    if (q.fileName != name)
        startLoading();
    q.fileName = name;
    processor->setParameters (q);
    updateDeleteButtonState();
}

void EnvironmentControl::updateParameters()
{
    if (processor == nullptr)
        return;
    auto q = processor->getParameters();
    q.inputGain = faderValueOr (inputFader, q.inputGain);
    q.gain = faderValueOr (gainFader, q.gain);
    processor->setParameters (q);
}

void EnvironmentControl::resetToDefaults()
{
    // Taken before the first change, so that the gains and the sound go back together in one undo
    // step.
    const auto before = DSPUndoHelper::snapshotAbove (this);
    for (auto* f : { &inputFader, &gainFader })
        effecttab::showValue (*f, 0.6);
    if (processor != nullptr)
    {
        const auto d = EnvironmentProcessor::defaultParameters();
        if (isPreviewing())
            stopPreview();
        if (processor->getParameters().fileName != d.fileName)
            startLoading();
        processor->setParameters (d);
        selectName (d.fileName);
        updateDeleteButtonState();
    }
    else
    {
        soundBox.setSelectedId (0, juce::dontSendNotification);
    }
    DSPUndoHelper::tryRecord (this, before);
}

void EnvironmentControl::filesDropped (const juce::StringArray& paths, int, int)
{
    juce::Array<juce::File> files;
    for (const auto& p : korvo::localDroppedPaths (paths))
        files.add (juce::File (p));
    importFiles (files);
}

void EnvironmentControl::importSound()
{
    juce::Component::SafePointer<EnvironmentControl> safe (this);
    auto done = [safe] (juce::Array<juce::File> files)
    {
        if (auto* c = safe.getComponent())
            c->importFiles (files);
    };
    if (chooseFilesSeam)
    {
        chooseFilesSeam (done);
        return;
    }
    chooser = std::make_unique<korvo::platform::FileDialog> (TRANS ("ImportSound"), juce::File::getSpecialLocation (juce::File::userMusicDirectory),
                                                             "*.mp3;*.wav;*.aiff;*.aif;*.flac;*.ogg");
    chooser->setOwner (this);
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::canSelectMultipleItems,
                          [done] (const juce::Array<juce::File>& chosen) { done (chosen); });
}

void EnvironmentControl::importFiles (const juce::Array<juce::File>& files)
{
    if (files.isEmpty())
        return;
    // Batches wait whole and run in the order asked. The flag and the queue are touched on the
    // message thread alone, so they need no lock.
    if (importing)
    {
        queuedImports.push_back (files);
        return;
    }
    startImport (files);
}

void EnvironmentControl::startImport (const juce::Array<juce::File>& files)
{
    importing = true;
    showLoadState();
    // The panel may be closed before the copy ends: the answer finds it through a safe pointer,
    // and the copy, whole, is listed the next time.
    juce::Component::SafePointer<EnvironmentControl> safe (this);
    // The worker has its own copy of the file list and merely carries the safe pointer, which is
    // looked into back on the message thread, where components live and die.
    const bool started = juce::Thread::launch ([safe, files]
    {
        const auto imported = copyIntoUserFolder (files);
        juce::MessageManager::callAsync ([safe, imported]
        {
            if (auto* c = safe.getComponent())
                c->importFinished (imported);
        });
    });
    // Without a thread no answer would come, so the batch ends here as a failed one; otherwise
    // importing would stay set and later batches would wait forever.
    if (! started)
        importFinished ({});
}

void EnvironmentControl::importFinished (const juce::StringArray& imported)
{
    importing = false;
    showLoadState();
    if (imported.isEmpty())
    {
        if (warningSeam)
            warningSeam (TRANS ("Import"), TRANS ("FailedImportSoundFile"));
        else
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("Import"), TRANS ("FailedImportSoundFile"));
    }
    else
    {
        // The rebuild brings in the new names but selects the processor's old sound, so the first
        // imported one is selected after it. The undo snapshot is taken after the copy and covers
        // the change of sound.
        rebuildFileList();
        selectName (imported[0]);
        if (processor != nullptr)
        {
            const auto before = DSPUndoHelper::snapshotAbove (this);
            applyFileName (imported[0]);
            DSPUndoHelper::tryRecord (this, before);
        }
    }
    if (! queuedImports.empty())
    {
        // Copied out before erase, which would leave a reference dangling.
        const auto next = queuedImports.front();
        queuedImports.erase (queuedImports.begin());
        startImport (next);
    }
}

void EnvironmentControl::togglePreview()
{
    if (isPreviewing())
    {
        stopPreview();
        return;
    }
    const auto name = getSelectedName();
    if (name.isEmpty())
        return;
    const auto file = EnvironmentProcessor::resolveEnvironmentFile (name);
    if (! file.existsAsFile())
        return;
    auto* reader = EnvironmentProcessor::getSharedFormatManager().createReaderFor (file);
    if (reader == nullptr)
        return;
    // Read now, because the source below takes ownership of the reader (its true argument).
    const double rate = reader->sampleRate;
    previewReadAhead = std::make_unique<juce::TimeSliceThread> ("Preview reader");
    previewReadAhead->startThread();
    // Two seconds ahead of the device, at the file's rate.
    previewReader = std::make_unique<ReadAheadAudioSource> (std::make_unique<juce::AudioFormatReaderSource> (reader, true),
                                                            *previewReadAhead, rate, 2, 2.0);
    previewTransport = std::make_unique<juce::AudioTransportSource>();
    // Zero read-ahead and no thread, since previewReader already buffers. The rate lets the
    // transport resample to the device's own.
    previewTransport->setSource (previewReader.get(), 0, nullptr, rate);
    previewPlayer = std::make_unique<juce::AudioSourcePlayer>();
    previewPlayer->setSource (previewTransport.get());
    // The device rests while the player has nothing loaded: the preview keeps it running.
    if (onPreviewRunning)
        onPreviewRunning (true);
    deviceManager->addAudioCallback (previewPlayer.get());
    previewTransport->start();
    previewButton.setButtonText (TRANS ("Stop"));
}

void EnvironmentControl::stopPreview()
{
    if (previewTransport != nullptr && previewTransport->isPlaying())
        previewTransport->stop();
    if (previewPlayer != nullptr)
    {
        // Once this returns, the device's thread no longer calls the player, so it can be emptied
        // and freed. onPreviewRunning (false) sits in this branch to pair with the call made at
        // the start.
        deviceManager->removeAudioCallback (previewPlayer.get());
        previewPlayer->setSource (nullptr);
        previewPlayer.reset();
        if (onPreviewRunning)
            onPreviewRunning (false);
    }
    // The transport holds a bare pointer to previewReader and must let go before that is freed.
    if (previewTransport != nullptr)
        previewTransport->setSource (nullptr);
    previewTransport.reset();
    previewReader.reset();
    if (previewReadAhead != nullptr)
        previewReadAhead->stopThread (5000);
    previewReadAhead.reset();
    if (previewButton.getButtonText() != TRANS ("Preview"))
        previewButton.setButtonText (TRANS ("Preview"));
}

void EnvironmentControl::deleteSelectedSound()
{
    const auto name = getSelectedName();
    if (userFileFor (name) == juce::File())
        return;
    // Stopped before asking, so that no preview reader keeps the file open when it is deleted.
    stopPreview();
    juce::Component::SafePointer<EnvironmentControl> safe (this);
    // `name` is fixed when the question is put, so a later change of selection cannot redirect the
    // deletion. The file goes even if the panel has closed by then; the steps after it need the
    // panel.
    auto answered = [safe, name] (int result)
    {
        if (result != 1)
            return;
        // Checked again: the folder may have changed while the box was open.
        const auto f = userFileFor (name);
        if (f != juce::File())
            f.deleteFile();
        auto* c = safe.getComponent();
        if (c == nullptr)
            return;
        // The processor is cleared only if it still uses this name; rebuildFileList then finds an
        // empty name and blanks the box.
        if (c->processor != nullptr && c->processor->getParameters().fileName == name)
        {
            auto q = c->processor->getParameters();
            q.fileName = {};
            c->processor->setParameters (q);
        }
        c->rebuildFileList();
    };
    if (confirmDeleteSeam)
    {
        confirmDeleteSeam (answered);
        return;
    }
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, TRANS ("DeleteSound"), TRANS ("ThisCannotBeUndone"),
                                        TRANS ("Delete"), TRANS ("Cancel"), this,
                                        juce::ModalCallbackFunction::create ([answered] (int r) { answered (r); }));
}

void EnvironmentControl::resized()
{
    DSPControl::resized();
    const int w = getWidth();
    refreshButton.setBounds (w - 144, 12, 72, 22);
    resetButton.setBounds (w - 212, 12, 60, 22);
    deleteButton.setBounds (w - 276, 12, 56, 22);
    importButton.setBounds (w - 356, 12, 72, 22);
    previewButton.setBounds (w - 428, 12, 64, 22);
    soundLabel.setBounds (16, 52, 58, 32);
    soundBox.setBounds (76, 57, w - 92, 22);
    card.setBounds (16, 92, w - 32, 274);
    // Two equal columns: at w = 656 each is 300 wide, spanning 24 to 324 and 332 to 632, which
    // leaves 8 between them and 24 at the right.
    const int c = (w - 56) / 2;
    inputFader.setBounds (24, 128, c, 230);
    gainFader.setBounds (c + 32, 128, c, 230);
}
