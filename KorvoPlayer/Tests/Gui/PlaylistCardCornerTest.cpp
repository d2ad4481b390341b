#include <gtest/gtest.h>

#include "UI/TrackList/PlaylistsPageComponent.h"

namespace playlist_card_corner
{
using Info = PlaylistsPageComponent::PlaylistInfo;

juce::Image render (const Info& info)
{
    PlaylistsPageComponent::PlaylistCard card;
    card.setSize (335, 188);
    card.setInfo (info);
    return card.createComponentSnapshot (card.getLocalBounds(), true, 1.0f);
}

// Bounding box of the pixels in which two pictures of the same size differ.
juce::Rectangle<int> differingArea (const juce::Image& a, const juce::Image& b)
{
    juce::Rectangle<int> area;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                area = area.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : area.getUnion ({ x, y, 1, 1 });
    return area;
}

int differingPixelsIn (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return n;
}
} // namespace playlist_card_corner

// A long playlist name pushes the track-count pill to the right; on a user playlist's card (the
// "your playlist" badge) and on the favourites card (the heart) the pill was drawn over that badge.
TEST (PlaylistCardCorner, TheCountPillOfALongNameStaysOffTheCornerBadge)
{
    using namespace playlist_card_corner;
    struct Case
    {
        const char* what;
        juce::String id;
        bool userPlaylist;
    };
    for (const auto& c : { Case { "user playlist", "p1", true }, Case { "favourites", "favorites", false } })
    {
        SCOPED_TRACE (c.what);
        Info shortName;
        shortName.id = c.id;
        shortName.isUserPlaylist = c.userPlaylist;
        shortName.name = "Mix";
        shortName.trackCount = 3;

        // The badge is where the card differs from the same card of a list that has none.
        auto plain = shortName;
        plain.id = "plain";
        plain.isUserPlaylist = false;
        const auto withBadge = render (shortName);
        const auto badge = differingArea (withBadge, render (plain));
        ASSERT_FALSE (badge.isEmpty());
        ASSERT_GT (badge.getX(), 335 / 2) << "the badge sits in the top-right corner";

        auto longName = shortName;
        longName.name = "Renamed Mix with a really long name that keeps going and going";
        const auto crowded = render (longName);
        EXPECT_EQ (differingPixelsIn (withBadge, crowded, badge.expanded (2)), 0) << "something is drawn over the badge";
    }
}
