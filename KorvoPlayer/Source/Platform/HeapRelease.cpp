#include "Platform/HeapRelease.h"

#if defined(__GLIBC__)
 #include <malloc.h>
#endif

bool HeapRelease::releaseFreedMemory()
{
#if defined(__GLIBC__)
    // Also returns the free pages inside every arena, not only those at the top of the main heap.
    return malloc_trim (0) != 0;
#else
    return false;
#endif
}

SettledHeapRelease::SettledHeapRelease (int quiet, std::function<bool()> fn) : quietMs (juce::jmax (1, quiet)), release (std::move (fn)) {}

SettledHeapRelease::~SettledHeapRelease()
{
    stopTimer();
}

void SettledHeapRelease::noteActivity()
{
    startTimer (quietMs);
}

void SettledHeapRelease::timerCallback()
{
    stopTimer();
    ++releases;
    if (release)
        release();
}
