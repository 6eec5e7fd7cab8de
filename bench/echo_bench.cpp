// The serial driver at the line rate with the host busy: bench_echo (a
// program that sends back each byte COM1 receives, with the polled send)
// on a pty at 115200 baud 8N1, a peer writing COUNT bytes as fast as the
// pty takes them and reading the echo, and every core of the machine kept
// busy by a load of the benchmark's own.
//
// Counters: of_line_limit (echoed bytes a second over the 11520 that
// 115200 baud 8N1 carries; 1.0 is the line's limit), lost (bytes that did
// not come back as sent).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kLineLimit = 115200.0 / 10.0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Busy threads on every core, until destroyed.
class Load {
public:
    explicit Load(unsigned threads) {
        for (unsigned i = 0; i < threads; i++) {
            threads_.emplace_back([this] {
                volatile uint64_t spin = 0;
                while (!stop_) spin = spin + 1;
            });
        }
    }
    ~Load() {
        stop_ = true;
        for (auto& thread : threads_) thread.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// bench_echo on COM1 = pty:LINK, headless on the host's clock.
class EchoProgram {
public:
    EchoProgram(const std::filesystem::path& link, size_t count) {
        std::string line = "ZARNIK_COM1=pty:" + link.string();
        std::vector<std::string> env = {line, "ZARNIK_DISPLAY=headless"};
        for (char** e = environ; *e; e++) {
            std::string entry = *e;
            if (entry.rfind("ZARNIK_", 0) != 0) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = ZARNIK_BENCH_PROGRAMS "/bench_echo", countText = std::to_string(count);
        char* argv[] = {program.data(), countText.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~EchoProgram() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

int OpenRaw(const std::filesystem::path& link) {
    auto until = Clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(link) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    struct termios tio;
    if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

void BM_PolledEchoUnderLoad(benchmark::State& state) {
    const size_t total = static_cast<size_t>(state.range(0));
    const bool loaded = state.range(1) != 0;
    for (auto _ : state) {
        std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("zarnik-echo-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        std::filesystem::path link = dir / "com1";
        Load load(loaded ? std::max(2u, std::thread::hardware_concurrency()) : 0);
        EchoProgram program(link, total);
        int peer = program.started() ? OpenRaw(link) : -1;
        if (peer < 0) {
            state.SkipWithError("bench_echo did not start or its pty did not appear");
            std::filesystem::remove_all(dir);
            return;
        }
        std::vector<uint8_t> sent(total), got;
        for (size_t i = 0; i < total; i++) sent[i] = static_cast<uint8_t>(i * 131 + i / 251);
        got.reserve(total);
        std::thread writer([&] {
            for (size_t done = 0; done < total;) {
                ssize_t n = ::write(peer, sent.data() + done, std::min<size_t>(total - done, 4096));
                if (n > 0) done += static_cast<size_t>(n);
            }
        });
        Clock::time_point first{}, last{};
        auto quiet = Clock::now();
        uint8_t buffer[4096];
        // Ends when everything is back, or when nothing came for 5 s.
        while (got.size() < total && Clock::now() - quiet < std::chrono::seconds(5)) {
            pollfd p{peer, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::read(peer, buffer, sizeof buffer);
            if (n <= 0) continue;
            last = quiet = Clock::now();
            if (got.empty()) first = last;
            got.insert(got.end(), buffer, buffer + n);
        }
        writer.join();
        ::close(peer);
        std::filesystem::remove_all(dir);
        // What came back, as a subsequence of what was sent: the rest was lost.
        size_t matched = 0;
        for (size_t i = 0, j = 0; i < got.size() && j < total; j++) {
            if (got[i] == sent[j]) {
                matched++;
                i++;
            }
        }
        size_t lost = total - matched;
        double rate = got.size() > 1 ? (got.size() - 1) / Seconds(last - first) : 0;
        state.SetIterationTime(Seconds(last - first));
        state.counters["of_line_limit"] = rate / kLineLimit;
        state.counters["lost"] = static_cast<double>(lost);
    }
}
BENCHMARK(BM_PolledEchoUnderLoad)
    ->ArgNames({"bytes", "load"})
    ->Args({64 * 1024, 0})
    ->Args({64 * 1024, 1})
    ->Args({1024 * 1024, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
