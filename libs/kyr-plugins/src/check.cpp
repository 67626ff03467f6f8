/*
 * Turns a plugin's manifest and WGSL text into a compiled plugin or the diagnostics that explain
 * the refusal. The steps run in a fixed order: text size, parse, structural rules, call limits,
 * validation, then analysis of what the shader uses. Later steps rest on earlier ones, since the
 * structural rules settle the entry point and validation supplies the expression types that the
 * analysis reads. Loop budget checks go in last, and the module is then validated once more.
 */
#include "kyr_plugins/check.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "author_code.hpp"
#include "gpu_builtins.hpp"
#include "kyr_core/utf8.hpp"
#include "kyr_plugins/budget.hpp"
#include "kyr_plugins/codegen.hpp"
#include "limits.hpp"
#include "text.hpp"

namespace kyr_plugins {

namespace ir = wgsl::ir;

namespace {

// Members of KyrHeader from this index on are the program's own.
constexpr std::uint32_t first_private_header_member = 9;
constexpr std::string_view private_globals[] = {"kyr_loop_count", "kyr_status", "kyr_src", "kyr_dst"};

// Only the first characters count, so `kyrie` and `_tmp` are refused as well as `kyr_load`, while
// `my_kyr` passes.
bool is_reserved(std::string_view name) { return name.starts_with("kyr") || name.starts_with("_"); }

ShaderSpan shader_span(wgsl::Span span) { return {span.start, span.end}; }

std::vector<ShaderSpan> label_spans(const wgsl::Error& error) {
  std::vector<ShaderSpan> spans;
  spans.reserve(error.labels().size());
  for (const wgsl::Label& label : error.labels()) spans.push_back(shader_span(label.span));
  return spans;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty one matches everywhere and the loop
// would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Whether the bytes of text just before end, after stepping back over white
// space, are "params.".
bool follows_params_dot(std::string_view text, std::size_t end) {
  // Each round takes the one character that ends at `end`. For `params. x` the first round removes
  // the space and the second stops at the dot, leaving `params.` to compare.
  while (end > 0) {
    std::size_t start = end - 1;
    // A UTF-8 character has at most four bytes, so three steps back over continuation bytes reach
    // its first one.
    for (int step = 0; step < 3 && start > 0 && kyr_core::is_utf8_continuation(text[start]); ++step)
      --start;
    std::size_t at = start;
    const char32_t c = text::decode(text, at);
    if (at != end || !text::is_white_space(c)) break;
    end = start;
  }
  return end >= 7 && text.substr(end - 7, 7) == "params.";
}

// Builds one diagnostic from the error's sentence and its label texts, or, when a label sits right
// after `params.`, from a sentence of its own. With parameters `size` and `angle`, an error at
// `params.sise` reads: parameter `sise` is not declared in effect.toml (declared: size, angle).
Diagnostic parse_error_diagnostic(const wgsl::Error& error, const AssembledShader& shader, std::string_view wgsl,
                                  std::span<const PluginParam> params) {
  std::string message = error.message();
  for (const wgsl::Label& label : error.labels()) {
    if (!label.message.empty() && message.find(label.message) == std::string::npos) {
      message += " (" + label.message + ")";
    }
    const wgsl::Span span = label.span;
    // The bounds come first because the span cuts shader.text below, and substr throws for a start
    // beyond the end. The author check keeps this message off code that isn't from effect.wgsl.
    if (span.start > span.end || span.end > shader.text.size() || !in_author_code(shader, wgsl, span)) continue;
    if (!follows_params_dot(shader.text, span.start)) continue;
    const std::string_view member = std::string_view(shader.text).substr(span.start, span.end - span.start);
    message = "parameter `" + std::string(member) + "` is not declared in effect.toml ";
    if (params.empty()) {
      message += "(it declares no parameters)";
    } else {
      message += "(declared: ";
      for (std::size_t i = 0; i < params.size(); ++i) message += (i ? ", " : "") + params[i].id;
      message += ")";
    }
  }
  const std::vector<ShaderSpan> spans = label_spans(error);
  return diagnostic_for_front_end_error(shader, wgsl, FrontEndStage::Parse, spans, std::move(message));
}

Diagnostic validation_error_diagnostic(const wgsl::Error& error, const AssembledShader& shader, std::string_view wgsl) {
  const std::vector<ShaderSpan> spans = label_spans(error);
  return diagnostic_for_front_end_error(shader, wgsl, FrontEndStage::Validation, spans,
                                        tidy_validator_message(error_chain_text(error)));
}

// The one compute entry point, when the structural rules found exactly one
// that they accept.
struct Structure {
  std::vector<Diagnostic> diagnostics;
  // Index into module.entry_points. Each path of check_structure that leaves it empty adds a
  // diagnostic, but it may also be set beside diagnostics about names or overrides.
  std::optional<std::size_t> entry_point;
};

Structure check_structure(const ir::Module& module, const AssembledShader& shader, std::string_view wgsl) {
  Structure result;
  auto& out = result.diagnostics;
  const auto at = [&](wgsl::Span span, std::string message) {
    out.push_back(diagnostic_in_generated_code(shader, wgsl, shader_span(span), std::move(message)));
  };
  const auto at_function = [&](std::string_view name, std::string message) {
    out.push_back(
        diagnostic_in_generated_code(shader, wgsl, describe_shader_function(shader, wgsl, name), std::move(message)));
  };

  for (const ir::GlobalVariable& global : module.globals) {
    // The prelude declares bindings and `kyr` names of its own, so only items from effect.wgsl are
    // held to these rules.
    if (!in_author_code(shader, wgsl, global.span)) continue;
    const bool resource = global.binding || global.space == ir::AddressSpace::Uniform ||
                          global.space == ir::AddressSpace::Storage || global.space == ir::AddressSpace::Handle;
    // A resource is reported once, for being a resource, even if its name is reserved too.
    if (resource) {
      at(global.span, "`" + global.name +
                          "`: plugins may not declare bindings, uniforms, storage buffers, textures or samplers; "
                          "Brelva provides `params`, `kyr` and the kyr_ functions");
    } else if (is_reserved(global.name)) {
      at(global.span, "`" + global.name + "`: names starting with `kyr` or `_` are reserved");
    }
  }
  for (const ir::Function& function : module.functions) {
    if (in_author_code(shader, wgsl, function.span) && is_reserved(function.name)) {
      at(function.span, "function `" + function.name + "`: names starting with `kyr` or `_` are reserved");
    }
  }
  for (const ir::ModuleConstant& constant : module.constants) {
    if (in_author_code(shader, wgsl, constant.span) && is_reserved(constant.name)) {
      at(constant.span, "constant `" + constant.name + "`: names starting with `kyr` or `_` are reserved");
    }
  }
  for (std::uint32_t i = 0; i < module.types.size(); ++i) {
    const auto* type = std::get_if<ir::StructType>(&module.types.inner(ir::TypeId{i}));
    if (type && in_author_code(shader, wgsl, type->span) && is_reserved(type->name)) {
      at(type->span, "struct `" + type->name + "`: names starting with `kyr` or `_` are reserved");
    }
  }
  if (!module.overrides.empty()) {
    at(module.overrides.front().span, "pipeline-overridable constants (`override`) are not supported");
  }

  std::vector<std::size_t> compute;
  for (std::size_t i = 0; i < module.entry_points.size(); ++i) {
    const ir::EntryPoint& entry = module.entry_points[i];
    if (entry.stage == ir::ShaderStage::Compute) {
      compute.push_back(i);
      continue;
    }
    at_function(entry.name, "entry point `" + entry.name + "` is a " + std::string(ir::stage_name(entry.stage)) +
                                " shader; plugins have exactly one @compute entry point");
  }
  if (compute.empty()) {
    out.push_back(
        {"no @compute entry point; declare one, e.g. `@compute @workgroup_size(8, 8, 1) fn "
         "main(@builtin(global_invocation_id) gid: vec3<u32>)`",
         std::nullopt, Severity::Error, DiagnosticFile::EffectWgsl});
  } else if (compute.size() > 1) {
    const std::string& first = module.entry_points[compute[0]].name;
    const std::string& second = module.entry_points[compute[1]].name;
    at_function(second,
                "more than one @compute entry point (`" + first + "` and `" + second + "`); plugins have exactly one");
  } else {
    const ir::EntryPoint& entry = module.entry_points[compute[0]];
    const auto [x, y, z] = entry.workgroup_size;
    // Three 32-bit axes need 96 bits: a 64-bit product wraps and reports a wrong figure.
    const unsigned __int128 product = static_cast<unsigned __int128>(x) * y * z;
    // This comes before the range test because an overridable size isn't settled by the numbers
    // held here.
    if (entry.workgroup_size_overridable) {
      at_function(entry.name, "@workgroup_size must use constant values");
    } else if (x < 1 || x > max_workgroup_size_x || y < 1 || y > max_workgroup_size_y || z < 1 ||
               z > max_workgroup_size_z || product > max_workgroup_invocations) {
      at_function(entry.name, "@workgroup_size(" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                                  std::to_string(z) + ") is too large: each axis must be 1–" +
                                  std::to_string(max_workgroup_size_x) + "/" + std::to_string(max_workgroup_size_y) +
                                  "/" + std::to_string(max_workgroup_size_z) + " and the product at most " +
                                  std::to_string(max_workgroup_invocations) + " (it is " + fmt::to_string(product) +
                                  ")");
    } else {
      result.entry_point = compute[0];
    }
  }
  return result;
}

// The struct a value or a pointer to one has, or nothing.
std::optional<ir::TypeId> struct_behind(const ir::TypeArena& types, ir::TypeId type) {
  // One pointer is followed, so a member reached through a variable and one taken from a loaded
  // value give the same struct id.
  if (const auto* pointer = std::get_if<ir::PointerType>(&types.inner(type))) type = pointer->base;
  if (std::holds_alternative<ir::StructType>(types.inner(type))) return type;
  return std::nullopt;
}

void check_analysis(const CompiledPlugin& plugin, std::size_t entry_index, const AssembledShader& shader,
                    std::string_view wgsl, std::vector<Diagnostic>& out) {
  const ir::Module& module = plugin.module;
  const wgsl::ModuleInfo& info = plugin.info;

  if (info.workgroup_memory > max_workgroup_memory) {
    // The limit concerns the sum, so no single variable is at fault; the last workgroup variable
    // serves as the place.
    wgsl::Span last{};
    for (const ir::GlobalVariable& global : module.globals) {
      if (global.space == ir::AddressSpace::Workgroup) last = global.span;
    }
    out.push_back(diagnostic_in_generated_code(shader, wgsl, shader_span(last),
                                               "workgroup memory is " + std::to_string(info.workgroup_memory) +
                                                   " bytes; the limit is " + std::to_string(max_workgroup_memory)));
  }
  if (auto memory = check_invocation_memory(module, info, entry_index, shader, wgsl)) out.push_back(*memory);

  const std::optional<ir::TypeId> header = module.find_struct("KyrHeader");
  const std::optional<ir::TypeId> params_type = module.find_struct("Params");
  const std::optional<ir::GlobalHandle> params_global = module.find_global("params");
  // Runs parallel to private_globals. A name not found stays empty, and an empty optional never
  // equals a handle, so it matches nothing.
  std::vector<std::optional<ir::GlobalHandle>> private_handles;
  for (std::string_view name : private_globals) private_handles.push_back(module.find_global(name));

  const std::size_t param_count = plugin.manifest.params.size();
  std::vector<bool> read(param_count, false);
  bool read_all = false;

  const auto walk = [&](const ir::Function& function, const wgsl::FunctionInfo& function_info) {
    // A function keeps the expressions of its nested blocks in one flat list, so going through it
    // reaches them without walking statements.
    for (std::size_t e = 0; e < function.expressions.size(); ++e) {
      const ir::Expression& expression = function.expressions[e];
      if (const auto* access = std::get_if<ir::AccessIndex>(&expression.kind)) {
        const auto type = struct_behind(info.types, function_info.expression_types[access->base.index]);
        // `type` is tested first because two empty optionals compare equal, which would match a
        // missing KyrHeader. Index 8 is the last field open to plugins and 9 the first refused.
        if (type && type == header && access->index >= first_private_header_member) {
          out.push_back(diagnostic_in_generated_code(shader, wgsl, shader_span(expression.span),
                                                     "this `kyr` field is private to Brelva"));
        } else if (type && type == params_type && access->index < param_count) {
          read[access->index] = true;
        }
      } else if (const auto* ref = std::get_if<ir::GlobalVariableRef>(&expression.kind)) {
        for (std::size_t k = 0; k < private_handles.size(); ++k) {
          if (private_handles[k] != ref->handle) continue;
          out.push_back(diagnostic_in_generated_code(
              shader, wgsl, shader_span(expression.span),
              "`" + std::string(private_globals[k]) +
                  "` is private to Brelva; read with kyr_load* and write with kyr_store*"));
        }
      } else if (const auto* builtin = std::get_if<ir::Builtin>(&expression.kind);
                 builtin && !gpu_translates(builtin->function)) {
        out.push_back(diagnostic_in_generated_code(shader, wgsl, shader_span(expression.span),
                                                   "the GPU translation does not support the built-in function " +
                                                       std::string(ir::builtin_function_name(builtin->function))));
      } else if (const auto* load = std::get_if<ir::Load>(&expression.kind)) {
        // A load of `params` as a whole, as in `let p = params;`, counts as reading every
        // parameter and turns the unread warnings off.
        const auto* pointer = std::get_if<ir::GlobalVariableRef>(&function.expr(load->pointer).kind);
        if (pointer && pointer->handle == params_global) read_all = true;
      }
    }
  };
  // info.functions and module.functions share their order, so one index serves both. Helpers that
  // aren't the author's are passed over, so their use of private members raises nothing.
  for (std::size_t i = 0; i < module.functions.size(); ++i) {
    if (in_author_code(shader, wgsl, module.functions[i].span)) walk(module.functions[i], info.functions[i]);
  }
  walk(module.entry_points[entry_index].function, info.entry_points[entry_index]);

  if (read_all) return;
  std::optional<std::uint32_t> radius_param;
  // The parameter that sets the sample radius is put to use by the manifest, so it gets no warning
  // when the shader doesn't read it.
  if (const auto* param = std::get_if<SampleRadius::Param>(&plugin.manifest.sample_radius.value)) {
    radius_param = param->index;
  }
  for (std::uint32_t i = 0; i < param_count; ++i) {
    if (read[i] || radius_param == i) continue;
    const std::string& id = plugin.manifest.params[i].id;
    out.push_back({"parameter `" + id + "` is declared in effect.toml but the shader never reads `params." + id + "`",
                   std::nullopt, Severity::Warning, DiagnosticFile::EffectWgsl});
  }
}

bool has_error(const std::vector<Diagnostic>& diagnostics) {
  return std::ranges::any_of(diagnostics, [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

}  // namespace

// Appends each cause the text doesn't already contain, tested against the text as it grows, so
// repeated causes appear once. `a: b` with causes `b` and `c` gives `a: b: c`; an empty cause
// counts as contained.
std::string error_chain_text(std::string_view message, std::span<const std::string> causes) {
  std::string text(message);
  for (const std::string& cause : causes) {
    if (text.find(cause) != std::string::npos) continue;
    text += ": ";
    text += cause;
  }
  return text;
}

// The front end reports one sentence per error; its labels are places, not causes.
std::string error_chain_text(const wgsl::Error& error) { return error_chain_text(error.message(), {}); }

// Works in two passes. The first rewrites type descriptions as WGSL names, so `Vector { size: Tri,
// scalar: Scalar { kind: Float, width: 4 } }` becomes `vec3<f32>`. The second copies the text over
// and removes internal indices in square brackets, before the entry point wording is shortened.
std::string tidy_validator_message(std::string_view message) {
  struct Kind {
    std::string_view word;
    char letter;
  };
  constexpr Kind kinds[] = {{"Float", 'f'}, {"Uint", 'u'}, {"Sint", 'i'}};
  constexpr std::string_view sizes[] = {"Bi", "Tri", "Quad"};
  constexpr int widths[] = {2, 4, 8};
  std::string text(message);
  // Vectors go before the scalars below, because a vector's description contains a scalar's and
  // would no longer match once that was replaced.
  for (int s = 0; s < 3; ++s) {
    const std::string prefix = "Vector { size: " + std::string(sizes[s]) + ", scalar: Scalar { kind: ";
    const std::string vec = "vec" + std::to_string(s + 2) + "<";
    for (const Kind& kind : kinds) {
      for (int width : widths) {
        replace_all(text, prefix + std::string(kind.word) + ", width: " + std::to_string(width) + " } }",
                    vec + kind.letter + std::to_string(width * 8) + ">");
      }
    }
    replace_all(text, prefix + "Bool, width: 1 } }", vec + "bool>");
  }
  for (const Kind& kind : kinds) {
    for (int width : widths) {
      const std::string inner = "Scalar { kind: " + std::string(kind.word) + ", width: " + std::to_string(width) + " }";
      const std::string name = kind.letter + std::to_string(width * 8);
      // The wrapped form comes first; replacing the bare one before it would leave `Scalar(f32)`
      // behind.
      replace_all(text, "Scalar(" + inner + ")", name);
      replace_all(text, inner, name);
    }
  }
  replace_all(text, "Scalar { kind: Bool, width: 1 }", "bool");

  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t digits_end = i + 1;
    if (text[i] == '[') {
      while (digits_end < text.size() && text[digits_end] >= '0' && text[digits_end] <= '9') ++digits_end;
    }
    // Only a closed bracket pair holding nothing but digits is treated as an index; `[]`, `[x]`
    // and an unclosed `[12` are copied one character at a time.
    if (text[i] != '[' || digits_end == i + 1 || digits_end >= text.size() || text[digits_end] != ']') {
      out += text[i++];
      continue;
    }
    const std::string_view rest = std::string_view(text).substr(digits_end + 1);
    constexpr std::string_view of_type = " (of type ";
    constexpr std::string_view is_invalid = " is invalid: ";
    if (rest.starts_with(of_type) && rest.find(')', of_type.size()) != std::string_view::npos) {
      const std::size_t close = rest.find(')', of_type.size());
      // `[3] (of type f32)` becomes `f32`: the cut runs from behind the opening words to the
      // closing parenthesis, and i lands just after it.
      out += rest.substr(of_type.size(), close - of_type.size());
      i = digits_end + 1 + close + 1;
    } else if (rest.starts_with(is_invalid)) {
      // `Expression [7] is invalid: ` disappears whole. The word before the bracket was copied
      // already and has to be taken back from the output.
      if (out.ends_with("Expression ")) out.resize(out.size() - std::string_view("Expression ").size());
      i = digits_end + 1 + is_invalid.size();
    } else {
      out.append(text, i, digits_end + 1 - i);
      i = digits_end + 1;
    }
  }
  // This must run before the general shortening, which would turn the same words into `Entry point
  // main: `. For another name, `Entry point blur at Compute is invalid: ` becomes `Entry point
  // blur: `.
  replace_all(out, "Entry point main at Compute is invalid: ", "");
  constexpr std::string_view at_compute = " at Compute is invalid: ";
  if (const std::size_t at = out.find(at_compute); at != std::string::npos) out.replace(at, at_compute.size(), ": ");
  return out;
}

// Returns the plugin with its warnings in diagnostics, or the diagnostics of the first stage that
// failed. Warnings found along with an error are returned beside it.
std::expected<std::shared_ptr<const CompiledPlugin>, std::vector<Diagnostic>> compile_plugin_shader(
    PluginManifest manifest, std::string_view wgsl) {
  if (auto too_long = check_shader_size(wgsl)) return std::unexpected(std::vector{*too_long});
  const AssembledShader shader = assemble_plugin_shader(manifest.params, wgsl);

  auto lowered = wgsl::parse_module(shader.text);
  if (!lowered) {
    return std::unexpected(std::vector{parse_error_diagnostic(lowered.error(), shader, wgsl, manifest.params)});
  }

  Structure structure = check_structure(*lowered, shader, wgsl);
  // The dereferences of entry_point below rest on this exit: a structure without errors has one.
  if (has_error(structure.diagnostics)) return std::unexpected(std::move(structure.diagnostics));
  std::vector<Diagnostic> diagnostics = std::move(structure.diagnostics);
  // Before validation and everything after it, whose work grows with these.
  std::vector<Diagnostic> limits = check_call_limits(*lowered, *structure.entry_point, shader, wgsl);
  if (!limits.empty()) return std::unexpected(std::move(limits));

  auto validated = wgsl::validate(*lowered);
  if (!validated) return std::unexpected(std::vector{validation_error_diagnostic(validated.error(), shader, wgsl)});

  auto plugin = std::make_shared<CompiledPlugin>();
  plugin->manifest = std::move(manifest);
  plugin->module = std::move(*lowered);
  plugin->info = std::move(*validated);
  const std::size_t entry = *structure.entry_point;
  // The analysis runs before the ticks go in, while info still matches the module.
  check_analysis(*plugin, entry, shader, wgsl, diagnostics);
  if (has_error(diagnostics)) return std::unexpected(std::move(diagnostics));

  insert_loop_budget(plugin->module, shader, wgsl);
  // The pass adds expressions and statements, so the types that info holds by expression index no
  // longer fit the module and have to be computed anew.
  auto revalidated = wgsl::validate(plugin->module);
  if (!revalidated) {
    return std::unexpected(std::vector<Diagnostic>{
        {"internal error: loop budget pass produced an invalid module: " + error_chain_text(revalidated.error()),
         std::nullopt, Severity::Error, DiagnosticFile::Plugin}});
  }
  plugin->info = std::move(*revalidated);
  plugin->entry_point = plugin->module.entry_points[entry].name;
  plugin->workgroup_size = plugin->module.entry_points[entry].workgroup_size;
  // Only warnings can be left here, since an error has returned above.
  plugin->diagnostics = std::move(diagnostics);
  return plugin;
}

}  // namespace kyr_plugins
