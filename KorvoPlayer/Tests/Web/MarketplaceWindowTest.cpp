// The tool marketplace window against the loopback registry.

#include "Support/StoreFake.h"
#include "Support/BinaryDataFolder.h"
#include "Support/TestUtil.h"
#include "Support/ZipFixtures.h"
#include "UI/PluginMarketplaceWindow.h"
#include "UI/Theme/Theme.h"
#include "Utils/AppPaths.h"
#include "Web/WebViewPageSetup.h"

#include <gtest/gtest.h>

namespace zips = korvotest::zips;
using MarketContent = PluginMarketplaceWindow::Content;
using State = MarketContent::PluginRow::State;

namespace marketplace_detail
{
struct MarketRig
{
    korvotest::TempDir dir;
    korvotest::StoreFake registry, files;
    std::optional<korvotest::ScopedEnv> raw, mirror;
    std::unique_ptr<PluginMarketplaceWindow> window;

    MarketRig()
    {
        AppPaths::setDataFolderOverride (dir.file ("data"));
        raw.emplace ("KORVO_TOOL_REGISTRY_URL", juce::String (registry.url()) + "/registry.json");
        mirror.emplace ("KORVO_TOOL_REGISTRY_MIRROR_URL", juce::String (registry.url()) + "/mirror.json");
        window = std::make_unique<PluginMarketplaceWindow>();
    }
    ~MarketRig()
    {
        window.reset();
        korvotest::restoreBinaryDataFolder();
    }
    MarketContent& content() { return window->getContent(); }

    juce::String row (const juce::String& id, const juce::String& version, const juce::MemoryBlock& zip)
    {
        const auto path = "/tools/" + id.toStdString() + ".zip";
        files.bytes ("GET " + path, zips::toString (zip));
        return "{\"id\":\"" + id + "\",\"name\":\"" + id + "\",\"version\":\"" + version + "\",\"download\":\""
               + juce::String (files.url() + path) + "\",\"sha256\":\"" + zips::sha256 (zip) + "\"}";
    }

    void load (const juce::StringArray& rows)
    {
        registry.text ("GET /registry.json", ("{\"plugins\":[" + rows.joinIntoString (",") + "]}").toStdString(), "application/json");
        content().loadRegistry();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([this] { return ! content().isFetching(); }, 30000));
    }

    void installTool (const juce::String& id, const juce::String& manifest)
    {
        const auto folder = WebViewPageSetup::toolsRoot().getChildFile (id);
        folder.getChildFile ("dist/index.html").create();
        if (manifest.isNotEmpty())
            folder.getChildFile ("plugin.json").replaceWithText (manifest);
    }
};
} // namespace marketplace_detail

using namespace marketplace_detail;

TEST (MarketplaceWindow, RowStatesButtonsAndTabs)
{
    MarketRig rig;
    auto& c = rig.content();
    c.setSize (720, 540);
    EXPECT_FALSE (c.getCopyButton().isVisible());

    rig.installTool ("noversion", "{\"id\":\"noversion\"}");
    rig.installTool ("newer", "{\"id\":\"newer\",\"version\":\"3.0.0\"}");
    rig.installTool ("same", "{\"id\":\"same\",\"version\":\"1.0\"}");
    rig.load ({ rig.row ("fresh", "1.0.0", zips::tool ("fresh", "1.0.0")), rig.row ("noversion", "0.1.0", zips::tool ("noversion", "0.1.0")),
                rig.row ("newer", "2.0.0", zips::tool ("newer", "2.0.0")), rig.row ("same", "1.0.0", zips::tool ("same", "1.0.0")) });
    EXPECT_EQ (c.getStatusText(), "4 " + TRANS ("PluginsAvailable"));
    EXPECT_TRUE (c.getCopyButton().isVisible());

    const struct { State state; const char* version; juce::String text; bool enabled; } expected[] = {
        { State::notInstalled, "", TRANS ("Install"), true },
        { State::updateAvailable, "<unknown>", TRANS ("Update"), true },
        { State::installedNewer, "3.0.0", TRANS ("Reinstall"), false },
        { State::upToDate, "1.0", TRANS ("Reinstall"), false },
    };
    ASSERT_EQ (c.getPluginRows().size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        const auto* row = c.getPluginRows()[i];
        SCOPED_TRACE (row->entry.id);
        EXPECT_EQ (row->state, expected[i].state);
        EXPECT_EQ (row->installedVersion, expected[i].version);
        EXPECT_EQ (row->actionButton.getButtonText(), expected[i].text);
        EXPECT_EQ (row->actionButton.isEnabled(), expected[i].enabled);
        EXPECT_EQ (row->getHeight(), 92);
    }

    // Tabs: a press at the left edge keeps "All" (no rebuild), at the right edge selects "Installed".
    const auto rebuilds = c.getRebuildCount();
    auto& tabs = c.getTabs();
    const auto press = [&tabs] (int x)
    {
        const juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), { (float) x, 5.0f }, {}, 1.0f, 0, 0, 0, 0, &tabs,
                                  &tabs, juce::Time::getCurrentTime(), { (float) x, 5.0f }, juce::Time::getCurrentTime(), 1, false);
        tabs.mouseDown (e);
    };
    press (0);
    EXPECT_EQ (c.getRebuildCount(), rebuilds);
    press (tabs.getWidth() - 1);
    EXPECT_TRUE (c.isInstalledTabShowing());
    EXPECT_EQ (c.getRebuildCount(), rebuilds + 1);
    ASSERT_EQ (c.getInstalledRows().size(), 3);
    EXPECT_FALSE (c.getInstalledRows()[0]->openButton.isEnabled()); // no open callback set
    EXPECT_EQ (c.getInstalledRows()[0]->getHeight(), 74);

    // The registry's count is not shown over the installed tab (nor its copy button).
    EXPECT_EQ (c.getStatusText(), "");
    EXPECT_FALSE (c.getCopyButton().isVisible());

    // A refresh on the installed tab: the status changes, the rows stay.
    const auto* firstRow = c.getInstalledRows()[0];
    rig.load ({});
    EXPECT_EQ (c.getInstalledRows()[0], firstRow);
    EXPECT_EQ (c.getStatusText(), "");
    press (0);
    EXPECT_EQ (c.getStatusText(), "0 " + TRANS ("PluginsAvailable"));
    press (tabs.getWidth() - 1);

    // Removal after the confirmation.
    juce::String asked;
    c.confirmUninstall = [&] (const juce::String& message, std::function<void (bool)> answer) { asked = message; answer (true); };
    c.getInstalledRows()[0]->uninstallButton.triggerClick();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return asked.isNotEmpty(); }, 5000));
    EXPECT_EQ (asked, TRANS ("ConfirmUninstall") + "\nnewer (newer)");
    EXPECT_TRUE (c.getStatusText().startsWith ("newer"));
    EXPECT_FALSE (WebViewPageSetup::toolsRoot().getChildFile ("newer").exists());
    EXPECT_EQ (c.getInstalledRows().size(), 2);
}

// One tool in the list reads in the singular.
TEST (MarketplaceWindow, OneToolAvailableIsSingular)
{
    MarketRig rig;
    auto& c = rig.content();
    c.setSize (720, 540);
    rig.load ({ rig.row ("solo", "1.0.0", zips::tool ("solo", "1.0.0")) });
    EXPECT_EQ (c.getStatusText(), "1 " + TRANS ("ToolAvailable"));
    EXPECT_NE (TRANS ("ToolAvailable"), TRANS ("PluginsAvailable"));
}

TEST (MarketplaceWindow, InstallSwitchesToInstalledAndFailureRestoresTheRow)
{
    MarketRig rig;
    auto& c = rig.content();
    c.setSize (720, 540);
    rig.load ({ rig.row ("good", "1.0.0", zips::tool ("good", "1.0.0")), rig.row ("bad", "1.0.0", zips::tool ("wrongid", "1.0.0")) });

    auto* bad = c.getPluginRows()[1];
    // The button's own click, run at once: a posted click and a quick install could both be over
    // before the message loop gave the test a look at the busy state.
    bad->actionButton.onClick();
    ASSERT_TRUE (c.isBusy());
    // One install at a time: another row's click does nothing meanwhile.
    c.installRequested (c.getPluginRows()[0]);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! c.isBusy(); }, 30000));
    EXPECT_EQ (c.getStatusText(), TRANS ("InstallFailed") + juce::String::fromUTF8 (" \xe2\x80\x94 ")
                                      + "zip content id mismatch: expected bad, got wrongid");
    EXPECT_EQ (c.getStatusColour(), Theme::Colours::errorRed);
    EXPECT_FALSE (c.getPluginRows()[1]->installing);
    EXPECT_TRUE (c.getPluginRows()[1]->actionButton.isVisible());
    EXPECT_FALSE (WebViewPageSetup::toolsRoot().getChildFile ("good").exists());

    const auto rebuilds = c.getRebuildCount();
    c.getPluginRows()[0]->actionButton.triggerClick();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return c.isInstalledTabShowing(); }, 30000));
    EXPECT_EQ (c.getRebuildCount(), rebuilds + 1);
    EXPECT_EQ (c.getTabs().getSelected(), 1);
    EXPECT_EQ (c.getStatusText(), "good" + juce::String::fromUTF8 (" \xe2\x80\x94 ") + TRANS ("InstallComplete"));
    ASSERT_EQ (c.getInstalledRows().size(), 1);
    EXPECT_EQ (c.getInstalledRows()[0]->entry.version, "1.0.0");

    // A local zip.
    const auto zip = rig.dir.file ("local.zip");
    const auto bytes = zips::tool ("localtool", "0.3");
    zip.replaceWithData (bytes.getData(), bytes.getSize());
    c.startLocalInstall (zip);
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! c.isBusy(); }, 30000));
    EXPECT_EQ (c.getStatusText(), "localtool v0.3" + juce::String::fromUTF8 (" \xe2\x80\x94 ") + TRANS ("InstallComplete"));
    EXPECT_EQ (c.getInstalledRows().size(), 2);
}

// A failed install on the 20 px status line: one line that starts with what failed, cut with an
// ellipsis where it meets the copy button (which stays clickable); the whole message, line
// breaks and all, is the line's tooltip and what Copy puts on the clipboard.
TEST (MarketplaceWindow, FailedInstallReadsFromItsStartWithTheWholeMessageReachable)
{
    MarketRig rig;
    auto& c = rig.content();
    c.setSize (720, 540);
    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x94 ");
    const auto zeros = juce::String::repeatedString ("0", 64);
    const auto badZip = zips::tool ("badsum", "1.0.0");
    rig.load ({ rig.row ("badsum", "1.0.0", badZip).replace (zips::sha256 (badZip), zeros),
                rig.row ("wrongid", "1.0.0", zips::tool ("other", "1.0.0")) });
    ASSERT_EQ (c.getPluginRows().size(), 2);

    const juce::String checksum = "checksum mismatch\nexpected: " + zeros + "\ngot:      " + zips::sha256 (badZip)
                                  + "\n(the release asset may have changed; try Refresh and reinstall)";
    const struct { int row; int width; juce::String message; juce::String start; bool cut; } cases[] = {
        { 1, 720, "zip content id mismatch: expected wrongid, got other", "zip content id mismatch", false },
        { 0, 720, checksum, "checksum mismatch", true },
        { 0, 1600, checksum, "checksum mismatch", false },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.message.upToFirstOccurrenceOf ("\n", false, false) + " at " + juce::String (k.width));
        c.setSize (720, 540);
        c.getPluginRows()[k.row]->actionButton.onClick();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! c.isBusy(); }, 30000));
        c.setSize (k.width, 540);
        const auto full = TRANS ("InstallFailed") + dash + k.message;
        const bool multiLine = k.message.containsChar ('\n');

        const auto shown = c.getStatusText();
        EXPECT_TRUE (shown.startsWith (TRANS ("InstallFailed") + dash + k.start)) << shown;
        EXPECT_FALSE (shown.containsAnyOf ("\r\n")) << shown;
        EXPECT_EQ (shown.endsWith (juce::String::fromUTF8 ("\xe2\x80\xa6")), k.cut) << shown;
        if (! multiLine)
            EXPECT_EQ (shown, full);
        else if (! k.cut)
            EXPECT_TRUE (shown.endsWith ("(the release asset may have changed; try Refresh and reinstall)")) << shown;
        EXPECT_EQ (c.getStatusLabel().getTooltip(), multiLine || k.cut ? full : juce::String());

        // Drawn whole inside the label, and the label stops before the copy button.
        auto& label = c.getStatusLabel();
        auto& copy = c.getCopyButton();
        ASSERT_TRUE (copy.isVisible());
        EXPECT_LE (Theme::Fonts::getBodyFont (12.5f).getStringWidthFloat (shown), (float) label.getWidth());
        EXPECT_LE (label.getRight(), copy.getX());
        EXPECT_EQ (c.getComponentAt (copy.getBounds().getCentre()), &copy);

        juce::SystemClipboard::copyTextToClipboard ("before");
        copy.onClick();
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), full);
        // The button reads "Copied" for a moment; its timer is let run, not left pending.
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return copy.getButtonText() == TRANS ("Copy"); }, 10000));
    }
}

// Every row state painted as the user sees it: the enabled buttons in the accent, the disabled
// ones grey, a row that installs with its bar. The picture goes to KORVO_SHOT_DIR when set.
TEST (MarketplaceWindow, PaintsEveryRowState)
{
    MarketRig rig;
    auto& c = rig.content();
    c.setSize (720, 540);
    rig.installTool ("tagfixer", "{\"id\":\"tagfixer\",\"version\":\"1.0.0\",\"name\":\"Tag Fixer\"}");
    rig.installTool ("lyricsync", "{\"id\":\"lyricsync\",\"version\":\"0.9.1\",\"name\":\"Lyrics Sync\"}");
    rig.installTool ("bpmtap", "{\"id\":\"bpmtap\",\"version\":\"2.1.0\",\"name\":\"BPM Tap\"}");
    rig.load ({ rig.row ("spectrum", "1.2.0", zips::tool ("spectrum", "1.2.0")), rig.row ("tagfixer", "2.0.0", zips::tool ("tagfixer", "2.0.0")),
                rig.row ("lyricsync", "0.9.1", zips::tool ("lyricsync", "0.9.1")), rig.row ("bpmtap", "1.0.0", zips::tool ("bpmtap", "1.0.0")) });
    ASSERT_EQ (c.getPluginRows().size(), 4);
    c.getPluginRows()[0]->setInstalling (true, 0.4);

    const auto shot = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    const auto colourAt = [&] (const juce::TextButton& b) { return shot.getPixelAt (b.getScreenX() - c.getScreenX() + 6, b.getScreenY() - c.getScreenY() + b.getHeight() / 2); };
    const auto near = [] (juce::Colour a, juce::Colour b) { return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue()) < 60; };
    EXPECT_TRUE (near (colourAt (c.getPluginRows()[1]->actionButton), Theme::Colours::accentPink)); // Update
    EXPECT_FALSE (near (colourAt (c.getPluginRows()[2]->actionButton), Theme::Colours::accentPink)); // Reinstall, off
    EXPECT_FALSE (near (colourAt (c.getPluginRows()[3]->actionButton), Theme::Colours::accentPink)); // installed newer
    EXPECT_TRUE (c.getPluginRows()[0]->progressBar.isVisible());
    EXPECT_FALSE (c.getPluginRows()[0]->actionButton.isVisible());

    // The cards line up with the header: left with the tabs and the status line, right with the
    // refresh button (no scroll bar for four rows).
    const auto inContent = [&] (const juce::Component& x) { return c.getLocalArea (x.getParentComponent(), x.getBounds()); };
    const auto* firstRow = c.getPluginRows()[1];
    const juce::TextButton* refresh = nullptr;
    for (auto* child : c.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == TRANS ("Refresh"))
            refresh = b;
    ASSERT_NE (refresh, nullptr);
    EXPECT_EQ (inContent (*firstRow).getX(), c.getTabs().getX());
    EXPECT_EQ (inContent (*firstRow).getRight(), inContent (*refresh).getRight());
    // The card's border is painted at the row's edge (darker than the window just left of it).
    const auto edgeY = inContent (*firstRow).getCentreY(), edgeX = inContent (*firstRow).getX();
    EXPECT_LT (shot.getPixelAt (edgeX, edgeY).getBrightness() + 0.04f, shot.getPixelAt (edgeX - 3, edgeY).getBrightness());

    // The disabled Reinstall label reads at 4.5:1 or more on its button, lighter than enabled text.
    const auto luminance = [] (juce::Colour col)
    {
        const auto lin = [] (juce::uint8 v) { const double x = v / 255.0; return x <= 0.03928 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4); };
        return 0.2126 * lin (col.getRed()) + 0.7152 * lin (col.getGreen()) + 0.0722 * lin (col.getBlue());
    };
    const auto& off = c.getPluginRows()[2]->actionButton;
    const auto area = c.getLocalArea (off.getParentComponent(), off.getBounds()).reduced (6, 8);
    double darkest = 1.0, background = luminance (shot.getPixelAt (area.getX(), area.getY()));
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            darkest = std::min (darkest, luminance (shot.getPixelAt (x, y)));
    const auto contrast = (background + 0.05) / (darkest + 0.05);
    std::printf ("[marketplace] disabled Reinstall label: contrast %.2f:1\n", contrast);
    EXPECT_GE (contrast, 4.5);
    EXPECT_GT (darkest, luminance (juce::Colour (0xFF333333u)) + 0.02);

    const auto dirText = juce::SystemStats::getEnvironmentVariable ("KORVO_SHOT_DIR", {});
    if (dirText.isNotEmpty())
    {
        juce::FileOutputStream out (juce::File (dirText).getChildFile ("marketplace-registry.png"));
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (shot, out);
        c.getTabs().setSelected (1);
        c.getTabs().onChange (1);
        juce::FileOutputStream out2 (juce::File (dirText).getChildFile ("marketplace-installed.png"));
        out2.setPosition (0);
        out2.truncate();
        juce::PNGImageFormat().writeImageToStream (c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f), out2);
    }
}

// A row's card is lit while the pointer is over it or its buttons, and goes out when the pointer
// leaves, also when it leaves straight from a button (a quick move skips the card's margin). The
// rows keep their drawing in an image here, so a row that was not told to draw again shows what
// it drew last, as it stays on the screen.
TEST (MarketplaceWindow, ACardGoesOutWhenThePointerLeavesThroughItsButton)
{
    MarketRig rig;
    auto& window = *rig.window;
    window.setTopLeftPosition (40, 40);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);
    auto& c = rig.content();
    rig.installTool ("tagfixer", "{\"id\":\"tagfixer\",\"version\":\"1.0.0\",\"name\":\"Tag Fixer\"}");
    rig.load ({ rig.row ("spectrum", "1.2.0", zips::tool ("spectrum", "1.2.0")) });

    const auto moveTo = [&] (juce::Component& target, juce::Point<int> at)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, window.getLocalPoint (&target, at).toFloat(),
                                juce::ModifierKeys(), juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };
    // The card's colour just inside its left edge, half way down, as the list draws it.
    const auto cardColour = [&] (juce::Component& row)
    {
        const auto shot = c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
        const auto p = c.getLocalPoint (&row, juce::Point<int> (6, row.getHeight() / 2));
        return shot.getPixelAt (p.x, p.y);
    };
    const auto lit = juce::Colours::white;
    ASSERT_NE (Theme::Colours::dialogInputBg, lit);

    struct Case
    {
        const char* name;
        int tab;
        std::function<juce::Component*()> row;
        std::function<juce::Component*()> button;
    };
    const Case cases[] = {
        { "registry row, action button", 0, [&] { return c.getPluginRows()[0]; }, [&] { return &c.getPluginRows()[0]->actionButton; } },
        { "installed row, open button", 1, [&] { return c.getInstalledRows()[0]; }, [&] { return &c.getInstalledRows()[0]->openButton; } },
        { "installed row, uninstall button", 1, [&] { return c.getInstalledRows()[0]; },
          [&] { return &c.getInstalledRows()[0]->uninstallButton; } },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        c.getTabs().setSelected (k.tab);
        c.getTabs().onChange (k.tab);
        auto* row = k.row();
        auto* button = k.button();
        ASSERT_NE (row, nullptr);
        row->setBufferedToImage (true);

        moveTo (*row, { 6, row->getHeight() / 2 });
        EXPECT_EQ (cardColour (*row), lit);
        moveTo (*button, button->getLocalBounds().getCentre());
        EXPECT_EQ (cardColour (*row), lit);
        moveTo (c, { c.getWidth() - 4, 4 });
        EXPECT_NE (cardColour (*row), lit);
    }
}

// An install goes on when its window is closed. The window opened again meanwhile shows that row
// installing, starts no second job on the same files (a click does nothing), and takes the
// job's result when it ends.
TEST (MarketplaceWindow, AWindowOpenedAgainDuringAnInstallTakesItOver)
{
    std::atomic<bool> released { false }; // outlives the fake's handler
    MarketRig rig;
    struct Release
    {
        std::atomic<bool>& flag;
        ~Release() { flag = true; } // before the fake stops, also when an assertion ends the test
    } release { released };
    rig.window.reset(); // opened below as the tools side opens it
    const auto zip = zips::tool ("slow", "1.0.0");
    // The archive is held back until the window has been closed and opened again.
    const auto registryRow = rig.row ("slow", "1.0.0", zip);
    rig.files.route ("GET /tools/slow.zip", [&released, body = zips::toString (zip)] (const httplib::Request&, httplib::Response& res)
    {
        for (int i = 0; i < 6000 && ! released; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        res.set_content (body, "application/zip");
    });
    rig.registry.text ("GET /registry.json", ("{\"plugins\":[" + registryRow + "]}").toStdString(), "application/json");

    std::unique_ptr<PluginMarketplaceWindow> holder;
    const auto openAndLoad = [&]
    {
        PluginMarketplaceWindow::open (holder, {});
        ASSERT_NE (holder, nullptr);
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! holder->getContent().isFetching(); }, 30000));
        ASSERT_EQ (holder->getContent().getPluginRows().size(), 1);
    };
    const auto archiveGets = [&]
    {
        int n = 0;
        for (const auto& r : rig.files.requests())
            n += r.path == "/tools/slow.zip" ? 1 : 0;
        return n;
    };

    openAndLoad();
    holder->getContent().getPluginRows()[0]->actionButton.onClick();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return archiveGets() == 1; }, 30000));
    holder->closeButtonPressed();
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return holder == nullptr; }, 10000));

    openAndLoad();
    auto& c = holder->getContent();
    auto* row = c.getPluginRows()[0];
    EXPECT_TRUE (c.isBusy());
    EXPECT_TRUE (row->installing);
    EXPECT_FALSE (row->actionButton.isVisible());
    row->actionButton.onClick();
    c.installRequested (row);

    released = true;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return c.isInstalledTabShowing(); }, 30000));
    EXPECT_EQ (c.getStatusText(), "slow" + juce::String::fromUTF8 (" \xe2\x80\x94 ") + TRANS ("InstallComplete"));
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return ! c.isBusy(); }, 30000));
    EXPECT_EQ (archiveGets(), 1);
    const auto root = WebViewPageSetup::toolsRoot();
    EXPECT_TRUE (root.getChildFile ("slow/dist/index.html").existsAsFile());
    EXPECT_FALSE (root.getChildFile ("slow.installing").exists());
    EXPECT_FALSE (root.getChildFile ("slow.download.zip").exists());
    holder.reset();
}
