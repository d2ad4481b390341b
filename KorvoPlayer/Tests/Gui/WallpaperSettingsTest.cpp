#include <gtest/gtest.h>
#include "Gui/WindowTestKit.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/CustomTitleBar.h"
#include "UI/DesktopWallpaperManager.h"
#include "UI/DialogManager.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/SessionManager.h"
#include "UI/WallpaperStyleWindow.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"
#include "Utils/SafeFileIO.h"
#include "Utils/SharedSettings.h"
#include "UI/WallpaperPropertyValues.h"
#include "UI/WebWallpaperComponent.h"
#include "Support/ProcessTrash.h"

using korvotest::TempDir;
using korvotest::runMessageLoopUntil;

namespace wallpapersettings_detail
{
using StyleContent = WallpaperStyleWindow::ContentComponent;

juce::String last (const juce::StringArray& a) { return a.isEmpty() ? juce::String() : a[a.size() - 1]; }

// Points the data folder (wallpapers, media history, values file) and the built-in presets at
// folders of the test, and puts both back.
struct ScopedWallpaperFolders
{
    ScopedWallpaperFolders()
        : savedData (AppPaths::getDataFolder()), savedAssets (AssetsManager::getInstance().assetsRoot)
    {
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        AssetsManager::getInstance().assetsRoot = tmp.file ("assets");
    }
    ~ScopedWallpaperFolders()
    {
        AppPaths::setDataFolderOverride (savedData);
        AssetsManager::getInstance().assetsRoot = savedAssets;
    }
    juce::File wallpapers() const { return tmp.file ("data").getChildFile ("wallpapers"); }
    // A web page folder with an entry page (inside "dist" when asked).
    juce::File page (const juce::File& parent, const juce::String& name, bool dist = false) const
    {
        auto folder = parent.getChildFile (name);
        (dist ? folder.getChildFile ("dist") : folder).getChildFile ("index.html").create();
        (dist ? folder.getChildFile ("dist") : folder).getChildFile ("index.html").replaceWithText ("<html></html>");
        return folder;
    }
    juce::File media (const juce::String& name) const
    {
        auto f = tmp.file ("media").getChildFile (name);
        f.create();
        f.replaceWithText ("x");
        return f;
    }
    TempDir tmp;
    juce::File savedData, savedAssets;
};

// A settings window whose questions and colour dialogs the test answers.
struct WindowRig
{
    explicit WindowRig (int ownerW = 1000, int ownerH = 700) : window (ownerW, ownerH)
    {
        content().ask = [this] (const juce::String& title, const juce::String&, const juce::String&, const juce::String&,
                                std::function<void (bool)> answer)
        {
            questions.add (title);
            pending = std::move (answer);
        };
        content().launchDialog = [this] (std::unique_ptr<juce::Component> c, const juce::String& title)
        {
            dialogTitle = title;
            dialog = std::move (c);
        };
        window.onPropertyChanged = [this] (const juce::String& k, const juce::String& v) { changes.add (k + "=" + v); };
        window.onPropertiesCommit = [this] { ++commits; };
        window.onLyricsStylePropsChanged = [this] (const juce::String& t) { styleProps.add (t); };
        window.onLyricsColorsChanged = [this] (const juce::String& b, const juce::String& h) { colours.add (b + "|" + h); };
        window.onLyricsStyleChanged = [this] (const juce::String& id) { styles.add (id); };
    }
    StyleContent& content() { return window.getContent(); }
    void answer (bool yes)
    {
        ASSERT_TRUE (pending != nullptr);
        auto a = std::move (pending);
        pending = nullptr;
        a (yes);
    }
    juce::Slider* slider (int i) { return content().propSliders[i]; }

    WallpaperStyleWindow window;
    juce::StringArray questions, changes, styleProps, colours, styles;
    std::function<void (bool)> pending;
    std::unique_ptr<juce::Component> dialog;
    juce::String dialogTitle;
    int commits = 0;
};

juce::var parsed (const juce::String& text)
{
    juce::var v;
    EXPECT_TRUE (juce::JSON::parse (text, v).wasOk()) << text;
    return v;
}

template <typename T>
T* findChild (juce::Component& root)
{
    for (auto* c : root.getChildren())
    {
        if (auto* t = dynamic_cast<T*> (c))
            return t;
        if (auto* t = findChild<T> (*c))
            return t;
    }
    return nullptr;
}
} // namespace wallpapersettings_detail

using namespace wallpapersettings_detail;

//==================================================================================================
// The window on its own

TEST (WallpaperSettings, SizeFollowsTheOwnerAndTheColumnsTheContent)
{
    ScopedWallpaperFolders folders;
    struct SizeCase { int ownerW, ownerH, w, h; };
    for (const auto& c : { SizeCase { 1000, 700, 980, 560 }, SizeCase { 2000, 1200, 1600, 960 }, SizeCase { 1728, 972, 1382, 778 } })
    {
        WallpaperStyleWindow w (c.ownerW, c.ownerH);
        EXPECT_EQ (w.getWidth(), c.w) << c.ownerW;
        EXPECT_EQ (w.getHeight(), c.h) << c.ownerW;
    }

    WindowRig rig;
    auto& c = rig.content();
    // Web page: the properties column takes the right, the gallery what is between.
    c.setSize (980, 560);
    c.resized();
    EXPECT_EQ (c.configViewport.getBounds(), juce::Rectangle<int> (12, 12, 260, 536));
    EXPECT_EQ (c.propertiesViewport.getBounds(), juce::Rectangle<int> (742, 12, 226, 536));
    EXPECT_EQ (c.presetsViewport.getBounds(), juce::Rectangle<int> (304, 12, 438, 536));
    // Image or video: no properties column.
    c.typeCombo.setSelectedId (3, juce::sendNotificationSync);
    EXPECT_FALSE (c.propertiesViewport.isVisible());
    EXPECT_EQ (c.presetsViewport.getBounds(), juce::Rectangle<int> (288, 12, 680, 536));
    // Too narrow for anything: nothing gets a negative size.
    c.setSize (20, 10);
    for (auto* v : { &c.configViewport, &c.presetsViewport })
        EXPECT_TRUE (v->getWidth() == 0 && v->getHeight() == 0) << v->getBounds().toString();

    // Application: the switches and four sections, 310 pixels.
    c.setSize (980, 560);
    c.typeCombo.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (c.configContent.getHeight(), 310);
    EXPECT_EQ (c.appArgsSectionLabel.getY() - c.appBrowseButton.getBottom(), 4);
    // Web page: the lyrics group below the sections, its height from its rows (sweep: 3).
    c.typeCombo.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (c.lyricsGroup.getHeight(), 44 + 54 + 3 * 50 + 34 + 54 + 106 + 12);
    EXPECT_EQ (c.lyricsGroup.getY() - c.webUrlEditor.getBottom(), 12);
    EXPECT_EQ (c.configContent.getHeight(), c.lyricsGroup.getBottom());
}

TEST (WallpaperSettings, GalleryGridCardsOrderAndSources)
{
    ScopedWallpaperFolders folders;
    const auto builtIn = folders.tmp.file ("assets").getChildFile ("wallpaper").getChildFile ("webpages");
    for (auto name : { "wave 10", "wave 2", "aurora" })
        folders.page (builtIn, name);
    folders.page (folders.wallpapers(), "Mine", true);
    folders.page (folders.wallpapers(), "Both", true);
    folders.wallpapers().getChildFile ("Both").getChildFile ("index.html").replaceWithText ("<html></html>");
    folders.wallpapers().getChildFile ("Empty").createDirectory();
    folders.wallpapers().getChildFile ("loose.html").replaceWithText ("x");

    WindowRig rig;
    auto& c = rig.content();
    const int sb = c.presetsViewport.getScrollBarThickness();
    c.setSize (730 + sb, 600);
    c.typeCombo.setSelectedId (3, juce::sendNotificationSync);
    c.typeCombo.setSelectedId (1, juce::sendNotificationSync);
    // Built-in before the user's own, names in natural order; one card per folder with a page.
    juce::StringArray names;
    for (auto& card : c.presetCards)
        names.add (card->asset.name + (card->asset.isUser ? "*" : ""));
    EXPECT_EQ (names.joinIntoString (","), "aurora,wave 2,wave 10,Both*,Mine*");
    EXPECT_EQ (c.presetsHeaderLabel.getText(), TRANS ("Presets") + " - " + TRANS ("WebPage"));
    EXPECT_TRUE (c.presetCards[3]->moreButton.isVisible());
    EXPECT_FALSE (c.presetCards[0]->moreButton.isVisible());
    EXPECT_EQ (c.presetCards[3]->badge.text, TRANS ("External"));
    EXPECT_EQ (c.presetCards[0]->badge.text, TRANS ("BuiltIn"));

    // A gallery of 430 (the media type has no properties column); no media yet: the header only.
    c.typeCombo.setSelectedId (3, juce::sendNotificationSync);
    c.setSize (730 + sb, 600);
    ASSERT_EQ (c.presetsViewport.getWidth() - sb, 430);
    EXPECT_TRUE (c.presetCards.empty());
    EXPECT_TRUE (c.presetsHeaderLabel.isVisible());
    EXPECT_TRUE (c.storeBtn.isVisible());
    EXPECT_FALSE (c.noPresetsLabel.isVisible());
    EXPECT_EQ (c.presetsContainer.getHeight(), 50);

    // Five media files in the history: 2 columns, 178-high rows, E = 40 + 3 * 178 + 20.
    for (auto n : { "a.png", "b.jpg", "c.mp4", "d.webm", "e.gif" })
        c.addToMediaHistory (folders.media (n).getFullPathName());
    c.resized();
    ASSERT_EQ (c.presetCards.size(), 5u);
    EXPECT_EQ (c.presetCards[0]->getWidth(), 210);
    EXPECT_EQ (c.presetCards[0]->getHeight(), 178);
    EXPECT_EQ (c.presetCards[1]->getX(), 220);
    EXPECT_EQ (c.presetCards[4]->getY(), 40 + 2 * 188);
    EXPECT_EQ (c.presetsContainer.getHeight(), 594 + 10);
    int images = 0;
    for (auto& card : c.presetCards)
        images += card->asset.kind == "image" ? 1 : 0;
    EXPECT_EQ (images, 3);

    // Application: no cards, no header; a 480 gallery has three columns.
    c.typeCombo.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (c.presetCards.empty());
    EXPECT_FALSE (c.presetsHeaderLabel.isVisible());
    c.typeCombo.setSelectedId (3, juce::sendNotificationSync);
    c.setSize (780 + sb, 600);
    EXPECT_EQ (c.presetCards[0]->getWidth(), 153);
}

TEST (WallpaperSettings, VisibilityAndWhatTheControlsReport)
{
    ScopedWallpaperFolders folders;
    WindowRig rig;
    auto& c = rig.content();
    auto& w = rig.window;
    juce::StringArray seen;
    w.onTypeChanged = [&] (int t) { seen.add ("type " + juce::String (t)); };
    w.onArrangementChanged = [&] (int a) { seen.add ("arr " + juce::String (a)); };
    w.onWebUrlChanged = [&] (const juce::String& u) { seen.add ("url " + u); };
    w.onAppArgsChanged = [&] (const juce::String& a) { seen.add ("args " + a); };
    w.onEnabledChanged = [&] (bool on) { seen.add (on ? "on" : "off"); };

    struct Shown { int id; bool web, app, media, lyrics, properties; };
    for (const auto& s : { Shown { 2, false, true, false, false, false }, Shown { 3, false, false, true, true, false },
                           Shown { 1, true, false, false, true, true } })
    {
        c.typeCombo.setSelectedId (s.id, juce::sendNotificationSync);
        EXPECT_EQ (c.webUrlEditor.isVisible(), s.web) << s.id;
        EXPECT_EQ (c.appArgsEditor.isVisible(), s.app) << s.id;
        EXPECT_EQ (c.mediaBrowseButton.isVisible(), s.media) << s.id;
        EXPECT_EQ (c.lyricsGroup.isVisible(), s.lyrics) << s.id;
        EXPECT_EQ (c.presetsViewport.isVisible(), s.lyrics) << s.id;
        EXPECT_EQ (c.propertiesViewport.isVisible(), s.properties) << s.id;
        EXPECT_FALSE (c.lyricsOverlayToggle.isVisible());
        EXPECT_TRUE (c.arrangementCombo.isVisible() && c.typeCombo.isVisible());
    }
    EXPECT_EQ (seen.joinIntoString (";"), "type 1;type 2;type 0");
    seen.clear();

    // A typed address counts only with Return; the arguments on every change and on Return.
    // (The editor reports both from its message queue.)
    const auto settle = [&] (int count) { return runMessageLoopUntil ([&] { return seen.size() >= count; }, 5000); };
    c.webUrlEditor.setText ("https://example.invalid/page", true);
    c.webUrlEditor.moveKeyboardFocusToSibling (true);
    runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_TRUE (seen.isEmpty());
    c.webUrlEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (settle (1));
    c.appArgsEditor.insertTextAtCaret ("-a");
    EXPECT_TRUE (settle (2));
    c.appArgsEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (settle (3));
    for (int id : { 2, 3, 1 })
        c.arrangementCombo.setSelectedId (id, juce::sendNotificationSync);
    c.enableToggle.mouseDown (korvotest::mouseAt (c.enableToggle, { 5, 5 }));
    EXPECT_EQ (seen.joinIntoString (";"), "url https://example.invalid/page;args -a;args -a;arr 1;arr 2;arr 0;on");
    EXPECT_TRUE (c.enableToggle.isOn());
}

TEST (WallpaperSettings, MediaHistoryFileLoadsAddsAndIsKeptAsideWhenDamaged)
{
    ScopedWallpaperFolders folders;
    const auto a = folders.media ("a.png"), b = folders.media ("B.mp4");
    const auto file = folders.wallpapers().getChildFile ("media_history.xml");
    folders.wallpapers().createDirectory();
    file.replaceWithText ("<?xml version=\"1.0\"?><whatever><file path=\"" + a.getFullPathName() + "\"/><FILE/>"
                          + "<FILE path=\"" + folders.tmp.file ("gone.png").getFullPathName() + "\"/><FILE path=\"relative.png\"/>"
                          + "<FILE path=\"" + folders.tmp.file ("media").getFullPathName() + "\"/><FILE path=\"" + b.getFullPathName() + "\"/></whatever>");
    {
        WindowRig rig;
        auto& c = rig.content();
        // Lower-case element names load; no path, gone files, relative paths and folders do not.
        EXPECT_EQ (c.externalMediaHistory, juce::StringArray (a.getFullPathName(), b.getFullPathName()));
        // The same file in other letter case moves to the front; thirteen distinct keep twelve.
        c.addToMediaHistory (b.getFullPathName());
        EXPECT_EQ (c.externalMediaHistory[0], b.getFullPathName());
        EXPECT_EQ (c.externalMediaHistory.size(), 2);
        for (int i = 0; i < 12; ++i)
            c.addToMediaHistory (folders.media ("m" + juce::String (i) + ".jpg").getFullPathName());
        EXPECT_EQ (c.externalMediaHistory.size(), 12);
        EXPECT_EQ (c.externalMediaHistory[0], folders.tmp.file ("media/m11.jpg").getFullPathName());
        EXPECT_FALSE (c.externalMediaHistory.contains (a.getFullPathName()));
        EXPECT_FALSE (c.externalMediaHistory.contains (b.getFullPathName()));
        // Removing a card's entry leaves the file on disk.
        c.removeHistoryEntry (folders.tmp.file ("media/M11.JPG").getFullPathName());
        EXPECT_EQ (c.externalMediaHistory.size(), 11);
        EXPECT_TRUE (folders.tmp.file ("media/m11.jpg").existsAsFile());
    }
    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "MEDIA_HISTORY");
    EXPECT_EQ (xml->getNumChildElements(), 11);
    EXPECT_EQ (xml->getChildElement (0)->getStringAttribute ("path"), folders.tmp.file ("media/m10.jpg").getFullPathName());

    // A damaged file is set aside, not written over, and the history starts empty.
    file.replaceWithText ("<MEDIA_HISTORY><FILE path=");
    {
        WindowRig rig;
        EXPECT_TRUE (rig.content().externalMediaHistory.isEmpty());
        EXPECT_FALSE (file.existsAsFile());
        rig.content().addToMediaHistory (a.getFullPathName());
    }
    const auto aside = folders.wallpapers().findChildFiles (juce::File::findFiles, false, "media_history.xml.damaged-*");
    ASSERT_EQ (aside.size(), 1);
    EXPECT_EQ (aside[0].loadFileAsString(), "<MEDIA_HISTORY><FILE path=");
    EXPECT_TRUE (file.loadFileAsString().contains (a.getFullPathName()));
}

TEST (WallpaperSettings, PresetClickAsksWhenOffThenAppliesAndMarksTheCard)
{
    ScopedWallpaperFolders folders;
    korvotest::ScopedTrash trash;
    ASSERT_TRUE (trash.owned()) << trash.folder.getFullPathName();
    const auto mine = folders.page (folders.wallpapers(), "Mine");
    const auto other = folders.page (folders.wallpapers(), "Other");
    WindowRig rig;
    auto& c = rig.content();
    juce::StringArray applied;
    int enabledCalls = 0;
    rig.window.onPresetSelected = [&] (const juce::String& kind, const juce::String& path) { applied.add (kind + " " + path); };
    rig.window.onEnabledChanged = [&] (bool on) { enabledCalls += on ? 1 : 100; };
    c.setSize (980, 560);
    c.updateVisibilityForType();
    ASSERT_EQ (c.presetCards.size(), 2u);
    auto* card = c.presetCards[0].get();
    ASSERT_EQ (card->asset.name, "Mine");

    // Off: a click asks; "No" changes nothing.
    card->mouseDown (korvotest::mouseAt (*card, { 20, 20 }));
    card->mouseUp (korvotest::mouseAt (*card, { 20, 20 }));
    ASSERT_EQ (rig.questions, juce::StringArray (TRANS ("DesktopWallpaper")));
    rig.answer (false);
    EXPECT_FALSE (c.enableToggle.isOn());
    EXPECT_TRUE (applied.isEmpty());
    EXPECT_FALSE (card->selected);
    // "Yes" turns the switch on, reports it once, selects the card and applies it.
    card->mouseUp (korvotest::mouseAt (*card, { 20, 20 }));
    rig.answer (true);
    EXPECT_TRUE (c.enableToggle.isOn());
    EXPECT_EQ (enabledCalls, 1);
    EXPECT_EQ (applied, juce::StringArray ("webpage " + mine.getFullPathName()));
    EXPECT_TRUE (card->selected);
    EXPECT_FALSE (c.presetCards[1]->selected);
    // A selected path in other letter case marks nothing.
    rig.window.setSelectedPreset (mine.getFullPathName().toUpperCase());
    EXPECT_FALSE (card->selected);

    // A right click opens the menu of a user card and never applies.
    juce::StringArray menuItems;
    std::function<void (int)> chooseFromMenu;
    for (auto& k : c.presetCards)
        k->showMenu = [&] (juce::PopupMenu menu, juce::Point<int>, std::function<void (int)> done)
        {
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                menuItems.add (it.getItem().text);
            chooseFromMenu = std::move (done);
        };
    auto* second = c.presetCards[1].get();
    const auto right = juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 20, 20 },
                                         juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), 0, 0, 0, 0, 0, second, second,
                                         juce::Time::getCurrentTime(), { 20, 20 }, juce::Time::getCurrentTime(), 1, false);
    second->mouseDown (right);
    second->mouseUp (right);
    EXPECT_EQ (menuItems, juce::StringArray (TRANS ("Use"), TRANS ("Delete")));
    EXPECT_EQ (applied.size(), 1);
    // "Delete" asks, and moves the folder into the trash; the selection of another card stays.
    chooseFromMenu (2);
    ASSERT_EQ (rig.questions.size(), 3);
    EXPECT_EQ (rig.questions[2], TRANS ("DeleteWallpaper"));
    rig.answer (true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return c.presetCards.size() == 1u; }, 10000));
    EXPECT_FALSE (other.exists());
    EXPECT_TRUE (trash.file ("files/Other/index.html").existsAsFile());
    c.selectedPresetPath = mine.getFullPathName();
    c.markSelectedCards();
    EXPECT_TRUE (c.presetCards[0]->selected);

    // A card whose folder went asks to remove it; "Cancel" keeps it.
    mine.deleteRecursively();
    c.presetCards[0]->mouseUp (korvotest::mouseAt (*c.presetCards[0], { 20, 20 }));
    EXPECT_EQ (last (rig.questions), TRANS ("WallpaperNotFound"));
    rig.answer (false);
    EXPECT_EQ (applied.size(), 1);
}

// A folder that cannot go to the trash is never deleted instead: a box says so, and the folder
// and its card stay.
TEST (WallpaperSettings, DeleteThatCannotReachTheTrashKeepsTheFolderAndSaysSo)
{
    ScopedWallpaperFolders folders;
    korvotest::ScopedTrash trash;
    ASSERT_TRUE (trash.owned()) << trash.folder.getFullPathName();
    ASSERT_TRUE (trash.folder.createDirectory());
    ASSERT_TRUE (trash.file ("info").replaceWithText ("not a folder"));
    const auto mine = folders.page (folders.wallpapers(), "Mine");
    WindowRig rig;
    auto& c = rig.content();
    c.setSize (980, 560);
    c.updateVisibilityForType();
    ASSERT_EQ (c.presetCards.size(), 1u);

    c.presetCards[0]->onDelete ("Mine", mine);
    ASSERT_EQ (last (rig.questions), TRANS ("DeleteWallpaper"));
    rig.answer (true);
    const auto findAlert = []() -> juce::AlertWindow*
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                return alert;
        return nullptr;
    };
    ASSERT_TRUE (runMessageLoopUntil ([&] { return findAlert() != nullptr; }, 10000));
    auto* alert = findAlert();
    EXPECT_EQ (alert->getName(), TRANS ("TrashFailedTitle"));
    EXPECT_TRUE (mine.getChildFile ("index.html").existsAsFile());
    EXPECT_FALSE (trash.file ("files/Mine").exists());
    ASSERT_EQ (c.presetCards.size(), 1u);
    EXPECT_EQ (c.presetCards[0]->asset.name, "Mine");
    alert->exitModalState (0);
    runMessageLoopUntil ([&] { return findAlert() == nullptr; }, 10000);
}

// Pictures of the user's own media are shrunk to at most 256 a side off the message thread and
// kept per file; built-in pictures keep their size.
TEST (WallpaperSettings, PreviewsAreShrunkForExternalFilesOnly)
{
    ScopedWallpaperFolders folders;
    const auto writePng = [] (const juce::File& f, int w, int h)
    {
        f.getParentDirectory().createDirectory();
        juce::Image image (juce::Image::RGB, w, h, true);
        juce::Graphics (image).fillAll (juce::Colours::orange);
        juce::FileOutputStream out (f);
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    };
    struct Size { const char* name; int w, h, shownW, shownH; };
    const Size sizes[] = { { "wide.png", 1920, 1080, 256, 144 }, { "short.png", 300, 100, 256, 85 }, { "strip.png", 10000, 10, 256, 1 } };
    for (const auto& s : sizes)
        writePng (folders.tmp.file ("media").getChildFile (s.name), s.w, s.h);
    const auto builtIn = folders.tmp.file ("assets/wallpaper/images/builtin.png");
    writePng (builtIn, 1920, 1080);

    WindowRig rig;
    auto& c = rig.content();
    for (const auto& s : sizes)
        c.externalMediaHistory.add (folders.tmp.file ("media").getChildFile (s.name).getFullPathName());
    c.typeCombo.setSelectedId (3, juce::sendNotificationSync);
    ASSERT_EQ (c.presetCards.size(), 4u);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return c.previewCache.size() == 4; }, 20000));
    for (const auto& s : sizes)
    {
        const auto& image = c.previewCache[folders.tmp.file ("media").getChildFile (s.name).getFullPathName()];
        EXPECT_EQ (image.getWidth(), s.shownW) << s.name;
        EXPECT_EQ (image.getHeight(), s.shownH) << s.name;
    }
    EXPECT_EQ (c.previewCache[builtIn.getFullPathName()].getWidth(), 1920);
    // A rebuild takes the pictures from the cache at once.
    c.typeCombo.setSelectedId (1, juce::sendNotificationSync);
    c.typeCombo.setSelectedId (3, juce::sendNotificationSync);
    for (auto& card : c.presetCards)
        EXPECT_EQ (card->source, c.previewCache[card->asset.path]) << card->asset.name;
}

TEST (WallpaperSettings, LyricsStyleGroupStoresPerStyleAndColours)
{
    namespace wc = WallpaperColours;
    for (auto t : { "#F80", "f80", "#ff8800", "FF8800" })
        EXPECT_EQ (wc::colourFromHex6 (t).getARGB(), 0xffff8800u) << t;
    for (auto t : { "", "#ff880011", "#ff88" })
        EXPECT_EQ (wc::colourFromHex6 (t).getARGB(), 0xffffffffu) << t;
    EXPECT_EQ (wc::colourToHex6 (juce::Colour (0x80012abcu)), "012abc");

    ScopedWallpaperFolders folders;
    WindowRig rig;
    auto& c = rig.content();
    // A style the list does not know shows the first (sweep) and its three properties.
    c.setLyricsState ("neon", R"({"sweep":{"curScale":"1.5"},"classic":{"spread":1.5}})", 3.0, "#112233", "");
    EXPECT_EQ (c.lyricsStyleCombo.getSelectedId(), 1);
    ASSERT_EQ (c.stylePropSliders.size(), 3);
    EXPECT_EQ (c.stylePropSliders[0]->getTextFromValue (c.stylePropSliders[0]->getValue()), "1.00x"); // a text is no number
    EXPECT_EQ (c.fontSizeSlider.getValue(), 2.0);
    EXPECT_EQ (c.baseColourButton.getButtonText(), "");
    EXPECT_EQ (c.highlightColourButton.getButtonText(), TRANS ("Auto"));
    EXPECT_TRUE (rig.styleProps.isEmpty() && rig.styles.isEmpty() && rig.colours.isEmpty());

    // The row gap: 12 is stored under sweep; typed texts with and without the suffix.
    auto& gap = *c.stylePropSliders[2];
    gap.setValue (12, juce::sendNotificationSync);
    EXPECT_EQ (juce::JSON::toString (parsed (last (rig.styleProps))["sweep"], true), R"({"curScale": "1.5", "rowGap": 12.0})");
    EXPECT_EQ (gap.getTextFromValue (gap.getValue()), "12px");
    struct Typed { const char* text; double value; };
    for (const auto& t : { Typed { "20px", 20 }, Typed { "20", 20 }, Typed { "wide", 0 }, Typed { " 7.4px", 7 } })
    {
        gap.setValue (gap.getValueFromText (t.text), juce::sendNotificationSync);
        EXPECT_EQ (gap.getValue(), t.value) << t.text;
    }
    // Another style: its own member; "ResetDefaults" there leaves sweep's values.
    c.lyricsStyleCombo.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (last (rig.styles), "classic");
    ASSERT_EQ (c.stylePropSliders.size(), 4);
    EXPECT_EQ (c.stylePropSliders[0]->getValue(), 1.5);
    c.styleResetButton.triggerClick();
    runMessageLoopUntil ([] { return false; }, 20);
    const auto afterReset = parsed (last (rig.styleProps));
    EXPECT_FALSE (afterReset.hasProperty ("classic"));
    EXPECT_EQ ((double) afterReset["sweep"]["rowGap"], 7.0);
    EXPECT_EQ (c.stylePropSliders[0]->getValue(), 1.0);

    // The font size shows percent and reads it back; colours go as a pair; "AutoColors" empties both.
    EXPECT_EQ (c.fontSizeSlider.getTextFromValue (1.0), "100%");
    EXPECT_DOUBLE_EQ (c.fontSizeSlider.getValueFromText ("150"), 1.5);
    c.openLyricsColorPicker (true);
    auto* selector = dynamic_cast<wc::LyricsColourSelector*> (rig.dialog.get());
    ASSERT_NE (selector, nullptr);
    EXPECT_EQ (rig.dialogTitle, TRANS ("HighlightText"));
    // What the selector broadcasts after a change reaches the window with full alpha.
    selector->setCurrentColour (juce::Colour (0x40ff8800u), juce::dontSendNotification);
    selector->sendSynchronousChangeMessage();
    EXPECT_EQ (last (rig.colours), "#112233|#ff8800");
    EXPECT_EQ (c.highlightColourButton.findColour (juce::TextButton::buttonColourId).getARGB(), 0xffff8800u);
    c.autoColoursButton.triggerClick();
    runMessageLoopUntil ([] { return false; }, 20);
    EXPECT_EQ (last (rig.colours), "|");
    EXPECT_EQ (c.baseColourButton.getButtonText(), TRANS ("Auto"));
}

TEST (WallpaperSettings, PropertiesPanelFromTheSchema)
{
    ScopedWallpaperFolders folders;
    WindowRig rig;
    auto& c = rig.content();
    c.setSize (980, 560);

    // Flat items grouped by first appearance of their group; untitled ones form one group.
    c.rebuildPropertiesSection (R"({"items":[
        {"group":"Look","key":"speed","type":"slider","min":2,"max":1,"step":0},
        {"key":"on","type":"toggle","def":true},
        {"group":"Look","key":"tint","type":"color","def":""},
        {"group":"Look","key":"edge","type":"color","def":"#00ff00"},
        {"key":"mode","type":"select","options":[{"value":"a","label":""},{"value":"say \"hi\"","label":"Quote"},{"value":"c"}]},
        {"key":"name","type":"string","def":"Aurora"},
        {"key":"","type":"toggle"},
        {"key":"odd","type":"knob"}]})",
                                R"({"tint":"","name":"Other","mode":"nothing"})");
    juce::StringArray kinds;
    for (const auto& r : c.propertyRows)
        kinds.add (juce::String ((int) r.kind));
    using K = StyleContent::RowKind;
    const juce::StringArray expected { juce::String ((int) K::groupTitle), juce::String ((int) K::caption), juce::String ((int) K::slider),
                                       juce::String ((int) K::caption), juce::String ((int) K::colour), juce::String ((int) K::caption),
                                       juce::String ((int) K::colour), juce::String ((int) K::toggle), juce::String ((int) K::caption),
                                       juce::String ((int) K::select), juce::String ((int) K::text), juce::String ((int) K::reset) };
    EXPECT_EQ (kinds, expected);
    EXPECT_EQ (dynamic_cast<juce::Label*> (c.propertyRows[0].first)->getText(), "Look");

    // Slider: min >= max gives [2, 3], a step of 0 is a hundredth of it.
    auto& speed = *rig.slider (0);
    EXPECT_EQ (speed.getMinimum(), 2.0);
    EXPECT_EQ (speed.getMaximum(), 3.0);
    EXPECT_DOUBLE_EQ (speed.getInterval(), 0.01);
    // A typed value is written at once; a drag only when it ends.
    speed.setValue (2.25, juce::sendNotificationSync);
    EXPECT_EQ (last (rig.changes), "speed=2.2500");
    EXPECT_EQ (rig.commits, 1);
    speed.onDragEnd();
    EXPECT_EQ (rig.commits, 2);

    // Colours: an empty default has an "Auto" button, disabled while the value is empty; a
    // default of its own has none.
    auto* tint = c.propItems[1];
    auto* edge = c.propItems[2];
    ASSERT_EQ (tint->key, "tint");
    ASSERT_NE (tint->autoButton, nullptr);
    EXPECT_FALSE (tint->autoButton->isEnabled());
    EXPECT_EQ (tint->colourButton->getButtonText(), TRANS ("Auto"));
    EXPECT_EQ (edge->autoButton, nullptr);
    c.openPropColorPicker (*tint);
    auto* selector = findChild<WallpaperColours::LyricsColourSelector> (*rig.dialog);
    ASSERT_NE (selector, nullptr);
    EXPECT_NE (findChild<juce::TextButton> (*rig.dialog), nullptr); // "AutoColors" below it
    selector->setCurrentColour (juce::Colour (0xff336699u), juce::dontSendNotification);
    selector->sendSynchronousChangeMessage();
    EXPECT_EQ (last (rig.changes), "tint=\"#336699\"");
    EXPECT_TRUE (tint->autoButton->isEnabled());
    tint->autoButton->triggerClick();
    runMessageLoopUntil ([] { return false; }, 20);
    EXPECT_EQ (last (rig.changes), "tint=\"\"");
    EXPECT_FALSE (tint->autoButton->isEnabled());
    c.openPropColorPicker (*edge);
    EXPECT_NE (dynamic_cast<WallpaperColours::LyricsColourSelector*> (rig.dialog.get()), nullptr); // the selector alone

    // Toggle from its default; select: no match picks id 1 (an entry without a label), a quote
    // arrives as the exact value; string: always its default.
    auto* on = c.propItems[3];
    EXPECT_TRUE (on->toggle->isOn());
    on->toggle->mouseDown (korvotest::mouseAt (*on->toggle, { 5, 5 }));
    EXPECT_EQ (last (rig.changes), "on=false");
    auto* mode = c.propItems[4];
    // No value matches: option 1 is chosen, which has no entry to show (the box shows none).
    EXPECT_EQ (mode->combo->getNumItems(), 2);
    EXPECT_EQ (mode->combo->getText(), "");
    mode->combo->setSelectedId (2, juce::sendNotificationSync);
    EXPECT_TRUE (last (rig.changes).startsWith ("mode=")) << last (rig.changes);
    juce::var quoted;
    juce::String error;
    ASSERT_TRUE (korvo::safeio::parseJsonValue (last (rig.changes).fromFirstOccurrenceOf ("=", false, false), quoted, error)) << error;
    EXPECT_EQ (quoted.toString(), "say \"hi\"");
    EXPECT_EQ (c.propItems[5]->valueLabel->getText(), "Aurora");
    const int commitsBefore = rig.commits;
    c.propertiesResetButton.triggerClick();
    EXPECT_EQ (rig.commits, commitsBefore); // the reset is the owner's

    // Nothing with a key, or no schema at all: the notice and no reset button.
    for (auto schema : { R"({"groups":[{"title":"T","items":[{"key":"","type":"toggle"}]}]})", "not json", "" })
    {
        c.rebuildPropertiesSection (schema, "{}");
        EXPECT_TRUE (c.propertiesNoticeLabel.isVisible()) << schema;
        EXPECT_FALSE (c.propertiesResetButton.isVisible()) << schema;
        EXPECT_EQ (c.propertyRows.back().kind, K::notice);
    }
    EXPECT_EQ (c.propertiesNoticeLabel.getText(), TRANS ("NoTunableProperties") + "\n" + TRANS ("NoTunablePropertiesTip"));
}

//==================================================================================================
// The dialog manager's wiring, on a real main window

namespace wallpapersettings_detail
{
class WallpaperDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        wallpaper().displaySource = [] { return juce::Array<juce::Displays::Display>(); }; // on, without windows
        wallpaper().propertiesFile = folders.wallpapers().getChildFile ("wallpaper_properties.json");
        dialogs().hooks.chooseWallpaperFile = [this] (const juce::String&, const juce::String& patterns, std::function<void (const juce::File&)> done)
        {
            chooserPatterns = patterns;
            done (nextChoice);
        };
    }
    void TearDown() override
    {
        korvotest::closeVisibleAlerts();
        if (auto* w = dialogs().getWallpaperWindow())
            w->setVisible (false);
        mc.reset();
        NotificationManager::getInstance().shutdown();
        // The window saved the wallpaper's state: later main windows of this run start clean.
        if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        {
            // A copy: removing a value changes the set's own key list.
            const auto keys = settings->getAllProperties().getAllKeys();
            for (const auto& key : keys)
                if (key.startsWith ("wallpaper") || key.startsWith ("wp") || key == SessionManager::recentWallpaperKey)
                    settings->removeValue (key);
            settings->saveIfNeeded();
        }
    }
    DesktopWallpaperManager& wallpaper() { return *mc->getWallpaperManager(); }
    DialogManager& dialogs() { return *mc->getDialogManager(); }
    WallpaperStyleWindow& window() { return *dialogs().getWallpaperWindow(); }
    StyleContent& content() { return window().getContent(); }
    bool lit() { return mc->getTitleBar()->wallpaperButton.getToggleState(); }

    ScopedWallpaperFolders folders;
    std::unique_ptr<MainComponent> mc;
    juce::File nextChoice;
    juce::String chooserPatterns;
};
} // namespace wallpapersettings_detail

TEST_F (WallpaperDialog, TheTitleBarButtonTogglesTheWindowAndFillsItFromTheWallpaper)
{
    // Main window 1728 x 972: the window gets 0.8 of it.
    mc->setSize (1728, 972);
    wallpaper().setLyricsStyle ("partita");
    wallpaper().setLyricsFontScale (1.35);
    wallpaper().setLyricsColours ("#ff0000", "");
    wallpaper().setArrangement (1);
    wallpaper().setWallpaperType (2);
    wallpaper().setMediaPath (folders.media ("sea.png").getFullPathName());
    mc->getTitleBar()->onWallpaperClicked();
    ASSERT_NE (dialogs().getWallpaperWindow(), nullptr);
    EXPECT_TRUE (window().isVisible());
    EXPECT_EQ (window().getWidth(), 1382);
    auto& c = content();
    EXPECT_EQ (c.typeCombo.getSelectedId(), 3);
    EXPECT_TRUE (c.mediaBrowseButton.isVisible());
    EXPECT_EQ (c.arrangementCombo.getSelectedId(), 2);
    EXPECT_EQ (c.lyricsStyleCombo.getSelectedId(), 6);
    EXPECT_EQ (c.stylePropSliders.size(), 4);
    EXPECT_DOUBLE_EQ (c.fontSizeSlider.getValue(), 1.35);
    EXPECT_EQ (c.mediaPathLabel.getText(), folders.tmp.file ("media/sea.png").getFullPathName());
    EXPECT_EQ (c.selectedPresetPath, folders.tmp.file ("media/sea.png").getFullPathName());
    EXPECT_FALSE (c.enableToggle.isOn());

    // The second click hides it; a change made elsewhere shows at the third.
    mc->getTitleBar()->onWallpaperClicked();
    EXPECT_FALSE (window().isVisible());
    const auto page = folders.page (folders.tmp.file ("store"), "Ocean", true);
    folders.page (folders.tmp.file ("store"), "Ocean"); // an index.html beside dist too
    EXPECT_TRUE (dialogs().applyWebWallpaperDir (page));
    EXPECT_TRUE (lit());
    EXPECT_EQ (wallpaper().getState().webUrl, juce::URL (page.getChildFile ("dist/index.html")).toString (false));
    mc->getTitleBar()->onWallpaperClicked();
    EXPECT_TRUE (window().isVisible());
    EXPECT_TRUE (c.enableToggle.isOn());
    EXPECT_EQ (c.typeCombo.getSelectedId(), 1);
    EXPECT_EQ (c.webUrlEditor.getText(), wallpaper().getState().webUrl);
    EXPECT_EQ (c.selectedPresetPath, page.getFullPathName()); // the folder above dist

    // Off from the window: the manager, the button and the saved settings follow.
    c.enableToggle.mouseDown (korvotest::mouseAt (c.enableToggle, { 5, 5 }));
    EXPECT_FALSE (wallpaper().isEnabled());
    EXPECT_FALSE (lit());
    if (auto* settings = SharedSettings::getAppProperties().getUserSettings())
        EXPECT_FALSE (settings->getBoolValue ("wallpaperEnabled", true));
}

TEST_F (WallpaperDialog, TheShippedVisualiserIsABuiltInCardThatShowsItsOwnPage)
{
    // The assets the program ships, not the fixture's empty folder.
    const auto shipped = AssetsManager::findAssetsRoot (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
    ASSERT_TRUE (shipped.isDirectory());
    AssetsManager::getInstance().assetsRoot = shipped;
    mc->getTitleBar()->onWallpaperClicked();
    auto& c = content();
    ASSERT_EQ (c.typeCombo.getSelectedId(), 1);
    StyleContent::PresetCard* card = nullptr;
    for (auto& each : c.presetCards)
        if (each->asset.name == "audio_visualizer")
            card = each.get();
    ASSERT_NE (card, nullptr) << "the web page gallery offers the default page";
    EXPECT_FALSE (card->asset.isUser);
    EXPECT_EQ (card->badge.text, TRANS ("BuiltIn"));
    EXPECT_FALSE (c.noPresetsLabel.isVisible());
    // The default page by name and the card are the same files.
    const auto folder = WebWallpaperComponent::pageRootFor (shipped, wallpaper().getState().webPage);
    EXPECT_EQ (card->asset.path, folder.getFullPathName());

    // On, then a click on the card: the wallpaper shows the page's own file and the card is marked.
    c.enableToggle.mouseDown (korvotest::mouseAt (c.enableToggle, { 5, 5 }));
    ASSERT_TRUE (wallpaper().isEnabled());
    card->mouseDown (korvotest::mouseAt (*card, { 20, 20 }));
    card->mouseUp (korvotest::mouseAt (*card, { 20, 20 }));
    EXPECT_EQ (wallpaper().getState().webUrl, juce::URL (folder.getChildFile ("index.html")).toString (false));
    EXPECT_EQ (c.selectedPresetPath, folder.getFullPathName());
    // Shown again, the window finds the card from the address.
    mc->getTitleBar()->onWallpaperClicked();
    mc->getTitleBar()->onWallpaperClicked();
    ASSERT_TRUE (window().isVisible());
    int marked = 0;
    for (auto& each : c.presetCards)
        marked += each->selected ? 1 : 0;
    EXPECT_EQ (marked, 1);
    EXPECT_EQ (c.selectedPresetPath, folder.getFullPathName());
}

TEST_F (WallpaperDialog, ChoicesReachTheWallpaperClampedAndFlaggedOnce)
{
    mc->getTitleBar()->onWallpaperClicked();
    auto& w = window();
    auto& m = wallpaper();
    struct Scale { double given, stored; bool flagged; };
    m.setLyricsFontScale (1.2);
    m.fontScaleChanged = false;
    for (const auto& s : { Scale { 1.20005, 1.2, false }, Scale { 3.0, 2.0, true }, Scale { 0.1, 0.5, true }, Scale { 0.5, 0.5, false } })
    {
        w.onLyricsFontScaleChanged (s.given);
        EXPECT_DOUBLE_EQ (m.getState().fontScale, s.stored) << s.given;
        EXPECT_EQ (m.fontScaleChanged.exchange (false), s.flagged) << s.given;
    }
    m.setLyricsStyle ("sweep");
    m.lyricsStyleChanged = false;
    w.onLyricsStyleChanged ("");
    EXPECT_EQ (m.getState().lyricsStyle, "sweep");
    EXPECT_FALSE (m.lyricsStyleChanged.load()); // it was sweep already
    w.onLyricsStyleChanged ("tilt");
    EXPECT_TRUE (m.lyricsStyleChanged.exchange (false));
    w.onLyricsColorsChanged ("#010203", "");
    w.onLyricsColorsChanged ("#010203", "");
    EXPECT_TRUE (m.lyricsColoursChanged.exchange (false));
    w.onLyricsColorsChanged ("#010203", "");
    EXPECT_FALSE (m.lyricsColoursChanged.load());
    w.onArrangementChanged (2);
    w.onAppArgsChanged ("--flag");
    w.onHideIconsChanged (false);
    EXPECT_EQ (m.getState().arrangement, 2);
    EXPECT_EQ (m.getState().appArgs, "--flag");
    // A stored style that is not in the list selects the first entry and stays stored.
    m.setLyricsStyle ("neon");
    mc->getTitleBar()->onWallpaperClicked();
    mc->getTitleBar()->onWallpaperClicked();
    EXPECT_EQ (content().lyricsStyleCombo.getSelectedId(), 1);
    EXPECT_EQ (m.getState().lyricsStyle, "neon");
}

TEST_F (WallpaperDialog, MediaChooserHistoryRecentListAndPresets)
{
    mc->getTitleBar()->onWallpaperClicked();
    auto& c = content();
    c.typeCombo.setSelectedId (3, juce::sendNotificationSync);
    auto& recent = mc->getSessionManager()->recentWallpaperFiles;
    recent.clear();
    const auto sea = folders.media ("sea.png");
    // The same image twice: one history entry and one recent entry, first.
    for (int i = 0; i < 2; ++i)
    {
        nextChoice = sea;
        window().onBrowseMedia();
    }
    EXPECT_TRUE (chooserPatterns.contains ("*.flac") && chooserPatterns.contains ("*.webm"));
    EXPECT_EQ (c.externalMediaHistory, juce::StringArray (sea.getFullPathName()));
    EXPECT_EQ (recent.getNumFiles(), 1);
    EXPECT_EQ (wallpaper().getMediaPath(), sea.getFullPathName());
    EXPECT_EQ (wallpaper().getState().type, 2); // from the type selector; the chooser leaves it
    ASSERT_EQ (c.presetCards.size(), 1u);
    // A cancelled chooser changes nothing; a file that is gone is stored but not listed.
    nextChoice = juce::File();
    window().onBrowseMedia();
    EXPECT_EQ (wallpaper().getMediaPath(), sea.getFullPathName());
    nextChoice = folders.tmp.file ("gone.mp4");
    window().onBrowseMedia();
    EXPECT_EQ (wallpaper().getMediaPath(), nextChoice.getFullPathName());
    EXPECT_EQ (recent.getNumFiles(), 1);
    EXPECT_EQ (c.externalMediaHistory.size(), 1);

    // A video card sets the image/video type without a recent entry.
    const auto clip = folders.media ("clip.mp4");
    window().onPresetSelected ("video", clip.getFullPathName());
    EXPECT_EQ (wallpaper().getState().type, 2);
    EXPECT_EQ (wallpaper().getMediaPath(), clip.getFullPathName());
    EXPECT_EQ (recent.getNumFiles(), 1);
    EXPECT_EQ (c.typeCombo.getSelectedId(), 3);
    // A web page folder: its dist page wins; a folder without a page changes nothing.
    const auto page = folders.page (folders.wallpapers(), "Mine", true);
    window().onPresetSelected ("webpage", page.getFullPathName());
    EXPECT_EQ (wallpaper().getState().type, 0);
    EXPECT_TRUE (wallpaper().getState().webUrl.endsWith ("Mine/dist/index.html"));
    EXPECT_EQ (c.typeCombo.getSelectedId(), 1);
    window().onPresetSelected ("webpage", folders.tmp.file ("nothing").getFullPathName());
    EXPECT_TRUE (wallpaper().getState().webUrl.endsWith ("Mine/dist/index.html"));

    // The application chooser stores a desktop entry it can start and lists it.
    nextChoice = folders.media ("player.desktop");
    nextChoice.replaceWithText ("[Desktop Entry]\nType=Application\nName=Player\nExec=player %U\n");
    window().onBrowseApplication();
    EXPECT_EQ (wallpaper().getState().appPath, nextChoice.getFullPathName());
    EXPECT_EQ (c.appPathLabel.getText(), nextChoice.getFullPathName());
    EXPECT_EQ (recent.getNumFiles(), 2);
    // A file that is neither an executable nor an application's entry is refused with the reason;
    // the earlier choice stays.
    juce::StringArray notices;
    wallpaper().userNotifier = [&notices] (const juce::String& t) { notices.add (t); };
    const auto accepted = nextChoice;
    nextChoice = folders.media ("readme.txt");
    window().onBrowseApplication();
    EXPECT_EQ (wallpaper().getState().appPath, accepted.getFullPathName());
    EXPECT_EQ (c.appPathLabel.getText(), accepted.getFullPathName());
    EXPECT_EQ (recent.getNumFiles(), 2);
    EXPECT_TRUE (notices.joinIntoString ("").contains ("not an executable file or desktop entry")) << notices.joinIntoString ("|");

    // The preset a state selects.
    struct Sel { int type; juce::String url, media, expected; };
    const auto distUrl = juce::URL (page.getChildFile ("dist/index.html")).toString (false);
    for (const auto& s : { Sel { 2, distUrl, "/m/a.png", "/m/a.png" }, Sel { 0, distUrl, "", page.getFullPathName() },
                           Sel { 0, distUrl.toUpperCase().replace ("FILE:", "file:"), "", "" },
                           Sel { 0, "https://example.invalid/dist/index.html", "", "" }, Sel { 1, distUrl, "", "" } })
        EXPECT_EQ (DialogManager::selectedPresetFor (s.type, s.url, s.media), s.expected) << s.url;
}

TEST_F (WallpaperDialog, PageSchemaShowsItsPropertiesAndEditsReachTheValues)
{
    const auto page = folders.page (folders.wallpapers(), "Glow", true);
    const auto url = juce::URL (page.getChildFile ("dist/index.html")).toString (false);
    wallpaper().setWebWallpaperUrl (url);
    mc->getTitleBar()->onWallpaperClicked();
    auto& c = content();
    EXPECT_TRUE (c.propertiesNoticeLabel.isVisible()); // no schema yet

    // The page reports its schema: the open window shows it with the saved values merged.
    WallpaperPropertyValues::saveWallpaperPropertiesEntry (wallpaper().propertiesFile, "Glow", parsed (R"({"speed": 3})"));
    wallpaper().handleWallpaperProperties (R"({"groups":[{"title":"Motion","items":[
        {"key":"speed","type":"slider","min":0,"max":5,"step":0.5,"def":1},
        {"key":"glow","type":"toggle","def":false}]}]})");
    ASSERT_EQ (c.propSliders.size(), 1);
    EXPECT_EQ (c.propSliders[0]->getValue(), 3.0);
    wallpaper().propertiesChanged = false;
    c.propSliders[0]->setValue (4.5, juce::sendNotificationSync);
    EXPECT_TRUE (wallpaper().propertiesChanged.exchange (false));
    EXPECT_EQ ((double) parsed (wallpaper().getPropertyState().propertyValuesJson)["speed"], 4.5);
    auto saved = parsed (wallpaper().propertiesFile.loadFileAsString());
    EXPECT_EQ ((double) saved["wallpapers"]["Glow"]["values"]["speed"], 4.5);
    c.propToggles[0]->mouseDown (korvotest::mouseAt (*c.propToggles[0], { 5, 5 }));
    EXPECT_TRUE ((bool) parsed (wallpaper().getPropertyState().propertyValuesJson)["glow"]);

    // Reset: the defaults, written, and the panel rebuilt with them.
    c.propertiesResetButton.triggerClick();
    runMessageLoopUntil ([] { return false; }, 20);
    EXPECT_TRUE (wallpaper().propertiesChanged.load());
    ASSERT_EQ (c.propSliders.size(), 1);
    EXPECT_EQ (c.propSliders[0]->getValue(), 1.0);
    saved = parsed (wallpaper().propertiesFile.loadFileAsString());
    EXPECT_EQ ((double) saved["wallpapers"]["Glow"]["values"]["speed"], 1.0);

    // Another address now: the properties belong to the old page and the panel shows the notice.
    wallpaper().setWebWallpaperUrl ("https://example.invalid/other/index.html");
    EXPECT_TRUE (c.propertiesNoticeLabel.isVisible());
    EXPECT_TRUE (c.propSliders.isEmpty());
    // Hidden, the window is left alone.
    mc->getTitleBar()->onWallpaperClicked();
    wallpaper().setWebWallpaperUrl (url);
    EXPECT_TRUE (c.propSliders.isEmpty());
}

namespace wallpapersettings_detail
{
// Counts the controls that come to or leave the panel while it shows (each costs a round trip to
// the display server then) or while it is hidden (none of them does).
struct ChildChanges : juce::ComponentListener
{
    explicit ChildChanges (juce::Component& c) : panel (c) { panel.addComponentListener (this); }
    ~ChildChanges() override { panel.removeComponentListener (this); }
    void componentChildrenChanged (juce::Component&) override { ++count; }
    juce::Component& panel;
    int count = 0;
};

// A page's schema with `count` items of every kind, the first ones with long texts in a two-byte
// script, one select offering `count` options; with `ownGroups` each item names a group of its
// own in a flat list.
juce::String hugeSchema (int count, bool ownGroups)
{
    const auto longText = juce::String::repeatedString (juce::String::fromUTF8 ("\xd0\xb6"), 1000);
    juce::Array<juce::var> options;
    for (int i = 0; i < count; ++i)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("value", "v" + juce::String (i));
        o->setProperty ("label", i == 0 ? longText : "o" + juce::String (i));
        options.add (juce::var (o));
    }
    const char* types[] = { "toggle", "slider", "color", "select", "string" };
    juce::Array<juce::var> items;
    for (int i = 0; i < count; ++i)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("key", "k" + juce::String (i));
        item->setProperty ("type", types[i % 5]);
        const bool longTexts = i < 10;
        item->setProperty ("label", longTexts ? longText : "p" + juce::String (i));
        if (i % 5 == 4)
            item->setProperty ("def", longTexts ? longText : "d");
        if (longTexts)
            item->setProperty ("unit", longText);
        if (i == 3)
            item->setProperty ("options", options);
        if (ownGroups)
            item->setProperty ("group", longTexts ? longText + juce::String (i) : "g" + juce::String (i));
        items.add (juce::var (item));
    }
    auto* schema = new juce::DynamicObject();
    if (ownGroups)
    {
        schema->setProperty ("items", items);
    }
    else
    {
        auto* group = new juce::DynamicObject();
        group->setProperty ("title", longText);
        group->setProperty ("items", items);
        schema->setProperty ("groups", juce::Array<juce::var> { juce::var (group) });
    }
    return juce::JSON::toString (juce::var (schema), true);
}
} // namespace wallpapersettings_detail

// A page that reports 20,000 properties: the open window builds a bounded panel with its texts
// cut, and the rebuild at the next report takes the old controls away while they are hidden
// (all 20,000 were built, and removing each cost a round trip to the display server).
TEST_F (WallpaperDialog, AHugePageSchemaBuildsABoundedPanelCheaply)
{
    const auto page = folders.page (folders.wallpapers(), "Huge", true);
    wallpaper().setWebWallpaperUrl (juce::URL (page.getChildFile ("dist/index.html")).toString (false));
    mc->getTitleBar()->onWallpaperClicked();
    auto& c = content();
    ASSERT_TRUE (c.propertiesPanel.isShowing());

    for (const bool ownGroups : { false, true })
    {
        SCOPED_TRACE (ownGroups ? "flat items, a group each" : "one group");
        const auto schema = hugeSchema (20000, ownGroups);
        ASSERT_LE (schema.getNumBytesAsUTF8(), DesktopWallpaperManager::schemaBytesAtMost);
        wallpaper().handleWallpaperProperties (schema);
        ChildChanges changes (c.propertiesPanel);
        wallpaper().handleWallpaperProperties (schema); // a second window of the page reports it too

        int titles = 0;
        for (const auto& row : c.propertyRows)
            titles += row.kind == StyleContent::RowKind::groupTitle ? 1 : 0;
        EXPECT_GT (c.propItems.size(), 0);
        EXPECT_LE (c.propItems.size() + titles, StyleContent::entriesAtMost);
        EXPECT_TRUE (c.propertiesResetButton.isVisible());
        EXPECT_TRUE (c.propertiesPanel.isShowing());
        int longer = 0;
        for (auto* label : c.propLabels)
            longer += label->getText().length() > StyleContent::textShownAtMost ? 1 : 0;
        for (auto* slider : c.propSliders)
            longer += slider->getTextValueSuffix().length() > StyleContent::textShownAtMost ? 1 : 0;
        EXPECT_EQ (longer, 0);
        ASSERT_FALSE (c.propCombos.isEmpty());
        EXPECT_EQ (c.propCombos[0]->getNumItems(), StyleContent::optionsAtMost);
        EXPECT_EQ (c.propCombos[0]->getItemText (0).length(), StyleContent::textShownAtMost);

        // Only the new controls came while the panel showed nothing; none left while it showed.
        const int made = c.propLabels.size() + c.propSliders.size() + c.propToggles.size() + c.propButtons.size() + c.propCombos.size();
        EXPECT_EQ (changes.count, made);
    }

    // A schema text past the bound is not taken: the last one stays.
    ASSERT_EQ (wallpaper().getPropertyState().wallpaperId, "Huge");
    wallpaper().handleWallpaperProperties (R"({"id":"big","items":[{"key":"k","type":"string","def":")"
                                           + juce::String::repeatedString ("x", (int) DesktopWallpaperManager::schemaBytesAtMost) + "\"}]}");
    EXPECT_EQ (wallpaper().getPropertyState().wallpaperId, "Huge");
}
