#pragma once

#include "KorvoPch.h"

#include <optional>
#include <string>
#include <vector>

namespace korvotest
{
// count displays of width x height side by side from (0, 0), the first the main one: a display
// list for code that takes one instead of the framework's.
juce::Array<juce::Displays::Display> displaysSideBySide (int count, int width, int height);

// A fresh folder under the system temp folder, deleted with its contents when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    const juce::File& get() const noexcept { return dir; }
    juce::File file (const juce::String& relative) const { return dir.getChildFile (relative); }

private:
    juce::File dir;
};

// Sets an environment variable for one scope and puts the old value (or its absence) back.
// Calls tzset() both ways, so that a TZ change reaches the C library's local-time functions.
class ScopedEnv
{
public:
    ScopedEnv (const char* name, const juce::String& value);
    ~ScopedEnv();

private:
    std::string name;
    std::optional<std::string> previous;
    JUCE_DECLARE_NON_COPYABLE (ScopedEnv)
};

// A stand-in for the desktop's file dialog, written as "zenity" into `bin` (put it first on PATH):
// it writes its arguments one a line to $FAKE_DIALOG_ARGS, its pid to $FAKE_DIALOG_ARGS.pid,
// prints $FAKE_DIALOG_ANSWER and exits with $FAKE_DIALOG_STATUS (0 when unset); with
// FAKE_DIALOG_MODE=wait it stays open until it is ended.
void writeStandInFileDialog (const juce::File& bin);

// The Tests folder of the source tree (fixtures and recorded references live there).
juce::File testSourceDir();
// Built beside the tests: the test VST3 effect's bundle and the preloaded shims (the shims are
// empty paths when the player is not built).
juce::File testPluginBundle();
// A test effect that passes the scan and then refuses to start.
juce::File refusingPluginBundle();
juce::String readStallModulePath();
juce::String closeCheckModulePath();
// A program that holds a database open read-only until its input closes (built with the GUI tests).
juce::String dbReaderPath();
// The build's tool that stores the start-up pictures uncompressed.
juce::String storePicturesPath();

// Runs the message loop until the predicate holds or the time runs out; true when it held.
bool runMessageLoopUntil (std::function<bool()> predicate, int timeoutMs);

// Runs the message loop until what was posted so far has run, and what that posted in turn,
// `rounds` deep: the queue is first in, first out, so a message posted now runs after them,
// however the loop splits its work over turns. False when a round did not end within 10 s.
bool runPostedMessages (int rounds = 1);

// A component shown alone filling a plain window of `size`, taken out of it again at the end.
struct ComponentWindow
{
    ComponentWindow (juce::Component& c, juce::Point<int> size, const juce::String& title = "Test")
        : window (title, juce::Colours::black, 0, true)
    {
        window.setUsingNativeTitleBar (true);
        window.setContentNonOwned (&c, false);
        window.centreWithSize (size.x, size.y);
        window.setVisible (true);
        c.setBounds (0, 0, size.x, size.y);
    }
    ~ComponentWindow() { window.clearContentComponent(); }

    juce::DocumentWindow window;
};

// Starts this test binary again to run one test (a disabled one, the child of a test) in a
// process of its own, with these variables set or replaced; its pid, or -1.
pid_t spawnChildTest (const juce::String& testName, const juce::StringPairArray& variables);
// Waits at most timeoutMs for that child, running the message loop meanwhile; false when it had
// to be killed. `status` as waitpid gives it.
bool waitForChildTest (pid_t pid, int timeoutMs, int& status);

// The /proc folder of the (first) thread of this process with that name; none when there is none.
juce::File threadFolder (const juce::String& name);

// Times the thread of this process with that name went to sleep so far (its voluntary context
// switches); -1 while there is no such thread.
long threadSleeps (const juce::String& name);

// True once that thread slept at most `maxSleeps` times over one window of `windowMs` while the
// message loop ran; a thread absent at both ends of the window counts as quiet only with
// `absentIsQuiet`. Gives up after timeoutMs.
bool threadQuietOver (const juce::String& name, int windowMs, int maxSleeps, bool absentIsQuiet, int timeoutMs);

// The whole of a /proc file, as far as it could be read: empty or cut short when its process
// ends meanwhile (a stream reading it then throws).
std::string readProcFile (const std::string& path);

// The ids of the processes /proc lists now (any may end while it is looked at).
std::vector<int> processIds();

// A field of /proc/self/status in kB, -1 when it is missing.
juce::int64 procStatusKb (const char* field);
// Peak resident growth (in bytes) while work runs.
juce::int64 peakGrowth (const std::function<void()>& work);

// A loopback port that no socket holds right now (0 when none could be had). The program it is
// given to binds it later, so between the two another may take it.
int unusedLoopbackTcpPort();
int unusedLoopbackUdpPort();

// Runs a shell command; returns its exit code.
int runCommand (const juce::String& command);

// Runs a shell command and returns what it printed (standard output and error); its exit code
// goes to exitCode when given.
juce::String runShell (const juce::String& command, int* exitCode = nullptr);

// Damaged versions of a kept file, as a crash, a bad disk or a hostile hand leave them:
// garbage, cut short, nested 300,000 levels deep (with these opening and closing texts), and
// grown past the reader's size limit.
struct DamagedVersion
{
    juce::String what;
    std::function<void (const juce::File&)> write;
};
std::vector<DamagedVersion> damagedVersions (const juce::String& goodText, const juce::String& nestOpen,
                                             const juce::String& nestClose, juce::int64 sizeLimit);

// The "<name>.damaged-<time>" copies kept beside a file.
juce::Array<juce::File> damagedCopiesOf (const juce::File& file);
// An X server of the test's own (Xvfb on a free display), which the test may take away; it
// also ends when the test process dies.
class OwnXServer
{
public:
    ~OwnXServer() { stop(); }

    // Starts Xvfb with one screen (WIDTHxHEIGHTxDEPTH); false when it cannot be started.
    bool start (const juce::String& screen = "1280x800x24");
    // Starts Xorg with the dummy driver and the given configuration (its heads are RandR outputs
    // that xrandr can place); false when it cannot be started.
    bool startDummyHeads (const juce::File& config, const juce::File& log);
    void stop();

    juce::String display;

private:
    bool launch (const std::vector<std::string>& command);
    int pid = -1;
    bool endsGently = false; // Xorg removes its lock and socket on SIGTERM
};

} // namespace korvotest
