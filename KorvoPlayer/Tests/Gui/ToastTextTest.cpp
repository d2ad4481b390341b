// A toast shows its whole message, as drawn: a path to where a damaged file was kept is read in
// full, broken over lines, and the toasts stacked over a window stay apart and clear of the
// transport bar however many lines each one takes.
#include "Gui/DrawnTexts.h"
#include "Gui/WindowTestKit.h"
#include "UI/Controls/NotificationManager.h"
#include "UI/PageManager.h"
#include "UI/Theme/Theme.h"

using korvotest::runMessageLoopUntil;

namespace toasttext
{
juce::String withoutSpaces (const juce::String& s) { return s.removeCharacters (" \t\r\n"); }

// The message as the toast draws it (its lines in the secondary text colour, one after the
// other, spaces left out: the reader guesses them from the gaps), whether a line runs out of
// the toast, and whether one is squeezed narrower than the font draws it.
struct Shown
{
    juce::String message;
    bool outside = false, squeezed = false;
};

Shown shownMessage (NotificationToast& toast)
{
    std::vector<korvotest::DrawnRun> runs;
    korvotest::paintRecorded (toast, runs);
    Shown shown;
    const auto secondary = Theme::Colours::textSecondary;
    for (const auto& run : runs)
    {
        const auto c = run.colour;
        if (c.getRed() != secondary.getRed() || c.getGreen() != secondary.getGreen() || c.getBlue() != secondary.getBlue())
            continue;
        shown.message << withoutSpaces (run.text);
        shown.outside = shown.outside || run.cutSideways || ! toast.getLocalBounds().contains (run.whole);
        shown.squeezed = shown.squeezed || run.font.getHorizontalScale() < 0.99f;
    }
    return shown;
}

std::vector<NotificationToast*> toastsOver (const juce::Component& parent)
{
    std::vector<NotificationToast*> found;
    auto& notes = NotificationManager::getInstance();
    for (int i = 0; i < notes.getNumVisibleToasts(); ++i)
        if (auto* t = notes.getVisibleToast (i); t != nullptr && t->getParentComponent() == &parent)
            found.push_back (t);
    return found;
}

// The toasts over the window: none over another nor over the transport bar.
void expectApartAndAboveTheBar (const juce::Component& parent)
{
    const auto toasts = toastsOver (parent);
    for (size_t i = 0; i < toasts.size(); ++i)
    {
        EXPECT_LE (toasts[i]->getBottom(), parent.getHeight() - 74) << toasts[i]->getTitle();
        for (size_t j = i + 1; j < toasts.size(); ++j)
            EXPECT_FALSE (toasts[i]->getBounds().intersects (toasts[j]->getBounds()))
                << toasts[i]->getTitle() << " " << toasts[i]->getBounds().toString() << " and " << toasts[j]->getTitle() << " "
                << toasts[j]->getBounds().toString();
    }
}
} // namespace toasttext

namespace tt = toasttext;

// The real window at its first start, at a common size.
class ToastTextOverWindow : public korvotest::PlainMainWindowTest
{
};

// A library that cannot be read is kept aside at the start; the toast that says so shows the
// whole path of the kept file, deep as the data folder may lie, and stays in sight over the pages
// the user opens while it shows.
TEST (ToastText, TheDamagedLibrarysToastShowsTheWholePathOfTheKeptFile)
{
    if (! korvotest::hasDisplay())
        GTEST_SKIP() << "needs a display";
    korvotest::TempDir temp;
    const auto data = temp.file ("a-folder-for-the-players-data-with-a-long-name/and-another-one-below-it/data");
    ASSERT_TRUE (data.createDirectory().wasOk());
    juce::MemoryBlock bytes;
    juce::Random random (4711);
    bytes.setSize (9000);
    for (size_t i = 0; i < bytes.getSize(); ++i)
        bytes[i] = (char) random.nextInt (256);
    ASSERT_TRUE (data.getChildFile ("library.db").replaceWithData (bytes.getData(), bytes.getSize()));

    korvotest::ShippedLanguages languages;
    ASSERT_EQ (languages.choose (0), "English");
    SharedSettings::shutdown();
    juce::File previousData;
    auto mc = korvotest::makeWindowOver (data, previousData);
    ASSERT_NE (mc, nullptr);
    NotificationToast* kept = nullptr;
    for (auto* t : tt::toastsOver (*mc))
        if (t->getTitle() == TRANS ("LibraryFileDamaged"))
            kept = t;
    EXPECT_NE (kept, nullptr);
    if (kept != nullptr)
    {
        EXPECT_TRUE (kept->getMessage().contains (data.getFullPathName())) << kept->getMessage();
        EXPECT_TRUE (runMessageLoopUntil ([kept] { return kept->getState() == 1; }, 10000));
        const auto shown = tt::shownMessage (*kept);
        EXPECT_EQ (shown.message, tt::withoutSpaces (kept->getMessage()));
        EXPECT_FALSE (shown.outside) << kept->getBounds().toString();
        EXPECT_FALSE (shown.squeezed);
        tt::expectApartAndAboveTheBar (*mc);

        // With the welcome panel closed, a page the user opens next comes up beside it, not over it.
        EXPECT_TRUE (korvotest::closeOfferedWelcomePanel (*mc));
        const auto drawnOver = [&mc, kept]() -> juce::String
        {
            for (int i = mc->getIndexOfChildComponent (kept) + 1; i < mc->getNumChildComponents(); ++i)
                if (auto* c = mc->getChildComponent (i); c->isVisible() && c->getBounds().intersects (kept->getBounds()))
                    return juce::String (typeid (*c).name()) + " at " + c->getBounds().toString();
            return {};
        };
        auto& pages = *mc->getPageManager();
        for (const auto view : { MainView::Home, MainView::Statistics, MainView::History, MainView::AllMusic })
        {
            SCOPED_TRACE ((int) view);
            pages.showPageForView (view);
            EXPECT_TRUE (runMessageLoopUntil ([&] { return pages.getCurrentView() == view; }, 5000));
            EXPECT_EQ (drawnOver(), juce::String());
        }
    }

    korvotest::closeWindowOver (mc, previousData);
    SharedSettings::shutdown();
}

// Toasts of one line, of several and of a word longer than a line, stacked over a window and
// stacked again when one goes: each shows its whole message at the font's width (a label
// squeezed a long path narrower until it fit) and none lies over another.
TEST (ToastText, LongAndShortToastsStackApartAndShowTheirWholeMessage)
{
    auto& notes = NotificationManager::getInstance();
    notes.shutdown();
    juce::Component window;
    window.setSize (1000, 900);
    const juce::String messages[] = {
        "Short.",
        "A message of a few lines that says what went wrong, what was kept and what the user can do now to get it back again.",
        "/home/someone/.local/share/KorvoPlayer/some/deeper/folder/library.db.damaged-20270103-224000",
        "",
    };
    for (const auto& m : messages)
        notes.showInAppToast (&window, "T", m, NotificationToast::Style::Error, {}, nullptr);
    ASSERT_EQ ((int) tt::toastsOver (window).size(), 4);

    const auto check = [&window]
    {
        for (auto* t : tt::toastsOver (window))
        {
            SCOPED_TRACE (t->getMessage());
            const auto shown = tt::shownMessage (*t);
            EXPECT_EQ (shown.message, tt::withoutSpaces (t->getMessage()));
            EXPECT_FALSE (shown.outside) << t->getBounds().toString();
            EXPECT_FALSE (shown.squeezed);
        }
        tt::expectApartAndAboveTheBar (window);
    };
    check();
    tt::toastsOver (window)[0]->dismiss();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return tt::toastsOver (window).size() == 3; }, 5000));
    check();
    // The first toast's place is the lowest one.
    EXPECT_EQ (tt::toastsOver (window)[0]->getBottom(), 900 - 106);
    notes.shutdown();
}

namespace toasttext
{
// The pixels of `area` of the window as it paints now.
juce::Image shotOf (juce::Component& window, juce::Rectangle<int> area)
{
    return window.createComponentSnapshot (area, true, 1.0f).convertedToFormat (juce::Image::ARGB);
}

// The largest difference of a colour channel between two pictures of one size, and where.
std::pair<int, juce::Point<int>> largestDifference (const juce::Image& a, const juce::Image& b)
{
    std::pair<int, juce::Point<int>> found { 0, {} };
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const int d = juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                      std::abs (p.getBlue() - q.getBlue()));
            if (d > found.first)
                found = { d, { x, y } };
        }
    return found;
}
} // namespace toasttext

// A tall toast over the sidebar's last entries: where its title and message lie, nothing of what
// is under it shows, so its letters never mix with a label's. The labels beneath came through the
// card faintly, and read as a second text between the message's lines.
TEST_F (ToastTextOverWindow, NothingBeneathShowsThroughTheTitleAndMessage)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
    auto& notes = NotificationManager::getInstance();
    notes.shutdown();
    notes.showInAppToast (&mc, "The library file was damaged",
                          "It was kept as /home/someone/.local/share/KorvoPlayer/library.db.damaged-20270104-010253 and a new, "
                          "empty library was started. Add your music folders to fill it again.",
                          NotificationToast::Style::Error, { 0.3f, 0.3f, 600.0f }, nullptr);
    const auto toasts = tt::toastsOver (mc);
    ASSERT_EQ (toasts.size(), 1u);
    juce::Component::SafePointer<NotificationToast> toast = toasts[0];
    ASSERT_TRUE (runMessageLoopUntil ([&] { return toast != nullptr && toast->getState() == 1; }, 10000));

    // Where the toast draws its texts, in the window.
    std::vector<korvotest::DrawnRun> runs;
    korvotest::paintRecorded (*toast, runs);
    juce::Rectangle<int> texts;
    for (const auto& run : runs)
        texts = texts.isEmpty() ? run.whole : texts.getUnion (run.whole);
    ASSERT_GT (texts.getHeight(), 60) << "the message takes a single line";
    const auto area = texts.translated (toast->getX(), toast->getY());

    // What lies under those texts besides the toast: the sidebar's entries.
    std::vector<juce::Component::SafePointer<juce::Component>> beneath;
    for (auto* c : mc.getChildren())
        if (mc.getIndexOfChildComponent (c) < mc.getIndexOfChildComponent (toast) && c->isVisible() && c->getBounds().intersects (area))
            beneath.emplace_back (c);
    ASSERT_FALSE (beneath.empty());
    const auto showBeneath = [&] (bool show)
    {
        for (auto& c : beneath)
            if (c != nullptr)
                c->setVisible (show);
    };

    // The window's own pixels there, with and without those entries: what it draws over its
    // children (its sparkles) moves on at each paint, so the toast is laid over each picture.
    toast->setVisible (false);
    const auto under = tt::shotOf (mc, area);
    showBeneath (false);
    const auto bare = tt::shotOf (mc, area);
    showBeneath (true);
    toast->setVisible (true);
    ASSERT_GT (tt::largestDifference (under, bare).first, 60) << "nothing is drawn under the toast's texts";
    const auto withToast = [&] (const juce::Image& beneathTexts)
    {
        auto picture = beneathTexts.createCopy();
        juce::Graphics g (picture);
        g.setOrigin (toast->getPosition() - area.getPosition());
        toast->paintEntireComponent (g, false);
        return picture;
    };
    const auto [difference, at] = tt::largestDifference (withToast (under), withToast (bare));
    EXPECT_EQ (difference, 0) << "what is beneath shows at " << (at + area.getPosition()).toString() << " of the window";
    notes.shutdown();
}
