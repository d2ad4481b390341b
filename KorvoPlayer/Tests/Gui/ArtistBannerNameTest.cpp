// The artist banner's name line: every letter of the name reaches the screen, also with the
// arrows of several artists in a narrow banner.
#include <gtest/gtest.h>
#include "UI/AllMusic/AllMusicArtistDetailBanner.h"
#include "WindowTestKit.h"

namespace artistbannernametest
{
juce::Image bannerShowing (int width, int artists, const juce::String& name)
{
    AllMusicArtistDetailBanner banner;
    banner.setSize (width, 380);
    juce::Array<AudioDbClient::ArtistInfo> infos;
    for (int i = 0; i < artists; ++i)
    {
        AudioDbClient::ArtistInfo a;
        a.strArtist = i == 0 ? name : "Other " + juce::String (i);
        a.idArtist = juce::String (i + 1);
        a.strGenre = "Jazz";
        infos.add (a);
    }
    banner.setArtistInfo (infos);
    banner.entranceProgress = 1.0f;
    return banner.createComponentSnapshot (banner.getLocalBounds(), true, 1.0f);
}
} // namespace artistbannernametest

TEST (ArtistBannerName, EveryLetterOfTheNameIsDrawn)
{
    using namespace artistbannernametest;
    const juce::String name ("Ann Example");
    struct Case { int width, artists; };
    for (auto c : { Case { 1400, 1 }, Case { 1400, 2 }, Case { 560, 1 }, Case { 560, 2 } })
    {
        const auto shown = bannerShowing (c.width, c.artists, name);
        for (int i = 0; i < name.length(); ++i)
        {
            if (name[i] == ' ')
                continue;
            SCOPED_TRACE (juce::String (c.width) + " wide, " + juce::String (c.artists) + " artists, letter " + juce::String (i));
            // Another letter in its place must change the picture; a cut-off letter changes nothing.
            auto other = name;
            other = other.replaceSection (i, 1, name[i] == 'W' ? "M" : "W");
            EXPECT_FALSE (korvotest::samePixels (shown, bannerShowing (c.width, c.artists, other)));
        }
    }
}
