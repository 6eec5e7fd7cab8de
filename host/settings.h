// The host settings of a run, read from the environment (ZARNIK_*); the
// serial lines (ZARNIK_COMn) read theirs in serial.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "script.h"

namespace host {

enum class Display { Sdl, Terminal, Headless };

// How the window puts a frame on the screen: scaled by SDL's renderer on
// the GPU, or scaled by us into the window's own pixels.
enum class Present { Auto, Gpu, Software };

struct Settings {
    Display display = Display::Headless;
    bool displayWasAuto = true;         // ZARNIK_DISPLAY unset or auto: Sdl with a server named, else Terminal
    std::filesystem::path scriptFile;   // empty: no script
    std::vector<ScriptEvent> script;
    std::filesystem::path captureFolder;  // empty: none
    int scale = 0;                      // 0: the largest that fits the screen
    Present present = Present::Auto;    // Auto: software where SDL's renderer is a software rasteriser
    bool mouseDriver = true;
};

// Reads and checks every setting; `getenv` gives a variable's value or null.
// Reads the script file and creates the capture folder when it is missing.
// On a bad value returns nullopt with a message that names the variable.
std::optional<Settings> ReadSettings(const std::function<const char*(const char*)>& getenv, std::string& error);

}  // namespace host
