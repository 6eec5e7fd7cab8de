// ZARNIK_RECORD=FILE.script: the recorded input as a file (Linux only; the
// page keeps its script in memory).
#include "input_recorder.h"
#include "report.h"

namespace host {

bool ScriptRecorder::open(std::string& error) {
    std::filesystem::path parent = file_.has_parent_path() ? file_.parent_path() : std::filesystem::path(".");
    if (!folder_.open(parent, error)) {
        error = "ZARNIK_RECORD: " + file_.string() + ": " + error;
        return false;
    }
    return true;
}

void ScriptRecorder::finished() {
    if (written_ || folder_.fd() < 0) return;
    written_ = true;
    std::string error;
    if (!WriteWholeFile(folder_, file_.filename().string(), text(), error))
        End(machine(), kExitCaptureFailed, "ZARNIK_RECORD: " + error);
}

}  // namespace host
