// Side-by-side timing: a figure, its baseline and any anchors timed in
// turn within one benchmark, a batch of each per round, so that whatever
// the machine does meanwhile (other load, clock changes) falls on all of
// them alike. The ratios are the medians over the rounds of each round's
// own ratio; main.cpp prints them as a table after the run.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// One side: `batch(n)` runs its work n times and returns the seconds taken.
struct Side {
    std::string name;
    std::function<double(long)> batch;
};

template <typename Work>
Side Timed(std::string name, Work work) {
    return {std::move(name), [work](long count) mutable {
                auto start = std::chrono::steady_clock::now();
                for (long i = 0; i < count; i++) {
                    work();
                    benchmark::ClobberMemory();
                }
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            }};
}

// sides[0] is the figure, sides[1] its baseline, the rest anchors: each
// is reported as its time over the baseline's. Every iteration of `state`
// is one round; `figure` names the row in the table.
void Compare(benchmark::State& state, const std::string& figure, std::vector<Side> sides);

// One result of the table: a name and its per-call time (seconds), or a
// ratio against the baseline's row.
struct Row {
    std::string figure;
    std::vector<std::string> names;
    std::vector<double> seconds;  // median per call, for each side (or the share of a core, see unit)
    bool shareOfCore = false;     // seconds[] are CPU time over wall time
    std::vector<double> ratios;   // median of the rounds' ratios to sides[1]
    long rounds = 0;
};

// The rows of the benchmarks run so far, in the order they first ran.
const std::vector<Row>& Rows();
// A row measured some other way (whole processes, say); replaces one of
// the same figure.
void AddRow(Row row);

}  // namespace bench
