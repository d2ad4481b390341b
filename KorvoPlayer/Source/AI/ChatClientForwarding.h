#pragma once

#include "KorvoPch.h"
#include "AI/AIChatApiClient.h"

// The request and polling calls every chat-client interface shares, forwarded to a client with
// AIChatApiClient's methods. Each adapter adds its own interface's extras on top.
template <typename Interface, typename Client = AIChatApiClient>
class ChatClientForwarding : public Interface
{
public:
    void setApiUrl (const juce::String& url) override { client.setApiUrl (url); }
    void setApiKey (const juce::String& key) override { client.setApiKey (key); }
    void setModel (const juce::String& model) override { client.setModel (model); }
    void setProvider (const juce::String& provider) override { client.setProvider (provider); }
    void sendRequest (const juce::String& systemPrompt, const juce::Array<AIChatApiClient::ChatMessage>& messages,
                      const AIChatApiClient::RequestOptions& options) override
    {
        client.sendRequest (systemPrompt, messages, options);
    }
    void cancel() override { client.cancel(); }
    bool isRunning() const override { return client.isStreaming(); }
    bool isFinished() const override { return client.isComplete(); }
    juce::int64 getStartTimeMs() const override { return client.getStartTimeMs(); }
    juce::String consumeNewText() override { return client.consumeNewText(); }
    juce::String consumeNewReasoning() override { return client.consumeNewReasoning(); }

    Client client;
};
