// Test support: shell commands (tmux, socat, stty) and waiting for what
// they show.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>

// The command's standard output and exit status (-1 when it did not exit).
inline std::pair<std::string, int> Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {out, -1};
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    int status = pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// `text` as one word for sh.
inline std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Waits for a condition, checking it every 20 ms; false when it does not
// come within a generous bound (the test then fails on what it saw).
inline bool WaitFor(const std::function<bool()>& condition, int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A tmux server of the test's own (tmux -L NAME), so that its sessions
// meet no other's.
class TmuxServer {
public:
    static bool Installed() { return Shell("command -v tmux >/dev/null 2>&1").second == 0; }
    explicit TmuxServer(std::string name) : name_(std::move(name)) {}
    ~TmuxServer() { kill(); }
    // Starts the server and keeps it when its last session ends: a server
    // that exits on its own races the next command, which then fails with
    // "server exited unexpectedly". Tests that end and start sessions in
    // turn call this first.
    void start() {
        run("-f /dev/null start-server \\; set -g exit-empty off");
        killed_ = false;
    }
    // A tmux command's output, its errors dropped.
    std::string run(const std::string& arguments) const {
        return Shell("tmux -L " + name_ + " " + arguments + " 2>/dev/null").first;
    }
    // Whether a tmux command succeeded, its output and errors dropped.
    bool ok(const std::string& arguments) const {
        return Shell("tmux -L " + name_ + " " + arguments + " >/dev/null 2>&1").second == 0;
    }
    // Ends its sessions and the programs in them (before their folder goes).
    void kill() {
        if (!killed_) run("kill-server");
        killed_ = true;
    }

private:
    std::string name_;
    bool killed_ = false;
};
