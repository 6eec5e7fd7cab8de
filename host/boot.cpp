// The host side of the machine: configuration from the environment and the
// front-ends that connect the machine to the person.
#include <cstdio>
#include <cstdlib>

#include "machine.h"
#include "scripted.h"
#include "sdl_window.h"
#include "settings.h"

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
    config.comPresent = settings->comPresent;

    // A live line is one whose bytes come from the world outside (pty, tty
    // device, TCP): with one attached the clock must be the host's.
    bool liveLine = false;
    // ---- serial lines: ZARNIK_COM1..4 other than `absent` ----
    // The serial backends attach here, from settings->comLines[0..3], and
    // report whether any of them is live:
    //     liveLine = AttachSerialLines(machine, settings->comLines);
    // ---- end of serial lines ----

    bool headless = settings->display == host::Display::Headless;
    if (!headless) {
        std::unique_ptr<FrontEnd> window =
            host::OpenSdlDisplay(machine, settings->scale, settings->captureFolder, error);
        if (window) {
            machine.addFrontEnd(std::move(window));
        } else if (settings->displayWasAuto) {
            std::fprintf(stderr, "zarnik: no window: %s; running headless\n", error.c_str());
            headless = true;
        } else {
            Refuse("ZARNIK_DISPLAY=sdl: " + error);
        }
    }
    config.virtualTime = headless && !liveLine;

    config.headlessLimitNs = Vga::retraceStart(host::LastScriptedRetrace(settings->script)) + kHeadlessGraceNs;
    if (!settings->script.empty() || !settings->captureFolder.empty()) {
        machine.addFrontEnd(
            std::make_unique<host::ScriptPlayer>(machine, std::move(settings->script), settings->captureFolder));
    }
    return config;
}

}  // namespace pc
