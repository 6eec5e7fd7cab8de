// What the host side plugs into the machine: a window, the terminal, an
// input script. The machine calls these on its own (main) thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace pc {

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    // INT 10h set a mode (03h or 13h).
    virtual void modeSet(uint8_t mode) { (void)mode; }
    // Retrace `number` (counted from 1 at the machine's start) begins.
    virtual void retrace(uint64_t number) { (void)number; }
    // Whether the next retrace has work for this front-end (a changed
    // picture to draw, host events to take, scripted events). A live
    // machine with nothing else to do sleeps through retraces that no
    // front-end needs and that the program does not look for.
    virtual bool needsRetrace() const { return false; }
    // The console's bell (character 7) sounds.
    virtual void bell() {}
    // A service point: take host input (window events, typed keys).
    virtual void poll() {}
    // The machine is going away (program end, any exit path).
    virtual void shutdown() {}
};

// What a run records of the input that reaches the machine from outside
// (host/input_recorder.h writes it as an input script). The host's input
// core hands its keys and mouse here instead of to the devices: the record
// notes each event at the retrace before which the program can see it and
// gives it to the machine as that retrace begins, as a script's player
// does, so that the script replays the run exactly. Called on the
// machine's thread, except lineInput, which a serial line's own thread
// calls for each byte it has handed to the UART.
class InputRecord {
public:
    virtual ~InputRecord() = default;
    // A key's make (press) or break code, `grey` behind its 0xE0 prefix;
    // `layoutWord`, when not 0, is the key word the host's layout typed
    // with a press (Keyboard::layoutWord).
    virtual void key(uint8_t code, bool grey, bool press, uint16_t layoutWord) = 0;
    // A key word typed with no key of its own (Keyboard::typeWord).
    virtual void keyWord(uint16_t word) = 0;
    // Mickeys for the mouse driver.
    virtual void mouseMotion(int dx, int dy) = 0;
    // The pointer put at driver coordinates (0..639, 0..199).
    virtual void mousePosition(int x, int y) = 0;
    virtual void mouseButton(int button, bool down) = 0;
    // A byte that came in on the line of UART `uart` (0 for COM1).
    virtual void lineInput(int uart, uint8_t value) = 0;
};

// The machine's front-ends, told all at once: what a device that shows
// something (the VGA) is given to tell them.
class FrontEnds : public FrontEnd {
public:
    void add(std::unique_ptr<FrontEnd> frontEnd) { list_.push_back(std::move(frontEnd)); }
    void clear() {
        list_.clear();
        shutDown_ = 0;
    }

    void modeSet(uint8_t mode) override {
        for (auto& frontEnd : list_) frontEnd->modeSet(mode);
    }
    void retrace(uint64_t number) override {
        for (auto& frontEnd : list_) frontEnd->retrace(number);
    }
    bool needsRetrace() const override {
        for (auto& frontEnd : list_) {
            if (frontEnd->needsRetrace()) return true;
        }
        return false;
    }
    void bell() override {
        for (auto& frontEnd : list_) frontEnd->bell();
    }
    void poll() override {
        for (auto& frontEnd : list_) frontEnd->poll();
    }
    // Each front-end's shutdown runs once, in order. Called again from
    // within one of them (it ended the run: Machine::terminate), it goes on
    // with the ones after it, so that none is left unfinished.
    void shutdown() override {
        while (shutDown_ < list_.size()) list_[shutDown_++]->shutdown();
    }

private:
    std::vector<std::unique_ptr<FrontEnd>> list_;
    size_t shutDown_ = 0;  // how many have been told to shut down
};

}  // namespace pc
