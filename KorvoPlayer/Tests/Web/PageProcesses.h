#pragma once

// The processes behind a web page (the helper and WebKit's processes under it), read from /proc,
// and the kill -9 check that none of them outlives the player that started them.
#include "Support/TestUtil.h"

#include <csignal>
#include <sys/types.h>
#include <vector>

namespace korvotest
{
inline bool displayHere()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

// Live (not zombie) processes whose parent is `parent` and whose command name starts with `prefix`.
inline std::vector<pid_t> childProcesses (pid_t parent, const juce::String& prefix = {})
{
    std::vector<pid_t> found;
    for (const auto& e : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = e.getFile().getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = e.getFile().getChildFile ("stat").loadFileAsString();
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false).trim(), " ", {});
        if (stat.contains ("(" + prefix) && fields.size() > 2 && fields[0] != "Z" && fields[1].getIntValue() == parent)
            found.push_back (pid);
    }
    return found;
}

inline bool processRuns (pid_t pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
}

inline pid_t webProcessOf (pid_t helper)
{
    const auto found = childProcesses (helper, "WebKitWebProces");
    return found.empty() ? -1 : found.front();
}

// Ends WebKit's web process under the helper as a crash would; its pid, or -1 when there was none.
inline pid_t killWebProcessOf (pid_t helper)
{
    const auto web = webProcessOf (helper);
    if (web > 0)
        ::kill (web, SIGKILL);
    return web;
}

inline juce::Array<pid_t> helperAndChildren (pid_t helper)
{
    juce::Array<pid_t> all { helper };
    for (auto p : childProcesses (helper))
        all.add (p);
    return all;
}

inline bool processesGone (const juce::Array<pid_t>& pids, int timeoutMs)
{
    return runMessageLoopUntil ([&]
                                {
                                    for (auto p : pids)
                                        if (processRuns (p))
                                            return false;
                                    return true;
                                },
                                timeoutMs);
}

// In the child: hands its page processes to the parent test (whole, through a rename) and holds
// them open until it is killed.
inline void handOverAndHold (const juce::String& pidsFile, const juce::Array<pid_t>& tree)
{
    juce::StringArray pids;
    for (auto p : tree)
        pids.add (juce::String (p));
    juce::File (pidsFile + ".tmp").replaceWithText (pids.joinIntoString (" "));
    juce::File (pidsFile + ".tmp").moveFileTo (juce::File (pidsFile));
    runMessageLoopUntil ([] { return false; }, 120000);
}

struct KilledPlayer
{
    bool started = false;           // the child handed over its processes
    juce::Array<pid_t> processes;   // what it handed over
    bool allGone = false;           // none of them was left after its kill -9
};

// Runs this binary's disabled test `childFilter` (which calls handOverAndHold with the file the
// environment variable `pidsVariable` names), kills it as kill -9 ends the player and waits for
// every process it handed over to end.
inline KilledPlayer killPlayerHoldingPages (const char* childFilter, const char* pidsVariable)
{
    TempDir temp;
    const auto pidsFile = temp.file ("pids");
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    ::setenv (pidsVariable, pidsFile.getFullPathName().toRawUTF8(), 1);
    const bool launched = child.start (juce::StringArray { self, "--gtest_also_run_disabled_tests", juce::String ("--gtest_filter=") + childFilter }, 0);
    ::unsetenv (pidsVariable);
    KilledPlayer result;
    if (! launched)
        return result;

    result.started = runMessageLoopUntil ([&] { return pidsFile.existsAsFile(); }, 120000);
    for (const auto& p : juce::StringArray::fromTokens (pidsFile.loadFileAsString(), " ", {}))
        result.processes.add (p.getIntValue());
    child.kill(); // SIGKILL of the player
    child.waitForProcessToFinish (30000);
    result.allGone = processesGone (result.processes, 30000);
    return result;
}
} // namespace korvotest
