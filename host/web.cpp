// The machine in a web page (built with emscripten): the page's canvas and
// text grid, its sound, its keys and mouse, COM1 as a WebSocket or a Web Serial port,
// and the input scripts and captures of the page's testing contract.
//
// The page's script (web/zarnik.js) gives each run a host object,
// Module.zarnikHost; everything here reaches the page through it. The
// page never calls into the program while it runs: input waits in queues
// on the page's side until the machine takes it at a service point, and
// the page reads the machine's memory directly for window.zarnik.frame().
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture.h"
#include "cp866.h"
#include "frame.h"
#include "input_recorder.h"
#include "keynames.h"
#include "machine.h"
#include "machine_input.h"
#include "report.h"
#include "input_script.h"
#include "script_player.h"

// The page's calls. Each body is JavaScript that EM_JS turns into a
// string for the page; clang-format takes it for C++ and breaks it
// (`!==` becomes `!= =`, `===` becomes `== =`), hence no formatting here.
// clang-format off
EM_JS(void, zk_js_start, (const char* memory, const unsigned char* dac, const char16_t* glyphs, const char* keyCodes,
                         int scripted), {
    Module.zarnikHost.start(memory, dac, glyphs, UTF8ToString(keyCodes), scripted !== 0);
});
EM_JS(char*, zk_js_script, (), {
    const text = Module.zarnikHost.script;
    if (text === null || text === undefined) return 0;
    const size = lengthBytesUTF8(text) + 1;
    const memory = _malloc(size);
    stringToUTF8(text, memory, size);
    return memory;
});
EM_JS(int, zk_js_com1, (), { return Module.zarnikHost.hasLine() ? 1 : 0; });
EM_JS(void, zk_js_mode, (int mode), { Module.zarnikHost.modeSet(mode); });
EM_JS(void, zk_js_retrace, (double number), { Module.zarnikHost.retrace(number); });
EM_JS(void, zk_js_present_graphics, (const unsigned char* rgba), { Module.zarnikHost.presentGraphics(rgba); });
EM_JS(void, zk_js_present_text, (const unsigned char* cells, const unsigned char* dac), {
    Module.zarnikHost.presentText(cells, dac);
});
EM_JS(void, zk_js_capture, (double frame, int mode, const unsigned char* pixels, int size, const unsigned char* dac), {
    Module.zarnikHost.capture(frame, mode, pixels, size, dac);
});
EM_JS(void, zk_js_bell, (), { Module.zarnikHost.bell(); });
EM_JS(void, zk_js_sound, (const int16_t* samples, int count), { Module.zarnikHost.sound(samples, count); });
EM_JS(int, zk_js_next_input, (double* event), { return Module.zarnikHost.nextInput(event) ? 1 : 0; });
EM_JS(int, zk_js_stop_asked, (), { return Module.zarnikHost.stopAsked ? 1 : 0; });
EM_JS(int, zk_js_line_state, (), { return Module.zarnikHost.lineState(); });
EM_JS(int, zk_js_line_peek, (), { return Module.zarnikHost.linePeek(); });
EM_JS(void, zk_js_line_take, (), { Module.zarnikHost.lineTake(); });
EM_JS(void, zk_js_line_send, (int value), { Module.zarnikHost.lineSend(value); });
EM_JS(void, zk_js_line_format, (int divisor, int lcr), { Module.zarnikHost.lineFormat(divisor, lcr); });
EM_JS(void, zk_js_input_script, (const char* text, int length), {
    Module.zarnikHost.inputScript(UTF8ToString(text, length));
});
// clang-format on

namespace host {

namespace {

constexpr int kWidth = 320, kHeight = 200;
constexpr int kLogicalHeight = 240;  // the canvas shows the screen at 4:3
constexpr uint64_t kPresentMarginNs = 200000;
// On virtual time the run goes as fast as it can; it lets the page draw
// and take its events at least this often.
constexpr auto kVirtualYield = std::chrono::milliseconds(15);

// The browser's events the page queued, as zk_js_next_input gives them:
// the kind, then its values.
enum InputKind {
    kKeyDown = 1,  // the index of the key's code in KeyCodeList, the code point of KeyboardEvent.key (or 0)
    kKeyUp = 2,
    kMouseMove = 3,   // movementX and movementY in CSS pixels, the canvas's CSS pixels per logical pixel
    kButtonDown = 4,  // MouseEvent.button: 0 left, 1 middle, 2 right
    kButtonUp = 5,
    kReleaseAll = 6,      // the page lost the focus: it sees no releases now
    kReleaseButtons = 7,  // the pointer lock ended
    kTyped = 8,           // a character typed with a key of no known code: its code point
};

// The browser's KeyboardEvent.code of each key, a line each in the order
// of Keys() (an empty line for an alias name): the page takes the events
// of these codes and sends the line's index.
std::string KeyCodeList() {
    std::string codes;
    for (const Key& key : Keys()) {
        if (key.webCode) codes += key.webCode;
        codes += '\n';
    }
    return codes;
}

class WebDisplay : public pc::FrontEnd {
public:
    WebDisplay(pc::Machine& machine, bool scripted) : machine_(machine), input_(machine), scripted_(scripted) {}

    void modeSet(uint8_t mode) override { zk_js_mode(mode); }

    // As in the window: the picture is drawn once the retrace pulse is over,
    // so that what the program copies in the pulse is in this frame.
    // A scripted run draws at the retrace itself and adds no timed work of
    // its own: its machine runs exactly the events of the headless run.
    void retrace(uint64_t number) override {
        retrace_ = number;
        zk_js_retrace(static_cast<double>(number));
        if (scripted_) {
            present();
            yieldNow();
            return;
        }
        machine_.schedule(pc::Vga::retraceStart(number) + pc::Vga::kRetracePulseNs + kPresentMarginNs, [this, number] {
            // Late (the page was busy past the next retrace): skip this frame.
            if (retrace_ == number && machine_.now() < pc::Vga::retraceStart(number + 1)) present();
        });
    }

    bool needsRetrace() const override { return true; }  // the page is drawn and read at each retrace
    void poll() override {
        if (zk_js_stop_asked()) End(machine_, kExitNormal, "the program is started again");
        if (scripted_) return;  // a scripted run takes its input from the script alone
        double event[4];
        while (zk_js_next_input(event)) take(event);
    }

    void bell() override { zk_js_bell(); }

    void capture(uint64_t frame) {
        const uint8_t* memory = reinterpret_cast<const uint8_t*>(machine_.memory());
        bool graphics = machine_.vga().mode() == 0x13;
        const uint8_t* pixels = memory + (graphics ? pc::Vga::kFrameBuffer : pc::Vga::kTextMemory);
        zk_js_capture(static_cast<double>(frame), machine_.vga().mode(), pixels, graphics ? kWidth * kHeight : 4000,
                      machine_.vga().dac().data());
    }

private:
    void yieldNow() {
        auto now = std::chrono::steady_clock::now();
        if (now - lastYield_ < kVirtualYield) return;
        emscripten_sleep(0);
        lastYield_ = std::chrono::steady_clock::now();
    }

    void take(const double* event) {
        std::span<const Key> keys = Keys();
        int kind = static_cast<int>(event[0]);
        switch (kind) {
        case kKeyDown:
        case kKeyUp:
            if (event[1] >= 0 && event[1] < keys.size() && keys[size_t(event[1])].webCode) {
                const Key& key = keys[size_t(event[1])];
                if (kind == kKeyDown) {
                    // What the page's layout typed: a Russian letter is
                    // stored as its CP866 code, as a national driver would.
                    input_.press(key, TypedCharacterWord(static_cast<char32_t>(event[2])));
                } else {
                    input_.release(key);
                }
            }
            break;
        case kTyped: input_.typeWord(TypedCharacterWord(static_cast<char32_t>(event[1]))); break;
        case kMouseMove:
            // The canvas shows the screen at 4:3: one screen row is 1.2
            // logical rows, each logical pixel `scale` CSS pixels.
            if (event[3] > 0) input_.move(event[1] / event[3], event[2] * kHeight / kLogicalHeight / event[3]);
            break;
        case kButtonDown:
        case kButtonUp: {
            // The browser's buttons are left, middle, right; the driver's left, right, middle.
            static constexpr int kDriverButton[3] = {0, 2, 1};
            int button = static_cast<int>(event[1]);
            if (button >= 0 && button < 3) input_.button(kDriverButton[button], kind == kButtonDown);
            break;
        }
        case kReleaseAll: input_.releaseEverything(); break;
        case kReleaseButtons: input_.releaseButtons(); break;
        default: break;
        }
    }

    void present() {
        const uint8_t* memory = reinterpret_cast<const uint8_t*>(machine_.memory());
        if (machine_.vga().mode() != 0x13) {
            zk_js_present_text(memory + pc::Vga::kTextMemory, machine_.vga().dac().data());
            return;
        }
        const uint8_t* frame = memory + pc::Vga::kFrameBuffer;
        uint32_t colours[256];
        // The canvas takes bytes R, G, B, A: a little-endian word 0xAABBGGRR.
        const std::array<uint8_t, 768>& dac = machine_.vga().dac();
        for (int i = 0; i < 256; i++) {
            colours[i] = 0xFF000000u | uint32_t(DacTo8(dac[i * 3 + 2])) << 16 | uint32_t(DacTo8(dac[i * 3 + 1])) << 8 |
                         DacTo8(dac[i * 3]);
        }
        // The driver's pointer over the picture only.
        std::copy_n(frame, picture_.size(), picture_.begin());
        DrawPointer(machine_.mouse(), picture_.data());
        for (int i = 0; i < kWidth * kHeight; i++) rgba_[i] = colours[picture_[i]];
        zk_js_present_graphics(reinterpret_cast<const unsigned char*>(rgba_.data()));
    }

    pc::Machine& machine_;
    MachineInput input_;
    bool scripted_;
    uint64_t retrace_ = 0;
    std::chrono::steady_clock::time_point lastYield_ = std::chrono::steady_clock::now();
    std::vector<uint8_t> picture_ = std::vector<uint8_t>(kWidth * kHeight);
    std::vector<uint32_t> rgba_ = std::vector<uint32_t>(kWidth * kHeight);
};

// The speaker's sound to the page, rendered at each retrace and at the end:
// played through Web Audio, and kept for window.zarnik.sound() in a
// scripted run.
class WebSound : public pc::FrontEnd {
public:
    explicit WebSound(pc::Machine& machine) : machine_(machine) {}
    void retrace(uint64_t) override { take(machine_.now()); }
    void shutdown() override {
        if (done_) return;
        done_ = true;
        take(machine_.now() + pc::Speaker::kSettleNs);
    }

private:
    void take(uint64_t until) {
        samples_.clear();
        machine_.speaker().render(until, samples_);
        if (!samples_.empty()) zk_js_sound(samples_.data(), static_cast<int>(samples_.size()));
    }

    pc::Machine& machine_;
    std::vector<int16_t> samples_;
    bool done_ = false;
};

// COM1 on the page's line: a WebSocket or a Web Serial port. Received bytes
// wait on the page until the UART has room; nothing is dropped between.
class WebLine : public pc::SerialWire, public pc::FrontEnd {
public:
    WebLine(pc::Machine& machine, pc::Uart& uart) : machine_(machine), uart_(uart) {
        uart_.setModemInputs(0);
        uart_.attach(this);
    }
    ~WebLine() override { shutdown(); }

    void transmit(uint8_t value) override { zk_js_line_send(value); }
    void setFormat(uint16_t divisor, uint8_t lcr) override { zk_js_line_format(divisor, lcr); }

    bool needsRetrace() const override { return true; }  // the page is drawn and read at each retrace
    void poll() override {
        if (!attached_) return;
        bool up = zk_js_line_state() != 0;
        uart_.setModemInputs(up ? pc::kModemCts | pc::kModemDsr | pc::kModemDcd : 0);
        for (int value = zk_js_line_peek(); value >= 0; value = zk_js_line_peek()) {
            if (!uart_.lineInput(static_cast<uint8_t>(value))) break;
            if (pc::InputRecord* record = machine_.inputRecord()) record->lineInput(0, static_cast<uint8_t>(value));
            zk_js_line_take();
        }
    }

    void shutdown() override {
        if (!attached_) return;
        uart_.finishTransmit();
        uart_.detach(this);
        uart_.setModemInputs(0);
        attached_ = false;
    }

private:
    pc::Machine& machine_;
    pc::Uart& uart_;
    bool attached_ = true;
};

// The page's live input, recorded from the start of the run as the input
// script a Linux run writes for ZARNIK_RECORD=FILE.script; what is new goes
// to the page at each retrace and at the end, so that the page can give
// the script so far at any moment without calling into the program.
class WebInputRecorder : public InputRecorder {
public:
    explicit WebInputRecorder(pc::Machine& machine) : InputRecorder(machine) {}
    void retrace(uint64_t number) override {
        InputRecorder::retrace(number);
        send();
    }

private:
    void finished() override { send(); }
    void send() {
        if (text().size() == sent_) return;
        zk_js_input_script(text().data() + sent_, static_cast<int>(text().size() - sent_));
        sent_ = text().size();
    }

    size_t sent_ = 0;
};

constexpr uint64_t kHeadlessGraceNs = 10000000000ull;  // after the last scripted event

}  // namespace

}  // namespace host

namespace pc {

// The page's settings instead of the environment: ?script= (its text,
// fetched by the page) puts the run on virtual time with that script, as a
// headless run; ?com1= attaches COM1. Captures go to window.zarnik.captures.
Config AttachHost(Machine& machine) {
    Config config;
    std::vector<host::ScriptEvent> events;
    bool scripted = false;
    if (char* text = zk_js_script()) {
        host::ScriptError failure;
        bool parsed = host::ParseScript(text, events, failure);
        std::free(text);
        if (!parsed)
            host::End(machine, host::kExitBadSetting,
                      "script:" + std::to_string(failure.line) + ": " + failure.message);
        scripted = true;
    }
    std::string keyCodes = host::KeyCodeList();
    zk_js_start(machine.memory(), machine.vga().dac().data(), cp866::kGlyphs, keyCodes.c_str(), scripted);

    auto display = std::make_unique<host::WebDisplay>(machine, scripted);
    host::WebDisplay* shown = display.get();
    machine.addFrontEnd(std::move(display));
    machine.addFrontEnd(std::make_unique<host::WebSound>(machine));

    bool line = zk_js_com1() != 0;
    if (line) machine.addFrontEnd(std::make_unique<host::WebLine>(machine, machine.uart(0)));
    // A live run records its input for the page's Save-input button (a
    // scripted run's input is its script).
    if (!scripted) {
        auto recorder = std::make_unique<host::WebInputRecorder>(machine);
        machine.setInputRecord(recorder.get());
        machine.addFrontEnd(std::move(recorder));
    }

    config.virtualTime = scripted && !line;
    if (scripted) {
        config.headlessLimitNs = Vga::retraceStart(host::LastScriptedRetrace(events)) + host::kHeadlessGraceNs;
        machine.addFrontEnd(std::make_unique<host::ScriptPlayer>(machine, std::move(events),
                                                                 [shown](uint64_t frame) { shown->capture(frame); }));
    }
    return config;
}

}  // namespace pc

// The program's own main, renamed by the web build (-Dmain=ZarnikProgramMain):
// one of the two forms exists. Its return must end the run through exit(),
// which a main that returns after its waits have yielded would not do.
__attribute__((weak)) int ZarnikProgramMain();
__attribute__((weak)) int ZarnikProgramMain(int argc, char** argv);

int main(int argc, char** argv) {
    int (*withArguments)(int, char**) = ZarnikProgramMain;
    int (*plain)() = ZarnikProgramMain;
    std::exit(withArguments ? withArguments(argc, argv) : plain());
}
