// The image lightbox over the player's own window, opened from the album and artist banners as a
// click opens it, with their artwork served by a loopback fake of the artist service.
#include <gtest/gtest.h>

#include "Core/OnlineFake.h"
#include "Gui/WindowTestKit.h"
#include "Support/GeneratedTrackLibrary.h"
#include "UI/AllMusic/AllMusicPageComponent.h"
#include "UI/AllMusic/ImageLightbox.h"

#include <algorithm>

namespace allmusiclightbox_detail
{
std::string pngOf (juce::Colour colour, int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, true);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

// The window with a library of albums that have covers, on the All Music page; the artist
// service answers every name with that artist and three pictures.
class LightboxOverWindow : public korvotest::PlainMainWindowTest
{
protected:
    LightboxOverWindow()
    {
        fake.route ("/adb/search.php", [this] (const httplib::Request& req, httplib::Response& res)
        {
            const auto name = req.get_param_value ("s");
            const auto img = fake.url().toStdString() + "/img/";
            res.set_content (R"({"artists":[{"idArtist":"7","strArtist":")" + name + R"(","strArtistThumb":")" + img + R"(a.png","strArtistFanart":")"
                                 + img + R"(b.png","strArtistWideThumb":")" + img + R"(c.png"}]})",
                             "application/json");
        });
        fake.route ("/img/a.png", [] (const httplib::Request&, httplib::Response& res) { res.set_content (pngOf (juce::Colours::red, 300, 300), "image/png"); });
        fake.route ("/img/b.png", [] (const httplib::Request&, httplib::Response& res) { res.set_content (pngOf (juce::Colours::green, 640, 360), "image/png"); });
        fake.route ("/img/c.png", [] (const httplib::Request&, httplib::Response& res) { res.set_content (pngOf (juce::Colours::blue, 500, 280), "image/png"); });
    }

    void setUpOverWindow() override
    {
        auto& mc = *main->mc;
        ASSERT_TRUE (korvotest::closeOfferedWelcomePanel (mc));
        auto& library = mc.getMusicLibrary();
        ASSERT_TRUE (korvotest::fillGeneratedLibrary (library, 22, true));
        library.rebuildSummaries();
        mc.getNavList().setSelectedRow (3);
        page = dynamic_cast<AllMusicPageComponent*> (mc.getPageManager()->getPage (PageManager::Slot::AllMusic));
        ASSERT_NE (page, nullptr);
        const int installed = page->getNumSnapshotsInstalled();
        page->rebuildSharedData();
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return page->getNumSnapshotsInstalled() > installed; }, 20000));
    }

    void TearDown() override
    {
        if (page != nullptr)
            korvotest::runMessageLoopUntil ([&] { return page->getWorkerState()->getNumRunning() == 0; }, 10000);
    }

    ImageLightbox* lightbox() const
    {
        for (auto* child : main->mc->getChildren())
            if (auto* box = dynamic_cast<ImageLightbox*> (child))
                return box;
        return nullptr;
    }

    // The first card of a tab opened, as a click on it opens it.
    void openFirstCard (AllMusicTabId id)
    {
        page->tabBar.onTabSelected (id);
        auto& tab = id == AllMusicTabId::Albums ? page->tabContainer.albumsTab : page->tabContainer.artistsTab;
        tab.grid.onItemClicked (0);
    }

    // A left click through the window, as from the desktop.
    void click (juce::Component& c, juce::Point<int> at)
    {
        auto* peer = main->window.getPeer();
        ASSERT_NE (peer, nullptr);
        korvotest::clickOnPeer (*peer, main->window, c, at);
    }

    korvotest::OnlineFake fake;
    korvotest::ScopedEnv audioDb { "KORVO_AUDIODB_BASE_URL", fake.url() + "/adb" };
    AllMusicPageComponent* page = nullptr;
};
} // namespace allmusiclightbox_detail

using namespace allmusiclightbox_detail;

// Shrunk, grown and put back while the cover is open: the backdrop covers the whole window, the
// close button keeps its place at the window's top right corner (it was left outside a smaller
// window, out of reach) and the picture stays centred; that button then closes it.
TEST_F (LightboxOverWindow, CoversTheWindowAtEverySizeItTakesWhileOpen)
{
    auto& mc = *main->mc;
    openFirstCard (AllMusicTabId::Albums);
    auto& banner = page->albumBanner;
    ASSERT_TRUE (banner.isShowing());
    ASSERT_TRUE (banner.getCoverImage().isValid());

    // A click on the banner's picture, right of its texts.
    click (banner, { banner.getWidth() - 30, banner.getHeight() - 20 });
    auto* box = lightbox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getBounds(), mc.getLocalBounds());

    for (const auto size : { juce::Point<int> (1000, 640), juce::Point<int> (1700, 1000), juce::Point<int> (1400, 900) })
    {
        main->window.setSize (size.x, size.y);
        ASSERT_LE (std::abs (mc.getWidth() - size.x) + std::abs (mc.getHeight() - size.y), 4); // the window's border
        ASSERT_EQ (lightbox(), box);
        EXPECT_EQ (box->getBounds(), mc.getLocalBounds()) << box->getBounds().toString() << " in " << size.toString();
        EXPECT_EQ (box->getCloseButton().getBounds(), juce::Rectangle<int> (mc.getWidth() - 52, 16, 36, 36))
            << box->getCloseButton().getBounds().toString() << " in " << size.toString();
        EXPECT_EQ (box->getDisplayedImageBounds().getCentre(), mc.getLocalBounds().toFloat().getCentre())
            << box->getDisplayedImageBounds().toString() << " in " << size.toString();
    }

    click (box->getCloseButton(), { 18, 18 });
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return lightbox() == nullptr; }, 5000));
}

// One click on a banner's picture opens the lightbox once: it fades in from clear to shown and
// never drops back on the way (the banner heard its own click twice and opened it twice, so the
// picture flashed up whole, then vanished and faded in again).
TEST_F (LightboxOverWindow, AClickOnABannerPictureFadesTheLightboxInOnce)
{
    struct Case
    {
        AllMusicTabId tab;
        const char* name;
    };
    for (const auto& c : { Case { AllMusicTabId::Albums, "album" }, Case { AllMusicTabId::Artists, "artist" } })
    {
        SCOPED_TRACE (c.name);
        openFirstCard (c.tab);
        juce::Component& banner = c.tab == AllMusicTabId::Albums ? static_cast<juce::Component&> (page->albumBanner) : page->artistBanner;
        const auto collage = [&] { return c.tab == AllMusicTabId::Albums ? page->albumBanner.getCollage() : page->artistBanner.getCollage(); };
        ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { return collage().size() >= 2; }, 20000)) << collage().size();
        ASSERT_TRUE (banner.isShowing());

        click (banner, collage().getLast().bounds.getCentre());
        auto* box = lightbox();
        ASSERT_NE (box, nullptr);
        // Watched past the fade's length, so that a drop after it would show.
        std::vector<float> seen { box->getFadeAlpha() };
        const auto opened = juce::Time::getMillisecondCounterHiRes();
        korvotest::runMessageLoopUntil ([&]
        {
            if (box->getFadeAlpha() != seen.back())
                seen.push_back (box->getFadeAlpha());
            return seen.back() >= 1.0f && juce::Time::getMillisecondCounterHiRes() - opened > 2.0 * ImageLightbox::fadeMs;
        }, 5000);
        juce::StringArray steps;
        for (auto v : seen)
            steps.add (juce::String (v, 3));
        EXPECT_LT (seen.front(), 0.5f) << steps.joinIntoString (" ");
        EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end())) << steps.joinIntoString (" ");
        EXPECT_EQ (seen.back(), 1.0f) << steps.joinIntoString (" ");

        click (box->getCloseButton(), { 18, 18 });
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return lightbox() == nullptr; }, 5000));
    }
}

// The window's search shortcut while a picture is open closes the lightbox and puts the caret in
// the search field, in view; one Escape then leaves the search (the field under the lightbox took
// the keys, and Escape had to be pressed twice more before the lightbox closed).
TEST_F (LightboxOverWindow, SearchShortcutClosesTheLightboxForTheSearch)
{
    auto& mc = *main->mc;
    auto* bar = mc.getTitleBar();
    ASSERT_NE (bar, nullptr);
    openFirstCard (AllMusicTabId::Albums);
    auto& banner = page->albumBanner;
    ASSERT_TRUE (banner.isShowing());
    click (banner, { banner.getWidth() - 30, banner.getHeight() - 20 });
    auto* box = lightbox();
    ASSERT_NE (box, nullptr);
    ASSERT_TRUE (box->hasKeyboardFocus (true));

    auto* peer = main->window.getPeer();
    ASSERT_NE (peer, nullptr);
    korvotest::pressOnPeer (*peer, 'K', juce::ModifierKeys::ctrlModifier);
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return lightbox() == nullptr; }, 5000));
    EXPECT_TRUE (bar->searchEditor.hasKeyboardFocus (false));

    korvotest::pressOnPeer (*peer, juce::KeyPress::escapeKey);
    korvotest::runPostedMessages();
    EXPECT_FALSE (bar->searchEditor.hasKeyboardFocus (false));
    EXPECT_EQ (lightbox(), nullptr);
}
