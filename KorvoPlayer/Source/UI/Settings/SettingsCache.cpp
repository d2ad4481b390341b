/*
 * Lays out the cache rows, counts the files on disk and clears a cache once the user confirms. A
 * page build places the rows with the last known counts and starts a scan; the worker thread
 * handles only copied paths and hands its figures to the message thread, which writes them into
 * the rows. cacheRows joins the two halves by position: two text labels first, then three bars.
 * Refreshing and clearing both end in a queued buildContent(), which leads to the next scan.
 */
#include "UI/SettingsPanel.h"
#include "Platform/FileManagerReveal.h"
#include "Library/CoverProvider.h"
#include "Online/AudioDbClient.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/StringUtil.h"

// The Library card's two disk caches: folder, file count and size (counted on a thread of its
// own at every page build), open, refresh and clear, and three bars comparing the counts.

namespace settingscache_detail
{
// A text button with a small monochrome icon before its text (the desktop has no emoji face
// JUCE can draw).
class IconTextButton : public juce::TextButton
{
public:
    IconTextButton (const juce::String& text, SettingsPanel::IconFactory f) : juce::TextButton (text), icon (std::move (f)) {}

    // The background follows the toggle state, the text and icon follow the pressed state. The
    // icon takes its strip off the left of area only when one is drawn, so without an icon the
    // text gets that room too. In a button 80 wide the text has 80 - 12 - 14 - 4 = 50.
    void paintButton (juce::Graphics& g, bool over, bool down) override
    {
        auto& lf = getLookAndFeel();
        lf.drawButtonBackground (g, *this, findColour (getToggleState() ? buttonOnColourId : buttonColourId), over, down);
        const auto colour = findColour (down ? textColourOnId : textColourOffId);
        auto area = getLocalBounds().reduced (6, 0);
        if (icon)
            if (auto d = icon (14.0f, colour))
                d->drawWithin (g, area.removeFromLeft (14).withSizeKeepingCentre (14, 14).toFloat(), juce::RectanglePlacement::centred, 1.0f);
        g.setColour (colour);
        g.setFont (Theme::Fonts::getBodyFont (13.0f));
        g.drawFittedText (getButtonText(), area.withTrimmedLeft (4), juce::Justification::centred, 1, 0.8f);
    }

private:
    SettingsPanel::IconFactory icon;
};

// A missing folder, like an empty path, yields zero files and zero bytes, not an error. This runs
// on the scan thread, so it must stay free of component access.
SettingsPanel::CacheFigures scan (const juce::File& folder, bool recursive, const juce::String& pattern)
{
    SettingsPanel::CacheFigures figures;
    if (folder.getFullPathName().isEmpty() || ! folder.isDirectory())
        return figures;

    // Links are not followed: a link back up the tree must not loop the count.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, recursive, pattern, juce::File::findFiles, juce::File::FollowSymlinks::no))
    {
        const auto& file = entry.getFile();
        if (! file.exists() || file.isDirectory())
            continue; // gone since it was listed
        figures.bytes += juce::jmax ((juce::int64) 0, file.getSize());
        ++figures.files;
    }
    return figures;
}

juce::String statsText (const SettingsPanel::CacheFigures& f)
{
    return StringUtil::formatCount (f.files, " file, ", " files, ") + StringUtil::formatFileSize (f.bytes);
}

// For counts of zero or more this is the sum, which scales all three bars: 30 and 10 give 40, and
// the bars fill to 75, 25 and 100 percent.
int largestTotal (int c, int d) { return juce::jmax (c, d, c + d); }
} // namespace settingscache_detail

SettingsPanel::CacheFigures SettingsPanel::scanCoverCache (const juce::File& folder)
{
    return settingscache_detail::scan (folder, false, "*.jpg;*.png;*.jpeg");
}

// Unlike the cover scan, which stays in the top folder and counts images, this one goes into
// subfolders and takes files of any name.
SettingsPanel::CacheFigures SettingsPanel::scanAudioDbCache (const juce::File& folder)
{
    return settingscache_detail::scan (folder, true, "*");
}

// The bar is a track across the full width with the filled part painted over it. In a row 576
// wide, a count of 30 with a maximum of 40 fills 432.
void SettingsPanel::CacheStatusRow::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    g.setColour (Theme::Colours::textPrimary);
    g.setFont (Theme::Fonts::getBodyFont (13.0f));
    g.drawText (label, 0, 0, w - 72, h, juce::Justification::centredLeft, true);
    g.setColour (Theme::Colours::textSecondary);
    g.setFont (Theme::Fonts::getCaptionFont (12.0f));
    g.drawText (juce::String (count), w - 72, 0, 60, h, juce::Justification::centredRight, true);

    g.setColour (Theme::Colours::separator.withAlpha ((juce::uint8) 0x80));
    g.fillRoundedRectangle (0.0f, (float) (h - 6), (float) w, 4.0f, 2.0f);
    // Guards the division: with both caches empty the maximum is 0 and only the track shows. The
    // cap at 1 keeps a count above its maximum inside the row.
    if (maxCount > 0)
    {
        const auto fraction = juce::jmin (1.0f, (float) count / (float) maxCount);
        if (fraction > 0.0f)
        {
            g.setColour (Theme::Colours::accent);
            g.fillRoundedRectangle (0.0f, (float) (h - 6), fraction * (float) w, 4.0f, 2.0f);
        }
    }
}

// The row helpers advance y by reference: two rows of 72, a gap of 16 and three rows of 44 make
// the returned value 292 greater than the one passed in. applyCacheFigures relies on the order of
// the five slots.
int SettingsPanel::addCacheRows (int y, int w)
{
    using namespace settingscache_detail;
    juce::Component::SafePointer<SettingsPanel> safe (this);
    // The answer functions are static and receive the panel as a pointer that is null if the panel
    // has gone by then. The hook's yes or no is turned into 1 or 0, so they can treat it like the
    // alert window's result.
    auto confirmThenClear = [safe] (const char* title, const char* message, void (*answer) (int, SettingsPanel*))
    {
        if (safe == nullptr)
            return;
        if (auto& confirm = systemHooks().confirm)
            return confirm (TRANS (title), TRANS (message), [safe, answer] (bool ok) { answer (ok ? 1 : 0, safe.getComponent()); });
        juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, TRANS (title), TRANS (message), TRANS ("OK"),
                                            TRANS ("Cancel"), nullptr, juce::ModalCallbackFunction::forComponent (answer, safe.getComponent()));
    };

    cacheRows[0] = addCacheInfoRow (y, w, TRANS ("CoverCache"), CoverProvider::getCacheDirectory().getFullPathName(), {},
                                    [confirmThenClear] (int)
                                    { confirmThenClear ("ClearCoverCache", "ConfirmClearCoverCache", &SettingsPanel::clearCacheCallback); });
    cacheRows[1] = addCacheInfoRow (y, w, TRANS ("AudioDBCache"), AudioDbClient::getCacheDirectory().getFullPathName(), {},
                                    [confirmThenClear] (int)
                                    { confirmThenClear ("ClearAudioDBCache", "ConfirmClearAudioDbCache", &SettingsPanel::clearAudioDbCacheCallback); });
    y += 16;

    // The previous scan's bars stand until this page's scan reports.
    const auto c = coverCacheFileCount, d = audioDbCacheFileCount, total = largestTotal (c, d);
    cacheRows[2] = addCacheStatusRow (y, w, TRANS ("CoverCached"), c, total);
    cacheRows[3] = addCacheStatusRow (y, w, TRANS ("AudioDBCached"), d, total);
    cacheRows[4] = addCacheStatusRow (y, w, TRANS ("TotalCacheFiles"), c + d, total);

    computeCacheStatsAsync();
    return y;
}

// Returns the figures label so that the caller can keep it for the scan to fill; with an empty
// statsText it reads "..." until then. That parameter hides the helper function of the same name
// inside this method. y moves on by 72.
juce::Label* SettingsPanel::addCacheInfoRow (int& y, int w, const juce::String& title, const juce::String& folderPath,
                                             const juce::String& statsText, std::function<void (int)> onClear)
{
    using namespace settingscache_detail;
    addLabel (title, Theme::Fonts::getBodyFont (13.0f), Theme::Colours::textPrimary, { 28, y + 8, 120, 20 });
    addLabel (folderPath, Theme::Fonts::getCaptionFont (11.0f), Theme::Colours::textSecondary, { 148, y + 8, w - 380, 18 })
        .setJustificationType (juce::Justification::centredLeft);
    auto& stats = addLabel (statsText.isEmpty() ? juce::String ("...") : statsText, Theme::Fonts::getCaptionFont (11.0f),
                            Theme::Colours::textSecondary, { 148, y + 26, w - 380, 18 });

    auto iconOf = [] (std::unique_ptr<juce::Drawable> (*f) (float, juce::Colour, juce::uint8)) -> IconFactory
    { return [f] (float size, juce::Colour colour) { return f (size, colour, 212); }; };

    // The text is looked up with its leading space and trimmed afterwards, so the translation key
    // has to keep that space.
    auto& open = own (std::make_unique<IconTextButton> (TRANS (" Open").trim(), iconOf (&SvgIcons::createFolderIcon)));
    open.setName ("OpenCacheFolder");
    open.setColour (juce::TextButton::buttonColourId, Theme::Colours::inputBg);
    open.setColour (juce::TextButton::buttonOnColourId, Theme::Colours::inputBg.withAlpha ((juce::uint8) 0xd9));
    open.setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
    open.setColour (juce::TextButton::textColourOnId, Theme::Colours::textPrimary);
    open.setBounds (w - 174, y + 8, 80, 30);
    open.onClick = [folderPath]
    {
        const juce::File folder (folderPath);
        if (folderPath.isEmpty() || ! folder.isDirectory())
            return;
        if (auto& f = systemHooks().openFolder)
            return f (folder);
        FileManagerReveal::open (folder);
    };

    auto& refresh = own (std::make_unique<juce::DrawableButton> ("Refresh", juce::DrawableButton::ImageOnButtonBackground));
    auto refreshIcon = SvgIcons::createRefreshIcon (16.0f, Theme::Colours::textSecondary);
    // The button makes its own copy of the drawable, so refreshIcon may end with this method.
    refresh.setImages (refreshIcon.get());
    refresh.setColour (juce::TextButton::buttonColourId, Theme::Colours::inputBg);
    refresh.setBounds (w - 204, y + 8, 24, 30);
    juce::Component::SafePointer<SettingsPanel> safe (this);
    refresh.onClick = [safe]
    {
        // Later: the button is one of the components the rebuild deletes.
        juce::MessageManager::callAsync ([safe] { if (safe != nullptr) safe->buildContent(); });
    };

    auto& clear = own (std::make_unique<IconTextButton> (TRANS (" Clear").trim(), iconOf (&SvgIcons::createDeleteIcon)));
    clear.setName ("ClearCache");
    clear.setColour (juce::TextButton::buttonColourId, Theme::Colours::inputBg);
    clear.setColour (juce::TextButton::buttonOnColourId, Theme::Colours::stopRed.withAlpha ((juce::uint8) 0xd9));
    clear.setColour (juce::TextButton::textColourOnId, Theme::Colours::white);
    clear.setColour (juce::TextButton::textColourOffId, Theme::Colours::textPrimary);
    clear.setBounds (w - 84, y + 8, 80, 30);
    clear.onClick = [onClear = std::move (onClear)] { if (onClear) onClear (1); };

    y += 72;
    return &stats;
}

SettingsPanel::CacheStatusRow* SettingsPanel::addCacheStatusRow (int& y, int w, const juce::String& label, int count, int maxCount)
{
    auto& row = own (std::make_unique<CacheStatusRow>());
    row.label = label;
    row.count = count;
    row.maxCount = maxCount;
    row.setBounds (28, y, w - 24, 44);
    y += 44;
    return &row;
}

// The paths are read here and travel to the worker as plain strings, while the weak reference is
// resolved only back on the message thread. It names the panel and not its rows, so a scan begun
// before a rebuild fills the rows standing when it reports.
void SettingsPanel::computeCacheStatsAsync()
{
    const auto covers = CoverProvider::getCacheDirectory().getFullPathName();
    const auto audioDb = AudioDbClient::getCacheDirectory().getFullPathName();
    juce::WeakReference<SettingsPanel> weak (this);

    juce::Thread::launch ([covers, audioDb, weak]
    {
        const auto c = scanCoverCache (juce::File (covers));
        const auto d = scanAudioDbCache (juce::File (audioDb));
        juce::MessageManager::callAsync ([weak, c, d]
        {
            if (auto* panel = weak.get())
                panel->applyCacheFigures (c, d);
        });
    });
}

// The counts are kept in members for the first drawing of the next page; the byte sizes go only
// into the labels. A slot whose component has been deleted gives null, which dynamic_cast passes
// on, so that row is skipped.
void SettingsPanel::applyCacheFigures (CacheFigures covers, CacheFigures audioDb)
{
    using namespace settingscache_detail;
    coverCacheFileCount = covers.files;
    audioDbCacheFileCount = audioDb.files;
    const auto total = largestTotal (covers.files, audioDb.files);

    if (auto* label = dynamic_cast<juce::Label*> (cacheRows[0].getComponent()))
        label->setText (statsText (covers), juce::dontSendNotification);
    if (auto* label = dynamic_cast<juce::Label*> (cacheRows[1].getComponent()))
        label->setText (statsText (audioDb), juce::dontSendNotification);

    const int counts[] = { covers.files, audioDb.files, covers.files + audioDb.files };
    for (int i = 0; i < 3; ++i)
        if (auto* row = dynamic_cast<CacheStatusRow*> (cacheRows[(size_t) i + 2].getComponent()))
        {
            row->count = counts[i];
            row->maxCount = total;
            row->repaint();
        }
}

// A result of 0 is Cancel. On OK the deletion runs right here, before the rebuild is queued, so
// the scan that follows counts what is left.
void SettingsPanel::clearCacheCallback (int result, SettingsPanel* panel)
{
    if (result == 0 || panel == nullptr)
        return;
    const auto folder = CoverProvider::getCacheDirectory();
    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
    {
        folder.deleteRecursively();
        // Created again because the row's Open button does nothing for a missing folder.
        folder.createDirectory();
    }
    juce::Component::SafePointer<SettingsPanel> safe (panel);
    juce::MessageManager::callAsync ([safe] { if (safe != nullptr) safe->buildContent(); });
}

// The folder goes along with its contents and is not created here; until it exists again the scan
// reports zeros and the Open button does nothing.
void SettingsPanel::clearAudioDbCacheCallback (int result, SettingsPanel* panel)
{
    if (result == 0 || panel == nullptr)
        return;
    const auto folder = AudioDbClient::getCacheDirectory();
    if (folder.getFullPathName().isNotEmpty() && folder.isDirectory())
        folder.deleteRecursively();
    juce::Component::SafePointer<SettingsPanel> safe (panel);
    juce::MessageManager::callAsync ([safe] { if (safe != nullptr) safe->buildContent(); });
}
