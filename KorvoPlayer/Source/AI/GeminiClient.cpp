/*
 * Translates a neutral chat request into Gemini's JSON and Gemini's answers back into Response and
 * StreamEvent. buildRequestBody joins the system prompt, the turns made by contentsOf, the
 * generation settings and the tool declarations into one body. On the way back, whole replies and
 * stream payloads alike are reduced by firstPart to the first part of the first candidate. The
 * methods change no state and work from their arguments and the client's config.
 */
#include "AI/GeminiClient.h"

namespace llm
{
namespace
{
juce::var textPart (const juce::String& text)
{
    auto part = makeObject();
    setMember (part, "text", text);
    return part;
}

void addImageParts (juce::Array<juce::var>& parts, const juce::var& images)
{
    if (! images.isArray())
        return;
    for (const auto& image : *images.getArray())
    {
        auto data = makeObject();
        setMember (data, "mime_type", imageMime (image));
        setMember (data, "data", image["data"].toString());
        auto part = makeObject();
        setMember (part, "inline_data", data);
        parts.add (part);
    }
}

juce::var geminiEntry (const juce::String& role, const juce::Array<juce::var>& parts)
{
    auto e = makeObject();
    setMember (e, "role", role);
    setMember (e, "parts", parts);
    return e;
}

// Gemini's turns know the roles "user" and "model": assistant messages become "model", tool
// results and other roles "user".
juce::Array<juce::var> contentsOf (const Request& request)
{
    juce::Array<juce::var> contents;
    const auto& history = request.messages;
    for (size_t i = 0; i < history.size(); ++i)
    {
        const auto& m = history[i];
        juce::Array<juce::var> parts;
        if (m.role == "tool")
        {
            // A run of tool results answers as one user turn.
            for (; i < history.size() && history[i].role == "tool"; ++i)
            {
                auto response = makeObject();
                setMember (response, "result", history[i].content);
                auto call = makeObject();
                // The answer names the function it belongs to; the call id stands in when the
                // message carries no name.
                setMember (call, "name", history[i].name.isNotEmpty() ? history[i].name : history[i].toolCallId);
                setMember (call, "response", response);
                auto part = makeObject();
                setMember (part, "functionResponse", call);
                parts.add (part);
            }
            // The inner loop stopped on the first message after the run, and the outer loop will
            // step once more. With tool results at 2 and 3 it stops at 4, goes back to 3, and
            // message 4 is read next instead of being skipped.
            --i;
            contents.add (geminiEntry ("user", parts));
        }
        else if (m.role == "assistant" && m.toolCalls.isArray())
        {
            if (m.content.isNotEmpty())
                parts.add (textPart (m.content));
            for (const auto& c : *m.toolCalls.getArray())
            {
                auto call = makeObject();
                setMember (call, "name", c["name"].toString());
                setMember (call, "args", toolArgsToVar (c["arguments"]));
                auto part = makeObject();
                setMember (part, "functionCall", call);
                parts.add (part);
            }
            contents.add (geminiEntry ("model", parts));
        }
        else
        {
            parts.add (textPart (m.content));
            addImageParts (parts, m.images);
            contents.add (geminiEntry (m.role == "assistant" ? "model" : "user", parts));
        }
    }
    // The prompt is the newest turn. Without a history it is sent even when blank, so contents
    // holds at least one turn; with a history and no prompt, the history's last message ends the
    // conversation.
    if (history.empty() || request.prompt.isNotEmpty())
    {
        juce::Array<juce::var> parts { textPart (request.prompt) };
        addImageParts (parts, request.images);
        contents.add (geminiEntry ("user", parts));
    }
    return contents;
}

// Void when there is no candidate or part, as in an error reply or unparsable text. A member of a
// void value is void again, so callers may ask for "text" without a check and get an empty string.
juce::var firstPart (const juce::var& json)
{
    const auto candidates = json["candidates"];
    if (! candidates.isArray() || candidates.size() == 0)
        return {};
    const auto parts = candidates[0]["content"]["parts"];
    return parts.isArray() && parts.size() > 0 ? parts[0] : juce::var();
}
} // namespace

juce::String GeminiClient::buildRequestBody (const Request& request) const
{
    auto instruction = makeObject();
    setMember (instruction, "parts", juce::Array<juce::var> { textPart (request.systemPrompt) });

    auto generation = makeObject();
    setMember (generation, "temperature", jsonTemperature (request.temperature));
    // The request's own limit beats the configured one; with neither above 0 the field is left
    // out.
    const auto maxTokens = request.maxTokens > 0 ? request.maxTokens : config.maxTokens;
    if (maxTokens > 0)
        setMember (generation, "maxOutputTokens", maxTokens);
    const auto& effort = config.reasoningEffort;
    // The pro models cannot switch thinking off.
    if (effort.isNotEmpty() && ! (effort == "none" && config.model.toLowerCase().contains ("pro")))
    {
        auto thinking = makeObject();
        // An effort other than none, low or high, such as "medium", gets 4096.
        setMember (thinking, "thinkingBudget", effort == "none" ? 0 : effort == "low" ? 1024 : effort == "high" ? 16384 : 4096);
        setMember (generation, "thinkingConfig", thinking);
    }
    if (! request.responseSchema.isVoid())
    {
        setMember (generation, "responseMimeType", "application/json");
        setMember (generation, "responseSchema", request.responseSchema);
    }

    auto body = makeObject();
    setMember (body, "system_instruction", instruction);
    setMember (body, "contents", contentsOf (request));
    setMember (body, "generationConfig", generation);
    if (request.tools.isArray())
    {
        juce::Array<juce::var> declarations;
        for (const auto& t : *request.tools.getArray())
        {
            auto d = makeObject();
            setMember (d, "name", t["name"].toString());
            setMember (d, "description", t["description"].toString());
            setMember (d, "parameters", t["parameters"]);
            declarations.add (d);
        }
        auto tool = makeObject();
        setMember (tool, "functionDeclarations", declarations);
        setMember (body, "tools", juce::Array<juce::var> { tool });
    }
    return toJson (body);
}

juce::StringPairArray GeminiClient::getHeaders() const
{
    juce::StringPairArray headers (true);
    headers.set ("Content-Type", "application/json");
    headers.set ("x-goog-api-key", config.apiKey);
    return headers;
}

// Success means non-blank text in the first part. Token counts are read either way, so a reply
// without text still reports its usage.
Response GeminiClient::parseResponseBody (const juce::String& body) const
{
    Response r;
    const auto json = juce::JSON::parse (body);
    const auto part = firstPart (json);
    if (isJsonObject (part))
    {
        r.text = part["text"].toString().trim();
        r.success = r.text.isNotEmpty();
    }
    const auto usage = json["usageMetadata"];
    if (isJsonObject (usage))
    {
        r.promptTokens = (int) usage["promptTokenCount"];
        r.completionTokens = (int) usage["candidatesTokenCount"];
        r.totalTokens = (int) usage["totalTokenCount"];
    }
    if (! r.success)
        r.error = "Failed to parse response: " + firstChars (body, 200);
    return r;
}

// Untrimmed, unlike parseResponseBody: the pieces are joined later, and a space at the edge of one
// may separate two words.
juce::String GeminiClient::parseStreamChunk (const juce::String& payload) const
{
    return firstPart (juce::JSON::parse (payload))["text"].toString();
}

StreamEvent GeminiClient::readStreamEvent (const juce::String&, const juce::String& payload) const
{
    StreamEvent e;
    const auto json = juce::JSON::parse (payload);
    // The finishing event may carry text too, so delta is filled whether or not finished gets set.
    e.delta = firstPart (json)["text"].toString();
    // No sentinel: the last event names why the candidate finished.
    const auto candidates = json["candidates"];
    e.finished = payload == "[DONE]" || (candidates.isArray() && candidates.size() > 0 && candidates[0]["finishReason"].isString());
    e.failure = streamFailure (json);
    return e;
}
} // namespace llm
