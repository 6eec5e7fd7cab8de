// The host settings of a run, read from the environment (ZARNIK_*); the
// serial lines (ZARNIK_COMn) read theirs in serial.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "input_script.h"

namespace host {

enum class Display { Sdl, Terminal, Headless };

// How the window puts a frame on the screen: scaled by SDL's renderer on
// the GPU, or scaled by us into the window's own pixels.
enum class Present { Auto, Gpu, Software };

// What a recording holds, by the file's extension.
enum class RecordKind { Script, Mkv, Mp4, Webm, Gif, Apng };

struct Recording {
    std::filesystem::path file;
    RecordKind kind = RecordKind::Script;
};
// Where the speaker's sound goes: the host's audio device when there is a
// display, nowhere, or a WAV file.
enum class Audio { Auto, Off, Wav };

struct Settings {
    Display display = Display::Headless;
    bool displayWasAuto = true;        // ZARNIK_DISPLAY unset or auto: Sdl with a server named, else Terminal
    std::filesystem::path scriptFile;  // empty: no script
    std::vector<ScriptEvent> script;
    std::filesystem::path captureFolder;  // empty: none
    int scale = 0;                        // 0: the largest that fits the screen
    Present present = Present::Auto;      // Auto: software where SDL's renderer is a software rasteriser
    bool mouseDriver = true;
    std::vector<Recording> recordings;  // ZARNIK_RECORD, in the order named
    int recordScale = 0;                // ZARNIK_RECORD_SCALE; 0: 320x200 at 4:3 by its aspect ratio
    Audio audio = Audio::Auto;
    std::filesystem::path audioFile;  // Audio::Wav: the file to write
};

// Reads and checks every setting; `getenv` gives a variable's value or null.
// Reads the script file and creates the capture folder when it is missing.
// The script is a file, a pipe or a device, read to its end: a folder, a
// read error, more than 16 MB, or 3 s with nothing from a pipe is refused.
// On a bad value returns false with a message that names the variable.
bool ReadSettings(const std::function<const char*(const char*)>& getenv, Settings& settings, std::string& error);

}  // namespace host
