// The host side of the machine: configuration from the environment and the
// front-ends that connect the machine to the person.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "input_recorder.h"
#include "audio.h"
#include "machine.h"
#include "report.h"
#include "script_player.h"
#include "sdl_window.h"
#include "serial.h"
#include "settings.h"
#include "signals.h"
#include "terminal.h"
#include "text_raster.h"
#include "video_recorder.h"

namespace pc {

namespace {

constexpr uint64_t kHeadlessGraceNs = 10000000000ull;  // after the last scripted event

// Headless, a program that ended in text mode leaves its last screen on
// standard output, as the terminal display leaves it.
class TextScreenAtEnd : public FrontEnd {
public:
    explicit TextScreenAtEnd(Machine& machine) : machine_(machine) {}
    void shutdown() override {
        if (done_ || machine_.vga().textModeGeneration() == 0 || machine_.vga().mode() != kTextMode) return;
        done_ = true;
        std::string lines = host::TextScreenLines(
            reinterpret_cast<const uint8_t*>(machine_.memory() + Vga::kTextMemory));
        std::fwrite(lines.data(), 1, lines.size(), stdout);
        std::fflush(stdout);
    }

private:
    Machine& machine_;
    bool done_ = false;
};

}  // namespace

Config AttachHost(Machine& machine) {
    // First, before SDL or a serial line starts a thread of its own.
    host::HandleEndSignals(machine);

    std::string error;
    host::Settings settings;
    if (!host::ReadSettings(std::getenv, settings, error)) host::End(machine, host::kExitBadSetting, error);

    Config config;
    config.mouseDriver = settings.mouseDriver;

    // Recordings first: the live input is recorded from the first event on.
    std::unique_ptr<host::ScriptRecorder> scriptRecorder;
    std::vector<std::unique_ptr<FrontEnd>> videoRecorders;
    for (const host::Recording& recording : settings.recordings) {
        if (recording.kind != host::RecordKind::Script) {
            bool fileFailed = false;
            auto video = host::OpenVideoRecorder(machine, recording, settings.recordScale, error, fileFailed);
            if (!video) host::End(machine, fileFailed ? host::kExitCaptureFailed : host::kExitBadSetting, error);
            videoRecorders.push_back(std::move(video));
            continue;
        }
        if (scriptRecorder) host::End(machine, host::kExitBadSetting, "ZARNIK_RECORD: one .script at a time");
        scriptRecorder = std::make_unique<host::ScriptRecorder>(machine, recording.file);
        if (!scriptRecorder->open(error)) host::End(machine, host::kExitBadSetting, error);
        machine.setInputRecord(scriptRecorder.get());
    }

    // The display: a window when a server can be reached, else the
    // terminal when standard output is one, else none (headless).
    host::Display display = settings.display;
    // Text mode shows in the window too when there is no terminal to show
    // it in, or when the window was asked for by name.
    bool textInWindow = !isatty(1) || !settings.displayWasAuto;
    bool windowShowsText = false;
    if (display == host::Display::Sdl) {
        std::unique_ptr<FrontEnd> window = host::OpenSdlDisplay(machine, settings.scale, settings.present,
                                                                settings.captureFolder, textInWindow, error);
        if (window) {
            machine.addFrontEnd(std::move(window));
            windowShowsText = textInWindow;
        } else if (settings.displayWasAuto) {
            display = isatty(1) ? host::Display::Terminal : host::Display::Headless;
            host::Say("no window: " + error + "; " +
                      (display == host::Display::Terminal ? "showing in the terminal" : "running headless"));
        } else {
            host::End(machine, host::kExitBadSetting, "ZARNIK_DISPLAY=sdl: " + error);
        }
    }
    if (display == host::Display::Terminal && !isatty(1)) {
        if (!settings.displayWasAuto)
            host::End(machine, host::kExitBadSetting, "ZARNIK_DISPLAY=terminal: standard output is not a terminal");
        display = host::Display::Headless;
    }
    if (display == host::Display::Terminal && !isatty(0))
        host::Say("standard input is not a terminal: no keys or mouse reach the program (Ctrl+C ends it)");
    bool headless = display == host::Display::Headless;

    // The speaker: heard where there is a display, or written to a file.
    // Before the terminal takes the screen, so that a message is seen.
    if (settings.audio == host::Audio::Wav) {
        std::unique_ptr<FrontEnd> recorder = host::RecordSound(machine, settings.audioFile, error);
        if (!recorder) host::End(machine, host::kExitBadSetting, "ZARNIK_AUDIO: " + error);
        machine.addFrontEnd(std::move(recorder));
    } else if (settings.audio == host::Audio::Auto && !headless) {
        std::unique_ptr<FrontEnd> player = host::PlaySound(machine, error);
        if (player) {
            machine.addFrontEnd(std::move(player));
        } else {
            host::Say(error + ": the speaker is silent");
        }
    }

    // Serial lines from ZARNIK_COM1..4 (absent ports marked in `config`).
    // A live line brings bytes from outside: the clock must be the host's.
    bool liveLine = false;
    if (!host::AttachSerialLines(machine, config, std::getenv, liveLine, error))
        host::End(machine, host::kExitBadSetting, error);
    config.virtualTime = headless && !liveLine;
    for (const host::ScriptEvent& event : settings.script) {
        if (event.kind == host::ScriptEvent::Kind::Serial && !config.comPresent[event.uart])
            host::End(machine, host::kExitBadSetting,
                      settings.scriptFile.string() + ":" + std::to_string(event.line) + ": bytes for COM" +
                          std::to_string(event.uart + 1) + ", which ZARNIK_COM" + std::to_string(event.uart + 1) +
                          " makes absent");
    }

    // ---- terminal: text mode, or the whole display, in the user's terminal (host/terminal.cpp) ----
    // When standard output is one and the display is not headless; typed
    // keys are live input, so the clock is the host's.
    if (!headless && !windowShowsText && host::AttachTerminal(machine, display == host::Display::Terminal))
        config.virtualTime = false;
    // ---- end of terminal ----

    config.headlessLimitNs = Vga::retraceStart(host::LastScriptedRetrace(settings.script)) + kHeadlessGraceNs;
    if (headless) machine.addFrontEnd(std::make_unique<TextScreenAtEnd>(machine));
    // After the displays (the terminal is given back before a failed write
    // ends the run), before the script's captures.
    if (scriptRecorder) machine.addFrontEnd(std::move(scriptRecorder));
    for (auto& video : videoRecorders) machine.addFrontEnd(std::move(video));
    // Last: its captures at the end are written after the other front-ends
    // have shut down, and a capture that fails ends the run there.
    if (!settings.script.empty() || !settings.captureFolder.empty()) {
        machine.addFrontEnd(
            std::make_unique<host::ScriptPlayer>(machine, std::move(settings.script), settings.captureFolder));
    }
    return config;
}

}  // namespace pc
