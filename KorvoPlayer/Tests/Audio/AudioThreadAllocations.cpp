/*
 * Replaces the program's global operator new and delete, and where KORVO_COUNT_MALLOC is 1 also
 * malloc, calloc, realloc and free, with versions that still do the work but count calls made
 * inside a CallbackScope. The scope raises a depth private to its thread; count() checks it before
 * touching the four totals, which all threads share. A test resets the totals, lets callbacks run,
 * then reads them.
 */
#include "AudioThreadAllocations.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define KORVO_COUNT_MALLOC 0
#else
 #define KORVO_COUNT_MALLOC 1
#endif

namespace
{
// A depth, not a flag: with two nested scopes, leaving the inner one takes 2 to 1 and counting
// goes on.
thread_local int callbackDepth = 0;
std::atomic<std::int64_t> newCalls { 0 }, deleteCalls { 0 }, mallocCalls { 0 }, freeCalls { 0 };

inline void count (std::atomic<std::int64_t>& counter) noexcept
{
    // This runs inside malloc itself, so it must not allocate. Relaxed order is enough because
    // only the totals matter.
    if (callbackDepth > 0)
        counter.fetch_add (1, std::memory_order_relaxed);
}

// Where malloc is counted too, one call here in a scope adds one to newCalls and one to
// mallocCalls.
void* allocate (std::size_t n) noexcept
{
    count (newCalls);
    // malloc (0) may return null, which orThrow would report as out of memory.
    return std::malloc (n == 0 ? 1 : n);
}

void* allocateAligned (std::size_t n, std::align_val_t a) noexcept
{
    count (newCalls);
    // posix_memalign rejects alignments below a pointer's size: with 8-byte pointers, 4 becomes 8.
    const auto alignment = std::max (sizeof (void*), static_cast<std::size_t> (a));
    void* p = nullptr;
    return posix_memalign (&p, alignment, n == 0 ? 1 : n) == 0 ? p : nullptr;
}

void release (void* p) noexcept
{
    if (p != nullptr)
        count (deleteCalls);
    // free also takes posix_memalign's blocks, so this serves every form of delete.
    std::free (p);
}

void* orThrow (void* p)
{
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

namespace korvotest::alloc
{
CallbackScope::CallbackScope() noexcept { ++callbackDepth; }
CallbackScope::~CallbackScope() { --callbackDepth; }
bool insideCallback() noexcept { return callbackDepth > 0; }

// Four separate loads: a callback running meanwhile may be seen in part.
Counts counts() noexcept
{
    return { newCalls.load(), deleteCalls.load(), mallocCalls.load(), freeCalls.load() };
}

void resetCounts() noexcept
{
    newCalls = 0;
    deleteCalls = 0;
    mallocCalls = 0;
    freeCalls = 0;
}

bool countsMalloc() noexcept { return KORVO_COUNT_MALLOC != 0; }
} // namespace korvotest::alloc

void* operator new (std::size_t n) { return orThrow (allocate (n)); }
void* operator new[] (std::size_t n) { return orThrow (allocate (n)); }
void* operator new (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept { return allocate (n); }
void* operator new (std::size_t n, std::align_val_t a) { return orThrow (allocateAligned (n, a)); }
void* operator new[] (std::size_t n, std::align_val_t a) { return orThrow (allocateAligned (n, a)); }
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (n, a); }
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocateAligned (n, a); }

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }

#if KORVO_COUNT_MALLOC
// glibc lets a program supply malloc and friends; these count and pass on to glibc's own.
extern "C"
{
// Calling malloc by its public name from the replacement would recurse without end.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void __libc_free (void*);

void* malloc (std::size_t n)
{
    count (mallocCalls);
    return __libc_malloc (n);
}

void* calloc (std::size_t n, std::size_t size)
{
    count (mallocCalls);
    return __libc_calloc (n, size);
}

// Adds one to mallocCalls and nothing to freeCalls, even when the block moves.
void* realloc (void* p, std::size_t n)
{
    count (mallocCalls);
    return __libc_realloc (p, n);
}

void free (void* p)
{
    if (p != nullptr)
        count (freeCalls);
    __libc_free (p);
}
}
#endif
