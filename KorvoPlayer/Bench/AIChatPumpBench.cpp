/*
 * Measures how a chat view forwards streamed text to its page when several streams grow at once.
 * Producer threads append pieces to fake clients on a fixed schedule, while this thread calls pump
 * and times each call. The scripts it emits are parsed back into text per stream and kind. Once
 * the view has no streams left, the threads are joined, the collected text is compared with what
 * was sent, and call rate and tick times are reported as counters.
 */
#include <benchmark/benchmark.h>
#include "AI/AIChatWindow.h"
#include "Library/MusicLibrary.h"
#include "Utils/Engine/PlaybackEngine.h"

#include <mutex>
#include <thread>

// The assistant chat's stream pump under load: three streams, each receiving 300 answer and 300
// reasoning deltas a second from its own thread for 10 s, pumped every 30 ms on this (the
// message) thread into a page sink. Goals: at most 34 page calls a second per kind and stream,
// a tick's p99 within 2 ms, and the text pushed equal to the text sent.
namespace aichatpumpbench_detail
{
struct Stream : public ChatStreamClient
{
    // Guards text and reasoning, which a producer appends to while the pump takes them. Each take
    // swaps in an empty string under the lock, so a piece is handed over once and none is lost
    // between reading and clearing.
    std::mutex lock;
    juce::String text, reasoning;
    std::atomic<bool> running { true }, finished { false };

    void setApiUrl (const juce::String&) override {}
    void setApiKey (const juce::String&) override {}
    void setModel (const juce::String&) override {}
    void setProvider (const juce::String&) override {}
    void sendRequest (const juce::String&, const juce::Array<AIChatApiClient::ChatMessage>&, const AIChatApiClient::RequestOptions&) override {}
    void cancel() override {}
    bool isRunning() const override { return running; }
    bool isFinished() const override { return finished; }
    juce::int64 getStartTimeMs() const override { return 0; }
    juce::String consumeNewText() override
    {
        const std::lock_guard<std::mutex> g (lock);
        return std::exchange (text, {});
    }
    juce::String consumeNewReasoning() override
    {
        const std::lock_guard<std::mutex> g (lock);
        return std::exchange (reasoning, {});
    }
    juce::Array<juce::var> consumeNewToolEvents() override { return {}; }
    AIChatApiClient::FinalState takeFinalState() override { return {}; }
};
} // namespace aichatpumpbench_detail

static void BM_AIChatPumpThreeStreams (benchmark::State& state)
{
    namespace D = aichatpumpbench_detail;
    // Static, so JUCE is initialised once and outlives the engine, the library and the view.
    static juce::ScopedJuceInitialiser_GUI init;
    PlaybackEngine engine;
    MusicLibrary library;
    for (auto _ : state)
    {
        AIChatWindow::ChatWebView view (engine, library);
        std::vector<D::Stream*> streams;
        view.makeClient = [&streams]() -> std::unique_ptr<ChatStreamClient>
        {
            auto s = std::make_unique<D::Stream>();
            // The view owns the client; the raw pointer lets a producer feed it. Producers pair
            // streams[i] with rids[i], so clients have to be created in the order of the sendChat
            // calls.
            streams.push_back (s.get());
            return s;
        };
        std::map<juce::String, juce::String> pushed;
        std::map<juce::String, int> calls;
        view.pageScriptSink = [&] (const juce::String& script)
        {
            // Takes what lies between the first bracket and the script's last character, so a
            // script must end with its closing bracket. An argument with rid a and type content is
            // collected under a/content, the key the producers use for sent.
            const auto arg = juce::JSON::parse (script.fromFirstOccurrenceOf ("(", false, false).dropLastCharacters (1));
            const auto key = arg["rid"].toString() + "/" + arg["type"].toString();
            ++calls[key];
            pushed[key] << arg["text"].toString();
        };
        view.readSetting = [] (const juce::String&) { return juce::String(); };
        view.readStoredKey = [] { return juce::String(); };
        for (const char* rid : { "a", "b", "c" })
            view.sendChat ({ juce::var(), juce::var(), rid });

        constexpr int seconds = 10, perSecond = 300;
        std::map<juce::String, juce::String> sent;
        std::mutex sentLock;
        std::vector<std::thread> producers;
        const char* rids[] = { "a", "b", "c" };
        for (size_t i = 0; i < streams.size(); ++i)
            producers.emplace_back ([s = streams[i], rid = juce::String (rids[i]), &sent, &sentLock]
            {
                juce::String allText, allReasoning;
                const auto start = juce::Time::getMillisecondCounterHiRes();
                for (int n = 0; n < seconds * perSecond; ++n)
                {
                    // Each due time is counted from the start, so delays do not add up: piece 3 is
                    // due at 10 ms and piece 300 at 1000 ms.
                    const auto due = start + n * 1000.0 / perSecond;
                    while (juce::Time::getMillisecondCounterHiRes() < due)
                        std::this_thread::sleep_for (std::chrono::microseconds (200));
                    const auto piece = "tok" + juce::String (n) + " ";
                    {
                        const std::lock_guard<std::mutex> g (s->lock);
                        s->text << piece;
                        s->reasoning << "r" << piece;
                    }
                    allText << piece;
                    allReasoning << "r" << piece;
                }
                // Both flags change after the last append, and finished comes first, so whoever
                // sees the stream stopped also sees it finished.
                s->finished = true;
                s->running = false;
                const std::lock_guard<std::mutex> g (sentLock);
                sent[rid + "/content"] = allText;
                sent[rid + "/reasoning"] = allReasoning;
            });

        std::vector<double> tickMs;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        // Runs until the view has dropped its streams, not for a fixed time. A late tick is
        // followed by the next without sleeping, as due times are multiples of 30 ms from the
        // start.
        for (int tick = 1; view.numStreams() > 0; ++tick)
        {
            const auto due = start + tick * 30.0;
            while (juce::Time::getMillisecondCounterHiRes() < due)
                std::this_thread::sleep_for (std::chrono::microseconds (300));
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            view.pump();
            tickMs.push_back (juce::Time::getMillisecondCounterHiRes() - t0);
        }
        const double elapsedS = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        // The joins must come before sent is read below without its lock.
        for (auto& p : producers)
            p.join();

        std::sort (tickMs.begin(), tickMs.end());
        int worstCalls = 0;
        bool equal = true;
        for (const auto& [key, text] : sent)
        {
            // A key that was never pushed reads as 0 calls and an empty text, so it counts as
            // unequal.
            worstCalls = juce::jmax (worstCalls, calls[key]);
            equal = equal && pushed[key] == text;
        }
        state.counters["calls_per_s_per_kind_max"] = worstCalls / elapsedS;
        state.counters["tick_p50_ms"] = tickMs[tickMs.size() / 2];
        // With 334 ticks the index is 330.66 cut to 330, the fourth largest time.
        state.counters["tick_p99_ms"] = tickMs[(size_t) ((double) tickMs.size() * 0.99)];
        state.counters["tick_max_ms"] = tickMs.back();
        state.counters["text_equal"] = equal ? 1 : 0;
        if (! equal)
            state.SkipWithError ("the text pushed differs from the text sent");
    }
}
// One iteration already lasts about 10 s, and wall time is reported because the threads mostly
// sleep.
BENCHMARK (BM_AIChatPumpThreeStreams)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
