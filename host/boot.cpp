// The host side of the machine: configuration from the environment and the
// front-ends that connect the machine to the person.
#include <cstdio>
#include <cstdlib>

#include "machine.h"
#include "scripted.h"
#include "sdl_window.h"
#include "serial.h"
#include "settings.h"
#include "terminal.h"

namespace pc {

namespace {

constexpr uint64_t kHeadlessGraceNs = 10000000000ull;  // after the last scripted event

[[noreturn]] void Refuse(const std::string& message) {
    std::fprintf(stderr, "zarnik: %s\n", message.c_str());
    std::exit(2);
}

}  // namespace

Config AttachHost(Machine& machine) {
    std::string error;
    std::optional<host::Settings> settings = host::ReadSettings(std::getenv, error);
    if (!settings) Refuse(error);

    Config config;
    config.mouseDriver = settings->mouseDriver;

    bool headless = settings->display == host::Display::Headless;
    if (!headless) {
        std::unique_ptr<FrontEnd> window =
            host::OpenSdlDisplay(machine, settings->scale, settings->present, settings->captureFolder, error);
        if (window) {
            machine.addFrontEnd(std::move(window));
        } else if (settings->displayWasAuto) {
            std::fprintf(stderr, "zarnik: no window: %s; running headless\n", error.c_str());
            headless = true;
        } else {
            Refuse("ZARNIK_DISPLAY=sdl: " + error);
        }
    }

    // Serial lines from ZARNIK_COM1..4 (absent ports marked in `config`).
    // A live line brings bytes from outside: the clock must be the host's.
    bool liveLine = host::AttachSerialLines(machine, config);
    config.virtualTime = headless && !liveLine;

    // ---- terminal: text mode in the user's terminal (host/terminal.cpp) ----
    // When standard output is one and ZARNIK_DISPLAY is not `headless`;
    // typed keys are live input, so the clock is the host's.
    if (host::AttachTerminal(machine)) config.virtualTime = false;
    // ---- end of terminal ----

    config.headlessLimitNs = Vga::retraceStart(host::LastScriptedRetrace(settings->script)) + kHeadlessGraceNs;
    if (!settings->script.empty() || !settings->captureFolder.empty()) {
        machine.addFrontEnd(
            std::make_unique<host::ScriptPlayer>(machine, std::move(settings->script), settings->captureFolder));
    }
    return config;
}

}  // namespace pc
