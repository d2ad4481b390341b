/*
 * Translates a Request into the JSON of a chat-completions call and the JSON reply back into a
 * Response. The conversation becomes one `messages` array: the system prompt, then the earlier
 * turns in order, then the new prompt. Optional fields are added only when the config or the
 * request asks for them, since compatible servers may reject fields they don't know. Streaming
 * reuses the same body with two more fields, so a change to buildRequestBody reaches both kinds of
 * call.
 */
#include "AI/OpenAIChatClient.h"

namespace llm
{
namespace
{
// Content as an array of parts, the text first and the images after it; turns without images keep
// the plain string form.
juce::var textWithImages (const juce::String& text, const juce::Array<juce::var>& parts)
{
    juce::Array<juce::var> content;
    auto first = makeObject();
    setMember (first, "type", "text");
    setMember (first, "text", text);
    content.add (first);
    content.addArray (parts);
    return content;
}

// Expects the name in lower case. It searches the whole name, so a router's prefixed id such as
// "openai/o3-mini" matches too.
bool isReasoningModel (const juce::String& lowerModel)
{
    for (auto* tag : { "gpt-5", "o1", "o3", "o4" })
        if (lowerModel.contains (tag))
            return true;
    return false;
}
} // namespace

// Each image travels inside the body as base64 under its MIME type, so the service has nothing to
// fetch.
juce::Array<juce::var> OpenAIChatClient::imageParts (const juce::var& images)
{
    juce::Array<juce::var> parts;
    if (! images.isArray())
        return parts;
    for (const auto& image : *images.getArray())
    {
        auto url = makeObject();
        setMember (url, "url", "data:" + imageMime (image) + ";base64," + image["data"].toString());
        auto part = makeObject();
        setMember (part, "type", "image_url");
        setMember (part, "image_url", url);
        parts.add (part);
    }
    return parts;
}

juce::String OpenAIChatClient::buildRequestBody (const Request& request) const
{
    juce::Array<juce::var> messages;
    // Sent even when the system prompt is empty, so `messages` always starts with this role.
    auto system = makeObject();
    setMember (system, "role", "system");
    setMember (system, "content", request.systemPrompt);
    messages.add (system);

    for (const auto& m : request.messages)
    {
        auto turn = makeObject();
        // A tool's result carries the id of the call it answers, which is how the service pairs
        // the two. It takes text only, so the rest of the loop is skipped.
        if (m.role == "tool")
        {
            setMember (turn, "role", "tool");
            if (m.toolCallId.isNotEmpty())
                setMember (turn, "tool_call_id", m.toolCallId);
            setMember (turn, "content", m.content);
            messages.add (turn);
            continue;
        }
        setMember (turn, "role", m.role);
        const auto parts = imageParts (m.images);
        // A turn that only calls tools has no text, and its `content` is left out rather than sent
        // empty. An empty turn without tool calls still gets an empty string.
        if (! parts.isEmpty())
            setMember (turn, "content", textWithImages (m.content, parts));
        else if (! (m.content.isEmpty() && ! m.toolCalls.isVoid()))
            setMember (turn, "content", m.content);
        if (m.toolCalls.isArray())
        {
            juce::Array<juce::var> calls;
            for (const auto& call : *m.toolCalls.getArray())
            {
                auto function = makeObject();
                setMember (function, "name", call["name"].toString());
                // The protocol wants the arguments as a string of JSON, not as a nested object,
                // hence the toJson inside an object that is itself serialised later.
                setMember (function, "arguments", toJson (toolArgsToVar (call["arguments"])));
                auto c = makeObject();
                setMember (c, "id", call["id"].toString());
                setMember (c, "type", "function");
                setMember (c, "function", function);
                calls.add (c);
            }
            setMember (turn, "tool_calls", calls);
        }
        messages.add (turn);
    }

    // With earlier turns and no prompt, as after a tool result, no user turn is added. With
    // neither, an empty one is, so the system message never stands alone.
    if (request.prompt.isNotEmpty() || request.messages.empty())
    {
        auto user = makeObject();
        setMember (user, "role", "user");
        const auto parts = imageParts (request.images);
        setMember (user, "content", parts.isEmpty() ? juce::var (request.prompt) : textWithImages (request.prompt, parts));
        messages.add (user);
    }

    auto body = makeObject();
    setMember (body, "model", config.model);
    setMember (body, "messages", messages);
    if (! config.omitTemperature)
        setMember (body, "temperature", jsonTemperature (request.temperature));
    if (request.tools.isArray())
    {
        juce::Array<juce::var> tools;
        for (const auto& t : *request.tools.getArray())
        {
            auto function = makeObject();
            setMember (function, "name", t["name"].toString());
            setMember (function, "description", t["description"].toString());
            setMember (function, "parameters", t["parameters"]);
            auto tool = makeObject();
            setMember (tool, "type", "function");
            setMember (tool, "function", function);
            tools.add (tool);
        }
        setMember (body, "tools", tools);
    }

    // The two families take different fields: GLM models an on/off `thinking` object, where "none"
    // means off, and reasoning models the effort itself, where "none" leaves the field out. Other
    // models get neither.
    const auto model = config.model.toLowerCase();
    if (model.contains ("glm"))
    {
        if (config.reasoningEffort.isNotEmpty())
        {
            auto thinking = makeObject();
            setMember (thinking, "type", config.reasoningEffort == "none" ? "disabled" : "enabled");
            setMember (body, "thinking", thinking);
        }
    }
    else if (isReasoningModel (model) && config.reasoningEffort.isNotEmpty() && config.reasoningEffort != "none")
        setMember (body, "reasoning_effort", config.reasoningEffort);

    // The user agent serves as cache key, so requests under the same agent share it.
    if (config.userAgent.isNotEmpty())
    {
        setMember (body, "prompt_cache_key", config.userAgent);
        setMember (body, "prompt_cache_retention", "24h");
    }
    // The config's grammar wins over the request's, the reverse of the token limit below.
    const auto grammar = config.grammar.isNotEmpty() ? config.grammar : request.grammar;
    if (grammar.isNotEmpty())
        setMember (body, "grammar", grammar);
    // A request limit of 0 falls back to the config: 0 and 4096 send 4096, while 0 and 0 send no
    // limit.
    const auto maxTokens = request.maxTokens > 0 ? request.maxTokens : config.maxTokens;
    if (maxTokens > 0)
        setMember (body, "max_completion_tokens", maxTokens);
    if (! request.responseSchema.isVoid())
    {
        auto schema = makeObject();
        setMember (schema, "name", "response");
        setMember (schema, "strict", true);
        setMember (schema, "schema", request.responseSchema);
        auto format = makeObject();
        setMember (format, "type", "json_schema");
        setMember (format, "json_schema", schema);
        setMember (body, "response_format", format);
    }
    return toJson (body);
}

// Adds the fields as text to the finished JSON. include_usage asks for the token counts, which a
// stream otherwise leaves out.
juce::String OpenAIChatClient::buildStreamingRequestBody (const Request& request) const
{
    return withStreamFields (buildRequestBody (request), "\"stream\": true,\n\"stream_options\": {\"include_usage\": true}");
}

juce::StringPairArray OpenAIChatClient::getHeaders() const
{
    juce::StringPairArray headers (true);
    headers.set ("Authorization", "Bearer " + config.apiKey);
    headers.set ("Content-Type", "application/json");
    // Only this router gets the two headers that name the calling app.
    if (config.baseUrl.contains ("openrouter.ai"))
    {
        if (config.userAgent.isNotEmpty())
            headers.set ("X-Title", config.userAgent);
        if (config.referer.isNotEmpty())
            headers.set ("HTTP-Referer", config.referer);
    }
    return headers;
}

Response OpenAIChatClient::parseResponseBody (const juce::String& body) const
{
    Response r;
    const auto json = juce::JSON::parse (body);
    const auto choices = json["choices"];
    // Malformed JSON parses to a void var, whose members are void too, so it ends in the error
    // below without a check of its own.
    if (choices.isArray() && choices.size() > 0)
    {
        // Only the first choice counts, and a reply of white space alone is trimmed to nothing and
        // so is no success.
        r.text = choices[0]["message"]["content"].toString().trim();
        r.success = r.text.isNotEmpty();
    }
    // Read whether or not there was text, so a failed reply still reports its tokens.
    const auto usage = json["usage"];
    if (isJsonObject (usage))
    {
        r.promptTokens = (int) usage["prompt_tokens"];
        r.completionTokens = (int) usage["completion_tokens"];
        r.totalTokens = (int) usage["total_tokens"];
    }
    if (! r.success)
        r.error = "Failed to parse response: " + firstChars (body, 200);
    return r;
}
} // namespace llm
