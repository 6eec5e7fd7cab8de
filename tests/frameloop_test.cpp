// Frame loops as programs write them, on virtual time, fed by a script
// with motion at every frame: each iteration reads exactly one frame's
// input, however the loop polls, and a run is the same every time.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "dosrt.h"
#include "script_player.h"
#include "testmachine.h"

namespace {

// What one iteration saw: the retrace it ran after and the motion it read.
struct Seen {
    uint64_t retrace;
    int x, y;
    bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& seen) {
    return os << "{" << seen.retrace << ": " << seen.x << " " << seen.y << "}";
}

class FrameLoopTest : public MachineTest {
protected:
    // Motion N, -N at frame N for every frame up to `frames`, Esc at the end.
    void playMotion(int frames) {
        std::ostringstream script;
        for (int n = 1; n <= frames; n++) script << "frame " << n << " mouse-move " << n << " " << -n << "\n";
        script << "frame " << frames + 1 << " key Esc\n";
        play(script.str());
    }
    void play(const std::string& script) {
        std::vector<host::ScriptEvent> events;
        host::ScriptError error;
        ASSERT_TRUE(host::ParseScript(script, events, error)) << error.message;
        pc::machine.addFrontEnd(
            std::make_unique<host::ScriptPlayer>(pc::machine, std::move(events), std::filesystem::path()));
    }
    static Seen read() {
        INT16 x = 0, y = 0;
        GetMouseMoving(&x, &y);
        return {pc::machine.retracesBegun(), x, y};
    }
};

// The motion of frame N read in the iteration that runs after retrace N.
std::vector<Seen> OneFrameEach(uint64_t first, int frames) {
    std::vector<Seen> expected;
    for (int n = static_cast<int>(first); n <= frames; n++) expected.push_back({uint64_t(n), n, -n});
    return expected;
}

TEST_F(FrameLoopTest, EveryLoopReadsOneFramePerIteration) {
    constexpr int kFrames = 40;
    struct Case {
        const char* name;
        std::function<std::vector<Seen>()> loop;
        std::vector<Seen> expected;
    };
    static PSTR screen = nullptr;
    std::vector<Case> cases = {
        {"kbhit, read, copy to the screen at the retrace",
         [] {
             std::vector<Seen> seen;
             SetVirScreen(screen);
             while (!kbhit()) {
                 seen.push_back(read());
                 CopyVirToScr_WDV();
             }
             getch();
             return seen;
         },
         // Iteration i reads frame i-1's motion: the first ran before retrace 1.
         [] {
             std::vector<Seen> e{{0, 0, 0}};
             for (Seen s : OneFrameEach(1, kFrames)) e.push_back(s);
             return e;
         }()},
        {"GetDisplayVrt polled until it is set",
         [] {
             std::vector<Seen> seen;
             while (!kbhit()) {
                 if (GetDisplayVrt()) seen.push_back(read());
             }
             getch();
             return seen;
         },
         // The retrace that brings Esc is read before kbhit sees the key.
         [] {
             std::vector<Seen> e = OneFrameEach(1, kFrames);
             e.push_back({kFrames + 1, 0, 0});
             return e;
         }()},
        {"WaitDisplayVrt, then the keyboard driver's keys",
         [] {
             std::vector<Seen> seen;
             ZarnikKeyboard();
             for (;;) {
                 WaitDisplayVrt();
                 BYTE ch = 0, kind = GetKey(&ch);
                 if (kind == 1 && ch == 0x1B) break;
                 seen.push_back(read());
             }
             DosKeyboard();
             return seen;
         },
         OneFrameEach(1, kFrames)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<Seen>> runs;
        for (int run = 0; run < 2; run++) {
            pc::machine.reset();
            static char buffer[64000];
            screen = buffer;
            SetDisplayMode(1);
            GetMouseInit();
            playMotion(kFrames);
            runs.push_back(c.loop());
        }
        ASSERT_EQ(runs[0].size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); i++) EXPECT_EQ(runs[0][i], c.expected[i]) << "iteration " << i;
        EXPECT_EQ(runs[1], runs[0]) << "a second run differs";
    }
}

TEST_F(FrameLoopTest, BusyKbhitEndsAtItsKey) {
    play("frame 25 key A\n");
    while (!kbhit()) {
    }
    EXPECT_EQ(pc::machine.retracesBegun(), 25u);
    EXPECT_LT(pc::machine.now(), pc::Vga::retraceStart(25) + 2 * pc::Keyboard::kByteGapNs)
        << "the loop saw the key as the keyboard delivered it";
    EXPECT_EQ(getch(), 'a');
}

// Bytes from a scripted line, one at each retrace, read by a loop on the
// interrupt-driven receive count: each is seen in the frame it came.
TEST_F(FrameLoopTest, ReceiveCountLoopSeesEachByteInItsFrame) {
    static BYTE ring[64];
    ASSERT_TRUE(ComOpenInt(0, 12, 0x03));
    ComSetRecvBuffer(ring, sizeof ring);
    for (int n = 1; n <= 10; n++)
        pc::machine.schedule(pc::Vga::retraceStart(n), [n] { pc::machine.uart(0).lineInput(uint8_t('0' + n)); });
    std::vector<uint64_t> frames;
    WORD last = 0;
    while (frames.size() < 10) {
        WORD count = ComGetRecvCount();
        if (count != last) frames.push_back(pc::machine.retracesBegun());
        ASSERT_LE(count, last + 1) << "two bytes in one iteration";
        last = count;
    }
    ComCloseInt();
    for (int n = 1; n <= 10; n++) EXPECT_EQ(frames[n - 1], uint64_t(n)) << "byte " << n;
    EXPECT_EQ(ring[9], '0' + 10);
}

}  // namespace

// Draining loops: after each retrace the loop takes every key waiting.
// Held keys send their make codes again at every frame, one byte a
// millisecond; taking what waits is never waiting, so each iteration takes
// what came by its retrace and no more, and runs once a frame.
TEST_F(FrameLoopTest, DrainingLoopsTakeWhatCameByTheirRetrace) {
    constexpr int kFrames = 30;
    static const char* const kKeys[] = {"Q", "W", "E", "R", "T", "Y", "U", "I", "O",
                                        "P", "A", "S", "D", "F", "G", "H", "J"};
    // Keys `count` held from frame 1 to kFrames, Esc at the frame after.
    auto held = [](int count) {
        std::ostringstream script;
        for (int frame = 1; frame <= kFrames; frame++)
            for (int k = 0; k < count; k++) script << "frame " << frame << " key-down " << kKeys[k] << "\n";
        script << "frame " << kFrames + 1 << " key Esc\n";
        return script.str();
    };
    // Iteration 1 finds frame 1's first byte; each later one the rest of
    // the frame before and the first of its own; the last, the rest and Esc.
    auto heldCounts = [](int count) {
        std::vector<int> counts{1};
        counts.insert(counts.end(), kFrames - 1, count);
        counts.push_back(count - 1);
        return counts;
    };
    std::string burst;
    for (int k = 0; k < 17; k++) burst += std::string("frame 2 key-down ") + kKeys[k] + "\n";
    burst += "frame 5 key Esc\n";

    // Each loop waits for the retrace, then drains; it returns the keys it
    // took, or -1 after Esc.
    auto driverRing = [] {
        BYTE ch = 0, kind;
        int taken = 0;
        while ((kind = GetKey(&ch)) != 0) {
            if (kind == 1 && ch == 0x1B) return -taken - 1;
            if (kind == 1) taken++;
        }
        return taken;
    };
    auto biosBuffer = [] {
        int taken = 0;
        while (kbhit()) {
            if (getch() == 0x1B) return -taken - 1;
            taken++;
        }
        return taken;
    };
    struct Case {
        const char* name;
        std::string script;
        std::function<int()> drain;
        bool driver;                // the library's keyboard handler, not the BIOS's
        std::vector<int> expected;  // keys taken per iteration, the last one's before Esc
    };
    std::vector<Case> cases = {
        {"GetKey drained, 4 keys held", held(4), driverRing, true, heldCounts(4)},
        {"GetKey drained, 8 keys held", held(8), driverRing, true, heldCounts(8)},
        // Bytes 15 and 16 come after retrace 3 (the keyboard's 1 ms apart).
        {"GetKey drained, a burst of 17", burst, driverRing, true, {0, 1, 14, 2, 0}},
        {"kbhit and getch drained, 4 keys held", held(4), biosBuffer, false, heldCounts(4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pc::machine.reset();
        play(c.script);
        if (c.driver) ZarnikKeyboard();
        std::vector<int> counts;
        for (;;) {
            WaitDisplayVrt();
            uint64_t retrace = pc::machine.retracesBegun();
            int taken = c.drain();
            ASSERT_EQ(pc::machine.retracesBegun(), retrace) << "iteration " << counts.size() << " waited a frame";
            ASSERT_LT(pc::machine.now() - pc::Vga::retraceStart(retrace), pc::Keyboard::kByteGapNs)
                << "iteration " << counts.size() << " waited for the keyboard";
            ASSERT_EQ(retrace, counts.size() + 1) << "an iteration missed its retrace";
            counts.push_back(taken < 0 ? -taken - 1 : taken);
            if (taken < 0) break;
        }
        if (c.driver) DosKeyboard();
        EXPECT_EQ(counts, c.expected);
    }
}
