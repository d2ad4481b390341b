#include "Platform/WorkArea.h"
#include "Platform/X11ClientWindows.h"
#include "Platform/XConnections.h"

#include <X11/Xlib.h>

namespace WorkArea
{
namespace
{
int ignoreXError (::Display*, XErrorEvent*) { return 0; }

// Where the server has the window now, while it is mapped: the framework's idea of it follows
// the window manager's events, which may come late or out of order after a show.
std::optional<juce::Rectangle<int>> mappedBounds (juce::ComponentPeer& peer)
{
    static ::Display* const d = PlatformUtils::openXConnection();
    const auto w = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
    if (d == nullptr || w == 0)
        return std::nullopt;
    XSync (d, False);
    auto* previous = XSetErrorHandler (ignoreXError);
    XWindowAttributes a {};
    int x = 0, y = 0;
    ::Window child = 0;
    const bool ok = XGetWindowAttributes (d, w, &a) != 0 && a.map_state == IsViewable
                    && XTranslateCoordinates (d, w, DefaultRootWindow (d), 0, 0, &x, &y, &child) != 0;
    XSync (d, False);
    XSetErrorHandler (previous);
    if (! ok)
        return std::nullopt;
    return juce::Desktop::getInstance().getDisplays().physicalToLogical (juce::Rectangle<int> (x, y, a.width, a.height));
}

std::optional<juce::BorderSize<int>> knownFrame (juce::ComponentPeer& peer)
{
    if (const auto f = peer.getFrameSizeIfPresent(); f && (f->getTopAndBottom() > 0 || f->getLeftAndRight() > 0))
        return *f;
    if (const auto f = PlatformUtils::frameExtents ((unsigned long) (juce::pointer_sized_uint) peer.getNativeHandle()))
        return f->multipliedBy (1.0 / juce::jmax (0.01, peer.getPlatformScaleFactor()));
    return std::nullopt;
}

// Until the window manager has framed a window, the frame of another of our framed windows
// stands in: the same window manager draws the same decoration.
juce::BorderSize<int> frameEstimate (const juce::Component& window)
{
    for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
        if (auto* other = juce::TopLevelWindow::getTopLevelWindow (i); other != nullptr && other != &window && other->isShowing())
            if (auto* peer = other->getPeer(); peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar) != 0)
                if (const auto f = knownFrame (*peer))
                    return *f;
    return {};
}

// The window manager's frame and its answers may come without moving the window as the program
// sees it, so for a few seconds after a show the keeper also looks again on a timer of its own.
class WorkAreaKeeper : private juce::ComponentListener, private juce::Timer
{
public:
    explicit WorkAreaKeeper (juce::Component& w) : window (w) { window.addComponentListener (this); }

private:
    void componentVisibilityChanged (juce::Component&) override
    {
        if (window.isVisible())
            aimAtPlace();
        watchAgain();
    }
    void componentParentHierarchyChanged (juce::Component&) override { watchAgain(); }

    // Runs as the window is shown, before it is mapped. The window manager places a window shown
    // again as a new one (the framework's size limits rewrite its hints without a position), so
    // the place it is to have is kept until the window is framed there: where the program has
    // just put it, or else where it stood when it was hidden.
    void aimAtPlace()
    {
        wanted = window.getBounds();
        auto* peer = window.getPeer();
        if (! lastPlace || peer == nullptr)
            return;
        // While hidden, the window manager's letting go moves the window to its frame's corner.
        const auto released = lastPlace->translated (-lastFrame.getLeft(), -lastFrame.getTop());
        // Heard some seconds after the showing, the framework takes the frame off that corner
        // once more.
        const auto releasedTwice = released.translated (-lastFrame.getLeft(), -lastFrame.getTop());
        if (*wanted == released || *wanted == releasedTwice || *wanted == *lastPlace)
            wanted = lastPlace;
    }

    void watchAgain()
    {
        settled = false;
        watchedSince = juce::Time::getMillisecondCounter();
        fit();
    }
    // Differences of the counter, so that its wrap ends no watch early.
    bool watching() const { return juce::Time::getMillisecondCounter() - watchedSince < watchMs; }
    void timerCallback() override
    {
        if (settled || ! window.isVisible() || ! watching())
        {
            wanted.reset();
            stopTimer();
        }
        else
            fit();
    }
    void componentMovedOrResized (juce::Component&, bool, bool) override
    {
        if (! settled)
            fit();
        else
            remember(); // the user's moves
    }
    void remember()
    {
        auto* peer = window.getPeer();
        if (peer == nullptr || ! window.isVisible() || peer->isMinimised() || peer->isFullScreen())
            return;
        if (const auto f = peer->getFrameSizeIfPresent())
        {
            lastPlace = window.getBounds();
            lastFrame = *f;
        }
    }
    void componentBeingDeleted (juce::Component&) override { delete this; }

    void fit()
    {
        auto* peer = window.getPeer();
        if (fitting || peer == nullptr || ! window.isVisible() || peer->isFullScreen() || peer->isMinimised())
            return;
        const juce::ScopedValueSetter<bool> busy (fitting, true);
        const auto framed = (peer->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar) == 0 ? std::optional<juce::BorderSize<int>> (juce::BorderSize<int>())
                                                                                                : knownFrame (*peer);
        const auto frame = framed.value_or (frameEstimate (window));
        const auto& displays = juce::Desktop::getInstance().getDisplays();
        const auto* display = displays.getDisplayForRect (window.getScreenBounds());
        if (display == nullptr)
            display = displays.getPrimaryDisplay();
        if (display == nullptr)
            return;
        const auto work = display->userArea;

        juce::Point<int> minSize;
        if (auto* resizable = dynamic_cast<juce::ResizableWindow*> (&window))
            if (auto* limits = resizable->getConstrainer())
            {
                // A minimum the screen cannot hold would make the window manager keep it larger.
                const int roomW = work.getWidth() - frame.getLeftAndRight(), roomH = work.getHeight() - frame.getTopAndBottom();
                if (limits->getMinimumWidth() > roomW || limits->getMinimumHeight() > roomH)
                    limits->setMinimumSize (juce::jmin (limits->getMinimumWidth(), roomW), juce::jmin (limits->getMinimumHeight(), roomH));
                minSize = { limits->getMinimumWidth(), limits->getMinimumHeight() };
            }

        const bool titleBar = (peer->getStyleFlags() & juce::ComponentPeer::windowHasTitleBar) != 0;
        const auto peerKnowsFrame = [peer]
        {
            const auto f = peer->getFrameSizeIfPresent();
            return f && (f->getTopAndBottom() > 0 || f->getLeftAndRight() > 0);
        };
        if (titleBar && framed && ! peerKnowsFrame())
        {
            // The framework reads the frame only when it moves the window itself: a step aside
            // and back makes it read it, so that a place asked for is the client's from then on.
            const auto b = window.getBounds();
            window.setBounds (b.translated (0, 1));
            window.setBounds (b);
        }
        const bool consistent = ! titleBar || peerKnowsFrame();
        // Once framed, the window goes where it was aimed at: a place asked for before the frame
        // was known put the frame there, the client lower by the frame.
        const auto target = framed && consistent && wanted ? *wanted : window.getBounds();
        const auto fitted = fitInsideWorkArea (target, frame, work, minSize);
        const auto onServer = titleBar ? mappedBounds (*peer) : std::optional<juce::Rectangle<int>> (window.getBounds());
        const bool there = onServer && onServer->getPosition() == fitted.getPosition();
        settled = framed.has_value() && consistent && fitted == window.getBounds() && there;
        if (settled)
        {
            wanted.reset();
            remember();
            stopTimer();
        }
        else if (watching() && ! isTimerRunning())
            startTimer (50);
        if (fitted == window.getBounds())
        {
            if (there || ! onServer || ! framed || ! consistent)
                return;
            // The framework believes it there already and would skip the move.
            window.setBounds (fitted.translated (0, 1));
        }
        // Before that, a place asked for is where the window manager puts the frame.
        window.setBounds (consistent ? fitted : fitted.translated (-frame.getLeft(), -frame.getTop()));
    }

    juce::Component& window;
    bool fitting = false, settled = false;
    // Client bounds: where the window is to be framed, and where it last stood framed.
    std::optional<juce::Rectangle<int>> wanted, lastPlace;
    juce::BorderSize<int> lastFrame;
    static constexpr juce::uint32 watchMs = 5000;
    juce::uint32 watchedSince = 0;
};
} // namespace

void keepInWorkArea (juce::Component& window)
{
    new WorkAreaKeeper (window); // deletes itself with the window
}
} // namespace WorkArea
