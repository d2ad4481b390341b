#include <gtest/gtest.h>
#include "KorvoPch.h"
#include "Utils/AppPaths.h"
#include "Web/WebViewPageSetup.h"
#include <cstdlib>
#include <string>
#include <unistd.h>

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
        fetchPool = std::make_unique<WebViewPageSetup::FetchPool>();
    }

    void TearDown() override
    {
        // As the player does: no page fetch is left inside curl when the statics go.
        fetchPool.reset();
        AppPaths::setDataFolderOverride (juce::File());
        dataFolder.deleteRecursively();
        initialiser.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    std::unique_ptr<WebViewPageSetup::FetchPool> fetchPool;
    juce::File dataFolder;
};
} // namespace

int main (int argc, char** argv)
{
    // Test processes run side by side: each gets its own temp folder, so names made from
    // the clock, and checks for leftovers, never meet another process's files.
    const char* baseTmp = std::getenv ("TMPDIR");
    const std::string sharedTmp = baseTmp != nullptr && *baseTmp != 0 ? baseTmp : "/tmp";
    std::string privateTmp = sharedTmp + "/korvo-tests-XXXXXX";
    // Read-only fixtures that every test process reuses live there (see the library scan sets).
    ::setenv ("KORVO_TESTS_SHARED_TMPDIR", sharedTmp.c_str(), 1);
    if (::mkdtemp (privateTmp.data()) != nullptr)
        ::setenv ("TMPDIR", privateTmp.c_str(), 1);
    else
        privateTmp.clear();

    // Nothing under test reaches the internet: the player's online cover catalogue is off
    // unless a test points it at its own loopback server (players started by tests inherit it).
    ::setenv ("KORVO_ITUNES_BASE_URL", "", 1);

    juce::JUCEApplicationBase::createInstance = nullptr;
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    const int result = RUN_ALL_TESTS();

    if (! privateTmp.empty())
        juce::File (privateTmp).deleteRecursively();

    return result;
}
