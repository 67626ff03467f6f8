// Parses arbitrary bytes. Besides the sanitizers' checks, every span the
// front end reports must lie inside the input.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wgsl/dump.hpp"
#include "wgsl/parser.hpp"

namespace {

// With start <= end and end <= size, start is in range too. A span may be empty and may end
// exactly at the input's end.
void check_span(wgsl::Span span, std::size_t size) {
  if (span.start > span.end || span.end > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto module = wgsl::parse(text);
  if (!module) {
    if (module.error().message().empty()) std::abort();
    for (const wgsl::Label& label : module.error().labels()) check_span(label.span, size);
    // Rendering runs only to exercise the code that turns spans into text; its result is dropped.
    const wgsl::Source source("fuzz.wgsl", std::string(text));
    (void)module.error().render(source);
    return 0;
  }
  // The module keeps its nodes in flat lists, so no recursion is needed to reach them.
  for (const wgsl::Expr& e : module->exprs) check_span(e.span, size);
  for (const wgsl::Stmt& s : module->stmts) check_span(s.span, size);
  for (const wgsl::Decl& d : module->decls) check_span(d.span, size);
  (void)wgsl::dump(*module);
  return 0;
}
