#pragma once

#include "KorvoPch.h"

// Stateless helpers shared by the single-prompt and the chat client for reading streamed
// answers. Opening a stream is HttpClient::postStream (cancelled through its abort test).
namespace LlmStreamUtil
{
struct SseLine
{
    bool isData = false;
    bool isDone = false;
    bool tooDeep = false; // nested past llm::Limits::maxJsonDepth: not parsed

    juce::String data;
    juce::var json;
};

// One line of a server-sent-events stream.
SseLine parseSseLine (const juce::String& line);
// The "message" of an "error" object, or empty.
juce::String errorMessageFrom (const juce::var& json);
// The reasoning text one streamed event carries, in the chat-completions, responses or
// Anthropic shape; empty when none.
juce::String reasoningDeltaFrom (const juce::var& json);
} // namespace LlmStreamUtil
