#include "Platform/WorkArea.h"
#include "Platform/X11ClientWindows.h"

namespace WorkArea
{
namespace
{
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
    void componentVisibilityChanged (juce::Component&) override { watchAgain(); }
    void componentParentHierarchyChanged (juce::Component&) override { watchAgain(); }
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
            stopTimer();
        else
            fit();
    }
    void componentMovedOrResized (juce::Component&, bool, bool) override
    {
        if (! settled)
            fit();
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
        const auto fitted = fitInsideWorkArea (window.getBounds(), frame, work, minSize);
        settled = framed.has_value() && consistent && fitted == window.getBounds();
        if (settled)
            stopTimer();
        else if (watching() && ! isTimerRunning())
            startTimer (50);
        if (fitted == window.getBounds())
            return;
        // Before that, a place asked for is where the window manager puts the frame.
        window.setBounds (consistent ? fitted : fitted.translated (-frame.getLeft(), -frame.getTop()));
    }

    juce::Component& window;
    bool fitting = false, settled = false;
    static constexpr juce::uint32 watchMs = 5000;
    juce::uint32 watchedSince = 0;
};
} // namespace

void keepInWorkArea (juce::Component& window)
{
    new WorkAreaKeeper (window); // deletes itself with the window
}
} // namespace WorkArea
