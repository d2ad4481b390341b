#pragma once
// The assistant chat over a library in a test's own folder, its settings and key kept nowhere,
// and the framework's file browser that its image and folder pickers open.
#include <gtest/gtest.h>

#include "AI/AIChatWindow.h"
#include "Library/MusicLibrary.h"
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "Utils/AppPaths.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace korvotest
{
// The framework's file browser box on screen; nullptr while none is.
inline juce::FileChooserDialogBox* shownFileChooserBox()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (box->isShowing())
                return box;
    return nullptr;
}

// The program's folders point into `dir` before the engine and the library exist, and back at
// the binary's own when the rig ends; the test opens the library (openLibrary) itself.
struct ChatPickerRig
{
    struct DataFolder
    {
        explicit DataFolder (const juce::File& folder) { AppPaths::setDataFolderOverride (folder); }
        ~DataFolder() { restoreBinaryDataFolder(); }
    };

    TempDir dir;
    DataFolder data { dir.file ("data") };
    PlaybackEngine engine;
    MusicLibrary library;

    bool openLibrary() { return library.openDatabase (dir.file ("library.db")); }
};

// What the page is sent goes to `scripts`; settings read empty and the keys of those written go
// to `written`, when given; no key is stored.
inline void keepChatSettingsNowhere (AIChatWindow::ChatWebView& view, juce::StringArray& scripts, juce::StringArray* written = nullptr)
{
    view.pageScriptSink = [&scripts] (const juce::String& s) { scripts.add (s); };
    view.readSetting = [] (const juce::String&) { return juce::String(); };
    view.writeSetting = [written] (const juce::String& key, const juce::String&)
    {
        if (written != nullptr)
            written->add (key);
    };
    view.readStoredKey = [] { return juce::String(); };
    view.storeKey = [] (const juce::String&) {};
}
} // namespace korvotest
