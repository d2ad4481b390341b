#pragma once

#include "DSP/DspParamDescriptor.h"
#include <cmath>

// The float settings of an effect as one table: row i describes field i of the effect's
// parameter record (its `field (i)`), in JSON and schema order. The state JSON, the schema and
// the clamp of remote values all walk the same rows.
struct ParameterRow
{
    const char* id;
    const char* label;
    double min, max, step, def;
    const char* unit = "";
    const char* group = "";
    const char* control = "";
    bool log = false;
};

namespace ParameterRows
{
// A value from outside: NaN takes `fallback`, anything else is held to lo..hi.
inline float accept (float v, double lo, double hi, double fallback) noexcept
{
    return std::isnan (v) ? (float) fallback : (float) juce::jlimit (lo, hi, (double) v);
}

// Every field held to its row's range, NaN to the row's default.
template <typename Record, size_t N>
void clampAll (Record& p, const ParameterRow (&rows)[N]) noexcept
{
    for (size_t i = 0; i < N; ++i)
        p.field ((int) i) = accept (p.field ((int) i), rows[i].min, rows[i].max, rows[i].def);
}

template <typename Record, size_t N>
void writeJson (juce::DynamicObject& o, const Record& p, const ParameterRow (&rows)[N])
{
    for (size_t i = 0; i < N; ++i)
        o.setProperty (rows[i].id, (double) p.field ((int) i));
}

// Replaces the fields whose key is present with a number; other keys and types are ignored.
template <typename Record, size_t N>
void readJson (const juce::var& state, Record& p, const ParameterRow (&rows)[N])
{
    for (size_t i = 0; i < N; ++i)
    {
        double x;
        if (state.hasProperty (rows[i].id) && DspJson::readNumber (state[rows[i].id], x))
            p.field ((int) i) = (float) x;
    }
}

template <size_t N>
void describe (std::vector<DspParamDescriptor>& out, const ParameterRow (&rows)[N])
{
    for (const auto& r : rows)
    {
        auto d = DspParamDescriptor::makeFloat (r.id, r.label, r.min, r.max, r.step, r.def, r.unit, r.group, r.log);
        d.control = r.control;
        out.push_back (d);
    }
}
} // namespace ParameterRows
