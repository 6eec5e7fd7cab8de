// The main of zarnik_bench, the one binary that holds every bench/*.cpp.
//
// Ratios are taken inside one benchmark, its sides interleaved (see
// compare.h); after the usual output a table lists every such figure:
// its time per call, its ratio to its baseline, and the anchors' ratios
// to the same baseline, all from this same run.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "compare.h"

namespace {

void PrintTable() {
    const std::vector<bench::Row>& rows = bench::Rows();
    if (rows.empty()) return;
    std::printf("\n%-44s %10s  %-30s %7s  %s\n", "figure", "per call", "baseline (per call)", "ratio",
                "anchors: ratio to the same baseline");
    for (const bench::Row& row : rows) {
        char baseline[96];
        if (row.shareOfCore) {
            std::snprintf(baseline, sizeof baseline, "%s (%.3g%% core)", row.names[1].c_str(), row.seconds[1] * 100);
            std::printf("%-44s %5.3g%% core  %-30s %7.2f ", row.figure.c_str(), row.seconds[0] * 100, baseline,
                        row.ratios[0]);
        } else {
            std::snprintf(baseline, sizeof baseline, "%s (%.3g us)", row.names[1].c_str(), row.seconds[1] * 1e6);
            std::printf("%-44s %7.3g us  %-30s %7.2f ", row.figure.c_str(), row.seconds[0] * 1e6, baseline,
                        row.ratios[0]);
        }
        for (size_t i = 2; i < row.names.size(); i++) {
            if (row.shareOfCore) {
                std::printf(" %s %.3g%% core", row.names[i].c_str(), row.seconds[i] * 100);
            } else {
                std::printf(" %s %.2f", row.names[i].c_str(), row.ratios[i]);
            }
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintTable();
    return 0;
}
