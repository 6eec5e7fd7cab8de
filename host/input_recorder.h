// The live input of a run written as an input script (ZARNIK_RECORD=FILE.script,
// and the web page's Save-input button): the keys, mouse and line bytes that
// reached the machine from outside, each at the retrace before which the
// program could first see it. Keys and mouse are held until that retrace
// begins, as a script's player gives them, so that played back headless
// (ZARNIK_SCRIPT) the script gives the program the same input at the same
// moments of its frames.
//
// InputRecorder keeps the script in memory (input_recorder.cpp, built for
// the web too); ScriptRecorder writes it to a file at the end
// (script_recorder.cpp, Linux only).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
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

class InputRecorder : public pc::FrontEnd, public pc::InputRecord {
public:
    explicit InputRecorder(pc::Machine& machine);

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
    // The script is whole: the line bytes still waiting and a last comment
    // are added, then finished() is called, once.
    void shutdown() override;

    // The script so far.
    const std::string& text() const { return text_; }

protected:
    // The run ended: text() is the whole script.
    virtual void finished() {}
    pc::Machine& machine() const { return machine_; }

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
    void take(const char* verb, std::string_view words, const Event& event);
    void apply(const Event& event);
    void release();

    // The retrace before which the program can first see input handed to
    // the machine now: this one while the front-ends are told it begins,
    // else the next.
    uint64_t frame() const;
    void add(uint64_t frame, const char* verb, std::string_view words);
    void takeLineBytes(uint64_t frame);

    pc::Machine& machine_;
    std::string text_;
    std::vector<Event> held_;  // in the order they came
    bool ended_ = false;
    std::mutex lineLock_;
    std::string lineBytes_[4];  // guarded by lineLock_
    std::atomic<bool> lineWaiting_{false};
};

// ZARNIK_RECORD=FILE.script: the script written whole when the run ends
// (under a temporary name, then renamed); a failure ends the run with
// status 3.
class ScriptRecorder : public InputRecorder {
public:
    ScriptRecorder(pc::Machine& machine, std::filesystem::path file) : InputRecorder(machine), file_(std::move(file)) {}

    // Opens the folder the script goes into; false with `error` set when it
    // cannot be.
    bool open(std::string& error);

private:
    void finished() override;

    std::filesystem::path file_;
    CaptureFolder folder_;
    bool written_ = false;
};

}  // namespace host
