// The tool windows' saves at a quit that runs no destructor (the system's quit): the player's
// own fast exit, through its tools manager and the windows it opened.
#include "Gui/WindowTestKit.h"
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "UI/Shell/MainComponent.h"
#include "UI/Shell/ToolsManager.h"
#include "Utils/AppPaths.h"
#include "Utils/SafeFileIO.h"
#include "Web/AudiogramWindow.h"
#include "Web/DemucsWindow.h"
#include "Web/ToolWindow.h"
#include "Web/WebTestSupport.h"
#include "Web/WebViewPageSetup.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace
{
using korvotest::TempDir;

// The file names in a folder, sorted.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}

// Holds a save's finish just before its copy takes the target's place, until released.
struct LastStepHold
{
    // A rename for the saver: the spill under `spillRoot` lies on another file system (so the
    // finish copies it beside the target); the copy's rename waits here.
    korvo::safeio::RenameFn renameHeld (const juce::File& spillRoot)
    {
        return [this, spillRoot] (const char* from, const char* to)
        {
            if (juce::String (from).startsWith (spillRoot.getFullPathName()))
            {
                errno = EXDEV;
                return -1;
            }
            std::unique_lock<std::mutex> g (gate);
            held = true;
            changed.notify_all();
            changed.wait (g, [this] { return released; });
            return ::rename (from, to);
        };
    }
    bool waitHeld()
    {
        std::unique_lock<std::mutex> g (gate);
        return changed.wait_for (g, std::chrono::seconds (20), [this] { return held; });
    }
    void release()
    {
        const std::lock_guard<std::mutex> g (gate);
        released = true;
        changed.notify_all();
    }

    std::mutex gate;
    std::condition_variable changed;
    bool released = false;
    bool held = false;
};

class ToolWindowFastExit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        const auto folder = WebViewPageSetup::toolsRoot().getChildFile ("saver");
        ASSERT_TRUE (folder.getChildFile ("dist").createDirectory());
        ASSERT_TRUE (folder.getChildFile ("dist/index.html").replaceWithText ("<html><head></head><body>saver</body></html>"));
        mc->getToolsManager()->openToolWindow ("saver");
        window = mc->getToolsManager()->getToolWindow();
        ASSERT_NE (window, nullptr);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return window->webView != nullptr; }, 20000));
        ToolPaths::clearPickedFoldersForTests();
        ToolPaths::addPickedFolder (picked);
    }
    void TearDown() override
    {
        hold.release();
        // The finishes deliver before the window goes.
        if (window != nullptr && window->webView != nullptr)
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return window->webView->saver.getPendingFinishes() == 0; }, 10000));
        ToolPaths::clearPickedFoldersForTests();
        mc.reset();
        korvotest::restoreBinaryDataFolder();
    }

    korvotest::NativeAnswer call (const juce::String& name, const juce::Array<juce::var>& args)
    {
        return korvotest::callNative (window->webView->getOptions(), name, args);
    }
    // The page's finish, whose answer is not waited for.
    void startFinish (const juce::String& token)
    {
        const auto& natives = window->webView->getOptions().getNativeFunctions();
        const auto it = natives.find ("toolSaveFinish");
        ASSERT_NE (it, natives.end());
        it->second ({ token }, [] (juce::var) {});
    }
    juce::StringArray besideTarget() const { return namesIn (picked); }

    TempDir tmp;
    const juce::File picked = tmp.file ("picked");
    std::unique_ptr<MainComponent> mc;
    ToolWindow* window = nullptr;
    LastStepHold hold;
};

// A save whose finish the exit cuts off (held here just before its copy takes the target's
// place, as on a slow disk or across file systems) leaves the old target whole and no spill,
// and no copy of its own beside the target.
TEST_F (ToolWindowFastExit, ACutOffSaveLeavesTheOldTargetAndNoTemporaryFiles)
{
    ASSERT_TRUE (picked.createDirectory());
    const auto target = picked.getChildFile ("mix.wav");
    ASSERT_TRUE (target.replaceWithText ("the good old mix"));

    auto& saver = window->webView->saver;
    saver.renameFn = hold.renameHeld (ToolWindow::saveSessionsFolder());
    const auto begun = call ("toolSaveBegin", { target.getFullPathName() }).value;
    const auto token = begun["token"].toString();
    ASSERT_TRUE (token.isNotEmpty()) << korvotest::json (begun);
    ASSERT_TRUE ((bool) call ("toolSaveAppend", { token, juce::Base64::toBase64 ("the new mix, never finished") }).value["ok"]);
    startFinish (token);
    ASSERT_TRUE (hold.waitHeld());
    ASSERT_EQ (besideTarget().size(), 2); // the target and the finished copy waiting to replace it

    mc->prepareForFastExit();
    EXPECT_EQ (besideTarget(), juce::StringArray ({ "mix.wav" }));
    EXPECT_EQ (target.loadFileAsString(), "the good old mix");
    EXPECT_FALSE (ToolWindow::saveSessionsFolder().exists());

    // Had the exit not come, the copy could no longer take the target's place.
    hold.release();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return saver.getPendingFinishes() == 0; }, 10000));
    EXPECT_EQ (target.loadFileAsString(), "the good old mix");
    EXPECT_EQ (besideTarget(), juce::StringArray ({ "mix.wav" }));
}

// Saves begun and not finished leave no spill behind; a finish that ends within the wait is kept.
TEST_F (ToolWindowFastExit, OpenSavesLeaveNoSpillAndAFinishedSaveStays)
{
    ASSERT_TRUE (picked.createDirectory());
    const auto done = picked.getChildFile ("done.txt"), open = picked.getChildFile ("open.txt");
    const auto first = call ("toolSaveBegin", { done.getFullPathName() }).value["token"].toString();
    const auto second = call ("toolSaveBegin", { open.getFullPathName() }).value["token"].toString();
    ASSERT_TRUE (first.isNotEmpty() && second.isNotEmpty());
    ASSERT_TRUE ((bool) call ("toolSaveAppend", { first, juce::Base64::toBase64 ("whole") }).value["ok"]);
    ASSERT_TRUE ((bool) call ("toolSaveAppend", { second, juce::Base64::toBase64 ("half of it") }).value["ok"]);
    ASSERT_TRUE (ToolWindow::saveSessionsFolder().getChildFile (second + ".spill").existsAsFile());
    startFinish (first);

    mc->prepareForFastExit();
    EXPECT_FALSE (ToolWindow::saveSessionsFolder().exists());
    EXPECT_EQ (done.loadFileAsString(), "whole");
    EXPECT_EQ (besideTarget(), juce::StringArray ({ "done.txt" }));
}

// The vocal separation and audiogram windows: each save's finish as its page sends it.
struct MusicToolSave
{
    const char* name;
    bool audiogram;
    const char* finish;
    juce::Array<juce::var> finishExtra;
};

void PrintTo (const MusicToolSave& c, std::ostream* os)
{
    *os << c.name;
}

class MusicToolFastExit : public ::testing::TestWithParam<MusicToolSave>
{
protected:
    void SetUp() override
    {
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        mc = korvotest::makeLoadedMainComponent();
        ASSERT_NE (mc, nullptr);
        ASSERT_TRUE (picked.createDirectory());
        auto* tools = mc->getToolsManager();
        if (GetParam().audiogram)
        {
            tools->openAudiogramWindow ({});
            ASSERT_NE (tools->getAudiogramWindow(), nullptr);
            auto* view = tools->getAudiogramWindow()->webView;
            // The user picks the clip's file in the save dialog.
            view->showSaveDialog = [this] (const juce::String&, const juce::File&, const juce::String&,
                                           std::function<void (const juce::File&)> done) { done (target); };
            view->tempRoot = tmp.file ("audiogram-temp");
            options = &view->getOptions();
            saver = &view->saver;
            tempRoot = view->tempRoot;
        }
        else
        {
            tools->openDemucsWindow ({});
            ASSERT_NE (tools->getDemucsWindow(), nullptr);
            auto* view = tools->getDemucsWindow()->webView;
            view->tempRoot = tmp.file ("demucs-temp");
            options = &view->getOptions();
            saver = &view->saver;
            tempRoot = view->tempRoot;
        }
    }
    void TearDown() override
    {
        hold.release();
        if (saver != nullptr)
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return saver->getPendingFinishes() == 0; }, 10000));
        mc.reset();
        korvotest::restoreBinaryDataFolder();
    }

    juce::var call (const juce::String& name, const juce::Array<juce::var>& args)
    {
        return korvotest::callNative (*options, name, args).value;
    }
    // The save's start as the page makes it; the token.
    juce::String begin()
    {
        const auto prefix = juce::String (GetParam().audiogram ? "audiogram" : "demucs");
        juce::var begun;
        if (GetParam().audiogram)
        {
            const auto chosen = call ("audiogramPickSaveTarget", { "clip", "webm", picked.getFullPathName() });
            EXPECT_EQ (chosen["path"].toString(), target.getFullPathName()) << korvotest::json (chosen);
            begun = call ("audiogramSaveBegin", { target.getFullPathName() });
        }
        else
            begun = call ("demucsSaveBegin", { source.getFullPathName() });
        EXPECT_EQ (begun["target"].toString(), target.getFullPathName()) << korvotest::json (begun);
        const auto token = begun["token"].toString();
        EXPECT_TRUE ((bool) call (prefix + "SaveAppend", { token, juce::Base64::toBase64 ("the new take, never finished") })["ok"]);
        return token;
    }
    // The page's finish, whose answer is not waited for.
    void startFinish (const juce::String& token)
    {
        auto args = GetParam().finishExtra;
        args.insert (0, token);
        const auto& natives = options->getNativeFunctions();
        const auto it = natives.find (GetParam().finish);
        ASSERT_NE (it, natives.end());
        it->second (args, [] (juce::var) {});
    }
    juce::StringArray besideTarget() const { return namesIn (picked); }

    TempDir tmp;
    const juce::File picked = tmp.file ("picked");
    const juce::File source = picked.getChildFile ("song.wav");
    const juce::File target = picked.getChildFile (GetParam().audiogram ? "clip.webm" : "song_novocals.wav");
    std::unique_ptr<MainComponent> mc;
    const WebViewPageSetup::Options* options = nullptr;
    ChunkedFileSaver* saver = nullptr;
    juce::File tempRoot;
    LastStepHold hold;
};

// A save whose finish the exit cuts off just before its copy takes the target's place (a slow
// disk, or the spill on another file system) leaves the old target whole, no spill and no copy
// of its own beside the target.
TEST_P (MusicToolFastExit, ACutOffSaveLeavesTheOldTargetAndNoTemporaryFiles)
{
    ASSERT_TRUE (source.replaceWithText ("the source track"));
    ASSERT_TRUE (target.replaceWithText ("the good old take"));
    saver->renameFn = hold.renameHeld (tempRoot);
    const auto token = begin();
    ASSERT_TRUE (token.isNotEmpty());
    startFinish (token);
    ASSERT_TRUE (hold.waitHeld());
    juce::StringArray expected { juce::String ("song.wav"), target.getFileName() };
    expected.sort (false);
    ASSERT_EQ (besideTarget().size(), expected.size() + 1); // and the finished copy waiting to replace the target

    mc->prepareForFastExit();
    EXPECT_EQ (besideTarget().joinIntoString (", "), expected.joinIntoString (", "));
    EXPECT_EQ (target.loadFileAsString(), "the good old take");
    EXPECT_FALSE (tempRoot.exists());

    // Had the exit not come, the copy could no longer take the target's place.
    hold.release();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return saver->getPendingFinishes() == 0; }, 10000));
    EXPECT_EQ (target.loadFileAsString(), "the good old take");
    EXPECT_EQ (besideTarget().joinIntoString (", "), expected.joinIntoString (", "));
}

INSTANTIATE_TEST_SUITE_P (Saves, MusicToolFastExit,
                          ::testing::Values (MusicToolSave { "VocalSeparationWav", false, "demucsSaveFinishWav", { 44100.0, 2 } },
                                             MusicToolSave { "VocalSeparationMove", false, "demucsSaveFinish", {} },
                                             MusicToolSave { "Audiogram", true, "audiogramSaveFinish", {} }),
                          [] (const ::testing::TestParamInfo<MusicToolSave>& info) { return std::string (info.param.name); });
} // namespace
