#include "Remote/RouteHelpers.h"

namespace remote
{
using namespace routes;

namespace
{
const DspParamDescriptor* findDescriptor (const std::vector<DspParamDescriptor>& schema, const juce::String& id)
{
    for (auto& d : schema)
        if (d.id == id)
            return &d;
    return nullptr;
}

// One value checked against its row: the type must fit and numbers must be finite (else the
// reason, for a 400); numbers are then clamped into the row's range.
juce::String checkValue (const DspParamDescriptor& d, const juce::var& value, juce::var& out)
{
    if (d.type == "float" || d.type == "int" || d.type == "enum")
    {
        if (d.type == "enum" && value.isString() && d.options.contains (value.toString()))
            return (out = d.options.indexOf (value.toString())), juce::String();
        if (! (value.isInt() || value.isInt64() || value.isDouble()))
            return "\"" + d.id + "\" must be a number";
        double v = value;
        if (! std::isfinite (v))
            return "\"" + d.id + "\" must be finite";
        auto c = d.clampValue (v);
        out = d.type == "float" ? juce::var (c) : juce::var ((int) c);
        return {};
    }
    if (d.type == "bool")
    {
        if (value.isBool())
            return (out = value), juce::String();
        if ((value.isInt() || value.isInt64()) && ((int) value == 0 || (int) value == 1))
            return (out = (bool) (int) value), juce::String();
        return "\"" + d.id + "\" must be true or false";
    }
    if (d.type == "array")
        return value.isArray() ? ((out = value), juce::String()) : "\"" + d.id + "\" must be an array";
    if (d.type == "struct")
        return value.getDynamicObject() != nullptr && ! value.isArray() ? ((out = value), juce::String()) : "\"" + d.id + "\" must be an object";
    out = value;
    return {};
}

// A body without "bypassed" bypasses. A number counts by its truth (0 switches the effect on):
// controllers that speak in 0 and 1 send it so.
bool readBypassed (const HttpRequest& rq, HttpResponse& rs, bool& bypassed)
{
    bypassed = true;
    juce::var body;
    if (! readBody (rq, rs, body))
        return false;
    if (auto* o = body.getDynamicObject(); o != nullptr && o->hasProperty ("bypassed"))
        if (const auto v = o->getProperty ("bypassed"); v.isInt() || v.isInt64() || v.isDouble())
        {
            bypassed = (double) v != 0.0;
            return true;
        }
    return readBool (body, "bypassed", bypassed) != Member::wrongType || badMember (rs, "bypassed", "true or false");
}

juce::var presetsOf (const DspParameterBridge::EffectEntry& e)
{
    juce::Array<juce::var> out;
    if (e.getPresetNames)
    {
        auto names = e.getPresetNames();
        for (int i = 0; i < names.size(); ++i)
        {
            auto o = object();
            set (o, "index", i);
            set (o, "name", names[i]);
            out.add (o);
        }
    }
    return out;
}
} // namespace

void registerDspRoutes (RouteTable& t, const HttpApiContext& ctx)
{
    auto withBridge = [ctx] (HttpResponse& rs, std::function<juce::String (PlaybackEngine&, DspParameterBridge&)> work)
    {
        handleOnMessageThread (rs, [ctx, work]
        {
            return ctx.engine == nullptr ? fail (503, "Playback engine not available") : work (*ctx.engine, ctx.engine->parameterBridge);
        });
    };
    // A route on one effect: unknown ids answer 404 before the work sees them.
    auto withEffect = [withBridge] (HttpResponse& rs, const juce::String& id,
                                    std::function<juce::String (PlaybackEngine&, DspParameterBridge&, const DspParameterBridge::EffectEntry&)> work)
    {
        withBridge (rs, [id, work] (PlaybackEngine& e, DspParameterBridge& bridge)
        {
            auto* entry = bridge.find (id);
            return entry == nullptr ? fail (404, "Effect not found: " + id) : work (e, bridge, *entry);
        });
    };

    t.add ("GET", "/api/v1/dsp/status", [withBridge] (HttpRequest&, HttpResponse& rs)
    {
        withBridge (rs, [] (PlaybackEngine& e, DspParameterBridge&)
        {
            juce::Array<juce::var> effects, plugins;
            // The engine's switches, named as the bypass route takes them.
            e.forEachEffectToggle ([&effects] (const char* name, int, std::function<bool()> isEnabled, std::function<void (bool)>)
            {
                auto o = object();
                set (o, "name", juce::String (name));
                set (o, "enabled", isEnabled());
                effects.add (o);
            });
            const juce::ScopedLock sl (e.pluginManager.getLock());
            for (size_t i = 0; i < e.pluginManager.plugins.size(); ++i)
                if (auto& plugin = e.pluginManager.plugins[i])
                {
                    auto o = object();
                    set (o, "index", (int) i);
                    set (o, "name", plugin->name);
                    set (o, "identifier", plugin->identifier);
                    set (o, "enabled", plugin->enabled.load());
                    plugins.add (o);
                }
            auto o = object();
            set (o, "effects", effects);
            set (o, "plugins", plugins);
            return ok (o);
        });
    });
    // The capture names an effect switch as the window shows it, "_" for spaces and in any
    // letter case ("Speaker_Sim"), or the effect by its id or listed name ("ms_phase", whose
    // display name has a slash; "lofi", which has no engine switch). A switch found by name
    // turns through the window's own setter.
    t.add ("PUT", "/api/v1/dsp/([^/]+)/bypass", [withBridge] (HttpRequest& rq, HttpResponse& rs)
    {
        bool bypassed = false;
        if (! readBypassed (rq, rs, bypassed))
            return;
        withBridge (rs, [capture = rq.params[0], bypassed] (PlaybackEngine& e, DspParameterBridge& bridge)
        {
            const auto name = capture.replaceCharacter ('_', ' ');
            bool switched = false;
            e.forEachEffectToggle ([&] (const char* display, int, std::function<bool()>, std::function<void (bool)> setEnabled)
            {
                if (! name.equalsIgnoreCase (display))
                    return;
                setEnabled (! bypassed);
                switched = true;
            });
            if (! switched)
            {
                auto* entry = findEffect (bridge, capture, true);
                if (entry == nullptr)
                    return fail (404, "Effect not found: " + name);
                if (! entry->setEnabled)
                    return fail (409, "Effect cannot be switched");
                entry->setEnabled (! bypassed);
            }
            e.notifyDspStateChanged();
            return ack();
        });
    });
    t.add ("PUT", "/api/v1/dsp/plugins/(\\d+)/bypass", [withBridge] (HttpRequest& rq, HttpResponse& rs)
    {
        bool bypassed = false;
        if (! readBypassed (rq, rs, bypassed))
            return;
        const int index = rq.params[0].length() > 9 ? -1 : rq.params[0].getIntValue();
        withBridge (rs, [index, bypassed] (PlaybackEngine& e, DspParameterBridge&)
        {
            {
                const juce::ScopedLock sl (e.pluginManager.getLock());
                if (index < 0 || index >= (int) e.pluginManager.plugins.size())
                    return fail (404, "Plugin index out of range: " + juce::String (index));
                if (auto& plugin = e.pluginManager.plugins[(size_t) index])
                    plugin->enabled = ! bypassed;
            }
            // The window's plug-in switches follow.
            e.notifyDspStateChanged();
            return ack();
        });
    });
    t.add ("GET", "/api/v1/dsp/schema", [withBridge] (HttpRequest&, HttpResponse& rs)
    {
        withBridge (rs, [] (PlaybackEngine&, DspParameterBridge& bridge)
        {
            juce::Array<juce::var> out;
            for (auto& id : bridge.effectOrder)
                if (auto* entry = bridge.find (id))
                {
                    juce::Array<juce::var> params;
                    if (entry->describe)
                        for (auto& d : entry->describe())
                            params.add (serializeDescriptor (d));
                    auto o = object();
                    set (o, "id", id);
                    set (o, "name", entry->name);
                    set (o, "enabled", entry->isEnabled ? entry->isEnabled() : false);
                    set (o, "params", params);
                    set (o, "values", entry->getState ? entry->getState() : juce::var());
                    set (o, "presets", presetsOf (*entry));
                    out.add (o);
                }
            return ok (out, 50, 0, out.size());
        });
    });
    t.add ("GET", "/api/v1/dsp/([^/]+)/params", [withEffect] (HttpRequest& rq, HttpResponse& rs)
    {
        withEffect (rs, rq.params[0], [] (PlaybackEngine&, DspParameterBridge&, const DspParameterBridge::EffectEntry& entry)
        {
            return ok (entry.getState ? entry.getState() : object());
        });
    });
    t.add ("PUT", "/api/v1/dsp/([^/]+)/params", [withEffect] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        if (! readBody (rq, rs, body))
            return;
        withEffect (rs, rq.params[0], [body] (PlaybackEngine& e, DspParameterBridge& bridge, const DspParameterBridge::EffectEntry& entry)
        {
            auto schema = entry.describe ? entry.describe() : std::vector<DspParamDescriptor>();
            auto checked = object();
            for (auto& prop : body.getDynamicObject()->getProperties())
            {
                auto* d = findDescriptor (schema, prop.name.toString());
                if (d == nullptr)
                    return fail (400, "Unknown parameter: " + prop.name.toString());
                juce::var value;
                if (auto error = checkValue (*d, prop.value, value); error.isNotEmpty())
                    return fail (400, error);
                set (checked, d->id.toRawUTF8(), value);
            }
            // The stored state keeps members the body leaves out.
            auto state = entry.getState ? entry.getState() : object();
            if (auto* target = state.getDynamicObject())
                for (auto& prop : checked.getDynamicObject()->getProperties())
                    target->setProperty (prop.name, prop.value);
            else
                state = checked;
            bridge.setState (entry.id, state);
            e.notifyDspStateChanged();
            return ok (entry.getState ? entry.getState() : state);
        });
    });
    t.add ("PUT", "/api/v1/dsp/([^/]+)/param/([^/]+)", [withEffect] (HttpRequest& rq, HttpResponse& rs)
    {
        juce::var body;
        if (! readBody (rq, rs, body))
            return;
        auto value = body.getProperty ("value", {});
        if (value.isVoid())
            return rs.setJson (400, fail (400, "Missing 'value' in body"));
        auto param = rq.params[1];
        withEffect (rs, rq.params[0], [param, value] (PlaybackEngine& e, DspParameterBridge& bridge, const DspParameterBridge::EffectEntry& entry)
        {
            auto schema = entry.describe ? entry.describe() : std::vector<DspParamDescriptor>();
            auto* d = findDescriptor (schema, param);
            if (d == nullptr)
                return fail (404, "Parameter not found: " + param);
            juce::var checked;
            if (auto error = checkValue (*d, value, checked); error.isNotEmpty())
                return fail (400, error);
            bridge.setSingleParam (entry.id, param, checked);
            e.notifyDspStateChanged();
            auto o = object();
            set (o, "id", entry.id);
            set (o, "param", param);
            // What the effect holds now (clamped, or kept when it refused the value). A value
            // the state does not show under that name is not claimed: the request is no answer.
            const juce::Identifier key (param);
            if (const auto state = entry.getState ? entry.getState() : juce::var(); state.hasProperty (key))
                set (o, "value", state[key]);
            return ok (o);
        });
    });
    t.add ("POST", "/api/v1/dsp/([^/]+)/preset/(\\d+)", [withBridge] (HttpRequest& rq, HttpResponse& rs)
    {
        const int index = rq.params[1].length() > 9 ? -1 : rq.params[1].getIntValue();
        if (index < 0)
            return rs.setJson (400, fail (400, "Invalid preset index"));
        withBridge (rs, [id = rq.params[0], index] (PlaybackEngine& e, DspParameterBridge& bridge)
        {
            auto* found = bridge.find (id);
            if (found == nullptr || ! found->applyPreset || ! found->getPresetNames)
                return fail (404, "Effect not found or no presets: " + id);
            const auto& entry = *found;
            // An index past the list is refused here rather than left to each effect.
            if (index >= entry.getPresetNames().size())
                return fail (404, "Preset not found");
            bridge.setEffectPreset (entry.id, index);
            e.notifyDspStateChanged();
            return ok (entry.getState ? entry.getState() : object());
        });
    });
    t.add ("POST", "/api/v1/dsp/([^/]+)/reset", [withEffect] (HttpRequest& rq, HttpResponse& rs)
    {
        withEffect (rs, rq.params[0], [] (PlaybackEngine& e, DspParameterBridge& bridge, const DspParameterBridge::EffectEntry& entry)
        {
            bridge.resetEffect (entry.id);
            e.notifyDspStateChanged();
            return ok (entry.getState ? entry.getState() : object());
        });
    });
}
} // namespace remote
