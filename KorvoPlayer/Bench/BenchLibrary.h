#pragma once

#include "KorvoPch.h"
#include "../Tests/Support/GeneratedTrackLibrary.h"
#include "Library/MusicLibrary.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include "Utils/AssetsManager.h"

namespace korvobench
{
// A generated library of 20,000 tracks with covers in a temporary data folder, with the assets
// and fonts the pages paint with; the folder goes with it.
struct GeneratedLibrary20k
{
    explicit GeneratedLibrary20k (const char* folderName)
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (folderName, ""))
    {
        AssetsManager::getInstance().load();
        Theme::Fonts::fillFromAssets();
        folder.createDirectory();
        AppPaths::setDataFolderOverride (folder);
        library.openDatabase (folder.getChildFile ("library.db"));
        korvotest::fillGeneratedLibrary (library, 20000, true);
    }

    ~GeneratedLibrary20k()
    {
        AppPaths::setDataFolderOverride ({});
        folder.deleteRecursively();
    }

    juce::ScopedJuceInitialiser_GUI init;
    juce::File folder;
    MusicLibrary library;
};
} // namespace korvobench
