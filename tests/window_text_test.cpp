// Text mode in the SDL window, as a person meets it with no terminal:
// miniterm's screen drawn in the console font, Russian typed through the
// host's layout reaching the line as CP866, PrintScreen of the screen, and
// that typing recorded and played headless.
#include <fcntl.h>
#include <termios.h>

#include <fstream>

#include "paths.h"
#include "rawline.h"
#include "windowtest.h"

namespace {

// The far end of miniterm's pty line, once its link is there.
class PtyPeer {
public:
    bool open(const std::filesystem::path& link) {
        for (int i = 0; i < 100 && fd_ < 0; i++, Pause()) fd_ = OpenRawLine(link.string());
        return fd_ >= 0;
    }
    ~PtyPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    void send(const std::string& bytes) { (void)!::write(fd_, bytes.data(), bytes.size()); }
    // What arrived, waiting until `want` bytes did or a few seconds passed.
    std::string received(size_t want) {
        for (int i = 0; i < 100 && got_.size() < want; i++) {
            char buffer[256];
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) got_.append(buffer, n);
            else Pause();
        }
        return got_;
    }

private:
    int fd_ = -1;
    std::string got_;
};

TEST_F(WindowTest, TextModeShowsInTheWindowAndTakesRussianTyping) {
    startInWindow({(BinaryDir() / "miniterm").string(), "1"},
                  {{"ZARNIK_COM1", "pty:" + (folder_ / "com1").string()}, {"ZARNIK_CAPTURE", folder_.string()}});
    std::string window = x("timeout 20 xdotool search --sync --name '^zarnik: miniterm'");
    ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
    PtyPeer peer;
    ASSERT_TRUE(peer.open(folder_ / "com1")) << Slurp((folder_ / "err").string());
    peer.send("\x8f\xe0\xa8\xa2\xa5\xe2\r\n");  // "Привет" in CP866
    x("xdotool windowfocus --sync " + window);
    // xdotool types a letter the keymap lacks through a spare key code: a
    // key the machine has no scan code for, and SDL's text for it.
    x("xdotool type --delay 120 'abфыв'");
    EXPECT_EQ(peer.received(5), std::string("ab\xe4\xeb\xa2")) << "фыв as CP866 on the line";

    // The window shows the text screen: the peer's greeting under the
    // title bar, in white on black. Its screenshot is the screen as lines.
    x("xdotool key Print");
    std::filesystem::path shot;
    for (int i = 0; i < 50 && shot.empty(); i++, Pause()) {
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (entry.path().filename().string().rfind("screenshot-", 0) == 0) shot = entry.path();
        }
    }
    ASSERT_FALSE(shot.empty()) << Slurp((folder_ / "err").string());
    EXPECT_EQ(shot.extension(), ".txt");
    std::string lines = Slurp(shot.string());
    EXPECT_NE(lines.find("Мини-терминал ZARNIK"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\nПривет"), std::string::npos) << lines;

    std::string picture = (folder_ / "window.png").string();
    x("import -window " + window + " " + picture);
    RgbPng png;
    ASSERT_TRUE(ReadRgbPng(picture, png));
    // Row 1's cells, 8x16 each at scale 2 of 640x480 (rows 1.2 times as
    // tall): some pixels of "Привет" lit white, the cell after it black.
    int lit = 0;
    for (int y = 16; y < 32; y++)
        for (int x = 0; x < 48; x++)
            if (png.at(2 * x, static_cast<int>((y + 0.5) * 2.4)) == std::array<uint8_t, 3>{255, 255, 255}) lit++;
    EXPECT_GT(lit, 40) << "the greeting's glyphs in the window";

    x("xdotool key Escape");
    EXPECT_EQ(endOfProgram(20), 0) << Slurp((folder_ / "err").string());
}

// Russian typed in the window and recorded: letters of the host's layout
// and one its keymap lacks (SDL's text with no key of its own) come back
// from the script in a headless run, as the window showed them.
TEST_F(WindowTest, RussianTypingInTheWindowReplaysFromItsRecording) {
    const std::string script = (folder_ / "typed.script").string(), program = TestProgram("typed");
    startInWindow({program}, {{"ZARNIK_RECORD", script}, {"ZARNIK_CAPTURE", folder_.string()}});
    std::string window = x("timeout 20 xdotool search --sync --name '^zarnik: test_typed'");
    ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
    x("xdotool windowfocus --sync " + window);
    x("xdotool type --delay 120 'abфыв'");

    // Screenshots until the last letter is on the screen.
    const std::string typed = "typed: abфыв";
    std::string lines;
    for (int i = 0; i < 20 && lines.find(typed) == std::string::npos; i++) {
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (entry.path().filename().string().rfind("screenshot-", 0) == 0) std::filesystem::remove(entry.path());
        }
        x("xdotool key Print");
        for (int wait = 0; wait < 50 && lines.empty(); wait++, Pause()) {
            for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
                if (entry.path().filename().string().rfind("screenshot-", 0) == 0) lines = Slurp(entry.path().string());
            }
        }
        if (lines.find(typed) == std::string::npos) lines.clear();
    }
    EXPECT_NE(lines.find(typed), std::string::npos) << lines;
    x("xdotool key Escape");
    ASSERT_EQ(endOfProgram(20), 0) << Slurp((folder_ / "err").string());

    std::string recorded = Slurp(script);
    EXPECT_NE(recorded.find(" key-word "), std::string::npos) << recorded;
    ProgramRun replay = RunProgram({program}, {{"ZARNIK_DISPLAY", "headless"}, {"ZARNIK_SCRIPT", script}},
                                   folder_.string());
    EXPECT_EQ(replay.status, 0) << replay.err << "\n" << recorded;
    EXPECT_NE(replay.out.find(typed + "\n"), std::string::npos) << replay.out << "\n" << recorded;
}

}  // namespace
