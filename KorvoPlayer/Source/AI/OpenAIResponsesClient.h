#pragma once

#include "AI/LlmClient.h"

namespace llm
{
// OpenAI's responses protocol: "instructions" plus input items, replies chained through the
// previous reply's id, output constrained by a JSON schema or a custom tool with a Lark grammar.
class OpenAIResponsesClient : public LLMClient
{
public:
    using LLMClient::LLMClient;

    juce::String getName() const override { return "OpenAI Responses"; }
    juce::String buildRequestBody (const Request& request) const override;
    juce::String getEndpointUrl() const override { return config.baseUrl + "/responses"; }
    juce::StringPairArray getHeaders() const override;
    Response parseResponseBody (const juce::String& body) const override;
    juce::String parseStreamChunk (const juce::String& payload) const override;
    StreamEvent readStreamEvent (const juce::String& eventName, const juce::String& payload) const override;
};
} // namespace llm
