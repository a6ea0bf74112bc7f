#include "compose/PixelPool.h"

#include <gtest/gtest.h>

#include <vector>

namespace reelwright {
namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

TEST(PixelPool, HandsBackWhatWasLetGoForPicturesOfAboutItsSize) {
    PixelPool pool;
    std::uint8_t* frame = nullptr;
    {
        auto a = pool.take(4 * MiB);
        frame = a.get();
        a.get()[4 * MiB - 1] = 1;  // all of it is there
    }
    EXPECT_EQ(pool.waitingCount(), 1u);
    // Too small for it (a level a quarter its size): fresh memory, the frame's buffer waits on.
    auto level = pool.take(MiB);
    EXPECT_NE(level.get(), frame);
    // A little smaller, as an odd-sized level is: the same memory again.
    auto again = pool.take(4 * MiB - 100);
    EXPECT_EQ(again.get(), frame);
    EXPECT_EQ(pool.waitingCount(), 0u);
}

TEST(PixelPool, WhatWaitsIsBoundedAndTheOldestGoesFirst) {
    PixelPool pool;
    {
        std::vector<std::shared_ptr<std::uint8_t>> held;
        for (std::size_t i = 0; i < PixelPool::maxWaiting + 5; ++i) held.push_back(pool.take(MiB));
    }
    EXPECT_EQ(pool.waitingCount(), PixelPool::maxWaiting);

    // Large pictures after a resize push the small ones out, the bytes staying bounded.
    std::uint8_t* last = nullptr;
    {
        std::vector<std::shared_ptr<std::uint8_t>> held;
        for (int i = 0; i < 8; ++i) held.push_back(pool.take(40 * MiB));
        last = held.back().get();
    }
    EXPECT_LE(pool.waitingBytes(), PixelPool::maxWaitingBytes);
    EXPECT_EQ(pool.take(40 * MiB).get(), last) << "the most recently returned large buffer is kept";
}

}  // namespace
}  // namespace reelwright
