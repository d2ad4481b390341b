#pragma once

#include "NowPlayingTimeline.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace glimpsel
{
// Follows the player's now-playing WebSocket. `onChange` runs on the follower's thread whenever
// what the widget shows may have changed: the track id, playing, favourite or muted differ from
// the last snapshot, the position jumped (a seek, a track started over), the current track's
// lyrics arrived, or the socket closed. Reconnects every
// 2 s while the player is away; the port is read afresh on every attempt.
class NowPlayingFollower
{
public:
    static constexpr int retrySeconds = 2;
    static constexpr size_t maxMessageBytes = 1024 * 1024;

    explicit NowPlayingFollower (std::function<void()> onChange);
    ~NowPlayingFollower();

    void start();
    void stop();

    // What one pushed text means for the widget.
    struct Reading
    {
        enum class Kind
        {
            ignore,   // empty or unusable text, other events
            snapshot, // `key` names the shown state
            reload    // an event that changes the face (lyrics arrived)
        };
        Kind kind = Kind::ignore;
        juce::String key;
        // The texts the face shows of the track: a station keeps its id while its title changes.
        juce::String shown;
        double position = 0;
        bool playing = false;
    };
    static Reading read (const juce::String& text);

    // Tells snapshots apart that change the face from those that only carry progress.
    class ChangeFilter
    {
    public:
        // A position this far from where playback should be by now is a jump.
        static constexpr double jumpSeconds = 1.5;
        bool changes (const Reading&, double nowSeconds);

    private:
        std::optional<juce::String> key;
        juce::String shown;
        double position = 0, at = 0;
        bool playing = false;
    };

private:
    void run();
    bool connectAndFollow(); // true once a connection was made

    std::function<void()> onChange;
    std::thread thread;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    struct Session;
    std::shared_ptr<Session> session; // under lock
};

// Trailing debounce on an injected clock: the last request counts, `due` is 0.4 s after it.
class ReloadDebouncer
{
public:
    static constexpr double delaySeconds = 0.4;
    void request (Date now) { dueAt = now + delaySeconds; }
    std::optional<Date> due() const { return dueAt; }
    // True once when the time has come.
    bool fire (Date now)
    {
        if (! dueAt || now < *dueAt)
            return false;
        dueAt.reset();
        return true;
    }

private:
    std::optional<Date> dueAt;
};
} // namespace glimpsel
