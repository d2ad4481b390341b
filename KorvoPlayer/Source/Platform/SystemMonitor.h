#pragma once

#include "KorvoPch.h"

// Once a second: the system's CPU load and memory use and this process's CPU use, read from
// /proc, handed to one callback on the message thread (the desktop wallpaper shows them).
namespace PlatformUtils
{
struct SystemSnapshot
{
    float cpu = 0.0f, cpuLoad = 0.0f, cpuIdle = 100.0f;
    int cpuTemp = 0, logicalCores = 0, physicalCores = 0;
    std::vector<juce::int64> coreLoads;
    juce::String gpuName;
    int gpuVendor = 7;
    juce::int64 vramTotal = 0, vram = 0;
    float gpu = -1.0f, gpuPower = 0.0f, gpuPowerLimit = 0.0f;
    int gpuTemp = 0, fan = 0;
    bool gpuDetected = false, gpuMissing = true;
    juce::int64 memTotal = 0, memFree = 0, memUsed = 0;
    float mem = 0.0f;
    int uptime = 0, procs = 0;
    bool onBattery = false;
    int battery = 100;
    float batteryW = 0.0f;
    float app = -1.0f;
    juce::int64 timestamp = 0;
};

class SystemMonitor
{
public:
    SystemMonitor();
    ~SystemMonitor();

    void setCallback (std::function<void (const SystemSnapshot&)> callback);
    // Samples every 1000 ms from now on (whatever the interval asked); with a callback set, one
    // sample is taken and delivered at once.
    void start (int intervalMs);
    // No more samples until the next start.
    void stop();
    SystemSnapshot updateNow();
    const SystemSnapshot& getLatest() const noexcept { return latest; }

    static int detectGPUVendor (const juce::String& name);

    // The readers behind a sample, on the texts of /proc/stat, /proc/meminfo and /proc/self/stat.
    struct CpuTicks { juce::uint64 idle = 0, total = 0; };
    static std::optional<CpuTicks> parseProcStat (const juce::String& text);
    // Used memory in bytes (total less available), with the total.
    struct Memory { juce::uint64 totalBytes = 0, usedBytes = 0; };
    static std::optional<Memory> parseMeminfo (const juce::String& text);
    // This process's user and system time in microseconds.
    static std::optional<juce::uint64> parseSelfStatCpuMicros (const juce::String& text, long ticksPerSecond);

private:
    struct Sampler;
    std::function<void (const SystemSnapshot&)> callback;
    std::unique_ptr<Sampler> sampler;
    SystemSnapshot latest;
    std::optional<CpuTicks> previousTicks;
    juce::uint64 previousCpuMicros = 0;
    double previousMs = 0.0;
};

SystemMonitor& getSystemMonitor();
} // namespace PlatformUtils
