#pragma once
// The records the program keeps for itself between runs (caches) are written
// and read back here. Such a file can be cut short, damaged or replaced by
// another program: every read is checked against what is left, so a lying
// count or size reads as a failure and never past the record's end.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace kyr_core {

class RecordWriter {
 public:
  void append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
  }
  // In this machine's own layout: for what only the same build reads back.
  template <typename T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    append(&value, sizeof value);
  }
  // The same bytes whatever machine writes them.
  template <std::unsigned_integral T>
  void put_little_endian(T value) {
    for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  std::vector<std::uint8_t> out;
};

class RecordReader {
 public:
  explicit RecordReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The next `size` bytes where they lie.
  bool take(std::size_t size, std::span<const std::uint8_t>& over) {
    if (size > bytes_.size() - at_) return false;
    over = bytes_.subspan(at_, size);
    at_ += size;
    return true;
  }
  bool copy(void* into, std::size_t size) {
    std::span<const std::uint8_t> from;
    if (!take(size, from)) return false;
    if (size != 0) std::memcpy(into, from.data(), size);
    return true;
  }
  template <typename T>
  bool get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    return copy(&value, sizeof value);
  }
  template <std::unsigned_integral T>
  bool get_little_endian(T& value) {
    std::span<const std::uint8_t> raw;
    if (!take(sizeof(T), raw)) return false;
    value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(raw[i]) << (8 * i));
    return true;
  }
  std::size_t left() const { return bytes_.size() - at_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

}  // namespace kyr_core
