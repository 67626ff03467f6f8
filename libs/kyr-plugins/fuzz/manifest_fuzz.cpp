// libFuzzer target for plugin manifests: any bytes end in a manifest or in
// diagnostics, and writing a string into a manifest that reads always gives a
// manifest that reads back with that string.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kyr_plugins/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kyr_plugins;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto manifest = parse_manifest(text);
  if (!manifest) {
    if (manifest.error().empty()) __builtin_trap();
    for (const Diagnostic& diagnostic : manifest.error()) (void)diagnostic_text(diagnostic);
  }

  const auto id = read_manifest_id(text);
  if (!id) return 0;
  const auto same = set_manifest_string(text, "id", *id);
  if (!same || read_manifest_id(*same) != *id) __builtin_trap();
  constexpr std::string_view awkward = "'''\"\"\"\\\r\n\x01 é";
  const auto edited = set_manifest_string(text, "id", awkward);
  if (!edited || read_manifest_id(*edited) != awkward) __builtin_trap();
  return 0;
}
