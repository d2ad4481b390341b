/*
 * Puts a running remote server under load from inside the same process and reports latency per
 * route. Sixteen client threads each hold one connection and send blocking requests, while the
 * benchmark's own thread runs the message loop that the now-playing route depends on. Each client
 * gathers its timings privately and hands them back through a future; the failure counter is the
 * one object they all write to, so it is atomic. The lists are merged after the clients finish and
 * then turned into percentiles.
 */
#include "KorvoPch.h"
#include "Remote/HttpServer.h"
#include "Utils/Engine/PlaybackEngine.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <future>

namespace
{
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

// Takes the list by value, so sorting leaves the caller's order alone. Adding 0.5 before the cut
// picks the nearest rank: 10,000 samples at 0.99 give 9899.01 + 0.5, so index 9899. An empty list
// gives 0.
double percentile (std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort (v.begin(), v.end());
    return v[(size_t) std::min<double> ((double) v.size() - 1, p * (double) (v.size() - 1) + 0.5)];
}

// 20,000 requests (ping and now-playing alternating) over 16 keep-alive connections on
// loopback; the message thread answers the now-playing hops. Reports p50/p99 per route in ms.
void BM_RemoteServerLoad (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI init;
    PlaybackEngine engine;
    engine.currentFile.filePath = "/music/bench/track.flac";
    engine.currentFile.title = "Bench";
    remote::HttpServer server;
    server.engine = &engine;
    server.port = 0; // a free loopback port, not the player's own
    if (! server.start (0))
    {
        state.SkipWithError ("server did not start");
        return;
    }
    const int port = server.getActualPort();
    constexpr int connections = 16, perConnection = 1250;

    for (auto _ : state)
    {
        // Declared ahead of the futures: one from std::async waits for its thread when destroyed,
        // so the counter outlives the clients that refer to it.
        std::atomic<int> failures { 0 };
        std::vector<std::future<std::pair<std::vector<double>, std::vector<double>>>> clients;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        for (int c = 0; c < connections; ++c)
            clients.push_back (std::async (std::launch::async, [port, &failures]
            {
                std::vector<double> ping, nowPlaying;
                asio::io_context io;
                std::unique_ptr<asio::ip::tcp::socket> socket;
                beast::flat_buffer buffer;
                for (int i = 0; i < perConnection; ++i)
                {
                    try
                    {
                        // Connects on the first turn and again after a drop, before t0 is read, so
                        // connection set-up is in no sample. Bytes left from an old connection are
                        // cleared, or they would be parsed as the next response.
                        if (socket == nullptr)
                        {
                            socket = std::make_unique<asio::ip::tcp::socket> (io);
                            socket->connect ({ asio::ip::make_address ("127.0.0.1"), (unsigned short) port });
                            socket->set_option (asio::ip::tcp::no_delay (true));
                            buffer.clear();
                        }
                        const bool isPing = (i % 2) == 0;
                        http::request<http::empty_body> req (http::verb::get, isPing ? "/api/v1/system/ping" : "/api/v1/player/nowplaying", 11);
                        req.set (http::field::host, "127.0.0.1:" + std::to_string (port));
                        const auto t0 = juce::Time::getMillisecondCounterHiRes();
                        http::write (*socket, req);
                        http::response<http::string_body> res;
                        http::read (*socket, buffer, res);
                        const auto ms = juce::Time::getMillisecondCounterHiRes() - t0;
                        // A reply other than 200 counts as a failure but still adds a sample,
                        // while a thrown error adds none. The requests counter is therefore the
                        // number of responses read, 20,000 when nothing throws.
                        if (res.result_int() != 200)
                            ++failures;
                        (isPing ? ping : nowPlaying).push_back (ms);
                        if (! res.keep_alive())
                            socket.reset();
                    }
                    catch (const std::exception&)
                    {
                        ++failures;
                        socket.reset();
                    }
                }
                return std::make_pair (ping, nowPlaying);
            }));

        auto allDone = [&]
        {
            for (auto& f : clients)
                if (f.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
                    return false;
            return true;
        };
        // Messages have to be pumped while the clients run: going straight to get() would block
        // this thread, and the now-playing requests waiting for it would get no answer.
        while (! allDone() && juce::Time::getMillisecondCounterHiRes() - started < 60000)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        std::vector<double> ping, nowPlaying;
        for (auto& f : clients)
        {
            auto [p, n] = f.get();
            ping.insert (ping.end(), p.begin(), p.end());
            nowPlaying.insert (nowPlaying.end(), n.begin(), n.end());
        }
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
        state.counters["requests"] = (double) (ping.size() + nowPlaying.size());
        state.counters["failures"] = failures.load();
        state.counters["seconds"] = seconds;
        state.counters["ping_p50_ms"] = percentile (ping, 0.50);
        state.counters["ping_p99_ms"] = percentile (ping, 0.99);
        state.counters["nowplaying_p50_ms"] = percentile (nowPlaying, 0.50);
        state.counters["nowplaying_p99_ms"] = percentile (nowPlaying, 0.99);
    }
    server.stop();
}
// One iteration is the whole load, and a further one would overwrite the counters. Real time is
// used because the work is spread over other threads, which this thread's CPU time would miss.
BENCHMARK (BM_RemoteServerLoad)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace
