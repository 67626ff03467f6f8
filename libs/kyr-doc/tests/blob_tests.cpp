/*
 * Checks the blob store from single compressed blobs up to spilling and moving whole stores. Most
 * tests compress seeded noise, put it into a store, and read it back by id after releases, spills
 * or replacements have changed where blobs lie. The byte counters are compared along the way,
 * since they show whether memory and file space are reused or given back. Corrupt blobs and
 * misused ids must end the process, so those cases run as death tests. The tests that write a
 * spill file use a fixture that supplies a directory and collects warnings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kyr_core/log.hpp"
#include "kyr_doc/blob.hpp"
#include "spill_fixture.hpp"

namespace kyr_doc {
namespace {

using kyr_core::ColorBgra;

// The same length and seed give the same bytes again, so a test can rebuild the expected payload
// instead of keeping it. Noise barely compresses, which keeps a blob about as long as its payload
// and makes the sizes in the budget tests predictable.
std::vector<std::uint8_t> noise(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Copies the buffer into a vector so that it can be compared with the payload a test holds.
template <typename T>
std::vector<T> to_vector(const kyr_core::PixelBuffer<T>& buffer) {
  return std::vector<T>(buffer.begin(), buffer.end());
}

TEST(Blob, CompressedFormIsLengthPrefixedAndReadsBack) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> payload;
  };
  // A pattern that repeats every 7 bytes, so 100000 bytes must shrink below the 1000 checked at
  // the end. The noise case covers the opposite, a payload that does not shrink.
  std::vector<std::uint8_t> repetitive(100000);
  for (std::size_t i = 0; i < repetitive.size(); ++i) repetitive[i] = static_cast<std::uint8_t>(i % 7);
  const std::vector<Case> cases = {
      {"empty", {}}, {"one byte", {42}}, {"noise", noise(70001, 1)}, {"repetitive", repetitive}};
  BlobStore store;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> blob = compress_blob(c.payload);
    ASSERT_GE(blob.size(), 5u);  // the prefix and at least the block's token
    // The length is stored lowest byte first. The top byte is widened before its shift, because as
    // a signed int a value of 128 or more would be shifted into the sign bit.
    const std::uint32_t prefix = blob[0] | blob[1] << 8 | blob[2] << 16 | std::uint32_t{blob[3]} << 24;
    EXPECT_EQ(prefix, c.payload.size());
    const BlobId id = store.put(blob);
    EXPECT_EQ(to_vector(store.read_bytes(id)), c.payload);
    EXPECT_EQ(to_vector(store.read_bytes(id)), c.payload) << "reading keeps the blob";
  }
  EXPECT_LT(compress_blob(repetitive).size(), 1000u);
}

TEST(Blob, PixelPayloadsDecodeIntoPixels) {
  std::vector<ColorBgra> pixels;
  // The multiplier is odd, so the products modulo 2^32 differ for each i, and a swapped or shifted
  // pixel would show up in the comparison.
  for (std::uint32_t i = 0; i < 5000; ++i) pixels.push_back(ColorBgra::from_u32(i * 2654435761u));
  BlobStore store;
  const BlobId id = store.put(compress_blob(pixels));
  EXPECT_EQ(to_vector(store.read_pixels(id)), pixels);
  EXPECT_TRUE(store.read_pixels(store.put(compress_blob(std::span<const ColorBgra>{}))).empty());
}

// Reading must not depend on this program's own compressor. The prefix 5, 0, 0, 0 gives the
// length, and the 5 in the high half of 0x50 is the count of literals that follow.
TEST(Blob, ReaderAcceptsAnyValidBlock) {
  // A block written by hand: one sequence of five literals, no match.
  const std::vector<std::uint8_t> blob = {5, 0, 0, 0, 0x50, 'h', 'e', 'l', 'l', 'o'};
  BlobStore store;
  EXPECT_EQ(to_vector(store.read_bytes(store.put(blob))), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
}

// Ids count up from 0 and are not reused after a release: a takes 0, b takes 1, and after 0 is
// released a takes 2. The reserved id is then 3, and the next put gets 4.
TEST(Blob, CountsInMemoryBytesAndNeverReusesIds) {
  BlobStore store;
  const auto a = compress_blob(noise(1000, 1));
  const auto b = compress_blob(noise(2000, 2));
  EXPECT_EQ(store.put(a), 0u);
  EXPECT_EQ(store.put(b), 1u);
  EXPECT_EQ(store.bytes_in_memory(), a.size() + b.size());
  store.release(0);
  EXPECT_EQ(store.bytes_in_memory(), b.size());
  EXPECT_EQ(store.find(0), nullptr);
  EXPECT_EQ(store.put(a), 2u) << "a released id is not handed out again";

  // Storing under the next id takes it, so put moves past it.
  const BlobId reserved = store.next_id();
  store.insert(reserved, a);
  EXPECT_EQ(store.put(b), reserved + 1);
  EXPECT_EQ(to_vector(store.read_bytes(reserved)), noise(1000, 1));

  // Replacing a live blob swaps its bytes in the count.
  store.insert(reserved, b);
  // Live now are id 1 with b, 2 with a, 3 with b in place of a, and 4 with b, which makes one a
  // and three b in four blobs.
  EXPECT_EQ(store.bytes_in_memory(), a.size() + 3 * b.size());
  EXPECT_EQ(store.blob_count(), 4u);
}

// Separates bytes_in_memory, which drops to zero once the blobs are released, from bytes_held,
// which also counts memory kept for later blobs.
TEST(Blob, ReusesTheMemoryOfReleasedBlobsAndTrimsItToTheBudget) {
  BlobStore store;
  const auto fill = [&](std::uint32_t seed) {
    std::vector<BlobId> ids;
    for (std::uint32_t i = 0; i < 40; ++i) ids.push_back(store.put_compressed(store.compress(noise(65536, seed + i))));
    return ids;
  };
  const std::vector<BlobId> first = fill(0);
  const std::uint64_t held = store.bytes_held();
  EXPECT_GE(held, store.bytes_in_memory());
  for (const BlobId id : first) store.release(id);
  EXPECT_EQ(store.bytes_in_memory(), 0u);
  EXPECT_EQ(store.bytes_held(), held) << "released memory is kept for the next blobs";
  // Seeds 100 to 139 do not overlap the first round's 0 to 39, so leftover bytes of a released
  // blob could not pass for the new payload.
  const std::vector<BlobId> second = fill(100);
  EXPECT_EQ(store.bytes_held(), held) << "the next blobs reuse it";
  for (std::uint32_t i = 0; i < 40; ++i) EXPECT_EQ(to_vector(store.read_bytes(second[i])), noise(65536, 100 + i));

  // A blob larger than a slab has memory of its own, given back with it.
  const BlobId large = store.put(compress_blob(noise(3 << 20, 9)));
  const std::uint64_t with_large = store.bytes_held();
  EXPECT_GT(with_large, held + (3u << 20));
  store.release(large);
  EXPECT_EQ(store.bytes_held(), held);

  // Kept memory above the budget goes when the store is trimmed to it.
  for (const BlobId id : second) store.release(id);
  // No blob is live here, so a budget of 0 has nothing to write to disk and only gives back the
  // kept memory.
  spill_history_blobs(store, 0);
  EXPECT_EQ(store.bytes_held(), 0u);
}

// Blobs made on a worker and packed back to back are kept in their buffer:
// each reads back under its own id, in order, and the buffer's memory goes
// with the last of them, also when some were spilled first.
TEST_F(SpillFixture, PackedBlobsShareTheirBufferUntilTheLastIsGone) {
  BlobStore store;
  // A blob stored earlier makes the packed ids start at a number other than 0 and gives the spill
  // something older than the pack.
  const BlobId before = store.put(compress_blob(noise(1000, 1)));
  const std::uint64_t held = store.bytes_held();
  std::vector<std::vector<std::uint8_t>> payloads;
  std::vector<std::uint8_t> blobs;
  std::vector<std::size_t> lengths;
  for (std::uint32_t i = 0; i < 5; ++i) {
    // The third payload is empty. Its blob still has a prefix and a token, so it has a length of
    // its own in the buffer and must not shift the ones after it.
    payloads.push_back(noise(i == 2 ? 0 : 70000, 10 + i));
    const std::vector<std::uint8_t> blob = compress_blob(payloads.back());
    blobs.insert(blobs.end(), blob.begin(), blob.end());
    lengths.push_back(blob.size());
  }
  const std::size_t size = blobs.size();
  MappedBytes packed(size);
  std::ranges::copy(blobs, packed.data());
  const std::vector<BlobId> ids = store.put_packed(std::move(packed), lengths);
  ASSERT_EQ(ids, (std::vector<BlobId>{before + 1, before + 2, before + 3, before + 4, before + 5}));
  // The count grows by exactly the buffer's size, so the blobs were taken over in place and not
  // copied into other memory.
  EXPECT_EQ(store.bytes_held(), held + size);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(to_vector(store.read_bytes(ids[i])), payloads[i]) << i;
  EXPECT_TRUE(store.put_packed({}, {}).empty());

  // Four payloads of 70000 bytes exceed this budget of 140000, so older blobs go to the file while
  // the last stays in the buffer. Reading each one again covers both places.
  spill_history_blobs(store, 2 * 70000);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(to_vector(store.read_bytes(ids[i])), payloads[i]) << i;
  for (std::size_t i = 0; i + 1 < ids.size(); ++i) store.release(ids[i]);
  // Only one blob of about 70000 bytes is left, yet the whole buffer still counts, because its
  // memory is not given back piece by piece.
  EXPECT_GE(store.bytes_held(), size) << "the last blob still holds the buffer";
  store.release(ids.back());
  store.release(before);
  spill_history_blobs(store, 0);
  EXPECT_EQ(store.bytes_held(), 0u);
}

// Workers compress into the store side by side, as a capture's do, each
// writing its blobs in place in a slab it holds alone: every blob reads back
// as it was, whatever the interleaving, and a second round of the same sizes
// fits in the memory the first one left.
TEST(Blob, WorkersCompressingAtOnceKeepTheirBlobsApart) {
  BlobStore store;
  constexpr std::uint32_t workers = 4, per_worker = 24;
  // Compresses on four threads, then stores on this one and returns the ids in worker order. Each
  // thread appends only to its own list, so the lists need no lock.
  const auto round = [&](std::uint32_t seed) {
    std::vector<std::vector<kyr_doc::PendingBlob>> pending(workers);
    {
      // The threads join when this inner scope ends. Without it the loops below would read the
      // lists while workers still append to them.
      std::vector<std::jthread> threads;
      for (std::uint32_t w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
          // Mixed sizes: incompressible tiles and nearly empty ones.
          for (std::uint32_t i = 0; i < per_worker; ++i)
            pending[w].push_back(store.compress(
                i % 3 == 0 ? std::vector<std::uint8_t>(70000, 7) : noise(40000 + 1000 * i, seed + w * 100 + i)));
        });
    }
    std::vector<BlobId> ids;
    for (auto& list : pending)
      for (kyr_doc::PendingBlob& blob : list) ids.push_back(store.put_compressed(blob));
    for (std::uint32_t w = 0; w < workers; ++w)
      for (std::uint32_t i = 0; i < per_worker; ++i) {
        // Rebuilt from the same formula the worker used. Blob i of worker w is at w * 24 + i, so
        // worker 2's blob 3 is at 51 and, as 3 is divisible by 3, holds 70000 sevens.
        const std::vector<std::uint8_t> expected =
            i % 3 == 0 ? std::vector<std::uint8_t>(70000, 7) : noise(40000 + 1000 * i, seed + w * 100 + i);
        EXPECT_EQ(to_vector(store.read_bytes(ids[w * per_worker + i])), expected) << "worker " << w << " blob " << i;
      }
    return ids;
  };
  for (const BlobId id : round(0)) store.release(id);
  const std::uint64_t held = store.bytes_held();
  EXPECT_EQ(store.bytes_in_memory(), 0u);
  // The new seeds give different noise of the same sizes, so blobs mixed up with the first round's
  // would be noticed.
  const std::vector<BlobId> second = round(5000);
  EXPECT_LE(store.bytes_held(), held + 4 * (std::uint64_t{2} << 20)) << "at most a slab more per worker";
  for (const BlobId id : second) store.release(id);
  spill_history_blobs(store, 0);
  EXPECT_EQ(store.bytes_held(), 0u);
}

struct BlobDeathCase {
  std::string name;
  std::vector<std::uint8_t> blob;  // stored under a fresh id
  bool as_pixels;
  std::string message;
};

// GoogleTest finds this by its name and prints a failing case by its label instead of dumping the
// blob's bytes.
void PrintTo(const BlobDeathCase& c, std::ostream* os) { *os << c.name; }

class BlobDeath : public testing::TestWithParam<BlobDeathCase> {};

TEST_P(BlobDeath, StopsTheProgram) {
  // This style runs the test anew in a fresh process for the dying statement, instead of
  // continuing in a fork of a process that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const BlobDeathCase& c = GetParam();
  BlobStore store;
  // Storing does not look into the blob, so a corrupt one gets an id here and the program must
  // stop only when it is read.
  const BlobId id = store.put(c.blob);
  if (c.as_pixels) {
    EXPECT_DEATH(store.read_pixels(id), c.message);
  } else {
    EXPECT_DEATH(store.read_bytes(id), c.message);
  }
}

// Overwrites the four length bytes, lowest first, and leaves the block alone: 6 becomes 6, 0, 0,
// 0. The blob must have at least four bytes.
std::vector<std::uint8_t> with_prefix(std::vector<std::uint8_t> blob, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) blob[i] = static_cast<std::uint8_t>(length >> (8 * i));
  return blob;
}

// Starts after the prefix, so the stated length stays right and the damage has to be noticed in
// the block itself.
std::vector<std::uint8_t> flipped_block(std::vector<std::uint8_t> blob) {
  for (std::size_t i = 4; i < blob.size(); ++i) blob[i] ^= 0xA5;
  return blob;
}

// A valid blob that the cases below spoil in one way each. Its five bytes are also no whole number
// of four-byte pixels, so it fails as pixels without any change.
const std::vector<std::uint8_t> hello = {5, 0, 0, 0, 0x50, 'h', 'e', 'l', 'l', 'o'};

// The two wrong prefixes claim 6 and 4 bytes for a block that yields 5, so a mismatch must stop
// the read in either direction. The cut block promises five literals and has four.
INSTANTIATE_TEST_SUITE_P(
    Corrupt, BlobDeath,
    testing::Values(
        BlobDeathCase{"shorter than the prefix", {1, 0, 0}, false, "history blob corrupt"},
        BlobDeathCase{"prefix without block", {0, 0, 0, 0}, false, "history blob corrupt"},
        BlobDeathCase{"prefix too long", with_prefix(hello, 6), false, "history blob corrupt"},
        BlobDeathCase{"prefix too short", with_prefix(hello, 4), false, "history blob corrupt"},
        BlobDeathCase{"block cut short", std::vector(hello.begin(), hello.end() - 1), false, "history blob corrupt"},
        BlobDeathCase{"garbage block", flipped_block(compress_blob(noise(5000, 3))), false, "history blob corrupt"},
        BlobDeathCase{"pixels of five bytes", hello, true, "history blob corrupt"}),
    [](const testing::TestParamInfo<BlobDeathCase>& info) {
      // Test names may hold only letters, digits and underscores, so "block cut short" becomes
      // "block_cut_short". The labels must stay distinct after this replacement.
      std::string name = info.param.name;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST(BlobDeath, MisusedIds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BlobStore store;
  const BlobId id = store.put(compress_blob(noise(10, 1)));
  store.release(id);
  EXPECT_DEATH(store.read_bytes(id), "history blob released while in use");
  // Inserting over a live id replaces its blob, but a released id stays dead.
  EXPECT_DEATH(store.insert(id, compress_blob(noise(10, 1))), "history blob id reused");

  // The empty blob only serves to obtain a live id. Its data is then replaced by a claim of 10
  // bytes at offset 0 of a spill file that was not created.
  const BlobId spilled = store.put({});
  store.insert(spilled, Blob::Spilled{0, 10});
  EXPECT_DEATH(store.read_pixels(spilled), "spilled blob without spill file");
}

using SpillTest = SpillFixture;

// Four blobs of about 65536 bytes fit in the budget of 300000 and a fifth does not, so roughly the
// last four stay in memory and the cursor ends well above 30.
TEST_F(SpillTest, KeepsMemoryWithinBudgetAndReadsSpilledBlobsBack) {
  // Incompressible payloads, so each blob is about 64 KiB compressed.
  constexpr std::uint64_t budget = 300'000;
  BlobStore store;
  std::vector<std::vector<std::uint8_t>> payloads;
  for (std::uint32_t i = 0; i < 40; ++i) {
    payloads.push_back(noise(65536, i));
    EXPECT_EQ(store.put(compress_blob(payloads.back())), i);
    spill_history_blobs(store, budget);
    ASSERT_LE(store.bytes_in_memory(), budget);
  }
  EXPECT_TRUE(warnings_.empty());
  ASSERT_TRUE(store.has_spill_file());
  EXPECT_TRUE(dir_is_empty()) << "the spill file has no name";

  // Oldest first: the spilled ids are exactly those below the cursor, laid
  // out back to back in the file.
  std::uint64_t offset = 0;
  // The running offset adds up the lengths of the spilled blobs, so a gap, an overlap or a
  // different order in the file fails the comparison.
  for (BlobId id = 0; id < 40; ++id) {
    const Blob* blob = store.find(id);
    ASSERT_NE(blob, nullptr);
    const auto* spilled = std::get_if<Blob::Spilled>(&blob->data);
    EXPECT_EQ(spilled != nullptr, id < store.spill_cursor()) << id;
    if (spilled) {
      EXPECT_EQ(spilled->offset, offset);
      offset += spilled->len;
    }
  }
  EXPECT_EQ(store.spill_end(), offset);
  EXPECT_GT(store.spill_cursor(), 30u);

  for (BlobId id = 0; id < 40; ++id) ASSERT_EQ(to_vector(store.read_bytes(id)), payloads[id]) << id;

  // Releasing a spilled blob frees no memory; an in-memory one does.
  const std::uint64_t before = store.bytes_in_memory();
  store.release(0);
  EXPECT_EQ(store.bytes_in_memory(), before);
  const auto& last = std::get<Blob::InMemory>(store.find(39)->data);
  // Taken before the release, which ends the life of the blob that last refers to.
  const std::uint64_t last_len = last.bytes.size();
  store.release(39);
  EXPECT_EQ(store.bytes_in_memory(), before - last_len);
  EXPECT_EQ(store.spill_end(), offset) << "space freed before the end does not shrink the file";
}

TEST_F(SpillTest, ReleasedSpaceIsReusedAndFreeSpaceAtTheEndIsCutOff) {
  BlobStore store;
  std::vector<std::vector<std::uint8_t>> payloads;
  std::vector<BlobId> ids;
  // The budget of 0 sends each new blob straight to the file. Payloads and ids grow together, so
  // one index names both, and the returned place is a copy that stays valid after the blob is
  // released.
  const auto spill = [&](std::vector<std::uint8_t> payload) {
    payloads.push_back(std::move(payload));
    ids.push_back(store.put(compress_blob(payloads.back())));
    spill_history_blobs(store, 0);
    return std::get<Blob::Spilled>(store.find(ids.back())->data);
  };
  for (std::uint32_t i = 0; i < 4; ++i) spill(noise(50000, i));
  const std::uint64_t end = store.spill_end();
  EXPECT_EQ(spill_file_size(), end);

  // A hole takes the next blob that fits in it; one too large goes to the end.
  const auto hole = std::get<Blob::Spilled>(store.find(ids[1])->data);
  store.release(ids[1]);
  EXPECT_EQ(store.spill_end(), end);
  const Blob::Spilled large = spill(noise(60000, 5));
  EXPECT_EQ(large.offset, end);
  // About 40000 bytes go into the hole of about 50000 and leave a free rest behind them. The file
  // now holds blob 0, small, that rest, blobs 2 and 3, and large.
  const Blob::Spilled small = spill(noise(40000, 6));
  EXPECT_EQ(small.offset, hole.offset);
  EXPECT_EQ(store.spill_end(), end + large.len);

  // Freeing the last blobs gives the end back to the disk, together with the
  // free rest of the hole before them.
  const auto third = std::get<Blob::Spilled>(store.find(ids[3])->data);
  store.release(ids[4]);
  EXPECT_EQ(store.spill_end(), end);
  store.release(ids[3]);
  EXPECT_EQ(store.spill_end(), third.offset);
  // Blob 2 lay between the free rest of the hole and the end. Once it goes, both free pieces must
  // join, so the file ends right after small and not at blob 2's old start.
  store.release(ids[2]);
  EXPECT_EQ(store.spill_end(), small.offset + small.len);
  EXPECT_EQ(spill_file_size(), store.spill_end());
  // Only live blobs count here: the first one and small.
  EXPECT_EQ(store.bytes_spilled(), std::get<Blob::Spilled>(store.find(ids[0])->data).len + small.len);
  EXPECT_EQ(to_vector(store.read_bytes(ids[0])), payloads[0]);
  EXPECT_EQ(to_vector(store.read_bytes(ids[5])), payloads[5]);

  store.release(ids[0]);
  store.release(ids[5]);
  EXPECT_EQ(store.spill_end(), 0u);
  EXPECT_EQ(spill_file_size(), 0u);
}

// Spilling is allowed to fail: each failed attempt warns and leaves the blob readable in memory.
// One directory does not exist and the other path is a regular file, so no file can be created
// under either.
TEST_F(SpillTest, UnusableTemporaryDirectoryKeepsBlobsInMemory) {
  const std::filesystem::path file = dir_ / "a-file";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  for (const std::filesystem::path& tmpdir : {dir_ / "missing", file}) {
    SCOPED_TRACE(tmpdir);
    warnings_.clear();
    // TMPDIR is looked up at each attempt to create the file, so changing it here and again below
    // takes effect without a new store.
    setenv("TMPDIR", tmpdir.c_str(), 1);
    BlobStore store;
    const auto payload = noise(10000, 7);
    const BlobId id = store.put(compress_blob(payload));
    const std::uint64_t in_memory = store.bytes_in_memory();
    spill_history_blobs(store, 0);
    spill_history_blobs(store, 0);
    ASSERT_EQ(warnings_.size(), 2u) << "one warning per attempt";
    EXPECT_TRUE(warnings_[0].starts_with("Could not spill history to disk: ")) << warnings_[0];
    // The message must name the directory, which the error from creating the file begins with.
    EXPECT_NE(warnings_[0].find(tmpdir.string()), std::string::npos) << warnings_[0];
    EXPECT_FALSE(store.has_spill_file());
    EXPECT_EQ(store.bytes_in_memory(), in_memory);
    EXPECT_EQ(to_vector(store.read_bytes(id)), payload);

    // The next spill tries again.
    setenv("TMPDIR", dir_.c_str(), 1);
    spill_history_blobs(store, 0);
    EXPECT_EQ(warnings_.size(), 2u);
    EXPECT_EQ(store.bytes_in_memory(), 0u);
    EXPECT_EQ(to_vector(store.read_bytes(id)), payload);
  }
}

TEST_F(SpillTest, ReadingPastTheSpillFileStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  BlobStore store;
  // This first blob brings the spill file into being. Without it the read below would stop for
  // lack of a file and not for reading past its end.
  store.put(compress_blob(noise(1000, 1)));
  spill_history_blobs(store, 0);
  const BlobId id = store.put({});
  // The claimed 10 bytes start exactly where the file ends, so the first read returns nothing.
  store.insert(id, Blob::Spilled{store.spill_end(), 10});
  EXPECT_DEATH(store.read_bytes(id), "history spill file unreadable");
}

// Covers both move construction and move assignment. The spilled blob can be read only if the open
// file travels along with the ids.
TEST_F(SpillTest, MovedStoreKeepsItsSpillFile) {
  BlobStore store;
  const auto payload = noise(30000, 9);
  const BlobId id = store.put(compress_blob(payload));
  spill_history_blobs(store, 0);
  BlobStore moved = std::move(store);
  EXPECT_TRUE(moved.has_spill_file());
  EXPECT_EQ(to_vector(moved.read_bytes(id)), payload);
  BlobStore assigned;
  assigned = std::move(moved);
  EXPECT_EQ(to_vector(assigned.read_bytes(id)), payload);
}

}  // namespace
}  // namespace kyr_doc
