// Plays an input script into the machine and writes its captures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "frontend.h"
#include "input_script.h"
#include "machine_input.h"

namespace pc {
class Machine;
}

namespace host {

// Takes the picture of a `capture` event: the frame number it names, with
// the screen as it stands when the capture is due.
using CaptureSink = std::function<void(uint64_t frame)>;

// Writes each capture as a file into `folder` (host/capture.cpp); an empty
// folder writes nothing. A capture that cannot be written ends the run
// with status 3.
CaptureSink FileCapture(pc::Machine& machine, std::filesystem::path folder);

class ScriptPlayer : public pc::FrontEnd {
public:
    // Events in file order; captures go to `sink`.
    ScriptPlayer(pc::Machine& machine, std::vector<ScriptEvent> events, CaptureSink sink);
    // Captures as files; `captureFolder` may be empty when the script has none.
    ScriptPlayer(pc::Machine& machine, std::vector<ScriptEvent> events, std::filesystem::path captureFolder)
        : ScriptPlayer(machine, std::move(events), FileCapture(machine, std::move(captureFolder))) {}

    // At retrace k: first the captures asked for at retrace k-1 (the frame
    // scanned out after it), then the key releases of `key` events of k-1,
    // then the events of frame k in file order.
    void retrace(uint64_t number) override;
    bool needsRetrace() const override { return next_ < events_.size() || !captures_.empty() || !releases_.empty(); }
    // Captures still due are written as the screen stands at the end.
    void shutdown() override;

private:
    void apply(const ScriptEvent& event);

    pc::Machine& machine_;
    MachineInput input_;
    std::vector<ScriptEvent> events_;  // sorted by frame, file order kept within one
    size_t next_ = 0;
    CaptureSink sink_;
    std::vector<uint64_t> captures_;  // frames whose picture is due at the next retrace
    std::vector<Key> releases_;       // keys of `key` events to release at the next retrace
};

}  // namespace host
