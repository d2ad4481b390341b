/*
 * Runs two chat-completions clients and the on-device model calls against a local StreamServer,
 * which answers a path with the route set for it and records the requests it gets. A typical test
 * starts the server, sets the route, points a client at the server's URL, then checks the outcome,
 * the text kept and often the request sent. LLMClient reports failure in its Response,
 * LlmApiClient throws a Failure carrying the partial text, and on-device generations report
 * through C callbacks gathered in a GenerationLog. Routes that stall partway exercise cancelling
 * and idle limits, and routes that repeat their body exercise the size caps.
 */
#include "Audio/StreamServer.h"
#include "AI/LlmApiClient.h"
#include "AI/LlmClient.h"
#include "AI/OnDeviceModel.h"
#include "Utils/HttpClient.h"
#include "Support/LlmTestKit.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace llm;
using korvotest::StreamRoute;
using korvotest::StreamServer;
using korvotest::peakGrowth;
using korvotest::sseRoute;

namespace llmstream_detail
{
// Sent as the bearer token and echoed back by some routes. The wording is distinctive so that a
// search for it in an error or a text cannot match by accident.
const juce::String secretKey = "sk-korvo-DISTINCTIVE-7f3a9c21e4";

// One server-sent event carrying a piece of answer text. JSON::toString adds the quotes and
// escapes the text, so a quote or line feed inside it cannot break the data line, and the blank
// line at the end closes the event.
juce::String delta (const juce::String& text)
{
    return "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":" + juce::JSON::toString (text) + "}}]}\n\n";
}

// The delta object is empty, so this event ends the answer without adding text.
const juce::String finish = "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
// The choices array is empty here, so a reader that takes the first choice without checking would
// trip over this event.
const juce::String usage = "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":2,\"total_tokens\":11}}\n\n";

// The base URL stops at /v1 and the client adds /chat/completions itself, which is why the routes
// are set on the longer path. The server has to be started before its URL is asked for.
std::unique_ptr<LLMClient> clientFor (const StreamServer& server)
{
    ProviderConfig c;
    c.provider = Provider::OpenAIChat;
    c.baseUrl = server.url ("/v1");
    c.apiKey = secretKey;
    c.model = "test-model";
    c.userAgent = "KorvoPlayer/1.0";
    return LLMClientFactory::create (c);
}

// Builds an equal request on every call, so a test can send one and later compare the recorded
// body with one built afresh.
Request hello()
{
    Request r;
    r.systemPrompt = "S";
    r.prompt = "Hi";
    return r;
}

} // namespace llmstream_detail

using namespace llmstream_detail;

// Each answer a service may give, through the streaming transport: the outcome, the text kept and
// the deltas handed over (each once).
TEST (LlmStreaming, OutcomeOfEachAnswer)
{
    // Text and success are independent: a failed exchange still keeps whatever arrived before the
    // failure, as in the cut stream that fails with "Partial".
    struct Case
    {
        const char* what;
        StreamRoute route;
        bool success;
        const char* text;
        const char* error; // exact, or a prefix when it ends with "*"
    };
    // Takes the route by value, so the headers go on a copy that is then returned.
    auto withHeaders = [] (StreamRoute r, juce::StringArray h) { r.extraHeaders = h; return r; };
    auto json = [] (const juce::String& body, const char* status) { auto r = korvotest::jsonRoute (body, status); return r; };

    // In the first case the piece reading "no space" is missing from the expected text: that data
    // line, the invalid JSON and the odd choices value must all be skipped without failing the
    // stream. A stream counts as complete after either [DONE] or a finish_reason, and anything
    // after [DONE] is ignored. A stream that finishes with no text is a failure with an empty
    // error, so an empty error does not prove success.
    const std::vector<Case> cases = {
        { "whole stream with noise between the events",
          sseRoute (": keep-alive\n" + delta ("Hel") + "event: message\nid: 3\n" + delta ("lo") + "data:{\"choices\":[{\"delta\":{\"content\":\"no space\"}}]}\n"
                    + "data: not json at all\n\ndata: {\"choices\":\"odd\"}\n\n" + delta (juce::String::fromUTF8 (" world\xc3\xa9")) + finish + usage + "data: [DONE]\n\n"),
          true, "Hello world\xc3\xa9", "" },
        { "[DONE] alone ends it", sseRoute (delta ("A") + "data: [DONE]\n\n" + delta ("never")), true, "A", "" },
        { "finish_reason without [DONE]", sseRoute (delta ("A") + finish), true, "A", "" },
        { "cut midway", sseRoute (delta ("Par") + delta ("tial") + "data: {\"choices\":[{\"delta\":{\"content\":\"lost"), false, "Partial", "stream ended early" },
        { "error event after text", sseRoute (delta ("Some") + "data: {\"error\":{\"message\":\"Upstream overloaded\",\"type\":\"server_error\"}}\n\n"),
          false, "Some", "Upstream overloaded" },
        { "error event before any text", sseRoute ("data: {\"error\":{\"message\":\"Model not found\"}}\n\n"), false, "", "Model not found" },
        { "empty stream", sseRoute (""), false, "", "stream ended early" },
        { "finished without text", sseRoute (finish + "data: [DONE]\n\n"), false, "", "" },
        { "429 with Retry-After and a JSON error",
          withHeaders (json ("{\"error\":{\"message\":\"Rate limit reached for requests\",\"type\":\"requests\",\"code\":\"rate_limit_exceeded\"}}",
                             "HTTP/1.1 429 Too Many Requests"), { "Retry-After: 20" }),
          false, "", "HTTP 429: Rate limit reached for requests" },
        { "500 with a page", json ("<html>" + juce::String::repeatedString ("e", 900) + "</html>", "HTTP/1.1 500 Internal Server Error"),
          false, "", "HTTP 500: <html>eeee*" },
        { "401 echoing the key", json ("Invalid key " + secretKey + " given", "HTTP/1.1 401 Unauthorized"), false, "", "HTTP 401: Invalid key *** given" },
        { "401 echoing the key in its JSON error",
          json ("{\"error\":{\"message\":\"Incorrect API key provided: " + secretKey + "\"}}", "HTTP/1.1 401 Unauthorized"),
          false, "", "HTTP 401: Incorrect API key provided: ***" },
        { "bare JSON answer", json ("{\"choices\":[{\"message\":{\"content\":\"Whole answer\"}}]}", "HTTP/1.1 200 OK"), true, "Whole answer", "" },
        { "bare JSON error with status 200", json ("{\"error\":{\"message\":\"Context too long\"}}", "HTTP/1.1 200 OK"), false, "", "Context too long" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StreamServer server;
        ASSERT_TRUE (server.start());
        server.setRoute ("/v1/chat/completions", c.route);
        const auto client = clientFor (server);
        juce::StringArray deltas;
        const auto r = client->sendStreamingRequest (hello(), [&] (const juce::String& d) { deltas.add (d); return true; });

        // The expected text may hold raw UTF-8 bytes, such as the two bytes of the accented letter
        // in the first case. The plain char constructor of juce::String is meant for ASCII, so the
        // encoding is named here.
        const auto expectedText = juce::String (juce::CharPointer_UTF8 (c.text));
        EXPECT_EQ (r.success, c.success);
        EXPECT_EQ (r.text, expectedText);
        // The deltas must add up to the kept text in failed cases too. For a bare JSON answer this
        // means the whole answer is handed over through the callback even though nothing was
        // streamed.
        EXPECT_EQ (deltas.joinIntoString ("").trim(), expectedText);
        const juce::String error (c.error);
        if (error.endsWithChar ('*'))
            EXPECT_TRUE (r.error.startsWith (error.dropLastCharacters (1))) << r.error;
        else
            EXPECT_EQ (r.error, error);
        // The page is 6 + 900 + 7 = 913 characters long and the error keeps its first 500, so with
        // the 10 characters of "HTTP 500: " the error has 510.
        if (error.startsWith ("HTTP 500"))
            EXPECT_EQ (r.error.length(), juce::String ("HTTP 500: ").length() + 500);
        EXPECT_FALSE (r.error.contains (secretKey));
        EXPECT_FALSE (r.text.contains (secretKey));
        // The Parts retry nothing: one request per exchange.
        ASSERT_EQ (server.requests().size(), 1u);
        // The fatal check on the request count comes first, because front() on an empty list is
        // undefined.
        const auto sent = server.requests().front();
        EXPECT_EQ (sent.method, "POST");
        EXPECT_EQ (sent.headers["authorization"], "Bearer " + secretKey);
        EXPECT_EQ (sent.headers["user-agent"], "KorvoPlayer/1.0");
        // Ties the transport to the builder: the bytes on the wire must be exactly what
        // buildStreamingRequestBody returns for an equal request.
        EXPECT_EQ (sent.body.toString(), client->buildStreamingRequestBody (hello()));
    }
}

// The provider is left at its default, and the expected address shows that this default also posts
// to /chat/completions. The empty callback checks that a caller may leave out onDelta.
TEST (LlmStreaming, NoServiceAtTheAddress)
{
    ProviderConfig c;
    c.baseUrl = "http://127.0.0.1:" + juce::String (NetUtil::findFreeLocalPort()) + "/v1";
    c.apiKey = secretKey;
    const auto r = LLMClientFactory::create (c)->sendStreamingRequest (hello(), {});
    EXPECT_FALSE (r.success);
    EXPECT_EQ (r.error, "Failed to connect to " + c.baseUrl + "/chat/completions");
}

// The server goes silent after the first event, so no further data can wake the client. It has to
// notice shouldCancel while it waits.
TEST (LlmStreaming, CancelFromAnotherThreadEndsAStall)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    auto route = sseRoute (delta ("First") + delta ("never"));
    // Counted in bytes of the whole first event with its closing blank line, so the stall falls
    // exactly between two events and "First" can be delivered.
    route.stallAfterBytes = delta ("First").getNumBytesAsUTF8();
    server.setRoute ("/v1/chat/completions", route);
    const auto client = clientFor (server);

    std::atomic<bool> cancel { false };
    juce::WaitableEvent firstDelta;
    std::atomic<double> cancelledAt { 0.0 };
    // From here to join() the checks are non-fatal, because a fatal one would return with the
    // thread still joinable and its destructor would end the whole process.
    std::thread canceller ([&]
    {
        // Bounded, so if no delta arrives the thread still cancels after 10 seconds and join()
        // returns.
        firstDelta.wait (10000);
        // Stored before the flag is raised. In the other order the client could return while
        // cancelledAt still held 0, and the measured delay would be enormous.
        cancelledAt = juce::Time::getMillisecondCounterHiRes();
        cancel = true;
    });
    StreamControl control;
    control.shouldCancel = [&] { return cancel.load(); };
    const auto r = client->sendStreamingRequest (hello(), [&] (const juce::String&) { firstDelta.signal(); return true; }, control);
    // Taken before join(), so only the client's reaction is measured and not the end of the
    // thread.
    const auto endedAfterMs = juce::Time::getMillisecondCounterHiRes() - cancelledAt.load();
    canceller.join();
    EXPECT_EQ (r.error, "Cancelled");
    EXPECT_EQ (r.text, "First");
    EXPECT_LT (endedAfterMs, 1000.0);
}

// The delta being handed over when the callback refuses is already part of the answer: "One" is
// kept, while "Two" is neither delivered nor added.
TEST (LlmStreaming, OnDeltaReturningFalseCancels)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/v1/chat/completions", sseRoute (delta ("One") + delta ("Two") + finish));
    const auto r = clientFor (server)->sendStreamingRequest (hello(), [] (const juce::String&) { return false; });
    EXPECT_FALSE (r.success);
    EXPECT_EQ (r.error, "Cancelled");
    EXPECT_EQ (r.text, "One");
}

// No real waiting for the idle limit is needed, since the client takes its time from nowMs. The
// test relies on the arrival time being noted before the callback runs: taken afterwards, it would
// equal the jumped clock and the idle time would stay 0.
TEST (LlmStreaming, IdleCutOnTheInjectedClock)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    auto route = sseRoute (delta ("Half") + delta ("never"));
    route.stallAfterBytes = delta ("Half").getNumBytesAsUTF8();
    server.setRoute ("/v1/chat/completions", route);

    std::atomic<juce::int64> clock { 1000 };
    StreamControl control;
    control.nowMs = [&] { return clock.load(); };
    // The first delta arrives at t = 1000; the clock then jumps past the idle limit.
    const auto r = clientFor (server)->sendStreamingRequest (hello(), [&] (const juce::String&)
    {
        clock = 1000 + Limits::streamIdleMs + 1;
        return true;
    }, control);
    EXPECT_FALSE (r.success);
    EXPECT_EQ (r.error, "stream stalled");
    EXPECT_EQ (r.text, "Half");
}

// An endless stream and an endless line end at their caps with a clear error, and memory stays bounded.
TEST (LlmStreaming, EndlessAnswersAreCapped)
{
    // The field keepsText tells whether events were completed before the cap was hit. The long
    // line never reaches its line feed, so no text can come from it, and an error body is not
    // answer text.
    struct Case { const char* what; StreamRoute route; const char* error; bool keepsText; };
    const auto chunk = delta (juce::String::repeatedString ("x", 4000));
    auto endless = sseRoute (chunk);
    endless.repeatBodyTo = (juce::int64) 1 << 30;
    // There is no line feed in the body, so repeating it gives one line that keeps growing. At 20
    // MB it passes the line cap of 8388608 bytes long before the server would stop.
    auto longLine = sseRoute ("data: {\"choices\":[{\"delta\":{\"content\":\"" + juce::String::repeatedString ("y", 1000));
    longLine.repeatBodyTo = 20 * 1024 * 1024;
    auto endlessError = sseRoute (juce::String::repeatedString ("z", 1000), "HTTP/1.1 503 Service Unavailable");
    endlessError.repeatBodyTo = (juce::int64) 1 << 30;
    const std::vector<Case> cases = {
        { "1 GB stream", endless, "Answer larger than 16777216 bytes", true },
        { "20 MB line without a line feed", longLine, "Stream line longer than 8388608 bytes", false },
        { "1 GB error body", endlessError, "HTTP 503: zzzz", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StreamServer server;
        ASSERT_TRUE (server.start());
        server.setRoute ("/v1/chat/completions", c.route);
        Response r;
        // The client is created inside the measured call, so its own buffers count towards the
        // growth. The Response is declared outside to outlive the call.
        const auto growth = peakGrowth ([&] { r = clientFor (server)->sendStreamingRequest (hello(), {}); });
        EXPECT_FALSE (r.success);
        EXPECT_TRUE (r.error.startsWith (c.error)) << r.error;
        EXPECT_LT (r.error.length(), 600);
        EXPECT_EQ (r.text.isNotEmpty(), c.keepsText);
        EXPECT_LE ((size_t) r.text.getNumBytesAsUTF8(), Limits::maxAnswerBytes);
        // 64 MB is a sixteenth of the 1 GB bodies, so a client that collected a whole body before
        // checking its size would fail here.
        EXPECT_LT (growth, 64 * 1024 * 1024) << growth;
    }
}

// All cases ask for 131072, so a smaller result is the model's ceiling and an equal one means the
// request passed unchanged. Names match in either letter case, and "gemini-claude-mix" getting
// 65535 rather than 64000 shows which of two matching names wins.
TEST (LlmApiClient, OutputCeilingPerModel)
{
    struct Case { const char* model; int expected; };
    const Case cases[] = { { "Claude-Sonnet-4", 64000 }, { "gemini-claude-mix", 65535 }, { "gpt-4-turbo", 32768 },
                           { "gpt-5.1", 131072 }, { "GLM-5.3-air", 131072 }, { "xiaomi/MiMo-7B", 131072 } };
    for (const auto& c : cases)
        EXPECT_EQ (LlmApiClient::clampMaxTokensForModel (c.model, 131072), c.expected) << c.model;
}

// The single-prompt client over each kind of answer: the reply, or the failure it throws (with
// the text received before it).
TEST (LlmApiClient, RepliesAndFailures)
{
    // Exactly one of reply and failure is set in each case, and the null one marks the path that
    // must not be taken. The partial text is compared only when the client throws.
    struct Case
    {
        const char* what;
        StreamRoute route;
        bool stream;
        const char* reply;    // when it returns
        const char* failure;  // when it throws
        const char* partial;
    };
    // The blocking reply " Blocking " is expected without its outer spaces. The 502 has no body to
    // quote, so its error is the bare status with no colon after it.
    const std::vector<Case> cases = {
        { "whole stream", sseRoute (delta ("Play ") + delta ("jazz") + finish + usage + "data: [DONE]\n\n"), true, "Play jazz", nullptr, "" },
        { "bare JSON on a streaming request", korvotest::jsonRoute ("{\"choices\":[{\"message\":{\"content\":\"Whole\"}}]}"), true, "Whole", nullptr, "" },
        { "blocking request", korvotest::jsonRoute ("{\"choices\":[{\"message\":{\"content\":\" Blocking \"}}],\"usage\":{\"total_tokens\":3}}"),
          false, "Blocking", nullptr, "" },
        { "cut stream", sseRoute (delta ("Half an ") + delta ("answer")), true, nullptr, "stream ended early", "Half an answer" },
        { "error event after text", sseRoute (delta ("Some") + "data: {\"error\":{\"message\":\"overloaded\"}}\n\n"), true, nullptr, "overloaded", "Some" },
        { "401 with an error object", korvotest::jsonRoute ("{\"error\":{\"message\":\"Invalid API key: " + secretKey + "\"}}", "HTTP/1.1 401 Unauthorized"),
          true, nullptr, "HTTP 401: Invalid API key: ***", "" },
        { "502 with an empty body", korvotest::jsonRoute ("", "HTTP/1.1 502 Bad Gateway"), true, nullptr, "HTTP 502", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StreamServer server;
        ASSERT_TRUE (server.start());
        server.setRoute ("/v1/chat/completions", c.route);
        LlmApiClient client;
        LlmApiClient::Request request { server.url ("/v1"), secretKey, "gpt-4o", "", "System", "User", c.stream };
        juce::StringArray deltas;
        try
        {
            // This callback returns nothing, unlike the one of LLMClient, so it cannot end the
            // stream; stop() does that.
            const auto reply = client.sendRequest (request, [&] (const juce::String& d) { deltas.add (d); });
            ASSERT_NE (c.reply, nullptr) << "returned " << reply;
            EXPECT_EQ (reply, juce::String (c.reply));
            // Deltas are compared only for real event streams. For bare JSON on a streaming
            // request just the returned reply is checked.
            if (c.stream && c.route.contentType == "text/event-stream")
                EXPECT_EQ (deltas.joinIntoString (""), juce::String (c.reply));
        }
        catch (const LlmApiClient::Failure& f)
        {
            ASSERT_NE (c.failure, nullptr) << "threw " << f.what();
            EXPECT_EQ (juce::String (f.what()), juce::String (c.failure));
            EXPECT_EQ (f.partialText, juce::String (c.partial));
        }
        // Holds for the 401, the 502 and the cut stream as well: once the server has answered, the
        // client does not send the request again.
        ASSERT_EQ (server.requests().size(), 1u);
        const auto sent = server.requests().front();
        // Both sides are booleans, so this also checks that a blocking request does not ask for an
        // event stream.
        EXPECT_EQ (sent.headers["accept"] == "text/event-stream", c.stream);
        EXPECT_EQ (sent.headers["cache-control"], "no-cache");
        EXPECT_EQ (sent.headers["user-agent"], "KorvoPlayer/1.0");
        const auto body = juce::JSON::parse (sent.body.toString());
        EXPECT_EQ ((bool) body["stream"], c.stream);
        EXPECT_EQ ((double) body["temperature"], 1.0);
        // The same ceiling that OutputCeilingPerModel expects for "gpt-4-turbo".
        EXPECT_EQ ((int) body["max_completion_tokens"], 32768);
    }
}

TEST (LlmApiClient, NoConnectionIsTriedTwiceThenFails)
{
    LlmApiClient client;
    const auto url = "http://127.0.0.1:" + juce::String (NetUtil::findFreeLocalPort());
    // EXPECT_THROW sees only the type of the exception, so the inner catch checks the message and
    // throws it on. Without the rethrow the outer check would find no exception.
    EXPECT_THROW ({
        try
        {
            client.sendRequest ({ url, secretKey, "m", "", "S", "U", true }, {});
        }
        catch (const LlmApiClient::Failure& f)
        {
            EXPECT_STREQ (f.what(), "connection failed");
            throw;
        }
    }, LlmApiClient::Failure);
}

// Stopping is not a failure for this client: sendRequest returns the text so far instead of
// throwing, and wasStopped() tells such a reply from a complete one.
TEST (LlmApiClient, StopEndsALongStreamPromptly)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    auto route = sseRoute (delta ("Early") + delta ("never"));
    route.stallAfterBytes = delta ("Early").getNumBytesAsUTF8();
    server.setRoute ("/v1/chat/completions", route);
    LlmApiClient client;
    juce::WaitableEvent first;
    std::atomic<double> stoppedAt { 0.0 };
    // The time is stored before stop() is called, so it is already set when the stop makes
    // sendRequest return.
    std::thread stopper ([&] { first.wait (10000); stoppedAt = juce::Time::getMillisecondCounterHiRes(); client.stop(); });
    juce::String reply;
    try
    {
        reply = client.sendRequest ({ server.url ("/v1"), secretKey, "m", "", "S", "U", true }, [&] (const juce::String&) { first.signal(); });
    }
    catch (const LlmApiClient::Failure& f)
    {
        ADD_FAILURE() << "threw " << f.what();
        // Wakes the stopper if the request failed before any delta, so that join() below does not
        // sit out the 10 second wait.
        first.signal();
    }
    const auto took = juce::Time::getMillisecondCounterHiRes() - stoppedAt.load();
    stopper.join();
    EXPECT_EQ (reply, "Early");
    EXPECT_TRUE (client.wasStopped());
    EXPECT_LT (took, 1000.0);
}

// The clock stands at 0 until the first delta moves it just past the limit, so the stall is
// noticed without waiting in real time. The text received before it must travel with the
// exception.
TEST (LlmApiClient, StalledStreamFailsOnTheIdleClock)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    auto route = sseRoute (delta ("Before the stall") + delta ("never"));
    route.stallAfterBytes = delta ("Before the stall").getNumBytesAsUTF8();
    server.setRoute ("/v1/chat/completions", route);
    LlmApiClient client;
    std::atomic<juce::int64> clock { 0 };
    client.idleClock = [&] { return clock.load(); };
    try
    {
        client.sendRequest ({ server.url ("/v1"), secretKey, "m", "", "S", "U", true },
                            [&] (const juce::String&) { clock = Limits::streamIdleMs + 1; });
        // Reached only when sendRequest returns normally, which would pass off half an answer as a
        // whole one.
        FAIL() << "a stalled stream returned as complete";
    }
    catch (const LlmApiClient::Failure& f)
    {
        EXPECT_STREQ (f.what(), "stream stalled");
        EXPECT_EQ (f.partialText, "Before the stall");
    }
}

namespace llmstream_detail
{
// What one on-device generation reported, filled from its callback thread.
struct GenerationLog
{
    std::mutex lock;
    juce::StringArray tokens;
    // A counter and not a flag, so that a second done report shows up as 2.
    int doneCalls = 0;
    bool doneWithError = false;
    juce::String doneText;
    // Starts at a value the tests never expect, so a missing report cannot pass for the 0 of a
    // failed generation.
    int status = -1;
    juce::WaitableEvent done;

    // Static because the interface takes plain function pointers; the log itself comes back
    // through ctx. The lock is needed because a test may look at the tokens while the generation
    // is still running.
    static void onToken (const char* text, void* ctx)
    {
        auto& l = *static_cast<GenerationLog*> (ctx);
        const std::lock_guard<std::mutex> g (l.lock);
        l.tokens.add (juce::String::fromUTF8 (text));
    }
    // A null error means success, and only then does the text stay empty.
    static void onDone (const char* error, int32_t status, void* ctx)
    {
        auto& l = *static_cast<GenerationLog*> (ctx);
        {
            const std::lock_guard<std::mutex> g (l.lock);
            ++l.doneCalls;
            l.doneWithError = error != nullptr;
            l.doneText = error != nullptr ? juce::String::fromUTF8 (error) : juce::String();
            l.status = status;
        }
        // Signalled after all fields are written and the lock is released, so a woken test finds
        // the report complete and does not block on the lock.
        l.done.signal();
    }
};

// Overrides the model server's address for one scope. The destructor clears it even when a fatal
// check returns early, so the next test does not inherit the address. Declare it after the server,
// so that it is cleared before the server goes away.
struct LocalServerUrl
{
    explicit LocalServerUrl (const juce::String& url) { llm::ondevice::setBaseUrlForTesting (url.toRawUTF8()); }
    ~LocalServerUrl() { llm::ondevice::setBaseUrlForTesting (nullptr); }
};

// Two models are listed so that the choice can be seen: generations are expected to use the first,
// "local-llama".
StreamRoute modelsRoute()
{
    return korvotest::jsonRoute (R"({"object":"list","data":[{"id":"local-llama","object":"model"},{"id":"other"}]})");
}
} // namespace llmstream_detail

TEST (OnDeviceModel, LocalServerUpGeneratesWithConsecutiveHandles)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/v1/models", modelsRoute());
    server.setRoute ("/v1/chat/completions", sseRoute (delta ("Hello ") + delta ("there") + finish + "data: [DONE]\n\n"));
    // Given without /v1 here and with it in the cancel test; both forms must lead to the same
    // paths on the server.
    LocalServerUrl url (server.url (""));

    EXPECT_TRUE (korvoAppleFoundationAvailable());
    GenerationLog first, second;
    void* h1 = korvoAppleFoundationGenerate ("Hi", "Be brief", &GenerationLog::onToken, &GenerationLog::onDone, &first);
    void* h2 = korvoAppleFoundationGenerate ("Hi", nullptr, &GenerationLog::onToken, &GenerationLog::onDone, &second);
    ASSERT_NE (h1, nullptr);
    // Handles are running numbers carried in a pointer type, not addresses, so they must never be
    // dereferenced.
    EXPECT_EQ ((std::intptr_t) h2, (std::intptr_t) h1 + 1);
    ASSERT_TRUE (first.done.wait (10000));
    ASSERT_TRUE (second.done.wait (10000));
    llm::ondevice::shutdown();
    for (auto* log : { &first, &second })
    {
        EXPECT_EQ (log->doneCalls, 1);
        EXPECT_FALSE (log->doneWithError) << log->doneText;
        EXPECT_EQ (log->tokens.joinIntoString (""), "Hello there");
        // "Hello there" has 11 characters, and 11 / 4 in whole numbers gives a status of 2.
        EXPECT_EQ (log->status, (int) (juce::String ("Hello there").length() / 4));
    }
    // Streamed through the chat-completions client with the first listed model.
    int chats = 0;
    // Requests to other paths, such as the model list, are passed over, so the count covers
    // generations only.
    for (const auto& r : server.requests())
        if (r.path == "/v1/chat/completions")
        {
            ++chats;
            const auto body = juce::JSON::parse (r.body.toString());
            EXPECT_EQ (body["model"].toString(), "local-llama");
            EXPECT_TRUE ((bool) body["stream"]);
        }
    EXPECT_EQ (chats, 2);
    // A finished handle is never given out again, and cancelling it does nothing.
    korvoAppleFoundationCancel (h1);
    korvoAppleFoundationCancel (nullptr);
    korvoAppleFoundationCancel (reinterpret_cast<void*> ((std::intptr_t) 999999));
}

TEST (OnDeviceModel, DownOrSlowServerIsUnavailable)
{
    StreamServer slow;
    ASSERT_TRUE (slow.start());
    auto stalled = modelsRoute();
    // A stall after 0 bytes holds back the whole body, which makes the server accept the
    // connection but never list a model.
    stalled.stallAfterBytes = 0;
    slow.setRoute ("/v1/models", stalled);
    struct Case { const char* what; juce::String url; };
    // The last address lies in a range reserved for documentation and is not local, so it must be
    // turned down as well.
    const std::vector<Case> cases = {
        { "setting empty", "" },
        { "nothing listening", "http://127.0.0.1:" + juce::String (NetUtil::findFreeLocalPort()) + "/v1" },
        { "server that never answers", slow.url ("/v1") },
        { "not a loopback address", "http://192.0.2.1:8080/v1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LocalServerUrl url (c.url);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        EXPECT_FALSE (korvoAppleFoundationAvailable());
        GenerationLog log;
        // With no server there is no handle to wait on: the call returns null and has already run
        // onDone on this thread, so the log is read without a lock or a wait.
        EXPECT_EQ (korvoAppleFoundationGenerate ("Hi", nullptr, &GenerationLog::onToken, &GenerationLog::onDone, &log), nullptr);
        // Reported before the call returned.
        EXPECT_EQ (log.doneCalls, 1);
        EXPECT_TRUE (log.doneText.startsWith ("On-device model unavailable: no local model server at ")) << log.doneText;
        EXPECT_EQ (log.status, 0);
        // Covers both the availability check and the generate call, so neither may wait long for
        // the silent server.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    }
}

TEST (OnDeviceModel, CancelEndsAGenerationWithOneDone)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/v1/models", modelsRoute());
    auto route = sseRoute (delta ("Partial") + delta ("never"));
    route.stallAfterBytes = delta ("Partial").getNumBytesAsUTF8();
    server.setRoute ("/v1/chat/completions", route);
    LocalServerUrl url (server.url ("/v1"));

    GenerationLog log;
    void* h = korvoAppleFoundationGenerate ("Hi", nullptr, &GenerationLog::onToken, &GenerationLog::onDone, &log);
    ASSERT_NE (h, nullptr);
    // Waits for the first token so that the cancel hits a running generation, and keeps the
    // message loop turning meanwhile. The lock is needed because onToken may be adding to the
    // array.
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&] { const std::lock_guard<std::mutex> g (log.lock); return log.tokens.size() == 1; }, 10000));
    const auto cancelledAt = juce::Time::getMillisecondCounterHiRes();
    korvoAppleFoundationCancel (h);
    // Cancelling twice must not produce a second done report.
    korvoAppleFoundationCancel (h);
    ASSERT_TRUE (log.done.wait (10000));
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - cancelledAt, 1000.0);
    llm::ondevice::shutdown();
    EXPECT_EQ (log.doneCalls, 1);
    EXPECT_TRUE (log.doneWithError);
    EXPECT_EQ (log.doneText, "Cancelled");
    // A cancelled generation reports 0 even though "Partial" had arrived, whose 7 characters would
    // otherwise give 7 / 4 = 1.
    EXPECT_EQ (log.status, 0);
}
