/*
 * Plays a generated tone through one engine under three graphs in turn, with a sane ladder gain, a
 * huge one and the sane one again, and judges each by the samples recorded at the device. Every
 * stage clears the recording first, so its result holds nothing captured earlier. The first
 * stage's level is the yardstick for the last, so the order matters.
 */
#include <gtest/gtest.h>
#include "EngineRig.h"
#include "DSP/NodeGraphRig.h"

// The node graph as the device hears it.

namespace graphatdevice
{
using namespace korvotest;

// A tone through a ladder filter of the given gain into a reverb (nothing needs a track).
juce::var toneGraph (double gain)
{
    graphtest::Doc d;
    d.node ("in", "inputNode").node ("tone", "sineOsc", { { "gain", 0.5 }, { "frequency", 440.0 } });
    d.node ("ladder", "ladderFilter", { { "gain", gain } }).node ("room", "reverb").node ("out", "outputNode");
    d.wire ("tone", "ladder").wire ("ladder", "room").wire ("room", "out");
    return d.json();
}

struct Heard
{
    bool finite = true;
    float lastLevel = 0.0f; // RMS of the last 4800 frames, left
};

// Clears the recording, then waits for `frames` recorded frames.
Heard listen (EngineRig& rig, size_t frames)
{
    rig.recording->clear();
    // A timeout fails the test but does not leave this function, so the code below has to cope
    // with a short or empty recording.
    EXPECT_TRUE (rig.runUntil ([&]
    {
        std::lock_guard<std::mutex> l (rig.recording->lock);
        return rig.recording->left.size() >= frames;
    }, 60000));
    std::lock_guard<std::mutex> l (rig.recording->lock);
    Heard h;
    const auto& L = rig.recording->left;
    const auto& R = rig.recording->right;
    for (size_t i = 0; i < L.size(); ++i)
        h.finite = h.finite && std::isfinite (L[i]) && (i >= R.size() || std::isfinite (R[i]));
    double sum = 0.0;
    // With 48000 frames the level starts at frame 43200, which keeps the first moments after a
    // graph change out of it.
    const size_t from = L.size() > 4800 ? L.size() - 4800 : 0;
    for (size_t i = from; i < L.size(); ++i)
        sum += (double) L[i] * L[i];
    h.lastLevel = L.size() > from ? (float) std::sqrt (sum / (double) (L.size() - from)) : 0.0f;
    return h;
}

TEST (NodeGraphAtTheDevice, AHugeGainNeverReachesTheDeviceAndTakenBackTheToneReturns)
{
    EngineRig rig;
    ASSERT_TRUE (rig.engine.hasOutputDevice());
    ASSERT_TRUE (rig.engine.zavivDsp.setGraphFromJson (toneGraph (1.0)).wasOk());
    rig.engine.zavivDsp.bypassed.store (false);
    rig.engine.notifyDspStateChanged();
    const auto before = listen (rig, 48000);
    EXPECT_TRUE (before.finite);
    // Fatal, because with a level of 0 the closing comparison would accept almost any sound.
    ASSERT_GT (before.lastLevel, 0.01f) << "the tone is not heard at a sane gain";

    ASSERT_TRUE (rig.engine.zavivDsp.setGraphFromJson (toneGraph (30000.0)).wasOk());
    // Only finiteness is checked here; the level is left open.
    EXPECT_TRUE (listen (rig, 48000).finite);

    ASSERT_TRUE (rig.engine.zavivDsp.setGraphFromJson (toneGraph (1.0)).wasOk());
    const auto after = listen (rig, 48000);
    EXPECT_TRUE (after.finite);
    EXPECT_GT (after.lastLevel, 0.5f * before.lastLevel);
}
} // namespace graphatdevice
