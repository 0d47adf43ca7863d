#include "foundation/byte_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

using RawLayer::ByteBlock;

// A file read in blocks grows its block from malloc's sizes to the large
// pages' and past them: every byte read stays, and a zero follows the last.
TEST(ByteBlock, GrowingKeepsTheBytesAndTheZeroAfterThem) {
    ByteBlock block;
    EXPECT_EQ(block.Size(), 0u);
    EXPECT_EQ(block.Data()[0], 0);
    std::string expected;
    for (const std::size_t step : {1u, 4000u, 300000u, 2000000u, 5u}) {
        const std::size_t had = block.Size();
        ASSERT_TRUE(block.Reserve(had + step));
        ASSERT_GE(block.Capacity(), had + step);
        for (std::size_t i = 0; i < step; ++i) {
            block.Data()[had + i] = static_cast<char>('a' + (had + i) % 26);
            expected.push_back(static_cast<char>('a' + (had + i) % 26));
        }
        block.SetSize(had + step);
        ASSERT_EQ(block.Size(), expected.size());
        ASSERT_EQ(std::memcmp(block.Data(), expected.data(), expected.size()), 0);
        EXPECT_EQ(block.Data()[block.Size()], 0);
    }
    // Shrinking says where the bytes end.
    block.SetSize(3);
    EXPECT_EQ(std::string(block.Data()), "abc");

    ByteBlock moved(std::move(block));
    EXPECT_EQ(block.Size(), 0u);
    EXPECT_EQ(std::string(moved.Data()), "abc");
    block = ByteBlock::CopyOf("xyz", 3);
    moved = std::move(block);
    EXPECT_EQ(std::string(moved.Data()), "xyz");
    EXPECT_EQ(ByteBlock::CopyOf("", 0).Size(), 0u);
}

}  // namespace
