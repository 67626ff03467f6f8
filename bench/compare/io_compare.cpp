// The command-line side of bench/compare/io_vs_vips.sh: makes the photo-like
// test picture and decodes or encodes files with kyr-io, printing the time of
// the codec work alone ("<operation> N ms") besides what the script measures
// for the whole process.
//
//   io_compare make SIDE out.raw         raw r, g, b bytes of the test picture
//   io_compare decode in.(png|jpg)        opens the file as the editor does ("decode N ms": read and decoded;
//                                          the open's warnings follow)
//   io_compare png in.raw SIDE out.png    encodes as PNG (Auto-detect), written as the editor saves
//                                          ("encode N ms": encoded and written through the temporary file)
//   io_compare jpeg in.raw SIDE out.jpg   encodes as JPEG, quality 95, the same way
//   io_compare brv-make SIDE LAYERS out.brv   writes the layered benchmark document
//   io_compare brv-open in.brv            opens the file ("open N ms") and prints the
//                                          peak resident memory beside the document's
//                                          pixel bytes and the file size
//   io_compare brv-save in.brv out.brv    opens the file, then saves it to out.brv ("save N ms",
//                                          the save as the editor does it, written and synced)
//   io_compare brv-layers in.brv DIR      writes the bytes each layer and mask block compresses to
//                                          DIR/N.raw and DIR/N.mask.raw
//   io_compare zstd-open in.zst           the open's fair peer: libzstd decompresses the file into
//                                          fresh memory taken as the open takes its layers' (huge
//                                          pages, populated a layer's worth at a time), reading it a
//                                          megabyte at a time as the open reads a block
//                                          ("zstd-open N ms"), then prints the peak resident memory

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <vector>

#include "../kyr-io/layered_document.hpp"
#include "kyr_core/pixel_buffer.hpp"
#include "kyr_io/atomic_file.hpp"
#include "kyr_io/open.hpp"
#include "kyr_io/save.hpp"
#include "kyr_io/writers.hpp"

#define ZSTD_STATIC_LINKING_ONLY  // for the stable output buffer, as the open uses it
#include <zstd.h>

namespace {

// The raw input picture, mapped rather than copied into fresh memory.
struct MappedFile {
  std::span<const std::uint8_t> bytes;
  explicit MappedFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_size == 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    void* at = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    ::close(fd);
    if (at != MAP_FAILED) bytes = {static_cast<const std::uint8_t*>(at), static_cast<std::size_t>(info.st_size)};
  }
  ~MappedFile() {
    if (!bytes.empty()) ::munmap(const_cast<std::uint8_t*>(bytes.data()), bytes.size());
  }
};

void write_all(const char* path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

kyr_core::Surface from_rgb(std::span<const std::uint8_t> rgb, std::uint32_t side) {
  kyr_core::Surface s(side, side);
  auto px = s.pixels_mut();
  kyr_core::parallel_rows(side, 64, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * side; i < std::size_t{y1} * side; ++i) {
      px[i] = {rgb[i * 3 + 2], rgb[i * 3 + 1], rgb[i * 3], 255};
    }
  });
  return s;
}

double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Prints "<what> N ms" (wall time) and "<what> cpu M ms", the processor time
// of every thread, which a loaded machine inflates far less.
template <typename F>
auto timed(const char* what, F&& f) {
  const double cpu0 = process_cpu_ms();
  const auto t0 = std::chrono::steady_clock::now();
  auto result = f();
  const auto t1 = std::chrono::steady_clock::now();
  std::fprintf(stderr, "%s %.1f ms\n%s cpu %.1f ms\n", what, std::chrono::duration<double, std::milli>(t1 - t0).count(),
               what, process_cpu_ms() - cpu0);
  return result;
}

}  // namespace

namespace {

double mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

// Where the peer's output stays until the process ends.
void* volatile benchmark_sink = nullptr;

std::expected<kyr_doc::Document, kyr_io::ImageFileError> open_brv(const char* path) {
  return timed("open", [&] { return kyr_io::import_image_file(path); });
}

int fail(const kyr_io::ImageFileError& error) {
  std::fprintf(stderr, "%s\n", error.message().c_str());
  return 1;
}

std::uint64_t pixel_bytes(const kyr_doc::Document& document) {
  std::uint64_t total = 0;
  for (const kyr_doc::Layer& layer : document.layers) {
    total += layer.content_surface().pixels().size() * 4;
    if (layer.mask) total += layer.mask->surface().pixels().size() * 4;
  }
  return total;
}

// Decompresses a zstd file into fresh pixel memory the way the open fills its
// layers: the memory populated a layer's worth (64 MiB) at a time just before
// the decoder reaches it, the decoder writing straight into it (no window of
// its own), the file read in 1 MiB pieces. Gives the decompressed size, or 0
// when the file is not one frame of known size.
std::uint64_t zstd_into_fresh_memory(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  constexpr std::size_t piece = std::size_t{1} << 20;
  std::vector<std::uint8_t> in(piece);
  ssize_t got = ::pread(fd, in.data(), piece, 0);
  const unsigned long long size = got > 0 ? ZSTD_getFrameContentSize(in.data(), static_cast<std::size_t>(got)) : 0;
  if (size == 0 || size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR) {
    ::close(fd);
    return 0;
  }
  void* memory = kyr_core::allocate_zeroed_pixels(size);
  auto* const bytes = static_cast<std::uint8_t*>(memory);
  constexpr std::size_t layer = std::size_t{64} << 20;
  // More than a megabyte of pixel data at level 3 ever makes; pages the
  // decoder should reach beyond it are faulted in as they are written.
  constexpr std::size_t most_per_piece = std::size_t{16} << 20;
  std::size_t populated = 0;
  ZSTD_DCtx* context = ZSTD_createDCtx();
  ZSTD_DCtx_setParameter(context, ZSTD_d_stableOutBuffer, 1);
  ZSTD_outBuffer out{memory, size, 0};
  off_t at = 0;
  bool ok = true;
  while (ok && got > 0) {
    ZSTD_inBuffer input{in.data(), static_cast<std::size_t>(got), 0};
    while (input.pos < input.size) {
      while (populated < size && out.pos + most_per_piece > populated) {
        const std::size_t step = std::min<std::size_t>(layer, size - populated);
        kyr_core::prefault_pixels(bytes + populated, step);
        populated += step;
      }
      const std::size_t in_before = input.pos, out_before = out.pos;
      const std::size_t result = ZSTD_decompressStream(context, &out, &input);
      // An error, or input left that the full buffer cannot take.
      if (ZSTD_isError(result) || (input.pos == in_before && out.pos == out_before)) {
        ok = false;
        break;
      }
    }
    at += got;
    got = ::pread(fd, in.data(), piece, at);
  }
  ZSTD_freeDCtx(context);
  ::close(fd);
  ok = ok && out.pos == size;
  // Kept to the end, as the open's document is.
  benchmark_sink = memory;
  return ok ? size : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string op = argc > 1 ? argv[1] : "";
  if (op == "make" && argc == 4) {
    const auto side = static_cast<std::uint32_t>(std::atoi(argv[2]));
    const kyr_core::Surface s = kyr_bench::photo_like(side, side);
    std::vector<std::uint8_t> rgb;
    rgb.reserve(s.pixels().size() * 3);
    for (const auto& p : s.pixels()) rgb.insert(rgb.end(), {p.r, p.g, p.b});
    write_all(argv[3], rgb);
    return 0;
  }
  if (op == "decode" && argc == 3) {
    auto picture = timed("decode", [&] { return kyr_io::open_image_file(argv[2]); });
    if (!picture) {
      std::fprintf(stderr, "%s\n", picture.error().message().c_str());
      return 1;
    }
    for (const std::string& warning : picture->warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
    return 0;
  }
  if ((op == "png" || op == "jpeg") && argc == 5) {
    const auto side = static_cast<std::uint32_t>(std::atoi(argv[3]));
    const MappedFile raw(argv[2]);
    if (raw.bytes.size() != std::size_t{side} * side * 3) return fail(kyr_io::ImageFileError::UnsupportedFile{argv[2]});
    const kyr_core::Surface s = from_rgb(raw.bytes, side);
    auto saved = timed("encode", [&]() -> std::expected<void, kyr_io::ImageFileError> {
      kyr_io::AtomicFileWriter file(argv[4]);
      const auto sink = [&](std::span<const std::uint8_t> bytes) -> std::expected<void, kyr_io::ImageFileError> {
        auto written = file.write(bytes);
        if (!written) return std::unexpected(kyr_io::ImageFileError::io(argv[4], std::move(written.error())));
        return {};
      };
      auto encoded = op == "png" ? kyr_io::write_png_to(s, kyr_io::PngDepth::AutoDetect, sink)
                                 : kyr_io::write_jpeg_to(s, 95, sink);
      if (!encoded) return encoded;
      auto committed = file.commit();
      if (!committed) return std::unexpected(kyr_io::ImageFileError::io(argv[4], std::move(committed.error())));
      return {};
    });
    return saved ? 0 : fail(saved.error());
  }
  if (op == "brv-make" && argc == 5) {
    const auto document = kyr_bench::layered_document(static_cast<std::uint32_t>(std::atoi(argv[2])),
                                                      static_cast<std::size_t>(std::atoi(argv[3])));
    auto saved = kyr_io::save_image_file(document, argv[4], kyr_io::ImageFormat::Native, kyr_io::SaveOptions{});
    return saved ? 0 : fail(saved.error());
  }
  if (op == "brv-open" && argc == 3) {
    auto document = open_brv(argv[2]);
    if (!document) return fail(document.error());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "peak %.1f MiB, pixels %.1f MiB, file %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024,
                 mib(pixel_bytes(*document)), mib(std::filesystem::file_size(argv[2])));
    return 0;
  }
  if (op == "brv-save" && argc == 4) {
    auto document = open_brv(argv[2]);
    if (!document) return fail(document.error());
    auto saved = timed("save", [&] {
      return kyr_io::save_image_file(*document, argv[3], kyr_io::ImageFormat::Native, kyr_io::SaveOptions{});
    });
    return saved ? 0 : fail(saved.error());
  }
  if (op == "brv-layers" && argc == 4) {
    auto document = open_brv(argv[2]);
    if (!document) return fail(document.error());
    for (std::size_t i = 0; i < document->layers.size(); ++i) {
      const kyr_doc::Layer& layer = document->layers[i];
      const auto pixels = layer.content_surface().pixels();
      std::ofstream out(std::filesystem::path(argv[3]) / (std::to_string(i) + ".raw"), std::ios::binary);
      out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size() * 4));
      if (!layer.mask || !std::holds_alternative<kyr_doc::LayerMask::Raster>(layer.mask->kind)) continue;
      // A mask block holds one byte per pixel, the mask's red channel.
      std::vector<std::uint8_t> values;
      for (const auto p : layer.mask->surface().pixels()) values.push_back(p.r);
      write_all((std::filesystem::path(argv[3]) / (std::to_string(i) + ".mask.raw")).c_str(), values);
    }
    return 0;
  }
  if (op == "zstd-open" && argc == 3) {
    const std::uint64_t size = timed("zstd-open", [&] { return zstd_into_fresh_memory(argv[2]); });
    if (size == 0) {
      std::fprintf(stderr, "%s is not one zstd frame of known size\n", argv[2]);
      return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(stderr, "peak %.1f MiB, pixels %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024, mib(size));
    return 0;
  }
  std::fprintf(stderr,
               "usage: io_compare make SIDE out.raw | decode FILE | png|jpeg in.raw SIDE out | brv-make SIDE LAYERS "
               "out.brv | brv-open FILE | brv-save FILE out.brv | brv-layers FILE DIR | zstd-open FILE\n");
  return 2;
}
