// The main window's title bar: layout at every width, the buttons under a real pointer, window
// dragging, the search field's debounce, dismissal and key hand-over, the focus glow and the gear.

#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "UI/CustomTitleBar.h"
#include "UI/Theme/SvgIcons.h"

using korvotest::runMessageLoopUntil;

namespace customtitlebartest
{
// Tests that need a real window and keyboard focus skip themselves when DISPLAY is unset or empty.
// The other tests drive the bar directly, with no window at all.
bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

// Left to right order of the button row. The layout test walks this array with a running x, so a
// button that is moved, added or removed in the bar has to change here too.
const char* const rowOrder[] = { "Account", "Settings", "Tools", "Notifications", "Downloads", "RemoteControl",
                                 "Wallpaper", "Pip", "Minimize", "Maximize", "Close" };

// Counts every callback of a bar by name.
struct Recorder
{
    // Reading a name that was never called inserts a 0, which leaves total() unchanged. A test can
    // therefore look up any callback before summing.
    std::map<juce::String, int> calls;
    // Reported search texts in order of arrival. They are kept apart from calls, so total() does
    // not count them.
    juce::StringArray searches;

    // The handlers capture this recorder by pointer and replace whatever the bar had. The recorder
    // must stay at the same address for as long as the bar can call back.
    void attach (CustomTitleBar& bar)
    {
        // Builds a handler that adds one under its own name, so a callback wired to the wrong
        // button shows up as a wrong key and not just as a wrong sum.
        auto count = [this] (const char* name) { return [this, name] { ++calls[name]; }; };
        bar.onSearchTextChanged = [this] (const juce::String& t) { searches.add (t); };
        bar.onSearchDismissed = count ("SearchDismissed");
        bar.onSearchFocused = count ("SearchFocused");
        bar.onIconClicked = count ("Icon");
        bar.onSettingsClicked = count ("Settings");
        bar.onAccountClicked = count ("Account");
        bar.onToolsClicked = count ("Tools");
        bar.onNotificationsClicked = count ("Notifications");
        bar.onDownloadsClicked = count ("Downloads");
        bar.onPipClicked = count ("Pip");
        bar.onWallpaperClicked = count ("Wallpaper");
        bar.onRemoteControlClicked = count ("RemoteControl");
        bar.onMinimizeClicked = count ("Minimize");
        bar.onMaximizeClicked = count ("Maximize");
        bar.onCloseClicked = count ("Close");
    }
    int total() const
    {
        int n = 0;
        for (auto& [name, c] : calls)
            n += c;
        return n;
    }
};

// A borderless window on screen filled by a title bar, and a pointer that reaches it through the
// window's peer as the windowing system's events would.
struct BarWindow
{
    struct Window : juce::DocumentWindow
    {
        Window() : juce::DocumentWindow ("bar", juce::Colours::black, 0)
        {
            // With a JUCE title bar of height 0 and an empty content border, the content starts at
            // the window's top left corner. Positions in the bar and in the window are then the
            // same, and the bar gets the full 48 pixels of height.
            setUsingNativeTitleBar (false);
            setTitleBarHeight (0);
        }
        juce::BorderSize<int> getContentComponentBorder() override { return {}; }
        // The base class asserts when this is not overridden.
        void closeButtonPressed() override {}
    };

    explicit BarWindow (int width)
    {
        // The window does not own the bar, and false keeps it from resizing itself to the content,
        // so the bounds set next decide the width under test.
        window.setContentNonOwned (&bar, false);
        window.setBounds (100, 120, width, 48);
        window.setVisible (true);
        recorder.attach (bar);
        // The bar asks this probe where the pointer is, so its answer comes from the test and not
        // from the real mouse. It captures this, so a BarWindow must not be copied or moved.
        bar.pointerProbe = [this] { return pointer; };
        // Keyboard focus needs the window mapped and focused by the server.
        runMessageLoopUntil ([this]
        {
            window.toFront (true);
            return window.getPeer() != nullptr && window.getPeer()->isFocused();
        }, 10000);
    }
    // Members go in reverse order, so the bar is destroyed before the window. Detaching it first
    // means the window no longer refers to it by then.
    ~BarWindow() { window.clearContentComponent(); }

    juce::ComponentPeer& peer() { return *window.getPeer(); }

    // Another test's window on the shared server may take its focus at any time: bring the
    // window back to the front before the component takes the keyboard.
    void takeFocus (juce::Component& c)
    {
        // Retries until the component really holds the focus, because a grab only works while the
        // window itself is focused. A timeout is not reported here, so callers assert the focus
        // themselves.
        runMessageLoopUntil ([&]
        {
            if (! c.hasKeyboardFocus (false))
            {
                window.toFront (true);
                if (window.getPeer() != nullptr && window.getPeer()->isFocused())
                    c.grabKeyboardFocus();
            }
            return c.hasKeyboardFocus (false);
        }, 10000);
    }

    // Feeds one mouse event into the peer. JUCE derives press and release from the change in
    // button modifiers between two events: none then left is a press, left then none is a release,
    // and left twice is a drag.
    void send (juce::Point<int> screen, juce::ModifierKeys mods)
    {
        // Set before the event goes out, so that a handler asking the probe sees the position the
        // event carries.
        pointer = screen;
        // The peer wants positions relative to the window, and the window may have moved since the
        // last event, so its position is read each time. With the window at (100, 120), screen
        // point (350, 160) arrives as (250, 40). Each event is stamped 40 ms after the one before.
        peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, (screen - window.getScreenPosition()).toFloat(), mods,
                                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 40);
    }
    juce::Point<int> onScreen (juce::Point<int> inBar) { return bar.localPointToGlobal (inBar); }
    void click (juce::Point<int> inBar, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
    {
        const auto p = onScreen (inBar);
        // Moves the pointer there without a button first, so the press that follows starts on the
        // target and is not taken for a drag from the last position.
        send (p, {});
        send (p, button);
        send (p, {});
        time += 1000; // the next click is not a double-click
    }
    void drag (juce::Point<int> fromInBar, juce::Point<int> delta, juce::ModifierKeys button)
    {
        // Worked out once, in screen coordinates. A drag can move the window under the pointer,
        // and points taken relative to the bar would then move along with it.
        auto p = onScreen (fromInBar);
        send (p, {});
        send (p, button);
        // Multiplies before dividing, so the last step lands exactly on delta despite integer
        // division. For (37, 21) the steps are (9, 5), (18, 10), (27, 15) and (37, 21).
        for (int i = 1; i <= 4; ++i)
            send (p + delta * i / 4, button);
        send (p + delta, {});
        time += 1000;
    }

    Window window;
    CustomTitleBar bar;
    Recorder recorder;
    juce::Point<int> pointer;
    // Event time in milliseconds, counted by the test. Whether two presses form a double-click
    // depends on this value and not on how fast the test runs.
    juce::int64 time = 1000;
};

// Lets the field's queued change, focus and key messages arrive (and what they post).
void deliverFieldMessages() { EXPECT_TRUE (korvotest::runPostedMessages (3)); }

// Replaces the animation clock for its lifetime. Time stands still except in advance(). The
// destructor restores the default source and not a previous one, so two of these must not overlap.
struct FakeClock
{
    FakeClock() { korvo::anim::Clock::setSourceForTesting ([this] { return now; }); }
    ~FakeClock() { korvo::anim::Clock::setSourceForTesting (nullptr); }
    // Moves the time and then runs a single update, so one call is one animation frame however
    // long the step is.
    void advance (double ms)
    {
        now += ms;
        korvo::anim::AnimatorUpdater::updateAllForTesting();
    }
    double now = 1.0e6;
};

//==================================================================================================
// Layout

TEST (CustomTitleBar, LayoutAtEveryWidthKeepsTheRowWholeAndTheFieldBesideIt)
{
    struct Case
    {
        int width, height;
        bool focused;
        int fieldWidth;  // expected search field width
        int shownButtons; // row buttons with a width above 0
    };
    // From 894 up the field's width is its wish, 240 or 340 when focused, cut to the room before
    // the row less a gap of 8. At 1106 the row starts at 666 and the field at 326, so 666 - 8 -
    // 326 leaves 332. Below that the field stays at 120.
    const Case cases[] = {
        { 1728, 48, false, 240, 11 }, { 1728, 48, true, 340, 11 }, { 1280, 48, true, 340, 11 },
        { 1106, 48, true, 332, 11 },  // the focused field gives way to the row
        { 1000, 48, false, 226, 11 }, { 1000, 48, true, 226, 11 }, // the narrowest main window
        { 894, 48, false, 120, 11 },  { 700, 48, true, 120, 11 },  { 462, 48, false, 120, 11 },
        { 440, 48, false, 120, 11 },  { 300, 48, false, 120, 8 },  { 61, 48, false, 120, 2 },
        { 1728, 16, false, 240, 11 }, { 1728, 10, false, 240, 11 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("width " + juce::String (c.width) + " height " + juce::String (c.height) + (c.focused ? " focused" : ""));
        CustomTitleBar bar;
        bar.setSearchFocused (c.focused);
        bar.setBounds (0, 0, c.width, c.height);
        // Goes negative when the bar is lower than 32: height 16 gives -8 and height 10 gives -11.
        // The icon and the field keep their size and stick out evenly above and below.
        const int midY = (c.height - 32) / 2;

        EXPECT_EQ (bar.getIcon().getBounds(), juce::Rectangle<int> (16, midY, 32, 32));
        EXPECT_EQ (bar.searchEditor.getBounds(), juce::Rectangle<int> (326, midY, c.fieldWidth, 32));
        auto* icon = bar.findButton ("SearchIcon");
        ASSERT_NE (icon, nullptr);
        // The icon's right edge is 318 plus the field's width, which is 8 short of the field's own
        // right edge. For a width of 240 it spans 540 to 558 in a field that ends at 566.
        EXPECT_EQ (icon->getBounds(), juce::Rectangle<int> (300 + c.fieldWidth, midY + 7, 18, 18));
        EXPECT_TRUE (bar.searchEditor.getBounds().contains (icon->getBounds())) << "the icon sits inside the field";

        // Eleven buttons of 40 make 440. A narrower bar starts the row at 0 and the last buttons
        // lose their width: 300 holds seven full buttons and one of 20, which makes 8 shown, and
        // 61 holds one of 40 and one of 21.
        const int rowStart = c.width - juce::jmin (c.width, 440);
        int x = rowStart, shown = 0;
        for (auto* name : rowOrder)
        {
            SCOPED_TRACE (name);
            auto* b = bar.findButton (name);
            ASSERT_NE (b, nullptr);
            const bool account = juce::String (name) == "Account";
            // Account is 4 pixels taller than the rest, 32 against 28 in a bar of 48. In the bars
            // of height 16 and 10 the height is clamped to 0 and does not turn negative.
            const int y = account ? 8 : 10, h = juce::jmax (0, c.height - (account ? 16 : 20));
            EXPECT_EQ (b->getX(), x) << "buttons follow one another without gaps or overlap";
            EXPECT_EQ (b->getY(), y);
            EXPECT_EQ (b->getHeight(), h);
            EXPECT_LE (b->getWidth(), 40);
            EXPECT_LE (b->getRight(), c.width) << "nothing is cut off at the right edge";
            x = b->getRight();
            shown += b->getWidth() > 0 ? 1 : 0;
        }
        EXPECT_EQ (shown, c.shownButtons);
        // The gap is only required from 1000 up. In a narrower bar the field keeps its minimum and
        // can reach into the row: at 700 the row starts at 260 while the field starts at 326.
        if (c.width >= 1000)
            EXPECT_LE (bar.searchEditor.getRight() + 8, rowStart) << "the field ends before the row";
        else if (c.width >= 440)
            EXPECT_EQ (x, c.width) << "the row fills the bar's right end";
    }
}

TEST (CustomTitleBar, ButtonImagesFollowToggleStatesAndAccentTheRightButtons)
{
    CustomTitleBar bar;
    bar.setBounds (0, 0, 1728, 48);
    for (auto* name : { "Downloads", "RemoteControl", "Wallpaper" })
    {
        SCOPED_TRACE (name);
        auto* b = dynamic_cast<juce::DrawableButton*> (bar.findButton (name));
        ASSERT_NE (b, nullptr);
        // Images are compared by pointer. A button without a toggled image hands out its normal
        // one in both states, which the check on Settings at the end relies on.
        auto* normal = b->getCurrentImage();
        b->setToggleState (true, juce::dontSendNotification);
        auto* on = b->getCurrentImage();
        ASSERT_NE (on, nullptr);
        EXPECT_NE (on, normal) << "toggled on shows its own image";

        const auto image = b->createComponentSnapshot (b->getLocalBounds());
        // Nearly transparent edge pixels are left out by the alpha limit. The accent counts as
        // strong blue with hardly any red, and white as all three channels above 230, so a half
        // recoloured icon fails the second count.
        int accentPixels = 0, whitePixels = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                if (p.getAlpha() > 150 && p.getBlue() > 150 && p.getRed() < 60)
                    ++accentPixels;
                if (p.getAlpha() > 150 && p.getRed() > 230 && p.getGreen() > 230 && p.getBlue() > 230)
                    ++whitePixels;
            }
        EXPECT_GT (accentPixels, 10);
        EXPECT_EQ (whitePixels, 0) << "no part of the toggled icon stays white";
    }
    // The others have no toggled image: toggling them keeps their normal one.
    auto* settings = dynamic_cast<juce::DrawableButton*> (bar.findButton ("Settings"));
    auto* before = settings->getCurrentImage();
    settings->setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (settings->getCurrentImage(), before);
}

TEST (CustomTitleBar, PaintsTheTitleGradientOnceAndTheGlowOnlyWhileFocused)
{
    CustomTitleBar bar;
    bar.setBounds (0, 0, 1728, 48);
    // Paints the bar and its children into a cleared image, which needs neither a window nor a
    // display.
    auto render = [&bar]
    {
        juce::Image image (juce::Image::ARGB, 1728, 48, true);
        juce::Graphics g (image);
        bar.paintEntireComponent (g, true);
        return image;
    };
    auto countMatching = [] (const juce::Image& image, juce::Rectangle<int> area, std::function<bool (juce::Colour)> test)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += test (image.getPixelAt (x, y)) ? 1 : 0;
        return n;
    };

    auto image = render();
    // The gradient starts red-pink at the left of the title and turns violet further right.
    const auto titleLeft = juce::Rectangle<int> (62, 0, 40, 48), titleMiddle = juce::Rectangle<int> (150, 0, 60, 48);
    EXPECT_GT (countMatching (image, titleLeft, [] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 140; }), 20);
    EXPECT_GT (countMatching (image, titleMiddle, [] (juce::Colour c) { return c.getBlue() > 180 && c.getGreen() < 160; }), 20);

    // No glow unfocused: just outside the field the bar's own colour.
    const auto aroundField = juce::Rectangle<int> (320, 0, 4, 48);
    // Looks at a strip from x 320 to 323, just left of the field at 326. A pixel counts as glow
    // when its blue exceeds its red by more than 8, a margin the bar's own colour stays under.
    auto glowPixels = [&] (const juce::Image& im)
    {
        return countMatching (im, aroundField, [] (juce::Colour c) { return c.getBlue() > c.getRed() + 8; });
    };
    EXPECT_EQ (glowPixels (image), 0);

    // Installed before the focus changes, so the glow starts on the fake time and a single step of
    // 400 ms takes it to its end.
    FakeClock clock;
    bar.setSearchFocused (true);
    clock.advance (400);
    EXPECT_FLOAT_EQ (bar.getSearchFocusProgress(), 1.0f);
    const auto focusedImage = render();
    EXPECT_GT (glowPixels (focusedImage), 0) << "the accent glow rings the focused field";

    // For looking at: the bar with its focused field.
    if (const auto dir = juce::SystemStats::getEnvironmentVariable ("KORVO_SHOT_DIR", {}); dir.isNotEmpty())
    {
        juce::FileOutputStream out (juce::File (dir).getChildFile ("titlebar-focused.png"));
        if (out.openedOk())
        {
            // FileOutputStream opens an existing file at its end. Without going back and
            // truncating, a second run would append its image to the first.
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (focusedImage, out);
        }
    }
}

//==================================================================================================
// Pointer

TEST (CustomTitleBar, EveryButtonAndTheIconReportOnlyTheirOwnCallback)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    BarWindow w (1728);
    const char* const targets[] = { "Account", "Settings", "Tools", "Notifications", "Downloads", "RemoteControl",
                                    "Wallpaper", "Pip", "Minimize", "Maximize", "Close" };
    for (auto* name : targets)
    {
        SCOPED_TRACE (name);
        // Cleared for each target, so a total of 1 means that this click caused its own callback
        // and nothing else.
        w.recorder.calls.clear();
        auto* b = w.bar.findButton (name);
        ASSERT_NE (b, nullptr);
        w.click (b->getBounds().getCentre());
        EXPECT_EQ (w.recorder.calls[name], 1);
        EXPECT_EQ (w.recorder.total(), 1) << "no other callback fires";
    }

    // The icon reports on press, before any release.
    w.recorder.calls.clear();
    const auto iconPoint = w.onScreen (w.bar.getIcon().getBounds().getCentre());
    // The events are sent one by one because click() includes the release, and the count has to be
    // read while the button is still down.
    w.send (iconPoint, {});
    w.send (iconPoint, juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (w.recorder.calls["Icon"], 1);
    w.send (iconPoint, {});
    EXPECT_EQ (w.recorder.total(), 1);
    // Takes the place of the pause click() adds, so the next press is not joined to this one as a
    // double-click.
    w.time += 1000;

    // The search icon lets the press through to the field under it.
    w.recorder.calls.clear();
    // The search icon lies within the field's bounds, so the field only gets this press if the
    // icon ignores the mouse.
    w.click (w.bar.findButton ("SearchIcon")->getBounds().getCentre());
    EXPECT_EQ (w.recorder.calls["SearchFocused"], 1);
    EXPECT_TRUE (w.bar.searchEditor.hasKeyboardFocus (false));
}

TEST (CustomTitleBar, LeftDragOnTheBackgroundMovesTheWindowAndNothingElseDoes)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    BarWindow w (1728);
    const auto start = w.window.getBounds();
    const juce::Point<int> background (250, 40); // below the title, left of the field

    w.drag (background, { 37, 21 }, juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (w.window.getBounds(), start + juce::Point<int> (37, 21));

    // The position all later checks compare with, since none of the following gestures may move
    // the window.
    const auto moved = w.window.getBounds();
    w.drag (background, { 50, 50 }, juce::ModifierKeys::rightButtonModifier);
    EXPECT_EQ (w.window.getBounds(), moved) << "the right button does not drag";

    // A drag that starts on a button leaves the window where it is.
    w.drag (w.bar.findButton ("Settings")->getBounds().getCentre(), { 40, 0 }, juce::ModifierKeys::leftButtonModifier);
    EXPECT_EQ (w.window.getBounds(), moved);

    // No action of its own for a double-click on the background: nothing is reported, the
    // window neither moves nor changes size.
    w.recorder.calls.clear();
    const auto p = w.onScreen (background);
    // Sent by hand because click() adds a pause of 1000 ms. Here the two presses are 80 ms apart,
    // which makes them a double-click.
    w.send (p, {});
    w.send (p, juce::ModifierKeys::leftButtonModifier);
    w.send (p, {});
    w.send (p, juce::ModifierKeys::leftButtonModifier);
    w.send (p, {});
    EXPECT_EQ (w.window.getBounds(), moved);
    EXPECT_FALSE (w.window.isFullScreen());
    EXPECT_EQ (w.recorder.total(), 0);
}

TEST (CustomTitleBar, ClickingTheBackgroundDismissesTheSearchAndClickingTheFieldDoesNot)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    BarWindow w (1728);
    const auto field = w.bar.searchEditor.getBounds();

    w.click (field.getCentre());
    ASSERT_TRUE (w.bar.searchEditor.hasKeyboardFocus (false));
    EXPECT_EQ (w.recorder.calls["SearchFocused"], 1);

    w.click (field.getCentre() + juce::Point<int> (30, 0)); // inside the field again
    EXPECT_EQ (w.recorder.calls["SearchDismissed"], 0);

    w.click ({ 250, 40 }); // the bar's background takes the focus
    deliverFieldMessages();
    EXPECT_FALSE (w.bar.searchEditor.hasKeyboardFocus (false));
    EXPECT_EQ (w.recorder.calls["SearchDismissed"], 1);

    // Focus leaving while the pointer is over the field (its right and bottom edges are outside).
    struct Case { juce::Point<int> pointer; int dismissed; };
    // Rectangles include their left and top edge but not their right and bottom. For a field at
    // (326, 8) of 240 by 32, the points (326, 8) and (565, 39) are inside, while (566, 8) and
    // (326, 40) are outside and dismiss the search.
    const Case cases[] = { { field.getTopLeft(), 0 }, { field.getBottomRight() - juce::Point<int> (1, 1), 0 },
                           { field.getTopRight(), 1 }, { field.getBottomLeft(), 1 }, { { 5, 5 }, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.pointer.toString());
        w.recorder.calls.clear();
        w.takeFocus (w.bar.searchEditor);
        ASSERT_TRUE (w.bar.searchEditor.hasKeyboardFocus (false));
        // Only the probe's answer changes and no mouse event is sent, so the outcome depends on
        // where the pointer is when the focus leaves and not on a click.
        w.pointer = w.onScreen (c.pointer);
        w.bar.grabKeyboardFocus();
        // The loss of focus reaches the bar through queued messages, so the count is not final
        // before they have run.
        deliverFieldMessages();
        EXPECT_EQ (w.recorder.calls["SearchDismissed"], c.dismissed);
    }
}

// The end of a search gives the keyboard back to the component that held it before the field
// took it (a track list, say); when that one is gone from the screen the bar keeps it, so the
// window's shortcuts still hear the keys. A field without the focus takes nothing from anyone.
TEST (CustomTitleBar, TheEndOfASearchHandsTheKeyboardBackWhereItWas)
{
    if (! hasDisplay())
        GTEST_SKIP() << "needs a display";
    // Holds the bar and a focusable neighbour side by side in one window. It is declared before
    // the window, so it outlives it.
    struct Holder : juce::Component
    {
        Holder()
        {
            addAndMakeVisible (bar);
            addAndMakeVisible (list);
            // A plain component refuses the keyboard focus unless it asks for it.
            list.setWantsKeyboardFocus (true);
        }
        void resized() override
        {
            bar.setBounds (0, 0, getWidth(), 48);
            list.setBounds (0, 48, getWidth(), getHeight() - 48);
        }
        CustomTitleBar bar;
        juce::Component list;
    } holder;
    BarWindow::Window window;
    window.setContentNonOwned (&holder, false);
    window.setBounds (100, 120, 1200, 400);
    window.setVisible (true);
    auto& field = holder.bar.searchEditor;
    // The component holds the focus once the desktop has reported the change (asynchronously;
    // a marker posted after the grab runs after that report) and the window's own first focus
    // (its default component, when the server focused it) has not taken it away again.
    const auto take = [&window] (juce::Component& c)
    {
        return runMessageLoopUntil ([&]
        {
            window.toFront (true);
            if (window.getPeer() == nullptr || ! window.getPeer()->isFocused())
                return false;
            if (! c.hasKeyboardFocus (false))
                c.grabKeyboardFocus();
            bool reported = false;
            juce::MessageManager::callAsync ([&reported] { reported = true; });
            runMessageLoopUntil ([&reported] { return reported; }, 5000);
            return c.hasKeyboardFocus (false);
        }, 10000);
    };

    // The first flag says whether the list is still visible when the search ends, the second
    // whether the field had taken the focus from it.
    struct Case { const char* name; bool listShown; bool fieldFocused; juce::Component* expected; };
    const Case cases[] = {
        { "the list held it", true, true, &holder.list },
        { "the list went off screen", false, true, &holder.bar },
        { "the field did not hold it", true, false, &holder.list },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // An earlier case may have hidden the list, and a hidden component cannot take the focus.
        holder.list.setVisible (true);
        ASSERT_TRUE (take (holder.list));
        if (c.fieldFocused)
            ASSERT_TRUE (take (field));
        // Hidden only after the field has taken over. The list is then still the remembered holder
        // but can no longer be given the keyboard, so the bar itself is expected to have it.
        holder.list.setVisible (c.listShown);
        holder.bar.handSearchFocusBack();
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), c.expected);
        // With true, the field's child components count as well, so the focus must have left the
        // field altogether.
        EXPECT_FALSE (field.hasKeyboardFocus (true));
    }
    window.clearContentComponent();
}

//==================================================================================================
// Search field

TEST (CustomTitleBar, QuickTypingIsReportedOnceWithTheWholeTextAndASilentClearReportsNothing)
{
    CustomTitleBar bar;
    bar.setBounds (0, 0, 1728, 48);
    Recorder r;
    r.attach (bar);

    // Five keystrokes before the field's change messages arrive: each restarts the count.
    for (auto ch : juce::String ("abcde"))
        bar.searchEditor.keyPressed (juce::KeyPress (ch, 0, ch));
    // The keys are handled at once but the report is not, so nothing may have arrived before the
    // message loop runs.
    EXPECT_TRUE (r.searches.isEmpty());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.searches.size() > 0; }, 10000));
    // Comparing the whole list catches both a report of a partial text such as "abc" and a second
    // report of the same one.
    EXPECT_EQ (r.searches, juce::StringArray ("abcde"));
    EXPECT_FALSE (bar.isTimerRunning()) << "nothing more is to come";

    // A pending report is dropped by the silent clear, and the clear itself reports nothing.
    bar.searchEditor.keyPressed (juce::KeyPress ('x', 0, 'x'));
    // The change message has to arrive first, because it is what starts the delay. Only then is
    // there a pending report for the clear to drop.
    deliverFieldMessages();
    ASSERT_TRUE (bar.isTimerRunning());
    bar.clearSearchText();
    EXPECT_TRUE (bar.searchEditor.isEmpty());
    EXPECT_FALSE (bar.isTimerRunning());
    // Gives any change message from the clear a chance to arrive. If one did, it would start the
    // delay again and the next check would see the timer running.
    deliverFieldMessages();
    EXPECT_FALSE (bar.isTimerRunning());
    EXPECT_EQ (r.searches.size(), 1);

    // A programmatic change with notification counts like typing.
    bar.searchEditor.setText ("queen", true);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return r.searches.size() > 1; }, 10000));
    EXPECT_EQ (r.searches[1], "queen");
}

TEST (CustomTitleBar, EscapeDismissesReturnReportsNothingAndThePredicateHandsKeysOn)
{
    CustomTitleBar bar;
    bar.setBounds (0, 0, 1728, 48);
    Recorder r;
    r.attach (bar);
    // False suppresses the change notification, so no search report gets mixed into the key
    // checks.
    bar.searchEditor.setText ("abc", false);

    EXPECT_TRUE (bar.searchEditor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    deliverFieldMessages();
    EXPECT_EQ (r.calls["SearchDismissed"], 1);
    EXPECT_TRUE (bar.searchEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    deliverFieldMessages();
    // The single call is the dismissal from Escape above. The field consumes Return but triggers
    // no callback for it.
    EXPECT_EQ (r.total(), 1) << "Return is left to the owner";

    bool resultsShown = true;
    // The predicate reads the variable by reference on every key, so the loop below can switch
    // between shown and hidden results without setting it again.
    bar.searchEditor.passNavigationKeys = [&resultsShown] { return resultsShown; };
    struct Case { juce::KeyPress key; bool handedOn; };
    const Case cases[] = {
        { juce::KeyPress (juce::KeyPress::upKey), true },       { juce::KeyPress (juce::KeyPress::downKey), true },
        { juce::KeyPress (juce::KeyPress::escapeKey), true },   { juce::KeyPress (juce::KeyPress::returnKey), true },
        { juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0), false },
        { juce::KeyPress (juce::KeyPress::leftKey), false },    { juce::KeyPress ('q', 0, 'q'), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key.getTextDescription());
        resultsShown = false;
        // Each key is tried twice, and the result with hidden results is the baseline. With
        // results shown, a navigation key must return false so that it travels on, and any other
        // key must behave as in the baseline. Return with Shift counts as one of the others.
        const bool keptWhileHidden = bar.searchEditor.keyPressed (c.key);
        if (c.handedOn)
            EXPECT_TRUE (keptWhileHidden) << "the field keeps its keys while no results are shown";
        resultsShown = true;
        EXPECT_EQ (bar.searchEditor.keyPressed (c.key), c.handedOn ? false : keptWhileHidden);
    }
    deliverFieldMessages();
    // One dismissal comes from the Escape before the loop and one from the loop's pass with hidden
    // results. The pass with results shown adds none.
    EXPECT_EQ (r.calls["SearchDismissed"], 2) << "only the Escape the field kept was reported";
}

TEST (CustomTitleBar, FocusWidthSwitchesAtOnceAndTheGlowTurnsAroundWithoutAJump)
{
    FakeClock clock;
    CustomTitleBar bar;
    bar.setBounds (0, 0, 1728, 48);

    bar.setSearchFocused (true);
    EXPECT_EQ (bar.searchEditor.getWidth(), 340);
    clock.advance (100);
    const float mid = bar.getSearchFocusProgress();
    EXPECT_GT (mid, 0.1f);
    EXPECT_LT (mid, 0.9f);

    bar.setSearchFocused (false);
    EXPECT_EQ (bar.searchEditor.getWidth(), 240) << "the width follows at once";
    // One short frame is enough to tell a turn from a restart. As mid is below 0.9, a glow that
    // began again from 1 would be more than 0.1 away and miss the tolerance of 0.05.
    clock.advance (1);
    EXPECT_NEAR (bar.getSearchFocusProgress(), mid, 0.05f) << "the glow turns from where it was";
    clock.advance (300);
    EXPECT_FLOAT_EQ (bar.getSearchFocusProgress(), 0.0f);

    bar.setSearchFocused (false); // already unfocused: nothing starts
    clock.advance (50);
    EXPECT_FLOAT_EQ (bar.getSearchFocusProgress(), 0.0f);
}

TEST (CustomTitleBar, SettingsClickReportsThenSpinsAndASecondClickRestartsTheSpin)
{
    // The fake time does not move while the message loop runs, so the real time spent waiting for
    // a click does not turn the gear.
    FakeClock clock;
    CustomTitleBar bar;
    bar.setBounds (0, 0, 1728, 48);
    // Starts at a value the gear never has, so the check for 0 only passes once the handler has
    // stored an angle.
    float angleAtReport = -1.0f;
    int reports = 0;
    bar.onSettingsClicked = [&] { ++reports; angleAtReport = bar.getGearAngle(); };
    auto* settings = bar.findButton ("Settings");

    // triggerClick() only posts the click, so the handler runs later from the message loop.
    settings->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reports == 1; }, 5000));
    EXPECT_FLOAT_EQ (angleAtReport, 0.0f) << "reported before the spin starts";
    clock.advance (500);
    const float halfway = bar.getGearAngle();
    EXPECT_GT (halfway, 180.0f);
    EXPECT_FALSE (settings->getTransform().isIdentity());

    // Clicked while the first spin is still past 180 degrees. A spin that simply went on would
    // fail the limit of 10 degrees checked one millisecond later.
    settings->triggerClick();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return reports == 2; }, 5000));
    clock.advance (1);
    EXPECT_LT (bar.getGearAngle(), 10.0f) << "the second spin starts again from 0 degrees";

    clock.advance (1000);
    // The finished spin ends at 0 and not at 360, and the button's transform is reset with it, so
    // no rotation is left behind.
    EXPECT_FLOAT_EQ (bar.getGearAngle(), 0.0f);
    EXPECT_TRUE (settings->getTransform().isIdentity());
}

TEST (CustomTitleBar, AccountButtonShowsThePersonIconOrTheUsersLetter)
{
    CustomTitleBar bar;
    auto* account = dynamic_cast<juce::DrawableButton*> (bar.findButton ("Account"));
    ASSERT_NE (account, nullptr);
    EXPECT_EQ (bar.getAvatar().getShown(), AccountAvatar::Shown::personIcon);
    // The person icon is not an image drawable, while the user's letter is one. The cast is how
    // this test tells the two apart.
    EXPECT_EQ (dynamic_cast<juce::DrawableImage*> (account->getNormalImage()), nullptr);

    // The var created from this pointer shares ownership by reference count, so the object is not
    // deleted by hand.
    auto* user = new juce::DynamicObject();
    // An empty display name falls back to the user name, which is why the tooltip is expected to
    // read "maria".
    user->setProperty ("displayName", "");
    user->setProperty ("username", "maria");
    bar.getAvatar().getLogin = [u = juce::var (user)] { return AccountAvatar::Login { "token", u }; };
    bar.refreshAccountState();
    EXPECT_EQ (account->getTooltip(), "maria");
    auto* letter = dynamic_cast<juce::DrawableImage*> (account->getNormalImage());
    ASSERT_NE (letter, nullptr);
    EXPECT_EQ (letter->getImage().getWidth(), 64);

    // Without a login source the account counts as signed out. The button follows on the next
    // refresh, with the icon and the plain tooltip back in place.
    bar.getAvatar().getLogin = nullptr; // signed out
    bar.refreshAccountState();
    EXPECT_EQ (dynamic_cast<juce::DrawableImage*> (account->getNormalImage()), nullptr);
    EXPECT_EQ (account->getTooltip(), "Account");
}
} // namespace customtitlebartest
