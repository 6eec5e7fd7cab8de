// The live input of a run written as an input script (ZARNIK_RECORD=FILE.script):
// the keys, mouse and line bytes that reached the machine from outside, each
// at the retrace before which the program could first see it. Played back
// headless (ZARNIK_SCRIPT) it gives the program the same input at the same
// retraces.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "capture.h"
#include "frontend.h"

namespace pc {
class Machine;
}

namespace host {

class ScriptRecorder : public pc::FrontEnd, public pc::InputRecord {
public:
    ScriptRecorder(pc::Machine& machine, std::filesystem::path file) : machine_(machine), file_(std::move(file)) {}

    // Opens the folder the script goes into; false with `error` set when it
    // cannot be.
    bool open(std::string& error);

    void key(uint8_t code, bool grey, bool press) override;
    void mouseMotion(int dx, int dy) override;
    void mousePosition(int x, int y) override;
    void mouseButton(int button, bool down) override;
    // From a line's own thread: the bytes wait for the next retrace.
    void lineInput(int uart, uint8_t value) override;

    // Line bytes that came in since the last retrace are written at this one.
    void retrace(uint64_t number) override;
    bool needsRetrace() const override { return lineWaiting_.load(std::memory_order_relaxed); }
    // The script is written whole (under a temporary name, then renamed); a
    // failure ends the run with status 3.
    void shutdown() override;

    // The script so far.
    const std::string& text() const { return text_; }

private:
    // The retrace before which the program can first see input handed to
    // the machine now: this one while the front-ends are told it begins,
    // else the next.
    uint64_t frame() const;
    void add(uint64_t frame, const std::string& event);
    void takeLineBytes(uint64_t frame);

    pc::Machine& machine_;
    std::filesystem::path file_;
    CaptureFolder folder_;
    std::string text_;
    bool written_ = false;
    std::mutex lineLock_;
    std::string lineBytes_[4];  // guarded by lineLock_
    std::atomic<bool> lineWaiting_{false};
};

}  // namespace host
