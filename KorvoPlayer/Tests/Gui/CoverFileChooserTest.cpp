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

// Open in the browser takes the picture and closes the browser, as Cancel closes it; the browser
// stayed over the properties window with buttons that did nothing, the cover already taken
// behind it.
TEST (CoverFileChooser, OpenTakesThePictureAndClosesTheBrowser)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::TempDir tmp;
    // No zenity or kdialog to be found: the player's own browser it is.
    const korvotest::ScopedEnv path ("PATH", tmp.file ("no-programs").getFullPathName());
    const auto picture = tmp.file ("cover.png");
    {
        juce::Image image (juce::Image::RGB, 48, 48, true);
        juce::Graphics (image).fillAll (juce::Colours::orange);
        juce::FileOutputStream out (picture);
        ASSERT_TRUE (out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out));
    }
    const auto song = tmp.file ("song.wav");
    korvotest::writeSilentWav (song, 0.1, 8000.0, 1);
    MusicFile track;
    track.filePath = song.getFullPathName();
    track.fileName = song.getFileName();
    track.title = "Song";

    struct Case { const char* what; bool open; bool taken; };
    for (const auto& c : { Case { "Cancel", false, false }, Case { "Open", true, true } })
    {
        SCOPED_TRACE (c.what);
        PropertiesWindow w (PropertiesWindow::MusicFileData::fromTrack (track, {}, nullptr));
        w.show();
        w.startEditing();
        w.chooseCoverImage();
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
