#include "kyr_core/byte_record.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace kyr_core {
namespace {

TEST(ByteRecord, NumbersWrittenLittleEndianReadBackWhole) {
  RecordWriter out;
  out.put_little_endian(std::uint32_t{0x01020304});
  out.put_little_endian(std::numeric_limits<std::uint64_t>::max() - 1);
  out.put(std::int16_t{-2});
  EXPECT_EQ(out.out, (std::vector<std::uint8_t>{4, 3, 2, 1, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0xff}));

  RecordReader in(out.out);
  std::uint32_t small = 0;
  std::uint64_t large = 0;
  std::int16_t native = 0;
  ASSERT_TRUE(in.get_little_endian(small) && in.get_little_endian(large) && in.get(native));
  EXPECT_EQ(small, 0x01020304u);
  EXPECT_EQ(large, std::numeric_limits<std::uint64_t>::max() - 1);
  EXPECT_EQ(native, -2);
  EXPECT_EQ(in.left(), 0u);
}

// A record cut short or claiming more than it holds fails where it lies and
// leaves what is left untouched, so a later read of what is there still works.
TEST(ByteRecord, AReadPastTheEndFailsAndTakesNothing) {
  const std::array<std::uint8_t, 5> bytes = {1, 2, 3, 4, 5};
  RecordReader in(bytes);
  std::uint64_t large = 0;
  EXPECT_FALSE(in.get_little_endian(large));
  std::span<const std::uint8_t> over;
  EXPECT_FALSE(in.take(std::numeric_limits<std::size_t>::max(), over));
  EXPECT_FALSE(in.take(6, over));
  EXPECT_EQ(in.left(), 5u);

  std::uint32_t word = 0;
  ASSERT_TRUE(in.get_little_endian(word));
  EXPECT_EQ(word, 0x04030201u);
  ASSERT_TRUE(in.take(1, over));
  EXPECT_EQ(over.data(), bytes.data() + 4);
  EXPECT_TRUE(in.take(0, over));
  EXPECT_FALSE(in.copy(&word, 1));
}

}  // namespace
}  // namespace kyr_core
