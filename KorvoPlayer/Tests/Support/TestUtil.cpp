/*
 * Gives tests their waits, process readings, commands, damaged files and helper processes. Waits
 * poll through runMessageLoopUntil(), which keeps dispatching JUCE messages, so they belong on the
 * message thread. Thread and memory checks read /proc and depend on Linux. X servers and child
 * tests are started as separate processes that must be reaped: stop() does it for a server,
 * waitForChildTest() for a child test.
 */
#include "Support/TestUtil.h"
#include "Support/BinaryDataFolder.h"
#include "Utils/AppPaths.h"
#include "Utils/UdpPort.h"
#include "Support/KeptFiles.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ctime>
#include <csignal>
#include <string>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvotest
{
namespace
{
// A function-local static, so it exists whenever it is first asked for. setBinaryDataFolder() only
// records the folder; the program's paths change when restoreBinaryDataFolder() applies it.
juce::File& binaryDataFolderSlot()
{
    static juce::File folder;
    return folder;
}
} // namespace

juce::File binaryDataFolder() { return binaryDataFolderSlot(); }
void setBinaryDataFolder (const juce::File& folder) { binaryDataFolderSlot() = folder; }
void restoreBinaryDataFolder() { AppPaths::setDataFolderOverride (binaryDataFolderSlot()); }

// With 3 displays of 1920 x 1080 the left edges are at 0, 1920 and 3840, and the first is the main
// one. The user area equals the whole area, so no panel takes any space.
juce::Array<juce::Displays::Display> displaysSideBySide (int count, int width, int height)
{
    juce::Array<juce::Displays::Display> displays;
    for (int i = 0; i < count; ++i)
    {
        juce::Displays::Display d;
        d.totalArea = d.userArea = { i * width, 0, width, height };
        d.isMain = i == 0;
        displays.add (d);
    }
    return displays;
}

namespace buildpaths
{
extern const char* const sourceDir;
extern const char* const pluginBundle;
extern const char* const refusingPluginBundle;
extern const char* const readStallModule;
extern const char* const closeCheckModule;
extern const char* const dbReader;
extern const char* const storePictures;
}

juce::File testSourceDir() { return juce::File (buildpaths::sourceDir); }
juce::File testPluginBundle() { return juce::File (buildpaths::pluginBundle); }
juce::File refusingPluginBundle() { return juce::File (buildpaths::refusingPluginBundle); }
juce::String readStallModulePath() { return buildpaths::readStallModule; }
juce::String closeCheckModulePath() { return buildpaths::closeCheckModule; }

// Found in place of the real zenity when `bin` comes first in PATH. It records its arguments one
// per line and its process id, then prints the set answer and exits with the set status. In wait
// mode `exec` turns the shell itself into sleep, so the recorded id stays the one to signal. The
// file is written without a byte order mark and with plain line feeds, because the kernel must
// find "#!" as its first two bytes.
void writeStandInFileDialog (const juce::File& bin)
{
    bin.createDirectory();
    const auto script = bin.getChildFile ("zenity");
    script.replaceWithText ("#!/bin/sh\n"
                            "printf '%s\\n' \"$@\" > \"$FAKE_DIALOG_ARGS\"\n"
                            "echo $$ > \"$FAKE_DIALOG_ARGS.pid\"\n"
                            "[ \"$FAKE_DIALOG_MODE\" = wait ] && exec sleep 60\n"
                            "printf '%s' \"$FAKE_DIALOG_ANSWER\"\n"
                            "exit \"${FAKE_DIALOG_STATUS:-0}\"\n",
                            false, false, "\n");
    script.setExecutePermission (true);
}
juce::String dbReaderPath() { return buildpaths::dbReader; }
juce::String storePicturesPath() { return buildpaths::storePictures; }

TempDir::TempDir()
{
    // Named and made in one step: a free name looked up first was taken by every test that
    // started in the same millisecond, and they shared the folder (a player's home, its socket).
    auto path = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("korvo-test-XXXXXX").getFullPathName().toStdString();
    // mkdtemp fills in the X's within `path` itself, so the File can only be made from it
    // afterwards. If it fails, `dir` stays empty.
    if (::mkdtemp (path.data()) != nullptr)
    {
        ::chmod (path.c_str(), 0755);
        dir = juce::File (path);
    }
}

TempDir::~TempDir() { dir.deleteRecursively(); }

// The condition is tested before the clock, so one that already holds returns without dispatching
// anything, and one met during the last 5 ms slice still counts. A message that takes long to
// handle can stretch the wait past timeoutMs.
bool runMessageLoopUntil (std::function<bool()> predicate, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// Messages are handled in the order they were posted, so when a round's own message has run, those
// queued before it have run too. Further rounds cover messages posted by messages: if A posts B,
// two rounds see both done.
bool runPostedMessages (int rounds)
{
    for (int i = 0; i < rounds; ++i)
    {
        // Shared: a round that times out leaves its message behind.
        auto ran = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([ran] { *ran = true; });
        if (! runMessageLoopUntil ([&ran] { return *ran; }, 10000))
            return false;
    }
    return true;
}

// The kernel keeps at most 15 characters of a thread's name in `comm`, so a longer `name` never
// matches. Of several threads with the same name the first one found is returned, and an empty
// File if there is none.
juce::File threadFolder (const juce::String& name)
{
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == name)
            return task;
    return {};
}

// The count goes up whenever the thread gives up the processor to wait, so a growing number means
// it keeps waking. Returns -1 if there is no such thread. Matching from the start of the line
// keeps out "nonvoluntary_ctxt_switches:".
long threadSleeps (const juce::String& name)
{
    const auto task = threadFolder (name);
    if (task == juce::File())
        return -1;
    for (const auto& line : juce::StringArray::fromLines (task.getChildFile ("status").loadFileAsString()))
        if (line.startsWith ("voluntary_ctxt_switches:"))
            return (long) line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return -1;
}

// Succeeds at the first full window with at most maxSleeps wake-ups. With maxSleeps 2 and counts
// of 100, 140 and 141 at the window ends, the first window (40) fails and the second (1) passes. A
// thread that appears or ends within a window makes that window not quiet; absentIsQuiet needs it
// missing at both ends. timeoutMs must leave room for at least one whole window.
bool threadQuietOver (const juce::String& name, int windowMs, int maxSleeps, bool absentIsQuiet, int timeoutMs)
{
    auto last = threadSleeps (name);
    auto since = juce::Time::getMillisecondCounter();
    return runMessageLoopUntil ([&]
    {
        if (juce::Time::getMillisecondCounter() - since < (juce::uint32) windowMs)
            return false;
        const auto now = threadSleeps (name);
        const bool quiet = (absentIsQuiet && now < 0 && last < 0) || (now >= 0 && last >= 0 && now - last <= maxSleeps);
        last = now;
        since = juce::Time::getMillisecondCounter();
        return quiet;
    }, timeoutMs);
}

// A snapshot: any of these processes may have ended by the time the caller looks at it.
std::vector<int> processIds()
{
    std::vector<int> ids;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        if (const auto name = entry.getFile().getFileName(); name.containsOnly ("0123456789"))
            ids.push_back (name.getIntValue());
    return ids;
}

// Reads until the end because files in /proc report a size of 0. Zero bytes, such as those between
// the arguments in `cmdline`, are kept. A file that can't be opened gives an empty string, as an
// empty one does.
std::string readProcFile (const std::string& path)
{
    std::string text;
    const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[65536];
    for (;;)
    {
        const auto got = ::read (fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append (buffer, (size_t) got);
    }
    ::close (fd);
    return text;
}

// `field` includes the colon: for "VmRSS:" the line "VmRSS:    5120 kB" gives 5120, as atoll skips
// the blanks and stops at the unit. Returns -1 if no line starts with it.
juce::int64 procStatusKb (const char* field)
{
    std::ifstream in ("/proc/self/status");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind (field, 0) == 0)
            return std::atoll (line.c_str() + std::strlen (field));
    return -1;
}

juce::int64 peakGrowth (const std::function<void()>& work)
{
    // Resets the peak to the present size, so VmHWM afterwards is the peak of this work.
    { std::ofstream ("/proc/self/clear_refs") << "5"; }
    const auto before = procStatusKb ("VmRSS:");
    work();
    // From kB to bytes: 50000 before and a peak of 58000 give 8192000. Both figures are for the
    // whole process, so what other threads allocate meanwhile counts as well.
    return (procStatusKb ("VmHWM:") - before) * 1024;
}

int runCommand (const juce::String& command)
{
    const int rc = std::system (command.toRawUTF8());
    // -1 stands for a shell that couldn't be started or was ended by a signal.
    return WIFEXITED (rc) ? WEXITSTATUS (rc) : -1;
}

// The system picks the port, and the socket is closed on return. The number is therefore free but
// not reserved, and should be used soon. 0 means that none could be bound.
int unusedLoopbackTcpPort()
{
    juce::StreamingSocket s;
    return s.createListener (0, "127.0.0.1") ? s.getBoundPort() : 0;
}

int unusedLoopbackUdpPort()
{
    juce::DatagramSocket s (false);
    return UdpPort::bindUnshared (s, "127.0.0.1") ? s.getBoundPort() : 0;
}

juce::String runShell (const juce::String& command, int* exitCode)
{
    // posix_spawn, not the framework's ChildProcess: that one allocates between fork and exec, and
    // in a sanitizer build a child forked while another thread holds the allocator's lock spins on
    // that lock for ever (a test then waits out its whole time-out).
    int fds[2];
    // Close-on-exec keeps both pipe ends out of children that other threads start meanwhile. The
    // copies made by dup2 below don't carry the flag, so the shell keeps its output. On this early
    // return and the one after a failed spawn, *exitCode is left as it was.
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, fds[1], 2);
    std::string script = (command + " 2>&1").toStdString();
    char shell[] = "sh", flag[] = "-c";
    char* argv[] = { shell, flag, script.data(), nullptr };
    pid_t pid = -1;
    const int spawned = ::posix_spawnp (&pid, "sh", &actions, nullptr, argv, environ);
    // The parent's write end is closed before reading, or the loop would never see the end of the
    // output. For the same reason a background process that the command leaves behind with this
    // output keeps the loop waiting.
    posix_spawn_file_actions_destroy (&actions);
    ::close (fds[1]);
    if (spawned != 0)
    {
        ::close (fds[0]);
        return {};
    }
    juce::MemoryOutputStream out;
    char buffer[4096];
    for (;;)
    {
        const auto n = ::read (fds[0], buffer, sizeof (buffer));
        if (n > 0)
            out.write (buffer, (size_t) n);
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::close (fds[0]);
    // Waited for only after the output is drained: a child that writes more than the pipe holds
    // would block, and neither side would get on.
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (exitCode != nullptr)
        *exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return out.toString();
}

std::vector<DamagedVersion> damagedVersions (const juce::String& goodText, const juce::String& nestOpen,
                                             const juce::String& nestClose, juce::int64 sizeLimit)
{
    const auto writeText = [] (juce::String text) { return [text] (const juce::File& f) { f.replaceWithText (text); }; };
    // Properly closed nesting, so it is the depth that strains a parser and not a syntax error.
    juce::String deep;
    {
        juce::MemoryOutputStream out;
        for (int i = 0; i < 300000; ++i) out << nestOpen;
        for (int i = 0; i < 300000; ++i) out << nestClose;
        deep = out.toString();
    }
    // The writers hold their texts by value because they run after this function has returned. The
    // garbage needs its length of 15 spelled out, as its first byte is zero and would end a C
    // string. The last version starts with the good text and is one byte over the limit, the
    // smallest size that exceeds it.
    return {
        { "garbage", [] (const juce::File& f) { f.replaceWithData ("\x00\xff\x13garbage{{<<\x01", 15); } },
        { "truncated", writeText (goodText.substring (0, goodText.length() / 2)) },
        { "nested 300,000 levels", writeText (deep) },
        { "larger than the limit", [goodText, sizeLimit] (const juce::File& f)
          {
              f.replaceWithText (goodText);
              // Sparse: the size without writing it.
              [[maybe_unused]] const auto r = ::truncate (f.getFullPathName().toRawUTF8(), (off_t) sizeLimit + 1);
          } },
    };
}

juce::Array<juce::File> damagedCopiesOf (const juce::File& file)
{
    return file.getParentDirectory().findChildFiles (juce::File::findFiles, false, file.getFileName() + ".damaged-*");
}

// Checks for each version that `load` leaves exactly one "<name>.damaged-*" copy with the same
// bytes and logs a single line naming it, and that `useAfter` doesn't touch that copy. A wrong
// number of copies ends the whole check, since kept[0] is needed after it; the other failures let
// it go on.
void expectEachKeptAside (const juce::File& file, const juce::File& log, const std::vector<DamagedVersion>& versions,
                          std::function<void()> load, std::function<void()> useAfter)
{
    // loadFileAsData appends to its block: a fresh one per read.
    const auto bytesOf = [] (const juce::File& f) { juce::MemoryBlock b; f.loadFileAsData (b); return b; };
    for (const auto& v : versions)
    {
        SCOPED_TRACE (v.what.toStdString());
        // Copies and log lines from the version before would otherwise be counted for this one.
        for (auto& f : damagedCopiesOf (file))
            f.deleteFile();
        log.deleteFile();
        v.write (file);
        // Read before `load`, which may move or replace the file.
        const auto bytes = bytesOf (file);

        load();
        const auto kept = damagedCopiesOf (file);
        ASSERT_EQ (kept.size(), 1);
        EXPECT_TRUE (bytesOf (kept[0]) == bytes);
        const auto logText = log.loadFileAsString();
        EXPECT_EQ (juce::StringArray::fromLines (logText.trim()).size(), 1) << logText;
        EXPECT_TRUE (logText.contains (kept[0].getFileName())) << logText;

        useAfter();
        EXPECT_TRUE (bytesOf (kept[0]) == bytes);
    }
}

void writeSilentWav (const juce::File& f, double seconds, double sampleRate, int channels, const juce::StringPairArray& tags)
{
    // FileOutputStream continues at the end of an existing file, so an old one has to go first.
    f.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), sampleRate, (unsigned int) channels, 16, tags, 0));
    // The length in frames is cut to a whole number: 0.5 s at 44100 Hz gives 22050.
    juce::AudioBuffer<float> buffer (channels, (int) (sampleRate * seconds));
    buffer.clear();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
// Remembers whether the variable was set at all, so the destructor can tell an empty value from
// none and removes it in the latter case. tzset makes the C library take up a changed TZ at once,
// here and on restoring. Nested objects for one name must end in reverse order.
ScopedEnv::ScopedEnv (const char* n, const juce::String& value) : name (n)
{
    if (const char* old = std::getenv (n))
        previous = old;
    ::setenv (n, value.toRawUTF8(), 1);
    ::tzset();
}

ScopedEnv::~ScopedEnv()
{
    if (previous)
        ::setenv (name.c_str(), previous->c_str(), 1);
    else
        ::unsetenv (name.c_str());
    ::tzset();
}
bool OwnXServer::start (const juce::String& screen)
{
    // -noreset: a server whose last client leaves would reset, dropping the root window's
    // properties (a window manager's among them) while the next client connects.
    return launch ({ "Xvfb", "-screen", "0", screen.toStdString(), "-noreset", "-nolisten", "tcp" });
}

bool OwnXServer::startDummyHeads (const juce::File& config, const juce::File& log)
{
    // No input devices, no VT of its own, no other configuration than the test's.
    const auto folder = config.getSiblingFile ("xorg.conf.d");
    folder.createDirectory();
    // Set before launch(), which itself calls stop() after a failed attempt.
    endsGently = true;
    return launch ({ "Xorg", "-config", config.getFullPathName().toStdString(), "-configdir", folder.getFullPathName().toStdString(),
                     "-logfile", log.getFullPathName().toStdString(), "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts" });
}

bool OwnXServer::launch (const std::vector<std::string>& command)
{
    // Display numbers far above the low ones: a process without DISPLAY (the headless theme
    // tests) makes JUCE try ":0.0", and must not land on a server of ours that goes away.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        int fds[2];
        // A plain pipe without close-on-exec: the server inherits the write end and is told its
        // number through -displayfd.
        if (::pipe (fds) != 0)
            return false;
        // Gives 200 to 4199, spread by process id: process 5000 tries 1200 first and 1119 next.
        // The 20 attempts give 20 different numbers.
        const int number = 200 + (int) ((::getpid() + attempt * 7919) % 4000);
        // Everything the child needs is made before the fork: other threads may hold the heap's lock.
        const auto parent = ::getpid();
        auto argv = command;
        argv.insert (argv.begin() + 1, { ":" + std::to_string (number), "-displayfd", std::to_string (fds[1]) });
        // These point into the strings of `argv`, which must not change from here until the exec.
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back (a.data());
        args.push_back (nullptr);
        // The death signal set in the child is tied to the thread that forks, not to the whole
        // process, so this should be called from a thread that outlives the server.
        pid = ::fork();
        if (pid == 0)
        {
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no signal would come; the changed
            // parent id shows it. _exit skips the exit handlers copied from the test process.
            if (::getppid() != parent)
                ::_exit (1);
            ::close (fds[0]);
            ::execvp (args[0], args.data());
            ::_exit (127);
        }
        ::close (fds[1]);
        if (pid < 0)
        {
            ::close (fds[0]);
            return false;
        }
        // The server writes its display number once it accepts clients; it ends at once when the
        // number is taken.
        std::string written;
        // The read ends without a character when the child exits, whether the program is missing
        // or the number is taken. stop() then reaps it and the next number is tried.
        char c = 0;
        while (::read (fds[0], &c, 1) == 1 && c != '\n')
            written += c;
        ::close (fds[0]);
        if (! written.empty())
        {
            display = ":" + juce::String (written);
            return true;
        }
        stop();
    }
    return false;
}

void OwnXServer::stop()
{
    // Also makes a second call harmless: kill takes 0 and -1 as whole groups of processes, and the
    // id of a reaped one may be given to another.
    if (pid <= 0)
        return;
    if (endsGently)
    {
        ::kill (pid, SIGTERM);
        // Up to 300 waits of 10 ms, about 3 seconds, before it is killed.
        for (int i = 0; i < 300; ++i)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                pid = -1;
                return;
            }
            ::usleep (10000);
        }
    }
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
    pid = -1;
}
// Starts this same test binary for one test, including a disabled one, which lets such a test stay
// out of normal runs. `variables` replace inherited ones of the same name. Returns -1 if the
// process couldn't be started.
pid_t spawnChildTest (const juce::String& testName, const juce::StringPairArray& variables)
{
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e)
        if (! variables.containsKey (juce::String (*e).upToFirstOccurrenceOf ("=", false, false)))
            envStrings.push_back (*e);
    for (const auto& key : variables.getAllKeys())
        envStrings.push_back ((key + "=" + variables[key]).toStdString());
    // Collected only once envStrings is complete, because a growing vector moves its strings and
    // would leave these pointers dangling.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back (s.data());
    envp.push_back (nullptr);
    std::string exe = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
    std::string filter = ("--gtest_filter=" + testName).toStdString(), disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = { exe.data(), filter.data(), disabled.data(), nullptr };
    pid_t pid = -1;
    return ::posix_spawn (&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) == 0 ? pid : -1;
}

// True means that the child ended in time, not that it passed: `status` is the raw wait status, to
// be read with WIFEXITED and WEXITSTATUS. On a time-out the child is killed and reaped, and
// `status` shows the signal. `pid` must be a child that really started, as kill takes -1 to mean
// every process it may signal.
bool waitForChildTest (pid_t pid, int timeoutMs, int& status)
{
    if (runMessageLoopUntil ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, timeoutMs))
        return true;
    ::kill (pid, SIGKILL);
    ::waitpid (pid, &status, 0);
    return false;
}
} // namespace korvotest
