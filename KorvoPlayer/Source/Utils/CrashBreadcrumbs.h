#pragma once

#include <juce_core/juce_core.h>
#include <signal.h>

// Leaves a small crash file (signal, fault address, backtrace) in the Logs folder when the
// process dies from a fatal signal, then lets the signal take its default course.
namespace crashBreadcrumbs
{
// The signal handler (installed with SA_SIGINFO). Uses only stack buffers and system calls.
void handleSignal (int sig, siginfo_t* info, void* context);

// Remembers the folder for crash files (it must exist: the handler never creates folders)
// and installs handleSignal for SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE and SIGTRAP.
// Without a folder (or one whose path is too long) the handler falls back to
// $HOME/.local/state/KorvoPlayer/Logs, or /tmp/.local/state/KorvoPlayer/Logs without HOME.
void installHandlers (const juce::File& logsFolder);
} // namespace crashBreadcrumbs
