#pragma once

#include "KorvoPch.h"

#include <functional>
#include <memory>
#include <vector>

// The wire protocols of the language-model services the user configures. A client turns a
// Request into an endpoint, headers and a JSON body and reads the reply; it holds only its
// copied configuration, so one client may serve several threads. The transports block their
// calling (worker) thread. The API key goes into request headers only: every error text that
// quotes a service's answer passes through redactSecret first.
namespace llm
{
enum class Provider : int
{
    OpenAIChat = 0,
    OpenAIResponses = 1,
    Anthropic = 2,
    Gemini = 3
};

struct ProviderConfig
{
    Provider provider = Provider::OpenAIChat;
    juce::String baseUrl;
    juce::String apiKey;
    juce::String model;
    int maxTokens = 0;
    bool omitTemperature = false;
    juce::String reasoningEffort;
    juce::String grammar;
    int timeoutMs = 0;
    juce::String userAgent;
    juce::String referer;
};

struct Message
{
    juce::String role;
    juce::String content;
    juce::var toolCalls;
    juce::String toolCallId;
    juce::String name;
    juce::var images;
};

struct Request
{
    juce::String systemPrompt;
    juce::String prompt;
    float temperature = 0.1f;
    juce::var responseSchema;
    juce::String grammar;
    juce::String grammarToolName;
    juce::String grammarToolDescription;
    int maxTokens = 0;
    bool stream = false;
    std::vector<Message> messages;
    juce::var images;
    juce::String previousResponseId;
    juce::var tools;
};

struct Response
{
    juce::String text;
    double elapsedSeconds = 0.0;
    bool success = false;
    juce::String error;
    juce::String responseId;
    int promptTokens = -1;
    int completionTokens = -1;
    int totalTokens = -1;
};

// Bounds on what a service may send: past one of them the exchange fails with the text so far.
struct Limits
{
    static constexpr size_t maxAnswerBytes = 16 * 1024 * 1024;
    static constexpr size_t maxEventLineBytes = 8 * 1024 * 1024;
    static constexpr size_t maxErrorBodyBytes = 64 * 1024;
    // Far past any real event; the parser recurses once per level.
    static constexpr int maxJsonDepth = 512;
    // A stream that sends nothing for this long has stalled.
    static constexpr int streamIdleMs = 121000;
};

// How one streamed event ends or fails the exchange, as each protocol marks it.
struct StreamEvent
{
    juce::String delta;
    bool finished = false;     // the protocol's end marker
    juce::String failure;      // the service reported an error in the stream
};

// A streaming exchange's outside controls: cancel from another thread (polled by the transport,
// so a connect or a stalled read ends within about a second) and the idle clock.
struct StreamControl
{
    std::function<bool()> shouldCancel;
    std::function<juce::int64()> nowMs;  // empty: the millisecond counter
    int idleTimeoutMs = Limits::streamIdleMs;
};

class LLMClient
{
public:
    explicit LLMClient (ProviderConfig c) : config (std::move (c)) {}
    virtual ~LLMClient() = default;

    virtual juce::String getName() const = 0;
    virtual juce::String buildRequestBody (const Request& request) const = 0;
    virtual juce::String getEndpointUrl() const = 0;
    virtual juce::StringPairArray getHeaders() const = 0;
    virtual Response parseResponseBody (const juce::String& body) const = 0;
    virtual juce::String getStreamingEndpointUrl() const { return getEndpointUrl(); }
    virtual juce::String buildStreamingRequestBody (const Request& request) const;
    virtual juce::String parseStreamChunk (const juce::String& payload) const;
    // The delta, end marker and error of one event payload; `eventName` is the SSE event line
    // before it (empty when none). Default: the chat-completions form.
    virtual StreamEvent readStreamEvent (const juce::String& eventName, const juce::String& payload) const;

    Response sendRequest (const Request& request) const;
    // `onDelta` returns false to cancel. Complete only with the protocol's end marker: a stream
    // that ends, stalls or fails without it is an error, its partial text kept in `text`.
    Response sendStreamingRequest (const Request& request, const std::function<bool (const juce::String&)>& onDelta,
                                   const StreamControl& control = {}) const;

    const ProviderConfig& getConfig() const noexcept { return config; }
    // The header list as "Name: value" lines, User-Agent added.
    juce::String buildHeaderText() const;

protected:
    // The request body with `fields` (JSON members) added before its closing brace.
    static juce::String withStreamFields (const juce::String& body, const juce::String& fields);

    const ProviderConfig config;
};

// One streamed exchange with the given endpoint, body and header text (the transport of
// sendStreamingRequest, shared with the single-prompt client). A reply without event lines
// that is one JSON document is read with parseResponseBody.
struct StreamOutcome
{
    Response response;
    bool connected = false;      // a status line arrived
    int statusCode = 0;
    juce::String errorBody;      // of a non-2xx answer, capped
};
StreamOutcome runStream (const LLMClient& client, const juce::String& url, const juce::String& body, const juce::String& headers,
                         int connectTimeoutMs, const std::function<bool (const juce::String&)>& onDelta, const StreamControl& control);

struct LLMClientFactory
{
    static std::unique_ptr<LLMClient> create (const ProviderConfig& config);
    static Provider detectProvider (const juce::String& providerName, const juce::String& baseUrl, const juce::String& model);
    static juce::String normalizeBaseUrl (const juce::String& url, Provider provider);
};

juce::var toolArgsToVar (const juce::var& arguments);

// --- shared helpers of the protocols and transports ---

// One-line JSON of a value.
juce::String toJson (const juce::var& v);
// An object, not an array (JUCE's isObject() is true for both).
bool isJsonObject (const juce::var& v);
// A service's or model's JSON text parsed, nested at most Limits::maxJsonDepth deep (the
// parser recurses once per level); void when nested deeper or not JSON.
juce::var parseBounded (const juce::String& json);
// The error of an answer nested deeper than Limits::maxJsonDepth.
juce::String nestedTooDeepError();
// A new object var.
juce::var makeObject();
void setMember (juce::var& object, const juce::String& name, const juce::var& value);
// The first `maxChars` characters of a text (never cut inside a character).
juce::String firstChars (const juce::String& text, int maxChars);
// The text with every occurrence of the secret replaced by ***.
juce::String redactSecret (const juce::String& text, const juce::String& secret);
// A 32-bit temperature as the number it was meant to be (0.1, not 0.100000001490116).
double jsonTemperature (float temperature);
// The "mime" of an image object, "image/jpeg" when it has none.
juce::String imageMime (const juce::var& image);
// A stream event's "error" as a failure text; empty when the event carries none.
juce::String streamFailure (const juce::var& event);
// The error of a service's JSON error body ("error": {"message"} or "error": "text" or
// "message"), or empty.
juce::String serviceErrorMessage (const juce::var& body);
} // namespace llm
