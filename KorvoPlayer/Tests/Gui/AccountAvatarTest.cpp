// The account button's avatar: letter, cached picture, data address and one download per new
// address from a loopback fake.

#include <gtest/gtest.h>
#include "Audio/StreamServer.h"
#include "Support/TestUtil.h"
#include "UI/AccountAvatar.h"
#include "Utils/AppPaths.h"

using korvotest::runMessageLoopUntil;
using korvotest::StreamRoute;
using korvotest::StreamServer;
using korvotest::TempDir;

namespace
{
// Encodes a picture with two differently coloured halves. The right half takes the remainder, so
// an odd width leaves no gap: a width of 5 splits into 2 and 3.
juce::MemoryBlock pngOf (int w, int h, juce::Colour left, juce::Colour right)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    {
        // The Graphics object is gone at the end of this block, so drawing is complete before the
        // image is encoded.
        juce::Graphics g (image);
        g.setColour (left);
        g.fillRect (0, 0, w / 2, h);
        g.setColour (right);
        g.fillRect (w / 2, 0, w - w / 2, h);
    }
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

// Builds the account record the avatar reads. The var takes a counted reference to the new object,
// so nobody has to delete it.
juce::var user (const juce::String& displayName, const juce::String& username, const juce::String& avatarUrl)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("displayName", displayName);
    o->setProperty ("username", username);
    o->setProperty ("avatarUrl", avatarUrl);
    return juce::var (o);
}

// Gives each test an empty data folder, and so an empty picture cache, plus a local server. The
// avatar asks for the login through a callback that returns the login member, so a test signs in,
// out or over by assigning it and calling refresh().
class Avatar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The override holds for the whole process, so the earlier folder is remembered and put
        // back for the tests that follow.
        previous = AppPaths::getDataFolder();
        AppPaths::setDataFolderOverride (tmp.file ("data"));
        // A failure here skips the test body, but TearDown still runs and copes with the avatar
        // not having been made.
        ASSERT_TRUE (server.start());
        avatar = std::make_unique<AccountAvatar>();
        // Addresses that start with a slash are resolved against this, which sends their downloads
        // to the local server.
        avatar->storeBaseUrl = server.url ("");
        avatar->getLogin = [this] { return login; };
    }
    void TearDown() override
    {
        // The avatar goes first, while the server and the temporary folder it may be using still
        // exist.
        avatar.reset();
        server.stop();
        AppPaths::setDataFolderOverride (previous);
    }

    TempDir tmp;
    juce::File previous;
    StreamServer server;
    std::unique_ptr<AccountAvatar> avatar;
    AccountAvatar::Login login;
};
} // namespace

TEST (AvatarPieces, CacheNamesAddressesLettersAndCircles)
{
    // FNV-1a 64 over the address bytes from its own starting value.
    EXPECT_EQ (AccountAvatar::cacheFile ("").getFileName(), "14650fb0739d0383.webp");
    EXPECT_EQ (AccountAvatar::cacheFile ("").getParentDirectory().getFileName(), "avatarcache");
    EXPECT_NE (AccountAvatar::cacheFile ("http://a/1.png"), AccountAvatar::cacheFile ("http://a/2.png"));

    // Each pair is an address and its expected result. Web and data addresses pass unchanged, a
    // leading slash is joined to the store's base, and other relative paths or schemes give an
    // empty string.
    const std::pair<const char*, const char*> urls[] = {
        { "https://cdn.example/a.png", "https://cdn.example/a.png" },
        { "http://cdn.example/a.png", "http://cdn.example/a.png" },
        { "data:image/png;base64,AAAA", "data:image/png;base64,AAAA" },
        { "/avatars/7.png", "https://store.example/avatars/7.png" },
        { "avatars/7.png", "" },
        { "ftp://x/y.png", "" },
        { "", "" },
    };
    for (const auto& [in, out] : urls)
        EXPECT_EQ (AccountAvatar::resolveUrl (in, "https://store.example"), out) << in;

    // A wide picture shows its centred square: red | green | blue thirds keep only green.
    juce::Image wide (juce::Image::ARGB, 300, 100, true);
    {
        juce::Graphics g (wide);
        g.fillAll (juce::Colours::red);
        g.setColour (juce::Colours::lime);
        g.fillRect (100, 0, 100, 100);
        g.setColour (juce::Colours::blue);
        g.fillRect (200, 0, 100, 100);
    }
    const auto round = AccountAvatar::circle (wide);
    // The centred square of the 300 x 100 picture is x = 100 to 199, the green third, scaled to 64
    // px.
    ASSERT_EQ (round.getWidth(), 64);
    EXPECT_EQ (round.getPixelAt (32, 32), juce::Colours::lime);
    // Pixel 8 comes from about x = 112, which is green. If the full width were squeezed in, it
    // would come from about x = 37 and be red.
    EXPECT_EQ (round.getPixelAt (8, 32).getGreen(), 255);
    EXPECT_EQ (round.getPixelAt (0, 0).getAlpha(), 0); // outside the circle
    // A null image stays null and is not turned into an empty circle.
    EXPECT_TRUE (AccountAvatar::circle ({}).isNull());

    const auto letter = AccountAvatar::letterAvatar ("maria");
    EXPECT_EQ (letter.getPixelAt (0, 0).getAlpha(), 0);
    // Also round: this point is 22 px from the centre, inside the radius of 32, while the corner
    // above is outside it.
    EXPECT_GT (letter.getPixelAt (10, 32).getAlpha(), 0);
}

TEST_F (Avatar, SignedOutShowsThePersonAndANameTheLetter)
{
    avatar->refresh();
    EXPECT_EQ (avatar->getShown(), AccountAvatar::Shown::personIcon);

    // With no display name, the username supplies both the letter and the tooltip.
    login = { "token", user ("", "maria", "") };
    avatar->refresh();
    EXPECT_EQ (avatar->getShown(), AccountAvatar::Shown::letter);
    EXPECT_EQ (avatar->getTooltip(), "maria");
    EXPECT_EQ (avatar->getNumDownloadsStarted(), 0);

    // Signed in but without either name, there is no letter to draw, so the icon and the general
    // tooltip return.
    login = { "token", user ("", "", "") };
    avatar->refresh();
    EXPECT_EQ (avatar->getShown(), AccountAvatar::Shown::personIcon);
    EXPECT_EQ (avatar->getTooltip(), "Account");
}

TEST_F (Avatar, DataAddressesAreDecodedAndCachedWithoutDownloads)
{
    // One colour throughout, so cropping and scaling cannot change the pixel checked below.
    const auto png = pngOf (40, 40, juce::Colours::orange, juce::Colours::orange);
    const auto url = "data:image/png;base64," + juce::Base64::toBase64 (png.getData(), png.getSize());
    login = { "token", user ("Ann", "", url) };
    avatar->refresh();
    // The picture is there as soon as refresh() returns; the message loop has not run.
    EXPECT_EQ (avatar->getShown(), AccountAvatar::Shown::picture);
    EXPECT_EQ (avatar->getImage().getPixelAt (32, 32), juce::Colours::orange);
    EXPECT_TRUE (AccountAvatar::cacheFile (url).existsAsFile());

    // No "base64," marker: nothing decodes, nothing is written, nothing is fetched.
    const juce::String broken = "data:image/png,notbase64";
    login = { "token", user ("Ann", "", broken) };
    avatar->refresh();
    // The previous picture has to give way to the letter, or an old avatar would stay on show for
    // a new address.
    EXPECT_EQ (avatar->getShown(), AccountAvatar::Shown::letter);
    EXPECT_FALSE (AccountAvatar::cacheFile (broken).exists());
    EXPECT_EQ (avatar->getNumDownloadsStarted(), 0);
    EXPECT_EQ (server.requests().size(), 0u);
}

TEST_F (Avatar, DownloadsOncePerAddressThenUsesTheCache)
{
    StreamRoute route;
    route.body = pngOf (100, 50, juce::Colours::white, juce::Colours::black);
    route.contentType = "image/png";
    route.sendContentLength = true;
    server.setRoute ("/avatars/7.png", route);

    int changes = 0;
    avatar->onChanged = [&] { ++changes; };
    login = { "token", user ("Zed", "", "/avatars/7.png") };
    avatar->refresh();
    avatar->refresh(); // same address: no second download
    // The download's result arrives through the message loop, which has not run yet, so the letter
    // is certain here.
    EXPECT_EQ (avatar->getShown(), AccountAvatar::Shown::letter);
    EXPECT_EQ (avatar->getNumDownloadsStarted(), 1);

    ASSERT_TRUE (runMessageLoopUntil ([&] { return avatar->getShown() == AccountAvatar::Shown::picture; }, 30000));
    EXPECT_EQ (server.requestCount ("/avatars/7.png"), 1);
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].headers["user-agent"], "KorvoPlayer");
    // The cache is keyed by the resolved address, not by the relative one in the account record.
    EXPECT_TRUE (AccountAvatar::cacheFile (server.url ("/avatars/7.png")).existsAsFile());

    // Signed out and in again, the cache answers without the network.
    login = {};
    avatar->refresh();
    EXPECT_EQ (avatar->getShown(), AccountAvatar::Shown::personIcon);
    login = { "token", user ("Zed", "", "/avatars/7.png") };
    avatar->refresh();
    EXPECT_EQ (avatar->getShown(), AccountAvatar::Shown::picture);
    EXPECT_EQ (server.requestCount ("/avatars/7.png"), 1);
}

TEST_F (Avatar, WhatIsNotAnImageIsRemovedAndTheLetterStays)
{
    StreamRoute route;
    // The 22 is the length of the text without its terminating zero.
    route.body = juce::MemoryBlock ("<html>not found</html>", 22);
    route.statusLine = "HTTP/1.1 404 Not Found";
    route.contentType = "text/html";
    route.sendContentLength = true;
    server.setRoute ("/gone.png", route);

    int changes = 0;
    avatar->onChanged = [&] { ++changes; };
    login = { "token", user ("kim", "", server.url ("/gone.png")) };
    avatar->refresh();
    // The first change is reported from within refresh(), before the message loop has run.
    EXPECT_EQ (changes, 1);

    // The page is kept as it came, then the refresh the download posts finds it is no image,
    // removes it and keeps the letter; the same address is not fetched again.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return changes == 2; }, 30000));
    EXPECT_EQ (avatar->getShown(), AccountAvatar::Shown::letter);
    EXPECT_FALSE (AccountAvatar::cacheFile (server.url ("/gone.png")).exists());
    // With the file removed, the cache cannot prevent another download; the avatar itself has to
    // remember that it already tried this address.
    avatar->refresh();
    EXPECT_EQ (avatar->getNumDownloadsStarted(), 1);
    EXPECT_EQ (server.requestCount ("/gone.png"), 1);
}
