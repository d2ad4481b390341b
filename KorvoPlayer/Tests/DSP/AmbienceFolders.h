#pragma once

#include "DSP/EnvironmentProcessor.h"
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "Utils/AppPaths.h"

namespace dsptest
{
// A built-in and a user folder of ambience sounds, switched in for the test's lifetime.
struct AmbienceFolders
{
    korvotest::TempDir root;
    juce::File builtIn = root.file ("assets/sound/environment"), data = root.file ("data");

    AmbienceFolders()
    {
        builtIn.createDirectory();
        data.getChildFile ("environment").createDirectory();
        EnvironmentProcessor::setBuiltInDirOverride (builtIn);
        AppPaths::setDataFolderOverride (data);
    }
    ~AmbienceFolders()
    {
        EnvironmentProcessor::setBuiltInDirOverride ({});
        korvotest::restoreBinaryDataFolder();
    }
    juce::File user (const juce::String& name) const { return data.getChildFile ("environment").getChildFile (name); }
};
} // namespace dsptest
