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
