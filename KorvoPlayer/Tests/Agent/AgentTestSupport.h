#pragma once

// Shared rig of the agent-tool tests: a stub npm first on PATH whose behaviour each project
// folder scripts through small files, a recorder of the page events and replies, and process
// counting by a tag that only this test's sleeps carry.
#include "Support/TestUtil.h"
#include "Web/AgentToolNatives.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

namespace agenttest
{
// A bin folder holding the stub "npm", put first on PATH for the test's life. What npm is asked
// goes to log(), one "cwd|args" line per call. A project scripts it with these files:
//   .stub-install  one mode per install call, consumed in order (none left: ok):
//                  ok | fail | broken (installs a rollup that throws) | hang (sleeps)
//   .stub-build    ok | fail
//   .stub-dev      print127 | localhost | both | silent | exit | never | sleep-install
// Sleeps last "1000.<tag>" seconds, so pgrep finds this test's processes only.
class StubNpm
{
public:
    StubNpm();
    ~StubNpm();

    const juce::File& binFolder() const { return bin.get(); }
    juce::File logFile() const { return bin.file ("npm-calls.log"); }
    juce::StringArray calls() const;
    int countCalls (const juce::String& argsPrefix) const;
    const juce::String& sleepTag() const { return tag; }
    // How many live processes carry this test's sleep in their command line (a shell that
    // started one counts too).
    int liveSleeps() const;

private:
    korvotest::TempDir bin;
    juce::String tag;
    std::unique_ptr<korvotest::ScopedEnv> path, log, sleep, home;
};

struct Recorder
{
    struct Event
    {
        juce::String root, stage, url, log;
    };
    struct Reply
    {
        juce::String id;
        bool ok = false;
        juce::var data;
    };
    std::vector<Event> events;
    std::vector<Reply> replies;

    std::function<void (const juce::String&, const juce::String&, const juce::String&, const juce::String&)> emitter();
    std::function<void (const juce::String&, bool, const juce::var&)> replier();

    bool waitForStage (const juce::String& stage, int timeoutMs = 60000);
    bool waitForReplies (size_t count, int timeoutMs = 60000);
    juce::StringArray stages() const;
};

// A project folder with a package.json.
juce::File makeProject (const juce::File& parent, const juce::String& name);
void writeText (const juce::File& file, const juce::String& text);
// A download manager that records what it is asked; task ids "fake-N".
struct FakeTorrentService : WebViewPageSetup::TorrentService
{
    struct Start
    {
        juce::String kind, source;
        juce::File folder;
        bool wait = false;
    };
    std::vector<Start> starts;
    std::vector<Listener> listeners;
    juce::StringArray calls;
    bool refuse = false;

    juce::String next (const Start& s, Listener l)
    {
        if (refuse)
            return {};
        starts.push_back (s);
        listeners.push_back (std::move (l));
        return "fake-" + juce::String ((int) starts.size());
    }
    juce::String startMagnetDownload (const juce::String& m, const juce::File& f, Listener l, bool wait) override { return next ({ "magnet", m, f, wait }, std::move (l)); }
    juce::String startTorrentDownload (const juce::File& t, const juce::File& f, Listener l) override { return next ({ "file", t.getFullPathName(), f, false }, std::move (l)); }
    bool selectFiles (const juce::String& id, std::vector<int> idx) override
    {
        calls.add ("select " + id + " " + juce::String ((int) idx.size()));
        return id.startsWith ("fake-");
    }
    bool pauseTask (const juce::String& id, bool p) override
    {
        calls.add ("pause " + id + (p ? " on" : " off"));
        if (p)
            paused.insert (id);
        else
            paused.erase (id);
        return id.startsWith ("fake-");
    }
    std::vector<TorrentDownloadManager::ResumableTask> getResumableTasks() override
    {
        TorrentDownloadManager::ResumableTask t;
        t.infoHash = "abc";
        t.source = "magnet:?xt=urn:btih:abc";
        t.outputDir = "/dl";
        t.name = "Album";
        t.selected = { 0, 2 };
        t.savedAt = 1700000000123;
        return { t };
    }
    juce::String resumeTask (const juce::String& h) override { return h == "abc" ? "fake-resumed" : juce::String(); }
    bool forgetResumable (const juce::String& h) override { return h == "abc"; }
    bool cancelDownload (const juce::String& id) override
    {
        calls.add ("cancel " + id);
        return true;
    }
    bool isTaskPaused (const juce::String& id) override { return paused.count (id) > 0; }
    bool isAwaitingSelection (const juce::String& id) override { return id == awaiting; }
    std::set<juce::String> paused;
    juce::String awaiting;
};

// Counts processes whose command line holds `pattern` (pgrep -f).
int countProcesses (const juce::String& pattern);
} // namespace agenttest
