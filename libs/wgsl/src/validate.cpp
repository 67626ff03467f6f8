#include "wgsl/validate.hpp"

namespace wgsl {

std::expected<ir::Module, Error> lower(const Module&) { return std::unexpected(Error("not built yet", Span{})); }

std::expected<ModuleInfo, Error> validate(const ir::Module&) {
  return std::unexpected(Error("not built yet", Span{}));
}

std::expected<ir::Module, Error> parse_module(std::string_view source, const ParseOptions& options) {
  auto ast = parse(source, options);
  if (!ast) return std::unexpected(std::move(ast.error()));
  return lower(*ast);
}

std::expected<CheckedModule, Error> check(std::string_view source, const ParseOptions& options) {
  auto module = parse_module(source, options);
  if (!module) return std::unexpected(std::move(module.error()));
  auto info = validate(*module);
  if (!info) return std::unexpected(std::move(info.error()));
  return CheckedModule{std::move(*module), std::move(*info)};
}

}  // namespace wgsl
