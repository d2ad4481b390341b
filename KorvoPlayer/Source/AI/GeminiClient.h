#pragma once

#include "AI/LlmClient.h"

namespace llm
{
// Google's Gemini generate-content protocol. The stream is chosen by the URL (server-sent events
// of whole reply objects, each with the new text); the key travels in its own header.
class GeminiClient : public LLMClient
{
public:
    using LLMClient::LLMClient;

    juce::String getName() const override { return "Gemini"; }
    juce::String buildRequestBody (const Request& request) const override;
    juce::String getEndpointUrl() const override { return config.baseUrl + "/v1beta/models/" + config.model + ":generateContent"; }
    juce::StringPairArray getHeaders() const override;
    Response parseResponseBody (const juce::String& body) const override;
    juce::String getStreamingEndpointUrl() const override
    {
        return config.baseUrl + "/v1beta/models/" + config.model + ":streamGenerateContent?alt=sse";
    }
    juce::String buildStreamingRequestBody (const Request& request) const override { return buildRequestBody (request); }
    juce::String parseStreamChunk (const juce::String& payload) const override;
    StreamEvent readStreamEvent (const juce::String& eventName, const juce::String& payload) const override;
};
} // namespace llm
