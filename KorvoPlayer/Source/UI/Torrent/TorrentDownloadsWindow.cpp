/*
 * Builds the downloads window: a top bar with two tabs over a scrolling list of running tasks,
 * saved tasks that can be resumed, and finished ones. Twice a second, while showing, the list
 * pulls the manager's state, updates or rebuilds its rows, reports the tab counts and lays itself
 * out again. Clicks and menus send commands straight to the manager, and their effect comes back
 * with a later poll. Rows keep copies of their records, but a finished row's file list belongs to
 * the list component. Heights set in the layout must agree with what the rows paint.
 */
#include "UI/Torrent/TorrentDownloadsWindow.h"
#include "Platform/WorkArea.h"

#include "Library/MusicLibrary.h"
#include "UI/Theme/Theme.h"
#include "UI/WindowGeometry.h"
#include "UI/Torrent/TorrentDownloadDialog.h"
#include "UI/Torrent/TorrentUiHooks.h"
#include "Utils/StringUtil.h"

namespace downloadswindow
{
const juce::Colour hairline (0xFFF0F0F0u);
const juce::Colour blue (0xFF1677FFu);
const juce::Colour green (0xFF52C41Au);
const juce::Colour red (0xFFF85149u);
const juce::Colour orange (0xFFD48806u);
const juce::Colour grey (0xFFBFBFBFu);
// Caps how many files of one finished folder are gathered, because the folder is walked
// synchronously and each file gets a line of its own.
constexpr size_t maxListedFiles = 20000;

bool isPlayable (const juce::File& f)
{
    return MusicLibrary::isSupportedAudioFile (f.getFileName()) || StringUtil::isVideoFile (f.getFullPathName());
}

// Leaves the button alone when nothing differs. Task cards pass through here at every poll, so
// without the comparison both of their buttons would be repainted twice a second.
void setButton (GhostButton& b, int action, GlyphPainter glyph, bool danger)
{
    if (b.action == action && b.glyph == glyph && b.danger == danger)
        return;
    b.action = action;
    b.glyph = glyph;
    b.danger = danger;
    b.repaint();
}

// Adds an entry whose choice is handled by its action rather than by the menu's result. The ID
// still has to be non-zero, since JUCE reports 0 for a menu that was dismissed. Callers capture
// strings by value instead of the row, as a rebuild may delete the row while its menu is open.
void addItem (juce::PopupMenu& menu, const juce::String& text, bool enabled, std::function<void()> action)
{
    juce::PopupMenu::Item item (text);
    item.itemID = -1;
    item.isEnabled = enabled;
    item.action = std::move (action);
    menu.addItem (std::move (item));
}

// The size column of the per-file lines of a card and a saved row. Made when the record
// changes, not at every paint: a size text is a number conversion.
juce::StringArray fileLineSizeTexts (const std::vector<TorrentFileEntry>& files, bool withSpeed)
{
    juce::StringArray texts;
    for (const auto& f : files)
    {
        // A file of length 0 counts as fraction 0, which avoids the division.
        const double fraction = f.length > 0 ? (double) f.bytesDone / (double) f.length : 0.0;
        // Completeness is tested before the selection, so a finished file shows its plain size
        // even if it is not selected. A selected file with 250 of 1000 bytes shows both numbers,
        // or the full length and the rate while it is receiving; an unselected, incomplete one
        // gets a dash.
        if (fraction >= 1.0)
            texts.add (fmtSize (f.length));
        else if (f.selected && withSpeed && f.speedBps > 0.0)
            texts.add (fmtSize (f.length) + "  " + fmtSize ((juce::int64) f.speedBps) + "/s");
        else if (f.selected)
            texts.add (fmtSize (f.bytesDone) + " / " + fmtSize (f.length));
        else
            texts.add ("-");
    }
    return texts;
}

// The per-file lines of a card and a saved row: a bar behind the name, the size at the right.
void paintFileLines (juce::Graphics& g, const juce::Font& font, int width, int y, const std::vector<TorrentFileEntry>& files,
                     const juce::StringArray& sizes, juce::Colour partial)
{
    // The 490 makes the lines end where the info column starts: at width 1100 the bar is 610 wide
    // and runs from x = 70 to 680, which is width - 420. The size text keeps its right edge there
    // too (522 + 158). Below width 490 the value turns negative, hence the clamps and the later
    // test of sizeWidth.
    const int A = width - 490;
    const int barWidth = juce::jmax (A, 0);
    const int nameWidth = juce::jmax (A - 160, 0);
    const int sizeWidth = juce::jmin (A, 158);
    const int sizeX = A + 70 - sizeWidth;
    int remaining = 18 * (int) files.size();
    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& f = files[i];
        const int h = juce::jmin (remaining, 18);
        remaining -= h;
        const double fraction = f.length > 0 ? (double) f.bytesDone / (double) f.length : 0.0;
        // Progress up to a thousandth draws no bar. Above that the bar is at least 2 pixels wide
        // so that it can be seen: 0.002 of 610 would be 1.22 and becomes 2.
        if (f.selected && fraction > 0.001)
        {
            g.setColour (fraction >= 1.0 ? juce::Colour (0x2e52c41au) : partial);
            g.fillRoundedRectangle (70.0f, (float) y + 1.0f, (float) juce::jmax (barWidth * fraction, 2.0), (float) juce::jmax (h - 2, 0), 3.0f);
        }
        const auto colour = f.selected ? Theme::Colours::dialogTextSecondary : Theme::Colours::dialogTextSecondary.withAlpha ((juce::uint8) 0x59);
        drawCachedText (g, f.path, font, colour, { 70, y, nameWidth, h }, juce::Justification::centredLeft, true);
        // The texts are made when the record is refreshed and not here, so the index is checked
        // against their own count.
        if (sizeWidth > 0 && (int) i < sizes.size())
            drawCachedText (g, sizes[(int) i], font, colour, { sizeX, y, sizeWidth, h }, juce::Justification::centredRight, true);
        y += h;
    }
}
} // namespace downloadswindow
using namespace downloadswindow;

//==================================================================================================
// Row base

TorrentRowBase::TorrentRowBase()
{
    addAndMakeVisible (tile);
    addAndMakeVisible (nameLabel);
    addAndMakeVisible (info);
    addAndMakeVisible (primaryButton);
    addAndMakeVisible (secondaryButton);
    info.addAndMakeVisible (info.infoLabel);
    info.addAndMakeVisible (info.bar);
    // The tile, name and info let clicks fall through to the row, so a press on them folds the row
    // or opens its menu as a press on the bare row does. The two buttons are left out because they
    // handle their own clicks.
    for (juce::Component* c : { (juce::Component*) &tile, (juce::Component*) &nameLabel, (juce::Component*) &info,
                                (juce::Component*) &info.infoLabel, (juce::Component*) &info.bar })
        c->setInterceptsMouseClicks (false, false);
    setInterceptsMouseClicks (true, true);
    nameLabel.setFont (juce::Font (15.0f, juce::Font::bold));
    nameLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextPrimary);
    nameLabel.setJustificationType (juce::Justification::centredLeft);
    info.infoLabel.setFont (juce::Font (12.5f));
    info.infoLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary);
    info.infoLabel.setJustificationType (juce::Justification::centredLeft);
    // A right click on a button goes to the button and not to the row's mouseDown, so it is passed
    // on to open the same menu.
    primaryButton.onSecondaryClick = [this] { showRowMenu(); };
    secondaryButton.onSecondaryClick = [this] { showRowMenu(); };
}

void TorrentRowBase::mouseEnter (const juce::MouseEvent&)
{
    if (! hovered)
    {
        hovered = true;
        repaint();
    }
}

// JUCE also sends an exit when the pointer moves from the row onto one of its buttons. Asking with
// children included keeps the highlight there and drops it once the pointer has left the whole
// row.
void TorrentRowBase::mouseExit (const juce::MouseEvent&)
{
    const bool now = isMouseOverOrDragging (true);
    if (now != hovered)
    {
        hovered = now;
        repaint();
    }
}

// Run for each row by the list's timer. It can clear the highlight but never sets it; that is left
// to mouseEnter.
void TorrentRowBase::dropStaleHover()
{
    if (hovered && ! isMouseOverOrDragging (true))
    {
        hovered = false;
        repaint();
    }
}

// The highlight goes down first so that the file lines and the separator stay visible on top of
// it. The half-pixel offset puts the one-pixel separator exactly on the row's last line of pixels.
void TorrentRowBase::paint (juce::Graphics& g)
{
    if (hovered)
    {
        g.setColour (juce::Colour (0xffecececu));
        g.fillRoundedRectangle (2.0f, 0.0f, (float) juce::jmax (getWidth() - 4, 0), (float) juce::jmax (getHeight(), 0), 6.0f);
    }
    paintDetail (g);
    g.setColour (hairline);
    g.drawLine (16.0f, (float) getHeight() - 0.5f, (float) getWidth() - 16.0f, (float) getHeight() - 0.5f, 1.0f);
}

// Lays out the header strip within the top 76 pixels, so it stays in place when the row grows to
// show its files. The name alone grows; everything else takes 506 pixels. At width 1100 the name
// gets 594, from 70 to 664, and the info column starts at 680. The list's column headings and the
// file lines use these same positions as plain numbers, so a change here has to be made there too.
void TorrentRowBase::resized()
{
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::row;
    box.alignItems = juce::FlexBox::AlignItems::center;
    box.justifyContent = juce::FlexBox::JustifyContent::flexStart;
    box.items.add (juce::FlexItem (tile).withWidth (40).withHeight (40).withMargin ({ 0, 14, 0, 16 }).withFlex (0, 1));
    box.items.add (juce::FlexItem (nameLabel).withHeight (76).withMargin ({ 0, 16, 0, 0 }).withFlex (1, 1));
    box.items.add (juce::FlexItem (info).withWidth (320).withHeight (70).withMargin ({ 0, 12, 0, 0 }).withFlex (0, 1));
    // The left margin keeps the two buttons 4 pixels apart, as the detail columns reckon.
    box.items.add (juce::FlexItem (primaryButton).withWidth (34).withHeight (34).withMargin ({ 0, 0, 0, 4 }).withFlex (0, 1));
    box.items.add (juce::FlexItem (secondaryButton).withWidth (34).withHeight (34).withMargin ({ 0, 16, 0, 0 }).withFlex (0, 1));
    box.performLayout (juce::Rectangle<int> (0, 0, getWidth(), juce::jmin (getHeight(), 76)));
}

void TorrentRowBase::setInfoText (const juce::String& text)
{
    if (info.infoLabel.getText() != text)
        info.infoLabel.setText (text, juce::dontSendNotification);
}

// The flag is flipped before the callback, because the callback has the list lay itself out and
// the row's new height is read from this flag.
void TorrentRowBase::toggleExpanded()
{
    expanded = ! expanded;
    if (onExpandToggled)
        onExpandToggled (expanded);
}

//==================================================================================================
// Task card

TorrentTaskCard::TorrentTaskCard (const TorrentDownloadManager::TaskSnapshot& s) : snapshot (s)
{
    // The action code is read at the time of the click, since refreshFromSnapshot gives the same
    // two buttons other codes as the state changes.
    primaryButton.onClick = [this] { handleAction (primaryButton.action); };
    secondaryButton.onClick = [this] { handleAction (secondaryButton.action); };
    refreshFromSnapshot();
}

// Brings the whole card in line with the current snapshot; the list calls it after each poll that
// keeps the card. A task without a name is shown by its source text. The file size texts are made
// here as well, so painting has no number formatting to do.
void TorrentTaskCard::refreshFromSnapshot()
{
    const auto& s = snapshot;
    const auto name = s.name.isNotEmpty() ? s.name : s.source;
    const auto style = tileStyleForName (name);
    tile.colour = style.colour;
    tile.label = style.label;
    tile.dimmed = s.state == "cancelled";
    tile.repaint();
    if (nameLabel.getText() != name)
        nameLabel.setText (name, juce::dontSendNotification);

    // While downloading, the text is built from bytes, time left, rate and peers. The time left
    // drops out when its text is empty, and the peers when there are none. A completed task shows
    // its total alone, and the other states show done and total.
    juce::String text;
    if (s.state == "downloading")
    {
        text = fmtSize (s.bytesDone) + " / " + fmtSize (s.bytesTotal);
        const auto left = remainingTimeText (s.bytesTotal - s.bytesDone, s.speedBps);
        if (left.isNotEmpty())
            text << "   " << left;
        text << "   " << fmtSize ((juce::int64) s.speedBps) << "/s";
        if (s.peers >= 1)
            text << "   " << juce::String (s.peers) << " " << StringUtil::countLabel (s.peers, "TorrentPeerUnit", "TorrentPeersUnit");
    }
    else if (s.state == "completed")
        text = fmtSize (s.bytesTotal);
    else
        text = fmtSize (s.bytesDone) + " / " + fmtSize (s.bytesTotal);
    setInfoText (text);
    // Rates only while bytes come: a failed or paused row keeps no last rate.
    lineSizes = fileLineSizeTexts (s.files, s.state == "downloading");

    auto& bar = info.bar;
    // The total can be 0, in which case the bar stays empty instead of dividing by zero. The
    // result is held between 0 and 1: 250 of 1000 bytes gives 0.25, and more bytes than the total
    // still gives 1.
    bar.progress = s.bytesTotal >= 1 ? juce::jlimit (0.0, 1.0, (double) s.bytesDone / (double) s.bytesTotal) : 0.0;
    bar.shown = true;
    bar.colour = s.state == "completed" ? green : s.state == "failed" ? red : s.state == "paused" ? orange : s.state == "waiting" ? grey : blue;
    bar.repaint();

    // The codes set here are the ones handleAction switches on: 1 pause or resume, 2 cancel, 3
    // retry, 4 discard, 5 remove the record after a question, 6 show the folder. A new state needs
    // its pair of codes here and, if they are new, a case there.
    if (s.state == "completed")
    {
        setButton (primaryButton, 6, glyphFolder, false);
        setButton (secondaryButton, 5, glyphClose, true);
    }
    else if (s.state == "failed" || s.state == "cancelled")
    {
        setButton (primaryButton, 3, glyphRetry, false);
        setButton (secondaryButton, 4, glyphClose, true);
    }
    else
    {
        setButton (primaryButton, 1, s.state == "paused" ? glyphPlay : glyphPause, false);
        setButton (secondaryButton, 2, glyphClose, true);
    }
    repaint();
}

namespace downloadswindow
{
// A task that failed before its metadata has no saved record to resume: it starts again from
// its source, into the folder a new task would get.
void retryTask (const juce::String& taskId, const juce::String& hash, const juce::String& source)
{
    auto& m = torrentui::manager();
    auto id = m.resumeTask (hash);
    // An empty ID means that resuming by hash started nothing. The source is then used if there is
    // one: a magnet link or the absolute path of a torrent file. Any other source starts nothing,
    // and the ID stays empty.
    if (id.isEmpty() && source.isNotEmpty())
    {
        // The last save folder counts only if it still exists as a folder; otherwise the default
        // is taken and created if needed.
        const auto remembered = m.getLastSaveDir();
        const auto folder = remembered != juce::File() && remembered.isDirectory() ? remembered : defaultTorrentSaveDir();
        folder.createDirectory();
        if (source.startsWithIgnoreCase ("magnet:"))
            id = m.startMagnetDownload (source, folder, {}, false, nullptr, nullptr, nullptr);
        else if (juce::File::isAbsolutePath (source))
            id = m.startTorrentDownload (juce::File (source), folder, {}, false, nullptr, nullptr, nullptr);
    }
    // The old task is erased only once a new one has an ID. A retry that fails therefore leaves
    // the old card in the list, where it can be tried again.
    if (id.isNotEmpty())
        m.eraseTask (taskId);
}
} // namespace downloadswindow
using namespace downloadswindow;

// Carries out a button's code for the state the card last showed. For code 1 a paused task passes
// false and resumes, and a task in another state passes true and pauses. The question of code 5 is
// handed a copy of the task ID, so its answer does not depend on this card still existing.
void TorrentTaskCard::handleAction (int code)
{
    const auto T = snapshot.taskId, S = snapshot.state, D = snapshot.outputPath, N = snapshot.name, H = snapshot.infoHash.toLowerCase();
    auto& m = torrentui::manager();
    switch (code)
    {
        case 1: m.pauseTask (T, S != "paused"); break;
        case 2: m.cancelDownload (T, true, false); break;
        case 3: retryTask (T, H, snapshot.source); break;
        case 4: m.discardTask (T); break;
        case 5:
            if (S == "completed")
                torrentui::confirmRemoveRecord (N, [T] { torrentui::manager().discardTask (T); });
            break;
        case 6:
            if (D.isNotEmpty())
                revealFolderOf (D);
            break;
        default: break;
    }
}

// Draws below the 76-pixel header. A failed task's error takes the first line, cut to 180
// characters, and moves the file lines from 76 down to 94. That is the same 18 pixels
// refreshLayout adds for a failed card with an error.
void TorrentTaskCard::paintDetail (juce::Graphics& g)
{
    int y = 76;
    if (snapshot.error.isNotEmpty() && snapshot.state == "failed")
    {
        drawCachedText (g, snapshot.error.substring (0, 180), lineFont, red, { 70, 76, getWidth() - 506, 14 }, juce::Justification::centredLeft, true);
        y = 94;
    }
    if (snapshot.files.size() >= 2 && expanded)
        paintFileLines (g, lineFont, getWidth(), y, snapshot.files, lineSizes, juce::Colour (0x1f1677ffu));
}

// On an unfolded completed card a press below the header picks a file, and elsewhere a press folds
// or unfolds a card with at least two files. Completed cards draw no error line, so the file lines
// start at 76.
void TorrentTaskCard::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return showRowMenu();
    const auto& files = snapshot.files;
    if (snapshot.state == "completed" && expanded && e.y >= 76 && files.size() >= 2)
    {
        // A press at y = 115 gives (115 - 76) / 18 = 2, the third file. The few pixels of padding
        // under the last line give an index equal to the file count; such a press does nothing and
        // does not fold the card either.
        const int i = (e.y - 76) / 18;
        if (i >= 0 && i < (int) files.size() && snapshot.outputPath.isNotEmpty())
        {
            const auto folder = torrentui::absoluteFile (snapshot.outputPath);
            // Paths inside the torrent never climb out of its folder.
            const auto file = folder.getChildFile (files[(size_t) i].path);
            // The path has been resolved by now, so one like "../x" shows up as a file outside the
            // folder and the press is ignored.
            if (folder != juce::File() && file.isAChildOf (folder))
                playOrRevealFile (file);
        }
        return;
    }
    if (files.size() >= 2)
        toggleExpanded();
}

// Both presses of a double click have already gone through mouseDown. On the header of a card with
// several files they fold and unfold it, so it ends as it was before the output is opened.
void TorrentTaskCard::mouseDoubleClick (const juce::MouseEvent&)
{
    if (snapshot.state == "completed" && snapshot.outputPath.isNotEmpty())
        openFileOrReveal (snapshot.outputPath, snapshot.name);
}

// Builds the menu from copies of the snapshot's values, so each action still refers to the task
// the menu was opened for, even if the list has been refreshed meanwhile. The magnet and hash
// entries need an info hash, which a task may lack.
juce::PopupMenu TorrentTaskCard::buildMenu()
{
    const auto T = snapshot.taskId, S = snapshot.state, D = snapshot.outputPath, N = snapshot.name, H = snapshot.infoHash.toLowerCase();
    const bool ended = S == "completed" || S == "failed" || S == "cancelled";
    juce::PopupMenu menu;
    if (! ended)
    {
        addItem (menu, TRANS (S == "paused" ? "TorrentDlResume" : "TorrentDlPause"), true,
                 [T, S] { torrentui::manager().pauseTask (T, S != "paused"); });
        addItem (menu, TRANS ("TorrentDlCancel"), true, [T] { torrentui::manager().cancelDownload (T, false, false); });
    }
    if (S == "failed" || S == "cancelled")
        addItem (menu, TRANS ("TorrentDlRetry"), H.isNotEmpty(), [T, H, src = snapshot.source] { retryTask (T, H, src); });
    if (S == "completed")
        addItem (menu, TRANS ("TorrentOpenFile"), D.isNotEmpty(), [D, N] { openFileOrReveal (D, N); });
    if (D.isNotEmpty())
        addItem (menu, TRANS ("TorrentDlOpenFolder"), true, [D] { revealFolderOf (D); });
    // This touches the disk, which is acceptable when a menu opens but would be costly at every
    // poll. An output that is a single file gets no library entry.
    if (D.isNotEmpty() && torrentui::absoluteFile (D).isDirectory())
        addItem (menu, TRANS ("TorrentAddLibrary"), true, [D] { importFolderToLibrary (D); });
    if (H.isNotEmpty())
    {
        menu.addSeparator();
        addItem (menu, TRANS ("TorrentCopyMagnet"), true,
                 [H, N] { torrentui::copyToClipboard (TorrentDownloadManager::buildMagnetUri (H, N)); });
        addItem (menu, TRANS ("TorrentCopyHash"), true, [H] { torrentui::copyToClipboard (H); });
    }
    if (S == "completed" || S == "failed")
    {
        menu.addSeparator();
        addItem (menu, TRANS ("TorrentRemoveRecord"), true,
                 [T, N] { torrentui::confirmRemoveRecord (N, [T] { torrentui::manager().discardTask (T); }); });
    }
    if (S == "completed")
        addItem (menu, TRANS ("TorrentRemoveDeleteFiles"), H.isNotEmpty(), [H, N] { confirmRemoveWithFiles (H, N); });
    return menu;
}

void TorrentTaskCard::showRowMenu()
{
    auto menu = buildMenu();
    showLightMenu (menu, this);
}

// Asks first, then removes the record together with its files. The box is asynchronous and returns
// at once, so hash and name are captured by value and the row that asked may be gone when the
// answer comes. If the files could not be moved to the trash, a second box gives the name and the
// reason.
void confirmRemoveWithFiles (const juce::String& infoHash, const juce::String& name)
{
    const auto removeWithFiles = [infoHash, name]
    {
        torrentui::manager().removeFinishedTask (infoHash, true, [name] (const juce::Result& trashed)
        {
            if (trashed.failed())
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, TRANS ("TrashFailedTitle"),
                                                        TRANS ("TorrentTrashFailed") + "\n" + name + "\n" + trashed.getErrorMessage());
        });
    };
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::NoIcon, TRANS ("TorrentDeleteFilesTitle"),
                                        TRANS ("TorrentDeleteFilesPrompt") + "\n" + name, TRANS ("Yes"), TRANS ("No"), nullptr,
                                        juce::ModalCallbackFunction::create ([removeWithFiles] (int result)
                                                                             {
                                                                                 // JUCE's OK/Cancel box reports 1 for its first
                                                                                 // button, here Yes. No and a dismissed box both give
                                                                                 // 0 and change nothing.
                                                                                 if (result == 1)
                                                                                     removeWithFiles();
                                                                             }));
}

//==================================================================================================
// Saved row

TorrentSavedRow::TorrentSavedRow (const TorrentDownloadManager::ResumableTask& r) : record (r)
{
    // A saved row has a single state, so its buttons are set once here and their clicks go
    // directly to resume and forget, with no switch on the codes as in the task card.
    setButton (primaryButton, 1, glyphPlay, false);
    setButton (secondaryButton, 2, glyphClose, true);
    primaryButton.onClick = [this] { resume(); };
    secondaryButton.onClick = [this] { forget(); };
    refreshFromRecord();
}

void TorrentSavedRow::refreshFromRecord()
{
    const auto style = tileStyleForName (record.name);
    tile.colour = style.colour;
    tile.label = style.label;
    tile.dimmed = true;
    tile.repaint();
    if (nameLabel.getText() != record.name)
        nameLabel.setText (record.name, juce::dontSendNotification);
    auto& bar = info.bar;
    // With no known total there is nothing to compare against, so the text is emptied and the bar
    // hidden, where a task card would show an empty bar.
    if (record.bytesTotal >= 1)
    {
        setInfoText (fmtSize (record.bytesDone) + " / " + fmtSize (record.bytesTotal));
        bar.progress = juce::jlimit (0.0, 1.0, (double) record.bytesDone / (double) record.bytesTotal);
        bar.shown = true;
    }
    else
    {
        setInfoText ({});
        bar.progress = 0.0;
        bar.shown = false;
    }
    bar.colour = orange;
    lineSizes = fileLineSizeTexts (record.files, false);
    bar.repaint();
    repaint();
}

// Does not touch the row itself. When the resumed task appears in the manager's snapshots with
// this hash, the next rebuild leaves the saved record out and shows the task's card instead.
void TorrentSavedRow::resume()
{
    torrentui::manager().resumeTask (record.infoHash.toLowerCase());
}

void TorrentSavedRow::forget()
{
    torrentui::manager().removeResumable (record.infoHash.toLowerCase());
}

// Unlike the finished rows, the file lines here are not clickable: a press anywhere on the row
// folds or unfolds it.
void TorrentSavedRow::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return showRowMenu();
    if (record.files.size() >= 2)
        toggleExpanded();
}

void TorrentSavedRow::paintDetail (juce::Graphics& g)
{
    if (record.files.size() >= 2 && expanded)
        paintFileLines (g, lineFont, getWidth(), 76, record.files, lineSizes, juce::Colour (0x24d48806u));
}

juce::PopupMenu TorrentSavedRow::buildMenu()
{
    const auto H = record.infoHash.toLowerCase(), N = record.name;
    // A name with a slash, the name ".." or an empty name leaves P as an empty file, which
    // disables the folder entry below. With the folder "/a" and the name "Film", P is "/a/Film",
    // and the entry is enabled if that exists.
    const auto folder = torrentui::absoluteFile (record.outputDir);
    // The record's name is a torrent's: only a plain child of the folder is taken.
    const auto P = folder != juce::File() && N.isNotEmpty() && ! N.containsChar ('/') && N != ".." ? folder.getChildFile (N) : juce::File();
    juce::Component::SafePointer<TorrentSavedRow> self (this);
    juce::PopupMenu menu;
    addItem (menu, TRANS ("TorrentDlResume2"), true, [H] { torrentui::manager().resumeTask (H); });
    addItem (menu, TRANS ("TorrentDlOpenFolder"), P != juce::File() && P.exists(), [P] { torrentui::revealInFileManager (P); });
    if (H.isNotEmpty())
        addItem (menu, TRANS ("TorrentCopyMagnet"), true,
                 [H, N] { torrentui::copyToClipboard (TorrentDownloadManager::buildMagnetUri (H, N)); });
    addItem (menu, TRANS ("TorrentDlForget"), true, [H] { torrentui::manager().removeResumable (H); });
    return menu;
}

void TorrentSavedRow::showRowMenu()
{
    auto menu = buildMenu();
    showLightMenu (menu, this);
}

//==================================================================================================
// Finished row

TorrentFinishedRow::TorrentFinishedRow (const TorrentDownloadManager::FinishedTask& r) : record (r)
{
    setButton (primaryButton, 1, glyphFolder, false);
    setButton (secondaryButton, 2, glyphClose, true);
    // Reads the record when clicked, so it uses the output path of the last refresh and not the
    // one from construction.
    primaryButton.onClick = [this] { revealFolderOf (record.output); };
    secondaryButton.onClick = [this]
    {
        const auto H = record.infoHash.toLowerCase();
        torrentui::confirmRemoveRecord (record.name, [H] { torrentui::manager().removeFinishedTask (H, false); });
    };
    refreshFromRecord();
}

void TorrentFinishedRow::refreshFromRecord()
{
    const auto style = tileStyleForName (record.name);
    tile.colour = style.colour;
    tile.label = style.label;
    tile.dimmed = false;
    tile.repaint();
    if (! tile.doneBadge)
    {
        tile.doneBadge = true;
        tile.repaint();
    }
    if (nameLabel.getText() != record.name)
        nameLabel.setText (record.name, juce::dontSendNotification);
    // The finish time is in milliseconds, as juce::Time expects. A record without one (0) shows
    // its size and no date.
    juce::String text = fmtSize (record.bytesTotal) + "   ";
    if (record.finishedAt >= 1)
        text << juce::Time (record.finishedAt).formatted ("%Y-%m-%d %H:%M");
    setInfoText (text);
    info.bar.colour = green;
    info.bar.progress = 1.0;
    info.bar.shown = true;
    sizedFor = nullptr; // sizes on disk are read again at the next paint
    info.bar.repaint();
    repaint();
}

// The file lines can be clicked once the list has supplied them; until then, and on the header, a
// press folds or unfolds the row. The toggle's callback in the list is also what loads the files
// the first time.
void TorrentFinishedRow::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        return showRowMenu();
    if (expanded && files != nullptr && ! files->empty() && e.y >= 76)
    {
        const int i = (e.y - 76) / 18;
        if (i >= 0 && i < (int) files->size())
            playOrRevealFile ((*files)[(size_t) i]);
        return;
    }
    toggleExpanded();
}

// Draws one 18-pixel line per file from y = 76, the same geometry that mouseDown divides by. The
// file list is borrowed from the downloads list, and the row caches only the texts made from it.
// Files the player can't play are drawn faded.
void TorrentFinishedRow::paintDetail (juce::Graphics& g)
{
    if (! expanded || files == nullptr || files->empty())
        return;
    const int A = getWidth() - 490;
    const int nameWidth = juce::jmax (A - 120, 0);
    const int sizeWidth = juce::jmin (A, 110);
    const int sizeX = A + 70 - sizeWidth;
    const auto output = torrentui::absoluteFile (record.output);
    // Decides how files are named: inside a folder "/d/Show" the file "/d/Show/s1/a.mkv" appears
    // as "s1/a.mkv", while an output that is a single file appears by its name alone.
    const bool folder = output != juce::File() && output.isDirectory();
    // Names and sizes on disk are taken once per list (and again after the record refreshes), not
    // at every paint: a size is a stat of the file.
    if (sizedFor != files || sizedCount != files->size())
    {
        sizedFor = files;
        sizedCount = files->size();
        lineNames.clear();
        lineSizes.clear();
        linePlayable.clear();
        for (const auto& f : *files)
        {
            lineNames.add (folder ? f.getRelativePathFrom (output) : f.getFileName());
            lineSizes.add (fmtSize (juce::jmax ((juce::int64) 0, f.getSize())));
            linePlayable.push_back (isPlayable (f));
        }
    }
    int remaining = 18 * (int) files->size(), y = 76;
    for (int i = 0; i < lineNames.size(); ++i)
    {
        const int h = juce::jmin (remaining, 18);
        remaining -= h;
        const auto colour = linePlayable[(size_t) i] ? Theme::Colours::dialogTextSecondary
                                                     : Theme::Colours::dialogTextSecondary.withAlpha ((juce::uint8) 0x59);
        drawCachedText (g, lineNames[i], lineFont, colour, { 70, y, nameWidth, h }, juce::Justification::centredLeft, true);
        if (sizeWidth > 0)
            drawCachedText (g, lineSizes[i], lineFont, colour, { sizeX, y, sizeWidth, h }, juce::Justification::centredRight, true);
        y += h;
    }
}

// Every action takes copies of the hash, name and output. The entries that find the record by its
// hash, namely the two removals, are left out when the hash is empty, as is the magnet link.
juce::PopupMenu TorrentFinishedRow::buildMenu()
{
    const auto H = record.infoHash.toLowerCase(), N = record.name, O = record.output;
    const auto output = torrentui::absoluteFile (O);
    juce::PopupMenu menu;
    addItem (menu, TRANS ("TorrentOpenFile"), true, [O, N] { openFileOrReveal (O, N); });
    addItem (menu, TRANS ("TorrentDlOpenFolder"), output != juce::File() && output.exists(), [O] { revealFolderOf (O); });
    if (output != juce::File() && output.isDirectory())
        addItem (menu, TRANS ("TorrentAddLibrary"), true, [O] { importFolderToLibrary (O); });
    if (H.isNotEmpty())
    {
        addItem (menu, TRANS ("TorrentCopyMagnet"), true,
                 [H, N] { torrentui::copyToClipboard (TorrentDownloadManager::buildMagnetUri (H, N)); });
        menu.addSeparator();
        addItem (menu, TRANS ("TorrentRemoveRecord"), true,
                 [H, N] { torrentui::confirmRemoveRecord (N, [H] { torrentui::manager().removeFinishedTask (H, false); }); });
        addItem (menu, TRANS ("TorrentRemoveDeleteFiles"), true, [H, N] { confirmRemoveWithFiles (H, N); });
    }
    return menu;
}

void TorrentFinishedRow::showRowMenu()
{
    auto menu = buildMenu();
    showLightMenu (menu, this);
}

//==================================================================================================
// Top bar

TorrentTopBar::TorrentTopBar()
{
    // An opaque component promises JUCE to cover all of its area, so nothing behind it is drawn.
    // The paint method must therefore begin with a fill that has no transparency.
    setOpaque (true);
    for (auto* b : { &newButton, &moreButton })
    {
        b->setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
        b->setColour (juce::TextButton::textColourOffId, Theme::Colours::dialogTextPrimary);
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
        // 15 is the sum of JUCE's four edge flags (1 + 2 + 4 + 8), so all sides count as connected
        // to a neighbour.
        b->setConnectedEdges (15);
        addAndMakeVisible (*b);
    }
    newButton.setButtonText (TRANS ("TorrentNew"));
    newButton.onClick = [] { showTorrentNewTaskPrompt(); };
    moreButton.setButtonText (TRANS ("TorrentMore"));
    moreButton.onClick = [this] { showMoreMenu(); };
}

void TorrentTopBar::resized()
{
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::row;
    box.alignItems = juce::FlexBox::AlignItems::center;
    // The empty item takes all the spare width and so pushes both buttons to the right edge.
    box.items.add (juce::FlexItem().withFlex (1));
    box.items.add (juce::FlexItem (moreButton).withWidth (78).withHeight (34).withMargin ({ 0, 10, 0, 0 }));
    box.items.add (juce::FlexItem (newButton).withWidth (78).withHeight (34).withMargin ({ 0, 20, 0, 0 }));
    box.performLayout (getLocalBounds());
}

// Besides drawing, this works out tabBounds, which mouseDown uses to find the clicked tab. At
// width 1100 the tabs cover x = 20 to 130 and 130 to 226; on a narrow bar they shrink to what is
// left. Before the first paint there are no bounds to hit.
void TorrentTopBar::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    // Opaque, like the list: over the holder's opaque fill the translucent colour gives the same
    // pixels at the price of blending them.
    g.fillAll (Theme::Colours::dialogBackground.withAlpha (1.0f));
    juce::Rectangle<int> area (20, 0, juce::jmax (0, W - 40), H - 1);
    tabBounds[0] = area.removeFromLeft (juce::jmin (110, area.getWidth()));
    tabBounds[1] = area.removeFromLeft (juce::jmin (96, area.getWidth()));
    for (int i = 0; i < 2; ++i)
    {
        const auto& T = tabBounds[i];
        const bool active = i == activeTab;
        drawCachedText (g, tabTexts[i], tabFont,
                        active ? Theme::Colours::dialogTextPrimary : Theme::Colours::dialogTextSecondary.withAlpha ((juce::uint8) 0xBF),
                        { T.getX(), 0, juce::jmax (T.getWidth(), 18) - 18, T.getHeight() }, juce::Justification::centredLeft, true);
        const int count = i == 0 ? downloadingCount : finishedCount;
        if (count >= 1)
        {
            drawCachedText (g, juce::String (count), countFont, active ? blue : Theme::Colours::dialogTextSecondary,
                            { T.getX() + 80, 0, juce::jmax (0, T.getWidth() - 80), T.getHeight() }, juce::Justification::centredLeft, true);
        }
    }
    const auto& A = tabBounds[activeTab == 1 ? 1 : 0];
    g.setColour (blue);
    g.fillRoundedRectangle ((float) A.getX() + 2.0f, (float) H - 3.0f, 48.0f, 3.0f, 1.5f);
    g.setColour (hairline);
    g.drawLine (0.0f, (float) H - 0.5f, (float) W, (float) H - 0.5f, 1.0f);
}

// Presses outside the tabs, or on the tab already active, end here. The new tab is stored before
// the callback runs, and the holder copies it to the list, which keeps its own activeTab for the
// layout.
void TorrentTopBar::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    int tab = -1;
    if (tabBounds[0].contains (p) && activeTab != 0)
        tab = 0;
    else if (tabBounds[1].contains (p) && activeTab != 1)
        tab = 1;
    if (tab < 0)
        return;
    activeTab = tab;
    repaint();
    if (onTabChanged)
        onTabChanged (tab);
}

juce::PopupMenu TorrentTopBar::buildMoreMenu()
{
    juce::PopupMenu menu;
    addItem (menu, TRANS ("TorrentPauseAll"), true, [] { torrentui::manager().pauseAllTasks (true); });
    addItem (menu, TRANS ("TorrentResumeAll"), true, [] { torrentui::manager().pauseAllTasks (false); });
    menu.addSeparator();
    juce::PopupMenu speed;
    for (int i = 0; i < (int) std::size (speedLimits); ++i)
    {
        const auto bps = speedLimits[i];
        juce::PopupMenu::Item item (bps == 0 ? TRANS ("TorrentSpeedUnlimited") : fmtSize (bps) + "/s");
        // The IDs merely have to be non-zero and distinct, as the action does the work: speeds
        // count up from 100 and task counts from 200, so three tasks at once is 203.
        item.itemID = 100 + i;
        item.action = [bps] { torrentui::manager().setSpeedLimitBps (bps); };
        speed.addItem (std::move (item));
    }
    menu.addSubMenu (TRANS ("TorrentSpeedLimit"), speed);
    juce::PopupMenu concurrent;
    for (const int n : concurrencyChoices)
    {
        // The braces matter: with parentheses this line would declare a function taking a
        // juce::String named n instead of creating an item.
        juce::PopupMenu::Item item { juce::String (n) };
        item.itemID = 200 + n;
        item.action = [n] { torrentui::manager().setMaxConcurrent (n); };
        concurrent.addItem (std::move (item));
    }
    menu.addSubMenu (TRANS ("TorrentConcurrent"), concurrent);
    menu.addSeparator();
    addItem (menu, TRANS ("TorrentClearFinished"), true,
             [] { torrentui::confirmRemoveRecord ({}, [] { torrentui::manager().clearFinished(); }); });
    return menu;
}

void TorrentTopBar::showMoreMenu()
{
    auto menu = buildMoreMenu();
    menu.setLookAndFeel (&torrentui::lightMenuLnf());
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&moreButton));
}

//==================================================================================================
// The list

TorrentDownloadsList::TorrentDownloadsList()
{
    setOpaque (true);
    emptyLabel.setFont (juce::Font (14.0f));
    emptyLabel.setColour (juce::Label::textColourId, Theme::Colours::dialogTextSecondary.withAlpha ((juce::uint8) 0xB2));
    emptyLabel.setText (TRANS ("TorrentWinEmpty"), juce::dontSendNotification);
    addAndMakeVisible (emptyLabel);
    startTimer (500);
}

TorrentDownloadsList::~TorrentDownloadsList()
{
    // The timer stops first so that no rebuild can start during teardown. The finished rows hold
    // raw pointers into finishedFiles, so they are deleted here, while that map still exists.
    stopTimer();
    finishedRows.clear();
    savedRows.clear();
    cards.clear();
}

void TorrentDownloadsList::timerCallback()
{
    // Closing the window just hides it, so the timer keeps running. This test keeps a hidden list
    // from polling the manager, and the first tick after it is shown again brings it up to date.
    if (! isShowing())
        return;
    rebuildContent();
    // The press that opens a row's menu is still down when the menu comes up under the pointer,
    // so that row's exit counts as a drag and keeps its highlight; chosen from the menu elsewhere,
    // the row never hears of the pointer again and stayed highlighted.
    for (auto* row : cards)
        row->dropStaleHover();
    for (auto* row : savedRows)
        row->dropStaleHover();
    for (auto* row : finishedRows)
        row->dropStaleHover();
}

// Compares the manager's state with the rows and changes as little as it can. Rows that still
// match by identity and order are updated in place; otherwise that group is deleted and built
// anew. Task cards are handled at every call, while the saved and finished records are fetched
// again only under the condition further down. The order matters: the hashes of the current tasks
// must be known before the records are filtered, and the counts and the layout come last.
void TorrentDownloadsList::rebuildContent()
{
    auto& m = torrentui::manager();
    const auto snapshots = m.getSnapshots();

    bool same = cards.size() == (int) snapshots.size();
    for (int i = 0; same && i < cards.size(); ++i)
        same = cards[i]->snapshot.taskId == snapshots[(size_t) i].taskId;
    if (same)
    {
        for (int i = 0; i < cards.size(); ++i)
        {
            cards[i]->snapshot = snapshots[(size_t) i];
            cards[i]->refreshFromSnapshot();
        }
    }
    else
    {
        for (int i = cards.size(); --i >= 0;)
            cards.remove (i);
        for (const auto& s : snapshots)
        {
            auto* card = cards.add (new TorrentTaskCard (s));
            // Row callbacks ask for a new layout and not for a rebuild. They run from inside the
            // row's own mouse handler, and a rebuild could delete that row while it is still
            // executing.
            card->onExpandToggled = [this] (bool) { refreshLayout(); };
            card->expanded = s.state != "completed";
        }
    }
    for (auto* card : cards)
        if (card->getParentComponent() == nullptr)
            addAndMakeVisible (card);

    // A torrent that has a task is shown by its card, so saved and finished records with the same
    // hash are held back. Hashes are compared in lower case throughout. Tasks that have no hash
    // yet hold nothing back.
    juce::StringArray activeHashes;
    for (const auto& s : snapshots)
        if (s.infoHash.isNotEmpty())
            activeHashes.addIfNotAlreadyThere (s.infoHash.toLowerCase());

    // Records are looked at again when they changed or when a task took its hash into or out of
    // the table: a cancelled task that keeps its record leaves the table after the record's last
    // change, and its saved row must show then.
    const auto revision = m.getResumeRevision();
    if (revision != lastResumeRevision || activeHashes != lastActiveHashes)
    {
        lastResumeRevision = revision;
        lastActiveHashes = activeHashes;

        std::vector<TorrentDownloadManager::ResumableTask> kept;
        for (auto& r : m.getResumableTasks())
            if (! activeHashes.contains (r.infoHash.toLowerCase()))
                kept.push_back (std::move (r));
        bool sameSaved = savedRows.size() == (int) kept.size();
        for (int i = 0; sameSaved && i < savedRows.size(); ++i)
            sameSaved = savedRows[i]->record.infoHash == kept[(size_t) i].infoHash;
        if (sameSaved)
        {
            for (int i = 0; i < savedRows.size(); ++i)
            {
                savedRows[i]->record = kept[(size_t) i];
                savedRows[i]->refreshFromRecord();
            }
        }
        else
        {
            for (int i = savedRows.size(); --i >= 0;)
                savedRows.remove (i);
            for (const auto& r : kept)
            {
                const auto key = r.infoHash.toLowerCase();
                auto* row = savedRows.add (new TorrentSavedRow (r));
                // emplace inserts false for a new hash but returns the stored value for a known
                // one. The row therefore comes back folded or unfolded as the user left it,
                // although the component itself is new.
                row->expanded = savedExpanded.emplace (key, false).first->second;
                row->onExpandToggled = [this, key] (bool value)
                {
                    savedExpanded[key] = value;
                    refreshLayout();
                };
            }
        }
        for (auto* row : savedRows)
            if (row->getParentComponent() == nullptr)
                addAndMakeVisible (row);

        std::vector<TorrentDownloadManager::FinishedTask> finished;
        juce::StringArray finishedKeys;
        for (auto& f : m.getFinishedTasks())
            if (! activeHashes.contains (f.infoHash.toLowerCase()))
            {
                finishedKeys.add (f.infoHash.toLowerCase());
                finished.push_back (std::move (f));
            }
        // Forgets the fold state, the loaded marks and the file lists of records that are gone.
        // Erasing a file list leaves the row that used it with a dangling pointer for a moment.
        // That row's hash is then missing from the new records, so sameFinished turns out false
        // and the row is deleted below, before anything can paint it. Keep the erasing and the
        // comparison together in this order.
        for (auto it = finishedExpanded.begin(); it != finishedExpanded.end();)
            it = finishedKeys.contains (it->first) ? std::next (it) : finishedExpanded.erase (it);
        juce::StringArray keptKeys;
        for (const auto& k : loadedFileKeys)
            if (finishedKeys.contains (k))
                keptKeys.add (k);
        loadedFileKeys = keptKeys;
        for (auto it = finishedFiles.begin(); it != finishedFiles.end();)
            it = finishedKeys.contains (it->first) ? std::next (it) : finishedFiles.erase (it);

        bool sameFinished = finishedRows.size() == (int) finished.size();
        for (int i = 0; sameFinished && i < finishedRows.size(); ++i)
            sameFinished = finishedRows[i]->record.infoHash == finished[(size_t) i].infoHash;
        if (sameFinished)
        {
            for (int i = 0; i < finishedRows.size(); ++i)
            {
                auto& rec = finishedRows[i]->record;
                const auto& f = finished[(size_t) i];
                rec.infoHash = f.infoHash;
                rec.name = f.name;
                rec.output = f.output;
                rec.source = f.source;
                rec.bytesTotal = f.bytesTotal;
                rec.finishedAt = f.finishedAt;
                finishedRows[i]->refreshFromRecord();
            }
        }
        else
        {
            for (int i = finishedRows.size(); --i >= 0;)
                finishedRows.remove (i);
            for (const auto& f : finished)
            {
                const auto key = f.infoHash.toLowerCase();
                const auto output = f.output;
                // A row that was unfolded before the rebuild needs its files at once, because its
                // height depends on them. A folded row waits for its first toggle, which avoids
                // walking folders nobody looks at.
                const bool open = finishedExpanded.emplace (key, false).first->second;
                if (open)
                    loadFinishedFiles (key, output);
                auto* row = finishedRows.add (new TorrentFinishedRow (f));
                row->files = loadedFileKeys.contains (key) ? &finishedFiles[key] : nullptr;
                row->expanded = finishedExpanded[key];
                juce::Component::SafePointer<TorrentFinishedRow> safeRow (row);
                // The order inside counts: the files are loaded and handed to the row before the
                // layout, which would otherwise still give an unfolded row the height of a folded
                // one. The key and path are copies, as the loop's variables are gone by the time
                // of a click.
                row->onExpandToggled = [this, key, output, safeRow] (bool value)
                {
                    loadFinishedFiles (key, output);
                    if (safeRow != nullptr)
                        safeRow->files = &finishedFiles[key];
                    finishedExpanded[key] = value;
                    refreshLayout();
                };
            }
        }
        for (auto* row : finishedRows)
            if (row->getParentComponent() == nullptr)
                addAndMakeVisible (row);
    }

    hasContent = ! cards.isEmpty() || ! savedRows.isEmpty() || ! finishedRows.isEmpty();
    if (onCountsChanged)
    {
        // Completed tasks still in the manager's table count as finished. With three cards, one of
        // them completed, two saved rows and four finished rows, the tabs get 3 - 1 + 2 = 4 and 1
        // + 4 = 5.
        int completed = 0;
        for (auto* card : cards)
            completed += card->snapshot.state == "completed" ? 1 : 0;
        onCountsChanged (cards.size() - completed + savedRows.size(), completed + finishedRows.size());
    }
    refreshLayout();
}

// Fills finishedFiles for one record, at most once while the record stays in the list. The key is
// marked before the disk is read, so an output that is missing is remembered as an empty list and
// is not looked for again at every toggle.
void TorrentDownloadsList::loadFinishedFiles (const juce::String& key, const juce::String& outputPath)
{
    if (loadedFileKeys.contains (key))
        return;
    loadedFileKeys.add (key);
    auto& files = finishedFiles[key];
    const auto output = torrentui::absoluteFile (outputPath);
    if (output == juce::File())
        return;
    if (output.isDirectory())
    {
        // Hidden files count too; links are not followed, and a folder past the cap is cut short.
        for (const auto& entry : juce::RangedDirectoryIterator (output, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::no))
        {
            files.push_back (entry.getFile());
            if (files.size() >= maxListedFiles)
                break;
        }
        // Sorted by the bytes of the full path, so the order does not depend on the file system,
        // and capital letters come before small ones. With the cap reached, only the files
        // gathered so far are sorted.
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                   { return std::strcmp (a.getFullPathName().toRawUTF8(), b.getFullPathName().toRawUTF8()) < 0; });
    }
    else if (output.exists())
    {
        files.push_back (output);
    }
}

// Shows the rows of the active tab, hides the others, stacks them and sets the list's own height
// to fit. Changing the height calls resized, which calls this again; the layingOut guard stops
// that inner call.
void TorrentDownloadsList::refreshLayout()
{
    if (layingOut)
        return;
    const juce::ScopedValueSetter<bool> guard (layingOut, true);

    const int top = hasContent ? 34 : 0;
    int contentHeight = top;
    juce::FlexBox box;
    box.flexDirection = juce::FlexBox::Direction::column;
    auto addRow = [&box, &contentHeight] (juce::Component& c, int h)
    {
        c.setVisible (true);
        box.items.add (juce::FlexItem (c).withHeight ((float) h).withFlex (0, 1));
        contentHeight += h;
    };
    bool any = false;
    for (auto* card : cards)
    {
        // Completed cards belong to tab 1 and all other cards to tab 0, so a card is shown when
        // both comparisons agree.
        const bool visible = (card->snapshot.state == "completed") == (activeTab == 1);
        if (! visible)
        {
            card->setVisible (false);
            continue;
        }
        // 82 is the 76-pixel header plus 6 pixels of padding below the file lines. Five files give
        // 18 * 5 + 82 = 172, and a failed card with an error takes 18 more, 190. A single file
        // adds no lines, which matches the test in paintDetail.
        int h = card->expanded && card->snapshot.files.size() > 1 ? 18 * (int) card->snapshot.files.size() + 82 : 76;
        if (card->snapshot.state == "failed" && card->snapshot.error.isNotEmpty())
            h += 18;
        addRow (*card, h);
        any = true;
    }
    for (auto* row : savedRows)
    {
        if (activeTab != 0)
        {
            row->setVisible (false);
            continue;
        }
        addRow (*row, row->expanded && row->record.files.size() > 1 ? 18 * (int) row->record.files.size() + 82 : 76);
        any = true;
    }
    for (auto* row : finishedRows)
    {
        if (activeTab != 1)
        {
            row->setVisible (false);
            continue;
        }
        const bool open = row->expanded && row->files != nullptr && ! row->files->empty();
        addRow (*row, open ? 18 * (int) row->files->size() + 82 : 76);
        any = true;
    }
    if (! any)
    {
        emptyLabel.setVisible (true);
        box.items.add (juce::FlexItem (emptyLabel).withHeight (30).withFlex (0, 1).withMargin ({ 20, 20, 16, 8 }));
        contentHeight += 54;
    }
    else
    {
        emptyLabel.setVisible (false);
    }
    box.performLayout (juce::Rectangle<float> (0.0f, (float) top, (float) getWidth(), (float) juce::jmax (0, getHeight() - top)));
    const int newHeight = contentHeight + 4;
    // The first pass ran with the old height, where rows may have been shrunk to fit since their
    // flex items allow it. After the height is corrected, the second pass gives every row its full
    // height.
    if (newHeight != getHeight())
    {
        setBounds (getX(), getY(), getWidth(), newHeight);
        box.performLayout (juce::Rectangle<float> (0.0f, (float) top, (float) getWidth(), (float) juce::jmax (0, getHeight() - top)));
    }
}

void TorrentDownloadsList::resized()
{
    refreshLayout();
}

void TorrentDownloadsList::paint (juce::Graphics& g)
{
    // Over the holder's opaque fill of the same colour a translucent fill changes no pixel but
    // blends every one of them (most of a frame's time): the list fills opaque instead.
    g.fillAll (Theme::Colours::dialogBackground.withAlpha (1.0f));
    if (! hasContent)
        return;
    // These positions repeat the columns of TorrentRowBase::resized: the name at 70, the info at W
    // - 420, and a right edge 16 pixels from the border. At width 1100 the headings start at 70,
    // 680 and 964.
    const int W = getWidth();
    const auto headerColour = Theme::Colours::dialogTextSecondary.withAlpha ((juce::uint8) 0x99);
    drawCachedText (g, headerTexts[0], headerFont, headerColour, { 70, 0, W - 506, 34 }, juce::Justification::centredLeft, true);
    drawCachedText (g, headerTexts[1], headerFont, headerColour, { W - 420, 0, 320, 34 }, juce::Justification::centredLeft, true);
    drawCachedText (g, headerTexts[2], headerFont, headerColour, { W - 136, 0, 120, 34 }, juce::Justification::centredRight, true);
    g.setColour (hairline);
    g.drawLine (16.0f, 34.0f, (float) W - 16.0f, 34.0f, 1.0f);
}

//==================================================================================================
// Holder and window

namespace downloadswindow
{
// Joins the bar and the list, which do not know of each other: tab changes go down to the list and
// counts go up to the bar. Both are plain members, so the callbacks may capture this holder
// without further checks.
class TorrentDownloadsHolder : public juce::Component
{
public:
    TorrentDownloadsHolder()
    {
        topBar.onTabChanged = [this] (int tab)
        {
            if (tab != list.activeTab)
            {
                list.activeTab = tab;
                list.refreshLayout();
            }
        };
        list.onCountsChanged = [this] (int downloading, int finished)
        {
            // The list reports its counts after every rebuild, so the comparison spares the bar a
            // repaint at each tick.
            if (downloading != topBar.downloadingCount || finished != topBar.finishedCount)
            {
                topBar.downloadingCount = downloading;
                topBar.finishedCount = finished;
                topBar.repaint();
            }
        };
        addAndMakeVisible (topBar);
        // The false tells the viewport not to delete the list, which is a member here. The
        // destructor takes it out again while both still exist.
        viewport.setViewedComponent (&list, false);
        viewport.setScrollBarsShown (true, false, false, false);
        addAndMakeVisible (viewport);
    }
    ~TorrentDownloadsHolder() override { viewport.setViewedComponent (nullptr, false); }

    void paint (juce::Graphics& g) override
    {
        // Where the opaque bar and list lie they paint the same colour themselves.
        g.excludeClipRegion (getLocalArea (&list, list.getLocalBounds()).getIntersection (viewport.getBounds()));
        // With the list's visible part and the bar cut out of the clip, the fill reaches only what
        // they leave bare, such as the space under a short list. The list is often taller than the
        // viewport, hence the intersection.
        g.excludeClipRegion (topBar.getBounds());
        g.fillAll (Theme::Colours::dialogBackground.withAlpha (1.0f));
    }

    void resized() override
    {
        juce::FlexBox box;
        box.flexDirection = juce::FlexBox::Direction::column;
        box.items.add (juce::FlexItem (topBar).withHeight (52));
        box.items.add (juce::FlexItem (viewport).withFlex (1));
        box.performLayout (getLocalBounds());
        // Only the width is dictated here, at least 200 and otherwise what the viewport can show
        // beside its scroll bar. The height is passed back unchanged, because refreshLayout sets
        // it from the rows.
        list.setBounds (list.getX(), list.getY(), juce::jmax (200, viewport.getMaximumVisibleWidth()), list.getHeight());
    }

    TorrentTopBar topBar;
    juce::Viewport viewport;
    TorrentDownloadsList list;
};
} // namespace downloadswindow
using namespace downloadswindow;

std::unique_ptr<juce::Component> makeTorrentDownloadsContent()
{
    return std::make_unique<TorrentDownloadsHolder>();
}

// The holder class is local to this source, so callers keep a plain component and use this
// function to reach the list inside. Content of another type gives null.
TorrentDownloadsList* findTorrentDownloadsList (juce::Component& content)
{
    auto* holder = dynamic_cast<TorrentDownloadsHolder*> (&content);
    return holder != nullptr ? &holder->list : nullptr;
}

TorrentTopBar* findTorrentTopBar (juce::Component& content)
{
    auto* holder = dynamic_cast<TorrentDownloadsHolder*> (&content);
    return holder != nullptr ? &holder->topBar : nullptr;
}

TorrentDownloadsWindow::TorrentDownloadsWindow (const juce::Component* anchor)
    : juce::DocumentWindow (TRANS ("TorrentWinTitle"), Theme::Colours::dialogBackground.withAlpha (1.0f), juce::DocumentWindow::allButtons)
{
    auto holder = makeTorrentDownloadsContent();
    // The size must be set before the content is handed over: the true passed to setContentOwned
    // makes the window take its size from the content. From then on the window owns and deletes
    // it.
    holder->setSize (1100, 700);
    holder->setOpaque (true);
    setContentOwned (holder.release(), true);
    setUsingNativeTitleBar (true);
    WorkArea::keepInWorkArea (*this);
    setResizable (true, false);
    setResizeLimits (640, 420, 1920, 2400);
    if (anchor != nullptr)
        WindowGeometry::centreOnDisplayOf (*this, *anchor, 1100, 700);
    else
        centreWithSize (1100, 700);
    setVisible (true);
    toFront (true);
}

// Hides the window and keeps it alive, so the rows, their fold state and the chosen tab are still
// there when it is shown again.
void TorrentDownloadsWindow::closeButtonPressed()
{
    setVisible (false);
}

// Relies on the content being the holder installed by the constructor; the result of the lookup is
// used without a null test, so that content must not be replaced by another type.
TorrentDownloadsList& TorrentDownloadsWindow::getList()
{
    return *findTorrentDownloadsList (*getContentComponent());
}

TorrentTopBar& TorrentDownloadsWindow::getTopBar()
{
    return *findTorrentTopBar (*getContentComponent());
}
