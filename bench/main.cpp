// The main of zarnik_bench, the one binary that holds every bench/*.cpp.
//
// Ratios against a baseline: a benchmark that is to be compared with
// another one sets its label to "vs " and the baseline's full name as the
// run prints it, for example
//     state.SetLabel("vs BM_Memcpy/64000");
// After all benchmarks have run, a table lists each labelled benchmark's
// CPU time per iteration divided by its baseline's, both from this same
// run (with --benchmark_repetitions, the fastest repetition of each).
// A baseline that was filtered out of the run shows as missing.
// The common baselines, BM_Memcpy/N and BM_Memset/N for N bytes, live in
// blit_bench.cpp; add an Arg there for another size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// The console output as usual, plus the fastest time of every benchmark.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            std::string name = run.benchmark_name();
            auto found = fastest_.find(name);
            if (found == fastest_.end()) {
                order_.push_back(name);
                labels_[name] = run.report_label;
                fastest_[name] = seconds;
            } else if (seconds < found->second) {
                found->second = seconds;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const {
        const std::string prefix = "vs ";
        bool header = false;
        for (const std::string& name : order_) {
            const std::string& label = labels_.at(name);
            if (label.compare(0, prefix.size(), prefix) != 0) continue;
            std::string baseline = label.substr(prefix.size());
            if (!header) {
                std::printf("\n%-48s %-24s %8s\n", "benchmark", "baseline", "ratio");
                header = true;
            }
            auto found = fastest_.find(baseline);
            if (found == fastest_.end() || found->second <= 0) {
                std::printf("%-48s %-24s %8s\n", name.c_str(), baseline.c_str(), "missing");
            } else {
                std::printf("%-48s %-24s %8.2f\n", name.c_str(), baseline.c_str(), fastest_.at(name) / found->second);
            }
        }
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, std::string> labels_;
    std::map<std::string, double> fastest_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.PrintRatios();
    return 0;
}
