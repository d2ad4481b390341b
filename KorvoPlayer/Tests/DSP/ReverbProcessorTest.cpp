#include <gtest/gtest.h>
#include "DSP/ProcessorAdapter.h"
#include "DSP/ReverbProcessor.h"
#include "DSP/Reverb/RoomsAndHalls.h"
#include "DspTestUtil.h"
#include "EffectSet.h"
#include "ReverbRig.h"

#include <atomic>
#include <cstring>
#include <numeric>
#include <random>
#include <thread>

using namespace reverbtest;

namespace
{
juce::var parse (const char* json) { return juce::JSON::parse (juce::String (json)); }

int firstOffered (int after = -1)
{
    for (int i = after + 1; i < kNumReverbModes; ++i)
        if (ReverbProcessor::isModeAvailable (i))
            return i;
    return -1;
}

void prepare (ReverbProcessor& p, double fs, int block = 512)
{
    p.prepare ({ fs, (juce::uint32) block, 2 });
}

// Lets the audio side adopt what was requested.
void settle (ReverbProcessor& p)
{
    juce::AudioBuffer<float> b (2, 64);
    b.clear();
    dsptest::runContext (p, b);
}
} // namespace

TEST (ReverbProcessor, FreshStateListsEveryModeAtItsDefaults)
{
    ReverbProcessor p;
    EXPECT_TRUE (p.bypassed.load());
    const auto names = p.getModeNames();
    ASSERT_EQ (26, names.size());
    EXPECT_EQ ("kWoodRoom", names[0]);
    EXPECT_EQ ("VerbSixes", names[20]);
    EXPECT_EQ ("Verbity", names[25]);

    const auto state = p.toJson();
    EXPECT_EQ (0, (int) state["currentMode"]);
    const auto* modes = state["modes"].getArray();
    ASSERT_NE (nullptr, modes);
    ASSERT_EQ (26, modes->size());
    for (int i = 0; i < 26; ++i)
    {
        const auto& e = modes->getReference (i);
        EXPECT_EQ (names[i], e["name"].toString());
        EXPECT_EQ (0, (int) e["preset"]) << i;
        if (const auto* spec = reverbModeTable[i].spec)
        {
            ASSERT_EQ (spec->numParams, e["params"].size());
            for (int j = 0; j < spec->numParams; ++j)
                EXPECT_EQ ((double) spec->params[j].defaultValue, (double) e["params"][j]);
        }
    }
    EXPECT_EQ (juce::StringArray ({ "Default", "Dry", "Subtle", "Wet" }), p.getPresetNames());
}

TEST (ReverbProcessor, StateRoundTripsThroughJson)
{
    // Every mode away from its defaults: some on a preset, some on values of their own.
    ReverbProcessor a;
    for (int mode : offeredModes())
    {
        ASSERT_TRUE (a.setMode (mode));
        if (a.getNumPresets() > 0)
            a.applyPreset (mode % a.getNumPresets());
        if (mode % 2 == 1 && a.getNumParams() > 0)
            a.setParam (mode % a.getNumParams(), 0.01 * (mode + 7));
    }
    const int second = firstOffered (0);
    ASSERT_TRUE (a.setMode (second));
    a.applyPreset (3);
    a.setParam (1, 0.33);
    const auto text = juce::JSON::toString (a.toJson());

    ReverbProcessor b;
    b.fromJson (juce::JSON::parse (text));
    EXPECT_EQ (text, juce::JSON::toString (b.toJson()));
    EXPECT_EQ (second, b.getCurrentMode());
    EXPECT_EQ (-1, b.getCurrentPreset());
    EXPECT_NEAR (0.33, b.getParam (1), 1e-6);

    // The copy holds the settings, not the defaults.
    const auto state = b.toJson();
    for (int mode : offeredModes())
    {
        const auto& e = state["modes"][mode];
        const auto* spec = reverbModeTable[mode].spec;
        if (spec->numPresets > 0 && mode != second)
            EXPECT_EQ (mode % 2 == 1 ? -1 : mode % spec->numPresets, (int) e["preset"]) << spec->name;
    }
}

TEST (ReverbProcessor, BadStateInputIsRefusedOrClamped)
{
    // Each case starts from a processor on mode 0 with preset "Wet" and checks mode 0's params.
    const auto wet = kWoodRoomMode::modeSpec.presets[3].values;
    const auto def = kWoodRoomMode::modeSpec.presets[0].values;
    struct Case
    {
        const char* what;
        const char* json;
        int mode;
        std::array<float, 5> params;
    };
    const Case cases[] = {
        { "mode -1 keeps the mode", R"({"currentMode": -1})", 0, wet },
        { "mode 26 keeps the mode", R"({"currentMode": 26})", 0, wet },
        { "preset 7 keeps the params", R"({"modes": [{"preset": 7}]})", 0, wet },
        { "preset -1 with params applies only the params", R"({"modes": [{"preset": -1, "params": [0.1]}]})", 0,
          { 0.1f, wet[1], wet[2], wet[3], wet[4] } },
        { "no preset applies row 0 then the params", R"({"modes": [{"params": [0.2, 0.3]}]})", 0,
          { 0.2f, 0.3f, def[2], def[3], def[4] } },
        { "params 2 and -1 are held in range", R"({"modes": [{"preset": -1, "params": [2, -1, 1e300, -1e300, 0.5]}]})", 0,
          { 1.0f, 0.0f, 1.0f, 0.0f, 0.5f } },
        { "text params convert as the value type does", R"({"modes": [{"preset": -1, "params": ["abc", "0.25", true]}]})", 0,
          { 0.0f, 0.25f, 1.0f, wet[3], wet[4] } },
        { "an element that is not an object is skipped", R"({"modes": [5, {"preset": 0}]})", 0, wet },
        { "a params value that is not an array is ignored", R"({"modes": [{"preset": -1, "params": 0.3}]})", 0, wet },
        { "a modes value that is not an array is ignored", R"({"modes": {"preset": 0}})", 0, wet },
        { "a state that is not an object changes nothing", R"([1, 2, 3])", 0, wet },
        { "the last mode is taken", R"({"currentMode": 25})", 25, wet },
    };

    for (const auto& c : cases)
    {
        ReverbProcessor p;
        p.applyPreset (3);
        p.fromJson (parse (c.json));
        EXPECT_EQ (c.mode, p.getCurrentMode()) << c.what;
        if (c.mode != 0)
            continue;
        for (int j = 0; j < 5; ++j)
            EXPECT_FLOAT_EQ (c.params[(size_t) j], (float) p.getParam (j)) << c.what << " param " << j;
    }

    // NaN from the bridge becomes the default, out-of-range values their bound.
    ReverbProcessor p;
    p.setParam (4, std::nan (""));
    p.setParam (0, 1e9);
    p.setParam (1, -3);
    p.setParam (7, 0.5); // ignored
    EXPECT_FLOAT_EQ (def[4], (float) p.getParam (4));
    EXPECT_EQ (1.0, p.getParam (0));
    EXPECT_EQ (0.0, p.getParam (1));
    EXPECT_EQ (0.0, p.getParam (7));
}

TEST (ReverbProcessor, ModesArraysApplyByPosition)
{
    // 30 elements: the first 26 apply, the rest are ignored; a short array leaves later modes.
    juce::String longList = "{\"modes\": [";
    for (int i = 0; i < 30; ++i)
        longList << (i ? "," : "") << "{\"preset\": 1}";
    longList << "]}";

    ReverbProcessor p;
    p.fromJson (juce::JSON::parse (longList));
    const auto state = p.toJson();
    for (int i = 0; i < 26; ++i)
        if (ReverbProcessor::isModeAvailable (i) && reverbModeTable[i].spec->numPresets > 0)
            EXPECT_EQ (1, (int) state["modes"][i]["preset"]) << i;

    p.fromJson (parse (R"({"modes": [{"preset": 2}]})"));
    const auto after = p.toJson();
    EXPECT_EQ (2, (int) after["modes"][0]["preset"]);
    const int other = firstOffered (0);
    EXPECT_EQ (1, (int) after["modes"][other]["preset"]);
}

TEST (ReverbProcessor, CurrentPresetMatchesWithinATolerance)
{
    ReverbProcessor p;
    const float d0 = kWoodRoomMode::modeSpec.presets[0].values[0];
    struct Case { double offset; int preset; };
    for (auto c : { Case { 0.0, 0 }, Case { 0.0005, 0 }, Case { -0.0005, 0 }, Case { 0.0011, -1 } })
    {
        p.applyPreset (0);
        p.setParam (0, d0 + c.offset);
        EXPECT_EQ (c.preset, p.getCurrentPreset()) << c.offset;
    }
    p.applyPreset (2);
    EXPECT_EQ (2, p.getCurrentPreset());
}

TEST (ReverbProcessor, AdapterPassesMonoAndBypassedBlocks)
{
    ReverbProcessor p;
    detail::ProcessorAdapter<ReverbProcessor> adapter (&p);
    adapter.prepare ({ 48000, 256, 2 });
    p.bypassed = false;

    auto mono = dsptest::sine (440, 48000, 256, 0.5f, 1);
    const auto monoIn = mono;
    dsptest::runContext (adapter, mono, 256);
    EXPECT_EQ (0, std::memcmp (monoIn.getReadPointer (0), mono.getReadPointer (0), 256 * sizeof (float)));

    p.bypassed = true;
    auto stereo = dsptest::sine (440, 48000, 256);
    const auto stereoIn = stereo;
    dsptest::runContext (adapter, stereo, 256);
    EXPECT_EQ (0, std::memcmp (stereoIn.getReadPointer (1), stereo.getReadPointer (1), 256 * sizeof (float)));

    p.bypassed = false;
    dsptest::runContext (adapter, stereo, 256);
    EXPECT_NE (0, std::memcmp (stereoIn.getReadPointer (1), stereo.getReadPointer (1), 256 * sizeof (float)));
}

TEST (ReverbProcessor, PrepareKeepsTheUsersSettings)
{
    // A device change re-prepares the chain; the user's reverb must survive it.
    ReverbProcessor p;
    const int m = firstOffered (0);
    p.setMode (m);
    p.setParam (0, 0.9);
    prepare (p, 96000);
    EXPECT_EQ (m, p.getCurrentMode());
    EXPECT_NEAR (0.9, p.getParam (0), 1e-6);
    EXPECT_EQ (96000.0, p.getSampleRate());
}

TEST (ReverbProcessor, HostileParametersNeverLeaveTheRings)
{
    // Values beyond the range reach the modes only as their bounds; runs at every supported
    // rate with odd block sizes. Under ASan this also proves no ring is overrun. One processor
    // per rate goes through every mode (each switch crossfades from the last mode, hostile
    // values and all): preparing a processor clears every mode's rings.
    const double hostile[] = { 1e30, -1e30, 2.0, -1.0, std::nan (""), 1.0, 0.0 };
    for (double fs : { 44100.0, 64000.0, 96000.0, 192000.0, 352800.0, 384000.0 })
    {
        ReverbProcessor p;
        p.bypassed = false;
        prepare (p, fs);
        for (int mode : offeredModes())
        {
            p.setMode (mode);
            for (double v : hostile)
            {
                for (int j = 0; j < p.getNumParams(); ++j)
                    p.setParam (j, v);
                auto noise = dsptest::sine (997, fs, 3000, 1.0f);
                dsptest::runContext (p, noise, 257);
                EXPECT_TRUE (dsptest::allFinite (noise, 64.0f)) << reverbModeTable[mode].name << " " << fs << " " << v;
            }
            EXPECT_EQ (mode, p.getCurrentMode());
        }
    }
}

TEST (ReverbProcessor, ANonFiniteSampleIsSilencedAndTheModeSoundsAgain)
{
    // One NaN or infinite sample from upstream, while the mode runs, in the crossfade after a
    // parameter change and in the fade as the reverb is switched on: what leaves the reverb
    // stays finite, and a moment later the mode sounds again rather than holding the value in
    // its rings for good.
    const float poisons[] = { INFINITY, -INFINITY, std::nanf ("") };
    const char* const moments[] = { "running", "after a change", "switching on" };
    const double fs = 48000.0;
    for (int mode : offeredModes())
        for (const float poison : poisons)
            for (int moment = 0; moment < 3; ++moment)
            {
                ReverbProcessor p;
                detail::ProcessorAdapter<ReverbProcessor> adapter (&p);
                adapter.prepare ({ fs, 480, 2 });
                p.bypassed = moment == 2;
                p.setMode (mode);
                auto lead = dsptest::sine (440, fs, 4800);
                dsptest::runContext (adapter, lead, 480);
                if (moment == 1 && p.getNumParams() > 0)
                    p.setParam (p.getNumParams() - 1, 0.9);
                p.bypassed = false;

                auto signal = dsptest::sine (440, fs, (int) fs);
                signal.setSample (0, 100, poison);
                dsptest::runContext (adapter, signal, 480);

                const auto what = juce::String (reverbModeTable[mode].name) + " " + juce::String (poison) + " " + moments[moment];
                EXPECT_TRUE (dsptest::allFinite (signal, 64.0f)) << what;
                // Sounding: the last 0.1 s of a sine at RMS 0.35 well above -40 dBFS, in both channels.
                EXPECT_GT (dsptest::rms (signal, (int) fs - 4800, 0), 0.01) << what;
                EXPECT_GT (dsptest::rms (signal, (int) fs - 4800, 1), 0.01) << what;
            }
}

TEST (ReverbProcessor, ChangesFromAnotherThreadNeverClick)
{
    // A 200 Hz sine at -6 dBFS through the wet reverb; another thread changes the mode (every
    // index, in random order), the preset or the whole state every 0.5 s of audio. In the
    // 20 ms after a change no step may exceed twice the largest step of the second before it.
    for (double fs : { 44100.0, 192000.0 })
    {
        ReverbProcessor p;
        p.bypassed = false;
        const int block = 480;
        prepare (p, fs, block);
        p.applyPreset (3);

        std::vector<int> order (26);
        std::iota (order.begin(), order.end(), 0);
        std::mt19937 rng (11);
        std::shuffle (order.begin(), order.end(), rng);

        const auto half = (juce::int64) (fs / 2);
        const int changes = 3 * 26; // every mode once
        const juce::int64 total = half * (changes + 3);
        std::atomic<juce::int64> rendered { 0 };
        std::vector<juce::int64> changedAt; // read after the join
        std::vector<juce::String> what;
        std::atomic<int> done { 0 };

        const auto otherState = [&] {
            ReverbProcessor q;
            q.setMode (order[0] == 0 ? firstOffered (0) : 0);
            q.applyPreset (3);
            return q.toJson();
        }();

        std::thread changer ([&] {
            for (int c = 0; c < changes; ++c)
            {
                const auto due = half * (c + 2);
                while (rendered.load() < due)
                    std::this_thread::yield();
                changedAt.push_back (rendered.load());
                switch (c % 3)
                {
                    case 0:
                        p.setMode (order[(size_t) ((c / 3) % 26)]);
                        p.applyPreset (3);
                        what.push_back (juce::String ("mode ") + reverbModeTable[order[(size_t) ((c / 3) % 26)]].name);
                        break;
                    case 1:
                        p.applyPreset ((c / 3) % 4);
                        what.push_back ("preset " + juce::String ((c / 3) % 4));
                        break;
                    default:
                        p.fromJson (otherState);
                        what.push_back ("state");
                        break;
                }
                done.store (c + 1);
            }
        });

        std::vector<float> out;
        out.reserve ((size_t) total);
        juce::AudioBuffer<float> buf (2, block);
        juce::int64 pos = 0;
        while (pos < total)
        {
            for (int i = 0; i < block; ++i)
            {
                const float s = 0.5f * (float) std::sin (2 * juce::MathConstants<double>::pi * 200 * (double) (pos + i) / fs);
                buf.setSample (0, i, s);
                buf.setSample (1, i, s);
            }
            dsptest::runContext (p, buf, block);
            out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + block);
            pos += block;
            rendered.store (pos);
            // Lets the changer keep up on a loaded machine: audio time stands still until it acts.
            while (done.load() < changes && pos >= half * (done.load() + 2) + block * 4)
                std::this_thread::yield();
        }
        changer.join();

        const auto maxStep = [&] (juce::int64 from, juce::int64 to) {
            float m = 0;
            for (auto i = std::max<juce::int64> (1, from); i < std::min<juce::int64> (to, (juce::int64) out.size()); ++i)
                m = std::max (m, std::abs (out[(size_t) i] - out[(size_t) i - 1]));
            return m;
        };
        const auto window = (juce::int64) (0.02 * fs) + 2 * block;
        for (size_t k = 0; k < changedAt.size(); ++k)
        {
            const auto at = changedAt[k];
            // A mode whose steady output is steppier than the one before (VerbSixes holds each
            // value for two samples at 44.1 kHz) is measured against its own steady state too.
            const float before = maxStep (at - (juce::int64) fs, at);
            const float settled = maxStep (at + (juce::int64) (0.1 * fs), at + half - 4 * block);
            const float after = maxStep (at, at + window);
            EXPECT_LE (after, 2 * std::max (before, settled)) << what[k] << " at " << at << " fs " << fs;
        }
    }
}

namespace reverbswitch
{
// Notes with gaps: a 200 Hz sine at -6 dBFS for 0.3 s (whole cycles, so a note ends at a zero
// crossing), then 0.2 s of silence.
struct Notes : juce::AudioSource
{
    double rate = 48000.0;
    juce::int64 pos = 0;
    void prepareToPlay (int, double r) override { rate = r; }
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        for (int i = 0; i < info.numSamples; ++i, ++pos)
        {
            const double t = (double) pos / rate;
            const bool sounding = std::fmod (t, 0.5) < 0.3;
            const float x = sounding ? 0.5f * (float) std::sin (2 * juce::MathConstants<double>::pi * 200 * t) : 0.0f;
            for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
                info.buffer->setSample (ch, info.startSample + i, x);
        }
    }
};
} // namespace reverbswitch

TEST (ReverbProcessor, SwitchingOnAndOffThroughTheStageFadesAndStartsFromSilence)
{
    // The reverb switched on and off in the engine's DSP stage while notes play: mid-note, in
    // the tail after a note, and on again in a gap. No switch may click (in the 20 ms after it
    // no step beyond twice the largest one of the steady sound around it), and switching on in
    // a gap after switching off in a tail starts from silence rather than the old tail.
    const double fs = 48000.0;
    const int block = 480;
    struct Switch { double at; bool on; };
    const Switch schedule[] = { { 1.10, true }, { 2.15, false }, { 3.12, true }, { 4.32, false }, { 5.35, true } };
    const double total = 6.5;

    dsptest::EffectSet e;
    e.prepare (fs, block);
    reverbswitch::Notes notes;
    e.stage->upstream.store (&notes);
    e.stage->playing.store (true);

    std::vector<float> out;
    juce::AudioBuffer<float> buf (2, block);
    size_t next = 0;
    for (juce::int64 pos = 0; pos < (juce::int64) (total * fs); pos += block)
    {
        if (next < std::size (schedule) && pos >= (juce::int64) std::llround (schedule[next].at * fs))
            e.reverb.bypassed.store (! schedule[next++].on);
        e.stage->getNextAudioBlock (juce::AudioSourceChannelInfo (&buf, 0, block));
        out.insert (out.end(), buf.getReadPointer (0), buf.getReadPointer (0) + block);
    }
    e.stage->upstream.store (nullptr);
    ASSERT_EQ (std::size (schedule), next);

    const auto at = [fs] (double seconds) { return (size_t) std::llround (seconds * fs); };
    const auto maxStep = [&out] (size_t from, size_t to) {
        float m = 0;
        for (size_t i = std::max<size_t> (1, from); i < std::min (to, out.size()); ++i)
            m = std::max (m, std::abs (out[i] - out[i - 1]));
        return m;
    };
    for (const auto& s : schedule)
    {
        const auto t = at (s.at);
        const float steady = std::max (maxStep (t - at (1.0), t), maxStep (t + at (0.1), t + at (0.9)));
        EXPECT_LE (maxStep (t, t + at (0.02)), 2 * steady) << (s.on ? "on" : "off") << " at " << s.at << " s";
    }

    // Switched off at 4.32 s while the tail of the note before rang; on again at 5.35 s, in the
    // gap before the next note (5.5 s): nothing of that tail may come back.
    float gapPeak = 0;
    for (size_t i = at (5.35); i < at (5.49); ++i)
        gapPeak = std::max (gapPeak, std::abs (out[i]));
    float tailPeak = 0;
    for (size_t i = at (4.30); i < at (4.32); ++i)
        tailPeak = std::max (tailPeak, std::abs (out[i]));
    EXPECT_GT (tailPeak, 0.01f);
    EXPECT_LT (gapPeak, 1.0e-3f);
}
