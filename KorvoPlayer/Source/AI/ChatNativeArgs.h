#pragma once

#include <juce_core/juce_core.h>

// How the chat's natives read the page's arguments and build their answers: by position, a
// missing argument is the empty text, the request id is "0" when there are no arguments, and a
// flag counts only as a JSON true.
namespace korvo::chatargs
{
inline juce::String text (const juce::Array<juce::var>& args, int i)
{
    return i < args.size() ? args[i].toString() : juce::String();
}

inline juce::String requestId (const juce::Array<juce::var>& args)
{
    return args.isEmpty() ? juce::String ("0") : args[0].toString();
}

inline bool flag (const juce::Array<juce::var>& args, int i)
{
    return i < args.size() && args[i].isBool() && (bool) args[i];
}

inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> fields)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [k, v] : fields)
        o->setProperty (k, v);
    return juce::var (o);
}
} // namespace korvo::chatargs
