// The serial driver on a live pty, measured: interrupt-driven receive and
// polled send at divisor 1 (115200 baud), at 8N2 and at 8N1, against the
// line's limit (10473 and 11520 bytes a second), the latency from a peer's write to the receive
// count changing, and the CPU used by a program whose port is open and idle.
//
// Each runs once (the figures are of one whole transfer) and reports
// counters: bytes_per_s, of_line_limit (1.0 = the line's limit), lost,
// latency percentiles in microseconds, cpu_of_core (1.0 = one core busy).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "dosrt.h"
#include "machine.h"
#include "serial.h"
#include "zarnik.h"

namespace {

using Clock = std::chrono::steady_clock;
// Line control of 8N2 and 8N1, and the bytes a second each allows at 115200 baud.
constexpr BYTE k8N2 = 0x07, k8N1 = 0x03;
double LineLimit(BYTE lcr) { return 115200.0 / (lcr == k8N2 ? 11.0 : 10.0); }
constexpr auto kGuard = std::chrono::seconds(60);

BYTE benchRing[4096];

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A live machine with COM1 on a pty, opened with interrupts at divisor 1
// and line control `lcr`, and a raw peer on the pty's other end.
class LivePort {
public:
    explicit LivePort(BYTE lcr = k8N2) {
        pc::Config config;
        config.virtualTime = false;
        pc::machine.reset(config);
        pc::machine.enableAsyncInterrupts();
        host::LineSetting setting;
        std::string error;
        host::ParseLineSetting("pty", setting, error);
        line_ = std::make_unique<host::SerialLine>(pc::machine, 0, setting);
        ok_ = line_->open(error);
        if (!ok_) return;
        line_->start();
        comPortAddr[0] = 0x3F8;
        comIntPort = 0xFF;
        comHandler = nullptr;
        ComSetRecvBuffer(benchRing, sizeof benchRing);
        ok_ = ComOpenInt(0, 1, lcr);
        peer = ::open(line_->ptyPath().c_str(), O_RDWR | O_NOCTTY);
        struct termios tio;
        if (peer >= 0 && tcgetattr(peer, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(peer, TCSANOW, &tio);
        }
        ok_ = ok_ && peer >= 0;
        auto until = Clock::now() + kGuard;
        while (ok_ && !(ComModemStatus(0) & 0x80) && Clock::now() < until) {
        }
    }
    ~LivePort() {
        ComCloseInt();
        if (peer >= 0) ::close(peer);
        line_->stop();
        line_.reset();
        pc::machine.reset(pc::Config{});
    }
    bool ok() const { return ok_; }
    int peer = -1;

private:
    std::unique_ptr<host::SerialLine> line_;
    bool ok_ = false;
};

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>(i * 131 + i / 251);
    return bytes;
}

void BM_SerialReceiveInterrupt(benchmark::State& state) {
    const size_t total = static_cast<size_t>(state.range(0));
    const BYTE lcr = static_cast<BYTE>(state.range(1));
    for (auto _ : state) {
        LivePort port(lcr);
        if (!port.ok()) {
            state.SkipWithError("no pty");
            return;
        }
        std::vector<uint8_t> bytes = Pattern(total), got;
        got.reserve(total);
        std::thread writer([&] {
            for (size_t done = 0; done < total;) {
                ssize_t n = ::write(port.peer, bytes.data() + done, total - done);
                if (n > 0) done += n;
            }
        });
        WORD readPos = ComGetRecvCount();
        Clock::time_point first{}, last{};
        auto until = Clock::now() + kGuard;
        while (got.size() < total && Clock::now() < until) {
            WORD writePos = ComGetRecvCount();
            if (writePos == readPos) continue;
            last = Clock::now();
            if (got.empty()) first = last;
            while (readPos != writePos) {
                got.push_back(benchRing[readPos]);
                readPos = (readPos + 1) & 0xFFF;
            }
        }
        writer.join();
        double rate = got.size() > 1 ? (got.size() - 1) / Seconds(last - first) : 0;
        size_t good = 0;
        while (good < got.size() && got[good] == bytes[good]) good++;
        state.SetIterationTime(Seconds(last - first));
        state.counters["bytes_per_s"] = rate;
        state.counters["of_line_limit"] = rate / LineLimit(lcr);
        state.counters["lost"] = static_cast<double>(total - good);
    }
}
BENCHMARK(BM_SerialReceiveInterrupt)
    ->ArgNames({"bytes", "lcr"})
    ->Args({32768, k8N2})
    ->Args({32768, k8N1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SerialSendPolled(benchmark::State& state) {
    const size_t total = static_cast<size_t>(state.range(0));
    const BYTE lcr = static_cast<BYTE>(state.range(1));
    for (auto _ : state) {
        LivePort port(lcr);
        if (!port.ok()) {
            state.SkipWithError("no pty");
            return;
        }
        std::vector<uint8_t> bytes = Pattern(total), got;
        std::vector<Clock::time_point> arrivals;
        std::thread reader([&] {
            uint8_t buffer[4096];
            auto until = Clock::now() + kGuard;
            while (got.size() < total && Clock::now() < until) {
                pollfd p{port.peer, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                ssize_t n = ::read(port.peer, buffer, sizeof buffer);
                if (n > 0) got.insert(got.end(), buffer, buffer + n);
            }
        });
        Clock::time_point first = Clock::now();
        for (size_t i = 0; i < total; i++) {
            BYTE value = bytes[i];
            while (ComPutChar(0, &value) == 0) {
            }
            if (i == 0) first = Clock::now();
        }
        while (!(ComLineStatus(0) & 0x40)) {
        }
        Clock::time_point last = Clock::now();
        reader.join();
        // The first byte was written at `first` and left one character
        // time later; from then on each takes a character time.
        double seconds = Seconds(last - first) - 1.0 / LineLimit(lcr);
        double rate = (total - 1) / seconds;
        size_t good = 0;
        while (good < got.size() && got[good] == bytes[good]) good++;
        state.SetIterationTime(seconds);
        state.counters["bytes_per_s"] = rate;
        state.counters["of_line_limit"] = rate / LineLimit(lcr);
        state.counters["lost"] = static_cast<double>(total - good);
    }
}
BENCHMARK(BM_SerialSendPolled)
    ->ArgNames({"bytes", "lcr"})
    ->Args({32768, k8N2})
    ->Args({32768, k8N1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SerialReceiveLatency(benchmark::State& state) {
    const int samples = static_cast<int>(state.range(0));
    const BYTE lcr = static_cast<BYTE>(state.range(1));
    for (auto _ : state) {
        LivePort port(lcr);
        if (!port.ok()) {
            state.SkipWithError("no pty");
            return;
        }
        std::vector<double> latencies;
        for (int i = 0; i < samples; i++) {
            WORD before = ComGetRecvCount();
            uint8_t value = static_cast<uint8_t>(i);
            Clock::time_point sent = Clock::now();
            if (::write(port.peer, &value, 1) != 1) break;
            auto until = sent + kGuard;
            while (ComGetRecvCount() == before && Clock::now() < until) {
            }
            latencies.push_back(Seconds(Clock::now() - sent) * 1e6);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        std::sort(latencies.begin(), latencies.end());
        auto at = [&](double q) { return latencies[static_cast<size_t>(q * (latencies.size() - 1))]; };
        state.SetIterationTime(at(0.5) / 1e6);
        state.counters["p50_us"] = at(0.5);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = latencies.back();
    }
}
BENCHMARK(BM_SerialReceiveLatency)
    ->ArgNames({"samples", "lcr"})
    ->Args({500, k8N2})
    ->Args({10000, k8N1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

double ProcessCpuSeconds() {
    FILE* file = std::fopen("/proc/self/stat", "r");
    if (!file) return 0;
    char buffer[1024];
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[n] = 0;
    // Fields after the command name, which ends at the last ')'.
    char* p = std::strrchr(buffer, ')');
    unsigned long utime = 0, stime = 0;
    if (p) std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// A program that waits for a key or a byte, as the mini-terminal does, or
// polls the line status for a byte, with nothing arriving.
void BM_SerialIdleCpu(benchmark::State& state) {
    const bool polled = state.range(0) == 1;
    for (auto _ : state) {
        LivePort port;
        if (!port.ok()) {
            state.SkipWithError("no pty");
            return;
        }
        auto start = Clock::now();
        double cpuStart = ProcessCpuSeconds();
        WORD count = ComGetRecvCount();
        BYTE value;
        while (Clock::now() - start < std::chrono::seconds(3)) {
            if (polled) {
                ComGetChar(0, &value);  // the port on the pty
            } else if (ComGetRecvCount() == count) {
                kbhit();
            }
        }
        double wall = Seconds(Clock::now() - start);
        double cpu = ProcessCpuSeconds() - cpuStart;
        state.SetIterationTime(wall);
        state.counters["cpu_of_core"] = cpu / wall;
    }
}
BENCHMARK(BM_SerialIdleCpu)
    ->ArgName("polled")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
