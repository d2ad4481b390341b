/*
 * Checks the first-start set-up from its parts up to the whole: the import progress overlay and
 * the folder-choosing panel are tried alone, then the object that shows both is run against a real
 * library and sidebar. In the whole flow, folders given to the panel pass through its start button
 * to an import, which puts up the overlay, scans on and ends with a notification. Scans and posted
 * work reach the test through the message loop, so a check made before the loop runs sees just the
 * immediate effect of a call, and a check after it sees the finished state. The tests of the whole
 * flow share a rig that owns the set-up and records its notifications.
 */
#include <gtest/gtest.h>
#include "SidebarRig.h"
#include "UI/FirstLaunchSetup.h"
#include "UI/Theme/Theme.h"

namespace
{
// Expected text goes through the same translation lookup at the moment of comparison, so the
// checks don't depend on which language is in force.
juce::String scanned (int n) { return juce::String (n) + " " + TRANS ("TracksScanned"); }

// Builds a single left press without a drag. The position is in the coordinates of `c`, which is
// both the event's component and its originator, so the handler can be called directly with no
// window on screen.
juce::MouseEvent pressAt (juce::Component& c, int x, int y)
{
    const juce::Point<float> p ((float) x, (float) y);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys::leftButtonModifier, 1.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(), p, juce::Time::getCurrentTime(), 1, false);
}
} // namespace

//==================================================================================================
TEST (ImportProgressOverlay, CountShowsChangesOnlyAndNeverResets)
{
    ImportProgressOverlay overlay ("/music/My Albums");
    overlay.setSize (1728, 972);
    EXPECT_EQ (overlay.getCountLabel().getText(), scanned (0));
    EXPECT_EQ (overlay.getFolderLabel().getText(), "My Albums");

    // A burst between two ticks shows once, with the final count.
    for (int i = 0; i < 1000; ++i)
        ++overlay.scannedCount;
    // Still the old text: raising the counter doesn't touch the label. The loop handles no
    // messages here, so no real timer tick can slip in before the explicit timerCallback() below.
    EXPECT_EQ (overlay.getCountLabel().getText(), scanned (0));
    overlay.timerCallback();
    EXPECT_EQ (overlay.getCountLabel().getText(), scanned (1000));

    // A second folder fed into the same overlay keeps counting up.
    overlay.scannedCount += 5;
    overlay.timerCallback();
    EXPECT_EQ (overlay.getCountLabel().getText(), scanned (1005));

    int cancels = 0;
    overlay.onCancel = [&] { ++cancels; };
    overlay.getCancelButton().triggerClick(); // a click is a posted message
    ASSERT_TRUE (korvotest::runPostedMessages (2));
    EXPECT_EQ (cancels, 1);
}

TEST (ImportProgressOverlay, PanelKeepsItsSizeInASmallWindow)
{
    // The panel is centred and keeps its 360 x 230 even when it doesn't fit. For 1728 x 972 its
    // corner is (1728 - 360) / 2 = 684 and (972 - 230) / 2 = 371; for 200 x 100 it is -80 and -65,
    // so the panel sticks out evenly on both sides.
    const std::pair<juce::Rectangle<int>, juce::Rectangle<int>> cases[] = {
        { { 0, 0, 1728, 972 }, { 684, 371, 360, 230 } },
        { { 0, 0, 200, 100 }, { -80, -65, 360, 230 } },
    };
    for (const auto& [window, panel] : cases)
    {
        ImportProgressOverlay overlay ("/x");
        overlay.setBounds (window);
        EXPECT_EQ (overlay.getPanelBounds(), panel);
        EXPECT_EQ (overlay.getCancelButton().getWidth(), 100);
    }
}

//==================================================================================================
TEST (FirstLaunchSetupWindow, CollectsEachExistingFolderOnce)
{
    korvotest::TempDir tmp;
    const auto a = tmp.file ("Music A"), b = tmp.file ("music b");
    a.createDirectory();
    b.createDirectory();
    const auto file = a.getChildFile ("song.flac");
    // The file has to exist, so that it is turned down for not being a folder and not for being
    // missing.
    file.replaceWithText ("x");

    FirstLaunchSetupWindow window ([] (const juce::Array<juce::File>&) {});
    window.setSize (1728, 924);
    EXPECT_FALSE (window.getStartButton().isEnabled());
    EXPECT_TRUE (window.getEmptyLabel().isVisible());
    EXPECT_EQ (window.getStartButton().findColour (juce::TextButton::buttonColourId), Theme::Colours::inputBg);

    // A file dropped with a folder adds only the folder; the same folder again and a path that
    // does not exist add nothing; a folder whose name differs only in letter case is another one.
    const auto upper = tmp.file ("MUSIC A");
    upper.createDirectory();
    window.filesDropped ({ file.getFullPathName(), a.getFullPathName() }, 10, 10);
    window.addFolders ({ a, tmp.file ("gone") });
    window.filesDropped ({ b.getFullPathName(), upper.getFullPathName() }, 10, 10);
    // Order counts too: the first drop gives `a`, addFolders() gives nothing new, and the second
    // drop appends `b` and then `upper`.
    ASSERT_EQ (window.getSelectedFolders(), (juce::Array<juce::File> { a, b, upper }));
    EXPECT_TRUE (window.getStartButton().isEnabled());
    EXPECT_FALSE (window.getEmptyLabel().isVisible());
    EXPECT_EQ (window.getStartButton().findColour (juce::TextButton::buttonColourId), Theme::Colours::white);
    // A drag that carries no folder is refused before any drop.
    EXPECT_FALSE (window.isInterestedInFileDrag ({ file.getFullPathName() }));

    // The chooser's answer goes through the same rules.
    window.chooseFolder = [&] (std::function<void (const juce::File&)> answer) { answer (file); };
    // The replaced chooser answers within this call, so no native dialog opens. Its answer is the
    // song file, an existing path that is no folder, and the count stays at 3.
    window.addFolder();
    EXPECT_EQ (window.getSelectedFolders().size(), 3);
}

TEST (FirstLaunchSetupWindow, DismissedByEscapeOrAPressOutsideThePanel)
{
    struct Case
    {
        const char* what;
        std::function<bool (FirstLaunchSetupWindow&)> act;  // returns whether a key was consumed
        // `consumed` has a meaning just for the key cases; a mouse press has no such result, so
        // those cases return false.
        bool dismissed, consumed;
    };
    const Case cases[] = {
        { "escape", [] (FirstLaunchSetupWindow& w) { return w.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); }, true, true },
        { "other key", [] (FirstLaunchSetupWindow& w) { return w.keyPressed (juce::KeyPress ('a')); }, false, false },
        { "press outside", [] (FirstLaunchSetupWindow& w) { w.mouseDown (pressAt (w, 5, 5)); return false; }, true, false },
        { "press inside", [] (FirstLaunchSetupWindow& w)
          {
              const auto c = w.getPanelBounds().getCentre();
              w.mouseDown (pressAt (w, c.x, c.y));
              return false;
          }, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        FirstLaunchSetupWindow window ([] (const juce::Array<juce::File>&) {});
        window.setSize (1728, 924);
        // A new component starts out hidden, so without this the visibility check would pass for a
        // dismissal that did nothing.
        window.setVisible (true);
        int closes = 0;
        window.onClose = [&] { ++closes; };
        EXPECT_EQ (c.act (window), c.consumed);
        EXPECT_EQ (closes, c.dismissed ? 1 : 0);
        EXPECT_EQ (window.isVisible(), ! c.dismissed);
    }
}

TEST (FirstLaunchSetupWindow, LayoutInSmallWindowsAndIntroWrapping)
{
    const std::pair<int, int> sizes[] = { { 1728, 924 }, { 400, 500 }, { 300, 300 } };
    for (auto [w, h] : sizes)
    {
        FirstLaunchSetupWindow window ([] (const juce::Array<juce::File>&) {});
        window.setSize (w, h);
        // The panel is at most 480 x 580 and shrinks with the window: 400 x 500 gives a panel of
        // 400 x 500, 300 x 300 one of 300 x 300. The folder list must keep 140 pixels of height
        // even there.
        EXPECT_EQ (window.getPanelBounds().getWidth(), juce::jmin (w, 480)) << w;
        EXPECT_EQ (window.getPanelBounds().getHeight(), juce::jmin (h, 580)) << h;
        EXPECT_GE (window.getFolderList().getHeight(), 140) << w << "x" << h;
        EXPECT_EQ (window.getEmptyLabel().getBounds(), window.getFolderList().getBounds());
    }

    const auto font = Theme::Fonts::getBodyFont (14.0f);
    // One pixel of slack lets "alpha beta" fit despite rounding, while "alpha beta gamma" must
    // break after the second word.
    const float width = font.getStringWidthFloat ("alpha beta") + 1.0f;
    const std::pair<juce::String, juce::String> cases[] = {
        { "", "" },
        { "   ", "" },
        { "alpha beta gamma", "alpha beta\ngamma" },
        { "alpha  beta", "alpha beta" },
        { "a extraordinarilylongwordthatcannotfit b", "a\nextraordinarilylongwordthatcannotfit\nb" },
    };
    for (const auto& [text, wrapped] : cases)
        EXPECT_EQ (FirstLaunchSetupWindow::wrapText (text, font, width), wrapped) << text;
}

// The panel wraps its introduction itself; a line the label's own text area cannot hold would be
// wrapped again by the label, leaving a word alone on a line of its own.
TEST (FirstLaunchSetupWindow, EveryWrappedIntroLineFitsTheLabelInEveryLanguage)
{
    const auto languages = korvotest::testSourceDir().getSiblingFile ("Assets").getChildFile ("lang");
    const auto files = languages.findChildFiles (juce::File::findFiles, false, "*.txt");
    ASSERT_FALSE (files.isEmpty());
    for (const auto& file : files)
    {
        // JUCE takes ownership of the new mappings and frees the previous ones. They are set
        // before the window is built, so that its texts are looked up in this language.
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (file.loadFileAsString(), false));
        // The first width gives the panel its full 480; the others make it as narrow as the
        // window. The height of 700 leaves room for the full 580, so width alone varies.
        for (const int width : { 1728, 400, 330, 300 })
        {
            FirstLaunchSetupWindow window ([] (const juce::Array<juce::File>&) {});
            window.setSize (width, 700);
            const auto& label = window.getIntroLabel();
            // The label draws inside its border, so the width a line may take is less than the
            // label's own.
            const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds()).getWidth();
            // A single word wider than the panel (Thai runs its words together) keeps a line of its own.
            for (const auto& line : juce::StringArray::fromLines (label.getText()))
                if (line.containsChar (' '))
                    EXPECT_LE (label.getFont().getStringWidthFloat (line), (float) area)
                        << file.getFileName() << " at " << width << ": " << line;
        }
    }
    // The mappings are global to the process; dropping them keeps the last file's language out of
    // the tests that run later.
    juce::LocalisedStrings::setCurrentMappings (nullptr);
}

//==================================================================================================
namespace
{
struct SetupRig : korvotest::SidebarRig
{
    SetupRig()
    {
        setup = std::make_unique<FirstLaunchSetup> (FirstLaunchSetup::Host {
            owner, library, *sidebar, formats,
            [this] (const juce::String& title, const juce::String& message) { notifications.add (title + ": " + message); },
            [] { return 48; } });
    }

    // `notifications` is declared after `setup` and would be destroyed before it. Ending the
    // set-up here first means its notify callback can't reach an array that is already gone.
    ~SetupRig() override { setup.reset(); }

    std::unique_ptr<FirstLaunchSetup> setup;
    juce::StringArray notifications;
};
} // namespace

TEST (FirstLaunchSetup, OnePanelAtATimeShownBelowTheTitleBar)
{
    SetupRig rig;
    rig.setup->show();
    auto* first = rig.setup->getWindow();
    rig.setup->show();
    EXPECT_EQ (rig.setup->getWindow(), first);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return first->isVisible(); }, 5000));
    EXPECT_EQ (first->getParentComponent(), &rig.owner);
    // The 48 comes from the host's last callback: the panel starts that far down and gives up the
    // same height, 972 - 48 = 924.
    EXPECT_EQ (first->getBounds(), juce::Rectangle<int> (0, 48, 1728, 972 - 48));

    // A question waiting for the panel is asked only once it has gone (after the panel's own
    // message); with no panel up it is asked at once.
    int asked = 0;
    rig.setup->afterPanelCloses ([&] { ++asked; });
    // The condition is never true, so this simply runs the loop for 50 ms, giving a question asked
    // too early the chance to show up.
    korvotest::runMessageLoopUntil ([] { return false; }, 50);
    EXPECT_EQ (asked, 0);

    // Dismissed: nothing is imported and a new panel may open at once.
    first->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    // The panel is gone as soon as the key is handled, but the waiting question comes through a
    // later message, hence still 0 on the next line.
    EXPECT_EQ (rig.setup->getWindow(), nullptr);
    EXPECT_EQ (asked, 0);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return asked == 1; }, 5000));
    rig.setup->afterPanelCloses ([&] { ++asked; });
    EXPECT_EQ (asked, 2);
    rig.setup->show();
    EXPECT_NE (rig.setup->getWindow(), nullptr);
    EXPECT_TRUE (rig.library.getLibraryFolders().isEmpty());
}

TEST (FirstLaunchSetup, ImportScansEveryFolderInTurnEvenAfterCancel)
{
    for (const bool cancel : { false, true })
    {
        SCOPED_TRACE (cancel ? "cancelled overlay" : "overlay to the end");
        SetupRig rig;
        const auto a = rig.tmp.file ("Lib/Alpha"), b = rig.tmp.file ("Lib/Beta");
        for (int i = 0; i < 6; ++i)
            rig.addTrack ("Lib/Alpha/a" + juce::String (i) + ".wav");
        for (int i = 0; i < 4; ++i)
            rig.addTrack ("Lib/Beta/sub/b" + juce::String (i) + ".wav");

        rig.setup->show();
        rig.setup->getWindow()->addFolders ({ a, b });
        rig.setup->getWindow()->getStartButton().onClick(); // as a click does, without waiting for the message loop
        // Panel and overlay change places within the click itself, before any message is handled.
        EXPECT_EQ (rig.setup->getWindow(), nullptr);
        ASSERT_NE (rig.setup->getOverlay(), nullptr);
        EXPECT_EQ (rig.setup->getOverlay()->getBounds(), rig.owner.getLocalBounds());
        if (cancel)
        {
            rig.setup->getOverlay()->getCancelButton().onClick();
            // The overlay goes on the next message (its own button is running); the import goes on.
            EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return rig.setup->getOverlay() == nullptr; }, 10000));
        }

        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rig.setup->isImporting(); }, 30000));
        EXPECT_EQ (rig.setup->getOverlay(), nullptr);
        EXPECT_EQ (rig.library.getLibraryFolders(), (juce::Array<juce::File> { a, b }));
        EXPECT_EQ (rig.library.getStats().trackCount, 10);
        // Comparing the whole array also proves there was a single notification: one total of 6 +
        // 4 = 10 for both folders, not one per folder.
        EXPECT_EQ (rig.notifications, juce::StringArray (TRANS ("LibraryUpdated") + ": 10 " + TRANS ("TrackCount")));
        EXPECT_GE (rig.sidebar->findFolderPlaylistIndexByPath (b.getChildFile ("sub").getFullPathName()), 0);
        // One watcher per chosen folder; Beta's subfolder gets a sidebar entry but no watcher of
        // its own.
        EXPECT_EQ (rig.library.getNumFolderWatchers(), 2);
        // The count is read from the set-up, so it reaches 10 even when the overlay went away
        // early.
        EXPECT_EQ (rig.setup->getScannedCount(), 10);
    }
}

TEST (FirstLaunchSetup, OverlayCountGrowsAcrossFolders)
{
    SetupRig rig;
    const auto a = rig.tmp.file ("Lib/Alpha"), b = rig.tmp.file ("Lib/Beta");
    for (int i = 0; i < 3; ++i)
    {
        rig.addTrack ("Lib/Alpha/a" + juce::String (i) + ".wav");
        rig.addTrack ("Lib/Beta/b" + juce::String (i) + ".wav");
    }
    // Starts the import directly, without a panel, and the overlay names the first folder of the
    // list.
    rig.setup->complete ({ a, b });
    ASSERT_NE (rig.setup->getOverlay(), nullptr);
    EXPECT_EQ (rig.setup->getOverlay()->getFolderLabel().getText(), "Alpha");
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! rig.setup->isImporting(); }, 30000));
    // Every track of both folders is counted once, though the folders were new to the library.
    EXPECT_EQ (rig.setup->getScannedCount(), 6);
}
