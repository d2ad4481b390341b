#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// Helpers that turn the web projects the assistant writes (now-playing skins, wallpapers, web
// tools) into built pages: project paths and the skin scaffold, package.json merging, one shell
// command in a project folder, the npm install with its repairs, and the install-then-build
// pipeline. No state of their own. Every blocking call runs on the caller's thread (a worker);
// the commands run through the login shell in a process group of their own, bounded in time and
// in output.
class AIChatWindowScaffold
{
public:
    struct ShellResult
    {
        bool ok = false;        // ended on its own within the time with exit code 0
        juce::String output;    // the newest 16000 characters of stdout and stderr, or an error text
    };

    struct NativeRepairResult
    {
        bool repaired = false;
        bool ok = true;
        juce::String log;
    };

    struct SkinScaffoldFile
    {
        juce::String relPath;
        juce::String content;
    };

    using Progress = std::function<void (const juce::String& stage, const juce::String& text)>;

    static constexpr int maxOutputChars = 16000;
    // A command whose log grows past this is killed: a runaway never fills the disk.
    static constexpr juce::int64 commandLogCapBytes = 32 * 1024 * 1024;
    static constexpr int quickInstallTimeoutMs = 900000;
    static constexpr int repairInstallTimeoutMs = 900000;
    static constexpr int buildTimeoutMs = 600000;
    static constexpr int nativeCheckTimeoutMs = 60000;
    // A command past its time is asked to end (SIGTERM) this long before it is killed.
    static constexpr int stopGraceMs = 2000;

    // Folder names that the scaffold walk, the file collection and the emptiness test skip.
    static const juce::StringArray& skippedFolderNames();
    static bool isSkippedFolderName (const juce::String& name);

    static bool isSafeSkinRelPath (const juce::String& rel);
    static juce::Array<SkinScaffoldFile> loadSkinScaffold();
    static juce::String mergePackageJson (const juce::String& base, const juce::String& overlay);
    static bool packageJsonEquivalent (const juce::String& a, const juce::String& b);

    // The text taken literally by the shell (single quotes, an embedded one as '\'').
    static juce::String shellQuote (const juce::String& text);
    // "export PATH='<the player's search path>'; ": a login shell's profile may reset PATH, and
    // node and npm are the ones the player itself would find. Empty when PATH is empty.
    static juce::String nodeRuntimePathExport();

    // Runs `command` in `folder` through "/bin/bash -lc" with its output in a temporary log.
    // When `cancel` is given, setting it kills the command's group like a time-out does.
    static ShellResult runShellCommand (const juce::File& folder, const juce::String& command, int timeoutMs,
                                        const std::atomic<bool>* cancel = nullptr);

    static void healDependencyResidue (const juce::File& folder);
    static bool isSafeRegistryUrl (const juce::String& url);
    static juce::String npmRegistryOverride();
    // The registry installs reach: the override, or npm's own. The only network they have.
    static juce::String npmRegistry();
    static juce::String dependencyInstallCommand (bool patient);
    static NativeRepairResult repairNativeDepsIfNeeded (const juce::File& folder, const std::atomic<bool>* cancel = nullptr);
    // Install, repair and build; setting `cancel` ends the step under way and the build fails.
    static bool runBuildPipeline (const juce::File& folder, const Progress& progress, const std::atomic<bool>* cancel = nullptr);

    static bool dirHasAnyFile (const juce::File& folder);
    static void collectFiles (const juce::File& folder, juce::Array<juce::File>& out);
    static juce::var fsEntryVar (const juce::File& file, const juce::File& root);

    // The newest maxChars characters of UTF-8 bytes (bytes that are not UTF-8 become U+FFFD).
    static juce::String utf8Tail (const char* data, size_t size, int maxChars);

    AIChatWindowScaffold() = delete;
};
