/*
 * Sends a chat history to a model and collects the answer as it arrives, with one worker thread
 * running one request at a time. sendRequest stops the previous worker, resets the state and
 * starts a new one, which either streams from an HTTP service or waits on a local generation that
 * reports through C callbacks. Both routes put text, token counts and errors into members guarded
 * by dataLock. The caller polls the consume methods for what is new and takes the rest with
 * takeFinalState. Before sending, the HTTP route shortens the history and turns attachments into
 * inline media.
 */
#include "AI/AIChatApiClient.h"

#include "AI/LlmStreamUtil.h"
#include "AI/OnDeviceModel.h"
#include "Utils/HttpClient.h"
#include "Utils/SafeFileIO.h"

namespace
{
namespace chatclient_detail
{
// Measured in sizeOf units, which are characters plus a flat amount per message, not bytes or
// tokens.
constexpr int maxHistoryChars = 3500000;
// Compared with a sum that runs from the newest message backwards and includes the message being
// judged.
constexpr int elideFromRunningSize = 2100001;
constexpr int keptToolOutputs = 3;
constexpr int elidedHead = 240;
// Must stay above elidedHead plus the length of the elision notice, or shortening would make an
// output longer.
constexpr int minElidedLength = 305;
// Applies to the file as read. Base64 adds a third, so a file at the cap becomes 27962028
// characters in the request.
constexpr juce::int64 maxAttachmentBytes = 20 * 1024 * 1024;
// Videos must pass this cap as well as the general one.
constexpr juce::int64 maxVideoBytes = 12 * 1024 * 1024;
constexpr int maxImageSide = 1568;
// Larger images are sent as read rather than decoded: their pixels alone would take gigabytes.
constexpr juce::int64 maxDecodedPixels = 40 * 1000 * 1000;
// Ten minutes to connect; silence after that is limited separately by idleTimeoutMs.
constexpr int connectTimeoutMs = 600000;

// Counts the content and a flat 16, so even empty messages use up some of the budget. Tool calls
// and attachments are not part of the sum.
int sizeOf (const AIChatApiClient::ChatMessage& m)
{
    return m.content.length() + 16;
}

// Compares the whole name, ignoring case: "Local" matches, while "local-llama" is treated as a
// service.
bool isOnDeviceName (const juce::String& name)
{
    for (auto* n : { "apple", "apple-foundation", "apple-fm", "ondevice", "local", "foundation" })
        if (name.equalsIgnoreCase (n))
            return true;
    return false;
}

juce::String attachmentNotice (int count)
{
    // The escaped bytes are the UTF-8 multiplication sign, hence fromUTF8. Two attachments read as
    // "×2".
    return juce::String::fromUTF8 ("[image attachment \xc3\x97") + juce::String (count) + ": the on-device model does not support visual input]";
}

// Width and height from a PNG or JPEG header, without decoding; {0, 0} when not found.
std::pair<int, int> imageDimensions (const juce::MemoryBlock& data)
{
    const auto* b = static_cast<const juce::uint8*> (data.getData());
    const auto n = data.getSize();
    auto be16 = [&] (size_t i) { return (int) (b[i] << 8 | b[i + 1]); };
    // A size with its top bit set comes out negative here, and recompressed turns it away together
    // with zero.
    auto be32 = [&] (size_t i) { return (int) ((juce::uint32) b[i] << 24 | (juce::uint32) b[i + 1] << 16 | (juce::uint32) b[i + 2] << 8 | b[i + 3]); };
    // The signature takes 8 bytes and the first chunk's length and type another 8, so width and
    // height fill bytes 16 to 23. That is why 24 bytes are needed.
    if (n >= 24 && std::memcmp (b, "\x89PNG\r\n\x1a\n", 8) == 0)
        return { be32 (16), be32 (20) };
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8)
        return { 0, 0 };
    // Walks the segments that follow the start marker. The furthest byte read in a round is i + 8,
    // which the bound keeps inside the data.
    for (size_t i = 2; i + 9 < n;)
    {
        if (b[i] != 0xFF)
            return { 0, 0 };
        const auto marker = b[i + 1];
        // A marker may be preceded by extra 0xFF fill bytes, so move on one byte and look again.
        if (marker == 0xFF)
        {
            ++i;
            continue;
        }
        // The frame headers lie in C0 to CF, except for C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic coding), which carry no image size.
        const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // After the marker, the length and one precision byte, JPEG stores height before width, so
        // the two are swapped here.
        if (isFrame)
            return { be16 (i + 7), be16 (i + 5) };
        // The stored length counts its own two bytes but not the marker: a length of 16 moves i by
        // 18. Even a length of zero moves it by 2, so the loop ends.
        i += 2 + (size_t) be16 (i + 2);
    }
    return { 0, 0 };
}

// Expects a lower-case extension with its dot. Both .jpg and .jpeg reach the last line.
juce::String imageMimeFor (const juce::String& extension)
{
    if (extension == ".png") return "image/png";
    if (extension == ".webp") return "image/webp";
    if (extension == ".gif") return "image/gif";
    if (extension == ".bmp") return "image/bmp";
    return "image/jpeg";
}

// Works like imageMimeFor; .mp4 and .m4v reach the last line.
juce::String videoMimeFor (const juce::String& extension)
{
    if (extension == ".webm") return "video/webm";
    if (extension == ".mov") return "video/mov";
    if (extension == ".avi") return "video/avi";
    if (extension == ".mpeg" || extension == ".mpg") return "video/mpeg";
    if (extension == ".wmv") return "video/wmv";
    if (extension == ".3gp" || extension == ".3gpp") return "video/3gpp";
    return "video/mp4";
}

// A photograph re-encoded as a JPEG no larger than the service wants; empty when that does not
// pay or the image cannot be decoded.
juce::MemoryBlock recompressed (const juce::MemoryBlock& data)
{
    // The size comes from the header before anything is decoded, so a small file that declares a
    // huge canvas costs no memory.
    const auto [w, h] = imageDimensions (data);
    // The cast makes the product 64-bit. 6000 x 4000 gives 24 million pixels and is decoded; 8000
    // x 6000 gives 48 million and is not.
    if (w <= 0 || h <= 0 || (juce::int64) w * h > maxDecodedPixels)
        return {};
    auto image = juce::ImageFileFormat::loadFrom (data.getData(), data.getSize());
    if (! image.isValid())
        return {};
    const auto longer = juce::jmax (image.getWidth(), image.getHeight());
    if (longer > maxImageSide)
    {
        // Scales by the longer side to keep the proportions: 6000 x 4000 becomes 1568 x 1045.
        const auto scale = (double) maxImageSide / longer;
        // The lower bound of 1 matters for very thin images: 10000 x 2 would otherwise round to a
        // height of 0.
        image = image.rescaled (juce::jmax (1, juce::roundToInt (image.getWidth() * scale)),
                                juce::jmax (1, juce::roundToInt (image.getHeight() * scale)), juce::Graphics::mediumResamplingQuality);
    }
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (1.0f);
    juce::MemoryOutputStream out;
    // A JPEG that is not smaller than the input is dropped, and the caller then sends the original
    // bytes.
    if (! jpeg.writeImageToStream (image, out) || out.getDataSize() == 0 || out.getDataSize() >= data.getSize())
        return {};
    return out.getMemoryBlock();
}

// The data is bare Base64 without a data-URL prefix; the type travels beside it in "mime".
juce::var mediaObject (const juce::String& mime, const juce::MemoryBlock& data)
{
    auto o = llm::makeObject();
    llm::setMember (o, "mime", mime);
    llm::setMember (o, "data", juce::Base64::toBase64 (data.getData(), data.getSize()));
    return o;
}

// Reads the message's attachments from disk, so it belongs on the worker thread.
llm::Message toLlmMessage (const AIChatApiClient::ChatMessage& m)
{
    llm::Message out;
    out.role = m.role;
    out.content = m.content;
    out.toolCalls = m.toolCalls;
    out.toolCallId = m.toolCallId;
    out.name = m.name;
    out.images = AIChatApiClient::inlineImagesFor (m.attachments);
    return out;
}

// The marker texts that end a stream normally, searched as plain text.
bool hasEndMarker (const juce::String& data)
{
    // The last two markers include the opening quote of the value, so the "finish_reason":null of
    // the chunks in between does not count as an end.
    for (auto* marker : { "\"message_stop\"", "\"response.completed\"", "\"response.incomplete\"", "\"response.failed\"",
                          "\"finish_reason\":\"", "\"finishReason\":\"" })
        if (data.contains (marker))
            return true;
    return false;
}
} // namespace chatclient_detail
} // namespace

using namespace chatclient_detail;

AIChatApiClient::AIChatApiClient() = default;

AIChatApiClient::~AIChatApiClient()
{
    // Cleared before cancel() so that a worker woken by its notification already sees it.
    alive = false;
    cancel();
    // The worker uses this object through its captured pointer, and destroying a thread that is
    // still joinable would terminate the program.
    if (worker.joinable())
        worker.join();
}

void AIChatApiClient::setApiUrl (const juce::String& url)
{
    juce::String cleaned;
    for (auto p = url.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Drops control characters, zero-width characters and the byte order mark, which can come
        // along with pasted text and cannot be seen in an input field.
        if (c <= 31 || (c >= 0x200B && c <= 0x200D) || c == 0xFEFF)
            continue;
        cleaned += juce::String::charToString (c);
    }
    // Trimming comes after the removal, because a hidden character at the end would shield the
    // blanks before it. Trailing slashes go last; an address that is just "/" is left as it is.
    cleaned = cleaned.trim();
    while (cleaned.length() >= 2 && cleaned.endsWithChar ('/'))
        cleaned = cleaned.dropLastCharacters (1);
    apiUrl = cleaned;
}

// This and the next two setters act on the next sendRequest. A running request works from copies
// taken when it began.
void AIChatApiClient::setApiKey (const juce::String& key) { apiKey = key; }
void AIChatApiClient::setModel (const juce::String& m) { model = m; }
void AIChatApiClient::setProvider (const juce::String& p) { provider = p; }

void AIChatApiClient::startWorker (std::function<void()> work)
{
    // Assigning to a thread that is still joinable terminates the program, so the previous worker
    // must be joined first, as sendRequest does.
    worker = std::thread ([this, work = std::move (work)]
    {
        juce::Thread::setCurrentThreadName ("AI chat request");
        work();
    });
}

void AIChatApiClient::sendRequest (const juce::String& systemPrompt, const juce::Array<ChatMessage>& messages,
                                   const RequestOptions& options)
{
    // The join blocks the caller until the previous request has stopped. After it no worker
    // touches the members, so the fields outside dataLock can be reset without a lock.
    cancel();
    if (worker.joinable())
        worker.join();

    // A provider named in the options wins over the one set on the client, for this request alone.
    const auto effective = options.provider.isNotEmpty() ? options.provider : provider;
    // The worker gets its own copies: the caller may change its values while the request runs.
    requestKey = apiKey;
    if (isOnDeviceName (effective))
    {
        // The history becomes one prompt; attachments are named, not sent.
        juce::String prompt;
        // Without messages the system prompt also serves as the prompt, so the model has something
        // to answer.
        if (messages.isEmpty())
            prompt = systemPrompt;
        for (int i = 0; i < messages.size(); ++i)
        {
            const auto& m = messages.getReference (i);
            const auto attached = m.attachments.size();
            // Earlier messages get a role prefix and the last one is left bare. "Hi", "Hello" and
            // "Play" from user, assistant and user become "user: Hi", "assistant: Hello" and
            // "Play" on three lines.
            if (i < messages.size() - 1)
            {
                prompt << m.role << ": " << m.content << "\n";
                if (attached > 0)
                    prompt << attachmentNotice (attached) << "\n";
            }
            else
            {
                prompt << m.content;
                if (attached > 0)
                    prompt << "\n" << attachmentNotice (attached);
            }
        }
        {
            const std::lock_guard<std::mutex> g (dataLock);
            responseText.clear();
            reasoningText.clear();
            errorText.clear();
            textConsumed = reasoningConsumed = 0;
            promptTokens = completionTokens = 0;
            onDeviceHandle = nullptr;
            pendingToolEvents.clear();
        }
        openToolCalls.clear();
        nextGeminiToolIndex = 0;
        toolsEnabled = false;
        complete = false;
        // The cancel() at the top set this flag. It has to be cleared before the worker starts, or
        // the new request would stop at once.
        cancelRequested = false;
        onDeviceFinished = false;
        streaming = true;
        startTimeMs = juce::Time::currentTimeMillis();
        startWorker ([this, prompt, systemPrompt] { performOnDeviceRequest (prompt, systemPrompt); });
        return;
    }

    // Nothing to send to: say what to set up rather than report a failed connection to a
    // path without a host.
    if (apiUrl.isEmpty())
    {
        const std::lock_guard<std::mutex> g (dataLock);
        errorText = "No model is set up yet. Open the assistant's Settings and enter the address of a model service "
                    "(for example http://127.0.0.1:11434 for Ollama), the model's name and, if the service asks for one, "
                    "its key; or choose an on-device model.";
        // No worker runs on this path; the message waits in errorText for takeFinalState.
        complete = true;
        return;
    }

    llm::ProviderConfig config;
    // The provider is detected first because the address is normalized according to it.
    config.provider = llm::LLMClientFactory::detectProvider (effective, apiUrl, model);
    config.baseUrl = llm::LLMClientFactory::normalizeBaseUrl (apiUrl, config.provider);
    config.apiKey = apiKey;
    config.model = model;
    config.maxTokens = options.maxTokens;
    const auto lowerModel = model.toLowerCase();
    // Matches anywhere in the lower-cased name, so a prefixed name such as "openai/o3-mini" is
    // found too. prepareRequest still fills in a temperature; this flag is what tells the client
    // to leave it out.
    config.omitTemperature = lowerModel.contains ("gpt-5") || lowerModel.contains ("o1") || lowerModel.contains ("o3")
                             || lowerModel.contains ("o4");
    config.reasoningEffort = options.reasoningEffort;
    config.userAgent = "KorvoPlayer/1.0";
    // Shared ownership keeps the closure below copyable, which std::function requires.
    std::shared_ptr<llm::LLMClient> client = llm::LLMClientFactory::create (config);
    if (client == nullptr)
    {
        const std::lock_guard<std::mutex> g (dataLock);
        errorText = "Error: Unknown LLM provider";
        complete = true;
        return;
    }

    {
        const std::lock_guard<std::mutex> g (dataLock);
        responseText.clear();
        reasoningText.clear();
        errorText.clear();
        responseId.clear();
        textConsumed = reasoningConsumed = 0;
        promptTokens = completionTokens = 0;
        pendingToolEvents.clear();
    }
    openToolCalls.clear();
    nextGeminiToolIndex = 0;
    // Read by the worker in parseToolStreamChunk, so it is set before the thread starts.
    providerKind = config.provider;
    // Without a tools array, tool calls in the stream are ignored.
    toolsEnabled = options.tools.isArray();
    complete = false;
    cancelRequested = false;
    streaming = true;
    startTimeMs = juce::Time::currentTimeMillis();

    // Copying a juce::var shares the array or object inside it. The clones here and below keep the
    // caller and the worker from using the same one on two threads.
    auto history = messages;
    for (auto& m : history)
        m.toolCalls = m.toolCalls.clone();
    auto ownOptions = options;
    ownOptions.tools = options.tools.clone();
    ownOptions.responseSchema = options.responseSchema.clone();
    startWorker ([this, client, systemPrompt, messages = std::move (history), options = std::move (ownOptions)]
    {
        // Trimming the history and reading and encoding attachments happen on the worker, so the
        // caller does not wait for the disk.
        const auto request = prepareRequest (systemPrompt, messages, options);
        auto headerList = client->getHeaders();
        juce::String headers;
        for (int i = 0; i < headerList.size(); ++i)
            headers << headerList.getAllKeys()[i] << ": " << headerList.getAllValues()[i] << "\r\n";
        // These defaults are added only where the client has not set the header itself.
        if (! headerList.containsKey ("Accept"))
            headers << "Accept: text/event-stream\r\n";
        if (! headerList.containsKey ("Cache-Control"))
            headers << "Cache-Control: no-cache\r\n";
        performStreamingRequest (*client, client->getStreamingEndpointUrl(), headers, client->buildStreamingRequestBody (request));
    });
}

void AIChatApiClient::cancel()
{
    // Set before the lock is taken and the signal sent, so a worker about to wait either sees the
    // flag or gets the notification. This call only asks for a stop and does not wait for it.
    cancelRequested = true;
    void* handle = nullptr;
    {
        const std::lock_guard<std::mutex> g (dataLock);
        handle = onDeviceHandle;
        onDeviceSignal.notify_all();
    }
    // Called after the lock is released: onDeviceDone takes dataLock too, so a cancel that
    // reported back on this thread would deadlock.
    if (handle != nullptr)
        korvoAppleFoundationCancel (handle);
}

void AIChatApiClient::finish()
{
    // Set before streaming is cleared, so the end of a request does not show up as neither running
    // nor complete. Call this after the results and any error are stored.
    complete = true;
    streaming = false;
}

void AIChatApiClient::setError (const juce::String& text)
{
    // The mutex is not recursive, so code that already holds dataLock must write errorText
    // directly.
    const std::lock_guard<std::mutex> g (dataLock);
    // Redacts with requestKey rather than apiKey, which the caller may have replaced since the
    // request began.
    errorText = llm::redactSecret (text, requestKey);
}

void AIChatApiClient::performStreamingRequest (const llm::LLMClient& client, const juce::String& url, const juce::String& headers,
                                               const juce::String& body)
{
    // A cancel may have arrived while attachments were being read and encoded; no connection is
    // opened then, and no error is set.
    if (cancelRequested || ! alive)
    {
        finish();
        return;
    }

    HttpClient::StreamOptions options;
    options.connectTimeoutMs = connectTimeoutMs;
    options.idleTimeoutMs = idleTimeoutMs;
    options.nowMs = idleClock;
    options.maxRedirects = 5;
    options.headers = headers;
    options.maxErrorBodyBytes = llm::Limits::maxErrorBodyBytes;
    options.shouldAbort = [this] { return cancelRequested.load() || ! alive.load(); };

    // sawEnd means the service announced a normal end; terminal means nothing more will follow and
    // reading can stop. A finish_reason sets just sawEnd, because a chunk with the token usage may
    // still come after it.
    bool sawEnd = false, terminal = false, apiError = false, lineTooLong = false, answerTooLarge = false, tooDeep = false, sawData = false;
    std::string line, bareAnswer;
    streamedBytes = 0;
    overAnswerCap = false;

    auto handleLine = [&] (const juce::String& raw)
    {
        // Trimming also removes the carriage return of CRLF line ends; the empty lines between
        // events are skipped.
        const auto l = raw.trim();
        if (l.isEmpty())
            return;
        const auto sse = LlmStreamUtil::parseSseLine (l);
        // Lines such as "event:" land here too. They do no harm, since bareAnswer is read only if
        // no data line came at all.
        if (! sse.isData)
        {
            // A service that ignores the stream switch answers with one JSON document.
            if (! sawData && bareAnswer.size() + (size_t) l.getNumBytesAsUTF8() <= llm::Limits::maxAnswerBytes)
                bareAnswer.append (l.toRawUTF8()).append ("\n");
            return;
        }
        sawData = true;
        if (sse.isDone)
        {
            sawEnd = terminal = true;
            return;
        }
        // Nested past any real event: ends the answer rather than the parser's stack.
        if (sse.tooDeep)
        {
            tooDeep = true;
            return;
        }
        const auto& json = sse.json;
        // Events after which the protocol sends nothing more.
        const auto type = json["type"].toString();
        // Assigned afresh for each event; the read callback checks it right after the line and
        // stops there.
        terminal = type == "message_stop" || type == "response.completed" || type == "response.failed" || type == "response.incomplete";
        // Markers are searched without the blanks a writer may put after a colon.
        if (hasEndMarker (sse.data.removeCharacters (" ")))
            sawEnd = true;
        auto message = LlmStreamUtil::errorMessageFrom (json);
        // The responses protocol's own error event carries its message at the top.
        if (message.isEmpty() && json["type"].toString() == "error" && json["message"].isString())
            message = json["message"].toString();
        if (message.isNotEmpty())
        {
            // Text received before the error stays available to the caller.
            setError ("API Error: " + message);
            apiError = true;
            return;
        }

        const auto text = client.parseStreamChunk (sse.data);
        const auto reasoning = LlmStreamUtil::reasoningDeltaFrom (json);
        // Text, reasoning and the tool events counted in emitToolEvent share one byte budget. The
        // chunk that crosses it is dropped whole, and what came before is kept.
        streamedBytes += (size_t) text.getNumBytesAsUTF8() + (size_t) reasoning.getNumBytesAsUTF8();
        if (streamedBytes > llm::Limits::maxAnswerBytes)
        {
            answerTooLarge = true;
            return;
        }
        {
            const std::lock_guard<std::mutex> g (dataLock);
            responseText.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
            reasoningText.append (reasoning.toRawUTF8(), reasoning.getNumBytesAsUTF8());

            const auto usage = json["usage"];
            if (llm::isJsonObject (usage))
            {
                if (usage.hasProperty ("prompt_tokens") || usage.hasProperty ("completion_tokens"))
                {
                    promptTokens = (int) usage["prompt_tokens"];
                    completionTokens = (int) usage["completion_tokens"];
                }
                // Anthropic's closing usage counts the output so far and nothing else.
                else if ((int) usage["output_tokens"] > 0 && providerKind == llm::Provider::Anthropic)
                    completionTokens = (int) usage["output_tokens"];
            }
            // Looking up a missing property of a juce::var gives a void var, so chained lookups
            // need no checks along the way.
            const auto messageUsage = json["message"]["usage"];
            if (llm::isJsonObject (json["message"]) && llm::isJsonObject (messageUsage))
            {
                // Cached input is reported apart from new input, so the prompt size is the sum: 12
                // new, 3000 read from the cache and 500 written to it make 3512.
                const int input = (int) messageUsage["input_tokens"] + (int) messageUsage["cache_read_input_tokens"]
                                  + (int) messageUsage["cache_creation_input_tokens"];
                const int output = (int) messageUsage["output_tokens"];
                if (input > 0 || output > 0)
                {
                    promptTokens = input;
                    completionTokens = output;
                }
            }
            const auto response = json["response"];
            if (llm::isJsonObject (response))
            {
                if (response["id"].toString().isNotEmpty())
                    responseId = response["id"].toString();
                const auto error = response["error"];
                // Written directly because dataLock is already held; setError would lock it a
                // second time.
                if (llm::isJsonObject (error) && error["message"].toString().isNotEmpty())
                    errorText = llm::redactSecret ("API Error: " + error["message"].toString(), requestKey);
                const auto u = response["usage"];
                if (llm::isJsonObject (u))
                {
                    // A missing count reads as 0 and leaves the earlier value in place.
                    if ((int) u["input_tokens"] > 0)
                        promptTokens = (int) u["input_tokens"];
                    if ((int) u["output_tokens"] > 0)
                        completionTokens = (int) u["output_tokens"];
                }
            }
        }
        // Runs after the lock above is released, because emitToolEvent takes dataLock itself.
        parseToolStreamChunk (json);
        answerTooLarge = overAnswerCap;
    };

    // Network blocks may end anywhere, so bytes gather in line across calls until a newline.
    // Decoding whole lines keeps a multi-byte character intact when it is split between two
    // blocks.
    const auto r = HttpClient::postStream (url, body, options, [&] (const char* data, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
        {
            if (data[i] != '\n')
            {
                // Sets the flag and returns false in one step, which ends the read.
                if (line.size() >= llm::Limits::maxEventLineBytes)
                    return ! (lineTooLong = true);
                line.push_back (data[i]);
                continue;
            }
            handleLine (juce::String::fromUTF8 (line.data(), (int) line.size()));
            line.clear();
            // Stops at a terminal event even if the service leaves the connection open.
            if (apiError || answerTooLarge || tooDeep || terminal)
                return false;
        }
        return true;
    });

    using End = HttpClient::StreamResponse::End;
    // Taken once, so that the checks below agree with each other. A stopped request reports none
    // of the connection, status or stream errors that follow.
    const bool stopped = cancelRequested || ! alive;
    if (! sawData && r.end == End::complete && r.isSuccessStatus())
    {
        // A document without a final newline still has its last line waiting here.
        bareAnswer.append (line);
        const auto answer = juce::String::fromUTF8 (bareAnswer.data(), (int) bareAnswer.size());
        // Depth is checked before parsing, because the parser recurses once per level.
        tooDeep = ! korvo::safeio::jsonNestsWithin (answer, llm::Limits::maxJsonDepth);
        const auto json = tooDeep ? juce::var() : juce::JSON::parse (answer);
        if (llm::isJsonObject (json))
        {
            // One complete JSON object counts as a finished answer, although it carries no stream
            // marker.
            sawEnd = true;
            if (const auto message = llm::serviceErrorMessage (json); message.isNotEmpty())
            {
                setError ("API Error: " + message);
                apiError = true;
            }
            else
            {
                const auto reply = client.parseResponseBody (answer);
                const std::lock_guard<std::mutex> g (dataLock);
                responseText.append (reply.text.toRawUTF8(), reply.text.getNumBytesAsUTF8());
                if (reply.responseId.isNotEmpty())
                    responseId = reply.responseId;
                if (reply.promptTokens > 0)
                    promptTokens = reply.promptTokens;
                if (reply.completionTokens > 0)
                    completionTokens = reply.completionTokens;
            }
        }
    }
    if (r.end == End::noConnection)
    {
        if (! stopped)
            setError ("Error: Failed to connect to " + url + " (HTTP " + juce::String (r.statusCode) + ")");
    }
    else if (! r.isSuccessStatus())
    {
        if (! stopped)
            setError ("HTTP " + juce::String (r.statusCode) + " from " + url + (r.errorBody.isNotEmpty() ? "\n" + r.errorBody : juce::String()));
    }
    else if (! stopped && ! apiError)
    {
        // Reached with a success status and no API error reported, whose message would be more
        // exact than these. Partial output stays available beside the error.
        bool anyOutput = false;
        {
            const std::lock_guard<std::mutex> g (dataLock);
            anyOutput = ! responseText.empty() || ! reasoningText.empty() || ! pendingToolEvents.isEmpty();
        }
        const juce::String cut = juce::String::fromUTF8 (" \xe2\x80\x94 the reply may be truncated");
        // The limits are tested first. Exceeding one ends the read early, usually before an end
        // marker, so the last test would then name the wrong cause.
        if (lineTooLong)
            setError ("Stream line longer than " + juce::String ((juce::int64) llm::Limits::maxEventLineBytes) + " bytes" + cut);
        else if (tooDeep)
            setError (llm::nestedTooDeepError() + cut);
        else if (answerTooLarge)
            setError ("Answer larger than " + juce::String ((juce::int64) llm::Limits::maxAnswerBytes) + " bytes" + cut);
        else if (r.end == End::stalled)
            setError ("Stream stalled: nothing arrived for " + juce::String (idleTimeoutMs / 1000) + " s" + cut);
        else if (! sawEnd)
            setError (anyOutput ? "Connection closed before the stream finished" + cut
                                : juce::String ("Empty response: connection closed before any data arrived (server idle timeout or dropped connection)"));
    }
    // Comes last, so that a caller who sees complete also finds the final text and error.
    finish();
}

juce::String AIChatApiClient::consumeNewText()
{
    const std::lock_guard<std::mutex> g (dataLock);
    // The position counts bytes, and the stored text stays whole: with 10 bytes stored and 6
    // handed out, this call returns the last 4.
    if (responseText.size() <= textConsumed)
        return {};
    const auto fresh = juce::String::fromUTF8 (responseText.data() + textConsumed, (int) (responseText.size() - textConsumed));
    textConsumed = responseText.size();
    return fresh;
}

juce::String AIChatApiClient::consumeNewReasoning()
{
    const std::lock_guard<std::mutex> g (dataLock);
    if (reasoningText.size() <= reasoningConsumed)
        return {};
    const auto fresh = juce::String::fromUTF8 (reasoningText.data() + reasoningConsumed, (int) (reasoningText.size() - reasoningConsumed));
    reasoningConsumed = reasoningText.size();
    return fresh;
}

juce::Array<juce::var> AIChatApiClient::consumeNewToolEvents()
{
    const std::lock_guard<std::mutex> g (dataLock);
    // Unlike the text, events are removed once handed out.
    auto events = pendingToolEvents;
    pendingToolEvents.clear();
    return events;
}

AIChatApiClient::FinalState AIChatApiClient::takeFinalState()
{
    const std::lock_guard<std::mutex> g (dataLock);
    FinalState s;
    s.error = errorText;
    // The error is handed out once, and a second call finds it empty. The counts and the response
    // id stay.
    errorText.clear();
    s.promptTokens = promptTokens;
    s.completionTokens = completionTokens;
    s.responseId = responseId;
    return s;
}

//==============================================================================
void AIChatApiClient::performOnDeviceRequest (const juce::String& prompt, const juce::String& systemPrompt)
{
    // Asked here, not on the message thread: the local server may take a second to answer.
    if (! korvoAppleFoundationAvailable())
    {
        setError (llm::ondevice::unavailableText());
        finish();
        return;
    }
    // The callbacks receive this as their context and may run on another thread, so the function
    // must not return before the done call, not even after a cancel.
    void* handle = korvoAppleFoundationGenerate (prompt.toRawUTF8(), systemPrompt.toRawUTF8(), &AIChatApiClient::onDeviceToken,
                                                 &AIChatApiClient::onDeviceDone, this);
    if (handle == nullptr)
        return; // not started: the done callback has already reported why
    std::unique_lock<std::mutex> g (dataLock);
    // The generation may finish before its handle is returned. Storing the handle then would let
    // cancel() use one that has already ended.
    if (! onDeviceFinished)
        onDeviceHandle = handle;
    // A cancel that came before the handle was stored is passed on here.
    bool cancelSent = false;
    for (;;)
    {
        if (onDeviceFinished)
            break;
        // cancelSent limits this loop to one cancel; without it the loop would spin instead of
        // waiting for the done call.
        if ((cancelRequested || ! alive) && ! cancelSent)
        {
            cancelSent = true;
            // Unlocked for the call because the callbacks need dataLock to report.
            g.unlock();
            korvoAppleFoundationCancel (handle);
            g.lock();
            continue;
        }
        // The generation ends within about a second of its cancel; its one done call follows.
        onDeviceSignal.wait (g);
    }
    onDeviceHandle = nullptr;
}

// Appends the raw bytes under the lock; consumeNewText picks them up from there.
void AIChatApiClient::onDeviceToken (const char* text, void* ctx)
{
    auto& self = *static_cast<AIChatApiClient*> (ctx);
    if (text == nullptr)
        return;
    const std::lock_guard<std::mutex> g (self.dataLock);
    self.responseText.append (text);
}

void AIChatApiClient::onDeviceDone (const char* error, int32_t status, void* ctx)
{
    auto& self = *static_cast<AIChatApiClient*> (ctx);
    const std::lock_guard<std::mutex> g (self.dataLock);
    // On success the status value is the number of tokens produced. After a cancel the error is
    // dropped, since the stop was asked for.
    if (error == nullptr)
        self.completionTokens = status;
    else if (! self.cancelRequested)
        self.errorText = juce::String::fromUTF8 (error);
    self.onDeviceHandle = nullptr;
    self.onDeviceFinished = true;
    // Does the work of finish() for the on-device route, once the result is stored.
    self.complete = true;
    self.streaming = false;
    // Notified with the lock held: the worker cannot leave its wait, nor the destructor pass its
    // join, before this call has returned.
    self.onDeviceSignal.notify_all();
}

//==============================================================================
void AIChatApiClient::emitToolEvent (int index, const juce::String& id, const juce::String& name, const juce::String& args, bool close)
{
    // A call is reported as a series of events with the same "i", and absent fields are left out:
    // {"i":0,"id":"a","name":"play"}, then pieces of "args" to be joined in order, then
    // {"i":0,"close":true}.
    auto e = llm::makeObject();
    llm::setMember (e, "i", index);
    if (id.isNotEmpty())
        llm::setMember (e, "id", id);
    if (name.isNotEmpty())
        llm::setMember (e, "name", name);
    if (args.isNotEmpty())
        llm::setMember (e, "args", args);
    if (close)
        llm::setMember (e, "close", true);
    const auto size = (size_t) llm::toJson (e).getNumBytesAsUTF8();
    // Once the cap is hit, every later event is dropped as well, so no arguments arrive with a gap
    // in the middle. handleLine reads overAnswerCap and ends the answer.
    if (overAnswerCap || streamedBytes + size > llm::Limits::maxAnswerBytes)
    {
        overAnswerCap = true;
        return;
    }
    streamedBytes += size;
    const std::lock_guard<std::mutex> g (dataLock);
    pendingToolEvents.add (e);
}

void AIChatApiClient::closeAllOpenToolCalls()
{
    // Closed calls stay in the map as false, so each gets a single close event.
    for (auto& [index, open] : openToolCalls)
        if (open)
        {
            open = false;
            emitToolEvent (index, {}, {}, {}, true);
        }
}

void AIChatApiClient::parseToolStreamChunk (const juce::var& json)
{
    if (! toolsEnabled)
        return;
    const auto type = json["type"].toString();
    switch (providerKind)
    {
        case llm::Provider::OpenAIChat:
        {
            const auto choices = json["choices"];
            if (! choices.isArray() || choices.size() == 0)
                return;
            const auto choice = choices[0];
            const auto calls = choice["delta"]["tool_calls"];
            for (int k = 0; calls.isArray() && k < calls.size(); ++k)
            {
                const auto call = calls[k];
                // A service that leaves out the index is taken to send a single call, number 0.
                const int index = call.hasProperty ("index") ? (int) call["index"] : 0;
                // A call with a higher index starts once the earlier ones are complete.
                for (auto& [i, open] : openToolCalls)
                    if (i < index && open)
                    {
                        open = false;
                        emitToolEvent (i, {}, {}, {}, true);
                    }
                // Comes after the loop, so the map does not change while it is being walked. With
                // pieces numbered 0, 0 and 1, the third closes call 0 and then opens call 1.
                openToolCalls[index] = true;
                emitToolEvent (index, call["id"].toString(), call["function"]["name"].toString(), call["function"]["arguments"].toString(), false);
            }
            if (choice["finish_reason"].toString() == "tool_calls")
                closeAllOpenToolCalls();
            break;
        }
        case llm::Provider::OpenAIResponses:
        {
            // Counts all output items, not just calls, so numbers may have gaps: with a reasoning
            // item at 0, the first call is 1.
            const int index = (int) json["output_index"];
            if (type == "response.output_item.added" && json["item"]["type"].toString() == "function_call")
            {
                openToolCalls[index] = true;
                emitToolEvent (index, json["item"]["call_id"].toString(), json["item"]["name"].toString(), {}, false);
            }
            else if (type == "response.function_call_arguments.delta" && openToolCalls.count (index) > 0)
                emitToolEvent (index, {}, {}, json["delta"].toString(), false);
            else if (type == "response.output_item.done" && json["item"]["type"].toString() == "function_call")
            {
                // Closes a call just once; response.completed then closes those whose own end
                // event did not come.
                if (auto it = openToolCalls.find (index); it != openToolCalls.end() && it->second)
                {
                    it->second = false;
                    emitToolEvent (index, {}, {}, {}, true);
                }
            }
            else if (type == "response.completed")
                closeAllOpenToolCalls();
            break;
        }
        case llm::Provider::Anthropic:
        {
            // Counts content blocks of every kind, so a text block at 0 makes the first tool call
            // 1.
            const int index = (int) json["index"];
            if (type == "content_block_start" && json["content_block"]["type"].toString() == "tool_use")
            {
                openToolCalls[index] = true;
                emitToolEvent (index, json["content_block"]["id"].toString(), json["content_block"]["name"].toString(), {}, false);
            }
            else if (type == "content_block_delta" && json["delta"]["type"].toString() == "input_json_delta"
                     && openToolCalls.count (index) > 0)
                emitToolEvent (index, {}, {}, json["delta"]["partial_json"].toString(), false);
            else if (type == "content_block_stop")
            {
                // Text blocks send this event as well; they are not in the map, so nothing is
                // emitted for them.
                if (auto it = openToolCalls.find (index); it != openToolCalls.end() && it->second)
                {
                    it->second = false;
                    emitToolEvent (index, {}, {}, {}, true);
                }
            }
            else if (type == "message_delta" && json["delta"]["stop_reason"].toString() == "tool_use")
                closeAllOpenToolCalls();
            break;
        }
        case llm::Provider::Gemini:
        {
            const auto candidates = json["candidates"];
            if (! candidates.isArray() || candidates.size() == 0)
                return;
            const auto parts = candidates[0]["content"]["parts"];
            for (int k = 0; parts.isArray() && k < parts.size(); ++k)
            {
                const auto call = parts[k]["functionCall"];
                if (! llm::isJsonObject (call))
                    continue;
                // Each call arrives here in one piece, so one event opens and closes it. The
                // counter runs across chunks, which keeps the made-up ids distinct within a
                // request.
                const int index = nextGeminiToolIndex++;
                emitToolEvent (index, "gemini_" + juce::String (index), call["name"].toString(), llm::toJson (call["args"]), true);
            }
            break;
        }
        default: break;
    }
}

//==============================================================================
juce::Array<AIChatApiClient::ChatMessage> AIChatApiClient::trimHistory (const juce::Array<ChatMessage>& messages)
{
    // Shortens in three steps, from the mildest to the harshest: drop older attachments, cut old
    // tool outputs, then remove the oldest messages.
    int total = 0, attachments = 0;
    for (const auto& m : messages)
    {
        total += sizeOf (m);
        attachments += m.attachments.size();
    }
    if (total <= maxHistoryChars && attachments <= 1)
        return messages;

    auto history = messages;
    if (attachments > 1)
    {
        // Only the newest attachment survives: the services bill every image on every turn.
        bool kept = false;
        for (int i = history.size(); --i >= 0;)
        {
            auto& files = history.getReference (i).attachments;
            if (files.isEmpty())
                continue;
            if (! kept)
            {
                // If the newest message with attachments has several, its last one is kept.
                files = juce::StringArray (files[files.size() - 1]);
                kept = true;
            }
            else
                files.clear();
        }
    }

    // The choice is made over the unshortened contents first and applied in the next loop, so
    // cutting one output does not affect the choice of the others.
    std::vector<bool> elide ((size_t) history.size(), false);
    int running = 0, tools = 0;
    for (int i = history.size(); --i >= 0;)
    {
        const auto& m = history.getReference (i);
        running += sizeOf (m);
        if (m.role == "tool")
            ++tools;
        // The three newest tool outputs are exempt whatever their size. The fourth newest is cut
        // once it and everything after it reach 2100001, provided it is at least 305 long.
        elide[(size_t) i] = m.role == "tool" && tools > keptToolOutputs && running >= elideFromRunningSize
                            && m.content.length() >= minElidedLength;
    }
    int size = 0;
    for (int i = 0; i < history.size(); ++i)
    {
        auto& m = history.getReference (i);
        if (elide[(size_t) i])
        {
            // An output of 305 characters loses 65 and ends up 279 long, notice included.
            const auto removed = m.content.length() - elidedHead;
            m.content = m.content.substring (0, elidedHead) + "\n[... tool output elided, " + juce::String (removed) + " chars ...]";
        }
        size += sizeOf (m);
    }
    if (size <= maxHistoryChars)
        return history;

    // Walks back from the end while messages still fit, so the newest unbroken run is kept.
    int start = history.size(), sum = 0;
    while (start > 0 && sum + sizeOf (history.getReference (start - 1)) <= maxHistoryChars)
        sum += sizeOf (history.getReference (--start));
    // A tool result without the call it answers is refused by every service.
    while (start < history.size() && history.getReference (start).role == "tool")
        ++start;
    // Nothing fit, or just tool results did. Start at the newest message that is not a tool
    // result, even though the history then exceeds the cap: user, assistant, oversized tool result
    // keeps the last two. Input that is not empty thus stays that way.
    if (start >= history.size())
    {
        start = 0;
        for (int i = history.size() - 1; i >= 1; --i)
            if (history.getReference (i).role != "tool")
            {
                start = i;
                break;
            }
    }
    history.removeRange (0, start);
    return history;
}

// Handles videos as well as images. Files that are missing, too large or of another type are
// skipped without an error, and the result is a void var when none is left.
juce::var AIChatApiClient::inlineImagesFor (const juce::StringArray& paths)
{
    static const juce::StringArray videos { ".mp4", ".m4v", ".webm", ".mov", ".avi", ".mpeg", ".mpg", ".wmv", ".3gp", ".3gpp" };
    static const juce::StringArray images { ".png", ".jpg", ".jpeg", ".webp", ".gif", ".bmp" };
    juce::Array<juce::var> media;
    for (const auto& p : paths)
    {
        const auto trimmed = p.trim();
        if (trimmed.isEmpty())
            continue;
        // An absolute path is used as it stands; a relative one is resolved against the working
        // directory.
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (trimmed);
        if (! file.existsAsFile() || file.getSize() > maxAttachmentBytes)
            continue;
        const auto extension = file.getFileExtension().toLowerCase();
        const bool isVideo = videos.contains (extension);
        if (! isVideo && ! images.contains (extension))
            continue;
        if (isVideo && file.getSize() > maxVideoBytes)
            continue;
        juce::MemoryBlock data;
        // Read with the cap again: the file may have grown since it was measured.
        juce::FileInputStream in (file);
        // Asks for one byte more than the cap, so a file that has grown past it shows up by its
        // count.
        if (! in.openedOk() || in.readIntoMemoryBlock (data, maxAttachmentBytes + 1) > (size_t) maxAttachmentBytes)
            continue;
        if (isVideo)
        {
            if ((juce::int64) data.getSize() <= maxVideoBytes)
                media.add (mediaObject (videoMimeFor (extension), data));
            continue;
        }
        // imageDimensions reads just these formats; the others are sent as they were read.
        if (extension == ".png" || extension == ".jpg" || extension == ".jpeg")
        {
            const auto jpeg = recompressed (data);
            if (jpeg.getSize() > 0)
            {
                media.add (mediaObject ("image/jpeg", jpeg));
                continue;
            }
        }
        // Also reached by a PNG or JPEG that recompressed gave back empty, now with the type of
        // its own extension.
        media.add (mediaObject (imageMimeFor (extension), data));
    }
    return media.isEmpty() ? juce::var() : juce::var (media);
}

llm::Request AIChatApiClient::prepareRequest (const juce::String& systemPrompt, const juce::Array<ChatMessage>& messages,
                                              const RequestOptions& options)
{
    const auto history = trimHistory (messages);
    llm::Request r;
    r.systemPrompt = systemPrompt;
    r.temperature = (float) options.temperature;
    r.maxTokens = options.maxTokens;
    r.stream = true;
    r.responseSchema = options.responseSchema;
    r.tools = options.tools;
    r.previousResponseId = options.previousResponseId;
    // With no messages the request carries the system prompt and the options alone.
    if (history.isEmpty())
        return r;
    // The last message normally becomes the prompt. A tool result stays in the list instead,
    // because its toolCallId ties it to the call it answers. Of five messages ending with the
    // user's, four go into the list; if the fifth is a tool result, all five do and the prompt
    // stays empty.
    const bool endsWithTool = history.getLast().role == "tool";
    const int inHistory = endsWithTool ? history.size() : history.size() - 1;
    for (int i = 0; i < inHistory; ++i)
        r.messages.push_back (toLlmMessage (history.getReference (i)));
    if (! endsWithTool)
    {
        r.prompt = history.getLast().content;
        r.images = inlineImagesFor (history.getLast().attachments);
    }
    return r;
}
