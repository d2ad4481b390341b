// Where the keyboard focus is, in the real main window and its settings window: Tab and the
// arrows put a ring around the control (a list: its current row), read back from pictures of the
// windows; a mouse press takes it away, and a click that moves the focus shows none.

#include "Gui/WindowTestKit.h"
#include "UI/CustomTitleBar.h"
#include "UI/DialogManager.h"
#include "UI/SidebarFolderTree.h"
#include "UI/SidebarManager.h"
#include "UI/Shell/MenuCommandManager.h"
#include "UI/Theme/Theme.h"

using korvotest::runMessageLoopUntil;

namespace
{
// The smallest rectangle holding every pixel of the ring's blue in a picture of the component
// (empty when there is none).
juce::Rectangle<int> ringPixels (juce::Component& c)
{
    const auto image = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const auto blue = Theme::Colours::focusOutline;
    const auto near = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= 3; };
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = data.getPixelColour (x, y);
            if (near (p.getRed(), blue.getRed()) && near (p.getGreen(), blue.getGreen()) && near (p.getBlue(), blue.getBlue()))
            {
                left = juce::jmin (left, x);
                top = juce::jmin (top, y);
                right = juce::jmax (right, x);
                bottom = juce::jmax (bottom, y);
            }
        }
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

// A ring hugs the area: it holds all of it and reaches no more than a few pixels past it.
bool ringsAround (juce::Rectangle<int> ring, juce::Rectangle<int> area)
{
    return ! ring.isEmpty() && ring.contains (area.reduced (3)) && area.expanded (6).contains (ring);
}

juce::String describe (juce::Rectangle<int> r)
{
    return r.isEmpty() ? juce::String ("no ring") : "a ring at " + r.toString();
}

class KeyboardFocusRingTest : public korvotest::PlainMainWindowTest
{
protected:
    void setUpOverWindow() override
    {
        ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (*main->mc));
        ASSERT_TRUE (korvotest::importThroughWindow (*main->mc, korvotest::makeSilentFolder (tmp.file ("Music"), { "a", "b", "c" })));
        ASSERT_TRUE (windowHasTheKeyboard (main->window));
    }
    void TearDown() override
    {
        if (main != nullptr && main->mc != nullptr)
            if (auto* dialogs = main->mc->getDialogManager(); dialogs != nullptr && dialogs->getSettingsPanel() != nullptr)
                dialogs->getSettingsPanel()->setVisible (false);
        main.reset();
    }

    static bool windowHasTheKeyboard (juce::Component& window)
    {
        return runMessageLoopUntil ([&window]
        {
            window.toFront (true);
            return window.getPeer() != nullptr && window.getPeer()->isFocused();
        }, 10000);
    }
};
} // namespace

// Tab onto a title-bar button rings it; a press of the mouse takes the ring away. Tab onto the
// sidebar's folder list and Down: the ring goes round the row that became current. A click on
// a row gives the list the focus too, and shows nothing.
TEST_F (KeyboardFocusRingTest, TabAndTheArrowsRingTheFocusAndTheMouseHidesIt)
{
    auto& mc = *main->mc;
    auto& window = main->window;
    auto& peer = *window.getPeer();
    auto& button = mc.getTitleBar()->accountButton;
    auto& list = mc.getSidebarManager()->getFolderList().getListBox();
    ASSERT_GE (list.getModel()->getNumRows(), 1);
    const auto inMain = [&mc] (juce::Component& c, juce::Rectangle<int> r) { return mc.getLocalArea (&c, r); };

    mc.grabKeyboardFocus();
    ASSERT_TRUE (korvotest::runPostedMessages());
    EXPECT_TRUE (ringPixels (mc).isEmpty()) << "before any key: " << describe (ringPixels (mc));

    ASSERT_TRUE (korvotest::tabUntilFocused (peer, button));
    const auto buttonArea = inMain (button, button.getLocalBounds());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ringsAround (ringPixels (mc), buttonArea); }, 5000))
        << "around the button at " << buttonArea.toString() << ": " << describe (ringPixels (mc));

    korvotest::clickOnPeer (peer, window, mc, mc.getLocalBounds().getCentre());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ringPixels (mc).isEmpty(); }, 5000)) << "after a click: " << describe (ringPixels (mc));

    ASSERT_TRUE (windowHasTheKeyboard (window));
    mc.grabKeyboardFocus();
    ASSERT_TRUE (korvotest::runPostedMessages());
    ASSERT_TRUE (korvotest::tabUntilFocused (peer, list));
    korvotest::pressOnPeer (peer, juce::KeyPress::downKey);
    const int row = list.getLastRowSelected();
    ASSERT_GE (row, 0) << "Down made no row current";
    const auto rowArea = inMain (list, list.getRowPosition (row, true));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ringsAround (ringPixels (mc), rowArea); }, 5000))
        << "around row " << row << " at " << rowArea.toString() << ": " << describe (ringPixels (mc));

    // A click into the list takes the focus there, as Tab did: a pointer user sees no ring.
    korvotest::clickOnPeer (peer, window, list, list.getRowPosition (row, true).getCentre());
    ASSERT_TRUE (runMessageLoopUntil ([&] { return list.hasKeyboardFocus (false) && ringPixels (mc).isEmpty(); }, 5000))
        << "after a click on the row: " << describe (ringPixels (mc));
    // Nor do keys that move nothing (the window's shortcuts) bring it back.
    korvotest::pressOnPeer (peer, juce::KeyPress::escapeKey);
    ASSERT_TRUE (korvotest::runPostedMessages());
    EXPECT_TRUE (ringPixels (mc).isEmpty()) << "after Escape: " << describe (ringPixels (mc));
}

// Tab onto the folders' plus button and onto the transport bar's cover, title, volume slider
// and seek bar rings each of them.
TEST_F (KeyboardFocusRingTest, ThePlusAndTheTransportBarsStopsAreRingedWhenTabReachesThem)
{
    auto& mc = *main->mc;
    auto& peer = *main->window.getPeer();
    auto& info = mc.getBottomBar().infoButton;
    const std::pair<const char*, juce::Component*> stops[] = {
        { "the folders' plus", &mc.getSidebarManager()->getFolderList().getAddButton() },
        { "the cover", &info.cover },
        { "the title", &info.titleStop },
        { "the volume slider", &mc.getBottomBar().volumeSlider },
        { "the seek bar", &mc.getBottomBar().seekBar },
    };
    for (const auto& [name, stop] : stops)
    {
        SCOPED_TRACE (name);
        mc.grabKeyboardFocus();
        ASSERT_TRUE (korvotest::runPostedMessages());
        ASSERT_TRUE (korvotest::tabUntilFocused (peer, *stop));
        const auto area = mc.getLocalArea (stop, stop->getLocalBounds());
        EXPECT_TRUE (runMessageLoopUntil ([&] { return ringsAround (ringPixels (mc), area); }, 5000))
            << "around " << area.toString() << ": " << describe (ringPixels (mc));
    }
}

// Tab onto the sidebar's entries rings the entry of the page on show; Down moves the ring to the
// next entry, whose page opens on Return while the ring stays round it.
TEST_F (KeyboardFocusRingTest, TheSidebarEntriesRingTheEntryTheKeysAreOn)
{
    auto& mc = *main->mc;
    auto& peer = *main->window.getPeer();
    auto& nav = mc.getNavList();
    // All Music on show, as a click on its entry shows it.
    nav.setSelectedRow (3);
    ASSERT_EQ (mc.getCurrentView(), MainView::AllMusic);
    // The band of an entry's row: a ring round the entry lies in it (a few pixels over its top
    // and bottom edges at most) and spans most of its width.
    const auto entryRow = [&mc, &nav] (int row)
    {
        const int height = row == nav.getExpandedRow() ? nav.getModel()->selectedRowHeight : nav.getModel()->rowHeight;
        return mc.getLocalArea (&nav, juce::Rectangle<int> (0, nav.getRowTops()[(size_t) row], nav.getWidth(), height));
    };
    const auto ringsEntry = [&] (int row)
    {
        const auto ring = ringPixels (mc), band = entryRow (row);
        return ! ring.isEmpty() && band.expanded (0, 6).contains (ring) && ring.getHeight() >= band.getHeight() - 6
               && ring.getWidth() >= band.getWidth() / 2;
    };

    mc.grabKeyboardFocus();
    ASSERT_TRUE (korvotest::runPostedMessages());
    ASSERT_TRUE (korvotest::tabUntilFocused (peer, nav));
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ringsEntry (3); }, 5000))
        << "round All Music at " << entryRow (3).toString() << ": " << describe (ringPixels (mc));

    korvotest::pressOnPeer (peer, juce::KeyPress::downKey);
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ringsEntry (4); }, 5000))
        << "round All Videos at " << entryRow (4).toString() << ": " << describe (ringPixels (mc));
    korvotest::pressOnPeer (peer, juce::KeyPress::downKey);
    korvotest::pressOnPeer (peer, juce::KeyPress::returnKey);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return nav.getSelectedRow() == 5; }, 5000)) << "Favorites did not open";
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ringsEntry (5); }, 5000))
        << "round Favorites at " << entryRow (5).toString() << ": " << describe (ringPixels (mc));
}

// The settings window it opens: Tab onto the search field shows no ring (the field shows its
// focus itself), Tab onto the next control rings it in the window's own picture, and a click in
// the window takes the ring away.
TEST_F (KeyboardFocusRingTest, TheSettingsWindowShowsTheRingToo)
{
    auto& mc = *main->mc;
    ASSERT_TRUE (mc.perform (juce::ApplicationCommandTarget::InvocationInfo (MenuCommandManager::settingsCommand)));
    auto* panel = mc.getDialogManager()->getSettingsPanel();
    ASSERT_TRUE (panel != nullptr && panel->isVisible());
    ASSERT_TRUE (windowHasTheKeyboard (*panel));
    auto& content = *panel->getContentComponent();
    auto& peer = *panel->getPeer();

    // Opened, the window holds the keyboard itself; Tab enters its search field, which shows its
    // focus itself, and the next Tab the control after it.
    if (! panel->hasKeyboardFocus (false))
        panel->grabKeyboardFocus();
    ASSERT_TRUE (korvotest::runPostedMessages());
    korvotest::pressOnPeer (peer, juce::KeyPress::tabKey);
    ASSERT_TRUE (panel->getSearchBox().hasKeyboardFocus (false));
    ASSERT_TRUE (korvotest::runPostedMessages());
    EXPECT_TRUE (ringPixels (content).isEmpty()) << "on the search field: " << describe (ringPixels (content));
    korvotest::pressOnPeer (peer, juce::KeyPress::tabKey);
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_TRUE (focused != nullptr && content.isParentOf (focused));
    ASSERT_EQ (dynamic_cast<juce::TextEditor*> (focused), nullptr);
    const auto area = content.getLocalArea (focused, focused->getLocalBounds());
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ringsAround (ringPixels (content), area); }, 5000))
        << typeid (*focused).name() << " at " << area.toString() << ": " << describe (ringPixels (content));

    korvotest::clickOnPeer (peer, *panel, content, { content.getWidth() - 20, content.getHeight() - 20 });
    EXPECT_TRUE (runMessageLoopUntil ([&] { return ringPixels (content).isEmpty(); }, 5000))
        << "after a click: " << describe (ringPixels (content));
}
