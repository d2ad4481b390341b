#pragma once

#include "AI/LlmClient.h"

namespace llm
{
// OpenAI's chat-completions protocol, also spoken by every OpenAI-compatible service (routers,
// local model servers, other vendors).
class OpenAIChatClient : public LLMClient
{
public:
    using LLMClient::LLMClient;

    juce::String getName() const override { return "OpenAI Chat"; }
    juce::String buildRequestBody (const Request& request) const override;
    juce::String getEndpointUrl() const override { return config.baseUrl + "/chat/completions"; }
    juce::StringPairArray getHeaders() const override;
    Response parseResponseBody (const juce::String& body) const override;
    juce::String buildStreamingRequestBody (const Request& request) const override;

    // The data-URL image parts of an image array (none when it is not an array).
    static juce::Array<juce::var> imageParts (const juce::var& images);
};
} // namespace llm
