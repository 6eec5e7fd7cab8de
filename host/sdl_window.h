// The SDL2 window of mode 13h (the picture, the driver's pointer over it)
// and of text mode, with the host keyboard and mouse as the machine's.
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

// Starts SDL's video; the window itself opens when the program sets mode
// 13h, or text mode when `showText` (the text screen in Debian's 8x16
// console font; without the font text mode is not shown, with a message).
// `scale` 0: the largest whole scale of the 4:3 picture that fits the
// screen. `present` picks how frames reach the screen (see Present).
// Screenshots go to `screenshotFolder` (the current folder when empty).
// Null with `error` set when there is no display to show on.
std::unique_ptr<pc::FrontEnd> OpenSdlDisplay(pc::Machine& machine, int scale, Present present,
                                             std::filesystem::path screenshotFolder, bool showText, std::string& error);

}  // namespace host
