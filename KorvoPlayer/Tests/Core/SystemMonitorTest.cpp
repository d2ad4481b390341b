/*
 * Checks SystemMonitor in two ways: its parsers get fixed /proc text with known answers, and a
 * live monitor is sampled twice. Load is a difference between samples, so the first can give just
 * placeholders and the second needs measurable work in between.
 */
#include <gtest/gtest.h>
#include "Platform/SystemMonitor.h"
#include "Support/TestUtil.h"

#include <ctime>

using PlatformUtils::SystemMonitor;

TEST (SystemMonitor, ProcReadersTakeWhatTheKernelWritesAndRefuseTheRest)
{
    const auto ticks = SystemMonitor::parseProcStat ("cpu  4705 150 1120 16250 520 0 30 0 0 0\ncpu0 2000 75 560 8100 260 0 15 0 0 0\n");
    ASSERT_TRUE (ticks.has_value());
    EXPECT_EQ (ticks->idle, 16250u);
    // User, system and idle: 4705 + 1120 + 16250 = 22075. The cpu0 line is ignored.
    EXPECT_EQ (ticks->total, 4705u + 1120u + 16250u); // nice is not counted
    for (const char* bad : { "", "intr 1 2 3\n", "cpu 1 2 3\n", "cpu a b c d\n" })
        EXPECT_FALSE (SystemMonitor::parseProcStat (bad).has_value()) << bad;

    const auto mem = SystemMonitor::parseMeminfo ("MemTotal:       16384000 kB\nMemFree:         1000000 kB\nMemAvailable:    8192000 kB\n");
    ASSERT_TRUE (mem.has_value());
    EXPECT_EQ (mem->totalBytes, 16384000ull * 1024);
    // Used is total minus available, 16384000 - 8192000 kB; here the two halves happen to be
    // equal.
    EXPECT_EQ (mem->usedBytes, 8192000ull * 1024);
    EXPECT_FALSE (SystemMonitor::parseMeminfo ("MemTotal: 100 kB\n").has_value());
    // More available than total is refused; an unsigned subtraction would wrap to a huge number.
    EXPECT_FALSE (SystemMonitor::parseMeminfo ("MemTotal: 100 kB\nMemAvailable: 200 kB\n").has_value());

    // A process name with blanks and parentheses does not shift the fields.
    const juce::String stat = "4242 (Korvo (x) Player) S 1 4242 4242 0 -1 4194560 5000 0 0 0 250 50 0 0 20 0 30 0 100 0 0";
    // 250 user and 50 system ticks at 100 per second make 3 s, or 3000000 microseconds.
    EXPECT_EQ (SystemMonitor::parseSelfStatCpuMicros (stat, 100), std::optional<juce::uint64> (3000000u));
    EXPECT_FALSE (SystemMonitor::parseSelfStatCpuMicros ("4242 (short) S 1", 100).has_value());
    EXPECT_FALSE (SystemMonitor::parseSelfStatCpuMicros ("no name here", 100).has_value());
}

TEST (SystemMonitor, VendorsAndTheFirstAndSecondSample)
{
    const struct { const char* name; int vendor; } vendors[] = {
        { "AMD Radeon Pro", 2 }, { "radeon", 2 }, { "Apple M2", 8 }, { "NVIDIA GeForce", 1 }, { "Intel i915 (8086:46a6)", 3 },
        { "", 7 }, { "virtio_gpu (1af4:1050)", 7 },
    };
    for (const auto& v : vendors)
        EXPECT_EQ (SystemMonitor::detectGPUVendor (v.name), v.vendor) << v.name;

    SystemMonitor monitor;
    const auto first = monitor.updateNow();
    // With no earlier sample, the system load reads 0 and the process's own load reads -1.
    EXPECT_EQ (first.cpu, 0.0f);
    EXPECT_EQ (first.app, -1.0f);
    EXPECT_EQ (first.gpu, -1.0f);
    EXPECT_GT (first.memTotal, 0);
    EXPECT_GE (first.memUsed, 0);
    EXPECT_EQ (first.memFree, first.memTotal - first.memUsed);
    // Spend 50 ms of this process's own CPU time (not wall time: a loaded machine may not give it)
    // so the second sample has something to measure.
    const auto until = std::clock() + CLOCKS_PER_SEC / 20;
    // volatile keeps the compiler from dropping the additions.
    volatile double x = 0;
    while (std::clock() < until)
        x = x + 1.0;
    const auto second = monitor.updateNow();
    EXPECT_GT (second.app, 0.0f);
    EXPECT_LE (second.app, 400.0f);
    EXPECT_GE (second.cpu, 0.0f);
    EXPECT_LE (second.cpu, 100.0f);
    EXPECT_EQ (second.cpuIdle, 100.0f - second.cpu);
    EXPECT_EQ (monitor.getLatest().timestamp, second.timestamp);
}
