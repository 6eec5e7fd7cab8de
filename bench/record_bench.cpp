// Video recording, headless on virtual time: spritedemo for 10,000 frames
// with the sprite moving at each, recorded to .mkv, against the same run
// not recorded, the two interleaved (process time of the child, user and
// system); and the .mkv of a still picture, in bytes per second of video.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 10000;

// Runs spritedemo headless in `folder` with `env` added; the child's
// process time in seconds, or a negative number when it failed.
double ProcessSeconds(const fs::path& folder, const std::map<std::string, std::string>& env) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("ZARNIK_DISPLAY", "headless", 1);
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        std::string program = (fs::path(ZARNIK_BINARY_DIR) / "spritedemo").string();
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

fs::path Folder(bool moving) {
    fs::path folder = fs::temp_directory_path() / ("zarnik-record-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"}) {
        fs::copy_file(fs::path(ZARNIK_SOURCE_DIR) / "assets" / name, folder / name,
                      fs::copy_options::overwrite_existing);
    }
    std::ofstream script(folder / "input.script");
    if (moving) {
        // Back and forth across the screen: the sprite moves at every frame.
        for (int n = 1; n <= kFrames; n++)
            script << "frame " << n << " mouse-move " << ((n / 100) % 2 ? -2 : 2) << " " << ((n / 60) % 2 ? -2 : 2)
                   << "\n";
    }
    script << "frame " << kFrames << " key Esc\n";
    return folder;
}

void BM_RecordMkv(benchmark::State& state) {
    fs::path folder = Folder(true);
    std::map<std::string, std::string> plain{{"ZARNIK_SCRIPT", (folder / "input.script").string()}};
    std::map<std::string, std::string> recorded = plain;
    recorded["ZARNIK_RECORD"] = (folder / "run.mkv").string();
    double withRecord = 0, without = 0;
    int rounds = 0;
    for (auto _ : state) {
        double a = ProcessSeconds(folder, plain), b = ProcessSeconds(folder, recorded);
        if (a < 0 || b < 0) {
            state.SkipWithError("spritedemo failed");
            break;
        }
        without += a, withRecord += b, rounds++;
    }
    if (rounds) {
        state.counters["recorded_cpu_s"] = withRecord / rounds;
        state.counters["plain_cpu_s"] = without / rounds;
        state.counters["ratio"] = withRecord / without;
        state.counters["mkv_bytes"] = static_cast<double>(fs::file_size(folder / "run.mkv"));
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_RecordMkv)->Iterations(3)->Unit(benchmark::kSecond);

// A still picture: the bytes of the .mkv per second of its video.
void BM_StillMkv(benchmark::State& state) {
    fs::path folder = Folder(false);
    std::map<std::string, std::string> recorded{{"ZARNIK_SCRIPT", (folder / "input.script").string()},
                                                {"ZARNIK_RECORD", (folder / "still.mkv").string()}};
    for (auto _ : state) {
        if (ProcessSeconds(folder, recorded) < 0) {
            state.SkipWithError("spritedemo failed");
            break;
        }
    }
    double seconds = kFrames / 70.0;
    state.counters["bytes_per_second"] = static_cast<double>(fs::file_size(folder / "still.mkv")) / seconds;
    fs::remove_all(folder);
}
BENCHMARK(BM_StillMkv)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
