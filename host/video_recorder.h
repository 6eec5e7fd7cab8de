// The picture of a run as a video file (ZARNIK_RECORD=FILE.mkv, .mp4, .webm,
// .gif or .apng), written through FFmpeg's libraries: one frame per retrace
// at which the picture changed, at the retrace's time (time base 1/70 s),
// each with the DAC of its moment. The file is written under a temporary
// name beside it and renamed when the run ends, however it ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "frontend.h"
#include "settings.h"

namespace pc {
class Machine;
}

namespace host {

// Whether this build can write videos; if not, why (the library missing).
bool VideoRecordingBuilt(std::string& why);

// A recorder for `recording` (a video kind) at `scale` (0: 320x200 shown at
// 4:3 by its sample aspect ratio 5:6; N: 320N x 240N, square pixels, scaled
// nearest-neighbour); null with `error` set when it cannot be begun, and
// `fileFailed` when that is the file's fault (a name in the way, no room)
// rather than the build's (an encoder FFmpeg lacks). The video's time 0 is
// the picture after retrace `origin` (0: the start of the run).
std::unique_ptr<pc::FrontEnd> OpenVideoRecorder(pc::Machine& machine, const Recording& recording, int scale,
                                                std::string& error, bool& fileFailed, uint64_t origin = 0);

}  // namespace host
