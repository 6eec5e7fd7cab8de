/*
 * Feeds a script's events into the machine, one retrace at a time. The constructor sorts them by
 * frame, and retrace() then walks them once with next_, passing each due event to apply().
 * Captures and key releases are queued there and carried out at the following retrace.
 */
#include "script_player.h"

#include <algorithm>

#include "machine.h"

namespace host {

ScriptPlayer::ScriptPlayer(pc::Machine& machine, std::vector<ScriptEvent> events, CaptureSink sink)
    : machine_(machine),
      input_(machine.keyboard(), machine.mouse()),
      events_(std::move(events)),
      sink_(std::move(sink)) {
    std::stable_sort(events_.begin(), events_.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.frame < b.frame; });
}

void ScriptPlayer::retrace(uint64_t number) {
    std::vector<uint64_t> captures;
    // Emptied before the sink runs: if a failed capture ends the run, shutdown() does not find the
    // same frames again.
    captures.swap(captures_);
    for (uint64_t frame : captures) sink_(frame);
    std::vector<Key> releases;
    releases.swap(releases_);
    // Releases precede the new events, so a key pressed in two successive frames gets its break
    // code between the two make codes.
    for (const Key& key : releases) input_.release(key);
    while (next_ < events_.size() && events_[next_].frame <= number) apply(events_[next_++]);
}

void ScriptPlayer::shutdown() {
    std::vector<uint64_t> captures;
    captures.swap(captures_);
    for (uint64_t frame : captures) sink_(frame);
}

void ScriptPlayer::apply(const ScriptEvent& event) {
    using Kind = ScriptEvent::Kind;
    switch (event.kind) {
    // Script values go to the driver as they are, without the scaling and clamping of
    // MachineInput's move() and pointAt().
    case Kind::MouseMove: machine_.mouse().move(event.x, event.y); break;
    case Kind::MousePos: machine_.mouse().setPosition(event.x, event.y); break;
    case Kind::MouseDown: input_.button(event.button, true); break;
    case Kind::MouseUp: input_.button(event.button, false); break;
    case Kind::KeyDown: input_.press(event.key, event.word); break;
    case Kind::KeyUp: input_.release(event.key); break;
    case Kind::KeyPress:
        input_.press(event.key, event.word);
        releases_.push_back(event.key);
        break;
    case Kind::KeyWord: input_.typeWord(event.word); break;
    case Kind::Capture: captures_.push_back(event.frame); break;
    // Into the UART's receive queue (16384 bytes: more in one frame are lost, as on an overrun).
    case Kind::Serial: machine_.uart(event.uart).lineInput(event.byte); break;
    }
}

}  // namespace host
