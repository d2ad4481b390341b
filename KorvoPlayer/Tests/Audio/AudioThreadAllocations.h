#pragma once

#include <cstdint>

namespace korvotest::alloc
{
// Counts the heap calls made inside audio callbacks. This test binary replaces the global
// operator new and delete (and, in builds without a sanitizer, malloc and free) with versions
// that count the calls of a thread while it is inside a CallbackScope; the RecordingDevice
// opens one around every callback.
struct CallbackScope
{
    CallbackScope() noexcept;
    ~CallbackScope();
    CallbackScope (const CallbackScope&) = delete;
    CallbackScope& operator= (const CallbackScope&) = delete;
};

struct Counts
{
    std::int64_t news = 0, deletes = 0, mallocs = 0, frees = 0;
};

// True on a thread while it is inside a CallbackScope.
bool insideCallback() noexcept;

Counts counts() noexcept;
void resetCounts() noexcept;
// False in sanitizer builds, whose runtime owns malloc and free.
bool countsMalloc() noexcept;
} // namespace korvotest::alloc
