#pragma once

#include "KorvoPch.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Lets wallpaper pages follow the pointer, clicks, the wheel and keys although their windows
// take no input. The X server's raw input events (XInput2, selected on the root window) are read
// on a connection and thread of our own; nothing is grabbed or changed, every event still goes
// where it went. An event is handed on only where a user would see it land on the wallpaper:
// - pointer events only when the wallpaper window is the topmost window under the pointer
//   (never through another program's window, menu or panel);
// - keys only while no other window has the keyboard focus (nothing focused, the window
//   manager's own window or a desktop window), to the wallpaper under the pointer.
namespace WallpaperHelpers
{
// One pointer or key event for a wallpaper window, in root-window pixels (top-left origin).
struct WallpaperInputEvent
{
    enum class Kind { move, button, wheel, key };
    Kind kind = Kind::move;
    unsigned long window = 0; // the wallpaper window it is for
    int x = 0, y = 0;
    bool down = false, right = false; // buttons and keys
    double deltaX = 0, deltaY = 0;    // wheel lines: positive is right and down, as in a browser
    int keyCode = 0;                  // the X key code
};

// At most one move and one wheel event per interval; what arrives in between is kept and sent
// once the interval is over, so the last position of a burst always arrives and wheel lines are
// added up, never lost. Times in milliseconds from any steady clock.
class InputThrottle
{
public:
    static constexpr double intervalMs = 8.0;

    // True when the move goes now; false when it waits for flushDue.
    bool move (double now);
    // The lines to send now, or nothing while they wait (they are added to the waiting ones).
    std::optional<std::pair<double, double>> wheel (double now, double dx, double dy);
    struct Due
    {
        bool move = false;
        std::optional<std::pair<double, double>> wheel;
    };
    // What is waiting and due at `now`.
    Due flushDue (double now);
    // A button or key goes at once; a waiting move goes just before it (true when one waited).
    bool takeMoveBeforeButton (double now);
    // When the next waiting event falls due, or nothing when none waits.
    std::optional<double> nextDue() const;

private:
    double lastMove = -1e300, lastWheel = -1e300;
    bool movePending = false, wheelPending = false;
    double pendingDx = 0, pendingDy = 0;
};

// A root-window child as the topmost-window test sees it.
struct StackedWindow
{
    unsigned long window = 0;
    juce::Rectangle<int> area; // border included
    bool viewable = false, inputOnly = false;
};
// The wallpaper window whose top-level window (`topLevels[i]` for `targets[i]`) is the topmost
// viewable window containing the point; 0 when another window is on top there or none is.
// `stack` is bottom to top, as the X server lists it.
unsigned long topmostTargetAt (const std::vector<StackedWindow>& stack, int x, int y, const std::vector<unsigned long>& targets,
                               const std::vector<unsigned long>& topLevels);

class WallpaperInputForwarder
{
public:
    // `onInput` runs on the message thread; it is not called once the forwarder is gone.
    explicit WallpaperInputForwarder (std::function<void (const WallpaperInputEvent&)> onInput);
    ~WallpaperInputForwarder();

    // Opens the connection and starts the thread; true when running (also when it already was).
    // False without an X display or without XInput 2.
    bool start();
    void stop();
    bool isRunning() const noexcept { return running.load(); }
    // The wallpaper windows that may receive input (message thread; survives restarts).
    void setTargets (const std::vector<unsigned long>& windows);

private:
    // True while no other window holds the keyboard focus.
    bool keyboardIsFree();
    void run();
    void readStack();
    void emitPointer (WallpaperInputEvent::Kind kind, bool down, bool right, double dx, double dy);
    void emitKey (int keyCode, bool down);
    unsigned long targetUnderPointer (int& x, int& y);
    void post (const WallpaperInputEvent& e);

    std::function<void (const WallpaperInputEvent&)> onInput;
    void* display = nullptr;
    int xiOpcode = 0;
    int wakePipe[2] { -1, -1 };
    std::thread thread;
    std::atomic<bool> running { false };
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    std::mutex targetsLock;
    std::vector<unsigned long> targets;
    std::atomic<bool> targetsChanged { true };

    // Thread-only state.
    InputThrottle throttle;
    std::vector<StackedWindow> stack;
    std::vector<unsigned long> threadTargets, topLevels;
    bool stackDirty = true;
    unsigned long lastMoveWindow = 0; // where the last move went; 0 after the pointer left the pages
    int lastMoveX = 0, lastMoveY = 0;

    JUCE_DECLARE_NON_COPYABLE (WallpaperInputForwarder)
};
} // namespace WallpaperHelpers
