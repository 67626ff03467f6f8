#include "kyr_core/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kyr_core {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "kyr-regular-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path); }
};

std::string read_error(const fs::path& path, std::uint64_t max_bytes = 1 << 20) {
  auto bytes = read_regular_file(path, max_bytes);
  EXPECT_FALSE(bytes) << path;
  return bytes ? std::string() : bytes.error().message(path.string());
}

TEST(RegularFile, RefusesPipesAndDevicesAtOnceWhateverTheirName) {
  Folder folder;
  const fs::path fifo = folder.path / "x.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path zero = folder.path / "zero.gbr";
  const fs::path random = folder.path / "random.brv";
  fs::create_symlink("/dev/zero", zero);
  fs::create_symlink("/dev/urandom", random);
  // A pipe with no writer would hold a blocking open up for good; with a
  // writer that never writes, the first read.
  for (const fs::path& path : {fifo, zero, random, fs::path("/dev/null")})
    EXPECT_EQ(read_error(path), path.string() + " is not a regular file");
  const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(read_error(fifo), fifo.string() + " is not a regular file");
  ::close(writer);

  EXPECT_EQ(read_error(folder.path / "missing"), (folder.path / "missing").string() + ": No such file or directory");
  EXPECT_EQ(read_error(folder.path), folder.path.string() + ": Is a directory");
}

TEST(RegularFile, ReadsAtMostTheBound) {
  Folder folder;
  const fs::path path = folder.path / "ten";
  std::ofstream(path) << "0123456789";
  EXPECT_EQ(read_regular_text(path, 10), "0123456789");
  EXPECT_EQ(read_error(path, 9), path.string() + ": the file is larger than 9 bytes and is not opened");

  auto file = RegularFile::open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size(), 10u);
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(file->device(), info.st_dev);
  EXPECT_EQ(file->inode(), info.st_ino);
  // The descriptor blocks again: a regular file never asks for a retry.
  EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_NONBLOCK, 0);

  // Read on from a part the caller has already: the rest follows it.
  std::string bytes = "0123";
  auto length = file->read_to_end(4, 10, [&](std::size_t n) {
    bytes.resize(n);
    return reinterpret_cast<std::uint8_t*>(bytes.data());
  });
  ASSERT_TRUE(length);
  EXPECT_EQ(bytes.substr(0, *length), "0123456789");

  // A file that grew past the bound after it was opened is refused too.
  std::ofstream(path, std::ios::app) << "abc";
  auto grown = file->read_all<std::string>(11);
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().kind, FileReadError::Kind::TooLarge);
}

TEST(RegularFile, ReadsTheSystemsFilesThatStateNoSize) {
  // /proc's files are regular and say they hold nothing.
  auto status = read_regular_text("/proc/self/status", 1 << 20);
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("VmPeak"), std::string::npos);
  auto bounded = read_regular_text("/proc/self/status", 16);
  ASSERT_FALSE(bounded);
  EXPECT_EQ(bounded.error().kind, FileReadError::Kind::TooLarge);
}

TEST(ByteSizeText, NamesTheLargestWholeUnit) {
  EXPECT_EQ(byte_size_text(std::uint64_t{2} << 30), "2 GiB");
  EXPECT_EQ(byte_size_text(std::uint64_t{256} << 20), "256 MiB");
  EXPECT_EQ(byte_size_text(std::uint64_t{1536} << 20), "1536 MiB");
  EXPECT_EQ(byte_size_text(65536), "64 KiB");
  EXPECT_EQ(byte_size_text(1000), "1000 bytes");
  // Beside a bound in whole units, a size is said in the same kind of unit,
  // and one past the bound never reads as the bound.
  EXPECT_EQ(byte_size_text(89479272), "85.4 MiB");
  EXPECT_EQ(byte_size_text((std::uint64_t{16} << 20) + 1), "16.1 MiB");
  EXPECT_EQ(byte_size_text((std::uint64_t{2} << 30) - 1), "2 GiB");
  EXPECT_EQ(byte_size_text(1536), "1.5 KiB");
  EXPECT_EQ(byte_size_text((std::uint64_t{3} << 30) + 1), "3.1 GiB");
  EXPECT_EQ(byte_size_text(0), "0 bytes");
}

}  // namespace
}  // namespace kyr_core
