/*
 * Builds parameter descriptors, brings incoming values into their ranges and writes descriptors
 * out as JSON-style objects. The make functions fill in the type string that clampValue and
 * serializeDescriptor later branch on. Loosely typed input goes through DspJson::readNumber first
 * and then clampValue, so clampFloat and clampInt share one set of range rules.
 */
#include "DSP/DspParamDescriptor.h"

#include <cmath>

DspParamDescriptor DspParamDescriptor::makeFloat (juce::String i, juce::String l, double mn, double mx, double st,
                                                  double def, juce::String u, juce::String g, bool lg)
{
    DspParamDescriptor d;
    d.id = std::move (i); d.label = std::move (l); d.type = "float";
    d.min = mn; d.max = mx; d.step = st; d.defaultValue = def;
    d.unit = std::move (u); d.group = std::move (g); d.logarithmic = lg;
    return d;
}

DspParamDescriptor DspParamDescriptor::makeInt (juce::String i, juce::String l, double mn, double mx, double def,
                                                juce::String u, juce::String g)
{
    auto d = makeFloat (std::move (i), std::move (l), mn, mx, 1.0, def, std::move (u), std::move (g));
    d.type = "int";
    return d;
}

DspParamDescriptor DspParamDescriptor::makeEnum (juce::String i, juce::String l, juce::StringArray opts, int def, juce::String g)
{
    DspParamDescriptor d;
    d.id = std::move (i); d.label = std::move (l); d.type = "enum";
    // The value is an index into the options: three options give 0 to 2, and an empty list gives 0
    // to 0 rather than a maximum of -1.
    d.min = 0; d.max = juce::jmax (0, opts.size() - 1); d.step = 1; d.defaultValue = def;
    d.group = std::move (g); d.options = std::move (opts);
    return d;
}

DspParamDescriptor DspParamDescriptor::makeBool (juce::String i, juce::String l, bool def, juce::String g)
{
    // min and max keep the struct's initial values, which clampValue applies to bools as well.
    DspParamDescriptor d;
    d.id = std::move (i); d.label = std::move (l); d.type = "bool";
    d.step = 1; d.defaultValue = def ? 1.0 : 0.0; d.group = std::move (g);
    return d;
}

double DspParamDescriptor::clampValue (double v) const noexcept
{
    // NaN returns the default at once, without the steps below. An infinity becomes the nearer end
    // of the range and still passes through them.
    if (! std::isfinite (v))
    {
        if (std::isnan (v))
            return defaultValue;
        v = v > 0 ? max : min;
    }
    if (type == "enum" || type == "int" || type == "bool")
        v = std::round (v);
    v = juce::jlimit (min, max, v);
    if (allowedValues.empty())
        return v;
    // Picks the nearest allowed value. `<=` lets the later entry win a tie: with 2 and 4 allowed,
    // 3 is equally far from both and becomes 4.
    double best = allowedValues.front();
    for (auto a : allowedValues)
        if (std::abs (a - v) <= std::abs (best - v))
            best = a;
    return best;
}

float DspParamDescriptor::clampFloat (const juce::var& v, float fallback) const noexcept
{
    double x;
    // The fallback is clamped too, so a caller's out-of-range fallback is not returned as it
    // stands.
    if (! DspJson::readNumber (v, x))
        return (float) clampValue (fallback);
    return (float) clampValue (x);
}

int DspParamDescriptor::clampInt (const juce::var& v, int fallback) const noexcept
{
    double x;
    if (! DspJson::readNumber (v, x))
        return (int) clampValue (fallback);
    // The cast truncates. Values of int, enum and bool descriptors are already rounded, but 2.7
    // under a float descriptor becomes 2.
    return (int) clampValue (x);
}

// On false `out` is left untouched. Bools read as 1 or 0.
bool DspJson::readNumber (const juce::var& v, double& out) noexcept
{
    if (v.isInt() || v.isInt64() || v.isDouble() || v.isBool())
    {
        out = (double) v;
        return true;
    }
    if (v.isString())
    {
        auto s = v.toString().trim();
        // getDoubleValue gives 0 for text that is no number, so words such as "on" are refused
        // here and the caller's fallback applies.
        if (s.isEmpty() || ! (s.containsOnly ("0123456789.-+eE")))
            return false;
        out = s.getDoubleValue();
        return true;
    }
    return false;
}

juce::var serializeDescriptor (const DspParamDescriptor& d)
{
    auto* o = new juce::DynamicObject();
    // The var takes a reference to the new object right away and so owns it while it is filled.
    juce::var result (o);
    o->setProperty ("id", d.id);
    o->setProperty ("label", d.label);
    o->setProperty ("type", d.type);
    o->setProperty ("min", d.min);
    o->setProperty ("max", d.max);
    o->setProperty ("step", d.step);
    o->setProperty ("default", d.defaultValue);
    if (d.unit.isNotEmpty())    o->setProperty ("unit", d.unit);
    if (d.group.isNotEmpty())   o->setProperty ("group", d.group);
    if (d.logarithmic)          o->setProperty ("logarithmic", true);
    if (! d.allowedValues.empty())
    {
        juce::Array<juce::var> allowed;
        // Types other than float are written as whole numbers, so 2 does not appear as 2.0.
        for (auto a : d.allowedValues)
            allowed.add (d.type == "float" ? juce::var (a) : juce::var ((int) a));
        o->setProperty ("allowedValues", allowed);
    }
    if (d.control.isNotEmpty()) o->setProperty ("control", d.control);

    if (d.type == "enum" && ! d.options.isEmpty())
    {
        juce::Array<juce::var> opts;
        for (auto& s : d.options)
            opts.add (s);
        o->setProperty ("options", opts);
    }

    if (d.visibleWhen.dependsOn.isNotEmpty())
    {
        auto* v = new juce::DynamicObject();
        v->setProperty ("dependsOn", d.visibleWhen.dependsOn);
        if (d.visibleWhen.op.isNotEmpty())     v->setProperty ("op", d.visibleWhen.op);
        if (d.visibleWhen.values.isNotEmpty()) v->setProperty ("values", d.visibleWhen.values);
        o->setProperty ("visibleWhen", juce::var (v));
    }

    // Recurses through nested rows, so an array of structs carries its complete schema.
    if ((d.type == "array" || d.type == "struct") && ! d.itemSchema.empty())
    {
        juce::Array<juce::var> items;
        for (auto& item : d.itemSchema)
            items.add (serializeDescriptor (item));
        o->setProperty ("itemSchema", items);
    }
    return result;
}
