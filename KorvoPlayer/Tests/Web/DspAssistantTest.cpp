// The web DSP page's assistant on a scripted chat client: the request built from the page's
// config, messages and the stored settings; chunks relayed in order; the end always delivered;
// the stored key never sent to an address the page names.
#include "WebTestSupport.h"
#include "UI/WebViewDSPComponent.h"
#include "Support/LlmTestKit.h"

namespace dspassistanttest
{
// A client whose worker is the test: it appends text and sets the flags itself.
struct ScriptedClient : public korvotest::RecordingChatClient<DspChatClient>
{
    // Sits behind a shared_ptr because the page owns the client made for it: the test keeps its
    // own handle in Rig::client and can still read the record after that client is gone. Clients
    // made by one Rig all use the same Shared, so its counts run on across requests.
    struct Shared : public korvotest::RecordedChatRequest
    {
        int requests = 0, cancels = 0;
        bool running = false, finished = false;
        juce::String text, reasoning, error;
        juce::int64 startMs = 0;
        // Ends the request inside the first finished-flag read that sees it unfinished: the
        // worker finishing between the pump's two reads.
        bool endDuringFinishedRead = false;
    };
    std::shared_ptr<Shared> s;

    explicit ScriptedClient (std::shared_ptr<Shared> shared) : s (std::move (shared)) {}

    korvotest::RecordedChatRequest& recorded() override { return *s; }
    // Starts each request with a blank reply, so a test must fill text, reasoning, error and the
    // flags after sendAiChat; anything set earlier is wiped here.
    void requestRecorded() override
    {
        ++s->requests;
        s->text = s->reasoning = s->error = {};
        s->running = true;
        s->finished = false;
        s->startMs = juce::Time::currentTimeMillis();
    }
    // Counts the call and changes nothing else: running stays true and pending text stays pending,
    // so a test can check what the page relays after it has given up on a request.
    void cancel() override { ++s->cancels; }
    bool isRunning() const override { return s->running; }
    bool isFinished() const override
    {
        // Works once per arming. With "last" pending, this read makes the text "last end", sets
        // finished, clears running and still answers false; the next read answers true.
        if (s->endDuringFinishedRead && ! s->finished)
        {
            s->endDuringFinishedRead = false;
            s->text << " end";
            s->finished = true;
            s->running = false;
            return false;
        }
        return s->finished;
    }
    juce::int64 getStartTimeMs() const override { return s->startMs; }
    // Takes the text and leaves an empty string, so a second pump without new text finds nothing
    // to relay. Reasoning and error are handed over the same way.
    juce::String consumeNewText() override { return std::exchange (s->text, {}); }
    juce::String consumeNewReasoning() override { return std::exchange (s->reasoning, {}); }
    juce::String takeError() override { return std::exchange (s->error, {}); }
};

struct Rig
{
    // The assistant is tested without an engine: a null engine pointer and an empty effect bank
    // are enough for the calls made here.
    WebViewDSPComponent page { nullptr, DspEffectBank {} };
    std::shared_ptr<ScriptedClient::Shared> client = std::make_shared<ScriptedClient::Shared>();
    std::map<juce::String, juce::String> settings { { "aiChat_url", "https://stored.example/v1" }, { "aiChat_model", "m1" },
                                                    { "aiChat_provider", "openai-chat" } };
    // Read through the callback at the time of asking, so a test can empty it after the Rig is
    // built and the same page sees the change.
    juce::String storedKey = "stored-key-123";
    juce::StringArray scripts;

    Rig()
    {
        page.makeChatClient = [this] { return std::make_unique<ScriptedClient> (client); };
        // Looks the key up with count first because operator[] on a map would insert a missing
        // one; an unknown setting reads as an empty string.
        page.readSetting = [this] (const juce::String& k) { return settings.count (k) ? settings[k] : juce::String(); };
        page.readStoredKey = [this] { return storedKey; };
        page.pageScriptSink = [this] (const juce::String& s) { scripts.add (s); };
    }

    // The page calls made since the last look, as (function, argument).
    std::vector<std::pair<juce::String, juce::var>> calls()
    {
        std::vector<std::pair<juce::String, juce::var>> out;
        for (auto& s : scripts)
        {
            // Splits a script shaped like `x && f({"a":1})` into "f" and the parsed object. The
            // name lies between the first "&& " and the next bracket, the argument between the
            // script's first bracket and its last character. This needs the call's bracket to be
            // the first in the script and nothing to follow the closing one; brackets inside the
            // argument do no harm.
            const auto name = s.fromFirstOccurrenceOf ("&& ", false, false).upToFirstOccurrenceOf ("(", false, false);
            out.emplace_back (name, juce::JSON::parse (s.fromFirstOccurrenceOf ("(", false, false).dropLastCharacters (1)));
        }
        // Each look empties the list, so a later look shows only what happened after it.
        scripts.clear();
        return out;
    }
};

// Takes any JSON value, not just objects: the tests also pass arrays and a bare string through it.
juce::var obj (const juce::String& json) { return juce::JSON::parse (json); }

TEST (DspAssistant, ChunksInOrderAndOneEnd)
{
    Rig r;
    r.page.sendAiChat ({ obj ("{}"), obj (R"([{"role":"user","content":"warm it up"}])") });
    ASSERT_EQ (1, r.client->requests);
    EXPECT_TRUE (r.page.isAiChatActive());

    // Reasoning and text wait for the same pump, which must relay the reasoning first.
    r.client->reasoning = "thinking";
    r.client->text = "Hel";
    r.page.pumpAiChat();
    r.client->text = "lo";
    r.page.pumpAiChat();
    r.page.pumpAiChat(); // nothing new: no call
    r.client->text = "!";
    // The last piece and the end arrive together, so one pump has to deliver "!" and then the done
    // call.
    r.client->finished = true;
    r.client->running = false;
    r.page.pumpAiChat();
    r.page.pumpAiChat(); // ended: nothing more

    const auto calls = r.calls();
    // One reasoning chunk, three content chunks and one done call; the two pumps with nothing to
    // tell add none. Fatal on mismatch, because the entries are indexed below.
    ASSERT_EQ (5u, calls.size());
    const std::pair<const char*, const char*> expected[] = { { "reasoning", "thinking" }, { "content", "Hel" }, { "content", "lo" }, { "content", "!" } };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ ("__dspAiOnChunk", calls[i].first);
        EXPECT_EQ (juce::String (expected[i].first), calls[i].second["type"].toString());
        EXPECT_EQ (juce::String (expected[i].second), calls[i].second["text"].toString());
    }
    EXPECT_EQ ("__dspAiOnDone", calls[4].first);
    // A normal end leaves the error property out altogether, not merely empty.
    EXPECT_FALSE (calls[4].second.hasProperty ("error"));
    EXPECT_GE ((juce::int64) calls[4].second["elapsedMs"], 0);
    EXPECT_FALSE (r.page.isAiChatActive());
}

TEST (DspAssistant, EndBetweenTheFlagReadsIsStillDelivered)
{
    Rig r;
    r.page.sendAiChat ({ obj ("{}"), obj (R"([{"role":"user","content":"q"}])") });
    r.client->text = "last";
    r.client->error = "Error: stream cut";
    r.client->endDuringFinishedRead = true;
    r.page.pumpAiChat();
    const auto calls = r.calls();
    ASSERT_EQ (2u, calls.size());
    // One chunk holding both parts means the text was taken after the flag read that added " end".
    EXPECT_EQ ("last end", calls[0].second["text"].toString());
    EXPECT_EQ ("__dspAiOnDone", calls[1].first);
    EXPECT_EQ ("Error: stream cut", calls[1].second["error"].toString());
    EXPECT_FALSE (r.page.isAiChatActive());
}

TEST (DspAssistant, RequestFromConfigMessagesAndStoredSettings)
{
    struct Case
    {
        const char* name;
        const char* config;
        bool storedKey;
        const char* url;   // nullptr: no request
        const char* key;
    };
    const Case cases[] = {
        { "stored values", "{}", true, "https://stored.example/v1", "stored-key-123" },
        { "stored address named", R"({"url":"https://stored.example/v1"})", true, "https://stored.example/v1", "stored-key-123" },
        { "other address, no key", R"({"url":"http://127.0.0.1:9/steal"})", true, nullptr, nullptr },
        { "other address, own key", R"({"url":"http://127.0.0.1:9/v1","apiKey":"page-key"})", true, "http://127.0.0.1:9/v1", "page-key" },
        { "no key anywhere", "{}", false, nullptr, nullptr },
        { "config not an object", R"("just text")", true, "https://stored.example/v1", "stored-key-123" },
    };
    for (auto& c : cases)
    {
        // A new Rig for each case, so the request count starts at zero and the stored key is back
        // in place.
        Rig r;
        if (! c.storedKey)
            r.storedKey = {};
        // Only the config is passed; the missing message list must reach the client as an empty
        // one.
        r.page.sendAiChat ({ obj (c.config) });
        const auto calls = r.calls();
        if (c.url == nullptr)
        {
            EXPECT_EQ (0, r.client->requests) << c.name;
            // The key is checked as well as the count, so a refused address leaves no trace of the
            // stored key in the client's record.
            EXPECT_TRUE (r.client->key.isEmpty()) << c.name;
            ASSERT_EQ (1u, calls.size()) << c.name;
            EXPECT_EQ (juce::String (WebViewDSPComponent::noCredentialsError), calls[0].second["error"].toString()) << c.name;
            EXPECT_FALSE (r.page.isAiChatActive());
            continue;
        }
        EXPECT_EQ (1, r.client->requests) << c.name;
        EXPECT_EQ (juce::String (c.url), r.client->url) << c.name;
        EXPECT_EQ (juce::String (c.key), r.client->key) << c.name;
        EXPECT_EQ ("m1", r.client->model) << c.name;
        EXPECT_EQ ("openai-chat", r.client->options.provider) << c.name;
        EXPECT_EQ ("You are a helpful assistant.", r.client->systemPrompt) << c.name;
        EXPECT_TRUE (r.client->messages.isEmpty()) << c.name;
        // Sending makes no page call by itself; replies go out from pumpAiChat.
        EXPECT_TRUE (calls.empty()) << c.name;
    }

    // Numbers only where numbers belong; messages that are objects, an empty role as the user.
    Rig r;
    // The temperature is a string and so ignored, leaving 1.0; 1000.7 is cut to 1000, not rounded
    // to 1001. Of the four list entries, 5 and "text" are dropped, which leaves two messages.
    r.page.sendAiChat ({ obj (R"({"temperature":"0.5","maxTokens":1000.7,"systemPrompt":"Be brief.","model":"m2"})"),
                         obj (R"([5, {"role":"","content":"hi"}, "text", {"role":"assistant","content":"yo"}])") });
    EXPECT_DOUBLE_EQ (1.0, r.client->options.temperature);
    EXPECT_EQ (1000, r.client->options.maxTokens);
    EXPECT_EQ ("Be brief.", r.client->systemPrompt);
    EXPECT_EQ ("m2", r.client->model);
    ASSERT_EQ (2, r.client->messages.size());
    EXPECT_EQ ("user", r.client->messages[0].role);
    EXPECT_EQ ("hi", r.client->messages[0].content);
    EXPECT_EQ ("assistant", r.client->messages[1].role);
    // Sent on the same page without maxTokens: the default 32768 shows that the 1000 of the
    // previous request does not carry over.
    r.page.sendAiChat ({ obj (R"({"temperature":0.25})") });
    EXPECT_DOUBLE_EQ (0.25, r.client->options.temperature);
    EXPECT_EQ (32768, r.client->options.maxTokens);

    // A send without credentials while a reply streams ends the relay.
    r.storedKey = {};
    // Set before the send on purpose: a refused send never reaches requestRecorded, so "late" is
    // still waiting when the pump runs.
    r.client->text = "late";
    r.page.sendAiChat ({ obj ("{}") });
    // Discards the refusal's own call, so the check below sees only what the pump adds.
    r.calls();
    r.page.pumpAiChat();
    EXPECT_TRUE (r.calls().empty());
}

TEST (DspAssistant, ConfigNeverCarriesTheAddressOrKey)
{
    Rig r;
    r.page.getAiConfig();
    auto calls = r.calls();
    ASSERT_EQ (1u, calls.size());
    EXPECT_EQ ("__dspAiOnConfig", calls[0].first);
    EXPECT_TRUE ((bool) calls[0].second["available"]);
    EXPECT_EQ ("m1", calls[0].second["model"].toString());
    // The whole answer is searched as text, so the address or key would be found under any
    // property name.
    const auto text = juce::JSON::toString (calls[0].second);
    EXPECT_FALSE (text.contains ("stored.example"));
    EXPECT_FALSE (text.contains ("stored-key"));

    r.storedKey = {};
    r.page.getAiConfig();
    calls = r.calls();
    EXPECT_FALSE ((bool) calls[0].second["available"]);

    // Stop while nothing runs only cancels the idle client.
    r.page.stopAiChat();
    // No done call may reach the page for a chat that was never started.
    EXPECT_TRUE (r.calls().empty());
}
} // namespace dspassistanttest
