/*
 * Runs two chat clients against a loopback server that plays back scripted replies of four
 * streaming protocols, and pins the text, tool events, token counts and error wording that come
 * out. Small builders produce single events, a Protocol ties them to a path and an end marker, and
 * a route made from them is set on the server before the request is sent. AIChatApiClient works in
 * the background and is polled until complete, with its final state taken last; LlmApiClient
 * blocks and either returns the reply or throws a Failure. Further tests cover history trimming,
 * request preparation, attachments and the on-device route.
 */
#include "Audio/StreamServer.h"
#include "AI/AIChatApiClient.h"
#include "AI/LlmApiClient.h"
#include "AI/OnDeviceModel.h"
#include "Utils/HttpClient.h"
#include "Support/LlmTestKit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <zlib.h>

using korvotest::StreamRoute;
using korvotest::StreamServer;
using korvotest::peakGrowth;
using korvotest::sseRoute;
using ChatMessage = AIChatApiClient::ChatMessage;

namespace chatclient_test_detail
{
// Unlike any other text in the replies, so a plain search can tell whether the key went out in the
// request headers and whether it leaked into an error or the answer.
const juce::String chatKey = "sk-korvo-DISTINCTIVE-chat-5d81b0";

// The blank line is what ends an event in a server-sent stream, and the JSON must stay on one
// line, since a line break inside it would start a new field.
juce::String sseData (const juce::String& json)
{
    return "data: " + json + "\n\n";
}

// An SSE event with its event line, as the responses and Anthropic services send them.
juce::String named (const juce::String& json)
{
    // The event name is read back from the JSON's own type, so the two cannot disagree. The
    // argument therefore has to be valid JSON with a type; the malformed events in the tables
    // below are written out by hand for that reason.
    return "event: " + juce::JSON::parse (json)["type"].toString() + "\n" + sseData (json);
}

juce::String chatDelta (const juce::String& text)
{
    // JSON::toString supplies the quotes and escapes around the text, so the template has none of
    // its own there. The same holds for the other text builders.
    return sseData ("{\"choices\":[{\"index\":0,\"delta\":{\"content\":" + juce::JSON::toString (text) + "},\"finish_reason\":null}]}");
}

juce::String anthropicText (const juce::String& text)
{
    return named ("{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":" + juce::JSON::toString (text) + "}}");
}

juce::String responsesText (const juce::String& text)
{
    return named ("{\"type\":\"response.output_text.delta\",\"output_index\":0,\"delta\":" + juce::JSON::toString (text) + "}");
}

// Gemini's stream has no separate end event: a finishReason inside an ordinary candidate marks the
// end. Leaving finish empty drops the field altogether, which is how the cut-off streams below are
// made.
juce::String geminiText (const juce::String& text, const juce::String& finish = {})
{
    return sseData ("{\"candidates\":[{\"content\":{\"role\":\"model\",\"parts\":[{\"text\":" + juce::JSON::toString (text) + "}]}"
                 + (finish.isNotEmpty() ? ",\"finishReason\":\"" + finish + "\"" : juce::String()) + "}]}");
}

// Where each protocol's stream is served and how the client is told to speak it.
struct Protocol
{
    const char* provider;
    const char* path;
    // Wraps a piece of answer text in one complete event of this protocol.
    juce::String (*text) (const juce::String&);
    // The bytes that tell a client the reply is whole; a stream that closes without them counts as
    // cut off.
    juce::String end;
};

// The chat protocol closes in two steps, a chunk with a finish_reason and then the [DONE] line,
// and both are part of its end.
const Protocol chatProtocol { "openai-chat", "/v1/chat/completions", &chatDelta,
                              sseData (R"({"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})") + "data: [DONE]\n\n" };
const Protocol responsesProtocol { "openai-responses", "/v1/responses", &responsesText,
                                   named (R"({"type":"response.completed","response":{"id":"resp_9","status":"completed"}})") };
const Protocol anthropicProtocol { "anthropic", "/v1/messages", &anthropicText, named (R"({"type":"message_stop"})") };
// A default argument is not part of a function's type, so geminiText with its two parameters
// cannot be stored in Protocol::text. This wrapper has the one-parameter shape the field needs.
juce::String geminiPlain (const juce::String& t) { return geminiText (t); }
// The path contains the model name that configure() sets, so the two must change together. Tests
// that send another model name replace that part of the path.
const Protocol geminiProtocol { "gemini", "/v1beta/models/test-model:streamGenerateContent", &geminiPlain, geminiText ("", "STOP") };

const Protocol* const everyProtocol[] = { &chatProtocol, &responsesProtocol, &anthropicProtocol, &geminiProtocol };

// One text event ("Early"), then the connection held open.
StreamRoute stalledAfterOneEvent (const Protocol& p)
{
    auto r = sseRoute (p.text ("Early") + p.text ("never"));
    // Counted in UTF-8 bytes, not characters, so the stall falls right behind the first event's
    // blank line. The client then holds one finished event, and any sign of the second text means
    // the route was not held.
    r.stallAfterBytes = p.text ("Early").getNumBytesAsUTF8();
    return r;
}

// 4000-character text events without end, up to 1 GB.
StreamRoute endlessRoute (const Protocol& p)
{
    // The route carries a single event and is asked to repeat it, so the test itself never has to
    // build a gigabyte of text.
    auto r = sseRoute (p.text (juce::String::repeatedString ("x", 4000)));
    r.repeatBodyTo = (juce::int64) 1 << 30;
    return r;
}

void configure (AIChatApiClient& client, const StreamServer& server, const char* provider)
{
    // The same base address serves all protocols, and the client has to derive each one's path
    // from it. For Gemini that means ending up under /v1beta although /v1 was given.
    client.setApiUrl (server.url ("/v1"));
    client.setApiKey (chatKey);
    client.setModel ("test-model");
    client.setProvider (provider);
}

juce::Array<ChatMessage> chatHello()
{
    ChatMessage m;
    m.role = "user";
    m.content = "Hi";
    return { m };
}

// What the owner's timer collected from one request.
struct Collected
{
    juce::String text, reasoning;
    juce::Array<juce::var> events;
    AIChatApiClient::FinalState final;
    // Stays false if the poll ran into its timeout, in which case the other fields hold whatever
    // had arrived by then.
    bool completed = false;
};

// Polls as the owner's timer does, until the request completes.
Collected pollUntilComplete (AIChatApiClient& client, int timeoutMs = 20000, std::function<void (const Collected&)> onTick = {})
{
    Collected c;
    // The consume calls hand over only what is new since the last call, so the results must be
    // added up, not assigned.
    auto drain = [&]
    {
        c.reasoning += client.consumeNewReasoning();
        c.text += client.consumeNewText();
        c.events.addArray (client.consumeNewToolEvents());
    };
    c.completed = korvotest::runMessageLoopUntil ([&]
    {
        // Read before draining on purpose. If the client finishes between the two steps, this
        // round still says not done and another round fetches the rest; asked the other way round,
        // the last pieces could be left behind.
        const bool done = client.isComplete();
        drain();
        if (onTick)
            onTick (c);
        return done;
    }, timeoutMs);
    // Picks up what came in after the last round's drain, for example when the loop ended on its
    // timeout. The final state is taken after that, so text and outcome belong together.
    drain();
    c.final = client.takeFinalState();
    return c;
}

juce::String eventsJson (const juce::Array<juce::var>& events)
{
    // Comparing the whole list as one string checks order, field names and the way arguments were
    // split into pieces in a single step.
    return llm::toJson (events);
}

// One tool with just a name is enough. What counts is that the list is not empty, because a
// request without tools is expected to report no tool events.
juce::var toolsArray()
{
    auto tool = llm::makeObject();
    llm::setMember (tool, "name", "play");
    return juce::Array<juce::var> { tool };
}
} // namespace chatclient_test_detail

using namespace chatclient_test_detail;

TEST (AIChatClient, ApiUrlIsCleaned)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    const auto port = juce::String (server.getPort());
    // The first address has a byte order mark and spaces in front and a doubled slash and tab
    // behind. The second hides a zero-width space before the port, a line break before the path
    // and a zero-width joiner near the end. Both must lead to the same clean target, so stray
    // characters have to go from the middle as well as from the ends.
    const juce::String given[] = {
        juce::String::fromUTF8 ("\xef\xbb\xbf  ") + server.url ("/v1//") + "\t",
        "http://127.0.0.1:" + juce::String::fromUTF8 ("\xe2\x80\x8b") + port + "\r\n/v1" + juce::String::fromUTF8 ("\xe2\x80\x8d/"),
    };
    for (const auto& url : given)
    {
        AIChatApiClient client;
        client.setApiUrl (url);
        client.setProvider ("openai-chat");
        // No route is set for this server: the answer does not matter here, only the target of the
        // recorded request does.
        client.sendRequest ("S", chatHello(), {});
        pollUntilComplete (client);
    }
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 2u);
    for (const auto& r : requests)
        EXPECT_EQ (r.target, "/v1/chat/completions");
}

// A whole stream of each protocol: text and reasoning each once, usage, reply id and the tool-call
// events assembled from the protocol's pieces; noise between the events is skipped.
TEST (AIChatClient, WholeStreamOfEachProtocol)
{
    struct Case
    {
        Protocol protocol;
        juce::String stream;
        const char* text;
        const char* reasoning;
        // Expected tool events as JSON. Here i is the call's index, id and name appear when it
        // opens, args carries a piece of its arguments, and close says that no more will follow.
        const char* events;
        // Anthropic's prompt count adds the cached part, 12 + 3 = 15. Gemini's counts are expected
        // to be 0, as its usageMetadata is not carried into the final state.
        int promptTokens, completionTokens;
        // Filled for the responses protocol alone; the other three expect an empty id even when
        // their stream names one, such as msg_1.
        const char* responseId;
    };
    // In the chat case nothing closes a call explicitly: call 0 closes when index 1 appears, and
    // call 1 closes on the finish_reason. Its usage arrives after that in a chunk with no choices,
    // so reading must go on until [DONE]. In the responses case the arguments for index 5 belong
    // to no announced item and are dropped, and the refusal text stays out of the answer. Gemini
    // sends each call whole, so one event opens, fills and closes it, under an id made from a
    // running number.
    const std::vector<Case> cases = {
        { chatProtocol,
          ": keep-alive\n" + sseData (R"({"choices":[{"index":0,"delta":{"role":"assistant","reasoning_content":"Think"}}]})")
              + chatDelta ("Hel") + "data: not json\n\n" + sseData (R"({"choices":null})") + chatDelta ("lo")
              + sseData (R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_a","type":"function","function":{"name":"play","arguments":""}}]}}]})")
              + sseData (R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{\"q\":1}"}}]}}]})")
              + sseData (R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":1,"id":"call_b","function":{"name":"queue","arguments":"{}"}}]}}]})")
              + sseData (R"({"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})")
              + sseData (R"({"choices":[],"usage":{"prompt_tokens":9,"completion_tokens":4,"total_tokens":13}})") + "data: [DONE]\n\n",
          "Hello", "Think",
          R"([{"i": 0, "id": "call_a", "name": "play"}, {"i": 0, "args": "{\"q\":1}"}, {"i": 0, "close": true}, {"i": 1, "id": "call_b", "name": "queue", "args": "{}"}, {"i": 1, "close": true}])",
          9, 4, "" },
        { responsesProtocol,
          named (R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_1","status":"in_progress"}})")
              + named (R"({"type":"response.reasoning_summary_text.delta","delta":"Plan"})") + responsesText ("Hel")
              + "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"delta\":\n\n" + "data: not json\n\n"
              + named (R"({"type":"response.refusal.delta","delta":"no"})") + responsesText ("lo")
              + named (R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","call_id":"call_x","name":"play"}})")
              + named (R"({"type":"response.function_call_arguments.delta","output_index":1,"delta":"{\"q\""})")
              + named (R"({"type":"response.function_call_arguments.delta","output_index":5,"delta":"lost"})")
              + named (R"({"type":"response.function_call_arguments.delta","output_index":1,"delta":":1}"})")
              + named (R"({"type":"response.output_item.done","output_index":1,"item":{"type":"function_call"}})")
              + named (R"({"type":"response.completed","response":{"id":"resp_1","status":"completed","usage":{"input_tokens":20,"output_tokens":6,"total_tokens":26}}})"),
          "Hello", "Plan",
          R"([{"i": 1, "id": "call_x", "name": "play"}, {"i": 1, "args": "{\"q\""}, {"i": 1, "args": ":1}"}, {"i": 1, "close": true}])",
          20, 6, "resp_1" },
        { anthropicProtocol,
          named (R"({"type":"message_start","message":{"id":"msg_1","role":"assistant","content":[],"usage":{"input_tokens":12,"cache_read_input_tokens":3,"output_tokens":1}}})")
              + named (R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":""}})")
              + named (R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Hmm"}})")
              + named (R"({"type":"ping"})") + anthropicText ("Hel") + ": keep-alive\n" + "event: content_block_delta\ndata: {not json}\n\n"
              + named (R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"c2ln"}})") + anthropicText ("lo")
              + named (R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"play","input":{}}})")
              + named (R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"q\":1}"}})")
              + named (R"({"type":"content_block_stop","index":1})")
              + named (R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":15}})")
              + named (R"({"type":"message_stop"})"),
          "Hello", "Hmm", R"([{"i": 1, "id": "toolu_1", "name": "play"}, {"i": 1, "args": "{\"q\":1}"}, {"i": 1, "close": true}])",
          15, 15, "" },
        { geminiProtocol,
          geminiText ("Hel") + "data: not json\n\n" + sseData (R"({"candidates":"odd"})") + sseData (R"({"candidates":[{"content":{"parts":"odd"}}]})")
              + sseData (R"({"candidates":[{"content":{"role":"model","parts":[{"text":"lo"},{"functionCall":{"name":"play","args":{"q":1}}},{"functionCall":{"name":"queue","args":{}}}]},"finishReason":"STOP"}],"usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":2,"totalTokenCount":7}})"),
          "Hello", "",
          R"([{"i": 0, "id": "gemini_0", "name": "play", "args": "{\"q\": 1}", "close": true}, {"i": 1, "id": "gemini_1", "name": "queue", "args": "{}", "close": true}])",
          0, 0, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.protocol.provider);
        // A fresh server for each case keeps the request count below exact.
        StreamServer server;
        ASSERT_TRUE (server.start());
        server.setRoute (c.protocol.path, sseRoute (c.stream));
        AIChatApiClient client;
        configure (client, server, c.protocol.provider);
        AIChatApiClient::RequestOptions options;
        // Without this the tool calls in the streams would produce no events, and the comparison
        // would fail.
        options.tools = toolsArray();
        // Twice on one client: the second request starts from a clean state (Gemini's count at 0).
        for (int round = 0; round < 2; ++round)
        {
            client.sendRequest ("S", chatHello(), options);
            EXPECT_GT (client.getStartTimeMs(), 0);
            const auto r = pollUntilComplete (client);
            // Stops the case here on a timeout, since the checks that follow would compare a
            // half-read reply.
            ASSERT_TRUE (r.completed);
            EXPECT_FALSE (client.isStreaming());
            EXPECT_EQ (r.final.error, "");
            EXPECT_EQ (r.text, c.text);
            EXPECT_EQ (r.reasoning, c.reasoning);
            // In the second round the ids must again begin at gemini_0, and no event of the first
            // round may reappear.
            EXPECT_EQ (eventsJson (r.events), juce::String (c.events));
            EXPECT_EQ (r.final.promptTokens, c.promptTokens);
            // Anthropic's count of the closing message_delta is the running total.
            EXPECT_EQ (r.final.completionTokens, c.completionTokens);
            EXPECT_EQ (r.final.responseId, c.responseId);
        }
        const auto requests = server.requests();
        ASSERT_EQ (requests.size(), 2u);
        EXPECT_EQ (requests[0].headers["accept"], "text/event-stream");
        EXPECT_EQ (requests[0].headers["cache-control"], "no-cache");
        // The protocols do not all send the key in the same header, so the lines are joined and
        // searched as one text.
        EXPECT_TRUE (requests[0].headerLines.joinIntoString ("\n").contains (chatKey));
    }
}

TEST (AIChatClient, ARequestWithoutToolsEmitsNoToolEvents)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    // The reply makes a well-formed tool call although the request offered no tools. The client is
    // expected to drop the call quietly and still finish without an error.
    server.setRoute (chatProtocol.path, sseRoute (sseData (R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"play"}}]},"finish_reason":"tool_calls"}]})")
                                             + "data: [DONE]\n\n"));
    AIChatApiClient client;
    configure (client, server, "openai-chat");
    client.sendRequest ("S", chatHello(), {});
    const auto r = pollUntilComplete (client);
    EXPECT_TRUE (r.events.isEmpty());
    EXPECT_EQ (r.final.error, "");
}

// The exact error text of each way a request fails; partial text stays readable; the key never shows.
TEST (AIChatClient, ErrorTextOfEachFailure)
{
    // The three escaped bytes are a UTF-8 em dash, so the text must be built with fromUTF8; a
    // plain literal would be read byte by byte and would not match.
    const juce::String truncated = juce::String::fromUTF8 ("Connection closed before the stream finished \xe2\x80\x94 the reply may be truncated");
    const juce::String empty = "Empty response: connection closed before any data arrived (server idle timeout or dropped connection)";
    // Each row pairs a reply with the text and the error it must produce. An empty error means
    // that the reply counts as complete.
    struct Case
    {
        const char* what;
        Protocol protocol;
        StreamRoute route;
        const char* text;
        juce::String error; // "{url}" stands for the request's URL
    };
    // Takes the route by value, so the headers are added to a copy that goes into the table.
    auto withHeaders = [] (StreamRoute r, juce::StringArray h) { r.extraHeaders = h; return r; };
    // These bodies are used both as the server's answer and inside the expected error, which pins
    // that a failed status reports its body unchanged, apart from the key.
    const juce::String rateBody = R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded"}})";
    const juce::String anthropicRateBody = R"({"type":"error","error":{"type":"rate_limit_error","message":"Rate limited"},"request_id":"req_1"})";
    const juce::String geminiRateBody = R"({"error":{"code":429,"message":"Resource has been exhausted","status":"RESOURCE_EXHAUSTED"}})";
    // An error event ends the reply at once, so the text marked never must not appear, while text
    // before it is kept. A stream that closes without its end marker gets the truncation note if
    // it held data, and the empty-response note if it held nothing or just comments and event
    // lines. A plain JSON body in place of a stream is read as a whole answer or as an error. The
    // nesting rows cut the shared message behind the word finished, which leaves the dash and the
    // warning to append.
    const std::vector<Case> cases = {
        { "chat stream cut after text", chatProtocol, sseRoute (chatDelta ("Par") + chatDelta ("tial")), "Partial", truncated },
        { "anthropic stream cut after text", anthropicProtocol, sseRoute (anthropicText ("Par") + anthropicText ("tial")), "Partial", truncated },
        { "responses stream cut after text", responsesProtocol, sseRoute (responsesText ("Part")), "Part", truncated },
        { "gemini stream cut before its finish reason", geminiProtocol, sseRoute (geminiText ("Part")), "Part", truncated },
        { "gemini stream with its finish reason", geminiProtocol, sseRoute (geminiText ("Whole", "STOP")), "Whole", "" },
        { "closed before any data", chatProtocol, sseRoute (""), "", empty },
        { "only comments and event lines", anthropicProtocol, sseRoute (": ping\nevent: message_start\n\n"), "", empty },
        { "error event after text", chatProtocol, sseRoute (chatDelta ("Some") + sseData (R"({"error":{"message":"Upstream overloaded"}})") + chatDelta ("never")),
          "Some", "API Error: Upstream overloaded" },
        { "anthropic error event", anthropicProtocol, sseRoute (named (R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")), "",
          "API Error: Overloaded" },
        { "responses error event", responsesProtocol, sseRoute (named (R"({"type":"error","code":"server_error","message":"Try again"})")), "", "API Error: Try again" },
        { "responses failed after text", responsesProtocol,
          sseRoute (responsesText ("Half") + named (R"({"type":"response.failed","response":{"id":"r","status":"failed","error":{"code":"server_error","message":"Model crashed"}}})")),
          "Half", "API Error: Model crashed" },
        { "anthropic 429 with Retry-After and a JSON error", anthropicProtocol,
          withHeaders (korvotest::jsonRoute (anthropicRateBody, "HTTP/1.1 429 Too Many Requests"), { "retry-after: 20", "request-id: req_1" }), "",
          "HTTP 429 from {url}\n" + anthropicRateBody },
        { "chat 429 with Retry-After and a JSON error", chatProtocol,
          withHeaders (korvotest::jsonRoute (rateBody, "HTTP/1.1 429 Too Many Requests"), { "Retry-After: 20", "x-ratelimit-reset-requests: 1s" }), "",
          "HTTP 429 from {url}\n" + rateBody },
        { "responses 429 with Retry-After and a JSON error", responsesProtocol,
          withHeaders (korvotest::jsonRoute (rateBody, "HTTP/1.1 429 Too Many Requests"), { "Retry-After: 20" }), "", "HTTP 429 from {url}\n" + rateBody },
        { "gemini 429 with Retry-After and a JSON error", geminiProtocol,
          withHeaders (korvotest::jsonRoute (geminiRateBody, "HTTP/1.1 429 Too Many Requests"), { "Retry-After: 20" }), "", "HTTP 429 from {url}\n" + geminiRateBody },
        { "529 without a body", anthropicProtocol, korvotest::jsonRoute ("", "HTTP/1.1 529 Overloaded"), "", "HTTP 529 from {url}" },
        { "401 echoing the key", geminiProtocol,
          korvotest::jsonRoute ("{\"error\":{\"code\":401,\"message\":\"API key " + chatKey + " not valid\"}}", "HTTP/1.1 401 Unauthorized"), "",
          "HTTP 401 from {url}\n{\"error\":{\"code\":401,\"message\":\"API key *** not valid\"}}" },
        { "anthropic 401 echoing the key", anthropicProtocol,
          korvotest::jsonRoute (R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key: )" + chatKey + "\"}}",
                                "HTTP/1.1 401 Unauthorized"), "",
          R"(HTTP 401 from {url}
{"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key: ***"}})" },
        { "error event echoing the key", chatProtocol, sseRoute (sseData ("{\"error\":{\"message\":\"Bad key " + chatKey + "\"}}")), "", "API Error: Bad key ***" },
        { "bare JSON answer", chatProtocol, korvotest::jsonRoute (R"({"choices":[{"message":{"content":"Whole answer"}}]})"), "Whole answer", "" },
        { "responses bare JSON answer", responsesProtocol,
          korvotest::jsonRoute (R"({"id":"resp_b","status":"completed","output":[{"type":"message","content":[{"type":"output_text","text":"Whole answer"}]}]})"),
          "Whole answer", "" },
        { "anthropic bare JSON answer", anthropicProtocol,
          korvotest::jsonRoute (R"({"id":"msg_b","type":"message","role":"assistant","content":[{"type":"text","text":"Whole answer"}],"stop_reason":"end_turn"})"),
          "Whole answer", "" },
        { "gemini bare JSON answer", geminiProtocol,
          korvotest::jsonRoute (R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Whole answer"}]},"finishReason":"STOP"}]})"), "Whole answer", "" },
        // Nested past any real event or answer: refused before the parser, which would run out of stack.
        { "event nested a million deep", chatProtocol, sseRoute (chatDelta ("Some") + sseData (korvotest::deeplyNestedJson (1000000)) + chatDelta ("never")),
          "Some", "Answer nested deeper than 512 levels" + truncated.fromFirstOccurrenceOf ("finished", false, false) },
        { "bare answer nested a million deep", geminiProtocol, korvotest::jsonRoute (korvotest::deeplyNestedJson (1000000)), "",
          "Answer nested deeper than 512 levels" + truncated.fromFirstOccurrenceOf ("finished", false, false) },
        { "bare JSON error", anthropicProtocol, korvotest::jsonRoute (R"({"type":"error","error":{"type":"invalid_request_error","message":"Too long"}})"),
          "", "API Error: Too long" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StreamServer server;
        ASSERT_TRUE (server.start());
        server.setRoute (c.protocol.path, c.route);
        AIChatApiClient client;
        configure (client, server, c.protocol.provider);
        client.sendRequest ("S", chatHello(), {});
        const auto r = pollUntilComplete (client);
        ASSERT_TRUE (r.completed);
        // Exactly one request, even where a 429 carries Retry-After: the client reports the
        // failure and does not try again by itself.
        ASSERT_EQ (server.requests().size(), 1u);
        const auto sent = server.requests().front(); // requests() is a copy
        const auto url = server.url (sent.target);
        // The port differs from run to run, so the address can be filled in only after the request
        // has been recorded.
        EXPECT_EQ (r.final.error, c.error.replace ("{url}", url));
        EXPECT_EQ (r.text, juce::String (c.text));
        // Checked for each row, not just those that echo the key, so a new row is covered too.
        EXPECT_FALSE (r.final.error.contains (chatKey));
        EXPECT_FALSE (r.text.contains (chatKey));
        // The error is handed out once.
        EXPECT_EQ (client.takeFinalState().error, "");
    }
}

TEST (AIChatClient, NoServiceAtTheAddress)
{
    AIChatApiClient client;
    // Nothing is listening on a port that was just found free, so the connection is refused
    // quickly and the test needs no server. The expected error shows the full request address,
    // including the path added by the client, and status 0 because no HTTP answer came.
    const auto base = "http://127.0.0.1:" + juce::String (NetUtil::findFreeLocalPort()) + "/v1";
    client.setApiUrl (base);
    client.setApiKey (chatKey);
    client.setProvider ("openai-chat");
    client.sendRequest ("S", chatHello(), {});
    const auto r = pollUntilComplete (client);
    EXPECT_EQ (r.final.error, "Error: Failed to connect to " + base + "/chat/completions (HTTP 0)");
}

// With no service address set (a new user's assistant) the answer says what to set up, not that a
// connection to a path without a host failed.
TEST (AIChatClient, NoAddressSetSaysWhatToSetUp)
{
    // Covers both a user who has chosen nothing and one who has chosen a service but no address.
    // The address of two spaces must count as empty.
    for (const auto* provider : { "", "openai-chat" })
    {
        AIChatApiClient client;
        client.setApiUrl ("  ");
        client.setProvider (provider);
        client.sendRequest ("S", chatHello(), {});
        const auto r = pollUntilComplete (client);
        EXPECT_TRUE (r.final.error.startsWith ("No model is set up yet")) << provider << ": " << r.final.error;
        EXPECT_FALSE (r.final.error.contains ("Failed to connect")) << provider;
    }
}

// On each protocol a stall is ended by a cancel within a second (no error of its own), or by the
// idle clock.
TEST (AIChatClient, StallEndsOnCancelOrTheIdleClock)
{
    for (const auto* protocol : everyProtocol)
    for (const bool useCancel : { true, false })
    {
        SCOPED_TRACE (juce::String (protocol->provider) + (useCancel ? " cancel" : " idle clock"));
        StreamServer server;
        ASSERT_TRUE (server.start());
        server.setRoute (protocol->path, stalledAfterOneEvent (*protocol));
        AIChatApiClient client;
        // Stands in for the time that the idle check reads, so two minutes need not pass. It is
        // atomic because the test moves it while the client may be reading it from its worker.
        std::atomic<juce::int64> clock { 1000 };
        // Set before sendRequest, so the request measures its idle time on this clock from the
        // start.
        client.idleClock = [&] { return clock.load(); };
        configure (client, server, protocol->provider);
        client.sendRequest ("S", chatHello(), {});
        // Doubles as a flag: 0 means that the test has not acted yet, which keeps the callback
        // from cancelling or moving the clock more than once.
        double actedAt = 0;
        const auto r = pollUntilComplete (client, 20000, [&] (const Collected& c)
        {
            // Waits for the first text before acting, so the stall is certain to be in the middle
            // of a stream and not before its start.
            if (c.text.isEmpty() || actedAt > 0)
                return;
            actedAt = juce::Time::getMillisecondCounterHiRes();
            if (useCancel)
                client.cancel();
            else
                clock = 1000 + llm::Limits::streamIdleMs + 1;
        });
        // Covers the time from the cancel or the clock's jump until the poll has returned, and so
        // the delay a user would notice.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - actedAt, 1000.0);
        EXPECT_EQ (r.text, "Early");
        // The number of seconds in this text follows from Limits::streamIdleMs and the jump of one
        // millisecond beyond it; a change of that limit changes the expected wording as well.
        EXPECT_EQ (r.final.error, useCancel ? juce::String()
                                            : juce::String::fromUTF8 ("Stream stalled: nothing arrived for 121 s \xe2\x80\x94 the reply may be truncated"));
    }
}

// An endless stream of each protocol and an endless line end at their caps; memory stays bounded.
// Tool calls count as answer too: one call whose arguments never end, or calls without end.
TEST (AIChatClient, EndlessAnswersAreCapped)
{
    const juce::String cut = juce::String::fromUTF8 (" \xe2\x80\x94 the reply may be truncated");
    // The JSON string is opened and never closed, and the repeated body contains no line feed, so
    // the client sees one growing line. 20 MB is well past the line cap of 8388608 bytes. As no
    // event is ever complete, no text can be handed out, which is why this row has keepsText set
    // to false.
    auto longLine = sseRoute ("data: {\"choices\":[{\"delta\":{\"content\":\"" + juce::String::repeatedString ("y", 1000));
    longLine.repeatBodyTo = 20 * 1024 * 1024;
    const auto endless = [] (const juce::String& events)
    {
        auto r = sseRoute (events);
        r.repeatBodyTo = (juce::int64) 1 << 30;
        return r;
    };
    // Already quoted and escaped, so it is pasted into the events below as a complete JSON value.
    const auto piece = juce::JSON::toString (juce::String::repeatedString ("x", 4000));
    // The whole event repeats, id and name included, but the index stays 0, so it remains one call
    // whose arguments keep growing.
    const auto chatCall = endless (sseData (R"({"choices":[{"index":0,"delta":{"tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"play","arguments":)"
                                            + piece + "}}]},\"finish_reason\":null}]}"));
    // The repeated body holds two events, so the item is announced again before each further piece
    // of arguments. The Anthropic route below works in the same way with its block start.
    const auto responsesCall = endless (named (R"({"type":"response.output_item.added","output_index":0,"item":{"type":"function_call","call_id":"call_1","name":"play"}})")
                                        + named (R"({"type":"response.function_call_arguments.delta","output_index":0,"delta":)" + piece + "}"));
    const auto anthropicCall = endless (named (R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_1","name":"play","input":{}}})")
                                        + named (R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":)" + piece + "}}"));
    // Here the single calls are tiny and have empty arguments. It is their number that has to
    // reach the cap, so a limit that counted text or arguments alone would let this stream run on.
    const auto geminiCalls = endless (sseData (R"({"candidates":[{"content":{"role":"model","parts":[{"functionCall":{"name":"play","args":{}}}]}}]})"));
    struct Case { const char* what; Protocol protocol; StreamRoute route; juce::String error; bool keepsText; };
    // 16777216 is 16 * 1024 * 1024. At 4000 characters an event, the text alone gets there by the
    // 4195th event, a small part of the gigabyte on offer.
    const juce::String tooLarge = "Answer larger than 16777216 bytes" + cut;
    const std::vector<Case> cases = {
        { "1 GB chat stream", chatProtocol, endlessRoute (chatProtocol), tooLarge, true },
        { "1 GB responses stream", responsesProtocol, endlessRoute (responsesProtocol), tooLarge, true },
        { "1 GB anthropic stream", anthropicProtocol, endlessRoute (anthropicProtocol), tooLarge, true },
        { "1 GB gemini stream", geminiProtocol, endlessRoute (geminiProtocol), tooLarge, true },
        { "20 MB line without a line feed", chatProtocol, longLine, "Stream line longer than 8388608 bytes" + cut, false },
        { "chat tool call with 1 GB of arguments", chatProtocol, chatCall, tooLarge, true },
        { "responses tool call with 1 GB of arguments", responsesProtocol, responsesCall, tooLarge, true },
        { "anthropic tool call with 1 GB of arguments", anthropicProtocol, anthropicCall, tooLarge, true },
        { "gemini tool calls without end", geminiProtocol, geminiCalls, tooLarge, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StreamServer server;
        ASSERT_TRUE (server.start());
        server.setRoute (c.protocol.path, c.route);
        // Counts bytes only and keeps no text, because a collected answer would itself add to the
        // memory being measured.
        size_t handedOut = 0;
        bool completed = false;
        juce::String error;
        // The client lives and dies inside the measured function, while the server and its route
        // are set up before it, so their setup does not count towards the growth.
        const auto growth = peakGrowth ([&]
        {
            AIChatApiClient client;
            configure (client, server, c.protocol.provider);
            AIChatApiClient::RequestOptions options;
            options.tools = toolsArray();
            client.sendRequest ("S", chatHello(), options);
            // Polled as the chat window does: each piece is handed on, not kept.
            auto drain = [&]
            {
                handedOut += (size_t) client.consumeNewText().getNumBytesAsUTF8();
                client.consumeNewReasoning();
                for (const auto& e : client.consumeNewToolEvents())
                    handedOut += (size_t) llm::toJson (e).getNumBytesAsUTF8();
            };
            // As in pollUntilComplete, completion is read before draining, so the last pieces are
            // not missed. The limit is a minute here because megabytes have to pass through before
            // the cap is reached.
            completed = korvotest::runMessageLoopUntil ([&] { const bool done = client.isComplete(); drain(); return done; }, 60000);
            drain();
            error = client.takeFinalState().error;
        });
        EXPECT_TRUE (completed);
        EXPECT_EQ (error, c.error);
        // Besides the memory bound, a capped answer must still deliver what came before the cap.
        EXPECT_EQ (handedOut > 0, c.keepsText);
        EXPECT_LE (handedOut, llm::Limits::maxAnswerBytes);
#if ! (defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__))
        // A sanitizer runtime keeps shadow and history memory beside every allocation.
        EXPECT_LT (growth, 64 * 1024 * 1024) << growth;
#endif
    }
}

// Three clients on three protocols stream at once; one completes, one is cancelled and one is
// destroyed mid-stream (its worker joined). Run under ThreadSanitizer as well.
TEST (AIChatClient, ThreeClientsStreamAtOnce)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    juce::String chatBody, anthropicBody, geminiBody;
    // Each client gets its own letter and running numbers, so a piece that reached the wrong
    // client, or came twice or out of order, breaks the comparison at the end.
    for (int i = 0; i < 40; ++i)
    {
        chatBody << chatDelta ("c" + juce::String (i) + " ");
        anthropicBody << anthropicText ("a" + juce::String (i) + " ");
        geminiBody << geminiText ("g" + juce::String (i) + " ");
    }
    // The two that are stopped hold their stream open after three events.
    auto held = [] (const juce::String& body, const juce::String& firstThree)
    {
        auto r = sseRoute (body);
        r.stallAfterBytes = firstThree.getNumBytesAsUTF8();
        return r;
    };
    server.setRoute (chatProtocol.path, sseRoute (chatBody + chatProtocol.end));
    server.setRoute (anthropicProtocol.path, held (anthropicBody + anthropicProtocol.end, anthropicText ("a0 ") + anthropicText ("a1 ") + anthropicText ("a2 ")));
    server.setRoute (geminiProtocol.path, held (geminiBody + geminiProtocol.end, geminiText ("g0 ") + geminiText ("g1 ") + geminiText ("g2 ")));

    // Declared after the server, so these clients are destroyed before it and never outlive the
    // connection's other end.
    AIChatApiClient chat, anthropic;
    // On the heap, unlike the other two, so that it can be destroyed in the middle of its stream.
    auto gemini = std::make_unique<AIChatApiClient>();
    configure (chat, server, "openai-chat");
    configure (anthropic, server, "anthropic");
    configure (*gemini, server, "gemini");
    chat.sendRequest ("S", chatHello(), {});
    anthropic.sendRequest ("S", chatHello(), {});
    gemini->sendRequest ("S", chatHello(), {});

    // These locals hide the builder functions of the same names from here on, so the routes have
    // to be finished above this line.
    juce::String chatText, anthropicText, geminiText;
    // -1 means that the client was never destroyed, and 0 that nothing was cancelled yet.
    double destroyTook = -1, cancelledAt = 0;
    ASSERT_TRUE (korvotest::runMessageLoopUntil ([&]
    {
        chatText += chat.consumeNewText();
        anthropicText += anthropic.consumeNewText();
        if (gemini != nullptr)
        {
            geminiText += gemini->consumeNewText();
            // Waits for the third event, after which the stream is held open. The destructor
            // therefore runs while the request is still waiting for data, the case in which a join
            // could hang.
            if (geminiText.contains ("g2 "))
            {
                const auto t0 = juce::Time::getMillisecondCounterHiRes();
                gemini.reset();
                destroyTook = juce::Time::getMillisecondCounterHiRes() - t0;
            }
        }
        // The check on cancelledAt makes this happen once, although the text keeps containing the
        // third word on later rounds.
        if (cancelledAt == 0 && anthropicText.contains ("a2 "))
        {
            cancelledAt = juce::Time::getMillisecondCounterHiRes();
            anthropic.cancel();
        }
        // Needs all three outcomes. gemini is tested against null because its completion can no
        // longer be asked for.
        return chat.isComplete() && anthropic.isComplete() && gemini == nullptr;
    }, 30000));
    // The loop consumes before it asks for completion, so text that came in between the two is
    // still waiting and has to be fetched here.
    chatText += chat.consumeNewText();
    anthropicText += anthropic.consumeNewText();

    EXPECT_EQ (chat.takeFinalState().error, "");
    juce::String wholeChat;
    for (int i = 0; i < 40; ++i)
        wholeChat << "c" << i << " ";
    EXPECT_EQ (chatText, wholeChat);
    // A cancel is the user's own wish, so it must leave no error and keep the three words already
    // received.
    EXPECT_EQ (anthropic.takeFinalState().error, "");
    EXPECT_EQ (anthropicText, "a0 a1 a2 ");
    EXPECT_GE (destroyTook, 0.0);
    EXPECT_LT (destroyTook, 1000.0);
    EXPECT_EQ (geminiText, "g0 g1 g2 ");
    EXPECT_EQ (server.requests().size(), 3u);
}

//==============================================================================
TEST (AIChatRequest, HistoryTrimming)
{
    // Builds a message of an exact length from one repeated character, so the size sums below can
    // be done by hand.
    auto msg = [] (const juce::String& role, int length, const juce::String& fill = "x")
    {
        ChatMessage m;
        m.role = role;
        m.content = juce::String::repeatedString (fill, length);
        return m;
    };

    {
        SCOPED_TRACE ("tool outputs elided past the running size, the newest three and short ones kept");
        juce::Array<ChatMessage> h;
        h.add (msg ("user", 5, "s"));
        h.add (msg ("tool", 304, "t"));
        // Twelve outputs of 300000 characters make 3.6 million, more than the limit of 3500000.
        // The fill digit changes from one message to the next, so a mix-up between neighbours
        // would show.
        for (int i = 0; i < 12; ++i)
            h.add (msg ("tool", 300000, juce::String (i % 10)));
        h.add (msg ("user", 4, "n"));
        const auto out = AIChatApiClient::trimHistory (h);
        // Elision shortens messages but removes none, so the indices still match and the entries
        // can be compared one to one.
        ASSERT_EQ (out.size(), h.size());
        // Old, but just 304 characters long, so it is left as it was.
        EXPECT_EQ (out[1].content, h[1].content);
        // Indices 2 to 7 are the six oldest of the big outputs. Each keeps its first 240
        // characters and states how many were cut: 300000 - 240 = 299760.
        for (int i = 2; i <= 7; ++i)
            EXPECT_EQ (out[i].content, h[i].content.substring (0, 240) + "\n[... tool output elided, 299760 chars ...]") << i;
        // The six newest big outputs, 1.8 million characters together, and the closing user
        // message stay complete.
        for (int i = 8; i <= 14; ++i)
            EXPECT_EQ (out[i].content, h[i].content) << i;
    }
    {
        SCOPED_TRACE ("oldest dropped; a leading tool result goes with them");
        juce::Array<ChatMessage> h;
        // Together about 4 million characters, so the first message must go. The remaining 2
        // million would fit, but they would begin with a tool result whose call is no longer
        // there, so that is dropped as well and one message is left.
        h.add (msg ("user", 2000000));
        h.add (msg ("tool", 1000000));
        h.add (msg ("user", 1000000));
        const auto out = AIChatApiClient::trimHistory (h);
        ASSERT_EQ (out.size(), 1);
        EXPECT_EQ (out[0].role, "user");
        EXPECT_EQ (out[0].content.length(), 1000000);
    }
    {
        SCOPED_TRACE ("the limit counts characters, 16 more per message, and keeps a history of exactly 3500000");
        // One character of two bytes. If the limit counted bytes, a history of this length would
        // come to about 7 million and lose its first message even in the exact case.
        const auto twoBytes = juce::String::fromUTF8 ("\xc3\xa9");
        for (const int over : { 0, 1 })
        {
            juce::Array<ChatMessage> h;
            // With 16 added for each message the sum is 1500000 + 2000000 = 3500000, just allowed.
            // One more character makes 3500001, and the older message goes.
            h.add (msg ("user", 1500000 - 16, twoBytes));
            h.add (msg ("assistant", 2000000 - 16 + over, twoBytes));
            const auto out = AIChatApiClient::trimHistory (h);
            ASSERT_EQ (out.size(), over == 0 ? 2 : 1) << over;
            EXPECT_EQ (out.getLast().role, "assistant");
        }
    }
    {
        SCOPED_TRACE ("a single message over the limit is sent whole");
        juce::Array<ChatMessage> h;
        h.add (msg ("user", 10));
        // Too big even alone, yet an empty request would be useless, so the newest message stays
        // at its full length and just the older one is dropped.
        h.add (msg ("user", 3600000));
        const auto out = AIChatApiClient::trimHistory (h);
        ASSERT_EQ (out.size(), 1);
        EXPECT_EQ (out[0].content.length(), 3600000);
    }
    {
        SCOPED_TRACE ("one attachment survives: the newest message's last");
        juce::Array<ChatMessage> h;
        // The older picture has to go even though it is the only one in its message, and of the
        // newest message's three the last one counts.
        auto a = msg ("user", 3);
        a.attachments = { "old.png" };
        auto b = msg ("assistant", 3);
        auto c = msg ("user", 3);
        c.attachments = { "1.png", "2.png", "3.png" };
        h.add (a);
        h.add (b);
        h.add (c);
        const auto out = AIChatApiClient::trimHistory (h);
        ASSERT_EQ (out.size(), 3);
        EXPECT_TRUE (out[0].attachments.isEmpty());
        EXPECT_EQ (out[2].attachments, juce::StringArray ("3.png"));
    }
}

TEST (AIChatRequest, LastMessageDecidesThePrompt)
{
    korvotest::TempDir dir;
    juce::Image img (juce::Image::RGB, 40, 30, true);
    juce::PNGImageFormat png;
    {
        // The inner scope closes the file stream before the picture is read back; otherwise the
        // end of the file might not be written yet.
        juce::FileOutputStream out (dir.file ("c.png"));
        png.writeImageToStream (img, out);
    }
    // The members are filled by position: role, content, tool calls, tool call id, tool name and
    // attachments. A new member in the middle of ChatMessage would shift these values.
    ChatMessage user { "user", "Look", {}, {}, {}, { dir.file ("c.png").getFullPathName() } };
    ChatMessage call { "assistant", "", juce::Array<juce::var> { llm::makeObject() }, {}, {}, {} };
    ChatMessage result { "tool", "done", {}, "c1", "play", {} };
    AIChatApiClient::RequestOptions options;
    options.temperature = 0.25;
    options.maxTokens = 77;
    options.previousResponseId = "resp_7";

    // With a tool result last there is no new user text, so the prompt stays empty and all three
    // messages are sent as history. The picture then travels with its own message, not with the
    // request.
    const auto toolLast = AIChatApiClient::prepareRequest ("S", { user, call, result }, options);
    EXPECT_EQ (toolLast.messages.size(), 3u);
    EXPECT_TRUE (toolLast.prompt.isEmpty());
    EXPECT_TRUE (toolLast.images.isVoid());
    EXPECT_EQ (toolLast.messages[2].toolCallId, "c1");
    EXPECT_EQ (toolLast.messages[0].images.size(), 1);
    EXPECT_EQ (toolLast.maxTokens, 77);
    EXPECT_FLOAT_EQ (toolLast.temperature, 0.25f);
    EXPECT_EQ (toolLast.previousResponseId, "resp_7");

    // With a user message last, its text becomes the prompt and its picture the request's images.
    // It is taken out of the history, which leaves two messages; left in, it would be sent twice.
    const auto userLast = AIChatApiClient::prepareRequest ("S", { call, result, user }, options);
    EXPECT_EQ (userLast.messages.size(), 2u);
    EXPECT_EQ (userLast.prompt, "Look");
    ASSERT_EQ (userLast.images.size(), 1);

    // An empty history must not be asked for its last message; the result is simply a request with
    // no messages and no prompt.
    const auto none = AIChatApiClient::prepareRequest ("S", {}, options);
    EXPECT_TRUE (none.messages.empty());
    EXPECT_TRUE (none.prompt.isEmpty());
}

TEST (AIChatRequest, AttachmentsInlined)
{
    korvotest::TempDir dir;
    // A fixed seed, so that each run writes the same bytes.
    juce::Random random (7);
    // A photograph-like picture: a gradient with a little noise that PNG cannot squeeze away. Written
    // here with fast compression (the image writer's own takes seconds for this size).
    auto writePng = [&] (const juce::String& name, int w, int h)
    {
        juce::MemoryOutputStream pixels;
        {
            // Level 1 is the fastest compression. The block around it matters: the compressor
            // writes its remaining output when destroyed, and pixels is read further down.
            juce::GZIPCompressorOutputStream zip (pixels, 1);
            // One filter byte, then three bytes per pixel; a width of 4000 gives rows of 12001
            // bytes.
            juce::HeapBlock<juce::uint8> row ((size_t) w * 3 + 1);
            // Must not be 0, because the shifts and XORs below would then yield 0 for ever.
            juce::uint32 noise = 12345;
            for (int y = 0; y < h; ++y)
            {
                row[0] = 0; // no filter
                for (int x = 0; x < w; ++x)
                {
                    noise ^= noise << 13;
                    noise ^= noise >> 17;
                    noise ^= noise << 5;
                    // Red grows from left to right and green from top to bottom, while blue moves
                    // between 128 and 131 with the noise. At x = 2000 of 4000 the red value is
                    // 127.
                    row[1 + x * 3] = (juce::uint8) (x * 255 / w);
                    row[2 + x * 3] = (juce::uint8) (y * 255 / h);
                    row[3 + x * 3] = (juce::uint8) (128 + (noise & 3));
                }
                zip.write (row, (size_t) w * 3 + 1);
            }
        }
        juce::MemoryOutputStream png;
        png.write ("\x89PNG\r\n\x1a\n", 8);
        // A PNG chunk is its length, a four-letter type, the body and a checksum. The length
        // counts the body alone, while the checksum covers type and body, so the two are joined
        // before crc32 runs.
        auto chunk = [&] (const char* type, const void* body, size_t size)
        {
            png.writeIntBigEndian ((int) size);
            juce::MemoryBlock typed (type, 4);
            typed.append (body, size);
            png.write (typed.getData(), typed.getSize());
            png.writeIntBigEndian ((int) crc32 (0, static_cast<const Bytef*> (typed.getData()), (uInt) typed.getSize()));
        };
        juce::MemoryOutputStream header;
        header.writeIntBigEndian (w);
        header.writeIntBigEndian (h);
        const juce::uint8 format[] = { 8, 2, 0, 0, 0 }; // 8-bit RGB
        header.write (format, sizeof (format));
        // The format requires the header chunk first and the end chunk last.
        chunk ("IHDR", header.getData(), header.getDataSize());
        chunk ("IDAT", pixels.getData(), pixels.getDataSize());
        chunk ("IEND", "", 0);
        dir.file (name).replaceWithData (png.getData(), png.getDataSize());
    };
    // The cases that use these files look at name and size, not at a picture, so one random byte
    // per 4096 is enough.
    auto writeBytes = [&] (const juce::String& name, size_t size)
    {
        juce::MemoryBlock block (size);
        for (size_t i = 0; i < size; i += 4096)
            static_cast<char*> (block.getData())[i] = (char) random.nextInt (256);
        dir.file (name).replaceWithData (block.getData(), block.getSize());
    };
    writePng ("big.png", 4000, 3000);
    writePng ("small.png", 400, 300);
    // Sizes on either side of the limits: a 12 MB video is accepted and a 15 MB one is not, while
    // an image file of 15 MB still passes and one of 21 MB does not. Images and videos therefore
    // have separate limits.
    writeBytes ("big.mov", 15 * 1024 * 1024);
    writeBytes ("clip.mp4", 12 * 1024 * 1024);
    writeBytes ("raw.png", 15 * 1024 * 1024);
    writeBytes ("huge.webp", 21 * 1024 * 1024);
    writeBytes ("pic.gif", 100);
    writeBytes ("notes.txt", 100);
    // A folder with an image's name, which must be left out although its extension fits.
    dir.file ("folder.png").createDirectory();

    struct Case { const char* file; const char* mime; int width, height; }; // width 0: bytes as read; nullptr mime: skipped
    // The large picture is brought down to 1568 on its long side: 1568 / 4000 = 0.392, and 3000 *
    // 0.392 = 1176. raw.png holds no readable picture, so its bytes are passed on as they are with
    // the type its extension gives. In the loop a width below 0 is what marks a file as skipped; a
    // null mime just leaves the type unchecked.
    const Case cases[] = {
        { "big.png", "image/jpeg", 1568, 1176 },
        { "small.png", nullptr, 400, 300 }, // JPEG or PNG, whichever is smaller; never resized
        { "big.mov", nullptr, -1, -1 },
        { "clip.mp4", "video/mp4", 0, 0 },
        { "raw.png", "image/png", 0, 0 },
        { "huge.webp", nullptr, -1, -1 },
        { "pic.gif", "image/gif", 0, 0 },
        { "notes.txt", nullptr, -1, -1 },
        { "folder.png", nullptr, -1, -1 },
        { "missing.jpg", nullptr, -1, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto media = AIChatApiClient::inlineImagesFor ({ dir.file (c.file).getFullPathName() });
        if (c.width < 0)
        {
            EXPECT_TRUE (media.isVoid());
            continue;
        }
        ASSERT_EQ (media.size(), 1);
        if (c.mime != nullptr)
            EXPECT_EQ (media[0]["mime"].toString(), c.mime);
        juce::MemoryOutputStream decoded;
        // The data comes back as base64, so it is decoded before sizes or dimensions are compared.
        ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, media[0]["data"].toString()));
        if (c.width == 0)
        {
            EXPECT_EQ ((juce::int64) decoded.getDataSize(), dir.file (c.file).getSize());
            continue;
        }
        const auto image = juce::ImageFileFormat::loadFrom (decoded.getData(), decoded.getDataSize());
        EXPECT_EQ (image.getWidth(), c.width);
        EXPECT_EQ (image.getHeight(), c.height);
    }
    // Order kept, failures left out; relative paths resolve against the working folder.
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    // The working folder belongs to the whole process, so it is restored right after the call and
    // before the assertions, which could leave the test early.
    dir.get().setAsCurrentWorkingDirectory();
    // Four entries give two results: the spaces around the first name are trimmed, and the missing
    // file and the empty name leave no gaps.
    const auto mixed = AIChatApiClient::inlineImagesFor ({ " pic.gif ", "missing.png", "clip.mp4", "" });
    cwd.setAsCurrentWorkingDirectory();
    ASSERT_EQ (mixed.size(), 2);
    EXPECT_EQ (mixed[0]["mime"].toString(), "image/gif");
    EXPECT_EQ (mixed[1]["mime"].toString(), "video/mp4");
}

//==============================================================================
namespace chatclient_test_detail
{
// Points the on-device route at a test server for as long as the object lives. The blocks below
// create it before their client, so the client is destroyed first, while the address is still in
// force.
struct LocalModel
{
    LocalModel (const juce::String& url) { llm::ondevice::setBaseUrlForTesting (url.toRawUTF8()); }
    ~LocalModel()
    {
        // Shutdown comes before the address is cleared, and together they let the next block start
        // from a clean state.
        llm::ondevice::shutdown();
        llm::ondevice::setBaseUrlForTesting (nullptr);
    }
};
} // namespace chatclient_test_detail

// The "local" route: the history flattened into one prompt for the on-device stand-in, streamed,
// cancelled, or refused when no local server answers.
TEST (AIChatClient, LocalRoute)
{
    StreamServer server;
    ASSERT_TRUE (server.start());
    server.setRoute ("/v1/models", korvotest::jsonRoute (R"({"data":[{"id":"local-llama"}]})"));
    server.setRoute ("/v1/chat/completions", sseRoute (chatDelta ("Local ") + chatDelta ("answer") + chatProtocol.end));
    {
        LocalModel local (server.url ("/v1"));
        AIChatApiClient client;
        // Set to a different provider on purpose: the one in the request's options must win, and
        // its capital letters must not matter.
        client.setProvider ("openai-chat");
        ChatMessage first { "user", "Look", {}, {}, {}, { "a.png", "b.png" } };
        ChatMessage reply { "assistant", "Nice", {}, {}, {}, {} };
        ChatMessage last { "user", "And now?", {}, {}, {}, { "c.png", "d.png" } };
        AIChatApiClient::RequestOptions options;
        options.provider = "LOCAL";
        client.sendRequest ("Be brief", { first, reply, last }, options);
        const auto r = pollUntilComplete (client);
        EXPECT_EQ (r.final.error, "");
        EXPECT_EQ (r.text, "Local answer");
        // No usage comes with this stream, so the count is estimated at four characters a token:
        // 12 / 4 = 3.
        EXPECT_EQ (r.final.completionTokens, (int) juce::String ("Local answer").length() / 4);
        juce::var body;
        // The server also records the query for the model list, so the chat request has to be
        // picked out by its path.
        for (const auto& req : server.requests())
            if (req.path == "/v1/chat/completions")
                body = juce::JSON::parse (req.body.toString());
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // 2 would otherwise become part of the multiplication sign.
        const auto notice = juce::String::fromUTF8 ("[image attachment \xc3\x97" "2: the on-device model does not support visual input]");
        EXPECT_EQ (body["messages"][0]["content"].toString(), "Be brief");
        // The system text stays a message of its own. Earlier turns are put in front of the new
        // one with their role as a prefix, and the last user text follows without one. Each
        // message's two pictures become one notice with their number.
        EXPECT_EQ (body["messages"][1]["content"].toString(), "user: Look\n" + notice + "\nassistant: Nice\nAnd now?\n" + notice);
    }
    {
        SCOPED_TRACE ("a model list nested half a million deep names no model");
        // Even without a usable model name the request is expected to go out and to be answered.
        server.setRoute ("/v1/models", korvotest::jsonRoute (korvotest::deeplyNestedJson (500000)));
        LocalModel local (server.url ("/v1"));
        AIChatApiClient client;
        client.setProvider ("local");
        client.sendRequest ("S", chatHello(), {});
        const auto r = pollUntilComplete (client);
        EXPECT_EQ (r.final.error, "");
        EXPECT_EQ (r.text, "Local answer");
        // Puts the normal list back, since the blocks below use the same server.
        server.setRoute ("/v1/models", korvotest::jsonRoute (R"({"data":[{"id":"local-llama"}]})"));
    }
    {
        SCOPED_TRACE ("cancel mid-generation");
        auto stalled = sseRoute (chatDelta ("Partial") + chatDelta ("never"));
        stalled.stallAfterBytes = chatDelta ("Partial").getNumBytesAsUTF8();
        server.setRoute ("/v1/chat/completions", stalled);
        LocalModel local (server.url ("/v1"));
        AIChatApiClient client;
        client.setProvider ("local");
        client.sendRequest ("S", chatHello(), {});
        double cancelledAt = 0;
        const auto r = pollUntilComplete (client, 20000, [&] (const Collected& c)
        {
            // Acts once, and only after some text has come, so the cancel meets a generation in
            // progress.
            if (c.text.isNotEmpty() && cancelledAt == 0)
            {
                cancelledAt = juce::Time::getMillisecondCounterHiRes();
                client.cancel();
            }
        });
        // Allows half a second more than the same check on the remote protocols.
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - cancelledAt, 1500.0);
        EXPECT_EQ (r.text, "Partial");
        EXPECT_EQ (r.final.error, "");
    }
    {
        SCOPED_TRACE ("no local server");
        const auto url = "http://127.0.0.1:" + juce::String (NetUtil::findFreeLocalPort()) + "/v1";
        LocalModel local (url);
        AIChatApiClient client;
        // Another provider name that must lead to the same on-device route.
        client.setProvider ("Apple-FM");
        client.sendRequest ("S", chatHello(), {});
        const auto r = pollUntilComplete (client);
        // The error names the address that was tried, so a user can see where the local server was
        // expected.
        EXPECT_EQ (r.final.error, "On-device model unavailable: no local model server at " + url);
        EXPECT_FALSE (client.isStreaming());
    }
}

//==============================================================================
// The single-prompt client over each protocol's fake: complete only with the protocol's end
// marker; malformed events are skipped; a failure throws with the service's message and the
// text received before it; every exchange is one request.
TEST (LlmApiClient, EachProtocolEndsOnItsMarker)
{
    // Exactly one of reply and failure is set in each row; the null one tells the loop which
    // outcome would be wrong.
    struct Case
    {
        const char* what;
        Protocol protocol;
        StreamRoute route;
        const char* reply;
        const char* failure;
        const char* partial;
    };
    auto sse = [] (const juce::String& events) { return sseRoute (events); };
    // Adds Retry-After to each failed status, so these rows also show that the client does not
    // wait and send a second request.
    auto status = [] (const juce::String& body, const char* line)
    {
        auto r = korvotest::jsonRoute (body, line);
        r.extraHeaders = { "Retry-After: 20" };
        return r;
    };
    const char* tooMany = "HTTP/1.1 429 Too Many Requests";
    const auto deep = korvotest::deeplyNestedJson (1000000);
    // With no readable message in the body, the error falls back to its first 200 characters. The
    // string needs a name of its own because the table stores a bare pointer into it, which must
    // stay valid while the rows are used.
    const auto deepRefusal = "HTTP 429: " + deep.substring (0, 200);
    // Partial text is expected without its trailing space, so "Play " becomes "Play", whereas a
    // complete reply keeps its inner spaces. Unlike the polled client, this one reports the
    // service's message alone, with no prefix for an error event and no address for a failed
    // status. An incomplete response counts as a failure even though text arrived before it.
    const std::vector<Case> cases = {
        // Nested past any real answer: refused before the parser, which would run out of stack.
        { "anthropic event nested a million deep", anthropicProtocol,
          sse (anthropicText ("Play ") + "event: content_block_delta\ndata: " + deep + "\n\n" + anthropicText ("jazz") + anthropicProtocol.end), nullptr,
          "Answer nested deeper than 512 levels", "Play" },
        { "bare answer nested a million deep", chatProtocol, korvotest::jsonRoute (deep), nullptr, "Answer nested deeper than 512 levels", "" },
        { "429 with an error nested a million deep", chatProtocol, status (deep, tooMany), nullptr, deepRefusal.toRawUTF8(), "" },
        { "responses whole, with malformed events", responsesProtocol,
          sse (responsesText ("Play ") + "data: not json\n\n" + named (R"({"type":"response.refusal.delta","delta":"no"})")
               + "event: response.output_text.delta\ndata: {\"delta\":\n\n" + responsesText ("jazz") + responsesProtocol.end),
          "Play jazz", nullptr, "" },
        { "responses failed before text", responsesProtocol,
          sse (named (R"({"type":"response.failed","response":{"status":"failed","error":{"message":"Quota exceeded"}}})")), nullptr, "Quota exceeded", "" },
        { "responses incomplete after text", responsesProtocol,
          sse (responsesText ("Half") + named (R"({"type":"response.incomplete","response":{"status":"incomplete","error":{"message":"max tokens"}}})")),
          nullptr, "max tokens", "Half" },
        { "responses cut", responsesProtocol, sse (responsesText ("Play ")), nullptr, "stream ended early", "Play" },
        { "responses 429", responsesProtocol, status (R"({"error":{"message":"Rate limit reached","type":"requests","code":"rate_limit_exceeded"}})", tooMany),
          nullptr, "HTTP 429: Rate limit reached", "" },
        { "responses bare JSON answer", responsesProtocol,
          korvotest::jsonRoute (R"({"id":"resp_b","output":[{"type":"message","content":[{"type":"output_text","text":"Play jazz"}]}]})"), "Play jazz", nullptr, "" },
        { "anthropic whole, with malformed events", anthropicProtocol,
          sse (named (R"({"type":"message_start","message":{"usage":{"input_tokens":3}}})") + anthropicText ("Play ") + ": keep-alive\n"
               + "event: content_block_delta\ndata: {not json}\n\n" + named (R"({"type":"ping"})") + anthropicText ("jazz")
               + named (R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":2}})") + anthropicProtocol.end),
          "Play jazz", nullptr, "" },
        { "anthropic cut", anthropicProtocol, sse (anthropicText ("Play ")), nullptr, "stream ended early", "Play" },
        { "anthropic error event", anthropicProtocol, sse (anthropicText ("Play ") + named (R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")),
          nullptr, "Overloaded", "Play" },
        { "anthropic 429", anthropicProtocol, status (R"({"type":"error","error":{"type":"rate_limit_error","message":"Rate limited"},"request_id":"req_1"})", tooMany),
          nullptr, "HTTP 429: Rate limited", "" },
        { "anthropic 401 echoing the key", anthropicProtocol,
          status (R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key: )" + chatKey + "\"}}", "HTTP/1.1 401 Unauthorized"),
          nullptr, "HTTP 401: invalid x-api-key: ***", "" },
        { "anthropic bare JSON answer", anthropicProtocol,
          korvotest::jsonRoute (R"({"id":"msg_b","type":"message","content":[{"type":"text","text":"Play jazz"}],"stop_reason":"end_turn"})"), "Play jazz", nullptr, "" },
        { "gemini whole, with malformed events", geminiProtocol,
          sse (geminiText ("Play ") + "data: not json\n\n" + sseData (R"({"candidates":"odd"})") + geminiText ("jazz", "STOP")), "Play jazz", nullptr, "" },
        { "gemini cut", geminiProtocol, sse (geminiText ("Play ")), nullptr, "stream ended early", "Play" },
        { "gemini error event", geminiProtocol, sse (sseData (R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})")),
          nullptr, "The model is overloaded.", "" },
        { "gemini 429", geminiProtocol, status (R"({"error":{"code":429,"message":"Resource has been exhausted","status":"RESOURCE_EXHAUSTED"}})", tooMany),
          nullptr, "HTTP 429: Resource has been exhausted", "" },
        { "gemini 401 echoing the key", geminiProtocol,
          status ("{\"error\":{\"code\":400,\"message\":\"API key not valid: " + chatKey + "\",\"status\":\"INVALID_ARGUMENT\"}}", "HTTP/1.1 401 Unauthorized"),
          nullptr, "HTTP 401: API key not valid: ***", "" },
        { "gemini bare JSON answer", geminiProtocol,
          korvotest::jsonRoute (R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Play jazz"}]},"finishReason":"STOP"}]})"), "Play jazz", nullptr, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StreamServer server;
        ASSERT_TRUE (server.start());
        // This client is given the model m, so the path has to follow. The replacement matters for
        // Gemini; the other paths contain no model name.
        server.setRoute (juce::String (c.protocol.path).replace ("test-model", "m"), c.route);
        LlmApiClient client;
        juce::StringArray deltas;
        try
        {
            // Blocks until the reply is complete and passes each piece to the callback on the way.
            const auto reply = client.sendRequest ({ server.url ("/v1"), chatKey, "m", c.protocol.provider, "S", "U", true },
                                                   [&] (const juce::String& d) { deltas.add (d); });
            // Reached only when nothing was thrown, so a row that expects a failure stops here and
            // shows what came back instead.
            ASSERT_NE (c.reply, nullptr) << "returned " << reply;
            EXPECT_EQ (reply, c.reply);
            // The pieces must add up to the returned reply, also when the service answered with
            // plain JSON and not with a stream.
            EXPECT_EQ (deltas.joinIntoString (""), c.reply);
        }
        catch (const LlmApiClient::Failure& f)
        {
            // The mirror of the check above: a row that expects a reply fails here with the
            // message that was thrown.
            ASSERT_NE (c.failure, nullptr) << "threw " << f.what();
            EXPECT_STREQ (f.what(), c.failure);
            EXPECT_EQ (f.partialText, c.partial);
        }
        ASSERT_EQ (server.requests().size(), 1u);
        EXPECT_TRUE (server.requests().front().headerLines.joinIntoString ("\n").contains (chatKey));
    }
}

// On each protocol a stalled stream ends within a second of stop() with the text so far, or fails
// on the idle clock.
TEST (LlmApiClient, StallOnEachProtocolEndsOnStopOrTheIdleClock)
{
    for (const auto* protocol : everyProtocol)
    for (const bool useStop : { true, false })
    {
        SCOPED_TRACE (juce::String (protocol->provider) + (useStop ? " stop" : " idle clock"));
        StreamServer server;
        ASSERT_TRUE (server.start());
        server.setRoute (juce::String (protocol->path).replace ("test-model", "m"), stalledAfterOneEvent (*protocol));
        LlmApiClient client;
        // Written by the actor thread while the blocked request reads it, hence atomic.
        std::atomic<juce::int64> clock { 1000 };
        client.idleClock = [&] { return clock.load(); };
        // Signalled by the first piece of text, so the actor does not act before the stream has
        // really begun.
        juce::WaitableEvent first;
        std::atomic<double> actedAt { 0.0 };
        // sendRequest holds the test's own thread until it ends, so the stop or the clock's jump
        // has to come from a second one.
        std::thread actor ([&]
        {
            // Gives up after ten seconds without doing anything, so the actor cannot wait for ever
            // if no text arrives.
            if (! first.wait (10000))
                return;
            actedAt = juce::Time::getMillisecondCounterHiRes();
            if (useStop)
                client.stop();
            else
                clock = 1000 + llm::Limits::streamIdleMs + 1;
        });
        juce::String reply, failure, partial;
        try
        {
            reply = client.sendRequest ({ server.url ("/v1"), chatKey, "m", protocol->provider, "S", "U", true },
                                        [&] (const juce::String&) { first.signal(); });
        }
        catch (const LlmApiClient::Failure& f)
        {
            failure = f.what();
            partial = f.partialText;
        }
        // Taken before the join, so the actor's own ending is not counted.
        const auto took = juce::Time::getMillisecondCounterHiRes() - actedAt.load();
        // Releases the actor if the request ended without any text. It has to be joined before the
        // checks, because destroying a joinable std::thread ends the program.
        first.signal();
        actor.join();
        EXPECT_LT (took, 1000.0);
        EXPECT_EQ (client.wasStopped(), useStop);
        // A stop is a normal end and returns the text so far, while the idle clock throws; the
        // text is then found in the failure and not in the reply.
        EXPECT_EQ (failure, useStop ? "" : "stream stalled");
        EXPECT_EQ (useStop ? reply : partial, "Early");
        EXPECT_EQ (server.requests().size(), 1u);
    }
}

// An endless stream of each protocol and an endless line end at their caps with a clear error and
// a bounded partial text; memory stays bounded.
TEST (LlmApiClient, EndlessAnswersOfEachProtocolAreCapped)
{
    struct Case { const char* what; Protocol protocol; StreamRoute route; const char* failure; bool keepsText; };
    // An Anthropic text event whose string is never closed and which has no line feed, so it grows
    // as one line until the line cap ends it and no text is ever extracted.
    auto longLine = sseRoute ("data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\""
                              + juce::String::repeatedString ("y", 1000));
    longLine.repeatBodyTo = 20 * 1024 * 1024;
    // The wording stops here: the warning about a truncated reply that the polled client adds is
    // not part of this client's errors.
    const char* tooLarge = "Answer larger than 16777216 bytes";
    const std::vector<Case> cases = {
        { "1 GB chat stream", chatProtocol, endlessRoute (chatProtocol), tooLarge, true },
        { "1 GB responses stream", responsesProtocol, endlessRoute (responsesProtocol), tooLarge, true },
        { "1 GB anthropic stream", anthropicProtocol, endlessRoute (anthropicProtocol), tooLarge, true },
        { "1 GB gemini stream", geminiProtocol, endlessRoute (geminiProtocol), tooLarge, true },
        { "20 MB line without a line feed", anthropicProtocol, longLine, "Stream line longer than 8388608 bytes", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        StreamServer server;
        ASSERT_TRUE (server.start());
        server.setRoute (juce::String (c.protocol.path).replace ("test-model", "m"), c.route);
        juce::String failure, partial;
        size_t handedOut = 0;
        // The exception is caught inside the measured function, so peakGrowth returns normally and
        // the growth can still be checked. Text is copied out into partial, which the bound below
        // therefore includes.
        const auto growth = peakGrowth ([&]
        {
            LlmApiClient client;
            try
            {
                client.sendRequest ({ server.url ("/v1"), chatKey, "m", c.protocol.provider, "S", "U", true },
                                    [&] (const juce::String& d) { handedOut += (size_t) d.getNumBytesAsUTF8(); });
            }
            catch (const LlmApiClient::Failure& f)
            {
                failure = f.what();
                partial = f.partialText;
            }
        });
        // Also fails if the call returned normally, because failure would then still be empty.
        EXPECT_EQ (failure, juce::String (c.failure));
        EXPECT_EQ (partial.isNotEmpty(), c.keepsText);
        // Both ways out are bounded: the text kept for the exception here and the sum of the
        // pieces passed to the callback below.
        EXPECT_LE ((size_t) partial.getNumBytesAsUTF8(), llm::Limits::maxAnswerBytes);
        EXPECT_LE (handedOut, llm::Limits::maxAnswerBytes);
#if ! (defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__))
        // A sanitizer runtime keeps shadow and history memory beside every allocation.
        EXPECT_LT (growth, 64 * 1024 * 1024) << growth;
#endif
        // Reaching a cap must end the exchange for good, without a second attempt at the same
        // endless answer.
        EXPECT_EQ (server.requests().size(), 1u);
    }
}
