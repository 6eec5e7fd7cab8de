#include "input_recorder.h"

#include "input_script.h"
#include "keynames.h"
#include "machine_input.h"
#include "machine.h"

namespace host {

namespace {

constexpr size_t kLineBytesPerEvent = 4096;  // as many as the script's `serial` takes
const char* const kButtons[] = {"left", "right", "middle"};

}  // namespace

std::string HexBytes(std::string_view bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

InputRecorder::InputRecorder(pc::Machine& machine)
    : machine_(machine), text_("# input recorded by zarnik: play it back with ZARNIK_SCRIPT\n") {}

uint64_t InputRecorder::frame() const {
    const pc::Vga& vga = machine_.vga();
    return vga.retraces() + (vga.beginningRetrace() ? 0 : 1);
}

void InputRecorder::add(uint64_t frame, const std::string& event) {
    text_ += "frame " + std::to_string(frame) + " " + event + "\n";
}

void InputRecorder::take(const std::string& text, const Event& event) {
    add(frame(), text);
    if (machine_.vga().beginningRetrace()) {
        release();
        apply(event);
    } else {
        held_.push_back(event);
    }
}

void InputRecorder::apply(const Event& event) {
    switch (event.kind) {
    case Event::Kind::Key:
        if (std::optional<Key> key = FindKeyByCode(static_cast<uint8_t>(event.a), event.b != 0))
            SendKey(machine_.keyboard(), *key, event.press);
        break;
    case Event::Kind::Motion: machine_.mouse().move(event.a, event.b); break;
    case Event::Kind::Position: machine_.mouse().setPosition(event.a, event.b); break;
    case Event::Kind::Button: machine_.mouse().setButton(event.a, event.press); break;
    }
}

void InputRecorder::release() {
    std::vector<Event> due;
    due.swap(held_);
    for (const Event& event : due) apply(event);
}

void InputRecorder::key(uint8_t code, bool grey, bool press) {
    std::optional<Key> found = FindKeyByCode(code, grey);
    if (!found) return;  // every key a front-end sends has a name
    take(std::string(press ? "key-down " : "key-up ") + found->name, {Event::Kind::Key, code, grey, press});
}

void InputRecorder::mouseMotion(int dx, int dy) {
    take("mouse-move " + std::to_string(dx) + " " + std::to_string(dy), {Event::Kind::Motion, dx, dy, false});
}

void InputRecorder::mousePosition(int x, int y) {
    take("mouse-pos " + std::to_string(x) + " " + std::to_string(y), {Event::Kind::Position, x, y, false});
}

void InputRecorder::mouseButton(int button, bool down) {
    if (button < 0 || button > 2) return;
    take(std::string(down ? "mouse-down " : "mouse-up ") + kButtons[button], {Event::Kind::Button, button, 0, down});
}

void InputRecorder::lineInput(int uart, uint8_t value) {
    if (uart < 0 || uart > 3) return;
    std::lock_guard<std::mutex> hold(lineLock_);
    lineBytes_[uart] += static_cast<char>(value);
    lineWaiting_.store(true, std::memory_order_relaxed);
}

void InputRecorder::takeLineBytes(uint64_t frame) {
    std::string bytes[4];
    {
        std::lock_guard<std::mutex> hold(lineLock_);
        for (int uart = 0; uart < 4; uart++) bytes[uart].swap(lineBytes_[uart]);
        lineWaiting_.store(false, std::memory_order_relaxed);
    }
    for (int uart = 0; uart < 4; uart++) {
        for (size_t at = 0; at < bytes[uart].size(); at += kLineBytesPerEvent) {
            std::string_view part = std::string_view(bytes[uart]).substr(at, kLineBytesPerEvent);
            add(frame, "serial COM" + std::to_string(uart + 1) + " " + HexBytes(part));
        }
    }
}

void InputRecorder::retrace(uint64_t number) {
    release();
    takeLineBytes(number);
}

void InputRecorder::shutdown() {
    if (ended_) return;
    ended_ = true;
    takeLineBytes(frame());
    text_ += "# the live run ended before retrace " + std::to_string(frame()) + "\n";
    finished();
}

}  // namespace host
