/*
 * Turns the ZARNIK_* variables into a Settings value, one variable after another, and stops at the
 * first bad one. The helpers share one convention with ReadSettings: false means refused, with the
 * reason in the error string. The order matters at the end: the capture folder is settled before
 * the script is read, because a script that asks for captures is refused when no folder is named.
 * A refusal can leave the settings partly filled, and a capture folder already created stays on
 * the disk.
 */
#include "settings.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "fd.h"

namespace host {

namespace {

std::string Quoted(std::string_view value) { return "'" + std::string(value) + "'"; }

// Checked after each append, so the text can pass the limit by up to one buffer (65536 bytes)
// before it is refused.
constexpr size_t kMaxScriptBytes = 16u << 20;
// Limits each wait for data and not the whole read: a pipe that sends a little every two seconds
// is read to its end.
constexpr int kPipeWaitMs = 3000;

// Appends the file to the text until read() returns 0; an empty file is a success with empty text.
bool ReadWhole(const std::filesystem::path& file, std::string& text, std::string& error) {
    const std::string name = "ZARNIK_SCRIPT: " + file.string();
    // The open does not wait: a FIFO with no writer would hold it.
    Fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status {};
    // When the open fails, fstat is not called, so errno still tells why the open failed.
    if (!fd || ::fstat(fd.get(), &status) != 0) {
        error = name + ": cannot read the input script: " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(status.st_mode)) {
        error = name + " is a folder, not an input script";
        return false;
    }
    bool regular = S_ISREG(status.st_mode);
    char buffer[65536];
    for (;;) {
        if (!regular) {
            // A read from a FIFO with no writer returns 0 at once, which would pass for an empty
            // script; the poll first waits for data or for a writer to come and go. Regular files
            // are always ready and skip this.
            pollfd ready{fd.get(), POLLIN, 0};
            int found = ::poll(&ready, 1, kPipeWaitMs);
            if (found < 0 && errno == EINTR) continue;
            if (found == 0) {
                error = name + ": nothing to read for " + std::to_string(kPipeWaitMs / 1000) +
                        " s (a FIFO with no writer?)";
                return false;
            }
        }
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            if (text.size() > kMaxScriptBytes) {
                error = name + " is larger than 16 MB";
                return false;
            }
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR && errno != EAGAIN) {
            // EINTR and EAGAIN are no failures: the loop goes round and, for a pipe or device,
            // waits in poll again.
            error = name + ": read error after " + std::to_string(text.size()) + " bytes: " + std::strerror(errno);
            return false;
        }
    }
}

// A parse error is reported as FILE:LINE: message; a failure to read keeps the message of
// ReadWhole.
bool ReadScript(const std::filesystem::path& file, Settings& settings, std::string& error) {
    std::string text;
    if (!ReadWhole(file, text, error)) return false;
    ScriptError failure;
    if (!ParseScript(text, settings.script, failure)) {
        error = file.string() + ":" + std::to_string(failure.line) + ": " + failure.message;
        return false;
    }
    return true;
}

bool MakeFolder(const std::filesystem::path& folder, std::string& error) {
    std::error_code code;
    // Follows symbolic links, so a link to a folder is accepted as the folder.
    if (std::filesystem::is_directory(folder, code)) return true;
    if (std::filesystem::exists(folder, code)) {
        error = "ZARNIK_CAPTURE: " + folder.string() + " exists and is not a folder";
        return false;
    }
    std::filesystem::create_directories(folder, code);
    // The code is tested and not the return value, since create_directories also returns false
    // without an error when there was nothing to create.
    if (code) {
        error = "ZARNIK_CAPTURE: cannot create the folder " + folder.string() + ": " + code.message();
        return false;
    }
    return true;
}

struct RecordExtension {
    const char* extension;
    RecordKind kind;
};
constexpr RecordExtension kRecordExtensions[] = {
    {".script", RecordKind::Script}, {".mkv", RecordKind::Mkv}, {".mp4", RecordKind::Mp4},
    {".webm", RecordKind::Webm},     {".gif", RecordKind::Gif}, {".apng", RecordKind::Apng},
};

// Takes one name off the front of the list per pass: "a.gif,b.mkv" gives a.gif, then b.mkv. An
// empty list adds nothing and succeeds; "a.gif,,b.mkv" is refused on its second pass.
bool ReadRecordings(std::string_view list, std::vector<Recording>& recordings, std::string& error) {
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (name.empty()) {
            error = "ZARNIK_RECORD: an empty file name in the list (FILE[,FILE...])";
            return false;
        }
        std::filesystem::path file{std::string(name)};
        const RecordExtension* found = nullptr;
        for (const RecordExtension& known : kRecordExtensions) {
            // Compared exactly, so ".MKV" matches nothing. Only the last extension counts:
            // "a.b.gif" is a Gif.
            if (file.extension() == known.extension) found = &known;
        }
        if (!found) {
            error = "ZARNIK_RECORD: " + Quoted(name) +
                    " is no kind of recording (.script, .mkv, .mp4, .webm, .gif or .apng)";
            return false;
        }
        for (const Recording& earlier : recordings) {
            // Compares the paths as written, not the files on the disk: a//b.gif equals a/b.gif,
            // but ./b.gif and b.gif count as two.
            if (earlier.file == file) {
                error = "ZARNIK_RECORD: " + Quoted(name) + " is named twice";
                return false;
            }
        }
        recordings.push_back({file, found->kind});
    }
    return true;
}

}  // namespace

bool ReadSettings(const std::function<const char*(const char*)>& getenv, Settings& settings, std::string& error) {
    settings = Settings{};
    // An unset variable and an empty one read the same. The view points into the text getenv
    // returned, so what the settings keep is copied out of it.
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
        // One non-empty variable of the two is enough to choose Sdl. displayWasAuto keeps its
        // default of true on this branch.
        bool server = !value("DISPLAY").empty() || !value("WAYLAND_DISPLAY").empty();
        settings.display = server ? Display::Sdl : Display::Terminal;
    } else {
        error = "ZARNIK_DISPLAY: unknown display " + Quoted(display) + " (sdl, terminal, headless or auto)";
        return false;
    }

    std::string_view scale = value("ZARNIK_SCALE");
    if (!scale.empty()) {
        auto [end, failure] = std::from_chars(scale.data(), scale.data() + scale.size(), settings.scale);
        // The end check refuses trailing text such as "2x", and a number too large for an int
        // comes back as a failure. An explicit 0 is refused too, so a scale of 0 in the settings
        // means that none was given.
        if (failure != std::errc() || end != scale.data() + scale.size() || settings.scale < 1 || settings.scale > 16) {
            error = "ZARNIK_SCALE: " + Quoted(scale) + " is not a window scale (a whole number from 1 to 16)";
            return false;
        }
    }

    std::string_view present = value("ZARNIK_PRESENT");
    if (present == "gpu") {
        settings.present = Present::Gpu;
    } else if (present == "software") {
        settings.present = Present::Software;
    } else if (!present.empty() && present != "auto") {
        error = "ZARNIK_PRESENT: unknown value " + Quoted(present) + " (auto, gpu or software)";
        return false;
    }

    std::string_view mouse = value("ZARNIK_MOUSE");
    if (mouse == "none") {
        settings.mouseDriver = false;
    } else if (!mouse.empty() && mouse != "on") {
        error = "ZARNIK_MOUSE: unknown value " + Quoted(mouse) + " (on or none)";
        return false;
    }

    std::string_view audio = value("ZARNIK_AUDIO");
    if (audio == "off") {
        settings.audio = Audio::Off;
    } else if (audio.starts_with("wav:") && audio.size() > 4) {
        settings.audio = Audio::Wav;
        settings.audioFile = std::string(audio.substr(4));
    } else if (!audio.empty() && audio != "auto") {
        error = "ZARNIK_AUDIO: unknown value " + Quoted(audio) + " (auto, off or wav:FILE)";
        return false;
    }

    std::string_view capture = value("ZARNIK_CAPTURE");
    if (!capture.empty()) {
        settings.captureFolder = std::string(capture);
        if (!MakeFolder(settings.captureFolder, error)) return false;
    }

    if (!ReadRecordings(value("ZARNIK_RECORD"), settings.recordings, error)) return false;
    std::string_view recordScale = value("ZARNIK_RECORD_SCALE");
    if (!recordScale.empty()) {
        auto [end, failure] = std::from_chars(recordScale.data(), recordScale.data() + recordScale.size(),
                                              settings.recordScale);
        if (failure != std::errc() || end != recordScale.data() + recordScale.size() || settings.recordScale < 1 ||
            settings.recordScale > 16) {
            error = "ZARNIK_RECORD_SCALE: " + Quoted(recordScale) +
                    " is not a video scale (a whole number from 1 to 16: 320N x 240N)";
            return false;
        }
    }

    std::string_view script = value("ZARNIK_SCRIPT");
    if (!script.empty()) {
        settings.scriptFile = std::string(script);
        if (!ReadScript(settings.scriptFile, settings, error)) return false;
        // Checked here and not at the first capture, so the run does not start with a script it
        // cannot carry out. The message names the line of the first such event.
        if (settings.captureFolder.empty()) {
            for (const ScriptEvent& event : settings.script) {
                if (event.kind == ScriptEvent::Kind::Capture) {
                    error = settings.scriptFile.string() + ":" + std::to_string(event.line) +
                            ": capture asked for, but ZARNIK_CAPTURE names no folder";
                    return false;
                }
            }
        }
    }
    return true;
}

}  // namespace host
