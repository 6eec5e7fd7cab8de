// Display mode, palette, retrace and virtual screen, down to the port trace.
#include <cstring>
#include <vector>

#include "devicebench.h"
#include "layout.h"
#include "testmachine.h"
#include "vga.h"

namespace {

// Runs the display library's calls against the emulated machine and checks what they leave in the
// frame buffer, the DAC and the port trace, then drives the VGA device directly through its ports
// on a bench. Tests that check port traffic do their setup first and take the trace just before
// the call under test, because CheckPaletteLoad accepts nothing ahead of that call's own retrace
// reads. The trace is held by reference, so accesses made afterwards show up in it. Time is the
// machine's own clock, so retrace moments can be compared exactly or within a few port accesses.
class VgaTest : public MachineTest {};

// The three components of an entry always differ, even after the shift to 6 bits, so swapped
// channels cannot pass. Entry 4 is (4, 251, 94), which reaches the DAC as 1, 62, 23.
std::vector<RGBPAL> RampPalette() {
    std::vector<RGBPAL> pal(256);
    for (int i = 0; i < 256; i++) pal[i] = {BYTE(i), BYTE(255 - i), BYTE(i ^ 0x5A)};
    return pal;
}

// Every access of SetDisplayPal: the retrace wait reads, one 0 to 3C8h,
// then `count` values to 3C9h; returns the values.
std::vector<uint8_t> CheckPaletteLoad(const std::vector<pc::PortAccess>& trace, size_t count) {
    // The index runs through all three phases without restarting, so a stray access between them
    // fails the check of the next phase.
    size_t i = 0;
    while (i < trace.size() && trace[i] == In(0x3DA, 0)) i++;
    EXPECT_LT(i, trace.size());
    EXPECT_EQ(trace[i], In(0x3DA, 0x09)) << "the wait ends on a read with bit 3 set";
    i++;
    EXPECT_EQ(trace.at(i), Out(0x3C8, 0));
    i++;
    std::vector<uint8_t> values;
    for (; i < trace.size(); i++) {
        EXPECT_EQ(trace[i].port, 0x3C9);
        EXPECT_TRUE(trace[i].write);
        values.push_back(trace[i].value);
    }
    EXPECT_EQ(values.size(), count);
    return values;
}

TEST_F(VgaTest, PaletteInMode1Loads768ValuesAfterOneIndexWrite) {
    SetDisplayMode(1);
    auto pal = RampPalette();
    auto& t = trace();
    SetDisplayPal(pal.data());
    auto values = CheckPaletteLoad(t, 768);
    for (int i = 0; i < 256; i++) {
        EXPECT_EQ(values[i * 3], pal[i].Red >> 2);
        EXPECT_EQ(values[i * 3 + 1], pal[i].Green >> 2);
        EXPECT_EQ(values[i * 3 + 2], pal[i].Blue >> 2);
        // The trace shows what was sent; this shows that the device stored it in the right entry.
        EXPECT_EQ(pc::machine.vga().dac()[i * 3], pal[i].Red >> 2);
    }
}

TEST_F(VgaTest, PaletteBeforeAnyModeSetLoadsTheFirst16Entries) {
    auto pal = RampPalette();
    // These values pin the rounding: 255, 3 and 4 shifted right by 2 give 63, 0 and 1, so the low
    // two bits are dropped, not rounded up.
    pal[0] = {255, 3, 4};
    // A marker in the first entry past the 16 loaded ones. The ramp's red there would be 16 >> 2 =
    // 4, so an overrun would replace the 1.
    pc::machine.vga().setDac(16, 1, 2, 3);
    auto& t = trace();
    SetDisplayPal(pal.data());
    auto values = CheckPaletteLoad(t, 48);
    EXPECT_EQ(values[0], 63);
    EXPECT_EQ(values[1], 0);
    EXPECT_EQ(values[2], 1);
    const auto& dac = pc::machine.vga().dac();
    EXPECT_EQ(dac[16 * 3], 1) << "entry 16 untouched";
}

TEST_F(VgaTest, OtherModesAreRecordedAndChangeNothing) {
    SetDisplayMode(1);
    // A mode set that reached the VGA would clear this pixel.
    frameBuffer()[100] = 7;
    auto& t = trace();
    SetDisplayMode(2);
    EXPECT_EQ(libDisplayMode, 2);
    auto pal = RampPalette();
    SetDisplayPal(pal.data());
    EXPECT_TRUE(t.empty()) << "no port touched, no retrace waited for";
    EXPECT_EQ(frameBuffer()[100], 7);
    EXPECT_EQ(pc::machine.vga().mode(), 0x13);
    EXPECT_LT(pc::machine.now(), pc::Vga::retraceStart(1));
}

TEST_F(VgaTest, ModeSetClearsTheScreenAndLoadsItsPalette) {
    SetDisplayMode(1);
    std::memset(frameBuffer(), 0x55, 64000);
    SetDisplayMode(1);
    EXPECT_EQ(frameBuffer()[0], 0);
    EXPECT_EQ(frameBuffer()[63999], 0);
    // A reference, so the checks after the switch to text mode read the DAC as it is then.
    const auto& dac = pc::machine.vga().dac();
    EXPECT_EQ(dac[15 * 3], 63);      // white
    EXPECT_EQ(dac[31 * 3], 63);      // the last grey
    EXPECT_EQ(dac[32 * 3 + 2], 63);  // the hue wheel starts at blue
    EXPECT_EQ(dac[32 * 3], 0);
    EXPECT_EQ(pc::machine.bios().videoMode(), 0x13);

    SetDisplayMode(0);
    // Each text cell is a character byte followed by an attribute byte; 80 x 25 cells take 4000
    // bytes, so offset 3999 is the last attribute.
    const unsigned char* text = reinterpret_cast<unsigned char*>(RealPtr(0xB800, 0));
    EXPECT_EQ(text[0], ' ');
    EXPECT_EQ(text[1], 0x07);
    EXPECT_EQ(text[3999], 0x07);
    EXPECT_EQ(dac[16 * 3], 0) << "text mode loads only the 16 text colours";
    EXPECT_EQ(dac[1 * 3 + 2], 42);
}

TEST_F(VgaTest, EachRetraceIsSeenOnceAndComesAt70Hz) {
    WaitDisplayVrt();
    uint64_t first = pc::machine.now();
    EXPECT_GE(first, pc::Vga::retraceStart(1));
    EXPECT_LE(first, pc::Vga::retraceStart(1) + 5 * pc::Config{}.accessCostNs) << "seen as it began";
    EXPECT_EQ(GetDisplayVrt(), 0) << "the pulse ended for later reads";
    WaitDisplayVrt();
    EXPECT_EQ(pc::machine.retracesBegun(), 2u) << "the zero read above moved on to retrace 2";
    // Two waits came before, so these 68 end on retrace 70, one second into the run at 70 Hz.
    for (int i = 0; i < 68; i++) WaitDisplayVrt();
    EXPECT_NEAR(double(pc::machine.now()) / 1e9, 1.0, 0.001);
}

TEST_F(VgaTest, AFirstReadDuringARetraceReturns8AtOnce) {
    pc::machine.advanceTo(pc::Vga::retraceStart(5) + 1000);
    auto& t = trace();
    EXPECT_EQ(GetDisplayVrt(), 8) << "the true value is 8, not 1";
    // Retrace 5 has already been reported by the read above, so this wait must run on to retrace
    // 6.
    WaitDisplayVrt();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t.back(), In(0x3DA, 0x09));
    EXPECT_EQ(pc::machine.retracesBegun(), 6u);
}

TEST_F(VgaTest, ClearScreenWithoutVirtualScreenClearsTheFrameBuffer) {
    SetDisplayMode(1);
    for (BYTE colour : {0, 255, 0x3C}) {
        ClearScreen(colour);
        // Steps of 997 land in varying columns but stop at 63808, which is why the last pixel is
        // checked separately.
        for (int i = 0; i < 64000; i += 997) ASSERT_EQ(frameBuffer()[i], colour);
        ASSERT_EQ(frameBuffer()[63999], colour);
    }
    frameBuffer()[64000] = 0x77;
    ClearScreen(1);
    EXPECT_EQ(frameBuffer()[64000], 0x77) << "64000 bytes, not one more";
    CopyVirToScr_WDV();
    EXPECT_EQ(frameBuffer()[123], 1) << "copied onto itself";
}

TEST_F(VgaTest, VirtualScreenIsClearedAndCopiedOnTheRetrace) {
    SetDisplayMode(1);
    std::vector<char> block(64000, 0);
    SetVirScreen(block.data());
    ClearScreen(9);
    EXPECT_EQ(frameBuffer()[0], 0) << "the frame buffer is left alone";
    // Offset 320 is the first pixel of row 1 and 63999 the last of the screen, so a wrong row
    // length or a short copy shows.
    block[320] = 4;
    block[63999] = 5;
    auto& t = trace();
    CopyVirToScr();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back(), In(0x3DA, 0x09)) << "the copy waits for bit 3 like the _WDV name";
    EXPECT_EQ(std::memcmp(frameBuffer(), block.data(), 64000), 0);
    EXPECT_EQ(frameBuffer()[1 * 320 + 0], 4);
}

// ---- The VGA alone, on the bench ----

// What the front-ends are told.
struct Display : pc::FrontEnd {
    void modeSet(uint8_t mode) override { modes.push_back(mode); }
    void retrace(uint64_t number) override { retraces.push_back(number); }
    std::vector<uint8_t> modes;
    std::vector<uint64_t> retraces;
};

// Members are initialised in declaration order: the bench must come first, and the BIOS and
// display must exist before the VGA that is given both.
class VgaBenchTest : public ::testing::Test {
protected:
    DeviceBench bench;
    Display display;
    pc::Bios& bios = bench.add<pc::Bios>();
    pc::Vga& vga = bench.add<pc::Vga>(bios, display);
};

TEST_F(VgaBenchTest, DacReadPathReturnsWhatWasWritten) {
    bench.out(0x3C8, 200);
    // Six values fill two entries, 200 and 201, so the write index ends at 200 + 6 / 3 = 202. The
    // 0x7F is there to show that only its low six bits are kept.
    for (uint8_t v : {10, 20, 30, 0x7F, 1, 2}) bench.out(0x3C9, v);
    EXPECT_EQ(bench.in(0x3C7), 3) << "the DAC state after a write index";
    bench.out(0x3C7, 200);
    EXPECT_EQ(bench.in(0x3C7), 0);
    EXPECT_EQ(bench.in(0x3C9), 10);
    EXPECT_EQ(bench.in(0x3C9), 20);
    EXPECT_EQ(bench.in(0x3C9), 30);
    EXPECT_EQ(bench.in(0x3C9), 0x3F) << "6-bit values";
    EXPECT_EQ(bench.in(0x3C9), 1);
    EXPECT_EQ(bench.in(0x3C8), 202) << "the write index moved on by whole entries";
}

TEST_F(VgaBenchTest, AModeSetIsRecordedByTheBiosAndShown) {
    display.modes.clear();  // the power-on text mode
    bench.memory[pc::Vga::kFrameBuffer + 7] = 1;
    vga.setMode(pc::kGraphicsMode);
    EXPECT_EQ(bench.memory[pc::Vga::kFrameBuffer + 7], 0);
    EXPECT_EQ(bios.videoMode(), pc::kGraphicsMode);
    EXPECT_EQ(bios.word(pc::bda::kColumns), 40);
    // The final comparison of display.modes also covers this call: a refused mode must not be
    // announced to the front-end.
    vga.setMode(0x12);
    EXPECT_EQ(vga.mode(), pc::kGraphicsMode) << "a mode the VGA does not set changes nothing";
    vga.setMode(pc::kTextMode);
    EXPECT_EQ(bios.word(pc::bda::kColumns), 80);
    EXPECT_EQ(display.modes, (std::vector<uint8_t>{pc::kGraphicsMode, pc::kTextMode}));
}

// The console writes the text screen of the latest mode 03h set: a new
// set, even after a machine reset, must have a new generation.
TEST_F(VgaBenchTest, EachTextModeSetIsANewGeneration) {
    EXPECT_EQ(vga.textModeGeneration(), 0u) << "the power-on mode is not the program's";
    vga.setMode(pc::kTextMode);
    uint64_t first = vga.textModeGeneration();
    EXPECT_NE(first, 0u);
    vga.setMode(pc::kGraphicsMode);
    EXPECT_EQ(vga.textModeGeneration(), first);
    // The reset returns the visible generation to 0 but must not restart the numbering, or the
    // next set could repeat an earlier number.
    vga.reset(pc::Config{});
    EXPECT_EQ(vga.textModeGeneration(), 0u);
    vga.setMode(pc::kTextMode);
    EXPECT_GT(vga.textModeGeneration(), first);
}

TEST_F(VgaBenchTest, PollingTheStatusWaitsForTheRetraceAndSeesItOnce) {
    // Starts at 1 so that the read which ends the loop is counted too.
    int reads = 1;
    while (!(bench.in(0x3DA) & 0x08)) reads++;
    EXPECT_LT(reads, 10) << "the poll waited for the retrace";
    EXPECT_GE(bench.now(), pc::Vga::retraceStart(1));
    EXPECT_LE(bench.now(), pc::Vga::retraceStart(1) + 5 * pc::Config{}.accessCostNs);
    EXPECT_EQ(display.retraces, std::vector<uint64_t>{1});
    EXPECT_EQ(bench.in(0x3DA), 0) << "seen once: the pulse is over for later reads";
}

TEST_F(VgaBenchTest, AFirstReadInsideThePulseSeesTheRetrace) {
    struct Case {
        uint64_t after;  // ns into retrace k
        uint8_t status;
    } cases[] = {
        {0, 0x09},
        {pc::Vga::kRetracePulseNs - pc::Config{}.accessCostNs, 0x09},
        {pc::Vga::kRetracePulseNs, 0x00},
    };
    // Each case gets a retrace of its own, 2, 3 and 4, since one already seen would read as 0
    // whatever the offset. The offsets are the pulse's start, one access before its end, and the
    // end itself, which is already outside.
    uint64_t k = 2;
    for (const Case& c : cases) {
        bench.advanceTo(pc::Vga::retraceStart(k) + c.after);
        EXPECT_EQ(bench.in(0x3DA), c.status) << c.after;
        k++;
    }
}

}  // namespace
