#pragma once

#include "KorvoPch.h"
#include "Compat/Animation.h"

#include <atomic>
#include <deque>

// A small card laid over a component: title, message, an accent bar for the kind of message, a
// close button and, for progress toasts, a thin bar along the bottom. It fades in, stays, fades
// out and then hands itself back to its owner through onFinished (posted). Files and rows dragged
// over it go to what lies under it at the pointer (the sidebar's folders, a list page), as if it
// were not there: a toast takes no drops itself. Message thread only.
class NotificationToast : public juce::Component,
                          public juce::FileDragAndDropTarget,
                          private juce::Timer
{
public:
    struct Style
    {
        enum Type { Info = 0, Success = 1, Warning = 2, Error = 3 };
    };

    struct Config
    {
        float fadeInDuration = 0.3f, fadeOutDuration = 0.3f, displayDuration = 3.0f;
        int type = Style::Info;
        std::function<void()> onClick;
        bool persistent = false;
        bool showProgress = false;
        bool indeterminate = false;
        float progress = 0.0f;
    };

    NotificationToast (juce::String title, juce::String message, Config config);
    ~NotificationToast() override;

    void startFadeIn();
    void startFadeOut();
    // Starts the fade-out unless one has begun: every way out goes through here, so a toast fades once.
    void dismiss();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent& e) override;
    bool hitTest (int x, int y) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getMessage() const noexcept { return message; }
    int getType() const noexcept { return config.type; }
    int getState() const noexcept { return state; }
    bool isDismissing() const noexcept { return dismissing; }
    bool isTicking() const noexcept { return isTimerRunning(); }
    float getPhase() const noexcept { return phase; }
    const Config& getConfig() const noexcept { return config; }
    // Seconds counted while fully shown (each 16 ms tick counts as 1/60 s).
    float getShownSeconds() const noexcept { return elapsed; }
    juce::Button& getCloseButton() noexcept { return closeButton; }

    static juce::Colour accentFor (int type);

    // The height that shows the whole message at this width, wrapped (a long path broken where
    // the line ends), and never below the toast's usual 80.
    int heightFor (int width) const;
    // Where the title and message lie, on a backdrop that lets nothing through.
    juce::Rectangle<int> textBackdrop() const;

    std::function<void()> onFinished;
    bool removed = false;

private:
    void timerCallback() override;
    void setFade (float v);
    using Wants = std::function<bool (juce::Component&)>;
    // The component under the toast at this point of it that wants the drag, or null.
    juce::Component* targetBeneath (juce::Point<int> at, const Wants& wants);
    static bool wantsFiles (juce::Component& c, const juce::StringArray& files);
    void followFileDrag (const juce::StringArray& files, juce::Point<int> at);
    void leaveFileTarget();
    // While files from another program are dragged over the window, the toast is not there for
    // hit tests; the pointer coming back to the window (the drag is over) ends that.
    void letFileDragPass();
    void stopLettingFileDragPass();

    juce::String title, message;
    Config config;
    // The message at this width from the toast's origin, every line of it.
    juce::GlyphArrangement layMessage (int width) const;

    juce::Label titleLabel { "Title" };
    juce::Font messageFont;
    juce::DrawableButton closeButton { "Close", juce::DrawableButton::ImageFitted };
    std::unique_ptr<juce::Drawable> closeNormal, closeOver;
    int state = 0; // 0 fading in, 1 shown, 2 fading out
    float elapsed = 0.0f;
    bool dismissing = false;
    float phase = 0.0f;
    korvo::anim::AnimatorUpdater updater;
    std::unique_ptr<korvo::anim::Animator> animator;
    bool lookingBeneath = false;
    juce::Point<int> lastHit; // where the last hit test on the toast was, in the toast
    bool fileDragPassing = false;
    struct PointerBack : juce::MouseListener
    {
        explicit PointerBack (NotificationToast& t) : toast (t) {}
        void mouseMove (const juce::MouseEvent&) override { toast.stopLettingFileDragPass(); }
        void mouseEnter (const juce::MouseEvent&) override { toast.stopLettingFileDragPass(); }
        void mouseDown (const juce::MouseEvent&) override { toast.stopLettingFileDragPass(); }
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { toast.stopLettingFileDragPass(); }
        NotificationToast& toast;
    };
    PointerBack pointerBack { *this };
    juce::Component::SafePointer<juce::Component> pointerWatched;
    juce::Component::SafePointer<juce::Component> fileTarget;
    juce::StringArray draggedFiles;
};

// The one way the program tells the user something: an in-window toast over a component, a
// desktop notification (recorded in the history the bell's list shows), or a progress toast that
// stays until its owner completes it. Texts arrive translated. Message thread only.
class NotificationManager : private juce::ComponentListener
{
public:
    struct ToastConfig
    {
        // A value not greater than 0 stands for the manager's default of that field.
        float fadeInDuration = 0.3f, fadeOutDuration = 0.3f, displayDuration = 3.0f;
    };

    struct NotificationData
    {
        juce::String title, message;
        juce::int64 timestamp = 0; // ms since the epoch, wall clock
        int type = NotificationToast::Style::Info;
        juce::Image image;
    };

    struct NotificationAction
    {
        juce::String title, identifier;
        std::function<void()> callback;
    };

    struct SystemProgressToastHandle
    {
        std::atomic<bool> completed { false };
        juce::Component::SafePointer<NotificationToast> toast;
    };

    static NotificationManager& getInstance();

    // Load problems of the shared assets (a missing face) become desktop notifications.
    static void reportAssetProblems();

    void showInAppToast (juce::Component* parent, const juce::String& title, const juce::String& message,
                         NotificationToast::Style::Type type, ToastConfig config, std::function<void()> onClick);
    NotificationToast* createToast (juce::Component* parent, const juce::String& title, const juce::String& message,
                                    NotificationToast::Config config);

    void showSystemNotification (const juce::String& title, const juce::String& message,
                                 NotificationToast::Style::Type type, std::function<void()> onClick,
                                 const juce::String& subtitle, const juce::Image& cover,
                                 const juce::Array<NotificationAction>& actions);

    std::shared_ptr<SystemProgressToastHandle> showSystemProgressToast (const juce::String& title, const juce::String& message,
                                                                        juce::Component* parent, bool indeterminate,
                                                                        const juce::Image& cover);
    void completeSystemProgressToast (std::shared_ptr<SystemProgressToastHandle> handle, const juce::String& message,
                                      bool success, const juce::String& title);

    // Recorded desktop notifications, newest first.
    std::vector<NotificationData> getHistory() const;
    // Everything the program said lately, toasts and desktop notifications, oldest first; the
    // run log holds the same lines. The bell's list reads getHistory() instead.
    struct HistoryEntry
    {
        juce::Time time;
        juce::String title, message;
        NotificationToast::Style::Type type = NotificationToast::Style::Info;
        bool inApp = true;
    };
    std::vector<HistoryEntry> getRecentMessages() const;

    int getNumVisibleToasts() const noexcept { return activeToasts.size(); }
    // Puts the toasts over `parent` in front of its other children again, oldest first: a page
    // brought to the front afterwards would hide them.
    void raiseToastsOver (juce::Component& parent);
    NotificationToast* getVisibleToast (int index) const noexcept { return activeToasts[index]; }
    int getNumPendingCallbacks() const noexcept { return (int) clickCallbacks.size() + (int) actionCallbacks.size(); }

    // Removes every live toast at once; the history and the callbacks stay.
    void shutdown();

    // The history keeps this many entries; an entry that leaves takes its callbacks along.
    static constexpr int maxHistory = 200;

    // A cover larger than this on its longer side is scaled down before it is sent.
    static juce::Image scaledCover (const juce::Image& cover);

private:
    NotificationManager();

    struct Pending
    {
        juce::String identifier;
        std::function<void()> callback;
    };

    void removeToast (juce::Component::SafePointer<juce::Component> parent, juce::Component::SafePointer<NotificationToast> toast);
    void restack (juce::Component& parent);
    // A window resized with toasts showing (its start-up size, then the one it is given) keeps
    // them at their place above its bottom bar.
    void componentMovedOrResized (juce::Component& parent, bool wasMoved, bool wasResized) override;
    void componentBeingDeleted (juce::Component& parent) override;
    void stopWatching();
    juce::Array<juce::Component*> watchedParents;
    void handleClick (const juce::String& identifier);
    void handleAction (const juce::String& identifier, const juce::String& action);
    void forget (const juce::String& identifier);

    juce::OwnedArray<NotificationToast> activeToasts;
    std::deque<NotificationData> history;
    std::deque<juce::String> historyIds; // beside `history`, same order
    std::deque<HistoryEntry> recentMessages;
    void said (HistoryEntry entry);
    std::vector<Pending> clickCallbacks;
    std::map<juce::String, std::function<void()>> actionCallbacks; // "identifier|action"
};
