/*
 * Turns pasted text into a download source and runs two modal windows around it: a prompt for new
 * links, and a dialog that resolves one source, lists its files and starts the chosen ones.
 * classifyTorrentSource is the gate for both. The dialog hands its source to the shared manager,
 * polls the task by its id on a timer until the files are known, and then waits for the user.
 * Holding a task id means owning the task: closing cancels it, and starting the download gives the
 * id up first. Several links at once skip the dialog and go straight to the manager.
 */
#include "UI/Torrent/TorrentDownloadDialog.h"
#include "Platform/WorkArea.h"

#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"
#include "UI/Torrent/TorrentRowWidgets.h"
#include "Utils/Downloads/TorrentDownloadManager.h"

//==================================================================================================
// Source classification

namespace downloaddialog
{
bool startsWithIgnoreCase (const juce::String& text, const char* prefix)
{
    return text.startsWithIgnoreCase (prefix);
}

// Looks for the extension anywhere in the link and not just at its end, so a link with a query
// after the file name passes too.
bool isTorrentUrl (const juce::String& text)
{
    return (startsWithIgnoreCase (text, "http://") || startsWithIgnoreCase (text, "https://")) && text.toLowerCase().contains (".torrent");
}

// Skips the 10 characters of the thunder prefix, decodes the rest as Base64 and expects the real
// link between AA and ZZ: AAmagnet:xZZ yields magnet:x. Bad Base64 or a missing marker yields an
// empty string, which the caller refuses as a source.
juce::String thunderPayload (const juce::String& link)
{
    const auto body = link.substring (10).trim();
    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, body))
        return {};
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (decoded.getData()), (int) decoded.getDataSize());
    if (text.length() >= 4 && text.startsWith ("AA") && text.endsWith ("ZZ"))
        return text.substring (2, text.length() - 2);
    return {};
}
} // namespace downloaddialog
using namespace downloaddialog;

// Gives back the kind together with a normalised text: a bare hash becomes a magnet link, a
// thunder link becomes its payload. Classifying that text again gives the same kind, as long as a
// local file is still there. The prompt relies on this, since its results pass through here a
// second time.
TorrentSource classifyTorrentSource (const juce::String& input)
{
    const auto text = input.trim();
    if (text.isEmpty())
        return {};
    if (startsWithIgnoreCase (text, "magnet:"))
        return { TorrentSourceKind::magnet, text };
    // Exactly 40 hex digits count as a bare info hash. Raised to upper case, two spellings of one
    // hash give the same link.
    if (text.length() == 40 && text.containsOnly ("0123456789abcdefABCDEF"))
        return { TorrentSourceKind::magnet, "magnet:?xt=urn:btih:" + text.toUpperCase() };
    if (startsWithIgnoreCase (text, "thunder://"))
    {
        // The payload is tested for a magnet link or a torrent URL and nothing else, so a hash, a
        // path or another thunder link wrapped inside is refused.
        const auto payload = thunderPayload (text);
        if (startsWithIgnoreCase (payload, "magnet:"))
            return { TorrentSourceKind::magnet, payload };
        if (isTorrentUrl (payload))
            return { TorrentSourceKind::torrentUrl, payload };
        return {};
    }
    if (isTorrentUrl (text))
        return { TorrentSourceKind::torrentUrl, text };
    // A local file has to be named by an absolute or home path and exist now. A relative path is
    // refused, since its meaning would depend on the working directory.
    if ((text[0] == '~' || text[0] == '/') && text.toLowerCase().endsWith (".torrent"))
    {
        // juce::File reads a leading "~" as the home folder.
        const juce::File file (text);
        if (file.exists() && ! file.isDirectory())
            return { TorrentSourceKind::torrentFile, text };
    }
    return {};
}

juce::String formatSize (long long bytes)
{
    return fmtSize ((juce::int64) bytes);
}

// The tables hold lower-case endings with their dot and finish with nullptr. selectByExtensions
// lowers the path before comparing and stops at that null, so an upper-case entry would not match
// and a table without the null would be read past its end.
const char* const videoExtensions[] = { ".mp4", ".mkv", ".avi", ".mov", ".wmv", ".flv", ".webm", ".m4v",
                                        ".mpg", ".mpeg", ".ts", ".rmvb", ".rm", ".3gp", ".iso", nullptr };
const char* const audioExtensions[] = { ".mp3", ".flac", ".wav", ".ape", ".aac", ".ogg", ".m4a", ".wma", ".aiff", ".opus", ".dsf", ".dff", nullptr };
const char* const imageExtensions[] = { ".jpg", ".jpeg", ".png", ".gif", ".bmp", ".webp", ".heic", ".tif", ".tiff", ".svg", nullptr };
const char* const docExtensions[] = { ".pdf", ".epub", ".mobi", ".azw3", ".txt", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".md", ".nfo", nullptr };

//==================================================================================================
// Windows

namespace downloaddialog
{
// One holder per kind of window, so at most one of each is open through these functions. They live
// as long as the program, which lets the modal callback in presentModal keep a pointer to them.
std::unique_ptr<juce::DialogWindow> activeTorrentDialog;
std::unique_ptr<juce::DialogWindow> activeNewTaskPrompt;

// The title bar's close button ends the modal state; the modal callback deletes the window.
//
// A window that is modal in front of this one (a message box, a chooser) is raised again after
// the framework restacks the modal windows: on X11 it does that whenever another of the
// player's windows comes forward (the main window at start, a click on it, a return from
// another program) and puts the lower window on top, so this always-on-top dialog hid the box
// it waited for and ignored every click.
class TorrentDialogWindow : public juce::DialogWindow, private juce::Timer, private juce::ComponentListener
{
public:
    explicit TorrentDialogWindow (const juce::String& titleKey)
        : juce::DialogWindow (TRANS (titleKey), Theme::Colours::dialogBackground, true, true)
    {
        setTitleBarButtonsRequired (juce::DocumentWindow::closeButton, false);
        startTimer (100);
    }
    ~TorrentDialogWindow() override
    {
        stopTimer();
        watch (nullptr);
    }
    void closeButtonPressed() override { exitModalState (0); }

private:
    void timerCallback() override
    {
        auto* front = juce::Component::getCurrentlyModalComponent();
        auto* window = front != nullptr ? front->getTopLevelComponent() : nullptr;
        // Watched are other desktop windows, and just while this dialog is itself in the modal
        // stack. The false lets it count when it is not the foremost, which is the very case of
        // interest.
        watch (window != nullptr && window != this && window->isOnDesktop() && isCurrentlyModal (false) ? window : nullptr);
    }

    void watch (juce::Component* window)
    {
        // The timer calls this on its ticks, so an unchanged window returns at once and the
        // listener is not added again. Should the watched window be deleted, the safe pointer
        // turns null and counts as nothing being watched.
        if (window == inFront.getComponent())
            return;
        if (inFront != nullptr)
            inFront->removeComponentListener (this);
        inFront = window;
        if (window == nullptr)
            return;
        window->addComponentListener (this);
        raiseInFront(); // it may have been restacked before it was seen
    }

    // Told as the framework raises the window in front, just before it restacks this one over it.
    void componentBroughtToFront (juce::Component&) override
    {
        // toFront in raiseInFront reports back here; without the flag one raise would post the
        // next without end.
        if (raising)
            return;
        // Raising at once would be undone by the restack that follows, so the raise waits for a
        // later turn of the message loop. The dialog may be deleted by then, hence the safe
        // pointer.
        juce::MessageManager::callAsync ([self = juce::Component::SafePointer<TorrentDialogWindow> (this)]
                                         {
                                             if (self != nullptr)
                                                 self->raiseInFront();
                                         });
    }

    void raiseInFront()
    {
        if (inFront == nullptr)
            return;
        const juce::ScopedValueSetter<bool> once (raising, true);
        inFront->toFront (false);
    }

    juce::Component::SafePointer<juce::Component> inFront;
    bool raising = false;
};

// Deletes a window now instead of waiting for its modal callback. The holder is emptied first, so
// the callback, which runs later, does not find the window there and leaves the holder to a
// successor. The content goes with the window, and a download dialog cancels the task it still
// holds on the way.
void endAndDelete (std::unique_ptr<juce::DialogWindow>& holder)
{
    if (holder == nullptr)
        return;
    auto window = std::move (holder);
    window->exitModalState (0);
    window.reset();
}

// Takes over both raw pointers: the window owns the content and the holder owns the window. A
// window still in the holder would be deleted by the reset, so callers empty the holder or test it
// first.
void presentModal (std::unique_ptr<juce::DialogWindow>& holder, juce::DialogWindow* window, juce::Component* content, int w, int h)
{
    window->setContentOwned (content, true);
    window->setBackgroundColour (Theme::Colours::dialogBackground.withAlpha (1.0f));
    window->setOpaque (true);
    window->setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (*window);
    window->setResizable (false, false);
    window->centreWithSize (w, h);
    window->setAlwaysOnTop (true);
    window->setVisible (true);
    window->toFront (true);
    holder.reset (window);
    auto* slot = &holder;
    // The last argument stays false because the holder deletes the window; with true the framework
    // would delete it as well.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([slot, window] (int)
                                                                        {
                                                                            // A replaced window leaves the holder to its successor.
                                                                            if (slot->get() == window)
                                                                                slot->reset();
                                                                        }),
                             false);
}

// Ends the modal state alone; the window and this content are deleted later, when the callback
// runs, so the caller may finish its method after the call. Content outside a dialog window is
// left as it is.
void endModalOf (juce::Component& content)
{
    if (auto* window = content.findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (0);
}

void styleButton (juce::TextButton& b, juce::Colour fill, juce::Colour text)
{
    b.setColour (juce::TextButton::buttonColourId, fill);
    b.setColour (juce::TextButton::textColourOffId, text);
    b.setColour (juce::TextButton::textColourOnId, text);
}

juce::int64 nowMs()
{
    return juce::Time::currentTimeMillis();
}

using Area = juce::Rectangle<int>;
Area sliceTop (Area& a, int h) { return a.removeFromTop (juce::jmin (h, a.getHeight())); }
Area sliceRight (Area& a, int w) { return a.removeFromRight (juce::jmin (w, a.getWidth())); }
} // namespace downloaddialog
using namespace downloaddialog;

// Empty text leaves an open dialog alone; other text replaces it and so drops the task it was
// resolving. The source is not checked here: the dialog itself shows text it cannot classify as a
// failure.
void showTorrentDownloadDialog (const juce::String& source)
{
    const auto trimmed = source.trim();
    if (trimmed.isEmpty())
        return;
    endAndDelete (activeTorrentDialog);
    auto* window = new TorrentDialogWindow ("TorrentDlTitle");
    presentModal (activeTorrentDialog, window, new TorrentDownloadDialog (trimmed), 560, 548);
}

void showTorrentNewTaskPrompt()
{
    if (activeNewTaskPrompt != nullptr)
    {
        activeNewTaskPrompt->toFront (true);
        return;
    }
    auto* window = new TorrentDialogWindow ("TorrentNewTitle");
    presentModal (activeNewTaskPrompt, window, new NewTaskPrompt(), 560, 300);
}

void closeTorrentDialogs()
{
    endAndDelete (activeTorrentDialog);
    endAndDelete (activeNewTaskPrompt);
}

TorrentDownloadDialog* activeTorrentDownloadDialog()
{
    return activeTorrentDialog != nullptr ? dynamic_cast<TorrentDownloadDialog*> (activeTorrentDialog->getContentComponent()) : nullptr;
}

NewTaskPrompt* activeTorrentNewTaskPrompt()
{
    return activeNewTaskPrompt != nullptr ? dynamic_cast<NewTaskPrompt*> (activeNewTaskPrompt->getContentComponent()) : nullptr;
}

//==================================================================================================
// File rows

TorrentDownloadDialog::FileRow::FileRow (const juce::String& p, juce::int64 s) : path (p), size (s) {}

TorrentDownloadDialog::FileRow::~FileRow() = default;

void TorrentDownloadDialog::FileRow::mouseDown (const juce::MouseEvent&)
{
    selected = ! selected;
    repaint();
    if (onToggled)
        onToggled();
}

void TorrentDownloadDialog::FileRow::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    const Area content (6, 1, juce::jmax (W - 12, 0), juce::jmax (H - 2, 0));
    if (isMouseOver())
    {
        g.setColour (Theme::Colours::dialogInputBg.withAlpha ((juce::uint8) 0x59));
        g.fillAll();
    }
    const int cell = juce::jmin (22, content.getWidth());
    const juce::Rectangle<float> box (10.0f, 5.0f, (float) juce::jmax (cell - 8, 0), (float) juce::jmax (H - 10, 0));
    g.setColour (selected ? Theme::Colours::accentPink : Theme::Colours::dialogInputBg);
    g.drawRoundedRectangle (box, 3.0f, 1.0f);
    if (selected)
    {
        g.setColour (Theme::Colours::accentPink);
        g.fillRoundedRectangle (box.reduced (4.0f), 2.0f);
        g.setColour (Theme::Colours::dialogTextPrimary);
        g.drawSingleLineText ("v", 14, (int) box.getBottom() - 4);
    }
    // The path and size columns do not meet: in a row W px wide the path ends at W - 96 and the
    // size starts at W - 90, which for 510 px is 414 and 420.
    const int R = juce::jmax (content.getWidth() - 22, 0);
    g.setFont (juce::Font (14.0f));
    g.setColour (selected ? Theme::Colours::dialogTextPrimary : Theme::Colours::dialogTextSecondary);
    g.drawText (path, Area (28, content.getY(), juce::jmax (R - 90, 0), content.getHeight()), juce::Justification::centredLeft, true);
    g.setFont (juce::Font (12.0f));
    g.setColour (Theme::Colours::dialogTextSecondary);
    const int sizeWidth = juce::jmin (R, 84);
    g.drawText (formatSize (size), Area (content.getRight() - sizeWidth, content.getY(), sizeWidth, content.getHeight()),
                juce::Justification::centredRight, true);
}

//==================================================================================================
// The dialog

std::function<void (const juce::File&, std::function<void (const juce::File&)>)> TorrentDownloadDialog::folderChooserSeam;

TorrentDownloadDialog::TorrentDownloadDialog (const juce::String& source)
    : sourceText (source.trim()), resolveStartMs (nowMs())
{
    // A remembered folder that has been deleted since is passed over for the default one.
    const auto remembered = torrentui::manager().getLastSaveDir();
    saveDir = remembered != juce::File() && remembered.isDirectory() ? remembered : defaultTorrentSaveDir();

    auto label = [this] (juce::Label& l, float size, bool bold, juce::Colour colour)
    {
        l.setFont (juce::Font (size, bold ? juce::Font::bold : juce::Font::plain));
        l.setColour (juce::Label::textColourId, colour);
        addAndMakeVisible (l);
    };
    label (titleLabel, 17.0f, true, Theme::Colours::dialogTextPrimary);
    titleLabel.setText (TRANS ("TorrentDlTitle"), juce::dontSendNotification);
    label (statusLabel, 13.0f, false, Theme::Colours::dialogTextSecondary);
    label (savePathLabel, 13.0f, false, Theme::Colours::dialogTextPrimary);
    updateSavePathLabel();
    label (filesLabel, 13.0f, true, Theme::Colours::dialogTextSecondary);

    // The buttons are named by their translation keys, which getButton searches by; changing a key
    // here changes the name its callers have to use.
    const std::pair<juce::TextButton*, const char*> buttons[] = {
        { &browseButton, "TorrentDlBrowse" }, { &selectAllButton, "TorrentDlSelectAll" }, { &selectNoneButton, "TorrentDlSelectNone" },
        { &videoButton, "TorrentSelVideo" }, { &audioButton, "TorrentSelAudio" },     { &imageButton, "TorrentSelImage" },
        { &docButton, "TorrentSelDoc" },     { &startButton, "TorrentDlStart" },       { &cancelButton, "TorrentDlCancel" },
    };
    for (auto [button, key] : buttons)
    {
        button->setButtonText (TRANS (key));
        button->setName (key);
        styleButton (*button, Theme::Colours::dialogInputBg, Theme::Colours::dialogTextPrimary);
        addAndMakeVisible (*button);
    }
    styleButton (startButton, Theme::Colours::dialogInputBg, Theme::Colours::dialogTextSecondary);
    startButton.setEnabled (false);

    browseButton.onClick = [this] { chooseSaveFolder(); };
    auto setAll = [this] (bool on)
    {
        for (auto* row : fileRows)
            row->selected = on;
        fileListHolder.repaint();
    };
    selectAllButton.onClick = [setAll] { setAll (true); };
    selectNoneButton.onClick = [setAll] { setAll (false); };
    videoButton.onClick = [this] { selectByExtensions (videoExtensions); };
    audioButton.onClick = [this] { selectByExtensions (audioExtensions); };
    imageButton.onClick = [this] { selectByExtensions (imageExtensions); };
    docButton.onClick = [this] { selectByExtensions (docExtensions); };
    startButton.onClick = [this] { pressStart(); };
    cancelButton.onClick = [this] { pressCancel(); };

    // The false keeps the viewport from deleting the holder, which is a member of the dialog.
    fileViewport.setViewedComponent (&fileListHolder, false);
    fileViewport.setScrollBarsShown (true, false);
    addAndMakeVisible (fileViewport);

    statusLabel.setText (TRANS ("TorrentDlResolving"), juce::dontSendNotification);
    startTimer (100);
    // Comes last, because it needs saveDir and may already write a failure into the label and
    // button set up above.
    startResolve();
}

// A task that was neither started nor cancelled is cancelled here, whichever way the window was
// closed. pressStart clears the id before closing, so a started download is left alone.
TorrentDownloadDialog::~TorrentDownloadDialog()
{
    stopTimer();
    cancelTask();
    fileViewport.setViewedComponent (nullptr, false);
    folderChooser.reset();
}

juce::TextButton& TorrentDownloadDialog::getButton (const juce::String& name)
{
    for (auto* b : { &browseButton, &selectAllButton, &selectNoneButton, &videoButton, &audioButton, &imageButton, &docButton, &startButton,
                     &cancelButton })
        if (b->getName() == name)
            return *b;
    // An unknown name falls back to the cancel button, as a reference has to refer to something.
    return cancelButton;
}

void TorrentDownloadDialog::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::dialogBackground);
}

bool TorrentDownloadDialog::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown())
    {
        pressCancel();
        return true;
    }
    return false;
}

void TorrentDownloadDialog::resized()
{
    Area area (18, 14, juce::jmax (getWidth() - 36, 0), juce::jmax (getHeight() - 28, 0));
    titleLabel.setBounds (sliceTop (area, 26));
    statusLabel.setBounds (sliceTop (area, 22));
    sliceTop (area, 6);
    auto row1 = sliceTop (area, 34);
    browseButton.setBounds (sliceRight (row1, 110));
    sliceRight (row1, 8);
    savePathLabel.setBounds (row1);
    sliceTop (area, 6);
    auto row2 = sliceTop (area, 30);
    selectNoneButton.setBounds (sliceRight (row2, 90));
    sliceRight (row2, 8);
    selectAllButton.setBounds (sliceRight (row2, 110));
    filesLabel.setBounds (row2);
    filesLabel.setText (TRANS ("TorrentDlFiles"), juce::dontSendNotification);
    sliceTop (area, 2);
    auto row3 = sliceTop (area, 26);
    videoButton.setBounds (sliceRight (row3, 64));
    sliceRight (row3, 6);
    audioButton.setBounds (sliceRight (row3, 64));
    sliceRight (row3, 6);
    imageButton.setBounds (sliceRight (row3, 64));
    sliceRight (row3, 6);
    docButton.setBounds (sliceRight (row3, 76));
    sliceTop (area, 4);
    // The 56 px kept back are the 10 px gap, the 36 px button row and 10 px to spare. At a height
    // of 548 px, 364 px remain here and the list gets 308.
    fileViewport.setBounds (sliceTop (area, juce::jmax (area.getHeight() - 56, 0)));
    sliceTop (area, 10);
    auto buttonRow = sliceTop (area, 36);
    cancelButton.setBounds (sliceRight (buttonRow, 100));
    sliceRight (buttonRow, 10);
    startButton.setBounds (sliceRight (buttonRow, 150));

    for (int i = 0; i < fileRows.size(); ++i)
        fileRows[i]->setBounds (0, 30 * i, fileListHolder.getWidth() - 4, 30);
    // The holder keeps its position, so a new layout does not scroll the list. Its height is 30 px
    // per row: 12 files need 360 px, more than a viewport of 308 px shows at once.
    fileListHolder.setBounds (fileListHolder.getX(), fileListHolder.getY(), juce::jmax (fileViewport.getWidth(), 210) - 10, 30 * fileRows.size());
    // The holder's width was only just set: the rows follow it.
    for (int i = 0; i < fileRows.size(); ++i)
        fileRows[i]->setBounds (0, 30 * i, fileListHolder.getWidth() - 4, 30);
}

void TorrentDownloadDialog::setStartLook (bool enabled, const juce::String& text)
{
    if (startButton.getButtonText() != text)
        startButton.setButtonText (text);
    if (enabled)
        styleButton (startButton, Theme::Colours::accentPink, juce::Colours::white);
    else
        styleButton (startButton, Theme::Colours::dialogInputBg, Theme::Colours::dialogTextSecondary);
    startButton.setEnabled (enabled);
}

void TorrentDownloadDialog::setProgressText (const juce::String& text)
{
    // The timer asks ten times a second while the seconds change once, so equal text is dropped.
    // Other messages go straight to the label and are not recorded here, which is why startResolve
    // clears lastStatusText.
    if (text == lastStatusText)
        return;
    lastStatusText = text;
    statusLabel.setText (text, juce::dontSendNotification);
}

// Serves the first try and the retries alike. It drops the old task, its rows and its texts and
// then takes the path for the kind of source. Raising resolveGeneration makes a fetch still
// running from an earlier try count as stale.
void TorrentDownloadDialog::startResolve()
{
    if (taskId.isNotEmpty())
    {
        torrentui::manager().cancelDownload (taskId, false, false);
        taskId = {};
    }
    awaitingFiles = true;
    retryOnStart = false;
    ++resolveGeneration;
    totalBytes = 0;
    lastStatusText = {};
    resolveStartMs = nowMs();
    fileRows.clear();
    fileListHolder.setBounds (fileListHolder.getX(), fileListHolder.getY(), fileListHolder.getWidth(), 0);
    setStartLook (false, TRANS ("TorrentDlStart"));
    statusLabel.setText (TRANS ("TorrentDlResolving"), juce::dontSendNotification);

    const auto source = classifyTorrentSource (sourceText);
    switch (source.kind)
    {
        case TorrentSourceKind::magnet:
            startWithFallback (true, source.text, {}, TRANS ("TorrentDlFailed") + ": cannot start");
            break;
        case TorrentSourceKind::torrentFile:
            startManagerTorrent (juce::File (source.text));
            break;
        case TorrentSourceKind::torrentUrl:
        {
            lastStatusText = {};
            statusLabel.setText (TRANS ("TorrentFetchingTorrentFile"), juce::dontSendNotification);
            const int generation = ++resolveGeneration;
            juce::WeakReference<TorrentDownloadDialog> self (this);
            const auto url = source.text;
            // The fetch returns when it is done, so it runs on its own thread; the dialog is
            // looked at again on the message thread. Until then taskId is empty, so the timer
            // neither changes the text nor applies its time limit.
            juce::Thread::launch ([self, url, generation]
                                  {
                                      const auto path = TorrentDownloadManager::fetchTorrentFileFromUrl (url, 20000);
                                      juce::MessageManager::callAsync ([self, path, generation]
                                                                       {
                                                                           auto* d = self.get();
                                                                           // Three ways to be too late: the dialog is gone, a
                                                                           // newer try has begun, or this one has already
                                                                           // ended.
                                                                           if (d == nullptr || d->resolveGeneration != generation || ! d->awaitingFiles)
                                                                               return;
                                                                           // The returned text need not be a path, so it is
                                                                           // tested before a File is made of it. Anything but
                                                                           // an absolute path becomes an empty File and ends in
                                                                           // the failure below.
                                                                           const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
                                                                           if (file.existsAsFile())
                                                                               d->startManagerTorrent (file);
                                                                           else
                                                                               d->showFailure (TRANS ("TorrentDlFailed") + ": " + TRANS ("TorrentFetchFail"), true);
                                                                       });
                                  });
            break;
        }
        case TorrentSourceKind::none:
            awaitingFiles = false;
            showFailure (TRANS ("TorrentNewInvalid"), false);
            break;
    }
}

// Returns the manager's task id, or an empty string when no task was started. The flag is reset on
// each call, so a second attempt is not judged by the first one's answer.
juce::String TorrentDownloadDialog::startTask (bool magnet, const juce::String& source, const juce::File& file, bool& duplicate)
{
    duplicate = false;
    auto& m = torrentui::manager();
    return magnet ? m.startMagnetDownload (source, saveDir, {}, true, nullptr, nullptr, &duplicate)
                  : m.startTorrentDownload (file, saveDir, {}, true, nullptr, nullptr, &duplicate);
}

// Ends with either a task id or a failure message. A duplicate is reported at once, because
// another folder would not change it. The move to the default folder stays in saveDir and on the
// label, so the later steps use it, but it is not stored as the last folder.
void TorrentDownloadDialog::startWithFallback (bool magnet, const juce::String& source, const juce::File& file, const juce::String& finalFailure)
{
    bool duplicate = false;
    taskId = startTask (magnet, source, file, duplicate);
    if (taskId.isNotEmpty())
        return;
    if (duplicate)
        return showFailure (TRANS ("TorrentDuplicateTask"), false);
    // A remembered or chosen folder that cannot be used: once more into the default folder.
    const auto fallback = defaultTorrentSaveDir();
    fallback.createDirectory();
    saveDir = fallback;
    updateSavePathLabel();
    taskId = startTask (magnet, source, file, duplicate);
    if (taskId.isNotEmpty())
        return;
    if (duplicate)
        showFailure (TRANS ("TorrentDuplicateTask"), false);
    else
        showFailure (finalFailure, true);
}

void TorrentDownloadDialog::startManagerTorrent (const juce::File& torrentFile)
{
    startWithFallback (false, {}, torrentFile, TRANS ("TorrentDlFailed") + ": " + TRANS ("TorrentBadTorrentFile"));
}

// Clearing awaitingFiles keeps the next timer tick from writing over the message. With a retry
// allowed the start button becomes the retry button, and retryOnStart tells pressStart which of
// the two it is. The task id is not touched, so a failed task is cancelled by the next
// startResolve or on closing.
void TorrentDownloadDialog::showFailure (const juce::String& message, bool allowRetry)
{
    awaitingFiles = false;
    statusLabel.setText (message, juce::dontSendNotification);
    retryOnStart = allowRetry;
    setStartLook (allowRetry, TRANS (allowRetry ? "TorrentDlRetry" : "TorrentDlStart"));
}

// Clearing the id turns further calls into no-ops, so pressCancel and the destructor after it
// cancel the task once.
void TorrentDownloadDialog::cancelTask()
{
    if (taskId.isEmpty())
        return;
    torrentui::manager().cancelDownload (taskId, false, false);
    taskId = {};
}

void TorrentDownloadDialog::updateSavePathLabel()
{
    savePathLabel.setText (TRANS ("TorrentDlSaveTo") + ": " + saveDir.getFullPathName(), juce::dontSendNotification);
}

void TorrentDownloadDialog::selectByExtensions (const char* const* table)
{
    for (auto* row : fileRows)
    {
        const auto lower = row->path.toLowerCase();
        bool match = false;
        for (auto* e = table; *e != nullptr && ! match; ++e)
            match = lower.endsWith (*e);
        row->selected = match;
    }
    fileListHolder.repaint();
}

void TorrentDownloadDialog::chooseSaveFolder()
{
    juce::WeakReference<TorrentDownloadDialog> self (this);
    auto chosen = [self] (const juce::File& folder)
    {
        auto* d = self.get();
        if (d == nullptr)
            return;
        // A cancelled chooser answers with an empty File and changes nothing. A folder chosen here
        // is also stored for later dialogs.
        if (folder != juce::File() && folder.isDirectory())
        {
            d->saveDir = folder;
            d->updateSavePathLabel();
            torrentui::manager().setLastSaveDir (folder);
        }
        d->folderChooser.reset();
    };
    // The seam stands in for the real chooser and gets the same callback, so what follows the
    // choice is the same.
    if (folderChooserSeam)
        return folderChooserSeam (saveDir, chosen);
    folderChooser = std::make_unique<korvo::platform::FileDialog> (TRANS ("TorrentDlChooseFolder"), saveDir, "*");
    folderChooser->setOwner (this);
    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [chosen] (const juce::Array<juce::File>& answer) { chosen (answer.isEmpty() ? juce::File() : answer[0]); });
}

// Acts just while a task is being resolved. The file list is looked at before the state, so a task
// that has its files is shown whatever its state says; failure, waiting and the time limit follow
// in that order. A tick without a snapshot is skipped.
void TorrentDownloadDialog::timerCallback()
{
    if (taskId.isEmpty())
        return;
    TorrentDownloadManager::TaskSnapshot snap;
    if (! torrentui::manager().getSnapshot (taskId, snap))
        return;
    if (! awaitingFiles)
        return;

    if (! snap.files.empty())
    {
        awaitingFiles = false;
        fileRows.clear();
        totalBytes = 0;
        torrentName = snap.name;
        for (const auto& f : snap.files)
        {
            // Row i stands for file i of the snapshot. pressStart sends row positions to the
            // manager, so the rows must not be sorted or filtered.
            auto* row = fileRows.add (new FileRow (f.path, f.length));
            fileListHolder.addAndMakeVisible (row);
            // Without a name of its own the torrent takes the first file's top folder, Album for
            // Album/01.flac, or the plain file name.
            if (torrentName.isEmpty())
                torrentName = f.path.containsChar ('/') ? f.path.upToFirstOccurrenceOf ("/", false, false) : f.path;
            totalBytes += f.length;
        }
        statusLabel.setText (torrentName + "  -  " + juce::String ((int) snap.files.size()) + " "
                                 + StringUtil::countLabel ((juce::int64) snap.files.size(), "TorrentDlFileCount", "TorrentDlFilesCount") + "  -  "
                                 + formatSize (totalBytes),
                             juce::dontSendNotification);
        setStartLook (! fileRows.isEmpty(), startButton.getButtonText());
        // The dialog's size is unchanged, so the new rows get their bounds from this direct call.
        resized();
        return;
    }
    if (snap.state == "failed")
    {
        awaitingFiles = false;
        showFailure (TRANS ("TorrentDlFailed") + ": " + snap.error, true);
        return;
    }
    if (snap.state == "waiting")
    {
        // Time spent waiting does not count: the clock starts afresh on each tick until the task
        // leaves that state.
        resolveStartMs = nowMs();
        setProgressText (TRANS ("TorrentStWaiting"));
        return;
    }
    // Whole seconds, rounded down: 239,900 ms still reads 239 and goes on, 240,000 ms ends the
    // wait. For a torrent URL the clock has been running since before the fetch.
    const auto elapsed = (nowMs() - resolveStartMs) / 1000;
    if (elapsed >= 240)
    {
        awaitingFiles = false;
        cancelTask();
        showFailure (TRANS ("TorrentDlTimeout"), true);
        return;
    }
    setProgressText (TRANS ("TorrentDlResolving") + "  (" + juce::String (elapsed) + "s)");
}

// One button with two roles: after a failure that allows it, it resolves again; otherwise it
// starts the chosen files. With no task or no file selected it does nothing and the dialog stays
// open.
void TorrentDownloadDialog::pressStart()
{
    if (retryOnStart)
        return startResolve();
    if (taskId.isEmpty())
        return;
    std::vector<int> chosen;
    for (int i = 0; i < fileRows.size(); ++i)
        if (fileRows[i]->selected)
            chosen.push_back (i);
    if (chosen.empty())
        return;
    auto& m = torrentui::manager();
    // The folder may have been changed since the task was started for resolving, so the task is
    // told of it before the files are chosen. If the folder has vanished meanwhile, this step is
    // left out.
    if (saveDir.isDirectory())
        m.setOutputDir (taskId, saveDir);
    m.selectFiles (taskId, chosen);
    // From here on the download belongs to the manager. Without this line the destructor would
    // cancel what was just started.
    taskId = {};
    if (auto& show = torrentui::torrentWindowShowHandler())
        show();
    closeDialog();
}

void TorrentDownloadDialog::pressCancel()
{
    cancelTask();
    closeDialog();
}

void TorrentDownloadDialog::closeDialog()
{
    endModalOf (*this);
}

//==================================================================================================
// The new-task prompt

NewTaskPrompt::NewTaskPrompt()
{
    hintLabel.setFont (juce::Font (13.0f));
    hintLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    hintLabel.setText (TRANS ("TorrentNewHint"), juce::dontSendNotification);
    addAndMakeVisible (hintLabel);

    sourceEditor.setFont (juce::Font (14.0f));
    // Long links stay on one line instead of wrapping, which keeps one source per visible line.
    sourceEditor.setMultiLine (true, false);
    sourceEditor.setScrollbarsShown (true);
    sourceEditor.setReturnKeyStartsNewLine (false);
    sourceEditor.setColour (juce::TextEditor::backgroundColourId, Theme::Colours::dialogInputBg);
    sourceEditor.setColour (juce::TextEditor::outlineColourId, Theme::Colours::dialogInputBorder);
    sourceEditor.setColour (juce::TextEditor::textColourId, Theme::Colours::dialogTextPrimary);
    sourceEditor.setTextToShowWhenEmpty (TRANS ("TorrentNewPlaceholder"), Theme::Colours::dialogTextSecondary);
    sourceEditor.addListener (this);
    addAndMakeVisible (sourceEditor);

    startButton.setName ("Start");
    startButton.setButtonText (TRANS ("TorrentNewStart"));
    styleButton (startButton, Theme::Colours::dialogInputBg, Theme::Colours::dialogTextSecondary);
    startButton.setEnabled (false);
    startButton.onClick = [this] { tryStart(); };
    addAndMakeVisible (startButton);

    cancelButton.setName ("Cancel");
    cancelButton.setButtonText (TRANS ("TorrentDlCancel"));
    styleButton (cancelButton, Theme::Colours::dialogInputBg, Theme::Colours::dialogTextPrimary);
    cancelButton.onClick = [this] { closePrompt(); };
    addAndMakeVisible (cancelButton);

    invalidLabel.setFont (juce::Font (12.0f));
    invalidLabel.setColour (juce::Label::textColourId, juce::Colour (0xFFF85149u));
    invalidLabel.setText (TRANS ("TorrentNewInvalid"), juce::dontSendNotification);
    addChildComponent (invalidLabel);
}

NewTaskPrompt::~NewTaskPrompt()
{
    sourceEditor.removeListener (this);
}

void NewTaskPrompt::paint (juce::Graphics& g)
{
    g.fillAll (Theme::Colours::dialogBackground);
}

bool NewTaskPrompt::keyPressed (const juce::KeyPress& key)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey && ! key.getModifiers().isAnyModifierKeyDown())
    {
        closePrompt();
        return true;
    }
    return false;
}

void NewTaskPrompt::resized()
{
    Area area (18, 14, juce::jmax (getWidth() - 36, 0), juce::jmax (getHeight() - 28, 0));
    hintLabel.setBounds (sliceTop (area, 22));
    sliceTop (area, 6);
    sourceEditor.setBounds (sliceTop (area, 120));
    sliceTop (area, 4);
    invalidLabel.setBounds (sliceTop (area, 18));
    sliceTop (area, 2);
    auto row = sliceTop (area, 36);
    cancelButton.setBounds (sliceRight (row, 96));
    sliceRight (row, 10);
    startButton.setBounds (sliceRight (row, 130));
}

void NewTaskPrompt::textEditorTextChanged (juce::TextEditor&)
{
    refreshFromText();
}

void NewTaskPrompt::refreshFromText()
{
    const auto text = sourceEditor.getText();
    const bool valid = classifyTorrentSource (text).kind != TorrentSourceKind::none;
    if (valid)
        styleButton (startButton, Theme::Colours::accentPink, juce::Colours::white);
    else
        styleButton (startButton, Theme::Colours::dialogInputBg, Theme::Colours::dialogTextSecondary);
    startButton.setEnabled (valid);
    invalidLabel.setVisible (! valid && text.trim().length() > 8);
}

// The editor has the keyboard focus while the user types and takes Escape for itself, so the
// prompt's keyPressed does not see it.
void NewTaskPrompt::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    closePrompt();
}

void NewTaskPrompt::closePrompt()
{
    endModalOf (*this);
}

// Works line by line. One usable source opens the dialog, where its files can be picked; two or
// more start without a choice of files. With no usable line the prompt stays open and shows the
// notice. Three lines of which one is bad start two downloads and report 1 afterwards.
void NewTaskPrompt::tryStart()
{
    juce::StringArray lines;
    lines.addLines (sourceEditor.getText());
    juce::StringArray sources;
    int invalid = 0;
    for (const auto& raw : lines)
    {
        const auto line = raw.trim();
        if (line.isEmpty())
            continue;
        const auto source = classifyTorrentSource (line);
        if (source.kind == TorrentSourceKind::none)
            ++invalid;
        else
            sources.add (source.text);
    }
    if (sources.isEmpty())
    {
        invalidLabel.setVisible (true);
        return;
    }
    if (sources.size() == 1)
    {
        endAndDelete (activeTorrentDialog);
        showTorrentDownloadDialog (sources[0]);
    }
    else
    {
        auto& m = torrentui::manager();
        const auto remembered = m.getLastSaveDir();
        const auto folder = remembered != juce::File() && remembered.isDirectory() ? remembered : defaultTorrentSaveDir();
        // On a first run the default folder does not exist yet, and every start into it would
        // be refused without a word (the dialog makes it too).
        if (! folder.isDirectory())
            (void) folder.createDirectory();
        for (const auto& text : sources)
        {
            // The texts are normalised already, so this finds the same kind as above, except for a
            // local file that has vanished since, which is then skipped.
            const auto source = classifyTorrentSource (text);
            if (source.kind == TorrentSourceKind::magnet)
                m.startMagnetDownload (source.text, folder, {}, false, nullptr, nullptr, nullptr);
            else if (source.kind == TorrentSourceKind::torrentFile)
                m.startTorrentDownload (juce::File (source.text), folder, {}, false, nullptr, nullptr, nullptr);
            else if (source.kind == TorrentSourceKind::torrentUrl)
            {
                // Shares nothing with the prompt, which is usually gone when the file arrives.
                const auto url = source.text;
                // The thread carries copies of the link and the folder. The start itself is posted
                // back to the message thread, and a result that does not name an existing file
                // starts nothing.
                juce::Thread::launch ([url, folder]
                                      {
                                          const auto path = TorrentDownloadManager::fetchTorrentFileFromUrl (url, 20000);
                                          juce::MessageManager::callAsync ([path, folder]
                                                                           {
                                                                               if (juce::File::isAbsolutePath (path) && juce::File (path).existsAsFile())
                                                                                   torrentui::manager().startTorrentDownload (juce::File (path), folder, {}, false,
                                                                                                                              nullptr, nullptr, nullptr);
                                                                           });
                                      });
            }
        }
        if (auto& show = torrentui::torrentWindowShowHandler())
            show();
    }
    // Reached with one source or with several. The prompt is deleted later, from the message loop,
    // and what follows uses just the local count.
    closePrompt();
    // Posted: shown at once it came up beneath the always-on-top download dialog, whose modal
    // state was still settling; a later turn of the loop puts it above.
    if (invalid >= 1)
        juce::MessageManager::callAsync ([text = juce::String (invalid) + " " + TRANS ("TorrentInvalidLines")]
                                         { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::NoIcon, TRANS ("TorrentNewTitle"), text); });
}
