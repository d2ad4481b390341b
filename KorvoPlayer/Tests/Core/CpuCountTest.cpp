#include <gtest/gtest.h>

#include "Platform/CpuCount.h"

#include <sched.h>
#include <thread>

// A thread pinned to one core must size its pools for one core, whatever the machine has.
TEST (CpuCount, FollowsTheAffinityOfTheCallingThread)
{
    cpu_set_t all;
    CPU_ZERO (&all);
    ASSERT_EQ (::sched_getaffinity (0, sizeof (all), &all), 0);
    EXPECT_EQ (korvo::usableCpuCount(), CPU_COUNT (&all));

    int first = -1;
    for (int c = 0; c < CPU_SETSIZE && first < 0; ++c)
        if (CPU_ISSET (c, &all))
            first = c;
    ASSERT_GE (first, 0);

    int seen = 0;
    std::thread pinned ([&]
    {
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (first, &one);
        if (::sched_setaffinity (0, sizeof (one), &one) == 0)
            seen = korvo::usableCpuCount();
    });
    pinned.join();
    EXPECT_EQ (seen, 1);
}
