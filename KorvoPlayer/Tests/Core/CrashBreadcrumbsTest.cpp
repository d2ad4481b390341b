/*
 * Crashes real child processes and then reads, from the parent, the crash file that the signal
 * handlers left behind. Each child installs the handlers on a temporary folder and dies;
 * `runChildUntilSignal` reports the signal that ended it, which shows that the handler still lets
 * the process die. Memory is not shared after the fork, so the parent learns about the child only
 * from its wait status and from the files.
 */
#include <gtest/gtest.h>
#include <regex>
#include <execinfo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include "Support/TestUtil.h"
#include "Utils/CrashBreadcrumbs.h"

namespace
{
// Runs `body` in a forked child (which must die from a signal) and returns the terminating signal, or -1.
template <typename Body>
int runChildUntilSignal (Body&& body)
{
    // The first `backtrace` call may load a library and allocate memory, which is not allowed
    // inside a signal handler. The child inherits the loaded state.
    void* warm[2];
    ::backtrace (warm, 2); // load the unwinder before forking

    const pid_t pid = ::fork();

    // A child that hangs is ended by SIGALRM, which differs from the signals the tests expect and
    // so shows up as a failure.
    if (pid == 0)
    {
        ::alarm (20); // never hang the suite
        struct rlimit noCore { 0, 0 };
        ::setrlimit (RLIMIT_CORE, &noCore);
        // If the body returns, the child exits normally and the parent gets -1. `_exit` keeps it
        // from running the parent's exit handlers or further tests.
        body();
        ::_exit (0); // should not get here
    }

    int status = 0;
    if (pid < 0 || ::waitpid (pid, &status, 0) != pid)
        return -1;

    return WIFSIGNALED (status) ? WTERMSIG (status) : -1;
}

juce::Array<juce::File> crashFiles (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "crash-*.txt");
}

void segfaultAt (uintptr_t address)
{
    // Reading the address through a volatile keeps the compiler from seeing a constant invalid
    // pointer and dropping or replacing the write.
    volatile uintptr_t where = address;
    *reinterpret_cast<volatile int*> (where) = 1;
}
} // namespace

TEST (CrashBreadcrumbs, RealFaultWritesCrashFileAndStillDies)
{
    korvotest::TempDir temp;
    const auto logs = temp.file ("Logs");
    ASSERT_TRUE (logs.createDirectory());

    // Taken before the fork and again after the wait, so the whole seconds in the file name must
    // lie between the two, ends included.
    const auto before = (unsigned long long) ::time (nullptr);
    pid_t childPid = 0;

    // The child's only thread has the child's pid as its thread id.
    const int sig = runChildUntilSignal ([&] {
        crashBreadcrumbs::installHandlers (logs);
        segfaultAt (0x10);
    });
    const auto after = (unsigned long long) ::time (nullptr);
    EXPECT_EQ (sig, SIGSEGV) << "the default action must still end the process";

    const auto files = crashFiles (logs);
    ASSERT_EQ (files.size(), 1);

    const auto name = files[0].getFileName();
    const std::regex namePattern ("crash-(\\d+)-(\\d+)\\.txt");
    std::smatch m;
    const auto nameStd = name.toStdString();
    ASSERT_TRUE (std::regex_match (nameStd, m, namePattern)) << nameStd;
    const auto seconds = std::stoull (m[1].str());
    EXPECT_GE (seconds, before);
    EXPECT_LE (seconds, after);
    // The pid comes from the file name, since an assignment inside the child would not reach this
    // process. It is then compared with the thread id in the text.
    childPid = (pid_t) std::stol (m[2].str());

    const auto text = files[0].loadFileAsString();
    const auto firstLine = text.upToFirstOccurrenceOf ("\n", false, false);
    // Address 0x10 lies in the unmapped first page, hence SEGV_MAPERR and not a permission error.
    EXPECT_EQ (firstLine, "signal " + juce::String (SIGSEGV) + " code " + juce::String (SEGV_MAPERR)
                              + " fault 0x10 thread " + juce::String (childPid));

    // A backtrace follows: several frames, one of them inside the handler's library.
    juce::StringArray lines;
    lines.addLines (text.trimEnd());
    // The header line plus at least three frames; the trailing newline was trimmed first so it
    // cannot add a line.
    EXPECT_GE (lines.size(), 4);
    EXPECT_TRUE (text.endsWith ("\n"));
}

TEST (CrashBreadcrumbs, RaisedSignalsAndMissingInfo)
{
    korvotest::TempDir temp;
    const auto logs = temp.file ("Logs");
    ASSERT_TRUE (logs.createDirectory());

    EXPECT_EQ (runChildUntilSignal ([&] {
                   crashBreadcrumbs::installHandlers (logs);
                   ::raise (SIGABRT);
               }),
               SIGABRT);

    // A handler invoked without signal information reports code 0 and a null address.
    EXPECT_EQ (runChildUntilSignal ([&] {
                   crashBreadcrumbs::installHandlers (logs);
                   crashBreadcrumbs::handleSignal (SIGBUS, nullptr, nullptr);
               }),
               SIGBUS);

    const auto files = crashFiles (logs);
    // Both children write to the same folder, possibly within one second; the pid in the name
    // keeps the files apart.
    ASSERT_EQ (files.size(), 2);

    juce::StringArray firstLines;
    for (auto& f : files)
        firstLines.add (f.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false));
    // The folder listing has no fixed order. Sorting puts SIGABRT (6) before SIGBUS (7) with the
    // usual Linux numbers.
    firstLines.sort (false);

    // `raise` sends the signal to its own thread, hence SI_TKILL. Such a signal has no fault
    // address, so the check stops before that value.
    EXPECT_TRUE (firstLines[0].startsWith ("signal " + juce::String (SIGABRT) + " code " + juce::String (SI_TKILL) + " fault "))
        << firstLines[0];
    EXPECT_TRUE (firstLines[1].startsWith ("signal " + juce::String (SIGBUS) + " code 0 fault (nil) thread ")) << firstLines[1];
}

TEST (CrashBreadcrumbs, MissingFolderWritesNothingButProcessStillEnds)
{
    korvotest::TempDir temp;
    // Neither this folder nor its parent exists, so the handler has nowhere to write.
    const auto logs = temp.file ("NotCreated/Logs");

    EXPECT_EQ (runChildUntilSignal ([&] {
                   crashBreadcrumbs::installHandlers (logs);
                   ::raise (SIGFPE);
               }),
               SIGFPE);

    EXPECT_FALSE (logs.exists()) << "the handler must never create folders";
    EXPECT_TRUE (temp.get().findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
}

TEST (CrashBreadcrumbs, WithoutFolderFallsBackToHomeStateFolder)
{
    korvotest::TempDir temp;
    const auto logs = temp.file (".local/state/KorvoPlayer/Logs");
    // Created by the test because the handler makes no folders, not even for its fallback.
    ASSERT_TRUE (logs.createDirectory());

    EXPECT_EQ (runChildUntilSignal ([&] {
                   ::setenv ("HOME", temp.get().getFullPathName().toRawUTF8(), 1);
                   // HOME is changed inside the child, ahead of this call, so the fallback path
                   // leads into the temporary folder and the test process keeps its own HOME.
                   crashBreadcrumbs::installHandlers ({});
                   segfaultAt (0x20);
               }),
               SIGSEGV);

    const auto files = crashFiles (logs);
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].loadFileAsString().contains (" fault 0x20 thread "));
}
