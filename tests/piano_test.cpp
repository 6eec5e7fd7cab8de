// The piano example, headless: held keys play their notes through the
// speaker, the screen shows the note and counter 2's divisor, + and -
// change the metronome.
#include <gtest/gtest.h>

#include <fstream>

#include "paths.h"
#include "runprogram.h"
#include "soundmeasure.h"

namespace {

namespace fs = std::filesystem;

// Runs the piano program as a child process fed by a script of key events at numbered frames, with
// a headless display and its sound written to a WAV file. Once the program has ended with status
// 0, the test measures the tones in that file and then reads two text captures of the screen. It
// is skipped when the sound tools are missing. The scratch directory carries the process id, so
// concurrent runs don't share files.
TEST(Piano, HeldKeysPlayTheirNotesAndTheScreenShowsTheDivisor) {
    if (std::string missing = SoundToolsMissing(); !missing.empty()) GTEST_SKIP() << missing;
    fs::path dir = fs::temp_directory_path() / ("zarnik-piano-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "frames");
    std::ofstream(dir / "play.script") << "frame 10 key-down H\nframe 30 capture\nframe 45 key-up H\n"
                                          "frame 50 key-down A\nframe 85 key-up A\n"
                                          "frame 90 key Equals\nframe 92 key Equals\nframe 95 capture\n"
                                          "frame 100 key Esc\n";
    ProgramRun run = RunProgram({(BinaryDir() / "piano").string()},
                                {{"ZARNIK_DISPLAY", "headless"},
                                 {"ZARNIK_SCRIPT", (dir / "play.script").string()},
                                 {"ZARNIK_CAPTURE", (dir / "frames").string()},
                                 {"ZARNIK_AUDIO", "wav:" + (dir / "play.wav").string()}},
                                dir.string());
    ASSERT_EQ(run.status, 0) << run.err;

    SoundMeasure heard = MeasureSound(dir / "play.wav");
    ASSERT_TRUE(heard.ok) << heard.output;
    // This has to stop the test on a mismatch, because the loop below indexes two tones.
    ASSERT_EQ(heard.tones.size(), 2u) << heard.output;
    struct Note {
        double frequency, start, end;  // the retraces of the key's press and release, at 70 a second
    } notes[] = {{440, 10 / 70.0, 45 / 70.0}, {262, 50 / 70.0, 85 / 70.0}};
    for (size_t i = 0; i < 2; i++) {
        EXPECT_NEAR(heard.tones[i].frequency, notes[i].frequency, 0.5) << heard.output;
        // Frame 10 is 10 / 70 = 0.143 s; the 0.02 s allowed is a little over one retrace (0.0143
        // s).
        EXPECT_NEAR(heard.tones[i].start, notes[i].start, 0.02) << heard.output;
        EXPECT_NEAR(heard.tones[i].end, notes[i].end, 0.02) << heard.output;
    }

    std::string held = Slurp((dir / "frames" / "frame-000030.txt").string());
    // Frame 30 falls while H is held (10 to 45). The divisor is cut, not rounded: 1193182 / 440 =
    // 2711.8 shows as 2711.
    EXPECT_NE(held.find("Нота A4   440 Гц   делитель счётчика 2:  2711"), std::string::npos) << held;
    std::string after = Slurp((dir / "frames" / "frame-000095.txt").string());
    EXPECT_NE(after.find("Тишина"), std::string::npos) << after;
    EXPECT_NE(after.find("Метроном: 156 ударов в минуту"), std::string::npos) << "two presses of + from 121: " << after;
    fs::remove_all(dir);
}

}  // namespace
