/*
 * Speaks the Responses protocol: builds the request JSON and reads both whole replies and stream
 * events. Unlike chat completions, the system prompt goes into `instructions`, and the
 * conversation is a flat `input` list in which tool calls and their results are items of their
 * own. The id of a reply can come back as previousResponseId, and then only the new prompt is
 * sent, because the service already holds the earlier turns. A whole reply is searched for its
 * first usable output item, while a stream is read event by event according to the type inside
 * each payload.
 */
#include "AI/OpenAIResponsesClient.h"

namespace llm
{
namespace
{
// A message item: `content` is a plain string without images, otherwise an array with the text
// first. The part types, input_text and input_image, differ from those of chat completions, and
// the data URL is a direct member of the image part.
juce::var inputItem (const juce::String& role, const juce::String& text, const juce::var& images)
{
    auto item = makeObject();
    setMember (item, "role", role);
    if (! images.isArray() || images.size() == 0)
    {
        setMember (item, "content", text);
        return item;
    }
    juce::Array<juce::var> content;
    auto first = makeObject();
    setMember (first, "type", "input_text");
    setMember (first, "text", text);
    content.add (first);
    for (const auto& image : *images.getArray())
    {
        auto part = makeObject();
        setMember (part, "type", "input_image");
        setMember (part, "image_url", "data:" + imageMime (image) + ";base64," + image["data"].toString());
        content.add (part);
    }
    setMember (item, "content", content);
    return item;
}

// Picks the smallest form that carries the request: a bare string for a lone text prompt,
// otherwise a list of items.
juce::var inputOf (const Request& request)
{
    // request.messages is left out on purpose here: the service continues from the stored
    // response, and sending the turns again would repeat them.
    if (request.previousResponseId.isNotEmpty())
        return request.images.isArray() ? juce::var (juce::Array<juce::var> { inputItem ("user", request.prompt, request.images) })
                                        : juce::var (request.prompt);

    juce::Array<juce::var> items;
    for (const auto& m : request.messages)
    {
        if (m.role == "tool")
        {
            // A function_call_output must name the call it answers. A result without an id is
            // passed on as user text instead, so "42" becomes "[tool result] 42", and a blank one
            // is dropped.
            if (m.toolCallId.isNotEmpty())
            {
                auto output = makeObject();
                setMember (output, "type", "function_call_output");
                setMember (output, "call_id", m.toolCallId);
                setMember (output, "output", m.content);
                items.add (output);
            }
            else if (m.content.trim().isNotEmpty())
                items.add (inputItem ("user", "[tool result] " + m.content, {}));
            continue;
        }
        if (m.toolCalls.isArray() && m.toolCalls.size() > 0)
        {
            // The text of such a turn comes first as a message of its own, because a function_call
            // item has no place for it. A turn with text and two calls thus becomes three items.
            if (m.content.trim().isNotEmpty())
                items.add (inputItem (m.role, m.content, {}));
            for (const auto& call : *m.toolCalls.getArray())
            {
                auto item = makeObject();
                setMember (item, "type", "function_call");
                setMember (item, "call_id", call["id"].toString());
                setMember (item, "name", call["name"].toString());
                // A string of JSON, as in chat completions, not a nested object.
                setMember (item, "arguments", toJson (toolArgsToVar (call["arguments"])));
                items.add (item);
            }
            continue;
        }
        // Only user turns pass on their images; input_image is an input part and does not fit an
        // assistant's message.
        items.add (inputItem (m.role, m.content, m.role == "user" ? m.images : juce::var()));
    }
    if (request.prompt.isNotEmpty() || request.images.isArray())
        items.add (inputItem ("user", request.prompt, request.images));

    // A single user message without images shrinks to its text; one with images has an array as
    // content and stays a list.
    if (items.size() == 1 && items[0]["role"].toString() == "user" && items[0]["content"].isString())
        return items[0]["content"];
    if (items.isEmpty())
        return request.prompt;
    return items;
}
} // namespace

juce::String OpenAIResponsesClient::buildRequestBody (const Request& request) const
{
    auto body = makeObject();
    setMember (body, "model", config.model);
    setMember (body, "instructions", request.systemPrompt);
    setMember (body, "input", inputOf (request));
    if (request.previousResponseId.isNotEmpty())
        setMember (body, "previous_response_id", request.previousResponseId);
    if (! config.omitTemperature)
        setMember (body, "temperature", jsonTemperature (request.temperature));
    // Passed on as it stands, "none" included, and for any model name, so the config must hold an
    // effort the model accepts.
    if (config.reasoningEffort.isNotEmpty())
    {
        auto reasoning = makeObject();
        setMember (reasoning, "effort", config.reasoningEffort);
        setMember (body, "reasoning", reasoning);
    }

    // Grammar, tools and response schema exclude each other, in this order: a grammar hides the
    // tools, and tools hide the schema.
    if (request.grammar.isNotEmpty())
    {
        // The grammar constrains the input of a custom tool, so the constrained text comes back as
        // a custom_tool_call item, which parseResponseBody reads as the reply's text.
        auto format = makeObject();
        setMember (format, "type", "grammar");
        setMember (format, "syntax", "lark");
        setMember (format, "definition", request.grammar);
        auto tool = makeObject();
        setMember (tool, "type", "custom");
        setMember (tool, "name", request.grammarToolName.isNotEmpty() ? request.grammarToolName : juce::String ("grammar_tool"));
        // Without a description of its own the tool is described by the system prompt, which tells
        // the model what to write into it.
        setMember (tool, "description", request.grammarToolDescription.isNotEmpty() ? request.grammarToolDescription : request.systemPrompt);
        setMember (tool, "format", format);
        setMember (body, "tools", juce::Array<juce::var> { tool });
        // One call at a time, as parseResponseBody keeps only one input.
        setMember (body, "parallel_tool_calls", false);
    }
    else if (request.tools.isArray())
    {
        juce::Array<juce::var> tools;
        for (const auto& t : *request.tools.getArray())
        {
            // Name, description and parameters sit directly in the tool here, without the
            // `function` object that chat completions nests them in.
            auto tool = makeObject();
            setMember (tool, "type", "function");
            setMember (tool, "name", t["name"].toString());
            setMember (tool, "description", t["description"].toString());
            // Strict mode accepts only a subset of JSON Schema, for instance with every property
            // required; the tools' schemas are passed on unchanged and need not fit it.
            setMember (tool, "strict", false);
            setMember (tool, "parameters", t["parameters"]);
            tools.add (tool);
        }
        setMember (body, "tools", tools);
    }
    else if (! request.responseSchema.isVoid())
    {
        auto format = makeObject();
        setMember (format, "type", "json_schema");
        setMember (format, "name", "response");
        setMember (format, "strict", true);
        setMember (format, "schema", request.responseSchema);
        auto text = makeObject();
        setMember (text, "format", format);
        setMember (body, "text", text);
    }

    // The request's limit wins when above 0. With 0 in both, the field is left out and the service
    // decides.
    const auto maxTokens = request.maxTokens > 0 ? request.maxTokens : config.maxTokens;
    if (maxTokens > 0)
        setMember (body, "max_output_tokens", maxTokens);
    if (config.userAgent.isNotEmpty())
    {
        setMember (body, "prompt_cache_key", config.userAgent);
        setMember (body, "prompt_cache_retention", "24h");
    }
    return toJson (body);
}

juce::StringPairArray OpenAIResponsesClient::getHeaders() const
{
    juce::StringPairArray headers (true);
    headers.set ("Authorization", "Bearer " + config.apiKey);
    headers.set ("Content-Type", "application/json");
    return headers;
}

Response OpenAIResponsesClient::parseResponseBody (const juce::String& body) const
{
    Response r;
    const auto json = juce::JSON::parse (body);
    // Kept even when no text is found; it is what a later request names as previousResponseId.
    r.responseId = json["id"].toString();
    const auto usage = json["usage"];
    if (isJsonObject (usage))
    {
        // This protocol counts input and output tokens, which go into the same fields as the
        // prompt and completion tokens of chat completions.
        r.promptTokens = (int) usage["input_tokens"];
        r.completionTokens = (int) usage["output_tokens"];
        r.totalTokens = (int) usage["total_tokens"];
    }
    const auto output = json["output"];
    bool found = false;
    // Items of other types, such as reasoning, are passed over, so a reply of reasoning followed
    // by a message yields the message's text.
    for (int i = 0; output.isArray() && i < output.size() && ! found; ++i)
    {
        const auto item = output[i];
        const auto type = item["type"].toString();
        if (type == "custom_tool_call")
        {
            const auto input = item["input"].toString().trim();
            // An empty tool input does not end the search; a later item may still hold the text.
            if (input.isNotEmpty())
            {
                r.text = input;
                r.success = found = true;
            }
        }
        else if (type == "message")
        {
            const auto content = item["content"];
            for (int j = 0; content.isArray() && j < content.size(); ++j)
                if (content[j]["type"].toString() == "output_text")
                {
                    r.text = content[j]["text"].toString().trim();
                    r.success = r.text.isNotEmpty();
                    // Set even when the text is empty: the first output_text decides, and an empty
                    // one ends in the error below. The break leaves only the inner loop, so
                    // `found` has to stop the outer one.
                    found = true;
                    break;
                }
        }
    }
    if (! r.success)
        r.error = "Failed to parse response: " + firstChars (body, 200);
    return r;
}

// Gives text for delta events alone. The closing events repeat the whole text, which would
// otherwise appear twice.
juce::String OpenAIResponsesClient::parseStreamChunk (const juce::String& payload) const
{
    const auto json = juce::JSON::parse (payload);
    return json["type"].toString() == "response.output_text.delta" ? json["delta"].toString() : juce::String();
}

// Ignores the event name, since each payload repeats it as `type`. An event sets at most one of
// delta, finished and failure.
StreamEvent OpenAIResponsesClient::readStreamEvent (const juce::String&, const juce::String& payload) const
{
    StreamEvent e;
    // The end mark is not JSON, so it is compared before parsing.
    if (payload == "[DONE]")
    {
        e.finished = true;
        return e;
    }
    const auto json = juce::JSON::parse (payload);
    const auto type = json["type"].toString();
    if (type == "response.output_text.delta")
        e.delta = json["delta"].toString();
    else if (type == "response.completed")
        e.finished = true;
    else if (type == "response.failed" || type == "response.incomplete")
    {
        // The error sits inside the response object. An incomplete response, for example one cut
        // off at the token limit, may have none, and then the start of the payload serves as the
        // message.
        const auto error = json["response"]["error"];
        e.failure = isJsonObject (error) && error["message"].toString().isNotEmpty() ? error["message"].toString()
                                                                                   : firstChars (payload, 300);
    }
    else if (type == "error")
    {
        // Here the message is at the top level. The two fallbacks after it make sure that an error
        // event never leaves `failure` empty.
        e.failure = json["message"].toString();
        if (e.failure.isEmpty())
            e.failure = streamFailure (json);
        if (e.failure.isEmpty())
            e.failure = "the service reported an error";
    }
    else
        e.failure = streamFailure (json);
    return e;
}
} // namespace llm
