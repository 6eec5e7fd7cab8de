// The speaker's sound leaving the machine (ZARNIK_AUDIO): written as a WAV
// file, or heard through the host's audio device. Both take the sound from
// pc::Speaker at the machine's retraces and service points, in its flow.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frontend.h"

namespace pc {
class Machine;
}

namespace host {

// The run's sound as a 48 kHz 16-bit mono WAV: written as the run goes to a
// new file beside `file`, renamed to it at the end (any end that shuts the
// machine down). Null with `error` set when the file cannot be started; a
// write that fails later ends the run with status 3.
std::unique_ptr<pc::FrontEnd> RecordSound(pc::Machine& machine, const std::filesystem::path& file, std::string& error);

// The run's sound through SDL's audio device, a few tens of milliseconds
// behind the machine; the device is paused while the speaker is at rest.
// Null with `error` set when the host has no audio device.
std::unique_ptr<pc::FrontEnd> PlaySound(pc::Machine& machine, std::string& error);

// Writes `samples` as such a WAV, whole or not at all (tests and tools).
bool WriteWav(const std::filesystem::path& file, const std::vector<int16_t>& samples, std::string& error);

}  // namespace host
