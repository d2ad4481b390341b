/*
 * Turns counters from /proc into load percentages and memory figures. The timer in Sampler calls
 * updateNow, which reads and parses three files, fills a snapshot, stores it as the latest and
 * returns it for the callback. Both CPU figures are differences between two samples, so the
 * previous counters live in the monitor and a first sample has no load yet. The parsers are pure
 * functions that return nothing on bad text, and the snapshot then keeps its defaults for those
 * fields.
 */
#include "Platform/SystemMonitor.h"
#include "Platform/PlatformUtils.h"

#include <unistd.h>

namespace PlatformUtils
{
namespace
{
juce::String readSmall (const char* path)
{
    // /proc files report no size; read at most a page or two.
    juce::FileInputStream in { juce::File (path) };
    // An unreadable file becomes empty text, which each of the parsers rejects.
    if (! in.openedOk())
        return {};
    juce::MemoryBlock block;
    in.readIntoMemoryBlock (block, 64 * 1024);
    return block.toString();
}
} // namespace

// Holds a plain reference to the monitor, which is sound because the monitor owns it. Samples are
// taken even without a callback, to keep the latest snapshot fresh.
struct SystemMonitor::Sampler : juce::Timer
{
    explicit Sampler (SystemMonitor& m) : owner (m) {}
    void timerCallback() override
    {
        const auto s = owner.updateNow();
        if (owner.callback)
            owner.callback (s);
    }
    SystemMonitor& owner;
};

SystemMonitor::SystemMonitor() = default;
// Defined here because destroying the unique_ptr needs the complete Sampler type, which the header
// only declares.
SystemMonitor::~SystemMonitor() = default;

void SystemMonitor::setCallback (std::function<void (const SystemSnapshot&)> cb) { callback = std::move (cb); }

void SystemMonitor::start (int)
{
    // A repeated start reuses the timer and restarts its interval.
    if (sampler == nullptr)
        sampler = std::make_unique<Sampler> (*this);
    sampler->startTimer (1000);
    if (callback)
        callback (updateNow());
}

// The previous counters are kept, so the first sample after a restart averages the load over the
// whole pause.
void SystemMonitor::stop()
{
    if (sampler != nullptr)
        sampler->stopTimer();
}

// The first match wins, so the order of the tests decides for a name that contains several of
// these words. An empty or unknown name gives 7, the snapshot's default.
int SystemMonitor::detectGPUVendor (const juce::String& name)
{
    const auto n = name.toLowerCase();
    if (n.contains ("nvidia")) return 1;
    if (n.contains ("amd") || n.contains ("radeon")) return 2;
    if (n.contains ("intel")) return 3;
    if (n.contains ("apple")) return 8;
    if (n.contains ("qualcomm")) return 5;
    if (n.contains ("arm")) return 6;
    return 7;
}

std::optional<SystemMonitor::CpuTicks> SystemMonitor::parseProcStat (const juce::String& text)
{
    // "cpu  user nice system idle iowait ..." (the first line sums every processor).
    const auto line = text.upToFirstOccurrenceOf ("\n", false, false);
    auto fields = juce::StringArray::fromTokens (line, " ", "");
    fields.removeEmptyStrings();
    if (fields.size() < 5 || fields[0] != "cpu")
        return std::nullopt;
    for (int i = 1; i <= 4; ++i)
        if (! fields[i].containsOnly ("0123456789"))
            return std::nullopt;
    const auto user = (juce::uint64) fields[1].getLargeIntValue();
    const auto system = (juce::uint64) fields[3].getLargeIntValue();
    const auto idle = (juce::uint64) fields[4].getLargeIntValue();
    // "cpu 100 5 50 850" gives idle 850 and total 1000: nice is checked to be a number but not
    // counted.
    return CpuTicks { idle, user + system + idle };
}

std::optional<SystemMonitor::Memory> SystemMonitor::parseMeminfo (const juce::String& text)
{
    juce::int64 totalKb = -1, availableKb = -1;
    juce::StringArray lines;
    lines.addLines (text);
    for (const auto& l : lines)
    {
        // "MemTotal:    8000 kB" is cut down to "8000".
        const auto value = l.fromFirstOccurrenceOf (":", false, false).trim().upToFirstOccurrenceOf (" ", false, false);
        if (l.startsWith ("MemTotal:"))
            totalKb = value.getLargeIntValue();
        else if (l.startsWith ("MemAvailable:"))
            availableKb = value.getLargeIntValue();
    }
    // Still -1 means the line was missing. More available than total is refused too, as the
    // unsigned used size would wrap around.
    if (totalKb <= 0 || availableKb < 0 || availableKb > totalKb)
        return std::nullopt;
    return Memory { (juce::uint64) totalKb * 1024, (juce::uint64) (totalKb - availableKb) * 1024 };
}

std::optional<juce::uint64> SystemMonitor::parseSelfStatCpuMicros (const juce::String& text, long ticksPerSecond)
{
    // The name in parentheses may hold blanks and parentheses itself: count fields after the last ')'.
    const int close = text.lastIndexOfChar (')');
    if (close < 0 || ticksPerSecond <= 0)
        return std::nullopt;
    auto fields = juce::StringArray::fromTokens (text.substring (close + 1), " ", "");
    fields.removeEmptyStrings();
    // After the name: state is field 3, utime 14 and stime 15 of the whole line.
    if (fields.size() < 13)
        return std::nullopt;
    // The list starts at field 3, so field 14 has index 11. With 250 and 50 ticks at 100 per
    // second the result is 3000000 microseconds.
    const auto utime = (juce::uint64) fields[11].getLargeIntValue();
    const auto stime = (juce::uint64) fields[12].getLargeIntValue();
    return (utime + stime) * 1000000ull / (juce::uint64) ticksPerSecond;
}

SystemSnapshot SystemMonitor::updateNow()
{
    initHardwareDetection();
    const auto& hw = getHardwareInfo();
    SystemSnapshot s;

    if (const auto ticks = parseProcStat (readSmall ("/proc/stat")))
    {
        // The total must have grown, which rules out a division by zero. From idle 850 of 1000 to
        // 930 of 1100, 80 of 100 new ticks were idle: 20 percent load.
        if (previousTicks && previousTicks->total > 0 && ticks->total > previousTicks->total)
        {
            const double idle = (double) (ticks->idle - previousTicks->idle) / (double) (ticks->total - previousTicks->total);
            s.cpu = (float) juce::jlimit (0.0, 100.0, (1.0 - idle) * 100.0);
        }
        // Stored even when no load could be computed, so the next sample has a base to compare
        // with.
        previousTicks = ticks;
    }
    s.cpuLoad = s.cpu;
    s.cpuIdle = 100.0f - s.cpu;
    s.logicalCores = hw.logicalCores;
    s.physicalCores = hw.physicalCores;
    s.gpuName = hw.gpuName;
    s.gpuVendor = detectGPUVendor (hw.gpuName);
    s.gpuDetected = true;
    s.gpuMissing = false;
    s.gpu = -1.0f;

    s.memTotal = hw.memoryMB;
    if (const auto mem = parseMeminfo (readSmall ("/proc/meminfo")))
    {
        s.memUsed = (juce::int64) (mem->usedBytes / 1048576);
        // The percentage is taken against the detected memory size, not the total in
        // /proc/meminfo: 4000 MiB used of 16000 gives 25.
        if (s.memTotal >= 1)
            s.mem = (float) ((double) mem->usedBytes * 100.0 / ((double) s.memTotal * 1048576.0));
    }
    s.memFree = s.memTotal - s.memUsed;
    s.timestamp = juce::Time::currentTimeMillis();

    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (const auto micros = parseSelfStatCpuMicros (readSmall ("/proc/self/stat"), ::sysconf (_SC_CLK_TCK)))
    {
        float load = -1.0f;
        // Percent of one core, so several busy threads can exceed 100: 500000 microseconds of CPU
        // time within 1000 ms is 50. The first sample stays at -1, and a counter that went
        // backwards counts as no use.
        if (previousMs > 0.0 && previousMs < now)
            load = (float) ((double) (*micros - juce::jmin (*micros, previousCpuMicros)) * 100.0 / ((now - previousMs) * 1000.0));
        previousCpuMicros = *micros;
        previousMs = now;
        s.app = juce::jlimit (-1.0f, 400.0f, load);
    }

    latest = s;
    return s;
}

SystemMonitor& getSystemMonitor()
{
    // Never destroyed: its timer must not outlive the framework's timer thread at exit.
    static auto* monitor = new SystemMonitor();
    return *monitor;
}
} // namespace PlatformUtils
