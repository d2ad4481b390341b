/*
 * Counts the bits set in the scheduler's affinity mask, falls back to the online cores if that
 * fails, and returns at least 1.
 */
#include "Platform/CpuCount.h"

#include <sched.h>
#include <unistd.h>

namespace korvo
{
int usableCpuCount() noexcept
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (::sched_getaffinity (0, sizeof (set), &set) == 0)
    {
        const int n = CPU_COUNT (&set);
        if (n > 0)
            return n;
    }
    const long online = ::sysconf (_SC_NPROCESSORS_ONLN);
    return online > 0 ? (int) online : 1;
}
} // namespace korvo
