#include "compare.h"

#include <algorithm>

namespace bench {

namespace {

constexpr double kBatchSeconds = 50e-6;  // long enough for the clock, short enough to interleave finely

std::vector<Row>& Table() {
    static std::vector<Row> rows;
    return rows;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Calls per batch: doubled until a batch lasts kBatchSeconds.
long BatchSize(Side& side) {
    long count = 1;
    while (count < (1L << 24) && side.batch(count) < kBatchSeconds) count *= 2;
    return count;
}

}  // namespace

void Compare(benchmark::State& state, const std::string& figure, std::vector<Side> sides) {
    std::vector<long> counts;
    for (Side& side : sides) counts.push_back(BatchSize(side));
    std::vector<std::vector<double>> perCall(sides.size());
    size_t first = 0;
    for (auto _ : state) {
        std::vector<double> round(sides.size());
        // Each round starts at another side, so none always runs first.
        for (size_t k = 0; k < sides.size(); k++) {
            size_t i = (first + k) % sides.size();
            round[i] = sides[i].batch(counts[i]) / double(counts[i]);
        }
        first = (first + 1) % sides.size();
        for (size_t i = 0; i < sides.size(); i++) perCall[i].push_back(round[i]);
    }
    Row row;
    row.figure = figure;
    row.rounds = long(perCall[0].size());
    for (size_t i = 0; i < sides.size(); i++) {
        row.names.push_back(sides[i].name);
        row.seconds.push_back(Median(perCall[i]));
        std::vector<double> ratios;
        for (size_t r = 0; r < perCall[i].size(); r++) {
            if (perCall[1][r] > 0) ratios.push_back(perCall[i][r] / perCall[1][r]);
        }
        row.ratios.push_back(Median(ratios));
    }
    state.counters["ratio"] = row.ratios[0];
    for (size_t i = 2; i < sides.size(); i++) state.counters["anchor" + std::to_string(i - 1)] = row.ratios[i];
    state.SetLabel("vs " + sides[1].name);
    // Google Benchmark calls the function again with more rounds until the
    // run is long enough: the longest run stands.
    std::vector<Row>& rows = Table();
    auto found = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.figure == figure; });
    if (found == rows.end()) {
        rows.push_back(std::move(row));
    } else if (row.rounds >= found->rounds) {
        *found = std::move(row);
    }
}

const std::vector<Row>& Rows() { return Table(); }

void AddRow(Row row) {
    std::vector<Row>& rows = Table();
    auto found = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.figure == row.figure; });
    if (found == rows.end()) {
        rows.push_back(std::move(row));
    } else {
        *found = std::move(row);
    }
}

}  // namespace bench
