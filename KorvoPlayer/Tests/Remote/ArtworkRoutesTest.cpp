#include "RemoteRig.h"
#include "Library/CoverManager.h"

#include <gtest/gtest.h>

namespace artworkroutestest
{
using namespace remotetest;

juce::Image coverOf (int w, int h)
{
    juce::Image cover (juce::Image::RGB, w, h, true);
    cover.clear (cover.getBounds(), juce::Colours::orange);
    return cover;
}

// Every way of having no cover is the same bare 404 an image tag can take, never an envelope.
TEST (ArtworkRoutes, NoCoverIsABare404WhateverTheReason)
{
    RemoteRig rig;
    // A file known only to the queue, with a cover the player has seen.
    auto loose = rig.dir.file ("loose.wav");
    korvotest::writePositionWav (loose, 4410, 44100.0);
    CoverManager::getFullCoverCacheStatic().set (loose.getFullPathName(), coverOf (8, 8), 20);
    rig.rig.engine.playbackFiles.add (korvotest::trackFor (loose));

    struct Case { const char* what; std::string target; };
    const Case cases[] = {
        { "an unknown album", "/api/v1/artwork/album/77" },
        { "an unknown artist", "/api/v1/artwork/artist/77" },
        { "an unknown track", "/api/v1/artwork/track/ffffffffffff" },
        { "a library track without a cover", "/api/v1/artwork/track/" + rig.idOf (2).toStdString() },
        { "an album whose tracks have no cover", "/api/v1/artwork/album/" + remote::albumId ("Artist Two", "Album Y").toStdString() },
        { "a track only in the queue", "/api/v1/artwork/track/" + remote::trackId (loose.getFullPathName()).toStdString() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto reply = get (rig.port(), c.target);
        EXPECT_EQ (reply.status, 404);
        EXPECT_EQ (reply.body, "{}");
        EXPECT_EQ (reply.headers.at ("content-type"), "application/json");
    }
}

// A cover once sent is sent again without the message thread: a page of covers does not wait
// on the player's window, even while it is busy.
TEST (ArtworkRoutes, ACoverSentOnceIsAnsweredWithoutTheMessageThread)
{
    RemoteRig rig;
    CoverManager::getFullCoverCacheStatic().set (rig.files[0].getFullPathName(), coverOf (30, 20), 20);
    const auto target = "/api/v1/artwork/track/" + rig.idOf (0).toStdString();

    const auto first = get (rig.port(), target);
    ASSERT_EQ (first.status, 200) << first.body;
    EXPECT_EQ (first.headers.at ("content-type"), "image/jpeg");
    EXPECT_EQ (first.headers.at ("cache-control"), "public, max-age=3600");
    const auto image = juce::ImageFileFormat::loadFrom (first.body.data(), first.body.size());
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 30, 20));

    Call call;
    call.target = target;
    const auto again = requestHere (rig.port(), call); // this (message) thread runs nothing meanwhile
    EXPECT_EQ (again.status, 200) << again.body;
    EXPECT_EQ (again.body, first.body);
}
} // namespace artworkroutestest
