#pragma once

#include "KorvoPch.h"
#include "AI/AIChatApiClient.h"

// A streaming chat client as the pages drive it: one request at a time on the client's own worker,
// started and polled from the message thread. Each page's interface adds its own extras.
class StreamingChatClient
{
public:
    virtual ~StreamingChatClient() = default;

    virtual void setApiUrl (const juce::String& url) = 0;
    virtual void setApiKey (const juce::String& key) = 0;
    virtual void setModel (const juce::String& model) = 0;
    virtual void setProvider (const juce::String& provider) = 0;
    // Cancels and waits for a running request, then starts this one; returns at once.
    virtual void sendRequest (const juce::String& systemPrompt, const juce::Array<AIChatApiClient::ChatMessage>& messages,
                              const AIChatApiClient::RequestOptions& options) = 0;
    virtual void cancel() = 0;
    // The worker sets the finished flag first, then clears the running one.
    virtual bool isRunning() const = 0;
    virtual bool isFinished() const = 0;
    // Milliseconds since 1970 when the latest request started; 0 before the first.
    virtual juce::int64 getStartTimeMs() const = 0;
    virtual juce::String consumeNewText() = 0;
    virtual juce::String consumeNewReasoning() = 0;
};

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
