#include "AI/AnthropicClient.h"

namespace llm
{
namespace
{
juce::var textBlock (const juce::String& text)
{
    auto block = makeObject();
    setMember (block, "type", "text");
    setMember (block, "text", text);
    return block;
}

void addCacheMark (juce::var& block)
{
    auto mark = makeObject();
    setMember (mark, "type", "ephemeral");
    setMember (block, "cache_control", mark);
}

juce::Array<juce::var> imageBlocks (const juce::var& images)
{
    juce::Array<juce::var> blocks;
    if (! images.isArray())
        return blocks;
    for (const auto& image : *images.getArray())
    {
        auto source = makeObject();
        setMember (source, "type", "base64");
        setMember (source, "media_type", imageMime (image));
        setMember (source, "data", image["data"].toString());
        auto block = makeObject();
        setMember (block, "type", "image");
        setMember (block, "source", source);
        blocks.add (block);
    }
    return blocks;
}

juce::var contentOf (const juce::String& text, const juce::var& images)
{
    const auto blocks = imageBlocks (images);
    if (blocks.isEmpty())
        return text;
    juce::Array<juce::var> content { textBlock (text) };
    content.addArray (blocks);
    return content;
}

juce::var anthropicTurn (const juce::String& role, const juce::var& content)
{
    auto m = makeObject();
    setMember (m, "role", role);
    setMember (m, "content", content);
    return m;
}

juce::Array<juce::var> messagesOf (const Request& request)
{
    juce::Array<juce::var> messages;
    if (request.messages.empty())
        messages.add (anthropicTurn ("user", contentOf (request.prompt, request.images)));
    else
    {
        const auto& history = request.messages;
        for (size_t i = 0; i < history.size(); ++i)
        {
            const auto& m = history[i];
            if (m.role == "tool")
            {
                // A run of tool results answers as one user turn.
                juce::Array<juce::var> results;
                for (; i < history.size() && history[i].role == "tool"; ++i)
                {
                    auto block = makeObject();
                    setMember (block, "type", "tool_result");
                    setMember (block, "tool_use_id", history[i].toolCallId);
                    setMember (block, "content", history[i].content);
                    results.add (block);
                }
                --i;
                messages.add (anthropicTurn ("user", results));
            }
            else if (m.role == "assistant" && m.toolCalls.isArray())
            {
                juce::Array<juce::var> content;
                if (m.content.isNotEmpty())
                    content.add (textBlock (m.content));
                for (const auto& call : *m.toolCalls.getArray())
                {
                    auto block = makeObject();
                    setMember (block, "type", "tool_use");
                    setMember (block, "id", call["id"].toString());
                    setMember (block, "name", call["name"].toString());
                    setMember (block, "input", toolArgsToVar (call["arguments"]));
                    content.add (block);
                }
                messages.add (anthropicTurn ("assistant", content));
            }
            else
                messages.add (anthropicTurn (m.role, contentOf (m.content, m.images)));
        }
        if (request.prompt.isNotEmpty())
            messages.add (anthropicTurn ("user", contentOf (request.prompt, request.images)));
    }

    // The newest two turns carry the cache marks.
    for (int i = messages.size() - 1; i >= juce::jmax (0, messages.size() - 2); --i)
    {
        auto& m = messages.getReference (i);
        const auto content = m["content"];
        if (content.isArray() && content.size() > 0 && isJsonObject (content[content.size() - 1]))
        {
            auto last = content[content.size() - 1];
            addCacheMark (last);
        }
        else if (content.isString() && content.toString().isNotEmpty())
        {
            auto block = textBlock (content.toString());
            addCacheMark (block);
            setMember (m, "content", juce::Array<juce::var> { block });
        }
    }
    return messages;
}
} // namespace

juce::String AnthropicClient::buildRequestBody (const Request& request) const
{
    auto body = makeObject();
    setMember (body, "model", config.model);
    const int maxTokens = request.maxTokens > 0 ? request.maxTokens : (config.maxTokens > 0 ? config.maxTokens : 4096);
    setMember (body, "max_tokens", maxTokens);
    if (! config.omitTemperature)
        setMember (body, "temperature", jsonTemperature (request.temperature));
    setMember (body, "messages", messagesOf (request));
    if (request.tools.isArray())
    {
        juce::Array<juce::var> tools;
        for (const auto& t : *request.tools.getArray())
        {
            auto tool = makeObject();
            setMember (tool, "name", t["name"].toString());
            setMember (tool, "description", t["description"].toString());
            setMember (tool, "input_schema", t["parameters"]);
            tools.add (tool);
        }
        setMember (body, "tools", tools);
    }
    if (request.systemPrompt.isNotEmpty())
    {
        auto block = textBlock (request.systemPrompt);
        addCacheMark (block);
        setMember (body, "system", juce::Array<juce::var> { block });
    }
    if (! request.responseSchema.isVoid())
    {
        auto format = makeObject();
        setMember (format, "type", "json_schema");
        setMember (format, "schema", request.responseSchema);
        auto output = makeObject();
        setMember (output, "format", format);
        setMember (body, "output_config", output);
    }

    const auto& effort = config.reasoningEffort;
    const bool hasTools = request.tools.isArray() && request.tools.size() > 0;
    if (effort.isNotEmpty() && effort != "none" && ! hasTools)
    {
        const int budget = effort == "low" ? 2048 : effort == "high" ? 16384 : 8192;
        auto thinking = makeObject();
        setMember (thinking, "type", "enabled");
        setMember (thinking, "budget_tokens", budget);
        setMember (body, "thinking", thinking);
        // Thinking takes temperature 1 and an output ceiling above its budget.
        setMember (body, "temperature", 1.0);
        if (maxTokens <= budget)
            setMember (body, "max_tokens", budget + 4096);
    }
    if (config.userAgent.isNotEmpty())
    {
        auto metadata = makeObject();
        setMember (metadata, "user_id", config.userAgent);
        setMember (body, "metadata", metadata);
    }
    return toJson (body);
}

juce::StringPairArray AnthropicClient::getHeaders() const
{
    juce::StringPairArray headers (true);
    headers.set ("x-api-key", config.apiKey);
    headers.set ("anthropic-version", "2023-06-01");
    headers.set ("Content-Type", "application/json");
    return headers;
}

Response AnthropicClient::parseResponseBody (const juce::String& body) const
{
    Response r;
    const auto json = juce::JSON::parse (body);
    const auto content = json["content"];
    if (content.isArray() && content.size() > 0)
    {
        r.text = content[0]["text"].toString().trim();
        r.success = r.text.isNotEmpty();
    }
    const auto usage = json["usage"];
    if (isJsonObject (usage))
    {
        r.promptTokens = (int) usage["input_tokens"];
        r.completionTokens = (int) usage["output_tokens"];
        r.totalTokens = r.promptTokens + r.completionTokens;
    }
    if (! r.success)
        r.error = "Failed to parse response: " + firstChars (body, 200);
    return r;
}

juce::String AnthropicClient::parseStreamChunk (const juce::String& payload) const
{
    const auto json = juce::JSON::parse (payload);
    return json["type"].toString() == "content_block_delta" ? json["delta"]["text"].toString() : juce::String();
}

StreamEvent AnthropicClient::readStreamEvent (const juce::String&, const juce::String& payload) const
{
    StreamEvent e;
    const auto json = juce::JSON::parse (payload);
    const auto type = json["type"].toString();
    e.finished = type == "message_stop" || payload == "[DONE]";
    if (type == "content_block_delta")
        e.delta = json["delta"]["text"].toString();
    e.failure = streamFailure (json);
    return e;
}
} // namespace llm
