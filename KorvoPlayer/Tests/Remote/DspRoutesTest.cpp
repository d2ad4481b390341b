#include "RemoteRig.h"

#include <gtest/gtest.h>

using namespace remotetest;

namespace
{
struct DspChanges : PlaybackStateListener
{
    void onDspStateChanged() override { ++count; }
    int count = 0;
};

Reply put (const RemoteRig& rig, const juce::String& target, const juce::String& body)
{
    return send (rig.port(), "PUT", ("/api/v1/dsp/" + target).toStdString(), body.toStdString());
}

// The effects the schema route lists; none when it does not answer.
juce::var schemaOf (const RemoteRig& rig)
{
    auto schema = get (rig.port(), "/api/v1/dsp/schema");
    EXPECT_EQ (schema.status, 200) << schema.body;
    return schema.status == 200 ? schema.data() : juce::var();
}
} // namespace

TEST (DspRoutes, BypassTakesTheWindowsNameInAnyCaseOrTheEffectId)
{
    RemoteRig rig;
    auto& e = rig.rig.engine;
    DspChanges changes;
    e.addPlaybackListener (&changes);
    struct Case { const char* segment; bool bypassed; std::atomic<bool>* flag; };
    const Case cases[] = {
        { "Speaker_Sim", true, &e.speakerSimulation.bypassed },
        { "speaker_SIM", false, &e.speakerSimulation.bypassed },
        { "Psycho_EQ", true, &e.psychoacousticEQ.bypassed },
        { "ambisonic_spatial", true, &e.ambisonicSpatial.bypassed },
        { "equalizer", false, &e.equalizer.bypassed },
        // By id: a display name with a slash, and effects the engine has no switch for.
        { "ms_phase", true, &e.midSidePhaseRotation.bypassed },
        { "air", false, &e.air.bypassed },
        { "Lo-Fi", false, &e.loFi.bypassed },
        { "lofi", true, &e.loFi.bypassed },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.segment);
        c.flag->store (! c.bypassed);
        const int before = changes.count;
        auto reply = put (rig, juce::String (c.segment) + "/bypass", c.bypassed ? "{\"bypassed\":true}" : "{\"bypassed\":false}");
        EXPECT_EQ (reply.status, 200) << reply.body;
        EXPECT_EQ (c.flag->load(), c.bypassed);
        EXPECT_EQ (reply.data().getDynamicObject()->getProperties().size(), 0) << reply.body;
        EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return changes.count > before; }, 5000)) << "the window was not told";
    }
    auto unknown = put (rig, "No_Such_Effect/bypass", "{\"bypassed\":true}");
    EXPECT_EQ (unknown.status, 404);
    EXPECT_EQ (unknown.message(), "Effect not found: No Such Effect");
    e.removePlaybackListener (&changes);
}

TEST (DspRoutes, PluginSwitchTellsTheWindowAndNamesAMissingSlot)
{
    RemoteRig rig;
    auto& e = rig.rig.engine;
    ASSERT_TRUE (addTestPlugin (e));
    DspChanges changes;
    e.addPlaybackListener (&changes);

    auto status = get (rig.port(), "/api/v1/dsp/status");
    ASSERT_EQ (status.status, 200);
    const auto listed = status.data()["plugins"][0];
    EXPECT_EQ (listed["name"].toString(), "KorvoFlipGain");
    EXPECT_EQ (listed["identifier"].toString(), "flipgain");

    auto off = put (rig, "plugins/0/bypass", "{\"bypassed\":true}");
    EXPECT_EQ (off.status, 200) << off.body;
    EXPECT_FALSE (e.pluginManager.plugins[0]->enabled.load());
    EXPECT_TRUE (korvotest::runMessageLoopUntil ([&] { return changes.count > 0; }, 5000)) << "the window's plug-in switch was not told";

    for (auto [index, shown] : std::vector<std::pair<const char*, const char*>> { { "1", "1" }, { "99999999999", "-1" } })
    {
        auto missing = put (rig, juce::String ("plugins/") + index + "/bypass", "{\"bypassed\":false}");
        EXPECT_EQ (missing.status, 404) << index;
        EXPECT_EQ (missing.message(), juce::String ("Plugin index out of range: ") + shown);
    }
    EXPECT_FALSE (e.pluginManager.plugins[0]->enabled.load());
    e.removePlaybackListener (&changes);
    while (! e.pluginManager.plugins.empty())
        e.pluginManager.removePlugin (0);
}

// "bypassed" as a number counts by its truth, on the effect and the plug-in switches alike;
// a text is refused with the reason and changes nothing.
TEST (DspRoutes, BypassedTakesANumberByItsTruth)
{
    RemoteRig rig;
    auto& e = rig.rig.engine;
    ASSERT_TRUE (addTestPlugin (e));
    struct Case { const char* body; int status; bool bypassed; };
    const Case cases[] = {
        { "{\"bypassed\":1}", 200, true },
        { "{\"bypassed\":0}", 200, false },
        { "{\"bypassed\":2.5}", 200, true },
        { "{\"bypassed\":0.0}", 200, false },
        { "{\"bypassed\":\"yes\"}", 400, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        auto effect = put (rig, "Speaker_Sim/bypass", c.body);
        EXPECT_EQ (effect.status, c.status) << effect.body;
        EXPECT_EQ (e.speakerSimulation.bypassed.load(), c.bypassed);
        auto slot = put (rig, "plugins/0/bypass", c.body);
        EXPECT_EQ (slot.status, c.status) << slot.body;
        EXPECT_EQ (e.pluginManager.plugins[0]->enabled.load(), ! c.bypassed);
    }
    while (! e.pluginManager.plugins.empty())
        e.pluginManager.removePlugin (0);
}

// The answer tells what the effect holds after the write, never the value as sent: where the
// state shows no such key, nothing is claimed.
TEST (DspRoutes, SingleValueAnswerIsWhatTheEffectHolds)
{
    RemoteRig rig;
    struct Case { const char* effect; const char* param; const char* value; };
    const Case cases[] = {
        { "compressor", "single_ratio", "1000" }, // clamped into its range
        { "ambi_spatial", "azimuth", "45" },
        { "ambi_spatial", "revRoom", "0.7" },
        { "tube_sat", "drive", "0.9" },
        { "reverb", "regen", "0.3" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.effect) + "." + c.param);
        auto reply = put (rig, juce::String (c.effect) + "/param/" + c.param, juce::String ("{\"value\":") + c.value + "}");
        ASSERT_EQ (reply.status, 200) << reply.body;
        const auto state = rig.rig.engine.parameterBridge.find (c.effect)->getState();
        const juce::Identifier key (c.param);
        if (state.hasProperty (key))
            EXPECT_EQ (juce::JSON::toString (reply.data()["value"]), juce::JSON::toString (state[key]));
        else
            EXPECT_FALSE (reply.data().hasProperty ("value")) << reply.body;
    }
}

// Each number row of the schema a remote client reads is what the effect holds: the default is
// the value of a fresh effect and of a reset, within the row's range, and both ends of the range
// are taken as sent. Mismatches are gathered so one run names every drifted row.
TEST (DspRoutes, SchemaRowsMatchWhatEachEffectHolds)
{
    RemoteRig rig;
    const auto listed = schemaOf (rig);
    const auto* effects = listed.getArray();
    ASSERT_NE (effects, nullptr);
    ASSERT_EQ (effects->size(), 19);

    auto same = [] (const juce::var& held, double want)
    {
        double x;
        return DspJson::readNumber (held, x) && std::abs (x - want) <= 1.0e-5 * juce::jmax (1.0, std::abs (want));
    };
    juce::StringArray faults;
    int compared = 0;
    for (const auto& effect : *effects)
    {
        const auto id = effect["id"].toString();
        const auto fresh = effect["values"];
        const auto rows = effect["params"];
        for (const auto& row : *rows.getArray())
        {
            const auto type = row["type"].toString();
            if (type != "float" && type != "int" && type != "enum" && type != "bool")
                continue;
            const auto key = row["id"].toString();
            const juce::Identifier k (key);
            if (! fresh.hasProperty (k))
                continue;   // a row the state does not carry under its id
            const auto where = id + "." + key;
            const double def = row["default"], lo = row["min"], hi = row["max"];
            ++compared;
            if (! same (fresh[k], def))
                faults.add (where + ": fresh " + juce::JSON::toString (fresh[k]) + ", schema default " + juce::String (def));
            if (def < lo || def > hi)
                faults.add (where + ": default " + juce::String (def) + " outside " + juce::String (lo) + ".." + juce::String (hi));
            if (type == "bool")
                continue;
            for (double end : { hi, lo })
            {
                auto reply = put (rig, id + "/param/" + key, "{\"value\":" + juce::String (end) + "}");
                if (reply.status != 200)
                    faults.add (where + ": " + juce::String (end) + " answered " + juce::String (reply.status));
                else if (! same (reply.data()["value"], end))
                    faults.add (where + ": sent " + juce::String (end) + ", holds " + juce::JSON::toString (reply.data()["value"]));
            }
            auto reset = send (rig.port(), "POST", ("/api/v1/dsp/" + id + "/reset").toStdString(), "{}");
            if (reset.status != 200 || ! same (reset.data()[k], def))
                faults.add (where + ": reset gives " + juce::JSON::toString (reset.data()[k]) + ", schema default " + juce::String (def));
        }
    }
    EXPECT_GT (compared, 0);
    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
}

// A client builds its control for an int row from min, max and the allowed values; every
// number such a control offers must be one the effect then holds, and the answer must say so.
TEST (DspRoutes, IntRowsOfferOnlyNumbersTheEffectHolds)
{
    RemoteRig rig;
    const auto listed = schemaOf (rig);
    const auto* effects = listed.getArray();
    ASSERT_NE (effects, nullptr);

    juce::StringArray faults;
    juce::var oversampleRow;
    int probed = 0;
    for (const auto& effect : *effects)
    {
        const auto id = effect["id"].toString();
        for (const auto& row : *effect["params"].getArray())
        {
            const auto key = row["id"].toString();
            if (row["type"].toString() != "int" || ! effect["values"].hasProperty (juce::Identifier (key)))
                continue;
            if (id == "time_domain" && key == "oversample")
                oversampleRow = row;
            const int lo = row["min"], hi = row["max"];
            if (hi - lo > 64)
                continue;
            juce::Array<int> allowed;
            if (const auto* list = row["allowedValues"].getArray())
                for (const auto& a : *list)
                    allowed.add ((int) a);
            const auto where = id + "." + key;
            for (int n = lo; n <= hi; ++n)
            {
                ++probed;
                auto reply = put (rig, id + "/param/" + key, "{\"value\":" + juce::String (n) + "}");
                const auto held = rig.rig.engine.parameterBridge.find (id)->getState()[juce::Identifier (key)];
                if (reply.status != 200 || juce::JSON::toString (reply.data()["value"]) != juce::JSON::toString (held))
                {
                    faults.add (where + ": sent " + juce::String (n) + ", answer " + reply.body + ", holds " + juce::JSON::toString (held));
                    continue;
                }
                const int h = held;
                if (allowed.isEmpty() ? h != n : ! allowed.contains (h))
                    faults.add (where + ": sent " + juce::String (n) + ", holds " + juce::String (h));
                for (int a : allowed)
                    if (std::abs (a - n) < std::abs (h - n))
                        faults.add (where + ": sent " + juce::String (n) + ", holds " + juce::String (h) + ", nearer is " + juce::String (a));
            }
            send (rig.port(), "POST", ("/api/v1/dsp/" + id + "/reset").toStdString(), "{}");
        }
    }
    EXPECT_GT (probed, 0);
    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");
    // The filter has four factors; a control built from the row offers those and no others.
    EXPECT_EQ (juce::JSON::toString (oversampleRow["allowedValues"], true), "[1, 2, 4, 8]");
}

// The reverb's schema lists the ids of its current mode: after a client picks a mode by the
// route, every value the schema then lists is set by the single-value route and held by that
// mode (Verbity's "bigness", "longness", "darkness", "wetness" among them).
TEST (DspRoutes, ReverbTakesEveryValueItsSchemaListsInEachMode)
{
    RemoteRig rig;
    juce::StringArray faults;
    int probed = 0;
    for (int m = 0; m < ReverbProcessor::numModes; ++m)
    {
        if (! ReverbProcessor::isModeAvailable (m))
            continue;
        auto chosen = put (rig, "reverb/param/mode", "{\"value\":" + juce::String (m) + "}");
        if (chosen.status != 200)
        {
            faults.add ("mode " + juce::String (m) + " answered " + juce::String (chosen.status));
            continue;
        }
        juce::var reverb;
        const auto listed = schemaOf (rig);
        ASSERT_TRUE (listed.isArray());
        for (const auto& effect : *listed.getArray())
            if (effect["id"].toString() == "reverb")
                reverb = effect;
        if ((int) reverb["values"]["currentMode"] != m)
            faults.add ("mode " + juce::String (m) + " not chosen, schema shows " + juce::JSON::toString (reverb["values"]["currentMode"]));
        int j = 0;
        for (const auto& row : *reverb["params"].getArray())
        {
            if (row["group"].toString() != "Parameters")
                continue;
            const auto key = row["id"].toString();
            const double def = row["default"], hi = row["max"], lo = row["min"];
            const double value = std::abs (def - hi) > 1.0e-6 ? hi : lo;
            const auto where = reverb["values"]["modes"][m]["name"].toString() + "." + key;
            ++probed;
            auto reply = put (rig, "reverb/param/" + key, "{\"value\":" + juce::String (value) + "}");
            const auto held = rig.rig.engine.parameterBridge.find ("reverb")->getState()["modes"][m]["params"][j];
            if (reply.status != 200)
                faults.add (where + ": answered " + juce::String (reply.status) + " " + reply.body);
            else if (std::abs ((double) held - value) > 1.0e-6)
                faults.add (where + ": sent " + juce::String (value) + ", holds " + juce::JSON::toString (held));
            ++j;
        }
    }
    EXPECT_GT (probed, 0);
    EXPECT_TRUE (faults.isEmpty()) << faults.joinIntoString ("\n");

    // An id of another mode is not in the schema the client reads now: refused with the reason,
    // and the mode that has it keeps its value.
    const int verbity = rig.rig.engine.reverb.getModeNames().indexOf ("Verbity");
    ASSERT_GE (verbity, 0);
    ASSERT_EQ (put (rig, "reverb/param/mode", "{\"value\":\"Verbity\"}").status, 200);
    ASSERT_EQ (put (rig, "reverb/param/bigness", "{\"value\":0.3}").status, 200);
    ASSERT_EQ (put (rig, "reverb/param/mode", "{\"value\":\"VerbTiny\"}").status, 200);
    auto other = put (rig, "reverb/param/bigness", "{\"value\":0.9}");
    EXPECT_EQ (other.status, 404) << other.body;
    EXPECT_EQ (other.message(), "Parameter not found: bigness");
    const auto held = rig.rig.engine.parameterBridge.find ("reverb")->getState()["modes"][verbity]["params"][0];
    EXPECT_NEAR ((double) held, 0.3, 1.0e-6);
}
