// One second of speaker sound with the tone changing every 10 ms, rendered
// band-limited (pc::Speaker), beside the same tones written as a plain
// square wave of 48,000 samples (what the output would be without the
// band-limiting). At most 2,000 us per call is 0.2 % of a core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "compare.h"
#include "speaker.h"

namespace {

constexpr double kTickNs = 1e9 / 1193182;

// Divisors of a tune over the audible range, 100 notes of 10 ms.
int Divisor(int note) { return 300 + (note * 2711) % 9000; }

void BM_SpeakerSecond(benchmark::State& state) {
    auto speaker = std::make_shared<pc::Speaker>();
    auto samples = std::make_shared<std::vector<int16_t>>();
    samples->reserve(pc::Speaker::kRate + 64);
    auto render = [speaker, samples] {
        speaker->reset(pc::Config{});
        samples->clear();
        for (int note = 0; note < 100; note++) {
            int divisor = Divisor(note);
            speaker->wave(note * 10'000'000ull, (divisor + 1) / 2 * kTickNs, divisor / 2 * kTickNs);
        }
        speaker->level(1'000'000'000ull, false);
        speaker->render(1'000'000'000ull + pc::Speaker::kSettleNs, *samples);
        benchmark::DoNotOptimize(samples->data());
    };
    auto plain = [samples] {
        samples->assign(pc::Speaker::kRate, 0);
        for (int n = 0; n < pc::Speaker::kRate; n++) {
            double ns = n * 1e9 / pc::Speaker::kRate;
            int note = n / 480;
            double period = Divisor(note) * kTickNs;
            double into = ns - note * 10'000'000.0;
            (*samples)[n] = into - static_cast<int64_t>(into / period) * period < period / 2 ? 24000 : 0;
        }
        benchmark::DoNotOptimize(samples->data());
    };
    bench::Compare(state, "speaker: 1 s, a new tone every 10 ms",
                   {bench::Timed("band-limited render", render), bench::Timed("plain square wave", plain)});
}
BENCHMARK(BM_SpeakerSecond);

}  // namespace
