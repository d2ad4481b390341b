/*
 * Shows messages as toasts inside a component or as desktop notifications through the platform
 * bridge, and keeps bounded lists of what was said. A toast is measured, stacked, faded in, timed
 * and faded out; it then posts its onFinished callback, through which the manager removes it and
 * closes the gap. Desktop notifications carry a fresh identifier under which their click and
 * action callbacks wait until used, closed or pushed out of the history. While files are dragged
 * over a toast it drops out of hit testing and passes the drag to what lies beneath. State is kept
 * without locks and belongs to the message thread.
 */
#include "UI/Controls/NotificationManager.h"
#include "UI/Controls/FittedText.h"
#include "Platform/NotificationBridge.h"
#include "Utils/AssetsManager.h"
#include "Utils/LogLine.h"
#include "UI/Theme/SvgIcons.h"
#include "UI/Theme/Theme.h"
#include "Utils/LogLine.h"

namespace
{
// Takes a plain int, and a value outside the list reads as "info" in the log; accentFor() gives
// such a value black.
const char* typeName (int t)
{
    switch (t)
    {
        case NotificationToast::Style::Success: return "success";
        case NotificationToast::Style::Warning: return "warning";
        case NotificationToast::Style::Error:   return "error";
        default:                                return "info";
    }
}

void logNotification (const char* what, const juce::String& title, const juce::String& message, int type)
{
    // Pages and tags choose these texts: a line break in them must not start a forged log line,
    // nor megabytes of them push the log's history out.
    juce::String line ("[Notification] ");
    line << what << " " << typeName (type) << ": " << korvo::escapeForLog (title, 1024);
    if (message.isNotEmpty())
        line << " - " << korvo::escapeForLog (message, 8192);
    korvo::logLine (line);
}

// The lowest toast ends 106 px above its window's bottom, clear of the transport bar; the others
// stack above it 8 px apart.
constexpr int kToastHeight = 80, kToastGap = 8, kToastX = 20, kToastBottom = 106;
constexpr int kMessageX = 48, kMessageTop = 28, kMessageBottomMargin = 10;

// Leaves 20 px on both sides and stops growing at 320: a parent 300 px wide gives 260, one of 1000
// px gives 320.
int toastWidthFor (const juce::Component& parent) { return juce::jmin (parent.getWidth(), 360) - 40; }

// Everything here belongs to the message thread; a caller elsewhere is moved there.
bool moveToMessageThread (std::function<void()> call)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    // False tells the caller to carry on in place, which is also the answer when no message
    // manager exists to post to. True means the call was posted, so the caller must return at
    // once; the posted copy enters the same method again on the message thread and gets false
    // there.
    if (mm == nullptr || mm->isThisTheMessageThread())
        return false;
    juce::MessageManager::callAsync (std::move (call));
    return true;
}
} // namespace

//==============================================================================
NotificationToast::NotificationToast (juce::String t, juce::String m, Config c)
    : title (std::move (t)), message (std::move (m)), config (std::move (c))
{
    titleLabel.setFont (Theme::Fonts::makeOpts (Theme::Fonts::tSemiBold, 15.0f));
    titleLabel.setColour (juce::Label::textColourId, Theme::Colours::textPrimary);
    titleLabel.setText (title, juce::dontSendNotification);
    // Lets a press on the title reach the toast's own mouseDown().
    titleLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (titleLabel);

    messageFont = Theme::Fonts::makeOpts (Theme::Fonts::tMedium, 14.0f);

    closeNormal = SvgIcons::createCloseIcon (18.0f, Theme::Colours::textSecondary);
    closeOver = SvgIcons::createCloseIcon (18.0f, Theme::Colours::textPrimary);
    closeButton.setImages (closeNormal.get(), closeOver.get());
    closeButton.setColour (juce::DrawableButton::backgroundColourId, Theme::Colours::transparent);
    closeButton.setColour (juce::DrawableButton::backgroundOnColourId, Theme::Colours::transparent);
    // The button takes its own clicks, so closing the toast does not run config.onClick.
    closeButton.onClick = [this] { dismiss(); };
    addAndMakeVisible (closeButton);

    setOpaque (false);
    setInterceptsMouseClicks (true, true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setAlpha (0.0f);
}

NotificationToast::~NotificationToast()
{
    // Gone in the middle of a drag: what it handed the drag to stops showing it as a drop spot.
    leaveFileTarget();
    stopLettingFileDragPass();
    stopTimer();
    // From here on nothing may ask the manager to remove this toast, which is already being
    // destroyed.
    onFinished = nullptr;
    removed = true;
    animator.reset();
}

// A drag looks for its target by what lies under the pointer, and asks again only when that
// changes: a toast that took drags for what it covers said yes over the whole card, also where
// what it covered was itself hidden behind something else or wanted nothing. While a drag goes
// on it is not there, and the drag finds what it would find without the toast.
bool NotificationToast::hitTest (int x, int y)
{
    // The first flag is set for the length of one search in targetBeneath(), the second from the
    // first file drag until stopLettingFileDragPass().
    if (lookingBeneath || fileDragPassing)
        return false;
    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
        container != nullptr && container->isDragAndDropActive())
        return false;
    // Kept for isInterestedInFileDrag(), which is given the files but no position.
    lastHit = { x, y };
    return juce::Component::hitTest (x, y);
}

void NotificationToast::letFileDragPass()
{
    fileDragPassing = true;
    // The null check keeps pointerBack from being registered a second time when the question is
    // asked again. Passing true makes it hear the parent's nested children as well.
    if (auto* parent = getParentComponent(); parent != nullptr && pointerWatched == nullptr)
    {
        pointerWatched = parent;
        parent->addMouseListener (&pointerBack, true);
    }
}

void NotificationToast::stopLettingFileDragPass()
{
    fileDragPassing = false;
    // A parent deleted in the meantime reads as null here, and there is nothing left to unregister
    // from.
    if (auto* watched = pointerWatched.getComponent())
        watched->removeMouseListener (&pointerBack);
    pointerWatched = nullptr;
}

bool NotificationToast::wantsFiles (juce::Component& c, const juce::StringArray& files)
{
    auto* t = dynamic_cast<juce::FileDragAndDropTarget*> (&c);
    // Other toasts are ruled out before being asked: their own answer would start another search
    // beneath them and change their drag state.
    return t != nullptr && dynamic_cast<NotificationToast*> (&c) == nullptr && t->isInterestedInFileDrag (files);
}

juce::Component* NotificationToast::targetBeneath (juce::Point<int> at, const Wants& wants)
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return nullptr;
    juce::Component* c = nullptr;
    {
        // The flag makes hitTest() refuse, so getComponentAt() finds what the toast covers. The
        // block ends before the climb below, so the toast is back to normal when wants() runs code
        // of other components.
        const juce::ScopedValueSetter<bool> through (lookingBeneath, true);
        c = parent->getComponentAt (parent->getLocalPoint (this, at));
    }
    // The component found may be a plain child, such as a label inside a list that takes files, so
    // its parents are asked in turn, from the inside out.
    for (; c != nullptr; c = c->getParentComponent())
        if (wants (*c))
            return c;
    return nullptr;
}

// Asked as files from another program come over the toast, just after the hit test at the
// pointer: it answers for what lies there, and lets the rest of the drag pass by.
bool NotificationToast::isInterestedInFileDrag (const juce::StringArray& files)
{
    letFileDragPass();
    return targetBeneath (lastHit, [&files] (juce::Component& c) { return wantsFiles (c, files); }) != nullptr;
}

void NotificationToast::leaveFileTarget()
{
    // A target deleted during the drag reads as null, fails the cast and is skipped. The file list
    // comes from draggedFiles because the destructor, which also calls this, has none to pass.
    if (auto* t = dynamic_cast<juce::FileDragAndDropTarget*> (fileTarget.getComponent()))
        t->fileDragExit (draggedFiles);
    fileTarget = nullptr;
}

// Turns positions over the toast into the enter, move and exit calls a target expects. Going from
// A to B sends A its exit, then B its enter, and the next position over B is a move. Over nothing
// that wants the files, the old target gets its exit and no other call follows.
void NotificationToast::followFileDrag (const juce::StringArray& files, juce::Point<int> at)
{
    auto* c = targetBeneath (at, [&files] (juce::Component& t) { return wantsFiles (t, files); });
    const bool entered = c != fileTarget.getComponent();
    if (entered)
    {
        leaveFileTarget();
        fileTarget = c;
        draggedFiles = files;
    }
    if (c == nullptr)
        return;
    // The target expects positions in its own coordinates, not the toast's.
    const auto p = c->getLocalPoint (this, at);
    auto* t = dynamic_cast<juce::FileDragAndDropTarget*> (c);
    if (entered)
        t->fileDragEnter (files, p.x, p.y);
    else
        t->fileDragMove (files, p.x, p.y);
}

void NotificationToast::fileDragEnter (const juce::StringArray& files, int x, int y) { followFileDrag (files, { x, y }); }

void NotificationToast::fileDragMove (const juce::StringArray& files, int x, int y) { followFileDrag (files, { x, y }); }

void NotificationToast::fileDragExit (const juce::StringArray&) { leaveFileTarget(); }

void NotificationToast::filesDropped (const juce::StringArray& files, int x, int y)
{
    // Brings the target up to date with the drop position first, so whoever receives the files has
    // had its enter call.
    followFileDrag (files, { x, y });
    juce::Component::SafePointer<juce::Component> c = fileTarget.getComponent();
    // Cleared before the hand-over: the drop ends the drag for the target, and a later
    // leaveFileTarget() must not send it an exit as well.
    fileTarget = nullptr;
    if (c != nullptr)
    {
        const auto p = c->getLocalPoint (this, juce::Point<int> { x, y });
        dynamic_cast<juce::FileDragAndDropTarget*> (c.getComponent())->filesDropped (files, p.x, p.y);
    }
}

juce::Colour NotificationToast::accentFor (int type)
{
    switch (type)
    {
        case Style::Info:    return Theme::Colours::accent;
        case Style::Success: return Theme::Colours::notificationGreen;
        case Style::Warning: return Theme::Colours::notificationOrange;
        case Style::Error:   return Theme::Colours::notificationRed;
        default:             return juce::Colours::black;
    }
}

void NotificationToast::setFade (float v)
{
    // Rounding through alphaByte() makes the toast's alpha a step of 1/255, the same conversion
    // paint() uses for its colours.
    setAlpha ((float) korvo::anim::alphaByte (v) / 255.0f);
}

void NotificationToast::startFadeIn()
{
    setFade (0.0f);
    setVisible (true);
    dismissing = false;
    animator.reset();
    // The states are 0 while fading in, 1 while shown and counting down, and 2 while fading out.
    // timerCallback() counts in state 1, so the display time begins when the fade-in has
    // completed.
    state = 0;
    animator = korvo::anim::ValueAnimatorBuilder()
                   .withDurationMs (config.fadeInDuration * 1000.0)
                   .withEasing (korvo::anim::Easings::createEaseOut())
                   .withValueChangedCallback ([this] (float v) { setFade (v); })
                   .withOnCompleteCallback ([this] { state = 1; elapsed = 0.0f; })
                   .build();
    updater.addAnimator (*animator);
    animator->start();
    // The timer moves the animation on as well as the countdown, since its callback is what calls
    // updater.update(). Without it the toast would stay at alpha 0.
    startTimer (16);
}

void NotificationToast::startFadeOut()
{
    // Drops a fade-in that may still be running; otherwise two animators would set the alpha in
    // turn, and the old one's completion would put the state back to 1.
    animator.reset();
    state = 2;
    animator = korvo::anim::ValueAnimatorBuilder()
                   .withDurationMs (config.fadeOutDuration * 1000.0)
                   .withEasing (korvo::anim::Easings::createEaseIn())
                   .withValueChangedCallback ([this] (float v) { setFade (1.0f - v); })
                   .withOnCompleteCallback ([this]
                   {
                       // Runs inside the animator's own callback. Removing the toast right here
                       // would destroy that animator while it is still on the call stack, so
                       // onFinished is posted to run later. Exchanging it with null first means it
                       // cannot be posted twice.
                       setVisible (false);
                       stopTimer();
                       if (auto finished = std::exchange (onFinished, nullptr))
                           juce::MessageManager::callAsync (std::move (finished));
                   })
                   .build();
    updater.addAnimator (*animator);
    animator->start();
    if (! isTimerRunning())
        startTimer (16);
}

void NotificationToast::dismiss()
{
    // The close button, the timeout and a finished progress job can all arrive here. The first
    // starts the fade-out and the others must not restart it.
    if (dismissing)
        return;
    dismissing = true;
    startFadeOut();
}

void NotificationToast::timerCallback()
{
    // Comes first because it can complete a fade and change the state tested below. The toast
    // still exists afterwards, as its removal is posted rather than done here.
    updater.update();
    if (config.showProgress && config.indeterminate)
    {
        // One pass of the moving bar takes about 56 ticks, roughly 0.9 s. Subtracting 1 instead of
        // setting 0 keeps the overshoot, so the movement stays even.
        phase += 0.018f;
        if (phase > 1.0f)
            phase -= 1.0f;
        repaint();
    }
    if (state == 1 && ! config.persistent)
    {
        // Time is counted in ticks, not read from a clock: a display time of 3 s is about 180
        // ticks, and late ticks make the toast stay longer.
        elapsed += 1.0f / 60.0f;
        if (elapsed >= config.displayDuration)
            dismiss();
    }
}

void NotificationToast::mouseDown (const juce::MouseEvent&)
{
    // Acts on the press, not the release, and leaves the toast up.
    if (config.onClick)
        config.onClick();
}

void NotificationToast::resized()
{
    const int w = getWidth();
    // The 84 px are the 48 left of the text and the 36 at the right that hold the close button. In
    // a toast of 320 px the title gets 236 and the button starts at 284. layMessage() uses the
    // same 84, so title and message share one column.
    titleLabel.setBounds (kMessageX, 8, w - 84, 20);
    closeButton.setBounds (w - 36, 4, 20, 20);
}

// Wrapped at the spaces, and inside a word longer than the line (a path): a label squeezed or
// cut such a message with an ellipsis, and the user could not read where a file went.
juce::GlyphArrangement NotificationToast::layMessage (int width) const
{
    juce::GlyphArrangement lines;
    const auto lineWidth = (float) juce::jmax (width - 84, 1);
    // The text's y is a baseline, hence the ascent added to the top margin. heightFor() and
    // paint() both lay the message out here; if one of them broke lines differently, the text
    // would not fit the measured card.
    lines.addJustifiedText (messageFont, message, (float) kMessageX, (float) kMessageTop + messageFont.getAscent(), lineWidth,
                            juce::Justification::left);
    // Arabic and Hebrew lines read in their own order: the framework broke the paragraph's
    // display order into lines, so the first words landed on the last line and words split.
    return korvo::text::inReadingOrder (std::move (lines), messageFont, message,
                                        { (float) kMessageX, (float) kMessageTop, lineWidth, 1.0e6f }, juce::Justification::left, 1.0f);
}

juce::Rectangle<int> NotificationToast::textBackdrop() const
{
    // With a progress bar the backdrop ends 8 px above the bottom, clear of the bar that starts at
    // 5. Sideways it reaches 6 px past the text column on both sides.
    const int bottom = getHeight() - (config.showProgress ? 8 : 4);
    return juce::Rectangle<int>::leftTopRightBottom (kMessageX - 6, 4, getWidth() - 30, bottom);
}

int NotificationToast::heightFor (int width) const
{
    auto lines = layMessage (width);
    // A toast without a message has no last line to measure and takes the minimum height.
    if (lines.getNumGlyphs() == 0)
        return kToastHeight;
    const auto lastBaseline = lines.getGlyph (lines.getNumGlyphs() - 1).getBaselineY();
    const auto textBottom = lastBaseline + messageFont.getDescent();
    // Text ending at 112.3 needs 113 + 10 = 123 px, or 135 with a progress bar. Text ending at
    // 45.2 needs 56 and is raised to the minimum of 80.
    const auto needed = (int) std::ceil (textBottom) + kMessageBottomMargin + (config.showProgress ? 12 : 0);
    return juce::jmax (kToastHeight, needed);
}

void NotificationToast::paint (juce::Graphics& g)
{
    const float a = getAlpha();
    // Scales a colour's own opacity by the toast's current alpha: the card's 0.95 is about 0.475
    // halfway through a fade.
    const auto at = [a] (juce::Colour c, float fraction) { return c.withAlpha (korvo::anim::alphaByte (fraction * a)); };
    const float w = (float) getWidth(), h = (float) getHeight();

    g.setColour (at (Theme::Colours::backgroundSurface, 0.95f));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 10.0f);
    // The card lets what lies under it show faintly, except behind its title and message: there
    // a sidebar label beneath came through and mixed its letters with the message's.
    g.setColour (at (Theme::Colours::backgroundSurface, 1.0f));
    g.fillRoundedRectangle (textBackdrop().toFloat(), 4.0f);
    g.setColour (at (Theme::Colours::separator, 0.3f));
    // The half-pixel inset centres the 1 px line on whole pixels, so it is drawn sharp and inside
    // the bounds.
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 10.0f, 1.0f);
    g.setColour (at (accentFor (config.type), 1.0f));
    g.fillRoundedRectangle (0.0f, 0.0f, 4.0f, h, 5.0f);
    if (message.isNotEmpty())
    {
        g.setColour (Theme::Colours::textSecondary);
        layMessage (getWidth()).draw (g);
    }

    if (! config.showProgress)
        return;
    const float length = w - 16.0f;
    g.setColour (at (Theme::Colours::separator, 0.5f));
    g.fillRoundedRectangle (8.0f, h - 5.0f, length, 3.0f, 1.5f);
    g.setColour (at (Theme::Colours::accent, 1.0f));
    if (config.indeterminate)
    {
        const float segment = juce::jmin (0.35f * length, 60.0f);
        // The segment starts fully left of the track and ends fully right of it, so the jump from
        // phase 1 back to 0 is not seen. At a width of 320, length is 304 and segment 60: start
        // runs from -52 to 312 and is 130 at phase 0.5. The next line clips it to the track.
        const float start = phase * (length + segment) + 8.0f - segment;
        const float left = juce::jmax (start, 8.0f), right = juce::jmin (start + segment, length + 8.0f);
        // Slivers of half a pixel or less, at either end of the run, are not drawn.
        if (right > left + 0.5f)
            g.fillRoundedRectangle (left, h - 5.0f, right - left, 3.0f, 1.5f);
    }
    else if (config.progress > 0.0f)
    {
        g.fillRoundedRectangle (8.0f, h - 5.0f, length * config.progress, 3.0f, 1.5f);
    }
}

//==============================================================================
NotificationManager& NotificationManager::getInstance()
{
    static NotificationManager* instance = new NotificationManager(); // lives until process exit
    return *instance;
}

void NotificationManager::reportAssetProblems()
{
    AssetsManager::getInstance().onLoadProblem = [] (const juce::String& title)
    {
        // The lambda captures nothing and looks the manager up when a problem is reported.
        getInstance().showSystemNotification (title, {}, NotificationToast::Style::Error, nullptr, {}, {}, {});
    };
}

NotificationManager::NotificationManager()
{
    MacNotificationBridge::requestPermission();
    // The handlers hold a bare this, which stays valid because the instance is not destroyed while
    // the process runs.
    MacNotificationBridge::setClickHandler ([this] (const juce::String& id) { handleClick (id); });
    MacNotificationBridge::setActionHandler ([this] (const juce::String& id, const juce::String& action) { handleAction (id, action); });
    MacNotificationBridge::setClosedHandler ([this] (const juce::String& id) { forget (id); });
}

juce::Image NotificationManager::scaledCover (const juce::Image& cover)
{
    if (! cover.isValid())
        return {};
    const int longer = juce::jmax (cover.getWidth(), cover.getHeight());
    if (longer <= 256)
        return cover;
    // A cover of 1024 x 512 becomes 256 x 128. Smaller ones are passed on as they are, not
    // enlarged.
    const double factor = 256.0 / longer;
    return cover.rescaled (juce::roundToInt (cover.getWidth() * factor), juce::roundToInt (cover.getHeight() * factor),
                           juce::Graphics::highResamplingQuality);
}

void NotificationManager::showInAppToast (juce::Component* parent, const juce::String& title, const juce::String& message,
                                          NotificationToast::Style::Type type, ToastConfig config, std::function<void()> onClick)
{
    // The posted call owns copies of its arguments, but the parent may be deleted before it runs,
    // so it travels as a SafePointer. If that reads null, the message is still logged and recorded
    // and no toast appears.
    if (moveToMessageThread ([=, this, p = juce::Component::SafePointer<juce::Component> (parent)]
                             { showInAppToast (p.getComponent(), title, message, type, config, onClick); }))
        return;

    logNotification ("toast", title, message, type);
    said ({ juce::Time::getCurrentTime(), title, message, type, true });

    NotificationToast::Config c;
    // Zero or a negative duration means the default: 0.3 s for the fades and 3 s on show.
    c.fadeInDuration = config.fadeInDuration > 0.0f ? config.fadeInDuration : 0.3f;
    c.fadeOutDuration = config.fadeOutDuration > 0.0f ? config.fadeOutDuration : 0.3f;
    c.displayDuration = config.displayDuration > 0.0f ? config.displayDuration : 3.0f;
    c.type = type;
    c.onClick = std::move (onClick);
    createToast (parent, title, message, std::move (c));
}

NotificationToast* NotificationManager::createToast (juce::Component* parent, const juce::String& title,
                                                     const juce::String& message, NotificationToast::Config config)
{
    if (parent == nullptr)
        return nullptr;

    auto* toast = new NotificationToast (title, message, std::move (config));
    // Each parent is listed once however many toasts it gets; the list is what stopWatching()
    // later unregisters from.
    if (! watchedParents.contains (parent))
    {
        parent->addComponentListener (this);
        watchedParents.add (parent);
    }
    // Added without being made visible, since startFadeIn() shows it once size, position and alpha
    // are set.
    parent->addChildComponent (toast);
    toast->toFront (false);
    int above = 0;
    for (auto* t : activeToasts)
        above += t->getHeight() + kToastGap;
    const int width = toastWidthFor (*parent), height = toast->heightFor (width);
    // In a parent 700 px high the first toast of 80 px lands at 700 - 106 - 80 = 514, and a second
    // one, with 88 px below it, at 426. The sum is taken before this toast joins activeToasts, so
    // it does not count itself.
    toast->setBounds (kToastX, parent->getHeight() - kToastBottom - above - height, width, height);
    // This runs later from the message queue, when the parent or the toast may already be gone, so
    // it holds both as SafePointers.
    toast->onFinished = [this, p = juce::Component::SafePointer<juce::Component> (parent),
                         t = juce::Component::SafePointer<NotificationToast> (toast)] { removeToast (p, t); };
    toast->startFadeIn();
    activeToasts.add (toast);
    return toast;
}

void NotificationManager::removeToast (juce::Component::SafePointer<juce::Component> parent,
                                       juce::Component::SafePointer<NotificationToast> toast)
{
    // The toast may have been deleted, for instance by shutdown(), between the posting of this
    // call and its arrival.
    if (toast == nullptr || toast->removed)
        return;
    toast->removed = true;
    toast->onFinished = nullptr;
    if (parent != nullptr)
        parent->removeChildComponent (toast.getComponent());
    // The list owns the toast, so this ends its life. It has to be out of its parent by now, and
    // restack() must come after so that it sees the gap.
    activeToasts.removeObject (toast.getComponent());
    if (parent != nullptr)
        restack (*parent);
}

// Closes the gap a removal left: the visible toasts keep their order, newest on top, the oldest
// in the first slot a new toast would take.
void NotificationManager::restack (juce::Component& parent)
{
    int above = 0;
    const int width = toastWidthFor (parent);
    for (auto* t : activeToasts)
        if (t->getParentComponent() == &parent && t->isVisible())
        {
            // Measured again because a new parent width can break the message into more or fewer
            // lines.
            const int height = t->heightFor (width);
            t->setBounds (kToastX, parent.getHeight() - kToastBottom - above - height, width, height);
            above += height + kToastGap;
        }
}

void NotificationManager::raiseToastsOver (juce::Component& parent)
{
    // Goes from oldest to newest, so the newest ends up in front. Passing false leaves the
    // keyboard focus where it is.
    for (auto* t : activeToasts)
        if (t->getParentComponent() == &parent)
            t->toFront (false);
}

void NotificationManager::showSystemNotification (const juce::String& title, const juce::String& message,
                                                  NotificationToast::Style::Type type, std::function<void()> onClick,
                                                  const juce::String& subtitle, const juce::Image& cover,
                                                  const juce::Array<NotificationAction>& actions)
{
    if (moveToMessageThread ([=, this] { showSystemNotification (title, message, type, onClick, subtitle, cover, actions); }))
        return;

    logNotification ("desktop", title, message, type);
    said ({ juce::Time::getCurrentTime(), title, message, type, false });
    // Ties together the bridge's notification, the waiting callbacks and the history entry.
    const auto identifier = juce::Uuid().toString();
    if (onClick)
        clickCallbacks.push_back ({ identifier, std::move (onClick) });
    std::vector<std::pair<juce::String, juce::String>> pairs;
    for (const auto& action : actions)
    {
        // The key is the notification's identifier, a bar and the action's identifier, so forget()
        // can find all actions of one notification by their shared beginning.
        actionCallbacks[identifier + "|" + action.identifier] = action.callback;
        pairs.push_back ({ action.identifier, action.title });
    }

    history.push_front ({ title, message, juce::Time::currentTimeMillis(), type, {} });
    // Runs in parallel with history: the same index means the same notification, so both must be
    // pushed and popped together.
    historyIds.push_front (identifier);
    while ((int) history.size() > maxHistory)
    {
        // Callbacks go with their history entry, which bounds them too. A click on a notification
        // that old then finds nothing and does nothing. The identifier has to be used before it is
        // popped.
        forget (historyIds.back());
        history.pop_back();
        historyIds.pop_back();
    }

    // Comes last, so the callbacks are already filed when a click can arrive.
    MacNotificationBridge::showNotification (identifier, title, message, subtitle, scaledCover (cover), pairs);
}

void NotificationManager::forget (const juce::String& identifier)
{
    clickCallbacks.erase (std::remove_if (clickCallbacks.begin(), clickCallbacks.end(),
                                          [&] (const Pending& p) { return p.identifier == identifier; }),
                          clickCallbacks.end());
    const auto prefix = identifier + "|";
    // The map is sorted, so keys with this prefix lie next to each other: the walk starts at the
    // first and stops at the first key without it. The bar in the prefix keeps one identifier from
    // matching a longer one that begins the same way.
    for (auto it = actionCallbacks.lower_bound (prefix); it != actionCallbacks.end() && it->first.startsWith (prefix);)
        it = actionCallbacks.erase (it);
}

void NotificationManager::handleClick (const juce::String& identifier)
{
    const auto found = std::find_if (clickCallbacks.begin(), clickCallbacks.end(),
                                     [&] (const Pending& p) { return p.identifier == identifier && p.callback; });
    if (found == clickCallbacks.end())
        return;
    // Taken out and erased before it runs, because the callback may show another notification and
    // so change this vector. It also means a notification's click works once.
    auto callback = std::move (found->callback);
    clickCallbacks.erase (found);
    callback();
}

void NotificationManager::handleAction (const juce::String& identifier, const juce::String& action)
{
    const auto found = actionCallbacks.find (identifier + "|" + action);
    if (found == actionCallbacks.end())
        return;
    // Copied and erased first for the same reason as in handleClick(). The notification's other
    // actions stay filed until it is closed or leaves the history.
    auto callback = found->second;
    actionCallbacks.erase (found);
    if (callback)
        callback();
}

std::shared_ptr<NotificationManager::SystemProgressToastHandle>
NotificationManager::showSystemProgressToast (const juce::String& title, const juce::String& message,
                                              juce::Component* parent, bool indeterminate, const juce::Image&)
{
    // Works in place instead of posting itself, as it has to return the handle, so it must be
    // called on the message thread. With a null parent the handle comes back without a toast, and
    // completing it still shows the desktop notification.
    auto handle = std::make_shared<SystemProgressToastHandle>();
    NotificationToast::Config c;
    c.fadeInDuration = 0.3f;
    c.fadeOutDuration = 0.3f;
    // Not used as a timeout: persistent keeps timerCallback() from counting, otherwise 0 would
    // dismiss the toast on its first counted tick.
    c.displayDuration = 0.0f;
    c.persistent = true;
    c.showProgress = true;
    c.indeterminate = indeterminate;
    if (auto* toast = createToast (parent, title, message, std::move (c)))
        handle->toast = toast;
    return handle;
}

void NotificationManager::completeSystemProgressToast (std::shared_ptr<SystemProgressToastHandle> handle,
                                                       const juce::String& message, bool success, const juce::String& title)
{
    if (moveToMessageThread ([=, this] { completeSystemProgressToast (handle, message, success, title); }))
        return;
    // exchange() returns the previous value, so of several completions the first gets through and
    // the others return here. The test comes after the move to the message thread; before it, the
    // posted call would find its own mark and stop.
    if (handle == nullptr || handle->completed.exchange (true))
        return;
    // The user may have closed the toast already; the result is then still announced below.
    if (auto* toast = handle->toast.getComponent(); toast != nullptr && ! toast->isDismissing())
        toast->dismiss();
    const auto shownTitle = title.isNotEmpty() ? title : (success ? TRANS ("Lyrics Downloaded") : TRANS ("LyricsDownloadFailed"));
    showSystemNotification (shownTitle, message, success ? NotificationToast::Style::Success : NotificationToast::Style::Error,
                            nullptr, {}, {}, {});
}

std::vector<NotificationManager::NotificationData> NotificationManager::getHistory() const
{
    // A copy, newest first, of the desktop notifications. getRecentMessages() includes toasts too
    // and runs from oldest to newest.
    return { history.begin(), history.end() };
}

void NotificationManager::said (HistoryEntry entry)
{
    recentMessages.push_back (std::move (entry));
    // Drops the oldest from the front, which keeps the list at maxHistory entries.
    while ((int) recentMessages.size() > maxHistory)
        recentMessages.pop_front();
}

std::vector<NotificationManager::HistoryEntry> NotificationManager::getRecentMessages() const
{
    return { recentMessages.begin(), recentMessages.end() };
}

void NotificationManager::componentMovedOrResized (juce::Component& parent, bool, bool wasResized)
{
    // Toasts are placed relative to the parent, so a mere move leaves them right.
    if (wasResized)
        restack (parent);
}

void NotificationManager::componentBeingDeleted (juce::Component& parent)
{
    parent.removeComponentListener (this);
    // Without this, stopWatching() would later call into a deleted component.
    watchedParents.removeFirstMatchingValue (&parent);
}

void NotificationManager::stopWatching()
{
    for (auto* parent : watchedParents)
        parent->removeComponentListener (this);
    watchedParents.clear();
}

void NotificationManager::shutdown()
{
    // Stops first, so that no resize arriving meanwhile lays out toasts that are being taken down.
    stopWatching();
    for (int i = activeToasts.size(); --i >= 0;)
    {
        auto* t = activeToasts[i];
        // Prevents a removal from being posted for a toast that clear() is about to delete. One
        // already posted finds its SafePointer null and returns.
        t->onFinished = nullptr;
        t->setVisible (false);
        if (auto* parent = t->getParentComponent())
            parent->removeChildComponent (t);
    }
    activeToasts.clear();
}
