#include "AI/LlmApiClient.h"

LlmApiClient::~LlmApiClient()
{
    alive = false;
    stopRequested = true;
}

int LlmApiClient::clampMaxTokensForModel (const juce::String& model, int requested)
{
    struct Ceiling { const char* substring; int ceiling; };
    static const Ceiling ceilings[] = {
        { "glm-5.3", 131072 }, { "gpt-5", 131072 }, { "mimo", 131072 }, { "gemini", 65535 }, { "claude", 64000 }
    };
    const auto lower = model.toLowerCase();
    for (const auto& c : ceilings)
        if (lower.contains (c.substring))
            return juce::jmin (requested, c.ceiling);
    return 32768;
}

juce::String LlmApiClient::sendRequest (const Request& request, const std::function<void (const juce::String&)>& onDelta)
{
    stopRequested = false;
    using namespace llm;
    ProviderConfig config;
    config.provider = LLMClientFactory::detectProvider (request.provider, request.apiUrl, request.model);
    config.baseUrl = LLMClientFactory::normalizeBaseUrl (request.apiUrl, config.provider);
    config.apiKey = request.apiKey;
    config.model = request.model;
    config.maxTokens = clampMaxTokensForModel (request.model, 131072);
    config.userAgent = "KorvoPlayer/1.0";
    const auto client = LLMClientFactory::create (config);
    if (client == nullptr)
        throw Failure ("Unsupported provider for " + request.apiUrl, {});

    llm::Request r;
    r.systemPrompt = request.systemPrompt;
    r.prompt = request.userPrompt;
    r.temperature = 1.0f;
    r.maxTokens = config.maxTokens;
    r.stream = request.stream;

    const auto url = request.stream ? client->getStreamingEndpointUrl() : client->getEndpointUrl();
    const auto body = request.stream ? client->buildStreamingRequestBody (r) : client->buildRequestBody (r);
    auto headerList = client->getHeaders();
    juce::String headers;
    for (int i = 0; i < headerList.size(); ++i)
        headers << headerList.getAllKeys()[i] << ": " << headerList.getAllValues()[i] << "\r\n";
    if (! headerList.containsKey ("User-Agent"))
        headers << "User-Agent: KorvoPlayer/1.0\r\n";
    if (request.stream && ! headerList.containsKey ("Accept"))
        headers << "Accept: text/event-stream\r\n";
    if (! headerList.containsKey ("Cache-Control"))
        headers << "Cache-Control: no-cache\r\n";

    StreamControl control;
    control.shouldCancel = [this] { return stopRequested.load() || ! alive.load(); };
    control.nowMs = idleClock;
    control.idleTimeoutMs = idleTimeoutMs;
    auto deltas = [&] (const juce::String& d)
    {
        if (request.stream && onDelta)
            onDelta (d);
        return ! stopRequested.load();
    };
    const int connectTimeout = request.stream ? 120000 : 30000;

    auto outcome = runStream (*client, url, body, headers, connectTimeout, deltas, control);
    if (! outcome.connected && ! stopRequested.load())
    {
        // One more attempt after a short pause, as a sleeping network may need.
        for (int waited = 0; waited < 500 && ! stopRequested.load(); waited += 20)
            juce::Thread::sleep (20);
        if (! stopRequested.load())
            outcome = runStream (*client, url, body, headers, connectTimeout, deltas, control);
    }

    const auto& response = outcome.response;
    if (stopRequested.load())
        return response.text; // the caller sees wasStopped() and reports the stop itself
    if (! outcome.connected)
        throw Failure ("connection failed", {});
    if (outcome.statusCode < 200 || outcome.statusCode > 299)
    {
        // A body nested past any real error is read as text (the parser would run out of stack).
        const auto json = llm::parseBounded (outcome.errorBody);
        const auto message = llm::isJsonObject (json["error"]) ? json["error"]["message"].toString() : outcome.errorBody.substring (0, 200);
        throw Failure (llm::redactSecret ("HTTP " + juce::String (outcome.statusCode) + (message.isNotEmpty() ? ": " + message : juce::String()),
                                          request.apiKey), {});
    }
    if (! response.success && response.error.isNotEmpty())
        throw Failure (response.error, response.text);
    return response.text;
}
