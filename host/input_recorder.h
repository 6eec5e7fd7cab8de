// The live input of a run written as an input script (ZARNIK_RECORD=FILE.script):
// the keys, mouse and line bytes that reached the machine from outside, each
// at the retrace before which the program could first see it. Keys and mouse
// are held until that retrace begins, as a script's player gives them, so
// that played back headless (ZARNIK_SCRIPT) the script gives the program the
// same input at the same moments of its frames.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capture.h"
#include "frontend.h"

namespace pc {
class Machine;
}

namespace host {

// Bytes as the `serial` verb writes them: two hex digits each.
std::string HexBytes(std::string_view bytes);

class ScriptRecorder : public pc::FrontEnd, public pc::InputRecord {
public:
    ScriptRecorder(pc::Machine& machine, std::filesystem::path file) : machine_(machine), file_(std::move(file)) {}

    // Opens the folder the script goes into; false with `error` set when it
    // cannot be.
    bool open(std::string& error);

    void key(uint8_t code, bool grey, bool press, uint16_t layoutWord) override;
    void keyWord(uint16_t word) override;
    void mouseMotion(int dx, int dy) override;
    void mousePosition(int x, int y) override;
    void mouseButton(int button, bool down) override;
    // From a line's own thread: the bytes wait for the next retrace.
    void lineInput(int uart, uint8_t value) override;

    // The input held for this retrace goes to the machine; line bytes that
    // came in since the last one are written at this one.
    void retrace(uint64_t number) override;
    bool needsRetrace() const override { return !held_.empty() || lineWaiting_.load(std::memory_order_relaxed); }
    // The script is written whole (under a temporary name, then renamed); a
    // failure ends the run with status 3.
    void shutdown() override;

    // The script so far.
    const std::string& text() const { return text_; }

private:
    struct Event {
        enum class Kind { Key, Word, Motion, Position, Button } kind;
        int a, b;  // key: code, grey; motion: mickeys; position: x, y; button: number, down
        bool press;
        uint16_t word = 0;  // key: the layout's word for a press; word: the key word
    };
    // Noted for the retrace it can first be seen at and given to the
    // machine then: at once while the retrace begins (after what was held
    // for it), else at its start.
    void take(const std::string& text, const Event& event);
    void apply(const Event& event);
    void release();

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
    std::vector<Event> held_;  // in the order they came
    bool written_ = false;
    std::mutex lineLock_;
    std::string lineBytes_[4];  // guarded by lineLock_
    std::atomic<bool> lineWaiting_{false};
};

}  // namespace host
