/*
 * Lets tests script what npm does and then observe the consequences. The constructor writes a bash
 * program and points the environment and the sandbox at it; each run of that program appends to a
 * log which calls() and countCalls() read back. A per-instance tag travels through the environment
 * into the arguments of long-running children, where pgrep can find it. Recorder works in-process:
 * its callbacks append to vectors, and its wait methods run the message loop until those hold
 * enough.
 */
#include "Agent/AgentTestSupport.h"
#include "Platform/Sandbox.h"

#include <unistd.h>

namespace agenttest
{
namespace
{
// An install takes its mode from the first line of .stub-install and deletes that line, so "fail"
// then "ok" scripts a failure followed by a success. Using exec replaces the shell, leaving one
// process per nap. The silent server carries the tag in its timer argument, so a search for the
// tag finds it but liveSleeps() does not. An unlisted dev mode prints nothing and naps.
const char* stubScript = R"STUB(#!/bin/bash
echo "$PWD|$*" >> "$KORVO_STUB_LOG"
nap() { exec sleep "1000.$KORVO_STUB_TAG"; }
case "$1" in
  install)
    mode=ok
    if [ -s .stub-install ]; then mode=$(head -n 1 .stub-install); sed -i 1d .stub-install; fi
    case "$mode" in
      ok) mkdir -p node_modules; touch node_modules; echo "added 0 packages" ;;
      fail) echo "npm ERR! network request failed" >&2; exit 1 ;;
      broken) mkdir -p node_modules/rollup
              echo '{"name":"rollup","main":"index.js"}' > node_modules/rollup/package.json
              echo "throw new Error('Cannot find module @rollup/rollup-linux-x64-gnu')" > node_modules/rollup/index.js ;;
      hang) nap ;;
    esac
    ;;
  run)
    if [ "$2" = build ]; then
      if [ "$(cat .stub-build 2>/dev/null)" = fail ]; then echo "vite: build error in src/App.jsx" >&2; exit 2; fi
      mkdir -p dist; echo "<html></html>" > dist/index.html; echo "built in 1ms"; exit 0
    fi
    port=""; prev=""
    for a in "$@"; do [ "$prev" = "--port" ] && port="$a"; prev="$a"; done
    case "$(cat .stub-dev 2>/dev/null)" in
      print127) printf '\n  \033[32m\033[1mVITE\033[22m v5\033[39m  ready\n\n  \033[32m>\033[39m  Local:   \033[36mhttp://127.0.0.1:\033[1m%s\033[22m/\033[39m\n' "$port"; nap ;;
      localhost) printf '  Local:   http://localhost:%s/\n' "$port"; nap ;;
      lure) printf '  Local:   http://localhost:@evil.example/\n  Local:   http://127.0.0.1:%s@evil.example/\n  Admin:   http://127.0.0.1:1/\n  Local:   http://localhost:%s/\n' "$port" "$port"; nap ;;
      both) printf 'at http://localhost:%s/ and http://127.0.0.1:%s/\n' "$port" "$port"; nap ;;
      silent) exec node -e "require('http').createServer((q,r)=>r.end('ok')).listen($port,'127.0.0.1');setTimeout(()=>{},1000000+0.$KORVO_STUB_TAG)" ;;
      exit) echo "Error: Port $port is already in use"; exit 1 ;;
      *) nap ;;
    esac
    ;;
esac
exit 0
)STUB";
} // namespace

StubNpm::StubNpm()
{
    // The process id keeps test processes that run side by side from counting each other's
    // stand-in programs; digits only, as the tag is the fraction of their sleep and timer arguments.
    static int made = 0;
    // Process 4242 making its first stub gets "0004242", "001" and six random digits.
    tag = juce::String ((int) ::getpid()).paddedLeft ('0', 7) + juce::String (++made % 1000).paddedLeft ('0', 3)
        + juce::String (juce::Random::getSystemRandom().nextInt ({ 100000, 999999 }));
    const auto npm = bin.file ("npm");
    npm.replaceWithText (stubScript, false, false, "\n");
    npm.setExecutePermission (true);
    const auto* old = std::getenv ("PATH");
    path = std::make_unique<korvotest::ScopedEnv> ("PATH", bin.get().getFullPathName() + ":" + juce::String (old != nullptr ? old : "/usr/bin:/bin"));
    log = std::make_unique<korvotest::ScopedEnv> ("KORVO_STUB_LOG", logFile().getFullPathName());
    sleep = std::make_unique<korvotest::ScopedEnv> ("KORVO_STUB_TAG", tag);
    // npm runs in a login shell: the user's profile must not stall it or be cut off half-run.
    bin.file ("home").createDirectory();
    home = std::make_unique<korvotest::ScopedEnv> ("HOME", bin.file ("home").getFullPathName());
    // Confined commands see a PATH and environment of their own: the stand-in goes there too.
    juce::StringPairArray env;
    env.set ("KORVO_STUB_LOG", logFile().getFullPathName());
    env.set ("KORVO_STUB_TAG", tag);
    korvo::platform::Sandbox::setStandInsForTesting (bin.get(), env);
}

StubNpm::~StubNpm()
{
    // Runs before the members are destroyed, so the sandbox lets go of the bin folder while it
    // still exists.
    korvo::platform::Sandbox::setStandInsForTesting ({}, {});
}

juce::StringArray StubNpm::calls() const
{
    juce::StringArray lines;
    lines.addLines (logFile().loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

// For the line "/tmp/p|run build" the text compared is "run build", so the prefixes "run" and "run
// build" both count it.
int StubNpm::countCalls (const juce::String& argsPrefix) const
{
    int n = 0;
    for (const auto& line : calls())
        n += line.fromFirstOccurrenceOf ("|", false, false).startsWith (argsPrefix) ? 1 : 0;
    return n;
}

int StubNpm::liveSleeps() const
{
    return countProcesses ("sleep 1000." + tag);
}

// The callback holds a bare this, so the recorder must outlive it and stay at the same address.
std::function<void (const juce::String&, const juce::String&, const juce::String&, const juce::String&)> Recorder::emitter()
{
    return [this] (const juce::String& root, const juce::String& stage, const juce::String& url, const juce::String& log)
    { events.push_back ({ root, stage, url, log }); };
}

std::function<void (const juce::String&, bool, const juce::var&)> Recorder::replier()
{
    return [this] (const juce::String& id, bool ok, const juce::var& data) { replies.push_back ({ id, ok, data }); };
}

// Looks at all events recorded so far, so a stage that was already seen ends the wait at once.
bool Recorder::waitForStage (const juce::String& stage, int timeoutMs)
{
    return korvotest::runMessageLoopUntil ([this, stage] { return stages().contains (stage); }, timeoutMs);
}

// The count is a total since the recorder was made, not a number of further replies.
bool Recorder::waitForReplies (size_t count, int timeoutMs)
{
    return korvotest::runMessageLoopUntil ([this, count] { return replies.size() >= count; }, timeoutMs);
}

juce::StringArray Recorder::stages() const
{
    juce::StringArray s;
    for (const auto& e : events)
        s.add (e.stage);
    return s;
}

void writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    // A failed assertion leaves only this function; the caller carries on.
    ASSERT_TRUE (file.replaceWithText (text, false, false, "\n"));
}

juce::File makeProject (const juce::File& parent, const juce::String& name)
{
    const auto dir = parent.getChildFile (name);
    dir.createDirectory();
    writeText (dir.getChildFile ("package.json"), R"({"name":"p","scripts":{"dev":"vite","build":"vite build"}})");
    return dir;
}

// The pattern must not be empty or hold a single quote, and it is read as a regular expression.
// "sleep 1000.5" is sent as "[s]leep 1000.5". With no match pgrep prints 0 but exits with an
// error, which "|| true" hides.
int countProcesses (const juce::String& pattern)
{
    // "[x]rest" matches what "xrest" matches, but not the shell running this pgrep.
    const auto out = korvotest::runShell ("pgrep -f -c -- '[" + pattern.substring (0, 1) + "]" + pattern.substring (1) + "' || true");
    return out.trim().getIntValue();
}
} // namespace agenttest

