// Plays an input script into the machine and writes its captures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "frontend.h"
#include "script.h"

namespace pc {
class Machine;
}

namespace host {

class ScriptPlayer : public pc::FrontEnd {
public:
    // Events in file order; `captureFolder` may be empty when the script
    // has no capture.
    ScriptPlayer(pc::Machine& machine, std::vector<ScriptEvent> events, std::filesystem::path captureFolder);

    // At retrace k: first the captures asked for at retrace k-1 (the frame
    // scanned out after it), then the key releases of `key` events of k-1,
    // then the events of frame k in file order.
    void retrace(uint64_t number) override;
    // Captures still due are written as the screen stands at the end.
    // A capture that cannot be written ends the run with status 3.
    void shutdown() override;

private:
    void apply(const ScriptEvent& event);
    void writeCapture(uint64_t frame);
    void sendKey(const Key& key, bool press);

    pc::Machine& machine_;
    std::vector<ScriptEvent> events_;  // sorted by frame, file order kept within one
    size_t next_ = 0;
    std::filesystem::path folder_;
    std::vector<uint64_t> captures_;   // frames whose picture is due at the next retrace
    std::vector<Key> releases_;        // keys of `key` events to release at the next retrace
    bool failed_ = false;              // a capture could not be written
};

}  // namespace host
