// The host side of the machine: configuration from the environment and the
// front-ends that connect the machine to the person.
#include <cstdlib>

#include "machine.h"
#include "report.h"
#include "scripted.h"
#include "sdl_window.h"
#include "serial.h"
#include "settings.h"
#include "signals.h"
#include "terminal.h"

namespace pc {

namespace {

constexpr uint64_t kHeadlessGraceNs = 10000000000ull;  // after the last scripted event

}  // namespace

Config AttachHost(Machine& machine) {
    // First, before SDL or a serial line starts a thread of its own.
    host::HandleEndSignals(machine);

    std::string error;
    host::Settings settings;
    if (!host::ReadSettings(std::getenv, settings, error)) host::End(machine, host::kExitBadSetting, error);

    Config config;
    config.mouseDriver = settings.mouseDriver;

    bool headless = settings.display == host::Display::Headless;
    if (!headless) {
        std::unique_ptr<FrontEnd> window =
            host::OpenSdlDisplay(machine, settings.scale, settings.captureFolder, error);
        if (window) {
            machine.addFrontEnd(std::move(window));
        } else if (settings.displayWasAuto) {
            host::Say("no window: " + error + "; running headless");
            headless = true;
        } else {
            host::End(machine, host::kExitBadSetting, "ZARNIK_DISPLAY=sdl: " + error);
        }
    }

    // Serial lines from ZARNIK_COM1..4 (absent ports marked in `config`).
    // A live line brings bytes from outside: the clock must be the host's.
    bool liveLine = false;
    if (!host::AttachSerialLines(machine, config, std::getenv, liveLine, error))
        host::End(machine, host::kExitBadSetting, error);
    config.virtualTime = headless && !liveLine;

    // ---- terminal: text mode in the user's terminal (host/terminal.cpp) ----
    // When standard output is one and ZARNIK_DISPLAY is not `headless`;
    // typed keys are live input, so the clock is the host's.
    if (host::AttachTerminal(machine)) config.virtualTime = false;
    // ---- end of terminal ----

    config.headlessLimitNs = Vga::retraceStart(host::LastScriptedRetrace(settings.script)) + kHeadlessGraceNs;
    // Last: its captures at the end are written after the other front-ends
    // have shut down, and a capture that fails ends the run there.
    if (!settings.script.empty() || !settings.captureFolder.empty()) {
        machine.addFrontEnd(
            std::make_unique<host::ScriptPlayer>(machine, std::move(settings.script), settings.captureFolder));
    }
    return config;
}

}  // namespace pc
