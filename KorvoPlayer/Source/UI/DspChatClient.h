#pragma once

#include "KorvoPch.h"
#include "AI/AIChatApiClient.h"
#include "AI/ChatClientForwarding.h"

// What the DSP page's assistant needs of a streaming chat client: one request at a time on a
// worker thread, polled from the message thread. The program's client is AIChatApiClient
// (through ChatClientAdapter); tests script one.
class DspChatClient
{
public:
    virtual ~DspChatClient() = default;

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
    // The recorded error of the ended request, cleared by taking it.
    virtual juce::String takeError() = 0;
};

template <typename Client>
class ChatClientAdapter : public ChatClientForwarding<DspChatClient, Client>
{
public:
    juce::String takeError() override { return this->client.takeFinalState().error; }
};
