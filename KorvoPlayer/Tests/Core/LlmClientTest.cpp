/*
 * Hands literal input to the provider factory, the tool-argument converter, the OpenAI Chat client
 * and the stream helpers, and compares what comes back. Table tests loop over rows with EXPECT
 * checks that print the row's input, so one bad row doesn't hide the next. Request building is
 * checked another way: lambdas fill in a ProviderConfig and a Request, and expectLlmGolden holds
 * the outcome against a JSON fixture, so the expected bodies live outside the code and have to
 * change along with it.
 */
#include "AI/LlmClient.h"
#include "AI/OpenAIChatClient.h"
#include "AI/LlmStreamUtil.h"
#include "Support/LlmTestKit.h"

#include <gtest/gtest.h>

using namespace llm;

namespace llmclient_detail
{
// Malformed text gives a void var, not an exception, so a typo in a JSON literal shows up later as
// a mismatch in the test that used it.
juce::var parse (const juce::String& text)
{
    return juce::JSON::parse (text);
}

// The default base already ends in /v1. Cases that need another host call this again and replace
// the whole config, so such a call has to come before any single field is set.
ProviderConfig chatConfig (const juce::String& model, const juce::String& base = "https://api.example.com/v1")
{
    return korvotest::llmConfig (Provider::OpenAIChat, model, base);
}
} // namespace llmclient_detail

using namespace llmclient_detail;

// An explicit protocol name beats URL and model: "Anthropic" with an OpenAI URL and gpt-5 still
// gives Anthropic. The plain name "openai" leaves the choice to the model, where O3-mini gives
// Responses but gpt-4o-o1 stays on Chat, because o1 at the end of a name doesn't count. With no
// name the URL decides, and an "anthropic" path segment on a proxy is enough. A gpt-5 model on a
// local address stays on Chat.
TEST (LlmFactory, DetectsTheProtocol)
{
    struct Case { const char* name; const char* url; const char* model; Provider expected; };
    const Case cases[] = {
        { "Anthropic", "https://api.openai.com/v1", "gpt-5", Provider::Anthropic },
        { "openai-RESPONSES", "http://localhost:1234", "llama", Provider::OpenAIResponses },
        { "gemini", "", "", Provider::Gemini },
        { "openai-chat", "https://api.openai.com/v1", "o3-mini", Provider::OpenAIChat },
        { "openai", "https://API.OPENAI.COM/v1", "O3-mini", Provider::OpenAIResponses },
        { "openai", "https://api.openai.com/v1", "gpt-4o-o1", Provider::OpenAIChat },
        { "openai", "https://api.openai.com/v1", "gpt-4o", Provider::OpenAIChat },
        { "", "https://proxy.example.com/anthropic/v1", "claude", Provider::Anthropic },
        { "", "https://api.anthropic.com", "claude", Provider::Anthropic },
        { "", "https://generativelanguage.googleapis.com/v1beta", "gemini-2.5-pro", Provider::Gemini },
        { "", "http://127.0.0.1:11434/v1", "gpt-5", Provider::OpenAIChat },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LLMClientFactory::detectProvider (c.name, c.url, c.model), c.expected) << c.name << " " << c.url << " " << c.model;
}

TEST (LlmFactory, NormalisesTheBaseUrl)
{
    struct Case { const char* url; Provider provider; const char* expected; };
    // The first row shows the steps together: outer spaces and trailing slashes go, then the
    // endpoint path goes whatever its case, which leaves /v1. Chat adds /v1 unless the URL ends in
    // a version such as v1 or v2; v1beta and a bare v don't count, hence /v1beta/v1. The Responses
    // row loses its endpoint and gets no /v1 in return. For Gemini a URL with a scheme shrinks to
    // scheme, host and port, while one without a scheme keeps its path and loses only the final
    // slash.
    const Case cases[] = {
        { "  https://api.example.com/v1/Chat/Completions//  ", Provider::OpenAIChat, "https://api.example.com/v1" },
        { "https://api.example.com", Provider::OpenAIChat, "https://api.example.com/v1" },
        { "https://api.example.com/", Provider::OpenAIChat, "https://api.example.com/v1" },
        { "https://api.example.com/v1beta", Provider::OpenAIChat, "https://api.example.com/v1beta/v1" },
        { "https://api.example.com/v2", Provider::OpenAIChat, "https://api.example.com/v2" },
        { "https://api.example.com/v", Provider::OpenAIChat, "https://api.example.com/v/v1" },
        { "https://api.anthropic.com/v1/messages", Provider::Anthropic, "https://api.anthropic.com/v1" },
        { "https://api.example.com/responses", Provider::OpenAIResponses, "https://api.example.com" },
        { "localhost", Provider::OpenAIChat, "localhost/v1" },
        { "https://generativelanguage.googleapis.com/v1beta/models", Provider::Gemini, "https://generativelanguage.googleapis.com" },
        { "http://127.0.0.1:9000/x/chat/completions", Provider::Gemini, "http://127.0.0.1:9000" },
        { "generativelanguage.googleapis.com/v1beta/", Provider::Gemini, "generativelanguage.googleapis.com/v1beta" },
        { "https://host.example", Provider::Gemini, "https://host.example" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (LLMClientFactory::normalizeBaseUrl (c.url, c.provider), juce::String (c.expected)) << c.url;
}

TEST (LlmFactory, CreatesTheClientOfEachProtocol)
{
    auto config = chatConfig ("m");
    // ASSERT, not EXPECT, because the next line dereferences the result of the same call.
    ASSERT_NE (LLMClientFactory::create (config), nullptr);
    EXPECT_EQ (LLMClientFactory::create (config)->getName(), "OpenAI Chat");
    // Numbers that stand for no protocol, as a cast from a stored integer could produce. The
    // factory answers with null instead of falling back to some default client, so callers have to
    // check for it.
    for (int outside : { 4, -1 })
    {
        config.provider = (Provider) outside;
        EXPECT_EQ (LLMClientFactory::create (config), nullptr);
    }
}

TEST (LlmFactory, ToolArgumentsToVar)
{
    auto object = parse (R"({"a": 1})");
    EXPECT_EQ (toJson (toolArgsToVar (object)), R"({"a": 1})");
    // Same pointer, so an object passes through uncopied and a change made through the result also
    // shows in the argument.
    EXPECT_EQ (toolArgsToVar (object).getDynamicObject(), object.getDynamicObject());
    EXPECT_EQ (toJson (toolArgsToVar (" {\"b\" : [1,2]} ")), R"({"b": [1, 2]})");
    // An array that is already parsed passes through, but the text "[1, 2]" in the list below
    // becomes void: text has to hold an object to be accepted. Blank text, plain numbers and void
    // give void too, so the caller has one result to test for.
    EXPECT_TRUE (toolArgsToVar (parse ("[1]")).isArray());
    // The last: arguments a model nested a million deep, which the parser would run out of stack on.
    for (const auto& v : { juce::var ("  "), juce::var ("[1, 2]"), juce::var ("not json"), juce::var ("3"), juce::var (3), juce::var(),
                           juce::var (korvotest::deeplyNestedJson (1000000)) })
        EXPECT_TRUE (toolArgsToVar (v).isVoid()) << v.toString();
}

// Body, URL and headers of each case against the fixture written from the API reference.
TEST (OpenAIChatRequests, MatchGoldenFixtures)
{
    const std::vector<korvotest::LlmGoldenCase> cases = {
        { "empty_request", [] (ProviderConfig&, Request&) {} },
        { "tool_turns", [] (ProviderConfig& c, Request& r)
          {
              c.userAgent = "KorvoPlayer/1.0";
              r.systemPrompt = "You control a music player.";
              r.temperature = 0.5f;
              // One call carries its arguments as oddly spaced text and the other has none, which
              // pins how each form is written into the body.
              juce::Array<juce::var> calls { korvotest::llmToolCall ("call_1", "now_playing", "{ \"detail\" : 1 }"), korvotest::llmToolCall ("call_2", "queue", {}) };
              // Message fields are positional: role, text, tool calls, call id, tool name, images.
              // The second tool result has an empty call id although call_2 exists, so the fixture
              // also fixes what is sent for a result that names its tool only.
              r.messages = { { "user", "What is playing?" },
                             { "assistant", "", calls },
                             { "tool", "Song A by Artist B", {}, "call_1", "now_playing" },
                             { "tool", "[]", {}, "", "queue" },
                             { "assistant", "Song A is playing." } };
              auto def = makeObject();
              setMember (def, "name", "now_playing");
              setMember (def, "description", "The current track");
              setMember (def, "parameters", parse (R"({"type": "object", "properties": {"detail": {"type": "integer"}}})"));
              // A tool with just a name, to pin the output when description and parameters are
              // absent.
              auto bare = makeObject();
              setMember (bare, "name", "queue");
              r.tools = juce::Array<juce::var> { def, bare };
          } },
        { "images", [] (ProviderConfig& c, Request& r)
          {
              // Replaces the config as a whole, so the key has to be cleared after this line, not
              // before it.
              c = chatConfig ("local-model", "http://127.0.0.1:8080/v1");
              c.apiKey = "";
              r.systemPrompt = "Describe covers.";
              r.messages = { { "user", "", {}, {}, {}, juce::Array<juce::var> { korvotest::llmImage ("image/png", "iVBORw0KGgo=") } },
                             { "assistant", "A red square." } };
              r.prompt = "And this one?";
              // Images of the current prompt travel apart from those in the history. The first has
              // an empty MIME type, so the fixture shows what is written in its place.
              r.images = juce::Array<juce::var> { korvotest::llmImage ("", "/9j/4AAQ"), korvotest::llmImage ("image/webp", "UklGRg==") };
          } },
        { "reasoning_low_with_ceiling", [] (ProviderConfig& c, Request& r)
          {
              c = chatConfig ("gpt-5-mini", "https://api.openai.com/v1");
              c.omitTemperature = true;
              c.reasoningEffort = "low";
              c.maxTokens = 4096;
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
        { "reasoning_none", [] (ProviderConfig& c, Request& r)
          {
              c = chatConfig ("gpt-5-mini", "https://api.openai.com/v1");
              c.omitTemperature = true;
              c.reasoningEffort = "none";
              c.maxTokens = 4096;
              // Both ceilings are set, 4096 in the config and 100 in the request, so the fixture
              // shows which one reaches the body.
              r.maxTokens = 100;
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
        { "substring_o1_model", [] (ProviderConfig& c, Request& r)
          {
              // Here o1 sits in the middle of the name, behind a vendor prefix, and a reasoning
              // effort is set as well.
              c.model = "vendor/gpt-o1-preview";
              c.reasoningEffort = "high";
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
        { "glm_thinking_off", [] (ProviderConfig& c, Request& r)
          {
              // Upper case here and lower case in the next case, so model matching that depends on
              // case would show up.
              c.model = "GLM-4.6";
              c.reasoningEffort = "none";
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
        { "glm_thinking_on", [] (ProviderConfig& c, Request& r)
          {
              c.model = "glm-4.6";
              c.reasoningEffort = "medium";
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
        { "grammar_and_schema", [] (ProviderConfig& c, Request& r)
          {
              // A grammar at both levels, a schema and two ceilings at once: the fixture records
              // which of the competing settings win.
              c.grammar = "root ::= \"yes\" | \"no\"";
              r.grammar = "ignored ::= \"x\"";
              r.maxTokens = 100;
              c.maxTokens = 4096;
              r.responseSchema = parse (R"({"type": "object", "properties": {"answer": {"type": "string"}}})");
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
        { "openrouter_headers", [] (ProviderConfig& c, Request& r)
          {
              c = chatConfig ("anthropic/claude-sonnet-4", "https://openrouter.ai/api/v1");
              c.userAgent = "KorvoPlayer/1.0";
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
        { "streaming", [] (ProviderConfig&, Request& r)
          {
              r.maxTokens = 100;
              r.responseSchema = parse (R"({"type": "object"})");
              r.systemPrompt = "S";
              r.prompt = "Hi";
          } },
    };

    // The callback looks at the raw text of streaming bodies, so it also pins key order and line
    // layout: the two stream members have to come last, in exactly this form.
    korvotest::expectLlmGolden ("openai_chat_requests.json", chatConfig ("gpt-4o-mini"), cases, [] (bool streaming, const juce::String& body)
    {
        if (streaming)
            EXPECT_TRUE (body.endsWith (",\n\"stream\": true,\n\"stream_options\": {\"include_usage\": true}\n}")) << body;
    });
}

TEST (OpenAIChatReplies, ParsesTextUsageAndFailures)
{
    const OpenAIChatClient client (chatConfig ("m"));
    auto ok = client.parseResponseBody (R"({"id":"x","choices":[{"message":{"role":"assistant","content":"  Hello  "}}],
                                            "usage":{"prompt_tokens":12,"completion_tokens":3,"total_tokens":15}})");
    EXPECT_TRUE (ok.success);
    EXPECT_EQ (ok.text, "Hello");
    EXPECT_EQ (ok.promptTokens, 12);
    EXPECT_EQ (ok.completionTokens, 3);
    EXPECT_EQ (ok.totalTokens, 15);
    // The body has the id "x", yet none is reported: a Chat reply offers no id to continue from.
    EXPECT_TRUE (ok.responseId.isEmpty());

    // Usage is read even when the reply has no text. Once a usage block exists a missing count
    // becomes 0, whereas the garbage body below, with no usage at all, reports -1.
    auto empty = client.parseResponseBody (R"({"choices":[],"usage":{"prompt_tokens":5}})");
    EXPECT_FALSE (empty.success);
    EXPECT_EQ (empty.promptTokens, 5);
    EXPECT_EQ (empty.completionTokens, 0);
    EXPECT_TRUE (empty.error.startsWith ("Failed to parse response: {\"choices\""));

    // 1006 characters long, so the error has to be cut: it quotes the first 200, that is "<html>"
    // and 194 of the x's.
    const auto longBody = "<html>" + juce::String::repeatedString ("x", 1000);
    auto garbage = client.parseResponseBody (longBody);
    EXPECT_FALSE (garbage.success);
    EXPECT_EQ (garbage.totalTokens, -1);
    EXPECT_EQ (garbage.error, "Failed to parse response: " + longBody.substring (0, 200));
}

TEST (LlmStreamUtil, SseLinesErrorsAndReasoning)
{
    struct LineCase { const char* line; bool isData, isDone; const char* data; bool hasJson; };
    // The "data:" prefix matches in any case and the space after it is optional, but the end
    // marker has to be exactly [DONE]. A bare "data:" is still a data line with an empty payload,
    // while JSON without the prefix is not data.
    const LineCase lines[] = {
        { "data: [DONE]", true, true, "[DONE]", false },
        { "data:[DONE]", true, true, "[DONE]", false },
        { "data: [done]", true, false, "[done]", false },
        { "DATA: {\"a\":1}", true, false, "{\"a\":1}", true },
        { "data:", true, false, "", false },
        { "event: message_start", false, false, "", false },
        { ": keep-alive", false, false, "", false },
        { "{\"choices\":[]}", false, false, "", false },
        { "", false, false, "", false },
    };
    for (const auto& c : lines)
    {
        const auto l = LlmStreamUtil::parseSseLine (c.line);
        EXPECT_EQ (l.isData, c.isData) << c.line;
        EXPECT_EQ (l.isDone, c.isDone) << c.line;
        EXPECT_EQ (l.data, juce::String (c.data)) << c.line;
        EXPECT_EQ (isJsonObject (l.json), c.hasJson) << c.line;
    }

    struct TextCase { const char* json; const char* error; const char* reasoning; };
    // An error message is taken only from a string at error.message; a plain string or a bare code
    // yields nothing. For reasoning, a null reasoning_content falls through to the event type and
    // gives "r2", but an empty string counts as present and ends the search with "".
    const TextCase texts[] = {
        { R"({"error":{"message":"Bad key","type":"auth"}})", "Bad key", "" },
        { R"({"error":"plain"})", "", "" },
        { R"({"error":{"code":5}})", "", "" },
        { R"({"choices":[{"delta":{"reasoning_content":"think"}}]})", "", "think" },
        { R"({"choices":[{"delta":{"reasoning_content":null}}],"type":"response.reasoning_text.delta","delta":"r2"})", "", "r2" },
        { R"({"choices":[{"delta":{"reasoning_content":""}}],"type":"response.reasoning_text.delta","delta":"r2"})", "", "" },
        { R"({"type":"response.reasoning_summary_text.delta","delta":"sum"})", "", "sum" },
        { R"({"type":"content_block_delta","delta":{"type":"thinking_delta","thinking":"hmm"}})", "", "hmm" },
        { R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"hi"}})", "", "" },
    };
    // Both helpers run on each row, so an error payload must also yield no reasoning and a
    // reasoning payload no error.
    for (const auto& c : texts)
    {
        const auto json = parse (c.json);
        EXPECT_EQ (LlmStreamUtil::errorMessageFrom (json), juce::String (c.error)) << c.json;
        EXPECT_EQ (LlmStreamUtil::reasoningDeltaFrom (json), juce::String (c.reasoning)) << c.json;
    }
}
