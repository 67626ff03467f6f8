// Parses, lowers and validates arbitrary bytes. Besides the sanitizers'
// checks: every refusal carries a message, every span lies inside the input,
// and a module that validates once validates again (validation is pure).

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wgsl/validate.hpp"

namespace {

void check_error(const wgsl::Error& error, std::size_t size) {
  if (error.message().empty()) std::abort();
  for (const wgsl::Label& label : error.labels()) {
    if (label.span.start > label.span.end || label.span.end > size) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto module = wgsl::parse_module(text);
  if (!module) {
    check_error(module.error(), size);
    return 0;
  }
  auto info = wgsl::validate(*module);
  if (!info) {
    check_error(info.error(), size);
    return 0;
  }
  if (!wgsl::validate(*module)) std::abort();
  return 0;
}
