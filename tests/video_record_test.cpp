// Video recordings (ZARNIK_RECORD=FILE.mkv, .mp4, .webm, .gif, .apng) read
// back with Debian's ffprobe and ffmpeg: a frame at each retrace whose
// picture changed, at its time, equal to the headless capture of that
// retrace; the same bytes for the same run; a file that plays after a
// signal; a full disk or a name in the way ending the run with status 3
// and no broken file under the name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "paths.h"
#include "pngread.h"
#include "runprogram.h"
#include "shell.h"
#include "soundmeasure.h"
#include "text_raster.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 90;  // the sprite moves at each of them

struct Decoded {
    std::vector<double> times;                 // seconds
    std::vector<std::vector<uint8_t>> frames;  // RGB24, width x height
};

Decoded Decode(const fs::path& file, int width = 320, int height = 200) {
    Decoded out;
    // GIF's reader takes a delay under 2 hundredths for 10 unless told.
    std::string options = file.extension() == ".gif" ? " -min_delay 1" : "";
    std::string times = Shell("ffprobe -v error" + options +
                              " -select_streams v -show_entries frame=best_effort_timestamp_time -of csv=p=0 '" +
                              file.string() + "'")
                            .first;
    for (size_t at = 0; at < times.size();) {
        size_t end = times.find('\n', at);
        std::string line = times.substr(at, end - at);
        if (!line.empty()) out.times.push_back(std::stod(line));
        at = end == std::string::npos ? times.size() : end + 1;
    }
    std::string pixels = Shell("ffmpeg -v error" + options + " -i '" + file.string() +
                               "' -f rawvideo -pix_fmt rgb24 -fps_mode passthrough -")
                             .first;
    const size_t size = size_t(width) * height * 3;
    for (size_t at = 0; at + size <= pixels.size(); at += size)
        out.frames.emplace_back(pixels.begin() + at, pixels.begin() + at + size);
    return out;
}

std::vector<uint8_t> Rgb(const IndexedPng& png) {
    std::vector<uint8_t> rgb;
    for (uint8_t index : png.pixels) rgb.insert(rgb.end(), png.palette[index].begin(), png.palette[index].end());
    return rgb;
}

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += (a[i] - b[i]) * double(a[i] - b[i]);
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

class VideoRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (Shell("command -v ffprobe >/dev/null && command -v ffmpeg >/dev/null && echo yes").first != "yes\n")
            GTEST_SKIP() << "ffmpeg is not installed (Debian package ffmpeg)";
        folder_ = fs::temp_directory_path() / ("zarnik-video-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"})
            fs::copy_file(SourceDir() / "assets" / name, folder_ / name);
        std::ofstream script(folder_ / "input.script");
        for (int n = 1; n <= kFrames + 10; n++) {
            if (n <= kFrames) script << "frame " << n << " mouse-move " << (n % 3) * 2 << " 2\n";
            script << "frame " << n << " capture\n";
        }
        script << "frame " << kFrames + 12 << " key Esc\n";
    }
    void TearDown() override {
        if (!folder_.empty()) {
            ::umount(small_.c_str());
            fs::remove_all(folder_);
        }
    }
    ProgramRun record(const std::string& file, std::map<std::string, std::string> env = {}) {
        env.insert({{"ZARNIK_DISPLAY", "headless"},
                    {"ZARNIK_SCRIPT", (folder_ / "input.script").string()},
                    {"ZARNIK_CAPTURE", (folder_ / "frames").string()},
                    {"ZARNIK_RECORD", file}});
        return RunProgram({(BinaryDir() / "spritedemo").string()}, env, folder_.string());
    }
    std::vector<uint8_t> capture(int n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", n);
        IndexedPng png;
        EXPECT_TRUE(ReadIndexedPng((folder_ / "frames" / name).string(), png)) << name;
        return Rgb(png);
    }
    bool leftovers() {
        for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
            if (entry.path().filename().string().find(".part-") != std::string::npos) return true;
        }
        return false;
    }
    fs::path folder_, small_;
};

// Each kind: its frames are the retraces at which the picture changed, at
// their times, and each is the capture of its retrace: exactly for the
// lossless kinds, at 40 dB or better for the others.
TEST_F(VideoRecordTest, FramesAreTheChangedRetracesAtTheirTimes) {
    const struct {
        const char* extension;
        bool lossless;
        double tolerance;  // of a frame's time, in retraces: GIF counts hundredths of a second
    } kinds[] = {
        {"mkv", true, 0.1}, {"apng", true, 0.1}, {"gif", true, 0.72}, {"mp4", false, 0.1}, {"webm", false, 0.1}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.extension);
        fs::path file = folder_ / (std::string("out.") + kind.extension);
        ProgramRun run = record(file.string());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_FALSE(leftovers());
        Decoded video = Decode(file);
        ASSERT_EQ(video.frames.size(), video.times.size());
        // The retraces whose picture differs from the one before.
        std::vector<int> changed;
        std::vector<uint8_t> before = capture(1);
        for (int n = 2; n <= kFrames + 10; n++) {
            std::vector<uint8_t> now = capture(n);
            if (now != before) changed.push_back(n);
            before = now;
        }
        ASSERT_GE(changed.size(), static_cast<size_t>(kFrames / 2));
        // GIF's times are in hundredths: a frame's retrace is then the
        // changed one within 0.7 of its time.
        std::vector<int> retraces;
        for (double t : video.times) {
            double r = t * 70;
            auto isChanged = [&](int n) { return std::find(changed.begin(), changed.end(), n) != changed.end(); };
            int n = static_cast<int>(std::lround(r));
            int other = n == static_cast<int>(std::floor(r)) ? n + 1 : n - 1;
            if (!isChanged(n) && isChanged(other) && std::abs(other - r) <= kind.tolerance) n = other;
            EXPECT_LE(std::abs(n - r), kind.tolerance) << t;
            retraces.push_back(n);
        }
        // Frames 0 and 1 (before the first capture), the changes, and the
        // last picture once more at the end.
        ASSERT_GE(retraces.size(), changed.size() + 2);
        for (size_t i = 0; i < changed.size(); i++) {
            auto at = std::find(retraces.begin(), retraces.end(), changed[i]);
            ASSERT_NE(at, retraces.end())
                << "no frame for retrace " << changed[i] << " among " << testing::PrintToString(video.times);
            size_t index = at - retraces.begin();
            std::vector<uint8_t> expected = capture(changed[i]);
            if (kind.lossless) {
                EXPECT_TRUE(video.frames[index] == expected) << "frame of retrace " << changed[i];
            } else {
                EXPECT_GE(Psnr(video.frames[index], expected), 40.0) << "frame of retrace " << changed[i];
            }
        }
        for (size_t i = 0; i + 1 < retraces.size(); i++) {
            if (retraces[i] > 1) {
                EXPECT_NE(std::find(changed.begin(), changed.end(), retraces[i]), changed.end())
                    << "a frame for retrace " << retraces[i] << ", whose picture did not change";
            }
        }
        EXPECT_GE(retraces.back(), kFrames + 10);
    }
}

// On virtual time the same script gives the same bytes for the lossless kinds.
TEST_F(VideoRecordTest, TheSameRunGivesTheSameBytes) {
    for (const char* extension : {"mkv", "apng", "gif"}) {
        SCOPED_TRACE(extension);
        std::string a = (folder_ / (std::string("a.") + extension)).string();
        std::string b = (folder_ / (std::string("b.") + extension)).string();
        ASSERT_EQ(record(a).status, 0);
        ASSERT_EQ(record(b).status, 0);
        std::string first = Slurp(a), second = Slurp(b);
        EXPECT_GT(first.size(), 1000u);
        EXPECT_TRUE(first == second);
    }
}

// A run ended by SIGTERM in the middle of its recording leaves a file
// that plays, under its name.
TEST_F(VideoRecordTest, ASignalInTheMiddleLeavesAFileThatPlays) {
    std::ofstream(folder_ / "long.script") << "frame 1 mouse-move 1 1\n";
    for (const char* extension : {"mkv", "mp4"}) {
        SCOPED_TRACE(extension);
        fs::path file = folder_ / (std::string("cut.") + extension);
        // On the host's clock (a live line): the run goes on until the signal.
        pid_t child = StartProgram(
            {(BinaryDir() / "spritedemo").string()},
            {{"ZARNIK_DISPLAY", "headless"}, {"ZARNIK_COM1", "pty"}, {"ZARNIK_RECORD", file.string()}},
            folder_.string(), (folder_ / "out").string(), (folder_ / "err").string());
        // 1.5 s after the recording began (its temporary file is there):
        // the start alone takes seconds under the sanitizers on a busy host.
        auto recording = [&] {
            for (const auto& entry : fs::directory_iterator(folder_))
                if (entry.path().filename().string().rfind(file.filename().string() + ".part", 0) == 0) return true;
            return false;
        };
        for (int i = 0; i < 400 && !recording(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(child, SIGTERM);
        EXPECT_EQ(WaitProgram(child), 128 + SIGTERM) << Slurp((folder_ / "err").string());
        ASSERT_TRUE(fs::exists(file)) << Slurp((folder_ / "err").string());
        EXPECT_FALSE(leftovers());
        std::string errors = Shell("ffmpeg -v error -i '" + file.string() + "' -f null - 2>&1").first;
        EXPECT_EQ(errors, "");
        Decoded video = Decode(file);
        // How far a loaded host let the run get before the signal varies;
        // what counts is that the file plays, its frames in time order.
        EXPECT_GE(video.frames.size(), 2u);
        for (size_t i = 1; i < video.times.size(); i++) EXPECT_GT(video.times[i], video.times[i - 1]);
    }
}

// ZARNIK_RECORD_SCALE=3: each pixel of the video is the screen pixel it
// falls on, 320x200 to 960x720 (a screen row is 3 or 4 rows of the video),
// for each way of writing the pixels (colours packed, indices, colours).
TEST_F(VideoRecordTest, AScaledVideoTakesEachPixelFromTheScreenPixelItFallsOn) {
    std::ofstream(folder_ / "input.script") << "frame 3 mouse-move 7 5\nframe 6 capture\nframe 8 key Esc\n";
    constexpr int kScale = 3, kWide = 320 * kScale, kHigh = 240 * kScale;
    for (const char* extension : {"mkv", "gif", "apng"}) {
        SCOPED_TRACE(extension);
        fs::path file = folder_ / (std::string("scaled.") + extension);
        ProgramRun run = record(file.string(), {{"ZARNIK_RECORD_SCALE", std::to_string(kScale)}});
        ASSERT_EQ(run.status, 0) << run.err;
        Decoded video = Decode(file, kWide, kHigh);
        ASSERT_FALSE(video.frames.empty());
        std::vector<uint8_t> screen = capture(6), expected;
        for (int y = 0; y < kHigh; y++) {
            for (int x = 0; x < kWide; x++) {
                const uint8_t* rgb = &screen[((y * 200 / kHigh) * 320 + x * 320 / kWide) * 3];
                expected.insert(expected.end(), rgb, rgb + 3);
            }
        }
        EXPECT_TRUE(video.frames.back() == expected);
    }
}

// No room on the disk, or a name in the way: status 3, and nothing broken
// under the name (the name in the way is left as it was).
TEST_F(VideoRecordTest, AFullDiskOrANameInTheWayEndsWithStatusThree) {
    fs::create_directories(folder_ / "in-the-way.mkv");
    ProgramRun run = record((folder_ / "in-the-way.mkv").string());
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("ZARNIK_RECORD: "), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_directory(folder_ / "in-the-way.mkv"));

    small_ = folder_ / "small";
    fs::create_directories(small_);
    if (::mount("tmpfs", small_.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    run = record((small_ / "full.mkv").string());
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_NE(run.err.find("ZARNIK_RECORD: "), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(small_ / "full.mkv"));
    EXPECT_FALSE(leftovers());
}

// The speaker's sound is in the file with the picture: a tone that starts
// as a white screen is shown and stops as it goes starts and stops at that
// frame's time; the lossless kind holds the very samples a WAV gets from
// the same run.
TEST_F(VideoRecordTest, TheSoundIsInStepWithThePicture) {
    std::string missing = SoundToolsMissing();
    if (!missing.empty()) GTEST_SKIP() << missing;
    for (const char* extension : {"mkv", "mp4", "webm"}) {
        SCOPED_TRACE(extension);
        fs::path file = folder_ / (std::string("flash.") + extension);
        fs::path wav = folder_ / (std::string("flash-") + extension + ".wav");
        ProgramRun run = RunProgram(
            {TestProgram("flash")},
            {{"ZARNIK_DISPLAY", "headless"}, {"ZARNIK_RECORD", file.string()}, {"ZARNIK_AUDIO", "wav:" + wav.string()}},
            folder_.string());
        ASSERT_EQ(run.status, 0) << run.err;
        Decoded video = Decode(file);
        double white = -1, black = -1;
        for (size_t i = 0; i < video.frames.size(); i++) {
            bool lit = video.frames[i][0] > 200;
            if (lit && white < 0) white = video.times[i];
            if (!lit && white >= 0 && black < 0) black = video.times[i];
        }
        ASSERT_GE(white, 0) << "no white frame";
        EXPECT_NEAR(black - white, 15 / 70.0, 0.002);
        fs::path track = folder_ / (std::string("track-") + extension + ".wav");
        ASSERT_EQ(
            Shell("ffmpeg -v error -i '" + file.string() + "' -vn -c:a pcm_s16le '" + track.string() + "' 2>&1").first,
            "");
        SoundMeasure heard = MeasureSound(track);
        ASSERT_TRUE(heard.ok) << heard.output;
        ASSERT_EQ(heard.tones.size(), 1u) << heard.output;
        EXPECT_NEAR(heard.tones[0].frequency, 1000, 2);
        EXPECT_NEAR(heard.tones[0].start, white, 0.003) << heard.output;
        EXPECT_NEAR(heard.tones[0].end, black, 0.003) << heard.output;
        EXPECT_NEAR(heard.samples / 48000.0, video.times.back(), 0.05) << heard.output;
        if (std::string(extension) == "mkv") {
            EXPECT_TRUE(Shell("sox '" + track.string() + "' -t s16 -").first ==
                        Shell("sox '" + wav.string() + "' -t s16 -").first)
                << "the FLAC track is not the WAV's samples";
        }
    }
}

// A run that begins in text mode gives a 640x400 video of the text screen
// as the window draws it: the glyphs of the console font in the cells
// the program wrote, grey on black.
TEST_F(VideoRecordTest, TextModeIsDrawnAsInTheWindow) {
    std::string error;
    std::optional<host::TextFont> font = host::LoadTextFont(host::kConsoleFontPath, &error);
    if (!font) GTEST_SKIP() << error;
    fs::path file = folder_ / "text.mkv";
    ProgramRun run = RunProgram({TestProgram("textend")},
                                {{"ZARNIK_DISPLAY", "headless"}, {"ZARNIK_RECORD", file.string()}}, folder_.string());
    ASSERT_EQ(run.status, 0) << run.err;
    Decoded video = Decode(file, 640, 400);
    ASSERT_FALSE(video.frames.empty());
    const std::vector<uint8_t>& last = video.frames.back();
    ASSERT_EQ(last.size(), 640u * 400 * 3) << "not 640x400";
    // Row 0: "Привет" in the first six cells, nothing after them.
    const uint8_t word[] = {0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2};
    for (int cell = 0; cell < 8; cell++) {
        uint8_t code = cell < 6 ? word[cell] : ' ';
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 8; x++) {
                bool ink = font->rows[code * 16 + y] & (0x80 >> x);
                const uint8_t* pixel = &last[(y * 640 + cell * 8 + x) * 3];
                EXPECT_EQ(pixel[0], ink ? 0xAA : 0) << "cell " << cell << " at " << x << "," << y;
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

// Without FFmpeg's libraries in the build the kinds are refused with
// status 2; a bad scale is a bad setting.
TEST_F(VideoRecordTest, ABadScaleIsRefused) {
    ProgramRun run = record((folder_ / "x.mkv").string(), {{"ZARNIK_RECORD_SCALE", "0"}});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("ZARNIK_RECORD_SCALE: '0'"), std::string::npos) << run.err;
}

}  // namespace
