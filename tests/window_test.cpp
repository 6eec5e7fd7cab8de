// The SDL window as a person sees it: the picture at 4:3 and its colours,
// the screenshot key, ending by the close button or by the program.
#include "report.h"
#include "windowtest.h"

namespace fs = std::filesystem;

// Each way of presenting: auto (here our own scaling, SDL's renderer
// being its software one), forced software, and SDL's renderer.
TEST_F(WindowTest, ShowsThePictureAtFourToThreeAndEndsWhenClosed) {
    for (const char* present : {"auto", "software", "gpu"}) {
        SCOPED_TRACE(std::string("ZARNIK_PRESENT=") + present);
        present_ = present;
        startShowBmp({"pic.bmp"});
        std::string window = findWindow();
        ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
        std::string geometry = x("xdotool getwindowgeometry --shell " + window);
        int width = 0, height = 0;
        std::sscanf(geometry.c_str(), "WINDOW=%*d X=%*d Y=%*d WIDTH=%d HEIGHT=%d", &width, &height);
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        EXPECT_EQ(waitForPicture(window), "");

        if (!fs::exists(TestProgram("closewindow"))) GTEST_SKIP() << "closewindow was not built (no Xlib headers)";
        x(TestProgram("closewindow") + " " + window);
        EXPECT_EQ(endOfProgram(20), 0) << Slurp((folder_ / "err").string());
        EXPECT_NE(Slurp((folder_ / "err").string()).find("window was closed"), std::string::npos);
    }
}

TEST_F(WindowTest, WindowClosesWhenTheProgramGoesBackToText) {
    startShowBmp({"pic.bmp", "70"});
    std::string window = findWindow();
    ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
    EXPECT_EQ(endOfProgram(20), 0) << Slurp((folder_ / "err").string());
    int status = 0;
    x("xdotool search --name '^zarnik: test_showbmp'", &status);
    EXPECT_NE(status, 0) << "the window is still there";
}

TEST_F(WindowTest, PrintScreenWritesTheScreenAsAnIndexedPng) {
    startShowBmp({"pic.bmp"});
    std::string window = findWindow();
    ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
    // The window appears with the mode, before the program's first frame.
    ASSERT_EQ(waitForPicture(window), "");
    x("xdotool windowfocus --sync " + window);
    x("xdotool key Print");
    fs::path shot;
    for (int attempt = 0; attempt < 100 && shot.empty(); attempt++) {
        for (const auto& entry : fs::directory_iterator(folder_)) {
            if (IsScreenshot(entry.path())) shot = entry.path();
        }
        if (shot.empty()) Pause();
    }
    ASSERT_FALSE(shot.empty()) << Slurp((folder_ / "err").string());
    // The file shows up while it is being written; the message follows it.
    IndexedPng png;
    for (int attempt = 0; attempt < 50 && !ReadIndexedPng(shot.string(), png); attempt++) Pause();
    std::string err;
    for (int attempt = 0; attempt < 50; attempt++, Pause()) {
        err = Slurp((folder_ / "err").string());
        if (err.find("screenshot written to") != std::string::npos) break;
    }
    EXPECT_NE(err.find("screenshot written to"), std::string::npos) << err;
    ASSERT_EQ(png.width, 320);
    ASSERT_EQ(png.height, 200);
    for (int y = 0; y < 200; y++) {
        for (int px = 0; px < 320; px++) {
            uint8_t expected = px < picture_.width && y < picture_.height ? picture_.pixels[y * picture_.width + px]
                                                                          : 0;
            ASSERT_EQ(png.pixels[y * 320 + px], expected) << px << "," << y;
        }
    }
    ASSERT_EQ(png.palette.size(), 256u);
    EXPECT_EQ(png.palette[7][0], host::DacTo8(picture_.palette[21] >> 2));
}

// The close button ends the run as its own end does: the sound file of
// ZARNIK_AUDIO=wav: is put in place, as long as the run was.
TEST_F(WindowTest, ClosingTheWindowFinishesTheSoundFile) {
    if (!fs::exists(TestProgram("closewindow"))) GTEST_SKIP() << "closewindow was not built (no Xlib headers)";
    startInWindow({TestProgram("showbmp"), "pic.bmp"}, {{"ZARNIK_AUDIO", "wav:" + (folder_ / "run.wav").string()}});
    std::string window = findWindow();
    ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(folder_ / "run.wav")) << "in place only at the end";
    x(TestProgram("closewindow") + " " + window);
    EXPECT_EQ(endOfProgram(20), 0) << Slurp((folder_ / "err").string());
    std::string wav = Slurp((folder_ / "run.wav").string());
    ASSERT_GT(wav.size(), 44u);
    EXPECT_EQ(wav.compare(0, 4, "RIFF"), 0);
    // 16-bit samples at 48 kHz for at least the half second the window was up.
    EXPECT_GT(wav.size() - 44, 48000u);
    for (const auto& entry : fs::directory_iterator(folder_))
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
}

// The screenshot's messages name the capture folder with its control bytes
// escaped, whether the picture was written or not: a folder's name cannot
// retitle the user's terminal.
TEST_F(WindowTest, ScreenshotMessagesQuoteTheFolderEscaped) {
    fs::path capture = folder_ / "cap\x1b]0;PWNED\x07";
    startInWindow({TestProgram("showbmp"), "pic.bmp"}, {{"ZARNIK_CAPTURE", capture.string()}});
    std::string window = findWindow();
    ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
    x("xdotool windowfocus --sync " + window);
    struct Case {
        bool folderGone;
        const char* says;
    } cases[] = {{false, "screenshot written to"}, {true, "screenshot failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        if (c.folderGone) fs::remove_all(capture);
        x("xdotool key Print");
        std::string err;
        for (int attempt = 0; attempt < 100; attempt++, Pause()) {
            err = Slurp((folder_ / "err").string());
            if (err.find(c.says) != std::string::npos) break;
        }
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find_first_of("\x1b\x07"), std::string::npos) << host::Printable(err);
        EXPECT_NE(err.find("cap\\x1B]0;PWNED\\x07"), std::string::npos) << err;
    }
}
