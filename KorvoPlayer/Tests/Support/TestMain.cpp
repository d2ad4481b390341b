#include <gtest/gtest.h>
#include "Support/BinaryDataFolder.h"
#include "KorvoPch.h"
#include "Support/TestUtil.h"
#include "Support/WindowManagerAtoms.h"
#include "Online/MusicKitProvider.h"
#include "Platform/WebHelperProcess.h"
#include "Utils/AppPaths.h"
#include "Web/WebViewPageSetup.h"
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>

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
        // Named and made in one step, so that binaries started together never share it.
        auto path = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("korvo-test-data-XXXXXX").getFullPathName().toStdString();
        if (::mkdtemp (path.data()) != nullptr)
            ::chmod (path.c_str(), 0755);
        dataFolder = juce::File (path);
        korvotest::setBinaryDataFolder (dataFolder);
        korvotest::restoreBinaryDataFolder();
        fetchPool = std::make_unique<WebViewPageSetup::FetchPool>();
    }

    void TearDown() override
    {
        EXPECT_TRUE (strayed().isEmpty()) << "These tests left the program's folders pointing away from the test's folder, "
                                             "so later tests would write elsewhere (the user's home without an override): "
                                          << strayed().joinIntoString (", ");
        // As the player does: no page fetch is left inside curl when the statics go.
        fetchPool.reset();
        // As the player does: the music service's workers end before the framework's statics.
        korvo::applemusic::MusicKitProvider::shutdownIfStarted();
        AppPaths::setDataFolderOverride (juce::File());
        dataFolder.deleteRecursively();
        initialiser.reset();
    }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    std::unique_ptr<WebViewPageSetup::FetchPool> fetchPool;
    juce::File dataFolder;

public:
    static juce::StringArray& strayed()
    {
        static juce::StringArray names;
        return names;
    }
};

// After each test the program's folders point at the binary's own again; a test that left
// them elsewhere is named at the end.
class DataFolderGuard : public ::testing::EmptyTestEventListener
{
    void OnTestEnd (const ::testing::TestInfo& info) override
    {
        if (AppPaths::getDataFolderOverride() == korvotest::binaryDataFolder())
            return;
        JuceEnvironment::strayed().add (juce::String (info.test_suite_name()) + "." + info.name());
        korvotest::restoreBinaryDataFolder();
    }
};

// Each test starts with no language table, as in a process of its own: a window loads the
// stored language once the assets are loaded, and the table outlives the window.
class LanguageTableGuard : public ::testing::EmptyTestEventListener
{
    void OnTestEnd (const ::testing::TestInfo&) override { juce::LocalisedStrings::setCurrentMappings (nullptr); }
};

std::string& privateTmpFolder()
{
    static std::string path;
    return path;
}

int removeEntry (const char* path, const struct stat*, int, struct FTW*)
{
    ::remove (path);
    return 0;
}

// Singletons that save at exit (the torrent store, the settings) write into the test's folders
// after main has returned: the private folder goes only after their destructors have run.
void removePrivateTmp()
{
    if (! privateTmpFolder().empty())
        ::nftw (privateTmpFolder().c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// JACK keeps its state in /dev/shm for the whole machine: the registry of servers (eight at
// most), the clients' sockets, and a metadata database that every server deletes as it ends,
// under the servers still running (their next client then makes a new one beside it, and a
// process killed inside it leaves its locks taken). Each test process, and what it starts, gets
// a /dev/shm of its own, so the JACK servers of tests running side by side never meet. Done
// before any thread exists: a mount namespace belongs to the thread that makes it. Without the
// right to mount (not root), the tests share the machine's, as before.
void ownSharedMemoryFolder()
{
    if (::unshare (CLONE_NEWNS) != 0)
        return;
    if (::mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount ("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        std::fprintf (stderr, "could not give the test its own /dev/shm: %s\n", std::strerror (errno));
}
} // namespace

int main (int argc, char** argv)
{
    ownSharedMemoryFolder();

    // The framework seeds its random numbers from the clock and an address, which is the same in
    // every process of a binary built without position-independent code (the sanitizer build):
    // tests started in the same microsecond drew the same tags and names for folders outside
    // their temp folder. The process id tells processes that run side by side apart.
    juce::Random::getSystemRandom().combineSeed ((juce::int64) ::getpid());

    // Test processes run side by side: each gets its own temp folder, so names made from
    // the clock, and checks for leftovers, never meet another process's files.
    const char* baseTmp = std::getenv ("TMPDIR");
    const std::string sharedTmp = baseTmp != nullptr && *baseTmp != 0 ? baseTmp : "/tmp";
    std::string privateTmp = sharedTmp + "/korvo-tests-XXXXXX";
    // Read-only fixtures that every test process reuses live there (see the library scan sets).
    ::setenv ("KORVO_TESTS_SHARED_TMPDIR", sharedTmp.c_str(), 1);
    if (::mkdtemp (privateTmp.data()) != nullptr)
    {
        ::setenv ("TMPDIR", privateTmp.c_str(), 1);
        // Registered before any function-local static exists, so it runs after their destructors.
        privateTmpFolder() = privateTmp;
        std::atexit (removePrivateTmp);
        // Without a runtime folder, the sandboxes' records, the single-instance socket and the
        // sound library's runtime files fall back to the home and /tmp, where they outlive the run.
        const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
        struct stat st {};
        if (runtime == nullptr || *runtime != '/' || ::stat (runtime, &st) != 0 || ! S_ISDIR (st.st_mode))
        {
            const std::string ownRuntime = privateTmp + "/run";
            if (::mkdir (ownRuntime.c_str(), 0700) == 0)
                ::setenv ("XDG_RUNTIME_DIR", ownRuntime.c_str(), 1);
        }
    }

    // Nothing under test reaches the internet: the player's online cover catalogue and
    // metadata services are off unless a test points them at its own loopback server (players started by tests inherit it).
    ::setenv ("KORVO_ITUNES_BASE_URL", "", 1);
    ::setenv ("KORVO_ONLINE_SERVICES", "off", 1);
    // Nor a sound server the machine runs: a test that wants one starts its own and names it;
    // the others find none, as on a machine without one.
    ::setenv ("JACK_DEFAULT_SERVER", ("korvo-tests-none-" + std::to_string (::getpid())).c_str(), 1);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);

    // Tests that check which window holds the keyboard focus get an X server of their own
    // (KORVO_TEST_OWN_DISPLAY, set by CTest for them): on the shared server another test's
    // window can take the focus between an action and its check.
    // Static, so that it goes only after the other statics: connections to the server that
    // close at exit (the platform helpers keep one) must not find it gone.
    static korvotest::OwnXServer ownDisplay;
    const char* wantsOwn = std::getenv ("KORVO_TEST_OWN_DISPLAY");
    const char* display = std::getenv ("DISPLAY");
    if (wantsOwn != nullptr && *wantsOwn == '1' && display != nullptr && *display != 0)
    {
        if (ownDisplay.start ("1920x1080x24"))
            ::setenv ("DISPLAY", ownDisplay.display.toRawUTF8(), 1);
        else
            std::fprintf (stderr, "could not start an X server of its own: the test uses DISPLAY=%s\n", display);
    }

    juce::JUCEApplicationBase::createInstance = nullptr;
    ::testing::InitGoogleTest (&argc, argv);
    korvotest::makeWindowManagerAtoms();
    ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
    ::testing::UnitTest::GetInstance()->listeners().Append (new DataFolderGuard());
    ::testing::UnitTest::GetInstance()->listeners().Append (new LanguageTableGuard());
    const int result = RUN_ALL_TESTS();

    // The web helpers of the pages the tests made may still be leaving (or still starting up).
    // Their owners are gone, so each ends or is killed within seconds, and WebKit's processes with
    // it. Until then they may still write into the test's folders, which go at exit, and an own
    // X server taken away under them crashes their toolkit's set-up in the GL library.
    if (! WebHelperProcess::waitUntilAllHaveEnded (std::chrono::seconds (10)))
        std::fprintf (stderr, "web helpers were still running when the test process ended\n");

    return result;
}
