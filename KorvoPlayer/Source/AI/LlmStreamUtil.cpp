/*
 * Turns one line of a streamed answer into parsed JSON and reads the error or reasoning text out
 * of it. The readers need no shape check first: a missing member, or the void value of an unparsed
 * line, ends as an empty string.
 */
#include "AI/LlmStreamUtil.h"

#include "AI/LlmClient.h"
#include "Utils/SafeFileIO.h"

namespace LlmStreamUtil
{
SseLine parseSseLine (const juce::String& line)
{
    SseLine result;
    if (line.isEmpty() || ! line.substring (0, 5).equalsIgnoreCase ("data:"))
        return result;
    result.isData = true;
    result.data = line.substring (5).trim();
    result.isDone = result.data == "[DONE]";
    // Depth is tested before parsing because the parser recurses once per level; a payload nested
    // too deep keeps its text in data while json stays void.
    result.tooDeep = ! result.isDone && ! korvo::safeio::jsonNestsWithin (result.data, llm::Limits::maxJsonDepth);
    if (! result.isDone && ! result.tooDeep)
        result.json = juce::JSON::parse (result.data);
    return result;
}

juce::String errorMessageFrom (const juce::var& json)
{
    const auto error = json["error"];
    return llm::isJsonObject (error) ? error["message"].toString() : juce::String();
}

juce::String reasoningDeltaFrom (const juce::var& json)
{
    const auto choices = json["choices"];
    if (choices.isArray() && choices.size() > 0)
    {
        // An absent or null reasoning_content is not a string, so such an event goes on to the
        // type checks below.
        const auto reasoning = choices[0]["delta"]["reasoning_content"];
        if (reasoning.isString())
            return reasoning.toString();
    }
    const auto type = json["type"].toString();
    if (type == "response.reasoning_summary_text.delta" || type == "response.reasoning_text.delta")
        return json["delta"].toString();
    if (type == "content_block_delta" && json["delta"]["type"].toString() == "thinking_delta")
        return json["delta"]["thinking"].toString();
    return {};
}
} // namespace LlmStreamUtil
