// The properties window's cover control on a desktop without a dialog program of its own: the
// player's file browser opens, and the picture chosen there becomes the pending cover.
#include <gtest/gtest.h>

#include "Gui/WindowTestKit.h"
#include "UI/Properties/PropertiesWindow.h"

using korvotest::runMessageLoopUntil;

namespace
{
juce::FileChooserDialogBox* shownBrowserBox()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)); box != nullptr && box->isVisible())
            return box;
    return nullptr;
}

template <typename T>
T* findChild (juce::Component& parent, std::function<bool (T&)> wanted = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* c = dynamic_cast<T*> (child); c != nullptr && (! wanted || wanted (*c)))
            return c;
        if (auto* deeper = findChild<T> (*child, wanted))
            return deeper;
    }
    return nullptr;
}
} // namespace

// Named: in a unity batch, tests derived from an anonymous fixture draw a warning.
namespace coverchooser
{
// A desktop without zenity or kdialog to be found: the player's own browser it is.
class CoverFileChooser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! korvotest::hasDisplay())
            GTEST_SKIP() << "needs a display";
    }

    // A short silent song in the temporary folder, as the library lists it.
    MusicFile songTrack() const
    {
        const auto song = tmp.file ("song.wav");
        korvotest::writeSilentWav (song, 0.1, 8000.0, 1);
        MusicFile track;
        track.filePath = song.getFullPathName();
        track.fileName = song.getFileName();
        track.title = "Song";
        return track;
    }

    // The properties window shown and editing, its cover control asking for a picture.
    static void chooseCover (PropertiesWindow& w)
    {
        w.show();
        w.startEditing();
        w.chooseCoverImage();
    }

    korvotest::TempDir tmp;
    const korvotest::ScopedEnv path { "PATH", tmp.file ("no-programs").getFullPathName() };
};
} // namespace coverchooser

using coverchooser::CoverFileChooser;

// Open in the browser takes the picture and closes the browser, as Cancel closes it; the browser
// stayed over the properties window with buttons that did nothing, the cover already taken
// behind it.
TEST_F (CoverFileChooser, OpenTakesThePictureAndClosesTheBrowser)
{
    const auto picture = tmp.file ("cover.png");
    {
        juce::Image image (juce::Image::RGB, 48, 48, true);
        juce::Graphics (image).fillAll (juce::Colours::orange);
        juce::FileOutputStream out (picture);
        ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out));
    }
    const auto track = songTrack();

    struct Case { const char* what; bool open; bool taken; };
    for (const auto& c : { Case { "Cancel", false, false }, Case { "Open", true, true } })
    {
        SCOPED_TRACE (c.what);
        PropertiesWindow w (PropertiesWindow::MusicFileData::fromTrack (track, {}, nullptr));
        chooseCover (w);
        juce::FileChooserDialogBox* box = nullptr;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return (box = shownBrowserBox()) != nullptr; }, 5000)) << "no browser opened";
        auto* browser = findChild<juce::FileBrowserComponent> (*box);
        ASSERT_NE (browser, nullptr);
        browser->setRoot (picture.getParentDirectory());
        auto* name = findChild<juce::TextEditor> (*browser);
        ASSERT_NE (name, nullptr);
        name->setText (picture.getFileName(), true);
        const auto verb = c.open ? browser->getActionVerb() : TRANS ("Cancel");
        auto* button = findChild<juce::TextButton> (*box, [&verb] (juce::TextButton& b) { return b.getButtonText() == verb; });
        ASSERT_NE (button, nullptr) << verb;
        button->triggerClick();

        EXPECT_TRUE (runMessageLoopUntil ([] { return shownBrowserBox() == nullptr; }, 5000)) << "the browser stayed on screen";
        EXPECT_TRUE (runMessageLoopUntil ([&] { return w.hasPendingCover() == c.taken; }, 5000));
        EXPECT_EQ (w.hasPendingCover(), c.taken);
    }
}

namespace
{
struct ShownBrowser
{
    juce::File root;
    juce::String fileBox;
};

// Waits for the player's browser, reads where it opened and what its file box holds, and closes
// it with Cancel.
std::optional<ShownBrowser> readAndCancelBrowser()
{
    juce::FileChooserDialogBox* box = nullptr;
    if (! runMessageLoopUntil ([&] { return (box = shownBrowserBox()) != nullptr; }, 5000))
        return std::nullopt;
    auto* browser = findChild<juce::FileBrowserComponent> (*box);
    auto* name = browser != nullptr ? findChild<juce::TextEditor> (*browser) : nullptr;
    auto* cancel = findChild<juce::TextButton> (*box, [] (juce::TextButton& b) { return b.getButtonText() == TRANS ("Cancel"); });
    if (name == nullptr || cancel == nullptr)
        return std::nullopt;
    ShownBrowser shown { browser->getRoot(), name->getText() };
    cancel->triggerClick();
    runMessageLoopUntil ([] { return shownBrowserBox() == nullptr; }, 5000);
    return shown;
}
} // namespace

// A home without a pictures folder (a fresh account, a server desktop): the cover browser opens
// in the home folder with an empty file box; it opened there with "Pictures" typed in as the
// file to open. A pictures folder that is there is where it opens.
TEST_F (CoverFileChooser, AMissingPicturesFolderOpensTheHomeWithAnEmptyFileBox)
{
    const auto home = tmp.file ("home");
    ASSERT_TRUE (home.createDirectory());
    const korvotest::ScopedEnv homeVar ("HOME", home.getFullPathName());
    const auto track = songTrack();

    struct Case { const char* what; bool picturesThere; juce::File root; };
    for (const auto& c : { Case { "no Pictures", false, home }, Case { "Pictures there", true, home.getChildFile ("Pictures") } })
    {
        SCOPED_TRACE (c.what);
        if (c.picturesThere)
            ASSERT_TRUE (home.getChildFile ("Pictures").createDirectory());
        PropertiesWindow w (PropertiesWindow::MusicFileData::fromTrack (track, {}, nullptr));
        chooseCover (w);
        const auto shown = readAndCancelBrowser();
        ASSERT_TRUE (shown.has_value()) << "no browser opened";
        EXPECT_EQ (shown->root, c.root);
        EXPECT_EQ (shown->fileBox, juce::String());
        EXPECT_TRUE (runMessageLoopUntil ([] { return shownBrowserBox() == nullptr; }, 5000));
    }
}

// Every dialog of the player given a start that is not on disk: an open dialog, and a save given
// a folder, open in the nearest folder that is there with nothing in the file box; a save given a
// file name keeps that name, in that folder.
TEST_F (CoverFileChooser, AStartThatIsNotOnDiskOpensInItsNearestExistingFolder)
{
    const auto home = tmp.file ("home");
    ASSERT_TRUE (home.getChildFile ("Music").createDirectory());
    const korvotest::ScopedEnv homeVar ("HOME", home.getFullPathName());
    using Browser = juce::FileBrowserComponent;
    const int open = Browser::openMode | Browser::canSelectFiles, save = Browser::saveMode | Browser::canSelectFiles;

    struct Case
    {
        const char* what;
        juce::File initial;
        juce::String patterns;
        int flags;
        juce::File root;
        juce::String fileBox;
    };
    const Case cases[] = {
        { "open, folders deep under a missing one", home.getChildFile ("Music/gone/deeper"), "*.png", open, home.getChildFile ("Music"), {} },
        { "open, folders only", home.getChildFile ("Videos"), "*", Browser::openMode | Browser::canSelectDirectories, home, {} },
        { "save, a missing folder", home.getChildFile ("Desktop"), "*.png", save, home, {} },
        { "save, a name the patterns take", home.getChildFile ("Exports/clip.mp4"), "*.mp4", save, home, "clip.mp4" },
        { "save, a name with an extension, any pattern", home.getChildFile ("Music/new/list.m3u8"), "*", save,
          home.getChildFile ("Music"), "list.m3u8" },
        { "save, a folder with a dot", home.getChildFile ("Music/Vol. 2"), "*.json", save, home.getChildFile ("Music"), {} },
        { "save, a name in an existing folder", home.getChildFile ("Music/mix.json"), "*.json", save, home.getChildFile ("Music"),
          "mix.json" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        korvo::platform::FileDialog dialog ("Pick", c.initial, c.patterns);
        dialog.launchAsync (c.flags, [] (const juce::Array<juce::File>&) {});
        const auto shown = readAndCancelBrowser();
        ASSERT_TRUE (shown.has_value()) << "no browser opened";
        EXPECT_EQ (shown->root.getFullPathName(), c.root.getFullPathName());
        EXPECT_EQ (shown->fileBox, c.fileBox);
    }
}
