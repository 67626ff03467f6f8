#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "io_test_support.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "layered_test_support.hpp"
#include "zip_archive.hpp"

namespace kyr_io {
namespace {

using test::bytes_of;

struct Source {
  std::string name;
  std::vector<std::uint8_t> data;
  bool deflate = false;
  bool view = false;
};

std::vector<Source> sources() {
  std::vector<std::uint8_t> big(300000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + i / 1000);
  std::string text;
  for (int i = 0; i < 200; ++i) text += "{\"name\": \"Layer\", \"visible\": true},\n";
  return {
      {"mimetype", bytes_of("image/openraster"), false, false},
      {"layers/0.zst", big, false, true},
      {"empty", {}, false, false},
      {"brelva.json", bytes_of(text), true, false},
      {"one.json", bytes_of("x"), true, false},
      {"Ebenen/Ünterschicht.png", bytes_of("pixels"), false, true},
  };
}

std::vector<std::uint8_t> write(const std::vector<Source>& items) {
  ZipWriter zip;
  for (const Source& item : items) {
    auto ok = item.view ? zip.add_stored_view(item.name, item.data) : zip.add(item.name, item.data, item.deflate);
    EXPECT_TRUE(ok);
  }
  auto bytes = zip.finish();
  EXPECT_TRUE(bytes) << bytes.error().message();
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

std::uint32_t get16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | (std::uint32_t{bytes[at + 1]} << 8);
}
std::uint32_t get32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return get16(bytes, at) | (get16(bytes, at + 2) << 16);
}

// Where the central directory starts, from the end record of an archive without a comment.
std::size_t directory_start(const std::vector<std::uint8_t>& archive) { return get32(archive, archive.size() - 6); }

// Each entry's general flags, made-by version and external attributes.
std::vector<std::array<std::uint32_t, 3>> directory_fields(const std::vector<std::uint8_t>& archive) {
  std::vector<std::array<std::uint32_t, 3>> out;
  for (std::size_t at = directory_start(archive); get32(archive, at) == 0x02014b50;
       at += 46 + get16(archive, at + 28) + get16(archive, at + 30) + get16(archive, at + 32)) {
    out.push_back({get16(archive, at + 8), get16(archive, at + 4), get32(archive, at + 38)});
  }
  return out;
}

// The archive with the inflated size that both headers of the named entry
// declare set to `size`, and the compressed size too when asked.
std::vector<std::uint8_t> with_declared_size(std::vector<std::uint8_t> archive, std::string_view name,
                                             std::uint32_t size, bool compressed_too = false) {
  const auto put32 = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) archive[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  for (std::size_t at = directory_start(archive); get32(archive, at) == 0x02014b50;
       at += 46 + get16(archive, at + 28) + get16(archive, at + 30) + get16(archive, at + 32)) {
    if (std::string_view(reinterpret_cast<const char*>(archive.data() + at + 46), get16(archive, at + 28)) == name) {
      put32(at + 24, size);
      put32(get32(archive, at + 42) + 22, size);
      if (compressed_too) {
        put32(at + 20, size);
        put32(get32(archive, at + 42) + 18, size);
      }
      return archive;
    }
  }
  ADD_FAILURE() << "no entry " << name;
  return archive;
}

TEST(ZipArchive, WrittenEntriesReadBackWithTheLibraryAndOurReader) {
  const auto items = sources();
  const auto archive = write(items);
  const auto entries = test::zip_entries(archive);
  ASSERT_EQ(entries.size(), items.size());
  auto reader = ZipReader::open(archive);
  ASSERT_TRUE(reader);
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].name);
    EXPECT_EQ(entries[i].name, items[i].name);
    EXPECT_EQ(entries[i].method, items[i].deflate ? 8 : 0);
    EXPECT_EQ(entries[i].dos_date, (1 << 5) | 1);
    EXPECT_EQ(entries[i].dos_time, 0);
    EXPECT_EQ(entries[i].data, items[i].data);
    const auto whole = reader->read(items[i].name, 1 << 20);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, items[i].data);
    const auto deferred = reader->read_deferred(items[i].name, 1 << 20);
    ASSERT_TRUE(deferred);
    EXPECT_TRUE(deferred->verify());
    EXPECT_TRUE(std::ranges::equal(deferred->bytes(), items[i].data));
    // A stored entry is the archive's own bytes, not a copy.
    if (!items[i].deflate && !items[i].data.empty()) {
      EXPECT_GE(deferred->bytes().data(), archive.data());
      EXPECT_LE(deferred->bytes().data() + deferred->bytes().size(), archive.data() + archive.size());
    }
  }
  const auto too_small = reader->read_deferred("layers/0.zst", 1000);
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().message(), reader->read("layers/0.zst", 1000).error().message());
  EXPECT_FALSE(reader->read_deferred("missing", 1000));
}

// An entry that inflates to many times its compressed size fills blocks past
// the first buffer, which are joined in order.
TEST(ZipArchive, AnEntryInflatingFarPastItsFirstBufferComesBackWhole) {
  std::vector<std::uint8_t> data(std::size_t{5} << 20);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i / 4096) * 13 + (i % 7));
  const auto archive = write({{"big.bin", data, true, false}, {"exact.bin", std::vector<std::uint8_t>(65536, 9), true}});
  auto reader = ZipReader::open(archive);
  ASSERT_TRUE(reader);
  for (const auto& [name, expected] : {std::pair{"big.bin", data}, {"exact.bin", std::vector<std::uint8_t>(65536, 9)}}) {
    const auto whole = reader->read(name, std::uint64_t{1} << 30);
    ASSERT_TRUE(whole) << name;
    EXPECT_TRUE(*whole == expected) << name;
  }
}

TEST(ZipArchive, HeadersMatchWhatTheArchiveLibraryWrites) {
  std::vector<Source> items = sources();
  const auto ours = write(items);
  std::vector<test::ZipEntry> entries;
  for (const Source& item : items) entries.push_back({item.name, item.deflate ? 8 : 0, 0, 0, item.data});
  const auto theirs = test::make_zip(entries);
  EXPECT_EQ(directory_fields(ours), directory_fields(theirs));
}

TEST(ZipArchive, DamagedStoredBytesFailTheChecksumAsTheLibraryDoes) {
  const auto items = sources();
  auto archive = write(items);
  // The last byte of the large stored entry.
  const auto at =
      std::ranges::search(archive, items[1].data).begin() + static_cast<std::ptrdiff_t>(items[1].data.size()) - 1;
  *at ^= 0x40;
  auto reader = ZipReader::open(archive);
  ASSERT_TRUE(reader);
  const auto whole = reader->read("layers/0.zst", 1 << 20);
  ASSERT_FALSE(whole);
  const auto deferred = reader->read_deferred("layers/0.zst", 1 << 20);
  ASSERT_TRUE(deferred);
  const auto checked = deferred->verify();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), whole.error().message());
  EXPECT_EQ(checked.error().message(), "Compressed data is damaged: CRC error");
}

// Every byte of the central directory and of the first local header set to
// 0xFF or 0: the deferred read gives what the library's read gives.
TEST(ZipArchive, DeferredReadsAgreeWithTheLibraryOnDamagedDirectories) {
  const auto items = sources();
  const auto archive = write(items);
  std::vector<std::size_t> positions;
  for (std::size_t at = 0; at < 40; ++at) positions.push_back(at);
  for (std::size_t at = directory_start(archive); at < archive.size(); ++at) positions.push_back(at);
  for (const std::size_t at : positions) {
    for (const std::uint8_t value : {std::uint8_t{0xFF}, std::uint8_t{0}}) {
      auto damaged = archive;
      damaged[at] = value;
      auto reader = ZipReader::open(damaged);
      if (!reader) continue;
      for (const Source& item : items) {
        const auto whole = reader->read(item.name, 1 << 20);
        const auto deferred = reader->read_deferred(item.name, 1 << 20);
        const bool deferred_ok = deferred && deferred->verify();
        // The library lets an empty entry with a wrong checksum through; the
        // deferred read is stricter there and agrees everywhere else.
        if (item.data.empty()) {
          EXPECT_TRUE(!deferred_ok || whole) << at << " " << int{value};
        } else {
          ASSERT_EQ(whole.has_value(), deferred_ok) << at << " " << int{value} << " " << item.name;
        }
        if (whole && deferred_ok) {
          EXPECT_TRUE(std::ranges::equal(deferred->bytes(), *whole)) << at << " " << item.name;
        }
      }
    }
  }
}

TEST(ZipArchive, DamagedLayerBytesFailToOpenInBothLayeredFormats) {
  for (const ImageFormat format : {ImageFormat::Native, ImageFormat::OpenRaster}) {
    auto archive = encode_image(test::rich_document(), format, SaveOptions{});
    ASSERT_TRUE(archive);
    const std::string name = format == ImageFormat::Native ? "layers/0.zst" : "data/layer0.png";
    std::vector<std::uint8_t> entry;
    for (auto& item : test::zip_entries(*archive)) {
      if (item.name == name) entry = std::move(item.data);
    }
    ASSERT_FALSE(entry.empty());
    auto at = std::ranges::search(*archive, entry).begin() + static_cast<std::ptrdiff_t>(entry.size() / 2);
    *at ^= 1;
    const auto opened = decode_by_format(*archive, format);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), "Compressed data is damaged: CRC error");
  }
}

// An entry whose data ends before its declared size, or runs past it, is
// damaged, deflated or stored, in both layered formats; a huge declared size
// costs no memory up front.
TEST(ZipArchive, EntriesHoldingOtherThanTheirDeclaredSizeAreDamaged) {
  struct Case {
    ImageFormat format;
    std::string name;
  };
  for (const auto& [format, name] :
       {Case{ImageFormat::Native, "brelva.json"}, Case{ImageFormat::Native, "layers/0.zst"},
        Case{ImageFormat::OpenRaster, "stack.xml"}, Case{ImageFormat::OpenRaster, "data/layer0.png"}}) {
    auto archive = encode_image(test::rich_document(), format, SaveOptions{});
    ASSERT_TRUE(archive);
    std::size_t real = 0;
    for (const auto& item : test::zip_entries(*archive)) {
      if (item.name == name) real = item.data.size();
    }
    ASSERT_GT(real, 1u) << name;
    for (const std::uint32_t declared :
         {std::uint32_t{500'000'000}, static_cast<std::uint32_t>(real + 1), static_cast<std::uint32_t>(real - 1)}) {
      SCOPED_TRACE(name + " declared as " + std::to_string(declared));
      const auto damaged = with_declared_size(*archive, name, declared);
      const auto opened = decode_by_format(damaged, format);
      ASSERT_FALSE(opened);
      EXPECT_NE(opened.error().message().find("damaged"), std::string::npos) << opened.error().message();
      // Opened from a file, the archive is read in blocks where it lies: the same refusal.
      const test::ScratchDir dir;
      const std::filesystem::path file = dir / (format == ImageFormat::Native ? "damaged.brv" : "damaged.ora");
      test::write_file(file, damaged);
      const auto from_file = open_image_file(file);
      ASSERT_FALSE(from_file);
      EXPECT_NE(from_file.error().message().find("damaged"), std::string::npos) << from_file.error().message();

      auto reader = ZipReader::open(damaged);
      ASSERT_TRUE(reader);
      EXPECT_FALSE(reader->read(name, std::uint64_t{1} << 29));
      EXPECT_FALSE(reader->read_deferred(name, std::uint64_t{1} << 29));
    }
  }
}

// A side file of an OpenRaster layer that lies about its size leaves the
// layer as its plain pixels, and the warning blames the damaged archive.
TEST(ZipArchive, ALyingOpenRasterSideFileIsToldAsDamage) {
  auto archive = encode_image(test::rich_document(), ImageFormat::OpenRaster, SaveOptions{});
  ASSERT_TRUE(archive);
  const std::string name = "brelva/layer1.json";
  std::size_t real = 0;
  for (const auto& item : test::zip_entries(*archive)) {
    if (item.name == name) real = item.data.size();
  }
  ASSERT_GT(real, 1u);
  const auto opened =
      decode_image(with_declared_size(*archive, name, static_cast<std::uint32_t>(real + 1)), ImageFormat::OpenRaster);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_EQ(opened->warnings.size(), 1u);
  EXPECT_EQ(opened->warnings[0],
            "“Tëxt \"quoted\" & <b>” can't be restored as Brelva saved it, so it opens as plain pixels. The image "
            "archive is damaged: invalid Zip archive: brelva/layer1.json holds fewer bytes than its header declares");
  EXPECT_TRUE(opened->document.layers[1].is_raster());
}

// A header declaring far more than the file holds, compressed and inflated or
// inflated only, sets nothing aside for it: the file is refused (naming the
// entry that claims more compressed bytes than there are), and no entry is
// read twice (the native file is not read again whole once its in-place read
// refused it).
TEST(ZipArchive, LyingSizesAreRefusedOnceNamingTheEntryWithoutSettingMemoryAside) {
  struct Case {
    ImageFormat format;
    std::string name;
    // The manifest or stack, and the entry itself.
    std::uint64_t reads;
  };
  const test::ScratchDir dir;
  for (const auto& [format, name, most_reads] :
       {Case{ImageFormat::Native, "brelva.json", 1}, Case{ImageFormat::Native, "layers/0.zst", 1},
        Case{ImageFormat::OpenRaster, "stack.xml", 1}, Case{ImageFormat::OpenRaster, "data/layer0.png", 2}}) {
    auto archive = encode_image(test::rich_document(12, 8), format, SaveOptions{});
    ASSERT_TRUE(archive);
    for (const bool compressed_too : {true, false}) {
      SCOPED_TRACE(name + (compressed_too ? ", both sizes" : ", inflated size"));
      const std::filesystem::path file = dir / (format == ImageFormat::Native ? "lying.brv" : "lying.ora");
      test::write_file(file, with_declared_size(*archive, name, 530'000'000, compressed_too));
      const ZipReadStats before = zip_read_stats();
      const auto opened = open_image_file(file);
      const ZipReadStats after = zip_read_stats();
      ASSERT_FALSE(opened);
      EXPECT_NE(opened.error().message().find("damaged"), std::string::npos) << opened.error().message();
      if (compressed_too) {
        EXPECT_NE(opened.error().message().find(name), std::string::npos) << opened.error().message();
      }
      EXPECT_LE(after.reads - before.reads, most_reads);
      EXPECT_LT(after.buffer_bytes - before.buffer_bytes, std::uint64_t{1} << 20);
    }
  }
}

// The entries, all stored, as an archive written by hand: the one named
// `zip64` keeps its sizes in a ZIP64 extra field, its 32-bit fields saying
// 0xFFFFFFFF, as writers that cannot know an entry's size beforehand write
// it; without `with_extra` the field is left out, as a damaged archive would.
std::vector<std::uint8_t> stored_archive(const std::vector<test::ZipEntry>& entries, std::string_view zip64,
                                         bool with_extra = true) {
  std::vector<std::uint8_t> out, directory;
  const auto put16 = [](std::vector<std::uint8_t>& to, std::uint32_t v) {
    to.push_back(static_cast<std::uint8_t>(v));
    to.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto put32 = [&](std::vector<std::uint8_t>& to, std::uint32_t v) {
    put16(to, v & 0xFFFF);
    put16(to, v >> 16);
  };
  const auto put64 = [&](std::vector<std::uint8_t>& to, std::uint64_t v) {
    put32(to, static_cast<std::uint32_t>(v));
    put32(to, static_cast<std::uint32_t>(v >> 32));
  };
  for (const test::ZipEntry& entry : entries) {
    const bool wide = entry.name == zip64;
    const auto size = static_cast<std::uint32_t>(entry.data.size());
    const auto crc = static_cast<std::uint32_t>(::crc32(0, entry.data.data(), static_cast<uInt>(entry.data.size())));
    std::vector<std::uint8_t> extra;
    if (wide && with_extra) {
      put16(extra, 1);
      put16(extra, 16);
      put64(extra, size);
      put64(extra, size);
    }
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto header = [&](std::vector<std::uint8_t>& to, bool central) {
      put32(to, central ? 0x02014b50 : 0x04034b50);
      if (central) put16(to, wide ? 45 : 20);
      put16(to, wide ? 45 : 20);
      put16(to, 0);     // flags
      put16(to, 0);     // stored
      put16(to, 0);     // time
      put16(to, 0x21);  // date
      put32(to, crc);
      put32(to, wide ? 0xFFFFFFFFu : size);
      put32(to, wide ? 0xFFFFFFFFu : size);
      put16(to, static_cast<std::uint32_t>(entry.name.size()));
      put16(to, static_cast<std::uint32_t>(extra.size()));
      if (central) {
        for (int i = 0; i < 3; ++i) put16(to, 0);  // comment, disk, internal attributes
        put32(to, 0);                              // external attributes
        put32(to, offset);
      }
      to.insert(to.end(), entry.name.begin(), entry.name.end());
      to.insert(to.end(), extra.begin(), extra.end());
    };
    header(out, false);
    out.insert(out.end(), entry.data.begin(), entry.data.end());
    header(directory, true);
  }
  const auto start = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), directory.begin(), directory.end());
  put32(out, 0x06054b50);
  put32(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, start);
  put16(out, 0);
  return out;
}

// An entry whose sizes live in a ZIP64 extra field is read where it is, in
// either layered format, from memory and from a file; one whose 32-bit
// fields point to a field that is not there is damage, told as such.
TEST(ZipArchive, AnEntryWhoseSizesAreInAZip64FieldIsRead) {
  test::ScratchDir dir;
  for (const ImageFormat format : {ImageFormat::OpenRaster, ImageFormat::Native}) {
    const auto written = encode_image(test::rich_document(12, 8), format, SaveOptions{});
    ASSERT_TRUE(written);
    std::vector<test::ZipEntry> entries = test::zip_entries(*written);
    const auto original = decode_by_format(*written, format);
    ASSERT_TRUE(original);
    for (const test::ZipEntry& wide : entries) {
      SCOPED_TRACE(wide.name);
      const std::vector<std::uint8_t> archive = stored_archive(entries, wide.name);
      const auto opened = decode_by_format(archive, format);
      ASSERT_TRUE(opened) << opened.error().message();
      ASSERT_EQ(opened->layers.size(), original->layers.size());
      for (std::size_t i = 0; i < opened->layers.size(); ++i)
        test::expect_layers_equal(original->layers[i], opened->layers[i]);
      const auto file = dir / (format == ImageFormat::Native ? "wide.brv" : "wide.ora");
      test::write_file(file, archive);
      const auto from_file = open_image_file(file);
      ASSERT_TRUE(from_file) << from_file.error().message();

      const auto damaged = decode_by_format(stored_archive(entries, wide.name, false), format);
      ASSERT_FALSE(damaged);
      EXPECT_EQ(damaged.error().message(),
                "The image archive is damaged: invalid Zip archive: an entry's sizes are missing from its header");
    }
  }
}

}  // namespace
}  // namespace kyr_io
