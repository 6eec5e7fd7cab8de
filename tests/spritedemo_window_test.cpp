// spritedemo as a person runs it: in a window on a virtual X server, the
// host mouse pushing the sprite, a key ending it.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "bmpread.h"
#include "paths.h"
#include "windowtest.h"

namespace {

// When each file came into a folder (renamed into it, as captures are),
// by the host's clock, from a thread that takes inotify's events as they
// come. The file system's own times are too coarse (4 ms here) to tell
// one retrace from the next.
class Arrivals {
public:
    explicit Arrivals(const std::filesystem::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
        reader_ = std::thread([this] { read(); });
    }
    ~Arrivals() {
        stop_ = true;
        reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    // The moment `name` came; nullopt if it was not seen.
    std::optional<std::chrono::steady_clock::time_point> at(const std::string& name) {
        std::lock_guard<std::mutex> hold(lock_);
        auto found = times_.find(name);
        if (found == times_.end()) return std::nullopt;
        return found->second;
    }

private:
    void read() {
        alignas(inotify_event) char buffer[16384];
        while (!stop_ && fd_ >= 0) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 20) <= 0) continue;
            auto now = std::chrono::steady_clock::now();
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            std::lock_guard<std::mutex> hold(lock_);
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                if (event->len) times_.emplace(event->name, now);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::map<std::string, std::chrono::steady_clock::time_point> times_;
    std::thread reader_;
};

class SpritedemoWindowTest : public WindowTest {
protected:
    void startSpritedemo(std::map<std::string, std::string> env = {}) {
        for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"}) {
            std::filesystem::copy_file(SourceDir() / "assets" / name, folder_ / name);
        }
        startInWindow({(BinaryDir() / "spritedemo").string()}, std::move(env));
    }

    // Where the ball's top-left corner is on the screen: the offset n of
    // (n, n) at which every sampled pixel of the ball shows; -1 if none.
    int ballOffset(int left, int top) {
        std::string shot = (folder_ / "shot.png").string();
        x("import -window root " + shot);
        RgbPng png;
        if (!ReadRgbPng(shot, png)) return -1;
        Picture ball = ReadBmp(folder_ / "1.bmp");
        Picture back = ReadBmp(folder_ / "4.bmp");
        auto shows = [&](int sx, int sy, uint8_t index) {
            std::array<uint8_t, 3> colour;
            for (int c = 0; c < 3; c++) colour[c] = host::DacTo8(back.rgb[index * 3 + c] >> 2);
            return png.at(left + 2 * sx + 1, top + static_cast<int>((sy + 0.5) * 2.4)) == colour;
        };
        for (int n = 0; n < 120; n++) {
            bool all = true;
            for (int row = 4; row < ball.height && all; row += 6) {
                for (int col = 4; col < ball.width && all; col += 6) {
                    uint8_t pixel = ball.pixels[row * ball.width + col];
                    if (pixel) all = shows(n + col, n + row, pixel);
                }
            }
            if (all) return n;
        }
        return -1;
    }
};

// On both ways of presenting: our own scaling sends only the rows that
// changed, SDL's renderer takes the changed rows into its texture.
TEST_F(SpritedemoWindowTest, TheMousePushesTheSpriteAndAKeyEndsIt) {
    for (const char* present : {"software", "gpu"}) {
        SCOPED_TRACE(std::string("ZARNIK_PRESENT=") + present);
        present_ = present;
        if (std::string(present) == "gpu") {
            for (const char* name : {"1.bmp", "2.bmp", "3.bmp", "4.bmp"}) std::filesystem::remove(folder_ / name);
        }
        startSpritedemo();
        std::string window = x("timeout 20 xdotool search --sync --name '^zarnik: spritedemo'");
        ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
        std::string geometry = x("xdotool getwindowgeometry --shell " + window);
        int left = -1, top = -1;
        std::sscanf(geometry.c_str(), "WINDOW=%*d X=%d Y=%d", &left, &top);
        x("xdotool windowfocus --sync " + window);
        int start = -1;
        for (int attempt = 0; attempt < 50 && (start = ballOffset(left, top)) < 0; attempt++) Pause();
        EXPECT_EQ(start, 0) << "the ball starts at the top left";

        // Each motion the program sees moves the ball one pixel on each axis.
        for (int i = 0; i < 25; i++) {
            x("xdotool mousemove_relative -- 30 30");
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        int moved = -1;
        for (int attempt = 0; attempt < 20 && (moved = ballOffset(left, top)) <= 0; attempt++) Pause();
        EXPECT_GT(moved, 0) << "the ball has moved right and down";
        EXPECT_LE(moved, 25) << "at most one pixel per motion";

        x("xdotool key space");
        EXPECT_EQ(endOfProgram(20), 0) << Slurp((folder_ / "err").string());
    }
}

// One frame, one picture: with the sprite moving at every frame, the
// picture PrintScreen saves is the frame the script captured for the same
// retrace, pixel for pixel.
TEST_F(SpritedemoWindowTest, PrintScreenSavesTheFrameTheScriptCapturedForItsRetrace) {
    std::ofstream script(folder_ / "input.txt");
    constexpr int kFrames = 400;
    for (int n = 1; n <= kFrames; n++) script << "frame " << n << " mouse-move 2 1\nframe " << n << " capture\n";
    script << "frame " << kFrames + 5 << " key Esc\n";
    script.close();
    Arrivals arrivals(folder_);
    startSpritedemo({{"ZARNIK_SCRIPT", (folder_ / "input.txt").string()}, {"ZARNIK_CAPTURE", folder_.string()}});
    std::string window = x("timeout 20 xdotool search --sync --name '^zarnik: spritedemo'");
    ASSERT_FALSE(window.empty()) << Slurp((folder_ / "err").string());
    x("xdotool windowfocus --sync " + window);
    Pause();
    x("xdotool key Print");
    EXPECT_EQ(endOfProgram(30), 0) << Slurp((folder_ / "err").string());
    std::filesystem::path shot;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        if (IsScreenshot(entry.path())) shot = entry.path();
    }
    ASSERT_FALSE(shot.empty()) << Slurp((folder_ / "err").string());
    std::string number = shot.filename().string().substr(std::strlen("screenshot-"), 6);
    int frame = std::stoi(number);
    ASSERT_GT(frame, 0);
    ASSERT_LT(frame, kFrames) << "PrintScreen came after the sprite stopped";
    IndexedPng saved, captured;
    ASSERT_TRUE(ReadIndexedPng(shot.string(), saved));
    ASSERT_TRUE(ReadIndexedPng((folder_ / ("frame-" + number + ".png")).string(), captured));
    EXPECT_TRUE(saved.pixels == captured.pixels) << "PrintScreen and the capture of frame " << frame << " differ";
    EXPECT_TRUE(saved.palette == captured.palette);
    // In the window too the loop reads one frame's motion per iteration:
    // every frame's picture differs from the one before (a loop that read
    // two frames at a time would leave every other one the same, about 50
    // of these 100). A host that holds the program up past the 50 ms the
    // machine hides costs it frames: the retraces it missed come at once
    // when it is back, and their captures, written at their retraces, come
    // out of the 1/70 s beat. A loaded host made up to 32 such repeats, so
    // only a repeat whose captures all came in the beat is the loop's.
    auto name = [](int n) {
        char text[32];
        std::snprintf(text, sizeof text, "frame-%06d.png", n);
        return std::string(text);
    };
    auto capture = [&](int n) {
        IndexedPng png;
        EXPECT_TRUE(ReadIndexedPng((folder_ / name(n)).string(), png)) << name(n);
        return png.pixels;
    };
    auto inBeat = [&](int n) {  // capture n came a retrace after capture n-1
        auto earlier = arrivals.at(name(n - 1)), later = arrivals.at(name(n));
        if (!earlier || !later) return false;
        auto gap = *later - *earlier;
        return gap > std::chrono::microseconds(13300) && gap < std::chrono::microseconds(15300);
    };
    int same = 0, late = 0, beats = 0;
    for (int n = 20; n < 120; n++) {
        beats += inBeat(n);
        if (capture(n) != capture(n + 1)) continue;
        if (inBeat(n) && inBeat(n + 1) && inBeat(n + 2)) same++;
        else late++;
    }
    EXPECT_LE(same, 12) << "frames that repeat the one before in the beat (" << late << " more out of it; " << beats
                        << " of 100 captures in the beat)";
}

}  // namespace
