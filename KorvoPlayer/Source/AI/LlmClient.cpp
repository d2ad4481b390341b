#include "AI/LlmClient.h"

#include "AI/AnthropicClient.h"
#include "AI/GeminiClient.h"
#include "AI/OpenAIChatClient.h"
#include "AI/OpenAIResponsesClient.h"
#include "Utils/HttpClient.h"
#include "Utils/SafeFileIO.h"

namespace llm
{
juce::String toJson (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}

bool isJsonObject (const juce::var& v)
{
    return v.getDynamicObject() != nullptr;
}

juce::var parseBounded (const juce::String& json)
{
    juce::var parsed;
    juce::String unread;
    korvo::safeio::parseJson (json, parsed, unread, Limits::maxJsonDepth);
    return parsed;
}

juce::String nestedTooDeepError() { return "Answer nested deeper than " + juce::String (Limits::maxJsonDepth) + " levels"; }

juce::var makeObject()
{
    return juce::var (new juce::DynamicObject());
}

void setMember (juce::var& object, const juce::String& name, const juce::var& value)
{
    if (auto* o = object.getDynamicObject())
        o->setProperty (name, value);
}

juce::String firstChars (const juce::String& text, int maxChars)
{
    return text.substring (0, maxChars);
}

juce::String redactSecret (const juce::String& text, const juce::String& secret)
{
    if (secret.trim().isEmpty())
        return text;
    return text.replace (secret, "***").replace (secret.trim(), "***");
}

juce::String serviceErrorMessage (const juce::var& body)
{
    const auto error = body["error"];
    if (isJsonObject (error) && error["message"].isString())
        return error["message"].toString();
    if (error.isString())
        return error.toString();
    if (body["message"].isString())
        return body["message"].toString();
    return {};
}

double jsonTemperature (float temperature)
{
    return std::round ((double) temperature * 1.0e6) / 1.0e6;
}

juce::String imageMime (const juce::var& image)
{
    return image.hasProperty ("mime") ? image["mime"].toString() : juce::String ("image/jpeg");
}

juce::String streamFailure (const juce::var& event)
{
    if (! isJsonObject (event) || ! event.hasProperty ("error"))
        return {};
    const auto message = serviceErrorMessage (event);
    return message.isNotEmpty() ? message : juce::String ("the service reported an error");
}

juce::var toolArgsToVar (const juce::var& arguments)
{
    if (arguments.isObject() || arguments.isArray())
        return arguments;
    if (arguments.isString())
    {
        const auto text = arguments.toString().trim();
        if (text.isNotEmpty())
        {
            // The model wrote these: nested past any use, they are none (the parser would run
            // out of stack).
            if (const auto parsed = parseBounded (text); isJsonObject (parsed))
                return parsed;
        }
    }
    return {};
}

//==============================================================================
juce::String LLMClient::withStreamFields (const juce::String& body, const juce::String& fields)
{
    const auto brace = body.lastIndexOfChar ('}');
    if (brace < 0)
        return body;
    return body.substring (0, brace) + ",\n" + fields + "\n}";
}

juce::String LLMClient::buildStreamingRequestBody (const Request& request) const
{
    return withStreamFields (buildRequestBody (request), "\"stream\": true");
}

juce::String LLMClient::parseStreamChunk (const juce::String& payload) const
{
    const auto json = juce::JSON::parse (payload);
    const auto choices = json["choices"];
    if (choices.isArray() && choices.size() > 0)
        return choices[0]["delta"]["content"].toString();
    return {};
}

StreamEvent LLMClient::readStreamEvent (const juce::String&, const juce::String& payload) const
{
    StreamEvent e;
    if (payload == "[DONE]")
    {
        e.finished = true;
        return e;
    }
    e.delta = parseStreamChunk (payload);
    const auto json = juce::JSON::parse (payload);
    const auto choices = json["choices"];
    if (choices.isArray() && choices.size() > 0 && choices[0]["finish_reason"].isString())
        e.finished = true;
    e.failure = streamFailure (json);
    return e;
}

juce::String LLMClient::buildHeaderText() const
{
    auto headers = getHeaders();
    if (config.userAgent.isNotEmpty() && ! headers.containsKey ("User-Agent"))
        headers.set ("User-Agent", config.userAgent);
    juce::String text;
    for (int i = 0; i < headers.size(); ++i)
        text << headers.getAllKeys()[i] << ": " << headers.getAllValues()[i] << "\r\n";
    return text;
}

namespace
{
HttpClient::StreamOptions transportOptions (const ProviderConfig& config, const juce::String& headers,
                                            const StreamControl& control)
{
    HttpClient::StreamOptions o;
    o.connectTimeoutMs = juce::jmax (0, config.timeoutMs);
    o.idleTimeoutMs = control.idleTimeoutMs;
    o.nowMs = control.nowMs;
    o.shouldAbort = control.shouldCancel;
    o.maxRedirects = 5;
    o.headers = headers;
    o.maxErrorBodyBytes = Limits::maxErrorBodyBytes;
    return o;
}

// Past any real answer; the parser recurses once per level and would run out of stack.
bool nestedTooDeep (const juce::String& json)
{
    return ! korvo::safeio::jsonNestsWithin (json, Limits::maxJsonDepth);
}

juce::String httpError (int status, const juce::String& body, const juce::String& key)
{
    return redactSecret ("HTTP " + juce::String (status) + ": " + firstChars (body, 500), key);
}
} // namespace

Response LLMClient::sendRequest (const Request& request) const
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    Response response;
    const auto url = getEndpointUrl();
    juce::MemoryBlock answer;
    bool tooLarge = false;
    const auto r = HttpClient::postStream (url, buildRequestBody (request), transportOptions (config, buildHeaderText(), StreamControl()),
                                           [&] (const char* data, size_t n)
                                           {
                                               if (answer.getSize() + n > Limits::maxAnswerBytes)
                                                   return ! (tooLarge = true);
                                               answer.append (data, n);
                                               return true;
                                           });
    using End = HttpClient::StreamResponse::End;
    if (r.end == End::noConnection)
        response.error = "Failed to connect to " + url;
    else if (! r.isSuccessStatus())
        response.error = httpError (r.statusCode, r.errorBody, config.apiKey);
    else if (tooLarge)
        response.error = "Answer larger than " + juce::String ((juce::int64) Limits::maxAnswerBytes) + " bytes";
    else if (r.end != End::complete)
        response.error = r.end == End::stalled ? "stream stalled" : "connection failed";
    else if (const auto text = juce::String::fromUTF8 (static_cast<const char*> (answer.getData()), (int) answer.getSize()); nestedTooDeep (text))
        response.error = nestedTooDeepError();
    else
    {
        response = parseResponseBody (text);
        response.error = redactSecret (response.error, config.apiKey);
    }
    response.elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    return response;
}

Response LLMClient::sendStreamingRequest (const Request& request, const std::function<bool (const juce::String&)>& onDelta,
                                          const StreamControl& control) const
{
    return runStream (*this, getStreamingEndpointUrl(), buildStreamingRequestBody (request), buildHeaderText(), config.timeoutMs,
                      onDelta, control).response;
}

StreamOutcome runStream (const LLMClient& client, const juce::String& url, const juce::String& body, const juce::String& headers,
                         int connectTimeoutMs, const std::function<bool (const juce::String&)>& onDelta, const StreamControl& control)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto& config = client.getConfig();
    StreamOutcome outcome;
    Response response;
    juce::String eventName, failure;
    // Appending to a juce::String copies it whole each time: the text grows in a std::string.
    std::string text, line;
    bool finished = false, cancelled = false, lineTooLong = false, answerTooLarge = false, sawData = false;
    size_t answerBytes = 0;
    // A service that ignores the stream switch answers with one JSON document.
    std::string bareAnswer;

    auto handleLine = [&] (juce::String l)
    {
        l = l.trim();
        if (l.startsWith ("event:"))
        {
            eventName = l.substring (6).trim();
            return;
        }
        if (! l.startsWith ("data: "))
        {
            if (l.isEmpty())
                eventName.clear();
            else if (! sawData && bareAnswer.size() < Limits::maxAnswerBytes)
                bareAnswer.append (l.toRawUTF8()).append ("\n");
            return;
        }
        sawData = true;
        const auto data = l.substring (6).trim();
        if (nestedTooDeep (data))
        {
            failure = nestedTooDeepError();
            return;
        }
        const auto e = client.readStreamEvent (eventName, data);
        if (e.delta.isNotEmpty())
        {
            answerBytes += (size_t) e.delta.getNumBytesAsUTF8();
            if (answerBytes > Limits::maxAnswerBytes)
            {
                answerTooLarge = true;
                return;
            }
            text.append (e.delta.toRawUTF8(), e.delta.getNumBytesAsUTF8());
            if (onDelta && ! onDelta (e.delta))
                cancelled = true;
        }
        if (e.failure.isNotEmpty())
            failure = e.failure;
        finished = finished || e.finished;
    };

    auto options = transportOptions (config, headers, control);
    options.connectTimeoutMs = juce::jmax (0, connectTimeoutMs);
    const auto r = HttpClient::postStream (url, body, options,
                                           [&] (const char* data, size_t n)
                                           {
                                               for (size_t i = 0; i < n; ++i)
                                               {
                                                   if (data[i] != '\n')
                                                   {
                                                       if (line.size() >= Limits::maxEventLineBytes)
                                                           return ! (lineTooLong = true);
                                                       line.push_back (data[i]);
                                                       continue;
                                                   }
                                                   handleLine (juce::String::fromUTF8 (line.data(), (int) line.size()));
                                                   line.clear();
                                                   if (finished || cancelled || failure.isNotEmpty() || answerTooLarge)
                                                       return false;
                                               }
                                               return true;
                                           });

    using End = HttpClient::StreamResponse::End;
    response.text = juce::String::fromUTF8 (text.data(), (int) text.size()).trim();
    if (r.end == End::noConnection)
        response.error = "Failed to connect to " + url;
    else if (! r.isSuccessStatus())
    {
        const auto json = parseBounded (r.errorBody);
        const auto message = serviceErrorMessage (json);
        response.error = message.isNotEmpty() ? "HTTP " + juce::String (r.statusCode) + ": " + firstChars (message, 500)
                                              : httpError (r.statusCode, r.errorBody, config.apiKey);
    }
    else if (cancelled || r.end == End::aborted)
        response.error = "Cancelled";
    else if (failure.isNotEmpty())
        response.error = firstChars (failure, 500);
    else if (lineTooLong)
        response.error = "Stream line longer than " + juce::String ((juce::int64) Limits::maxEventLineBytes) + " bytes";
    else if (answerTooLarge)
        response.error = "Answer larger than " + juce::String ((juce::int64) Limits::maxAnswerBytes) + " bytes";
    else if (finished)
        response.success = response.text.isNotEmpty();
    else if (! sawData && r.end == End::complete && (line.size() > 0 || ! bareAnswer.empty()))
    {
        const auto answer = juce::String::fromUTF8 (bareAnswer.data(), (int) bareAnswer.size())
                            + juce::String::fromUTF8 (line.data(), (int) line.size());
        if (nestedTooDeep (answer))
            response.error = nestedTooDeepError();
        else if (const auto json = juce::JSON::parse (answer); isJsonObject (json))
        {
            response = client.parseResponseBody (answer);
            // Streaming readers see the whole answer as its one fragment.
            if (response.text.isNotEmpty() && onDelta)
                onDelta (response.text);
            if (! response.success && response.error.isNotEmpty())
            {
                const auto message = serviceErrorMessage (json);
                if (message.isNotEmpty())
                    response.error = firstChars (message, 500);
            }
        }
        else
            response.error = "stream ended early";
    }
    else if (r.end == End::stalled)
        response.error = "stream stalled";
    else if (r.end == End::complete)
        response.error = "stream ended early";
    else
        response.error = "connection failed";
    response.error = redactSecret (response.error, config.apiKey);
    response.elapsedSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    outcome.response = response;
    outcome.connected = r.end != End::noConnection;
    outcome.statusCode = r.statusCode;
    outcome.errorBody = redactSecret (r.errorBody, config.apiKey);
    return outcome;
}

//==============================================================================
std::unique_ptr<LLMClient> LLMClientFactory::create (const ProviderConfig& config)
{
    switch (config.provider)
    {
        case Provider::OpenAIChat: return std::make_unique<OpenAIChatClient> (config);
        case Provider::OpenAIResponses: return std::make_unique<OpenAIResponsesClient> (config);
        case Provider::Anthropic: return std::make_unique<AnthropicClient> (config);
        case Provider::Gemini: return std::make_unique<GeminiClient> (config);
        default: break;
    }
    return nullptr;
}

Provider LLMClientFactory::detectProvider (const juce::String& providerName, const juce::String& baseUrl, const juce::String& model)
{
    if (providerName.equalsIgnoreCase ("openai-chat")) return Provider::OpenAIChat;
    if (providerName.equalsIgnoreCase ("openai-responses")) return Provider::OpenAIResponses;
    if (providerName.equalsIgnoreCase ("anthropic")) return Provider::Anthropic;
    if (providerName.equalsIgnoreCase ("gemini")) return Provider::Gemini;
    if (baseUrl.containsIgnoreCase ("api.anthropic.com") || baseUrl.containsIgnoreCase ("/anthropic"))
        return Provider::Anthropic;
    if (baseUrl.containsIgnoreCase ("generativelanguage.googleapis.com"))
        return Provider::Gemini;
    if (! baseUrl.containsIgnoreCase ("api.openai.com"))
        return Provider::OpenAIChat;
    for (auto* prefix : { "gpt-5", "o1", "o3", "o4" })
        if (model.startsWithIgnoreCase (prefix))
            return Provider::OpenAIResponses;
    return Provider::OpenAIChat;
}

juce::String LLMClientFactory::normalizeBaseUrl (const juce::String& url, Provider provider)
{
    auto text = url.trim();
    while (text.length() >= 2 && text.endsWithChar ('/'))
        text = text.dropLastCharacters (1);

    bool removed = false;
    for (auto* suffix : { "/chat/completions", "/messages", "/responses" })
        if (text.endsWithIgnoreCase (suffix))
        {
            text = text.dropLastCharacters ((int) std::strlen (suffix));
            removed = true;
            break;
        }

    if (provider != Provider::Gemini)
    {
        if (removed)
            return text;
        const auto slash = text.lastIndexOfChar ('/');
        const auto last = slash >= 0 ? text.substring (slash + 1) : juce::String();
        const bool isVersion = slash >= 0 && last.length() >= 2 && last[0] == 'v'
                               && last.substring (1).containsOnly ("0123456789");
        return isVersion ? text : text + "/v1";
    }

    const auto scheme = text.indexOf ("://");
    if (scheme >= 1)
    {
        const auto slash = text.indexOfChar (scheme + 3, '/');
        if (slash >= 0)
            text = text.substring (0, slash);
    }
    return text;
}
} // namespace llm
