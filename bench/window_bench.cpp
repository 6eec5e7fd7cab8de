// The window's whole present, as whole processes on a virtual X server of
// their own (Xvfb, no GPU; SDL's GL renderer is Mesa's on the CPU there):
// spritedemo with the mouse moving every frame (a script moves it), beside
// a bare SDL2 loop that uploads a 320x200 texture, changed every frame, and
// presents it at the same scale. Each side runs in turn, three times; the
// figure is the CPU time of the program (and of the X server) over wall
// time while it runs, after a second to settle. Skipped without Xvfb.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "compare.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kSettle = 1500ms;
constexpr auto kMeasure = 3s;

double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    unsigned long utime = 0, stime = 0;
    std::sscanf(text.c_str() + end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Xvfb on a display number of its own choosing.
pid_t StartXvfb(std::string& display) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string fd = std::to_string(fds[1]);
        std::freopen("/dev/null", "w", stderr);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char c;
    pollfd wait{fds[0], POLLIN, 0};
    while (::poll(&wait, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    ::close(fds[0]);
    if (display.empty()) {
        Stop(pid);
        return -1;
    }
    display = ":" + display;
    return pid;
}

// The bare loop: what any SDL2 program that shows a 320x200 picture does.
[[noreturn]] void BareLoop(int scale) {
    SDL_Init(SDL_INIT_VIDEO);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_Window* window = SDL_CreateWindow("bare", 0, 0, 320 * scale, 240 * scale, 0);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (!renderer) ::_exit(1);
    SDL_RenderSetLogicalSize(renderer, 320, 240);
    SDL_Texture* texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 320, 200);
    std::vector<uint32_t> pixels(320 * 200);
    auto next = std::chrono::steady_clock::now();
    for (uint32_t frame = 0;; frame++) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        for (size_t i = 0; i < pixels.size(); i++) pixels[i] = 0xFF000000u | (uint32_t(i) * 2654435761u + frame);
        SDL_UpdateTexture(texture, nullptr, pixels.data(), 320 * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        next += std::chrono::microseconds(1000000 / 70);
        std::this_thread::sleep_until(next);
    }
}

pid_t StartBare(const std::string& display, int scale) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        BareLoop(scale);
    }
    return pid;
}

pid_t StartSpritedemo(const std::string& display, int scale, const std::string& script) {
    pid_t pid = ::fork();
    if (pid == 0) {
        std::filesystem::current_path(std::filesystem::path(ZARNIK_SOURCE_DIR) / "assets");
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("ZARNIK_DISPLAY", "sdl", 1);
        ::setenv("ZARNIK_SCALE", std::to_string(scale).c_str(), 1);
        ::setenv("ZARNIK_SCRIPT", script.c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        std::string program = std::string(ZARNIK_BINARY_DIR) + "/spritedemo";
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

struct Share {
    double program = 0, server = 0;
};

Share Measure(pid_t program, pid_t server) {
    std::this_thread::sleep_for(kSettle);
    double p0 = CpuSeconds(program), s0 = CpuSeconds(server);
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kMeasure);
    double p1 = CpuSeconds(program), s1 = CpuSeconds(server);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Stop(program);
    return {(p1 - p0) / wall, (s1 - s0) / wall};
}

void BM_WindowPresent(benchmark::State& state) {
    const int scale = int(state.range(0));
    std::string display;
    pid_t server = StartXvfb(display);
    if (server < 0) {
        state.SkipWithError("no Xvfb");
        return;
    }
    // The mouse moves every frame, alternately right-down and left-up, so
    // that the sprite moves every frame and stays on the screen.
    std::string script = (std::filesystem::temp_directory_path() /
                          ("zarnik-window-bench-" + std::to_string(::getpid()) + ".script"))
                             .string();
    {
        std::ofstream out(script);
        for (int frame = 1; frame < 70 * 60; frame++) {
            int d = (frame / 100) % 2 ? -8 : 8;
            out << "frame " << frame << " mouse-move " << d << " " << 2 * d << "\n";
        }
    }
    std::vector<double> ours, bare, ourServer, bareServer;
    for (auto _ : state) {
        for (int round = 0; round < 3; round++) {
            Share a = Measure(StartSpritedemo(display, scale, script), server);
            Share b = Measure(StartBare(display, scale), server);
            ours.push_back(a.program), ourServer.push_back(a.server);
            bare.push_back(b.program), bareServer.push_back(b.server);
        }
    }
    Stop(server);
    std::filesystem::remove(script);
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    };
    bench::Row row;
    row.figure = "spritedemo window, scale " + std::to_string(scale);
    row.shareOfCore = true;
    row.names = {"spritedemo", "bare SDL2 loop", "X server with spritedemo", "X server with the bare loop"};
    row.seconds = {median(ours), median(bare), median(ourServer), median(bareServer)};
    row.ratios = {row.seconds[1] > 0 ? row.seconds[0] / row.seconds[1] : 0, 1, 0, 0};
    row.rounds = long(ours.size());
    state.counters["cpu_of_core"] = row.seconds[0];
    state.counters["bare_cpu_of_core"] = row.seconds[1];
    state.counters["ratio"] = row.ratios[0];
    state.counters["xserver_cpu_of_core"] = row.seconds[2];
    bench::AddRow(std::move(row));
}
BENCHMARK(BM_WindowPresent)->ArgName("scale")->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
