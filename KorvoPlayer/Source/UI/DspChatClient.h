#pragma once

#include "KorvoPch.h"
#include "AI/AIChatApiClient.h"
#include "AI/ChatClientForwarding.h"

// What the DSP page's assistant needs of a streaming chat client: the shared calls and the ended
// request's error. The program's client is AIChatApiClient (through ChatClientAdapter); tests
// script one.
class DspChatClient : public StreamingChatClient
{
public:
    // The recorded error of the ended request, cleared by taking it.
    virtual juce::String takeError() = 0;
};

template <typename Client>
class ChatClientAdapter : public ChatClientForwarding<DspChatClient, Client>
{
public:
    juce::String takeError() override { return this->client.takeFinalState().error; }
};
