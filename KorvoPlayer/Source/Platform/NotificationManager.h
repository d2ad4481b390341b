#pragma once

#include "KorvoPch.h"
#include <deque>

// A small in-window message that fades in, stays, fades out and removes itself.
class NotificationToast : public juce::Component, private juce::Timer
{
public:
    struct Style
    {
        enum Type { Info = 0, Success = 1, Warning = 2, Error = 3 };
    };

    NotificationToast (juce::String title, juce::String message, Style::Type type,
                       double fadeInSeconds, double fadeOutSeconds, double shownSeconds,
                       std::function<void()> onClick, std::function<void (NotificationToast*)> onFinished);

    void paint (juce::Graphics& g) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // Starts the fade-out now (a click, or shut-down).
    void dismiss();

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }
    Style::Type getType() const noexcept { return type; }

    static juce::Colour accentFor (Style::Type type);

private:
    void timerCallback() override;

    juce::String title, message;
    Style::Type type;
    double fadeIn, fadeOut, shown;
    std::function<void()> onClick;
    std::function<void (NotificationToast*)> onFinished;
    double startMs = 0, fadeOutStartMs = -1;
};

// The one way the program tells the user something: a toast in the window and a history of what
// was said. Desktop notifications are not sent on this platform yet; they are kept in the history
// and written to the run log.
class NotificationManager
{
public:
    struct ToastConfig
    {
        double fadeInSeconds = 0.3;
        double fadeOutSeconds = 0.3;
        double shownSeconds = 3.0;
    };

    struct HistoryEntry
    {
        juce::Time time;
        juce::String title, message;
        NotificationToast::Style::Type type = NotificationToast::Style::Info;
        bool inApp = true;
    };

    static NotificationManager& getInstance();

    // Shows the toast on the top-level component of `host` (nothing is shown without a host, but
    // the notification is still recorded and logged).
    void showInAppToast (juce::Component* host, const juce::String& title, const juce::String& message,
                         NotificationToast::Style::Type type, ToastConfig config, std::function<void()> onClick);

    void showSystemNotification (const juce::String& title, const juce::String& message,
                                 NotificationToast::Style::Type type, std::function<void()> onClick,
                                 const juce::String& identifier, const juce::Image& image,
                                 const juce::StringArray& actions);

    std::vector<HistoryEntry> getHistory() const;
    int getNumVisibleToasts() const noexcept { return toasts.size(); }
    NotificationToast* getVisibleToast (int index) const noexcept { return toasts[index]; }

    // Stops and removes every visible toast.
    void shutdown();

    static constexpr int maxHistory = 200;

private:
    NotificationManager() = default;
    void record (HistoryEntry entry);
    void layoutToasts (juce::Component* top);
    void removeToast (NotificationToast* toast);

    juce::OwnedArray<NotificationToast> toasts;
    mutable std::mutex historyLock;
    std::deque<HistoryEntry> history;
};
