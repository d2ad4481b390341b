/*
 * Draws and times the toasts, and keeps the bounded history of notifications. Showing a toast
 * records it first, then hands the new component to the manager's owned array, puts it on the
 * top-level component and stacks it under the toasts already there. From then on the toast's own
 * timer drives it, until its finish callback leads back into the manager, which deletes it and
 * closes the gap. The history has a lock; the toast array has none and belongs to the message
 * thread.
 */
#include "Platform/NotificationManager.h"

namespace
{
const char* typeName (NotificationToast::Style::Type t)
{
    switch (t)
    {
        case NotificationToast::Style::Success: return "success";
        case NotificationToast::Style::Warning: return "warning";
        case NotificationToast::Style::Error:   return "error";
        case NotificationToast::Style::Info:
        default:                                return "info";
    }
}

constexpr int toastWidth = 340;
constexpr int toastHeight = 72;
constexpr int toastMargin = 16;
} // namespace

NotificationToast::NotificationToast (juce::String t, juce::String m, Style::Type ty, double in, double out, double stay,
                                      std::function<void()> click, std::function<void (NotificationToast*)> finished)
    : title (std::move (t)), message (std::move (m)), type (ty),
      fadeIn (juce::jmax (0.0, in)), fadeOut (juce::jmax (0.0, out)), shown (juce::jmax (0.0, stay)),
      onClick (std::move (click)), onFinished (std::move (finished))
{
    // With a fade-in the toast starts invisible, so it does not flash at full strength before the
    // first tick.
    setAlpha (fadeIn > 0.0 ? 0.0f : 1.0f);
    setInterceptsMouseClicks (true, false);
    startMs = juce::Time::getMillisecondCounterHiRes();
    startTimer (16);
}

juce::Colour NotificationToast::accentFor (Style::Type t)
{
    switch (t)
    {
        case Style::Success: return juce::Colour (0xff34c759);
        case Style::Warning: return juce::Colour (0xffff9f0a);
        case Style::Error:   return juce::Colour (0xffff453a);
        case Style::Info:
        default:             return juce::Colour (0xff0a84ff);
    }
}

void NotificationToast::paint (juce::Graphics& g)
{
    auto r = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (juce::Colour (0xf0262628));
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (accentFor (type));
    g.fillRoundedRectangle (r.removeFromLeft (5.0f).reduced (0.0f, 8.0f), 2.5f);

    // In a toast 72 high this leaves 52: 22 for the title and 30 for up to two lines of message.
    auto text = getLocalBounds().reduced (16, 10);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (15.0f, juce::Font::bold));
    g.drawFittedText (title, text.removeFromTop (22), juce::Justification::centredLeft, 1);
    g.setColour (juce::Colours::white.withAlpha (0.75f));
    g.setFont (juce::Font (13.0f));
    g.drawFittedText (message, text, juce::Justification::topLeft, 2);
}

void NotificationToast::mouseUp (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
    dismiss();
}

void NotificationToast::dismiss()
{
    // A negative start means no fade-out has begun; a second call must not restart one that is
    // running.
    if (fadeOutStartMs < 0)
        fadeOutStartMs = juce::Time::getMillisecondCounterHiRes();
}

void NotificationToast::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    // Progress comes from the clock, not from counting ticks, so late ticks do not stretch the
    // toast's life. With 0.3 s in, 3 s shown and 0.3 s out, the fade-out starts at about 3.3 s and
    // the toast goes at about 3.6 s.
    const double elapsed = (now - startMs) / 1000.0;

    if (fadeOutStartMs < 0 && elapsed >= fadeIn + shown)
        fadeOutStartMs = now;

    if (fadeOutStartMs >= 0)
    {
        const double out = (now - fadeOutStartMs) / 1000.0;
        if (out >= fadeOut)
        {
            stopTimer();
            setAlpha (0.0f);
            // Called through a copy: the callback deletes this toast, and the member function
            // object with it, while the call is still running. No member may be touched
            // afterwards.
            if (auto finished = onFinished)
                finished (this); // may delete this object
            return;
        }
        setAlpha ((float) (1.0 - out / juce::jmax (1.0e-6, fadeOut)));
        return;
    }

    // Halfway through a 0.3 s fade-in, 0.15 / 0.3 gives 0.5; the cap then holds 1 for the whole
    // stay.
    setAlpha (fadeIn > 0.0 ? (float) juce::jmin (1.0, elapsed / fadeIn) : 1.0f);
}

NotificationManager& NotificationManager::getInstance()
{
    static NotificationManager* instance = new NotificationManager(); // lives until process exit
    return *instance;
}

void NotificationManager::record (HistoryEntry entry)
{
    juce::String line ("[Notification] ");
    line << typeName (entry.type) << (entry.inApp ? "" : " (desktop notifications not available; kept in history)")
         << ": " << entry.title;
    if (entry.message.isNotEmpty())
        line << " - " << entry.message;
    if (juce::Logger::getCurrentLogger() != nullptr)
        juce::Logger::writeToLog (line);
    else
        std::cerr << line << std::endl;

    // Taken only after logging, so a slow log write does not hold up readers of the history.
    std::lock_guard<std::mutex> l (historyLock);
    history.push_back (std::move (entry));
    while ((int) history.size() > maxHistory)
        history.pop_front();
}

std::vector<NotificationManager::HistoryEntry> NotificationManager::getHistory() const
{
    std::lock_guard<std::mutex> l (historyLock);
    // Copied under the lock, so the caller can walk the result while new entries arrive.
    return { history.begin(), history.end() };
}

void NotificationManager::showInAppToast (juce::Component* host, const juce::String& title, const juce::String& message,
                                          NotificationToast::Style::Type type, ToastConfig config, std::function<void()> onClick)
{
    JUCE_ASSERT_MESSAGE_THREAD
    record ({ juce::Time::getCurrentTime(), title, message, type, true });

    auto* top = host != nullptr ? host->getTopLevelComponent() : nullptr;
    if (top == nullptr)
        return;

    auto* toast = toasts.add (new NotificationToast (title, message, type, config.fadeInSeconds, config.fadeOutSeconds,
                                                     config.shownSeconds, std::move (onClick),
                                                     [this] (NotificationToast* t) { removeToast (t); }));
    top->addAndMakeVisible (toast);
    toast->toFront (false);
    layoutToasts (top);
}

// Only the title, message and type are used; the click handler is dropped and never runs.
void NotificationManager::showSystemNotification (const juce::String& title, const juce::String& message,
                                                  NotificationToast::Style::Type type, std::function<void()>,
                                                  const juce::String&, const juce::Image&, const juce::StringArray&)
{
    record ({ juce::Time::getCurrentTime(), title, message, type, false });
}

void NotificationManager::layoutToasts (juce::Component* top)
{
    int y = toastMargin;
    for (auto* t : toasts)
    {
        // One array serves every window, so toasts on other top-level components are skipped and
        // take no place in this column. In a window 1000 wide they sit at x 644, with y at 16, 96,
        // 176.
        if (t->getParentComponent() != top)
            continue;
        t->setBounds (top->getWidth() - toastWidth - toastMargin, y, toastWidth, toastHeight);
        y += toastHeight + 8;
    }
}

void NotificationManager::removeToast (NotificationToast* toast)
{
    // Read before the toast is deleted, as the parent is still needed to move the remaining toasts
    // up.
    auto* parent = toast->getParentComponent();
    if (parent != nullptr)
        parent->removeChildComponent (toast);
    toasts.removeObject (toast);
    if (parent != nullptr)
        layoutToasts (parent);
}

void NotificationManager::shutdown()
{
    for (auto* t : toasts)
        if (auto* parent = t->getParentComponent())
            parent->removeChildComponent (t);
    // Deletes the toasts without running their finish callbacks, so nothing changes the array
    // meanwhile.
    toasts.clear();
}
