// A live window session recorded with ZARNIK_RECORD=FILE.script and played
// back headless: xdotool drives the window and takes PrintScreens, and the
// headless run of the recorded script captures the same retraces; every
// pair is the same picture, pixel for pixel, palette and all.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "paths.h"
#include "windowtest.h"

namespace {

// Runs a program in a window, sends it one xdotool step and one PrintScreen at a time, and reads
// the retrace numbers back from the names of the screenshots that appear. Those numbers are added
// to the recorded script as capture events, so the headless run takes its pictures at the same
// retraces. Everything meets in the run's folder: assets, script, screenshots and the replay's
// captures are found there by name. The last test needs no replay: it starts and finishes a video
// by hotkey and checks the file with ffprobe.
struct Session {
    const char* program;
    std::vector<const char*> assets;  // copied from assets/ into the run's folder
    // xdotool command lines, each followed by a PrintScreen.
    std::vector<std::string> steps;
    const char* end;  // the key that ends the program
};

class RecordWindowTest : public WindowTest {
protected:
    // The screenshots' retraces, as the window named them.
    std::vector<std::string> screenshots() {
        std::vector<std::string> numbers;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            std::string name = entry.path().filename().string();
            // The six characters after the prefix stay text, leading zeros included, because the
            // same digits name the replay's file: screenshot-000123.png pairs with
            // frame-000123.png.
            if (name.rfind("screenshot-", 0) == 0) numbers.push_back(name.substr(std::strlen("screenshot-"), 6));
        }
        // A directory is listed in no particular order; with numbers of equal width, sorting as
        // text is sorting by retrace.
        std::sort(numbers.begin(), numbers.end());
        return numbers;
    }

    // A failed ASSERT returns from this helper only, so a test must not rely on its success in
    // anything that follows the call.
    void recordAndReplay(const Session& session) {
        for (const char* name : session.assets)
            std::filesystem::copy_file(SourceDir() / "assets" / name, folder_ / name);
        const std::string program = (BinaryDir() / session.program).string();
        const std::filesystem::path recorded = folder_ / "live.script";
        // Screenshots go straight into the folder that screenshots() scans, while the replay
        // captures into a subfolder, so the two sets never mix.
        startInWindow({program}, {{"ZARNIK_RECORD", recorded.string()}, {"ZARNIK_CAPTURE", folder_.string()}});
        // --sync blocks until a window of that name exists; the timeout turns a window that never
        // comes into empty output, which the assertion below reports.
        std::string window = x("timeout 20 xdotool search --sync --name '^zarnik: " + std::string(session.program) +
                               "'");
        ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
        // xdotool sends its keys to whichever window has the focus, so this must come before the
        // first step.
        x("xdotool windowfocus --sync " + window);
        Pause();
        size_t shots = 0;
        for (const std::string& step : session.steps) {
            x("xdotool " + step);
            x("xdotool key Print");
            shots++;
            // One screenshot a retrace at most: the next waits for a later one.
            for (int attempt = 0; attempt < 50 && screenshots().size() < shots; attempt++) Pause();
        }
        x("xdotool key " + std::string(session.end));
        // The script is complete only once the run has ended, so it is read after this.
        ASSERT_EQ(endOfProgram(20), 0) << Slurp((folder_ / "err").string());

        std::vector<std::string> numbers = screenshots();
        ASSERT_EQ(numbers.size(), session.steps.size()) << Slurp((folder_ / "err").string());
        std::string script = Slurp(recorded.string());
        ASSERT_FALSE(script.empty());
        std::ofstream replay(folder_ / "replay.script");
        replay << script;
        // The captures follow the whole recording, though their frames may be earlier than its
        // last events. stoi drops the zeros: 000123 gives "frame 123 capture".
        for (const std::string& number : numbers) replay << "frame " << std::stoi(number) << " capture\n";
        // Flushes the script to disk before another process reads it.
        replay.close();

        ProgramRun run = RunProgram({program},
                                    {{"ZARNIK_DISPLAY", "headless"},
                                     {"ZARNIK_SCRIPT", (folder_ / "replay.script").string()},
                                     {"ZARNIK_CAPTURE", (folder_ / "replay").string()}},
                                    folder_.string());
        ASSERT_EQ(run.status, 0) << run.err << "\n" << script;
        // Distinct pixel contents only; a change of palette alone does not count as another
        // picture.
        std::set<std::vector<uint8_t>> pictures;
        for (const std::string& number : numbers) {
            SCOPED_TRACE("retrace " + number);
            IndexedPng live, played;
            ASSERT_TRUE(ReadIndexedPng((folder_ / ("screenshot-" + number + ".png")).string(), live));
            ASSERT_TRUE(ReadIndexedPng((folder_ / "replay" / ("frame-" + number + ".png")).string(), played));
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both pixel arrays.
            EXPECT_TRUE(live.pixels == played.pixels) << "the replay shows another picture\n" << script;
            EXPECT_TRUE(live.palette == played.palette);
            pictures.insert(live.pixels);
        }
        // The input changed what the program showed: the comparison is of
        // pictures the recorded input made.
        EXPECT_GE(pictures.size(), 3u) << script;
    }
};

TEST_F(RecordWindowTest, SpritedemoReplaysToTheFramesTheWindowShowed) {
    // One chained command line: three moves, 20 right and 16 down in total, spread over time by
    // the sleeps instead of one jump.
    std::string push =
        "mousemove_relative -- 6 6 sleep 0.02 mousemove_relative -- 6 6 sleep 0.02 mousemove_relative -- 8 4";
    recordAndReplay({"spritedemo",
                     {"1.bmp", "2.bmp", "3.bmp", "4.bmp"},
                     {push, push + " sleep 0.05 " + push, "mousemove_relative -- 20 2", push},
                     "space"});
}

// The button pressed in the third step stays down through its PrintScreen and is let go in the
// fourth. The "--" keeps xdotool from taking -25 for an option.
TEST_F(RecordWindowTest, Zk3dmathReplaysToTheFramesTheWindowShowed) {
    recordAndReplay(
        {"zk3dmath",
         {"1.bmp"},
         {"mousemove_relative -- 40 10", "mousemove_relative -- -25 30 sleep 0.03 mousemove_relative -- 5 5",
          "mousedown 1 sleep 0.05 mousemove_relative -- 30 -20", "mouseup 1 mousemove_relative -- -60 0"},
         "Escape"});
}

// Up and Shift are held across the second screenshot and released in the third step; F1 is still
// down when Escape ends the program.
TEST_F(RecordWindowTest, KeysReplaysToTheFramesTheWindowShowed) {
    recordAndReplay({"keys",
                     {},
                     {"keydown Up sleep 0.1", "keydown shift sleep 0.05 key a sleep 0.05",
                      "keyup Up keyup shift sleep 0.05 key Tab sleep 0.05", "keydown F1 sleep 0.1"},
                     "Escape"});
}

}  // namespace

namespace {

// Ctrl+PrintScreen starts a video into ZARNIK_CAPTURE named by its first
// retrace, the title says so, and a second Ctrl+PrintScreen finishes it.
TEST_F(RecordWindowTest, CtrlPrintScreenRecordsAVideo) {
    if (!windowtest::OnPath("ffprobe")) GTEST_SKIP() << "ffprobe is not installed (Debian package ffmpeg)";
    for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"})
        std::filesystem::copy_file(SourceDir() / "assets" / name, folder_ / name);
    startInWindow({(BinaryDir() / "spritedemo").string()}, {{"ZARNIK_CAPTURE", folder_.string()}});
    std::string window = x("timeout 20 xdotool search --sync --name '^zarnik: spritedemo'");
    ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
    x("xdotool windowfocus --sync " + window);
    Pause();
    // Polls until the title's recording mark is present or absent, as asked; false when the
    // attempts run out.
    auto titled = [&](bool recording) {
        for (int attempt = 0; attempt < 50; attempt++) {
            if ((x("xdotool getwindowname " + window).find("[recording") != std::string::npos) == recording)
                return true;
            Pause();
        }
        return false;
    };
    x("xdotool key ctrl+Print");
    EXPECT_TRUE(titled(true));
    for (int i = 0; i < 10; i++) x("xdotool mousemove_relative -- 6 6 sleep 0.03");
    x("xdotool key ctrl+Print");
    // Waiting for the mark to go shows that the hotkey stopped the recording, before the program's
    // own end could.
    EXPECT_TRUE(titled(false));
    x("xdotool key space");
    ASSERT_EQ(endOfProgram(20), 0) << Slurp((folder_ / "err").string());
    std::filesystem::path video;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("recording-", 0) == 0) video = entry.path();
        EXPECT_EQ(name.find(".part-"), std::string::npos) << name;
    }
    ASSERT_FALSE(video.empty()) << Slurp((folder_ / "err").string());
    EXPECT_EQ(video.extension(), ".mkv");
    std::string frames = windowtest::Shell(
        "ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 '" +
        video.string() + "'");
    // Empty ffprobe output becomes 0 in atoi and fails here too.
    EXPECT_GE(std::atoi(frames.c_str()), 5) << frames;
    std::string start = windowtest::Shell(
        "ffprobe -v error -select_streams v -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" +
        video.string() + "' | head -1");
    EXPECT_EQ(start, "0.000000") << "the video begins at its first retrace";
}

}  // namespace
