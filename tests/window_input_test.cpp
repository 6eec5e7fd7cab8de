// The host keyboard and mouse through the SDL window into the machine.
#include "windowtest.h"

TEST_F(WindowTest, AKeyEndsTheProgram) {
    // xdotool's names: a plain key, the grey arrow (0xE0 prefix, two bytes
    // for getch), and Esc.
    for (const char* key : {"a", "Up", "Escape"}) {
        SCOPED_TRACE(key);
        startShowBmp({"pic.bmp"});
        std::string window = findWindow();
        ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
        x("xdotool windowfocus --sync " + window);
        x("xdotool key " + std::string(key));
        EXPECT_EQ(endOfProgram(20), 0) << Slurp((folder_ / "err").string());
        if (program_ > 0) {
            ::kill(program_, SIGKILL);
            WaitProgram(program_);
            program_ = 0;
        }
    }
}

TEST_F(WindowTest, HostMouseMovesTheDriversPointer) {
    startShowBmp({"pic.bmp"});
    std::string window = findWindow();
    ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
    std::string geometry = x("xdotool getwindowgeometry --shell " + window);
    int left = -1, top = -1;
    std::sscanf(geometry.c_str(), "WINDOW=%*d X=%d Y=%d", &left, &top);
    x("xdotool windowfocus --sync " + window);
    ASSERT_NE(x("xdotool getwindowname " + window).find("releases the mouse"), std::string::npos);

    // How many pixels of the 16x16 square at screen pixel (sx, sy) are not
    // the picture's: the pointer's drawing.
    auto marked = [&](int sx, int sy) {
        std::string shot = (folder_ / "shot.png").string();
        x("import -window root " + shot);
        RgbPng png;
        if (!ReadRgbPng(shot, png)) return -1;
        int count = 0;
        for (int y = sy; y < sy + 16 && y < 200; y++) {
            for (int px = sx; px < sx + 16 && px < 320; px++) {
                int index = px < picture_.width && y < picture_.height ? picture_.pixels[y * picture_.width + px] : 0;
                std::array<uint8_t, 3> expected;
                for (int c = 0; c < 3; c++) expected[c] = host::DacTo8(picture_.palette[index * 3 + c] >> 2);
                if (png.at(left + 2 * px + 1, top + static_cast<int>((y + 0.5) * 2.4)) != expected) count++;
            }
        }
        return count;
    };
    auto waitMarked = [&](int sx, int sy) {
        int count = 0;
        for (int attempt = 0; attempt < 50 && (count = marked(sx, sy)) < 20; attempt++) Pause();
        return count;
    };
    // The driver starts at the centre, (320, 100): screen pixel (160, 100).
    EXPECT_GE(waitMarked(160, 100), 20);
    // 40 window pixels across at scale 2 are 20 screen pixels; 36 down are 15 rows.
    x("xdotool mousemove_relative -- 40 36");
    EXPECT_GE(waitMarked(180, 115), 20);
    EXPECT_EQ(marked(160, 84), 0);

    // Ctrl+Alt lets the mouse go: the pointer then sits where the host's is.
    x("xdotool key ctrl+alt");
    for (int attempt = 0;
         attempt < 50 && x("xdotool getwindowname " + window).find("click to capture") == std::string::npos; attempt++)
        Pause();
    EXPECT_NE(x("xdotool getwindowname " + window).find("click to capture"), std::string::npos);
    x("xdotool mousemove " + std::to_string(left + 2 * 40) + " " + std::to_string(top + 12 * 20 / 5));
    EXPECT_GE(waitMarked(40, 20), 20);
    x("xdotool click 1");
    for (int attempt = 0;
         attempt < 50 && x("xdotool getwindowname " + window).find("releases the mouse") == std::string::npos;
         attempt++)
        Pause();
    EXPECT_NE(x("xdotool getwindowname " + window).find("releases the mouse"), std::string::npos);
}

// Full screen itself needs a window manager to show (Xvfb has none): what
// is checked here is that Alt+Enter is the window's, not the program's.
TEST_F(WindowTest, AltEnterIsTheWindowsNotAKey) {
    startShowBmp({"pic.bmp"});
    std::string window = findWindow();
    ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
    x("xdotool windowfocus --sync " + window);
    x("xdotool key alt+Return");
    x("xdotool key alt+Return");
    // Enter would have ended showbmp.
    EXPECT_EQ(endOfProgram(1), -1);
    x("xdotool key Escape");
    EXPECT_EQ(endOfProgram(20), 0);
}
