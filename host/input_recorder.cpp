/*
 * Turns live key, mouse and serial input into lines of script text, each stamped with the retrace
 * it belongs to. Key and mouse calls write their line at once through take(), which gives the
 * event to the machine straight away while a retrace begins and otherwise queues it until
 * retrace() releases it. Line bytes are gathered under a lock, as they come from another thread,
 * and are written out by retrace() or shutdown(); this code does not pass them to the machine.
 */
#include "input_recorder.h"

#include <cstdio>

#include "cp866.h"
#include "input_script.h"
#include "keynames.h"
#include "machine_input.h"
#include "machine.h"

namespace host {

namespace {

constexpr size_t kLineBytesPerEvent = 4096;  // as many as the script's `serial` takes
const char* const kButtons[] = {"left", "right", "middle"};

// As `key-word` and a key's layout word are written: four hex digits, and
// the character in a comment.
std::string WordText(uint16_t word) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04X", word);
    std::string text = digits;
    if ((word & 0xFF) >= 0x80) text += "  # " + cp866::GlyphUtf8(static_cast<uint8_t>(word));
    return text;
}

// Two numbers of an event, "A B". (Formatted by snprintf, here and below:
// the web build's page budget has no room for string concatenation's code.)
std::string Pair(int a, int b) {
    char words[32];
    std::snprintf(words, sizeof words, "%d %d", a, b);
    return words;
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

InputRecorder::InputRecorder(pc::Machine& machine)
    : machine_(machine), text_("# input recorded by zarnik: play it back with ZARNIK_SCRIPT\n") {}

// With 41 retraces counted and none beginning, input is stamped 42; while a retrace is beginning,
// the count is taken as it stands.
uint64_t InputRecorder::frame() const {
    const pc::Vga& vga = machine_.vga();
    return vga.retraces() + (vga.beginningRetrace() ? 0 : 1);
}

void InputRecorder::add(uint64_t frame, const char* verb, std::string_view words) {
    // The longest head just fits: "frame " is 6, a 64-bit number up to 20, a space, "serial COM1"
    // 11 and a space make 39, plus the closing NUL. append() uses the length snprintf returns, so
    // a longer verb needs a larger buffer.
    char head[40];
    text_.append(head,
                 std::snprintf(head, sizeof head, "frame %llu %s ", static_cast<unsigned long long>(frame), verb));
    text_.append(words);
    text_ += '\n';
}

void InputRecorder::take(const char* verb, std::string_view words, const Event& event) {
    add(frame(), verb, words);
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

void InputRecorder::release() {
    std::vector<Event> due;
    // The queue is emptied before its events are applied, so needsRetrace() no longer counts them
    // and none is applied twice.
    due.swap(held_);
    for (const Event& event : due) apply(event);
}

void InputRecorder::key(uint8_t code, bool grey, bool press, uint16_t layoutWord) {
    std::optional<Key> found = FindKeyByCode(code, grey);
    if (!found) return;  // every key a front-end sends has a name
    // Matches the script's grammar: key-up takes no word, and key-down refuses one for a grey key.
    if (!press || grey) layoutWord = 0;
    std::string words = found->name;
    if (layoutWord) words += " " + WordText(layoutWord);
    take(press ? "key-down" : "key-up", words, {Event::Kind::Key, code, grey, press, layoutWord});
}

void InputRecorder::keyWord(uint16_t word) {
    if (!word) return;
    take("key-word", WordText(word), {Event::Kind::Word, 0, 0, false, word});
}

void InputRecorder::mouseMotion(int dx, int dy) {
    take("mouse-move", Pair(dx, dy), {Event::Kind::Motion, dx, dy, false});
}

void InputRecorder::mousePosition(int x, int y) { take("mouse-pos", Pair(x, y), {Event::Kind::Position, x, y, false}); }

void InputRecorder::mouseButton(int button, bool down) {
    if (button < 0 || button > 2) return;
    take(down ? "mouse-down" : "mouse-up", kButtons[button], {Event::Kind::Button, button, 0, down});
}

void InputRecorder::lineInput(int uart, uint8_t value) {
    if (uart < 0 || uart > 3) return;
    std::lock_guard<std::mutex> hold(lineLock_);
    lineBytes_[uart] += static_cast<char>(value);
    // Set under the same lock that takeLineBytes() clears it under, so the flag cannot be cleared
    // while bytes just added are still waiting. Relaxed order is enough, as the bytes themselves
    // are guarded by the mutex.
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
        char verb[] = "serial COM1";
        verb[10] = static_cast<char>('1' + uart);
        // 5000 waiting bytes become two lines, of 4096 and 904, since the parser refuses a longer
        // one; a port with none gets no line.
        for (size_t at = 0; at < bytes[uart].size(); at += kLineBytesPerEvent)
            add(frame, verb, HexBytes(std::string_view(bytes[uart]).substr(at, kLineBytesPerEvent)));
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
    char end[64];
    text_.append(end, std::snprintf(end, sizeof end, "# the live run ended before retrace %llu\n",
                                    static_cast<unsigned long long>(frame())));
    finished();
}

}  // namespace host
