#include "settings.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace host {

namespace {

std::string Quoted(std::string_view value) { return "'" + std::string(value) + "'"; }

bool ReadScript(const std::filesystem::path& file, Settings& settings, std::string& error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "ZARNIK_SCRIPT: cannot read the input script " + file.string();
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = ParseScript(text.str());
    if (auto* failure = std::get_if<ScriptError>(&parsed)) {
        error = file.string() + ":" + std::to_string(failure->line) + ": " + failure->message;
        return false;
    }
    settings.script = std::get<std::vector<ScriptEvent>>(std::move(parsed));
    return true;
}

bool MakeFolder(const std::filesystem::path& folder, std::string& error) {
    std::error_code code;
    if (std::filesystem::is_directory(folder, code)) return true;
    if (std::filesystem::exists(folder, code)) {
        error = "ZARNIK_CAPTURE: " + folder.string() + " exists and is not a folder";
        return false;
    }
    std::filesystem::create_directories(folder, code);
    if (code) {
        error = "ZARNIK_CAPTURE: cannot create the folder " + folder.string() + ": " + code.message();
        return false;
    }
    return true;
}

}  // namespace

std::optional<Settings> ReadSettings(const std::function<const char*(const char*)>& getenv, std::string& error) {
    Settings settings;
    auto value = [&](const char* name) -> std::string_view {
        const char* text = getenv(name);
        return text ? text : "";
    };

    std::string_view display = value("ZARNIK_DISPLAY");
    if (display == "sdl") {
        settings.display = Display::Sdl;
        settings.displayWasAuto = false;
    } else if (display == "terminal") {
        settings.display = Display::Terminal;
        settings.displayWasAuto = false;
    } else if (display == "headless") {
        settings.display = Display::Headless;
        settings.displayWasAuto = false;
    } else if (display.empty() || display == "auto") {
        bool server = !value("DISPLAY").empty() || !value("WAYLAND_DISPLAY").empty();
        settings.display = server ? Display::Sdl : Display::Terminal;
    } else {
        error = "ZARNIK_DISPLAY: unknown display " + Quoted(display) + " (sdl, terminal, headless or auto)";
        return std::nullopt;
    }

    std::string_view scale = value("ZARNIK_SCALE");
    if (!scale.empty()) {
        auto [end, failure] = std::from_chars(scale.data(), scale.data() + scale.size(), settings.scale);
        if (failure != std::errc() || end != scale.data() + scale.size() || settings.scale < 1 ||
            settings.scale > 16) {
            error = "ZARNIK_SCALE: " + Quoted(scale) + " is not a window scale (a whole number from 1 to 16)";
            return std::nullopt;
        }
    }

    std::string_view present = value("ZARNIK_PRESENT");
    if (present == "gpu") {
        settings.present = Present::Gpu;
    } else if (present == "software") {
        settings.present = Present::Software;
    } else if (!present.empty() && present != "auto") {
        error = "ZARNIK_PRESENT: unknown value " + Quoted(present) + " (auto, gpu or software)";
        return std::nullopt;
    }

    std::string_view mouse = value("ZARNIK_MOUSE");
    if (mouse == "none") {
        settings.mouseDriver = false;
    } else if (!mouse.empty() && mouse != "on") {
        error = "ZARNIK_MOUSE: unknown value " + Quoted(mouse) + " (on or none)";
        return std::nullopt;
    }

    std::string_view capture = value("ZARNIK_CAPTURE");
    if (!capture.empty()) {
        settings.captureFolder = std::string(capture);
        if (!MakeFolder(settings.captureFolder, error)) return std::nullopt;
    }

    std::string_view script = value("ZARNIK_SCRIPT");
    if (!script.empty()) {
        settings.scriptFile = std::string(script);
        if (!ReadScript(settings.scriptFile, settings, error)) return std::nullopt;
        if (settings.captureFolder.empty()) {
            for (const ScriptEvent& event : settings.script) {
                if (event.kind == ScriptEvent::Kind::Capture) {
                    error = settings.scriptFile.string() + ":" + std::to_string(event.line) +
                            ": capture asked for, but ZARNIK_CAPTURE names no folder";
                    return std::nullopt;
                }
            }
        }
    }
    return settings;
}

}  // namespace host
