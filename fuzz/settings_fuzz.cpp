// The host settings on arbitrary input, as a user gives them: the first
// line holds values for ZARNIK_DISPLAY, ZARNIK_SCALE, ZARNIK_MOUSE and
// ZARNIK_COM1 (separated by '|'), the rest is the input script, read from a
// file as ZARNIK_SCRIPT is. What must hold: no crash and no access out of
// bounds; a refusal has a message that names what it refuses, printable
// with no control byte left; a script that is accepted gives the events
// that parsing its text gives.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "report.h"
#include "input_script.h"
#include "serial.h"
#include "settings.h"
#include "terminalmodel.h"

namespace {

using fuzz::Check;

bool HasControlBytes(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

bool SameEvents(const std::vector<host::ScriptEvent>& a, const std::vector<host::ScriptEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (a[i].frame != b[i].frame || a[i].kind != b[i].kind || a[i].line != b[i].line || a[i].x != b[i].x ||
            a[i].y != b[i].y || a[i].button != b[i].button)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t end = input.find('\n');
    std::string first = input.substr(0, end);
    std::string script = end == std::string::npos ? std::string() : input.substr(end + 1);
    std::vector<std::string> values;
    for (size_t at = 0;;) {
        size_t bar = first.find('|', at);
        values.push_back(first.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos || values.size() == 4) break;
        at = bar + 1;
    }
    values.resize(4);

    static const std::string file = "/tmp/zarnik-settings-fuzz-" + std::to_string(::getpid()) + ".script";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << script;
    const char* names[] = {"ZARNIK_DISPLAY", "ZARNIK_SCALE", "ZARNIK_MOUSE"};
    std::map<std::string, std::string> env;
    for (int i = 0; i < 3; i++)
        if (!values[i].empty()) env[names[i]] = values[i];
    env["ZARNIK_SCRIPT"] = file;
    auto getenv = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };

    host::Settings settings;
    std::string error;
    if (host::ReadSettings(getenv, settings, error)) {
        std::vector<host::ScriptEvent> events;
        host::ScriptError failure;
        Check(host::ParseScript(script, events, failure), "an accepted script does not parse");
        Check(SameEvents(events, settings.script), "the script read from its file is not the text's");
    } else {
        Check(error.find("ZARNIK_") != std::string::npos || error.find(file) == 0, "a refusal names nothing");
        Check(!HasControlBytes(host::Printable(error)), "a message keeps a control byte");
    }

    host::LineSetting line;
    std::string lineError;
    if (!host::ParseLineSetting(values[3], line, lineError)) {
        Check(!lineError.empty(), "a bad line value without a message");
        Check(!HasControlBytes(host::Printable("ZARNIK_COM1=" + values[3] + ": " + lineError)),
              "a message keeps a control byte");
    }
    return 0;
}
