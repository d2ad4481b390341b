#pragma once

#include "KorvoPch.h"
#include "AI/AIChatApiClient.h"
#include "AI/LlmClient.h"
#include "Audio/StreamServer.h"
#include "Support/TestUtil.h"

#include <gtest/gtest.h>

namespace korvotest
{
// A streamed answer as a service sends it: the given server-sent events, with this status line.
inline StreamRoute sseRoute (const juce::String& events, const juce::String& statusLine = "HTTP/1.1 200 OK")
{
    StreamRoute r;
    r.body = juce::MemoryBlock (events.toRawUTF8(), events.getNumBytesAsUTF8());
    r.statusLine = statusLine;
    r.contentType = "text/event-stream";
    return r;
}

// A JSON object whose member "x" holds arrays nested `levels` deep: what a hostile model sends
// to run a recursive parser out of stack.
inline juce::String deeplyNestedJson (int levels)
{
    return "{\"x\":" + juce::String::repeatedString ("[", levels) + juce::String::repeatedString ("]", levels) + "}";
}

// An image part of a message or request ({"mime", "data"}; no mime when empty).
inline juce::var llmImage (const juce::String& mime, const juce::String& data)
{
    auto o = llm::makeObject();
    if (mime.isNotEmpty())
        llm::setMember (o, "mime", mime);
    llm::setMember (o, "data", data);
    return o;
}

// A tool call of an assistant turn (no arguments member when args is void).
inline juce::var llmToolCall (const juce::String& id, const juce::String& name, const juce::var& args)
{
    auto o = llm::makeObject();
    llm::setMember (o, "id", id);
    llm::setMember (o, "name", name);
    if (! args.isVoid())
        llm::setMember (o, "arguments", args);
    return o;
}

inline llm::ProviderConfig llmConfig (llm::Provider p, const juce::String& model, const juce::String& base)
{
    llm::ProviderConfig c;
    c.provider = p;
    c.baseUrl = base;
    c.apiKey = "sk-test";
    c.model = model;
    return c;
}

struct LlmGoldenCase
{
    const char* name;
    std::function<void (llm::ProviderConfig&, llm::Request&)> setUp;
};

// Body (members in order), URL and header lines of each case against the fixture written from the
// service's API reference; `extra` checks more of each body.
inline void expectLlmGolden (const juce::String& fixtureFile, const llm::ProviderConfig& base, const std::vector<LlmGoldenCase>& cases,
                             const std::function<void (bool streaming, const juce::String& body)>& extra = {})
{
    const auto fixtures = juce::JSON::parse (testSourceDir().getChildFile ("Core/fixtures/llm/" + fixtureFile).loadFileAsString());
    ASSERT_TRUE (llm::isJsonObject (fixtures)) << fixtureFile;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto expected = fixtures[c.name];
        ASSERT_TRUE (llm::isJsonObject (expected));
        auto config = base;
        llm::Request request;
        c.setUp (config, request);
        const auto client = llm::LLMClientFactory::create (config);
        ASSERT_NE (client, nullptr);
        const bool streaming = (bool) expected["stream"];
        const auto body = streaming ? client->buildStreamingRequestBody (request) : client->buildRequestBody (request);
        const auto parsed = juce::JSON::parse (body);
        ASSERT_TRUE (llm::isJsonObject (parsed)) << body;
        // Re-serialising keeps the members' order, so order is compared too.
        EXPECT_EQ (llm::toJson (parsed), llm::toJson (expected["body"]));
        EXPECT_EQ (streaming ? client->getStreamingEndpointUrl() : client->getEndpointUrl(), expected["url"].toString());
        juce::StringArray headers, wanted;
        headers.addTokens (client->buildHeaderText(), "\r\n", "");
        headers.removeEmptyStrings();
        for (const auto& h : *expected["headers"].getArray())
            wanted.add (h.toString());
        EXPECT_EQ (headers.joinIntoString (" | "), wanted.joinIntoString (" | "));
        if (extra)
            extra (streaming, body);
    }
}

// The settings and latest request a scripted chat client was given.
struct RecordedChatRequest
{
    juce::String url, key, model, provider, systemPrompt;
    juce::Array<AIChatApiClient::ChatMessage> messages;
    AIChatApiClient::RequestOptions options;
};

// A scripted chat client's setters and request, recorded into the test's shared state; the test
// plays the worker in its own overrides and starts each request in requestRecorded.
template <typename Interface>
struct RecordingChatClient : public Interface
{
    virtual RecordedChatRequest& recorded() = 0;
    virtual void requestRecorded() = 0;

    void setApiUrl (const juce::String& u) override { recorded().url = u; }
    void setApiKey (const juce::String& k) override { recorded().key = k; }
    void setModel (const juce::String& m) override { recorded().model = m; }
    void setProvider (const juce::String& p) override { recorded().provider = p; }
    void sendRequest (const juce::String& prompt, const juce::Array<AIChatApiClient::ChatMessage>& m,
                      const AIChatApiClient::RequestOptions& o) override
    {
        auto& r = recorded();
        r.systemPrompt = prompt;
        r.messages = m;
        r.options = o;
        requestRecorded();
    }
};
} // namespace korvotest
