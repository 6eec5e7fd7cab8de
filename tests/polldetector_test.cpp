// The poll detector alone: which runs of polls are a program waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "polldetector.h"

namespace {

// One entry into the machine: a poll of `site` that found `value`, or
// (site 0) other work.
struct Entry {
    uint32_t site;
    uint32_t value;
};

// The entries at which the detector let the program wait, as their indices.
std::vector<int> Waits(const std::vector<Entry>& entries, bool inInterrupt = false) {
    pc::Clock clock;
    clock.start(false, 1000);
    std::atomic<bool> interrupt{inInterrupt};
    int current = 0;
    std::vector<int> waits;
    pc::PollDetector detector(clock, interrupt, [&] { waits.push_back(current); });
    for (const Entry& entry : entries) {
        detector.entered();
        if (entry.site) detector.polled(entry.site, entry.value);
        detector.left();
        current++;
    }
    return waits;
}

TEST(PollDetectorTest, ARunOfUnchangedPollsIsAWait) {
    const Entry a{0x3DA, 0}, a1{0x3DA, 1}, b{0x3FD, 0x60}, work{0, 0};
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::vector<int> waits;
    } cases[] = {
        {"the fourth unchanged poll waits, then the count starts afresh", {a, a, a, a, a, a, a}, {3, 6}},
        {"a new value starts the count again", {a, a, a1, a1, a1, a1}, {5}},
        {"other work starts it again", {a, a, a, work, a, a, a}, {6}},
        {"two sites in turn, both unchanged", {a, b, a, b, a, b, a, b}, {6}},
        {"a site that changes breaks the other's run", {a, b, a, b, a1, b, a1, b}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Waits(c.entries), c.waits) << c.name;
}

TEST(PollDetectorTest, AnInterruptRoutineThatPollsNeverWaits) {
    const Entry a{0x3DA, 0};
    EXPECT_TRUE(Waits({a, a, a, a, a, a}, true).empty());
}

TEST(PollDetectorTest, AClearedDetectorKnowsNoSite) {
    pc::Clock clock;
    clock.start(false, 1000);
    std::atomic<bool> interrupt{false};
    int waits = 0;
    pc::PollDetector detector(clock, interrupt, [&] { waits++; });
    for (int i = 0; i < 3; i++) detector.polled(0x64, 0x14);
    detector.clear();
    detector.polled(0x64, 0x14);
    EXPECT_EQ(waits, 0) << "after the clear the fourth poll was a first";
}

}  // namespace
