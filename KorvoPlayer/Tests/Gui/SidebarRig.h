#pragma once

#include "Library/MusicLibrary.h"
#include "Support/KeptFiles.h"
#include "Support/TestUtil.h"
#include "UI/PageManager.h"
#include "UI/SidebarManager.h"
#include "Utils/Engine/PlaybackEngine.h"

namespace korvotest
{
// A library on its own database, an engine that never opens a device, and the page and sidebar
// managers of a 1728 x 972 window on them.
struct SidebarRig
{
    SidebarRig()
    {
        library.openDatabase (tmp.file ("db/library.db"));
        formats.registerBasicFormats();
        owner.setSize (1728, 972);
        navModel.rowHeight = 30;
        navModel.selectedRowHeight = 36;
        pages = std::make_unique<PageManager> (PageManager::Host { owner, navList, updater, {}, {}, {} });
        sidebar = std::make_unique<SidebarManager> (SidebarManager::Host { owner, library, engine, *pages, navModel, navList, state, {}, {} });
        sidebar->setup();
    }

    virtual ~SidebarRig()
    {
        runMessageLoopUntil ([this] { return ! library.isScanningNow(); }, 20000);
        sidebar.reset();
        pages.reset();
    }

    // A short silent WAV file below the test folder.
    juce::File addTrack (const juce::String& relativePath)
    {
        const auto f = tmp.file (relativePath);
        f.getParentDirectory().createDirectory();
        writeSilentWav (f, 0.05, 8000.0, 1);
        return f;
    }

    TempDir tmp;
    MusicLibrary library;
    PlaybackEngine engine;
    juce::AudioFormatManager formats;
    juce::Component owner;
    NavListBoxModel navModel;
    NavListBox navList;
    MainWindowLayout::SidebarState state;
    korvo::anim::AnimatorUpdater updater;
    std::unique_ptr<PageManager> pages;
    std::unique_ptr<SidebarManager> sidebar;
};
} // namespace korvotest
