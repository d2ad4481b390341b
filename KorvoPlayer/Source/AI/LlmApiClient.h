#pragma once

#include "AI/LlmClient.h"

#include <atomic>
#include <stdexcept>

// Sends one system and one user prompt to the configured service and returns the whole reply,
// handing each streamed fragment to a callback on the way. The recommendation engine runs it
// on its worker thread; destruction (from the owner's thread) stops a running request, and the
// owner still joins that worker before the client is gone.
class LlmApiClient
{
public:
    struct Request
    {
        juce::String apiUrl;
        juce::String apiKey;
        juce::String model;
        juce::String provider;
        juce::String systemPrompt;
        juce::String userPrompt;
        bool stream = true;
    };

    // Every failure of an exchange: an HTTP error status, no connection, a stream that was cut,
    // stalled, capped or carried an error. The text received before it is kept.
    struct Failure : std::runtime_error
    {
        Failure (const juce::String& message, juce::String partial)
            : std::runtime_error (message.toStdString()), partialText (std::move (partial)) {}
        juce::String partialText;
    };

    LlmApiClient() = default;
    ~LlmApiClient();

    // The complete reply (empty only when the service finished without text, or after a stop).
    // Throws Failure otherwise.
    juce::String sendRequest (const Request& request, const std::function<void (const juce::String&)>& onDelta);

    // Ends a running request (from any thread) within about a second; it returns the text so far.
    void stop() noexcept { stopRequested = true; }
    bool wasStopped() const noexcept { return stopRequested.load(); }

    // The output-token ceiling sent for a model.
    static int clampMaxTokensForModel (const juce::String& model, int requested);

    // For tests: the idle clock and limit of the streams.
    std::function<juce::int64()> idleClock;
    int idleTimeoutMs = llm::Limits::streamIdleMs;

private:
    std::atomic<bool> stopRequested { false };
    std::atomic<bool> alive { true };
};
