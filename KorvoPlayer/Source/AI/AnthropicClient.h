#pragma once

#include "AI/LlmClient.h"

namespace llm
{
// Anthropic's messages protocol: a top-level system text, tool runs folded into user turns, cache
// marks on the newest two turns and extended thinking for a reasoning effort without tools.
class AnthropicClient : public LLMClient
{
public:
    using LLMClient::LLMClient;

    juce::String getName() const override { return "Anthropic"; }
    juce::String buildRequestBody (const Request& request) const override;
    juce::String getEndpointUrl() const override { return config.baseUrl + "/messages"; }
    juce::StringPairArray getHeaders() const override;
    Response parseResponseBody (const juce::String& body) const override;
    juce::String parseStreamChunk (const juce::String& payload) const override;
    StreamEvent readStreamEvent (const juce::String& eventName, const juce::String& payload) const override;
};
} // namespace llm
