// The single-producer single-consumer ring: order, fullness, the wrap of
// its storage, and one producer and one consumer thread at full speed.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ring.h"

namespace {

TEST(RingTest, KeepsOrderAcrossTheWrapAndRefusesWhenFull) {
    pc::SpscRing<int, 8> ring;
    EXPECT_TRUE(ring.empty());
    int next = 0, expected = 0;
    for (int round = 0; round < 5; round++) {
        while (ring.push(next)) next++;
        EXPECT_EQ(ring.size(), 8u) << "full at its capacity";
        // Take some off, so that the next fill wraps the storage.
        for (int i = 0; i < 5; i++, expected++) {
            EXPECT_EQ(ring.front(), expected);
            ring.pop();
        }
    }
    // The queued entries in one piece: up to the end of the storage, then
    // the rest from its start.
    std::vector<int> seen;
    while (!ring.empty()) {
        auto piece = ring.contiguous();
        ASSERT_FALSE(piece.empty());
        seen.insert(seen.end(), piece.begin(), piece.end());
        ring.pop(piece.size());
    }
    std::vector<int> want;
    for (int v = expected; v < next; v++) want.push_back(v);
    EXPECT_EQ(seen, want);
}

TEST(RingTest, ClearDropsWhatIsQueued) {
    pc::SpscRing<uint8_t, 4> ring;
    ring.push(1);
    ring.push(2);
    ring.clear();
    EXPECT_TRUE(ring.empty());
    EXPECT_TRUE(ring.push(3));
    EXPECT_EQ(ring.front(), 3);
}

TEST(RingTest, OneProducerAndOneConsumerThreadLoseNothing) {
    pc::SpscRing<uint32_t, 64> ring;
    constexpr uint32_t kCount = 1000000;
    std::thread producer([&] {
        for (uint32_t v = 0; v < kCount;)
            if (ring.push(v)) v++;
    });
    uint32_t expected = 0;
    bool inOrder = true;
    while (expected < kCount) {
        auto piece = ring.contiguous();
        for (uint32_t v : piece) inOrder = inOrder && v == expected++;
        ring.pop(piece.size());
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(ring.empty());
}

}  // namespace
