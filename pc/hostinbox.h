// Where host threads hand input to the machine, and where the machine
// sleeps until its next event or that input. The one place the machine
// waits on the host.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace pc {

class HostInbox {
public:
    // Work for the machine's thread (a key typed in the window). Any thread.
    void post(std::function<void()> work);
    // Input is queued elsewhere (bytes on a line): end a sleep. Any thread.
    void wake();
    // Runs the posted work, in order, on the machine's thread.
    void drain();
    // Sleeps until host monotonic time `deadline` (ns) or until input comes.
    // True when input ended it.
    bool sleepUntil(uint64_t deadline);
    // Empties it and opens it again (a reset).
    void clear();
    // Empties it and takes no more work: at the machine's end, while host
    // threads may still post, and before it is destroyed.
    void close();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::function<void()>> posted_;
    std::vector<std::function<void()>> running_;
    bool woken_ = false;
    bool closed_ = false;
    std::atomic<bool> pending_{false};  // posted_ not empty, read without the lock
};

}  // namespace pc
