/*
 * Runs the Responses, Anthropic and Gemini clients through the three stages of a model call:
 * building the request, parsing a blocking reply and reading one streamed event. Request cases
 * edit a ProviderConfig and a Request and are compared with a JSON fixture for each protocol, so a
 * change to a lambda needs the matching fixture entry changed too. Replies and events are tables
 * whose rows name the protocol and get their client from LLMClientFactory, so the same assertions
 * cover the protocols and their differences sit in the rows. OpenAI Chat appears here only in the
 * factory check.
 */
#include "AI/AnthropicClient.h"
#include "AI/GeminiClient.h"
#include "AI/LlmClient.h"
#include "AI/OpenAIResponsesClient.h"
#include "Support/LlmTestKit.h"

#include <gtest/gtest.h>

using namespace llm;

namespace llmprotocol_detail
{
juce::var jsonOf (const juce::String& text)
{
    return juce::JSON::parse (text);
}

// An empty description or parameters argument leaves the member out instead of writing an empty
// value: toolDef ("queue", "", "") is just {"name": "queue"}. That makes it the minimal tool in
// the cases below.
juce::var toolDef (const juce::String& name, const juce::String& description, const juce::String& parameters)
{
    auto o = makeObject();
    setMember (o, "name", name);
    if (description.isNotEmpty())
        setMember (o, "description", description);
    if (parameters.isNotEmpty())
        setMember (o, "parameters", jsonOf (parameters));
    return o;
}

// Initialised before main, and read only in lambdas that run inside a test body, so it is ready by
// then.
const juce::String detailSchema = R"({"type": "object", "properties": {"detail": {"type": "integer"}}})";

} // namespace llmprotocol_detail

using namespace llmprotocol_detail;
using korvotest::expectLlmGolden;
using korvotest::llmConfig;
using korvotest::LlmGoldenCase;
using korvotest::llmImage;
using korvotest::llmToolCall;

// Shares its suite name with tests in LlmClientTest.cpp. GoogleTest allows that as long as the
// test names within the suite differ.
TEST (LlmFactory, CreatesARealClientForEveryProtocol)
{
    const std::pair<Provider, const char*> names[] = { { Provider::OpenAIChat, "OpenAI Chat" }, { Provider::OpenAIResponses, "OpenAI Responses" },
                                                       { Provider::Anthropic, "Anthropic" }, { Provider::Gemini, "Gemini" } };
    for (const auto& [p, name] : names)
    {
        const auto client = LLMClientFactory::create (llmConfig (p, "m", "https://h/v1"));
        // Ends the whole test at the first null, since the lines after it dereference the client.
        // The protocols later in the list then go unchecked in that run.
        ASSERT_NE (client, nullptr) << name;
        EXPECT_EQ (client->getName(), name);
        // The client has to keep the config it was made from, not just report the right name.
        EXPECT_EQ (client->getConfig().provider, p);
    }
}

TEST (OpenAIResponsesRequests, MatchGoldenFixtures)
{
    const std::vector<LlmGoldenCase> cases = {
        { "empty_request", [] (ProviderConfig&, Request&) {} },
        { "previous_id_skips_history", [] (ProviderConfig& c, Request& r)
          {
              c.omitTemperature = true;
              c.reasoningEffort = "none";
              r.systemPrompt = "S";
              // Ten turns, from "turn 0" by the user to "turn 9" by the assistant. Their numbered
              // texts make it plain in the comparison if old history is sent next to
              // previousResponseId.
              for (int i = 0; i < 10; ++i)
                  r.messages.push_back ({ i % 2 == 0 ? "user" : "assistant", "turn " + juce::String (i) });
              r.prompt = "Next";
              r.previousResponseId = "resp_123";
          } },
        { "previous_id_with_image", [] (ProviderConfig&, Request& r)
          {
              // Continues an earlier reply while the new prompt brings an image, so the fixture
              // covers the prompt's image and the "older" turn together.
              r.systemPrompt = "S";
              r.messages.push_back ({ "user", "older" });
              r.prompt = "Next";
              r.images = juce::Array<juce::var> { llmImage ("image/png", "iVBORw0KGgo=") };
              r.previousResponseId = "resp_123";
          } },
        { "tool_turns", [] (ProviderConfig& c, Request& r)
          {
              c.omitTemperature = true;
              c.reasoningEffort = "low";
              c.maxTokens = 4096;
              c.userAgent = "KorvoPlayer/1.0";
              r.systemPrompt = "You control a music player.";
              // Covers the awkward turns in one history: an assistant turn with calls but no text,
              // a result without a call id, a result that is only spaces, and a turn with both
              // text and a call. The last call passes its arguments as a parsed object, the first
              // as text.
              r.messages = { { "user", "What is playing?" },
                             { "assistant", "", juce::Array<juce::var> { llmToolCall ("call_1", "now_playing", "{ \"detail\" : 1 }"), llmToolCall ("call_2", "queue", {}) } },
                             { "tool", "Song A by Artist B", {}, "call_1", "now_playing" },
                             { "tool", "Queue is empty", {}, "", "queue" },
                             { "tool", "   ", {}, "", "queue" },
                             { "assistant", "Let me skip.", juce::Array<juce::var> { llmToolCall ("call_3", "next", jsonOf ("{}")) } } };
              r.tools = juce::Array<juce::var> { toolDef ("now_playing", "The current track", detailSchema), toolDef ("queue", "", "") };
              // Tools and a response schema in the same request, unlike the grammar case further
              // down, where a grammar competes with both.
              r.responseSchema = jsonOf (R"({"type": "object"})");
          } },
        { "images_by_role", [] (ProviderConfig& c, Request& r)
          {
              c.baseUrl = "http://127.0.0.1:8080/v1";
              r.systemPrompt = "Describe covers.";
              // One image is attached to three turns, so the bodies can differ only through the
              // role, the text and the tool call. This pins what each kind of turn does with an
              // image.
              const juce::Array<juce::var> jpeg { llmImage ("image/jpeg", "/9j/4AAQ") };
              r.messages = { { "user", "This cover", {}, {}, {}, jpeg },
                             { "assistant", "A red square.", {}, {}, {}, jpeg },
                             { "user", "Look it up", juce::Array<juce::var> { llmToolCall ("c9", "search", "{\"q\":\"red\"}") }, {}, {}, jpeg } };
              // An empty array, not an unset value: having no images has to work in this form too.
              r.images = juce::Array<juce::var>();
          } },
        { "single_user_turn", [] (ProviderConfig&, Request& r)
          {
              r.systemPrompt = "S";
              // The only turn sits in the history and the prompt stays unset, a shape that is easy
              // to break when the prompt is handled apart from the messages. The next case repeats
              // it with an image.
              r.messages = { { "user", "Only turn" } };
          } },
        { "single_user_turn_with_image", [] (ProviderConfig&, Request& r)
          {
              r.systemPrompt = "S";
              r.messages = { { "user", "Only turn", {}, {}, {}, juce::Array<juce::var> { llmImage ("image/webp", "UklGRg==") } } };
          } },
        { "grammar_wins_over_tools_and_schema", [] (ProviderConfig&, Request& r)
          {
              r.systemPrompt = "Answer yes or no.";
              r.prompt = "Is it jazz?";
              // Grammar, tools and schema are all set and compete for the same request; the
              // fixture holds the outcome.
              r.grammar = "start: \"yes\" | \"no\"";
              r.tools = juce::Array<juce::var> { toolDef ("queue", "", "") };
              r.responseSchema = jsonOf (R"({"type": "object"})");
          } },
        { "named_grammar_tool", [] (ProviderConfig&, Request& r)
          {
              r.systemPrompt = "S";
              r.prompt = "Is it jazz?";
              r.grammar = "start: \"yes\" | \"no\"";
              // The case before leaves the grammar tool's name and description at their defaults.
              // Here both are given, so together the two cases pin the defaults and the override.
              r.grammarToolName = "verdict";
              r.grammarToolDescription = "One word";
          } },
        { "schema", [] (ProviderConfig&, Request& r)
          {
              r.systemPrompt = "S";
              r.prompt = "Hi";
              r.maxTokens = 100;
              r.responseSchema = jsonOf (R"({"type": "object", "properties": {"answer": {"type": "string"}}})");
          } },
        { "streaming", [] (ProviderConfig&, Request& r)
          {
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
    };
    expectLlmGolden ("openai_responses_requests.json", llmConfig (Provider::OpenAIResponses, "gpt-5-mini", "https://api.openai.com/v1"), cases);
}

TEST (AnthropicRequests, MatchGoldenFixtures)
{
    const std::vector<LlmGoldenCase> cases = {
        { "empty_request", [] (ProviderConfig&, Request&) {} },
        { "tool_turns", [] (ProviderConfig& c, Request& r)
          {
              // A large ceiling, high effort, a temperature and tools all at once, because these
              // settings can affect one another in a single body. The later thinking cases vary
              // them separately.
              c.maxTokens = 64000;
              c.userAgent = "KorvoPlayer/1.0";
              c.reasoningEffort = "high";
              r.temperature = 0.5f;
              r.systemPrompt = "You control a music player.";
              // Three tool results in a row. The last refers to toolu_3, which no earlier turn
              // called, and has no tool name, so the builder has to cope with a result that has no
              // matching call.
              r.messages = { { "user", "What is playing?" },
                             { "assistant", "", juce::Array<juce::var> { llmToolCall ("toolu_1", "now_playing", "{\"detail\": 1}"), llmToolCall ("toolu_2", "queue", {}) } },
                             { "tool", "Song A by Artist B", {}, "toolu_1", "now_playing" },
                             { "tool", "[]", {}, "toolu_2", "queue" },
                             { "tool", "ok", {}, "toolu_3", "" },
                             { "assistant", "Song A is playing." } };
              r.prompt = "Thanks";
              r.tools = juce::Array<juce::var> { toolDef ("now_playing", "The current track", detailSchema) };
          } },
        { "assistant_text_with_calls", [] (ProviderConfig&, Request& r)
          {
              // A system turn inside the history while systemPrompt is unset, so the fixture shows
              // what becomes of it when there is no prompt to go with it.
              r.messages = { { "system", "Old system turn" },
                             { "user", "Skip" },
                             { "assistant", "Skipping.", juce::Array<juce::var> { llmToolCall ("t1", "next", "{}") } },
                             { "tool", "done", {}, "t1", "next" } };
          } },
        { "thinking_high_without_tools", [] (ProviderConfig& c, Request& r)
          {
              // The same effort as in tool_turns but without tools or a ceiling, so a difference
              // between the two bodies can be traced to those settings.
              c.reasoningEffort = "high";
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
        { "thinking_low_keeps_a_higher_ceiling", [] (ProviderConfig& c, Request& r)
          {
              c.reasoningEffort = "low";
              c.omitTemperature = true;
              // The request asks for 8000 tokens along with a low effort. The fixture pins that
              // thinking doesn't replace a ceiling that is already high enough.
              r.maxTokens = 8000;
              r.prompt = "Hi";
          } },
        { "thinking_off_with_tools", [] (ProviderConfig& c, Request& r)
          {
              c.reasoningEffort = "medium";
              r.prompt = "Hi";
              // Medium effort with a tool present, the counterpart to the case without tools
              // above.
              r.tools = juce::Array<juce::var> { toolDef ("queue", "", "") };
          } },
        { "images_and_schema", [] (ProviderConfig& c, Request& r)
          {
              c.baseUrl = "http://127.0.0.1:8080/anthropic/v1";
              // The user turn has an image and no text, so the fixture pins the content written
              // for an empty text. The prompt's own image below has no MIME type.
              r.messages = { { "user", "", {}, {}, {}, juce::Array<juce::var> { llmImage ("image/png", "iVBORw0KGgo=") } },
                             { "assistant", "A red square." } };
              r.prompt = "And this one?";
              r.images = juce::Array<juce::var> { llmImage ("", "/9j/4AAQ") };
              r.responseSchema = jsonOf (R"({"type": "object"})");
          } },
        { "streaming", [] (ProviderConfig&, Request& r)
          {
              r.systemPrompt = "S";
              r.prompt = "Hi";
              r.maxTokens = 100;
          } },
    };
    expectLlmGolden ("anthropic_requests.json", llmConfig (Provider::Anthropic, "claude-sonnet-4", "https://api.anthropic.com/v1"), cases);
}

TEST (GeminiRequests, MatchGoldenFixtures)
{
    const std::vector<LlmGoldenCase> cases = {
        { "empty_request", [] (ProviderConfig&, Request&) {} },
        { "tool_turns", [] (ProviderConfig& c, Request& r)
          {
              c.maxTokens = 2048;
              c.userAgent = "KorvoPlayer/1.0";
              // The config says to omit the temperature while the request sets 0.5 on the next
              // line, so the fixture settles which of the two wins.
              c.omitTemperature = true;
              r.temperature = 0.5f;
              r.systemPrompt = "You control a music player.";
              // The history holds its own system turn beside systemPrompt. The second tool result
              // has the id call_2 but no tool name, so only the id links it to the "queue" call
              // made before it.
              r.messages = { { "system", "Old system turn" },
                             { "user", "What is playing?" },
                             { "assistant", "Checking.", juce::Array<juce::var> { llmToolCall ("call_1", "now_playing", "{\"detail\": 1}"), llmToolCall ("call_2", "queue", {}) } },
                             { "tool", "Song A by Artist B", {}, "call_1", "now_playing" },
                             { "tool", "[]", {}, "call_2", "" },
                             { "assistant", "Song A is playing." } };
              r.tools = juce::Array<juce::var> { toolDef ("now_playing", "The current track", detailSchema), toolDef ("queue", "", "") };
          } },
        { "empty_tool_list", [] (ProviderConfig&, Request& r)
          {
              r.systemPrompt = "S";
              r.prompt = "Hi";
              // An empty list differs from an unset one: it is an array var with no elements, not
              // void, so a test for void alone wouldn't catch it.
              r.tools = juce::Array<juce::var>();
          } },
        { "images_and_schema", [] (ProviderConfig&, Request& r)
          {
              r.systemPrompt = "Describe covers.";
              r.messages = { { "user", "", {}, {}, {}, juce::Array<juce::var> { llmImage ("image/png", "iVBORw0KGgo=") } },
                             { "assistant", "A red square." } };
              r.prompt = "And this one?";
              r.images = juce::Array<juce::var> { llmImage ("", "/9j/4AAQ") };
              r.maxTokens = 100;
              r.responseSchema = jsonOf (R"({"type": "object"})");
          } },
        { "thinking_none_on_a_pro_model", [] (ProviderConfig& c, Request& r)
          {
              // Mixed case, so recognising the pro model can't depend on exact spelling, combined
              // with an effort of "none".
              c.model = "Gemini-2.5-PRO";
              c.reasoningEffort = "none";
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
        { "thinking_medium", [] (ProviderConfig& c, Request& r)
          {
              c.reasoningEffort = "medium";
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
        { "streaming", [] (ProviderConfig&, Request& r)
          {
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
    };
    expectLlmGolden ("gemini_requests.json", llmConfig (Provider::Gemini, "gemini-2.5-flash", "https://generativelanguage.googleapis.com"), cases);
}

TEST (GeminiRequests, ThinkingBudgetPerEffort)
{
    // Budget 0 and no thinkingConfig are different results: on flash "none" sends 0, on pro it
    // sends no config at all, and an empty effort sends none either. Effort names are
    // case-sensitive, so "High" misses the 16384 of "high" and gets 4096 instead.
    struct Case { const char* model; const char* effort; int budget; }; // -1: no thinkingConfig
    const Case cases[] = { { "gemini-2.5-flash", "none", 0 }, { "gemini-2.5-flash", "low", 1024 }, { "gemini-2.5-flash", "high", 16384 },
                           { "gemini-2.5-flash", "High", 4096 }, { "gemini-2.5-pro", "none", -1 }, { "gemini-2.5-pro", "low", 1024 },
                           { "gemini-2.5-flash", "", -1 } };
    for (const auto& c : cases)
    {
        auto config = llmConfig (Provider::Gemini, c.model, "https://g");
        config.reasoningEffort = c.effort;
        // Parses the built body back from an empty request, so only the model and the effort can
        // change the result.
        const auto body = jsonOf (GeminiClient (config).buildRequestBody ({}));
        // Indexing a var that lacks the member yields void, so the chain is fine even when
        // generationConfig is absent. The void check below then turns that into -1, which keeps it
        // apart from a real budget of 0.
        const auto thinking = body["generationConfig"]["thinkingConfig"];
        EXPECT_EQ (thinking.isVoid() ? -1 : (int) thinking["thinkingBudget"], c.budget) << c.model << " " << c.effort;
    }
}

// Blocking replies of each protocol: text, usage, reply id and the failure text.
TEST (LlmReplies, ParsedPerProtocol)
{
    // Token counts of -1 mean the body had no usage block; a block that lacks a count gives 0 for
    // it.
    struct Case
    {
        Provider provider;
        const char* body;
        bool success;
        const char* text;
        const char* responseId;
        int prompt, completion, total;
    };
    // Responses skips a blank custom tool input and takes " yes " from the next, trimmed. Within a
    // message a blank first text fails the reply, though "late" follows, and the id is still kept.
    // Anthropic looks at the first block only, so a thinking block in front of the text means
    // failure; its total is the sum, 12 + 3 = 15. Gemini also takes the first part, but reads its
    // total from the body: 9, not 3 + 1. A blocked prompt fails and still reports its 3 prompt
    // tokens.
    const Case cases[] = {
        { Provider::OpenAIResponses,
          R"({"id":"resp_1","output":[{"type":"reasoning","summary":[]},{"type":"message","content":[{"type":"output_text","text":"  Hi  "}]}],
              "usage":{"input_tokens":5,"output_tokens":2,"total_tokens":7}})", true, "Hi", "resp_1", 5, 2, 7 },
        { Provider::OpenAIResponses, R"({"id":"resp_2","output":[{"type":"custom_tool_call","input":"  "},{"type":"custom_tool_call","input":" yes "}]})",
          true, "yes", "resp_2", -1, -1, -1 },
        { Provider::OpenAIResponses, R"({"id":"resp_3","output":[{"type":"message","content":[{"type":"output_text","text":" "},{"type":"output_text","text":"late"}]}]})",
          false, "", "resp_3", -1, -1, -1 },
        { Provider::OpenAIResponses, R"({"output":[{"type":"function_call","name":"x"}],"usage":{"input_tokens":1}})", false, "", "", 1, 0, 0 },
        { Provider::Anthropic, R"({"content":[{"type":"text","text":" Hello "},{"type":"text","text":"more"}],"usage":{"input_tokens":12,"output_tokens":3}})",
          true, "Hello", "", 12, 3, 15 },
        { Provider::Anthropic, R"({"content":[{"type":"thinking","thinking":"hmm"},{"type":"text","text":"late"}],"usage":{"input_tokens":1,"output_tokens":1}})",
          false, "", "", 1, 1, 2 },
        { Provider::Gemini, R"({"candidates":[{"content":{"parts":[{"text":" First "},{"text":"second"}]}}],
              "usageMetadata":{"promptTokenCount":3,"candidatesTokenCount":1,"totalTokenCount":9}})", true, "First", "", 3, 1, 9 },
        { Provider::Gemini, R"({"promptFeedback":{"blockReason":"SAFETY"},"usageMetadata":{"promptTokenCount":3}})", false, "", "", 3, 0, 0 },
        { Provider::Gemini, "not json", false, "", "", -1, -1, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.body);
        // The client is a temporary that lives until the end of this statement; the result is held
        // by value, so the checks below can still read it.
        const auto r = LLMClientFactory::create (llmConfig (c.provider, "m", "https://h"))->parseResponseBody (c.body);
        EXPECT_EQ (r.success, c.success);
        EXPECT_EQ (r.text, juce::String (c.text));
        EXPECT_EQ (r.responseId, juce::String (c.responseId));
        EXPECT_EQ (r.promptTokens, c.prompt);
        EXPECT_EQ (r.completionTokens, c.completion);
        EXPECT_EQ (r.totalTokens, c.total);
        // A failure quotes the first 200 characters of the raw body, so a reply that is valid JSON
        // but has no text is reported in the same way as garbage. Success has to leave the error
        // empty.
        EXPECT_EQ (r.error, c.success ? juce::String() : "Failed to parse response: " + juce::String (c.body).substring (0, 200));
    }
}

// One streamed event per row: the text it adds, whether it ends the stream, and the failure it reports.
TEST (LlmStreamEvents, ReadPerProtocol)
{
    struct Case { Provider provider; const char* payload; const char* delta; bool finished; const char* failure; };
    // Deltas keep their spaces, as in " Hel", since trimming would join words across events. The
    // completed event repeats the whole text but adds none, or it would appear twice. An
    // incomplete reply has no error message, so its whole payload becomes the failure. Failures
    // don't set finished. Anthropic ends on message_stop, not on the stop_reason before it, while
    // a Gemini event can bring the last text and the end together. Text that isn't JSON yields
    // nothing and isn't a failure.
    const Case cases[] = {
        { Provider::OpenAIResponses, R"({"type":"response.output_text.delta","delta":"Hel"})", "Hel", false, "" },
        { Provider::OpenAIResponses, R"({"type":"response.reasoning_summary_text.delta","delta":"think"})", "", false, "" },
        { Provider::OpenAIResponses, R"({"type":"response.completed","response":{"output":[{"type":"message","content":[{"type":"output_text","text":"x"}]}]}})", "", true, "" },
        { Provider::OpenAIResponses, R"({"type":"response.failed","response":{"status":"failed","error":{"code":"server_error","message":"Model crashed"}}})", "", false, "Model crashed" },
        { Provider::OpenAIResponses, R"({"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}}})", "", false,
          R"({"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"}}})" },
        { Provider::OpenAIResponses, R"({"type":"error","code":"rate_limit","message":"Slow down"})", "", false, "Slow down" },
        { Provider::Anthropic, R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})", "Hel", false, "" },
        { Provider::Anthropic, R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"hmm"}})", "", false, "" },
        { Provider::Anthropic, R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":15}})", "", false, "" },
        { Provider::Anthropic, R"({"type":"message_stop"})", "", true, "" },
        { Provider::Anthropic, R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})", "", false, "Overloaded" },
        { Provider::Gemini, R"({"candidates":[{"content":{"role":"model","parts":[{"text":" Hel"}]},"index":0}]})", " Hel", false, "" },
        { Provider::Gemini, R"({"candidates":[{"content":{"parts":[{"text":"lo"}]},"finishReason":"STOP"}],"usageMetadata":{"totalTokenCount":4}})", "lo", true, "" },
        { Provider::Gemini, R"({"error":{"code":503,"message":"The model is overloaded.","status":"UNAVAILABLE"}})", "", false, "The model is overloaded." },
        { Provider::Gemini, "not json", "", false, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.payload);
        const auto client = LLMClientFactory::create (llmConfig (c.provider, "m", "https://h"));
        // The first argument is left empty, so the kind of event has to be found from the payload
        // alone.
        const auto e = client->readStreamEvent ({}, c.payload);
        EXPECT_EQ (e.delta, juce::String (c.delta));
        // Two ways to get the text of an event, and they have to agree on it, including the empty
        // delta of reasoning, end and error events.
        EXPECT_EQ (client->parseStreamChunk (c.payload), juce::String (c.delta));
        EXPECT_EQ (e.finished, c.finished);
        EXPECT_EQ (e.failure, juce::String (c.failure));
    }
}
