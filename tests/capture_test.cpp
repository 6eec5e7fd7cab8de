// Captures: when a scripted capture is taken, what the PNG and text files
// hold, and the real showbmp program captured headless.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include "bmpwrite.h"
#include "capture.h"
#include "machine.h"
#include "pngread.h"
#include "runprogram.h"
#include "script_player.h"
#include "testmachine.h"

namespace fs = std::filesystem;

namespace {

// The process id and the test name make the path distinct, so test programs running at the same
// time do not share a folder. Anything an earlier run left under the same name is removed first,
// because several tests count the entries or require the folder to be empty.
fs::path FreshFolder() {
    fs::path folder = fs::temp_directory_path() / ("zarnik-capture-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// A parse error is reported with EXPECT, so it marks the test as failed but still returns whatever
// events were filled in.
std::vector<host::ScriptEvent> Script(const char* text) {
    std::vector<host::ScriptEvent> events;
    host::ScriptError error;
    EXPECT_TRUE(host::ParseScript(text, events, error)) << error.message;
    return events;
}

// Binary mode keeps the bytes as they are for exact comparison. A file that cannot be opened gives
// an empty string, which then fails the caller's comparison.
std::string SlurpFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

class CaptureTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        folder_ = FreshFolder();
    }
    void TearDown() override {
        MachineTest::TearDown();
        fs::remove_all(folder_);
    }
    // The machine takes ownership of the player. Call this before advancing past the frames the
    // script names, since it is the player that acts when their time comes.
    void play(const char* script) {
        pc::machine.addFrontEnd(std::make_unique<host::ScriptPlayer>(pc::machine, Script(script), folder_));
    }
    // Moves virtual time to the start of retrace k. Whatever a test draws afterwards therefore
    // belongs to frame k, and a capture of frame k shows up after toRetrace(k + 1).
    static void toRetrace(uint64_t k) { pc::machine.advanceTo(pc::Vga::retraceStart(k)); }
    fs::path folder_;
};

TEST_F(CaptureTest, FrameNIsTheFrameBufferAsRetraceNPlusOneBegins) {
    play("frame 2 capture\nframe 4 capture\n");
    pc::machine.vga().setMode(0x13);
    fs::path two = folder_ / "frame-000002.png", four = folder_ / "frame-000004.png";
    // The existence checks come before the drawing. At k = 3 the file for frame 2 must already be
    // there, holding what was drawn in the pass for k = 2, and the fill with 3 comes too late to
    // touch it.
    for (uint64_t k = 1; k <= 6; k++) {
        toRetrace(k);
        ASSERT_EQ(pc::machine.retracesBegun(), k);
        EXPECT_EQ(fs::exists(two), k >= 3) << "after retrace " << k;
        EXPECT_EQ(fs::exists(four), k >= 5) << "after retrace " << k;
        // What the program draws in frame k, between retraces k and k+1.
        std::memset(frameBuffer(), static_cast<int>(k), 64000);
    }
    // Each frame was filled with its own number, so the pixel value tells when the picture was
    // taken. A capture one retrace too early would hold 1 and 3 here instead of 2 and 4.
    for (auto [file, value] : {std::pair{two, 2}, std::pair{four, 4}}) {
        IndexedPng png;
        ASSERT_TRUE(ReadIndexedPng(file.string(), png)) << file;
        ASSERT_EQ(png.width, 320);
        ASSERT_EQ(png.height, 200);
        EXPECT_EQ(std::count(png.pixels.begin(), png.pixels.end(), value), 64000) << file;
    }
    // Exactly the two scripted frames: no capture for another frame and no temporary file left
    // over.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
}

// The folder is the one opened at the start: put another under its name
// mid-run (the folder moved, a symlink to elsewhere in its place), and the
// later frames still go where the first went.
TEST_F(CaptureTest, AFolderSwappedInMidRunGetsNothing) {
    play("frame 2 capture\nframe 4 capture\n");
    pc::machine.vga().setMode(0x13);
    // Frame 2 must be written before the swap, so that the folder has demonstrably been in use
    // under its first name.
    toRetrace(3);
    ASSERT_TRUE(fs::exists(folder_ / "frame-000002.png"));
    fs::path moved = folder_.string() + ".moved", elsewhere = folder_.string() + ".elsewhere";
    fs::create_directory(elsewhere);
    // The rename has to come first, because it frees the name that the symlink then takes.
    fs::rename(folder_, moved);
    fs::create_directory_symlink(elsewhere, folder_);
    toRetrace(5);
    EXPECT_TRUE(fs::exists(moved / "frame-000004.png"));
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "written through the swapped-in name";
    // fs::remove deletes the symlink itself and not the folder it points to. With the name free
    // again the real folder moves back, where TearDown finds and deletes it.
    fs::remove(folder_);
    fs::rename(moved, folder_);
    fs::remove_all(elsewhere);
}

TEST_F(CaptureTest, PaletteIsTheDacWidenedToEightBits) {
    play("frame 1 capture\n");
    pc::machine.vga().setMode(0x13);
    // Pairs of a 6-bit DAC value and the 8-bit value expected for it. They fit v * 4 + v / 16: 16
    // gives 64 + 1 = 65, 62 gives 248 + 3 = 251, and 63 reaches the full 255, which a plain shift
    // by two would leave at 252.
    const std::pair<uint8_t, uint8_t> widened[] = {{0, 0}, {1, 4}, {15, 60}, {16, 65}, {32, 130}, {62, 251}, {63, 255}};
    // The seven red values repeat through all 256 entries, while green runs against red and blue
    // follows the index. The channels thus differ in most entries, and a swapped channel or a
    // shifted entry shows up.
    for (int i = 0; i < 256; i++) {
        uint8_t v = widened[i % 7].first;
        pc::machine.vga().setDac(i, v, static_cast<uint8_t>(63 - v), static_cast<uint8_t>(i & 63));
    }
    // The cast keeps the low eight bits. As 7 is odd, all 256 colour indexes occur, and since 320
    // * 7 is not a multiple of 256, neighbouring rows differ too, so a wrong row stride would be
    // noticed.
    for (int i = 0; i < 64000; i++) frameBuffer()[i] = static_cast<uint8_t>(i * 7);
    toRetrace(2);
    IndexedPng png;
    ASSERT_TRUE(ReadIndexedPng((folder_ / "frame-000001.png").string(), png));
    ASSERT_EQ(png.palette.size(), 256u);
    for (int i = 0; i < 256; i++) {
        SCOPED_TRACE(i);
        // Only red is compared with literal numbers. Green and blue go through host::DacTo8, so
        // they check the channel order and the entry rather than the formula itself.
        EXPECT_EQ(png.palette[i][0], widened[i % 7].second);
        EXPECT_EQ(png.palette[i][1], host::DacTo8(static_cast<uint8_t>(63 - widened[i % 7].first)));
        EXPECT_EQ(png.palette[i][2], host::DacTo8(static_cast<uint8_t>(i & 63)));
    }
    for (int i = 0; i < 64000; i++) ASSERT_EQ(png.pixels[i], static_cast<uint8_t>(i * 7)) << "pixel " << i;
}

TEST_F(CaptureTest, TextModeWritesPageZeroAsUtf8) {
    play("frame 3 capture\n");
    // No mode is set, so this relies on the machine being in text mode after SetUp. The text goes
    // in after retrace 3 begins, which makes it part of frame 3.
    toRetrace(3);
    char* text = pc::machine.memory() + pc::Vga::kTextMemory;
    const unsigned char title[] = {0x8C, 0xA8, 0xAD, 0xA8, '-', 'Z', 0xB2};  // Мини-Z▓
    // A cell is two bytes, the character and then its attribute, hence the step of two. The bytes
    // are code page 866 and must come out as UTF-8.
    for (size_t i = 0; i < sizeof title; i++) text[i * 2] = static_cast<char>(title[i]);
    // The last cell of the screen: (24 * 80 + 79) * 2 = 3998, with its attribute at 3999. The 'X'
    // below lands at 4000, the first byte past the 2000 cells shown.
    text[(24 * 80 + 79) * 2] = '!';
    text[(24 * 80 + 79) * 2 + 1] = 0x4F;  // attributes are not part of it
    text[80 * 25 * 2] = 'X';              // page 1 is not either
    toRetrace(4);
    ASSERT_TRUE(fs::exists(folder_ / "frame-000003.txt"));
    // Seven characters and 73 spaces make the 80 columns. The padding is counted in characters
    // because the Cyrillic letters and the block take more than one byte each in UTF-8. Trailing
    // spaces are kept in the file.
    std::string expected = "Мини-Z▓" + std::string(73, ' ') + "\n";
    for (int row = 1; row < 24; row++) expected += std::string(80, ' ') + "\n";
    expected += std::string(79, ' ') + "!\n";
    EXPECT_EQ(SlurpFile(folder_ / "frame-000003.txt"), expected);
}

TEST_F(CaptureTest, CapturesStillDueAreWrittenAtTheEnd) {
    play("frame 5 capture\n");
    pc::machine.vga().setMode(0x13);
    // Frame 5 has begun but retrace 6 never comes, so only shutdown() can write the capture. The
    // value 9 is drawn after this point, which proves that the screen is read at shutdown and not
    // at retrace 5.
    toRetrace(5);
    std::memset(frameBuffer(), 9, 64000);
    EXPECT_FALSE(fs::exists(folder_ / "frame-000005.png"));
    pc::machine.shutdown();
    IndexedPng png;
    ASSERT_TRUE(ReadIndexedPng((folder_ / "frame-000005.png").string(), png));
    EXPECT_EQ(png.pixels[0], 9);
}

// A name in the capture folder that is not a regular file of ours is left
// alone, and the write refused; a regular file is replaced whole. Nothing
// is left behind under another name.
TEST_F(CaptureTest, FilesAreWrittenWholeAndNothingButOurFilesIsReplaced) {
    pc::machine.vga().setMode(0x03);
    fs::path victim = folder_ / "victim.txt";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(victim) << "the user's own";
    // plant puts something under the name the capture is about to use, and written says whether
    // the capture may then take that name.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
        bool written;
    } cases[] = {
        {"nothing there", [](const fs::path&) {}, true},
        {"an old capture", [](const fs::path& file) { std::ofstream(file) << "old"; }, true},
        {"a symlink to a file of the user", [&](const fs::path& file) { fs::create_symlink(victim, file); }, false},
        {"a dangling symlink", [&](const fs::path& file) { fs::create_symlink(folder_ / "nowhere", file); }, false},
        {"a folder", [](const fs::path& file) { fs::create_directory(file); }, false},
    };
    host::CaptureFolder folder;
    std::string openError;
    ASSERT_TRUE(folder.open(folder_, openError)) << openError;
    uint64_t number = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = folder_ / host::NumberedName("frame", number, "txt");
        c.plant(file);
        // symlink_status looks at the link itself. fs::status would follow it and report the type
        // of the target, hiding a link that had been replaced by a regular file.
        auto before = fs::symlink_status(file).type();
        std::string error;
        // The number goes up once per case, after the file name above was built from it, so each
        // case works on a name no earlier case has touched.
        fs::path written = host::CaptureScreen(pc::machine, folder, "frame", number++, error);
        if (c.written) {
            EXPECT_EQ(written, file) << error;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
            // 25 rows of 80 characters and a line feed, 2025 bytes. The size can be predicted
            // because the screen is blank and each cell is a one-byte character. For the old
            // capture it also shows that its three bytes were replaced.
            EXPECT_EQ(SlurpFile(file).size(), 25u * 81u);
        } else {
            EXPECT_TRUE(written.empty());
            EXPECT_NE(error.find(file.filename().string()), std::string::npos) << error;
            EXPECT_EQ(fs::symlink_status(file).type(), before) << "what was there is left as it was";
        }
        // Checked after every case, since a write that followed a planted link would change the
        // user's file or create the missing target "nowhere".
        EXPECT_EQ(SlurpFile(victim), "the user's own");
        EXPECT_FALSE(fs::exists(folder_ / "nowhere"));
    }
    for (const auto& entry : fs::directory_iterator(folder_))
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
}

// The real program, headless, as a test or a user runs it.
class ShowBmpHeadless : public ::testing::Test {
protected:
    // The picture is smaller than the 320 by 200 screen on purpose, so that expectPicture can also
    // check the area around it.
    void SetUp() override {
        folder_ = FreshFolder();
        picture_ = MakeTestPicture(200, 120);
        ASSERT_TRUE(WriteBmp8((folder_ / "pic.bmp").string(), picture_));
        std::ofstream(folder_ / "capture.script") << "# the picture once it is shown\nframe 3 capture\n";
    }
    void TearDown() override { fs::remove_all(folder_); }

    // The tests name pic.bmp without a path, so they depend on folder_ being handed on here.
    ProgramRun run(std::vector<std::string> args, std::map<std::string, std::string> env) {
        args.insert(args.begin(), TestProgram("showbmp"));
        return RunProgram(args, env, folder_.string());
    }
    // The frames folder is not created here; the program has to make it. The map is returned by
    // value, so a test can alter its copy.
    std::map<std::string, std::string> captureEnv() {
        return {{"ZARNIK_DISPLAY", "headless"},
                {"ZARNIK_SCRIPT", (folder_ / "capture.script").string()},
                {"ZARNIK_CAPTURE", (folder_ / "frames").string()}};
    }
    // Compares a whole captured frame with the test picture. The ASSERTs leave only this helper,
    // so the calling test goes on after a failure.
    void expectPicture(const fs::path& file) {
        IndexedPng png;
        ASSERT_TRUE(ReadIndexedPng(file.string(), png)) << file;
        ASSERT_EQ(png.width, 320);
        ASSERT_EQ(png.height, 200);
        for (int y = 0; y < 200; y++) {
            for (int x = 0; x < 320; x++) {
                // The picture sits at the top left and the rest of the screen must be colour 0.
                // The two arrays have different row lengths, 200 and 320, so each is indexed with
                // its own.
                uint8_t expected = x < picture_.width && y < picture_.height ? picture_.pixels[y * picture_.width + x]
                                                                             : 0;
                ASSERT_EQ(png.pixels[y * 320 + x], expected) << "at " << x << "," << y;
            }
        }
        ASSERT_EQ(png.palette.size(), 256u);
        for (int i = 0; i < 256; i++) {
            for (int c = 0; c < 3; c++) {
                // The palette passes through the 6-bit DAC and loses its two low bits. An original
                // 201 becomes 50 and is widened to 203, so comparing with the file's own value
                // would fail.
                ASSERT_EQ(png.palette[i][c], host::DacTo8(picture_.palette[i * 3 + c] >> 2)) << "entry " << i;
            }
        }
    }

    fs::path folder_;
    TestPicture picture_;
};

TEST_F(ShowBmpHeadless, CaptureHoldsThePictureAndItsPalette) {
    ProgramRun result = run({"pic.bmp", "10"}, captureEnv());
    EXPECT_EQ(result.status, 0) << result.err;
    expectPicture(folder_ / "frames" / "frame-000003.png");
}

TEST_F(ShowBmpHeadless, WaitingForeverEndsTenSecondsAfterTheScript) {
    // No second argument, so the program does not end by itself and the host stops it with status
    // 124. The capture scripted for frame 3 must still have been written by then.
    ProgramRun result = run({"pic.bmp"}, captureEnv());
    EXPECT_EQ(result.status, 124);
    EXPECT_NE(result.err.find("10 s of virtual time"), std::string::npos) << result.err;
    expectPicture(folder_ / "frames" / "frame-000003.png");
}

// A capture that cannot be written ends the run with status 3 and a
// message, and leaves no broken file: a full disk (here a file size
// limit), or a folder where the frame file should go.
TEST_F(ShowBmpHeadless, ACaptureThatCannotBeWrittenFailsTheRun) {
    // While the program runs, and at its end (the last frame's capture).
    for (int frame : {3, 10}) {
        // Opening the stream truncates the script SetUp wrote, leaving one capture at the frame
        // under test.
        std::ofstream(folder_ / "capture.script") << "frame " << frame << " capture\n";
        fs::path blocker = folder_ / "frames" / host::NumberedName("frame", frame, "png");
        // This makes a folder under the very name the frame file needs, and the frames folder
        // above it.
        fs::create_directories(blocker);
        ProgramRun blocked = run({"pic.bmp", "10"}, captureEnv());
        EXPECT_EQ(blocked.status, 3) << blocked.err;
        EXPECT_NE(blocked.err.find("capture of frame " + std::to_string(frame) + " failed"), std::string::npos)
            << blocked.err;
        EXPECT_TRUE(fs::is_directory(blocker));
        // Cleared for the next pass, and so that the check for an empty folder at the end of the
        // test sees only what the last run left.
        fs::remove_all(folder_ / "frames");
    }
    std::ofstream(folder_ / "capture.script") << "frame 3 capture\n";

    // 1 KB at most per file: the PNG does not fit.
    std::map<std::string, std::string> env = captureEnv();
    // Ignoring XFSZ turns an oversized write into an error the program can report, where the
    // signal would otherwise kill it; an ignored signal stays ignored across exec. "$0" is the
    // argument after the command string, the path of showbmp, and exec makes the status seen here
    // the program's own.
    ProgramRun full = RunProgram(
        {"/bin/sh", "-c", "ulimit -f 1; trap '' XFSZ; exec \"$0\" pic.bmp 10", TestProgram("showbmp")}, env,
        folder_.string());
    EXPECT_EQ(full.status, 3) << full.err;
    EXPECT_NE(full.err.find("capture of frame 3 failed"), std::string::npos) << full.err;
    EXPECT_TRUE(fs::is_empty(folder_ / "frames")) << "no truncated frame, no leftover";
}

TEST_F(ShowBmpHeadless, BadHostSettingsStopItBeforeItRuns) {
    std::ofstream(folder_ / "bad.script") << "frame 1 capture\n\nframe 2 mouse-down thumb\n";
    struct Case {
        std::map<std::string, std::string> env;
        const char* says;
    };
    const Case cases[] = {
        {{{"ZARNIK_DISPLAY", "vga"}}, "ZARNIK_DISPLAY: unknown display 'vga'"},
        {{{"ZARNIK_SCALE", "big"}}, "ZARNIK_SCALE"},
        {{{"ZARNIK_MOUSE", "yes"}}, "ZARNIK_MOUSE"},
        {{{"ZARNIK_SCRIPT", (folder_ / "bad.script").string()}, {"ZARNIK_CAPTURE", (folder_ / "frames").string()}},
         "bad.script:3: unknown button 'thumb'"},
    };
    for (const Case& c : cases) {
        ProgramRun result = run({"pic.bmp", "5"}, c.env);
        EXPECT_EQ(result.status, 2) << c.says;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_FALSE(fs::exists(folder_ / "frames" / "frame-000001.png"));
    }
}

TEST_F(ShowBmpHeadless, NoReachableDisplayServer) {
    // DISPLAY names a server that is not there.
    std::map<std::string, std::string> env = captureEnv();
    env["DISPLAY"] = ":9999";
    // With auto an unreachable server is no error: the run falls back to headless, says so, and
    // still carries out the script.
    env["ZARNIK_DISPLAY"] = "auto";
    ProgramRun automatic = run({"pic.bmp", "10"}, env);
    EXPECT_EQ(automatic.status, 0) << automatic.err;
    EXPECT_NE(automatic.err.find("running headless"), std::string::npos) << automatic.err;
    expectPicture(folder_ / "frames" / "frame-000003.png");

    // Only this setting changes between the two runs. A display asked for by name gets no
    // fallback, so the run ends with status 2.
    env["ZARNIK_DISPLAY"] = "sdl";
    ProgramRun asked = run({"pic.bmp", "10"}, env);
    EXPECT_EQ(asked.status, 2);
    EXPECT_NE(asked.err.find("ZARNIK_DISPLAY=sdl"), std::string::npos) << asked.err;
}
