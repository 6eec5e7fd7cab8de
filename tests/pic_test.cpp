// The 8259 and interrupt delivery between the program's statements.
#include <vector>

#include "testmachine.h"

namespace {

// Raises and drops the 8259's request lines by hand and records in this shared list which handlers
// ran, in order. The list is global because handlers take no arguments, so the fixture empties it
// before a test starts. After changing a line, a test makes a port access, which gives a pending
// interrupt its chance to be taken before the list is checked.
std::vector<int> taken;
void Irq3Handler() {
    taken.push_back(3);
    outportb(0x20, 0x20);
}
void Irq4HandlerNoEoi() { taken.push_back(4); }

class PicTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        taken.clear();
    }
};

TEST_F(PicTest, MaskedRequestWaitsUntilUnmasked) {
    setvect(0x0B, Irq3Handler);
    pc::machine.pic().setLine(3, true);
    inportb(0x21);
    EXPECT_TRUE(taken.empty()) << "IRQ 3 is masked by the BIOS";
    // Clearing bit 3 alone unmasks IRQ 3. The line isn't raised again, so the request must have
    // been kept while masked.
    outportb(0x21, inportb(0x21) & 0xF7);
    EXPECT_EQ(taken, std::vector<int>{3});
    EXPECT_EQ(pc::machine.pic().isr(), 0) << "the handler's EOI ended it";
}

TEST_F(PicTest, EdgeTriggeredLineHeldHighGivesOneRequest) {
    setvect(0x0B, Irq3Handler);
    outportb(0x21, 0xF7 & pc::Pic::kBiosMask);
    pc::machine.pic().setLine(3, true);
    inportb(0x21);
    pc::machine.pic().setLine(3, true);
    inportb(0x21);
    EXPECT_EQ(taken.size(), 1u);
    // The line has to fall before it can make another rising edge, and so a second request.
    pc::machine.pic().setLine(3, false);
    pc::machine.pic().setLine(3, true);
    inportb(0x21);
    EXPECT_EQ(taken.size(), 2u);
}

TEST_F(PicTest, NoEoiBlocksTheSameAndLowerLevels) {
    setvect(0x0C, Irq4HandlerNoEoi);
    setvect(0x0B, Irq3Handler);
    outportb(0x21, 0xE7 & pc::Pic::kBiosMask);
    pc::machine.pic().setLine(4, true);
    inportb(0x21);
    EXPECT_EQ(taken, std::vector<int>{4});
    pc::machine.pic().setLine(3, true);
    inportb(0x21);
    EXPECT_EQ(taken, (std::vector<int>{4, 3})) << "IRQ 3 outranks IRQ 4 in service";
    pc::machine.pic().setLine(4, false);
    pc::machine.pic().setLine(4, true);
    inportb(0x21);
    EXPECT_EQ(taken.size(), 2u) << "IRQ 4 still in service";
    // Irq3Handler has already ended its own interrupt, so this EOI ends IRQ 4. The request kept
    // since the second edge is then taken, making the third entry.
    outportb(0x20, 0x20);
    EXPECT_EQ(taken.size(), 3u);
}

TEST_F(PicTest, EoiWithNothingInServiceIsIgnored) {
    outportb(0x20, 0x20);
    EXPECT_EQ(pc::machine.pic().isr(), 0);
    EXPECT_EQ(pc::machine.pic().imr(), pc::Pic::kBiosMask);
}

TEST_F(PicTest, VectorsReadBackAndUnclaimedIrqsAreAcknowledged) {
    EXPECT_NE(getvect(0x0C), nullptr);
    setvect(0x0C, Irq3Handler);
    EXPECT_EQ(getvect(0x0C), &Irq3Handler);
    outportb(0x21, 0x00);
    pc::machine.pic().setLine(5, true);  // the BIOS's own handler
    inportb(0x21);
    EXPECT_EQ(pc::machine.pic().isr(), 0);
}

}  // namespace
