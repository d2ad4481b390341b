#pragma once

#include "AI/LlmClient.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

// The streaming chat client of the assistant chat window and the DSP assistant page. One request
// at a time runs on a worker thread of the client's own; the owner (message thread) starts it,
// polls the text, reasoning and tool-call events that arrived, and reads the final state once
// isComplete() is true. Nothing is posted back. The buffers, the error and the counts live under
// one lock; the live stream is cancelled through atomics its transport polls (within ~20 ms).
// The API key goes into request headers only; every error text has it replaced by ***.
class AIChatApiClient
{
public:
    // One history entry, oldest first.
    struct ChatMessage
    {
        juce::String role;        // "system", "user", "assistant" or "tool"
        juce::String content;
        juce::var toolCalls;      // void, or the assistant's tool calls
        juce::String toolCallId;  // of a "tool" message: the call it answers
        juce::String name;        // of a "tool" message: the tool
        juce::StringArray attachments; // image or video file paths
    };

    struct RequestOptions
    {
        double temperature = 0.7;
        int maxTokens = 0;
        juce::String provider;           // empty: the client's own provider name
        juce::String reasoningEffort;
        juce::String previousResponseId;
        juce::var responseSchema;        // void: free text
        juce::var tools;                 // an array of tool definitions, or void
    };

    // What the owner reads once a request is complete.
    struct FinalState
    {
        juce::String error;              // empty on success (and after a cancel)
        int promptTokens = 0;
        int completionTokens = 0;
        juce::String responseId;
    };

    AIChatApiClient();
    // Cancels a running request and joins its worker.
    ~AIChatApiClient();

    // Control characters, zero-width spaces, byte-order marks, outer blanks and trailing
    // slashes are removed.
    void setApiUrl (const juce::String& url);
    void setApiKey (const juce::String& key);
    void setModel (const juce::String& model);
    // The default provider name ("openai-chat", "anthropic", "local", ... or empty: detected).
    void setProvider (const juce::String& provider);

    // Cancels and joins the running request, then starts this one on a new worker and returns at
    // once. Message thread. Throws std::system_error when no thread can be made.
    void sendRequest (const juce::String& systemPrompt, const juce::Array<ChatMessage>& messages, const RequestOptions& options);
    // Stops the running request (any thread, returns at once); it then completes without an
    // error of its own.
    void cancel();

    bool isStreaming() const noexcept { return streaming.load(); }
    bool isComplete() const noexcept { return complete.load(); }
    // Milliseconds since the epoch when the latest request started; 0 before the first.
    juce::int64 getStartTimeMs() const noexcept { return startTimeMs.load(); }

    // What arrived since the previous call of the same function; thread-safe.
    juce::String consumeNewText();
    juce::String consumeNewReasoning();
    // The queued tool-call events {"i", "id", "name", "args", "close"}, in order; empties the queue.
    juce::Array<juce::var> consumeNewToolEvents();
    // Takes the error (leaving it empty) and reads the counts and the response id.
    FinalState takeFinalState();

    // The service request the worker sends for a history: trimmed, attachments inlined.
    static llm::Request prepareRequest (const juce::String& systemPrompt, const juce::Array<ChatMessage>& messages,
                                        const RequestOptions& options);
    // A history cut to the size and attachment limits.
    static juce::Array<ChatMessage> trimHistory (const juce::Array<ChatMessage>& messages);
    // The attached files as inline media objects {"mime", "data"}, or void when none is usable.
    static juce::var inlineImagesFor (const juce::StringArray& paths);

    // For tests, set before sendRequest: the idle clock and limit of the stream.
    std::function<juce::int64()> idleClock;
    int idleTimeoutMs = llm::Limits::streamIdleMs;

private:
    void startWorker (std::function<void()> work);
    void performStreamingRequest (const llm::LLMClient& client, const juce::String& url, const juce::String& headers,
                                  const juce::String& body);
    void performOnDeviceRequest (const juce::String& prompt, const juce::String& systemPrompt);
    void finish();
    void setError (const juce::String& text);

    // Tool-call assembly, worker thread only.
    void parseToolStreamChunk (const juce::var& json);
    void emitToolEvent (int index, const juce::String& id, const juce::String& name, const juce::String& args, bool close);
    void closeAllOpenToolCalls();

    static void onDeviceToken (const char* text, void* ctx);
    static void onDeviceDone (const char* error, int32_t status, void* ctx);

    // Configuration, message thread.
    juce::String apiUrl, apiKey, model, provider;
    // The key of the running request, for redacting its error texts.
    juce::String requestKey;

    std::atomic<bool> streaming { false }, complete { false };
    std::atomic<bool> cancelRequested { false }, alive { true }, onDeviceFinished { false };
    std::atomic<juce::int64> startTimeMs { 0 };

    std::mutex dataLock;
    std::string responseText, reasoningText; // UTF-8; appended as the stream arrives
    size_t textConsumed = 0, reasoningConsumed = 0; // bytes handed out
    juce::Array<juce::var> pendingToolEvents;
    juce::String errorText;
    int promptTokens = 0, completionTokens = 0;
    juce::String responseId;
    void* onDeviceHandle = nullptr;
    std::condition_variable onDeviceSignal;

    // Tool-call assembly state: set before the worker starts, then the worker's alone.
    std::map<int, bool> openToolCalls;
    int nextGeminiToolIndex = 0;
    llm::Provider providerKind = llm::Provider::OpenAIChat;
    bool toolsEnabled = false;
    // Of the answer so far: text, reasoning and tool-call events (as the page gets them) count
    // alike against the answer's cap, so a call's arguments cannot grow without end either.
    size_t streamedBytes = 0;
    bool overAnswerCap = false;

    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (AIChatApiClient)
};
