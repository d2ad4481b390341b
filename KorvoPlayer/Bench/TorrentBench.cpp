#include <benchmark/benchmark.h>
#include "Torrent/Sha1.h"

namespace
{
// Piece verification: every downloaded byte is hashed once. The rate shows as bytes_per_second.
void BM_TorrentSha1Piece (benchmark::State& state)
{
    std::string piece (size_t (state.range (0)), '\0');
    uint32_t seed = 1;
    for (auto& c : piece)
        c = char ((seed = seed * 1664525u + 1013904223u) >> 24);

    for (auto _ : state)
        benchmark::DoNotOptimize (torrent::sha1Raw (piece));

    state.SetBytesProcessed (int64_t (state.iterations()) * state.range (0));
}
BENCHMARK (BM_TorrentSha1Piece)->Arg (16 * 1024)->Arg (4 * 1024 * 1024);
} // namespace
