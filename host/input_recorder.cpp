#include "input_recorder.h"

#include "cp866.h"
#include "input_script.h"
#include "keynames.h"
#include "machine_input.h"
#include "machine.h"
#include "report.h"

namespace host {

namespace {

constexpr size_t kLineBytesPerEvent = 4096;  // as many as the script's `serial` takes
const char* const kButtons[] = {"left", "right", "middle"};

// As `key-word` and a key's layout word are written: four hex digits, and
// the character in a comment.
std::string WordText(uint16_t word) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[word >> shift & 15];
    if ((word & 0xFF) >= 0x80) text += "  # " + cp866::GlyphUtf8(static_cast<uint8_t>(word));
    return text;
}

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

bool ScriptRecorder::open(std::string& error) {
    std::filesystem::path parent = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    if (!folder_.open(parent, error)) {
        error = "ZARNIK_RECORD: " + file_.string() + ": " + error;
        return false;
    }
    text_ = "# input recorded by zarnik: play it back with ZARNIK_SCRIPT\n";
    return true;
}

uint64_t ScriptRecorder::frame() const {
    const pc::Vga& vga = machine_.vga();
    return vga.retraces() + (vga.beginningRetrace() ? 0 : 1);
}

void ScriptRecorder::add(uint64_t frame, const std::string& event) {
    text_ += "frame " + std::to_string(frame) + " " + event + "\n";
}

void ScriptRecorder::take(const std::string& text, const Event& event) {
    add(frame(), text);
    if (machine_.vga().beginningRetrace()) {
        release();
        apply(event);
    } else {
        held_.push_back(event);
    }
}

void ScriptRecorder::apply(const Event& event) {
    switch (event.kind) {
    case Event::Kind::Key:
        if (event.word) machine_.keyboard().layoutWord(static_cast<uint8_t>(event.a), event.word);
        if (std::optional<Key> key = FindKeyByCode(static_cast<uint8_t>(event.a), event.b != 0))
            SendKey(machine_.keyboard(), *key, event.press);
        break;
    case Event::Kind::Word: machine_.keyboard().typeWord(event.word); break;
    case Event::Kind::Motion: machine_.mouse().move(event.a, event.b); break;
    case Event::Kind::Position: machine_.mouse().setPosition(event.a, event.b); break;
    case Event::Kind::Button: machine_.mouse().setButton(event.a, event.press); break;
    }
}

void ScriptRecorder::release() {
    std::vector<Event> due;
    due.swap(held_);
    for (const Event& event : due) apply(event);
}

void ScriptRecorder::key(uint8_t code, bool grey, bool press, uint16_t layoutWord) {
    std::optional<Key> found = FindKeyByCode(code, grey);
    if (!found) return;  // every key a front-end sends has a name
    if (!press || grey) layoutWord = 0;
    std::string text = std::string(press ? "key-down " : "key-up ") + found->name;
    if (layoutWord) text += " " + WordText(layoutWord);
    take(text, {Event::Kind::Key, code, grey, press, layoutWord});
}

void ScriptRecorder::keyWord(uint16_t word) {
    if (!word) return;
    take("key-word " + WordText(word), {Event::Kind::Word, 0, 0, false, word});
}

void ScriptRecorder::mouseMotion(int dx, int dy) {
    take("mouse-move " + std::to_string(dx) + " " + std::to_string(dy), {Event::Kind::Motion, dx, dy, false});
}

void ScriptRecorder::mousePosition(int x, int y) {
    take("mouse-pos " + std::to_string(x) + " " + std::to_string(y), {Event::Kind::Position, x, y, false});
}

void ScriptRecorder::mouseButton(int button, bool down) {
    if (button < 0 || button > 2) return;
    take(std::string(down ? "mouse-down " : "mouse-up ") + kButtons[button], {Event::Kind::Button, button, 0, down});
}

void ScriptRecorder::lineInput(int uart, uint8_t value) {
    if (uart < 0 || uart > 3) return;
    std::lock_guard<std::mutex> hold(lineLock_);
    lineBytes_[uart] += static_cast<char>(value);
    lineWaiting_.store(true, std::memory_order_relaxed);
}

void ScriptRecorder::takeLineBytes(uint64_t frame) {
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

void ScriptRecorder::retrace(uint64_t number) {
    release();
    takeLineBytes(number);
}

void ScriptRecorder::shutdown() {
    if (written_ || folder_.fd() < 0) return;
    written_ = true;
    takeLineBytes(frame());
    text_ += "# the live run ended before retrace " + std::to_string(frame()) + "\n";
    std::string error;
    if (!WriteWholeFile(folder_, file_.filename().string(), text_, error))
        End(machine_, kExitCaptureFailed, "ZARNIK_RECORD: " + error);
}

}  // namespace host
