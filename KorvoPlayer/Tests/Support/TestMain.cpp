#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "Utils/AppPaths.h"

namespace
{
// One message manager for the whole binary. No application object: under Xvfb
// JUCE then leaves X errors to our own handler instead of Xlib's exit().
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        // Logs, settings and queue files of the code under test stay out of the user's folders.
        dataFolder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getNonexistentChildFile ("korvo-test-data", "", false);
        dataFolder.createDirectory();
        AppPaths::setDataFolderOverride (dataFolder);
    }

    void TearDown() override
    {
        AppPaths::setDataFolderOverride (juce::File());
        dataFolder.deleteRecursively();
        initialiser.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    juce::File dataFolder;
};
} // namespace

int main (int argc, char** argv)
{
    juce::JUCEApplicationBase::createInstance = nullptr;
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    return RUN_ALL_TESTS();
}
